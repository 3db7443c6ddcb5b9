// TPoint, TSize and TRect with the framework's meaning.
//
// A TRect is Left, Top, Right, Bottom. Where GDI draws or fills a rectangle,
// Right and Bottom are exclusive (FillRect(10,10,20,20) covers 10 x 10
// pixels); the pack also uses "inclusive" rectangles in some places, and says
// so where it does. Width() and Height() are Right - Left and Bottom - Top.
#pragma once

#include <algorithm>
#include <cstdint>

struct TPoint {
    int X = 0;
    int Y = 0;
    constexpr TPoint() = default;
    constexpr TPoint(int x, int y) : X(x), Y(y) {}
    constexpr bool operator==(const TPoint&) const = default;
};

struct TSize {
    int cx = 0;
    int cy = 0;
    constexpr TSize() = default;
    constexpr TSize(int w, int h) : cx(w), cy(h) {}
    constexpr bool operator==(const TSize&) const = default;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Right = 0;
    int Bottom = 0;
    constexpr TRect() = default;
    constexpr TRect(int l, int t, int r, int b) : Left(l), Top(t), Right(r), Bottom(b) {}
    constexpr TRect(TPoint tl, TPoint br) : Left(tl.X), Top(tl.Y), Right(br.X), Bottom(br.Y) {}
    constexpr int Width() const { return Right - Left; }
    constexpr int Height() const { return Bottom - Top; }
    constexpr TPoint TopLeft() const { return {Left, Top}; }
    constexpr TPoint BottomRight() const { return {Right, Bottom}; }
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    constexpr bool operator==(const TRect&) const = default;
};

constexpr TRect Rect(int l, int t, int r, int b) { return {l, t, r, b}; }
constexpr TRect Bounds(int l, int t, int w, int h) { return {l, t, l + w, t + h}; }
constexpr TPoint Point(int x, int y) { return {x, y}; }

// Right and bottom exclusive, as GDI's PtInRect.
constexpr bool PtInRect(const TRect& r, TPoint p) {
    return p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom;
}

// GDI's IntersectRect: false and an empty (0,0,0,0) result when they miss.
constexpr bool IntersectRect(TRect& out, const TRect& a, const TRect& b) {
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
    if (r.IsEmpty()) {
        out = TRect{};
        return false;
    }
    out = r;
    return true;
}

// GDI's UnionRect: an empty operand does not count.
constexpr bool UnionRect(TRect& out, const TRect& a, const TRect& b) {
    if (a.IsEmpty()) { out = b.IsEmpty() ? TRect{} : b; return !b.IsEmpty(); }
    if (b.IsEmpty()) { out = a; return true; }
    out = TRect{std::min(a.Left, b.Left), std::min(a.Top, b.Top), std::max(a.Right, b.Right),
                std::max(a.Bottom, b.Bottom)};
    return true;
}

constexpr void OffsetRect(TRect& r, int dx, int dy) {
    r.Left += dx; r.Right += dx; r.Top += dy; r.Bottom += dy;
}

constexpr void InflateRect(TRect& r, int dx, int dy) {
    r.Left -= dx; r.Right += dx; r.Top -= dy; r.Bottom += dy;
}

// Orders the corners so Left <= Right and Top <= Bottom.
constexpr TRect NormalizeRect(const TRect& r) {
    return {std::min(r.Left, r.Right), std::min(r.Top, r.Bottom), std::max(r.Left, r.Right),
            std::max(r.Top, r.Bottom)};
}

// Double-precision point, for the anti-aliased paths.
struct TDPoint {
    double X = 0;
    double Y = 0;
};
