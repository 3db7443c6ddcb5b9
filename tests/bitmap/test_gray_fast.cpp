// The vector rows of 24-bit colour to 8-bit gray against the plain formula,
// and the whole-image conversion on the workers against the plain path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlpixels.h"
#include "bitmap/vlpixels_fast.h"
#include "common/settings.h"

namespace {

struct SettingsGuard {
    bool fast = VLFastPathsDisabled();
    int threads = VLSettings().MaxResampleThreads;
    int minPixels = VLSettings().MinPixelsForThreads;
    int r = VLSettings().GrayWeightRed, g = VLSettings().GrayWeightGreen,
        b = VLSettings().GrayWeightBlue;
    ~SettingsGuard() {
        VLSetFastPathsDisabled(fast);
        VLSettings().MaxResampleThreads = threads;
        VLSettings().MinPixelsForThreads = minPixels;
        VLSettings().GrayWeightRed = r;
        VLSettings().GrayWeightGreen = g;
        VLSettings().GrayWeightBlue = b;
    }
};

std::vector<uint8_t> Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(rng());
    return v;
}

} // namespace

TEST(GrayFast, RowsMatchTheFormulaForEveryLengthAndFittingWeights) {
    // The default weights, the largest that fit, lopsided and zero ones.
    const TVLGrayWeights weights[] = {{21, 71, 8}, {100, 0, 0}, {0, 0, 100}, {1, 99, 0},
                                      {34, 33, 33}, {0, 0, 0},  {30, 59, 11}};
    std::vector<uint8_t> px = Noise(3 * 80, 5);
    // Saturated pixels give the largest sums.
    for (int i = 0; i < 12; ++i) px[size_t(i)] = 255;
    for (const TVLGrayWeights& gw : weights) {
        ASSERT_TRUE(!__builtin_cpu_supports("ssse3") || VLGrayRowFastUsable(gw));
        if (!VLGrayRowFastUsable(gw)) continue;
        for (int n = 0; n <= 80; ++n) {
            std::vector<uint8_t> want(size_t(n) + 1, 0xAB), got(size_t(n) + 1, 0xAB);
            VLGrayRowRef(px.data(), want.data(), n, gw);
            VLGrayRowFast(px.data(), got.data(), n, gw);
            EXPECT_EQ(got, want) << gw.r << "/" << gw.g << "/" << gw.b << " n=" << n;
            std::fill(got.begin(), got.end(), 0xAB);
            VLGrayRowFast(px.data(), got.data(), n, gw, true);
            EXPECT_EQ(got, want) << gw.r << "/" << gw.g << "/" << gw.b << " n=" << n << " stream";
        }
    }
    // Weights whose grays could pass 255 (kept to the low byte by the
    // formula) or that are negative take the plain row.
    EXPECT_FALSE(VLGrayRowFastUsable(TVLGrayWeights{100, 100, 100}));
    EXPECT_FALSE(VLGrayRowFastUsable(TVLGrayWeights{-1, 71, 8}));
    EXPECT_FALSE(VLGrayRowFastUsable(TVLGrayWeights{101, 0, 0}));
}

TEST(GrayFast, LongRowsAtEveryOffsetMatchTheFormula) {
    // The widest vector row takes 32 pixels a step and hands the rest to the
    // narrower ones; rows of many steps, at source and destination offsets
    // that break every alignment, and ending flush with their buffers so a
    // read or write past the row is caught.
    struct Case {
        int N, SrcOffset, DstOffset;
        TVLGrayWeights Gw;
    };
    const Case cases[] = {
        {31, 0, 0, {21, 71, 8}}, {32, 1, 3, {21, 71, 8}},     {33, 5, 1, {100, 0, 0}},
        {64, 2, 7, {0, 100, 0}}, {95, 7, 15, {0, 0, 100}},    {96, 3, 2, {34, 33, 33}},
        {97, 11, 9, {1, 99, 0}}, {255, 13, 31, {30, 59, 11}}, {1000, 1, 0, {21, 71, 8}},
        {4003, 0, 5, {0, 0, 0}}, {129, 63, 33, {50, 50, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "n=" << c.N << " offsets " << c.SrcOffset << "/" << c.DstOffset
                     << " weights " << c.Gw.r << "/" << c.Gw.g << "/" << c.Gw.b);
        if (!VLGrayRowFastUsable(c.Gw)) continue;
        std::vector<uint8_t> src = Noise(size_t(c.SrcOffset) + size_t(c.N) * 3, unsigned(c.N));
        // Saturated pixels at both ends give the largest sums.
        for (int i = 0; i < 6 && i < c.N * 3; ++i) {
            src[size_t(c.SrcOffset + i)] = 255;
            src[src.size() - 1 - size_t(i)] = 255;
        }
        const uint8_t* s = src.data() + c.SrcOffset;
        std::vector<uint8_t> want(size_t(c.N));
        VLGrayRowRef(s, want.data(), c.N, c.Gw);
        // Ordinary and streaming stores (the latter align the destination
        // first, so the offsets put the aligned part everywhere).
        for (bool stream : {false, true}) {
            std::vector<uint8_t> got(size_t(c.DstOffset) + size_t(c.N), 0xAB);
            VLGrayRowFast(s, got.data() + c.DstOffset, c.N, c.Gw, stream);
            for (int i = 0; i < c.DstOffset; ++i) ASSERT_EQ(got[size_t(i)], 0xAB) << i;
            ASSERT_EQ(std::memcmp(got.data() + c.DstOffset, want.data(), size_t(c.N)), 0)
                << "stream " << stream;
        }
        EXPECT_EQ(want[0], uint8_t((c.Gw.r * s[2] + c.Gw.g * s[1] + c.Gw.b * s[0]) / 100));
    }
}

TEST(GrayFast, WholeImagesOnTheWorkersMatchThePlainPath) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    struct Case {
        int W, H, Threads;
        TVLGrayWeights Gw;
    };
    const Case cases[] = {{333, 97, 4, {21, 71, 8}},  {17, 300, 16, {21, 71, 8}},
                          {1, 1, 4, {21, 71, 8}},     {250, 40, 1, {21, 71, 8}},
                          {99, 31, 4, {100, 100, 100}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << " threads " << c.Threads);
        VLSettings().MaxResampleThreads = c.Threads;
        VLSettings().GrayWeightRed = c.Gw.r;
        VLSettings().GrayWeightGreen = c.Gw.g;
        VLSettings().GrayWeightBlue = c.Gw.b;
        const std::vector<uint8_t> px = Noise(size_t(c.W) * c.H * 3, 9);
        TVLBitmap color(c.W, c.H, vl24RGB);
        for (int y = 0; y < c.H; ++y)
            std::memcpy(color.ScanLine(y), px.data() + size_t(y) * c.W * 3, size_t(c.W) * 3);
        TVLBitmap fast, plain;
        fast.Assign(&color);
        plain.Assign(&color);
        VLSetFastPathsDisabled(false);
        fast.SetPixelFormat(vl8g);
        // Into storage allocated beforehand, as a program converting frame
        // after frame keeps it.
        TVLBitmap into(c.W, c.H, vl8g);
        VLConvertPixels(color, into);
        VLSetFastPathsDisabled(true);
        plain.SetPixelFormat(vl8g);
        ASSERT_EQ(fast.PixelFormat(), vl8g);
        for (int y = 0; y < c.H; ++y) {
            ASSERT_EQ(std::memcmp(fast.ScanLine(y), plain.ScanLine(y), size_t(c.W)), 0) << y;
            ASSERT_EQ(std::memcmp(into.ScanLine(y), plain.ScanLine(y), size_t(c.W)), 0) << y;
        }
        // The formula itself, on a pixel.
        const uint8_t* p = px.data();
        EXPECT_EQ(plain.ScanLine(0)[0],
                  uint8_t((c.Gw.r * p[2] + c.Gw.g * p[1] + c.Gw.b * p[0]) / 100));
    }
}

// The bands find their rows by a fixed step in single blocks (bottom-up
// rows, walked from the last, or top-down ones with FlipRows, walked from the
// first) and through a row table in segments; every layout gives the plain
// path's bytes in the right rows, on one thread and on several.
TEST(GrayFast, EveryStorageLayoutOnTheWorkers) {
    SettingsGuard guard;
    struct RestoreLimit {
        ~RestoreLimit() { VLSetBlockLimitForTests(0); }
    } restore;
    VLSettings().MinPixelsForThreads = 1;
    const int w = 129, h = 64;
    const std::vector<uint8_t> px = Noise(size_t(w) * h * 3, 21);
    TVLBitmap plain(w, h, vl8g);
    for (int y = 0; y < h; ++y)
        VLGrayRowRef(px.data() + size_t(y) * w * 3, plain.ScanLine(y), w,
                     TVLGrayWeights::Current());
    struct Layout {
        bool srcSegments, dstSegments, srcFlip, dstFlip;
    };
    for (const Layout& l : {Layout{false, false, false, false}, Layout{false, false, true, false},
                            Layout{false, false, false, true}, Layout{true, false, false, false},
                            Layout{false, true, true, false}}) {
        SCOPED_TRACE(testing::Message()
                     << l.srcSegments << l.dstSegments << l.srcFlip << l.dstFlip);
        // A block limit below the image's size makes it take segments.
        VLSetBlockLimitForTests(l.srcSegments ? 8000 : 0);
        TVLBitmap color(w, h, vl24RGB);
        VLSetBlockLimitForTests(l.dstSegments ? 3000 : 0);
        TVLBitmap gray(w, h, vl8g);
        VLSetBlockLimitForTests(0);
        ASSERT_EQ(color.HasSingleBlock(), !l.srcSegments);
        ASSERT_EQ(gray.HasSingleBlock(), !l.dstSegments);
        color.SetFlipRows(l.srcFlip);
        gray.SetFlipRows(l.dstFlip);
        for (int y = 0; y < h; ++y)
            std::memcpy(color.ScanLine(y), px.data() + size_t(y) * w * 3, size_t(w) * 3);
        for (int threads : {1, 5}) {
            VLSettings().MaxResampleThreads = threads;
            gray.Fill(0);
            VLConvertPixels(color, gray);
            for (int y = 0; y < h; ++y)
                ASSERT_EQ(std::memcmp(gray.ScanLine(y), plain.ScanLine(y), size_t(w)), 0)
                    << "row " << y << " threads " << threads;
        }
    }
}

// A destination of 8 MiB and more is written with streaming stores, on one
// thread and on several; the rows are the plain row's.
TEST(GrayFast, LargeImagesWrittenPastTheCachesMatchThePlainRow) {
    SettingsGuard guard;
    const int w = 2901, h = 2900; // 8.4 MB of gray
    TVLBitmap color(w, h, vl24RGB), gray(w, h, vl8g);
    const std::vector<uint8_t> row = Noise(size_t(w) * 3, 33);
    for (int y = 0; y < h; ++y) {
        uint8_t* r = color.ScanLine(y);
        std::memcpy(r, row.data(), row.size());
        r[size_t(y % w) * 3] = uint8_t(y); // rows differ
    }
    const TVLGrayWeights gw = TVLGrayWeights::Current();
    std::vector<uint8_t> want(static_cast<size_t>(w), 0);
    for (int threads : {1, 4}) {
        VLSettings().MaxResampleThreads = threads;
        gray.Fill(0);
        VLConvertPixels(color, gray);
        for (int y = 0; y < h; ++y) {
            VLGrayRowRef(color.ScanLine(y), want.data(), w, gw);
            ASSERT_EQ(std::memcmp(gray.ScanLine(y), want.data(), size_t(w)), 0)
                << "row " << y << " threads " << threads;
        }
    }
}
