// TVelloraView: mouse, wheel, scroll bars, keys, cursors, and the layer
// editing done with the mouse.
#include <algorithm>
#include <cmath>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "common/codepage.h"
#include "common/vl_math.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/winapi.h"
#include "platform/forms/wsbackend.h"
#include "view/velloraview.h"
#include "view/vlcursors.h"

// ---------------------------------------------------------------------------
// MouseInteract

void TVelloraView::SetMouseInteract(TVLMouseInteract v) {
    // Setting the same set again does nothing, so an open polygon stays open and no rotations are
    // applied or cropped.
    if (v == mouseInteract_) return;
    // The old set is copied because the tests below compare it with v, while mouseInteract_ is
    // replaced only near the end.
    const TVLMouseInteract cur = mouseInteract_;
    if (drawingPolygon_ && cur.Contains(miSelectPolygon)) {
        // Leaving the polygon tool closes the open polygon (the point of the
        // last click goes) and selects it.
        EraseRubberLine();
        DropLastPoint(selPolys_[0].get());
        drawingPolygon_ = drawingLasso_ = false;
        mask_->Clear();
        EndSelect();
        InvalidateWindow();
    }
    // A mode counts as newly set only if v has it and the old set did not. The chain below takes
    // the first such mode and keeps just the modes that can work beside it. For example, going
    // from {miScroll} to {miScroll, miSelect} picks the miSelect branch, whose keep set has no
    // miScroll. The three layer modes are tested by presence alone, and only when none of the
    // modes above them is new.
    auto newly = [&](TVLMouseInteractItems i) { return v.Contains(i) && !cur.Contains(i); };
    // These bits are added back after the filtering, so flags in this range survive whichever
    // branch sets keep.
    const TVLMouseInteract high = TVLMouseInteract::FromBits(v.Bits() & 0xF800); // bits 11-15
    TVLMouseInteract keep;
    if (newly(miScroll))
        keep = TVLMouseInteract{miZoom, miScroll};
    else if (newly(miSelect))
        keep = TVLMouseInteract{miZoom, miSelect};
    else if (newly(miSelectPolygon))
        keep = TVLMouseInteract{miSelectPolygon};
    else if (newly(miSelectCircle))
        keep = TVLMouseInteract{miZoom, miSelectCircle};
    else if (newly(miSelectLasso))
        keep = TVLMouseInteract{miZoom, miSelectLasso};
    else if (newly(miSelectZoom))
        keep = TVLMouseInteract{miZoom, miSelectZoom};
    else if (newly(miZoom))
        keep = TVLMouseInteract{miZoom,         miScroll,     miSelect,
                                miSelectCircle, miSelectZoom, miSelectLasso};
    else if (newly(miSelectMagicWand))
        keep = TVLMouseInteract{miSelectMagicWand};
    else if (v.Contains(miRotateLayers))
        keep = TVLMouseInteract{miMoveLayers, miRotateLayers};
    else if (v.Contains(miResizeLayers))
        keep = TVLMouseInteract{miMoveLayers, miResizeLayers};
    else if (v.Contains(miMoveLayers))
        keep = TVLMouseInteract::FromBits(0xFF00);
    else
        keep = TVLMouseInteract::FromBits(0xFFFF);
    // The product keeps the modes found in both sets and the sum joins the high flags to them, so
    // a mode absent from v cannot appear in the result.
    const TVLMouseInteract result = (v * keep) + high;
    // Rotations are settled before mouseInteract_ changes, so both calls still run under the old
    // mode set.
    if (!result.Contains(miRotateLayers))
        ApplyLayerRotations(-1);
    else if (CropLayersOnRotateMode)
        CropLayerBorders(-1);
    mouseInteract_ = result;
    Update();
}

// The steps must stay in ascending order: NextZoomIn takes the first larger entry from the front
// and NextZoomOut the first smaller one from the back.
const std::array<double, 8>& TVelloraView::ZoomSteps() {
    static const std::array<double, 8> steps{2, 5, 10, 25, 33, 50, 75, 100};
    return steps;
}

// Zoom in percent moves along the table below 100 and in whole hundreds from there on: 33 gives
// 50, 60 gives 75, 100 gives 200 and 150 gives 250.
double TVelloraView::NextZoomIn(double z) {
    if (z >= 100) return z + 100;
    for (double s : ZoomSteps())
        if (s > z) return s;
    return 100;
}

// The hundreds run down only from 200, so 250 gives 150, while 150 falls through to the table and
// gives 100. With no smaller entry left, as for 2, the result stays at 2.
double TVelloraView::NextZoomOut(double z) {
    if (z >= 200) return z - 100;
    const auto& st = ZoomSteps();
    for (auto it = st.rbegin(); it != st.rend(); ++it)
        if (*it < z) return *it;
    return 2;
}

// The view can scroll if either direction has a maximum offset above zero, which means it may
// still be fixed in the other one.
bool TVelloraView::CanScroll() {
    int mx, my;
    GetMaxViewOffsets(mx, my);
    return mx > 0 || my > 0;
}

bool TVelloraView::HasLayerMode() const {
    return mouseInteract_.Contains(miMoveLayers) || mouseInteract_.Contains(miResizeLayers) ||
           mouseInteract_.Contains(miRotateLayers);
}

// ---------------------------------------------------------------------------
// Press, move, release

void TVelloraView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseDown(Button, Shift, X, Y);
    TCustomForm* form = GetParentForm(this);
    if (form && form->Visible() && CanFocus() && !Focused()) SetFocus();
    // A right press during a left drag is dropped here, before it can overwrite the press data
    // that the drag is computed from.
    if (Button == mbRight && mouse_.Down && mouse_.Button == mbLeft) return;
    if (NavigatorMouseDown(Button, X, Y)) return;
    // The filter is noted before it may be switched to rfNone below; MouseUp puts this value back.
    mouse_.FilterBefore = zoomFilter_;
    // The right button also goes on when its release is to finish an open
    // polygon.
    const bool proceed =
        Button == mbLeft || mouseInteract_.Contains(miZoom) ||
        (Button == mbRight && SelectionOptions.Contains(vlsoRightButtonSelectLayers)) ||
        (Button == mbRight && drawingPolygon_ &&
         SelectionOptions.Contains(vlsoRightButtonTerminatePolySelect));
    if (!proceed) return;
    // SelectionBase is switched to client coordinates further down and stays so during the drag.
    // MouseUp restores the value kept here.
    selectionBaseBeforeMouse_ = SelectionBase;
    // Selecting and layer dragging go without the zoom filter until the button is released, if
    // delaying is on. Scrolling by hand keeps it.
    if (!mouseInteract_.Contains(miScroll) && delayZoomFilter_) zoomFilter_ = rfNone;

    mouse_.Down = true;
    mouse_.Moved = false;
    mouse_.Button = Button;
    mouse_.Press = TPoint(X, Y);
    // The press point is limited to the visible picture. With originX_ 10 and visibleW_ 100, a
    // press at 150 becomes 109. The inner max keeps the range valid when the visible size is 0.
    mouse_.PressImage = TPoint(Clamp(X, originX_, originX_ + std::max(visibleW_ - 1, 0)),
                               Clamp(Y, originY_, originY_ + std::max(visibleH_ - 1, 0)));
    // Without a current layer the empty rectangle limits PressLayer to 0..1 in both directions.
    // The outer max below keeps the upper bound from falling under the lower one.
    const TRect f = CurrentLayer() ? CurrentLayer()->WindowFrame : TRect{};
    mouse_.PressLayer = TPoint(Clamp(X, f.Left, std::max(f.Left, f.Right + 1)),
                               Clamp(Y, f.Top, std::max(f.Top, f.Bottom + 1)));
    mouse_.Previous = TPoint(X, Y);
    // Hand scrolling works from these start offsets and the press point, not from the last move.
    mouse_.PressOffsetX = viewX_;
    mouse_.PressOffsetY = viewY_;

    // The selection tools take the press first; the layer modes get what
    // they leave.
    bool taken = false;
    SelectionBase = vlsbClientArea;
    SelectionMouseDown(Button, Shift, X, Y, taken);
    if (!taken && HasLayerMode() &&
        (Button == mbLeft ||
         (Button == mbRight && SelectionOptions.Contains(vlsoRightButtonSelectLayers))))
        LayerMouseDown(Shift, X, Y);
    // The hand is shown on the screen cursor too, and only when there is something to scroll.
    // MouseUp takes it back.
    if (Button == mbLeft && mouseInteract_.Contains(miScroll) && CanScroll())
        SetTemporaryCursor(crVLHand, true);
}

// The navigator gets the move first. With the button down, the move goes to scrolling, then the
// selection tools, then the layer modes. With it up, the move only picks a cursor and may drive
// the scrolling that follows the pointer.
void TVelloraView::MouseMove(TShiftState Shift, int X, int Y) {
    TCustomControl::MouseMove(Shift, X, Y);
    if (NavigatorMouseMove(X, Y)) return;
    if (mouse_.Down) {
        // Moved stays set once the pointer has left the press point, even if it comes back, so
        // LayerMouseUp can tell a drag from a click.
        if (X != mouse_.Press.X || Y != mouse_.Press.Y) mouse_.Moved = true;
        bool taken = false;
        if (mouseInteract_.Contains(miScroll) && mouse_.Button == mbLeft) {
            // The offset is worked out from the press each time, so truncation does not add up
            // over many moves. With a start offset of 50, a rate of 1 and a drag from X 100 to
            // 130, the view goes to offset 20.
            SetViewOffsets(mouse_.PressOffsetX - Trunc((X - mouse_.Press.X) * MouseScrollRate),
                           mouse_.PressOffsetY - Trunc((Y - mouse_.Press.Y) * MouseScrollRate));
        } else {
            SelectionMouseMove(Shift, X, Y, taken);
            if (!taken && HasLayerMode()) LayerMouseMove(Shift, X, Y);
        }
    } else {
        SelectionHoverCursor(Shift, X, Y);
        // Outside the current layer, a press would start rotating, and the cursor shows that by
        // the quadrant around the rotation centre. A pointer exactly level with the centre in X or
        // Y keeps the initial crVLRotate4.
        if (mouseInteract_.Contains(miRotateLayers) && CurrentLayer()) {
            if (PointInLayer(X, Y, currentLayer_)) {
                RestoreCursor();
            } else {
                TVLLayer* l = CurrentLayer();
                TVLBitmap* b = l->Bitmap();
                const int cx = l->LayerToWindowX(Trunc(b->Width() * l->RotationCenterX));
                const int cy = l->LayerToWindowY(Trunc(b->Height() * l->RotationCenterY));
                TCursor c = crVLRotate4;
                if (X < cx && Y < cy)
                    c = crVLRotate4;
                else if (X < cx && Y > cy)
                    c = crVLRotate1;
                else if (X > cx && Y < cy)
                    c = crVLRotate2;
                else if (X > cx && Y > cy)
                    c = crVLRotate3;
                SetTemporaryCursor(c, false);
            }
        } else if (mouseInteract_.Contains(miResizeLayers) ||
                   mouseInteract_.Contains(miMoveLayers)) {
            // LayerGripAt can also return values that are not resize grips, such as
            // vlRotationCenter, so only 1 to 8 are accepted here.
            const int g = mouseInteract_.Contains(miResizeLayers) ? LayerGripAt(X, Y) : 0;
            if (g >= 1 && g <= 8) {
                SetTemporaryCursor(GripCursor(g), false);
            } else {
                const int li = mouseInteract_.Contains(miMoveLayers) ? FindLayerAt(X, Y, true) : -1;
                if (li >= 0 && !layers_[size_t(li)]->Locked)
                    SetTemporaryCursor(crVLMove, false);
                else
                    RestoreCursor();
            }
        }
        // The position test skips move messages that come without real movement, which would
        // otherwise start the scrolling again.
        if (mouseInteract_.Contains(miMovingScroll) &&
            (X != mouse_.Previous.X || Y != mouse_.Previous.Y)) {
            int mx, my;
            GetMaxViewOffsets(mx, my);
            const int daw = std::max(DrawAreaWidth(), 1), dah = std::max(DrawAreaHeight(), 1);
            const int cx = Clamp(X, 0, daw - 1), cy = Clamp(Y, 0, dah - 1);
            // The pointer position is mapped to the scroll range with a small overshoot at both
            // ends. For a width of 1000 and mx 500, X 0 gives -10 and X 999 gives 513, so the ends
            // are reached about 20 to 30 pixels before the border.
            SmoothScrollTo(Trunc((double(cx) / daw - 0.02) * 1.05 * mx),
                           Trunc((double(cy) / dah - 0.02) * 1.05 * my));
        }
    }
    // The test is made in the current layer's own bitmap coordinates, because the mask is indexed
    // by them. It runs with the button up or down.
    if (hasSelection_ && mask_ && OnMouseInSel && CurrentLayer()) {
        const int bx = CurrentLayer()->WindowToLayerX(X), by = CurrentLayer()->WindowToLayerY(Y);
        if (mask_->IsSelected(bx, by)) RaiseSelectionEvent(OnMouseInSel);
    }
    // This comes last, because the handlers above need the previous point to work out how far the
    // mouse went.
    mouse_.Previous = TPoint(X, Y);
}

void TVelloraView::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TCustomControl::MouseUp(Button, Shift, X, Y);
    if (Button == mbLeft && NavigatorMouseUp()) return;
    hintText_.clear();
    // The flag is cleared before the tools run, and a release with no accepted press behind it
    // ends here.
    const bool wasDown = mouse_.Down;
    mouse_.Down = false;
    if (!wasDown) return;
    // Click zooming needs the release on the very pixel of the press, so a drag that ends
    // elsewhere does not zoom.
    if (mouseInteract_.Contains(miZoom) && X == mouse_.Press.X && Y == mouse_.Press.Y &&
        !IsEmptyImage()) {
        if (Button == mbLeft) {
            if (mouseInteract_.Contains(miScroll)) RestoreCursor();
            double z = NextZoomIn(zoomX_);
            if (OnZoomIn) OnZoomIn(this, z);
            if (z != zoomX_ || z != zoomY_) ZoomAt(X, Y, z, false);
        } else if (Button == mbRight) {
            double z = NextZoomOut(zoomX_);
            if (OnZoomOut) OnZoomOut(this, z);
            // Both axes are compared, so a click at the lowest step still evens out differing
            // zooms: with zoomX_ at 2 and zoomY_ at 5, z is 2 and ZoomAt runs.
            if (z != zoomX_ || z != zoomY_) ZoomAt(X, Y, z, false);
        }
    }
    if (Button == mbLeft && mouseInteract_.Contains(miScroll) && CanScroll()) {
        SetViewOffsets(mouse_.PressOffsetX - Trunc((X - mouse_.Press.X) * MouseScrollRate),
                       mouse_.PressOffsetY - Trunc((Y - mouse_.Press.Y) * MouseScrollRate));
        RestoreCursor();
    }
    SelectionBase = vlsbClientArea;
    SelectionMouseUp(Button, Shift, X, Y);
    SelectionBase = selectionBaseBeforeMouse_;
    // This is the same button test as in MouseDown, so a layer edit begun with an allowed button
    // is also ended by it.
    if (HasLayerMode() &&
        (Button == mbLeft ||
         (Button == mbRight && SelectionOptions.Contains(vlsoRightButtonSelectLayers))))
        LayerMouseUp(Shift, X, Y);
    // Putting the filter back needs a repaint, since the picture on screen was last drawn without
    // it.
    if (zoomFilter_ != mouse_.FilterBefore) {
        zoomFilter_ = mouse_.FilterBefore;
        Update();
    }
}

void TVelloraView::DblClick() {
    TCustomControl::DblClick();
    // A double click finishes an open polygon. The framework calls this
    // before the double click's press, so the first click of the pair has
    // added the last point and the press that follows adds none.
    if (drawingPolygon_ && !drawingLasso_) {
        FinishPolygonSelection(TVLInput::ShiftState());
        polygonFinishedByDoubleClick_ = true;
    }
}

// ---------------------------------------------------------------------------
// Wheel

bool TVelloraView::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
    const bool handled = TCustomControl::DoMouseWheel(Shift, WheelDelta, MousePos);
    // The wheel position arrives in screen coordinates, while zooming at the cursor needs client
    // ones.
    const TPoint p = ScreenToClient(MousePos);
    HandleMouseWheel(WheelDelta, p.X, p.Y, Shift.Contains(ssCtrl));
    // The wheel counts as handled whenever an action is set, including when HandleMouseWheel
    // returns early because of autoFit_.
    return handled || wheelParams_.WheelAction != vlwaNone;
}

void TVelloraView::HandleMouseWheel(int Delta, int x, int y, bool Ctrl) {
    const TVLMouseWheelParams& p = wheelParams_;
    if (p.WheelAction == vlwaNone || autoFit_) return;
    // Only the sign of Delta is used, so each call makes one step however large Delta is. A
    // positive Delta lowers the offset or the zoom unless InvertDirection is set.
    int dir = Delta > 0 ? -1 : 1;
    if (p.InvertDirection) dir = -dir;
    switch (p.WheelAction) {
    case vlwaScroll: {
        int mx, my;
        GetMaxViewOffsets(mx, my);
        // The wheel scrolls sideways with Ctrl held, or by itself when the picture overflows only
        // in width.
        const bool horz = Ctrl || (mx > 0 && my == 0);
        if (horz) {
            // An absolute step is counted in image pixels and scaled by the whole part of the
            // zoom: StepValue 3 at zx_ 2.5 gives 6. Otherwise it is a percentage of the draw area,
            // so 10 at a width of 800 gives 80. The max calls keep small zooms and small areas
            // from yielding 0.
            const int step = p.StepKind == vlwsAbsolute
                                 ? p.StepValue * std::max(Trunc(zx_), 1)
                                 : std::max(Round(double(DrawAreaWidth()) * p.StepValue / 100), 1);
            SetViewOffsetX(viewX_ + step * dir);
        } else {
            const int step = p.StepKind == vlwsAbsolute
                                 ? p.StepValue * std::max(Trunc(zy_), 1)
                                 : std::max(Round(double(DrawAreaHeight()) * p.StepValue / 100), 1);
            SetViewOffsetY(viewY_ + step * dir);
        }
        break;
    }
    case vlwaZoom:
    case vlwaZoomToo: {
        // A relative step is a percentage of the current zoom and at least 1: StepValue 10 at zoom
        // 50 leads to 45 or 55, and at zoom 3 to 2 or 4.
        double z = p.StepKind == vlwsAbsolute
                       ? zoomX_ + double(p.StepValue) * dir
                       : zoomX_ + std::max(Round(p.StepValue * zoomX_ / 100), 1) * dir;
        // The event follows the real change of z, not dir, so a step of 0 raises neither.
        if (z > zoomX_) {
            if (OnZoomIn) OnZoomIn(this, z);
        } else if (z < zoomX_) {
            if (OnZoomOut) OnZoomOut(this, z);
        }
        if (p.ZoomAtCursor)
            ZoomAt(x, y, z, false);
        else
            SetZoom(z);
        break;
    }
    default:
        // Loading the previous or next image needs a multi-image source,
        // which this view does not hold.
        break;
    }
}

// ---------------------------------------------------------------------------
// Scroll bars

void TVelloraView::HandleScroll(bool Horz, int Code, int Pos) {
    const TVLScrollBarParams& p = Horz ? hsbParams_ : vsbParams_;
    // One scroll unit is about one image pixel at the present zoom, and at least one screen pixel
    // when the picture is reduced.
    const int unit = std::max(Trunc(Horz ? zx_ : zy_), 1);
    const int cur = Horz ? viewX_ : viewY_;
    const int page = Horz ? DrawAreaWidth() : DrawAreaHeight();
    auto set = [&](int v) {
        if (Horz)
            SetViewOffsetX(v);
        else
            SetViewOffsetY(v);
    };
    // An increment of -1 stands for the default, which is one unit per line and the whole draw
    // area per page. With zx_ 2.5 and LineIncrement 4, a line is 8 pixels.
    const int line = unit * (p.LineIncrement == -1 ? 1 : p.LineIncrement);
    const int pageStep = p.PageIncrement == -1 ? page : unit * p.PageIncrement;
    switch (Code) {
    case SB_LINEDOWN:
        set(cur + line);
        break;
    case SB_LINEUP:
        set(cur - line);
        break;
    case SB_PAGEDOWN:
        set(cur + pageStep);
        break;
    case SB_PAGEUP:
        set(cur - pageStep);
        break;
    case SB_THUMBTRACK:
        // With tracking off, the view stays put while the thumb is dragged and jumps on the
        // SB_THUMBPOSITION that follows.
        if (!p.TrackThumb) break;
        [[fallthrough]];
    // The bar works in its own scaled units, so Pos is multiplied by the scale to get back to a
    // view offset.
    case SB_THUMBPOSITION:
        set(Round(Pos * (Horz ? scrollScaleX_ : scrollScaleY_)));
        break;
    case SB_TOP:
        set(0);
        break;
    case SB_BOTTOM: {
        int mx, my;
        GetMaxViewOffsets(mx, my);
        set(Horz ? mx : my);
        break;
    }
    case SB_ENDSCROLL:
        set(cur);
        break;
    default:
        break;
    }
}

void TVelloraView::HandleHScroll(int Code, int Pos) {
    HandleScroll(true, Code, Pos);
}
void TVelloraView::HandleVScroll(int Code, int Pos) {
    HandleScroll(false, Code, Pos);
}

void TVelloraView::WndProc(TMessage& Message) {
    // Gestures are taken only while one is switched on; whatever the view
    // does not take goes to the default handling.
    if (Message.Msg == WM_GESTURE && gestures_->Active()) {
        // A nonzero Result tells that the gesture was taken, and the message then stops here.
        HandleGesture(Message);
        if (Message.Result != 0) return;
    }
    // The inherited handling runs first, so the cases below add to it and can still change
    // Message.Result.
    TVLView::WndProc(Message);
    if (Message.Msg == WM_GESTURENOTIFY && gestures_->Active()) HandleGestureNotify();
    switch (Message.Msg) {
    case WM_HSCROLL:
        // The low word carries the scroll code and the high word the thumb position, which is
        // therefore limited to 16 bits.
        HandleHScroll(LoWord(Message.WParam), HiWord(Message.WParam));
        break;
    case WM_VSCROLL:
        HandleVScroll(LoWord(Message.WParam), HiWord(Message.WParam));
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        InvalidateWindow();
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (OnVirtualKey)
            OnVirtualKey(this, unsigned(Message.WParam), unsigned(Message.LParam), true);
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        if (OnVirtualKey)
            OnVirtualKey(this, unsigned(Message.WParam), unsigned(Message.LParam), false);
        break;
    case CM_WANTSPECIALKEY:
        if (OnSpecialKey) {
            bool handled = false;
            OnSpecialKey(this, uint16_t(Message.WParam), KeyDataToShiftState(Message.LParam),
                         handled);
            // A result of 1 claims the key for this control. A handler that leaves the flag false
            // does not withdraw what the inherited handling decided.
            if (handled) Message.Result = 1;
        }
        break;
    default:
        break;
    }
}

void TVelloraView::Resize() {
    TCustomControl::Resize();
    HandleResize();
}

// ---------------------------------------------------------------------------
// Automatic and smooth scrolling

bool TVelloraView::AutoScrollView() {
    // The pointer is read from the system instead of a mouse message, because a timer tick brings
    // no coordinates.
    TPoint sp;
    if (!GetCursorPos(sp)) return false;
    const TPoint p = ScreenToClient(sp);
    // The step equals the distance by which the pointer is outside the visible picture, so it
    // scrolls faster further out. With originX_ 0 and visibleW_ 200, a pointer at 215 gives 16.
    int dx = 0, dy = 0;
    if (p.X < originX_)
        dx = p.X - originX_;
    else if (p.X > originX_ + visibleW_ - 1)
        dx = p.X - (originX_ + visibleW_ - 1);
    if (p.Y < originY_)
        dy = p.Y - originY_;
    else if (p.Y > originY_ + visibleH_ - 1)
        dy = p.Y - (originY_ + visibleH_ - 1);
    if (dx == 0 && dy == 0) return false;
    // The outline is not drawn while the view scrolls under it.
    autoScrolling_ = true;
    // One step per call: the caller (a mouse move or a timer tick) repeats
    // it, so the view never races to the edge in one go.
    const int ox = viewX_, oy = viewY_;
    SetViewOffsets(viewX_ + dx, viewY_ + dy);
    autoScrolling_ = false;
    // The distance really travelled is measured, since it can be less than asked for near the end
    // of the range.
    const int cx = viewX_ - ox, cy = viewY_ - oy;
    if (cx == 0 && cy == 0) return false;
    // The picture slid under a still pointer, so the stored points move the other way to stay on
    // the same picture content. A scroll of 16 to the right moves Press.X 16 to the left.
    mouse_.Press.X -= cx;
    mouse_.Press.Y -= cy;
    mouse_.Previous.X -= cx;
    mouse_.Previous.Y -= cy;
    ShiftMouseAnchors(cx, cy);
    return true;
}

void TVelloraView::ShiftMouseAnchors(int, int) {}

// A step count of 0 jumps straight to the target. Otherwise a timer approaches it, and a call
// during a running scroll only replaces the target, so the motion turns without a restart.
void TVelloraView::SmoothScrollTo(int x, int y) {
    if (SmoothScrollSteps == 0) {
        SetViewOffsets(x, y);
        return;
    }
    smoothTargetX_ = x;
    smoothTargetY_ = y;
    if (!smoothTimer_) {
        auto t = std::make_shared<TTimer>(nullptr);
        t->SetInterval(30);
        t->OnTimer = [this](TObject*) { SmoothScrollStep(); };
        t->SetEnabled(true);
        // The member must be set before the first step below, because that step may already end
        // the scroll and StopSmoothScroll looks for the timer there.
        smoothTimer_ = std::move(t);
        SmoothScrollStep();
    }
}

bool TVelloraView::SmoothScrollRunning() const {
    return smoothTimer_ != nullptr;
}

// Each step covers one part in SmoothScrollSteps of the distance left, so the motion slows down
// towards the target. With 5 steps and a target of 100, offset 0 goes to 20 and then 36. At 98 the
// next value is 98.4, which rounds back to 98, and the scroll ends there.
void TVelloraView::SmoothScrollStep() {
    const int steps = std::max(SmoothScrollSteps, 1);
    const int ox = viewX_, oy = viewY_;
    SetViewOffsets(Round(ox - double(ox - smoothTargetX_) / steps),
                   Round(oy - double(oy - smoothTargetY_) / steps));
    // The high bit means the left button is held at this moment; a press ends the scroll so that
    // the user's own action is not fought by the timer.
    const bool buttonDown = (GetAsyncKeyState(VK_LBUTTON) & 0x8000) != 0;
    if ((viewX_ == ox && viewY_ == oy) || buttonDown) StopSmoothScroll();
}

void TVelloraView::StopSmoothScroll() {
    if (smoothTimer_) {
        // The timer may be the caller: it is disabled now and released later.
        smoothTimer_->SetEnabled(false);
        // The move leaves smoothTimer_ empty, which is what SmoothScrollRunning tests and what
        // lets SmoothScrollTo start a new timer. The stopped one is held until the next stop
        // replaces it.
        deadTimer_ = std::move(smoothTimer_);
    }
    // The event is raised on each call, even if no timer was running.
    if (OnFinishSmoothTask) OnFinishSmoothTask(this, vlstScroll);
}

// ---------------------------------------------------------------------------
// Keys

void TVelloraView::KeyDown(uint16_t& Key, TShiftState Shift) {
    TCustomControl::KeyDown(Key, Shift);
    // The flag blocks the repeated key messages of a held Shift, so the cursor is swapped once.
    if (AddSelectionWithShift && Key == VK_SHIFT && !shiftCursor_) {
        const TCursor c = TControl::Cursor();
        // Only these two cursors have a variant for adding. The swap is a temporary one, so
        // rememberedCursor_ still holds the cursor that KeyUp brings back.
        if (c == crVLViewDefault || c == crVLCross2) {
            shiftCursor_ = true;
            SetTemporaryCursor(c == crVLViewDefault ? crVLViewDefaultAdd : crVLCross2Add, false);
        }
    }
}

void TVelloraView::KeyUp(uint16_t& Key, TShiftState Shift) {
    TCustomControl::KeyUp(Key, Shift);
    // The option is not asked again here, so the cursor is also restored if AddSelectionWithShift
    // was switched off while Shift was down.
    if (Key == VK_SHIFT && shiftCursor_) {
        shiftCursor_ = false;
        RestoreCursor();
    }
}

// ---------------------------------------------------------------------------
// Cursors

void TVelloraView::SetCursor(TCursor c) {
    if (OnSetCursor) OnSetCursor(this, c);
    // This is the cursor that RestoreCursor returns to. SetTemporaryCursor goes past this method
    // so as to leave it alone.
    rememberedCursor_ = c;
    TCustomControl::SetCursor(c);
}

void TVelloraView::SetTemporaryCursor(TCursor c, bool ScreenToo) {
    if (OnSetCursor) OnSetCursor(this, c);
    if (Owner()) TCustomControl::SetCursor(c);
    if (ScreenToo) {
        // The screen cursor is saved only by the first of several calls; a later one would
        // otherwise store the temporary cursor as the one to restore.
        if (!screenCursorSaved_) {
            savedScreenCursor_ = Screen->Cursor();
            screenCursorSaved_ = true;
        }
        Screen->SetCursor(c);
    }
}

// Undoes SetTemporaryCursor, however many calls were made, and resets the screen cursor only if
// one of them had changed it.
void TVelloraView::RestoreCursor() {
    TCursor c = rememberedCursor_;
    if (OnSetCursor) OnSetCursor(this, c);
    TCustomControl::SetCursor(c);
    if (screenCursorSaved_) {
        Screen->SetCursor(savedScreenCursor_);
        screenCursorSaved_ = false;
    }
}

// Grips 1 to 4 are the corners top left, top right, bottom right and bottom left; 5 to 8 are the
// left, right, top and bottom edges. Opposite grips share a cursor, and 1 and 3 get theirs from
// the default branch.
TCursor TVelloraView::GripCursor(int Grip) {
    switch (Grip) {
    case 2:
    case 4:
        return crVLSizeNESW;
    case 5:
    case 6:
        return crVLSizeWE;
    case 7:
    case 8:
        return crVLSizeNS;
    default:
        return crVLSizeNWSE;
    }
}

void TVelloraView::RegisterCursors() {
    VLRegisterViewCursors();
}

// ---------------------------------------------------------------------------
// Layer editing with the mouse

void TVelloraView::LayerMouseDown(TShiftState Shift, int x, int y) {
    layerChanged_ = false;
    layerUndoSaved_ = false;
    // At most one of these markers is set per press, and LayerMouseMove and LayerMouseUp choose
    // the edit by it. With none set, they change no layer position, angle or size.
    movingLayer_ = rotatingLayer_ = rotCenterLayer_ = -1;
    draggedLayerGrip_ = 0;
    if (mouseInteract_.Contains(miResizeLayers)) {
        int g = LayerGripAt(x, y);
        if (g == 0 && LayersMultiSelect) {
            for (int i = 1; i < LayerCount() && g == 0; ++i) {
                TVLLayer* l = layers_[size_t(i)].get();
                if (i == currentLayer_ || !l->Selected || l->Locked) continue;
                // LayerGripAt looks at the current layer, so each other selected layer is made
                // current just for the test and the old index is put back before any real switch.
                const int keep = currentLayer_;
                currentLayer_ = i;
                g = LayerGripAt(x, y);
                currentLayer_ = keep;
                if (g != 0) {
                    SetCurrentLayer(i, true, false);
                    DoLayerNotify(i, vllSelected);
                }
            }
        }
        if (g >= 1 && g <= 8) {
            // Rotations are applied before the frame is read, so that the resize starts from the
            // layer as it is after them.
            ApplyLayerRotations(-1);
            draggedLayerGrip_ = g;
            resizeStartFrame_ = CurrentLayer()->WindowFrame;
            DoLayerNotify(currentLayer_, vllBeginResizing);
            return;
        }
    }
    if (mouseInteract_.Contains(miRotateLayers)) {
        if (LayerGripAt(x, y) == vlRotationCenter) {
            rotCenterLayer_ = currentLayer_;
            return;
        }
        // In rotate mode a press outside the current layer starts turning it, while a press inside
        // goes on to selecting and moving.
        if (CurrentLayer() && !PointInLayer(x, y, currentLayer_)) {
            rotatingLayer_ = currentLayer_;
            // The running angle starts from the layer's present rotation, so the first move
            // continues from it without a jump.
            rotationAngle_ = CurrentLayer()->Rotation();
            if (FastLayerDrawing) SetDelayedFilterTicks(kFastDrawTicks);
            return;
        }
    }
    const int li = FindLayerAt(x, y, true);
    const bool shift = Shift.Contains(ssShift);
    if (LayersMultiSelect) {
        // With multiple selection, a plain press on no layer clears the whole selection. Shift on
        // a selected layer takes it out, along with its group and its mask layer, and starts no
        // move.
        if (li < 0 && !shift) {
            for (auto& l : layers_) l->Selected = false;
            DoLayerNotify(currentLayer_, vllDeselected);
        } else if (li >= 0 && shift && layers_[size_t(li)]->Selected) {
            TVLLayer* l = layers_[size_t(li)].get();
            l->Selected = false;
            if (l->GroupIndex() != 0) SelectLayerGroup(l->GroupIndex(), false, false);
            const int m = MaskLayerOf(li);
            if (m >= 0) layers_[size_t(m)]->Selected = false;
            DoLayerNotify(li, vllDeselected);
            Update();
            return;
        }
    }
    if (li < 0) return;
    movingLayer_ = li;
    // The state is read before SetCurrentLayer, so its third argument depends on how the layer was
    // at the press.
    const bool wasSelected = layers_[size_t(li)]->Selected;
    SetCurrentLayer(li, true, !(wasSelected || shift));
    DoLayerNotify(currentLayer_, vllSelected);
    DoLayerNotify(currentLayer_, vllBeginMoving);
    // A locked layer can be made current, but the move cursor is withheld because LayerMouseMove
    // will not shift it.
    if (CurrentLayer() && !CurrentLayer()->Locked) SetTemporaryCursor(crVLMove, false);
}

void TVelloraView::LayerMouseMove(TShiftState Shift, int x, int y) {
    TVLLayer* cur = CurrentLayer();
    if (!cur) return;
    const int px = mouse_.Previous.X, py = mouse_.Previous.Y;
    // The first step of an edit keeps the layers as they were for undo.
    auto saveUndoOnce = [this](TVLUndoSource source) {
        // The first actual move saves the undo state, so a click that moves nothing leaves no undo
        // entry. LayerMouseDown clears the flag for the next edit.
        if (layerUndoSaved_) return;
        layerUndoSaved_ = true;
        SaveLayersUndo(source);
    };
    if (movingLayer_ >= 0 && !cur->Locked) {
        saveUndoOnce(vluLayer);
        // Scrolling must come before the distance is taken: it shifts mouse_.Previous, and so the
        // layer also travels by the amount the view scrolled.
        AutoScrollView();
        // Both ends are converted and then subtracted, so rounding does not build up. At 400
        // percent, four moves of one screen pixel add up to one bitmap pixel, where converting
        // each difference alone could lose them all.
        const int dx = WindowToBitmapX(x) - WindowToBitmapX(mouse_.Previous.X);
        const int dy = WindowToBitmapY(y) - WindowToBitmapY(mouse_.Previous.Y);
        for (int i = 0; i < LayerCount(); ++i) {
            TVLLayer* l = layers_[size_t(i)].get();
            if (!(IsLayerSelected(l) || l == cur) || l->Locked) continue;
            // Fractions are cut off, so a dragged layer lands on whole pixels. A layer at 10.6
            // with dx 0 goes to 10, and that counts as a change.
            const double nx = Trunc(l->PositionX) + dx, ny = Trunc(l->PositionY) + dy;
            if (nx != l->PositionX || ny != l->PositionY) layerChanged_ = true;
            l->PositionX = nx;
            l->PositionY = ny;
        }
        SetInteractionHint(Utf8ToWide("X=" + std::to_string(Trunc(cur->PositionX)) +
                                      " Y=" + std::to_string(Trunc(cur->PositionY))),
                           x, y, u"X=000 Y=000");
        staleLayer_ = currentLayer_;
        if (delayZoomFilter_) SetDelayedFilterTicks(kFastDrawTicks);
        Update();
        if (layerChanged_) DoLayerNotify(currentLayer_, vllMoving);
    } else if (rotatingLayer_ >= 0 && !cur->Locked) {
        saveUndoOnce(vluFullLayer);
        // Four bitmap pixels of mouse travel make one degree. The two sign changes below make a
        // counterclockwise movement around the centre raise the angle: above and right of it,
        // going 8 right and 4 down gives -2 and -1, so -3 degrees.
        double dx = (WindowToBitmapX(x) - WindowToBitmapX(px)) / 4.0;
        double dy = (WindowToBitmapY(y) - WindowToBitmapY(py)) / 4.0;
        TVLBitmap* b = cur->Bitmap();
        const int cx = cur->LayerToWindowX(Trunc(b->Width() * cur->RotationCenterX));
        const int cy = cur->LayerToWindowY(Trunc(b->Height() * cur->RotationCenterY));
        if (cx < x) dy = -dy;
        if (y < cy) dx = -dx;
        rotationAngle_ += dx + dy;
        const double step = LayersRotationStep;
        // Only the applied angle is snapped, while rotationAngle_ keeps the exact sum, so slow
        // movement is not lost. With a step of 15, an angle of 37 is shown as 30, and letting go
        // of Shift brings back 37.
        const double a = (Shift.Contains(ssShift) && step != 0)
                             ? Trunc(rotationAngle_ / step) * step
                             : rotationAngle_;
        // All layers concerned get the same angle, not the same change, so differing rotations
        // become equal.
        for (auto& l : layers_)
            if ((IsLayerSelected(l.get()) || l.get() == cur) && !l->Locked) l->SetRotation(a);
        layerChanged_ = true;
        SetInteractionHint(Utf8ToWide(std::to_string(Trunc(cur->Rotation())) + "\xC2\xB0"), x, y,
                           u"0000\u00B0");
        staleLayer_ = currentLayer_;
        if (FastLayerDrawing) SetDelayedFilterTicks(kFastDrawTicks);
        Update();
        DoLayerNotify(currentLayer_, vllRotating);
    } else if (rotCenterLayer_ >= 0) {
        TVLBitmap* b = cur->Bitmap();
        // The centre is kept as a fraction of the bitmap size, so position 50 in a width of 200 is
        // 0.25. A zero size leaves it as it was.
        if (b->Width() > 0) cur->RotationCenterX = double(cur->WindowToLayerX(x)) / b->Width();
        if (b->Height() > 0) cur->RotationCenterY = double(cur->WindowToLayerY(y)) / b->Height();
        SetInteractionHint(
            Utf8ToWide(
                "X=" + std::to_string(Trunc(cur->DisplayWidthInt() * cur->RotationCenterX)) +
                " Y=" + std::to_string(Trunc(cur->DisplayHeightInt() * cur->RotationCenterY))),
            x, y, u"X=000 Y=000");
        staleLayer_ = currentLayer_;
        Update();
    } else if (draggedLayerGrip_ > 0 && !cur->Locked) {
        saveUndoOnce(vluLayer);
        // layerChanged_ is still false on the first step, so the height to width ratio is taken
        // from the layer as it was at the start. A zero width counts as ratio 1.
        if (!layerChanged_)
            layerAspect_ = cur->DisplayWidthInt() > 0
                               ? double(cur->DisplayHeightInt()) / cur->DisplayWidthInt()
                               : 1.0;
        AutoScrollView();
        ResizeLayerStep(draggedLayerGrip_, x, y, px, py, Shift.Contains(ssAlt) || KeepAspectOption);
        layerChanged_ = true;
        SetInteractionHint(Utf8ToWide(std::to_string(cur->DisplayWidthInt()) + " x " +
                                      std::to_string(cur->DisplayHeightInt())),
                           x, y, u"0000 x 0000");
        staleLayer_ = currentLayer_;
        Update();
        DoLayerNotify(currentLayer_, vllResizing);
    }
}

// The pointer position gives a factor of old size over new size in each direction, and all
// selected unlocked layers are divided by it. They scale together around the side opposite the
// grip, which stays in place.
void TVelloraView::ResizeLayerStep(int k, int x, int y, int px, int py, bool KeepAspect) {
    TVLLayer* cur = CurrentLayer();
    const double u = cur->PositionX, v = cur->PositionY;
    const double w = cur->DisplayWidthInt(), h = cur->DisplayHeightInt();
    const TRect& f0 = resizeStartFrame_;
    const double r = layerAspect_;
    int bx = WindowToBitmapX(x), by = WindowToBitmapY(y);
    // Setting 1 keeps the proportions only when the caller asks for it, 2 does so with all grips,
    // and 3 only with the corner grips.
    const bool keep = (LayersResizeAspect == 1 && KeepAspect) || LayersResizeAspect == 2 ||
                      (LayersResizeAspect == 3 && k >= 1 && k <= 4);
    if (keep) {
        // One pointer coordinate is replaced by the value that fits the ratio. For grip 3 with the
        // start frame at left 100 and top 50 and r 0.5, x 300 gives y 150. Edge grips are handed
        // on as a corner, since both sizes now have to change.
        switch (k) {
        case 1:
        case 3:
            by = WindowToBitmapY(Trunc((x - f0.Left) * r) + f0.Top);
            break;
        case 2:
            by = WindowToBitmapY(Trunc(r * (f0.Right - x)) + f0.Top);
            break;
        case 4:
            by = WindowToBitmapY(Trunc(r * (f0.Left - x)) + f0.Bottom);
            break;
        case 5:
            by = WindowToBitmapY(Trunc(r * (f0.Left - x)) + f0.Bottom);
            k = 4;
            break;
        case 6:
            by = WindowToBitmapY(Trunc((x - f0.Left) * r) + f0.Top);
            k = 3;
            break;
        case 7:
            if (r != 0) bx = WindowToBitmapX(Trunc((y - f0.Top) / r) + f0.Left);
            k = 1;
            break;
        case 8:
            if (r != 0) bx = WindowToBitmapX(Trunc((y - f0.Top) / r) + f0.Left);
            k = 3;
            break;
        default:
            break;
        }
    }
    auto safeDiv = [](double a, double b) {
        const double q = a / b;
        // A factor of 1 leaves the size alone, which is the answer when the pointer would give a
        // zero size.
        return (b == 0 || !std::isfinite(q)) ? 1.0 : q;
    };
    double fx = 1, fy = 1;
    switch (k) {
    case 1:
    case 4:
        // The right edge stays fixed. With u 10, w 100 and bx 60, the new width is 50 and the
        // factor 2.
        fx = safeDiv(w, w + (u - bx));
        break;
    case 2:
        fx = safeDiv(w, bx - u);
        break;
    case 3:
        fx = safeDiv(w, bx - WindowToBitmapX(f0.Left));
        break;
    case 5:
        // Without kept proportions, the left and right edge grips follow the last mouse step
        // instead of the absolute position, so the edge does not jump when it was gripped slightly
        // off.
        fx = safeDiv(w, w - (bx - WindowToBitmapX(px)));
        break;
    case 6:
        fx = safeDiv(w, w - (WindowToBitmapX(px) - bx));
        break;
    default:
        break;
    }
    switch (k) {
    case 1:
    case 2:
    case 7:
        fy = safeDiv(h, h + (v - by));
        break;
    case 3:
    case 4:
        fy = safeDiv(h, by - WindowToBitmapY(f0.Top));
        break;
    case 8:
        fy = safeDiv(h, h - (WindowToBitmapY(py) - by));
        break;
    default:
        break;
    }
    for (auto& lp : layers_) {
        TVLLayer* l = lp.get();
        if (!(IsLayerSelected(l) || l == cur) || l->Locked) continue;
        // The old size and position are read before they are overwritten. In the same way u, v, w
        // and h were taken before the loop, because the current layer is changed in it while
        // others still need its old frame.
        const double wi = l->DisplayWidthInt(), hi = l->DisplayHeightInt();
        const double xi = l->PositionX, yi = l->PositionY;
        // A layer does not get smaller than 1 pixel. Dragging past the fixed side makes the factor
        // negative, and the max turns that into 1 as well.
        const double nw = fx == 0 ? 1 : std::max(wi / fx, 1.0);
        const double nh = fy == 0 ? 1 : std::max(hi / fy, 1.0);
        l->DisplayWidth = nw;
        l->DisplayHeight = nh;
        // A layer that is, or becomes, 1 pixel wide keeps its position, as it can no longer be
        // scaled in proportion.
        if (nw > 1 && wi > 1) {
            // Distances to the fixed edge shrink by the factor. With the fixed right edge at 110
            // and a factor of 2, a layer at 30 with width 20 gets width 10 and goes to 70. With a
            // fixed left edge at 10, it goes to 20.
            if (k == 1 || k == 4 || k == 5)
                l->PositionX = (u + w) - ((u + w) - (wi + xi)) / fx - nw;
            else
                l->PositionX = u + (xi - u) / fx;
        }
        if (nh > 1 && hi > 1) {
            if (k == 1 || k == 2 || k == 7)
                l->PositionY = (v + h) - ((v + h) - (hi + yi)) / fy - nh;
            else
                l->PositionY = v + (yi - v) / fy;
        }
    }
    // Free resizing updates the ratio, so if the proportions are kept later in the same drag, they
    // are those reached by then.
    if (!keep && cur->DisplayWidthInt() > 0)
        layerAspect_ = double(cur->DisplayHeightInt()) / cur->DisplayWidthInt();
}

// Ends the edit that LayerMouseDown chose and resets its marker, so a later release finds nothing
// to finish. Undo needs no work here, as it was saved during the move.
void TVelloraView::LayerMouseUp(TShiftState Shift, int x, int y) {
    hintText_.clear();
    if (movingLayer_ >= 0) {
        movingLayer_ = -1;
        RestoreCursor();
        // A move is reported only if a position really changed, while rotating and resizing go by
        // whether the mouse moved.
        if (layerChanged_) DoLayerNotify(currentLayer_, vllMoved);
        InvalidateWindow();
    } else if (rotatingLayer_ >= 0) {
        rotatingLayer_ = -1;
        if (mouse_.Moved) DoLayerNotify(currentLayer_, vllRotated);
        InvalidateWindow();
    } else if (rotCenterLayer_ >= 0) {
        rotCenterLayer_ = -1;
    } else if (draggedLayerGrip_ > 0) {
        draggedLayerGrip_ = 0;
        if (mouse_.Moved) DoLayerNotify(currentLayer_, vllResized);
        Update();
    }
    // In rotate mode a press outside the current layer begins a rotation before any layer is
    // looked up, so another layer is selected here, on a release without movement.
    if (mouseInteract_.Contains(miRotateLayers) && !mouse_.Moved) {
        const int li = FindLayerAt(x, y, true);
        if (li >= 0) {
            const bool wasSelected = layers_[size_t(li)]->Selected;
            SetCurrentLayer(li, true, !(wasSelected || Shift.Contains(ssShift)));
            DoLayerNotify(currentLayer_, vllSelected);
        }
    }
    layerChanged_ = false;
}
