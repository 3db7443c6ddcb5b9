// Selection of vector objects: the object under a window point, the
// selection list and its events, grips, click and rectangle selection.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "canvas/vlcanvas.h"
#include "canvas/vlgdiplus.h"
#include "common/settings.h"
#include "common/vl_math.h"
#include "platform/forms/graphics.h"
#include "vect/vlvect.h"
#include "vect/vlvect_hittest.h"

namespace {

// Start value of the nearest-object search in ObjectAtPoint, the largest 32-bit integer. It comes
// back as the distance when no object was measured, and an object has to be nearer than this to be
// found.
constexpr double kNoDistance = 2147483647.0;

// These kinds are defined by two end points in a meaningful order, not by a box. They therefore
// get two end grips only, and rectangle selection has to sort their corners first.
bool IsLineKind(TVLVObjectKind k) {
    return k == vlkLine || k == vlkRuler || k == vlkLineLabel;
}

// Inclusive overlap of two intervals given in either order.
bool Overlap(int64_t a1, int64_t a2, int64_t b1, int64_t b2) {
    // The bounds are 64 bits wide so callers can pass open regions and sums without overflow.
    // Touching ends count: 0..10 and 20..10 overlap at 10.
    return std::min(a1, a2) <= std::max(b1, b2) && std::min(b1, b2) <= std::max(a1, a2);
}

// Either rectangle may be mirrored, since Overlap sorts each pair itself.
bool BoxesMeet(const TRect& a, const TRect& b) {
    return Overlap(a.Left, a.Right, b.Left, b.Right) && Overlap(a.Top, a.Bottom, b.Top, b.Bottom);
}

// Distance from a point to the box [l, r] x [t, b] (0 inside).
double BoxDistance(double px, double py, double l, double t, double r, double b) {
    // Needs l <= r and t <= b, so callers sort the corners first. For the box 0..10 by 0..10 and
    // the point (13, 14), dx is 3, dy is 4 and the result is 5.
    const double dx = std::max({0.0, l - px, px - r});
    const double dy = std::max({0.0, t - py, py - b});
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace

// --- coordinates ---

int TVelloraVect::LayerAtPoint(int X, int Y) {
    // A point on no layer is treated as lying on layer 0, so callers can use the result as an
    // index without testing for a negative value.
    const int li = FindLayerAt(X, Y, false);
    return li < 0 ? 0 : li;
}

TRect TVelloraVect::LayerWindowRect(int LayerIndex) const {
    // The image rectangle is also the answer for an index outside the layer list. GripAtPoint and
    // DrawSelectionGrips pass -1 on purpose when objects do not belong to layers.
    const TRect image(ImageOriginX(), ImageOriginY(), ImageOriginX() + VisibleImageWidth(),
                      ImageOriginY() + VisibleImageHeight());
    if (!objectsInLayers_ || LayerIndex < 0 || LayerIndex >= LayerCount()) return image;
    const TRect f = Layer(LayerIndex)->WindowFrame;
    // A layer that was never painted has no frame yet; layer 0 is shown
    // where the image is.
    if (f.Right <= f.Left || f.Bottom <= f.Top) return LayerIndex == 0 ? image : f;
    return f;
}

int TVelloraVect::WindowToObjectX(int LayerIndex, int x) const {
    // The range check matters because callers pass an object's stored Layer, which need not name
    // an existing layer. Such an object is converted as if it lay on the image itself.
    if (objectsInLayers_ && LayerIndex >= 0 && LayerIndex < LayerCount())
        return Layer(LayerIndex)->WindowToLayerX(x);
    return WindowToBitmapX(x);
}

int TVelloraVect::WindowToObjectY(int LayerIndex, int y) const {
    if (objectsInLayers_ && LayerIndex >= 0 && LayerIndex < LayerCount())
        return Layer(LayerIndex)->WindowToLayerY(y);
    return WindowToBitmapY(y);
}

int TVelloraVect::ObjectToWindowX(int LayerIndex, int x) const {
    // Makes the same choice between layer and image as WindowToObjectX. The two must stay in step,
    // or angle grips would be drawn and hit at a different place from the points they stand for.
    if (objectsInLayers_ && LayerIndex >= 0 && LayerIndex < LayerCount())
        return Layer(LayerIndex)->LayerToWindowX(x);
    return BitmapToWindowX(x);
}

int TVelloraVect::ObjectToWindowY(int LayerIndex, int y) const {
    if (objectsInLayers_ && LayerIndex >= 0 && LayerIndex < LayerCount())
        return Layer(LayerIndex)->LayerToWindowY(y);
    return BitmapToWindowY(y);
}

// --- distances ---

double TVelloraVect::ObjectDistance(const TVLVObjectRecord& r, int px, int py) const {
    // With a clear brush only the outline of a box, ellipse or closed polyline can be hit, unless
    // HitShapesFilled makes the inside count as well.
    const bool filled = r.BrushStyle != VLV_BRUSH_CLEAR || HitShapesFilled;
    const int w = r.PenWidth;
    auto lineValue = [&] {
        // Measures to the edge of the stroke, not to its centre line. With a pen of 6, a point 5
        // away gives 2 and a point 2 away gives 0. Widths of 0 and 1 are left as they are.
        double d = VLVSegmentDistance(px, py, r.X1, r.Y1, r.X2, r.Y2);
        if (w > 1) d = (w / 2.0 > d) ? 0 : d - w / 2.0;
        return d;
    };
    switch (r.Kind) {
    case vlkLine:
        return lineValue();
    case vlkLineLabel: {
        const TRect& b = r.LabelBox;
        // The nearer of line and label counts, so a click on the label finds the object even when
        // the line itself is far away.
        return std::min(lineValue(),
                        VLVRectDistance(px, py, b.Left, b.Top, b.Right, b.Bottom, true, 1));
    }
    case vlkBox:
        return VLVRectDistance(px, py, r.X1, r.Y1, r.X2, r.Y2, filled, w);
    case vlkEllipse:
        return VLVEllipseDistance(px, py, r.X1, r.Y1, r.X2, r.Y2, filled, w);
    case vlkArc:
        // Passing false keeps the inside of an arc from counting as a hit, whatever the brush or
        // HitShapesFilled says.
        return VLVEllipseDistance(px, py, r.X1, r.Y1, r.X2, r.Y2, false, w);
    case vlkBitmap: {
        const double d = VLVRectDistance(px, py, r.X1, r.Y1, r.X2, r.Y2, true, w);
        // The alpha test only refines a hit on the rectangle. Points outside keep their distance,
        // and so do bitmaps without a picture or an alpha channel.
        if (d != 0 || !BitmapAlphaHit) return d;
        TVLBitmap* b = PoolBitmap(r.BitmapIndex);
        if (!b || !b->HasAlphaChannel() || b->Width() <= 0 || b->Height() <= 0) return d;
        // The picture pixel under the point; a box of no width or height
        // shows its first column or row.
        auto pixel = [](int p, int a1, int a2, int n) {
            // The signed span makes this work for mirrored boxes too: with a1 = 100, a2 = 0, n =
            // 50 and p = 80 it gives -20 * 50 / -100 = 10. At p = a2 the value reaches n, which
            // the clamp brings back to n - 1.
            const double span = double(a2) - double(a1);
            if (span == 0) return 0;
            const double v = (double(p) - double(a1)) * n / span;
            return Clamp(Round(v), 0, n - 1);
        };
        const int bx = pixel(px, r.X1, r.X2, b->Width());
        const int by = pixel(py, r.Y1, r.Y2, b->Height());
        // A fully transparent pixel answers 1000 instead of a miss. Objects underneath can then
        // win, but the bitmap is still found when nothing is nearer and MaxHitDistance allows it.
        return b->AlphaChannel()->Pixel8(bx, by) != 0 ? 0 : 1000;
    }
    case vlkText:
    case vlkMemo:
    case vlkExtended:
        return VLVRectDistance(px, py, r.X1, r.Y1, r.X2, r.Y2, true, w);
    case vlkRuler:
        // The pen width is not taken off for rulers. DistanceLowerBound leaves it out for this
        // kind as well, and the two must agree.
        return VLVSegmentDistance(px, py, r.X1, r.Y1, r.X2, r.Y2);
    case vlkPolyline: {
        // Kept between calls only to reuse the memory, since this runs for many objects per mouse
        // event. It is cleared before use, so nothing carries over.
        thread_local std::vector<TPoint> pts;
        pts.clear();
        for (const TPoint& p : r.PolylinePoints) pts.push_back(MapPolylinePoint(r, p));
        if (r.PolylineClosed && filled && pts.size() >= 3) {
            const TRect& f = r.PolylineBounds;
            // A frame of no width or height uses scale 1, which avoids a division by zero.
            // MapPolylinePoint follows the same rule.
            const double sx =
                f.Right == f.Left ? 1.0 : (double(r.X2) - r.X1) / (double(f.Right) - f.Left);
            const double sy =
                f.Bottom == f.Top ? 1.0 : (double(r.Y2) - r.Y1) / (double(f.Bottom) - f.Top);
            // The inside test works on unrounded vertices, while MapPolylinePoint rounds to whole
            // pixels. With a frame of 0..3 on a box of 0..10, the vertex at 1 lies at 3.33 here
            // and at 3 in pts.
            thread_local std::vector<TDPoint> exact;
            exact.clear();
            for (const TPoint& p : r.PolylinePoints)
                exact.push_back(
                    TDPoint{r.X1 + (double(p.X) - f.Left) * sx, r.Y1 + (double(p.Y) - f.Top) * sy});
            if (VLVPointInPolygon(px, py, exact)) return 0;
        }
        return VLVPolylineDistance(px, py, pts, r.PolylineClosed, w);
    }
    case vlkAngle: {
        TPoint pts[3];
        size_t n = 0;
        for (const TPoint& p : r.AnglePoints) {
            // An angle still being placed is measured by the points set so far. The first unset
            // point ends the list, and only its X is looked at.
            if (p.X == VLV_POINT_NOT_SET) break;
            pts[n++] = p;
        }
        return VLVPolylineDistance(px, py, std::span<const TPoint>(pts, n), false, 1);
    }
    default:
        // Lies below any measured distance, which is why ObjectAtPoint keeps these kinds out of
        // its pruning test.
        return -1;
    }
}

namespace {

// A value no greater than the object's distance, from its box alone, so the
// exact rule runs only for objects that can still beat the best so far.
// Shapes that may leave the box are bounded by what they are drawn from
// (label boxes, angle points); kinds without a bound answer minus infinity.
double DistanceLowerBound(const TVLVObjectRecord& r, int px, int py) {
    // BoxDistance needs sorted edges, and the record's two points may come in any order.
    const double l = std::min(r.X1, r.X2), t = std::min(r.Y1, r.Y2);
    const double rr = std::max(r.X1, r.X2), b = std::max(r.Y1, r.Y2);
    // Half the pen width, limited by kVLVMaxHitPenWidth, by which the boxes of the closed shapes
    // are widened below. Too small a margin would make the bound exceed the true distance and hide
    // objects that should be hit.
    const int k = std::min(r.PenWidth, kVLVMaxHitPenWidth) / 2;
    // Mirrors the stroke reduction in ObjectDistance. The result may be negative, which is still a
    // valid lower bound; the caller raises it to 0.
    auto halfPen = [&](double d) { return r.PenWidth > 1 ? d - r.PenWidth / 2.0 : d; };
    switch (r.Kind) {
    case vlkLine:
        return halfPen(BoxDistance(px, py, l, t, rr, b));
    case vlkLineLabel: {
        const TRect lb = NormalizeRect(r.LabelBox);
        return std::min(halfPen(BoxDistance(px, py, l, t, rr, b)),
                        BoxDistance(px, py, lb.Left, lb.Top, lb.Right, lb.Bottom));
    }
    case vlkPolyline: {
        // The vertices map into the box only when they lie in their frame;
        // a frame that does not hold them (a damaged stream) gives no bound.
        const TRect& f = r.PolylineBounds;
        for (const TPoint& p : r.PolylinePoints)
            if (p.X < f.Left || p.X > f.Right || p.Y < f.Top || p.Y > f.Bottom)
                return -std::numeric_limits<double>::infinity();
        return halfPen(BoxDistance(px, py, l, t, rr, b));
    }
    case vlkAngle: {
        double al = INFINITY, at = INFINITY, ar = -INFINITY, ab = -INFINITY;
        for (const TPoint& p : r.AnglePoints) {
            if (p.X == VLV_POINT_NOT_SET) break;
            al = std::min(al, double(p.X));
            at = std::min(at, double(p.Y));
            ar = std::max(ar, double(p.X));
            ab = std::max(ab, double(p.Y));
        }
        // With no point placed, the box keeps its inverted infinite start values, so there is
        // nothing to bound.
        if (al > ar) return -std::numeric_limits<double>::infinity();
        return BoxDistance(px, py, al, at, ar, ab);
    }
    case vlkRuler:
        return BoxDistance(px, py, l, t, rr, b);
    case vlkBox:
    case vlkBitmap:
    case vlkText:
    case vlkMemo:
    case vlkExtended:
        return BoxDistance(px, py, l - k, t - k, rr + k, b + k);
    case vlkEllipse:
    case vlkArc:
        // Spoke distances are truncated to whole pixels.
        return BoxDistance(px, py, l - k, t - k, rr + k, b + k) - 1;
    default:
        return -std::numeric_limits<double>::infinity();
    }
}

} // namespace

int32_t TVelloraVect::ObjectAtPoint(int X, int Y, bool SelectableOnly) {
    double d;
    return ObjectAtPoint(X, Y, SelectableOnly, d);
}

int32_t TVelloraVect::ObjectAtPoint(int X, int Y, bool SelectableOnly, double& Distance) {
    // The search runs from the end of objectList_, the topmost object, down to the first. The
    // result is a handle, or VLV_ALL_OBJECTS when nothing qualifies, and Distance is in object
    // units rather than window pixels.
    Distance = kNoDistance;
    const int L = LayerAtPoint(X, Y);
    const int px = WindowToObjectX(L, X), py = WindowToObjectY(L, Y);

    // The visible region in object coordinates of L.
    int64_t left, top, right, bottom;
    if (objectsInLayers_) {
        // The layer's window rectangle is converted back to object coordinates. The ends may come
        // out reversed, which Overlap accepts.
        const TRect w = LayerWindowRect(L);
        left = WindowToObjectX(L, w.Left);
        top = WindowToObjectY(L, w.Top);
        right = WindowToObjectX(L, w.Right);
        bottom = WindowToObjectY(L, w.Bottom);
    } else {
        // A zoom of 0 or less counts as 100 percent. At 50 percent, an offset of 50 and a visible
        // width of 200 give the region from 100 to 500.
        const double zx = ZoomX() > 0 ? ZoomX() : 100, zy = ZoomY() > 0 ? ZoomY() : 100;
        left = Trunc64(ViewOffsetX() * 100.0 / zx);
        top = Trunc64(ViewOffsetY() * 100.0 / zy);
        right = Trunc64((double(ViewOffsetX()) + VisibleImageWidth()) * 100.0 / zx);
        bottom = Trunc64((double(ViewOffsetY()) + VisibleImageHeight()) * 100.0 / zy);
        // An edge of exactly 0 opens the region to the right or below instead of closing it, so a
        // view without a size does not rule objects out.
        if (right == 0) right = INT32_MAX;
        if (bottom == 0) bottom = INT32_MAX;
    }

    // The fast path skips the exact rule for objects whose box alone puts
    // them no nearer than the best so far; the reference path measures all.
    const bool prune = !VLFastPathsDisabled();
    double best = kNoDistance;
    int32_t result = VLV_ALL_OBJECTS;
    for (auto it = objectList_.rbegin(); it != objectList_.rend(); ++it) {
        const TVLVObjectRecord& r = *heap_[*it];
        if (objectsInLayers_ && r.Layer != L) continue;
        if (!r.Style.Contains(vlvsVisible)) continue;
        if (SelectableOnly && !r.Style.Contains(vlvsSelectable)) continue;
        // Objects whose box lies outside the visible region are passed over, so a click cannot
        // pick something scrolled out of view just because it is nearest.
        if (!Overlap(r.X1, r.X2, left, right) || !Overlap(r.Y1, r.Y2, top, bottom)) continue;
        // Distances of every kind but none are never negative: once a hit
        // at 0 is found, nothing below it can replace it.
        if (prune && r.Kind >= vlkLine && r.Kind <= vlkExtended &&
            std::max(DistanceLowerBound(r, px, py), 0.0) >= best)
            continue;
        const double d = ObjectDistance(r, px, py);
        // The strict comparison lets the topmost object win a tie, because it was visited first.
        if (d < best) {
            best = d;
            result = *it;
        }
    }
    Distance = best;
    // MaxHitDistance is given in window pixels and converted by the horizontal zoom: 5 pixels at
    // 200 percent allow 2.5 object units. A negative value switches the limit off. Distance is
    // already set, so the caller can read it even when the object is refused.
    if (MaxHitDistance >= 0 && ZoomX() > 0 && best > MaxHitDistance * 100.0 / ZoomX())
        return VLV_ALL_OBJECTS;
    return result;
}

// --- grips ---

TRect TVelloraVect::GripBox(const TVLVObjectRecord& r) const {
    // The corners are not sorted: Left and Top belong to the record's first point and Right and
    // Bottom to its second, so a grip stays tied to its point when the box is mirrored.
    TRect b(MapX(r, r.X1, 1, true), MapY(r, r.Y1, 1, true), MapX(r, r.X2, 1, true),
            MapY(r, r.Y2, 1, true));
    if (r.Kind == vlkBitmap && zoomObjectsWidth_) {
        // On a zoomed bitmap the last column covers several window pixels, so the edge is taken
        // just before the next column. At 400 percent, column 9 starts at 36 and column 10 at 40,
        // which puts the edge at 39.
        if (ZoomX() != 100) b.Right = MapX(r, r.X2 + 1, 1, true) - 1;
        if (ZoomY() != 100) b.Bottom = MapY(r, r.Y2 + 1, 1, true) - 1;
    }
    return b;
}

int TVelloraVect::GripAtPoint(int X, int Y, int& Grip) {
    // The result is a position in the selection, not a handle, and the first selected object with
    // a usable grip wins. Later tests may replace the grip found by earlier ones, so their order
    // is part of the rule.
    Grip = vlvgNone;
    const int L = LayerAtPoint(X, Y);
    const int rad = ObjGripRadius;
    auto hit = [&](int64_t gx, int64_t gy) {
        // The area is half open: a radius of 4 around 10 accepts 6 to 13. A radius of 0 accepts
        // nothing.
        return gx - rad <= X && X < gx + rad && gy - rad <= Y && Y < gy + rad;
    };
    for (int i = 0; i < SelectedObjCount(); ++i) {
        const TVLVObjectRecord& r = *heap_[selection_[size_t(i)]];
        if (objectsInLayers_ && r.Layer != L) continue;
        const TRect b = GripBox(r);
        if (!BoxesMeet(b, LayerWindowRect(objectsInLayers_ ? L : -1))) continue;
        const int64_t midX = (int64_t(b.Left) + b.Right) / 2,
                      midY = (int64_t(b.Top) + b.Bottom) / 2;
        int g = vlvgNone;
        if (hit(b.Left, b.Top)) {
            g = vlvgTopLeft;
        } else if (hit(b.Right, b.Bottom)) {
            g = vlvgBottomRight;
        } else if (!MoveByCenterGrip) {
            const int px = WindowToObjectX(r.Layer, X), py = WindowToObjectY(r.Layer, Y);
            if (ObjectDistance(r, px, py) < BodyHitDistance) g = vlvgMove;
        } else {
            const TRect n = NormalizeRect(b);
            // Must stay the same formula as in DrawSelectionGrips, so that the diamond is hit
            // where it is drawn. A box from 10 to 20 has its centre at 15.
            if (hit((int64_t(n.Right) - n.Left + 1) / 2 + n.Left,
                    (int64_t(n.Bottom) - n.Top + 1) / 2 + n.Top))
                g = vlvgMove;
        }
        // Runs after the body test, so a corner or side grip replaces a plain move.
        if (!IsLineKind(r.Kind)) {
            if (hit(b.Right, b.Top))
                g = vlvgTopRight;
            else if (hit(b.Left, b.Bottom))
                g = vlvgBottomLeft;
            else if (hit(b.Left, midY))
                g = vlvgLeftSide;
            else if (hit(b.Right, midY))
                g = vlvgRightSide;
            else if (hit(midX, b.Top))
                g = vlvgTopSide;
            else if (hit(midX, b.Bottom))
                g = vlvgBottomSide;
        }
        if (r.Kind == vlkAngle) {
            g = vlvgMove;
            // Counting down lets the lowest-numbered point win where points coincide. Adding k
            // relies on the three angle grip codes being consecutive.
            for (int k = 2; k >= 0; --k) {
                const TPoint& p = r.AnglePoints[k];
                if (hit(ObjectToWindowX(r.Layer, p.X), ObjectToWindowY(r.Layer, p.Y)))
                    g = vlvgAnglePoint1 + k;
            }
        }
        if (r.Kind == vlkLineLabel) {
            const int px = WindowToObjectX(r.Layer, X), py = WindowToObjectY(r.Layer, Y);
            const TRect& lb = r.LabelBox;
            // The label acts as a handle for the line's second point.
            if (px >= lb.Left && px <= lb.Right && py >= lb.Top && py <= lb.Bottom)
                g = vlvgBottomRight;
        }
        // The order matters. Without vlvsSizeable any grip becomes a move, and only then does a
        // missing vlvsMoveable cancel moves, so an object with neither style yields no grip. One
        // that is sizeable but not moveable keeps its sizing grips.
        if (!r.Style.Contains(vlvsSizeable) && g != vlvgNone) g = vlvgMove;
        if (!r.Style.Contains(vlvsMoveable) && g == vlvgMove) g = vlvgNone;
        if (g != vlvgNone) {
            Grip = g;
            return i;
        }
    }
    return VLV_NO_OBJECT;
}

void TVelloraVect::SetObjGripImage(TPicture* Picture) {
    if (Picture)
        objGripImage_->Assign(*Picture);
    else
        objGripImage_->Clear();
    // The hit radius follows the picture: 12 by 8 gives 6. Clearing the picture leaves the radius
    // at its last value.
    if (objGripImage_->Graphic())
        ObjGripRadius = std::max(objGripImage_->Width(), objGripImage_->Height()) / 2;
}

void TVelloraVect::DrawOneGrip(TVLCanvas& Cv, int x, int y, bool Diamond) {
    // Grips of far-away corners are off the window anyway; the clamp keeps
    // their rectangles in range.
    x = Clamp(x, -(1 << 28), 1 << 28);
    y = Clamp(y, -(1 << 28), 1 << 28);
    // A picture replaces the configured shape, the centre diamond included. The radius is set
    // again here because GripAtPoint uses it for hit testing.
    if (TGraphic* g = objGripImage_->Graphic()) {
        const int w = objGripImage_->Width(), h = objGripImage_->Height();
        ObjGripRadius = std::max(w, h) / 2;
        Cv.Canvas()->Draw(x - w / 2, y - h / 2, g);
        return;
    }
    TVLPen* pen = Cv.Pen();
    pen->SetWidth(float(objGripPen_->Width()));
    pen->SetColor(objGripPen_->Color());
    pen->SetStyle(objGripPen_->Style());
    pen->SetMode(objGripPen_->Mode());
    pen->SetTransparency(180);
    Cv.Brush()->SetColor(objGripBrush_->Color());
    Cv.Brush()->SetStyle(objGripBrush_->Style());
    Cv.Brush()->SetTransparency(180);
    const int r = ObjGripRadius;
    if (Diamond) {
        pen->SetWidth(1);
        Cv.MoveTo(x, y - r);
        Cv.LineTo(x + r, y);
        Cv.LineTo(x, y + r);
        Cv.LineTo(x - r, y);
        Cv.LineTo(x, y - r);
    } else if (ObjGripShape == vlgsSquare) {
        Cv.Rectangle(x - r, y - r, x + r, y + r);
    } else if (ObjGripShape == vlgsCircle) {
        Cv.Ellipse(x - r, y - r, x + r, y + r);
    }
}

void TVelloraVect::DrawSelectionGrips(TCanvas* Canvas) {
    if (!Canvas) return;
    // Works on a copy of the selection and checks that each handle is live before using its
    // record.
    const std::vector<int32_t> sel = selection_;
    for (int32_t h : sel) {
        if (!IsLiveHandle(h)) continue;
        const TVLVObjectRecord& r = *heap_[h];
        // Only the drawing is suppressed; GripAtPoint does not look at this style, so the grips
        // still react.
        if (r.Style.Contains(vlvsNoGrips)) continue;
        const TRect b = GripBox(r);
        if (!BoxesMeet(b, LayerWindowRect(objectsInLayers_ ? r.Layer : -1))) continue;
        TVLCanvas cv(Canvas, GdiPlusInUse(), true);
        if (r.Style.Contains(vlvsSelectable)) {
            if (r.Kind == vlkAngle) {
                for (const TPoint& p : r.AnglePoints)
                    DrawOneGrip(cv, ObjectToWindowX(r.Layer, p.X), ObjectToWindowY(r.Layer, p.Y),
                                false);
            } else {
                DrawOneGrip(cv, b.Left, b.Top, false);
                DrawOneGrip(cv, b.Right, b.Bottom, false);
                if (!IsLineKind(r.Kind)) {
                    const int midX = int((int64_t(b.Left) + b.Right) / 2);
                    const int midY = int((int64_t(b.Top) + b.Bottom) / 2);
                    DrawOneGrip(cv, b.Right, b.Top, false);
                    DrawOneGrip(cv, b.Left, b.Bottom, false);
                    DrawOneGrip(cv, b.Left, midY, false);
                    DrawOneGrip(cv, b.Right, midY, false);
                    DrawOneGrip(cv, midX, b.Top, false);
                    DrawOneGrip(cv, midX, b.Bottom, false);
                }
            }
        }
        if (MoveByCenterGrip) {
            const TRect n = NormalizeRect(b);
            DrawOneGrip(cv, int((int64_t(n.Right) - n.Left + 1) / 2 + n.Left),
                        int((int64_t(n.Bottom) - n.Top + 1) / 2 + n.Top), true);
        }
    }
}

// --- click and rectangle selection ---

void TVelloraVect::SelectAtPoint(TShiftState Shift, int X, int Y, bool DeferIfSelected) {
    // A plain click selects the object under the point with its group and drops the rest. With
    // Shift it toggles that object and leaves the others selected.
    const bool shift = Shift.Contains(ssShift);
    double d = 0;
    const int32_t c = ObjectAtPoint(X, Y, true, d);
    // User deselection events come before the list changes.
    auto userDeselectAll = [&](int32_t except) {
        // The list is copied because a handler may change the selection while the events are being
        // raised.
        const std::vector<int32_t> sel = selection_;
        for (int32_t h : sel)
            if (h != except && OnUserDeselectObject) OnUserDeselectObject(this, h);
    };
    if (c == VLV_ALL_OBJECTS) {
        // A Shift click on empty space keeps the selection, so a near miss does not lose it.
        if (!shift) {
            userDeselectAll(-1);
            DeselectAllObjs();
        }
        return;
    }
    const bool s = IsObjSelected(c);
    // Pressing on an object that is already selected can be put off: the selection stays as it is
    // and the flag records it. Acting at once would drop the other selected objects.
    deferredSelection_ = s && selectOnMouseDown_ && DeferIfSelected;
    if (deferredSelection_) return;
    DrawSelectionGrips(Canvas());
    if (!s) {
        if (!shift) {
            userDeselectAll(-1);
            DeselectAllObjs();
        }
        SelectObj(c, true);
        if (OnUserSelectObject) OnUserSelectObject(this, c);
    } else if (shift) {
        if (OnUserDeselectObject) OnUserDeselectObject(this, c);
        DeselectObj(c, true);
    } else {
        // The clicked object stays selected, so it gets neither a user deselect nor a user select
        // event. The list is still rebuilt, which leaves that object and its group.
        userDeselectAll(c);
        DeselectAllObjs();
        SelectObj(c, true);
    }
    DrawSelectionGrips(Canvas());
}

void TVelloraVect::SelectObjsInRect(int Left, int Top, int Right, int Bottom) {
    // The bounds are in object coordinates, with Left <= Right and Top <= Bottom. Only objects
    // wholly inside are taken, but their group comes along even from outside. The existing
    // selection is kept, and OnSelectObject is not raised here.
    const std::vector<int32_t> list = objectList_;
    for (int32_t h : list) {
        const TVLVObjectRecord& r = *heap_[h];
        TRect b(r.X1, r.Y1, r.X2, r.Y2);
        if (IsLineKind(r.Kind) || r.Kind == vlkPolyline || r.Kind == vlkAngle) b = NormalizeRect(b);
        if (b.Left >= Left && b.Right <= Right && b.Top >= Top && b.Bottom <= Bottom &&
            !IsObjSelected(h))
            AddToSelection(h, true);
    }
}
