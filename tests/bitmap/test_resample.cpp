// Whole-bitmap resampling: kernel weights, the reference and fast loops, the
// worker split, rfFastLinear, the interpolation fast path, projections and
// the one-bit paths.
#include <gtest/gtest.h>

#include <thread>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <random>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "common/resample_kernels.h"
#include "common/settings.h"
#include "common/threadpool.h"

namespace {

// A bitmap of random bytes (deterministic per seed).
std::unique_ptr<TVLBitmap> RandomBitmap(int w, int h, TVLPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TVLBitmap>(w, h, f);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b->ScanLine(y);
        for (int64_t i = 0; i < b->RowLen(); ++i) p[i] = static_cast<uint8_t>(rng());
    }
    return b;
}

std::vector<uint8_t> Bytes(TVLBitmap& b) {
    std::vector<uint8_t> out;
    const size_t n =
        static_cast<size_t>((int64_t(b.Width()) * VLBitsPerPixel(b.PixelFormat()) + 7) / 8);
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + n);
    return out;
}

std::vector<uint8_t> Resampled(TVLBitmap& src, int w, int h, TResampleFilter f) {
    TVLBitmap dst(w, h, src.PixelFormat());
    ResampleEx(&src, &dst, f);
    return Bytes(dst);
}

// Restores the settings a test changes.
struct SettingsGuard {
    TVLVelloraGlobalSettings saved = VLSettings();
    ~SettingsGuard() {
        VLSettings().MaxResampleThreads = saved.MaxResampleThreads;
        VLSettings().MinPixelsForThreads = saved.MinPixelsForThreads;
        VLSettings().DefaultResampleFilter = saved.DefaultResampleFilter;
        VLSetFastPathsDisabled(false);
    }
};

std::unique_ptr<TVLBitmap> Row24(std::initializer_list<uint8_t> grays) {
    auto b = std::make_unique<TVLBitmap>(static_cast<int>(grays.size()), 1, vl24RGB);
    int x = 0;
    for (uint8_t g : grays) {
        std::memset(b->ScanLine(0) + 3 * x, g, 3);
        ++x;
    }
    return b;
}

} // namespace

TEST(ResampleKernels, KernelValues) {
    struct Case {
        TResampleFilter f;
        double x, k;
    } cases[] = {
        {rfTriangle, 0.25, 0.75},     {rfHermite, 0.5, 0.5},  {rfBell, 1.0, 0.125},
        {rfBSpline, 0.0, 2.0 / 3},    {rfLanczos3, 0.0, 1.0}, {rfLanczos3, 3.0, 0.0},
        {rfMitchell, 0.0, 16.0 / 18}, {rfNearest, 0.5, 1.0},  {rfNearest, -0.5, 0.0},
        {rfLinear, -1.0, 0.0},        {rfLinear, -0.5, 0.5},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(VLResampleKernel(c.f, c.x), c.k, 1e-12) << int(c.f) << " at " << c.x;
}

TEST(ResampleKernels, ContributionsStayInsideTheSource) {
    for (TResampleFilter f : {rfTriangle, rfBell, rfLanczos3, rfMitchell})
        for (auto [s, d] : {std::pair{5, 12}, {12, 5}, {1, 7}, {7, 1}, {3, 300}}) {
            TVLContributions c = VLBuildContributions(s, d, f);
            ASSERT_EQ(int(c.First.size()), d + 1);
            for (int32_t i : c.Index) EXPECT_TRUE(i >= 0 && i < s);
            for (int32_t w : c.Weight) EXPECT_NE(w, 0);
        }
}

TEST(Resample, TriangleEnlargesBlackWhiteToGray127) {
    auto src = Row24({0, 255});
    EXPECT_EQ(Resampled(*src, 3, 1, rfTriangle),
              (std::vector<uint8_t>{0, 0, 0, 127, 127, 127, 255, 255, 255}));
}

TEST(Resample, FastLoopsEqualReferenceOnRandomImages) {
    SettingsGuard guard;
    const std::pair<int, int> sizes[][2] = {
        {{1, 9}, {1, 4}},   {{9, 1}, {4, 1}},   {{1, 5}, {3, 17}},  {{17, 1}, {40, 3}},
        {{23, 19}, {7, 5}}, {{7, 5}, {23, 19}}, {{31, 2}, {9, 11}}, {{5, 9}, {12, 4}},
    };
    uint32_t seed = 1;
    for (TVLPixelFormat fmt : {vl24RGB, vl8g, vl16g})
        for (TResampleFilter f : {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell,
                                  rfNearest, rfLinear, rfBilinear, rfBicubic})
            for (const auto& s : sizes) {
                auto src = RandomBitmap(s[0].first, s[0].second, fmt, seed++);
                VLSetFastPathsDisabled(true);
                const auto ref = Resampled(*src, s[1].first, s[1].second, f);
                VLSetFastPathsDisabled(false);
                const auto fast = Resampled(*src, s[1].first, s[1].second, f);
                ASSERT_EQ(ref, fast) << "format " << int(fmt) << " filter " << int(f) << " "
                                     << s[0].first << "x" << s[0].second;
            }
}

TEST(Resample, ThreadedEqualsSingle) {
    SettingsGuard guard;
    auto src = RandomBitmap(300, 300, vl24RGB, 7);
    VLSettings().MaxResampleThreads = 4;
    VLSettings().MinPixelsForThreads = 65536;
    const int cores = VLSettings().ProcessorCoreCount();
    EXPECT_EQ(VLResampleBlockCount(src.get()), std::min(4, cores));
    for (TResampleFilter f : {rfLanczos3, rfMitchell, rfBilinear, rfBicubic}) {
        const auto threaded = Resampled(*src, 77, 123, f);
        VLSettings().MinPixelsForThreads = 1 << 30;
        EXPECT_EQ(VLResampleBlockCount(src.get()), 1);
        const auto single = Resampled(*src, 77, 123, f);
        VLSettings().MinPixelsForThreads = 65536;
        EXPECT_EQ(threaded, single);
    }
    // The plain stretch splits destination rows as well.
    TVLBitmap st1(350, 420, vl24RGB), st2(350, 420, vl24RGB);
    VLBmpStretchEx(src.get(), &st1);
    VLSettings().MinPixelsForThreads = 1 << 30;
    VLBmpStretchEx(src.get(), &st2);
    VLSettings().MinPixelsForThreads = 65536;
    EXPECT_EQ(Bytes(st1), Bytes(st2));
    // Enlarging splits the destination rows of the interpolation.
    const auto up = Resampled(*src, 320, 310, rfBicubic);
    VLSettings().MinPixelsForThreads = 1 << 30;
    EXPECT_EQ(Resampled(*src, 320, 310, rfBicubic), up);
    VLSettings().MinPixelsForThreads = 65536;
    auto small = RandomBitmap(200, 200, vl24RGB, 8); // 40000 pixels: below the threshold
    EXPECT_EQ(VLResampleBlockCount(small.get()), 1);
}

TEST(Resample, OnePixelSourceFillsDestination) {
    TVLBitmap src(1, 1, vl24RGB);
    src.ScanLine(0)[0] = 10, src.ScanLine(0)[1] = 20, src.ScanLine(0)[2] = 30;
    const auto out = Resampled(src, 3, 2, rfLanczos3);
    ASSERT_EQ(out.size(), 18u);
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], 10 * (i % 3 + 1)) << i;
}

TEST(Resample, FastLinearEnlargesAndReducesByTheIntegerRules) {
    auto up = Row24({0, 255});
    const auto u = Resampled(*up, 4, 1, rfFastLinear);
    EXPECT_EQ(u[0], 0);
    EXPECT_EQ(u[3], 127); // 0 + 255 * 65536 div 131072
    EXPECT_EQ(u[6], 255);
    EXPECT_EQ(u[9], 255);
    auto down = Row24({0, 30, 60, 90});
    const auto d = Resampled(*down, 2, 1, rfFastLinear);
    EXPECT_EQ(d[0], 30); // mean of columns 0..2
    EXPECT_EQ(d[3], 60); // the last column covers column 2 alone
}

TEST(Resample, BilinearReductionAveragesBoxes) {
    auto src = Row24({10, 20, 30, 50});
    const auto out = Resampled(*src, 2, 1, rfBilinear);
    EXPECT_EQ(out[0], 15);
    EXPECT_EQ(out[3], 40);
    // Bicubic reduction (case 3) takes the same box averages.
    EXPECT_EQ(Resampled(*src, 2, 1, rfBicubic), out);
}

TEST(Resample, BilinearEnlargementInterpolates) {
    TVLBitmap src(2, 2, vl8g);
    src.ScanLine(0)[0] = 0, src.ScanLine(0)[1] = 100;
    src.ScanLine(1)[0] = 100, src.ScanLine(1)[1] = 200;
    TVLBitmap dst(4, 4, vl8g);
    ResampleEx(&src, &dst, rfBilinear);
    ASSERT_EQ(dst.PixelFormat(), vl8g);
    // The top-left destination pixel is one segment ending at fx = fy = 0.5,
    // sampled there: 0.5 * (0.5 * 0 + 0.5 * 100) + 0.5 * (0.5 * 100 + 0.5 * 200).
    EXPECT_EQ(dst.ScanLine(0)[0], 100);
    EXPECT_EQ(dst.ScanLine(0)[1], 150); // fx = 1.0: the right neighbour column
    EXPECT_EQ(dst.ScanLine(3)[3], 200); // clamped at the far edge
}

TEST(Resample, BilinearOnMismatchedFormatsUsesTheDefaultFilter) {
    SettingsGuard guard;
    VLSettings().DefaultResampleFilter = rfFastLinear;
    auto src = Row24({0, 255});
    TVLBitmap dst(4, 1, vl8g); // formats differ: no fast path
    ResampleEx(src.get(), &dst, rfBilinear);
    EXPECT_EQ(dst.PixelFormat(), vl24RGB);
    EXPECT_EQ(dst.ScanLine(0)[3], 127);
}

TEST(Resample, ProjectionsKeepBlackOrWhiteDetail) {
    auto src = Row24({255, 0, 255, 255});
    TVLBitmap bw(2, 1, vl24RGB), wb(2, 1, vl24RGB);
    ResampleEx(src.get(), &bw, rfProjectBW);
    ResampleEx(src.get(), &wb, rfProjectWB);
    ASSERT_EQ(bw.PixelFormat(), vl1g);
    EXPECT_TRUE(bw.Pixel1(0, 0));  // column 0 covers source column 0 only
    EXPECT_FALSE(bw.Pixel1(1, 0)); // columns 0..2 include the black one
    EXPECT_TRUE(wb.Pixel1(0, 0));
    EXPECT_TRUE(wb.Pixel1(1, 0));
}

TEST(Resample, OneBitAreaReductionCountsSetBits) {
    TVLBitmap src(4, 4, vl1g);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) src.SetPixel1(x, y, x < 2);
    TVLBitmap dst(2, 2, vl24RGB);
    Resample1BitEx(&src, &dst, rfFastLinear);
    ASSERT_EQ(dst.PixelFormat(), vl24RGB);
    EXPECT_EQ(dst.ScanLine(0)[0], 255); // columns 0..1, rows 0..1
    EXPECT_EQ(dst.ScanLine(0)[3], 85);  // columns 1..3: 2 of 6 set
}

TEST(Resample, OneBitLinearEnlarges) {
    TVLBitmap src(2, 1, vl1g);
    src.SetPixel1(0, 0, false);
    src.SetPixel1(1, 0, true);
    TVLBitmap dst(4, 1, vl24RGB);
    Resample1BitEx(&src, &dst, rfBilinear);
    const uint8_t* p = dst.ScanLine(0);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[3], 127);
    EXPECT_EQ(p[6], 255);
}

TEST(Resample, StretchCopiesWholePixelsAndBits) {
    TVLBitmap src(3, 1, vl1g);
    src.SetPixel1(0, 0, true);
    src.SetPixel1(1, 0, false);
    src.SetPixel1(2, 0, true);
    TVLBitmap dst(6, 2, vl1g);
    VLBmpStretchEx(&src, &dst);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.Pixel1(x, y), (x / 2) != 1) << x;

    SettingsGuard guard;
    for (TVLPixelFormat f : {vl24RGB, vl8g, vlRGB48})
        for (auto [w, h] : {std::pair{1, 7}, {7, 1}, {23, 17}, {5, 3}}) {
            auto src = RandomBitmap(7, 5, f, static_cast<uint32_t>(w * h));
            TVLBitmap fast(w, h, f), ref(w, h, f);
            VLBmpStretchEx(src.get(), &fast);
            VLSetFastPathsDisabled(true);
            VLBmpStretchEx(src.get(), &ref);
            VLSetFastPathsDisabled(false);
            EXPECT_EQ(Bytes(fast), Bytes(ref)) << VLPixelFormatName(f) << " " << w << "x" << h;
        }
}

TEST(Resample, AlphaIsResampledAlongside) {
    auto src = Row24({0, 255});
    src->AlphaChannel()->ScanLine(0)[0] = 0;
    src->AlphaChannel()->ScanLine(0)[1] = 255;
    src->AlphaChannel()->SetFull(false);
    TVLBitmap dst(3, 1, vl24RGB);
    ResampleEx(src.get(), &dst, rfTriangle);
    ASSERT_TRUE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.AlphaChannel()->ScanLine(0)[1], 127);
}

TEST(ThreadPool, RunsEveryBlockOnceAndRethrows) {
    TVLThreadPool pool(3);
    std::vector<std::atomic<int>> hits(50);
    pool.Run(50, 4, [&](int b) {
        hits[static_cast<size_t>(b)]++;
        // A nested run from a block works inline instead of waiting on itself.
        pool.Run(2, 4, [&](int) {});
    });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    std::atomic<int> done{0};
    EXPECT_THROW(pool.Run(8, 4,
                          [&](int b) {
                              done++;
                              if (b == 3) throw std::runtime_error("block failed");
                          }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 8); // the other blocks still ran to the end
}

// Jobs in quick succession meet workers still watching for the next one:
// every block of every job runs exactly once, with any parallelism, and a
// pool goes away cleanly right after a job while its workers still watch.
TEST(ThreadPool, JobsInQuickSuccessionRunEveryBlockOnce) {
    for (int round = 0; round < 3; ++round) {
        TVLThreadPool pool(4);
        for (int job = 0; job < 200; ++job) {
            const int count = 1 + job % 9, parallel = 1 + job % 5;
            std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
            pool.Run(count, parallel, [&](int b) { hits[static_cast<size_t>(b)]++; });
            for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "job " << job;
        }
    }
}

// Each participant starts on its own run of blocks, and one held up in a
// block does not hold up the rest of its run: the others take it over. Block
// 0 is the caller's first and waits until every other block is done, which
// happens only if the workers take the rest of the caller's run.
TEST(ThreadPool, BlocksOfAHeldUpParticipantAreTakenOver) {
    TVLThreadPool pool(3);
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> done{0};
        std::vector<std::atomic<int>> hits(32);
        pool.Run(32, 4, [&](int b) {
            if (b == 0)
                while (done.load() < 31) std::this_thread::yield();
            hits[static_cast<size_t>(b)]++;
            ++done;
        });
        for (auto& h : hits) ASSERT_EQ(h.load(), 1) << "round " << round;
    }
}

// Every invited worker comes, also those asleep, which are woken in a tree
// (the caller wakes two, each worker two more): each block here waits until
// all six participants hold one, so the job ends only if all of them run.
TEST(ThreadPool, EveryInvitedWorkerIsWoken) {
    TVLThreadPool pool(7);
    for (int round = 0; round < 30; ++round) {
        std::atomic<int> arrived{0};
        pool.Run(6, 6, [&](int) {
            ++arrived;
            while (arrived.load() < 6) std::this_thread::yield();
        });
        ASSERT_EQ(arrived.load(), 6);
    }
}

// A job never runs more blocks at once than its parallelism allows, however
// many workers the pool has (the caller counts as one); jobs of different
// widths in turn each get their own count.
TEST(ThreadPool, ParallelismIsCapped) {
    TVLThreadPool pool(6);
    for (int parallel : {2, 3, 7, 2}) {
        std::atomic<int> running{0}, peak{0};
        pool.Run(64, parallel, [&](int) {
            const int now = ++running;
            int seen = peak.load();
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // A little work, so that blocks overlap where they may.
            volatile uint64_t x = 0;
            for (int i = 0; i < 20000; ++i) x = x + uint64_t(i);
            --running;
        });
        EXPECT_LE(peak.load(), std::min(parallel, 7)) << parallel;
    }
}
