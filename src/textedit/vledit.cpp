#include "textedit/vledit.h"

TVLEdit::TVLEdit(TComponent* AOwner) : TEdit(AOwner) {}

TVLEdit::~TVLEdit() = default;

void TVLEdit::KeyPressW(char16_t& Key) {
    if (Key == u'\t') {
        Key = 0;
        return;
    }
    TEdit::KeyPressW(Key);
}

// Enter and Esc end the edit, so the edit takes them too: a form's default
// or cancel button must not catch them first.
int TVLEdit::GetDlgCode() const {
    return DLGC_WANTARROWS | DLGC_WANTTAB | DLGC_WANTCHARS | DLGC_WANTALLKEYS;
}
