#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "platform/forms/graphics.h"

namespace {

// The mask as rows of '#' (selected) and '.', top row first.
std::vector<std::string> Picture(TVLMask& m) {
    std::vector<std::string> rows;
    for (int y = 0; y < m.Height(); ++y) {
        std::string r;
        for (int x = 0; x < m.Width(); ++x) r += m.GetPixel(x, y) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

void ExpectBounds(const TVLMask& m, int x1, int y1, int x2, int y2) {
    EXPECT_EQ(m.X1, x1);
    EXPECT_EQ(m.Y1, y1);
    EXPECT_EQ(m.X2, x2);
    EXPECT_EQ(m.Y2, y2);
}

} // namespace

TEST(Mask, StorageIsBottomUpMsbFirst) {
    TVLMask m(10, 3, 1);
    EXPECT_EQ(m.RowLength(), 4);
    EXPECT_FALSE(m.HasBits());
    m.SetPixel(0, 0, 1);
    m.SetPixel(9, 2, 1);
    ASSERT_TRUE(m.HasBits());
    const uint8_t* bits = m.Bits();
    EXPECT_EQ(bits[2 * 4 + 0], 0x80); // image row 0 is the last stored row
    EXPECT_EQ(bits[0 * 4 + 1], 0x40); // column 9 is bit 6 of byte 1
    EXPECT_EQ(m.RowAddress(0), bits + 8);
    ExpectBounds(m, 0, 0, 9, 2);
    EXPECT_TRUE(m.IsSelected(9, 2));
    EXPECT_EQ(m.GetPixel(-1, 0), 0);
    m.SetPixel(10, 0, 1); // outside: nothing
    ExpectBounds(m, 0, 0, 9, 2);

    TVLMask g(5, 2, 8);
    EXPECT_EQ(g.RowLength(), 8);
    g.SetPixel(1, 1, 128);
    EXPECT_EQ(g.GetPixel(1, 1), 128);
    EXPECT_EQ(g.Bits()[1], 128);
}

TEST(Mask, FillSpanClampsAndClipsRows) {
    TVLMask m(20, 4, 1);
    EXPECT_EQ(m.FillSpan(1, -5, 1, 3), 4);
    EXPECT_EQ(m.FillSpan(1, 17, 1, 40), 3);
    EXPECT_EQ(m.FillSpan(1, 5, 1, 4), 0);
    // A row outside the mask writes nothing (it is not moved onto an edge row).
    EXPECT_EQ(m.FillSpan(1, 0, -1, 19), 0);
    EXPECT_EQ(m.FillSpan(1, 0, 4, 19), 0);
    EXPECT_EQ(Picture(m)[1], "####.............###");
    EXPECT_EQ(Picture(m)[0], "....................");
    EXPECT_EQ(m.FillSpan(0, 1, 1, 2), 2);
    EXPECT_EQ(Picture(m)[1], "#..#.............###");
    // Any value other than 1 clears a 1-bit span.
    EXPECT_EQ(m.FillSpan(2, 17, 1, 17), 1);
    EXPECT_EQ(Picture(m)[1], "#..#..............##");
}

TEST(Mask, RectanglePolygonFillsExclusiveEdges) {
    TVLMask m(30, 30, 1);
    const TPoint sq[] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
    m.FillPolygon(1, sq, 4);
    ExpectBounds(m, 10, 10, 19, 19);
    int count = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            const bool in = x >= 10 && x < 20 && y >= 10 && y < 20;
            EXPECT_EQ(m.IsSelected(x, y), in) << x << "," << y;
            count += m.IsSelected(x, y);
        }
    EXPECT_EQ(count, 100);
}

struct PolygonCase {
    const char* Name;
    std::vector<TPoint> Points;
    std::vector<std::string> Expected;
};

TEST(Mask, PolygonFillsMatchHandDrawings) {
    const PolygonCase cases[] = {
        // Crossings at row y0 + k are x0 + k * dx / dy rounded, halves toward x0.
        {"triangle",
         {{0, 0}, {8, 0}, {0, 8}},
         {"########", "#######.", "######..", "#####...", "####....", "###.....", "##......",
          "#......."}},
        // Crossing x = k / 2 on row k: the exact halves of rows 1, 3 and 5
        // round toward the edge's top end.
        {"half steps", {{0, 0}, {3, 6}, {0, 6}}, {"...", "...", "#..", "#..", "##.", "##."}},
        {"concave",
         {{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}},
         {"######", "######", "##..##", "##..##", "##..##", "##..##"}},
        // A bow tie whose diagonals cross at (3, 3): a left and a right
        // triangle. Crossings are paired in x order on every row, so below
        // the crossing the diagonals swap places without filling the middle.
        {"self-intersecting",
         {{0, 0}, {6, 6}, {6, 0}, {0, 6}},
         {"......", "#....#", "##..##", "######", "##..##", "#....#"}},
    };
    for (const PolygonCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const int w = static_cast<int>(c.Expected[0].size());
        const int h = static_cast<int>(c.Expected.size());
        TVLMask m(w, h, 1);
        m.FillPolygon(1, c.Points.data(), static_cast<int>(c.Points.size()));
        EXPECT_EQ(Picture(m), c.Expected);
    }
}

TEST(Mask, DegeneratePolygonsLeaveBounds) {
    TVLMask m(10, 10, 1);
    m.SetPixel(5, 5, 1);
    const TPoint one[] = {{2, 2}};
    m.FillPolygon(1, one, 1);
    ExpectBounds(m, 5, 5, 5, 5);
    const TPoint flat[] = {{1, 3}, {8, 3}, {4, 3}};
    m.FillPolygon(1, flat, 3);
    ExpectBounds(m, 5, 5, 5, 5);
    m.RecomputeBounds();
    ExpectBounds(m, 5, 5, 5, 5);
}

TEST(Mask, PolygonListAddsUpAndClipsToMask) {
    TVLMask m(8, 8, 1);
    const int B = TVLMask::SelectionBreak;
    const TPoint pts[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {B, B}, {2, 2}, {6, 2}, {6, 6}, {2, 6}};
    m.FillPolygons(1, pts, 9);
    EXPECT_TRUE(m.IsSelected(3, 3)); // overlap stays selected
    EXPECT_TRUE(m.IsSelected(5, 5));
    EXPECT_FALSE(m.IsSelected(1, 5));
    ExpectBounds(m, 0, 0, 5, 5);
    EXPECT_FALSE(m.Full);

    // A polygon reaching far outside fills only its visible part and does not
    // smear onto the edge rows.
    TVLMask c(8, 8, 1);
    const TPoint big[] = {{-100, -100}, {4, -100}, {4, 2}, {-100, 2}};
    c.FillPolygon(1, big, 4);
    const auto pic = Picture(c);
    EXPECT_EQ(pic[0], "####....");
    EXPECT_EQ(pic[1], "####....");
    EXPECT_EQ(pic[2], "........");
    ExpectBounds(c, 0, 0, 3, 1);

    TVLMask all(4, 3, 1);
    const TPoint whole[] = {{0, 0}, {4, 0}, {4, 3}, {0, 3}};
    all.FillPolygons(1, whole, 4);
    EXPECT_TRUE(all.Full);
}

TEST(Mask, TranslateCutsOrReducesTheMove) {
    auto make = [] {
        TVLMask m(20, 5, 1);
        for (int x = 2; x <= 9; ++x) m.SetPixel(x, 1, 1);
        return m;
    };
    TVLMask cut = make();
    int dx = -5, dy = 0;
    cut.Translate(dx, dy, true);
    EXPECT_EQ(dx, -5);
    EXPECT_EQ(Picture(cut)[1], "#####...............");
    ExpectBounds(cut, 0, 1, 4, 1);

    TVLMask keep = make();
    dx = -5;
    keep.Translate(dx, dy, false);
    EXPECT_EQ(dx, -2);
    EXPECT_EQ(Picture(keep)[1], "########............");
    ExpectBounds(keep, 0, 1, 7, 1);

    // Everything leaves: the mask is cleared.
    TVLMask gone = make();
    dx = 30;
    gone.Translate(dx, dy, true);
    EXPECT_TRUE(gone.IsEmpty());
    gone.RecomputeBounds();
    EXPECT_TRUE(gone.IsEmpty());

    TVLMask g(6, 4, 8);
    g.SetPixel(1, 1, 200);
    g.SetPixel(2, 1, 50);
    dx = 3;
    dy = 2;
    g.Translate(dx, dy, true);
    EXPECT_EQ(g.GetPixel(4, 3), 200);
    EXPECT_EQ(g.GetPixel(5, 3), 50);
    EXPECT_EQ(g.GetPixel(1, 1), 0);
    ExpectBounds(g, 4, 3, 5, 3);
}

TEST(Mask, ResizeKeepsTopLeftAndForgetsTheCut) {
    TVLMask m(10, 6, 1);
    m.Fill(255);
    m.Resize(5, 3);
    ExpectBounds(m, 0, 0, 4, 2);
    m.UpdateFull();
    EXPECT_TRUE(m.Full);
    m.Resize(10, 6);
    const auto pic = Picture(m);
    EXPECT_EQ(pic[0], "#####.....");
    EXPECT_EQ(pic[2], "#####.....");
    EXPECT_EQ(pic[3], "..........");
    m.RecomputeBounds();
    ExpectBounds(m, 0, 0, 4, 2);

    TVLMask lazy(4, 4, 1);
    lazy.Resize(9, 2);
    EXPECT_FALSE(lazy.HasBits());
    EXPECT_EQ(lazy.RowLength(), 4);
}

TEST(Mask, ClearReleaseAndFull) {
    TVLMask m(9, 2, 1);
    m.Fill(255);
    m.UpdateFull();
    EXPECT_TRUE(m.Full);
    m.SetPixel(8, 1, 0); // the pixel past the whole byte counts
    m.UpdateFull();
    EXPECT_FALSE(m.Full);
    m.Clear();
    EXPECT_TRUE(m.IsEmpty());
    EXPECT_FALSE(m.IsSelected(0, 0));
    m.Release();
    EXPECT_EQ(m.Width(), 0);
    EXPECT_FALSE(m.HasBits());
    EXPECT_EQ(m.FillSpan(1, 0, 0, 3), 0);
}

TEST(Mask, OutlineOfSquareIsItsBorder) {
    TVLMask m(10, 10, 1);
    const TPoint sq[] = {{3, 3}, {6, 3}, {6, 6}, {3, 6}};
    m.FillPolygon(1, sq, 4);
    std::vector<std::string> drawn(10, std::string(10, '.'));
    TRect window;
    m.DrawOutline(
        [&](int x, int y, TColor c) {
            ASSERT_TRUE(x >= 0 && x < 10 && y >= 0 && y < 10);
            drawn[size_t(y)][size_t(x)] = c == clRed ? 'r' : 'b';
        },
        Rect(0, 0, 10, 10), Rect(0, 0, 10, 10), clRed, clBlue, 0, window);
    // (x + y + phase) mod 8 below 4 takes colour 2 (blue).
    const std::vector<std::string> want = {"..........", "..........", "..........", "...rrb....",
                                           "...r.b....", "...bbb....", "..........", "..........",
                                           "..........", ".........."};
    EXPECT_EQ(drawn, want);
    EXPECT_EQ(window, Rect(4, 4, 6, 6));

    // At twice the size every mask pixel is a 2 x 2 block; only the outer
    // ring of the 6 x 6 square is outline.
    int count = 0;
    m.DrawOutline([&](int, int, TColor) { ++count; }, Rect(0, 0, 20, 20), Rect(0, 0, 10, 10), clRed,
                  clBlue, 3, window);
    EXPECT_EQ(count, 20);

    TVLMask empty(4, 4, 1);
    count = 0;
    empty.DrawOutline([&](int, int, TColor) { ++count; }, Rect(0, 0, 4, 4), Rect(0, 0, 4, 4), clRed,
                      clBlue, 0, window);
    EXPECT_EQ(count, 0);
}

TEST(Mask, InvertedDrawingStretchesSelectedPixels) {
    TVLMask m(4, 2, 1);
    m.SetPixel(1, 0, 1);
    m.SetPixel(2, 0, 1);
    m.SetPixel(3, 1, 1);
    std::vector<std::string> spans;
    m.DrawInverted(
        [&](int x1, int y, int x2) {
            spans.push_back(std::to_string(y) + ":" + std::to_string(x1) + "-" +
                            std::to_string(x2));
        },
        Rect(10, 20, 18, 24), Rect(0, 0, 4, 2));
    const std::vector<std::string> want = {"20:12-15", "21:12-15", "22:16-17", "23:16-17"};
    EXPECT_EQ(spans, want);
    EXPECT_EQ(m.DrawHeader().Width, 4);
    EXPECT_EQ(m.DrawHeader().Height, 2);
    const auto bytes = m.DrawHeader().ToBytes();
    ASSERT_EQ(bytes.size(), 48u);
    EXPECT_EQ(bytes[0], 40);
    EXPECT_EQ(bytes[12], 1); // planes
    EXPECT_EQ(bytes[14], 1); // bit count
    EXPECT_EQ(bytes[44], 255);

    TVLMask g(4, 2, 8);
    g.SetPixel(0, 0, 255);
    int calls = 0;
    g.DrawInverted([&](int, int, int) { ++calls; }, Rect(0, 0, 4, 2), Rect(0, 0, 4, 2));
    EXPECT_EQ(calls, 0);
}

TEST(Mask, BitmapOperations) {
    // Inverting a 24-bit bitmap under the selection.
    TVLBitmap bmp(4, 2, vl24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) bmp.SetPixel24(x, y, TRGB{10, 20, 30});
    TVLMask m(4, 2, 1);
    m.SetPixel(1, 1, 1);
    m.DrawInverted(bmp, Rect(0, 0, 4, 2), Rect(0, 0, 4, 2));
    EXPECT_EQ(bmp.Pixel24(1, 1), (TRGB{245, 235, 225}));
    EXPECT_EQ(bmp.Pixel24(0, 1), (TRGB{10, 20, 30}));

    // Outer marking: a half-tone screen, then a blend toward white.
    TVLBitmap a(4, 2, vl24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) a.SetPixel24(x, y, TRGB{0, 0, 0});
    m.MarkOuter(a, Rect(0, 0, 4, 2), Rect(0, 0, 4, 2), clWhite, -1);
    EXPECT_EQ(a.Pixel24(0, 0), (TRGB{97, 97, 97}));
    EXPECT_EQ(a.Pixel24(1, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(a.Pixel24(0, 1), (TRGB{0, 0, 0}));
    EXPECT_EQ(a.Pixel24(1, 1), (TRGB{0, 0, 0})); // selected: untouched
    EXPECT_EQ(a.Pixel24(2, 1), (TRGB{0, 0, 0}));
    EXPECT_EQ(a.Pixel24(3, 1), (TRGB{97, 97, 97}));
    TVLBitmap b(4, 2, vl24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) b.SetPixel24(x, y, TRGB{0, 100, 200});
    m.MarkOuter(b, Rect(0, 0, 4, 2), Rect(0, 0, 4, 2), clWhite, 128);
    // Trunc(128/255 * 255 + 127/255 * c).
    EXPECT_EQ(b.Pixel24(0, 0), (TRGB{128, 177, 227}));
    EXPECT_EQ(b.Pixel24(1, 1), (TRGB{0, 100, 200}));
}

TEST(Mask, CopyThroughMask) {
    TVLMask m(6, 4, 1);
    m.SetPixel(2, 1, 1);
    m.SetPixel(4, 2, 1);
    ASSERT_EQ(m.X1, 2);
    TVLBitmap dst(6, 4, vl24RGB), src(3, 2, vl24RGB);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) dst.SetPixel24(x, y, TRGB{1, 1, 1});
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.SetPixel24(x, y, TRGB{uint8_t(10 * x), uint8_t(10 * y), 99});
    m.CopyThroughMask(dst, src);
    EXPECT_EQ(dst.Pixel24(2, 1), (TRGB{0, 0, 99}));
    EXPECT_EQ(dst.Pixel24(4, 2), (TRGB{20, 10, 99}));
    EXPECT_EQ(dst.Pixel24(3, 1), (TRGB{1, 1, 1}));

    // Different formats: nothing.
    TVLBitmap g(3, 2, vl8g);
    m.CopyThroughMask(dst, g);
    EXPECT_EQ(dst.Pixel24(2, 1), (TRGB{0, 0, 99}));

    // 8-bit masks blend by the degree of selection.
    TVLMask soft(2, 1, 8);
    soft.SetPixel(0, 0, 128);
    soft.SetPixel(1, 0, 255);
    TVLBitmap d8(2, 1, vl8g), s8(2, 1, vl8g);
    d8.SetPixel8(0, 0, 100);
    d8.SetPixel8(1, 0, 100);
    s8.SetPixel8(0, 0, 0);
    s8.SetPixel8(1, 0, 200);
    soft.CopyThroughMask(d8, s8);
    EXPECT_EQ(d8.Pixel8(0, 0), 50);  // 100 + (-100 * 128 >> 8)
    EXPECT_EQ(d8.Pixel8(1, 0), 199); // 100 + (100 * 255 >> 8)
}

TEST(Mask, CanvasDrawing) {
    TBitmap fb(8, 4, pf24bit);
    TCanvas* canvas = fb.Canvas();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) canvas->SetPixel(x, y, RGBColor(10, 20, 30));
    TVLMask m(4, 2, 1);
    m.SetPixel(1, 0, 1);
    // Twice the size: mask pixel (1, 0) covers canvas pixels 2..3 x 0..1.
    m.DrawInverted(canvas, Rect(0, 0, 8, 4), Rect(0, 0, 4, 2));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inv = (x == 2 || x == 3) && y < 2;
            EXPECT_EQ(canvas->Pixel(x, y), inv ? RGBColor(245, 235, 225) : RGBColor(10, 20, 30))
                << x << "," << y;
        }

    // The outline of a single selected pixel is that pixel, in the stripe colour.
    TRect window;
    m.DrawOutline(canvas, Rect(0, 0, 4, 2), Rect(0, 0, 4, 2), clRed, clLime, 0, window);
    EXPECT_EQ(canvas->Pixel(1, 0), clLime); // (1 + 0 + 0) mod 8 < 4: colour 2
    EXPECT_EQ(canvas->Pixel(0, 0), RGBColor(10, 20, 30));
}

TEST(Mask, OutlineAtViewEdges) {
    // The selection covers the whole 10 x 10 mask. A view of its middle shows
    // no ants at the view's edges, because the selection goes on beyond them.
    TVLMask m(10, 10, 1);
    m.Fill(255);
    int count = 0;
    TRect window;
    m.DrawOutline([&](int, int, TColor) { ++count; }, Rect(0, 0, 4, 4), Rect(2, 2, 6, 6), clRed,
                  clBlue, 0, window);
    EXPECT_EQ(count, 0);

    // Shown whole, the selection's own border is outlined: the last column and
    // row because the full mask is shown, the first ones because the
    // selection starts there.
    std::vector<std::string> drawn(10, std::string(10, '.'));
    m.DrawOutline([&](int x, int y, TColor) { drawn[size_t(y)][size_t(x)] = '#'; },
                  Rect(0, 0, 10, 10), Rect(0, 0, 10, 10), clRed, clBlue, 0, window);
    EXPECT_EQ(drawn[0], "##########");
    EXPECT_EQ(drawn[5], "#........#");
    EXPECT_EQ(drawn[9], "##########");
}

TEST(Mask, TranslateMovesShapesAcrossBytes) {
    TVLMask m(20, 5, 1);
    const TPoint l[] = {{6, 0}, {8, 0}, {8, 2}, {14, 2}, {14, 3}, {6, 3}};
    m.FillPolygon(1, l, 6);
    int dx = 3, dy = 1;
    m.Translate(dx, dy, false);
    const std::vector<std::string> want = {"....................", ".........##.........",
                                           ".........##.........", ".........########...",
                                           "...................."};
    EXPECT_EQ(Picture(m), want);
    ExpectBounds(m, 9, 1, 16, 3);
}

TEST(Mask, PolygonWithExtremeCoordinates) {
    TVLMask m(10, 10, 1);
    const int big = 2000000000;
    const TPoint pts[] = {{-big, -big}, {big, 5}, {-big, big}};
    m.FillPolygon(1, pts, 3);
    // The edges' crossings of the visible rows lie far right of the mask on
    // rows near 5 and left of it elsewhere; nothing is written off the mask.
    EXPECT_GE(m.X1, 0);
    EXPECT_LE(m.X2, 9);
    EXPECT_LE(m.Y2, 9);
    EXPECT_TRUE(m.IsSelected(0, 5));
    EXPECT_EQ(Picture(m)[5], "##########");
}
