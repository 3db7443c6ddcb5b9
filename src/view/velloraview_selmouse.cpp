// TVelloraView: the selection tools driven by the mouse. The view's press,
// move and release handlers hand the selection modes of MouseInteract to
// the functions here; every tool works in window coordinates
// (vlsbClientArea) while the mouse is down.
#include <algorithm>
#include <cmath>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "common/vl_math.h"
#include "platform/forms/forms.h"
#include "view/velloraview.h"

namespace {

// The point on the nearest 0, 45 or 90 degree ray from `from` through `to`.
TPoint Snap45(TPoint from, TPoint to) {
    // The differences are taken in 64 bits, so points far apart cannot overflow int, nor can the
    // products with 10000 below.
    const int64_t dx = int64_t(to.X) - from.X, dy = int64_t(to.Y) - from.Y;
    const int64_t ax = std::abs(dx), ay = std::abs(dy);
    // tan(22.5 degrees) is about 0.4142: below it the ray is axis-aligned.
    if (ay * 10000 < ax * 4142) return TPoint(to.X, from.Y);
    // Neither test holds when both distances are zero, and the function then returns the start
    // point. From (0,0), a target of (100,30) gives 300000 < 414200 and snaps to (100,0), while
    // (100,60) passes both tests and becomes (100,100), because the longer distance is used for
    // both axes.
    if (ax * 10000 < ay * 4142) return TPoint(from.X, to.Y);
    const int64_t d = std::max(ax, ay);
    return TPoint(int(from.X + (dx < 0 ? -d : d)), int(from.Y + (dy < 0 ? -d : d)));
}

bool HasSelectionMode(const TVLMouseInteract& mi) {
    return mi.Contains(miSelect) || mi.Contains(miSelectPolygon) || mi.Contains(miSelectCircle) ||
           mi.Contains(miSelectLasso) || mi.Contains(miSelectMagicWand) ||
           mi.Contains(miSelectZoom);
}

} // namespace

// Starts a tool by setting the state that SelectionMouseMove and SelectionMouseUp go on with:
// moveState_, draggedGrip_, rubberActive_, ellipseActive_ or drawingPolygon_. The modes are tested
// in a fixed order, so if several are set the first match wins.
void TVelloraView::SelectionMouseDown(TMouseButton Button, TShiftState Shift, int X, int Y,
                                      bool& Taken) {
    Taken = false;
    if (Button != mbLeft) return;
    if (polygonFinishedByDoubleClick_) {
        // The press of the double click that finished a polygon.
        polygonFinishedByDoubleClick_ = false;
        // The flag is used up by the next left press whatever it is. A press without ssDouble is
        // an ordinary one and goes on to the tools below.
        Taken = Shift.Contains(ssDouble);
        if (Taken) return;
    }
    TVLSelectionPolygon* rec = selPolys_[0].get();
    polygonCountAtPress_ = rec->Count();
    selectionMoved_ = false;
    // With vlsoDisableNewSelection an existing selection blocks a new one but can still be moved
    // or resized, which is why the grip and move tests below come before this value is checked.
    const bool newAllowed = !(SelectionOptions.Contains(vlsoDisableNewSelection) && hasSelection_);
    const TVLLayer* l = CurrentLayer();
    if (mouseInteract_.Contains(miSelectPolygon) || mouseInteract_.Contains(miSelectLasso)) {
        Taken = true;
        ApplyLayerRotations(-1);
        BeginSelectionChange();
        // A result of 0 means the press takes hold of the existing selection. moveState_ 0 then
        // makes SelectionMouseMove drag it until the release sets it back to -1.
        if (SelectionMoveTest(X, Y, Shift) == 0) {
            moveState_ = 0;
            return;
        }
        if (!newAllowed || !l) return;
        TPoint p(X, Y);
        // The snap is measured from the last vertex, brought back to window coordinates because
        // the mouse position is in them. A break in the point list is a separator and has no
        // position to snap from, and the count must be tested before back() is read.
        if ((Shift.Contains(ssAlt) || KeepAspectOption) && rec->Count() > 0 &&
            !VLIsSelectionBreak(rec->Points.back()))
            p = Snap45(TPoint(l->LayerToWindowX(rec->Points.back().X),
                              l->LayerToWindowY(rec->Points.back().Y)),
                       p);
        // This choice is made for the first press of a polygon alone; later presses just add
        // vertices. The break keeps the new figure apart from the points already there.
        if (!drawingPolygon_) {
            if (Shift.Contains(ssShift) && AddSelectionWithShift)
                AddSelectionBreak();
            else if (!SelectionOptions.Contains(vlsoDisableOneClickDeselect))
                Deselect();
        }
        EraseRubberLine();
        // The upper limit is the image size itself, not the size less one, so the outline can run
        // along the far edge: in an image 640 wide, x may be anything from 0 to 640.
        AddPoint(rec, Clamp(l->WindowToLayerX(p.X), 0, ImageWidth()),
                 Clamp(l->WindowToLayerY(p.Y), 0, ImageHeight()));
        drawingPolygon_ = true;
        // The lasso shares the polygon's code, and this flag tells them apart later: a lasso has
        // no rubber line while hovering and ends at the release, whereas a polygon stays open from
        // click to click.
        drawingLasso_ = mouseInteract_.Contains(miSelectLasso);
        DrawSelectionOutline(false, false);
        RaiseSelectionEvent(OnSelectionChanging);
        return;
    }
    if (mouseInteract_.Contains(miSelect) || mouseInteract_.Contains(miSelectCircle)) {
        Taken = true;
        ApplyLayerRotations(-1);
        BeginSelectionChange();
        const bool rect = mouseInteract_.Contains(miSelect);
        // Grips are tried before the move test, so a press that hits both resizes the selection.
        const int g =
            (rect && SelectionOptions.Contains(vlsoSizeable)) ? SelectionGripAt(X, Y, Shift) : 0;
        if (g != 0) {
            draggedGrip_ = g;
            // The bounds are copied now because the drag changes the selection they are read from.
            gripStartRect_ = TRect(rec->BoundsX1, rec->BoundsY1, rec->BoundsX2, rec->BoundsY2);
            return;
        }
        if (SelectionMoveTest(X, Y, Shift) == 0) {
            moveState_ = 0;
            return;
        }
        if (!newAllowed) return;
        if (rect) {
            rubberActive_ = true;
            // With a ratio of 0 the press already draws the figure; otherwise it first appears
            // when the mouse moves. SelectionMouseUp depends on this when it decides whether a
            // release without movement finishes a selection or counts as a deselecting click.
            if (SelectionAspectRatio == 0) RubberRectangle(X, Y, Shift);
        } else {
            ellipseActive_ = true;
            if (SelectionAspectRatio == 0) RubberEllipse(X, Y, Shift);
        }
        RaiseSelectionEvent(OnSelectionChanging);
        return;
    }
    if (mouseInteract_.Contains(miSelectZoom)) {
        Taken = true;
        // The rubber rectangle of the zoom tool is temporary, so the user's selection is put aside
        // here and brought back by SelectionMouseUp after the zoom.
        SaveSelection();
        rubberActive_ = true;
        RaiseSelectionEvent(OnSelectionChanging);
        return;
    }
    if (mouseInteract_.Contains(miSelectMagicWand)) {
        Taken = true;
        ApplyLayerRotations(-1);
        BeginSelectionChange();
        // The wand does its selecting at the release, once it is known that the press did not turn
        // into a drag.
        if (SelectionMoveTest(X, Y, Shift) == 0) moveState_ = 0;
    }
}

// Continues whatever the press started, judging by the state it left and not by the mouse mode.
// Without a current layer there is no frame or coordinate conversion, so the move is not taken.
void TVelloraView::SelectionMouseMove(TShiftState Shift, int X, int Y, bool& Taken) {
    Taken = false;
    TVLLayer* l = CurrentLayer();
    if (!l) return;
    // The tools work with the mouse held to the current layer's frame.
    const TRect f = l->WindowFrame;
    // One pixel past the frame is allowed so that its last column and row can be enclosed. The max
    // keeps the upper limit from falling below the lower one when the frame is empty.
    const int x = Clamp(X, f.Left, std::max(f.Left, f.Right + 1));
    const int y = Clamp(Y, f.Top, std::max(f.Top, f.Bottom + 1));
    if (draggedGrip_ != 0) {
        Taken = true;
        AutoScrollView();
        const bool keep = Shift.Contains(ssAlt) || KeepAspectOption || SelectionAspectRatio > 0;
        // The resize may answer with a different grip, and the drag goes on with that one.
        draggedGrip_ = ResizeSelectionByGrip(draggedGrip_, x, keep, y);
        RaiseSelectionEvent(OnSelectionChanging);
        return;
    }
    if (moveState_ == 0) {
        Taken = true;
        if (SelectionOptions.Contains(vlsoCanScroll)) AutoScrollView();
        // After a scroll the previous position was moved with the view.
        const int px = l->WindowToLayerX(mouse_.Previous.X);
        const int py = l->WindowToLayerY(mouse_.Previous.Y);
        // The unclamped mouse position is used, so the drag can go on outside the frame.
        // Subtracting converted positions, not converting the distance, keeps rounding from adding
        // up: at 400 percent with the layer at the window's origin, going from 8 to 11 stays in
        // column 2 and gives 0, and 11 to 12 gives 1.
        const int dx = l->WindowToLayerX(X) - px, dy = l->WindowToLayerY(Y) - py;
        if (dx != 0 || dy != 0) {
            DragSelection(dx, SelectionOptions.Contains(vlsoCutBorders), dy);
            // Set for a real shift and not for mere mouse jitter, since the release uses it to
            // tell a drag from a click.
            selectionMoved_ = true;
            RaiseSelectionEvent(OnSelectionChanging);
        }
        return;
    }
    if (rubberActive_) {
        Taken = true;
        RubberRectangle(x, y, Shift);
        return;
    }
    if (ellipseActive_) {
        Taken = true;
        RubberEllipse(x, y, Shift);
        return;
    }
    if (drawingPolygon_) {
        Taken = true;
        AutoScrollView();
        Paint();
        EraseRubberLine();
        TVLSelectionPolygon* rec = selPolys_[0].get();
        // Every such move adds a vertex, for the polygon tool as well as the lasso, so a polygon
        // can contain freehand stretches.
        AddPoint(rec, Clamp(l->WindowToLayerX(x), 0, ImageWidth()),
                 Clamp(l->WindowToLayerY(y), 0, ImageHeight()));
        DrawSelectionOutline(false, false);
        RaiseSelectionEvent(OnSelectionChanging);
    }
}

void TVelloraView::SelectionHoverCursor(TShiftState Shift, int X, int Y) {
    // The rubber line previews the next polygon edge. It snaps under the same conditions as
    // SelectionMouseDown, so the vertex lands where the line shows it; a change to one must be
    // made in the other.
    if (drawingPolygon_ && !drawingLasso_) {
        EraseRubberLine();
        TPoint p(X, Y);
        const TVLLayer* l = CurrentLayer();
        TVLSelectionPolygon* rec = selPolys_[0].get();
        if ((Shift.Contains(ssAlt) || KeepAspectOption) && l && rec->Count() > 0 &&
            !VLIsSelectionBreak(rec->Points.back()))
            p = Snap45(TPoint(l->LayerToWindowX(rec->Points.back().X),
                              l->LayerToWindowY(rec->Points.back().Y)),
                       p);
        DrawRubberLine(p.X, p.Y);
    }
    if (!HasSelectionMode(mouseInteract_)) return;
    const int g = mouseInteract_.Contains(miSelect) ? SelectionGripAt(X, Y, Shift) : 0;
    if (g != 0) {
        if (OnMouseInResizingGrip) OnMouseInResizingGrip(this, g);
        SetTemporaryCursor(GripCursor(g), false);
    } else if (SelectionMoveTest(X, Y, Shift) == 0) {
        SetTemporaryCursor(crVLMove, false);
    } else if (Shift.Contains(ssShift) && AddSelectionWithShift &&
               (rememberedCursor_ == crVLViewDefault || rememberedCursor_ == crVLCross2)) {
        // The remembered cursor is tested because the one on screen may already be a temporary
        // one. Any other remembered cursor has no adding variant here and is simply restored.
        SetTemporaryCursor(
            rememberedCursor_ == crVLViewDefault ? crVLViewDefaultAdd : crVLCross2Add, false);
    } else {
        RestoreCursor();
    }
}

// Ends a rubber rectangle, an ellipse, a grip drag or a lasso: the mask is
// rebuilt from the polygon (added to with Shift), and an empty result drops
// the selection.
void TVelloraView::FinishRubberSelection(TShiftState Shift) {
    // SelectionChanged() is left to the caller, unlike in FinishPolygonSelection, which raises it
    // itself.
    if (!(Shift.Contains(ssShift) && AddSelectionWithShift)) mask_->Clear();
    EndSelect();
    if (mask_->IsEmpty()) hasSelection_ = false;
    updateReason_ = vlurSelection;
    if (IsNavigatorView())
        InvalidateWindow();
    else
        Update();
}

void TVelloraView::FinishPolygonSelection(TShiftState Shift) {
    EraseRubberLine();
    drawingPolygon_ = false;
    drawingLasso_ = false;
    if (!(Shift.Contains(ssShift) && AddSelectionWithShift)) mask_->Clear();
    EndSelect();
    updateReason_ = vlurSelection;
    Update();
    SelectionChanged();
}

// Finishes the active tool, settles a moved selection, then looks for the end of a polygon. The
// shared state is reset last because the earlier steps still read it.
void TVelloraView::SelectionMouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    TVLSelectionPolygon* rec = selPolys_[0].get();
    const bool moved = mouse_.Moved;
    const bool oneClickDeselect = !SelectionOptions.Contains(vlsoDisableOneClickDeselect);
    if (Button == mbLeft) {
        if (mouseInteract_.Contains(miSelectZoom) && rubberActive_) {
            rubberActive_ = false;
            // The zoom must come before the restore, as it works on the rubber rectangle that the
            // restore replaces.
            ZoomToSelection(ZoomSelectionSameAxes, true);
            RestoreSelection(true, 1);
        } else if (mouseInteract_.Contains(miSelect)) {
            // A fixed-size rectangle is placed by the press itself.
            const bool placed = rubberActive_ && SelectionAspectRatio == 0;
            if (moved || placed || draggedGrip_ != 0 || selectionMoved_) {
                // A plain move has neither flag set; its mask is rebuilt by the movingRectangle_
                // step further down.
                if (rubberActive_ || draggedGrip_ != 0) {
                    rubberActive_ = false;
                    draggedGrip_ = 0;
                    FinishRubberSelection(Shift);
                }
                SelectionChanged();
            } else if (hasSelection_ && oneClickDeselect) {
                Deselect();
                SelectionChanged();
            }
        } else if (mouseInteract_.Contains(miSelectCircle)) {
            // With a ratio above 0 a motionless press has drawn no ellipse, so it counts as a
            // click. With ratio 0 the press drew one, and the next branch finishes it.
            if (!moved && !selectionMoved_ && SelectionAspectRatio > 0 && oneClickDeselect) {
                Deselect();
            } else if (ellipseActive_) {
                ellipseActive_ = false;
                FinishRubberSelection(Shift);
            }
            SelectionChanged();
        } else if (mouseInteract_.Contains(miSelectPolygon)) {
            if (moveState_ == 0) {
                moveState_ = -1;
                updateReason_ = vlurSelection;
                Update();
            }
        } else if (mouseInteract_.Contains(miSelectMagicWand)) {
            if (!selectionMoved_ &&
                !(SelectionOptions.Contains(vlsoDisableNewSelection) && hasSelection_)) {
                SetTemporaryCursor(crHourGlass, false);
                const TVLSelectionBase keep = SelectionBase;
                // X and Y are window coordinates, so the selection base is switched for this call
                // and then put back.
                SelectionBase = vlsbClientArea;
                SelectMagicWand(X, Y, (Shift.Contains(ssShift) && AddSelectionWithShift) ? 1 : 0);
                SelectionBase = keep;
                RestoreCursor();
                SelectionChanged();
            }
            updateReason_ = vlurSelection;
            Update();
        } else if (mouseInteract_.Contains(miSelectLasso) && drawingPolygon_) {
            // A lasso press without movement is a click. If one-click deselect is disabled, it is
            // finished like any other lasso.
            if (!moved && oneClickDeselect) {
                drawingPolygon_ = drawingLasso_ = false;
                Deselect();
                SelectionChanged();
            } else {
                FinishPolygonSelection(Shift);
            }
        }
        // A moved selection settles: a rectangle gets its mask back.
        if (movingRectangle_) {
            // Shift plays no part here: a mask kept from the old place would be joined to the one
            // at the new place.
            mask_->Clear();
            EndSelect();
            movingRectangle_ = false;
            backBufferDirty_ = true;
            InvalidateWindow();
        }
        // The rectangle and ellipse branches have reported their moves already; this serves moves
        // made with the lasso or the wand.
        if (moveState_ == 0 && selectionMoved_ && !mouseInteract_.Contains(miSelect) &&
            !mouseInteract_.Contains(miSelectCircle))
            SelectionChanged();
    }
    // Polygon termination by the right button or by closing on the start.
    if (drawingPolygon_ && !drawingLasso_ && rec->Count() > 0) {
        // This step stands outside the left-button branch because the right button can end a
        // polygon too.
        bool finish =
            Button == mbRight && SelectionOptions.Contains(vlsoRightButtonTerminatePolySelect);
        // The polygon being drawn is the part after the last break.
        const auto& pts = rec->Points;
        // base() of the reverse iterator points just after the break it found, or to the first
        // point if there is none. For A, B, break, C, D the start is C.
        const auto start = std::find_if(pts.rbegin(), pts.rend(), [](const TPoint& p) {
                               return VLIsSelectionBreak(p);
                           }).base();
        // The press has already added its vertex, so after a simple first click the part holds one
        // point, and the count test stops that click from closing the polygon on itself. It also
        // guards the reading of *start.
        if (!finish && Button == mbLeft && SelectionOptions.Contains(vlsoAutoTerminatePolySelect) &&
            pts.end() - start > 1) {
            const TVLLayer* l = CurrentLayer();
            const TPoint first = *start;
            // The tolerance is in layer pixels, so it grows on screen with the zoom. For a start
            // at (100,50), a release at (103,47) closes the polygon and one at (104,50) does not.
            if (l && std::abs(l->WindowToLayerX(X) - first.X) <= 3 &&
                std::abs(l->WindowToLayerY(Y) - first.Y) <= 3)
                finish = true;
        }
        if (finish) FinishPolygonSelection(Shift);
    }
    // Done for any button. drawingPolygon_ is left alone, since an unfinished polygon goes on with
    // the next click.
    rubberActive_ = ellipseActive_ = false;
    draggedGrip_ = 0;
    moveState_ = -1;
    selectionMoved_ = false;
}
