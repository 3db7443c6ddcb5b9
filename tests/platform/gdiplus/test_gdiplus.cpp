// The anti-aliased drawing service on raw pixel memory: geometry conventions,
// coverage, compositing, clipping, transforms, brushes, images and startup.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/settings.h"
#include "platform/gdiplus/gdiplus.h"

namespace {

// Pixel memory with a graphics over it. Rows are 4-byte padded.
struct Canvas {
    std::vector<uint8_t> mem;
    GpSurface surface;
    GpGraphics* g = nullptr;

    Canvas(int w, int h, int bpp, uint8_t fill = 255, bool bottomUp = false) {
        surface.Width = w;
        surface.Height = h;
        surface.BitsPerPixel = bpp;
        surface.Stride = ((w * bpp + 31) / 32) * 4;
        surface.BottomUp = bottomUp;
        mem.assign(size_t(surface.Stride) * h, fill);
        surface.Bits = mem.data();
    }
    ~Canvas() {
        if (g) GdipDeleteGraphics(g);
    }
    GpGraphics* Graphics(GpSmoothingMode mode = SmoothingModeAntiAlias) {
        if (!g) {
            EXPECT_EQ(GdipCreateFromSurface(surface, &g), Ok);
            GdipSetSmoothingMode(g, mode);
        }
        return g;
    }
    uint8_t* Px(int x, int y) {
        int row = surface.BottomUp ? surface.Height - 1 - y : y;
        return mem.data() + size_t(row) * surface.Stride + size_t(x) * (surface.BitsPerPixel / 8);
    }
    // The blue channel of a pixel, 0..255 (five bits widened for 16 bpp).
    int B(int x, int y) {
        const uint8_t* p = Px(x, y);
        if (surface.BitsPerPixel != 16) return p[0];
        int b5 = p[0] & 31;
        return (b5 << 3) | (b5 >> 2);
    }
    // Coverage of black drawn on white, summed over all pixels (0..1 each).
    double DarkSum() {
        double s = 0;
        for (int y = 0; y < surface.Height; ++y)
            for (int x = 0; x < surface.Width; ++x) s += (255 - B(x, y)) / 255.0;
        return s;
    }
    bool IsWhite(int x, int y) {
        if (surface.BitsPerPixel == 16) return (Px(x, y)[0] | Px(x, y)[1] << 8) == 0x7FFF;
        for (int c = 0; c < 3; ++c)
            if (Px(x, y)[c] != 255) return false;
        return true;
    }
};

struct Brush {
    GpSolidFill* b = nullptr;
    explicit Brush(ARGB c) { EXPECT_EQ(GdipCreateSolidFill(c, &b), Ok); }
    ~Brush() { GdipDeleteBrush(b); }
    operator GpBrush*() const { return b; }
};

struct Pen {
    GpPen* p = nullptr;
    Pen(ARGB c, REAL w) { EXPECT_EQ(GdipCreatePen1(c, w, UnitPixel, &p), Ok); }
    ~Pen() { GdipDeletePen(p); }
    operator GpPen*() const { return p; }
};

class GdiplusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GdiplusHooks() = {};
        ASSERT_TRUE(GdiplusLoadLibrary());
        GdiplusStartupInput in;
        ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
    }
    void TearDown() override {
        GdiplusShutdown(token_);
        GdiplusFreeLibrary();
        GdiplusHooks() = {};
    }
    uintptr_t token_ = 0;
};

constexpr ARGB kBlack = 0xFF000000;

struct RectCase {
    int bpp;
    bool bottomUp;
    GpSmoothingMode mode;
};

class IntegerRectTest : public GdiplusTest, public ::testing::WithParamInterface<RectCase> {};

// Integer coordinates are pixel centres. Without anti-aliasing (10, 10) of
// size 9 x 9 fills the pixels whose centres lie inside: 10..18. Anti-aliased,
// the edges run through the centres of the border pixels, which are half
// covered (a quarter at the corners), and the total coverage is the area.
TEST_P(IntegerRectTest, FillLandsOnPixelCentres) {
    const RectCase c = GetParam();
    Canvas cv(30, 30, c.bpp, c.bpp == 16 ? 0 : 255, c.bottomUp);
    if (c.bpp == 16)
        for (size_t i = 0; i + 1 < cv.mem.size(); i += 2) cv.mem[i] = 0xFF, cv.mem[i + 1] = 0x7F;
    Brush black(kBlack);
    ASSERT_EQ(GdipFillRectangle(cv.Graphics(c.mode), black, 10, 10, 9, 9), Ok);
    const bool aa = c.mode == SmoothingModeAntiAlias;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            int expected = 255;
            if (!aa && x >= 10 && x <= 18 && y >= 10 && y <= 18) expected = 0;
            if (aa && x >= 10 && x <= 19 && y >= 10 && y <= 19) {
                double cx = (x == 10 || x == 19) ? 0.5 : 1, cy = (y == 10 || y == 19) ? 0.5 : 1;
                expected = int(std::lround(255 * (1 - cx * cy)));
            }
            // 16-bit pixels keep five bits per channel.
            const int tol = c.bpp == 16 ? 8 : aa ? 2 : 0;
            ASSERT_NEAR(cv.B(x, y), expected, tol) << x << "," << y;
        }
    if (c.bpp != 16) {
        EXPECT_NEAR(cv.DarkSum(), 81, 0.5);
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, IntegerRectTest,
                         ::testing::Values(RectCase{24, false, SmoothingModeAntiAlias},
                                           RectCase{24, true, SmoothingModeAntiAlias},
                                           RectCase{32, false, SmoothingModeAntiAlias},
                                           RectCase{32, true, SmoothingModeHighSpeed},
                                           RectCase{24, false, SmoothingModeHighSpeed},
                                           RectCase{16, false, SmoothingModeAntiAlias}));

TEST_F(GdiplusTest, OnePixelLineIsFullColourAtItsCentre) {
    Canvas cv(30, 30, 24);
    Pen pen(kBlack, 1);
    ASSERT_EQ(GdipDrawLine(cv.Graphics(), pen, 5, 10, 20, 10), Ok);
    for (int x = 6; x < 20; ++x) {
        EXPECT_EQ(cv.B(x, 10), 0) << x;
        EXPECT_TRUE(cv.IsWhite(x, 9));
        EXPECT_TRUE(cv.IsWhite(x, 11));
    }
    // Flat caps end at the end points, which are pixel centres: half covered.
    EXPECT_NEAR(cv.B(5, 10), 128, 2);
    EXPECT_NEAR(cv.B(20, 10), 128, 2);
}

// The sum of coverage matches the geometric area, for shapes drawn in one band
// and for shapes large enough to be drawn in many.
TEST_F(GdiplusTest, CoverageSumMatchesArea) {
    struct Case {
        int size;
        REAL x1, y1, x2, y2, width;
    } cases[] = {{100, 20, 20, 80, 60, 3}, {400, 10, 5, 390, 395, 3}, {400, 5, 200, 395, 210, 5}};
    for (const Case& c : cases) {
        Canvas cv(c.size, c.size, 24);
        Pen pen(kBlack, c.width);
        ASSERT_EQ(GdipDrawLine(cv.Graphics(), pen, c.x1, c.y1, c.x2, c.y2), Ok);
        double area = std::hypot(c.x2 - c.x1, c.y2 - c.y1) * c.width;
        EXPECT_NEAR(cv.DarkSum(), area, area * 0.03) << c.size;
        // Nothing lands far from the line.
        EXPECT_TRUE(cv.IsWhite(c.size - 1, 0));
        EXPECT_TRUE(cv.IsWhite(0, c.size - 1));
    }
    for (int size : {60, 400}) {
        Canvas cv(size, size, 32);
        Brush black(kBlack);
        REAL w = REAL(size) * 0.8f, h = REAL(size) * 0.6f;
        ASSERT_EQ(GdipFillEllipse(cv.Graphics(), black, 3.3f, 7.7f, w, h), Ok);
        double area = 3.14159265358979 * w * h / 4;
        EXPECT_NEAR(cv.DarkSum(), area, area * 0.01) << size;
    }
}

// A fill drawn in many bands leaves no seam between them.
TEST_F(GdiplusTest, BandedFillHasNoSeams) {
    Canvas cv(500, 300, 24);
    Brush black(kBlack);
    ASSERT_EQ(GdipFillRectangle(cv.Graphics(), black, 0, 0, 499, 299), Ok);
    for (int y = 1; y < 299; ++y)
        for (int x = 1; x < 499; ++x) ASSERT_EQ(cv.B(x, y), 0) << x << "," << y;
    // A triangle: each band reaches only the columns the edges allow.
    Canvas tri(500, 500, 24);
    TPoint pts[] = {{0, 0}, {499, 0}, {0, 499}};
    ASSERT_EQ(GdipFillPolygonI(tri.Graphics(), black, pts, 3, FillModeAlternate), Ok);
    EXPECT_NEAR(tri.DarkSum(), 499.0 * 499 / 2, 499.0 * 499 / 2 * 0.01);
    EXPECT_EQ(tri.B(10, 400), 0);
    EXPECT_TRUE(tri.IsWhite(400, 400));
}

TEST_F(GdiplusTest, TransparencyBlendsAndZeroAlphaDrawsNothing) {
    Canvas cv(20, 20, 24);
    Brush half(0x80000000), none(0x00000000);
    GdipFillRectangle(cv.Graphics(), half, 2, 2, 5, 5);
    GdipFillRectangle(cv.Graphics(), none, 10, 10, 5, 5);
    EXPECT_NEAR(cv.B(4, 4), 127, 1);
    EXPECT_TRUE(cv.IsWhite(12, 12));
    Pen clear(0x00000000, 3);
    GdipDrawLine(cv.Graphics(), clear, 0, 16, 19, 16);
    EXPECT_TRUE(cv.IsWhite(10, 16));
}

TEST_F(GdiplusTest, ClipRectsAndOriginLimitAndMoveDrawing) {
    Canvas cv(20, 20, 24);
    cv.surface.ClipRects = {TRect(0, 0, 10, 10), TRect(15, 15, 40, 40)};
    cv.surface.Origin = {1, 2};
    Brush black(kBlack);
    GdipFillRectangle(cv.Graphics(SmoothingModeHighSpeed), black, 0, 0, 30, 30);
    EXPECT_TRUE(cv.IsWhite(0, 0)); // before the origin
    EXPECT_EQ(cv.B(1, 2), 0);
    EXPECT_EQ(cv.B(9, 9), 0);
    EXPECT_TRUE(cv.IsWhite(10, 10));
    EXPECT_TRUE(cv.IsWhite(12, 3));
    EXPECT_EQ(cv.B(19, 19), 0);
}

TEST_F(GdiplusTest, WorldTransforms) {
    Canvas cv(40, 40, 24);
    GpGraphics* g = cv.Graphics();
    Brush black(kBlack);
    GdipTranslateWorldTransform(g, 10, 5, MatrixOrderPrepend);
    GdipScaleWorldTransform(g, 2, 2, MatrixOrderPrepend);
    GpMatrix* m = nullptr;
    GdipCreateMatrix(&m);
    GdipGetWorldTransform(g, m);
    REAL e[6];
    GdipGetMatrixElements(m, e);
    EXPECT_FLOAT_EQ(e[0], 2);
    EXPECT_FLOAT_EQ(e[3], 2);
    EXPECT_FLOAT_EQ(e[4], 10);
    EXPECT_FLOAT_EQ(e[5], 5);
    // (1, 1) of size 2 x 2 -> device (12, 7) of size 4 x 4: pixels 12..15 (plus
    // the pixel-centre half pixel on each side of the scaled rectangle).
    GdipFillRectangle(g, black, 1, 1, 2, 2);
    EXPECT_EQ(cv.B(13, 8), 0);
    EXPECT_EQ(cv.B(15, 10), 0);
    EXPECT_TRUE(cv.IsWhite(11, 7));
    EXPECT_TRUE(cv.IsWhite(17, 12));

    GdipResetWorldTransform(g);
    GdipSetWorldTransform(g, m); // back to the same transform
    GdipResetWorldTransform(g);
    GdipRotateWorldTransform(g, 90, MatrixOrderPrepend);
    // Rotated by 90 degrees, (5, -30) of size 10 x 2 lies at x 28..30, y 5..15.
    Canvas rot(40, 40, 24);
    GpGraphics* rg = rot.Graphics();
    GdipRotateWorldTransform(rg, 90, MatrixOrderPrepend);
    GdipFillRectangle(rg, black, 5, -30, 10, 2);
    EXPECT_EQ(rot.B(29, 10), 0);
    EXPECT_NEAR(rot.B(28, 10), 128, 2); // the edge runs through the pixel centre
    EXPECT_TRUE(rot.IsWhite(10, 28));
    GdipDeleteMatrix(m);
}

// Source-copy replaces what is there (coverage-weighted at the edges) and
// leaves premultiplied colour in a 32-bit surface.
TEST_F(GdiplusTest, SourceCopyReplacesPixels) {
    Canvas cv(20, 20, 32, 0);
    GpGraphics* g = cv.Graphics();
    Brush white(0xFFFFFFFF);
    GdipFillRectangle(g, white, 0, 0, 19, 19);
    GdipSetCompositingMode(g, CompositingModeSourceCopy);
    Brush halfRed(0x80FF0000);
    GdipFillRectangle(g, halfRed, 5, 5, 4, 4);
    const uint8_t* p = cv.Px(6, 6);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 128);
    EXPECT_EQ(p[3], 128);
    EXPECT_EQ(cv.Px(2, 2)[3], 255); // untouched outside the shape
}

TEST_F(GdiplusTest, HatchBrushTilesFromTheDeviceOrigin) {
    Canvas cv(16, 16, 24);
    GpHatch* h = nullptr;
    ASSERT_EQ(GdipCreateHatchBrush(HatchStyleHorizontal, kBlack, 0xFFFFFFFF, &h), Ok);
    GdipFillRectangle(cv.Graphics(SmoothingModeHighSpeed), h, 0, 0, 15, 15);
    for (int y = 0; y < 16; ++y) EXPECT_EQ(cv.B(5, y), (y % 8) == 0 ? 0 : 255) << y;
    GdipDeleteBrush(h);
    Canvas dc(16, 16, 24);
    ASSERT_EQ(GdipCreateHatchBrush(HatchStyleForwardDiagonal, kBlack, 0x00000000, &h), Ok);
    GdipFillRectangle(dc.Graphics(SmoothingModeHighSpeed), h, 0, 0, 15, 15);
    EXPECT_EQ(dc.B(3, 3), 0);
    EXPECT_EQ(dc.B(11, 3), 0);
    EXPECT_TRUE(dc.IsWhite(4, 3)); // transparent background
    GdipDeleteBrush(h);
    EXPECT_EQ(GdipCreateHatchBrush(GpHatchStyle(9), kBlack, kBlack, &h), InvalidParameter);
}

TEST_F(GdiplusTest, DashesJoinsAndArcs) {
    // A dotted one-pixel line: on and off runs of one pixel each.
    Canvas dots(40, 10, 24);
    Pen dot(kBlack, 1);
    GdipSetPenDashStyle(dot, DashStyleDot);
    GdipDrawLine(dots.Graphics(SmoothingModeHighSpeed), dot, 0, 5, 39, 5);
    double sum = dots.DarkSum();
    EXPECT_NEAR(sum, 20, 2);

    // A right-angle corner: a miter fills the outer corner, a bevel cuts it.
    for (GpLineJoin join : {LineJoinMiter, LineJoinBevel}) {
        Canvas cv(40, 40, 24);
        Pen pen(kBlack, 8);
        GdipSetPenLineJoin(pen, join);
        TPoint pts[] = {{10, 30}, {10, 10}, {30, 10}};
        GdipDrawLinesI(cv.Graphics(), pen, pts, 3);
        if (join == LineJoinMiter)
            EXPECT_EQ(cv.B(7, 7), 0);
        else
            EXPECT_TRUE(cv.IsWhite(7, 7));
    }

    // Angles run clockwise on screen from the positive x axis: 0..90 is the
    // lower right quarter.
    Canvas arc(40, 40, 24);
    Pen pen(kBlack, 2);
    GdipDrawArc(arc.Graphics(), pen, 5, 5, 30, 30, 0, 90);
    EXPECT_LT(arc.B(31, 31), 128); // 45 degrees: (20 + 15 cos 45, 20 + 15 sin 45)
    EXPECT_TRUE(arc.IsWhite(31, 9));
    EXPECT_TRUE(arc.IsWhite(9, 31));
}

TEST_F(GdiplusTest, PathsFillClosedAndStrokeOpenFigures) {
    GpPath* path = nullptr;
    ASSERT_EQ(GdipCreatePath(FillModeAlternate, &path), Ok);
    GdipAddPathLine(path, 5, 5, 25, 5);
    GdipAddPathLine(path, 25, 25, 5, 25); // joined to the previous line
    int count = 0;
    GdipGetPointCount(path, &count);
    EXPECT_EQ(count, 4);
    Canvas fill(30, 30, 24);
    Brush black(kBlack);
    GdipFillPath(fill.Graphics(), black, path);
    EXPECT_EQ(fill.B(15, 15), 0); // filled as if closed
    Canvas stroke(30, 30, 24);
    Pen pen(kBlack, 1);
    GdipDrawPath(stroke.Graphics(), pen, path);
    EXPECT_TRUE(stroke.IsWhite(5, 15)); // the open side is not drawn
    EXPECT_EQ(stroke.B(25, 15), 0);
    GdipClosePathFigure(path);
    Canvas closed(30, 30, 24);
    GdipDrawPath(closed.Graphics(), pen, path);
    EXPECT_EQ(closed.B(5, 15), 0);
    GdipDeletePath(path);
}

TEST_F(GdiplusTest, DrawImageCopiesAndScales) {
    GpBitmap* bmp = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, &bmp), Ok);
    // Straight alpha pixels: red, green / blue, half-transparent black.
    uint8_t* b = bmp->bits;
    const uint8_t px[4][4] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}, {0, 0, 0, 128}};
    std::memcpy(b, px[0], 4);
    std::memcpy(b + 4, px[1], 4);
    std::memcpy(b + bmp->stride, px[2], 4);
    std::memcpy(b + bmp->stride + 4, px[3], 4);

    Canvas cv(10, 10, 24);
    GpGraphics* g = cv.Graphics();
    GdipSetInterpolationMode(g, InterpolationModeNearestNeighbor);
    ASSERT_EQ(GdipDrawImage(g, bmp, 1, 1), Ok);
    EXPECT_EQ(cv.Px(1, 1)[2], 255);
    EXPECT_EQ(cv.Px(1, 1)[0], 0);
    EXPECT_EQ(cv.Px(2, 1)[1], 255);
    EXPECT_EQ(cv.Px(1, 2)[0], 255);
    EXPECT_NEAR(cv.Px(2, 2)[0], 127, 1);
    EXPECT_TRUE(cv.IsWhite(3, 3));
    ASSERT_EQ(GdipDrawImageRect(g, bmp, 4, 4, 4, 4), Ok);
    for (int y = 4; y < 6; ++y)
        for (int x = 4; x < 6; ++x) EXPECT_EQ(cv.Px(x, y)[2], 255) << x << "," << y;
    EXPECT_EQ(cv.Px(7, 5)[1], 255);
    EXPECT_TRUE(cv.IsWhite(8, 8));

    // Drawing onto the bitmap keeps its straight alpha.
    GpGraphics* bg = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(bmp, &bg), Ok);
    Brush white(0xFFFFFFFF);
    GdipFillRectangle(bg, white, 0, 0, 0.5f, 0.5f);
    ARGB c = 0;
    GdipBitmapGetPixel(bmp, 1, 1, &c);
    EXPECT_EQ(c, 0x80000000u);
    GdipDeleteGraphics(bg);
    GdipDisposeImage(bmp);
}

TEST_F(GdiplusTest, RefusesBadArguments) {
    Canvas cv(10, 10, 24);
    Pen pen(kBlack, 1);
    EXPECT_EQ(GdipDrawLine(nullptr, pen, 0, 0, 1, 1), InvalidParameter);
    EXPECT_EQ(GdipDrawLinesI(cv.Graphics(), pen, nullptr, 0), InvalidParameter);
    GpBitmap* bmp = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromScan0(-1, 5, 0, PixelFormat24bppRGB, nullptr, &bmp),
              InvalidParameter);
    uint8_t mem[16];
    EXPECT_EQ(GdipCreateBitmapFromScan0(4, 1, 6, PixelFormat24bppRGB, mem, &bmp), InvalidParameter);
    EXPECT_EQ(bmp, nullptr);
    GpSurface odd = cv.surface;
    odd.Stride = 30;
    GpGraphics* g = nullptr;
    EXPECT_EQ(GdipCreateFromSurface(odd, &g), InvalidParameter);
    GpMetafile* mf = reinterpret_cast<GpMetafile*>(1);
    EXPECT_EQ(GdipCreateMetafileFromFile(u"x.emf", &mf), UnknownImageFormat);
    EXPECT_EQ(mf, nullptr);
}

TEST(GdiplusStartupTest, HooksAndTokens) {
    GdiplusHooks() = {};
    GdiplusStartupInput in;
    uintptr_t token = 0;
    // Nothing is created before a startup.
    GpPen* pen = nullptr;
    EXPECT_EQ(GdipCreatePen1(0, 1, UnitPixel, &pen), GdiplusNotInitialized);

    GdiplusHooks().FailLoad = true;
    EXPECT_FALSE(GdiplusLoadLibrary());
    GdiplusHooks().FailLoad = false;
    ASSERT_TRUE(GdiplusLoadLibrary());
    GdiplusHooks().FailStartup = true;
    EXPECT_EQ(GdiplusStartup(&token, &in, nullptr), GenericError);
    EXPECT_EQ(token, 0u);
    GdiplusHooks().FailStartup = false;
    GdiplusStartupInput v2;
    v2.GdiplusVersion = 2;
    EXPECT_EQ(GdiplusStartup(&token, &v2, nullptr), UnsupportedGdiplusVersion);
    ASSERT_EQ(GdiplusStartup(&token, &in, nullptr), Ok);
    EXPECT_EQ(GdiplusActiveStartups(), 1);

    GdiplusHooks().FailCreatePen = true;
    EXPECT_EQ(GdipCreatePen1(0, 1, UnitPixel, &pen), OutOfMemory);
    EXPECT_EQ(pen, nullptr);
    GdiplusHooks() = {};

    const int invalid = GdiplusInvalidShutdowns();
    GdiplusShutdown(token);
    GdiplusShutdown(token); // twice: refused and counted
    EXPECT_EQ(GdiplusInvalidShutdowns(), invalid + 1);
    EXPECT_EQ(GdiplusActiveStartups(), 0);
    GdiplusFreeLibrary();
    EXPECT_EQ(GdiplusLoadedCount(), 0);
}

} // namespace

namespace {

// The solid-colour kernels (24 and 32 bits, their vector blocks of sixteen and
// of eight pixels, and the row spans of straight strokes) and pixman, their
// reference, agree byte for
// byte: opaque and translucent colours, thin and filled shapes, many bands,
// odd widths, lines reaching past the edges, clip rectangles, a uniform
// scale (straight strokes keep their outline spans) and a rotated world.
TEST_F(GdiplusTest, FastPathMatchesReferenceByteForByte) {
    struct TCase {
        int bpp, w, h;
        bool clipped;
        float scale;
    } cases[] = {
        {24, 300, 280, false, 1}, {32, 300, 280, false, 1},    {24, 301, 97, true, 1},
        {32, 37, 211, true, 1},   {24, 133, 150, false, 1.7f}, {32, 133, 150, true, 0.6f},
    };
    for (const TCase& tc : cases) {
        auto draw = [&](bool disableFast) {
            VLSetFastPathsDisabled(disableFast);
            Canvas cv(tc.w, tc.h, tc.bpp, 0, true);
            for (size_t i = 0; i < cv.mem.size(); ++i) cv.mem[i] = uint8_t(i * 7 + (i >> 9));
            if (tc.clipped)
                cv.surface.ClipRects = {{3, 5, tc.w / 2, tc.h - 9},
                                        {tc.w / 2 + 4, 0, tc.w, tc.h / 3}};
            GpGraphics* g = cv.Graphics();
            if (tc.scale != 1) GdipScaleWorldTransform(g, tc.scale, tc.scale, MatrixOrderAppend);
            uint32_t seed = 99;
            auto next = [&seed](int range) {
                seed = seed * 1664525u + 1013904223u;
                return int((seed >> 8) % uint32_t(range));
            };
            const int W = tc.w + 40, H = tc.h + 40; // some shapes reach past the edges
            for (int i = 0; i < 40; ++i) {
                ARGB c = ARGB(next(2) ? 0xFF : next(256)) << 24 | ARGB(next(1 << 24));
                Pen pen(c, REAL(next(8)) / 2 + 0.5f);
                GdipDrawLine(g, pen, REAL(next(W) - 20) + 0.25f * REAL(next(4)), REAL(next(H) - 20),
                             REAL(next(W) - 20), REAL(next(H) - 20) + 0.5f * REAL(next(2)));
                Pen thick(c, REAL(1 + next(6)));
                GdipDrawLine(g, thick, REAL(next(W)), REAL(next(H)), REAL(next(W)), REAL(next(H)));
                Brush brush(c);
                GdipFillEllipse(g, brush, REAL(next(W - 50)), REAL(next(H - 50)),
                                REAL(5 + next(120)), REAL(5 + next(120)));
                // Sharp mitred corners, dashes, rectangles, and a rotated
                // world: every few-segment shape whose coverage must stay
                // inside the columns its segments allow.
                TPoint zig[] = {{next(W), next(H)}, {next(W), next(H)}, {next(W), next(H)}};
                GdipSetPenDashStyle(thick, GpDashStyle(next(5)));
                GdipSetPenLineJoin(thick, GpLineJoin(next(4)));
                GdipDrawLinesI(g, thick, zig, 3);
                GdipDrawLine(g, thick, REAL(next(W)), REAL(next(H)), REAL(next(W)), REAL(next(H)));
                GdipDrawRectangle(g, thick, REAL(next(W - 50)), REAL(next(H - 50)), REAL(next(60)),
                                  REAL(next(60)));
                GdipFillRectangle(g, brush, REAL(next(W - 50)) + 0.3f, REAL(next(H - 50)),
                                  REAL(next(60)), REAL(next(60)));
                if (i == 30) GdipRotateWorldTransform(g, 17, MatrixOrderAppend);
            }
            GdipDeleteGraphics(cv.g);
            cv.g = nullptr;
            return cv.mem;
        };
        const std::vector<uint8_t> reference = draw(true);
        // The widest kernels this processor has, and the eight-pixel ones.
        for (bool narrow : {false, true}) {
            GdiplusHooks().NoWideBlend = narrow;
            const std::vector<uint8_t> fast = draw(false);
            GdiplusHooks().NoWideBlend = false;
            VLSetFastPathsDisabled(false);
            ASSERT_EQ(fast.size(), reference.size());
            EXPECT_TRUE(fast == reference)
                << tc.bpp << " bits, " << tc.w << " x " << tc.h << (tc.clipped ? ", clipped" : "")
                << ", scale " << tc.scale << (narrow ? ", eight-pixel kernels" : "");
        }
    }
}

} // namespace

namespace {

// A straight stroke's row columns come from its outline rectangle's sides;
// the rectangle square to the axes, nearly square, steep, shallow and at 45
// degrees, thin and wide, and ending on and between pixel centres, must keep
// every covered pixel inside them: the fast path and the reference agree.
TEST_F(GdiplusTest, StraightStrokesAtEveryAngleMatchReference) {
    struct TLine {
        REAL x1, y1, x2, y2, width;
    } lines[] = {
        {10, 20, 180, 20, 3},
        {30, 5, 30, 150, 3},
        {10, 10, 150, 150, 3},
        {10.5f, 40, 190, 40.001f, 1},
        {60, 10, 60.002f, 155.5f, 7.5f},
        {5, 150, 190, 8, 2},
        {100, 10, 101, 150, 4},
        {10, 100, 190, 103, 5.5f},
        {150.25f, 5, 20, 155, 0.5f},
        {20, 60, 20.4f, 60.3f, 3},
    };
    for (int bpp : {24, 32}) {
        auto draw = [&](bool disableFast) {
            VLSetFastPathsDisabled(disableFast);
            Canvas cv(200, 160, bpp, 0, true);
            for (size_t i = 0; i < cv.mem.size(); ++i) cv.mem[i] = uint8_t(i * 13 + (i >> 7));
            for (const TLine& l : lines) {
                Pen pen(0xFF104080, l.width);
                GdipDrawLine(cv.Graphics(), pen, l.x1, l.y1, l.x2, l.y2);
            }
            GdipDeleteGraphics(cv.g);
            cv.g = nullptr;
            return cv.mem;
        };
        const std::vector<uint8_t> reference = draw(true), fast = draw(false);
        VLSetFastPathsDisabled(false);
        EXPECT_TRUE(fast == reference) << bpp << " bits";
    }
}

// Over a device context: the context's clip, its viewport origin at creation
// (later changes do not move the graphics) and its page flip apply; a
// palettized surface receives the nearest palette entries.
TEST_F(GdiplusTest, DeviceContextTargets) {
    TGdiDC dc(TGdiDib::Create(20, 20, 32, true));
    for (int y = 0; y < 20; ++y) std::memset(dc.Surface()->Row(y), 255, 80);
    TGdiRegion clip(TRect(0, 0, 20, 10));
    dc.SetSystemClip(&clip);
    dc.SetViewportOrgEx(2, 3);
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipCreateFromHDC(&dc, &g), Ok);
    dc.SetViewportOrgEx(0, 0);
    GdipSetSmoothingMode(g, SmoothingModeHighSpeed);
    Brush black(kBlack);
    GdipFillRectangle(g, black, 0, 0, 4, 20);
    EXPECT_EQ(dc.Surface()->PixelColor(2, 3), clBlack);
    EXPECT_EQ(dc.Surface()->PixelColor(5, 9), clBlack);
    EXPECT_EQ(dc.Surface()->PixelColor(1, 3), clWhite);
    EXPECT_EQ(dc.Surface()->PixelColor(3, 10), clWhite); // clipped
    HDC back = nullptr;
    EXPECT_EQ(GdipGetDC(g, &back), Ok);
    EXPECT_EQ(back, &dc);
    GdipDeleteGraphics(g);

    TGdiDC flipped(TGdiDib::Create(10, 10, 24, true));
    for (int y = 0; y < 10; ++y) std::memset(flipped.Surface()->Row(y), 255, 30);
    flipped.SetWorldTransform(TXForm::VerticalFlip(10));
    ASSERT_EQ(GdipCreateFromHDC(&flipped, &g), Ok);
    GdipSetSmoothingMode(g, SmoothingModeHighSpeed);
    // Page row 0 is device row 9 (the rectangle keeps clear of pixel centres
    // on its edges, where the flip would turn the fill rule around).
    GdipFillRectangle(g, black, -0.5f, -0.25f, 11, 0.5f);
    EXPECT_EQ(flipped.Surface()->PixelColor(5, 9), clBlack);
    EXPECT_EQ(flipped.Surface()->PixelColor(5, 0), clWhite);
    GdipDeleteGraphics(g);

    TGdiDC pal(TGdiDib::Create(10, 10, 8, true));
    pal.Surface()->SetPalette({{0, 0, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}});
    for (int y = 0; y < 10; ++y) std::memset(pal.Surface()->Row(y), 2, 10);
    ASSERT_EQ(GdipCreateFromHDC(&pal, &g), Ok);
    GdipSetSmoothingMode(g, SmoothingModeAntiAlias);
    Brush red(0xFFF00000);
    ASSERT_EQ(GdipFillRectangle(g, red, 2, 2, 4, 4), Ok);
    EXPECT_EQ(pal.Surface()->RawPixel(4, 4), 1u);
    EXPECT_EQ(pal.Surface()->RawPixel(8, 8), 2u);
    GdipDeleteGraphics(g);
}

} // namespace

namespace {

// Absurd coordinates and transforms draw nothing and leave the service able
// to draw the next shape.
TEST_F(GdiplusTest, AbsurdInputLeavesLaterDrawingIntact) {
    Canvas cv(20, 20, 24);
    GpGraphics* g = cv.Graphics();
    Brush black(kBlack);
    Pen pen(kBlack, 2);
    const REAL inf = std::numeric_limits<REAL>::infinity(), nan = std::nanf("");
    GdipDrawLine(g, pen, -1e30f, 5, 1e30f, 5);
    GdipFillRectangle(g, black, nan, 0, 5, 5);
    GdipFillEllipse(g, black, 0, 0, inf, 5);
    GdipScaleWorldTransform(g, 0, 0, MatrixOrderPrepend);
    GdipFillRectangle(g, black, 0, 0, 5, 5);
    GpMatrix* m = nullptr;
    GdipCreateMatrix2(nan, 0, 0, 1, 0, 0, &m);
    GdipSetWorldTransform(g, m);
    GdipFillRectangle(g, black, 0, 0, 5, 5);
    GdipDeleteMatrix(m);
    GdipResetWorldTransform(g);
    Canvas fresh(20, 20, 24);
    ASSERT_EQ(GdipFillRectangle(fresh.Graphics(), black, 2, 2, 10, 10), Ok);
    EXPECT_EQ(fresh.B(6, 6), 0);
    GdipFillRectangle(g, black, 10, 10, 5, 5);
    EXPECT_EQ(cv.B(12, 12), 0);
}

} // namespace
