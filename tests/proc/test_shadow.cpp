/*
 * Checks the soft shadow put under a small drawing with an alpha channel. Drawing builds the
 * input, and ExpectedShadowAlpha works out the shadow's alpha separately with GaussianBlurRect,
 * from the margin that AddSoftShadow returned. The tests then compare each pixel by its kind:
 * opaque drawing, partly transparent drawing, shadow alone or untouched background. Further tests
 * cover the margin sizes, the intensity, the blur used for radius 0 and 1-bit bitmaps.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/vl_math.h"
#include "proc/blur.h"
#include "proc/softshadow.h"

namespace {

constexpr int W = 14, H = 14;

// A white picture, transparent except for an opaque red 2 x 2 square at
// (5, 5) and a half-transparent blue pixel at (7, 5).
std::unique_ptr<TVLBitmap> Drawing() {
    auto b = std::make_unique<TVLBitmap>(W, H, vl24RGB);
    TVLBitmap* a = b->AlphaChannel();
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            b->SetPixel24(x, y, TRGB{255, 255, 255});
            a->SetPixel8(x, y, 0);
        }
    for (int y = 5; y <= 6; ++y)
        for (int x = 5; x <= 6; ++x) {
            // TRGB lists blue first, so {0, 0, 255} is red and {255, 0, 0} below is blue.
            b->SetPixel24(x, y, TRGB{0, 0, 255});
            a->SetPixel8(x, y, 255);
        }
    b->SetPixel24(7, 5, TRGB{255, 0, 0});
    a->SetPixel8(7, 5, 128);
    return b;
}

// The alpha the shadow is made of: blurred over the rectangle widened by
// half the margin, then moved by the offset inside the image.
std::vector<int> ExpectedShadowAlpha(int ox, int oy, double radius, int margin) {
    // The blur works in place on the alpha channel, so a fresh drawing is used and the tested
    // bitmap is left alone.
    auto b = Drawing();
    TVLBitmap* a = b->AlphaChannel();
    const int half = margin / 2;
    // The drawing covers x 5 to 7 and y 5 to 6. With a margin of 11, half is 5 and the rectangle
    // becomes x 0 to 12, y 0 to 11, held inside the image.
    const int x1 = std::max(5 - half, 0), y1 = std::max(5 - half, 0);
    const int x2 = std::min(7 + half, W - 1), y2 = std::min(6 + half, H - 1);
    GaussianBlurRect(*a, x1, y1, x2, y2, radius);
    std::vector<int> out(W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inRect = x >= x1 && x <= x2 && y >= y1 && y <= y2;
            out[y * W + x] = inRect ? 0 : a->Pixel8(x, y);
        }
    // This pass must follow the one that clears the rectangle, or the moved values would be wiped.
    // It reads from the bitmap and writes to out, so overlapping source and target areas do not
    // disturb each other.
    for (int y = y1; y <= y2; ++y)
        for (int x = x1; x <= x2; ++x) {
            const int tx = x + ox, ty = y + oy;
            if (tx >= 0 && tx < W && ty >= 0 && ty < H) out[ty * W + tx] = a->Pixel8(x, y);
        }
    return out;
}

} // namespace

TEST(SoftShadow, Margins) {
    // The larger offset counts twice whatever its sign: 23 is 2 * 4 + 15 for radius 3, and 18 is 2
    // * 4 + 10 for radius 0. In the last line -3 gives 6 and radius 2.5 adds 12.
    EXPECT_EQ(VLSoftShadowMargin(4, -2, 3), 23);
    EXPECT_EQ(VLSoftShadowMargin(4, -2, 0), 18);
    EXPECT_EQ(VLSoftShadowMargin(0, 0, 0.1), 1);
    EXPECT_EQ(VLSoftShadowMargin(-3, 1, 2.5), 18);
}

TEST(SoftShadow, ComposesShadowUnderDrawing) {
    auto b = Drawing();
    const int margin = AddSoftShadow(*b, 2, 1, 1.0, 100, 0x00102030, 5, 5, 7, 6);
    ASSERT_EQ(margin, 2 * 2 + 5);
    const std::vector<int> shadow = ExpectedShadowAlpha(2, 1, 1.0, margin);
    TVLBitmap* a = b->AlphaChannel();
    int shadowPixels = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool opaque = x >= 5 && x <= 6 && y >= 5 && y <= 6;
            const int s = shadow[y * W + x];
            if (opaque) {
                EXPECT_EQ(b->Pixel24(x, y), (TRGB{0, 0, 255}));
                EXPECT_EQ(a->Pixel8(x, y), 255);
            } else if (x == 7 && y == 5) {
                // Partly transparent drawing over the shadow.
                const double n = s / 255.0, r = 128 / 255.0;
                // The shadow is first blended over the white pixel and truncated, then the drawing
                // goes over that. For s = 51, n is 0.2 and sb is Trunc(9.6 + 204) = 213; the
                // resulting alpha is 153.
                const int sb = Trunc(n * 0x30 + (1 - n) * 255);
                EXPECT_EQ(b->Pixel24(x, y).b, Trunc(r * 255 + (1 - r) * sb));
                EXPECT_EQ(a->Pixel8(x, y), Trunc((r + n * (1 - r)) * 255));
            } else if (s != 0) {
                ++shadowPixels;
                EXPECT_EQ(b->Pixel24(x, y), (TRGB{0x30, 0x20, 0x10}));
                EXPECT_EQ(a->Pixel8(x, y), s); // intensity 100 keeps the blurred alpha
            } else {
                EXPECT_EQ(b->Pixel24(x, y), (TRGB{255, 255, 255}));
                EXPECT_EQ(a->Pixel8(x, y), 0);
            }
        }
    // Without this an empty shadow would pass, since each pixel would then be checked as plain
    // background.
    EXPECT_GT(shadowPixels, 10);
    EXPECT_FALSE(a->Full());
}

TEST(SoftShadow, IntensityDividesShadowAlpha) {
    // Intensity and the divisor of the shadow's alpha. The pairs fit 3 - intensity / 50 held at 1
    // or above, so 150 weakens the shadow no less than 100 does.
    const std::pair<int, double> cases[] = {{0, 3.0}, {50, 2.0}, {150, 1.0}};
    for (auto [intensity, d] : cases) {
        SCOPED_TRACE(intensity);
        auto b = Drawing();
        const int margin = AddSoftShadow(*b, 3, 3, 1.0, intensity, 0, 5, 5, 7, 6);
        const std::vector<int> shadow = ExpectedShadowAlpha(3, 3, 1.0, margin);
        // (9, 9) is only reached by the shadow.
        ASSERT_GT(shadow[9 * W + 9], 0);
        EXPECT_EQ(b->AlphaChannel()->Pixel8(9, 9), Trunc(shadow[9 * W + 9] / d));
        EXPECT_EQ(b->Pixel24(9, 9), (TRGB{0, 0, 0}));
    }
}

TEST(SoftShadow, RadiusZeroUsesTheBlurPreset) {
    auto b = Drawing();
    const int margin = AddSoftShadow(*b, 0, 0, 0, 100, 0, 5, 5, 7, 6);
    EXPECT_EQ(margin, 10);
    TVLBitmap* a = b->AlphaChannel();
    // The 3 x 3 box average of the square's corner reaches one pixel out:
    // (4, 4) sees one opaque pixel, 255 / 9.
    EXPECT_EQ(a->Pixel8(4, 4), 28);
    // The 3 x 3 box around (3, 3) ends at (4, 4) and touches no drawn pixel.
    EXPECT_EQ(a->Pixel8(3, 3), 0);
    // The blurred alpha here would be about 113, from four opaque pixels of nine; 255 shows that
    // the drawing is put back on top.
    EXPECT_EQ(a->Pixel8(5, 5), 255);
}

TEST(SoftShadow, OneBitDrawingClearsShadowPixels) {
    TVLBitmap b(8, 8, vl1g);
    TVLBitmap* a = b.AlphaChannel();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            b.SetPixel1(x, y, true);
            a->SetPixel8(x, y, (x == 3 && y == 3) ? 255 : 0);
        }
    // White is passed as the shadow colour, yet the shadow pixel is expected to turn black: a
    // 1-bit picture does not take the colour.
    AddSoftShadow(b, 1, 1, 1.0, 0, 0xFFFFFF, 3, 3, 3, 3);
    EXPECT_TRUE(b.Pixel1(3, 3));
    EXPECT_EQ(a->Pixel8(3, 3), 255);
    EXPECT_FALSE(b.Pixel1(4, 4)); // shadow: black, alpha kept (intensity plays no part)
    EXPECT_GT(a->Pixel8(4, 4), 0);
    EXPECT_TRUE(b.Pixel1(0, 7));
    EXPECT_EQ(a->Pixel8(0, 7), 0);
}
