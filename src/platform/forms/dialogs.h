// Message boxes and the two common dialogs the pack uses, as small modal
// forms of our own.
//
// Tests answer modal dialogs through TVLDialogHook: when it is set, every
// dialog and message box asks the hook instead of waiting for the user, so no
// test ever blocks on a window.
#pragma once

#include <functional>
#include <string>

#include "common/color.h"
#include "platform/forms/forms.h"

class TFont;

enum TMsgDlgType { mtWarning = 0, mtError, mtInformation, mtConfirmation, mtCustom };

// The standard box: the text, an OK button; modal.
void ShowMessage(const std::string& text);
// A message box with OK (and Cancel when withCancel); returns mrOk/mrCancel.
TModalResult MessageDlg(const std::string& text, TMsgDlgType type, bool withCancel = false);

enum TFontDialogOption {
    fdAnsiOnly = 0,
    fdTrueTypeOnly,
    fdEffects,
    fdFixedPitchOnly,
    fdForceFontExist,
    fdNoFaceSel,
    fdNoSizeSel,
    fdNoStyleSel
};
using TFontDialogOptions = TSet<TFontDialogOption>;

class TFontDialog : public TComponent {
  public:
    explicit TFontDialog(TComponent* AOwner);
    ~TFontDialog() override;
    TFont* Font() const { return font_.get(); }
    TFontDialogOptions Options() const { return options_; }
    void SetOptions(TFontDialogOptions o) { options_ = o; }
    // True when the user confirmed; Font() then holds the choice.
    bool Execute();

  private:
    std::unique_ptr<TFont> font_;
    TFontDialogOptions options_{fdEffects};
};

class TColorDialog : public TComponent {
  public:
    explicit TColorDialog(TComponent* AOwner);
    ~TColorDialog() override;
    TColor Color() const { return color_; }
    void SetColor(TColor c) { color_ = c; }
    // Sixteen custom colours as "ColorA=RRGGBB" style lines (kept as given).
    TStrings* CustomColors() { return &custom_; }
    bool Execute();

  private:
    TColor color_ = clBlack;
    TStrings custom_;
};

// What a test hook sees and answers.
struct TVLDialogRequest {
    enum Kind { dkMessage, dkFont, dkColor, dkError } kind = dkMessage;
    std::string text;        // message text (dkMessage, dkError)
    TFont* font = nullptr;   // dkFont: the font to change in place
    TColor* color = nullptr; // dkColor: the colour to change in place
};
// Returns the modal result (mrOk accepts, mrCancel cancels).
using TVLDialogHook = std::function<TModalResult(TVLDialogRequest& request)>;
void SetDialogHook(TVLDialogHook hook);
const TVLDialogHook& DialogHook();
