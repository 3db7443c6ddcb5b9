// Mouse and keyboard work of the vector layer: the mode set, creating
// objects by press, drag and release, moving and resizing the selection by
// its grips, rectangle selection, keys, and the fast drawing while a button
// is held.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/vl_math.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/graphics.h"
#include "platform/forms/winapi.h"
#include "vect/vlvect.h"
#include "vect/vlvect_hittest.h"

namespace {

// Coordinates computed by the mouse code are clamped one short of the
// 32-bit ends, so that the "one past the corner" arithmetic of drawing and
// extents (X2 + 1) stays in range too.
constexpr int64_t kMaxCoord = INT32_MAX - 1;
int ClampInt(int64_t v) {
    return int(std::clamp<int64_t>(v, -kMaxCoord, kMaxCoord));
}

bool IsTextKind(TVLVObjectKind k) {
    return k == vlkText || k == vlkMemo;
}

// Moves an object's box (and an angle's points) by (dx, dy).
void OffsetObject(TVLVObjectRecord& r, int dx, int dy) {
    // The sum is formed in 64 bits and then clamped, so a box pushed against the coordinate limit
    // stops there instead of wrapping to the other side.
    r.X1 = ClampInt(int64_t(r.X1) + dx);
    r.Y1 = ClampInt(int64_t(r.Y1) + dy);
    r.X2 = ClampInt(int64_t(r.X2) + dx);
    r.Y2 = ClampInt(int64_t(r.Y2) + dy);
    // An angle point still holding the not-set marker must keep it, since an offset would turn the
    // marker into an ordinary coordinate.
    if (r.Kind == vlkAngle)
        for (TPoint& p : r.AnglePoints)
            if (p.X != VLV_POINT_NOT_SET)
                p = TPoint(ClampInt(int64_t(p.X) + dx), ClampInt(int64_t(p.Y) + dy));
}

enum : int { kBandNone = 0, kBandLine = 1, kBandBox = 2, kBandEllipse = 3 };

} // namespace

// --- modes ---

void TVelloraVect::SetMouseInteractVt(TVLMouseInteractVt Value) {
    // This runs before the equality test, so setting the mode that is already active still cancels
    // a creation or grip drag and closes an open text edit.
    EndInteraction();
    if (Value == mouseInteractVt_) return;
    const TVLMouseInteractVt old = mouseInteractVt_;
    static constexpr TVLMouseInteractVtItems order[] = {
        miArea,        miLineLen,  miPutLine,           miPutLineLabel, miPutBox,  miPutEllipse,
        miPutBitmap,   miPutText,  miPutMemo,           miObjectSelect, miDragLen, miPutRuler,
        miPutPolyLine, miPutAngle, miPutExtendedObject, miEditPolyline};
    TVLMouseInteractVt stamp;
    if (Value.Contains(miUnStampMode)) stamp.Include(miUnStampMode);
    TVLMouseInteractVt next = Value;
    bool newEdit = false;
    // The first item in the order that is in Value but not in the old set wins. With miPutBox
    // active, asking for miPutBox and miPutEllipse leaves miPutEllipse alone, plus miUnStampMode
    // if it was asked for. When nothing is new, as when a tool is removed, next stays equal to
    // Value.
    for (TVLMouseInteractVtItems item : order) {
        if (!Value.Contains(item) || old.Contains(item)) continue;
        // Adding a tool replaces the previous one.
        next = TVLMouseInteractVt{item} + stamp;
        // The two measuring modes leave the base view's mouse mode as it is, while the other tools
        // clear it. The qualified call goes straight to the base class and bypasses the override
        // below, which would run EndInteraction again.
        if (item != miArea && item != miLineLen) TVelloraView::SetMouseInteract({});
        newEdit = item == miEditPolyline;
        break;
    }
    mouseInteractVt_ = next;
    if (next.Contains(miArea) || next.Contains(miLineLen)) {
        ResetMeasuredValue();
        EraseMeasureLabel();
        ActivateMeasureLabel(true);
        DrawMeasureLabel(ClientWidth() / 2, ClientHeight() / 2);
    } else {
        EraseMeasureLabel();
        ActivateMeasureLabel(false);
        ResetMeasuredValue();
    }
    // Polyline vertex marks are painted just while miEditPolyline is set, so entering or leaving
    // that mode needs a redraw to show or remove them.
    if (old.Contains(miEditPolyline) || newEdit) Update();
}

void TVelloraVect::SetMouseInteract(TVLMouseInteract v) {
    TVelloraView::SetMouseInteract(v);
    // A non-empty base mode drops the object tools by intersection; measuring and miUnStampMode
    // can remain beside it. An empty base mode leaves this set untouched.
    if (!v.Empty())
        mouseInteractVt_ = mouseInteractVt_ * TVLMouseInteractVt{miArea, miLineLen, miUnStampMode};
    EndInteraction();
}

// Forgets the creation or grip drag in progress without adding an object and without taking back
// steps already applied to the selection. It does not touch leftDown_, which stays set until the
// button is released.
void TVelloraVect::EndInteraction() {
    objUnderMouse_ = -1;
    creation_ = 0;
    grip_ = vlvgNone;
    rulerPreview_ = false;
    if (IsEditingText()) {
        EndTextEdit();
        Update();
    }
}

void TVelloraVect::StartTextEdit(int32_t h) {
    SetTextEditedObject(h);
    ActivateTextEdit();
}

void TVelloraVect::EndTextEdit() {
    // Without an open edit this does nothing, so callers such as the Escape key need no test of
    // their own.
    if (!IsEditingText()) return;
    DeactivateTextEdit(false);
    SetTextEditedObject(-1);
}

void TVelloraVect::DoNewObject(int32_t h) {
    if (OnNewObject) OnNewObject(this, h);
    // The view holds content now: its blank test answers no.
    SetModified(true);
}

bool TVelloraVect::Constrained(TShiftState Shift) const {
    return Shift.Contains(ssCtrl) || Shift.Contains(ssAlt) || KeepAspectOption;
}

// Ctrl counts for Constrained but not here. A box drawn with Ctrl becomes a square, yet a grip
// drag with Ctrl keeps its free proportions unless Alt, the option or the object's own flag locks
// them.
bool TVelloraVect::AspectLocked(TShiftState Shift, const TVLVObjectRecord& r) const {
    return Shift.Contains(ssAlt) || KeepAspectOption || r.KeepAspectRatio;
}

TVLVExtension* TVelloraVect::ExtensionAt(int X, int Y, int32_t& h) {
    double d = 0;
    h = ObjectAtPoint(X, Y, false, d);
    // A near miss does not count: the distance must be exactly 0. Even then h holds whatever
    // handle was found, so callers must go by the returned pointer. The extension still belongs to
    // its record and must not be kept beyond the object's life.
    if (h < 0 || d != 0) return nullptr;
    TVLVObjectRecord& r = *heap_[h];
    return r.Kind == vlkExtended ? r.Extension.get() : nullptr;
}

// --- rubber bands ---

void TVelloraVect::DrawBand(int kind) {
    TCanvas* c = Canvas();
    c->Pen()->Assign(*rubberBandPen_);
    const TBrushStyle savedStyle = c->Brush()->Style();
    c->Brush()->SetStyle(bsClear);
    // The band may be dragged in any direction, so the box shapes use sorted corners, while the
    // line keeps its real ends. The + 1 below is there because Rectangle and Ellipse leave out the
    // right and bottom edge they are given.
    const TRect n = NormalizeRect(TRect(bandP_.X, bandP_.Y, bandE_.X, bandE_.Y));
    switch (kind) {
    case kBandLine:
        c->MoveTo(bandP_.X, bandP_.Y);
        c->LineTo(bandE_.X, bandE_.Y);
        break;
    case kBandBox:
        c->Rectangle(n.Left, n.Top, n.Right + 1, n.Bottom + 1);
        break;
    case kBandEllipse:
        c->Ellipse(n.Left, n.Top, n.Right + 1, n.Bottom + 1);
        break;
    default:
        break;
    }
    c->Brush()->SetStyle(savedStyle);
    // What was drawn is remembered apart from bandP_ and bandE_, because those move on before the
    // band is erased and EraseBand has to find the old pixels.
    bandShown_ = kind;
    bandShownP_ = bandP_;
    bandShownE_ = bandE_;
}

void TVelloraVect::EraseBand() {
    if (bandShown_ == kBandNone) return;
    const int kind = bandShown_;
    bandShown_ = kBandNone;
    if (rubberBandPen_->Mode() == pmNot) {
        // The inverting pen drawn again over the same band restores the pixels.
        const TPoint p = bandP_, e = bandE_;
        // DrawBand works on bandP_ and bandE_, so the shown points are swapped in for the redraw
        // and the current ones are put back afterwards.
        bandP_ = bandShownP_;
        bandE_ = bandShownE_;
        DrawBand(kind);
        // DrawBand has just marked the band as shown again; without this reset the next erase
        // would invert the pixels once more and bring the band back.
        bandShown_ = kBandNone;
        bandP_ = p;
        bandE_ = e;
    } else {
        // Other pen modes cannot be undone by drawing twice, so the covered area, widened by a
        // pixel on each side, is left to the next paint.
        TRect r = NormalizeRect(TRect(bandShownP_.X, bandShownP_.Y, bandShownE_.X, bandShownE_.Y));
        InvalidateRect(TRect(r.Left - 1, r.Top - 1, r.Right + 2, r.Bottom + 2));
    }
}

// The union of the selected boxes, started from (image width, image height,
// 0, 0): never larger than needed to touch the image.
TVelloraVect::TSelectionBounds TVelloraVect::SelectionBounds() const {
    // In an image of 100 x 80 a single box (120, 10)-(150, 20) gives Left 100, Top 10, Right 150,
    // Bottom 20. Both corners enter each minimum and maximum because the corners of a line may be
    // in any order.
    TSelectionBounds b{BitmapWidth(), BitmapHeight(), 0, 0};
    for (int32_t h : selection_) {
        const TVLVObjectRecord& r = *heap_[h];
        b.Left = std::min<int64_t>({b.Left, r.X1, r.X2});
        b.Top = std::min<int64_t>({b.Top, r.Y1, r.Y2});
        b.Right = std::max<int64_t>({b.Right, r.X1, r.X2});
        b.Bottom = std::max<int64_t>({b.Bottom, r.Y1, r.Y2});
    }
    return b;
}

// --- press ---

void TVelloraVect::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TVelloraView::MouseDown(Button, Shift, X, Y);
    // The second press of a double-click makes MouseMove ignore the next move, so that it cannot
    // start a drag.
    skipNextMove_ = Shift.Contains(ssDouble);
    pressLayer_ = LayerAtPoint(X, Y);
    const TRect lw = LayerWindowRect(pressLayer_);
    // The upper limit is raised to at least the lower one, which keeps the range valid when the
    // layer's window rectangle is empty.
    const int Xc = Clamp(X, lw.Left, std::max(lw.Left, lw.Right - 1));
    const int Yc = Clamp(Y, lw.Top, std::max(lw.Top, lw.Bottom - 1));
    objUndoSaved_ = false;
    if (Button != mbLeft || IsEmptyImage()) return;
    leftDown_ = true;
    if (IsEditingText()) {
        EndTextEdit();
        Update();
    }
    // A press that continues a polyline or an angle finds creation_ already set and saves no
    // further undo state, so the whole creation stays one step. Clearing the mark here lets
    // MouseUp see whether anything changed since this press.
    if (creation_ == 0) {
        SetChangedMark(false);
        SaveObjUndo();
    }
    pressPoint_ = mouse_.PressImage;
    bandP_ = pressPoint_;
    // Equal band ends are how ReleaseCreation and MouseUp later recognise a press that did not
    // drag out a band.
    bandE_ = TPoint(X, Y);
    const TVLMouseInteractVt vt = mouseInteractVt_;
    // The creation tools, first match wins.
    static constexpr struct {
        TVLMouseInteractVtItems mode;
        TVLVObjectKind kind;
    } creators[] = {{miPutLine, vlkLine},       {miPutLineLabel, vlkLineLabel},
                    {miPutRuler, vlkRuler},     {miPutBox, vlkBox},
                    {miPutEllipse, vlkEllipse}, {miPutBitmap, vlkBitmap},
                    {miPutText, vlkText},       {miPutMemo, vlkMemo},
                    {miDragLen, vlkLine},       {miPutExtendedObject, vlkExtended}};
    // Zero means no tool matched, just as creation_ == 0 means nothing is being created; the kinds
    // in the table must therefore be non-zero. miDragLen shares vlkLine with miPutLine, and
    // ReleaseCreation tells them apart by the mode.
    int created = 0;
    for (const auto& c : creators)
        if (vt.Contains(c.mode)) {
            created = c.kind;
            break;
        }
    if (created != 0)
        creation_ = created;
    else if (((vt.Contains(miPutAngle) && !Shift.Contains(ssDouble)) ||
              vt.Contains(miPutPolyLine) || vt.Contains(miEditPolyline)) &&
             PolylinePress(Shift, X, Y, Xc, Yc)) {
        // Polylines and angles took the press.
    } else if (vt.Contains(miObjectSelect)) {
        if (Shift.Contains(ssDouble)) {
            double d = 0;
            const int32_t c = ObjectAtPoint(X, Y, true, d);
            if (c >= 0 && OnObjectDblClick) OnObjectDblClick(this, c);
            // The double-click handler can remove the object, so the handle is tested again before
            // its record is read.
            if (c >= 0 && IsLiveHandle(c) && IsTextKind(heap_[c]->Kind) && d == 0) {
                DrawSelectionGrips(Canvas());
                const bool was = IsObjSelected(c);
                // The loop walks a copy because a handler may change the selection while it is
                // being told about it.
                const std::vector<int32_t> sel = selection_;
                for (int32_t h : sel)
                    if (h != c && OnUserDeselectObject) OnUserDeselectObject(this, h);
                DeselectAllObjs();
                SelectObj(c, true);
                if (!was && OnUserSelectObject) OnUserSelectObject(this, c);
                DrawSelectionGrips(Canvas());
                StartTextEdit(c);
                Update();
            }
        } else {
            int g = vlvgNone;
            GripAtPoint(X, Y, g);
            // A press off the grips, or on the move grip when MoveByCenterGrip is off, may first
            // change the selection. The grip is then looked up again for the new selection, so a
            // single press can both select an object and begin to drag it.
            if ((g == vlvgNone || (g == vlvgMove && !MoveByCenterGrip)) && selectOnMouseDown_) {
                SelectAtPoint(Shift, X, Y, true);
                GripAtPoint(X, Y, g);
            }
            grip_ = g;
            if (grip_ != vlvgNone)
                for (int32_t h : selection_) {
                    TVLVObjectRecord& r = *heap_[h];
                    // ApplyGrip takes its aspect ratio from this box during the whole drag. Taken
                    // from the current box, the ratio would drift as each step rounds the
                    // coordinates.
                    r.SavedBox = TRect(r.X1, r.Y1, r.X2, r.Y2);
                }
        }
    }
    // These hold the offset already applied to the selection, so each drag has to start from zero.
    accX_ = accY_ = 0;
    if (vt.Contains(miObjectSelect)) {
        int32_t h = -1;
        if (TVLVExtension* e = ExtensionAt(X, Y, h))
            e->MouseDown(int(Button), uint32_t(Shift.Bits()), X, Y);
    }
}

// --- moves ---

void TVelloraVect::MouseMove(TShiftState Shift, int X, int Y) {
    if (skipNextMove_) {
        skipNextMove_ = false;
        return;
    }
    EraseMeasureLabel();
    TVelloraView::MouseMove(Shift, X, Y);
    // Windows can send a mouse move without any motion. Such a move must not set dragged_ or begin
    // resizing.
    if (X == mouse_.Press.X && Y == mouse_.Press.Y) return;
    // The unclamped position is kept for the measure label and for miDragLen; the drag steps below
    // work with the position held inside the pressed layer's window.
    lastMouse_ = TPoint(X, Y);
    const TRect lw = LayerWindowRect(pressLayer_);
    X = Clamp(X, lw.Left, std::max(lw.Left, lw.Right - 1));
    Y = Clamp(Y, lw.Top, std::max(lw.Top, lw.Bottom - 1));
    const TVLMouseInteractVt vt = mouseInteractVt_;
    if (leftDown_) {
        // The order decides who gets the drag: a creation comes before a grip, a grip before
        // polyline editing, and rectangle selection takes what is left.
        if (creation_ != 0) {
            dragged_ = true;
            CreationStep(Shift, X, Y);
        } else if (grip_ != vlvgNone) {
            MoveResizeStep(Shift, X, Y);
        } else if (vt.Contains(miEditPolyline)) {
            EditPolylineDrag(Shift, X, Y);
        } else if (vt.Contains(miObjectSelect) && AreaSelection) {
            AreaSelectionStep(Shift, X, Y);
        }
    } else {
        // Polylines and angles are built over several clicks, so their preview follows the mouse
        // while the button is up.
        if (creation_ == vlkPolyline || creation_ == vlkAngle) {
            PolylinePreview(Shift, X, Y);
        } else {
            if (OnObjectOver) {
                const int32_t c = ObjectAtPoint(X, Y, false);
                if (c >= 0) OnObjectOver(this, c);
            }
            if (vt.Contains(miEditPolyline)) EditPolylineCursor(X, Y);
            if (vt.Contains(miObjectSelect)) GripCursor(X, Y);
        }
    }
    EraseMeasureLabel();
    DrawMeasureLabel(lastMouse_.X, lastMouse_.Y);
    if (creation_ == 0) ExtendedMouseOver(Shift, X, Y);
}

void TVelloraVect::GripCursor(int X, int Y) {
    int g = vlvgNone;
    GripAtPoint(X, Y, g);
    switch (g) {
    case vlvgNone:
        RestoreCursor();
        return;
    case vlvgTopLeft:
    case vlvgBottomRight:
        SetTemporaryCursor(crVLSizeNWSE, false);
        return;
    case vlvgMove:
        SetTemporaryCursor(crVLMove, false);
        return;
    case vlvgLeftSide:
    case vlvgRightSide:
        SetTemporaryCursor(crVLSizeWE, false);
        return;
    case vlvgTopSide:
    case vlvgBottomSide:
        SetTemporaryCursor(crVLSizeNS, false);
        return;
    default: // the other corners and the angle points
        SetTemporaryCursor(crVLSizeNESW, false);
        return;
    }
}

void TVelloraVect::ExtendedMouseOver(TShiftState Shift, int X, int Y) {
    double d = 0;
    int32_t e = ObjectAtPoint(X, Y, false, d);
    if (e < 0 || d != 0) e = -1;
    // The handle is checked afresh for each call, because the object under the mouse may have been
    // removed since the last move or by one of these callbacks. Objects that are not extended are
    // remembered too but yield no pointer and get no calls.
    auto ext = [&](int32_t h) -> TVLVExtension* {
        if (!IsLiveHandle(h)) return nullptr;
        TVLVObjectRecord& r = *heap_[h];
        return r.Kind == vlkExtended ? r.Extension.get() : nullptr;
    };
    const int32_t prev = objUnderMouse_;
    if (prev != e) {
        if (TVLVExtension* p = ext(prev)) p->MouseLeave();
        if (TVLVExtension* n = ext(e)) n->MouseEnter();
    }
    objUnderMouse_ = e;
    if (TVLVExtension* n = ext(e)) n->MouseMove(uint32_t(Shift.Bits()), X, Y);
}

void TVelloraVect::CreationStep(TShiftState Shift, int X, int Y) {
    if (creation_ == vlkPolyline || creation_ == vlkAngle) {
        PolylineDrag(Shift, X, Y);
        return;
    }
    // A template that may not be sized is stamped where the mouse is.
    if (!template_.Style.Contains(vlvsSizeable)) {
        // Equal band ends send the release down the branch that uses the template's own width and
        // height. No band is drawn for such an object.
        bandP_ = bandE_ = TPoint(X, Y);
        return;
    }
    const bool constrained = Constrained(Shift);
    switch (creation_) {
    case vlkLine:
    case vlkLineLabel: {
        // A length may be measured beyond the layer's window, so the clamped position is replaced
        // by the real one.
        if (mouseInteractVt_.Contains(miDragLen)) {
            X = lastMouse_.X;
            Y = lastMouse_.Y;
            ActivateMeasureLabel(true);
        }
        // The old band has to go before the view scrolls, while its pixels are still where they
        // were drawn. The snap follows the scroll so that it works from the current bandP_.
        EraseBand();
        AutoScrollView();
        if (constrained) VLVSnapToAngle(bandP_.X, bandP_.Y, X, Y);
        bandE_ = TPoint(X, Y);
        DrawBand(kBandLine);
        break;
    }
    case vlkBox:
    case vlkEllipse:
    case vlkText:
    case vlkMemo:
    case vlkExtended:
    case vlkBitmap: {
        EraseBand();
        AutoScrollView();
        bandE_ = TPoint(X, Y);
        // From (10, 10) with the mouse at (50, 30) the deltas are 40 and 20, so the band ends at
        // (50, 50).
        if (constrained &&
            (creation_ == vlkBox || creation_ == vlkEllipse || creation_ == vlkExtended)) {
            // A square: both axes take the larger delta with its sign.
            const int64_t d = std::llabs(int64_t(bandP_.X) - X) > std::llabs(int64_t(bandP_.Y) - Y)
                                  ? int64_t(X) - bandP_.X
                                  : int64_t(Y) - bandP_.Y;
            bandE_ = TPoint(ClampInt(bandP_.X + d), ClampInt(bandP_.Y + d));
        }
        // The height follows the width: a 200 x 100 bitmap dragged 60 pixels wide becomes 30 high.
        // Without a bitmap, or with one of zero width, there is no ratio and the band stays free.
        if (creation_ == vlkBitmap && AspectLocked(Shift, template_)) {
            TVLBitmap* b = PoolBitmap(template_.BitmapIndex);
            if (b && b->Width() > 0)
                bandE_.Y = ClampInt(Trunc64(bandP_.Y + double(b->Height()) / b->Width() *
                                                           (double(bandE_.X) - bandP_.X)));
        }
        DrawBand(creation_ == vlkEllipse ? kBandEllipse : kBandBox);
        break;
    }
    case vlkRuler:
        AutoScrollView();
        if (constrained) VLVSnapToAngle(bandP_.X, bandP_.Y, X, Y);
        bandE_ = TPoint(X, Y);
        // The preview is drawn over the objects by the next paint.
        rulerPreview_ = true;
        Update();
        Repaint();
        break;
    default:
        break;
    }
}

void TVelloraVect::ApplyGrip(TVLVObjectRecord& r, int g, int dx, int dy, bool lockAspect) {
    // dx and dy are the step since the last move and are added to the current box, while the
    // proportions come from the box saved at the press.
    const int64_t W0 = int64_t(r.SavedBox.Right) - r.SavedBox.Left;
    const int64_t H0 = int64_t(r.SavedBox.Bottom) - r.SavedBox.Top;
    // The ratio of the box at the press; a box without width or height has
    // none, and the step is applied unlocked.
    const bool lock = lockAspect && W0 != 0 && H0 != 0;
    const double ratio = lock ? double(H0) / double(W0) : 0;
    int64_t x1 = r.X1, y1 = r.Y1, x2 = r.X2, y2 = r.Y2;
    auto near = [](double v) { return Round64(v); };
    // Width leads for the corner and the left and right grips, and the height is recomputed from
    // it. With a saved box of 200 x 100 the ratio is 0.5; pulling the bottom right corner by dx =
    // 20 gives 220 x 110, whatever dy was. At zero width the unlocked step stands.
    auto byWidth = [&](bool top) {
        const int64_t w = x2 - x1;
        if (!lock || w == 0) return;
        if (top)
            y1 = near(double(y2) - double(w) * ratio);
        else
            y2 = near(double(y1) + double(w) * ratio);
    };
    // For the top and bottom grips height leads instead: the top one moves the left edge to match,
    // the bottom one the right edge.
    auto byHeight = [&](bool left) {
        const int64_t h = y2 - y1;
        if (!lock || h == 0) return;
        if (left)
            x1 = near(double(x2) - double(h) / ratio);
        else
            x2 = near(double(x1) + double(h) / ratio);
    };
    switch (g) {
    case vlvgTopLeft:
        x1 += dx;
        y1 += dy;
        byWidth(true);
        break;
    case vlvgBottomRight:
        x2 += dx;
        y2 += dy;
        byWidth(false);
        break;
    case vlvgTopRight:
        x2 += dx;
        y1 += dy;
        byWidth(true);
        break;
    case vlvgBottomLeft:
        x1 += dx;
        y2 += dy;
        byWidth(false);
        break;
    case vlvgLeftSide:
        x1 += dx;
        byWidth(false);
        break;
    case vlvgRightSide:
        x2 += dx;
        byWidth(false);
        break;
    case vlvgTopSide:
        y1 += dy;
        byHeight(true);
        break;
    case vlvgBottomSide:
        y2 += dy;
        byHeight(false);
        break;
    case vlvgAnglePoint1:
    case vlvgAnglePoint2:
    case vlvgAnglePoint3: {
        // The index relies on the three angle point grips having consecutive values. The return
        // leaves the object's box as it was.
        TPoint& p = r.AnglePoints[g - vlvgAnglePoint1];
        p = TPoint(ClampInt(int64_t(p.X) + dx), ClampInt(int64_t(p.Y) + dy));
        return;
    }
    // The move grip ends here with the box unchanged; MoveResizeStep shifts the object itself
    // through OffsetObject.
    default:
        return;
    }
    r.X1 = ClampInt(x1);
    r.Y1 = ClampInt(y1);
    r.X2 = ClampInt(x2);
    r.Y2 = ClampInt(y2);
}

void TVelloraVect::MoveResizeStep(TShiftState Shift, int X, int Y) {
    DoBeforeVectorialChanged();
    dragged_ = true;
    AutoScrollView();
    const int g = grip_;
    // Just the first selected object is looked at. Its end is snapped in object coordinates and
    // the mouse in window coordinates, so the offset computed below already belongs to the snapped
    // position.
    if (Constrained(Shift) && !selection_.empty() && (g == vlvgTopLeft || g == vlvgBottomRight)) {
        TVLVObjectRecord& r = *heap_[selection_.front()];
        if (r.Kind == vlkLine || r.Kind == vlkRuler || r.Kind == vlkLineLabel) {
            // The dragged end snaps to the other end, and so does the mouse.
            if (g == vlvgTopLeft) {
                VLVSnapToAngle(r.X2, r.Y2, r.X1, r.Y1);
                VLVSnapToAngle(ObjectToWindowX(r.Layer, r.X2), ObjectToWindowY(r.Layer, r.Y2), X,
                               Y);
            } else {
                VLVSnapToAngle(r.X1, r.Y1, r.X2, r.Y2);
                VLVSnapToAngle(ObjectToWindowX(r.Layer, r.X1), ObjectToWindowY(r.Layer, r.Y1), X,
                               Y);
            }
        }
    }
    // The offset since the press in image pixels; 64-bit so that a drag at
    // the highest zoom or over a huge object cannot wrap.
    const double zx = ZoomX() > 0 ? ZoomX() : 100, zy = ZoomY() > 0 ? ZoomY() : 100;
    // The total since the press is truncated and the part already applied is subtracted, so
    // fractions are not lost between moves. At 200 percent zoom 15 window pixels give 7; one pixel
    // more gives a total of 8, and this step moves by 1.
    const int64_t tx = Trunc64((double(X) - mouse_.Press.X) * 100.0 / zx);
    const int64_t ty = Trunc64((double(Y) - mouse_.Press.Y) * 100.0 / zy);
    int dx = ClampInt(tx - accX_), dy = ClampInt(ty - accY_);
    accX_ = tx;
    accY_ = ty;

    // The bounds are taken before anything moves, so the test below judges the selection as a
    // whole as it stood at the start of the step.
    const TSelectionBounds B = SelectionBounds();
    const std::vector<int32_t> sel = selection_;
    for (int32_t h : sel) {
        if (!IsLiveHandle(h)) continue;
        TVLVObjectRecord& r = *heap_[h];
        const bool locked = AspectLocked(Shift, r);
        if (OnObjectMoveResize) OnObjectMoveResize(this, h, g, dx, dy);
        // The handler can remove the object, so nothing may be applied to the record before the
        // handle is tested again.
        if (!IsLiveHandle(h)) continue;
        if (r.Style.Contains(vlvsSizeable)) ApplyGrip(r, g, dx, dy, locked);
        if (r.Style.Contains(vlvsMoveable) && g == vlvgMove) {
            if (MoveOutsideImage || B.StaysInside(dx, dy, BitmapWidth(), BitmapHeight()))
                OffsetObject(r, dx, dy);
        }
    }
    Update();
}

void TVelloraVect::AreaSelectionStep(TShiftState Shift, int X, int Y) {
    EraseBand();
    AutoScrollView();
    bandE_ = TPoint(X, Y);
    DrawSelectionGrips(Canvas());
    // Without Shift the selection is rebuilt at each move, so objects that a shrinking band has
    // left are dropped. With Shift the earlier selection is kept.
    if (!Shift.Contains(ssShift)) DeselectAllObjsNoRepaint();
    const int L = pressLayer_;
    const TRect r =
        NormalizeRect(TRect(WindowToObjectX(L, bandP_.X), WindowToObjectY(L, bandP_.Y),
                            WindowToObjectX(L, bandE_.X), WindowToObjectY(L, bandE_.Y)));
    SelectObjsInRect(r.Left, r.Top, r.Right, r.Bottom);
    if (OnSelectObject) OnSelectObject(this);
    DrawSelectionGrips(Canvas());
    DrawBand(kBandBox);
}

void TVelloraVect::ShiftMouseAnchors(int dx, int dy) {
    TVelloraView::ShiftMouseAnchors(dx, dy);
    // The press point and the band stay on the same image point.
    pressPoint_ = TPoint(pressPoint_.X - dx, pressPoint_.Y - dy);
    // The remembered bandShownP_ and bandShownE_ are not shifted, since they describe pixels
    // already drawn in the window.
    bandP_ = TPoint(bandP_.X - dx, bandP_.Y - dy);
    bandE_ = TPoint(bandE_.X - dx, bandE_.Y - dy);
    polyLast_ = TPoint(polyLast_.X - dx, polyLast_.Y - dy);
}

// --- release ---

void TVelloraVect::ReleaseCreation() {
    TVLVObjectRecord& t = template_;
    const int tl = t.Layer;
    // A plain click keeps the template's size. With CenterNewObjects, a 100 x 40 template clicked
    // at object position (200, 100) becomes (150, 80)-(250, 120); without it, the click is the
    // first corner.
    if (bandE_ == bandP_) {
        const int64_t w = int64_t(t.X2) - t.X1, h = int64_t(t.Y2) - t.Y1;
        int64_t nx = WindowToObjectX(tl, bandP_.X), ny = WindowToObjectY(tl, bandP_.Y);
        if (CenterNewObjects) {
            nx -= w / 2;
            ny -= h / 2;
        }
        t.X1 = ClampInt(nx);
        t.Y1 = ClampInt(ny);
        t.X2 = ClampInt(nx + w);
        t.Y2 = ClampInt(ny + h);
    } else {
        t.X1 = WindowToObjectX(tl, bandP_.X);
        t.Y1 = WindowToObjectY(tl, bandP_.Y);
        t.X2 = WindowToObjectX(tl, bandE_.X);
        t.Y2 = WindowToObjectY(tl, bandE_.Y);
    }
    SetObjKind(VLV_TEMPLATE_OBJECT, static_cast<TVLVObjectKind>(creation_));
    // Measuring by dragging ends here: the value is reported and no object is added.
    if (creation_ == vlkLine && mouseInteractVt_.Contains(miDragLen)) {
        // A click that never moved has not measured yet: it measures now.
        if (!dragged_) MeasureDragLenAt(bandE_.X, bandE_.Y);
        EraseMeasureLabel();
        ActivateMeasureLabel(false);
        if (OnDragLenEnd) OnDragLenEnd(this, LastMeasuredValue());
        return;
    }
    DoBeforeVectorialChanged();
    if (creation_ == vlkPolyline)
        FinishCreatedPolyline();
    else
        AddNewObject(false);
    DeselectAllObjs();
    const int32_t h = ResolveHandle(VLV_LAST_ADDED_OBJECT);
    DoNewObject(h);
    // The OnNewObject handler may have removed the object again, in which case there is nothing to
    // select or edit.
    if (!IsLiveHandle(h)) return;
    SelectObj(h, false);
    // The mark tells MouseUp to keep the undo state saved at the press.
    SetChangedMark(true);
    if (EditTextOnCreate && IsTextKind(heap_[h]->Kind)) {
        StartTextEdit(h);
        // The edit reports the change when it ends; an object that could
        // not be opened for editing reports it now.
        if (!IsEditingText()) DoVectorialChanged();
    } else {
        DoVectorialChanged();
    }
}

void TVelloraVect::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TVelloraView::MouseUp(Button, Shift, X, Y);
    skipNextMove_ = Shift.Contains(ssDouble);
    // This has to be read before leftDown_ is cleared. It is false for other buttons and for a
    // release whose press was not taken by this view.
    const bool wasDown = leftDown_ && Button == mbLeft;
    if (Button == mbLeft) leftDown_ = false;
    const bool still = X == pressPoint_.X && Y == pressPoint_.Y;
    const TVLMouseInteractVt vt = mouseInteractVt_;
    const bool selectLike =
        vt.Contains(miObjectSelect) || vt.Contains(miLineLen) || vt.Contains(miArea);
    bool toClick = false;
    if ((creation_ == vlkPolyline && PolylineEndMode != vlpeOnRelease) || creation_ == vlkAngle ||
        !wasDown) {
        // Polylines and angles go on; other buttons change nothing.
    } else if (still && vt.Contains(miUnStampMode) && !selectLike &&
               (creation_ != vlkPolyline || DiscardClickPolyline())) {
        // A click without dragging stamps nothing; the press is over.
        EraseBand();
        creation_ = 0;
        grip_ = vlvgNone;
        toClick = true;
    } else {
        // A double-click in object select mode opens a text edit at the press, so its release
        // leaves here before any selection work.
        if (IsEditingText()) return;
        EraseBand();
        if (creation_ != 0) {
            ReleaseCreation();
        } else if (grip_ == vlvgNone || (grip_ == vlvgMove && still)) {
            // A click selects on release if selecting on press is off or if the press put the
            // choice off. A band that was dragged out has already made its selection.
            if ((vt.Contains(miObjectSelect) || vt.Contains(miEditPolyline)) && bandE_ == bandP_ &&
                (!selectOnMouseDown_ || deferredSelection_))
                SelectAtPoint(Shift, X, Y, false);
        } else {
            // A box resized past its opposite side gets its corners sorted again. The line kinds
            // are left alone because their corners carry direction: sorting (0, 10)-(10, 0) would
            // turn it into (0, 0)-(10, 10), the other diagonal.
            for (int32_t h : selection_) {
                TVLVObjectRecord& r = *heap_[h];
                if (r.Kind == vlkLine || r.Kind == vlkRuler || r.Kind == vlkPolyline ||
                    r.Kind == vlkLineLabel)
                    continue;
                if (r.X2 < r.X1) std::swap(r.X1, r.X2);
                if (r.Y2 < r.Y1) std::swap(r.Y1, r.Y2);
            }
            DoVectorialChanged();
        }
        if (vt.Contains(miEditPolyline)) EditPolylineRelease(Shift, X, Y);
        Update();
        creation_ = 0;
        grip_ = vlvgNone;
        rulerPreview_ = false;
        deferredSelection_ = false;
        if (dragged_) {
            dragged_ = false;
            Invalidate();
        }
        toClick = true;
    }
    if (toClick && vt.Contains(miObjectSelect)) {
        const int32_t c = ObjectAtPoint(X, Y, false);
        if (c >= 0 && OnObjectClick) OnObjectClick(this, c);
    }
    // Nothing was changed since the press, so the state saved there is dropped; otherwise a plain
    // click would leave an undo step that does nothing.
    if (!ChangedMark() && objAutoUndo_ && objUndoSaved_) {
        DropLastObjUndo();
        objUndoSaved_ = false;
    }
    if (vt.Contains(miObjectSelect)) {
        int32_t h = -1;
        if (TVLVExtension* e = ExtensionAt(X, Y, h))
            e->MouseUp(int(Button), uint32_t(Shift.Bits()), X, Y);
    }
    DrawMeasureLabel(X, Y);
}

// --- keys ---

void TVelloraVect::KeyDown(uint16_t& Key, TShiftState Shift) {
    if (Key == VK_ESCAPE) {
        // An unfinished polyline gets the key first, and an open text edit is closed just when no
        // polyline was ended by it.
        if (!(creation_ == vlkPolyline && PolylineEndMode != vlpeByApplication &&
              EndPolylineByKey()))
            EndTextEdit();
    } else if (Key == VK_F2) {
        if (SelectedObjCount() > 0 && IsTextKind(heap_[selection_.front()]->Kind))
            StartTextEdit(selection_.front());
    } else if (mouseInteractVt_.Contains(miObjectSelect) && !IsEditingText() &&
               !selection_.empty()) {
        const int step = Shift.Contains(ssShift) ? 10 : 1;
        int dx = 0, dy = 0;
        if (Key == VK_LEFT) dx = -step;
        if (Key == VK_RIGHT) dx = step;
        if (Key == VK_UP) dy = -step;
        if (Key == VK_DOWN) dy = step;
        if (dx != 0 || dy != 0) {
            MoveSelectionBy(dx, dy);
        } else if (Key == VK_DELETE) {
            DoBeforeVectorialChanged();
            RemoveObject(VLV_SELECTED_OBJECTS);
        }
    }
    TVelloraView::KeyDown(Key, Shift);
}

void TVelloraVect::MoveSelectionBy(int dx, int dy) {
    // The state is saved before the handlers run, so changes they make to the objects belong to
    // the same undo step.
    SaveObjUndo();
    DoBeforeVectorialChanged();
    const TSelectionBounds B = SelectionBounds();
    bool moved = false;
    const std::vector<int32_t> sel = selection_;
    for (int32_t h : sel) {
        if (!IsLiveHandle(h)) continue;
        if (OnObjectMoveResize) OnObjectMoveResize(this, h, vlvgMove, dx, dy);
        if (!IsLiveHandle(h)) continue;
        TVLVObjectRecord& r = *heap_[h];
        if (!r.Style.Contains(vlvsMoveable)) continue;
        if (!MoveOutsideImage && !B.StaysInside(dx, dy, BitmapWidth(), BitmapHeight())) continue;
        OffsetObject(r, dx, dy);
        moved = moved || dx != 0 || dy != 0;
    }
    // One repaint for the whole step, however many objects moved.
    Update();
    // When each object was gone, not moveable or held inside the image, no change is reported and
    // the saved undo state is taken back.
    if (moved)
        DoVectorialChanged();
    else if (objAutoUndo_ && objUndoSaved_)
        DropLastObjUndo();
}

void TVelloraVect::WndProc(TMessage& Message) {
    TVelloraView::WndProc(Message);
    // The base handler runs first and may have changed the selection, for example through the
    // Delete key, so the count and the handle are tested after it.
    if (Message.Msg == WM_KEYDOWN && SelectedObjCount() == 1) {
        const int32_t h = selection_.front();
        if (IsLiveHandle(h) && heap_[h]->Kind == vlkExtended && heap_[h]->Extension)
            heap_[h]->Extension->KeyDown(uint16_t(Message.WParam),
                                         uint32_t(KeyDataToShiftState(Message.LParam).Bits()));
    }
}

int TVelloraVect::GetDlgCode() const {
    // Inside a dialog Windows would otherwise use the arrow keys to move the focus between
    // controls, and they would not reach KeyDown.
    return DLGC_WANTARROWS | DLGC_WANTCHARS;
}

// --- painting and fast drawing ---

bool TVelloraVect::PrimaryButtonDown() {
    // GetAsyncKeyState reports physical buttons whatever the system's swap setting is, so the swap
    // is applied here. The high bit says the button is down now.
    return (GetAsyncKeyState(SwappedMouseButtons ? VK_RBUTTON : VK_LBUTTON) & 0x8000) != 0;
}

void TVelloraVect::Paint() {
    // The first paint with the button held turns fast drawing on and starts the timer, which
    // watches for the release.
    if (!fastDrawTimer_->Enabled() && (!fastDraw_ || !FastDrawWhileDragging) &&
        PrimaryButtonDown()) {
        fastDraw_ = true;
        fastDrawTimer_->SetEnabled(true);
    }
    TVelloraView::Paint();
    // The paint covered any band drawn on the window.
    bandShown_ = kBandNone;
    DropMeasureLabelBackground();
    if (ViewBusyTicks() == 0) DrawMeasureLabel(lastMouse_.X, lastMouse_.Y);
}

void TVelloraVect::FastDrawTimerTick() {
    // The same button as the one that started fast drawing: with swapped
    // buttons that is the right one.
    if (PrimaryButtonDown()) return;
    fastDrawTimer_->SetEnabled(false);
    // The flag is cleared before Update, so the redraw that follows the release is no longer a
    // fast one.
    fastDraw_ = false;
    Update();
}

void TVelloraVect::DrawEditingOverlays(TVLBitmap* Buffer) {
    if (!Buffer) return;
    DrawSelectionGrips(Buffer->Canvas());
    if (mouseInteractVt_.Contains(miEditPolyline)) DrawPolylineVertexMarks(Buffer);
    if (rulerPreview_ && creation_ == vlkRuler) {
        // The ruler the release would create, in the template's settings.
        TVLVObjectRecord& t = template_;
        // The template is lent to the preview. Its box and kind are restored below, so a return
        // added in between would leave the next stamped object with the preview's size.
        const TRect box(t.X1, t.Y1, t.X2, t.Y2);
        const TVLVObjectKind kind = t.Kind;
        t.X1 = WindowToObjectX(t.Layer, bandP_.X);
        t.Y1 = WindowToObjectY(t.Layer, bandP_.Y);
        t.X2 = WindowToObjectX(t.Layer, bandE_.X);
        t.Y2 = WindowToObjectY(t.Layer, bandE_.Y);
        SetObjKind(VLV_TEMPLATE_OBJECT, vlkRuler);
        DrawObject(t, VLV_TEMPLATE_OBJECT, false, true, -1, false, 1, true, false, Buffer);
        t.X1 = box.Left;
        t.Y1 = box.Top;
        t.X2 = box.Right;
        t.Y2 = box.Bottom;
        t.Kind = kind;
    }
    if (creation_ == vlkAngle) DrawAnglePreview(Buffer);
}
