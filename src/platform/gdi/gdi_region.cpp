// TGdiRegion: rectangle-list regions kept in canonical y-x banded form, so
// equal areas compare equal and the clip walk can stop at the first band
// below a row.
#include <algorithm>

#include "platform/gdi/gdi.h"

namespace {

using Intervals = std::vector<std::pair<int, int>>;

// The merged x intervals of the rectangles that cover the band [y0, y1).
Intervals BandIntervals(const std::vector<TRect>& rects, int y0, int y1) {
    // The band must not be split by any rectangle's top or bottom edge. A rectangle covering only
    // part of it fails the test and contributes nothing.
    Intervals iv;
    for (const TRect& r : rects)
        if (r.Top <= y0 && r.Bottom >= y1 && r.Left < r.Right) iv.push_back({r.Left, r.Right});
    std::sort(iv.begin(), iv.end());
    Intervals out;
    for (auto& p : iv) {
        // Touching intervals merge as well as overlapping ones: [0, 5) and [5, 8) become [0, 8).
        // The max keeps the longer end when one interval lies inside the other.
        if (!out.empty() && p.first <= out.back().second)
            out.back().second = std::max(out.back().second, p.second);
        else
            out.push_back(p);
    }
    return out;
}

bool Apply(int mode, bool a, bool b) {
    switch (mode) {
    case RGN_AND:
        return a && b;
    case RGN_OR:
        return a || b;
    case RGN_XOR:
        return a != b;
    case RGN_DIFF:
        return a && !b;
    default:
        return a; // RGN_COPY
    }
}

Intervals CombineIntervals(const Intervals& a, const Intervals& b, int mode) {
    // Every interval end from both lists becomes a cut, so between neighbouring cuts membership in
    // a and b is constant and testing the left end decides the whole piece.
    std::vector<int> xs;
    for (auto& p : a) {
        xs.push_back(p.first);
        xs.push_back(p.second);
    }
    for (auto& p : b) {
        xs.push_back(p.first);
        xs.push_back(p.second);
    }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    auto inside = [](const Intervals& iv, int x) {
        for (auto& p : iv)
            if (x >= p.first && x < p.second) return true;
        return false;
    };
    // Kept pieces that touch are joined again. For RGN_DIFF of [0, 10) and [4, 6) the cuts are 0,
    // 4, 6, 10 and the result is [0, 4) and [6, 10).
    Intervals out;
    for (size_t i = 0; i + 1 < xs.size(); ++i) {
        int x0 = xs[i], x1 = xs[i + 1];
        if (!Apply(mode, inside(a, x0), inside(b, x0))) continue;
        if (!out.empty() && out.back().second == x0)
            out.back().second = x1;
        else
            out.push_back({x0, x1});
    }
    return out;
}

std::vector<TRect> Banded(const std::vector<TRect>& a, const std::vector<TRect>& b, int mode) {
    // Tops and bottoms of both lists cut the plane into bands that no rectangle edge crosses,
    // which is what BandIntervals relies on.
    std::vector<int> ys;
    for (const TRect& r : a)
        if (!r.IsEmpty()) {
            ys.push_back(r.Top);
            ys.push_back(r.Bottom);
        }
    for (const TRect& r : b)
        if (!r.IsEmpty()) {
            ys.push_back(r.Top);
            ys.push_back(r.Bottom);
        }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<TRect> out;
    Intervals prev;
    size_t prevStart = 0;
    int prevBottom = 0;
    bool havePrev = false;
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        int y0 = ys[i], y1 = ys[i + 1];
        Intervals iv = CombineIntervals(BandIntervals(a, y0, y1), BandIntervals(b, y0, y1), mode);
        // An empty band leaves a gap, so the next band has to start fresh rectangles.
        if (iv.empty()) {
            havePrev = false;
            continue;
        }
        // Coalesce with the band above when it has the same spans and touches.
        if (havePrev && prevBottom == y0 && iv == prev) {
            // The rectangles from prevStart to the end of the list are exactly the last band's, so
            // moving their bottoms extends that band without adding rectangles.
            for (size_t k = prevStart; k < out.size(); ++k) out[k].Bottom = y1;
            prevBottom = y1;
            continue;
        }
        // Taken before the pushes, so that it indexes the first rectangle of the new band.
        prevStart = out.size();
        for (auto& p : iv) out.push_back({p.first, y0, p.second, y1});
        prev = std::move(iv);
        prevBottom = y1;
        havePrev = true;
    }
    return out;
}

} // namespace

TGdiRegion::TGdiRegion(const TRect& r) {
    if (!r.IsEmpty()) rects_.push_back(r);
}

TGdiRegion TGdiRegion::FromRects(const std::vector<TRect>& rects) {
    TGdiRegion g;
    // A union with an empty list puts arbitrary input into canonical form: overlaps, empty
    // rectangles and input order disappear. Two 10 x 10 squares stacked edge to edge become one 10
    // x 20 rectangle.
    g.rects_ = Banded(rects, {}, RGN_OR);
    return g;
}

TRect TGdiRegion::Box() const {
    if (rects_.empty()) return {};
    TRect b = rects_[0];
    for (const TRect& r : rects_) {
        b.Left = std::min(b.Left, r.Left);
        b.Top = std::min(b.Top, r.Top);
        b.Right = std::max(b.Right, r.Right);
        b.Bottom = std::max(b.Bottom, r.Bottom);
    }
    return b;
}

int TGdiRegion::Kind() const {
    if (rects_.empty()) return NULLREGION;
    // The count is meaningful because the list is canonical: a plain rectangle is never stored as
    // several pieces.
    return rects_.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool TGdiRegion::Contains(int x, int y) const {
    for (const TRect& r : rects_)
        if (PtInRect(r, {x, y})) return true;
    return false;
}

bool TGdiRegion::Intersects(const TRect& q) const {
    TRect t;
    for (const TRect& r : rects_)
        if (IntersectRect(t, r, q)) return true;
    return false;
}

void TGdiRegion::Offset(int dx, int dy) {
    // Moving all rectangles by the same amount keeps their order and banding, so no rebuild is
    // needed.
    for (TRect& r : rects_) OffsetRect(r, dx, dy);
}

int TGdiRegion::Combine(const TGdiRegion& a, const TGdiRegion& b, int mode) {
    // An unknown mode leaves the region as it was.
    if (mode < RGN_AND || mode > RGN_COPY) return RGN_ERROR;
    // A copy ignores b. In the other modes Banded builds a separate list before the assignment, so
    // this region may itself be a or b.
    if (mode == RGN_COPY)
        rects_ = a.rects_;
    else
        rects_ = Banded(a.rects_, b.rects_, mode);
    return Kind();
}
