#include <gtest/gtest.h>

#include <random>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "proc/rotate.h"
#include "proc/velloraproc.h"

namespace {

void FillRandom(TVLBitmap& b, unsigned seed) {
    std::mt19937 rng(seed);
    const size_t n = (static_cast<size_t>(b.Width()) * b.BitCount() + 7) / 8;
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* r = b.ScanLine(y);
        for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(rng());
    }
}

// The pixel bytes of every row; padding bits past the last 1-bit pixel are
// not pixels and are left out.
std::vector<uint8_t> Bytes(TVLBitmap& b) {
    std::vector<uint8_t> out;
    const size_t bits = static_cast<size_t>(b.Width()) * b.BitCount();
    const size_t n = (bits + 7) / 8;
    const uint8_t lastMask = bits % 8 ? uint8_t(0xFF << (8 - bits % 8)) : 0xFF;
    for (int y = 0; y < b.Height(); ++y) {
        out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + n);
        out.back() &= lastMask;
    }
    return out;
}

std::unique_ptr<TVLBitmap> Make(int w, int h, TVLPixelFormat f, unsigned seed) {
    auto b = std::make_unique<TVLBitmap>();
    b->SetLocation(vlMemory);
    EXPECT_TRUE(b->Allocate(w, h, f));
    FillRandom(*b, seed);
    return b;
}

} // namespace

TEST(Rotate, FourQuarterTurnsAndTwoHalfTurnsGiveTheOriginalBytes) {
    for (TVLPixelFormat f : {vl1g, vl8g, vl24RGB, vl32RGB, vlRGB48}) {
        for (int quality : {0, 1, 3}) {
            auto b = Make(7, 5, f, 11);
            std::vector<uint8_t> original = Bytes(*b);
            for (int i = 0; i < 4; ++i) VLRotateBitmap(*b, 90, quality, clBlack);
            EXPECT_EQ(b->Width(), 7);
            EXPECT_EQ(Bytes(*b), original) << VLPixelFormatName(f) << " quality " << quality;
            VLRotateBitmap(*b, 180, quality, clBlack);
            VLRotateBitmap(*b, -180, quality, clBlack);
            EXPECT_EQ(Bytes(*b), original) << VLPixelFormatName(f);
        }
    }
}

TEST(Rotate, QuarterTurnsMoveTheCornerAsTheScreenShows) {
    auto b = Make(100, 50, vl24RGB, 1);
    b->Fill(0);
    b->SetPixelRGB(0, 0, 0xFF0000);
    VLRotateBitmap(*b, 90, 0, clBlack);
    ASSERT_EQ(b->Width(), 50);
    ASSERT_EQ(b->Height(), 100);
    EXPECT_EQ(b->PixelRGB(0, 99).r, 255) << "counter-clockwise: top-left goes to bottom-left";
    VLRotateBitmap(*b, -90, 0, clBlack);
    VLRotateBitmap(*b, -90, 0, clBlack);
    EXPECT_EQ(b->PixelRGB(49, 0).r, 255) << "clockwise: top-left goes to top-right";
}

TEST(Rotate, ShearSizesAndAZeroShear) {
    TVLShearSizes z = VLShearSizes(100, 100, 30);
    EXPECT_EQ(z.W1, 128);
    EXPECT_EQ(z.L1, 14);
    EXPECT_EQ(z.U, 165);
    EXPECT_EQ(z.L2, 14);
    EXPECT_EQ(z.H2, 137);
    EXPECT_EQ(z.W3, 138);
    auto b = Make(100, 100, vl24RGB, 3);
    VLRotateBitmap(*b, 30, 1, clBlack);
    EXPECT_EQ(b->Width(), 138);
    EXPECT_EQ(b->Height(), 137);
    // 360.0004 degrees truncates to a whole turn: the image comes back unchanged,
    // odd channel values included (the blend rounds once).
    auto c = Make(9, 6, vl24RGB, 4);
    std::vector<uint8_t> original = Bytes(*c);
    VLRotateBitmap(*c, 360.0004, 1, clBlack);
    EXPECT_EQ(Bytes(*c), original);
}

TEST(Rotate, PlainSizeAndBackgroundCorners) {
    auto b = Make(10, 10, vl24RGB, 5);
    b->Fill(0xFFFFFF);
    VLRotateBitmap(*b, 45, 0, clRed);
    ASSERT_EQ(b->Width(), 14);
    ASSERT_EQ(b->Height(), 14);
    EXPECT_EQ(b->PixelRGB(0, 0), (TRGB{0, 0, 255}));
    EXPECT_EQ(b->PixelRGB(13, 13), (TRGB{0, 0, 255}));
    EXPECT_EQ(b->PixelRGB(7, 7), (TRGB{255, 255, 255}));
}

TEST(Rotate, InterpolationKeepsAFlatImageFlatAndTurnsAMarkerCounterClockwise) {
    for (int quality : {2, 3}) {
        auto b = Make(41, 41, vl24RGB, 6);
        b->Fill(0x404040);
        // A bright pixel right of the centre should move up (counter-clockwise).
        b->SetPixelRGB(30, 20, 0xFFFFFF);
        VLRotateBitmap(*b, 90.5, quality, clBlack);
        int bx = 0, by = 0, best = -1;
        for (int y = 0; y < b->Height(); ++y)
            for (int x = 0; x < b->Width(); ++x)
                if (b->PixelRGB(x, y).g > best) { best = b->PixelRGB(x, y).g; bx = x; by = y; }
        const int cx = (b->Width() - 1) / 2, cy = (b->Height() - 1) / 2;
        EXPECT_NEAR(bx, cx, 1) << quality;
        EXPECT_NEAR(by, cy - 10, 1) << quality;
        EXPECT_EQ(b->PixelRGB(cx - 5, cy + 5), (TRGB{0x40, 0x40, 0x40})) << quality;
    }
}

TEST(Rotate, BilinearSamplesJustOutsideTheImageRepeatTheEdge) {
    // A flat image rotated by a small angle: every destination pixel samples
    // inside or within a pixel of the edge, so every one keeps the value.
    auto b = Make(20, 12, vl24RGB, 7);
    b->Fill(0x808080);
    VLRotateBitmap(*b, 0.3, 2, clBlack);
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x) ASSERT_EQ(b->PixelRGB(x, y).g, 0x80) << x << "," << y;
}

TEST(Rotate, SinglePixelAndAlphaChannelTurnWithThePixels) {
    auto one = Make(1, 1, vl24RGB, 8);
    one->SetPixelRGB(0, 0, 0x123456);
    VLRotateBitmap(*one, 90, 2, clBlack);
    EXPECT_EQ(one->Width(), 1);
    EXPECT_EQ(VLRGBToInt(one->PixelRGB(0, 0)), 0x123456u);

    auto b = Make(4, 2, vl24RGB, 9);
    b->AlphaChannel()->Fill(0);
    b->AlphaChannel()->ScanLine(0)[0] = 200; // top-left
    VLRotateBitmap(*b, 90, 1, clBlack);
    ASSERT_TRUE(b->HasAlphaChannel());
    ASSERT_EQ(b->AlphaChannel()->Width(), 2);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(3)[0], 200) << "bottom-left after a quarter turn";
    // Interpolated rotation gives uncovered corners an alpha of 0.
    auto c = Make(10, 10, vl24RGB, 10);
    c->AlphaChannel()->Fill(255);
    VLRotateBitmap(*c, 45, 2, clBlack);
    EXPECT_EQ(c->AlphaChannel()->ScanLine(0)[0], 0);
    EXPECT_EQ(c->AlphaChannel()->Width(), c->Width());
}

TEST(Crop, TransparentBorderToTheExactBox) {
    auto b = Make(10, 8, vl24RGB, 12);
    b->AlphaChannel()->Fill(0);
    EXPECT_EQ(VLTransparentBounds(*b), (TRect{10, 8, -1, -1}));
    EXPECT_FALSE(VLCropTransparentBorder(*b)) << "a fully transparent image stays";
    EXPECT_EQ(b->Width(), 10);
    b->AlphaChannel()->ScanLine(2)[3] = 1;
    b->AlphaChannel()->ScanLine(5)[6] = 255;
    TRGB keep = b->PixelRGB(3, 2);
    EXPECT_EQ(VLTransparentBounds(*b), (TRect{3, 2, 6, 5}));
    EXPECT_TRUE(VLCropTransparentBorder(*b));
    EXPECT_EQ(b->Width(), 4);
    EXPECT_EQ(b->Height(), 4);
    EXPECT_EQ(b->PixelRGB(0, 0), keep);
    EXPECT_EQ(b->AlphaChannel()->ScanLine(3)[3], 255);
    auto opaque = Make(5, 4, vl8g, 13);
    EXPECT_EQ(VLTransparentBounds(*opaque), (TRect{0, 0, 4, 3}));
}

TEST(Proc, RotateByZeroDoesNothingAndMinusOneMeansTheBackground) {
    auto b = Make(6, 6, vl24RGB, 14);
    std::vector<uint8_t> original = Bytes(*b);
    TVelloraProc proc(b.get());
    int changes = 0;
    proc.OnImageChange = [&](TVelloraProc*) { ++changes; };
    proc.Rotate(0, 2);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(Bytes(*b), original);
    proc.Background = clLime;
    proc.Rotate(45, 0);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(b->PixelRGB(0, 0), (TRGB{0, 255, 0}));
}

namespace {

// Runs `rotate` on a copy of `b` with the fast paths on and off and returns
// both results' bytes (image, then alpha when there is one).
struct BothPaths {
    std::vector<uint8_t> fast, plain;
    int fastW = 0, fastH = 0, plainW = 0, plainH = 0;
};

std::vector<uint8_t> AllBytes(TVLBitmap& b) {
    std::vector<uint8_t> out = Bytes(b);
    if (b.HasAlphaChannel()) {
        std::vector<uint8_t> a = Bytes(*b.AlphaChannel());
        out.insert(out.end(), a.begin(), a.end());
    }
    return out;
}

BothPaths RotateBothWays(TVLBitmap& src, double angle, int quality, TColor background) {
    BothPaths r;
    for (bool disabled : {false, true}) {
        TVLBitmap b;
        b.SetLocation(vlMemory);
        b.Assign(&src);
        VLSetFastPathsDisabled(disabled);
        VLRotateBitmap(b, angle, quality, background);
        VLSetFastPathsDisabled(false);
        (disabled ? r.plain : r.fast) = AllBytes(b);
        (disabled ? r.plainW : r.fastW) = b.Width();
        (disabled ? r.plainH : r.fastH) = b.Height();
    }
    return r;
}

// Restores the thread settings a test changes.
struct ThreadSettingsGuard {
    int maxThreads = VLSettings().MaxResampleThreads;
    int minPixels = VLSettings().MinPixelsForThreads;
    ~ThreadSettingsGuard() {
        VLSettings().MaxResampleThreads = maxThreads;
        VLSettings().MinPixelsForThreads = minPixels;
    }
};

} // namespace

// The vector kernels, the per-row spans that choose between kernel, edge
// rules and background, and the split over threads must all give the bytes
// of the plain per-pixel path. Awkward sizes put the spans' ends everywhere:
// single rows and columns, images narrower than the kernels' margins, odd
// sizes; the angles include tiny ones, ones next to a quarter turn and every
// quadrant (so positions fall as well as rise along a row).
TEST(Rotate, InterpolationFastPathGivesThePlainPathBytes) {
    ThreadSettingsGuard guard;
    // Threads for even the smallest image, so the row split is covered too.
    VLSettings().MaxResampleThreads = 3;
    VLSettings().MinPixelsForThreads = 1;
    const struct {
        int w, h;
    } sizes[] = {{1, 9}, {13, 1}, {2, 2}, {3, 17}, {5, 4}, {37, 23}, {64, 7}, {61, 47}};
    const double angles[] = {0.001, 30, 89.9999, 135.5, -17.3, 200.7, 271};
    unsigned seed = 100;
    for (const auto& z : sizes)
        for (bool alpha : {false, true}) {
            auto src = Make(z.w, z.h, vl24RGB, ++seed);
            if (alpha) FillRandom(*src->AlphaChannel(), ++seed);
            for (double angle : angles)
                for (int quality : {2, 3}) {
                    const TColor background = seed % 2 ? clBlack : RGBColor(200, 31, 77);
                    BothPaths r = RotateBothWays(*src, angle, quality, background);
                    ASSERT_EQ(r.fastW, r.plainW);
                    ASSERT_EQ(r.fastH, r.plainH);
                    ASSERT_EQ(r.fast, r.plain) << z.w << "x" << z.h << (alpha ? " alpha" : "")
                                               << " angle " << angle << " quality " << quality;
                }
        }
}

// Flat areas and extreme values: the bicubic sum overshoots 255 and drops
// below 0 next to hard edges, so rounding and clamping are exercised on both
// paths; a flat image must stay flat inside.
TEST(Rotate, InterpolationFastPathClampsLikeThePlainPath) {
    auto src = Make(40, 31, vl24RGB, 77);
    for (int y = 0; y < src->Height(); ++y) {
        uint8_t* row = src->ScanLine(y);
        for (int x = 0; x < src->Width() * 3; ++x) row[x] = ((x / 3 + y) / 2) % 2 ? 255 : 0;
    }
    for (double angle : {12.5, 33.3, -60.0}) {
        BothPaths r = RotateBothWays(*src, angle, 3, clWhite);
        ASSERT_EQ(r.fast, r.plain) << angle;
    }
    auto flat = Make(40, 31, vl24RGB, 78);
    flat->Fill(0x5A3C1E);
    const uint32_t value = VLRGBToInt(flat->PixelRGB(3, 3));
    VLRotateBitmap(*flat, 21, 3, clBlack);
    const int cx = flat->Width() / 2, cy = flat->Height() / 2;
    for (int y = cy - 6; y <= cy + 6; ++y)
        for (int x = cx - 6; x <= cx + 6; ++x)
            ASSERT_EQ(VLRGBToInt(flat->PixelRGB(x, y)), value) << x << "," << y;
}

// Quarter turns move pixels straight between the bitmaps' rows on the fast
// path; every format, quality and direction must give the plain path's bytes,
// alpha channel included. 70 x 67 crosses the copy tiles' edges.
TEST(Rotate, QuarterTurnFastPathGivesThePlainPathBytes) {
    const struct {
        int w, h;
    } sizes[] = {{1, 7}, {9, 1}, {5, 3}, {70, 67}};
    unsigned seed = 300;
    for (TVLPixelFormat f : {vl8g, vl16g, vl24RGB, vl32RGB, vlRGB48})
        for (const auto& z : sizes) {
            auto src = Make(z.w, z.h, f, ++seed);
            const bool alpha = seed % 2 == 0;
            if (alpha) FillRandom(*src->AlphaChannel(), ++seed);
            // Quality 1 stands for 1 to 3: all of them turn 24-bit pictures
            // by the three-shear procedure's quarter turns.
            for (double angle : {90.0, -90.0, 180.0, 270.0, -270.0, 450.0})
                for (int quality : {0, 1}) {
                    BothPaths r = RotateBothWays(*src, angle, quality, clBlack);
                    ASSERT_EQ(r.fastW, r.plainW);
                    ASSERT_EQ(r.fastH, r.plainH);
                    ASSERT_EQ(r.fast, r.plain) << VLPixelFormatName(f) << " " << z.w << "x" << z.h
                                               << (alpha ? " alpha" : "") << " angle " << angle
                                               << " quality " << quality;
                }
        }
}

// Rotating into a kept result: the bytes of the plain in-place rotation,
// the source untouched, and a second call of the same size into the same
// storage.
TEST(Rotate, IntoAKeptResultGivesThePlainBytesAndReusesItsStorage) {
    struct Case {
        TVLPixelFormat f;
        double angle;
        int quality;
    };
    const Case cases[] = {{vl24RGB, 90, 0},  {vl24RGB, -90, 2}, {vl8g, 180, 0},  {vl32RGB, 270, 3},
                          {vl24RGB, 30, 2},  {vl24RGB, -17, 3}, {vl24RGB, 30, 1}, {vl8g, 30, 2},
                          {vl24RGB, 0, 2},   {vl16g, 90, 1}};
    unsigned seed = 900;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << VLPixelFormatName(c.f) << " angle " << c.angle
                                        << " quality " << c.quality);
        auto src = Make(37, 23, c.f, ++seed);
        const std::vector<uint8_t> before = AllBytes(*src);
        BothPaths r = RotateBothWays(*src, c.angle, c.quality, clRed);
        TVLBitmap dest;
        dest.SetLocation(vlMemory);
        VLRotateBitmapTo(*src, dest, c.angle, c.quality, clRed);
        EXPECT_EQ(dest.Width(), r.plainW);
        EXPECT_EQ(dest.Height(), r.plainH);
        EXPECT_EQ(AllBytes(dest), r.plain);
        EXPECT_EQ(AllBytes(*src), before);
        const uint8_t* storage = dest.ScanLine(0);
        FillRandom(*src, ++seed);
        BothPaths again = RotateBothWays(*src, c.angle, c.quality, clRed);
        VLRotateBitmapTo(*src, dest, c.angle, c.quality, clRed);
        EXPECT_EQ(AllBytes(dest), again.plain);
        if (c.f == vl24RGB && c.quality != 1) {
            EXPECT_EQ(dest.ScanLine(0), storage);
        }
    }
}

// 24-bit quarter turns go through 8 x 8 blocks transposed in registers where
// the processor has the instructions: blocks that end a tile or a row, source
// columns too close to the row end for the blocks' wide loads, tiles left
// over on either side, in place and into a kept result, both directions.
TEST(Rotate, QuarterTurnBlocksGiveThePlainPathBytes) {
    const struct {
        int w, h;
    } sizes[] = {{8, 8}, {11, 8}, {8, 16}, {19, 16}, {24, 9}, {72, 64}, {64, 72}, {131, 77},
                 {200, 143}};
    unsigned seed = 1200;
    for (const auto& z : sizes) {
        auto src = Make(z.w, z.h, vl24RGB, ++seed);
        for (double angle : {90.0, -90.0, 270.0}) {
            BothPaths r = RotateBothWays(*src, angle, 0, clBlack);
            ASSERT_EQ(r.fastW, z.h);
            ASSERT_EQ(r.fastH, z.w);
            ASSERT_EQ(r.fast, r.plain) << z.w << "x" << z.h << " angle " << angle;
            TVLBitmap dest;
            dest.SetLocation(vlMemory);
            VLRotateBitmapTo(*src, dest, angle, 0, clBlack);
            ASSERT_EQ(AllBytes(dest), r.plain) << z.w << "x" << z.h << " angle " << angle;
        }
    }
}
