// Pixel rules of the device context: fills, frames, lines, mix modes, hatches,
// ellipses, arcs, polygons, clipping and coordinate mapping.
#include <cstring>

#include "gdi_test_util.h"

TEST(GdiFill, FillRectCoversRightAndBottomExclusive) {
    TTestSurface s(30, 30);
    s.dc->FillRect({10, 10, 20, 20}, SolidBrush(clRed));
    EXPECT_EQ(s.Count(clRed), 100);
    EXPECT_EQ(s.At(10, 10), clRed);
    EXPECT_EQ(s.At(19, 19), clRed);
    EXPECT_EQ(s.At(20, 19), clWhite);
    EXPECT_EQ(s.At(19, 20), clWhite);
    // An inverted rectangle fills nothing, as GDI's does.
    s.dc->FillRect({25, 25, 22, 28}, SolidBrush(clBlue));
    EXPECT_EQ(s.Count(clBlue), 0);
}

TEST(GdiShapes, RectangleOutlineAndFillExcludeRightBottom) {
    TTestSurface s(10, 8);
    s.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    s.dc->SelectBrush(SolidBrush(clRed));
    s.dc->Rectangle(1, 1, 7, 6);
    // Outline on columns 1 and 6, rows 1 and 5; the inside red.
    EXPECT_EQ(s.Picture({0, 0, 8, 7}, clBlack),
              "........|.######.|.#????#.|.#????#.|.#????#.|.######.|........");
    EXPECT_EQ(s.At(2, 2), clRed);
    // The outline takes one pixel on each side, which leaves columns 2 to 5 and rows 2 to 4 for
    // the brush.
    EXPECT_EQ(s.Count(clRed), 4 * 3);
}

TEST(GdiShapes, RectangleWithClearPenFillsOnePixelLess) {
    TTestSurface s(10, 8);
    s.dc->SelectPen(MakePen(PS_NULL, 1, clBlack));
    s.dc->SelectBrush(SolidBrush(clRed));
    // The box spans 6 x 5 pixels, but without a pen the fill stops one column and one row short of
    // it: columns 1 to 5, rows 1 to 4.
    s.dc->Rectangle(1, 1, 7, 6);
    EXPECT_EQ(s.Picture({0, 0, 8, 7}, clRed),
              "........|.#####..|.#####..|.#####..|.#####..|........|........");
}

TEST(GdiLines, LineToExcludesTheLastPixel) {
    TTestSurface s(8, 5);
    s.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    s.dc->MoveToEx(1, 1);
    s.dc->LineTo(5, 1);
    EXPECT_EQ(s.Picture({0, 0, 8, 2}, clBlack), "........|.####...");
    // The position moves to the end point even though that pixel is not painted, so a following
    // LineTo starts with it and a chain of lines has neither gaps nor doubled pixels.
    EXPECT_EQ(s.dc->GetCurrentPositionEx(), TPoint(5, 1));

    // A shallow diagonal: ties at half a pixel go down the screen.
    TTestSurface d(6, 4);
    d.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    d.dc->MoveToEx(0, 0);
    // The line is y = x / 2. Column 1 gives 0.5 and goes to row 1, column 2 gives 1, column 3
    // gives 1.5 and goes to row 2; the end point (4, 2) is left out.
    d.dc->LineTo(4, 2);
    EXPECT_EQ(d.Picture({0, 0, 6, 3}, clBlack), "#.....|.##...|...#..");
}

TEST(GdiLines, PolylineDrawsEachVertexOnce) {
    // With an xor pen a vertex drawn twice would vanish.
    TTestSurface s(6, 6, 24, clBlack);
    s.dc->SelectPen(MakePen(PS_SOLID, 1, clWhite));
    s.dc->SetROP2(R2_XORPEN);
    TPoint pts[] = {{1, 1}, {4, 1}, {4, 4}, {1, 4}};
    // The two inner corners belong to the segment that starts there. The last vertex, (1, 4),
    // stays black because the end of the whole line is excluded, as with LineTo.
    s.dc->Polyline(pts, 4);
    EXPECT_EQ(s.Picture({0, 0, 6, 6}, clWhite, clBlack),
              "......|.####.|....#.|....#.|..###.|......");
}

TEST(GdiLines, NotPenTwiceRestoresOnEveryPixelFormat) {
    for (int bpp : {1, 4, 8, 24, 32}) {
        TTestSurface s(17, 11, bpp);
        // Some varied content first.
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 17; ++x)
                s.dib->SetRawPixel(x, y, uint32_t(x * 7 + y * 13) * 2654435761u);
        // A copy of the raw memory, so that packed 1-bit and 4-bit pixels are compared exactly,
        // without going through colours.
        std::vector<uint8_t> before(s.dib->Bits(), s.dib->Bits() + s.dib->ByteSize());
        s.dc->SetROP2(R2_NOT);
        for (int pass = 0; pass < 2; ++pass) {
            // LineTo has moved the position to (16, 0), so the second pass must return to the
            // start; drawing back from there would leave out a different end pixel.
            s.dc->MoveToEx(0, 10);
            s.dc->LineTo(16, 0);
            // The first pass uses the pen a new context starts with, the second a black one.
            // R2_NOT takes no colour from the pen, so the two passes still cancel.
            s.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
        }
        std::vector<uint8_t> after(s.dib->Bits(), s.dib->Bits() + s.dib->ByteSize());
        EXPECT_EQ(before, after) << bpp << " bpp";
        // And once changes something.
        s.dc->LineTo(0, 5);
        // The third line ran from (16, 0), where the last pass left the position. This check keeps
        // the test from passing on a format where lines draw nothing at all.
        EXPECT_NE(0, std::memcmp(before.data(), s.dib->Bits(), before.size())) << bpp << " bpp";
    }
}

TEST(GdiLines, AllSixteenMixModes) {
    // The low bytes, 0xF0 and 0xAA, already hold all four pairings of a pen bit and a destination
    // bit, so no two of the sixteen modes can give the same result.
    const uint32_t D = 0x0F33F0, P = 0x5555AA; // stored as 0x00RRGGBB
    struct TCase {
        int mode;
        uint32_t expect;
    } cases[] = {
        {R2_BLACK, 0},
        {R2_NOTMERGEPEN, ~(P | D)},
        {R2_MASKNOTPEN, ~P & D},
        {R2_NOTCOPYPEN, ~P},
        {R2_MASKPENNOT, P & ~D},
        {R2_NOT, ~D},
        {R2_XORPEN, P ^ D},
        {R2_NOTMASKPEN, ~(P & D)},
        {R2_MASKPEN, P & D},
        {R2_NOTXORPEN, ~(P ^ D)},
        {R2_NOP, D},
        {R2_MERGENOTPEN, ~P | D},
        {R2_COPYPEN, P},
        {R2_MERGEPENNOT, P | ~D},
        {R2_MERGEPEN, P | D},
        {R2_WHITE, 0xFFFFFF},
    };
    for (const TCase& c : cases) {
        TTestSurface s(3, 1);
        s.dib->SetRawPixel(0, 0, D);
        s.dc->SelectPen(
            MakePen(PS_SOLID, 1, RGBColor((P >> 16) & 0xFF, (P >> 8) & 0xFF, P & 0xFF)));
        s.dc->SetROP2(c.mode);
        s.dc->MoveToEx(0, 0);
        // The end pixel is excluded, so a line of length one paints exactly the prepared pixel.
        s.dc->LineTo(1, 0);
        // The complements fill the upper eight bits as well, which the 24-bit surface does not
        // store; the mask drops them before comparing.
        EXPECT_EQ(s.dib->RawPixel(0, 0), c.expect & 0xFFFFFF) << "mode " << c.mode;
    }
}

TEST(GdiLines, DottedPenPaintsGapsOnlyInOpaqueMode) {
    TTestSurface s(14, 2);
    s.dc->SelectPen(MakePen(PS_DOT, 1, clBlack));
    // The mode has not been set yet: a new context starts out opaque, so the first line fills its
    // gaps with this red.
    s.dc->SetBkColor(clRed);
    s.dc->MoveToEx(0, 0);
    s.dc->LineTo(13, 0);
    s.dc->SetBkMode(TRANSPARENT);
    s.dc->MoveToEx(0, 1);
    s.dc->LineTo(13, 1);
    // Three pixels on, three off: columns 0 to 2, 6 to 8 and 12 are black and the gaps red. Column
    // 13 is the excluded end and keeps its white, which the picture shows as '?'.
    EXPECT_EQ(s.Picture({0, 0, 14, 1}, clBlack, clRed), "###...###...#?");
    // The dash pattern starts afresh with this line: the first one ended one pixel into a dash,
    // yet this one opens with a full run of three.
    EXPECT_EQ(s.Picture({0, 1, 14, 2}, clBlack), "###...###...#.");
}

TEST(GdiLines, WidePenHasRoundCaps) {
    TTestSurface s(12, 10);
    s.dc->SelectPen(MakePen(PS_SOLID, 3, clBlack));
    s.dc->MoveToEx(3, 5);
    s.dc->LineTo(8, 5);
    // The caps reach one pixel past both ends, to columns 2 and 9, so unlike a thin line the end
    // point is covered. At this width the rounding does not show: a corner pixel is 1.41 from the
    // end point, inside the radius of 1.5.
    EXPECT_EQ(s.Picture({0, 3, 12, 8}, clBlack),
              "............|..########..|..########..|..########..|............");
}

TEST(GdiBrushes, HatchFollowsTheBrushOrigin) {
    TTestSurface s(20, 3);
    TLogBrush h;
    h.Style = BS_HATCHED;
    h.Hatch = HS_VERTICAL;
    h.Color = clBlack;
    s.dc->SetBkColor(clRed);
    s.dc->SetBkMode(TRANSPARENT);
    s.dc->SetBrushOrgEx(3, 0);
    s.dc->FillRect({0, 0, 20, 1}, h);
    // The vertical hatch line is column 7 of the tile: x = 3 + 7 - 8 = 2, 10, 18.
    EXPECT_EQ(s.Picture({0, 0, 20, 1}, clBlack), "..#.......#.......#.");
    s.dc->SetBkMode(OPAQUE);
    s.dc->SetBrushOrgEx(0, 0);
    s.dc->FillRect({0, 1, 20, 2}, h);
    EXPECT_EQ(s.Picture({0, 1, 20, 2}, clBlack, clRed), ".......#.......#....");

    // Diagonal hatch: x == y inside the tile, so it moves with the origin in y too.
    TTestSurface d(8, 8);
    h.Hatch = HS_FDIAGONAL;
    d.dc->SetBkMode(TRANSPARENT);
    d.dc->SetBrushOrgEx(0, 2);
    d.dc->FillRect({0, 0, 8, 8}, h);
    // The tile row is y - 2, written as y + 6 so that the remainder stays positive: row 0 has its
    // pixel in column 6, row 2 in column 0.
    for (int y = 0; y < 8; ++y) EXPECT_EQ(d.At((y + 6) % 8, y), clBlack) << y;
    EXPECT_EQ(d.Count(clBlack), 8);
}

TEST(GdiShapes, SmallEllipseMatchesHandWorkedPixels) {
    TTestSurface s(7, 7);
    s.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    s.dc->SelectBrush(SolidBrush(clRed));
    s.dc->Ellipse(1, 1, 6, 6);
    // Centres inside the circle of radius 2.5: rows of 3, 5, 5, 5, 3; the
    // outline is the pixels with a neighbour outside.
    EXPECT_EQ(s.Picture({0, 0, 7, 7}, clBlack),
              ".......|..###..|.#???#.|.#???#.|.#???#.|..###..|.......");
    // The disc has 3 + 5 + 5 + 5 + 3 = 21 pixels and the outline takes 12 of them.
    EXPECT_EQ(s.Count(clRed), 9);

    TTestSurface b(12, 12);
    b.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    b.dc->SelectBrush(ClearBrush());
    b.dc->Ellipse(0, 0, 10, 10);
    // Pixel centres of row 0 lie 4.5 above the centre of a circle of radius 5, which leaves a half
    // width of about 2.18. Centres at 0.5 and 1.5 on either side fit, giving columns 3 to 6.
    EXPECT_EQ(b.Picture({0, 0, 10, 1}, clBlack), "...####...");
    EXPECT_EQ(b.Picture({0, 4, 11, 5}, clBlack), "#........#.");
    EXPECT_EQ(b.At(10, 5), clWhite);
}

TEST(GdiShapes, ArcCoversOnlyItsQuarter) {
    TTestSurface s(6, 6);
    s.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    // From the right (angle 0) counter-clockwise to the top (90 degrees).
    s.dc->Arc(0, 0, 5, 5, 5, 2, 2, 0);
    EXPECT_EQ(s.Picture({0, 0, 6, 5}, clBlack), "..##..|....#.|....#.|......|......");
    // Clockwise: the other three quarters.
    TTestSurface c(6, 6);
    c.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    c.dc->SetArcDirection(AD_CLOCKWISE);
    c.dc->Arc(0, 0, 5, 5, 5, 2, 2, 0);
    // Both arcs include the pixels where they meet, (2, 0) and (4, 2): 4 pixels before and 10
    // here, against 12 in the full ring.
    EXPECT_EQ(c.Picture({0, 0, 6, 5}, clBlack), ".##...|#.....|#...#.|#...#.|.###..");
}

TEST(GdiShapes, PieFillsItsSectorOnly) {
    TTestSurface s(12, 12);
    s.dc->SelectPen(MakePen(PS_NULL, 1, clBlack));
    s.dc->SelectBrush(SolidBrush(clRed));
    // The upper-right quarter of a 10 x 10 circle.
    s.dc->Pie(0, 0, 11, 11, 11, 5, 5, 0);
    // A quarter of a circle of radius 5 covers about 19.6 pixels. The bound is kept loose because
    // the loop below, not the count, checks the shape.
    EXPECT_GT(s.Count(clRed), 15);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            if (s.At(x, y) == clRed) {
                EXPECT_GE(x, 5) << x << "," << y;
                EXPECT_LE(y, 5) << x << "," << y;
            }
}

TEST(GdiShapes, PolygonAlternateAndWinding) {
    // Two overlapping squares drawn the same way round: the overlap is a
    // hole in alternate mode and filled in winding mode.
    TPoint pts[] = {{0, 0}, {6, 0}, {6, 6}, {0, 6}, {3, 3}, {9, 3}, {9, 9}, {3, 9}};
    // Splits pts into two closed figures of four points. PolyPolygon fills them together, which is
    // what lets the overlap count twice.
    int counts[] = {4, 4};
    for (int mode : {ALTERNATE, WINDING}) {
        TTestSurface s(10, 10);
        s.dc->SelectPen(MakePen(PS_NULL, 1, clBlack));
        s.dc->SelectBrush(SolidBrush(clRed));
        s.dc->SetPolyFillMode(mode);
        s.dc->PolyPolygon(pts, counts, 2);
        EXPECT_EQ(s.At(1, 1), clRed);
        EXPECT_EQ(s.At(4, 4), mode == WINDING ? clRed : clWhite);
        EXPECT_EQ(s.At(8, 8), clRed);
        EXPECT_EQ(s.At(6, 1), clWhite); // right edge excluded
        // Each square covers 36 pixels and they share 3 x 3 = 9. Winding counts the shared part
        // once, 63 in total; alternate drops it from both squares, 54 in total.
        EXPECT_EQ(s.Count(clRed), mode == WINDING ? 36 + 36 - 9 : 36 + 36 - 18);
    }
}

TEST(GdiShapes, RoundRectCornersAreCut) {
    TTestSurface s(12, 12);
    s.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    s.dc->SelectBrush(SolidBrush(clRed));
    s.dc->RoundRect(0, 0, 10, 10, 6, 6);
    // The corner ellipses have radius 3, with their centres 3 pixels in from the sides. The centre
    // of the corner pixel is 2.5 away in x and in y, about 3.54 in all, and so falls outside.
    EXPECT_EQ(s.At(0, 0), clWhite);
    EXPECT_EQ(s.At(9, 9), clWhite);
    EXPECT_EQ(s.At(5, 0), clBlack);
    EXPECT_EQ(s.At(0, 5), clBlack);
    EXPECT_EQ(s.At(9, 5), clBlack);
    EXPECT_EQ(s.At(5, 5), clRed);
    EXPECT_EQ(s.At(10, 5), clWhite);
}

TEST(GdiClip, IntersectExcludeAndRegions) {
    TTestSurface s(10, 4);
    s.dc->IntersectClipRect(2, 0, 8, 4);
    s.dc->ExcludeClipRect(4, 0, 6, 4);
    s.dc->FillRect({0, 0, 10, 1}, SolidBrush(clBlack));
    // Columns 2 to 7 less 4 and 5 leave two separate strips. That makes the region complex, while
    // its box still spans the hole.
    EXPECT_EQ(s.Picture({0, 0, 10, 1}, clBlack), "..##..##..");
    TRect box;
    EXPECT_EQ(s.dc->GetClipBox(box), COMPLEXREGION);
    EXPECT_EQ(box, TRect(2, 0, 8, 4));

    // A region list, then the system clip on top of it.
    TGdiRegion rgn = TGdiRegion::FromRects({{0, 1, 3, 2}, {7, 1, 10, 2}});
    // The selected region replaces the earlier clip instead of narrowing it: column 1 was outside
    // the old clip and is painted below. The system clip is kept apart and intersected, which cuts
    // columns 0 and 9.
    s.dc->SelectClipRgn(&rgn);
    TGdiRegion sys(TRect{1, 0, 9, 4});
    s.dc->SetSystemClip(&sys);
    s.dc->FillRect({0, 1, 10, 2}, SolidBrush(clBlack));
    EXPECT_EQ(s.Picture({0, 1, 10, 2}, clBlack), ".##....##.");
    // A pixel outside the clip can be neither read nor written. Column 0 is cut by the system
    // clip, column 5 falls in the gap of the selected region.
    EXPECT_EQ(s.dc->GetPixel(0, 1), TColor(CLR_INVALID));
    EXPECT_EQ(s.dc->SetPixel(5, 1, clRed), TColor(CLR_INVALID));
    // SelectClipRgn(nullptr) drops the application clip but not the system one.
    s.dc->SelectClipRgn(nullptr);
    s.dc->FillRect({0, 2, 10, 3}, SolidBrush(clBlack));
    EXPECT_EQ(s.Picture({0, 2, 10, 3}, clBlack), ".########.");
}

TEST(GdiClip, SaveAndRestoreBringBackClipAndState) {
    TTestSurface s(6, 1);
    // SaveDC returns the level that RestoreDC needs to come back to this state. Whatever changes
    // after this call is undone together.
    int depth = s.dc->SaveDC();
    s.dc->IntersectClipRect(0, 0, 2, 1);
    s.dc->SetROP2(R2_NOT);
    EXPECT_TRUE(s.dc->RestoreDC(depth));
    EXPECT_EQ(s.dc->GetROP2(), R2_COPYPEN);
    // Reaches all six columns only if the two-column clip is gone as well.
    s.dc->FillRect({0, 0, 6, 1}, SolidBrush(clBlack));
    EXPECT_EQ(s.Count(clBlack), 6);
    // The restore above used up the one saved level, so there is nothing left to return to.
    EXPECT_FALSE(s.dc->RestoreDC(1));
}

TEST(GdiMapping, ViewportOriginAndVerticalFlip) {
    TTestSurface s(10, 10);
    s.dc->SetViewportOrgEx(3, 2);
    s.dc->SetPixel(0, 0, clRed);
    EXPECT_EQ(s.At(3, 2), clRed);
    EXPECT_EQ(s.dc->LPtoDP({1, 1}), TPoint(4, 3));
    EXPECT_EQ(s.dc->DPtoLP({4, 3}), TPoint(1, 1));

    TTestSurface f(4, 10);
    f.dc->SetWorldTransform(TXForm::VerticalFlip(10));
    f.dc->SetPixel(1, 0, clRed);
    // A pixel flips as a whole cell: row 0 spans the edges 0 to 1, which become 10 and 9, so it
    // lands on row 9. An edge at y goes to 10 - y, a pixel to 9 - y.
    EXPECT_EQ(f.At(1, 9), clRed);
    // Rows [2, 5) of the flipped page are device rows [5, 8).
    f.dc->FillRect({0, 2, 1, 5}, SolidBrush(clBlue));
    EXPECT_EQ(f.Picture({0, 0, 1, 10}, clBlue), ".|.|.|.|.|#|#|#|.|.");
    // Lines walk the mirrored pixels.
    f.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    f.dc->MoveToEx(3, 0);
    // Logical rows 0, 1 and 2 become device rows 9, 8 and 7. The excluded end is still the logical
    // one, (3, 3), so device row 6 stays white.
    f.dc->LineTo(3, 3);
    EXPECT_EQ(f.Picture({3, 0, 4, 10}, clBlack), ".|.|.|.|.|.|.|#|#|#");
}

TEST(GdiRegion, CombineKeepsCanonicalBands) {
    TGdiRegion a(TRect{0, 0, 4, 4}), b(TRect{2, 2, 6, 6}), r;
    EXPECT_EQ(r.Combine(a, b, RGN_OR), COMPLEXREGION);
    // The union is cut into bands wherever its width changes: rows 0 and 1 span columns 0 to 3,
    // rows 2 and 3 columns 0 to 5, rows 4 and 5 columns 2 to 5.
    EXPECT_EQ(r.Rects().size(), 3u);
    EXPECT_EQ(r.Box(), TRect(0, 0, 6, 6));
    EXPECT_TRUE(r.Contains(5, 5));
    EXPECT_FALSE(r.Contains(5, 1));
    EXPECT_EQ(r.Combine(a, b, RGN_AND), SIMPLEREGION);
    EXPECT_EQ(r.Rects()[0], TRect(2, 2, 4, 4));
    r.Combine(a, b, RGN_DIFF);
    // The result replaces what r held before. The shared square goes, while (1, 3), which belongs
    // to a alone, stays.
    EXPECT_FALSE(r.Contains(3, 3));
    EXPECT_TRUE(r.Contains(1, 3));
    // The same area built two ways compares equal.
    TGdiRegion u = TGdiRegion::FromRects({{0, 0, 2, 2}, {2, 0, 4, 2}});
    EXPECT_EQ(u, TGdiRegion(TRect{0, 0, 4, 2}));
    EXPECT_EQ(r.Combine(a, a, RGN_XOR), NULLREGION);
}

TEST(GdiDib, PalettizedSurfacesMapToNearestEntries) {
    TTestSurface s(8, 2, 8);
    s.dc->FillRect({0, 0, 4, 1}, SolidBrush(RGBColor(250, 2, 3)));
    EXPECT_EQ(s.At(0, 0), clRed);
    EXPECT_EQ(s.dib->RawPixel(0, 0), s.dib->MapColor(clRed));
    // A palette index bypasses the colour match: the pixel stores 7 itself, whatever colour that
    // entry has.
    s.dc->FillRect({4, 0, 8, 1}, SolidBrush(PaletteIndex(7)));
    EXPECT_EQ(s.dib->RawPixel(4, 0), 7u);

    TTestSurface m(10, 1, 1);
    m.dc->FillRect({0, 0, 10, 1}, SolidBrush(clBlack));
    m.dc->FillRect({3, 0, 5, 1}, SolidBrush(clSilver)); // nearer white
    EXPECT_EQ(m.Picture({0, 0, 10, 1}, clBlack), "###..#####");
    // The leftmost pixel is the high bit and white is stored as 1, so columns 3 and 4 give binary
    // 00011000.
    EXPECT_EQ(m.dib->Row(0)[0], 0x18);
}

TEST(GdiDib, RowOrderAndWrappedMemory) {
    auto d = TGdiDib::Create(3, 4, 24, true);
    // Three pixels take 9 bytes, and rows are rounded up to a multiple of four.
    EXPECT_EQ(d->Stride(), 12);
    EXPECT_EQ(d->Row(0), d->Bits() + 3 * 12); // bottom-up: the top row is last
    EXPECT_EQ(d->Row(3), d->Bits());
    std::vector<uint32_t> mem(5 * 2, 0);
    // The surface draws straight into mem, which therefore has to outlive it. With top-down rows
    // and a stride of 20 bytes, pixel (4, 1) is element 1 * 5 + 4 = 9.
    auto w = TGdiDib::Wrap(mem.data(), 5, 2, 32, 20, false);
    TGdiDC dc(w.get());
    dc.SetPixel(4, 1, clBlue);
    EXPECT_EQ(mem[9], 0x0000FFu);
    EXPECT_THROW(TGdiDib::Create(3, 3, 16), EVLException);
    // Five 32-bit pixels need 20 bytes, so a stride of 16 would make the rows overlap.
    EXPECT_THROW(TGdiDib::Wrap(mem.data(), 5, 2, 32, 16, false), EVLException);
    // One row alone would need 2^32 bytes, which wraps to 0 in 32 bits, so the size has to be
    // checked in wider arithmetic before anything is allocated.
    EXPECT_THROW(TGdiDib::Create(1 << 30, 1 << 30, 32), EVLException);
}

TEST(GdiEdges, FocusRectTwiceRestoresAndEdgeColours) {
    TTestSurface s(8, 6);
    std::vector<uint8_t> before(s.dib->Bits(), s.dib->Bits() + s.dib->ByteSize());
    // The frame inverts the pixels of its border where x + y is even, which is why the same call
    // removes it again. On white the inverted dots show as black.
    s.dc->DrawFocusRect({1, 1, 7, 5});
    EXPECT_EQ(s.Picture({0, 0, 8, 6}, clBlack),
              "........|.#.#.#..|......#.|.#......|..#.#.#.|........");
    s.dc->DrawFocusRect({1, 1, 7, 5});
    EXPECT_EQ(0, std::memcmp(before.data(), s.dib->Bits(), before.size()));

    TRect r{0, 0, 8, 6};
    // The sunken edge is two pixels deep, an outer and an inner line, and BF_ADJUST moves r in
    // past both on each side. The inside is not filled, so (3, 3) keeps its white.
    s.dc->DrawEdge(r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    EXPECT_EQ(r, TRect(2, 2, 6, 4));
    EXPECT_EQ(s.At(0, 0), ColorToRGB(clBtnShadow));
    EXPECT_EQ(s.At(7, 0), ColorToRGB(clBtnHighlight)); // the dark side owns the corner
    EXPECT_EQ(s.At(7, 5), ColorToRGB(clBtnHighlight));
    EXPECT_EQ(s.At(1, 1), ColorToRGB(cl3DDkShadow));
    EXPECT_EQ(s.At(6, 4), ColorToRGB(cl3DLight));
    EXPECT_EQ(s.At(3, 3), clWhite);
}

TEST(GdiShapes, ChordKeepsTheSideOfItsArc) {
    TTestSurface s(12, 12);
    s.dc->SelectPen(MakePen(PS_NULL, 1, clBlack));
    s.dc->SelectBrush(SolidBrush(clRed));
    // From the right counter-clockwise to the left: the upper half.
    s.dc->Chord(0, 0, 11, 11, 11, 5, 0, 5);
    EXPECT_EQ(s.At(5, 1), clRed);
    EXPECT_EQ(s.At(5, 5), clRed);
    // The chord joins the two ends of the arc across the middle, at about row 5. Rows 7 and 9 are
    // inside the circle but on the other side of that line.
    EXPECT_EQ(s.At(5, 7), clWhite);
    EXPECT_EQ(s.At(5, 9), clWhite);
}

TEST(GdiShapes, HugeShapesCostOnlyTheVisiblePixels) {
    const int big = 1000000000;
    TTestSurface s(10, 10);
    s.dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
    s.dc->SelectBrush(SolidBrush(clRed));
    // The surface sits at the centre, far from the outline, so all 100 pixels are fill. The
    // squared radius is 10^18, far beyond 32 bits, and walking such shapes pixel by pixel would
    // take billions of steps.
    s.dc->Ellipse(-big, -big, big, big);
    EXPECT_EQ(s.Count(clRed), 100);
    s.dc->SelectPen(MakePen(PS_SOLID, 7, clBlue));
    s.dc->MoveToEx(-big, 2);
    // A 7-pixel pen centred on row 2 covers rows -1 to 5, so row 6 keeps the red.
    s.dc->LineTo(big, 2);
    EXPECT_EQ(s.At(0, 0), clBlue);
    EXPECT_EQ(s.At(9, 5), clBlue);
    EXPECT_EQ(s.At(9, 6), clRed);
    // At column 0 the upper edge is near -big / 2 and the lower one near big / 2, so the surface
    // lies well inside.
    TPoint tri[] = {{-big, -big}, {big, 9}, {-big, big}};
    s.dc->SelectPen(MakePen(PS_NULL, 1, clBlack));
    s.dc->SelectBrush(SolidBrush(clLime));
    s.dc->Polygon(tri, 3);
    EXPECT_EQ(s.At(0, 9), clLime);
    // A dotted line far longer than the surface keeps its dash phase.
    s.dc->SelectPen(MakePen(PS_DOT, 1, clBlack));
    s.dc->SetBkMode(TRANSPARENT);
    s.dc->MoveToEx(-big, 8);
    s.dc->LineTo(big, 8);
    for (int x = 0; x < 10; ++x) {
        // The phase is the distance from the far start modulo 6. A billion leaves 4, so columns 0
        // and 1 end a gap and the first dash begins at column 2.
        bool on = ((int64_t(x) + big) % 6) < 3;
        EXPECT_EQ(s.At(x, 8) == clBlack, on) << x;
    }
    TLogBrush b = SolidBrush(clYellow);
    s.dc->FillRect({-big, -big, big, big}, b);
    EXPECT_EQ(s.Count(clYellow), 100);
}

TEST(GdiShapes, WideArcIsCentredOnTheOutline) {
    TTestSurface s(24, 24);
    s.dc->SelectPen(MakePen(PS_SOLID, 3, clBlack));
    s.dc->Arc(0, 0, 21, 21, 21, 10, 10, 0);
    // The one-pixel outline passes x = 20 on the centre row; a 3-pixel pen
    // covers 19 .. 21 there, and nothing on the far side.
    EXPECT_EQ(s.Picture({0, 10, 24, 11}, clBlack), "...................###..");
    // At the top it covers rows -1 .. 1 of the centre column: 0 and 1 show.
    EXPECT_EQ(s.Picture({10, 0, 11, 4}, clBlack), "#|#|.|.");
    // This pixel is about 9.9 from the centre, where the ring of a full circle would pass, but it
    // lies in the upper-left quarter, which the arc does not cover.
    EXPECT_EQ(s.At(3, 3), clWhite);
}

TEST(GdiShapes, StyledPensDashCurvedOutlines) {
    TTestSurface solid(30, 30), dotted(30, 30);
    solid.dc->SelectBrush(ClearBrush());
    // Uses the pen a new context starts with, black and one pixel wide. Its ring is the reference
    // for the number of outline pixels.
    solid.dc->Ellipse(2, 2, 28, 26);
    dotted.dc->SelectBrush(ClearBrush());
    dotted.dc->SelectPen(MakePen(PS_DOT, 1, clBlack));
    dotted.dc->SetBkColor(clRed);
    dotted.dc->Ellipse(2, 2, 28, 26);
    // The same ring, split between pen and background in runs of three.
    int ring = solid.Count(clBlack);
    EXPECT_EQ(dotted.Count(clBlack) + dotted.Count(clRed), ring);
    // The dashes alternate in runs of three, so black and red differ by no more than a last,
    // incomplete run; hence the tolerance.
    EXPECT_NEAR(dotted.Count(clBlack), ring / 2, 3);
    // Walking along the outline from the right, the first pixels are on.
    EXPECT_EQ(dotted.At(27, 13), clBlack);
}

TEST(GdiShapes, InvertingOutlinesDrawnTwiceRestoreThePixels) {
    using TDraw = void (*)(TGdiDC&);
    // The thin rectangle is one row high, so its top and bottom edges fall on the same pixels, and
    // drawing four separate sides would invert them twice.
    struct TCase {
        const char* name;
        int penStyle;
        TDraw draw;
    } cases[] = {
        {"rectangle", PS_SOLID, [](TGdiDC& d) { d.Rectangle(2, 3, 15, 11); }},
        {"dotted rectangle", PS_DOT, [](TGdiDC& d) { d.Rectangle(2, 3, 15, 11); }},
        {"thin dotted rectangle", PS_DOT, [](TGdiDC& d) { d.Rectangle(2, 3, 15, 4); }},
        {"ellipse", PS_SOLID, [](TGdiDC& d) { d.Ellipse(1, 1, 16, 12); }},
        {"dashed ellipse", PS_DASH, [](TGdiDC& d) { d.Ellipse(1, 1, 16, 12); }},
        {"round rect", PS_SOLID, [](TGdiDC& d) { d.RoundRect(1, 1, 16, 12, 5, 5); }},
        {"pie", PS_SOLID, [](TGdiDC& d) { d.Pie(1, 1, 16, 12, 16, 6, 8, 1); }},
        {"dotted pie", PS_DOT, [](TGdiDC& d) { d.Pie(1, 1, 16, 12, 16, 6, 8, 1); }},
        {"chord", PS_SOLID, [](TGdiDC& d) { d.Chord(1, 1, 16, 12, 16, 6, 1, 6); }},
        {"polygon", PS_SOLID,
         [](TGdiDC& d) {
             TPoint p[] = {{1, 1}, {15, 4}, {6, 11}};
             d.Polygon(p, 3);
         }},
    };
    for (const TCase& c : cases) {
        TTestSurface s(18, 14);
        for (int y = 0; y < 14; ++y)
            for (int x = 0; x < 18; ++x) s.dib->SetRawPixel(x, y, uint32_t(x * 40503u + y * 977u));
        std::vector<uint8_t> before(s.dib->Bits(), s.dib->Bits() + s.dib->ByteSize());
        s.dc->SelectPen(MakePen(c.penStyle, 1, clBlack));
        s.dc->SelectBrush(ClearBrush());
        s.dc->SetBkMode(TRANSPARENT);
        s.dc->SetROP2(R2_NOT);
        c.draw(*s.dc);
        // Without this check a shape that draws nothing would pass the restore check after the
        // second call.
        EXPECT_NE(0, std::memcmp(before.data(), s.dib->Bits(), before.size())) << c.name;
        c.draw(*s.dc);
        EXPECT_EQ(0, std::memcmp(before.data(), s.dib->Bits(), before.size())) << c.name;

        // One inverting pass changes exactly the pixels a copying pen paints:
        // no pixel of the outline is touched twice.
        TTestSurface copy(18, 14), inv(18, 14);
        for (TTestSurface* t : {&copy, &inv}) {
            t->dc->SelectPen(MakePen(c.penStyle, 1, clBlack));
            t->dc->SelectBrush(ClearBrush());
            t->dc->SetBkMode(TRANSPARENT);
        }
        inv.dc->SetROP2(R2_NOT);
        c.draw(*copy.dc);
        c.draw(*inv.dc);
        // Comparing with a copying pen is needed because the restore check cannot see this case: a
        // pixel inverted twice in each pass also ends unchanged. Here it would be white in inv and
        // black in copy.
        EXPECT_EQ(copy.Picture({0, 0, 18, 14}, clBlack), inv.Picture({0, 0, 18, 14}, clBlack))
            << c.name;
    }
}

TEST(GdiMapping, AFlippedPageMirrorsEveryShapeRowForRow) {
    using TDraw = void (*)(TGdiDC&);
    const TDraw draws[] = {
        [](TGdiDC& d) { d.Rectangle(2, 1, 12, 7); },
        [](TGdiDC& d) { d.Ellipse(1, 2, 14, 11); },
        [](TGdiDC& d) { d.RoundRect(1, 1, 15, 10, 6, 4); },
        [](TGdiDC& d) { d.Pie(1, 1, 15, 12, 15, 4, 3, 1); },
        [](TGdiDC& d) {
            TPoint p[] = {{1, 1}, {14, 3}, {5, 11}};
            d.Polygon(p, 3);
        },
        [](TGdiDC& d) {
            // The slope is 3 rows in 5 columns, so no column falls exactly between two rows and
            // the rounding of ties does not enter into this case.
            d.MoveToEx(0, 11);
            d.LineTo(15, 2);
        },
        [](TGdiDC& d) {
            d.FillRect({3, 4, 9, 6}, SolidBrush(clBlue));
        },
        [](TGdiDC& d) { d.SetPixel(4, 0, clLime); },
    };
    const int w = 16, h = 12;
    for (size_t i = 0; i < std::size(draws); ++i) {
        TTestSurface plain(w, h), flipped(w, h);
        for (TTestSurface* s : {&plain, &flipped}) {
            s->dc->SelectPen(MakePen(PS_SOLID, 1, clBlack));
            s->dc->SelectBrush(SolidBrush(clRed));
        }
        // Set on one surface only, after both have been given the same pen and brush, so the
        // mapping is the one difference between the two drawings.
        flipped.dc->SetWorldTransform(TXForm::VerticalFlip(h));
        draws[i](*plain.dc);
        draws[i](*flipped.dc);
        std::string a, b;
        for (int y = 0; y < h; ++y) {
            // Row y of the plain page is matched with device row 11 - y of the flipped one: rows 4
            // and 5 of the blue block must turn up as rows 7 and 6. Fill colours show as '?', so
            // inside and outline are both compared.
            a += plain.Picture({0, y, w, y + 1}, clBlack) + "|";
            b += flipped.Picture({0, h - 1 - y, w, h - y}, clBlack) + "|";
        }
        EXPECT_EQ(a, b) << "draw " << i;
    }
}
