// The fast reductions against the plain path: whole-factor area averages
// (bilinear and bicubic reductions) and the fused kernel reductions (the box
// of rfNearest and the other kernels), byte for byte, for both 8-bit
// formats, every row length 1..70, both ends of the value range and one and
// several threads; and the row kernels themselves at every start offset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "resample_compare.h"
#include "bitmap/vlresample_down.h"
#include "bitmap/vlresample_down_kernels.h"
#include "common/settings.h"
#include "common/vl_math.h"

namespace {

using resample_compare::Picture;
using resample_compare::TFill;

using resample_compare::Bytes;
using resample_compare::Compare;
using resample_compare::SettingsGuard;

const TVLPixelFormat kFormats[] = {vl24RGB, vl8g};
const TFill kFills[] = {TFill::Noise, TFill::Zero, TFill::Full, TFill::Halves};

} // namespace

// Means of 2 x 2 blocks rounded half to even: 1.5 -> 2, 2.5 -> 2, 3.5 -> 4,
// 1.25 -> 1, and 255 stays 255.
TEST(ReduceDown, WholeFactorMeansRoundHalvesToEven) {
    TVLBitmap src(10, 2, vl8g);
    const uint8_t top[10] = {1, 2, 2, 3, 3, 4, 1, 1, 255, 255};
    const uint8_t bottom[10] = {1, 2, 2, 3, 3, 4, 1, 2, 255, 255};
    std::memcpy(src.ScanLine(0), top, 10);
    std::memcpy(src.ScanLine(1), bottom, 10);
    for (TResampleFilter f : {rfBilinear, rfBicubic}) {
        TVLBitmap dst(5, 1, vl8g);
        ResampleEx(&src, &dst, f);
        const std::vector<uint8_t> expect = {2, 2, 4, 1, 255};
        EXPECT_EQ(Bytes(dst), expect);
    }
}

// Whole factors 1..16 across and 1..9 down (and beyond the 16-bit column
// sums: 258 rows), every destination width 1..70, four kinds of content.
TEST(ReduceDown, WholeFactorsEqualThePlainPath) {
    SettingsGuard guard;
    VLSettings().MaxResampleThreads = 1;
    const std::pair<int, int> factors[] = {{1, 2}, {2, 1}, {2, 2},  {3, 3},   {4, 4},
                                           {5, 2}, {7, 3}, {16, 9}, {2, 258}, {64, 5}};
    uint32_t seed = 1;
    for (TVLPixelFormat fmt : kFormats)
        for (const auto& [gx, gy] : factors)
            for (int dw = 1; dw <= 70; dw += (gx > 8 || gy > 8) ? 23 : 1)
                for (TFill fill : kFills) {
                    const int dh = gy > 100 ? 1 : 3;
                    auto src = Picture(dw * gx, dh * gy, fmt, fill, seed++);
                    const TResampleFilter f = (dw & 1) ? rfBilinear : rfBicubic;
                    ASSERT_EQ(Compare(*src, dw, dh, f), "")
                        << "format " << int(fmt) << " factor " << gx << "x" << gy << " width " << dw
                        << " fill " << int(fill);
                }
}

// Reductions by factors that are not whole (the steps of each column padded
// to one count, the sums normalised four at a time), every destination
// width 1..70, four kinds of content, on one and three threads.
TEST(ReduceDown, AnyFactorAreaReductionsEqualThePlainPath) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    const double factors[] = {1.01, 1.33, 1.5, 2.7, 3.9, 7.3};
    uint32_t seed = 900;
    for (int threads : {1, 3})
        for (double g : factors)
            for (int dw = 1; dw <= 70; dw += threads == 1 ? 1 : 9)
                for (TFill fill : kFills) {
                    VLSettings().MaxResampleThreads = threads;
                    const int sw = static_cast<int>(dw * g + 0.7), dh = 1 + dw % 5;
                    const int sh = static_cast<int>(dh * g + 0.4) + 1;
                    auto src = Picture(sw, sh, vl24RGB, fill, seed++);
                    const TResampleFilter f = (dw & 1) ? rfBilinear : rfBicubic;
                    ASSERT_EQ(Compare(*src, dw, dh, f), "")
                        << threads << " threads, " << sw << "x" << sh << " -> " << dw << "x" << dh
                        << " fill " << int(fill);
                }
}

// The whole-factor route is taken where it applies and declines the rest.
TEST(ReduceDown, WholeFactorRouteAppliesOnlyToWholeReductions) {
    struct TCase {
        int sw, sh, dw, dh;
        TVLPixelFormat f;
        bool applies;
    };
    const TCase cases[] = {{40, 30, 10, 10, vl24RGB, true},  {40, 30, 10, 10, vl8g, true},
                           {41, 30, 10, 10, vl24RGB, false}, {40, 30, 80, 10, vl24RGB, false},
                           {40, 30, 10, 10, vl16g, false},   {40, 30, 10, 10, vlRGB48, false}};
    for (const TCase& c : cases) {
        auto src = Picture(c.sw, c.sh, c.f, TFill::Noise, 5);
        TVLBitmap dst(c.dw, c.dh, c.f);
        EXPECT_EQ(VLReduceAreaWhole(src.get(), &dst, 1), c.applies)
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
    // With the fast paths off the plain path always runs.
    SettingsGuard guard;
    VLSetFastPathsDisabled(true);
    auto src = Picture(40, 30, vl24RGB, TFill::Noise, 5);
    TVLBitmap dst(10, 10, vl24RGB);
    EXPECT_FALSE(VLReduceAreaWhole(src.get(), &dst, 1));
    EXPECT_FALSE(VLReduceKernelFused(src.get(), &dst, rfNearest, 1, {}));
}

// The fused kernel reduction: the box of rfNearest at factors that give
// runs of 1..6 taps (and mirrored taps at the edges), every destination
// width 1..70, and other kernels through the general row convolution.
TEST(ReduceDown, KernelReductionsEqualThePlainPath) {
    SettingsGuard guard;
    VLSettings().MaxResampleThreads = 1;
    const double factors[] = {1.0, 1.5, 2.0, 3.3, 4.0, 5.0, 6.2};
    uint32_t seed = 100;
    for (TVLPixelFormat fmt : kFormats)
        for (double g : factors)
            for (int dw = 1; dw <= 70; ++dw) {
                const int sw = static_cast<int>(dw * g + 0.5), dh = 1 + dw % 4;
                const int sh = static_cast<int>(dh * g + 0.5) + dw % 3;
                const TFill fill = kFills[static_cast<size_t>(dw) % 4];
                auto src = Picture(sw, sh, fmt, fill, seed++);
                ASSERT_EQ(Compare(*src, dw, dh, rfNearest), "")
                    << "format " << int(fmt) << " " << sw << "x" << sh << " -> " << dw << "x" << dh
                    << " fill " << int(fill);
            }
    for (TResampleFilter f : {rfTriangle, rfLanczos3, rfMitchell, rfLinear})
        for (TVLPixelFormat fmt : kFormats) {
            auto src = Picture(97, 61, fmt, TFill::Noise, seed++);
            EXPECT_EQ(Compare(*src, 23, 17, f), "") << "filter " << int(f);
        }
}

// Bands of destination rows on the workers give the plain path's bytes, for
// both routes, with as many bands as rows and more threads than rows.
TEST(ReduceDown, ThreadsEqualThePlainPath) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    struct TCase {
        int sw, sh, dw, dh;
    };
    const TCase cases[] = {{400, 300, 100, 75}, {123, 97, 41, 13}, {64, 40, 16, 4}, {30, 9, 7, 3}};
    for (int threads : {2, 4, 15})
        for (TVLPixelFormat fmt : kFormats)
            for (const TCase& c : cases)
                for (TResampleFilter f : {rfNearest, rfBilinear, rfBicubic, rfLanczos3}) {
                    VLSettings().MaxResampleThreads = threads;
                    auto src = Picture(c.sw, c.sh, fmt, TFill::Noise,
                                       static_cast<uint32_t>(threads * 31 + c.dw));
                    EXPECT_EQ(Compare(*src, c.dw, c.dh, f), "")
                        << threads << " threads, format " << int(fmt) << " " << c.sw << "x" << c.sh
                        << " -> " << c.dw << "x" << c.dh << " filter " << int(f);
                }
}

// The vector row kernels against the plain ones, with the rows starting at
// every offset 0..63 and lengths 0..70 (row tails of every size).
TEST(ReduceDown, RowKernelsEqualThePlainOnesAtEveryOffset) {
#if defined(VL_DOWN_X86)
    if (!VLDownHasAvx2()) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(9);
    std::vector<uint8_t> pool(8192);
    for (uint8_t& v : pool) v = static_cast<uint8_t>(rng());
    std::memset(pool.data() + 2048, 255, 1024); // the top of the range
    for (int count : {1, 2, 4, 9}) {
        for (size_t n = 0; n <= 70; ++n)
            for (size_t offset = 0; offset < 64; ++offset) {
                std::vector<const uint8_t*> rows;
                for (int k = 0; k < count; ++k)
                    rows.push_back(pool.data() + offset + static_cast<size_t>(k) * 400 +
                                   (n % 3) * 1200);
                std::vector<uint16_t> a(n + 1, 7), b(n + 1, 7), c(n + 1, 7);
                VLSumRowsPlain(rows.data(), count, n, a.data());
                VLSumRowsAvx2(rows.data(), count, n, b.data());
                ASSERT_EQ(a, b) << "sum of " << count << " rows, " << n << " at " << offset;
                if (VLDownHasAvx512()) {
                    VLSumRowsAvx512(rows.data(), count, n, c.data());
                    ASSERT_EQ(a, c) << "sum of " << count << " rows, " << n << " at " << offset;
                }
                const TVLMeanDivisor d = VLMeanDivisor(count);
                if (d.Mul16 == 0) continue;
                std::vector<uint8_t> m1(n + 1, 7), m2(n + 1, 7);
                VLMeanRowsPlain(rows.data(), d, n, m1.data());
                VLMeanRowsAvx2(rows.data(), d, n, m2.data());
                ASSERT_EQ(m1, m2) << "mean of " << count << " rows, " << n << " at " << offset;
            }
    }
    // Box rows of both formats at every start offset of the source row,
    // the three-channel kernel with one to six rows at once (rows of the
    // top of the range among them).
    for (int channels : {1, 3})
        for (int sw : {1, 5, 17, 70, 203})
            for (int dw : {1, 3, sw / 4 + 1, sw / 2 + 1, sw})
                for (size_t offset = 0; offset < 64; offset += 7) {
                    if (dw > sw) continue;
                    const TVLContributions cx = VLBuildContributions(sw, dw, rfNearest, 255);
                    const TVLBoxAxis ax = VLBoxAxis(cx);
                    const size_t bytes = static_cast<size_t>(dw) * channels;
                    const int count = channels == 3 ? 1 + static_cast<int>(offset % 6) : 1;
                    std::vector<const uint8_t*> rows;
                    std::vector<std::vector<uint8_t>> a, b;
                    for (int k = 0; k < count; ++k) {
                        rows.push_back(pool.data() + offset + static_cast<size_t>(k) * 700 +
                                       (sw % 2) * 2048);
                        a.emplace_back(bytes + 16, 7);
                        b.emplace_back(bytes + 16, 7);
                        VLBoxRowPlain(rows.back(), channels, cx, ax, a.back().data());
                    }
                    std::vector<uint8_t*> outs;
                    for (auto& v : b) outs.push_back(v.data());
                    if (channels == 3)
                        VLBoxRows3Avx2(rows.data(), outs.data(), count, cx, ax);
                    else
                        VLBoxRow1Avx2(rows[0], cx, ax, outs[0]);
                    for (int k = 0; k < count; ++k) {
                        a[static_cast<size_t>(k)].resize(bytes);
                        b[static_cast<size_t>(k)].resize(bytes);
                        ASSERT_EQ(a[static_cast<size_t>(k)], b[static_cast<size_t>(k)])
                            << channels << " channels, " << sw << " -> " << dw << " at " << offset
                            << ", row " << k << " of " << count;
                    }
                }
    // Area rows: column sums of gy rows (random, and all at the top of the
    // range), gx pixels per destination, every width 0..70.
    for (const auto& [gx, gy] : {std::pair{1, 2}, {2, 2}, {3, 5}, {4, 4}, {7, 9}, {16, 16}})
        for (bool top : {false, true}) {
            const TVLAreaRounding r = VLAreaRounding(gx, gy, static_cast<double>(gx) * gy);
            ASSERT_TRUE(r.Vector) << gx << "x" << gy;
            for (int dw = 0; dw <= 70; ++dw) {
                std::vector<uint16_t> sums(static_cast<size_t>(dw) * gx * 3 + 4);
                for (uint16_t& v : sums)
                    v = static_cast<uint16_t>(top ? 255 * gy : rng() % (255 * gy + 1));
                std::vector<uint8_t> a(static_cast<size_t>(dw) * 3, 7), b = a;
                VLAreaRowPlain(sums.data(), dw, gx, 3, r, a.data());
                VLAreaRow3Avx2(sums.data(), dw, gx, r, b.data());
                ASSERT_EQ(a, b) << "area " << gx << "x" << gy << " width " << dw;
            }
        }
    // Normalised sums: exact halves (both parities), values just off them,
    // below zero and above the top, every length 0..70.
    for (double area : {1.0, 16.0 / 9.0, 2.25, 12.0, 7.3})
        for (size_t n = 0; n <= 70; ++n) {
            std::vector<double> acc(n);
            for (size_t i = 0; i < n; ++i) {
                const double q = static_cast<double>(rng() % 520) / 2 - 2; // -2 .. 257.5
                const int nudge = static_cast<int>(rng() % 3) - 1;
                acc[i] = std::nextafter(q * area, nudge < 0 ? -1e9 : (nudge > 0 ? 1e9 : q * area));
            }
            std::vector<uint8_t> want(n), got(n, 7);
            for (size_t i = 0; i < n; ++i)
                want[i] = static_cast<uint8_t>(Clamp<int64_t>(Round64(acc[i] / area), 0, 255));
            VLNormalizeBytesAvx2(acc.data(), got.data(), n, area);
            ASSERT_EQ(want, got) << "area " << area << " length " << n;
        }
#else
    GTEST_SKIP() << "not an x86 build";
#endif
}

// The joins: a 24-bit layer with an alpha channel drawn reduced through the
// filtered path (the colour by the fast reductions, the alpha channel by
// their gray form) gives the plain path's pixels, with the transparency
// applied; and ResampleEx reduces the alpha channel alongside.
TEST(ReduceDown, FilteredDrawingWithAlphaEqualsThePlainPath) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    VLSettings().MaxResampleThreads = 3;
    auto src = Picture(96, 64, vl24RGB, TFill::Noise, 77);
    TVLBitmap* alpha = src->AlphaChannel();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            alpha->ScanLine(y)[x] = static_cast<uint8_t>((x * 8 + y) & 255);
    alpha->SetFull(false);
    for (TResampleFilter f : {rfBilinear, rfBicubic, rfNearest, rfLanczos3}) {
        std::vector<uint8_t> drawn[2], alphas[2];
        for (bool reference : {true, false}) {
            VLSetFastPathsDisabled(reference);
            TVLBitmap dest(40, 30, vl24RGB);
            dest.Fill(0x336699);
            src->RenderToBitmapEx(&dest, 4, 3, 24, 16, 0, 0, 96, 64, true, 255, f, vlboNormal, 1.0);
            drawn[reference] = Bytes(dest);
            TVLBitmap small(24, 16, vl24RGB);
            ResampleEx(src.get(), &small, f);
            ASSERT_TRUE(small.HasAlphaChannel());
            alphas[reference] = Bytes(*small.AlphaChannel());
            VLSetFastPathsDisabled(false);
        }
        EXPECT_EQ(drawn[0], drawn[1]) << "filter " << int(f);
        EXPECT_EQ(alphas[0], alphas[1]) << "filter " << int(f);
        // The layer was drawn: the picture is not the background alone.
        TVLBitmap background(40, 30, vl24RGB);
        background.Fill(0x336699);
        EXPECT_NE(drawn[1], Bytes(background)) << "filter " << int(f);
    }
}

// A virtual source computes each row into one buffer on request, so its
// rows cannot be looked up ahead (it counts as file-backed): resampling a
// rotated view of a picture gives the plain path's bytes on one and several
// threads.
TEST(ReduceDown, VirtualSourcesEqualThePlainPath) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    auto src = Picture(60, 40, vl24RGB, TFill::Noise, 3);
    TVLVirtualRotatedBitmap rotated(src.get(), false, 0, 30);
    for (int threads : {1, 4})
        for (TResampleFilter f : {rfBilinear, rfBicubic, rfNearest, rfLanczos3}) {
            VLSettings().MaxResampleThreads = threads;
            EXPECT_EQ(Compare(rotated, 23, 17, f), "") << threads << " threads, filter " << int(f);
            EXPECT_EQ(Compare(rotated, 29, 21, f), "") << threads << " threads, filter " << int(f);
        }
}

// Progress of a reduction split over the workers is raised on the caller's
// thread only, rising to 100.
TEST(ReduceDown, ProgressComesOnTheCallersThread) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    auto src = Picture(400, 300, vl24RGB, TFill::Noise, 11);
    for (int threads : {1, 4})
        for (TResampleFilter f : {rfNearest, rfBilinear, rfLanczos3}) {
            VLSettings().MaxResampleThreads = threads;
            const std::thread::id caller = std::this_thread::get_id();
            std::vector<int> seen;
            bool elsewhere = false;
            TVLBitmap dst(100, 75, vl24RGB);
            ResampleEx(src.get(), &dst, f, [&](int p) {
                elsewhere = elsewhere || std::this_thread::get_id() != caller;
                seen.push_back(p);
            });
            EXPECT_FALSE(elsewhere) << threads << " threads, filter " << int(f);
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.back(), 100);
            EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
        }
}
