#include "platform/forms/dialogs.h"

#include <cstdio>

#include "platform/forms/forms_core.h"
#include "platform/forms/graphics.h"
#include "platform/forms/stdctrls.h"

namespace {

TVLDialogHook& Hook() {
    static auto* h = new TVLDialogHook();
    return *h;
}

// A push button for the framework's own dialogs: Enter or a click sets the
// form's ModalResult.
class TVLDialogButton : public TCustomControl {
  public:
    TVLDialogButton(TComponent* owner, TWinControl* parent, const std::string& caption,
                    TModalResult result, TRect bounds)
        : TCustomControl(owner), result_(result) {
        SetParent(parent);
        SetBoundsRect(bounds);
        SetCaption(caption);
        SetTabStop(true);
        SetColor(clBtnFace);
    }

  protected:
    void Paint() override {
        TCanvas* c = Canvas();
        TRect r = ClientRect();
        c->Brush()->SetColor(clBtnFace);
        c->FillRect(r);
        if (TGdiDC* dc = c->Handle()) {
            TRect e = r;
            dc->DrawEdge(e, pressed_ ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
        }
        c->Brush()->SetStyle(bsClear);
        const TSize ts = c->TextExtent(Caption());
        c->TextOut((r.Width() - ts.cx) / 2, (r.Height() - ts.cy) / 2, Caption());
        if (Focused()) {
            TRect f = r;
            InflateRect(f, -4, -4);
            c->DrawFocusRect(f);
        }
    }
    void MouseDown(TMouseButton b, TShiftState s, int x, int y) override {
        if (b == mbLeft) {
            if (CanFocus()) SetFocus();
            pressed_ = true;
            Invalidate();
        }
        TCustomControl::MouseDown(b, s, x, y);
    }
    void MouseUp(TMouseButton b, TShiftState s, int x, int y) override {
        TCustomControl::MouseUp(b, s, x, y);
        if (b == mbLeft && pressed_) {
            pressed_ = false;
            Invalidate();
            if (PtInRect(ClientRect(), {x, y})) Press();
        }
    }
    void KeyPress(char& key) override {
        if (key == 13 || key == ' ') Press();
        TCustomControl::KeyPress(key);
    }
    void DoEnter() override { Invalidate(); }
    void DoExit() override { Invalidate(); }
    int GetDlgCode() const override { return DLGC_WANTALLKEYS; }

  private:
    void Press() {
        if (auto* f = ParentForm()) f->SetModalResult(result_);
    }
    TModalResult result_;
    bool pressed_ = false;
};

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
        label->SetCaption(text);
        const int w = std::max(label->Width() + 32, withCancel ? 200 : 120);
        SetClientSize(w, 16 + label->Height() + 16 + 25 + 12);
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

bool g_inErrorBox = false;

} // namespace

void SetDialogHook(TVLDialogHook hook) {
    Hook() = std::move(hook);
}
const TVLDialogHook& DialogHook() {
    return Hook();
}

void VLShowErrorBox(const std::string& title, const std::string& text) {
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
    g_inErrorBox = true;
    try {
        TVLMessageForm box(title, text, false);
        box.ShowModal();
    } catch (...) {
        g_inErrorBox = false;
        throw;
    }
    g_inErrorBox = false;
}

void ShowMessage(const std::string& text) {
    MessageDlg(text, mtInformation, false);
}

TModalResult MessageDlg(const std::string& text, TMsgDlgType type, bool withCancel) {
    if (Hook()) {
        TVLDialogRequest req;
        req.kind = TVLDialogRequest::dkMessage;
        req.text = text;
        return Hook()(req);
    }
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
        for (char16_t ch : font.Name()) cur.push_back(static_cast<char>(ch < 256 ? ch : '?'));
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
        const int size = std::atoi(size_->Text().c_str());
        if (size > 0 && size < 1000) font.SetSize(size);
    }

  private:
    TListBox* faces_;
    TEdit* size_;
};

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
            if (x >= 12 && y >= 12 && i < 8 && j < 2) {
                color_ = Palette()[static_cast<size_t>(j * 8 + i)];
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
