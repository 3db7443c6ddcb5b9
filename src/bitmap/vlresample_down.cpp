// The fast reductions of whole 8-bit bitmaps and their plain row kernels
// (see vlresample_down.h for what they compute and why it is exact).
#include "bitmap/vlresample_down.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "bitmap/vlresample_down_kernels.h"
#include "common/resample_kernels.h"
#include "common/settings.h"
#include "common/threadpool.h"
#include "common/vl_math.h"

// --- plain row kernels ----------------------------------------------------------

TVLMeanDivisor VLMeanDivisor(int count) {
    TVLMeanDivisor d;
    d.Count = count;
    if (count < 2 || count > 257) return d; // 1 needs 2^16; sums above 257 overflow 16 bits
    const uint32_t m = (65536u + static_cast<uint32_t>(count) - 1) / static_cast<uint32_t>(count);
    for (uint32_t s = 0; s <= 255u * static_cast<uint32_t>(count); ++s)
        if ((s * m) >> 16 != s / static_cast<uint32_t>(count)) return d;
    d.Mul16 = static_cast<uint16_t>(m);
    return d;
}

TVLBoxAxis VLBoxAxis(const TVLContributions& c) {
    TVLBoxAxis ax;
    const size_t n = static_cast<size_t>(c.DstSize);
    ax.Start.assign(n, -1);
    ax.Count.assign(n, 0);
    ax.Mul16.assign(n, 0);
    ax.Fast3.assign(n, 0);
    ax.Fast1.assign(n, 0);
    std::vector<uint16_t> mulOf(258, 0);
    std::vector<uint8_t> known(258, 0);
    for (int i = 0; i < c.DstSize; ++i) {
        const int start = c.RunStart[static_cast<size_t>(i)];
        const int first = c.First[i], count = c.Count(i);
        if (start < 0 || count < 1) continue;
        bool equal = c.Weight[first] > 0;
        for (int k = first + 1; k < first + count && equal; ++k)
            equal = c.Weight[k] == c.Weight[first];
        if (!equal) continue;
        ax.Start[static_cast<size_t>(i)] = start;
        ax.Count[static_cast<size_t>(i)] = count;
        ++ax.Runs;
        if (count > 257) continue;
        if (!known[static_cast<size_t>(count)]) {
            mulOf[static_cast<size_t>(count)] = VLMeanDivisor(count).Mul16;
            known[static_cast<size_t>(count)] = 1;
        }
        const uint16_t m = mulOf[static_cast<size_t>(count)];
        ax.Mul16[static_cast<size_t>(i)] = m;
        if (m == 0) continue;
        const int64_t end = static_cast<int64_t>(start) + 16;
        ax.Fast3[static_cast<size_t>(i)] = count <= 5 && 3 * static_cast<int64_t>(start) + 16 <=
                                                             3 * static_cast<int64_t>(c.SrcSize);
        ax.Fast1[static_cast<size_t>(i)] = count <= 16 && end <= c.SrcSize;
    }
    return ax;
}

uint8_t VLKernelSample(const uint8_t* src, int stride, const TVLContributions& c, int i) {
    int32_t sum = 0;
    for (int k = c.First[i]; k < c.First[i + 1]; ++k)
        sum += c.Weight[k] * src[static_cast<size_t>(c.Index[k]) * stride];
    // The reciprocal, where the table has one, gives the quotient exactly
    // (see resample_kernels.h) without a division.
    const uint64_t magic = c.Magic[static_cast<size_t>(i)];
    if (magic != 0) {
        if (sum <= 0) return 0;
        const uint64_t q = (static_cast<uint64_t>(sum) * magic) >> 32;
        return static_cast<uint8_t>(q > 255 ? 255 : q);
    }
    const int32_t v = sum / c.Divisor[static_cast<size_t>(i)];
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void VLBoxRowPlain(const uint8_t* row, int channels, const TVLContributions& c,
                   const TVLBoxAxis& ax, uint8_t* dest) {
    for (int i = 0; i < c.DstSize; ++i) {
        uint8_t* out = dest + static_cast<size_t>(i) * channels;
        const int n = ax.Count[static_cast<size_t>(i)];
        if (n > 0) {
            const uint8_t* p =
                row + static_cast<size_t>(ax.Start[static_cast<size_t>(i)]) * channels;
            for (int ch = 0; ch < channels; ++ch) {
                uint32_t s = 0;
                for (int k = 0; k < n; ++k) s += p[static_cast<size_t>(k) * channels + ch];
                out[ch] = static_cast<uint8_t>(s / static_cast<uint32_t>(n));
            }
        } else {
            for (int ch = 0; ch < channels; ++ch)
                out[ch] = VLKernelSample(row + ch, channels, c, i);
        }
    }
}

void VLMeanRowsPlain(const uint8_t* const* rows, const TVLMeanDivisor& d, size_t n, uint8_t* out) {
    const uint32_t count = static_cast<uint32_t>(d.Count);
    for (size_t x = 0; x < n; ++x) {
        uint32_t s = 0;
        for (uint32_t k = 0; k < count; ++k) s += rows[k][x];
        out[x] = static_cast<uint8_t>(d.Mul16 != 0 ? (s * d.Mul16) >> 16 : s / count);
    }
}

void VLSumRowsPlain(const uint8_t* const* rows, int count, size_t n, uint16_t* out) {
    for (size_t x = 0; x < n; ++x) out[x] = rows[0][x];
    for (int k = 1; k < count; ++k) {
        const uint8_t* r = rows[k];
        for (size_t x = 0; x < n; ++x) out[x] = static_cast<uint16_t>(out[x] + r[x]);
    }
}

TVLAreaRounding VLAreaRounding(int gx, int gy, double area) {
    TVLAreaRounding r;
    r.Area = area;
    r.IntArea = gx * gy;
    const int64_t maxSum = 255 * static_cast<int64_t>(gx) * gy;
    r.MaxSum = static_cast<uint32_t>(std::min<int64_t>(maxSum, UINT32_MAX));
    if (maxSum >= 65536) return r;
    r.Table.resize(static_cast<size_t>(maxSum) + 1);
    for (int64_t s = 0; s <= maxSum; ++s)
        r.Table[static_cast<size_t>(s)] =
            static_cast<uint8_t>(Clamp<int64_t>(Round64(static_cast<double>(s) / area), 0, 255));
    // The integer form, taken only where it gives the table on every sum.
    const uint32_t a = static_cast<uint32_t>(r.IntArea);
    for (int shift = 0; shift < 16 && !r.Vector; ++shift) {
        const uint64_t m = ((uint64_t{1} << (16 + shift)) + a - 1) / a;
        if (m > 65535) break;
        bool equal = true;
        for (uint32_t s = 0; s <= r.MaxSum && equal; ++s) {
            const uint32_t q = ((s * static_cast<uint32_t>(m)) >> 16) >> shift;
            const uint32_t rem = s - q * a, twice = 2 * rem;
            const uint32_t v = q + ((twice > a || (twice == a && (q & 1))) ? 1 : 0);
            equal = (v > 255 ? 255 : v) == r.Table[s];
        }
        if (equal) {
            r.Vector = true;
            r.Mul = static_cast<uint16_t>(m);
            r.Shift = shift;
        }
    }
    return r;
}

uint8_t TVLAreaRounding::Sample(uint32_t sum) const {
    if (!Table.empty()) return Table[sum];
    return static_cast<uint8_t>(Clamp<int64_t>(Round64(static_cast<double>(sum) / Area), 0, 255));
}

namespace {

template <int GX>
void AreaRow3(const uint16_t* sums, int dw, int gxRun, const TVLAreaRounding& r, uint8_t* out) {
    const int gx = GX > 0 ? GX : gxRun;
    for (int i = 0; i < dw; ++i) {
        const uint16_t* p = sums + static_cast<size_t>(i) * gx * 3;
        uint32_t s0 = 0, s1 = 0, s2 = 0;
        for (int k = 0; k < gx; ++k, p += 3) {
            s0 += p[0];
            s1 += p[1];
            s2 += p[2];
        }
        uint8_t* o = out + static_cast<size_t>(i) * 3;
        o[0] = r.Sample(s0);
        o[1] = r.Sample(s1);
        o[2] = r.Sample(s2);
    }
}

} // namespace

void VLAreaRowPlain(const uint16_t* sums, int dw, int gx, int channels, const TVLAreaRounding& r,
                    uint8_t* out) {
    if (channels == 3) {
        if (gx == 2)
            AreaRow3<2>(sums, dw, gx, r, out);
        else if (gx == 4)
            AreaRow3<4>(sums, dw, gx, r, out);
        else
            AreaRow3<0>(sums, dw, gx, r, out);
        return;
    }
    for (int i = 0; i < dw; ++i) {
        const uint16_t* p = sums + static_cast<size_t>(i) * gx;
        uint32_t s = 0;
        for (int k = 0; k < gx; ++k) s += p[k];
        out[i] = r.Sample(s);
    }
}

TVLAreaSteps VLAreaSteps(const double* size, const int32_t* src, const int32_t* column, size_t n,
                         int columns, int rowBytes) {
    TVLAreaSteps s;
    s.Columns = columns;
    std::vector<int> counts(static_cast<size_t>(columns), 0);
    for (size_t j = 0; j < n; ++j) ++counts[static_cast<size_t>(column[j])];
    for (int c : counts) s.K = std::max(s.K, c);
    const size_t k = static_cast<size_t>(s.K);
    s.Src.assign(k * static_cast<size_t>(columns), 0);
    s.Size.assign(k * static_cast<size_t>(columns), 0.0);
    s.Safe.assign(static_cast<size_t>(columns), 1);
    std::vector<size_t> used(static_cast<size_t>(columns), 0);
    for (size_t j = 0; j < n; ++j) {
        const size_t c = static_cast<size_t>(column[j]);
        s.Src[c * k + used[c]] = src[j];
        s.Size[c * k + used[c]] = size[j];
        ++used[c];
        if (src[j] + 4 > rowBytes) s.Safe[c] = 0;
    }
    // Padding repeats a pixel the column already reads (or the first).
    for (size_t c = 0; c < static_cast<size_t>(columns); ++c)
        for (size_t u = used[c]; u < k; ++u) s.Src[c * k + u] = used[c] ? s.Src[c * k] : 0;
    return s;
}

// --- drivers ----------------------------------------------------------------------

namespace {

// An 8-bit source and destination of the same format whose rows can be
// looked up once and read from any thread.
bool Plain8(TVLBitmap* source, TVLBitmap* dest) {
    const TVLPixelFormat f = source->PixelFormat();
    if (f != vl24RGB && f != vl8g) return false;
    if (dest->PixelFormat() != f) return false;
    if (source->Location() == vlFile || dest->Location() == vlFile) return false;
    if (source->IsVirtual() || dest->IsVirtual()) return false;
    return source->Width() > 0 && source->Height() > 0 && dest->Width() > 0 && dest->Height() > 0;
}

std::vector<const uint8_t*> SourceRows(TVLBitmap* b) {
    std::vector<const uint8_t*> rows(static_cast<size_t>(b->Height()));
    for (int y = 0; y < b->Height(); ++y) rows[static_cast<size_t>(y)] = b->ScanLine(y);
    return rows;
}

std::vector<uint8_t*> DestRows(TVLBitmap* b) {
    std::vector<uint8_t*> rows(static_cast<size_t>(b->Height()));
    for (int y = 0; y < b->Height(); ++y) rows[static_cast<size_t>(y)] = b->ScanLine(y);
    return rows;
}

// Splits dh destination rows into bands for `threads` workers: a few bands
// per worker, handed out as workers come free, so that one worker the
// system holds up delays only its current band.
// `most` limits the count where each band has a cost of its own (the
// kernel reduction computes the source rows shared by two bands twice).
struct TBands {
    int Count = 1, Parallel = 1, Per = 1, Rows = 1;
    TBands(int threads, int rows, int most = 1 << 30) : Rows(rows) {
        Parallel = std::max(1, std::min(threads, rows));
        Count = Parallel > 1 ? std::min({rows, 4 * Parallel, std::max(Parallel, most)}) : 1;
        Per = rows / Count;
    }
    int First(int b) const { return b * Per; }
    int End(int b) const { return b == Count - 1 ? Rows : (b + 1) * Per; }
};

// Runs band(b) for every band, on the workers when there is more than one.
template <typename Band>
void RunBands(const TBands& bands, const Band& band) {
    if (bands.Count > 1)
        TVLThreadPool::Instance().Run(bands.Count, bands.Parallel, band);
    else
        band(0);
}

// The taps of one axis of a kernel reduction with their box runs. Building
// them for a large picture takes a few tenths of a millisecond, longer than
// the workers watch for a next job before they sleep, so the last few are
// kept: a program that reduces picture after picture of one size (and the
// warm calls of a benchmark) hands its workers the job at once.
struct TKernelAxis {
    int Src = 0, Dst = 0;
    TResampleFilter Filter = rfNone;
    TVLContributions Taps;
    TVLBoxAxis Box;
    int MostTaps = 1;
};

std::shared_ptr<const TKernelAxis> KernelAxis(int src, int dst, TResampleFilter filter) {
    static std::mutex mutex;
    static std::vector<std::shared_ptr<const TKernelAxis>> kept; // the latest last
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const auto& a : kept)
            if (a->Src == src && a->Dst == dst && a->Filter == filter) return a;
    }
    auto a = std::make_shared<TKernelAxis>();
    a->Src = src;
    a->Dst = dst;
    a->Filter = filter;
    a->Taps = VLBuildContributions(src, dst, filter, 255);
    a->Box = VLBoxAxis(a->Taps);
    for (int i = 0; i < dst; ++i) a->MostTaps = std::max(a->MostTaps, a->Taps.Count(i));
    std::lock_guard<std::mutex> lock(mutex);
    if (kept.size() >= 4) kept.erase(kept.begin());
    kept.push_back(a);
    return a;
}

} // namespace

bool VLReduceAreaWhole(TVLBitmap* source, TVLBitmap* dest, int blocks) {
    if (VLFastPathsDisabled() || !Plain8(source, dest)) return false;
    const int sw = source->Width(), sh = source->Height();
    const int dw = dest->Width(), dh = dest->Height();
    if (sw < dw || sh < dh || sw % dw != 0 || sh % dh != 0) return false;
    const int gx = sw / dw, gy = sh / dh;
    if (gy > 257) return false; // the column sums are 16-bit
    const int ch = source->PixelFormat() == vl24RGB ? 3 : 1;
    // The divisor exactly as the plain path forms it.
    const double area = (static_cast<double>(sw) / dw) * (static_cast<double>(sh) / dh);
    const TVLAreaRounding round = VLAreaRounding(gx, gy, area);
    const std::vector<const uint8_t*> srcRows = SourceRows(source);
    const std::vector<uint8_t*> dstRows = DestRows(dest);
    const size_t samples = static_cast<size_t>(sw) * ch;
    bool avx2 = false, avx512 = false;
#if defined(VL_DOWN_X86)
    avx2 = VLDownHasAvx2();
    avx512 = VLDownHasAvx512();
#endif
    const TBands bands(blocks, dh);
    RunBands(bands, [&](int b) {
        const int d0 = bands.First(b), d1 = bands.End(b);
        std::vector<uint16_t> sums(samples + 32);
        for (int d = d0; d < d1; ++d) {
            const uint8_t* const* rows = srcRows.data() + static_cast<size_t>(d) * gy;
#if defined(VL_DOWN_X86)
            if (avx512)
                VLSumRowsAvx512(rows, gy, samples, sums.data());
            else if (avx2)
                VLSumRowsAvx2(rows, gy, samples, sums.data());
            else
#endif
                VLSumRowsPlain(rows, gy, samples, sums.data());
            (void)avx2;
            (void)avx512;
            uint8_t* target = dstRows[static_cast<size_t>(d)];
#if defined(VL_DOWN_X86)
            if (avx2 && ch == 3 && round.Vector)
                VLAreaRow3Avx2(sums.data(), dw, gx, round, target);
            else
#endif
                VLAreaRowPlain(sums.data(), dw, gx, ch, round, target);
        }
    });
    return true;
}

bool VLReduceKernelFused(TVLBitmap* source, TVLBitmap* dest, TResampleFilter filter, int blocks,
                         const TVLResampleProgress& progress) {
    if (VLFastPathsDisabled() || !VLIsKernelFilter(filter) || !Plain8(source, dest)) return false;
    const int sw = source->Width(), sh = source->Height();
    const int dw = dest->Width(), dh = dest->Height();
    if (dw > sw || dh > sh) return false;
    const int ch = source->PixelFormat() == vl24RGB ? 3 : 1;
    const std::shared_ptr<const TKernelAxis> ax = KernelAxis(sw, dw, filter);
    const std::shared_ptr<const TKernelAxis> ay = KernelAxis(sh, dh, filter);
    const TVLContributions &cx = ax->Taps, &cy = ay->Taps;
    const TVLBoxAxis &bx = ax->Box, &by = ay->Box;
    // Rows with runs for most destinations go through the box row kernels;
    // others through the general convolution.
    const bool boxRows = bx.Runs * 2 >= dw;
    bool avx2 = false;
#if defined(VL_DOWN_X86)
    avx2 = VLDownHasAvx2();
#endif
    const int maxTaps = ay->MostTaps;
    const std::vector<const uint8_t*> srcRows = SourceRows(source);
    const std::vector<uint8_t*> dstRows = DestRows(dest);
    const size_t samples = static_cast<size_t>(dw) * ch;
    // Bands share the source rows of their edge taps: each band should read
    // at least four times as many rows as it shares.
    const TBands bands(blocks, dh, sh / std::max(1, 4 * maxTaps));
    RunBands(bands, [&](int b) {
        const int d0 = bands.First(b), d1 = bands.End(b);
        // Horizontal results of source rows, kept while destination rows
        // need them. A slot is only reused when the current destination row
        // does not use it, so one more slot than the most taps always does.
        struct TSlot {
            int Row = -1;
            int Used = -1; // the last destination row that read it
            std::vector<uint8_t> Data;
        };
        std::vector<TSlot> slots(static_cast<size_t>(maxTaps) + 1);
        for (TSlot& s : slots) s.Data.resize(samples + 16);
        std::vector<const uint8_t*> hrows(static_cast<size_t>(sh), nullptr);
        std::vector<const uint8_t*> taps(static_cast<size_t>(maxTaps));
        std::vector<const uint8_t*> pendingRows;
        std::vector<uint8_t*> pendingOuts;
        std::vector<int32_t> scratch;
        // The slot of source row r for destination row d, noting the rows
        // that still need their horizontal pass.
        auto slotOf = [&](int r, int d) -> const uint8_t* {
            TSlot* pick = nullptr;
            for (TSlot& s : slots)
                if (s.Row == r) {
                    s.Used = d;
                    return s.Data.data();
                }
            for (TSlot& s : slots)
                if (s.Used < d && (pick == nullptr || s.Used < pick->Used)) pick = &s;
            if (pick->Row >= 0) hrows[static_cast<size_t>(pick->Row)] = nullptr;
            pick->Row = r;
            pick->Used = d;
            uint8_t* out = pick->Data.data();
            hrows[static_cast<size_t>(r)] = out;
            pendingRows.push_back(srcRows[static_cast<size_t>(r)]);
            pendingOuts.push_back(out);
            return out;
        };
        // The horizontal pass of the noted rows, together where a kernel
        // takes several rows at once.
        auto horizontal = [&] {
            int n = static_cast<int>(pendingRows.size());
#if defined(VL_DOWN_X86)
            if (boxRows && avx2 && ch == 3) {
                VLBoxRows3Avx2(pendingRows.data(), pendingOuts.data(), n, cx, bx);
                n = 0;
            }
#endif
            for (int k = 0; k < n; ++k) {
                const uint8_t* row = pendingRows[static_cast<size_t>(k)];
                uint8_t* out = pendingOuts[static_cast<size_t>(k)];
                if (!boxRows)
                    VLConvolveRow8(row, out, ch, cx);
#if defined(VL_DOWN_X86)
                else if (avx2 && ch == 1)
                    VLBoxRow1Avx2(row, cx, bx, out);
#endif
                else
                    VLBoxRowPlain(row, ch, cx, bx, out);
            }
            pendingRows.clear();
            pendingOuts.clear();
        };
        for (int d = d0; d < d1; ++d) {
            const int first = cy.First[d], count = cy.Count(d);
            for (int k = 0; k < count; ++k)
                taps[static_cast<size_t>(k)] = slotOf(cy.Index[first + k], d);
            horizontal();
            uint8_t* target = dstRows[static_cast<size_t>(d)];
            const TVLMeanDivisor mean{count, by.Mul16[static_cast<size_t>(d)]};
            if (by.Count[static_cast<size_t>(d)] > 0 && mean.Mul16 != 0) {
#if defined(VL_DOWN_X86)
                if (avx2)
                    VLMeanRowsAvx2(taps.data(), mean, samples, target);
                else
#endif
                    VLMeanRowsPlain(taps.data(), mean, samples, target);
            } else {
                VLConvolveColumn8(hrows.data(), target, static_cast<int>(samples), cy, d, scratch);
            }
            if (progress && bands.Count == 1 && (d & 63) == 0) progress(100 * d / dh);
        }
    });
    (void)avx2;
    return true;
}
