// Scaled drawing and resampling speed on a deterministic photo-like image:
// downscale 4000 x 3000 -> 1000 x 750 and upscale 1000 x 750 -> 4000 x 3000
// per filter, single-threaded and with the worker threads, and the paint
// path: a 100 % nearest-neighbour draw of a 1920 x 1080 region through the
// view's tables and rows cache, beside a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "common/settings.h"
#include "common/threadcount.h"

namespace {

// Gradients, value noise and sharp-edged shapes, the same on every run.
std::unique_ptr<TVLBitmap> PhotoLike(int w, int h) {
    auto b = std::make_unique<TVLBitmap>(w, h, vl24RGB);
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>((seed >> 24) & 31) - 16;
            int r = x * 255 / w, g = y * 255 / h, bl = (x + y) * 255 / (w + h);
            if (((x / 97) + (y / 61)) % 5 == 0) r = 255 - r, g = 40, bl = 220; // hard edges
            const double ring = std::sin((x - w / 2) * 0.01) * std::cos((y - h / 2) * 0.013);
            bl += static_cast<int>(ring * 40);
            p[3 * x] = static_cast<uint8_t>(std::clamp(bl + noise, 0, 255));
            p[3 * x + 1] = static_cast<uint8_t>(std::clamp(g + noise, 0, 255));
            p[3 * x + 2] = static_cast<uint8_t>(std::clamp(r + noise, 0, 255));
        }
    }
    return b;
}

TVLBitmap& Big() {
    static std::unique_ptr<TVLBitmap> b = PhotoLike(4000, 3000);
    return *b;
}

TVLBitmap& Small() {
    static std::unique_ptr<TVLBitmap> b = PhotoLike(1000, 750);
    return *b;
}

const TResampleFilter kFilters[] = {rfNearest, rfBilinear, rfBicubic, rfLanczos3, rfFastLinear};

void Resample(benchmark::State& state, TVLBitmap& src, int w, int h) {
    const TResampleFilter f = kFilters[state.range(0)];
    VLSettings().MaxResampleThreads = static_cast<int>(state.range(1));
    // The result is allocated once: the timed loop measures the resampling,
    // not the first touch of fresh pages.
    TVLBitmap dst(w, h, vl24RGB);
    for (auto _ : state) {
        ResampleEx(&src, &dst, f);
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetLabel(std::to_string(int(f)));
}

void BM_Down(benchmark::State& state) {
    Resample(state, Big(), 1000, 750);
}
void BM_Up(benchmark::State& state) {
    Resample(state, Small(), 4000, 3000);
}

void FilterArgs(benchmark::internal::Benchmark* b) {
    for (int f = 0; f < 5; ++f)
        for (int t : {1, 4}) b->Args({f, t});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
// Reductions also on every core, as the rows of bench/run.sh measure them.
void DownArgs(benchmark::internal::Benchmark* b) {
    for (int f = 0; f < 5; ++f)
        for (int t : {1, 4, VLSettings().ProcessorCoreCount()}) b->Args({f, t});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Down)->Apply(DownArgs);
BENCHMARK(BM_Up)->Apply(FilterArgs);

// Enlargement by 3 (1000 x 750 -> 3000 x 2250), a factor whose fractions are
// not exact in binary: bilinear and bicubic on the double kernels, where a
// factor of 4 takes the integer form, on 1, 4 and all cores.
void BM_UpBy3(benchmark::State& state) {
    Resample(state, Small(), 3000, 2250);
}
void UpBy3Args(benchmark::internal::Benchmark* b) {
    for (int f : {1, 2})
        for (int t : {1, 4, PhysicalCoreCount()}) b->Args({f, t});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_UpBy3)->Apply(UpBy3Args);

// The paint path at 100 %: the view's tables and rows cache are kept between
// frames, so only the drawing itself is measured.
void BM_Draw100(benchmark::State& state) {
    TVLBitmap& src = Big();
    TVLBitmap back(1920, 1080, vl24RGB);
    std::vector<uint8_t*> rows;
    std::vector<int> cols, rowMap;
    for (auto _ : state) {
        src.RenderToBitmapFull(&back, rows, cols, rowMap, nullptr, 0, 0, 1920, 1080, 500, 400, 1920,
                               1080, false, true, 255, rfNone, false, vlboNormal, 1.0);
        benchmark::DoNotOptimize(back.ScanLine(0));
    }
}
BENCHMARK(BM_Draw100)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same region at 150 % zoom through the nearest-neighbour tables.
void BM_Draw150(benchmark::State& state) {
    TVLBitmap& src = Big();
    TVLBitmap back(1920, 1080, vl24RGB);
    std::vector<uint8_t*> rows;
    std::vector<int> cols, rowMap;
    for (auto _ : state) {
        src.RenderToBitmapFull(&back, rows, cols, rowMap, nullptr, 0, 0, 1920, 1080, 500, 400, 1280,
                               720, false, true, 255, rfNone, false, vlboNormal, 1.0);
        benchmark::DoNotOptimize(back.ScanLine(0));
    }
}
BENCHMARK(BM_Draw150)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Memcpy1080p(benchmark::State& state) {
    const size_t n = size_t(1920) * 1080 * 3;
    std::vector<uint8_t> a(n, 1), b(n, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
