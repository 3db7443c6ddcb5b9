// Magic-wand benchmarks on 4000 x 3000 smooth ramps with hash noise: the
// connected area of tolerance 20 around (2000, 1500) is about 3.1 million
// pixels in 360 000 short runs. Fill into a fresh mask (fast similarity test
// and plain), the colour search over the whole image, and the outline.

#include <benchmark/benchmark.h>

#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "common/settings.h"
#include "proc/magicwand.h"

namespace {

constexpr int kW = 4000, kH = 3000;

void Generate(TVLBitmap& b) {
    for (int y = 0; y < kH; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < kW; ++x, p += 3) {
            const uint32_t hash = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
            const int n = int((hash >> 7) & 15);
            p[0] = uint8_t(((x + y) >> 5) + n);
            p[1] = uint8_t(((3 * x + 5 * y) >> 8) + n);
            p[2] = uint8_t(((int64_t(x) * y) >> 17) + n);
        }
    }
}

TVLBitmap& Image() {
    static TVLBitmap b(kW, kH, vl24RGB);
    static const bool made = (Generate(b), true);
    (void)made;
    return b;
}

void Fill(benchmark::State& state, bool reference) {
    TVLBitmap& b = Image();
    const bool saved = VLFastPathsDisabled();
    VLSetFastPathsDisabled(reference);
    for (auto _ : state) {
        TVLMask m(kW, kH, 1);
        MagicWandFill(b, 2000, 1500, 1, m, 20, false);
        benchmark::DoNotOptimize(m.Bits());
    }
    VLSetFastPathsDisabled(saved);
}
void BM_MagicWandFill(benchmark::State& state) {
    Fill(state, false);
}
BENCHMARK(BM_MagicWandFill)->Unit(benchmark::kMillisecond);
void BM_MagicWandFillReference(benchmark::State& state) {
    Fill(state, true);
}
BENCHMARK(BM_MagicWandFillReference)->Unit(benchmark::kMillisecond);

void BM_MagicWandColor(benchmark::State& state) {
    TVLBitmap& b = Image();
    for (auto _ : state) {
        TVLMask m(kW, kH, 1);
        MagicWandColor(b, 2000, 1500, 1, m, 20);
        benchmark::DoNotOptimize(m.Bits());
    }
}
BENCHMARK(BM_MagicWandColor)->Unit(benchmark::kMillisecond);

void BM_MagicWandOutline(benchmark::State& state) {
    TVLBitmap& b = Image();
    for (auto _ : state) {
        int count = 0;
        std::vector<TPoint> pts = MagicWandOutline(b, 2000, 1500, 20, false, count);
        benchmark::DoNotOptimize(pts.data());
    }
}
BENCHMARK(BM_MagicWandOutline)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
