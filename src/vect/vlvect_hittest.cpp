/*
 * Answers hit tests by breaking an outline into straight segments and keeping the smallest
 * distance that SegDist reports. The rectangle and ellipse walks repeat this for a range of pen
 * offsets, while the polyline is walked once and has half the pen width taken off at the end. The
 * polygon test and the angle snap stand apart and measure no segments. No state is shared, so each
 * result depends on the arguments alone.
 */
#include "vect/vlvect_hittest.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {

// Segment distance on integral doubles: offsets applied to 32-bit
// coordinates stay exact here, where int arithmetic could wrap.
double SegDist(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    if (dx == 0 && dy == 0) {
        const double d = std::hypot(px - ax, py - ay);
        return std::isfinite(d) ? d : kVLVFarAway;
    }
    const double len2 = dx * dx + dy * dy;
    // t is the projection of the point along the segment, 0 at a and 1 at b. For (5, 3) against
    // (0, 0)-(10, 0) it is 0.5, and the cross product below gives 30 / 10 = 3.
    const double t = ((px - ax) * dx + (py - ay) * dy) / len2;
    if (!std::isfinite(t)) return kVLVFarAway;
    auto toEnd = [&](double ex, double ey) {
        if (std::fabs(ex) > 45000 || std::fabs(ey) > 45000) return kVLVFarAway;
        return std::hypot(ex, ey);
    };
    if (t > 1) return toEnd(px - bx, py - by);
    if (t < 0) return toEnd(px - ax, py - ay);
    const double d = std::fabs((px - ax) * dy - (py - ay) * dx) / std::sqrt(len2);
    return std::isfinite(d) ? d : kVLVFarAway;
}

// The pen offsets of the rectangle and ellipse rules: -(w div 2)..w div 2.
void PenOffsets(int w, int& lo, int& hi) {
    // Widths 0 and 1 give the single offset 0, width 4 gives the five offsets -2..2.
    w = std::min(w, kVLVMaxHitPenWidth);
    lo = -(w / 2);
    hi = w / 2;
}

} // namespace

double VLVSegmentDistance(int px, int py, int ax, int ay, int bx, int by) {
    return SegDist(px, py, ax, ay, bx, by);
}

double VLVRectDistance(int px, int py, int x1, int y1, int x2, int y2, bool filled, int w) {
    int lo, hi;
    PenOffsets(w, lo, hi);
    double best = 2147483647.0;
    const double X = px, Y = py;
    for (int h = lo; h <= hi; ++h) {
        const double l = double(x1) + h, t = double(y1) + h, r = double(x2) + h, b = double(y2) + h;
        // This test needs x1 <= x2 and y1 <= y2; with swapped corners a filled rectangle is
        // measured by its outline.
        if (filled && l <= X && X <= r && t <= Y && Y <= b) return 0;
        best = std::min({best, SegDist(X, Y, l, t, r, t), SegDist(X, Y, r, t, r, b),
                         SegDist(X, Y, r, b, l, b), SegDist(X, Y, l, b, l, t)});
    }
    return best;
}

double VLVEllipseDistance(int px, int py, int x1, int y1, int x2, int y2, bool filled, int w) {
    int lo, hi;
    PenOffsets(w, lo, hi);
    double best = 2147483647.0;
    const int64_t hw = (int64_t(x2) - x1) / 2, hh = (int64_t(y2) - y1) / 2;
    // The point relative to the centre.
    const double X = double(px) - double(int64_t(x1) + hw);
    const double Y = double(py) - double(int64_t(y1) + hh);
    for (int h = lo; h <= hi; ++h) {
        const double rx = double(hw + h), ry = double(hh + h);
        const double m = std::trunc(2.0 * std::numbers::pi * std::min(rx, ry));
        // The step count follows the smaller radius: radii of 50 give 314 spokes when filled and
        // 314 / 8 = 39 chords otherwise. A zero or negative radius ends at the minimum of 2.
        int64_t n = std::isfinite(m) ? int64_t(std::clamp(m, -1e12, 1e12)) : 2;
        if (!filled) n /= 8;
        n = std::clamp<int64_t>(n, 2, kVLVMaxEllipseSteps);
        double qx = rx, qy = 0; // Q_0
        for (int64_t t = 1; t < n; ++t) {
            const double a = 2.0 * std::numbers::pi * double(t) / double(n);
            const double nx = std::trunc(std::cos(a) * rx), ny = std::trunc(std::sin(a) * ry);
            // Truncation makes a point less than one pixel from a spoke count as a hit with
            // distance 0.
            const double d =
                filled ? std::trunc(SegDist(X, Y, 0, 0, nx, ny)) : SegDist(X, Y, qx, qy, nx, ny);
            best = std::min(best, d);
            qx = nx;
            qy = ny;
        }
    }
    return best;
}

double VLVPolylineDistance(int px, int py, std::span<const TPoint> pts, bool closed, int w) {
    if (pts.empty()) return kVLVFarAway;
    double d;
    if (pts.size() == 1) {
        d = SegDist(px, py, pts[0].X, pts[0].Y, pts[0].X, pts[0].Y);
    } else {
        d = 2147483647.0;
        for (size_t i = 1; i < pts.size(); ++i)
            d = std::min(d, SegDist(px, py, pts[i - 1].X, pts[i - 1].Y, pts[i].X, pts[i].Y));
        if (closed)
            d = std::min(d, SegDist(px, py, pts.back().X, pts.back().Y, pts[0].X, pts[0].Y));
    }
    // A wide pen covers half its width on each side of the axis: one
    // subtraction, whatever the width.
    if (w > 1) d = (w / 2.0 > d) ? 0 : d - w / 2.0;
    return d;
}

bool VLVPointInPolygon(double px, double py, std::span<const TDPoint> pts) {
    bool in = false;
    const size_t n = pts.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const TDPoint& a = pts[i];
        const TDPoint& b = pts[j];
        // The half-open comparison counts a vertex lying on the ray for one side only, and it
        // rules out a.Y == b.Y, so the division below cannot be by zero.
        if ((a.Y > py) != (b.Y > py)) {
            const double xc = (b.X - a.X) * (py - a.Y) / (b.Y - a.Y) + a.X;
            if (px < xc) in = !in;
        }
    }
    return in;
}

void VLVSnapToAngle(int ax, int ay, int& qx, int& qy) {
    const int64_t sx = int64_t(ax) - qx, sy = int64_t(ay) - qy;
    const int64_t dx = std::llabs(sx), dy = std::llabs(sy);
    if (dy > dx + 30) {
        qx = ax;
        return;
    }
    if (dy < dx - 30) {
        qy = ay;
        return;
    }
    // Inside the band one coordinate moves by the difference of the deltas. With the anchor at (0,
    // 0), the point (50, 40) has k = 10 and becomes (50, 50).
    const int64_t k = std::llabs(dx - dy);
    auto add = [](int& v, int64_t d) {
        v = int(std::clamp<int64_t>(int64_t(v) + d, INT32_MIN, INT32_MAX));
    };
    if (sx < 0 && sy < 0) {
        if (dy > dx)
            add(qx, k);
        else
            add(qy, k);
    } else if (sx > 0 && sy > 0) {
        if (dy > dx)
            add(qy, k);
        else
            add(qx, k);
    } else if (sx > 0) {
        if (dy > dx)
            add(qx, -k);
        else
            add(qy, k);
    } else if (sy > 0) {
        if (dy > dx)
            add(qx, k);
        else
            add(qy, -k);
    }
}
