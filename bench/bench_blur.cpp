// Gaussian blur benchmarks: the 4000 x 3000 image in 24-bit colour and gray
// at radius 2, 10 and 30 on the fast path at 1, 4 and 15 threads (the pack's
// thread setting), warm, calls back to back; the plain reference path at
// radius 2 for comparison, and one memcpy of each image (the blur makes two
// passes over it, rows then columns).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "proc/blur.h"

namespace {

constexpr int kW = 4000, kH = 3000;

// Smooth ramps with hash noise, the same picture as the magic-wand bench.
void Generate(TVLBitmap& b) {
    const int w = b.Width(), h = b.Height();
    const bool gray = b.PixelFormat() == vl8g;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            const uint32_t hash = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
            const int n = int((hash >> 7) & 15);
            const uint8_t bl = uint8_t(((x + y) >> 5) + n);
            const uint8_t g = uint8_t(((3 * x + 5 * y) >> 8) + n);
            const uint8_t r = uint8_t(((int64_t(x) * y) >> 17) + n);
            if (gray) {
                p[x] = uint8_t((r * 21 + g * 71 + bl * 8) / 100);
            } else {
                p[3 * x] = bl;
                p[3 * x + 1] = g;
                p[3 * x + 2] = r;
            }
        }
    }
}

// range(0) is the radius, range(1) the thread count (the pack's setting).
void Blur(benchmark::State& state, TVLPixelFormat f, bool reference) {
    const double radius = static_cast<double>(state.range(0));
    TVLBitmap b(kW, kH, f);
    Generate(b);
    const bool saved = VLFastPathsDisabled();
    const int savedThreads = VLSettings().MaxResampleThreads;
    VLSetFastPathsDisabled(reference);
    VLSettings().MaxResampleThreads = static_cast<int>(state.range(1));
    GaussianBlur(b, radius); // warm-up: first touch, the pool's threads
    for (auto _ : state) {
        GaussianBlur(b, radius);
        benchmark::DoNotOptimize(b.ScanLine(0));
    }
    VLSettings().MaxResampleThreads = savedThreads;
    VLSetFastPathsDisabled(saved);
    const int bpp = f == vl24RGB ? 3 : 1;
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * bpp);
}

void BM_Blur24(benchmark::State& state) {
    Blur(state, vl24RGB, false);
}
BENCHMARK(BM_Blur24)
    ->ArgsProduct({{2, 10, 30}, {1, 4, 15}})
    ->ArgNames({"r", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BM_Blur8(benchmark::State& state) {
    Blur(state, vl8g, false);
}
BENCHMARK(BM_Blur8)
    ->ArgsProduct({{2, 10, 30}, {1, 4, 15}})
    ->ArgNames({"r", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BM_Blur24Reference(benchmark::State& state) {
    Blur(state, vl24RGB, true);
}
BENCHMARK(BM_Blur24Reference)
    ->Args({2, 1})
    ->ArgNames({"r", "threads"})
    ->Unit(benchmark::kMillisecond);

void Memcpy(benchmark::State& state, size_t bytes) {
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), bytes);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
void BM_Memcpy24(benchmark::State& state) {
    Memcpy(state, size_t(kW) * kH * 3);
}
BENCHMARK(BM_Memcpy24)->Unit(benchmark::kMillisecond);
void BM_Memcpy8(benchmark::State& state) {
    Memcpy(state, size_t(kW) * kH);
}
BENCHMARK(BM_Memcpy8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
