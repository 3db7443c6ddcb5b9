/*
 * Shows the framework's modal boxes for messages, errors, fonts, colours and opening files. Each
 * entry point looks at one shared hook first: if it is set, a TVLDialogRequest goes to the hook
 * and its answer stands in for the user's, and no form is created. Otherwise a form is built on
 * the stack and run with ShowModal, and its result is read before it goes out of scope. The font,
 * colour and file dialogs change their stored value only after mrOk, so a cancelled run leaves the
 * previous choice in place.
 */
#include "platform/forms/dialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/codepage.h"
#include "platform/forms/buttons.h"
#include "platform/forms/forms_core.h"
#include "platform/forms/graphics.h"
#include "platform/forms/stdctrls.h"

namespace {

// An empty hook means that real forms are shown. The object is created on first use and not
// deleted, so it can be reached during static setup and at exit.
TVLDialogHook& Hook() {
    static auto* h = new TVLDialogHook();
    return *h;
}

// A push button for the framework's own dialogs: Enter or a click sets the
// form's ModalResult. It takes every key while focused, so Enter and Esc
// press it rather than reach the form.
class TVLDialogButton : public TButton {
  public:
    TVLDialogButton(TComponent* owner, TWinControl* parent, const std::string& caption,
                    TModalResult result, TRect bounds)
        : TButton(owner) {
        SetParent(parent);
        SetBoundsRect(bounds);
        SetCaption(caption);
        SetModalResult(result);
    }

  protected:
    int GetDlgCode() const override { return DLGC_WANTALLKEYS; }
};

// A text with OK and, on request, Cancel. The form takes its size from the label, and text_ is
// kept for ModalDescription.
class TVLMessageForm : public TForm {
  public:
    TVLMessageForm(const std::string& caption, const std::string& text, bool withCancel)
        : TForm(nullptr), text_(text) {
        SetCaption(caption);
        SetPosition(poScreenCenter);
        SetFormBorderStyle(bsDialog);
        auto* label = new TLabel(this);
        label->SetParent(this);
        label->SetLeft(16);
        label->SetTop(16);
        // The caption must be set before the width and height below are read, since the layout is
        // worked out from the label's size for this text.
        label->SetCaption(text);
        // 16 pixels of margin on each side of the text, with a minimum that leaves room for the
        // buttons. At w = 200 OK covers 20 to 95 and Cancel 105 to 180.
        const int w = std::max(label->Width() + 32, withCancel ? 200 : 120);
        SetClientSize(w, 16 + label->Height() + 16 + 25 + 12);
        // The button row sits 12 above the bottom edge, which by the height set above leaves 16
        // between text and buttons.
        const int by = ClientHeight() - 12 - 25;
        if (withCancel) {
            ok_ = new TVLDialogButton(this, this, "OK", mrOk, Bounds(w / 2 - 80, by, 75, 25));
            new TVLDialogButton(this, this, "Cancel", mrCancel, Bounds(w / 2 + 5, by, 75, 25));
        } else {
            ok_ = new TVLDialogButton(this, this, "OK", mrOk, Bounds((w - 75) / 2, by, 75, 25));
        }
        SetActiveControl(ok_);
    }
    TModalResult DefaultModalResult() const override { return mrOk; }
    std::string ModalDescription() const override { return Caption() + ": " + text_; }
    bool DialogKey(uint16_t key, TShiftState shift) override {
        // Esc arriving here ends the box with mrCancel even when it was built without a Cancel
        // button.
        if (key == VK_ESCAPE) {
            SetModalResult(mrCancel);
            return true;
        }
        return TForm::DialogKey(key, shift);
    }

  private:
    std::string text_;
    TVLDialogButton* ok_ = nullptr;
};

// True while an error form exists; VLShowErrorBox tests it to keep from nesting.
bool g_inErrorBox = false;

} // namespace

// Replaces the hook for all dialogs at once; passing an empty one brings the forms back.
void SetDialogHook(TVLDialogHook hook) {
    Hook() = std::move(hook);
}
const TVLDialogHook& DialogHook() {
    return Hook();
}

void VLShowErrorBox(const std::string& title, const std::string& text) {
    // The hook gets the text alone, without the title, and its answer is ignored because an error
    // box has only one outcome.
    if (Hook()) {
        TVLDialogRequest req;
        req.kind = TVLDialogRequest::dkError;
        req.text = text;
        Hook()(req);
        return;
    }
    // An error raised while the error box itself runs cannot open another.
    if (g_inErrorBox) {
        std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
        return;
    }
    // Set before the form is built, so an error raised in its constructor is covered as well.
    g_inErrorBox = true;
    try {
        TVLMessageForm box(title, text, false);
        box.ShowModal();
    } catch (...) {
        // Without this reset an exception out of the box would send each later error to stderr
        // instead of the screen.
        g_inErrorBox = false;
        throw;
    }
    g_inErrorBox = false;
}

void ShowMessage(const std::string& text) {
    MessageDlg(text, mtInformation, false);
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, bool withCancel) {
    // The hook's answer is returned as it is; the type and the choice of buttons are not passed on
    // to it.
    if (Hook()) {
        TVLDialogRequest req;
        req.kind = TVLDialogRequest::dkMessage;
        req.text = text;
        return Hook()(req);
    }
    // Indexed by the value of TMsgDlgType, so the order here must follow that enum. mtCustom does
    // not use the table and keeps the application's title.
    static const char* captions[] = {"Warning", "Error", "Information", "Confirm", ""};
    std::string caption = Application->Title();
    if (type != mtCustom) caption = captions[type];
    TVLMessageForm box(caption, text, withCancel);
    return box.ShowModal();
}

// ---- TFontDialog ------------------------------------------------------------------------

TFontDialog::TFontDialog(TComponent* AOwner)
    : TComponent(AOwner), font_(std::make_unique<TFont>()) {
    font_->SetName(std::string("Tahoma"));
    font_->SetHeight(-11);
}

TFontDialog::~TFontDialog() = default;

namespace {

// Reads the font once in the constructor and writes to one only in Apply, so nothing changes while
// the form is open.
class TVLFontForm : public TForm {
  public:
    explicit TVLFontForm(const TFont& font) : TForm(nullptr) {
        SetCaption("Font");
        SetPosition(poScreenCenter);
        SetFormBorderStyle(bsDialog);
        SetClientSize(260, 200);
        faces_ = new TListBox(this);
        faces_->SetParent(this);
        faces_->SetBounds(12, 12, 150, 140);
        for (const char* n : {"Arial", "Courier New", "Liberation Sans", "MS Sans Serif", "Tahoma",
                              "Times New Roman", "Verdana"})
            faces_->Items()->Add(n);
        std::string cur;
        // The name is narrowed to one byte a character for the lookup; anything from 256 up
        // becomes '?'.
        for (char16_t ch : font.Name()) cur.push_back(static_cast<char>(ch < 256 ? ch : '?'));
        // A face that is not in the list leaves no row selected, and Apply then keeps the font's
        // own name unless the user picks another.
        faces_->SetItemIndex(faces_->Items()->IndexOf(cur));
        size_ = new TEdit(this);
        size_->SetParent(this);
        size_->SetBounds(172, 12, 76, 21);
        size_->SetText(std::to_string(font.Size()));
        new TVLDialogButton(this, this, "OK", mrOk, Bounds(92, 164, 75, 25));
        new TVLDialogButton(this, this, "Cancel", mrCancel, Bounds(173, 164, 75, 25));
        SetActiveControl(faces_);
    }
    void Apply(TFont& font) const {
        if (faces_->ItemIndex() >= 0) font.SetName(faces_->Items()->Strings(faces_->ItemIndex()));
        // Text that does not start with a number gives 0 and fails the range test, so the old size
        // stays; "12pt" gives 12. Sizes 1 to 999 are taken.
        const int size = std::atoi(size_->Text().c_str());
        if (size > 0 && size < 1000) font.SetSize(size);
    }

  private:
    TListBox* faces_;
    TEdit* size_;
};

// Sixteen swatches in two rows of eight, one every 24 pixels. The mouse handler and PaintControl
// use the same grid and the same Palette index, so they must be changed together.
class TVLColorForm : public TForm {
  public:
    explicit TVLColorForm(TColor color) : TForm(nullptr), color_(color) {
        SetCaption("Color");
        SetPosition(poScreenCenter);
        SetFormBorderStyle(bsDialog);
        SetClientSize(8 * 24 + 24, 2 * 24 + 24 + 37);
        new TVLDialogButton(this, this, "OK", mrOk,
                            Bounds(ClientWidth() - 162, ClientHeight() - 37, 75, 25));
        new TVLDialogButton(this, this, "Cancel", mrCancel,
                            Bounds(ClientWidth() - 87, ClientHeight() - 37, 75, 25));
        OnMouseDown = [this](TObject*, TMouseButton, TShiftState, int x, int y) {
            const int i = (x - 12) / 24, j = (y - 12) / 24;
            // Division truncates toward zero, so x = 0 would also give column 0; the tests against
            // 12 keep the margin out. A click at (70, 40) gives i = 58 / 24 = 2 and j = 28 / 24 =
            // 1, entry 10, clLime.
            if (x >= 12 && y >= 12 && i < 8 && j < 2) {
                color_ = Palette()[static_cast<size_t>(j * 8 + i)];
                // Repaints so that the black frame moves to the new choice.
                Invalidate();
            }
        };
    }
    TColor Chosen() const { return color_; }

  protected:
    void PaintControl(TCanvas& c, const TRect& r) override {
        TForm::PaintControl(c, r);
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 8; ++i) {
                const TColor col = Palette()[static_cast<size_t>(j * 8 + i)];
                TRect cell = Bounds(12 + i * 24, 12 + j * 24, 20, 20);
                // The whole cell is filled with the frame colour, then its inside with the swatch,
                // which leaves a border of 2 pixels. If the starting colour is not in the palette
                // no cell is marked, and OK returns that colour unchanged.
                c.Brush()->SetColor(col == color_ ? clBlack : clBtnShadow);
                c.FillRect(cell);
                InflateRect(cell, -2, -2);
                c.Brush()->SetColor(col);
                c.FillRect(cell);
            }
    }

  private:
    static const std::vector<TColor>& Palette() {
        static const std::vector<TColor> p = {
            clBlack,  clMaroon, clGreen, clOlive,  clNavy, clPurple,  clTeal, clGray,
            clSilver, clRed,    clLime,  clYellow, clBlue, clFuchsia, clAqua, clWhite};
        return p;
    }
    TColor color_;
};

} // namespace

bool TFontDialog::Execute() {
    if (Hook()) {
        TVLDialogRequest req;
        req.kind = TVLDialogRequest::dkFont;
        // The hook edits a copy, so changes it makes before answering anything but mrOk are lost.
        // The pointer in the request is good only during the call.
        TFont copy;
        copy.Assign(*font_);
        req.font = &copy;
        if (Hook()(req) != mrOk) return false;
        font_->Assign(copy);
        return true;
    }
    TVLFontForm form(*font_);
    if (form.ShowModal() != mrOk) return false;
    form.Apply(*font_);
    return true;
}

TColorDialog::TColorDialog(TComponent* AOwner) : TComponent(AOwner) {}
TColorDialog::~TColorDialog() = default;

bool TColorDialog::Execute() {
    if (Hook()) {
        TVLDialogRequest req;
        req.kind = TVLDialogRequest::dkColor;
        // A local copy again, so color_ changes only on mrOk.
        TColor c = color_;
        req.color = &c;
        if (Hook()(req) != mrOk) return false;
        color_ = c;
        return true;
    }
    TVLColorForm form(color_);
    if (form.ShowModal() != mrOk) return false;
    color_ = form.Chosen();
    return true;
}

// ---- TOpenDialog --------------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

// The longest name the path field takes; a longer one is no path the file
// system would accept.
constexpr int kMaxPathLength = 4096;

fs::path FromUtf8(const std::string& s) {
    // A u8string makes the path read the bytes as UTF-8 whatever the platform's narrow encoding
    // is.
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string ToUtf8(const fs::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Folds ASCII letters only, independent of the locale; the bytes of other UTF-8 characters pass
// through unchanged.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// One listed entry: the name as the file system has it and whether it is a
// folder (shown with a trailing slash).
struct TOpenEntry {
    std::string name;
    bool folder = false;
};

// Browses folders and picks one existing file. entries_ matches the list row by row and holds the
// names in UTF-8, apart from a leading ".."; a pick copies the name from there into the path
// field, and Accept reads only that field, so typed and picked names take the same route.
class TVLOpenForm : public TForm {
  public:
    TVLOpenForm(const TOpenDialog& dialog, const fs::path& folder)
        : TForm(nullptr), masks_(dialog.Masks()) {
        SetCaption(dialog.Title());
        SetPosition(poScreenCenter);
        SetFormBorderStyle(bsDialog);
        SetClientSize(440, 340);
        where_ = new TLabel(this);
        where_->SetParent(this);
        where_->SetLeft(12);
        where_->SetTop(10);
        path_ = new TEdit(this);
        path_->SetParent(this);
        path_->SetBounds(12, 30, ClientWidth() - 24, 21);
        path_->SetMaxLength(kMaxPathLength);
        // Up and Down in the field walk the list, as in the desktop's dialogs.
        path_->OnKeyDown = [this](TObject*, uint16_t& key, TShiftState) {
            if (key != VK_UP && key != VK_DOWN) return;
            const int n = list_->Items()->Count();
            if (n > 0) {
                // With nothing selected the index is -1: Down moves to 0, and Up gives -2, which
                // the clamp raises to 0.
                const int i = list_->ItemIndex() + (key == VK_DOWN ? 1 : -1);
                list_->SetItemIndex(std::clamp(i, 0, n - 1));
                ItemPicked();
            }
            // Zeroing the key marks it as handled, so the field does not act on it too, even when
            // the list is empty.
            key = 0;
        };
        list_ = new TListBox(this);
        list_->SetParent(this);
        list_->SetBounds(12, 58, ClientWidth() - 24, ClientHeight() - 58 - 49);
        list_->OnChange = [this](TObject*) { ItemPicked(); };
        list_->OnDblClick = [this](TObject*) {
            ItemPicked();
            Accept();
        };
        status_ = new TLabel(this);
        status_->SetParent(this);
        status_->SetLeft(12);
        status_->SetTop(ClientHeight() - 31);
        auto* open = new TButton(this);
        open->SetParent(this);
        open->SetBounds(ClientWidth() - 174, ClientHeight() - 37, 75, 25);
        open->SetCaption("Open");
        // The button has no modal result of its own, because Accept decides whether the form
        // closes or stays open.
        open->OnClick = [this](TObject*) { Accept(); };
        auto* cancel = new TButton(this);
        cancel->SetParent(this);
        cancel->SetBounds(ClientWidth() - 87, ClientHeight() - 37, 75, 25);
        cancel->SetCaption("Cancel");
        cancel->SetModalResult(mrCancel);
        // Must follow the creation of the labels, the field and the list, as it writes to all of
        // them.
        ChangeFolder(folder);
        SetActiveControl(path_);
    }

    const std::string& Chosen() const { return chosen_; }
    const fs::path& Folder() const { return folder_; }
    TEdit* PathField() const { return path_; }
    TListBox* List() const { return list_; }
    const std::string& Status() const { return status_->Caption(); }

    std::string ModalDescription() const override { return Caption() + ": " + ToUtf8(folder_); }

    bool DialogKey(uint16_t key, TShiftState shift) override {
        if (key == VK_RETURN) {
            Accept();
            return true;
        }
        if (key == VK_ESCAPE) {
            SetModalResult(mrCancel);
            return true;
        }
        return TForm::DialogKey(key, shift);
    }

  private:
    // No masks means that every file is listed. Folders are never tested, so the user can always
    // go down into them.
    bool Listed(const std::string& name) const {
        if (masks_.empty()) return true;
        for (const std::string& m : masks_)
            if (TOpenDialog::MatchesMask(name, m)) return true;
        return false;
    }

    // Lists a folder: ".." first (below the root), then the sub-folders and
    // the matching files, each by name; hidden entries are left out.
    void ChangeFolder(const fs::path& folder) {
        std::error_code ec;
        fs::path canon = fs::weakly_canonical(folder, ec);
        if (ec) canon = folder;
        // The folder is opened before any state changes: on failure only the status line is
        // updated, and the folder and list shown before remain.
        fs::directory_iterator it(canon, fs::directory_options::skip_permission_denied, ec);
        if (ec) {
            status_->SetCaption("Cannot list the folder: " + ec.message() + ".");
            return;
        }
        std::vector<TOpenEntry> entries;
        bool truncated = false;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string name = ToUtf8(it->path().filename());
            if (name.empty() || name[0] == '.') continue;
            // A separate error code keeps a failed type query from ending the loop; such an entry
            // counts as a file.
            std::error_code tec;
            const bool folder = it->is_directory(tec);
            if (!folder && !Listed(name)) continue;
            // Counted after filtering, so left-out names do not use up the limit. Entries arrive
            // in the file system's order and are sorted only afterwards.
            if (static_cast<int>(entries.size()) >= TOpenDialog::kMaxEntries) {
                truncated = true;
                break;
            }
            entries.push_back({name, folder});
        }
        // Folders come first, then names in byte order, so "Zoo" precedes "apple".
        std::sort(entries.begin(), entries.end(), [](const TOpenEntry& a, const TOpenEntry& b) {
            if (a.folder != b.folder) return a.folder;
            return a.name < b.name;
        });
        // The parent of the root is the root itself, so no ".." appears there. It is inserted
        // after the sort to stay at the top.
        if (canon.has_parent_path() && canon.parent_path() != canon)
            entries.insert(entries.begin(), TOpenEntry{"..", true});
        folder_ = canon;
        where_->SetCaption("Folder: " + WideToAnsi(Utf8ToWide(ToUtf8(folder_))));
        entries_ = std::move(entries);
        list_->Items()->BeginUpdate();
        list_->Items()->Clear();
        for (const TOpenEntry& e : entries_)
            list_->Items()->Add(WideToAnsi(Utf8ToWide(e.folder ? e.name + "/" : e.name)));
        list_->Items()->EndUpdate();
        // The field is emptied so that the name just entered is not applied again, this time
        // relative to the new folder.
        path_->SetTextW(std::u16string());
        status_->SetCaption(truncated
                                ? "Only the first " + std::to_string(TOpenDialog::kMaxEntries) +
                                      " entries are listed."
                                : std::string());
    }

    void ItemPicked() {
        const int i = list_->ItemIndex();
        // An index of -1 stands for no selection and leaves the field as it is.
        if (i < 0 || i >= static_cast<int>(entries_.size())) return;
        const TOpenEntry& e = entries_[static_cast<size_t>(i)];
        path_->SetTextW(Utf8ToWide(e.folder ? e.name + "/" : e.name));
    }

    // Three outcomes: a folder is entered and the form stays open, a regular file closes it with
    // mrOk, and anything else is reported in the status line.
    void Accept() {
        const std::string typed = WideToUtf8(path_->TextW());
        if (typed.empty()) return;
        fs::path p = FromUtf8(typed);
        // "~" stands for the home folder, as in a shell.
        const char* home = std::getenv("HOME");
        // With HOME at /home/u, "~/a" becomes "/home/u/a". A name such as "~x" is not expanded,
        // nor is "~" when HOME is unset or empty.
        if (home && *home && (typed == "~" || typed.rfind("~/", 0) == 0))
            p = FromUtf8(std::string(home) + typed.substr(1));
        // Relative names count from the folder on display, not from the process's current
        // directory.
        if (p.is_relative()) p = folder_ / p;
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            ChangeFolder(p);
            return;
        }
        if (fs::is_regular_file(p, ec)) {
            // Removes "." and ".." by text alone: "/a/b/../c.txt" is stored as "/a/c.txt".
            chosen_ = ToUtf8(p.lexically_normal());
            SetModalResult(mrOk);
            return;
        }
        status_->SetCaption("File not found: " + WideToAnsi(path_->TextW()) + ".");
    }

    std::vector<std::string> masks_;
    std::vector<TOpenEntry> entries_;
    fs::path folder_;
    std::string chosen_;
    TLabel* where_ = nullptr;
    TEdit* path_ = nullptr;
    TListBox* list_ = nullptr;
    TLabel* status_ = nullptr;
};

} // namespace

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}
TOpenDialog::~TOpenDialog() = default;

// Returns the masks of the selected filter pair; an empty result means that all files are shown.
std::vector<std::string> TOpenDialog::Masks() const {
    // Pairs of description and masks; an index past the last pair takes the
    // first, as the framework does.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= filter_.size()) {
        const size_t bar = filter_.find('|', start);
        // When no bar is left, npos as the length takes the rest of the string. An empty filter
        // gives one empty part, hence no pair.
        parts.push_back(filter_.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    const int pairs = static_cast<int>(parts.size() / 2);
    if (pairs == 0) return {};
    const int index = filterIndex_ >= 1 && filterIndex_ <= pairs ? filterIndex_ : 1;
    // The index counts from 1 and the masks are the second half of a pair: for
    // "Text|*.txt;*.log|All|*.*" index 1 reads part 1, "*.txt;*.log".
    const std::string& list = parts[static_cast<size_t>(2 * index - 1)];
    std::vector<std::string> masks;
    size_t p = 0;
    while (p <= list.size()) {
        const size_t semi = list.find(';', p);
        std::string m = list.substr(p, semi == std::string::npos ? semi : semi - p);
        while (!m.empty() && m.front() == ' ') m.erase(m.begin());
        while (!m.empty() && m.back() == ' ') m.pop_back();
        // "*.*" and "*" stand for every file.
        if (m == "*.*" || m == "*") return {};
        if (!m.empty()) masks.push_back(m);
        if (semi == std::string::npos) break;
        p = semi + 1;
    }
    return masks;
}

// The whole name must match, with ASCII case ignored.
bool TOpenDialog::MatchesMask(const std::string& name, const std::string& mask) {
    // Iterative wildcard match with one backtrack point: linear in practice
    // and never recursive, whatever the name.
    size_t n = 0, m = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || Lower(mask[m]) == Lower(name[n]))) {
            ++n;
            ++m;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            mark = n;
        } else if (star != std::string::npos) {
            // A mismatch after a star lets that star take one more character and restarts the mask
            // just behind it.
            m = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // Mask characters left over, other than trailing stars, mean that the name was too short.
    return m == mask.size();
}

bool TOpenDialog::Execute() {
    fs::path start;
    // The initial folder takes precedence over the folder of the last file; if the one chosen is
    // empty or no directory, the current directory is used.
    if (!initialDir_.empty())
        start = FromUtf8(initialDir_);
    else if (!fileName_.empty())
        start = FromUtf8(fileName_).parent_path();
    std::error_code ec;
    if (start.empty() || !fs::is_directory(start, ec)) start = fs::current_path(ec);
    if (Hook()) {
        TVLDialogRequest req;
        req.kind = TVLDialogRequest::dkOpenFile;
        req.text = ToUtf8(start);
        std::string name;
        req.fileName = &name;
        // An mrOk without a name counts as cancelled. A name that is given is stored as it comes.
        if (Hook()(req) != mrOk || name.empty()) return false;
        fileName_ = name;
        return true;
    }
    TVLOpenForm form(*this, start);
    // Passes the form's event on with the dialog itself as the sender; with a hook set, neither
    // OnShow nor OnClose is raised.
    form.OnShow = [this](TObject*) {
        if (OnShow) OnShow(this);
    };
    const TModalResult r = form.ShowModal();
    // Raised for any result and before fileName_ is updated, so a handler still sees the previous
    // name.
    if (OnClose) OnClose(this);
    if (r != mrOk || form.Chosen().empty()) return false;
    fileName_ = form.Chosen();
    return true;
}
