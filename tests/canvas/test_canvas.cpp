// TVLCanvas in both modes (through the drawing service and through the
// framework canvas), its pens and brushes, the service's use count, and the
// canvases attached to TVLBitmap.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "canvas/vlcanvas.h"
#include "common/settings.h"
#include "platform/forms/graphics.h"
#include "platform/forms/streams.h"
#include "platform/gdiplus/gdiplus.h"

namespace {

// A white framework bitmap to draw on, with pixel readers.
struct Surface {
    TBitmap bmp;
    Surface(int w, int h, TPixelFormat pf) : bmp(w, h, pf) {
        // Every byte becomes 255, which is white in 24 and 32 bits alike; in pf32bit the fourth
        // byte is 255 too, though the readers below ignore it.
        for (int y = 0; y < h; ++y) std::memset(bmp.ScanLine(y), 255, size_t(bmp.RowBytes()));
    }
    // Bytes from one pixel to the next: 24 / 8 = 3 or 32 / 8 = 4. The readers multiply x by it, so
    // they serve both formats; within a pixel the order is blue, green, red.
    int Bpp() const { return bmp.BitsPerPixel() / 8; }
    // Red, green and blue of a pixel.
    int R(int x, int y) { return bmp.ScanLine(y)[x * Bpp() + 2]; }
    int G(int x, int y) { return bmp.ScanLine(y)[x * Bpp() + 1]; }
    int B(int x, int y) { return bmp.ScanLine(y)[x * Bpp()]; }
    bool White(int x, int y) { return R(x, y) == 255 && G(x, y) == 255 && B(x, y) == 255; }
    // Darkness of black ink on white, summed (0..1 per pixel).
    double Ink(int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
        // A negative end stands for the bitmap's edge. Ends are exclusive, so Ink(10, 10, 23, 23)
        // sums 13 x 13 pixels.
        if (x1 < 0) x1 = bmp.Width();
        if (y1 < 0) y1 = bmp.Height();
        double s = 0;
        // Only green is read, so the sum is right for black or grey ink; pure red would count as
        // fully dark. A green of 128 adds 127 / 255, about 0.5.
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) s += (255 - G(x, y)) / 255.0;
        return s;
    }
    int Changed() {
        int n = 0;
        for (int y = 0; y < bmp.Height(); ++y)
            for (int x = 0; x < bmp.Width(); ++x) n += !White(x, y);
        return n;
    }
};

// Acquires the service for each test and restores the settings and hooks.
class CanvasTest : public ::testing::Test {
  protected:
    // The hooks are cleared first so that no forced failure reaches the acquire, and the setting
    // must be on before it, because an acquire with the setting off loads nothing. If the service
    // does not start, the assertion stops the test before its body runs.
    void SetUp() override {
        GdiplusHooks() = {};
        VLSettings().UseGDIPlus = true;
        GdiPlusAcquire();
        ASSERT_TRUE(GdiPlusInUse());
    }
    // Canvases are locals of the test body and are gone by now, so the release comes after their
    // last use of the service. A count other than zero means that the test left an acquire or a
    // release unpaired.
    void TearDown() override {
        GdiPlusRelease();
        GdiplusHooks() = {};
        VLSettings().UseGDIPlus = true;
        EXPECT_EQ(GdiPlusUseCount(), 0);
        EXPECT_FALSE(GdiPlusLoaded());
    }
};

// One test parameter: the drawing route and the pixel format of the surface.
struct Mode {
    bool gdiplus;
    TPixelFormat pf;
};

class CanvasModeTest : public CanvasTest, public ::testing::WithParamInterface<Mode> {
  protected:
    // The canvas draws on the surface's own framework canvas, so the surface must outlive it;
    // tests declare the surface first for that reason. The check on the mode matters because a
    // canvas can fall back to the framework, and a service test would then measure the wrong
    // route.
    std::unique_ptr<TVLCanvas> Make(Surface& s, bool antiAlias = true) {
        auto c =
            std::make_unique<TVLCanvas>(s.bmp.Canvas(), nullptr, GetParam().gdiplus, antiAlias);
        EXPECT_EQ(c->UsesGDIPlus(), GetParam().gdiplus);
        return c;
    }
};

// Both routes are paired with both formats, so each TEST_P on this fixture runs four times.
INSTANTIATE_TEST_SUITE_P(Modes, CanvasModeTest,
                         ::testing::Values(Mode{true, pf24bit}, Mode{true, pf32bit},
                                           Mode{false, pf24bit}, Mode{false, pf32bit}));

TEST_P(CanvasModeTest, ClearPenDrawsNothingUntilSolidAgain) {
    Surface s(30, 30, GetParam().pf);
    auto c = Make(s);
    c->Pen()->SetColor(clRed);
    c->Pen()->SetWidth(3);
    // The clear style has to silence both ways of drawing a line: DrawLine and the MoveTo and
    // LineTo pair.
    c->Pen()->SetStyle(psClear);
    c->DrawLine(2, 10, 27, 10);
    c->MoveTo(2, 20);
    c->LineTo(27, 20);
    EXPECT_EQ(s.Changed(), 0);
    // Colour and width are not set again: the red on row 10 shows that they survived the clear
    // style.
    c->Pen()->SetStyle(psSolid);
    c->DrawLine(2, 10, 27, 10);
    EXPECT_EQ(s.R(15, 10), 255);
    EXPECT_EQ(s.G(15, 10), 0);
    EXPECT_EQ(s.B(15, 10), 0);
}

// Transparency is a service feature: the framework draws opaque.
TEST_P(CanvasModeTest, HalfTransparentPenOnlyWithTheService) {
    Surface s(30, 30, GetParam().pf);
    auto c = Make(s);
    c->Pen()->SetColor(clBlack);
    c->Pen()->SetWidth(3);
    // Through the service 128 is the alpha of black over white, leaving 255 - 128 = 127. The
    // framework pen has no alpha, so the same line comes out as 0.
    c->Pen()->SetTransparency(128);
    c->DrawLine(2, 10, 27, 10);
    if (GetParam().gdiplus)
        EXPECT_NEAR(s.G(15, 10), 127, 1);
    else
        EXPECT_EQ(s.G(15, 10), 0);
}

TEST_P(CanvasModeTest, FillRectCoversNineOrTenPixels) {
    Surface s(30, 30, GetParam().pf);
    auto c = Make(s, false);
    c->Brush()->SetColor(clBlack);
    c->FillRect(Rect(10, 10, 20, 20));
    // The service leaves out one more row and column than the framework: from 10 to 20 it fills
    // 10..18, nine pixels, and the framework fills 10..19, ten.
    const int last = GetParam().gdiplus ? 18 : 19;
    // The scan starts two pixels before the rectangle and ends two after it, so a fill that is
    // shifted or too large fails as well as one that is too small.
    for (int y = 8; y < 22; ++y)
        for (int x = 8; x < 22; ++x) {
            bool in = x >= 10 && x <= last && y >= 10 && y <= last;
            ASSERT_EQ(s.G(x, y), in ? 0 : 255) << x << "," << y;
        }
    // Anti-aliased, the service covers the same 9 x 9 area.
    if (GetParam().gdiplus) {
        // A new surface is needed, as the first one already holds black pixels that would add to
        // the ink.
        Surface aa(30, 30, GetParam().pf);
        auto ca = Make(aa, true);
        ca->Brush()->SetColor(clBlack);
        ca->FillRect(Rect(20, 20, 10, 10)); // normalised first
        // 9 x 9 = 81 pixels of full ink. Half a pixel of tolerance for the whole area leaves no
        // room for a soft edge along the sides.
        EXPECT_NEAR(aa.Ink(), 81, 0.5);
        EXPECT_EQ(aa.G(14, 14), 0);
    }
}

TEST_P(CanvasModeTest, TranslateMovesTextAndShapesTogether) {
    Surface s(40, 40, GetParam().pf);
    auto c = Make(s, false);
    // Device position is the given position plus (-5, -7), so y 27 lands on row 27 - 7 = 20 and
    // the text at (5, 7) lands on (0, 0).
    c->Translate(-5, -7);
    c->Pen()->SetColor(clBlack);
    c->MoveTo(5, 27);
    c->LineTo(35, 27); // device row 20
    c->Font()->SetColor(clBlack);
    // With a clear brush no background box can be mistaken for the text's ink in the scans below.
    c->Brush()->SetStyle(bsClear);
    c->TextOut(5, 7, "W"); // device (0, 0)
    EXPECT_EQ(s.G(10, 20), 0);
    // Row 27 is where the line would be without the translation.
    EXPECT_TRUE(s.White(10, 27));
    // The text's ink starts within the first rows and columns.
    int firstInkRow = -1, firstInkCol = 100;
    for (int y = 0; y < 18 && firstInkRow < 0; ++y)
        for (int x = 0; x < 40; ++x)
            if (!s.White(x, y)) firstInkRow = y;
    // Rows stop at 18 so that the line on row 20 is not taken for text. The column starts at 100,
    // past the 40 columns of the surface, so a text without ink fails the check on the first
    // column too.
    for (int y = 0; y < 18; ++y)
        for (int x = 0; x < 40; ++x)
            if (!s.White(x, y)) firstInkCol = std::min(firstInkCol, x);
    EXPECT_GE(firstInkRow, 0);
    EXPECT_LT(firstInkRow, 6);
    EXPECT_LT(firstInkCol, 3);
    c->ResetTransform();
}

TEST_P(CanvasModeTest, ShapesDrawInsideTheirBox) {
    struct Shape {
        const char* name;
        void (*draw)(TVLCanvas&);
    } shapes[] = {
        {"Rectangle", [](TVLCanvas& c) { c.Rectangle(10, 10, 30, 25); }},
        {"Ellipse", [](TVLCanvas& c) { c.Ellipse(Rect(10, 10, 30, 25)); }},
        {"RoundRect", [](TVLCanvas& c) { c.RoundRect(10, 10, 30, 25, 8, 8); }},
        {"Polygon",
         [](TVLCanvas& c) {
             // The 2 passed with these points is the index of the last one, not a count: points 0,
             // 1 and 2 make the triangle.
             TPoint p[] = {{10, 10}, {29, 10}, {20, 24}};
             c.Polygon(p, 2);
         }},
    };
    // Each shape gets its own surface and canvas, so ink from one cannot hide a fault in the next.
    for (const Shape& sh : shapes) {
        Surface s(40, 40, GetParam().pf);
        auto c = Make(s);
        c->Pen()->SetColor(clBlack);
        c->Brush()->SetColor(clGray);
        sh.draw(*c);
        EXPECT_GT(s.Changed(), 100) << sh.name;
        // One pixel around the box is tolerated for the pen's width and soft edges; anything
        // beyond columns 9..30 and rows 9..25 must stay white.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 40; ++x)
                if (x < 9 || x > 30 || y < 9 || y > 25) {
                    ASSERT_TRUE(s.White(x, y)) << sh.name << ' ' << x << ',' << y;
                }
        // The inside is the brush's grey.
        EXPECT_EQ(s.G(19, 15), 0x80) << sh.name;
    }
}

TEST_P(CanvasModeTest, PolylineDrawsOpenFigures) {
    Surface s(40, 40, GetParam().pf);
    auto c = Make(s, false);
    c->Pen()->SetColor(clBlack);
    c->Brush()->SetColor(clBlack); // never used by a polyline
    std::vector<TPoint> pts = {{5, 30}, {5, 5}, {30, 5}, {99, 99}};
    c->Polyline(pts, 2); // the first three points only
    // Without anti-aliasing a pixel on a segment is fully black: this one is on the vertical
    // segment, the next on the horizontal one.
    EXPECT_EQ(s.G(5, 20), 0);
    EXPECT_EQ(s.G(20, 5), 0);
    EXPECT_TRUE(s.White(17, 17)); // not closed, not filled
    EXPECT_TRUE(s.White(35, 35));
}

TEST_P(CanvasModeTest, ArcRunsCounterClockwiseFromStartToEnd) {
    Surface s(60, 60, GetParam().pf);
    auto c = Make(s);
    c->Pen()->SetColor(clBlack);
    c->Pen()->SetWidth(2);
    // From the right (50, 30) to the top (30, 10): the upper right quarter.
    c->Arc(10, 10, 50, 50, 50, 30, 30, 10);
    // A quarter of a circle of radius 20 is about 31 long, and with a pen of 2 it holds about 63
    // of ink, so 15 is a loose lower limit. Run the other way, the arc would cover the other three
    // quarters and fail the two zero checks below.
    EXPECT_GT(s.Ink(30, 0, 60, 30), 15);
    EXPECT_EQ(s.Ink(0, 0, 25, 60), 0);
    EXPECT_EQ(s.Ink(0, 35, 60, 60), 0);
}

TEST_P(CanvasModeTest, TextMeasuresWithTheDeviceContext) {
    Surface s(20, 20, GetParam().pf);
    auto c = Make(s);
    // Empty text has no height either; it does not report the height of a line.
    EXPECT_EQ(c->TextExtent(u""), TSize(0, 0));
    TSize ext = c->TextExtent(u"Hello");
    EXPECT_GT(ext.cx, 10);
    EXPECT_GT(ext.cy, 5);
    EXPECT_EQ(c->TextWidth(u"Hello"), ext.cx);
    EXPECT_EQ(c->TextHeight(u"Hello"), ext.cy);
    // Opaque text rectangles fill with the background; transparent ones don't.
    c->Brush()->SetColor(clBlack);
    // A space has no ink of its own, so the black at (5, 5) can come only from the background
    // fill.
    c->TextRect(Rect(0, 0, 10, 10), 0, 0, u" ");
    EXPECT_FALSE(s.White(5, 5));
    // A second white surface lets the transparent variant be checked by counting changed pixels,
    // with none allowed.
    Surface t(20, 20, GetParam().pf);
    auto ct = Make(t);
    ct->Brush()->SetColor(clBlack);
    ct->TextRectTransparent(Rect(0, 0, 10, 10), 0, 0, u" ");
    EXPECT_EQ(t.Changed(), 0);
}

// Anti-aliased through the service: full colour at a line's centre, and the
// ink adds up to the line's area.
TEST_F(CanvasTest, AntiAliasedLineCoverage) {
    Surface s(80, 60, pf24bit);
    TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
    c.Pen()->SetColor(clBlack);
    c.Pen()->SetWidth(3);
    c.MoveTo(10, 10);
    c.LineTo(70, 50);
    // In service mode the canvas tracks the pen position itself, and LineTo moves it to the end
    // point.
    EXPECT_EQ(c.PenPosX(), 70);
    // (40, 30) is the midpoint between (10, 10) and (70, 50), well within the three-pixel pen.
    EXPECT_EQ(s.G(40, 30), 0);
    // The length is the root of 3600 + 1600, about 72.1, which times 3 gives about 216 pixels of
    // ink; 3% allows an error of about 6.5.
    const double area = std::hypot(60.0, 40.0) * 3;
    EXPECT_NEAR(s.Ink(), area, area * 0.03);
    // Smooth edges: some pixels are partly covered.
    int partial = 0;
    // Green strictly between 0 and 255 marks a partly covered pixel. A line drawn without
    // smoothing would have none, though its total ink could still be close.
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) partial += s.G(x, y) > 0 && s.G(x, y) < 255;
    EXPECT_GT(partial, 60);
}

// The three later corners of a 20 x 20 corner are arcs of 21: their cut-off
// area is larger than the first corner's. 19 and 21 keep all four equal.
TEST_F(CanvasTest, RoundRectCornerTwentyUsesLargerArcs) {
    // Measures how much two corners of a filled rounded rectangle cut away. The pen is clear so
    // that only the fill counts, and the 13 x 13 square at a corner holds the whole arc; the
    // square's 169 pixels less its ink is the cut.
    auto cornerCut = [](int corner, double& topLeft, double& topRight) {
        Surface s(80, 60, pf24bit);
        TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
        c.Pen()->SetStyle(psClear);
        c.Brush()->SetColor(clBlack);
        c.RoundRect(10, 10, 70, 50, corner, corner);
        topLeft = 13 * 13 - s.Ink(10, 10, 23, 23);
        topRight = 13 * 13 - s.Ink(57, 10, 70, 23);
    };
    double tl, tr;
    // Equal arcs cut equal areas, so on both sides of 20 the two corners must agree to within one
    // pixel.
    for (int corner : {19, 21}) {
        cornerCut(corner, tl, tr);
        EXPECT_NEAR(tl, tr, 1.0) << corner;
    }
    cornerCut(20, tl, tr);
    // An arc of diameter d cuts (1 - pi / 4) * (d / 2)^2: about 21.5 for 20 and 23.7 for 21. The
    // expected difference is about 2.2, so 1.5 tells it from rounding.
    EXPECT_GT(tr - tl, 1.5);
}

TEST_F(CanvasTest, EllipseBoxWidensForThickPens) {
    Surface s(30, 30, pf24bit);
    TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
    c.Brush()->SetStyle(bsClear);
    c.Pen()->SetColor(clBlack);
    c.Pen()->SetWidth(4);
    c.Ellipse(10, 10, 11, 11);
    // An ellipse at (8, 8) of size 3 with a 4 pixel pen: ink between 6 and 13,
    // centred on 9.5.
    double sum = 0, sx = 0, sy = 0;
    // Sums the ink and its position weighted by darkness, so that sx / sum and sy / sum give the
    // centre even where edges are soft. The limits 5..14 allow one pixel beyond the expected ink.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            double ink = (255 - s.G(x, y)) / 255.0;
            if (ink > 0) {
                EXPECT_TRUE(x >= 5 && x <= 14 && y >= 5 && y <= 14) << x << "," << y;
            }
            sum += ink;
            sx += ink * x;
            sy += ink * y;
        }
    // Checked with an assertion because the sum is the divisor below; without ink there is no
    // centre to compare.
    ASSERT_GT(sum, 10);
    EXPECT_NEAR(sx / sum, 9.5, 0.2);
    EXPECT_NEAR(sy / sum, 9.5, 0.2);

    // With a one-pixel pen the box has size 0 and nothing is drawn.
    Surface t(30, 30, pf24bit);
    TVLCanvas d(t.bmp.Canvas(), nullptr, true, true);
    d.Brush()->SetStyle(bsClear);
    d.Pen()->SetColor(clBlack);
    d.Ellipse(10, 10, 11, 11);
    EXPECT_EQ(t.Changed(), 0);
}

TEST_F(CanvasTest, WithoutTheSettingTheFrameworkDraws) {
    // The fixture has already acquired the service, so it is loaded here. Turning the setting off
    // before the canvas is built is enough to send the drawing to the framework, although the
    // constructor asks for the service.
    VLSettings().UseGDIPlus = false;
    Surface s(30, 30, pf32bit);
    TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
    EXPECT_FALSE(c.UsesGDIPlus());
    EXPECT_EQ(c.Graphics(), nullptr);
    c.SetCompositing(1, 2); // nothing to do
    c.Pen()->SetColor(clBlack);
    c.MoveTo(5, 5);
    c.LineTo(20, 5);
    // A framework line: exact pixels, the last one left out.
    EXPECT_EQ(s.G(5, 5), 0);
    EXPECT_EQ(s.G(19, 5), 0);
    EXPECT_TRUE(s.White(20, 5));
    EXPECT_TRUE(s.White(12, 4));
    EXPECT_EQ(c.PenPosX(), 5); // the stored position stays in framework mode
    // DrawLine paints both end pixels.
    c.DrawLine(5, 10, 20, 10);
    // The same end column that LineTo left white on row 5 is black here.
    EXPECT_EQ(s.G(20, 10), 0);
}

TEST_F(CanvasTest, PensAndBrushesMirrorTheFrameworkObjects) {
    Surface s(10, 10, pf24bit);
    TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
    // The framework canvas's own pen. Every setter called on the TVLPen below has to show up here
    // as well as in the service's pen.
    TPen* fp = s.bmp.Canvas()->Pen();
    c.Pen()->SetColor(clBlue);
    // The framework pen has a whole-number width and gets 2.7 cut down to 2, not rounded to 3,
    // while the TVLPen keeps the fraction.
    c.Pen()->SetWidth(2.7f);
    c.Pen()->SetStyle(psDot);
    EXPECT_EQ(fp->Color(), clBlue);
    EXPECT_EQ(fp->Width(), 2);
    EXPECT_EQ(fp->Style(), psDot);
    EXPECT_FLOAT_EQ(c.Pen()->Width(), 2.7f);
    GpDashStyle dash;
    GdipGetPenDashStyle(c.Pen()->GdipPen(), &dash);
    EXPECT_EQ(dash, DashStyleDot);
    // The pen was dotted just before, so the solid result shows that this style resets the dash
    // and does not leave the old one.
    c.Pen()->SetStyle(psInsideFrame);
    GdipGetPenDashStyle(c.Pen()->GdipPen(), &dash);
    EXPECT_EQ(dash, DashStyleSolid);
    // 100 is 0x64 and goes to the top byte as alpha; blue fills the lowest byte, giving
    // 0x640000FF.
    c.Pen()->SetTransparency(100);
    ARGB argb;
    GdipGetPenColor(c.Pen()->GdipPen(), &argb);
    EXPECT_EQ(argb, 0x640000FFu);
    c.Pen()->SetMode(pmXor);
    EXPECT_EQ(fp->Mode(), pmXor);

    c.Brush()->SetColor(clBtnFace); // system colours resolve
    c.Brush()->SetTransparency(7);
    // The cast holds only while the brush is solid, so the colour must be read before the style
    // changes to a hatch below.
    GdipGetSolidFillColor(static_cast<GpSolidFill*>(c.Brush()->GdipBrush()), &argb);
    // The two colour layouts are mirrored: ColorToRGB has red in the low byte, ARGB has it in bits
    // 16 to 23. The expression swaps red and blue, leaves green in place and puts the transparency
    // 7 on top.
    EXPECT_EQ(argb, 0x07000000u | ((ColorToRGB(clBtnFace) & 0xFF) << 16) |
                        (ColorToRGB(clBtnFace) & 0xFF00) | ((ColorToRGB(clBtnFace) >> 16) & 0xFF));
    c.Brush()->SetStyle(bsCross);
    ASSERT_NE(c.Brush()->GdipBrush(), nullptr);
    EXPECT_EQ(c.Brush()->GdipBrush()->kind, GpBrush::Hatch);
    EXPECT_EQ(c.Brush()->GdipBrush()->hatch, HatchStyleCross);
    EXPECT_EQ(s.bmp.Canvas()->Brush()->Style(), bsCross);
    EXPECT_EQ(VLColorToARGB(RGBColor(1, 2, 3), 0x80), 0x80010203u);
}

TEST_F(CanvasTest, HatchBrushDrawsItsBackground) {
    Surface s(16, 16, pf24bit);
    TVLCanvas c(s.bmp.Canvas(), nullptr, true, false);
    c.Brush()->SetBackColor(clRed);
    // 255 makes the background opaque, so the gaps between hatch lines show pure red and not a
    // blend with the white surface.
    c.Brush()->SetBackTransparency(255);
    c.Brush()->SetColor(clBlack);
    c.Brush()->SetStyle(bsHorizontal);
    // The service leaves out the last row and column, so 17 is needed to fill all 16 x 16 pixels.
    c.FillRect(Rect(0, 0, 17, 17));
    // Row 0 carries a hatch line and is black in both channels; row 3 lies between lines and shows
    // the red background.
    EXPECT_EQ(s.G(4, 0), 0);
    EXPECT_EQ(s.R(4, 0), 0);
    EXPECT_EQ(s.R(4, 3), 255);
    EXPECT_EQ(s.G(4, 3), 0);
}

TEST_F(CanvasTest, FailuresRaiseWithTheirMessages) {
    Surface s(10, 10, pf24bit);
    // Pairs the hook that makes one service call fail with the text the exception must carry. The
    // hook is a pointer to member, so a single loop can switch on any of the flags.
    struct Case {
        bool GdiplusTestHooks::*hook;
        const char* message;
    } cases[] = {
        {&GdiplusTestHooks::FailCreateGraphics,
         "Cannot create TVLCanvas. GdipCreateFromHDC failed."},
        {&GdiplusTestHooks::FailCreatePen, "Cannot create TVLPen. GdipCreatePen1 failed."},
        {&GdiplusTestHooks::FailCreateSolidFill,
         "Cannot create TVLBrush. GdipCreateSolidFill failed."},
    };
    for (const Case& k : cases) {
        // All hooks are cleared before one is set, so the message can come only from the failure
        // named in this case.
        GdiplusHooks() = {};
        GdiplusHooks().*k.hook = true;
        try {
            TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
            // Reached only when the constructor did not throw; without it a missing exception
            // would pass unnoticed.
            ADD_FAILURE() << "no exception for " << k.message;
        } catch (const EVLException& e) {
            EXPECT_STREQ(e.what(), k.message);
        }
    }
    GdiplusHooks() = {};
    // This canvas is built with the hooks clear, because its plain brush has to exist before the
    // change to a hatch can fail.
    TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
    GdiplusHooks().FailCreateHatch = true;
    EXPECT_THROW(c.Brush()->SetStyle(bsCross), EVLException);
    GdiplusHooks() = {};
}

// A start that fails after a good load must leave the count as it was, keep
// the library of other holders, and never shut down with a bad token.
TEST(GdiPlusLoadingTest, UseCountStaysBalanced) {
    GdiplusHooks() = {};
    VLSettings().UseGDIPlus = true;
    // The counter may already hold a value from elsewhere in the process, so the test compares
    // with this start value and not with zero.
    const int invalid = GdiplusInvalidShutdowns();
    GdiPlusAcquire();
    GdiPlusAcquire();
    EXPECT_EQ(GdiPlusUseCount(), 2);
    // The second acquire only raised the count: two holders share one startup, and the library
    // stays until the last of them releases.
    EXPECT_EQ(GdiplusActiveStartups(), 1);
    GdiPlusRelease();
    EXPECT_TRUE(GdiPlusLoaded());
    GdiPlusRelease();
    EXPECT_FALSE(GdiPlusLoaded());
    GdiPlusRelease(); // already zero: nothing
    EXPECT_EQ(GdiPlusUseCount(), 0);

    // One holder without the service, then a failing start.
    VLSettings().UseGDIPlus = false;
    // This acquire is counted although nothing is loaded, which leaves a holder whose release must
    // not try to shut the service down.
    GdiPlusAcquire();
    EXPECT_FALSE(GdiPlusLoaded());
    VLSettings().UseGDIPlus = true;
    GdiplusHooks().FailStartup = true;
    GdiPlusAcquire();
    EXPECT_FALSE(GdiPlusLoaded());
    EXPECT_FALSE(GdiPlusInUse());
    // The failed start adds nothing: the count is still the 1 of the first holder.
    EXPECT_EQ(GdiPlusUseCount(), 1);
    // The library was loaded before the start failed, so it has to be unloaded again.
    EXPECT_EQ(GdiplusLoadedCount(), 0);
    GdiplusHooks().FailStartup = false;
    // Only the first holder's release is due, as the failed acquire was not counted. It ends at
    // zero without a shutdown, which the unchanged counter of invalid shutdowns confirms.
    GdiPlusRelease();
    EXPECT_EQ(GdiPlusUseCount(), 0);
    EXPECT_EQ(GdiplusInvalidShutdowns(), invalid);

    // A missing library: the canvas falls back to the framework.
    GdiplusHooks().FailLoad = true;
    GdiPlusAcquire();
    EXPECT_FALSE(GdiPlusInUse());
    Surface s(10, 10, pf24bit);
    TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
    EXPECT_FALSE(c.UsesGDIPlus());
    GdiPlusRelease();
    GdiplusHooks() = {};
    EXPECT_EQ(GdiplusActiveStartups(), 0);
}

TEST_F(CanvasTest, EmptyCanvasAndMetafiles) {
    // Built without any target: it brings its own 24-bit bitmap, so text can be measured when
    // there is nothing to draw on.
    TVLEmptyCanvas e;
    EXPECT_TRUE(e.UsesGDIPlus());
    EXPECT_EQ(e.PrivateBitmap()->BitsPerPixel(), 24);
    EXPECT_GT(e.TextWidth(u"abc"), 0);
    e.DrawLine(0, 0, 5, 5); // drawing off-screen is harmless

    // A file that cannot be read does not throw; it leaves a null image and zero sizes. The empty
    // stream below ends the same way.
    TVLMetafile mf(u"/nonexistent.emf");
    EXPECT_EQ(mf.Image(), nullptr);
    EXPECT_EQ(mf.Width(), 0);
    EXPECT_EQ(mf.Height(), 0);
    EXPECT_FALSE(mf.IsWmf());
    TMemoryStream ms;
    TVLMetafile ms2(&ms);
    EXPECT_EQ(ms2.Image(), nullptr);
    Surface s(10, 10, pf24bit);
    TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
    // A metafile without an image is accepted and skipped, leaving the surface white.
    c.DrawMetafile(&mf, 0, 0, 10, 10);
    EXPECT_EQ(s.Changed(), 0);
}

TEST_F(CanvasTest, OnDestroyRunsFirst) {
    Surface s(10, 10, pf24bit);
    int calls = 0;
    {
        TVLCanvas c(s.bmp.Canvas(), nullptr, true, true);
        // The handler runs from the canvas's destructor, so the inner scope has to close before
        // the count is read. It captures the counter by reference, which is valid because the
        // counter outlives the canvas.
        c.OnDestroy = [&](TVLCanvas* self) {
            ++calls;
            EXPECT_NE(self->Pen(), nullptr); // pen and brush still there
        };
    }
    EXPECT_EQ(calls, 1);
}

// --- attachment to TVLBitmap ---

void FillWhite(TVLBitmap& b) {
    for (int y = 0; y < b.Height(); ++y) std::memset(b.ScanLine(y), 255, size_t(b.RowLen()));
}

TEST_F(CanvasTest, RegionCanvasWithAlphaSurfaceWritesOnlyTheLine) {
    TVLBitmap parent(40, 40, vl24RGB);
    FillWhite(parent);
    {
        // The corners come swapped and are put in order, and both ends belong to the region: 29 -
        // 10 + 1 = 20 columns. The drawing reaches the parent when the canvas is destroyed, hence
        // the inner scope.
        auto c = CreateRegionCanvas(&parent, Rect(29, 29, 10, 10), true, true, true);
        ASSERT_NE(c, nullptr);
        ASSERT_TRUE(c->UsesGDIPlus());
        ASSERT_NE(c->Bitmap, nullptr);
        EXPECT_EQ(c->Bitmap->Width(), 20);
        c->Pen()->SetColor(clRed);
        c->Pen()->SetWidth(2);       // rows 19 and 21 half covered, row 20 fully
        c->DrawLine(12, 20, 27, 20); // parent coordinates
    }
    // TRGB lists blue, green, red, so {0, 0, 255} is red.
    EXPECT_EQ(parent.Pixel24(20, 20), (TRGB{0, 0, 255}));
    EXPECT_EQ(parent.Pixel24(20, 17), (TRGB{255, 255, 255}));
    EXPECT_EQ(parent.Pixel24(20, 23), (TRGB{255, 255, 255}));
    EXPECT_EQ(parent.Pixel24(5, 20), (TRGB{255, 255, 255}));
    // This pixel is inside the region but left of the line's start at 12, so it shows that
    // untouched parts of the surface leave the parent alone.
    EXPECT_EQ(parent.Pixel24(10, 20), (TRGB{255, 255, 255}));
    // The half-covered rows blend red into the white parent (straight alpha
    // 128 merged), not into the surface's black.
    for (int y : {19, 21}) {
        TRGB edge = parent.Pixel24(20, y);
        // White and red both have 255 here, so a lower value would mean that black from the
        // surface got in. Green and blue drop to 255 - 128 = 127.
        EXPECT_EQ(edge.r, 255) << y;
        EXPECT_NEAR(edge.g, 127, 2) << y;
        EXPECT_NEAR(edge.b, 127, 2) << y;
    }
}

TEST_F(CanvasTest, RegionCanvasCopyWritesBack) {
    TVLBitmap parent(40, 40, vl24RGB);
    FillWhite(parent);
    {
        // The region starts as a copy of the parent, so undrawn pixels such as (14, 14) come back
        // white when the canvas is destroyed and the copy is written back.
        auto c = CreateRegionCanvas(&parent, Rect(10, 10, 29, 29), false, false, true);
        ASSERT_NE(c, nullptr);
        c->Brush()->SetColor(clBlue);
        c->Pen()->SetStyle(psClear);
        c->FillRect(Rect(15, 15, 25, 25));
    }
    // Blue comes first in TRGB. (25, 25) below is the fill's exclusive corner and must keep its
    // white.
    EXPECT_EQ(parent.Pixel24(20, 20), (TRGB{255, 0, 0}));
    EXPECT_EQ(parent.Pixel24(14, 14), (TRGB{255, 255, 255}));
    EXPECT_EQ(parent.Pixel24(25, 25), (TRGB{255, 255, 255}));
}

TEST_F(CanvasTest, BitmapOwnCanvasDrawsIntoTheBitmap) {
    TVLBitmap b(20, 20, vl24RGB);
    FillWhite(b);
    // The canvas belongs to the bitmap: asking the bitmap for it gives the same pointer, and it is
    // released through FreeVLCanvas, not deleted here.
    TVLCanvas* c = VLCanvasOf(b);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c, b.VLCanvas());
    EXPECT_TRUE(c->UsesGDIPlus());
    c->Pen()->SetColor(clBlack);
    c->Pen()->SetWidth(3);
    c->DrawLine(2, 10, 17, 10);
    EXPECT_EQ(b.Pixel24(10, 10), (TRGB{0, 0, 0}));
    EXPECT_EQ(b.Pixel24(10, 2), (TRGB{255, 255, 255}));
    b.FreeVLCanvas();
}

} // namespace

// The region copy is drawn in 24 bits; a parent of another format takes the
// drawing back in its own format.
TEST_F(CanvasTest, RegionCanvasOnAGrayParentWritesBack) {
    TVLBitmap parent(40, 40, vl8g);
    parent.Fill(255);
    {
        auto c = CreateRegionCanvas(&parent, Rect(10, 10, 29, 29), false, false, true);
        ASSERT_NE(c, nullptr);
        c->Brush()->SetColor(clBlack);
        c->Pen()->SetStyle(psClear);
        c->FillRect(Rect(15, 15, 25, 25));
    }
    // Read after the scope has closed, since the parent changes only when the canvas is destroyed.
    // Black and white in 24 bits must come back as exactly 0 and 255 in gray.
    EXPECT_EQ(parent.Pixel8(20, 20), 0);
    EXPECT_EQ(parent.Pixel8(14, 14), 255);
    EXPECT_EQ(parent.Pixel8(25, 25), 255);
}
