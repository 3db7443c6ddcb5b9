#include "app/annotate/uannotate.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "app/annotate/annotate_glyphs.h"
#include "bitmap/vlbitmap.h"
#include "common/codepage.h"
#include "platform/forms/buttons.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/graphics.h"
#include "platform/forms/winapi.h"
#include "proc/velloraproc.h"
#include "textedit/vledit.h"
#include "vect/vlvect.h"

TAnnotateForm* AnnotateForm = nullptr;

namespace {

// Steps kept in the shared undo store: objects, layers and selections alike.
constexpr int kUndoLimit = 200;
// The canvas of a program started without a file.
constexpr int kBlankWidth = 800, kBlankHeight = 600;
// What the window needs beside the picture at least: the whole tool bar.
constexpr int kMinClientWidth = 560, kMinViewHeight = 120;
// The tool bar: 24-pixel buttons in a 30-pixel strip, a gap between groups.
constexpr int kToolBarHeight = 30, kButtonSize = 24, kButtonGap = 6;
// The least box a clicked text or memo gets (the text font is 20 pixels).
constexpr int kTextMinWidth = 24, kTextMinHeight = 24, kMemoMinWidth = 200, kMemoMinHeight = 60;
// Room left on the screen for the desktop's own frame and panels.
constexpr int kScreenMarginX = 16, kScreenMarginY = 64;

// Pen and font of new objects: red, two pixels, 20-pixel Arial text.
void SetUpTemplate(TVelloraVect& v) {
    v.SetObjPenColor(VLV_TEMPLATE_OBJECT, clRed);
    v.SetObjPenWidth(VLV_TEMPLATE_OBJECT, 2);
    v.SetObjBrushColor(VLV_TEMPLATE_OBJECT, clWhite);
    v.SetObjBrushStyle(VLV_TEMPLATE_OBJECT, VLV_BRUSH_CLEAR);
    TVLVLogFont f;
    f.Height = -20;
    f.Weight = 400;
    f.SetFace(u"Arial");
    v.SetObjLogFont(VLV_TEMPLATE_OBJECT, f, clRed);
    v.SetObjTextAutoSize(VLV_TEMPLATE_OBJECT, true);
}

std::string FormatZoom(double z) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f %%", z);
    return buf;
}

} // namespace

TAnnotateForm::TAnnotateForm(TComponent* AOwner) : TForm(AOwner) {
    SetPosition(poDesigned);
    SetLeft(0);
    SetTop(0);
    SetClientSize(kBlankWidth, kBlankHeight);
    SetColor(clBtnFace);
    Font()->SetName(std::u16string(u"Tahoma"));
    Font()->SetHeight(-11);
    SetKeyPreview(true);
    output_ = StartOptions.Output;

    // Owned by the form, so it saves undo steps by itself.
    proc_ = new TVelloraProc(this);
    proc_->SetUndoLimit(kUndoLimit);

    CreateToolBar();
    CreateStatusBar();
    view_ = new TVelloraVect(this);
    view_->SetParent(this);
    view_->SetAlign(alClient);
    view_->SetBackground(clAppWorkSpace);
    view_->SetBorderStyle(bsNone);
    view_->SetCenter(true);
    view_->SetProc(proc_);
    // Every object change goes to the same store as the layer and selection
    // changes, so one Ctrl+Z walks back through all of them in order.
    view_->SetObjUndoMode(vlumShared);
    view_->SetObjAutoUndo(true);
    // A press inside a shape takes it, and a press far from every object
    // takes none (it starts a rectangle selection instead).
    view_->HitShapesFilled = true;
    view_->MaxHitDistance = 8;
    view_->BodyHitDistance = 3;
    SetUpTemplate(*view_);
    view_->VLBitmap()->Allocate(kBlankWidth, kBlankHeight, vl24RGB);
    view_->VLBitmap()->Fill(VLFillValue(clWhite));
    view_->Update();
    fileName_ = AnnotateDisplayName("");

    view_->OnMouseMove = [this](TObject*, TShiftState, int X, int Y) {
        pointerX_ = view_->WindowToBitmapX(X);
        pointerY_ = view_->WindowToBitmapY(Y);
        UpdateStatus();
    };
    view_->OnViewChange = [this](TObject*, int) { UpdateStatus(); };
    view_->OnPresentMeasure = [this](TObject*, std::u16string& Text, double Value, TVLVValType) {
        // The label shows 0 before anything was measured; that is no
        // measurement yet.
        if (Value != 0) SetMeasure(Text);
    };
    view_->OnDragLenEnd = [this](TObject*, double Value) {
        if (Value != 0 && measure_.empty()) SetMeasure(view_->FormatMeasure(Value));
    };
    // Esc ends the typing and keeps what was typed (Return does the same);
    // Ctrl+Z afterwards takes the whole text back.
    view_->OnTextKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState) {
        if (Key == VK_ESCAPE && Sender == static_cast<TObject*>(view_->TextEditor()))
            Key = VK_RETURN;
    };
    view_->OnNewObject = [this](TObject*, int32_t h) {
        if (!view_->IsLiveHandle(h)) return;
        // A click stamps the template's box, which is whatever was drawn
        // last (a line leaves it without height): texts and memos get room
        // for their first line.
        const TVLVObjectKind kind = view_->ObjKind(h);
        if (kind == vlkText || kind == vlkMemo) {
            const TRect r = view_->ObjRect(h);
            const TSize least = kind == vlkText ? TSize(kTextMinWidth, kTextMinHeight)
                                                : TSize(kMemoMinWidth, kMemoMinHeight);
            if (std::abs(int64_t(r.Right) - r.Left) < least.cx)
                view_->SetObjRight(h, int32_t(std::min<int64_t>(int64_t(r.Left) + least.cx, INT32_MAX)));
            if (std::abs(int64_t(r.Bottom) - r.Top) < least.cy)
                view_->SetObjBottom(h, int32_t(std::min<int64_t>(int64_t(r.Top) + least.cy, INT32_MAX)));
        }
        // The arc tool draws with the ellipse's rubber band; the new object
        // becomes the upper half of that ellipse.
        // A line label drawn by the mouse shows a label to be seen (and
        // changed by the program's user through copy, paste and save).
        if (kind == vlkLineLabel && view_->ObjText(h).empty()) view_->SetObjText(h, u"Label");
        if (tool_ && tool_->MakesArcs && kind == vlkEllipse) {
            view_->SetObjKind(h, vlkArc);
            view_->SetObjArcStartAngle(h, std::numbers::pi);
            view_->SetObjArcEndAngle(h, 2 * std::numbers::pi);
        }
    };
    SelectTool(*AnnotateToolForKey('V'));
    SetActiveControl(view_);
    UpdateTitle();
}

void TAnnotateForm::CreateToolBar() {
    toolBar_ = new TPanel(this);
    toolBar_->SetParent(this);
    toolBar_->SetAlign(alTop);
    toolBar_->SetHeight(kToolBarHeight);
    toolBar_->SetBevelOuter(bvNone);
    int x = 4;
    char group = 0;
    for (const TAnnotateTool& t : AnnotateTools()) {
        // Drawing tools, measuring tools and view tools sit in three groups.
        const char g = t.HasView ? (t.HasVect ? 'm' : 'v') : (t.Vect == miDragLen ? 'm' : 'd');
        if (group != 0 && g != group) x += kButtonGap;
        group = g;
        auto* b = new TSpeedButton(this);
        b->SetParent(toolBar_);
        b->SetBounds(x, (kToolBarHeight - kButtonSize) / 2, kButtonSize, kButtonSize);
        b->SetGroupIndex(1);
        b->SetFlat(true);
        TBitmap glyph;
        DrawAnnotateGlyph(glyph, t.Key);
        b->SetGlyph(&glyph);
        b->SetHint(std::string(t.Name) + " (" + t.Key + ")");
        b->SetShowHint(true);
        const TAnnotateTool* tool = &t;
        b->OnClick = [this, tool](TObject*) { SelectTool(*tool); };
        toolButtons_.push_back(b);
        x += kButtonSize;
    }
}

void TAnnotateForm::CreateStatusBar() {
    statusBar_ = new TStatusBar(this);
    statusBar_->SetParent(this);
    statusBar_->SetAlign(alBottom);
    static constexpr int widths[spCount] = {70, 90, 130, 160, 100};
    for (int w : widths) statusBar_->Panels()->Add()->SetWidth(w);
}

TAnnotateForm::~TAnnotateForm() {
    if (AnnotateForm == this) AnnotateForm = nullptr;
}

// --- layout -------------------------------------------------------------------

void TAnnotateForm::SizeToPicture() {
    const int w = view_->BitmapWidth(), h = view_->BitmapHeight();
    const int chromeH = ClientHeight() - view_->Height();
    const int maxW = std::max(kMinClientWidth, Screen->Width() - kScreenMarginX);
    const int maxH = std::max(kMinViewHeight + chromeH, Screen->Height() - kScreenMarginY);
    if (w <= maxW && int64_t(h) + chromeH <= maxH) {
        SetClientSize(std::max(w, kMinClientWidth), std::max(h, kMinViewHeight) + chromeH);
        view_->SetZoom(100);
    } else {
        SetClientSize(maxW, maxH);
        view_->FitToWindow(false);
    }
    UpdateStatus();
}

// --- commands -----------------------------------------------------------------

bool TAnnotateForm::OpenFile(const std::string& Path) {
    try {
        AnnotateOpen(*view_, Path, hasPicture_);
    } catch (const EAnnotateError& e) {
        SetMessage(e.what(), true);
        return false;
    }
    if (AnnotateFileKind(Path) != afkObjects) hasPicture_ = true;
    fileName_ = AnnotateDisplayName(Path);
    path_ = Path;
    measure_.clear();
    SetMessage("Opened " + fileName_, false);
    UpdateTitle();
    return true;
}

void TAnnotateForm::OpenWithDialog() {
    view_->EndInteraction();
    TOpenDialog dialog(nullptr);
    dialog.SetTitle("Open a picture or a saved file");
    dialog.SetFilter(
        "Pictures and saved files|*.png;*.jpg;*.jpeg;*.bmp;*.vlraw;*.vlv;*.all|"
        "Pictures|*.png;*.jpg;*.jpeg;*.bmp;*.vlraw|Saved objects and layers|*.vlv;*.all|"
        "All files|*");
    // The folder of the file shown; its name is not filled in, so a typed
    // name starts afresh.
    const size_t slash = path_.find_last_of('/');
    if (slash != std::string::npos) dialog.SetInitialDir(slash == 0 ? "/" : path_.substr(0, slash));
    if (!dialog.Execute()) return;
    if (OpenFile(dialog.FileName())) SizeToPicture();
}

bool TAnnotateForm::Save() {
    try {
        AnnotateSave(*view_, output_);
    } catch (const EAnnotateError& e) {
        SetMessage(e.what(), true);
        return false;
    }
    SetMessage("Saved " + output_, false);
    return true;
}

bool TAnnotateForm::ExportPng() {
    const std::string path = AnnotateExportPath(output_);
    try {
        AnnotateExportPng(*view_, path);
    } catch (const EAnnotateError& e) {
        SetMessage(e.what(), true);
        return false;
    }
    SetMessage("Exported " + path, false);
    return true;
}

bool TAnnotateForm::Undo() {
    view_->EndInteraction();
    const bool done = proc_->CanUndo() && proc_->Undo(true, true);
    SetMessage(done ? "Undone" : "Nothing to undo", false);
    view_->Update();
    return done;
}

bool TAnnotateForm::Redo() {
    view_->EndInteraction();
    const bool done = proc_->CanRedo() && proc_->Redo(true, true);
    SetMessage(done ? "Redone" : "Nothing to redo", false);
    view_->Update();
    return done;
}

bool TAnnotateForm::CopyObjects() {
    const bool done = view_->CopyObjectsToClipboard(VLV_SELECTED_OBJECTS);
    SetMessage(done ? "Copied " + std::to_string(view_->SelectedObjCount()) + " object(s)"
                    : "Nothing selected to copy",
               false);
    return done;
}

bool TAnnotateForm::PasteObjects() {
    view_->EndInteraction();
    // The paste is one user change: the objects as they were go to the
    // undo store first, and the step is dropped again when nothing came.
    view_->SaveObjUndo();
    const bool done = view_->PasteObjectsFromClipboard();
    if (!done && view_->ObjUndoSaved()) view_->DropLastObjUndo();
    SetMessage(done ? "Pasted" : "Nothing to paste", false);
    view_->Update();
    return done;
}

void TAnnotateForm::FitPicture() {
    view_->FitToWindow(true);
    UpdateStatus();
}

void TAnnotateForm::DeleteSelection() {
    if (view_->SelectedObjCount() == 0) return;
    view_->EndInteraction();
    // The removal saves its own undo step.
    view_->RemoveObject(VLV_SELECTED_OBJECTS);
    view_->Update();
    SetMessage("Deleted", false);
}

void TAnnotateForm::SelectTool(const TAnnotateTool& Tool) {
    ApplyAnnotateTool(*view_, Tool);
    tool_ = &Tool;
    const std::vector<TAnnotateTool>& all = AnnotateTools();
    const size_t i = size_t(&Tool - all.data());
    if (i < toolButtons_.size()) toolButtons_[i]->SetDown(true);
    UpdateStatus();
}

// --- keys ---------------------------------------------------------------------

bool TAnnotateForm::HandleKey(uint16_t Key, TShiftState Shift) {
    const bool ctrl = Shift.Contains(ssCtrl), alt = Shift.Contains(ssAlt);
    if (alt) return false;
    // Typing into an object belongs to the editor, letters, undo and the
    // clipboard included; saving, exporting, opening and fitting still work
    // (a save takes the text as typed so far).
    if (view_->IsEditingText() && !(ctrl && (Key == 'S' || Key == 'E' || Key == 'O' || Key == '0' ||
                                             Key == VK_NUMPAD0)))
        return false;
    if (ctrl) {
        switch (Key) {
        case 'O':
            OpenWithDialog();
            return true;
        case 'S':
            Save();
            return true;
        case 'E':
            ExportPng();
            return true;
        case 'Z':
            Undo();
            return true;
        case 'Y':
            Redo();
            return true;
        case 'C':
            CopyObjects();
            return true;
        case 'V':
            PasteObjects();
            return true;
        case '0':
        case VK_NUMPAD0:
            FitPicture();
            return true;
        default:
            return false;
        }
    }
    // The view's polygon and lasso selections have no Esc of their own:
    // choosing the tool again closes the open outline and selects it.
    if (Key == VK_ESCAPE && tool_ && (view_->DrawingPolygon() || view_->DrawingLasso())) {
        // Closing drops the last point (a double click's second press
        // repeats it); after single clicks that point is meant, so it is
        // given twice.
        std::vector<TPoint>& pts = view_->SelectionPolygon();
        if (view_->DrawingPolygon() && !pts.empty())
            view_->AddPoint(view_->ViewSelectionPolygon(), pts.back().X, pts.back().Y);
        SelectTool(*tool_);
        return true;
    }
    if (Key == VK_DELETE && view_->SelectedObjCount() > 0) {
        DeleteSelection();
        return true;
    }
    if (const TAnnotateTool* t = AnnotateToolForKey(Key)) {
        SelectTool(*t);
        return true;
    }
    return false;
}

void TAnnotateForm::KeyDown(uint16_t& Key, TShiftState Shift) {
    if (HandleKey(Key, Shift)) {
        Key = 0;
        return;
    }
    TForm::KeyDown(Key, Shift);
}

// --- title and status ---------------------------------------------------------

void TAnnotateForm::SetMeasure(const std::u16string& Text) {
    const std::string m = WideToAnsi(Text);
    if (m == measure_) return;
    measure_ = m;
    UpdateTitle();
    UpdateStatus();
}

void TAnnotateForm::SetMessage(const std::string& Text, bool Error) {
    message_ = Text;
    // Scripts and people at a terminal see the refusals too.
    if (Error) std::fprintf(stderr, "VelloraAnnotate: %s\n", Text.c_str());
    UpdateStatus();
}

void TAnnotateForm::UpdateTitle() {
    const std::string t = AnnotateTitle(fileName_, measure_);
    SetCaption(t);
    Application->SetTitle(t);
}

std::string TAnnotateForm::StatusText() const {
    std::string s = FormatZoom(view_->Zoom());
    if (pointerX_ >= 0 && pointerY_ >= 0)
        s += " | " + std::to_string(pointerX_) + ", " + std::to_string(pointerY_);
    s += std::string(" | ") + (tool_ ? tool_->Name : "-");
    if (!measure_.empty()) s += " | " + measure_;
    if (!message_.empty()) s += " | " + message_;
    return s;
}

void TAnnotateForm::UpdateStatus() {
    if (!statusBar_ || !view_) return;
    TStatusPanels* p = statusBar_->Panels();
    p->Items(spZoom)->SetText(FormatZoom(view_->Zoom()));
    p->Items(spPointer)->SetText(pointerX_ >= 0 && pointerY_ >= 0
                                     ? std::to_string(pointerX_) + ", " + std::to_string(pointerY_)
                                     : "");
    p->Items(spTool)->SetText(tool_ ? tool_->Name : "");
    p->Items(spMeasure)->SetText(measure_);
    p->Items(spMessage)->SetText(message_);
}
