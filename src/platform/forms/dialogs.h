// Message boxes and the common dialogs the pack and its programs use, as
// small modal forms of our own.
//
// Tests answer modal dialogs through TVLDialogHook: when it is set, every
// dialog and message box asks the hook instead of waiting for the user, so no
// test ever blocks on a window.
#pragma once

#include <functional>
#include <string>
#include <vector>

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

// The open dialog: a path field over a list of the folder's sub-folders
// and the files that match the filter. Typing a name (or picking one from the
// list, by mouse or with Up and Down, which copies it into the field) and
// pressing Enter opens it: a folder becomes the listed folder, an existing
// file ends the dialog with Execute() true and FileName() its full path. A
// double click on an entry does the same; Esc (or Cancel) ends it with false.
// Relative names are taken from the listed folder (shown above the field),
// "~" from the home folder.
// Names are UTF-8, as the file system keeps them.
//
// Filter is the framework's "Description|*.png;*.jpg|Other|*.x" list of
// description and mask pairs; FilterIndex (from 1) chooses the pair whose
// masks ("*" and "?" wildcards, case-insensitive) list the files. An empty
// filter lists every file. At most kMaxEntries entries are listed.
class TOpenDialog : public TComponent {
  public:
    static constexpr int kMaxEntries = 10000;

    explicit TOpenDialog(TComponent* AOwner);
    ~TOpenDialog() override;

    const std::string& FileName() const { return fileName_; }
    void SetFileName(const std::string& s) { fileName_ = s; }
    // The folder listed first; empty: the folder of FileName, or the
    // current directory.
    const std::string& InitialDir() const { return initialDir_; }
    void SetInitialDir(const std::string& s) { initialDir_ = s; }
    const std::string& Filter() const { return filter_; }
    void SetFilter(const std::string& s) { filter_ = s; }
    int FilterIndex() const { return filterIndex_; }
    void SetFilterIndex(int v) { filterIndex_ = v; }
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& s) { title_ = s; }

    bool Execute();

    // The masks FilterIndex chooses ("*.png", ...); empty: every file.
    std::vector<std::string> Masks() const;
    // Whether a file name matches one of the masks (case-insensitive).
    static bool MatchesMask(const std::string& name, const std::string& mask);

    TNotifyEvent OnShow;
    TNotifyEvent OnClose;

  private:
    std::string fileName_;
    std::string initialDir_;
    std::string filter_;
    int filterIndex_ = 1;
    std::string title_ = "Open";
};

// What a test hook sees and answers.
struct TVLDialogRequest {
    enum Kind { dkMessage, dkFont, dkColor, dkError, dkOpenFile } kind = dkMessage;
    std::string text;                // message text (dkMessage, dkError); the folder (dkOpenFile)
    TFont* font = nullptr;           // dkFont: the font to change in place
    TColor* color = nullptr;         // dkColor: the colour to change in place
    std::string* fileName = nullptr; // dkOpenFile: the file chosen
};
// Returns the modal result (mrOk accepts, mrCancel cancels).
using TVLDialogHook = std::function<TModalResult(TVLDialogRequest& request)>;
void SetDialogHook(TVLDialogHook hook);
const TVLDialogHook& DialogHook();
