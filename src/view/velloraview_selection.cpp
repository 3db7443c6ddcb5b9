// TVelloraView: the selection polygon and the selection operations that
// programs and the mouse tools call (rectangles, ellipses, polygons, lassos,
// the magic wand, grips, moving), and the selection stream and stack.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "common/vl_checked.h"
#include "common/vl_math.h"
#include "platform/forms/forms.h"
#include "platform/forms/streams.h"
#include "proc/magicwand.h"
#include "view/velloraview.h"

// ---------------------------------------------------------------------------
// TVLSelectionPolygon

bool TVLSelectionPolygon::IsRectangle() const {
    // The list does not repeat the first corner at its end, so a rectangle is exactly four
    // entries. A second polygon part adds a break and further points and therefore fails here.
    if (Points.size() != 4) return false;
    // Edge i runs from entry i to entry i + 1 (the last back to the first);
    // they must alternate between vertical and horizontal.
    auto vertical = [&](int i) {
        const TPoint a = Points[size_t(i)], b = Points[size_t((i + 1) % 4)];
        // The second half of the test rejects edges of zero length, so a rectangle collapsed to a
        // line or a point is not reported as a rectangle.
        return a.X == b.X && a.Y != b.Y;
    };
    auto horizontal = [&](int i) {
        const TPoint a = Points[size_t(i)], b = Points[size_t((i + 1) % 4)];
        return a.Y == b.Y && a.X != b.X;
    };
    // The first edge decides the expected pattern, so a rectangle may start along either axis. For
    // (0,0), (5,0), (5,3), (0,3) startV is false, and the loop wants horizontal, vertical,
    // horizontal, vertical.
    const bool startV = vertical(0);
    for (int i = 0; i < 4; ++i) {
        const bool wantV = (i % 2 == 0) == startV;
        if (wantV ? !vertical(i) : !horizontal(i)) return false;
    }
    return true;
}

void TVLSelectionPolygon::AddPoint(int x, int y) {
    Points.push_back(TPoint(x, y));
    // The bounds start afresh at the second entry, which overwrites whatever an emptied list left
    // in them. With a single point they do not describe the polygon yet. Later points only widen
    // them, and dropping points does not shrink them again.
    if (Points.size() == 2) {
        const TPoint a = Points[0];
        BoundsX1 = std::min(a.X, x);
        BoundsY1 = std::min(a.Y, y);
        BoundsX2 = std::max(a.X, x);
        BoundsY2 = std::max(a.Y, y);
    } else if (Points.size() > 2) {
        BoundsX1 = std::min(BoundsX1, x);
        BoundsY1 = std::min(BoundsY1, y);
        BoundsX2 = std::max(BoundsX2, x);
        BoundsY2 = std::max(BoundsY2, y);
    }
}

// Breaks separate polygon parts. None is stored at the front of the list or directly after another
// one, so repeated calls count as one.
void TVLSelectionPolygon::AddBreak() {
    if (Points.empty() || VLIsSelectionBreak(Points.back())) return;
    Points.push_back(TPoint(kVLSelectionBreak, kVLSelectionBreak));
}

// Breaks left at the end go with the point, so removing the only point of a part also removes the
// break before it. The bounds stay as they were.
void TVLSelectionPolygon::DropLastPoint() {
    if (Points.empty()) return;
    Points.pop_back();
    while (!Points.empty() && VLIsSelectionBreak(Points.back())) Points.pop_back();
}

// Cuts the list at its last break, the break included: A, B, break, C becomes A, B. Without a
// break it returns false and changes nothing, which DropLastPolygon takes as the sign to clear the
// whole list.
bool TVLSelectionPolygon::DropLastPolygonPart() {
    // The index is unsigned, so the decrement sits inside the test; the loop ends after entry 0
    // without wrapping round, and an empty list is never read.
    for (size_t i = Points.size(); i-- > 0;) {
        if (VLIsSelectionBreak(Points[i])) {
            Points.resize(i);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Records, options and simple queries

TVLSelectionPolygon* TVelloraView::NewSelectionPolygon(TColor Color1, TColor Color2, bool Sizeable,
                                                       bool Animated) {
    // The view owns the record through selPolys_. The caller gets a plain pointer, which stays
    // good when the list grows, because the record itself does not move.
    auto rec = std::make_unique<TVLSelectionPolygon>();
    rec->Color1 = Color1;
    rec->Color2 = Color2;
    rec->Sizeable = Sizeable;
    rec->Animated = Animated;
    rec->Visible = true;
    rec->ShowCenter = false;
    if (selPolys_.empty() && !Designing() && (Owner() || Parent())) {
        // The first record brings the outline pixel and the overlay timer.
        outlinePixelMade_ = true;
        EnsureOverlayTimer();
    }
    // Later records take over the flag that the first one set, so whether the pixel exists is
    // decided once for the whole view.
    rec->HasPixelBitmap = outlinePixelMade_;
    rec->Canvas = Canvas();
    selPolys_.push_back(std::move(rec));
    return selPolys_.back().get();
}

void TVelloraView::SetSelectionOptions(TVLSelectionOptions v) {
    SelectionOptions = v;
    // Record 0 is the selection that programs and mouse tools work on. The methods here index it
    // without a test, so NewSelectionPolygon must have run before any of them.
    TVLSelectionPolygon* p = selPolys_[0].get();
    p->Animated = v.Contains(vlsoAnimated);
    p->Sizeable = v.Contains(vlsoSizeable);
    p->ShowCenter = v.Contains(vlsoShowCenter);
    UpdateOverlayTimer();
}

void TVelloraView::SetSelectionColor1(TColor c) {
    SelectionColor1 = c;
    selPolys_[0]->Color1 = c;
}

void TVelloraView::SetSelectionColor2(TColor c) {
    SelectionColor2 = c;
    selPolys_[0]->Color2 = c;
}

// Without a current layer or bitmap the size is 0, and the clamps in the selection operations then
// pull coordinates to 0.
int TVelloraView::ImageWidth() const {
    const TVLLayer* l = CurrentLayer();
    return l && l->Bitmap() ? l->Bitmap()->Width() : 0;
}

int TVelloraView::ImageHeight() const {
    const TVLLayer* l = CurrentLayer();
    return l && l->Bitmap() ? l->Bitmap()->Height() : 0;
}

// A point handed to a selection operation, in bitmap coordinates of the
// current layer.
TPoint TVelloraView::ToSelectionBitmap(int x, int y) const {
    // Only the client area base needs converting; with another base the point is taken as bitmap
    // coordinates already. Without a layer there is nothing to convert with, and the point comes
    // back unchanged.
    if (SelectionBase != vlsbClientArea) return TPoint(x, y);
    const TVLLayer* l = CurrentLayer();
    if (!l) return TPoint(x, y);
    return TPoint(l->WindowToLayerX(x), l->WindowToLayerY(y));
}

// While one of these operations runs, the outline is ahead of the mask, so the SelectionLeft
// family reads the polygon bounds instead of the mask bounds.
bool TVelloraView::SelectionToolActive() const {
    return drawingPolygon_ || rubberActive_ || ellipseActive_ || draggedGrip_ != 0 ||
           movingRectangle_;
}

// The index counts list entries, so it can also return a break. An index out of range gives (0,
// 0), which is a possible point too; callers that care must check the count.
TPoint TVelloraView::SelectionPoint(int Index) const {
    const auto& pts = selPolys_[0]->Points;
    if (Index < 0 || Index >= int(pts.size())) return TPoint(0, 0);
    return pts[size_t(Index)];
}

int TVelloraView::SelectionLeft() {
    if (SelectionToolActive()) return selPolys_[0]->BoundsX1;
    return mask_->X1;
}
int TVelloraView::SelectionTop() {
    if (SelectionToolActive()) return selPolys_[0]->BoundsY1;
    return mask_->Y1;
}
int TVelloraView::SelectionRight() {
    // Polygon bounds are exclusive on the right and bottom, mask bounds are inclusive. A rectangle
    // from 10 to 20 has BoundsX2 of 20 and gives 19, the same value the filled mask has in X2.
    if (SelectionToolActive()) return selPolys_[0]->BoundsX2 - 1;
    return mask_->X2;
}
int TVelloraView::SelectionBottom() {
    if (SelectionToolActive()) return selPolys_[0]->BoundsY2 - 1;
    return mask_->Y2;
}

// The bounding box (right and bottom exclusive) of the selection polygons.
TRect TVelloraView::SelectionBox() const {
    bool any = false;
    TRect r;
    for (const TPoint& p : selPolys_[0]->Points) {
        // A break carries marker values as coordinates; counted as a point it would stretch the
        // box far beyond the image.
        if (VLIsSelectionBreak(p)) continue;
        if (!any) {
            r = TRect(p.X, p.Y, p.X, p.Y);
            any = true;
        } else {
            r.Left = std::min(r.Left, p.X);
            r.Top = std::min(r.Top, p.Y);
            r.Right = std::max(r.Right, p.X);
            r.Bottom = std::max(r.Bottom, p.Y);
        }
    }
    // A selection can exist in the mask alone, for example after the magic wand modes that write
    // straight to the mask. Its inclusive right and bottom bounds are then raised by one to fit
    // the exclusive box.
    if (!any && hasSelection_ && !mask_->IsEmpty())
        r = TRect(mask_->X1, mask_->Y1, mask_->X2 + 1, mask_->Y2 + 1);
    return r;
}

void TVelloraView::RaiseSelectionEvent(const TVLNotifyEvent& Event) {
    if (!Event) return;
    // While a mouse operation works in window coordinates, handlers see the
    // selection base the program set.
    const TVLSelectionBase keep = SelectionBase;
    // The swap lasts only for the call. The value in force before is put back afterwards, so the
    // mouse operation goes on in its own coordinates even if the handler assigned another base.
    SelectionBase = mouse_.Down ? selectionBaseBeforeMouse_ : SelectionBase;
    Event(this);
    SelectionBase = keep;
}

void TVelloraView::BeginSelectionChange() {
    // One undo step per change: the further points of a polygon being drawn
    // belong to the change its first point began.
    if (!drawingPolygon_) SaveSelectionUndo();
    RaiseSelectionEvent(OnBeforeSelectionChange);
}

void TVelloraView::SelectionChanged() {
    RaiseSelectionEvent(OnSelectionChange);
}

// ---------------------------------------------------------------------------
// Polygon list maintenance

void TVelloraView::AddPoint(TVLSelectionPolygon* Rec, int x, int y) {
    Rec->AddPoint(x, y);
    // One point is enough to raise the flag, long before any pixel is selected. EndSelect lowers
    // it again when the filled mask turns out empty.
    hasSelection_ = true;
}

void TVelloraView::AddBreak(TVLSelectionPolygon* Rec) {
    Rec->AddBreak();
}

// Empties the outline only: the mask, hasSelection_ and the bounds keep their values. Callers that
// replace a selection clear the mask themselves.
void TVelloraView::ClearPolygon(TVLSelectionPolygon* Rec) {
    Rec->Points.clear();
    Rec->Points.shrink_to_fit();
    // The repaint erases the old outline from the window.
    if (paintLockCount_ == 0) Paint();
}

void TVelloraView::DropLastPolygon(TVLSelectionPolygon* Rec) {
    if (!Rec->DropLastPolygonPart()) {
        // ClearPolygon does its own repaint, hence the return before the one below.
        ClearPolygon(Rec);
        return;
    }
    if (paintLockCount_ == 0) Paint();
}

void TVelloraView::DropLastPoint(TVLSelectionPolygon* Rec) {
    Rec->DropLastPoint();
}

void TVelloraView::AddSelectionBreak() {
    AddBreak(selPolys_[0].get());
}

void TVelloraView::AddSelectionPoint(int x, int y) {
    TPoint p(x, y);
    if (SelectionBase == vlsbClientArea) {
        p = ToSelectionBitmap(x, y);
        // The upper limit is the width itself, not the last column, because polygon edges on the
        // right and bottom are exclusive. Points given in bitmap coordinates are not clamped here.
        p.X = Clamp(p.X, 0, ImageWidth());
        p.Y = Clamp(p.Y, 0, ImageHeight());
    }
    AddPoint(selPolys_[0].get(), p.X, p.Y);
    if (paintLockCount_ == 0) Paint();
    ShowSelection(true);
    backBufferDirty_ = true;
    Paint();
}

// This changes only whether the outline is shown; points, mask and hasSelection_ stay as they are.
void TVelloraView::ShowSelection(bool Draw) {
    selPolys_[0]->Visible = true;
    if (Draw) DrawSelectionOutline(false, false);
}

void TVelloraView::HideSelection(bool Repaint) {
    selPolys_[0]->Visible = false;
    if (Repaint && paintLockCount_ == 0) Paint();
}

// ---------------------------------------------------------------------------
// Rectangles

void TVelloraView::Select(int x1, int y1, int x2, int y2, int Mode) {
    const bool nav = IsNavigatorView();
    if (nav) BeginPaintLock();
    SelectRectangle(x1, y1, x2, y2, false, false, Mode);
    if (Mode == 0) mask_->Clear();
    EndSelect();
    if (!nav) {
        backBufferDirty_ = true;
        Paint();
    } else {
        EndPaintLockNoUpdate();
        DrawSelectionOutline(false, false);
        Paint();
        DrawSelectionOutline(false, false);
    }
}

// Builds the four corners in record 0 but does not fill the mask, so the rubber band can call it
// on every mouse move. Whoever completes the selection has to call EndSelect.
void TVelloraView::SelectRectangle(int x1, int y1, int x2, int y2, bool KeepInside, bool Square,
                                   int Mode) {
    // A rectangle without width or height returns before anything is touched, so the old outline
    // stays.
    if (x1 == x2 || y1 == y2) return;
    if (SelectionBase == vlsbClientArea) {
        const TPoint a = ToSelectionBitmap(x1, y1), b = ToSelectionBitmap(x2, y2);
        x1 = a.X;
        y1 = a.Y;
        x2 = b.X;
        y2 = b.Y;
    }
    const int W = ImageWidth(), H = ImageHeight();
    TVLSelectionPolygon* rec = selPolys_[0].get();
    hasSelection_ = true;
    if (Mode == 1 && rec->Count() > 0)
        AddBreak(rec);
    else
        ClearPolygon(rec);
    if (Mode == 0) mask_->Clear();
    // 64-bit while the shape is worked out: the corners may lie far outside.
    int64_t X1 = x1, Y1 = y1, X2 = x2, Y2 = y2;
    const double r = SelectionAspectRatio;
    // The height copies the signed width, so a drag from (50,50) to (80,52) ends at Y2 = 80. Ratio
    // -1 leaves the shape free unless Square is set, and ratio 0 matches neither branch here.
    if (Square && r == -1) {
        Y2 = Y1 + (X2 - X1);
    } else if (r > 0) {
        // The ratio is height divided by width. With r = 0.5, a drag from (10,20) to X2 = 110
        // gives Y2 = 70. In an image 60 high that is too far, so X2 is worked back from the last
        // row: 10 + 39 / 0.5 = 88.
        Y2 = Round64(r * double(X2 - X1)) + Y1;
        if (Y2 >= H)
            X2 = Round64((double(H) - double(Y1) - 1 + double(X1) * r) / r);
        else if (Y2 < 0)
            X2 = Round64((double(X1) * r - double(Y1)) / r);
    }
    // Here the rectangle is shifted instead of trimmed, which keeps its size. In an image 100
    // wide, 80 to 110 becomes 69 to 99.
    if (KeepInside) {
        if (X1 < 0) {
            X2 += -X1;
            X1 = 0;
        }
        if (Y1 < 0) {
            Y2 += -Y1;
            Y1 = 0;
        }
        if (X2 >= W) {
            X1 += W - X2 - 1;
            X2 = W - 1;
        }
        if (Y2 >= H) {
            Y1 += H - Y2 - 1;
            Y2 = H - 1;
        }
    }
    // The corners are put in order only now, because the ratio and the shifts above need to know
    // which corner is the anchor and which one was dragged.
    if (X1 > X2) std::swap(X1, X2);
    if (Y1 > Y2) std::swap(Y1, Y2);
    // Left and top stop at the last pixel, while right and bottom may equal the image size because
    // they are exclusive. The std::max keeps the range valid for an image of size 0, as std::clamp
    // needs its low limit not above its high one.
    X1 = std::clamp<int64_t>(X1, 0, std::max(W - 1, 0));
    Y1 = std::clamp<int64_t>(Y1, 0, std::max(H - 1, 0));
    X2 = std::clamp<int64_t>(X2, 0, W);
    Y2 = std::clamp<int64_t>(Y2, 0, H);
    const int a = int(X1), b = int(Y1), c = int(X2), d = int(Y2);
    // The order is top left, top right, bottom right, bottom left. SelectionGripAt derives the
    // corner grips 1 to 4 from these positions, so it must not change.
    AddPoint(rec, a, b);
    AddPoint(rec, c, b);
    AddPoint(rec, c, d);
    AddPoint(rec, a, d);
    ShowSelection(true);
}

// Fills the outline into the mask without clearing it first, so earlier pixels stay unless the
// caller removed them. If the mask is still empty afterwards, the outline and the flag go too,
// which keeps all three in step.
void TVelloraView::EndSelect() {
    TVLSelectionPolygon* rec = selPolys_[0].get();
    mask_->FillPolygons(SelectionFillValue, rec->Points.data(), rec->Count());
    if (mask_->IsEmpty()) {
        hasSelection_ = false;
        ClearPolygon(rec);
    }
}

void TVelloraView::Deselect() {
    if (hasSelection_) {
        // The flag falls before HideSelection repaints, so that repaint already finds no
        // selection.
        hasSelection_ = false;
        HideSelection(true);
    }
    ClearPolygon(selPolys_[0].get());
    mask_->Clear();
    // Any mouse operation under way is cancelled as well; left set, these flags would make
    // SelectionToolActive send bounds queries to the emptied polygon.
    drawingPolygon_ = drawingLasso_ = rubberActive_ = ellipseActive_ = false;
    draggedGrip_ = 0;
    // The same -1 that SelectionMoveTest returns when no move is possible.
    moveState_ = -1;
    movingRectangle_ = false;
    RestoreCursor();
    updateReason_ = vlurSelection;
    Update();
}

// ---------------------------------------------------------------------------
// Rubber rectangle and ellipse (window coordinates)

void TVelloraView::RubberRectangle(int x, int y, TShiftState Shift) {
    AutoScrollView();
    TPoint press = mouse_.PressLayer;
    // Ratio 0 means a fixed size: the rectangle is centred on the mouse and the press point is
    // ignored. The size is given in image pixels and scaled by the zoom in percent. A width of 100
    // at zoom 50 gives hx = 25, so a mouse at 200 spans 175 to 224.
    if (SelectionAspectRatio == 0) {
        const int hx = Round(FixedSelectionWidth * zoomX_ / 100.0) / 2;
        const int hy = Round(FixedSelectionHeight * zoomY_ / 100.0) / 2;
        press = TPoint(x - hx, y - hy);
        x = x + hx - 1;
        y = y + hy - 1;
    }
    TVLSelectionPolygon* rec = selPolys_[0].get();
    // Without vlsoSizeable the rectangle slides back into the image at an edge; with it, the part
    // outside is cut off.
    const bool keepInside = !SelectionOptions.Contains(vlsoSizeable);
    const bool square = Shift.Contains(ssAlt) || KeepAspectOption;
    const TVLSelectionBase keep = SelectionBase;
    // The press point and the mouse are window coordinates, so SelectRectangle must convert them
    // whatever base the program has set.
    SelectionBase = vlsbClientArea;
    if (Shift.Contains(ssShift) && AddSelectionWithShift) {
        // Each mouse move builds the new part from scratch. A count that differs from the one at
        // the press means an earlier move already added its part, which has to go first or the
        // parts would pile up.
        if (rec->Count() != polygonCountAtPress_) DropLastPolygon(rec);
        SelectRectangle(press.X, press.Y, x, y, keepInside, square, 1);
    } else {
        SelectRectangle(press.X, press.Y, x, y, keepInside, square, 0);
    }
    SelectionBase = keep;
    RaiseSelectionEvent(OnSelectionChanging);
}

void TVelloraView::RubberEllipse(int x, int y, TShiftState Shift) {
    AutoScrollView();
    // The press point is the centre of the ellipse, and the distance to the mouse gives the radii.
    int cx = mouse_.PressLayer.X, cy = mouse_.PressLayer.Y;
    if (SelectionAspectRatio == 0) {
        const int hx = Round(FixedSelectionWidth * zoomX_ / 100.0) / 2;
        const int hy = Round(FixedSelectionHeight * zoomY_ / 100.0) / 2;
        // For a fixed size the centre follows the mouse instead, and moving x and y by half the
        // size makes the distances below come out as the radii.
        cx = x;
        cy = y;
        x += hx;
        y += hy;
    }
    TVLSelectionPolygon* rec = selPolys_[0].get();
    if (Shift.Contains(ssShift) && AddSelectionWithShift) {
        // The same replacement as in RubberRectangle: the part from the previous mouse move goes
        // before a new break is set.
        if (rec->Count() != polygonCountAtPress_) DropLastPolygon(rec);
        AddSelectionBreak();
    } else {
        ClearPolygon(rec);
    }
    const int64_t ax = std::abs(int64_t(cx) - x), ay = std::abs(int64_t(cy) - y);
    double rx, ry;
    const double r = SelectionAspectRatio;
    // The larger of the two distances sets the size: both radii take it for a circle, while a
    // given ratio derives the vertical radius from it. Otherwise each axis follows the mouse on
    // its own.
    if ((Shift.Contains(ssAlt) || KeepAspectOption) && r == -1) {
        rx = ry = double(std::max(ax, ay));
    } else if (r > 0) {
        rx = double(std::max(ax, ay));
        ry = double(Round64(rx * r));
    } else {
        rx = double(ax);
        ry = double(ay);
    }
    // The radii in bitmap pixels; a far-away mouse is held to the image's
    // scale so the point count stays bounded.
    const int W = ImageWidth(), H = ImageHeight();
    // The zoom is a percentage, so 50 window pixels at zoom 200 are a radius of 25 bitmap pixels.
    const double RX = std::min<double>(Trunc64(rx * 100.0 / zoomX_), 4.0 * (W + H) + 4);
    const double RY = std::min<double>(Trunc64(ry * 100.0 / zoomY_), 4.0 * (W + H) + 4);
    // About one point per pixel of the circle with the smaller radius, but at least 50. Radii 100
    // and 40 give 40 * 2 * pi, cut to 251 points; a radius of 5 would give 31 and is raised to 50.
    const int n = std::max(50, int(Trunc64(std::min(RX, RY) * 2 * std::numbers::pi)));
    const TVLLayer* l = CurrentLayer();
    const int CX = l ? l->WindowToLayerX(cx) : cx, CY = l ? l->WindowToLayerY(cy) : cy;
    for (int k = 0; k < n; ++k) {
        const double a = 2 * std::numbers::pi * k / n;
        // Points outside are pulled onto the image edge, so an ellipse that reaches over the
        // border gets a straight side there.
        AddPoint(rec, int(std::clamp<int64_t>(Round64(std::cos(a) * RX + CX), 0, W)),
                 int(std::clamp<int64_t>(Round64(std::sin(a) * RY + CY), 0, H)));
    }
    DrawSelectionOutline(false, false);
    RaiseSelectionEvent(OnSelectionChanging);
}

// ---------------------------------------------------------------------------
// Magic wand

void TVelloraView::SelectMagicWand(int x, int y, int Mode) {
    const TPoint p = ToSelectionBitmap(x, y);
    const int W = ImageWidth(), H = ImageHeight();
    TVLBitmap* img = VLBitmap();
    if (!img || p.X < 0 || p.X > W || p.Y < 0 || p.Y > H) return;
    TVLSelectionPolygon* rec = selPolys_[0].get();
    // Modes 1 and 2 write their hits straight into the mask and add no outline points. The other
    // modes trace an outline and fill the mask from it through EndSelect.
    if (MagicWandMode == 1 || MagicWandMode == 2) {
        if (Mode == 0) {
            ClearPolygon(rec);
            mask_->Clear();
        }
        if (MagicWandMode == 1)
            MagicWandFill(*img, p.X, p.Y, SelectionFillValue, *mask_, MagicWandTolerance,
                          MagicWandMaxFilter);
        else
            MagicWandColor(*img, p.X, p.Y, SelectionFillValue, *mask_, MagicWandTolerance);
        mask_->UpdateFull();
        // No AddPoint runs on this path, so the flag has to be taken from the mask.
        hasSelection_ = !mask_->IsEmpty();
        ShowSelection(true);
    } else {
        int count = 0;
        const std::vector<TPoint> outline =
            MagicWandOutline(*img, p.X, p.Y, MagicWandTolerance, MagicWandMaxFilter, count);
        // If no outline is found, the old selection stays untouched, even when Mode asks for a
        // replacement.
        if (count >= 1) {
            hasSelection_ = true;
            if (Mode == 1 && rec->Count() > 0) {
                AddBreak(rec);
            } else {
                ClearPolygon(rec);
                mask_->Clear();
            }
            rec->Points.reserve(rec->Points.size() + size_t(count));
            for (int i = 0; i < count && i < int(outline.size()); ++i)
                AddPoint(rec, Clamp(outline[size_t(i)].X, 0, W), Clamp(outline[size_t(i)].Y, 0, H));
            if (Mode == 0) mask_->Clear();
            EndSelect();
            ShowSelection(true);
        }
    }
    backBufferDirty_ = true;
    Paint();
}

// ---------------------------------------------------------------------------
// Rectangle grips

namespace {

// Distance from (px, py) to the segment (ax, ay)-(bx, by); differences of
// 45001 pixels or more count as out of reach.
double SegmentDistance(int px, int py, int ax, int ay, int bx, int by) {
    const int64_t lim = 45001;
    auto far = [&](int64_t d) { return d >= lim || d <= -lim; };
    // The result is merely far larger than the 3 pixels SelectionGripAt accepts, so such a segment
    // can never be hit.
    if (far(int64_t(px) - ax) || far(int64_t(py) - ay) || far(int64_t(px) - bx) ||
        far(int64_t(py) - by) || far(int64_t(bx) - ax) || far(int64_t(by) - ay))
        return 1000000;
    const double dx = double(bx) - ax, dy = double(by) - ay;
    const double len2 = dx * dx + dy * dy;
    // t is the position along the segment nearest to the point, from 0 at the start to 1 at the
    // end. For (5,3) and the segment (0,0)-(10,0), t is 50 / 100 and the distance 3. A segment of
    // no length is treated as its start point, which avoids dividing by zero.
    double t = len2 == 0 ? 0 : ((px - ax) * dx + (py - ay) * dy) / len2;
    t = std::clamp(t, 0.0, 1.0);
    const double qx = ax + t * dx - px, qy = ay + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

// Grips 1 to 4 are the corners clockwise from the top left, 5 is the left side, 6 the right, 7 the
// top and 8 the bottom. This swaps left and right; 7 and 8 lie on neither side and stay.
int MirrorH(int g) {
    switch (g) {
    case 1:
        return 2;
    case 2:
        return 1;
    case 3:
        return 4;
    case 4:
        return 3;
    case 5:
        return 6;
    case 6:
        return 5;
    default:
        return g;
    }
}

// The same for top and bottom; here the side grips 5 and 6 stay as they are.
int MirrorV(int g) {
    switch (g) {
    case 1:
        return 4;
    case 4:
        return 1;
    case 2:
        return 3;
    case 3:
        return 2;
    case 7:
        return 8;
    case 8:
        return 7;
    default:
        return g;
    }
}

} // namespace

int TVelloraView::SelectionGripAt(int x, int y, TShiftState Shift) {
    // Shift starts an additional selection in the rubber tools, so grips do not respond while it
    // is held.
    if (Shift.Contains(ssShift)) return 0;
    TVLSelectionPolygon* rec = selPolys_[0].get();
    // The loop below reads four points without a test, so the IsRectangle check must come first.
    if (!rec->Visible || !rec->Sizeable || !rec->IsRectangle() || rubberActive_) return 0;
    const TVLLayer* l = CurrentLayer();
    if (!l) return 0;
    const int s = SelectionGripSize;
    // Corners are tested before sides because the side lines run through them; in the other order
    // a corner could be taken for a side. The comparison is in window pixels, so the reach of a
    // grip does not change with the zoom.
    for (int i = 0; i < 4; ++i) {
        const int wx = l->LayerToWindowX(rec->Points[size_t(i)].X);
        const int wy = l->LayerToWindowY(rec->Points[size_t(i)].Y);
        if (std::abs(int64_t(x) - wx) <= s && std::abs(int64_t(y) - wy) <= s) return i + 1;
    }
    const int L = l->LayerToWindowX(rec->BoundsX1), T = l->LayerToWindowY(rec->BoundsY1);
    const int R = l->LayerToWindowX(rec->BoundsX2), B = l->LayerToWindowY(rec->BoundsY2);
    // Sides have a fixed reach of less than 3 window pixels, whatever SelectionGripSize says.
    if (SegmentDistance(x, y, L, T, L, B) < 3) return 5;
    if (SegmentDistance(x, y, R, T, R, B) < 3) return 6;
    if (SegmentDistance(x, y, L, T, R, T) < 3) return 7;
    if (SegmentDistance(x, y, L, B, R, B) < 3) return 8;
    return 0;
}

// Returns the grip the drag should continue with. It can differ from the one passed in, after
// crossing the opposite side or when KeepAspect turns a side into a corner, so the caller should
// pass the result to the next call. Only the outline changes; the mask is not refilled here.
int TVelloraView::ResizeSelectionByGrip(int Grip, int x, bool KeepAspect, int y) {
    TVLSelectionPolygon* rec = selPolys_[0].get();
    if (!rec->IsRectangle() || Grip < 1 || Grip > 8) return Grip;
    const TVLLayer* l = CurrentLayer();
    if (!l) return Grip;
    const int W = ImageWidth(), H = ImageHeight();
    int64_t nx = l->WindowToLayerX(x), ny = l->WindowToLayerY(y);
    const int64_t X1 = gripStartRect_.Left, Y1 = gripStartRect_.Top;
    const int64_t X2 = gripStartRect_.Right, Y2 = gripStartRect_.Bottom;
    int g = Grip;
    double m = 1;
    if (KeepAspect) {
        if (SelectionAspectRatio > 0) {
            // m is width divided by height, while SelectionAspectRatio is height divided by width
            // as in SelectRectangle, hence the reciprocal.
            m = 1 / SelectionAspectRatio;
        } else {
            if (Y2 - Y1 + 1 == 0) return Grip;
            m = double(X2 - X1 + 1) / double(Y2 - Y1 + 1);
        }
        // A corner follows the mouse in one axis; the other keeps width /
        // height = m against the opposite corner of the rectangle the drag
        // started from. A side grip moves its side and continues as the
        // corner grip that side belongs to. Where the derived coordinate
        // leaves the image, the followed one steps back toward the
        // opposite corner.
        struct Rule {
            bool byX;   // x follows the mouse (else y)
            int64_t ox; // the opposite corner
            int64_t oy;
            int sign; // direction of the derived coordinate from it
            int pull; // 0 none, 1 derived below 0, 2 y at or below the image, 3 x beyond it
            int next;
        };
        // The starting value serves grips 3 and 6: x follows the mouse, the anchor is the top left
        // corner, and nothing is pulled back here. An overrun of theirs is handled by the second
        // KeepAspect block further down.
        Rule r{true, X1, Y1, 1, 0, 3};
        switch (g) {
        case 1:
        case 5:
            r = {true, X2, Y2, -1, 1, 1};
            break;
        case 2:
            r = {true, X1, Y2, -1, 1, 2};
            break;
        case 4:
            r = {true, X2, Y1, 1, 2, 4};
            break;
        case 7:
            r = {false, X2, Y2, -1, 1, 1};
            break;
        case 8:
            r = {false, X1, Y1, 1, 3, 3};
            break;
        default: // 3 and 6
            break;
        }
        // Works out the coordinate that does not follow the mouse. For grip 1 with the opposite
        // corner at (200,100) and m = 2, an x of 100 gives y = 100 - 100 / 2 = 50.
        auto derive = [&](int64_t v) {
            return r.byX ? r.oy + r.sign * Round64(double(std::abs(v - r.ox)) / m)
                         : r.ox + r.sign * Round64(double(std::abs(v - r.oy)) * m);
        };
        auto outside = [&](int64_t v) {
            return (r.pull == 1 && v < 0) || (r.pull == 2 && v >= H) || (r.pull == 3 && v > W);
        };
        const int64_t target = r.byX ? r.ox : r.oy;
        int64_t a = r.byX ? nx : ny, d = derive(a);
        // In the same example an x of -20 gives y = -10, so x moves one pixel at a time toward 200
        // until y is no longer negative. The walk ends at the opposite corner or at the step
        // limit, which keeps a mouse far outside from holding up the drag.
        for (int64_t k = 0, limit = int64_t(W) + H + 2; outside(d) && a != target && k < limit; ++k)
            d = derive(a += (a < target ? 1 : -1));
        nx = r.byX ? a : d;
        ny = r.byX ? d : a;
        g = r.next;
    }
    // Right and bottom edges are exclusive.
    if (g == 2 || g == 3 || g == 6) ++nx;
    if (g == 3 || g == 4 || g == 8) ++ny;
    // The sides that the grip does not move come from the current outline. They have to be read
    // before the corners are added again, because AddPoint recomputes the bounds.
    int64_t x1 = rec->BoundsX1, y1 = rec->BoundsY1, x2 = rec->BoundsX2, y2 = rec->BoundsY2;
    // Dropping a side exactly on the opposite one would leave no width or height, and IsRectangle
    // would then fail; one pixel is kept instead.
    if (g == 1 || g == 4 || g == 5) x1 = nx == x2 ? x2 - 1 : nx;
    if (g == 2 || g == 3 || g == 6) x2 = nx == x1 ? x1 + 1 : nx;
    if (g == 1 || g == 2 || g == 7) y1 = ny == y2 ? y2 - 1 : ny;
    if (g == 3 || g == 4 || g == 8) y2 = ny == y1 ? y1 + 1 : ny;
    // A side dragged past the opposite one changes roles: grip 6 pulled over the left edge becomes
    // grip 5. This has to be found before the swap below, which removes the evidence.
    if (x2 < x1) g = MirrorH(g);
    if (y2 < y1) g = MirrorV(g);
    ClearPolygon(rec);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // A rectangle that reaches over one image edge gets its other dimension refitted to the ratio.
    // With H = 100, y1 = 40, x1 = 10 and m = 2, x2 becomes 10 + 59 * 2 = 128. Only the first edge
    // that matches is treated; the clamps cut whatever is left over.
    if (KeepAspect) {
        if (y2 >= H)
            x2 = Round64(double(x1) + double(H - y1 - 1) * m);
        else if (y1 < 0)
            x1 = Round64(double(x2) - double(y2) * m);
        else if (x2 >= W)
            y2 = Round64(double(W - x1 - 1) / m + double(y1));
        else if (x1 < 0)
            y1 = Round64(double(y2) - double(x2) / m);
    }
    x1 = std::clamp<int64_t>(x1, 0, W);
    x2 = std::clamp<int64_t>(x2, 0, W);
    y1 = std::clamp<int64_t>(y1, 0, H);
    y2 = std::clamp<int64_t>(y2, 0, H);
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    // The same corner order as in SelectRectangle, so the grip numbers stay valid for the next hit
    // test.
    AddPoint(rec, int(x1), int(y1));
    AddPoint(rec, int(x2), int(y1));
    AddPoint(rec, int(x2), int(y2));
    AddPoint(rec, int(x1), int(y2));
    ShowSelection(true);
    return g;
}

// ---------------------------------------------------------------------------
// Moving

int TVelloraView::SelectionMoveTest(int x, int y, TShiftState Shift) {
    // The mask is tested, not the outline, so a selection without any outline points can be moved
    // as well. The result is 0 where a move may start and -1 elsewhere.
    if (Shift.Contains(ssShift) || mask_->IsEmpty() || rubberActive_ || ellipseActive_ ||
        drawingPolygon_)
        return -1;
    const TVLLayer* l = CurrentLayer();
    if (!l) return -1;
    if (!mask_->IsSelected(l->WindowToLayerX(x), l->WindowToLayerY(y))) return -1;
    return SelectionOptions.Contains(vlsoMoveable) ? 0 : -1;
}

void TVelloraView::MovePolygon(TVLSelectionPolygon* Rec, int dx, int dy, bool Cut) {
    if (dx == 0 && dy == 0) return;
    if (paintLockCount_ == 0) Paint();
    const int64_t W = ImageWidth(), H = ImageHeight();
    int64_t ddx = dx, ddy = dy;
    // Shortens the move so that the bounds end at the image edge. With W = 100 and bounds from 60
    // to 90, a dx of 30 becomes 10 and the bounds end at 70 to 100.
    auto limit = [&]() {
        if (Rec->BoundsX1 + ddx < 0) ddx = -Rec->BoundsX1;
        if (Rec->BoundsX2 + ddx >= W) ddx = W - Rec->BoundsX2;
        if (Rec->BoundsY1 + ddy < 0) ddy = -Rec->BoundsY1;
        if (Rec->BoundsY2 + ddy >= H) ddy = H - Rec->BoundsY2;
    };
    auto outside = [&]() {
        return Rec->BoundsX1 + ddx >= W || Rec->BoundsY1 + ddy >= H || Rec->BoundsX2 + ddx <= 0 ||
               Rec->BoundsY2 + ddy <= 0;
    };
    // With Cut the polygon may hang over the edge, and the move is shortened only if nothing would
    // remain on the image. Without Cut it is held inside from the start.
    if (Cut) {
        if (outside()) limit();
    } else {
        limit();
        if (outside()) return;
    }
    // Clamping every point cuts the shape at the edge for good: the old coordinates are gone, so
    // moving back does not bring the lost part back.
    auto cx = [&](int64_t v) { return int(std::clamp<int64_t>(v, 0, W)); };
    auto cy = [&](int64_t v) { return int(std::clamp<int64_t>(v, 0, H)); };
    Rec->BoundsX1 = cx(Rec->BoundsX1 + ddx);
    Rec->BoundsX2 = cx(Rec->BoundsX2 + ddx);
    Rec->BoundsY1 = cy(Rec->BoundsY1 + ddy);
    Rec->BoundsY2 = cy(Rec->BoundsY2 + ddy);
    for (TPoint& p : Rec->Points) {
        // Breaks must keep their marker value; once moved or clamped they would become ordinary
        // points and join the parts together.
        if (VLIsSelectionBreak(p)) continue;
        p.X = cx(p.X + ddx);
        p.Y = cy(p.Y + ddy);
    }
}

void TVelloraView::DragSelection(int dx, bool Cut, int dy) {
    TVLSelectionPolygon* rec = selPolys_[0].get();
    // The flag also makes SelectionToolActive true, so SelectionLeft and its siblings read the
    // polygon while the mask is empty. Other shapes shift their pixels directly.
    movingRectangle_ = rec->IsRectangle();
    if (movingRectangle_)
        mask_->Clear(); // rebuilt from the polygon when the move ends
    else
        mask_->Translate(dx, dy, Cut);
    // A rectangle has lost its mask by this point even if nothing moves, so a drag has to be
    // finished with EndSelect in every case.
    if (dx == 0 && dy == 0) return;
    MovePolygon(rec, dx, dy, Cut);
    DrawSelectionOutline(false, false);
    if (IsNavigatorView()) {
        Paint();
        DrawSelectionOutline(false, false);
    }
}

void TVelloraView::MoveSelection(int dx, int dy) {
    DragSelection(dx, SelectionOptions.Contains(vlsoCutBorders), dy);
    // Ends the move so that bounds queries go back to the mask, which EndSelect then fills again
    // from the moved outline.
    movingRectangle_ = false;
    EndSelect();
    backBufferDirty_ = true;
    Paint();
}

// ---------------------------------------------------------------------------
// Selection stack and stream

void TVelloraView::SaveSelection() {
    auto s = std::make_unique<TMemoryStream>();
    SaveSelectionToStream(s.get());
    savedSelections_.push_back(std::move(s));
}

bool TVelloraView::RestoreSelection(bool Pop, int Mode) {
    if (savedSelections_.empty()) return false;
    TStream* s = savedSelections_.back().get();
    // Saving leaves the stream at its end, and so does an earlier restore without Pop; each
    // restore therefore rewinds first.
    s->SetPosition(0);
    const bool ok = LoadSelectionFromStream(s, Mode);
    // The entry is removed even if loading failed, so the stack depth stays predictable for the
    // caller.
    if (Pop) savedSelections_.pop_back();
    return ok;
}

void TVelloraView::SaveSelectionToStream(TStream* Stream) {
    TVLSelectionPolygon* rec = selPolys_[0].get();
    // The order and widths of these fields are a contract with LoadSelectionFromStream; a change
    // here needs the same change there. Breaks are written like ordinary points.
    Stream->WriteI32(mask_->Width());
    Stream->WriteI32(mask_->Height());
    Stream->WriteI32(rec->Count());
    for (const TPoint& p : rec->Points) {
        Stream->WriteI32(p.X);
        Stream->WriteI32(p.Y);
    }
    Stream->WriteI32(rec->BoundsX1);
    Stream->WriteI32(rec->BoundsY1);
    Stream->WriteI32(rec->BoundsX2);
    Stream->WriteI32(rec->BoundsY2);
    Stream->WriteU8(hasSelection_ ? 1 : 0);
    const TVLLayer* l = CurrentLayer();
    // The layer position matters only when loading with mode 2, which moves the selection by the
    // difference between the two positions.
    Stream->WriteI32(l ? Trunc(l->PositionX) : 0);
    Stream->WriteI32(l ? Trunc(l->PositionY) : 0);
    Stream->WriteI32(mask_->BitsPerPixel());
    Stream->WriteI32(mask_->X1);
    Stream->WriteI32(mask_->Y1);
    Stream->WriteI32(mask_->X2);
    Stream->WriteI32(mask_->Y2);
    Stream->WriteU8(mask_->Full ? 1 : 0);
    // The product is formed in 64 bits so that a large mask cannot overflow an int.
    const int64_t bytes = int64_t(mask_->Height()) * mask_->RowLength();
    if (bytes > 0) Stream->WriteBuffer(mask_->Bits(), bytes);
}

namespace {

// Polygon and bound coordinates a selection stream may carry: every stored
// point lies on the image (or is a break), so anything beyond the break
// value is damage.
constexpr int32_t kStreamCoordLimit = kVLSelectionBreak;

// Reads the selection stream fields with every length checked against what
// is left; any failure leaves ok false and reads nothing further.
struct TSelectionReader {
    TStream* s;
    bool ok = true;
    int32_t I32() {
        // A failure sticks: each later read returns 0 without touching the stream. The loader can
        // therefore read several fields in a row and test ok once.
        if (!ok || s->Remaining() < 4) {
            ok = false;
            return 0;
        }
        return s->ReadI32();
    }
    uint8_t U8() {
        if (!ok || s->Remaining() < 1) {
            ok = false;
            return 0;
        }
        return s->ReadU8();
    }
    void Fail() { ok = false; }
};

// Copies the selected pixels of `from` into the empty mask `to`, each moved
// by (dx, dy); what falls outside `to` is cut.
void CopyShifted(TVLMask& from, TVLMask& to, int64_t dx, int64_t dy) {
    if (from.IsEmpty() || !from.HasBits()) return;
    // Limits the source range to pixels that exist, as the bounds are used as direct indexes into
    // the rows.
    const int x1 = std::max(from.X1, 0), x2 = std::min(from.X2, from.Width() - 1);
    const int y1 = std::max(from.Y1, 0), y2 = std::min(from.Y2, from.Height() - 1);
    // The columns whose target lies on `to`: the row loops test nothing else.
    const int64_t cx1 = std::max<int64_t>(x1, -dx);
    // For a target 100 wide and dx = 30, the last column that still fits is 69. With dx = -20 the
    // first one is 20.
    const int64_t cx2 = std::min<int64_t>(x2, int64_t(to.Width()) - 1 - dx);
    // The depth is read from the source only, so `to` must have been allocated with the same
    // number of bits per pixel.
    const bool eight = from.BitsPerPixel() == 8;
    for (int y = y1; y <= y2 && cx1 <= cx2; ++y) {
        const int64_t ty = y + dy;
        if (ty < 0 || ty >= to.Height()) continue;
        const uint8_t* row = from.RowAddress(y);
        uint8_t* out = to.RowAddress(int(ty));
        if (eight) {
            for (int64_t x = cx1; x <= cx2; ++x)
                if (row[x]) out[x + dx] = row[x];
        } else {
            for (int64_t x = cx1; x <= cx2; ++x) {
                // One bit per pixel with the leftmost in the highest bit: column 10 is byte 1, bit
                // 0x20. The target bit is computed separately, since a shift by dx need not be a
                // multiple of 8.
                if (!(row[x >> 3] & (0x80u >> (x & 7)))) continue;
                const int64_t tx = x + dx;
                out[tx >> 3] |= uint8_t(0x80u >> (tx & 7));
            }
        }
    }
    // The loops wrote to the rows directly, so the bounds and the Full flag have to be brought up
    // to date here.
    to.RecomputeBounds();
    to.UpdateFull();
}

} // namespace

bool TVelloraView::LoadSelectionFromStream(TStream* Stream, int Mode) {
    if (!Stream) return false;
    const int64_t start = Stream->Position();
    TSelectionReader rd{Stream};
    auto fail = [&]() {
        // On failure the stream goes back to where it was, so the caller can still read it in
        // another way.
        Stream->SetPosition(start);
        return false;
    };
    // Everything is read into fresh objects first; the view's selection is
    // touched only when the whole stream was good.
    const int32_t width = rd.I32(), height = rd.I32(), n = rd.I32();
    if (!rd.ok || width <= 0 || height <= 0 || n < 0 || int64_t(n) > Stream->Remaining() / 8)
        return fail();
    int64_t rowLength = 0, total = 0;
    // The depth comes later in the stream, so the size is first checked for 8 bits, the larger of
    // the two accepted depths. The real row length is worked out again once the depth is known.
    if (!CheckedRowBytes(width, 8, 32, rowLength) || !CheckedImageBytes(rowLength, height, total))
        return fail();
    TVLSelectionPolygon poly;
    poly.Points.reserve(size_t(n));
    auto coordOk = [](int32_t v) { return v >= -kStreamCoordLimit && v <= kStreamCoordLimit; };
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = rd.I32(), y = rd.I32();
        if (!rd.ok || !coordOk(x) || !coordOk(y)) return fail();
        // The points bypass AddPoint because the bounds come from the stream as well.
        poly.Points.push_back(TPoint(x, y));
    }
    poly.BoundsX1 = rd.I32();
    poly.BoundsY1 = rd.I32();
    poly.BoundsX2 = rd.I32();
    poly.BoundsY2 = rd.I32();
    const uint8_t has = rd.U8();
    const int32_t lx = rd.I32(), ly = rd.I32();
    const int32_t bits = rd.I32();
    TVLMask fresh;
    const int32_t mx1 = rd.I32(), my1 = rd.I32(), mx2 = rd.I32(), my2 = rd.I32();
    const uint8_t full = rd.U8();
    if (!rd.ok || !coordOk(poly.BoundsX1) || !coordOk(poly.BoundsY1) || !coordOk(poly.BoundsX2) ||
        !coordOk(poly.BoundsY2) || has > 1 || full > 1 || (bits != 1 && bits != 8))
        return fail();
    // An empty mask has EmptyBound on the left and top and 0 on the right and bottom. Any other
    // bounds must be in order and inside the mask, as later code uses them to index pixels.
    const bool emptyBounds =
        mx1 == TVLMask::EmptyBound && my1 == TVLMask::EmptyBound && mx2 == 0 && my2 == 0;
    if (!emptyBounds &&
        !(mx1 >= 0 && mx1 <= mx2 && mx2 < width && my1 >= 0 && my1 <= my2 && my2 < height))
        return fail();
    if (!CheckedRowBytes(width, bits, 32, rowLength) ||
        !CheckedImageBytes(rowLength, height, total))
        return fail();
    // Tested before allocating, so a damaged size cannot claim memory for pixels that the stream
    // does not hold.
    if (Stream->Remaining() < total) return fail();
    try {
        fresh.Allocate(width, height, bits);
    } catch (const EVLException&) {
        return fail();
    }
    if (total > 0 && Stream->Read(fresh.Bits(), total) != total) return fail();
    fresh.X1 = mx1;
    fresh.Y1 = my1;
    fresh.X2 = mx2;
    fresh.Y2 = my2;
    fresh.Full = full != 0;

    // The stream is good: it becomes the selection.
    TVLSelectionPolygon* rec = selPolys_[0].get();
    rec->Points.swap(poly.Points);
    rec->BoundsX1 = poly.BoundsX1;
    rec->BoundsY1 = poly.BoundsY1;
    rec->BoundsX2 = poly.BoundsX2;
    rec->BoundsY2 = poly.BoundsY2;
    // Provisional: the end of the method sets the flag again from what the mask holds after moving
    // and cutting.
    hasSelection_ = has != 0;
    std::swap(*mask_, fresh);
    const int W = ImageWidth(), H = ImageHeight();
    if (Mode == 2) {
        // One move by the difference of the two layer positions, then the
        // cut to the new layer: a selection on a layer at a negative position
        // keeps every pixel that lies on the new layer.
        ClearPolygon(rec);
        // The outline has just been dropped, so from here on the mask alone describes the
        // selection. If the layer was at 50 when saved and is at 20 now, dx is 30 and a pixel at
        // column 5 lands at 35.
        TVLMask moved;
        moved.Allocate(W, H, mask_->BitsPerPixel());
        const TVLLayer* l = CurrentLayer();
        const int64_t cx = l ? Trunc(l->PositionX) : 0, cy = l ? Trunc(l->PositionY) : 0;
        CopyShifted(*mask_, moved, int64_t(lx) - cx, int64_t(ly) - cy);
        std::swap(*mask_, moved);
    } else if (W != width || H != height) {
        if (mask_->IsEmpty()) {
            mask_->Resize(W, H);
        } else {
            // Mode 1 first moves a selection whose right (bottom) bound lies
            // beyond the new image back inside, so the resize cuts nothing.
            if (Mode == 1) {
                // With W = 100 and X2 = 119 the move is 99 - 119 = -20, which puts the last
                // selected column on the last image column.
                if (mask_->X2 >= W) MoveSelection(W - 1 - mask_->X2, 0);
                if (mask_->Y2 >= H) MoveSelection(0, H - 1 - mask_->Y2);
            }
            mask_->Resize(W, H);
            // The resize may have cut selected pixels away, so the old bounds and the Full flag no
            // longer hold.
            mask_->UpdateFull();
            mask_->RecomputeBounds();
        }
    }
    // Moving and cutting can leave nothing selected. Deselect then also removes the outline and
    // resets the tool states, whatever the flag in the stream said.
    if (mask_->IsEmpty()) {
        Deselect();
    } else {
        hasSelection_ = true;
    }
    // Deselect may have hidden the record, so it is made visible again for the next selection.
    ShowSelection(true);
    Update();
    return true;
}
