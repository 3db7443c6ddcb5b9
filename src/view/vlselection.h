// TVLSelectionPolygon: one list of selection outline points and how it is
// drawn.
//
// Invariants:
//  - Points are bitmap coordinates of the view's image; right and bottom
//    edges are exclusive (a rectangle from x1 to x2 covers columns x1..x2-1).
//  - The entry (kVLSelectionBreak, kVLSelectionBreak) separates one polygon
//    from the next in the same list; two breaks never follow each other.
//  - Once the record holds two entries, BoundsX1..BoundsY2 is the ordered box
//    of every entry added since (breaks aside); a record with one entry keeps
//    the bounds it had.
//  - Phase stays within 0..9.
#pragma once

#include <cstdint>
#include <vector>

#include "common/color.h"
#include "common/geometry.h"

class TCanvas;

// Separator entry of the selection polygon list: the start of a further
// polygon.
constexpr int kVLSelectionBreak = 1048575;

inline bool VLIsSelectionBreak(const TPoint& p) {
    return p.X == kVLSelectionBreak && p.Y == kVLSelectionBreak;
}

struct TVLSelectionPolygon {
    std::vector<TPoint> Points;
    int Count() const { return static_cast<int>(Points.size()); }
    int Capacity() const { return static_cast<int>(Points.capacity()); }
    TColor Color1 = clBlack;
    TColor Color2 = clWhite;
    bool Animated = false;
    int Phase = 0;
    int DashCounter = 0;
    TCanvas* Canvas = nullptr; // not owned: the view's window canvas
    int BoundsX1 = 0;
    int BoundsY1 = 0;
    int BoundsX2 = 0;
    int BoundsY2 = 0;
    bool Visible = true;
    bool Sizeable = false;
    bool ShowCenter = false;
    // Whether the view's outline pixel existed when the record was made; a
    // record without it draws no dashes.
    bool HasPixelBitmap = false;

    // Four entries whose edges, the closing one included, are alternately
    // vertical and horizontal.
    bool IsRectangle() const;
    // Appends a point and keeps the bounds (see the invariants).
    void AddPoint(int x, int y);
    // Appends a break unless the list is empty or already ends with one.
    void AddBreak();
    // Removes the last entry, then any breaks left at the end.
    void DropLastPoint();
    // Removes the last break and everything after it; false when there was no
    // break (the caller clears the whole list then).
    bool DropLastPolygonPart();
};

// Walks the line from (x1, y1) to (x2, y2) pixel by pixel, the end point
// excluded, as the desktop's line-walking service does.
template <typename F>
void VLWalkLine(int x1, int y1, int x2, int y2, F f) {
    const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
    const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    const int64_t n = adx > ady ? adx : ady;
    if (n == 0) return;
    // Each step moves one pixel along the major axis; the minor axis is
    // rounded to the nearest pixel of the ideal line.
    for (int64_t i = 0; i < n; ++i) {
        const int64_t ox = (dx * i * 2 + (dx >= 0 ? n : -n)) / (2 * n);
        const int64_t oy = (dy * i * 2 + (dy >= 0 ? n : -n)) / (2 * n);
        f(static_cast<int>(x1 + (adx >= ady ? (dx < 0 ? -i : i) : ox)),
          static_cast<int>(y1 + (ady > adx ? (dy < 0 ? -i : i) : oy)));
    }
}
