// The vectorised Gaussian blur (AVX2), byte-exact to the reference path.
//
// Every output is (0x8000 + sum of w[t] * L[clamp(k + t)]) >> 16. Products
// are exact 32-bit integers and the sum stays below 2^31, so any order of
// summation gives the same result; the fast path only changes how the
// products are formed. Samples are first widened into a "pair" buffer Q
// whose 32-bit element j holds the two 16-bit samples L[j] and L[j + step]
// (step = the distance between taps). One vpmaddwd of eight consecutive Q
// elements with the packed weights (w[a], w[a + 1]) then adds two taps for
// eight outputs at once, straight from memory. Rows use one Q buffer per
// row; columns are done in vertical strips with a ring of Q rows, which also
// keeps the pass in place: a Q row is built before the rows it reads are
// overwritten. Short symmetric kernels (radius up to about 4.5) take the
// banded blur of blur_band.cpp instead, which does both passes at once.
#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/threadpool.h"
#include "proc/blur_band.h"
#include "proc/blur_fast.h"

namespace {

constexpr int kChunk = 64;       // outputs per inner step (eight accumulators)
constexpr int kStripBytes = 256; // width of a column strip

inline int32_t WeightAt(const TVLGaussKernel& k, int t) {
    return (t < -100 || t > 100) ? 0 : k.W[t + 100];
}

inline int32_t PackPair(int32_t lo, int32_t hi) {
    return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                                (static_cast<uint32_t>(lo) & 0xFFFF));
}

// The pair list of a kernel: Q offsets (in taps) and packed weights. Right
// pairs cover taps 0..r as (0,1), (2,3), ...; left pairs cover -1..-r as
// (-2,-1), (-4,-3), ..., read at Q offset -2, -4, ...
struct PairList {
    std::vector<int> Offsets;
    std::vector<int32_t> Weights;
    int MinOffset = 0; // smallest tap offset read through Q (low half)
    int MaxOffset = 0; // largest tap offset read through Q (high half is +1)
};

PairList BuildPairs(const TVLGaussKernel& k) {
    PairList p;
    const int r = k.R;
    for (int t = 0; t <= r; t += 2) {
        p.Offsets.push_back(t);
        p.Weights.push_back(PackPair(WeightAt(k, t), t + 1 <= r ? WeightAt(k, t + 1) : 0));
    }
    for (int t = 1; t <= r; t += 2) {
        // Taps -(t + 1) and -t, i.e. Q[j - (t + 1) * step] = (L[j - (t+1)s], L[j - t s]).
        p.Offsets.push_back(-(t + 1));
        p.Weights.push_back(PackPair(t + 1 <= r ? WeightAt(k, -(t + 1)) : 0, WeightAt(k, -t)));
    }
    p.MinOffset = *std::min_element(p.Offsets.begin(), p.Offsets.end());
    p.MaxOffset = *std::max_element(p.Offsets.begin(), p.Offsets.end());
    return p;
}

// Rounds four accumulators of eight outputs each and stores 32 bytes.
__attribute__((target("avx2"))) inline void Store32(uint8_t* out, __m256i a0, __m256i a1,
                                                    __m256i a2, __m256i a3) {
    const __m256i bias = _mm256_set1_epi32(0x8000);
    a0 = _mm256_srli_epi32(_mm256_add_epi32(a0, bias), 16);
    a1 = _mm256_srli_epi32(_mm256_add_epi32(a1, bias), 16);
    a2 = _mm256_srli_epi32(_mm256_add_epi32(a2, bias), 16);
    a3 = _mm256_srli_epi32(_mm256_add_epi32(a3, bias), 16);
    const __m256i p01 = _mm256_packus_epi32(a0, a1);
    const __m256i p23 = _mm256_packus_epi32(a2, a3);
    const __m256i b = _mm256_packus_epi16(p01, p23);
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(b, order));
}

// 64 outputs: out[i] = sum over pairs of madd(src(pair)[i], w(pair)), where
// src(pair) is the pair's Q row (or Q buffer offset) handed out by `at`.
// The eight accumulators are named, not an array: an array indexed in a
// loop is kept on the stack, with a load and a store for every add.
template <typename At>
__attribute__((target("avx2"))) inline void Convolve64(At at, const PairList& p, uint8_t* out) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0,
            a7 = a0;
    const size_t n = p.Offsets.size();
    const int32_t* weights = p.Weights.data();
    for (size_t i = 0; i < n; ++i) {
        const __m256i* s = reinterpret_cast<const __m256i*>(at(i));
        const __m256i w = _mm256_set1_epi32(weights[i]);
        a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(s + 0), w));
        a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(s + 1), w));
        a2 = _mm256_add_epi32(a2, _mm256_madd_epi16(_mm256_loadu_si256(s + 2), w));
        a3 = _mm256_add_epi32(a3, _mm256_madd_epi16(_mm256_loadu_si256(s + 3), w));
        a4 = _mm256_add_epi32(a4, _mm256_madd_epi16(_mm256_loadu_si256(s + 4), w));
        a5 = _mm256_add_epi32(a5, _mm256_madd_epi16(_mm256_loadu_si256(s + 5), w));
        a6 = _mm256_add_epi32(a6, _mm256_madd_epi16(_mm256_loadu_si256(s + 6), w));
        a7 = _mm256_add_epi32(a7, _mm256_madd_epi16(_mm256_loadu_si256(s + 7), w));
    }
    Store32(out, a0, a1, a2, a3);
    Store32(out + 32, a4, a5, a6, a7);
}

// Q[i] = a[i] | b[i] << 16 for n elements: interleave the bytes of a and b,
// then widen each byte to 16 bits.
__attribute__((target("avx2"))) void BuildPairsRow(const uint8_t* a, const uint8_t* b, int n,
                                                   int32_t* q) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i va = _mm_loadu_si128((const __m128i*)(a + i));
        const __m128i vb = _mm_loadu_si128((const __m128i*)(b + i));
        _mm256_storeu_si256((__m256i*)(q + i), _mm256_cvtepu8_epi16(_mm_unpacklo_epi8(va, vb)));
        _mm256_storeu_si256((__m256i*)(q + i + 8), _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(va, vb)));
    }
    for (; i < n; ++i) q[i] = int32_t(a[i]) | (int32_t(b[i]) << 16);
}

// Rows y0 .. y1 - 1, each on its own: a band of rows needs nothing outside it.
__attribute__((target("avx2"))) void BlurRows(uint8_t* const* rows, int width, int y0, int y1,
                                              int channels, const PairList& p) {
    const int n = width * channels;
    const int ch = channels;
    // Q covers byte indexes from -lead to n + tail; reads reach MinOffset taps
    // left and MaxOffset taps right of a rounded-up chunk end.
    const int lead = (-p.MinOffset + 1) * ch;
    const int nChunks = (n + kChunk - 1) / kChunk;
    const int tail = nChunks * kChunk - n + (p.MaxOffset + 2) * ch;
    const int padLen = lead + n + (tail + ch - 1) / ch * ch + ch;
    std::vector<int32_t> qbuf(static_cast<size_t>(padLen));
    std::vector<uint8_t> padded(static_cast<size_t>(padLen));
    uint8_t tmp[kChunk];
    for (int y = y0; y < y1; ++y) {
        uint8_t* row = rows[y];
        // Replicate the edge pixels into a padded copy of the row, then pair it.
        uint8_t* pr = padded.data();
        for (int j = 0; j < lead; j += ch) std::memcpy(pr + j, row, size_t(ch));
        std::memcpy(pr + lead, row, size_t(n));
        for (int j = lead + n; j < padLen; j += ch) std::memcpy(pr + j, row + n - ch, size_t(ch));
        BuildPairsRow(pr, pr + ch, padLen - ch, qbuf.data());
        const int32_t* q = qbuf.data() + lead;
        int j = 0;
        for (; j + kChunk <= n; j += kChunk)
            Convolve64([&](size_t i) { return q + j + p.Offsets[i] * ch; }, p, row + j);
        if (j < n) {
            Convolve64([&](size_t i) { return q + j + p.Offsets[i] * ch; }, p, tmp);
            std::memcpy(row + j, tmp, size_t(n - j));
        }
    }
}

// The vertical strips s0 .. s1 - 1 (kStripBytes wide, the last one may be
// narrower): strips share no byte, so they may run side by side.
__attribute__((target("avx2"))) void BlurColumns(uint8_t* const* rows, int width, int height,
                                                 int channels, const PairList& p, int s0, int s1) {
    const int n = width * channels;
    const int lo = p.MinOffset; // lowest Q row offset read
    const int hi = p.MaxOffset; // highest Q row offset read
    const int ringRows = hi - lo + 2;
    std::vector<int32_t> ring(static_cast<size_t>(ringRows) * kStripBytes);
    std::vector<const int32_t*> qrows(p.Offsets.size());
    uint8_t tmp[kChunk];
    // Q row i lives in ring slot (i - lo) mod ringRows; the table is doubled
    // so a row's pairs are found without a division.
    std::vector<int32_t*> slots(static_cast<size_t>(2 * ringRows));
    for (int m = 0; m < 2 * ringRows; ++m)
        slots[size_t(m)] = ring.data() + static_cast<size_t>(m % ringRows) * kStripBytes;
    std::vector<int> rel(p.Offsets.size());
    for (size_t i = 0; i < rel.size(); ++i) rel[i] = p.Offsets[i] - lo;

    for (int x0 = s0 * kStripBytes; x0 < n && x0 < s1 * kStripBytes; x0 += kStripBytes) {
        const int sw = std::min(kStripBytes, n - x0);
        const int swRounded = (sw + kChunk - 1) / kChunk * kChunk;
        int built = lo - 1;           // last Q row index built
        int buildSlot = ringRows - 1; // its slot
        int base = 0;                 // slot of Q row y + lo
        for (int y = 0; y < height; ++y) {
            // Q row i pairs image rows i and i + 1 (clamped). Rows below y are
            // still unwritten, so building ahead keeps the pass in place.
            while (built < y + hi) {
                ++built;
                if (++buildSlot == ringRows) buildSlot = 0;
                const uint8_t* a = rows[std::clamp(built, 0, height - 1)] + x0;
                const uint8_t* b = rows[std::clamp(built + 1, 0, height - 1)] + x0;
                int32_t* q = slots[size_t(buildSlot)];
                BuildPairsRow(a, b, sw, q);
                std::fill(q + sw, q + swRounded, 0);
            }
            for (size_t i = 0; i < rel.size(); ++i) qrows[i] = slots[size_t(base + rel[i])];
            if (++base == ringRows) base = 0;
            uint8_t* out = rows[y] + x0;
            for (int c = 0; c < swRounded; c += kChunk) {
                auto at = [&](size_t i) { return qrows[i] + c; };
                if (c + kChunk <= sw) {
                    Convolve64(at, p, out + c);
                } else {
                    Convolve64(at, p, tmp);
                    std::memcpy(out + c, tmp, size_t(sw - c));
                }
            }
        }
    }
}

} // namespace

int VLBlurThreadCount(int width, int height) {
    if (int64_t(width) * height < VLSettings().MinPixelsForThreads) return 1;
    return std::max(1, std::min(VLSettings().MaxResampleThreads, VLSettings().ProcessorCoreCount()));
}

bool VLBlurFastPathUsable(const TVLGaussKernel& k) {
    if (!__builtin_cpu_supports("avx2")) return false;
    for (int t = -k.R; t <= k.R; ++t)
        if (k.W[t + 100] < 0 || k.W[t + 100] > 32767) return false;
    return true;
}

void VLGaussianBlurPlanesFast(uint8_t* const* rows, int width, int height, int channels,
                              const TVLGaussKernel& k, const TVLBlurProgress& progress) {
    if (width <= 0 || height <= 0 || channels <= 0) return;
    // Short kernels: both passes in one over bands of rows (rows of up to
    // 2^30 samples, so that their padded lengths stay in int).
    if (VLBlurBandsUsable(k) && int64_t(width) * channels <= (int64_t(1) << 30)) {
        VLGaussianBlurBands(rows, width, height, channels, k, progress);
        return;
    }
    const PairList p = BuildPairs(k);
    // Progress counts rows, then columns, as the plain path does. Blocks
    // finished on the workers are counted; the percentage is raised only on
    // the calling thread, when it finishes a block of its own.
    const int64_t total = int64_t(width) + height;
    const int n = width * channels;
    const int strips = (n + kStripBytes - 1) / kStripBytes;
    const int threads = VLBlurThreadCount(width, height);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int64_t> done{0};
    int reported = -1;
    auto report = [&](int64_t now) {
        if (!progress || std::this_thread::get_id() != caller) return;
        // The plain path reports the index of the row or column just done.
        const int pct = static_cast<int>(std::min<int64_t>((now - 1) * 100 / total, 100));
        if (pct > reported) {
            reported = pct;
            progress(pct);
        }
    };
    auto finished = [&](int64_t units) { report(done.fetch_add(units) + units); };
    // Row bands, then column strips, several blocks a worker so that the
    // caller's blocks spread its progress over the whole pass (one thread
    // runs the same blocks in turn).
    TVLThreadPool& pool = TVLThreadPool::Instance();
    const int blocks = std::max(threads * 8, 32);
    const int rowBlocks = std::min(height, blocks);
    pool.Run(rowBlocks, threads, [&](int b) {
        const int y0 = static_cast<int>(int64_t(height) * b / rowBlocks);
        const int y1 = static_cast<int>(int64_t(height) * (b + 1) / rowBlocks);
        BlurRows(rows, width, y0, y1, channels, p);
        finished(y1 - y0);
    });
    report(done.load()); // the workers may have taken every block
    const int colBlocks = std::min(strips, blocks);
    pool.Run(colBlocks, threads, [&](int b) {
        const int s0 = static_cast<int>(int64_t(strips) * b / colBlocks);
        const int s1 = static_cast<int>(int64_t(strips) * (b + 1) / colBlocks);
        BlurColumns(rows, width, height, channels, p, s0, s1);
        const int bytes = std::min(s1 * kStripBytes, n) - s0 * kStripBytes;
        finished(bytes / channels);
    });
    report(done.load());
}
