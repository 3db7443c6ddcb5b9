// The PNG and JPEG adapters: lossless round trips per format, alpha, and
// refusal of damaged data without touching the target.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bitmap/vlbitmap.h"
#include "io/vljpeg.h"
#include "io/vlpng.h"

namespace {

// Fills a bitmap with noise that depends on the seed alone, so a failing case can be repeated.
std::unique_ptr<TVLBitmap> Random(int w, int h, TVLPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TVLBitmap>(w, h, f);
    std::mt19937 rng(seed);
    // Rounds the used bits of a row up to whole bytes: 13 pixels at 1 bit take 2 bytes. Bytes of
    // the row beyond that are left alone.
    const int64_t bytes = (int64_t(w) * VLBitsPerPixel(f) + 7) / 8;
    for (int y = 0; y < h; ++y)
        for (int64_t i = 0; i < bytes; ++i) b->ScanLine(y)[i] = static_cast<uint8_t>(rng());
    if (f == vl8p)
        for (int i = 0; i < 256; ++i) b->SetPaletteColor(i, rng() & 0xFFFFFF);
    return b;
}

// Compares size, format and stored pixel values, but neither the palette nor the alpha channel;
// the tests that need those check them separately.
bool SamePixels(TVLBitmap& a, TVLBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    if (a.PixelFormat() == vl1g) { // the bits past the width are padding
        for (int y = 0; y < a.Height(); ++y)
            for (int x = 0; x < a.Width(); ++x)
                if (a.Pixel1(x, y) != b.Pixel1(x, y)) return false;
        return true;
    }
    // The same rounding as in `Random`, so that only bytes belonging to the picture are compared.
    const size_t n =
        static_cast<size_t>((int64_t(a.Width()) * VLBitsPerPixel(a.PixelFormat()) + 7) / 8);
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), n) != 0) return false;
    return true;
}

} // namespace

TEST(Codecs, PngRoundTripsEveryLosslessFormat) {
    // The seed moves on with each bitmap, so every case gets its own data. Widths 9 and 13 make a
    // 1-bit row end inside its second byte, and the one-pixel sides try the smallest rows and
    // columns.
    uint32_t seed = 1;
    for (TVLPixelFormat f : {vl1g, vl8g, vl16g, vl8p, vl24RGB, vlRGB48})
        for (auto [w, h] : {std::pair{1, 1}, {13, 5}, {1, 9}, {9, 1}}) {
            auto src = Random(w, h, f, seed++);
            std::vector<uint8_t> png;
            ASSERT_TRUE(VLWritePNG(*src, png));
            ASSERT_TRUE(VLIsPNG(png.data(), png.size()));
            TVLBitmap back;
            ASSERT_TRUE(VLReadPNG(png.data(), png.size(), back));
            EXPECT_TRUE(SamePixels(*src, back)) << VLPixelFormatName(f) << " " << w << "x" << h;
            // `SamePixels` has compared only the palette indexes, so the colours behind them are
            // checked here.
            if (f == vl8p) {
                for (int i = 0; i < 256; ++i) EXPECT_EQ(back.PaletteColor(i), src->PaletteColor(i));
            }
        }
}

TEST(Codecs, PngKeepsTheAlphaChannel) {
    auto src = Random(6, 4, vl24RGB, 9);
    // The values x * 40 + y run from 0 to 203 and differ for all 24 pixels, so a swapped or
    // shifted row would show.
    TVLBitmap* a = src->AlphaChannel();
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) a->ScanLine(y)[x] = static_cast<uint8_t>(x * 40 + y);
    // The channel now holds partial values, so it must no longer be marked as full when the
    // picture is written.
    a->SetFull(false);
    std::vector<uint8_t> png;
    ASSERT_TRUE(VLWritePNG(*src, png));
    TVLBitmap back;
    ASSERT_TRUE(VLReadPNG(png.data(), png.size(), back));
    ASSERT_TRUE(back.HasAlphaChannel());
    EXPECT_TRUE(SamePixels(*src, back));
    EXPECT_TRUE(SamePixels(*a, *back.AlphaChannel()));
}

TEST(Codecs, DamagedDataIsRefusedAndTheTargetKept) {
    auto src = Random(16, 16, vl24RGB, 3);
    std::vector<uint8_t> png, jpg;
    ASSERT_TRUE(VLWritePNG(*src, png));
    ASSERT_TRUE(VLWriteJPEG(*src, jpg, 80));
    // Differs from the 16 x 16 colour source in size and format, so a reader that touched it would
    // be noticed.
    TVLBitmap target(3, 2, vl8g);
    std::string error;
    // 8 bytes leave the signature alone. The last cut drops the 12-byte closing chunk and one byte
    // of the chunk before it, so nearly the whole picture is there and must still be refused.
    for (size_t cut : {size_t(0), size_t(8), size_t(30), png.size() / 2, png.size() - 13}) {
        EXPECT_FALSE(VLReadPNG(png.data(), cut, target, &error)) << cut;
        EXPECT_FALSE(error.empty());
    }
    for (size_t cut : {size_t(0), size_t(3), size_t(100), jpg.size() / 3}) {
        EXPECT_FALSE(VLReadJPEG(jpg.data(), cut, target, &error)) << cut;
    }
    EXPECT_EQ(target.Width(), 3);
    EXPECT_EQ(target.PixelFormat(), vl8g);
}

TEST(Codecs, JpegGrayAndColour) {
    TVLBitmap gray(8, 8, vl8g);
    for (int y = 0; y < 8; ++y) std::memset(gray.ScanLine(y), 100, 8);
    std::vector<uint8_t> jpg;
    ASSERT_TRUE(VLWriteJPEG(gray, jpg, 90));
    TVLBitmap back;
    ASSERT_TRUE(VLReadJPEG(jpg.data(), jpg.size(), back));
    EXPECT_EQ(back.PixelFormat(), vl8g);
    // JPEG is lossy, so the values are compared with a margin.
    EXPECT_NEAR(back.ScanLine(4)[4], 100, 2);

    TVLBitmap colour(8, 8, vl24RGB);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = colour.ScanLine(y) + 3 * x;
            p[0] = 200, p[1] = 50, p[2] = 10; // blue, green, red
        }
    // `jpg` and `back` still hold the gray file and picture; the writer has to replace the one and
    // the reader has to change the format of the other.
    ASSERT_TRUE(VLWriteJPEG(colour, jpg, 95));
    ASSERT_TRUE(VLReadJPEG(jpg.data(), jpg.size(), back));
    EXPECT_EQ(back.PixelFormat(), vl24RGB);
    // Three bytes a pixel, so offset 9 is the pixel at x = 3.
    const uint8_t* p = back.ScanLine(3) + 9;
    EXPECT_NEAR(p[0], 200, 6);
    EXPECT_NEAR(p[1], 50, 6);
    EXPECT_NEAR(p[2], 10, 6);
}
