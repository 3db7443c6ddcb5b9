// Bitmap storage benchmarks: allocation of an unchanged size, whole-bitmap
// Assign against a plain memcpy of the same bytes, and file-backed row paging.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bitmap/vlbitmap.h"

namespace {

// These benchmarks time bitmap allocation, copying and row paging on one image size, 4000 by 3000
// at 24 bits. Sources are filled with repeatable pseudo-random bytes before the timed loops start.
// The Assign and memcpy cases report bytes per second over the same row length times height, so
// their rates compare directly.
constexpr int kW = 4000, kH = 3000;

void FillDeterministic(TVLBitmap& b) {
    uint32_t seed = 12345;
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int64_t i = 0; i < b.RowLen(); ++i) {
            // Unsigned wrap-around is the generator's modulus; the top byte is taken because the
            // low bits of such a generator repeat with short periods.
            seed = seed * 1664525u + 1013904223u;
            p[i] = uint8_t(seed >> 24);
        }
    }
    b.ReleaseAllRows();
}

void BM_AllocateUnchanged(benchmark::State& state) {
    TVLBitmap b(kW, kH, vl24RGB);
    for (auto _ : state) benchmark::DoNotOptimize(b.Allocate(kW, kH, vl24RGB));
}
BENCHMARK(BM_AllocateUnchanged);

void BM_Assign24(benchmark::State& state) {
    TVLBitmap src(kW, kH, vl24RGB);
    FillDeterministic(src);
    TVLBitmap dst;
    // This first Assign stays outside the loop, so the timed ones find a destination that already
    // has the source's size.
    dst.Assign(&src);
    for (auto _ : state) {
        dst.Assign(&src);
        benchmark::DoNotOptimize(dst.ScanLine(0));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * src.RowLen() * kH);
}
BENCHMARK(BM_Assign24)->Unit(benchmark::kMillisecond);

void BM_Memcpy24(benchmark::State& state) {
    // A row is 4000 * 3 = 12000 bytes, already a multiple of 32 bits, so n is 36,000,000.
    const size_t n = size_t(VLRowLength(kW, 24, 32)) * kH;
    std::vector<uint8_t> a(n, 1), b(n, 2);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), n);
        benchmark::DoNotOptimize(b.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Memcpy24)->Unit(benchmark::kMillisecond);

// Reads every row of a file-backed image, then writes every row.
void BM_FilePagingReadWrite(benchmark::State& state) {
    TVLBitmap b;
    // The threshold must be set before Allocate, which picks the storage.
    b.SetMinFileSize(1024);
    b.Allocate(kW, kH, vl24RGB);
    if (b.Location() != vlFile) {
        state.SkipWithError("no temporary file");
        return;
    }
    FillDeterministic(b);
    uint64_t sum = 0;
    for (auto _ : state) {
        b.SetAccessMode(TVLAccess{vlaRead});
        // One byte per row, from columns 0 to 99, goes into sum, which is kept alive after the
        // loop so the reads can't be dropped.
        for (int y = 0; y < kH; ++y) sum += b.ScanLine(y)[y % 100];
        b.SetAccessMode(TVLAccess{vlaWrite});
        for (int y = 0; y < kH; ++y) std::memset(b.ScanLine(y), y & 0xFF, size_t(b.RowLen()));
        b.ReleaseAllRows();
        b.SetAccessMode(vlaReadWrite);
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(int64_t(state.iterations()) * b.RowLen() * kH * 2);
}
BENCHMARK(BM_FilePagingReadWrite)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
