// VelloraAnnotate's main form: a tool bar with one button per tool at the
// top, the status bar at the bottom and the vector-layer view filling the
// rest; the tool keys and the commands (open, save, export, undo and redo,
// clipboard, fit), the window title and the status text.
//
// The form previews every key: while a text is edited in place the keys go
// to the editor untouched; otherwise the commands and the tool letters are
// taken here and everything else goes on to the view.
#pragma once

#include <string>
#include <vector>

#include "app/annotate/annotate_core.h"
#include "platform/forms/forms.h"

class TPanel;
class TSpeedButton;
class TStatusBar;
class TVelloraProc;
class TVelloraVect;

class TAnnotateForm : public TForm {
  public:
    // The command line the next form starts with (the application creates
    // the form with its owner only).
    static inline TAnnotateOptions StartOptions;

    explicit TAnnotateForm(TComponent* AOwner);
    ~TAnnotateForm() override;

    TVelloraVect* View() const { return view_; }
    TVelloraProc* Proc() const { return proc_; }
    TPanel* ToolBar() const { return toolBar_; }
    // One button per tool, in the order of AnnotateTools().
    const std::vector<TSpeedButton*>& ToolButtons() const { return toolButtons_; }
    TStatusBar* StatusBar() const { return statusBar_; }
    // The status bar's panels.
    enum : int { spZoom = 0, spPointer, spTool, spMeasure, spMessage, spCount };

    // --- commands; each reports what it did in the status text ---
    // Opens a file; false (with the reason in the status text) when it was
    // refused, the view then as it was.
    bool OpenFile(const std::string& Path);
    // Asks for a file with the open dialog and opens it.
    void OpenWithDialog();
    bool Save();
    bool ExportPng();
    bool Undo();
    bool Redo();
    bool CopyObjects();
    bool PasteObjects();
    void FitPicture();
    void DeleteSelection();
    void SelectTool(const TAnnotateTool& Tool);
    // The tool chosen last (the arc and the ellipse share the view's modes).
    const TAnnotateTool* CurrentTool() const { return tool_; }
    // Sizes the window to the picture at 100 % when it fits the screen
    // (with the bars), otherwise fits the picture into a large window.
    void SizeToPicture();

    // --- what the form shows ---
    const std::string& Output() const { return output_; }
    const std::string& FileName() const { return fileName_; }
    // The last measurement's text, "" before the first.
    const std::string& Measure() const { return measure_; }
    // The last command's report ("Saved ...", "Not saved: ...").
    const std::string& Message() const { return message_; }
    // Zoom, pointer position in image pixels, tool, measurement, message.
    std::string StatusText() const;
    // Keys as the form previews them; true when a command or tool took it.
    bool HandleKey(uint16_t Key, TShiftState Shift);

  protected:
    void KeyDown(uint16_t& Key, TShiftState Shift) override;

  private:
    void CreateToolBar();
    void CreateStatusBar();
    void SetMeasure(const std::u16string& Text);
    void SetMessage(const std::string& Text, bool Error);
    void UpdateTitle();
    void UpdateStatus();

    TVelloraVect* view_ = nullptr; // owned by the form
    TVelloraProc* proc_ = nullptr; // owned by the form
    TPanel* toolBar_ = nullptr;     // owned by the form
    std::vector<TSpeedButton*> toolButtons_;
    TStatusBar* statusBar_ = nullptr; // owned by the form
    std::string output_;
    std::string fileName_;
    std::string path_; // the file opened last, as given
    std::string measure_;
    std::string message_;
    bool hasPicture_ = false;
    int pointerX_ = -1, pointerY_ = -1;
    const TAnnotateTool* tool_ = nullptr;
};

extern TAnnotateForm* AnnotateForm;
