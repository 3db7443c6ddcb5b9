/*
 * Checks the Gaussian blur from the bottom up: the integer kernel weights, one convolved line,
 * whole planes, bitmaps and rectangles, and finally the banded vector kernels. Hand-computed
 * numbers pin the weights and the reference line convolution; the faster routes are then compared
 * with the reference plane blur byte for byte, with no tolerance. The plane blurs work in place
 * through arrays of row pointers, so a test copies its input before the first blur. The fast-path
 * switch and the thread settings are process-wide, so tests that change them first create a guard
 * that puts the old values back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "proc/blur.h"
#include "proc/blur_band.h"
#include "proc/blur_fast.h"

namespace {

// Restores the fast-path switch when a test ends.
struct FastPathGuard {
    // Read when the guard is constructed, so the guard has to be declared before the test first
    // sets the switch. The destructor also runs when an ASSERT leaves the test early.
    bool Saved = VLFastPathsDisabled();
    ~FastPathGuard() { VLSetFastPathsDisabled(Saved); }
};

// Restores the thread settings when a test ends.
struct ThreadSettingsGuard {
    // Both values are captured at construction, so a guard created after the first write would
    // save and restore the test's own values.
    int Threads = VLSettings().MaxResampleThreads, MinPixels = VLSettings().MinPixelsForThreads;
    ~ThreadSettingsGuard() {
        VLSettings().MaxResampleThreads = Threads;
        VLSettings().MinPixelsForThreads = MinPixels;
    }
};

// The pointers refer into the vector passed in, with rows packed at width * channels bytes and no
// padding. They stay valid as long as that vector lives and doesn't reallocate, and a blur through
// them changes the vector itself.
std::vector<uint8_t*> RowsOf(std::vector<uint8_t>& pixels, int width, int height, int channels) {
    std::vector<uint8_t*> rows;
    for (int y = 0; y < height; ++y) rows.push_back(pixels.data() + size_t(y) * width * channels);
    return rows;
}

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every run
// and a failing case can be repeated.
std::vector<uint8_t> Noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = static_cast<uint8_t>(rng() & 0xFF);
    return v;
}

// Expects rows packed without padding and at least w * h * bytes-per-pixel bytes. Copying row by
// row through ScanLine keeps this independent of how the bitmap spaces its rows in memory.
std::unique_ptr<TVLBitmap> MakeBitmap(int w, int h, TVLPixelFormat f,
                                      const std::vector<uint8_t>& bytes) {
    auto b = std::make_unique<TVLBitmap>(w, h, f);
    // Bytes, not bits, despite the name: 24 / 8 = 3 for vl24RGB.
    const int bpp = VLBitsPerPixel(f) / 8;
    for (int y = 0; y < h; ++y)
        std::memcpy(b->ScanLine(y), bytes.data() + size_t(y) * w * bpp, size_t(w) * bpp);
    return b;
}

// The reverse of MakeBitmap: takes the pixel bytes of each row and leaves out anything between
// rows, so the result compares directly with a packed vector.
std::vector<uint8_t> BytesOf(TVLBitmap& b) {
    const int bpp = VLBitsPerPixel(b.PixelFormat()) / 8;
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* r = b.ScanLine(y);
        out.insert(out.end(), r, r + size_t(b.Width()) * bpp);
    }
    return out;
}

} // namespace

// Rounding each weight separately means the full sum can miss 65536: for radius 1 it is 26145 + 2
// * (15858 + 3538 + 290 + 9) = 65535. The expected numbers include that shortfall, so a kernel
// that spread the remainder over its weights would fail here.
TEST(GaussKernel, SmallRadiiMatchHandComputedWeights) {
    struct Case {
        double Radius;
        int R;
        std::vector<int32_t> Half; // w[0..R]
    };
    // w[i] = Round(exp(-(i/x)^2 / 2) * 65536 / S), S the sum of the 201 values.
    const Case cases[] = {
        {1.0, 4, {26145, 15858, 3538, 290, 9}},
        {0.5, 2, {51549, 6976, 17}},
        {2.0, 9, {13073, 11536, 7929, 4244, 1769, 574, 145, 29, 4, 1}},
        {0.1, 1, {65536, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Radius);
        const TVLGaussKernel k = VLBuildGaussKernel(c.Radius);
        EXPECT_EQ(k.R, c.R);
        for (int i = 0; i <= c.R; ++i) {
            EXPECT_EQ(k.Weight(i), c.Half[size_t(i)]) << i;
            // The table holds one half, so the mirrored offset is looked up as well; at i = 0 both
            // checks read the centre.
            EXPECT_EQ(k.Weight(-i), c.Half[size_t(i)]) << -i;
        }
    }
}

TEST(GaussKernel, HalfWidths) {
    // The half-width ends at the last weight that doesn't round to zero. For radius 8 the weight
    // at 33 is about 0.66 and rounds to 1, while at 34 it is about 0.39 and rounds to 0. Radius 30
    // still has a weight of about 3 at 100, where the 201 values end, and radius 0.1 keeps a
    // half-width of 1 although that weight is 0.
    const std::pair<double, int> cases[] = {{2.5, 11}, {3, 13},   {8, 33},
                                            {10, 41},  {30, 100}, {0.1, 1}};
    for (auto [radius, r] : cases) EXPECT_EQ(VLBuildGaussKernel(radius).R, r) << radius;
}

// Ties the reference convolution to its formula: start at 0x8000 for rounding, add weight times
// sample, shift right by 16. The plane tests rely on the reference, so its arithmetic is checked
// here against plain numbers.
TEST(GaussLine, ImpulseAndStepFollowTheFormula) {
    const TVLGaussKernel k = VLBuildGaussKernel(2.0);
    const int n = 41;
    std::vector<uint8_t> impulse(n, 0), out(n);
    impulse[20] = 255;
    VLConvolveLineRef(impulse.data(), 1, n, 1, k, out.data());
    for (int i = 0; i < n; ++i) {
        // The tap offset that lands on the impulse from output i. With a half-width of 9, outputs
        // 11 to 29 can see it; at i = 10 the offset is 10, so the expected value is 0x8000 >> 16 =
        // 0.
        const int t = 20 - i;
        const uint32_t w = (t >= -k.R && t <= k.R) ? uint32_t(k.Weight(t)) : 0;
        EXPECT_EQ(out[size_t(i)], (0x8000 + 255 * w) >> 16) << i;
    }
    EXPECT_EQ(out[20], 51); // (0x8000 + 255 * 13073) >> 16

    // A step: every tap at or past the edge sees 255, the replicated ends
    // keep the flat parts exact.
    std::vector<uint8_t> step(n, 0);
    // The edge lies at sample 20 of 41, more than 9 samples from both ends, so the first and last
    // outputs see a flat line including the replicated samples.
    std::fill(step.begin() + 20, step.end(), 255);
    VLConvolveLineRef(step.data(), 1, n, 1, k, out.data());
    for (int i = 0; i < n; ++i) {
        uint32_t acc = 0x8000;
        for (int t = -k.R; t <= k.R; ++t)
            acc += uint32_t(k.Weight(t)) * step[size_t(std::clamp(i + t, 0, n - 1))];
        EXPECT_EQ(out[size_t(i)], acc >> 16) << i;
    }
    EXPECT_EQ(out[0], 0);
    // The rounding term makes up for weights that add up to 65535: 255 * 65535 = 16711425, which
    // alone would shift down to 254, but with 0x8000 added gives 255.
    EXPECT_EQ(out[n - 1], 255);
    // Taps 1..9 of the radius-2 kernel add up to 26231, taps 0..9 to 39304.
    EXPECT_EQ(out[19], 102); // (0x8000 + 255 * 26231) >> 16
    EXPECT_EQ(out[20], 153); // (0x8000 + 255 * 39304) >> 16

    // Interleaved channels are convolved separately.
    std::vector<uint8_t> rgb(3 * 5, 0), rgbOut(3 * 5);
    // Fills the middle channel alone, so any mixing would show as a nonzero neighbour or a value
    // below 200. Five pixels are fewer than the half-width of 9, so taps run past both ends of the
    // line at every pixel.
    for (int i = 0; i < 5; ++i) rgb[size_t(3 * i + 1)] = 200;
    VLConvolveLineRef(rgb.data(), 3, 5, 3, k, rgbOut.data());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(rgbOut[size_t(3 * i)], 0);
        EXPECT_EQ(rgbOut[size_t(3 * i + 1)], 200);
    }
}

// A flat image survives the reference formula because at most 201 weights are each off by at most
// a half. The sum is then off by at most 100.5, and 255 * 100.5 is about 25628, less than the
// 0x8000 rounding term. Radius 30 has a half-width of 100, larger than both image sides, so
// replicated edges are covered too.
TEST(GaussBlur, UniformImagesStayUnchanged) {
    for (double radius : {0.3, 1.0, 2.5, 8.0, 30.0}) {
        for (int channels : {1, 3}) {
            std::vector<uint8_t> px(size_t(37) * 23 * channels, 201);
            auto rows = RowsOf(px, 37, 23, channels);
            VLGaussianBlurPlanes(rows.data(), 37, 23, channels, VLBuildGaussKernel(radius));
            EXPECT_TRUE(std::all_of(px.begin(), px.end(), [](uint8_t v) { return v == 201; }))
                << radius << " " << channels;
        }
    }
}

TEST(GaussBlur, FastPathIsByteExactToReference) {
    FastPathGuard guard;
    struct Case {
        int W, H, Channels;
        double Radius;
    };
    // Widths around the 32-byte chunk and 256-byte strip edges, heights
    // smaller than the kernel, and a single column.
    const Case cases[] = {{1, 50, 1, 3},    {50, 1, 3, 3},    {31, 17, 1, 2},  {33, 9, 3, 2},
                          {97, 40, 3, 10},  {86, 31, 3, 1},   {300, 7, 1, 30}, {5, 5, 3, 30},
                          {64, 64, 1, 0.9}, {40, 30, 1, 0.5}, {700, 6, 3, 10}, {129, 260, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.W << "x" << c.H << "x" << c.Channels << " r" << c.Radius);
        const TVLGaussKernel k = VLBuildGaussKernel(c.Radius);
        // Radius 0.5 has a centre weight too large for 16-bit multipliers
        // and takes the reference path; every other case runs the fast one.
        if (__builtin_cpu_supports("avx2")) {
            // The centre weight is 51549 for radius 0.5, above the signed 16-bit limit of 32767,
            // and about 29050 for radius 0.9. The check needs AVX2, but the byte comparison below
            // runs on any processor, whichever path is taken.
            EXPECT_EQ(VLBlurFastPathUsable(k), c.Radius != 0.5);
        }
        // Two separate copies of the same noise, since each blur overwrites its own.
        std::vector<uint8_t> a = Noise(size_t(c.W) * c.H * c.Channels, 7), b = a;
        auto ra = RowsOf(a, c.W, c.H, c.Channels), rb = RowsOf(b, c.W, c.H, c.Channels);
        VLSetFastPathsDisabled(false);
        VLGaussianBlurPlanes(ra.data(), c.W, c.H, c.Channels, k);
        VLGaussianBlurPlanesRef(rb.data(), c.W, c.H, c.Channels, k);
        EXPECT_EQ(a, b);
    }
}

// The fast path on the workers: row bands and column strips side by side
// give the reference's bytes for every thread count the settings allow, and
// progress is raised on the calling thread only, in order.
TEST(GaussBlur, WorkersGiveTheReferenceBytesAndProgressOnTheCaller) {
    FastPathGuard guard;
    TVLVelloraGlobalSettings& s = VLSettings();
    ThreadSettingsGuard threadGuard;
    // Lowers the threshold so far that the small images here, such as 3x400, aren't kept off the
    // workers for their size.
    s.MinPixelsForThreads = 1;
    struct Case {
        int W, H, Channels;
        double Radius;
    };
    const Case cases[] = {{517, 203, 3, 2}, {300, 77, 1, 10}, {1100, 9, 3, 1.2}, {3, 400, 1, 4}};
    for (const Case& c : cases) {
        const TVLGaussKernel k = VLBuildGaussKernel(c.Radius);
        std::vector<uint8_t> want = Noise(size_t(c.W) * c.H * c.Channels, 21);
        // Saved before the reference blur overwrites want; each thread count starts again from
        // this copy.
        const std::vector<uint8_t> input = want;
        auto rw = RowsOf(want, c.W, c.H, c.Channels);
        VLGaussianBlurPlanesRef(rw.data(), c.W, c.H, c.Channels, k);
        for (int threads : {1, 2, 4, 16}) {
            SCOPED_TRACE(testing::Message() << c.W << "x" << c.H << "x" << c.Channels << " r"
                                            << c.Radius << " threads " << threads);
            s.MaxResampleThreads = threads;
            std::vector<uint8_t> got = input;
            auto rg = RowsOf(got, c.W, c.H, c.Channels);
            std::vector<int> progress;
            bool otherThread = false;
            const std::thread::id caller = std::this_thread::get_id();
            VLSetFastPathsDisabled(false);
            VLGaussianBlurPlanes(rg.data(), c.W, c.H, c.Channels, k, [&](int pct) {
                // Accumulates with |=, so one call from another thread is remembered even if later
                // calls come from the caller.
                otherThread |= std::this_thread::get_id() != caller;
                progress.push_back(pct);
            });
            EXPECT_EQ(got, want);
            EXPECT_FALSE(otherThread);
            // Must stop the test when nothing was reported, because back() on an empty vector is
            // undefined. The sorted check below allows repeated percentages.
            ASSERT_FALSE(progress.empty());
            EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
            EXPECT_LE(progress.back(), 100);
        }
    }
}

// With one column, the taps of the horizontal pass are all clamped to the same sample and give it
// back unchanged. The result must therefore equal a single line convolution down the column.
TEST(GaussBlur, OnePixelWideImageOnlyChangesInColumns) {
    const TVLGaussKernel k = VLBuildGaussKernel(1.5);
    std::vector<uint8_t> px = {0, 0, 0, 255, 0, 0, 0};
    auto rows = RowsOf(px, 1, 7, 1);
    VLGaussianBlurPlanes(rows.data(), 1, 7, 1, k);
    std::vector<uint8_t> line = {0, 0, 0, 255, 0, 0, 0}, want(7);
    VLConvolveLineRef(line.data(), 1, 7, 1, k, want.data());
    EXPECT_EQ(px, want);
}

TEST(GaussBlur, BitmapFormatsAndProgress) {
    // vl24RGB through the bitmap equals the plane blur.
    std::vector<uint8_t> bytes = Noise(size_t(20) * 12 * 3, 3);
    auto bmp = MakeBitmap(20, 12, vl24RGB, bytes);
    std::vector<int> progress;
    // Its address is all that matters: the callback must receive the same pointer that was passed
    // in.
    int sender = 0;
    GaussianBlur(*bmp, 2.0, &sender, [&](void* s, int pct) {
        EXPECT_EQ(s, &sender);
        progress.push_back(pct);
    });
    auto rows = RowsOf(bytes, 20, 12, 3);
    // Blurs bytes in place, turning the input into the expected result. The bitmap took its own
    // copy earlier, so the order is harmless.
    VLGaussianBlurPlanesRef(rows.data(), 20, 12, 3, VLBuildGaussKernel(2.0));
    EXPECT_EQ(BytesOf(*bmp), bytes);
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.front(), 0);
    // Steps are counted from zero over 20 + 12 = 32, so the last report is step 31: 3100 / 32 = 96
    // in integer division, not 100.
    EXPECT_EQ(progress.back(), (19 + 12) * 100 / 32);

    // Unsupported formats and radius 0 change nothing.
    std::vector<uint8_t> b32 = Noise(size_t(6) * 4 * 4, 5);
    auto rgba = MakeBitmap(6, 4, vl32RGB, b32);
    GaussianBlur(*rgba, 3.0);
    EXPECT_EQ(BytesOf(*rgba), b32);
    std::vector<uint8_t> g = Noise(size_t(6) * 4, 6);
    auto gray = MakeBitmap(6, 4, vl8g, g);
    GaussianBlur(*gray, 0);
    EXPECT_EQ(BytesOf(*gray), g);
    // Reuses the bitmap from the radius 0 call, which has just been shown to leave it unchanged; a
    // negative radius must do the same.
    GaussianBlur(*gray, -2);
    EXPECT_EQ(BytesOf(*gray), g);
}

TEST(GaussBlur, RectangleKeepsOutsideAndClampsAtItsOwnEdges) {
    const int w = 16, h = 12;
    std::vector<uint8_t> bytes = Noise(size_t(w) * h, 11);
    auto bmp = MakeBitmap(w, h, vl8g, bytes);
    // Both corners are inclusive: columns 3..9 and rows 2..7 make 7 by 6 pixels. Radius 2.5 has a
    // half-width of 11, so taps from every pixel reach beyond the rectangle, and reading the real
    // neighbours instead of replicating its edges would show.
    GaussianBlurRect(*bmp, 3, 2, 9, 7, 2.5);
    const std::vector<uint8_t> after = BytesOf(*bmp);
    // The rectangle alone, blurred as its own image.
    std::vector<uint8_t> sub;
    for (int y = 2; y <= 7; ++y)
        for (int x = 3; x <= 9; ++x) sub.push_back(bytes[size_t(y) * w + x]);
    auto rows = RowsOf(sub, 7, 6, 1);
    VLGaussianBlurPlanesRef(rows.data(), 7, 6, 1, VLBuildGaussKernel(2.5));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool in = x >= 3 && x <= 9 && y >= 2 && y <= 7;
            // Maps image coordinates into the packed 7-wide copy: (3, 2) is index 0 and (9, 7) is
            // 5 * 7 + 6 = 41, the last of 42.
            const uint8_t want = in ? sub[size_t(y - 2) * 7 + (x - 3)] : bytes[size_t(y) * w + x];
            EXPECT_EQ(after[size_t(y) * w + x], want) << x << "," << y;
        }

    // Coordinates beyond the image are clamped to it; other formats do nothing.
    auto all = MakeBitmap(w, h, vl8g, bytes);
    // On this 16x12 image the corners clamp to (0, 0) and (15, 11), the whole image, so the result
    // must match the plain blur.
    GaussianBlurRect(*all, -5, -5, 100, 100, 1.0);
    auto whole = MakeBitmap(w, h, vl8g, bytes);
    GaussianBlur(*whole, 1.0);
    EXPECT_EQ(BytesOf(*all), BytesOf(*whole));
    std::vector<uint8_t> rgb = Noise(size_t(w) * h * 3, 12);
    auto color = MakeBitmap(w, h, vl24RGB, rgb);
    // The rectangle form leaves vl24RGB alone, although GaussianBlur handles that format.
    GaussianBlurRect(*color, 0, 0, w - 1, h - 1, 2.0);
    EXPECT_EQ(BytesOf(*color), rgb);
}

TEST(GaussBlur, FileBackedBitmapMatchesMemory) {
    const int w = 24, h = 20;
    std::vector<uint8_t> bytes = Noise(size_t(w) * h * 3, 21);
    TVLBitmap file;
    // Has to precede Allocate, which picks the storage. The pixels take 24 * 20 * 3 = 1440 bytes,
    // above this limit of 1000.
    file.SetMinFileSize(1000);
    ASSERT_TRUE(file.Allocate(w, h, vl24RGB));
    if (file.Location() != vlFile) GTEST_SKIP() << "file-backed storage is not available here";
    for (int y = 0; y < h; ++y)
        std::memcpy(file.ScanLine(y), bytes.data() + size_t(y) * w * 3, size_t(w) * 3);
    auto mem = MakeBitmap(w, h, vl24RGB, bytes);
    GaussianBlur(file, 2.0);
    GaussianBlur(*mem, 2.0);
    EXPECT_EQ(BytesOf(file), BytesOf(*mem));
}

// The banded blur on every instruction set this processor has: images of
// 0..70 samples a row at every start offset within a vector, both ends of
// the value range and noise, every half-width the banded kernels cover,
// one and several bands, all byte-equal to the reference.
TEST(GaussBands, EveryKernelSetGivesTheReferenceBytes) {
    TVLVelloraGlobalSettings& s = VLSettings();
    ThreadSettingsGuard threadGuard;
    s.MinPixelsForThreads = 1;
    std::vector<std::pair<const char*, BandKernels (*)(int)>> sets = {
        {"avx2", &VLBandKernelsAVX2}, {"avx512", &VLBandKernelsAVX512}};
    // Radii whose half-widths run from 4 to the longest the bands take.
    std::vector<double> radii;
    // Starts at 0.8 because the centre weight there is about 32681, still within signed 16 bits; a
    // much smaller radius wouldn't be usable. The half-width grows with the radius, which ends the
    // loop.
    for (double radius = 0.8; VLBuildGaussKernel(radius).R <= kMaxBandHalfWidth; radius += 0.55)
        radii.push_back(radius);
    // Keeps the test from shrinking unnoticed if the limit is lowered: the seventh radius is 0.8 +
    // 6 * 0.55 = 4.1.
    ASSERT_GE(radii.size(), 7u);
    int tested = 0;
    for (const auto& [name, kernelsOf] : sets) {
        if (!kernelsOf(2).Row) continue; // the processor lacks this set
        for (size_t ri = 0; ri < radii.size(); ++ri) {
            const TVLGaussKernel k = VLBuildGaussKernel(radii[ri]);
            ASSERT_TRUE(VLBlurBandsUsable(k)) << radii[ri];
            const BandKernels kernels = kernelsOf(k.R);
            ASSERT_TRUE(kernels.Row && kernels.Column && kernels.Column2);
            VLGaussianBlurBandsWith(kernels, nullptr, 0, 5, 1, k, {}); // no samples: nothing
            for (int channels : {1, 3}) {
                // n is the row length in samples, stepped by whole pixels: 1 to 70 for one
                // channel, 3 to 69 for three.
                for (int n = channels; n <= 70; n += channels) {
                    const int w = n / channels;
                    // Heights around the ring (2R + 1 rows) and the band sizes.
                    const int h = 1 + (n * 7 + int(ri) * 5) % (4 * k.R + 40);
                    // Shifts the image start within 64 bytes. For one channel, 70 consecutive
                    // lengths run through all offsets 0..63.
                    const int offset = (n + int(ri)) % 64;
                    const int fill = n % 3; // 0: noise, 1: extremes, 2: all 255
                    // Zero bytes surround the image: offset bytes before it and 64 after, the
                    // width of one AVX-512 vector, so a store running over either end leaves a
                    // mark. Rows are packed without gaps, so an overrun inside the image damages
                    // the next row.
                    std::vector<uint8_t> buf(size_t(offset) + size_t(h) * n + 64, 0);
                    std::vector<uint8_t> img = Noise(size_t(h) * n, unsigned(n * 31 + ri));
                    for (size_t i = 0; i < img.size(); ++i)
                        if (fill == 1)
                            img[i] = (img[i] & 1) ? 255 : 0;
                        else if (fill == 2)
                            img[i] = 255;
                    std::memcpy(buf.data() + offset, img.data(), img.size());
                    std::vector<uint8_t*> rows;
                    for (int y = 0; y < h; ++y) rows.push_back(buf.data() + offset + size_t(y) * n);
                    auto want = img;
                    auto rw = RowsOf(want, w, h, channels);
                    VLGaussianBlurPlanesRef(rw.data(), w, h, channels, k);
                    s.MaxResampleThreads = 1 + (n % 3) * 3; // 1, 4 or 7 threads
                    VLGaussianBlurBandsWith(kernels, rows.data(), w, h, channels, k, {});
                    ASSERT_EQ(std::vector<uint8_t>(buf.begin() + offset,
                                                   buf.begin() + offset + img.size()),
                              want)
                        << name << " r" << radii[ri] << " " << w << "x" << h << "x" << channels
                        << " offset " << offset << " threads " << s.MaxResampleThreads;
                    // Nothing before or after the image is touched.
                    EXPECT_TRUE(std::all_of(buf.begin(), buf.begin() + offset,
                                            [](uint8_t v) { return v == 0; }));
                    EXPECT_TRUE(std::all_of(buf.begin() + offset + img.size(), buf.end(),
                                            [](uint8_t v) { return v == 0; }));
                    // Counts finished comparisons, so a processor with neither set reports a skip
                    // instead of an empty pass.
                    ++tested;
                }
            }
        }
    }
    if (tested == 0) GTEST_SKIP() << "no AVX2 on this processor";
}

// Long rows through the public route, several bands on the workers: the
// bands' borders, where a band reads rows its neighbours overwrite.
TEST(GaussBands, ManyBandsOnTheWorkers) {
    FastPathGuard guard;
    TVLVelloraGlobalSettings& s = VLSettings();
    ThreadSettingsGuard threadGuard;
    s.MinPixelsForThreads = 1;
    VLSetFastPathsDisabled(false);
    struct Case {
        int W, H, Channels;
        double Radius;
    };
    const Case cases[] = {{333, 997, 3, 2}, {1001, 400, 1, 2}, {77, 1500, 1, 4.5}, {129, 64, 3, 1}};
    for (const Case& c : cases) {
        const TVLGaussKernel k = VLBuildGaussKernel(c.Radius);
        // The direct calls further down need a kernel the bands accept, so a radius outside their
        // range ends the test here.
        ASSERT_TRUE(VLBlurBandsUsable(k)) << c.Radius;
        std::vector<uint8_t> want = Noise(size_t(c.W) * c.H * c.Channels, 5);
        const std::vector<uint8_t> input = want;
        auto rw = RowsOf(want, c.W, c.H, c.Channels);
        VLGaussianBlurPlanesRef(rw.data(), c.W, c.H, c.Channels, k);
        for (int threads : {2, 15}) {
            s.MaxResampleThreads = threads;
            std::vector<uint8_t> got = input;
            auto rg = RowsOf(got, c.W, c.H, c.Channels);
            VLGaussianBlurPlanes(rg.data(), c.W, c.H, c.Channels, k);
            EXPECT_EQ(got, want) << c.W << "x" << c.H << "x" << c.Channels << " r" << c.Radius
                                 << " threads " << threads;
            // The same bands on each instruction set the processor has.
            for (BandKernels (*kernelsOf)(int) : {&VLBandKernelsAVX2, &VLBandKernelsAVX512}) {
                // The kernels are chosen for this half-width, so they must be fetched again for
                // each radius; a null Row means the processor lacks the set.
                const BandKernels kernels = kernelsOf(k.R);
                if (!kernels.Row) continue;
                // Restores the input after the previous in-place blur. The sizes are equal, so the
                // vector reuses its storage and the row pointers in rg stay valid.
                got = input;
                VLGaussianBlurBandsWith(kernels, rg.data(), c.W, c.H, c.Channels, k, {});
                EXPECT_EQ(got, want)
                    << c.W << "x" << c.H << "x" << c.Channels << " r" << c.Radius << " threads "
                    << threads << (kernelsOf == &VLBandKernelsAVX2 ? " avx2" : " avx512");
            }
        }
    }
}
