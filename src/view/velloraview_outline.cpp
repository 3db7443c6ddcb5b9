// TVelloraView: drawing the selection. The outline (grips, dashed polygons,
// marching ants) goes straight onto the window, so an animation tick touches
// only outline pixels; the fill and the outer marking go into the back
// buffer with the image.
#include <algorithm>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "canvas/vlcanvas.h"
#include "common/settings.h"
#include "common/vl_math.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/winapi.h"
#include "platform/gdi/gdi.h"
#include "view/velloraview.h"

namespace {

// A layer's DrawnRect and DrawnSourceRect pack x, y, width and height.
TRect Unpack(const TRect& r) {
    // Right and Bottom of the packed form hold a width and a height, so (10, 20, 300, 200) becomes
    // the edges (10, 20, 310, 220).
    return TRect(r.Left, r.Top, r.Left + r.Right, r.Top + r.Bottom);
}

// Sets single pixels of a window canvas. Where the device allows it (32
// bits, no world transform, fast paths on) the pixels go straight into the
// window's memory and the canvas hears of one change for all of them;
// otherwise each goes through the canvas. The two colours are mapped once.
class TWindowPixels {
  public:
    TWindowPixels(TCanvas* canvas, TColor c1, TColor c2) : canvas_(canvas), c1_(c1), c2_(c2) {
        TGdiDC* dc = canvas->Handle();
        // A null surface_ sends Plot through the canvas. Every early exit below relies on this,
        // and so does the destructor when it decides whether to report a change.
        surface_ = dc ? dc->Surface() : nullptr;
        if (!surface_ || surface_->BitsPerPixel() != 32 || !dc->WorldTransform().IsIdentity() ||
            VLFastPathsDisabled()) {
            surface_ = nullptr;
            return;
        }
        clips_ = dc->ClipRects();
        if (clips_.empty()) {
            surface_ = nullptr;
            // surface_ is null here as well, so this flag tells "nothing is visible" apart from
            // "use the canvas".
            none_ = true;
            return;
        }
        // The union of the clip rectangles lets Plot reject most outside pixels with one test.
        box_ = clips_[0];
        for (const TRect& r : clips_) UnionRect(box_, box_, r);
        // The device position of logical (0, 0). Plot adds it first, because the clip rectangles
        // and the surface are addressed in device coordinates.
        off_ = dc->LPtoDP(TPoint(0, 0));
        v1_ = surface_->MapColor(ColorToRGB(c1));
        v2_ = surface_->MapColor(ColorToRGB(c2));
        // Paired with OnChange in the destructor; the object must therefore live until the last
        // pixel has been plotted.
        if (canvas->OnChanging) canvas->OnChanging(canvas);
    }
    ~TWindowPixels() {
        if (surface_ && canvas_->OnChange) canvas_->OnChange(canvas_);
    }
    // A copy would run the destructor twice and report the same change twice.
    TWindowPixels(const TWindowPixels&) = delete;
    TWindowPixels& operator=(const TWindowPixels&) = delete;

    // c is one of the two colours given.
    void Plot(int x, int y, TColor c) {
        if (none_) return;
        if (!surface_) {
            canvas_->SetPixel(x, y, c);
            return;
        }
        const int X = x + off_.X, Y = y + off_.Y;
        if (X < box_.Left || X >= box_.Right || Y < box_.Top || Y >= box_.Bottom) return;
        // With a single clip rectangle box_ equals it, so the search is needed only for several,
        // where the union may span gaps between them.
        if (clips_.size() > 1 && std::none_of(clips_.begin(), clips_.end(), [&](const TRect& r) {
                return X >= r.Left && X < r.Right && Y >= r.Top && Y < r.Bottom;
            }))
            return;
        // Anything that is not the first colour is written as the second; no other colour can be
        // plotted on this path.
        surface_->SetRawPixel(X, Y, c == c1_ ? v1_ : v2_);
    }

  private:
    TCanvas* canvas_;
    TColor c1_, c2_;
    TGdiDib* surface_ = nullptr;
    bool none_ = false;
    std::vector<TRect> clips_;
    TRect box_;
    TPoint off_;
    uint32_t v1_ = 0, v2_ = 0;
};

} // namespace

// Relies on selectionWindowRect_ from an earlier outline drawing; DrawRecordDashes stores it for
// rectangles.
void TVelloraView::DrawSelectionGrid(TCanvas* Canvas) {
    DrawGridOver(Canvas, selectionWindowRect_);
}

void TVelloraView::DrawGridOver(TCanvas* Canvas, const TRect& Box) {
    const int rows = SelectionGridRows, cols = SelectionGridColumns;
    // A count of n gives n - 1 inner lines, so with both counts at 1 or less there is nothing to
    // draw and the pen stays untouched.
    if (!Canvas || (rows <= 1 && cols <= 1)) return;
    Canvas->Pen()->SetColor(SelectionGridColor);
    Canvas->Pen()->SetMode(pmCopy);
    Canvas->Pen()->SetStyle(psSolid);
    Canvas->Pen()->SetWidth(1);
    // Widened to 64 bits so that neither the differences nor their products with the line number
    // overflow.
    const int64_t x1 = Box.Left, y1 = Box.Top, x2 = Box.Right, y2 = Box.Bottom;
    for (int a = 1; a < rows; ++a) {
        // Multiplying before dividing keeps rounding from adding up: a height of 10 in 3 rows puts
        // the lines at offsets 3 and 6.
        const int y = int(y1 + (int64_t(a) * (y2 - y1)) / rows);
        Canvas->MoveTo(int(x1), y);
        Canvas->LineTo(int(x2), y);
    }
    for (int b = 1; b < cols; ++b) {
        const int x = int(x1 + (int64_t(b) * (x2 - x1)) / cols);
        Canvas->MoveTo(x, int(y1));
        Canvas->LineTo(x, int(y2));
    }
}

// Draws a grip on each point while collecting the extent in window coordinates, then uses that
// extent for the side grips and the grid. Break entries are not skipped here, so the record must
// be a plain shape; DrawSelectionOutline passes rectangles only.
void TVelloraView::DrawSelectionGripsOf(TVLSelectionPolygon* Rec, TCanvas* Canvas) {
    const TVLLayer* l = CurrentLayer();
    if (!l) return;
    TVLCanvas vc(Canvas);
    vc.Brush()->SetStyle(SelectionGripBrushStyle);
    vc.Brush()->SetColor(SelectionGripBrushColor);
    vc.Pen()->SetColor(SelectionGripPenColor);
    vc.Pen()->SetStyle(psSolid);
    vc.Pen()->SetMode(pmCopy);
    vc.Pen()->SetWidth(1);
    const int s = SelectionGripSize;
    auto grip = [&](int x, int y) {
        // The size is a half width: with 4 a grip reaches from x - 4 to x + 4.
        if (SelectionGripShape == 0)
            vc.Rectangle(x - s, y - s, x + s, y + s);
        else
            vc.Ellipse(x - s, y - s, x + s, y + s);
    };
    int x1 = INT32_MAX, y1 = INT32_MAX, x2 = INT32_MIN, y2 = INT32_MIN;
    for (const TPoint& p : Rec->Points) {
        const int x = l->LayerToWindowX(p.X), y = l->LayerToWindowY(p.Y);
        grip(x, y);
        x1 = std::min(x1, x);
        y1 = std::min(y1, y);
        x2 = std::max(x2, x);
        y2 = std::max(y2, y);
    }
    if (SelectionSideGrips) {
        const int mx = int((int64_t(x1) + x2) / 2), my = int((int64_t(y1) + y2) / 2);
        grip(mx, y1);
        grip(x1, my);
        grip(x2, my);
        grip(mx, y2);
    }
    DrawGridOver(Canvas, TRect(x1, y1, x2, y2));
}

// Dashes of four pixels in each colour, continued from line to line.
void TVelloraView::DrawRecordDashes(TVLSelectionPolygon* Rec, int Index, TCanvas* Canvas) {
    const TVLLayer* l = CurrentLayer();
    if (!l || !Rec->HasPixelBitmap || Rec->Points.empty()) return;
    // Starting at the phase is what moves the dashes between redraws. From 0 the pattern is four
    // pixels of Color1, then four of Color2; from 2 it opens with two of Color1 and then four of
    // Color2.
    Rec->DashCounter = Rec->Phase;
    TWindowPixels px(Canvas, Rec->Color1, Rec->Color2);
    auto plot = [&](int x, int y) {
        TColor c;
        if (Rec->DashCounter <= 3) {
            c = Rec->Color1;
        } else if (Rec->DashCounter <= 6) {
            c = Rec->Color2;
        } else {
            c = Rec->Color2;
            // The increment after the plot turns this into 0, which starts the next dash of
            // Color1.
            Rec->DashCounter = -1;
        }
        px.Plot(x, y, c);
        ++Rec->DashCounter;
    };
    auto line = [&](int ax, int ay, int bx, int by) { VLWalkLine(ax, ay, bx, by, plot); };
    auto event = [&](int point, int x, int y) {
        if (OnDrawPolygon) OnDrawPolygon(this, Rec->Points, point, Canvas, x, y);
    };
    if (Rec->IsRectangle()) {
        const int x1 = l->LayerToWindowX(Rec->Points[0].X),
                  y1 = l->LayerToWindowY(Rec->Points[0].Y);
        // Points 0 and 2 are opposite corners. The far edges are exclusive, so a right edge at
        // window x 50 is drawn at column 49, the last one inside the selection.
        const int x2 = l->LayerToWindowX(Rec->Points[2].X) - 1,
                  y2 = l->LayerToWindowY(Rec->Points[2].Y) - 1;
        line(x1, y1, x2, y1);
        event(1, x2, y1);
        line(x2, y1, x2, y2);
        event(2, x2, y2);
        line(x2, y2, x1, y2);
        event(3, x1, y2);
        // Back up to the first corner, which closes the outline.
        line(x1, y2, x1, y1);
        event(0, x1, y1);
        selectionWindowRect_ = TRect(x1, y1, x2, y2);
        // While the rubber rectangle is active DrawSelectionOutline draws no grips, and the grid
        // that comes with them is missing too, so it is drawn here.
        if (rubberActive_ || movingRectangle_) DrawGridOver(Canvas, selectionWindowRect_);
        return;
    }
    const auto& pts = Rec->Points;
    const size_t n = pts.size();
    // Index where the current polygon starts; each break moves it on. With A B C break D E F, the
    // line from C returns to index 0 and the one from F to index 4.
    size_t first = 0;
    for (size_t i = 0; i < n; ++i) {
        if (VLIsSelectionBreak(pts[i])) {
            first = i + 1;
            continue;
        }
        const bool last = i + 1 == n || VLIsSelectionBreak(pts[i + 1]);
        size_t j = i + 1;
        if (last) {
            // Each polygon closes at its break; the one being drawn stays open.
            if (i + 1 == n && drawingPolygon_ && Index == 0) break;
            j = first;
        }
        const int ax = l->LayerToWindowX(pts[i].X), ay = l->LayerToWindowY(pts[i].Y);
        const int bx = l->LayerToWindowX(pts[j].X), by = l->LayerToWindowY(pts[j].Y);
        line(ax, ay, bx, by);
        // Here the event gets the point where the line starts; the rectangle branch above reports
        // the corner where each line ends.
        if (OnDrawPolygon) OnDrawPolygon(this, Rec->Points, int(i), Canvas, ax, ay);
    }
}

// Goes through the records in order, advances their phase on timer ticks and draws each as mask
// ants or as dashes, with grips and centre cross where asked for. Record 0 is the view's own
// selection.
void TVelloraView::DrawSelectionOutline(bool FromTimer, bool CheckLock) {
    (void)CheckLock; // the framework canvas takes no locks of its own
    if (!HandleAllocated() || !HasPaintTarget() || !DisplaySelection || Designing()) return;
    TCanvas* canvas = Canvas();
    // The view's own record follows the view's options and colours.
    TVLSelectionPolygon* own = selPolys_[0].get();
    // Copied on every call, so values written directly to these fields of record 0 do not last;
    // the other records keep their own.
    own->Animated = SelectionOptions.Contains(vlsoAnimated);
    own->Sizeable = SelectionOptions.Contains(vlsoSizeable);
    own->ShowCenter = SelectionOptions.Contains(vlsoShowCenter);
    own->Color1 = SelectionColor1;
    own->Color2 = SelectionColor2;
    const TVLLayer* l = CurrentLayer();
    for (size_t i = 0; i < selPolys_.size(); ++i) {
        TVLSelectionPolygon* rec = selPolys_[i].get();
        if (!rec->Visible) continue;
        rec->Canvas = canvas;
        if (rec->Animated) {
            // Only the timer moves the dashes, so ordinary repaints leave them in place, and they
            // stand still while the user is drawing, resizing or moving something.
            if (FromTimer && !rubberActive_ && !ellipseActive_ && !drawingPolygon_ &&
                draggedGrip_ == 0 && moveState_ < 0) {
                rec->Phase = rec->Phase >= 9 ? 0 : rec->Phase + 1;
                ++antsPhase_;
            }
        }
        const TRect clip = canvas->ClipRect();
        // The phase has already advanced, so a hidden or locked view keeps its animation in step.
        // Skipping instead of returning also lets the timer update after the loop run.
        if (clip.IsEmpty() || paintLockCount_ > 0 || autoScrolling_ || !l) continue;
        if (rec->Sizeable && rec->IsRectangle() && !rubberActive_ && moveState_ == -1)
            DrawSelectionGripsOf(rec, canvas);
        // The mask's contour stands in for the dashed record only for the view's own selection,
        // and only when no selection tool is at work.
        const bool ants = i == 0 && !mask_->IsEmpty() && !SelectionToolActive();
        if (ants) {
            // OverlayTimerTick draws the outline again once the busy ticks have run out.
            if (PauseAntsWhileBusy && viewBusyTicks_ > 0) continue;
            const uint64_t t0 = GetTickCount64();
            DrawAnts(canvas, Unpack(l->DrawnRect), Unpack(l->DrawnSourceRect));
            const uint64_t took = GetTickCount64() - t0;
            // Waiting at least five times the drawing time keeps a slow outline from taking up the
            // thread: 100 ms of drawing gives an interval of 500 ms, while 20 ms stays at the
            // minimum of 210.
            if (overlayTimer_ && (Owner() || Parent()))
                overlayTimer_->SetInterval(uint32_t(std::max<uint64_t>(210, took * 5)));
        } else if (i != 0 || hasSelection_ || SelectionToolActive()) {
            // Record 0 needs a selection or an active tool to be drawn; further records are drawn
            // whenever they are visible.
            DrawRecordDashes(rec, int(i), canvas);
        }
        if (rec->ShowCenter && rec->Count() > 1) {
            int x1 = INT32_MAX, y1 = INT32_MAX, x2 = INT32_MIN, y2 = INT32_MIN;
            for (const TPoint& p : rec->Points) {
                // A break is a separator and not a position, so counting it would distort the box
                // whose centre is wanted.
                if (VLIsSelectionBreak(p)) continue;
                const int x = l->LayerToWindowX(p.X), y = l->LayerToWindowY(p.Y);
                x1 = std::min(x1, x);
                y1 = std::min(y1, y);
                x2 = std::max(x2, x);
                y2 = std::max(y2, y);
            }
            if (x2 > x1 && y2 > y1) {
                const int cx = x1 + ((x2 - x1) >> 1), cy = y1 + ((y2 - y1) >> 1);
                // The cross's dashes always start with the first colour.
                rec->DashCounter = 0;
                auto plot = [&](int x, int y) {
                    // Bit 2 of the counter changes every four pixels: counts 0 to 3 give Color1, 4
                    // to 7 Color2. The vertical arm continues the count of the horizontal one.
                    Canvas()->SetPixel(x, y, (rec->DashCounter++ & 4) ? rec->Color2 : rec->Color1);
                };
                VLWalkLine(cx - 11, cy, cx + 12, cy, plot);
                VLWalkLine(cx, cy - 11, cx, cy + 12, plot);
            }
        }
    }
    UpdateOverlayTimer();
}

// The ants, only their pixels, straight onto the window.
void TVelloraView::DrawAnts(TCanvas* Canvas, const TRect& Dest, const TRect& Src) {
    // Built with the same two colours that are handed to DrawOutline, since Plot can tell only
    // these apart.
    TWindowPixels px(Canvas, SelectionColor1, SelectionColor2);
    mask_->DrawOutline([&](int x, int y, TColor c) { px.Plot(x, y, c); }, Dest, Src,
                       SelectionColor1, SelectionColor2, antsPhase_, selectionWindowRect_);
}

// What is drawn here becomes part of the buffer, so a change to the fill or the marking shows only
// after the buffer is rendered again. Without a mask there is nothing to draw.
void TVelloraView::DrawSelectionIntoBuffer(TVLBitmap* Buffer) {
    if (!DisplaySelection || !Buffer || !hasSelection_ || mask_->IsEmpty()) return;
    const TVLLayer* l = CurrentLayer();
    if (!l || !selPolys_[0]->Visible) return;
    const TRect dest = Unpack(l->DrawnRect), src = Unpack(l->DrawnSourceRect);
    if (SelectionOptions.Contains(vlsoFilled)) mask_->DrawInverted(*Buffer, dest, src);
    if (SelectionOptions.Contains(vlsoMarkOuter))
        mask_->MarkOuter(*Buffer, dest, src, MarkOuterColor, MarkOuterAlpha);
}

// ---------------------------------------------------------------------------
// The rubber line of the polygon tool: an inverting line from the last
// entry to the mouse; drawing it again erases it.

void TVelloraView::DrawRubberLine(int x, int y) {
    TVLSelectionPolygon* rec = selPolys_[0].get();
    const TVLLayer* l = CurrentLayer();
    if (drawingLasso_ || rec->Points.empty() || !l || !HandleAllocated()) return;
    const TPoint last = rec->Points.back();
    // After a break the next polygon has no point yet from which a line could start.
    if (VLIsSelectionBreak(last)) return;
    TCanvas* c = Canvas();
    c->Pen()->SetMode(pmNot);
    c->Pen()->SetStyle(psSolid);
    c->Pen()->SetWidth(1);
    // Both ends are kept in window coordinates, so EraseRubberLine can retrace the same pixels
    // even if the mouse or the view has moved since.
    rubberFrom_ = TPoint(l->LayerToWindowX(last.X), l->LayerToWindowY(last.Y));
    rubberTo_ = TPoint(x, y);
    c->MoveTo(rubberTo_.X, rubberTo_.Y);
    c->LineTo(rubberFrom_.X, rubberFrom_.Y);
    // Left in the inverting mode, the shared pen would spoil whatever is drawn with it next.
    c->Pen()->SetMode(pmCopy);
    rubberLineShown_ = true;
}

void TVelloraView::EraseRubberLine() {
    // Inverting without a line on the window would draw one instead of removing it. Paint clears
    // the flag too, because the presented buffer has covered the line.
    if (!rubberLineShown_ || !HandleAllocated()) return;
    TCanvas* c = Canvas();
    c->Pen()->SetMode(pmNot);
    c->Pen()->SetStyle(psSolid);
    c->Pen()->SetWidth(1);
    // Same direction as in DrawRubberLine, because a line walked the other way may touch different
    // pixels and leave some inverted.
    c->MoveTo(rubberTo_.X, rubberTo_.Y);
    c->LineTo(rubberFrom_.X, rubberFrom_.Y);
    c->Pen()->SetMode(pmCopy);
    rubberLineShown_ = false;
}
