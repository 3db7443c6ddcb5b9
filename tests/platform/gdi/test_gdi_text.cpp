// Fonts, metrics and text output.
#include <vector>

#include "common/settings.h"
#include "gdi_test_util.h"

namespace {

// Builds the logical font the tests select. The sign of the height matters: a negative one asks
// for the em size, a positive one for the whole cell, so -13 and 15 both give Arial a 15-pixel
// cell. The angle is in tenths of a degree, and fields not set here keep the defaults of
// TLogFontW.
TLogFontW Face(const char16_t* name, int height, int escapement = 0,
               uint8_t quality = DEFAULT_QUALITY) {
    TLogFontW lf;
    lf.lfFaceName = name;
    lf.lfHeight = height;
    lf.lfEscapement = escapement;
    lf.lfOrientation = escapement;
    lf.lfQuality = quality;
    return lf;
}

// The bounding box of every pixel that is not white; empty when none.
TRect InkBox(const TTestSurface& s) {
    // The corners start inside out, so the first ink pixel replaces all four: a lone pixel at (3,
    // 4) gives {3, 4, 4, 5}. Right still at -1 after the scan means that no ink was found.
    TRect r{1 << 20, 1 << 20, -1, -1};
    for (int y = 0; y < s.dib->Height(); ++y)
        for (int x = 0; x < s.dib->Width(); ++x)
            if (s.At(x, y) != clWhite) {
                r.Left = std::min(r.Left, x);
                r.Top = std::min(r.Top, y);
                r.Right = std::max(r.Right, x + 1);
                r.Bottom = std::max(r.Bottom, y + 1);
            }
    return r.Right < 0 ? TRect{} : r;
}

} // namespace

TEST(GdiFont, FaceNamesResolveAndUnknownFallsBack) {
    struct TCase {
        const char16_t* name;
        const char* family;
    } cases[] = {
        {u"Arial", "Liberation Sans"},
        {u"Times New Roman", "Liberation Serif"},
        {u"Courier New", "Liberation Mono"},
        {u"No Such Face 42", "Liberation Sans"},
        {u"", "Liberation Sans"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TGdiFont::Create(Face(c.name, -11))->ResolvedFamily(), c.family);
    auto tahoma = TGdiFont::Create(Face(u"Tahoma", -11));
    // Tahoma depends on the machine. The skip stands after the table loop, so the substitutions
    // above are checked even where the face is absent.
    if (tahoma->ResolvedFamily() != "Tahoma") GTEST_SKIP() << "Tahoma is not installed";
    EXPECT_NE(tahoma->ResolvedFile().find("tahoma"), std::string::npos);
}

TEST(GdiFont, ArialMetricsFollowTheWindowsValues) {
    // Liberation Sans: usWinAscent 1854, usWinDescent 434, 2048 units per em.
    struct TCase {
        int height, ascent, descent;
    } cases[] = {{-11, 10, 2}, {-13, 12, 3}, {-100, 91, 21}};
    // Expected values are the design units scaled to the em size and rounded to nearest. For -11,
    // 1854 * 11 / 2048 = 9.96 gives ascent 10, and 434 * 11 / 2048 = 2.33 gives descent 2.
    for (const TCase& c : cases) {
        TTestSurface s(4, 4);
        s.dc->SelectFont(Face(u"Arial", c.height));
        TTextMetric tm;
        ASSERT_TRUE(s.dc->GetTextMetricsW(tm));
        EXPECT_EQ(tm.tmAscent, c.ascent) << c.height;
        EXPECT_EQ(tm.tmDescent, c.descent) << c.height;
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        // The height is negative here, so adding it subtracts the em size: for -11 the cell is 12
        // and the internal leading 1.
        EXPECT_EQ(tm.tmInternalLeading, tm.tmHeight + c.height);
        EXPECT_GT(tm.tmAveCharWidth, 0);
        EXPECT_GE(tm.tmMaxCharWidth, tm.tmAveCharWidth);
    }
    // A positive height is the cell height.
    TTestSurface s(4, 4);
    s.dc->SelectFont(Face(u"Arial", 15));
    TTextMetric tm;
    s.dc->GetTextMetricsW(tm);
    EXPECT_EQ(tm.tmHeight, 15);
}

// The string is full of pairs that kerning would pull together (AV, VA, AW), so a kerned layout
// would come out narrower than the sum of the single widths.
TEST(GdiFont, ExtentsAreSumsOfIntegerAdvances) {
    TTestSurface s(4, 4);
    for (int h : {-11, -13}) {
        s.dc->SelectFont(Face(u"Arial", h));
        TSize sz;
        ASSERT_TRUE(s.dc->GetTextExtentPoint32W(u"AVAWay", sz));
        int w[6];
        std::u16string t = u"AVAWay";
        int sum = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            s.dc->GetCharWidth32W(t[i], t[i], &w[i]);
            sum += w[i];
        }
        EXPECT_EQ(sz.cx, sum) << "no kerning at " << h;
        TTextMetric tm;
        s.dc->GetTextMetricsW(tm);
        EXPECT_EQ(sz.cy, tm.tmHeight);
        s.dc->GetTextExtentPoint32W(u"", sz);
        EXPECT_EQ(sz, TSize(0, 0));
    }
    s.dc->SelectFont(Face(u"Courier New", -13));
    TSize a, b;
    s.dc->GetTextExtentPoint32W(u"iiii", a);
    s.dc->GetTextExtentPoint32W(u"WWWW", b);
    EXPECT_EQ(a, b); // monospaced
    TGlyphMetrics gm;
    s.dc->GetGlyphMetrics(U'-', gm);
    EXPECT_GT(gm.gmBlackBoxX, 0u);
    EXPECT_LT(gm.gmBlackBoxY, 4u);
}

TEST(GdiText, AlignmentPlacesTheCellAroundTheReferencePoint) {
    struct TCase {
        unsigned align;
        // Counted in half widths: -2 puts the cell a whole width left of the reference point and
        // -1 half a width.
        int cellLeftFromRef; // in widths: 0, -1, -1/2
        int cellTopFromRef;  // 0: top, 1: ascent above, 2: height above
    } cases[] = {
        {TA_LEFT | TA_TOP, 0, 0},
        {TA_RIGHT | TA_TOP, -2, 0},
        {TA_CENTER | TA_BASELINE, -1, 1},
        {TA_LEFT | TA_BOTTOM, 0, 2},
    };
    for (const TCase& c : cases) {
        TTestSurface s(80, 40);
        s.dc->SelectFont(Face(u"Arial", -13));
        // The opaque mode fills the cell behind the glyphs with red, so InkBox, which takes
        // anything not white, measures the cell instead of the letter shapes.
        s.dc->SetBkMode(OPAQUE);
        s.dc->SetBkColor(clRed);
        s.dc->SetTextAlign(c.align);
        TSize sz;
        s.dc->GetTextExtentPoint32W(u"Hig", sz);
        TTextMetric tm;
        s.dc->GetTextMetricsW(tm);
        s.dc->TextOutW(40, 20, u"Hig");
        int left = 40 + (c.cellLeftFromRef == 0    ? 0
                         : c.cellLeftFromRef == -2 ? -sz.cx
                                                   : -(sz.cx / 2));
        int top = 20 - (c.cellTopFromRef == 0   ? 0
                        : c.cellTopFromRef == 1 ? tm.tmAscent
                                                : tm.tmHeight);
        // The opaque background is exactly the text cell.
        EXPECT_EQ(InkBox(s), TRect(left, top, left + sz.cx, top + sz.cy)) << c.align;
        EXPECT_EQ(s.At(left, top), clRed);
    }
}

TEST(GdiText, TransparentTextStaysInsideItsCellAndUpdatesTheCurrentPosition) {
    TTestSurface s(60, 30);
    s.dc->SelectFont(Face(u"Arial", -13));
    s.dc->SetBkMode(TRANSPARENT);
    // TA_UPDATECP makes TextOutW start at the current position and ignore its own coordinates, so
    // the (0, 0) passed below has no effect and the text begins at (5, 5). The position then moves
    // right by the extent and keeps its row.
    s.dc->SetTextAlign(TA_UPDATECP);
    s.dc->MoveToEx(5, 5);
    TSize sz;
    s.dc->GetTextExtentPoint32W(u"Hello", sz);
    s.dc->TextOutW(0, 0, u"Hello");
    EXPECT_EQ(s.dc->GetCurrentPositionEx(), TPoint(5 + sz.cx, 5));
    TRect ink = InkBox(s);
    ASSERT_FALSE(ink.IsEmpty());
    EXPECT_GE(ink.Left, 5);
    EXPECT_GE(ink.Top, 5);
    EXPECT_LE(ink.Right, 5 + sz.cx);
    EXPECT_LE(ink.Bottom, 5 + sz.cy);
    EXPECT_GT(s.Count(clBlack), 10); // solid stems of H and l
}

TEST(GdiText, ClippedAndOpaqueExtTextOut) {
    TTestSurface s(60, 30);
    s.dc->SelectFont(Face(u"Arial", -20));
    s.dc->SetBkColor(clBlue);
    s.dc->SetBkMode(TRANSPARENT);
    TRect r{10, 5, 20, 25};
    // ETO_OPAQUE fills the rectangle with the background colour even in transparent mode. The text
    // starts at x = 5, left of the rectangle, so ink in columns 5..9 would widen the box if
    // ETO_CLIPPED did not cut it.
    s.dc->ExtTextOutW(5, 5, ETO_CLIPPED | ETO_OPAQUE, &r, u"WWWW");
    EXPECT_EQ(InkBox(s), r);
    EXPECT_EQ(s.At(10, 5), clBlue);
    EXPECT_GT(s.Count(clBlack), 0);
}

TEST(GdiText, MonochromeQualityWritesOnlyTheTextColour) {
    TTestSurface s(40, 20);
    s.dc->SelectFont(Face(u"Arial", -13, 0, NONANTIALIASED_QUALITY));
    s.dc->SetBkMode(TRANSPARENT);
    s.dc->SetTextColor(clRed);
    s.dc->TextOutW(2, 2, u"Sample");
    EXPECT_GT(s.Count(clRed), 10);
    // Red and white together must account for all 800 pixels; a single blended edge pixel would
    // break the sum.
    EXPECT_EQ(s.Count(clRed) + s.Count(clWhite), 40 * 20);
}

TEST(GdiText, EscapementOf900TurnsTextUpwardAboutTheReferencePoint) {
    TTestSurface s(40, 80);
    s.dc->SelectFont(Face(u"Arial", -13, 900));
    s.dc->SetBkMode(TRANSPARENT);
    TSize sz;
    s.dc->GetTextExtentPoint32W(u"Hello", sz);
    s.dc->TextOutW(10, 60, u"Hello");
    // Turned a quarter counter-clockwise with the top-left alignment, the
    // cell runs up from (10, 60) and its top faces left.
    TRect ink = InkBox(s);
    ASSERT_FALSE(ink.IsEmpty());
    // The width of the extent now runs upward and its height to the right. One pixel of slack on
    // each side allows for rounding of the turned outline.
    EXPECT_GE(ink.Left, 10 - 1);
    EXPECT_LE(ink.Right, 10 + sz.cy + 1);
    EXPECT_GE(ink.Top, 60 - sz.cx - 1);
    EXPECT_LE(ink.Bottom, 60 + 1);
    EXPECT_GT(ink.Height(), ink.Width());
    // The extent itself does not turn.
    TSize up;
    s.dc->GetTextExtentPoint32W(u"Hello", up);
    EXPECT_EQ(up, sz);
}

TEST(GdiText, UnderlineAndDrawTextLayout) {
    TTestSurface s(80, 40);
    TLogFontW lf = Face(u"Arial", -13);
    lf.lfUnderline = 1;
    s.dc->SelectFont(lf);
    s.dc->SetBkMode(TRANSPARENT);
    TSize sz;
    s.dc->GetTextExtentPoint32W(u"..", sz);
    s.dc->TextOutW(0, 0, u"..");
    // The underline is a solid run the width of the text.
    TTextMetric tm;
    s.dc->GetTextMetricsW(tm);
    bool found = false;
    // Rows from the ascent down lie below the baseline, where the full stops have no ink, so a row
    // with exactly sz.cx black pixels comes from the underline.
    for (int y = tm.tmAscent; y < tm.tmHeight && !found; ++y) {
        int run = 0;
        for (int x = 0; x < 80; ++x) run += s.At(x, y) == clBlack;
        found = run == sz.cx;
    }
    EXPECT_TRUE(found);

    TRect calc{0, 0, 0, 0};
    s.dc->SelectFont(Face(u"Arial", -13));
    // DT_CALCRECT measures without drawing and writes the result to calc. The height in tm was
    // read with the underlined font of the same face and size, so it serves here too: two lines of
    // 15 make 30.
    int h = s.dc->DrawTextW(u"one\ntwo", calc, DT_CALCRECT);
    EXPECT_EQ(h, 2 * tm.tmHeight);
    EXPECT_EQ(calc.Height(), 2 * tm.tmHeight);
    TRect box{0, 0, 80, 40};
    TTestSurface d(80, 40);
    d.dc->SelectFont(Face(u"Arial", -13));
    d.dc->SetBkMode(TRANSPARENT);
    // The ampersand marks the next letter as a shortcut and takes no room itself, so the centring
    // is checked against the extent of plain OK. A 15-pixel line in the 40-pixel box starts at row
    // 12.
    d.dc->DrawTextW(u"&OK", box, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    TSize ok;
    d.dc->GetTextExtentPoint32W(u"OK", ok);
    TRect ink = InkBox(d);
    EXPECT_GE(ink.Left, (80 - ok.cx) / 2);
    EXPECT_LE(ink.Right, (80 - ok.cx) / 2 + ok.cx);
    EXPECT_GE(ink.Top, (40 - tm.tmHeight) / 2);
}

TEST(GdiText, EndEllipsisShortensALineToItsBox) {
    TTestSurface s(60, 20);
    s.dc->SelectFont(Face(u"Arial", -13));
    s.dc->SetBkMode(TRANSPARENT);
    TSize dots;
    s.dc->GetTextExtentPoint32W(u"...", dots);
    TRect box{0, 0, 40, 20};
    s.dc->DrawTextW(u"A long caption that does not fit", box, DT_SINGLELINE | DT_END_ELLIPSIS);
    TRect ink = InkBox(s);
    EXPECT_LE(ink.Right, 40);
    // The lower bound shows that the line was not cut back too far: its ink must end within the
    // width of the dots plus 8 pixels of the box edge.
    EXPECT_GT(ink.Right, 40 - dots.cx - 8);
}

TEST(GdiFont, WidthStretchesTheAdvancesAndTheMetricsReportIt) {
    TTestSurface s(4, 4);
    TLogFontW lf = Face(u"Arial", -20);
    s.dc->SelectFont(lf);
    TTextMetric natural;
    s.dc->GetTextMetricsW(natural);
    TSize a;
    s.dc->GetTextExtentPoint32W(u"mmmmmmmm", a);
    // A non-zero lfWidth asks for an average character width, while 0 keeps the natural
    // proportions.
    lf.lfWidth = natural.tmAveCharWidth * 2;
    s.dc->SelectFont(lf);
    TTextMetric wide;
    s.dc->GetTextMetricsW(wide);
    TSize b;
    s.dc->GetTextExtentPoint32W(u"mmmmmmmm", b);
    EXPECT_EQ(wide.tmAveCharWidth, natural.tmAveCharWidth * 2);
    EXPECT_EQ(wide.tmHeight, natural.tmHeight);
    // Advances are whole pixels, and eight equal letters repeat the same rounding error, so a
    // longer string would not bring the ratio closer to 2; hence the tolerance.
    EXPECT_NEAR(double(b.cx) / a.cx, 2.0, 0.15);
}

TEST(GdiText, AFlippedPageMirrorsTheTextRowForRow) {
    const int w = 50, h = 24;
    TTestSurface plain(w, h), flipped(w, h);
    for (TTestSurface* s : {&plain, &flipped}) {
        s->dc->SelectFont(Face(u"Arial", -13));
        s->dc->SetBkColor(clYellow);
        s->dc->SetTextAlign(TA_BASELINE);
        TLogFontW lf = Face(u"Arial", -13);
        lf.lfUnderline = 1;
        s->dc->SelectFont(lf);
    }
    // The flip sends page row y to device row h - 1 - y, so row 0 of the plain surface is compared
    // with row 23 of the flipped one.
    flipped.dc->SetWorldTransform(TXForm::VerticalFlip(h));
    plain.dc->TextOutW(3, 15, u"Hgj");
    flipped.dc->TextOutW(3, 15, u"Hgj");
    int differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) differing += plain.At(x, y) != flipped.At(x, h - 1 - y);
    EXPECT_EQ(differing, 0);
    EXPECT_GT(plain.Count(clYellow), 0);
}

TEST(GdiText, HugeZoomedTextDrawsOnlyWhatShows) {
    // A 4000-pixel glyph is rasterised from its outline, clipped to what can
    // show; the left stem of an H is put over the surface.
    auto draw = [](TTestSurface& s) {
        s.dc->SelectFont(Face(u"Arial", -4000));
        s.dc->SetBkMode(TRANSPARENT);
        s.dc->SetTextAlign(TA_BASELINE);
        TGlyphMetrics gm;
        s.dc->GetGlyphMetrics(U'H', gm);
        EXPECT_GT(gm.gmBlackBoxY, 2000u);
        // Taking the left bearing off x puts the edge of the stem at column 10. With the baseline
        // at 2000 and a black box taller than 2000 rows, the top of the letter lies above row 0,
        // so the stem crosses the whole surface.
        s.dc->TextOutW(10 - gm.gmptGlyphOrigin.X, 2000, u"H");
    };
    TTestSurface whole(40, 40);
    draw(whole);
    for (int y = 0; y < 40; ++y) {
        EXPECT_EQ(whole.At(8, y), clWhite) << y;
        for (int x = 11; x < 40; ++x) ASSERT_EQ(whole.At(x, y), clBlack) << x << "," << y;
    }
    // Drawn in two clipped halves, the pixels are the same.
    TTestSurface halves(40, 40);
    // The cut at x = 20 runs through solid stem, so a gap at the seam would show in the
    // comparison. The region lives until the end of its pass, past the draw that is clipped by it.
    for (TRect half : {TRect{0, 0, 20, 40}, TRect{20, 0, 40, 40}}) {
        TGdiRegion r(half);
        halves.dc->SelectClipRgn(&r);
        draw(halves);
    }
    EXPECT_EQ(halves.Picture({0, 0, 40, 40}, clBlack), whole.Picture({0, 0, 40, 40}, clBlack));
}

namespace {

// Draws one line of text in each font of a table (faces, heights from tiny
// to beyond the glyph cache, bold and italic, synthetic or real, turned,
// monochrome) and returns the bytes of the page.
std::vector<uint8_t> TextPage() {
    struct TCase {
        const char16_t* face;
        int height, weight, escapement;
        bool italic;
        uint8_t quality;
    } cases[] = {
        {u"Arial", -11, FW_NORMAL, 0, false, DEFAULT_QUALITY},
        {u"Arial", -13, FW_BOLD, 0, false, DEFAULT_QUALITY},
        {u"Arial", 16, FW_NORMAL, 0, true, DEFAULT_QUALITY},
        {u"Times New Roman", -20, FW_BOLD, 0, true, DEFAULT_QUALITY},
        {u"Courier New", -9, FW_NORMAL, 0, false, NONANTIALIASED_QUALITY},
        {u"Arial", -17, FW_NORMAL, 300, false, DEFAULT_QUALITY},
        {u"No Such Face Here", -12, FW_NORMAL, 0, false, DEFAULT_QUALITY},
        {u"Arial", -3, FW_NORMAL, 0, false, DEFAULT_QUALITY},
        {u"Arial", -150, FW_NORMAL, 0, false, DEFAULT_QUALITY},
    };
    TTestSurface s(420, 700);
    s.dc->SetBkMode(TRANSPARENT);
    int y = 4;
    for (const TCase& c : cases) {
        TLogFontW lf = Face(c.face, c.height, c.escapement, c.quality);
        lf.lfWeight = c.weight;
        lf.lfItalic = c.italic ? 1 : 0;
        s.dc->SelectFont(lf);
        // A turned line starts 40 rows lower because 300 tenths tilt it 30 degrees upward; the
        // advance below then adds 44 rows in place of 2.
        s.dc->TextOutW(6, y + (c.escapement ? 40 : 0), u"Hamburgefonstiv 0189");
        TTextMetric tm;
        s.dc->GetTextMetricsW(tm);
        y += tm.tmHeight + (c.escapement ? 44 : 2);
    }
    // The pixels are copied out because the surface ends with this function.
    return {s.dib->Bits(), s.dib->Bits() + s.dib->ByteSize()};
}

} // namespace

// Fonts share their opened face file and fontconfig answers through caches;
// the reference path opens and resolves each font for itself. Both draw the
// same pixels, whichever is realised first.
TEST(GdiFont, SharedFacesDrawTheSamePixelsAsFontsOfTheirOwn) {
    // The switch outlasts the test, so its old value is put back before the comparisons. The third
    // page is drawn after the reference path has run, to catch any effect of that path on the
    // shared faces.
    const bool was = VLFastPathsDisabled();
    VLSetFastPathsDisabled(false);
    const std::vector<uint8_t> shared = TextPage();
    VLSetFastPathsDisabled(true);
    const std::vector<uint8_t> own = TextPage();
    VLSetFastPathsDisabled(false);
    const std::vector<uint8_t> again = TextPage();
    VLSetFastPathsDisabled(was);
    EXPECT_EQ(shared, own);
    EXPECT_EQ(shared, again);
}

// More fonts than the cache holds: the least recently used are dropped and
// realised again when asked for, a font still selected into a context keeps
// drawing after it left the cache, and every height of one face gets its own
// size on the shared face.
TEST(GdiFont, FontsDroppedFromTheCacheKeepDrawingTheSame) {
    TTestSurface a(120, 40), b(120, 40);
    a.dc->SetBkMode(TRANSPARENT);
    b.dc->SetBkMode(TRANSPARENT);
    a.dc->SelectFont(Face(u"Arial", -15));
    a.dc->TextOutW(2, 2, u"Held");
    const std::vector<uint8_t> before(a.dib->Bits(), a.dib->Bits() + a.dib->ByteSize());
    // Interleaved heights of the same face, more than the cache holds.
    for (int i = 0; i < 1100; ++i) {
        // Each step gives a new pair of height and width: step 0 is -5 with width 0, step 299 is
        // -304, step 300 is -5 with width 1. Step 10 describes the held font itself, and 1089
        // different ones follow it.
        TLogFontW lf = Face(u"Arial", -(5 + i % 300));
        lf.lfWidth = i / 300;
        b.dc->SelectFont(lf);
        TSize sz;
        b.dc->GetTextExtentPoint32W(u"x", sz);
        ASSERT_GT(sz.cx, 0) << i;
    }
    // Transparent text keeps the old pixels around its strokes, so the page is wiped first;
    // drawing over the old word would blend its edges twice.
    a.dc->FillRect({0, 0, 120, 40}, SolidBrush(clWhite));
    a.dc->TextOutW(2, 2, u"Held"); // the font selected before, long evicted
    EXPECT_EQ(std::vector<uint8_t>(a.dib->Bits(), a.dib->Bits() + a.dib->ByteSize()), before);
    b.dc->SelectFont(Face(u"Arial", -15)); // realised afresh
    b.dc->FillRect({0, 0, 120, 40}, SolidBrush(clWhite));
    b.dc->TextOutW(2, 2, u"Held");
    EXPECT_EQ(std::vector<uint8_t>(b.dib->Bits(), b.dib->Bits() + b.dib->ByteSize()), before);
}
