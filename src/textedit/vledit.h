// TVLEdit: the single-line editor the vector layer opens over a text object.
//
// It is the framework's TEdit (UTF-16 text, caret, selection, clipboard,
// one-step undo) with two differences that suit an editor floating over a
// picture: a typed Tab is swallowed instead of inserted, and Tab and the
// navigation keys (Page Up, Page Down, End, Home, the arrows) are claimed by
// the edit, so they never move the focus to another control; Enter and Esc
// reach it even on a form with default or cancel buttons.
#pragma once

#include "platform/forms/stdctrls.h"

class TVLEdit : public TEdit {
  public:
    explicit TVLEdit(TComponent* AOwner);
    ~TVLEdit() override;

  protected:
    void KeyPressW(char16_t& Key) override;
    int GetDlgCode() const override;
};
