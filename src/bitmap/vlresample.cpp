// Whole-bitmap resampling: kernels with worker threads, rfFastLinear, the
// bilinear/bicubic segment interpolation, projections and the one-bit paths.
#include "bitmap/vlresample.h"
#include "bitmap/vlresample_up.h"

#include "bitmap/vlresample_down.h"
#include "bitmap/vlresample_down_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "common/resample_kernels.h"
#include "common/settings.h"
#include "common/threadpool.h"
#include "common/vl_checked.h"
#include "common/vl_exception.h"
#include "common/vl_math.h"

namespace {

// Interleaved samples of a whole image in memory: the work pictures between
// the two passes.
template <typename T>
struct TPlane {
    int Width = 0, Height = 0, Channels = 1;
    std::vector<T> Data;
    void Allocate(int w, int h, int ch) {
        size_t n = 0;
        if (!CheckedMulSize(static_cast<size_t>(w), static_cast<size_t>(h), n) ||
            !CheckedMulSize(n, static_cast<size_t>(ch), n))
            throw EVLException("Image too large to resample");
        Width = w;
        Height = h;
        Channels = ch;
        Data.assign(n, 0);
    }
    T* Row(int y) { return Data.data() + static_cast<size_t>(y) * Width * Channels; }
};

// The samples per pixel a format is resampled with, and its sample size.
struct TLayout {
    int Channels;
    bool Wide; // 16-bit samples
};

TLayout LayoutOf(TVLPixelFormat f) {
    switch (f) {
    case vl8g:
        return {1, false};
    case vl16g:
        return {1, true};
    case vlRGB48:
        return {3, true};
    default:
        return {3, false};
    }
}

// Reads a source row into samples of the layout: vl16g and vlRGB48 rows are
// copied as words (red first for vlRGB48 is kept: every channel is treated
// alike), the others as bytes.
template <typename T>
void ReadRow(TVLBitmap* src, int y, T* out, int samples) {
    std::memcpy(out, src->ScanLine(y), static_cast<size_t>(samples) * sizeof(T));
}

template <typename T>
void WriteRow(TVLBitmap* dst, int y, const T* in, int samples) {
    std::memcpy(dst->ScanLine(y), in, static_cast<size_t>(samples) * sizeof(T));
}

// A source in the layouts the resamplers work on: itself for vl8g, vl16g and
// vl24RGB (and vlRGB48 where 16-bit colour is allowed), else a vl24RGB copy.
TVLBitmap* Working(TVLBitmap* source, std::unique_ptr<TVLBitmap>& holder, bool allowRGB48) {
    const TVLPixelFormat f = source->PixelFormat();
    if (f == vl8g || f == vl16g || f == vl24RGB || (allowRGB48 && f == vlRGB48)) return source;
    holder = std::make_unique<TVLBitmap>(source);
    holder->RemoveAlphaChannel(false);
    holder->SetPixelFormat(vl24RGB);
    return holder.get();
}

// --- kernel filters ---------------------------------------------------------

template <typename T>
void KernelResample(TVLBitmap* src, TVLBitmap* dst, TResampleFilter filter, int blocks,
                    const TVLResampleProgress& progress) {
    const TLayout lay = LayoutOf(src->PixelFormat());
    const int sw = src->Width(), sh = src->Height();
    const int dw = dst->Width(), dh = dst->Height();
    const int maxValue = sizeof(T) == 1 ? 255 : 65535;
    const TVLContributions cx = VLBuildContributions(sw, dw, filter, maxValue);
    const TVLContributions cy = VLBuildContributions(sh, dh, filter, maxValue);
    TPlane<T> work;
    work.Allocate(dw, sh, lay.Channels);

    // Rows of sources in memory are looked up once here, so the workers only
    // read pixels and never touch the bitmap's state.
    std::vector<const T*> rows;
    if (blocks > 1) {
        rows.resize(static_cast<size_t>(sh));
        for (int y = 0; y < sh; ++y)
            rows[static_cast<size_t>(y)] = reinterpret_cast<const T*>(src->ScanLine(y));
    }
    const int per = sh / blocks;
    auto horizontal = [&](int b) {
        const int y0 = b * per;
        const int y1 = b == blocks - 1 ? sh : y0 + per;
        for (int y = y0; y < y1; ++y) {
            const T* s = blocks > 1 ? rows[static_cast<size_t>(y)]
                                    : reinterpret_cast<const T*>(src->ScanLine(y));
            if constexpr (sizeof(T) == 1)
                VLConvolveRow8(s, work.Row(y), lay.Channels, cx);
            else
                VLConvolveRow16(s, work.Row(y), lay.Channels, cx);
        }
    };
    if (blocks > 1)
        TVLThreadPool::Instance().Run(blocks, blocks, horizontal);
    else
        horizontal(0);

    if (progress) progress(50);
    std::vector<const T*> workRows(static_cast<size_t>(sh));
    for (int y = 0; y < sh; ++y) workRows[static_cast<size_t>(y)] = work.Row(y);
    const int samples = dw * lay.Channels;
    // The vertical pass is split the same way when the rows of the
    // destination can be looked up first (any location but a file).
    const int vblocks = (blocks > 1 && dst->Location() != vlFile) ? std::min(blocks, dh) : 1;
    std::vector<uint8_t*> dstRows;
    if (vblocks > 1) {
        dstRows.resize(static_cast<size_t>(dh));
        for (int y = 0; y < dh; ++y) dstRows[static_cast<size_t>(y)] = dst->ScanLine(y);
    }
    const int vper = dh / vblocks;
    auto vertical = [&](int b) {
        const int y0 = b * vper;
        const int y1 = b == vblocks - 1 ? dh : y0 + vper;
        std::vector<T> out(static_cast<size_t>(samples));
        std::vector<std::conditional_t<sizeof(T) == 1, int32_t, int64_t>> scratch;
        for (int y = y0; y < y1; ++y) {
            if constexpr (sizeof(T) == 1)
                VLConvolveColumn8(workRows.data(), out.data(), samples, cy, y, scratch);
            else
                VLConvolveColumn16(workRows.data(), out.data(), samples, cy, y, scratch);
            if (vblocks > 1)
                std::memcpy(dstRows[static_cast<size_t>(y)], out.data(),
                            static_cast<size_t>(samples) * sizeof(T));
            else
                WriteRow(dst, y, out.data(), samples);
            if (progress && vblocks == 1 && (y & 63) == 0) progress(50 + 50 * y / dh);
        }
    };
    if (vblocks > 1)
        TVLThreadPool::Instance().Run(vblocks, vblocks, vertical);
    else
        vertical(0);
}

// --- rfFastLinear -------------------------------------------------------------

// One axis of rfFastLinear on `count` interleaved lines: `get(line, i)` and
// `put(line, i, v)` address sample i of a line; n samples become m.
template <typename T>
void FastLinearLine(const T* in, T* out, int n, int m, int stride) {
    const double f = static_cast<double>(m) / n;
    if (m == n) {
        for (int i = 0; i < m; ++i)
            out[static_cast<size_t>(i) * stride] = in[static_cast<size_t>(i) * stride];
    } else if (f > 1.0) {
        for (int i = 0; i < m; ++i) {
            const double pos = i / f;
            const int p = std::min(Trunc(pos), n - 1);
            const int64_t frac = Trunc((pos - p) * 131072.0);
            const int64_t a = in[static_cast<size_t>(p) * stride];
            const int64_t b = in[static_cast<size_t>(std::min(p + 1, n - 1)) * stride];
            out[static_cast<size_t>(i) * stride] = static_cast<T>(a + (b - a) * frac / 131072);
        }
    } else {
        for (int i = 0; i < m; ++i) {
            const int lo = std::min(Trunc(i / f), n - 1);
            const int hi = std::min(Trunc(std::min(i + 1, m - 1) / f + 0.0000000001), n - 1);
            int64_t sum = 0;
            for (int j = lo; j <= hi; ++j) sum += in[static_cast<size_t>(j) * stride];
            out[static_cast<size_t>(i) * stride] = static_cast<T>(sum / (hi - lo + 1));
        }
    }
}

template <typename T>
void FastLinear(TVLBitmap* src, TVLBitmap* dst) {
    const TLayout lay = LayoutOf(src->PixelFormat());
    const int ch = lay.Channels;
    const int sw = src->Width(), sh = src->Height();
    const int dw = dst->Width(), dh = dst->Height();
    TPlane<T> work;
    work.Allocate(dw, sh, ch);
    for (int y = 0; y < sh; ++y) {
        const T* s = reinterpret_cast<const T*>(src->ScanLine(y));
        for (int c = 0; c < ch; ++c) FastLinearLine<T>(s + c, work.Row(y) + c, sw, dw, ch);
    }
    // Vertical: the same per column, over work rows.
    TPlane<T> out;
    out.Allocate(dw, dh, ch);
    const int stride = dw * ch;
    for (int x = 0; x < stride; ++x)
        FastLinearLine<T>(work.Data.data() + x, out.Data.data() + x, sh, dh, stride);
    for (int y = 0; y < dh; ++y) WriteRow(dst, y, out.Row(y), stride);
}

// --- rfBilinear / rfBicubic -------------------------------------------------------

struct TSegment {
    double Size;   // width or height of the segment
    double Frac;   // sample fraction within the source pixel
    int Src;       // source column or row
    bool EndsDest; // ends at a destination edge
};

std::vector<TSegment> Segments(int n, int m) {
    std::vector<TSegment> segs;
    const double g = static_cast<double>(n) / m;
    double pos = 0;
    int col = 0, k = 1;
    while (k <= m) {
        const double edge = k == m ? static_cast<double>(n) : k * g;
        if (col + 1 + 0.0001 >= edge) {
            segs.push_back({edge - pos, edge - col, std::min(col, n - 1), true});
            pos = edge;
            ++k;
        } else {
            segs.push_back({col + 1 - pos, 1.0, std::min(col, n - 1), false});
            pos = col + 1;
            ++col;
        }
    }
    return segs;
}

inline double CubicK(double s) {
    const double a = std::fabs(s);
    if (a < 1) return a * a * a - 2 * a * a + 1;
    if (a < 2) return -a * a * a + 5 * a * a - 8 * a + 4;
    return 0;
}

// The four weights of the cubic interpolation at fraction f.
struct TCubicWeights {
    double k[4];
    explicit TCubicWeights(double f) : k{CubicK(f + 1), CubicK(f), CubicK(f - 1), CubicK(f - 2)} {}
};

// Both the reference and the fast interpolation evaluate through this one
// expression, so they round alike.
inline double CubicApply(const TCubicWeights& w, double qm1, double q0, double q1, double q2,
                         double maxValue) {
    const double v = w.k[0] * qm1 + w.k[1] * q0 + w.k[2] * q1 + w.k[3] * q2;
    return Clamp(v, 0.0, maxValue);
}

inline double Cubic(double qm1, double q0, double q1, double q2, double f, double maxValue) {
    return CubicApply(TCubicWeights(f), qm1, q0, q1, q2, maxValue);
}

// out[i] = clamp(Round(acc[i] / area), 0, maxValue), as the reference
// computes it, without a division per sample. Every accumulator is a
// weighted mean of samples, so the quotient is small and non-negative:
// rounding half to even is (q + 2^52) - 2^52 under the default rounding mode.
// The quotient is first taken as acc * (1 / area), which is within 1e-10 of
// the true quotient; only where that lies within 1e-9 of a rounding boundary
// (a half) does the exact division decide.
// (Subnormal quotients cannot occur: sums of byte or word samples.)
template <typename T>
void NormalizeRow(const double* acc, T* out, size_t n, double area, double maxValue) {
    const double two52 = 4503599627370496.0, inv = 1.0 / area;
    auto exact = [&](size_t i) {
        const double q = acc[i] / area;
        const double r = (q + two52) - two52;
        out[i] = static_cast<T>(static_cast<int>(r <= 0 ? 0.0 : (r >= maxValue ? maxValue : r)));
    };
    // When area is a power of two the product is the quotient itself and a
    // half is a true tie, which the trick rounds like the reference.
    int e = 0;
    const bool exactProduct = std::frexp(area, &e) == 0.5;
    size_t i = 0;
#if defined(__SSE2__)
    if (!VLFastPathsDisabled()) {
        const __m128d vinv = _mm_set1_pd(inv), t52 = _mm_set1_pd(two52),
                      vmax = _mm_set1_pd(maxValue);
        const __m128d zero = _mm_setzero_pd(), edge = _mm_set1_pd(0.5 - 1e-9);
        const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
        for (; i + 2 <= n; i += 2) {
            const __m128d q = _mm_mul_pd(_mm_loadu_pd(acc + i), vinv);
            const __m128d r = _mm_sub_pd(_mm_add_pd(q, t52), t52);
            const __m128d d = _mm_and_pd(_mm_sub_pd(q, r), absMask);
            if (!exactProduct && _mm_movemask_pd(_mm_cmpgt_pd(d, edge)) != 0) {
                exact(i);
                exact(i + 1);
                continue;
            }
            const __m128i v = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(r, zero), vmax));
            out[i] = static_cast<T>(_mm_cvtsi128_si32(v));
            out[i + 1] = static_cast<T>(_mm_cvtsi128_si32(_mm_srli_si128(v, 4)));
        }
    }
#endif
    for (; i < n; ++i) exact(i);
}

// An x segment that adds anything: its width, the offset of its interpolated
// values in a row cache, of its source pixel and of the destination column it
// accumulates into (zero-width segments only add exact zeros).
struct TXStep {
    double size;
    int h;
    int src;
    int dx;
};

// An x step of the four-lane kernels; keep is all ones except on the first
// step of a destination column, where it is zero (a mask for the sums).
struct TWideStep {
    double size;
    int h;
    int dx;
    int64_t keep;
};

#if defined(__x86_64__) || defined(__i386__)
#define VL_INTERP_AVX2 1

bool InterpAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The AVX2 kernels below serve three-channel enlargement. Each pixel sits in
// four double lanes (the fourth is an unused zero), and every lane goes
// through the very multiplications and additions, in the same order, that
// the scalar expressions perform on one channel, so the results are equal to
// the bit. They are built without FMA so no product is fused into a sum.

// Clamp(v, lo, hi) lane by lane for lo < hi and v not a NaN. min_pd(v, hi)
// is v < hi ? v : hi and max_pd(lo, u) is lo > u ? lo : u, so a -0.0 sample
// stays -0.0 as in the scalar Clamp.
__attribute__((target("avx2"))) inline __m256d ClampLanes(__m256d v, __m256d lo, __m256d hi) {
    return _mm256_max_pd(lo, _mm256_min_pd(v, hi));
}

// The four cubic weights, each broadcast over the lanes.
struct TCubicLanes {
    __m256d k0, k1, k2, k3;
};

__attribute__((target("avx2"))) inline TCubicLanes Broadcast(const TCubicWeights& w) {
    return {_mm256_set1_pd(w.k[0]), _mm256_set1_pd(w.k[1]), _mm256_set1_pd(w.k[2]),
            _mm256_set1_pd(w.k[3])};
}

// CubicApply over four lanes: ((k0 qm1 + k1 q0) + k2 q1) + k3 q2, clamped.
__attribute__((target("avx2"))) inline __m256d CubicLanes(const TCubicLanes& w, __m256d qm1,
                                                          __m256d q0, __m256d q1, __m256d q2,
                                                          __m256d zero, __m256d vmax) {
    __m256d v = _mm256_mul_pd(w.k0, qm1);
    v = _mm256_add_pd(v, _mm256_mul_pd(w.k1, q0));
    v = _mm256_add_pd(v, _mm256_mul_pd(w.k2, q1));
    v = _mm256_add_pd(v, _mm256_mul_pd(w.k3, q2));
    return ClampLanes(v, zero, vmax);
}

template <typename T>
__attribute__((target("avx2"))) inline __m256d Pixel3(const T* p) {
    return _mm256_set_pd(0.0, static_cast<double>(p[2]), static_cast<double>(p[1]),
                         static_cast<double>(p[0]));
}

// The x interpolation of one source row into a cache of four lanes per
// segment: bilinear (1 - fx) p(x) + fx p(x + 1), bicubic the cubic over
// x - 1 .. x + 2, rounded half to even by the 2^52 trick when asked.
template <typename T>
__attribute__((target("avx2"))) void RowValues3Avx2(const T* row, int sw,
                                                    const std::vector<TSegment>& xs,
                                                    const std::vector<TCubicWeights>& kx,
                                                    const std::vector<TWideStep>& steps,
                                                    bool bicubic, bool rounded, double maxValue,
                                                    double* out) {
    const __m256d zero = _mm256_setzero_pd(), vmax = _mm256_set1_pd(maxValue);
    const __m256d two52 = _mm256_set1_pd(4503599627370496.0);
    // The samples as doubles, four lanes a pixel, converted once per row.
    std::vector<double> wideRow(static_cast<size_t>(sw) * 4, 0.0);
    for (size_t x = 0; x < static_cast<size_t>(sw); ++x)
        _mm256_storeu_pd(wideRow.data() + x * 4, Pixel3(row + x * 3));
    const double* wr = wideRow.data();
    for (const TWideStep& st : steps) {
        const int i = st.h / 4;
        const TSegment& sx = xs[static_cast<size_t>(i)];
        const int x = sx.Src;
        const int xm1 = std::max(x - 1, 0), xp1 = std::min(x + 1, sw - 1),
                  xp2 = std::min(x + 2, sw - 1);
        const __m256d p0 = _mm256_loadu_pd(wr + static_cast<size_t>(x) * 4),
                      p1 = _mm256_loadu_pd(wr + static_cast<size_t>(xp1) * 4);
        __m256d v;
        if (!bicubic) {
            const double fx = sx.Frac;
            v = _mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(1 - fx), p0),
                              _mm256_mul_pd(_mm256_set1_pd(fx), p1));
        } else {
            const __m256d pm1 = _mm256_loadu_pd(wr + static_cast<size_t>(xm1) * 4),
                          p2 = _mm256_loadu_pd(wr + static_cast<size_t>(xp2) * 4);
            v = CubicLanes(Broadcast(kx[static_cast<size_t>(i)]), pm1, p0, p1, p2, zero, vmax);
            if (rounded) v = _mm256_sub_pd(_mm256_add_pd(v, two52), two52);
        }
        _mm256_storeu_pd(out + st.h, v);
    }
}

// One y segment over every x segment, on four-lane caches and accumulators:
// a += v * (sizeX * sizeY), where v is interpolated along y (Kind 0 bilinear,
// Kind 1 bicubic) or is the row value itself (Kind 2, a reduction along y
// with an enlargement along x). With Start, the first step of
// each column adds to a zero instead of the accumulator, as if the row had
// just been cleared, which saves clearing it.
template <int Kind, bool Start>
__attribute__((target("avx2"))) void Pass3Avx2(const std::vector<TWideStep>& steps, double fy,
                                               const TCubicWeights& ky, double sizeY,
                                               const double* hm, const double* h0,
                                               const double* h1, const double* h2, double* acc,
                                               double maxValue) {
    const __m256d zero = _mm256_setzero_pd(), vmax = _mm256_set1_pd(maxValue);
    const __m256d wa = _mm256_set1_pd(1 - fy), wb = _mm256_set1_pd(fy);
    const TCubicLanes kl = Broadcast(ky);
    for (const TWideStep& st : steps) {
        const __m256d wgt = _mm256_set1_pd(st.size * sizeY);
        __m256d v;
        if constexpr (Kind == 2)
            v = _mm256_loadu_pd(h0 + st.h);
        else if constexpr (Kind == 1)
            v = CubicLanes(kl, _mm256_loadu_pd(hm + st.h), _mm256_loadu_pd(h0 + st.h),
                           _mm256_loadu_pd(h1 + st.h), _mm256_loadu_pd(h2 + st.h), zero, vmax);
        else
            v = _mm256_add_pd(_mm256_mul_pd(wa, _mm256_loadu_pd(h0 + st.h)),
                              _mm256_mul_pd(wb, _mm256_loadu_pd(h1 + st.h)));
        double* a = acc + st.dx;
        __m256d prev = _mm256_loadu_pd(a);
        // Masking turns the stale sum of a first step into +0.0 without a
        // branch; 0.0 + x is what a cleared accumulator would have given.
        if constexpr (Start)
            prev = _mm256_and_pd(prev, _mm256_castsi256_pd(_mm256_set1_epi64x(st.keep)));
        _mm256_storeu_pd(a, _mm256_add_pd(prev, _mm256_mul_pd(v, wgt)));
    }
}

// All ones in the lanes where the quotient q lies within reach of a half
// from its rounding (t - 2^52), where only the exact division may decide.
__attribute__((target("avx2"))) inline __m256d NearHalf(__m256d q, __m256d t, __m256d t52,
                                                        __m256d absMask, __m256d edge) {
    const __m256d d = _mm256_and_pd(_mm256_sub_pd(q, _mm256_sub_pd(t, t52)), absMask);
    return _mm256_cmp_pd(d, edge, _CMP_GT_OQ);
}

// NormalizeRow for three-channel rows kept in four-lane accumulators: the
// same quotient, rounding and limits per sample, with the padding lane
// dropped on the way out, four pixels per step.
template <typename T>
__attribute__((target("avx2"))) void NormalizePadded3Avx2(const double* acc, T* out, size_t pixels,
                                                          double area, double maxValue) {
    const double two52 = 4503599627370496.0, inv = 1.0 / area;
    auto exact = [&](size_t i, size_t o) {
        const double q = acc[i] / area;
        const double r = (q + two52) - two52;
        out[o] = static_cast<T>(static_cast<int>(r <= 0 ? 0.0 : (r >= maxValue ? maxValue : r)));
    };
    int e = 0;
    const bool exactProduct = std::frexp(area, &e) == 0.5;
    const __m256d vinv = _mm256_set1_pd(inv), t52 = _mm256_set1_pd(two52),
                  vmax = _mm256_set1_pd(maxValue);
    const __m256d zero = _mm256_setzero_pd(), edge = _mm256_set1_pd(0.5 - 1e-9);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    // Byte shuffles that keep the first three samples of each pixel.
    const __m128i keep8 = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i keep16 = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, -1, -1, -1, -1);
    size_t p = 0;
    if constexpr (sizeof(T) == 1) {
        // Bytes: q + 2^52 holds Round(q) in the low bits of its pattern for
        // the non-negative quotients met here (-0.0 and anything above
        // -0.5 give 0), so the integers are taken from the bits and the
        // unsigned packs supply the upper limit of 255. Pairs of pixels are
        // gathered with one shuffle: [r0 g0 r1 g1 | b0 0 b1 0] as 32-bit.
        const __m128i order = _mm_setr_epi8(0, 1, 8, 2, 3, 10, 4, 5, 12, 6, 7, 14, -1, -1, -1, -1);
        for (; p + 4 <= pixels; p += 4) {
            const double* a = acc + p * 4;
            const __m256d q0 = _mm256_mul_pd(_mm256_loadu_pd(a), vinv),
                          q1 = _mm256_mul_pd(_mm256_loadu_pd(a + 4), vinv),
                          q2 = _mm256_mul_pd(_mm256_loadu_pd(a + 8), vinv),
                          q3 = _mm256_mul_pd(_mm256_loadu_pd(a + 12), vinv);
            const __m256d t0 = _mm256_add_pd(q0, t52), t1 = _mm256_add_pd(q1, t52),
                          t2 = _mm256_add_pd(q2, t52), t3 = _mm256_add_pd(q3, t52);
            bool near = false;
            if (!exactProduct) {
                const __m256d f0 = NearHalf(q0, t0, t52, absMask, edge),
                              f1 = NearHalf(q1, t1, t52, absMask, edge),
                              f2 = NearHalf(q2, t2, t52, absMask, edge),
                              f3 = NearHalf(q3, t3, t52, absMask, edge);
                near = _mm256_movemask_pd(
                           _mm256_or_pd(_mm256_or_pd(f0, f1), _mm256_or_pd(f2, f3))) != 0;
            }
            const __m256i u01 = _mm256_castps_si256(
                _mm256_shuffle_ps(_mm256_castpd_ps(t0), _mm256_castpd_ps(t1), 0x88));
            const __m256i u23 = _mm256_castps_si256(
                _mm256_shuffle_ps(_mm256_castpd_ps(t2), _mm256_castpd_ps(t3), 0x88));
            const __m256i w = _mm256_packus_epi32(u01, u23);
            const __m128i b = _mm_shuffle_epi8(
                _mm_packus_epi16(_mm256_castsi256_si128(w), _mm256_extracti128_si256(w, 1)),
                order);
            if (p + 6 <= pixels) {
                // The four bytes past the twelve belong to the next pixels,
                // which are written after these.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p * 3), b);
            } else {
                alignas(16) uint8_t tmp[16];
                _mm_store_si128(reinterpret_cast<__m128i*>(tmp), b);
                std::memcpy(out + p * 3, tmp, 12);
            }
            if (near)
                for (size_t k = p; k < p + 4; ++k)
                    for (size_t c = 0; c < 3; ++c) exact(k * 4 + c, k * 3 + c);
        }
    }
    for (; p + 4 <= pixels; p += 4) {
        __m128i v[4];
        bool near = false;
        for (int k = 0; k < 4; ++k) {
            const __m256d q = _mm256_mul_pd(_mm256_loadu_pd(acc + (p + k) * 4), vinv);
            const __m256d r = _mm256_sub_pd(_mm256_add_pd(q, t52), t52);
            const __m256d d = _mm256_and_pd(_mm256_sub_pd(q, r), absMask);
            if (!exactProduct && _mm256_movemask_pd(_mm256_cmp_pd(d, edge, _CMP_GT_OQ)) != 0)
                near = true;
            v[k] = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(r, zero), vmax));
        }
        // Samples within reach of a half are settled by the exact division.
        const __m128i lo = _mm_packus_epi32(v[0], v[1]), hi = _mm_packus_epi32(v[2], v[3]);
        if constexpr (sizeof(T) == 1) {
            const __m128i b = _mm_shuffle_epi8(_mm_packus_epi16(lo, hi), keep8);
            alignas(16) uint8_t tmp[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), b);
            std::memcpy(out + p * 3, tmp, 12);
        } else {
            alignas(16) uint16_t tmp[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp), _mm_shuffle_epi8(lo, keep16));
            _mm_store_si128(reinterpret_cast<__m128i*>(tmp + 8), _mm_shuffle_epi8(hi, keep16));
            std::memcpy(out + p * 3, tmp, 6 * sizeof(uint16_t));
            std::memcpy(out + p * 3 + 6, tmp + 8, 6 * sizeof(uint16_t));
        }
        if (near)
            for (size_t k = p; k < p + 4; ++k)
                for (size_t c = 0; c < 3; ++c) exact(k * 4 + c, k * 3 + c);
    }
    for (; p < pixels; ++p)
        for (size_t c = 0; c < 3; ++c) exact(p * 4 + c, p * 3 + c);
}

#endif

// Enlargement of 8-bit pictures along both axes by the wide kernels of
// vlresample_up_avx512.cpp, where the processor has them; false when they
// do not apply. The segments and their cubic weights are worked out only
// when the kernels' tables of the previous call do not serve.
bool Upscale8(TVLBitmap* src, TVLBitmap* dst, bool bicubic, int blocks) {
    const int sw = src->Width(), sh = src->Height();
    const int dw = dst->Width(), dh = dst->Height();
    const double gx = static_cast<double>(sw) / dw, gy = static_cast<double>(sh) / dh;
    if (!(gx < 1 && gy < 1)) return false;
    const int ch = LayoutOf(src->PixelFormat()).Channels;
    // Rows of a source in memory are read in place; a file-backed source is
    // copied once, as only one of its rows is valid at a time.
    TPlane<uint8_t> copy;
    std::vector<const uint8_t*> srcRows(static_cast<size_t>(sh));
    if (src->Location() == vlFile) {
        copy.Allocate(sw, sh, ch);
        for (int y = 0; y < sh; ++y) ReadRow(src, y, copy.Row(y), sw * ch);
        for (int y = 0; y < sh; ++y) srcRows[static_cast<size_t>(y)] = copy.Row(y);
    } else {
        for (int y = 0; y < sh; ++y) srcRows[static_cast<size_t>(y)] = src->ScanLine(y);
    }
    std::vector<uint8_t*> dstRows(static_cast<size_t>(dh));
    for (int y = 0; y < dh; ++y) dstRows[static_cast<size_t>(y)] = dst->ScanLine(y);
    TVLUpJob job;
    job.SrcRows = srcRows.data();
    job.DstRows = dstRows.data();
    job.Sw = sw;
    job.Sh = sh;
    job.Dw = dw;
    job.Dh = dh;
    job.Channels = ch;
    job.Bicubic = bicubic;
    job.Area = gx * gy;
    job.Blocks = blocks;
    job.Axes = [&](std::vector<TVLUpSegment>& xs, std::vector<TVLUpSegment>& ys) {
        auto axis = [](int n, int m, std::vector<TVLUpSegment>& out) {
            out.clear();
            for (const TSegment& g : Segments(n, m)) {
                const TCubicWeights k(g.Frac);
                out.push_back({g.Size, g.Frac, {k.k[0], k.k[1], k.k[2], k.k[3]}, g.Src, g.EndsDest});
            }
        };
        axis(sw, dw, xs);
        axis(sh, dh, ys);
    };
    return VLUpscale8(job);
}

// The fast twin of Interpolate (no alpha substitution): the interpolation
// along x is done once per source row and x segment and kept in a small row
// cache, and destination rows are split over the worker threads. Every value
// goes through the same expressions as the reference, so the bytes are equal.
template <typename T>
void InterpolateFast(TVLBitmap* src, TVLBitmap* dst, bool bicubic, int blocks) {
    const TLayout lay = LayoutOf(src->PixelFormat());
    const int ch = lay.Channels;
    const int sw = src->Width(), sh = src->Height();
    const int dw = dst->Width(), dh = dst->Height();
    const double maxValue = sizeof(T) == 1 ? 255.0 : 65535.0;
    const double gx = static_cast<double>(sw) / dw, gy = static_cast<double>(sh) / dh;
    const int kase = (gx < 1 && gy < 1) ? 0 : (gx < 1 ? 1 : (gy < 1 ? 2 : 3));
    const std::vector<TSegment> xs = Segments(sw, dw), ys = Segments(sh, dh);
    const int nx = static_cast<int>(xs.size());
    // Rows of a source in memory are read in place; a file-backed source is
    // copied once, as only one of its rows is valid at a time.
    TPlane<T> copy;
    std::vector<const T*> srcRows(static_cast<size_t>(sh));
    if (src->Location() == vlFile) {
        copy.Allocate(sw, sh, ch);
        for (int y = 0; y < sh; ++y) ReadRow(src, y, copy.Row(y), sw * ch);
        for (int y = 0; y < sh; ++y) srcRows[static_cast<size_t>(y)] = copy.Row(y);
    } else {
        for (int y = 0; y < sh; ++y)
            srcRows[static_cast<size_t>(y)] = reinterpret_cast<const T*>(src->ScanLine(y));
    }
    struct TRowsView {
        const std::vector<const T*>& rows;
        const T* Row(int y) const { return rows[static_cast<size_t>(y)]; }
    } s{srcRows};
    std::vector<TCubicWeights> kx;
    kx.reserve(xs.size());
    for (const TSegment& x : xs) kx.emplace_back(x.Frac);
    // The y segments of each destination row.
    std::vector<int> firstSeg(static_cast<size_t>(dh) + 1, 0);
    {
        int d = 0;
        for (int i = 0; i < static_cast<int>(ys.size()); ++i)
            if (ys[static_cast<size_t>(i)].EndsDest && d < dh)
                firstSeg[static_cast<size_t>(++d)] = i + 1;
        for (; d < dh; ++d) firstSeg[static_cast<size_t>(d) + 1] = static_cast<int>(ys.size());
    }
    // Row values interpolated along x: bilinear (1 - fx) p(x) + fx p(x + 1),
    // bicubic the cubic over x - 1 .. x + 2 (rounded or not).
    // The x segments that add anything, with the destination column each
    // accumulates into (zero-width segments only add exact zeros).
    std::vector<TXStep> steps;
    {
        int dx = 0;
        for (int i = 0; i < nx; ++i) {
            const TSegment& sx = xs[static_cast<size_t>(i)];
            if (sx.Size != 0) steps.push_back({sx.Size, i * ch, sx.Src * ch, dx * ch});
            if (sx.EndsDest) ++dx;
        }
    }
    // A 24-bit reduction along both axes sums the same number of steps for
    // every destination column (see VLAreaSteps).
    TVLAreaSteps areaSteps;
#if defined(VL_INTERP_AVX2)
    if (sizeof(T) == 1 && kase == 3 && ch == 3 && InterpAvx2() && !steps.empty()) {
        std::vector<double> size;
        std::vector<int32_t> at, column;
        for (const TXStep& st : steps) {
            size.push_back(st.size);
            at.push_back(st.src);
            column.push_back(st.dx / 3);
        }
        areaSteps = VLAreaSteps(size.data(), at.data(), column.data(), steps.size(), dw, sw * 3);
    }
#endif
    // Three-channel enlargement along x runs on AVX2 where the processor has
    // it, with each pixel padded to four lanes in the row caches and sums.
    bool wide = false;
#if defined(VL_INTERP_AVX2)
    wide = ch == 3 && (kase == 0 || kase == 1) && InterpAvx2();
#endif
    const int stride = wide ? 4 : ch;
    std::vector<TWideStep> wideSteps;
    // When the steps reach every destination column, the first pass of a row
    // writes its accumulators outright and the row is never cleared.
    bool covers = false;
    if (wide) {
        wideSteps.reserve(steps.size());
        int next = 0;
        for (const TXStep& st : steps) {
            const int dx = st.dx / ch;
            const bool first = wideSteps.empty() || wideSteps.back().dx != dx * 4;
            if (first && dx == next) ++next;
            wideSteps.push_back({st.size, st.h / ch * 4, dx * 4, first ? int64_t{0} : int64_t{-1}});
        }
        covers = next == dw;
    }
    // Only the segments that add anything are interpolated; values are
    // rounded half to even by the 2^52 trick, exact for these non-negative
    // clamped samples.
    auto rowValues = [&](int r, bool rounded, std::vector<double>& out) {
        out.resize(static_cast<size_t>(nx) * stride);
        const T* row = s.Row(r);
#if defined(VL_INTERP_AVX2)
        if (wide) {
            RowValues3Avx2(row, sw, xs, kx, wideSteps, bicubic, rounded, maxValue, out.data());
            return;
        }
#endif
        const double two52 = 4503599627370496.0;
        for (const TXStep& st : steps) {
            const int i = st.h / ch;
            const TSegment& sx = xs[static_cast<size_t>(i)];
            const int x = sx.Src;
            const int xm1 = std::max(x - 1, 0), xp1 = std::min(x + 1, sw - 1),
                      xp2 = std::min(x + 2, sw - 1);
            for (int c = 0; c < ch; ++c) {
                const double p0 = row[static_cast<size_t>(x) * ch + c],
                             p1 = row[static_cast<size_t>(xp1) * ch + c];
                double v;
                if (!bicubic) {
                    const double fx = sx.Frac;
                    v = (1 - fx) * p0 + fx * p1;
                } else {
                    v = CubicApply(kx[static_cast<size_t>(i)],
                                   row[static_cast<size_t>(xm1) * ch + c], p0, p1,
                                   row[static_cast<size_t>(xp2) * ch + c], maxValue);
                    if (rounded) v = (v + two52) - two52;
                }
                out[static_cast<size_t>(i) * ch + c] = v;
            }
        }
    };
    struct TPass {
        double fy = 0, sizeY = 0;
        TCubicWeights ky{0};
        const double *h0 = nullptr, *h1 = nullptr, *hm = nullptr, *h2 = nullptr;
        const T *r0 = nullptr, *rm = nullptr, *r1 = nullptr, *r2 = nullptr;
        double* acc = nullptr;
    };
    // One y segment over every x segment, with the case, the kind and the
    // channel count fixed at compile time.
    auto runPass = [&](auto kaseC, auto bicubicC, auto chC, const TPass& p) {
        constexpr int K = decltype(kaseC)::value;
        constexpr bool B = decltype(bicubicC)::value;
        constexpr int C = decltype(chC)::value;
        // The steps of one destination column come one after another; their
        // sums are kept in registers over the run and stored once, so the adds
        // are the same, in the same order, without a store and reload between
        // them.
        const size_t n = steps.size();
        for (size_t i = 0; i < n;) {
            const int dx = steps[i].dx;
            double* a = p.acc + dx;
            double sum[C];
#pragma GCC unroll 3
            for (int c = 0; c < C; ++c) sum[c] = a[c];
            do {
                const TXStep& st = steps[i];
                const double wgt = st.size * p.sizeY;
#pragma GCC unroll 3
                for (int c = 0; c < C; ++c) {
                    double v;
                    if constexpr (K == 0) {
                        if constexpr (B)
                            v = CubicApply(p.ky, p.hm[st.h + c], p.h0[st.h + c], p.h1[st.h + c],
                                           p.h2[st.h + c], maxValue);
                        else
                            v = (1 - p.fy) * p.h0[st.h + c] + p.fy * p.h1[st.h + c];
                    } else if constexpr (K == 1) {
                        v = p.h0[st.h + c];
                    } else if constexpr (K == 2) {
                        if constexpr (B)
                            v = CubicApply(p.ky, p.rm[st.src + c], p.r0[st.src + c],
                                           p.r1[st.src + c], p.r2[st.src + c], maxValue);
                        else
                            v = (1 - p.fy) * p.r0[st.src + c] + p.fy * p.r1[st.src + c];
                    } else {
                        v = p.r0[st.src + c];
                    }
                    sum[c] += v * wgt;
                }
                ++i;
            } while (i < n && steps[i].dx == dx);
#pragma GCC unroll 3
            for (int c = 0; c < C; ++c) a[c] = sum[c];
        }
    };
    auto withCh = [&](auto kaseC, auto bicubicC, int chn, const TPass& p) {
        if (chn == 1)
            runPass(kaseC, bicubicC, std::integral_constant<int, 1>{}, p);
        else
            runPass(kaseC, bicubicC, std::integral_constant<int, 3>{}, p);
    };
    auto withB = [&](auto kaseC, bool b, int chn, const TPass& p) {
        if (b)
            withCh(kaseC, std::true_type{}, chn, p);
        else
            withCh(kaseC, std::false_type{}, chn, p);
    };
    auto Dispatch = [&](int k, bool b, int chn, const TPass& p) {
        switch (k) {
        case 0:
            withB(std::integral_constant<int, 0>{}, b, chn, p);
            break;
        case 1:
            withB(std::integral_constant<int, 1>{}, b, chn, p);
            break;
        case 2:
            withB(std::integral_constant<int, 2>{}, b, chn, p);
            break;
        default:
            withB(std::integral_constant<int, 3>{}, b, chn, p);
            break;
        }
    };
    std::vector<uint8_t*> dstRows(static_cast<size_t>(dh));
    for (int y = 0; y < dh; ++y) dstRows[static_cast<size_t>(y)] = dst->ScanLine(y);
    blocks = std::max(1, std::min(blocks, dh));
    const int per = dh / blocks;
    auto block = [&](int b) {
        const int d0 = b * per, d1 = b == blocks - 1 ? dh : d0 + per;
        struct TSlot {
            int row = -1;
            std::vector<double> v;
        };
        TSlot slots[6];
        int clock = 0;
        auto cached = [&](int r) -> const double* {
            for (TSlot& sl : slots)
                if (sl.row == r) return sl.v.data();
            TSlot& sl = slots[clock++ % 6];
            sl.row = r;
            rowValues(r, kase == 0, sl.v);
            return sl.v.data();
        };
        std::vector<double> acc(static_cast<size_t>(dw) * stride, 0.0);
        std::vector<T> out(static_cast<size_t>(dw) * ch);
        const double area = gx * gy;
        for (int d = d0; d < d1; ++d) {
            bool start = wide && covers;
            for (int si = firstSeg[static_cast<size_t>(d)];
                 si < firstSeg[static_cast<size_t>(d) + 1]; ++si) {
                const TSegment& sy = ys[static_cast<size_t>(si)];
                if (sy.Size == 0) continue; // adds exact zeros only
                const int y = sy.Src;
                const int ym1 = std::max(y - 1, 0), yp1 = std::min(y + 1, sh - 1),
                          yp2 = std::min(y + 2, sh - 1);
                TPass pass;
                pass.fy = sy.Frac;
                pass.ky = TCubicWeights(sy.Frac);
                pass.sizeY = sy.Size;
                if (kase == 0 || kase == 1) {
                    pass.h0 = cached(y);
                    if (kase == 0) {
                        pass.h1 = cached(yp1);
                        if (bicubic) {
                            pass.hm = cached(ym1);
                            pass.h2 = cached(yp2);
                        }
                    }
                }
                pass.r0 = s.Row(y);
                pass.rm = s.Row(ym1);
                pass.r1 = s.Row(yp1);
                pass.r2 = s.Row(yp2);
                pass.acc = acc.data();
#if defined(VL_INTERP_AVX2)
                if (wide) {
                    auto run = [&](auto kindC) {
                        constexpr int Kind = decltype(kindC)::value;
                        if (start)
                            Pass3Avx2<Kind, true>(wideSteps, pass.fy, pass.ky, pass.sizeY,
                                                  pass.hm, pass.h0, pass.h1, pass.h2, pass.acc,
                                                  maxValue);
                        else
                            Pass3Avx2<Kind, false>(wideSteps, pass.fy, pass.ky, pass.sizeY,
                                                   pass.hm, pass.h0, pass.h1, pass.h2, pass.acc,
                                                   maxValue);
                    };
                    if (kase == 1)
                        run(std::integral_constant<int, 2>{});
                    else if (bicubic)
                        run(std::integral_constant<int, 1>{});
                    else
                        run(std::integral_constant<int, 0>{});
                    start = false;
                    continue;
                }
                if constexpr (sizeof(T) == 1) {
                    if (!areaSteps.Src.empty()) {
                        VLAreaStepsRow3Avx2(areaSteps, pass.sizeY, pass.r0, pass.acc);
                        continue;
                    }
                }
#endif
                Dispatch(kase, bicubic, ch, pass);
            }
            // Round half to even by the 2^52 trick (exact under the default
            // rounding mode for the non-negative values met here), then limit.
            uint8_t* target = dstRows[static_cast<size_t>(d)];
            if (wide) {
                // A row no pass wrote holds the previous row's sums.
                if (start) std::fill(acc.begin(), acc.end(), 0.0);
#if defined(VL_INTERP_AVX2)
                // Bytes go straight into the destination row; wider samples
                // go through the aligned row buffer.
                if constexpr (sizeof(T) == 1) {
                    NormalizePadded3Avx2(acc.data(), target, static_cast<size_t>(dw), area,
                                         maxValue);
                    target = nullptr;
                } else {
                    NormalizePadded3Avx2(acc.data(), out.data(), static_cast<size_t>(dw), area,
                                         maxValue);
                }
#endif
            } else {
#if defined(VL_INTERP_AVX2)
                if constexpr (sizeof(T) == 1) {
                    if (kase == 3 && InterpAvx2()) {
                        VLNormalizeBytesAvx2(acc.data(), target, acc.size(), area);
                        target = nullptr;
                    }
                }
                if (target != nullptr)
#endif
                    NormalizeRow(acc.data(), out.data(), acc.size(), area, maxValue);
            }
            if (!(wide && covers)) std::fill(acc.begin(), acc.end(), 0.0);
            if (target != nullptr) std::memcpy(target, out.data(), out.size() * sizeof(T));
        }
    };
    if (blocks > 1)
        TVLThreadPool::Instance().Run(blocks, blocks, block);
    else
        block(0);
}

template <typename T>
void Interpolate(TVLBitmap* src, TVLBitmap* dst, bool bicubic) {
    const TLayout lay = LayoutOf(src->PixelFormat());
    const int ch = lay.Channels;
    const int sw = src->Width(), sh = src->Height();
    const int dw = dst->Width(), dh = dst->Height();
    const double maxValue = sizeof(T) == 1 ? 255.0 : 65535.0;
    const double gx = static_cast<double>(sw) / dw, gy = static_cast<double>(sh) / dh;
    const int kase = (gx < 1 && gy < 1) ? 0 : (gx < 1 ? 1 : (gy < 1 ? 2 : 3));
    const std::vector<TSegment> xs = Segments(sw, dw), ys = Segments(sh, dh);

    // The whole source as samples (and its alpha), read once.
    TPlane<T> s;
    s.Allocate(sw, sh, ch);
    for (int y = 0; y < sh; ++y) ReadRow(src, y, s.Row(y), sw * ch);
    std::vector<uint8_t> alpha;
    const bool useAlpha =
        sizeof(T) == 1 && ch == 3 && src->HasAlphaChannel() && !src->IsAlphaChannel();
    if (useAlpha) {
        alpha.resize(static_cast<size_t>(sw) * sh);
        TVLBitmap* a = src->AlphaChannel();
        for (int y = 0; y < sh; ++y)
            std::memcpy(&alpha[static_cast<size_t>(y) * sw], a->ScanLine(y),
                        static_cast<size_t>(sw));
    }
    auto P = [&](int x, int y, int c) -> double {
        return s.Row(y)[static_cast<size_t>(x) * ch + c];
    };
    auto A = [&](int x, int y) -> double { return alpha[static_cast<size_t>(y) * sw + x] / 255.0; };

    std::vector<double> acc(static_cast<size_t>(dw) * ch, 0.0);
    std::vector<T> out(static_cast<size_t>(dw) * ch);
    const double area = gx * gy;
    int dy = 0;
    for (const TSegment& sy : ys) {
        const int y = sy.Src;
        const int ym1 = std::max(y - 1, 0), yp1 = std::min(y + 1, sh - 1),
                  yp2 = std::min(y + 2, sh - 1);
        const double fy = sy.Frac;
        int dx = 0;
        for (const TSegment& sx : xs) {
            const int x = sx.Src;
            const int xm1 = std::max(x - 1, 0), xp1 = std::min(x + 1, sw - 1),
                      xp2 = std::min(x + 2, sw - 1);
            const double fx = sx.Frac;
            const double wgt = sx.Size * sy.Size;
            // Transparent neighbours lend no colour to bilinear enlargement.
            int nx[4] = {x, xp1, x, xp1}, ny[4] = {y, y, yp1, yp1};
            if (!bicubic && kase == 0 && useAlpha) {
                double a4[4], lo = 2;
                for (int i = 0; i < 4; ++i) {
                    a4[i] = A(nx[i], ny[i]);
                    lo = std::min(lo, a4[i]);
                }
                if (!(a4[0] == a4[1] && a4[1] == a4[2] && a4[2] == a4[3])) {
                    int pick = 0;
                    for (int i = 0; i < 4; ++i)
                        if (a4[i] > lo) pick = i;
                    for (int i = 0; i < 4; ++i) {
                        nx[i] = nx[pick];
                        ny[i] = ny[pick];
                    }
                }
            }
            for (int c = 0; c < ch; ++c) {
                double v;
                if (!bicubic) {
                    switch (kase) {
                    case 0:
                        v = (1 - fy) * ((1 - fx) * P(nx[0], ny[0], c) + fx * P(nx[1], ny[1], c)) +
                            fy * ((1 - fx) * P(nx[2], ny[2], c) + fx * P(nx[3], ny[3], c));
                        break;
                    case 1:
                        v = (1 - fx) * P(x, y, c) + fx * P(xp1, y, c);
                        break;
                    case 2:
                        v = (1 - fy) * P(x, y, c) + fy * P(x, yp1, c);
                        break;
                    default:
                        v = P(x, y, c);
                        break;
                    }
                } else {
                    auto row = [&](int r) {
                        return Cubic(P(xm1, r, c), P(x, r, c), P(xp1, r, c), P(xp2, r, c), fx,
                                     maxValue);
                    };
                    switch (kase) {
                    case 0:
                        v = Cubic(Round(row(ym1)), Round(row(y)), Round(row(yp1)), Round(row(yp2)),
                                  fy, maxValue);
                        break;
                    case 1:
                        v = row(y);
                        break;
                    case 2:
                        v = Cubic(P(x, ym1, c), P(x, y, c), P(x, yp1, c), P(x, yp2, c), fy,
                                  maxValue);
                        break;
                    default:
                        v = P(x, y, c);
                        break;
                    }
                }
                acc[static_cast<size_t>(dx) * ch + c] += v * wgt;
            }
            if (sx.EndsDest) ++dx;
        }
        if (sy.EndsDest) {
            for (size_t i = 0; i < acc.size(); ++i) {
                out[i] = static_cast<T>(
                    Clamp<int64_t>(Round64(acc[i] / area), 0, static_cast<int64_t>(maxValue)));
                acc[i] = 0;
            }
            WriteRow(dst, dy, out.data(), dw * ch);
            ++dy;
        }
    }
}

// --- projections ----------------------------------------------------------------

// darkOrLight(x, y): true when the covered source pixel is dark (BW) or light (WB).
template <typename Test>
void Project(int sw, int sh, TVLBitmap* dst, bool keepBlack, Test test) {
    const int dw = dst->Width(), dh = dst->Height();
    std::vector<int> xt(static_cast<size_t>(dw));
    const double rx = static_cast<double>(sw) / dw, r = static_cast<double>(sh) / dh;
    for (int k = 0; k < dw; ++k) xt[static_cast<size_t>(k)] = std::min(Trunc(rx * k), sw - 1);
    const int bytes = static_cast<int>(dst->RowLen());
    for (int j = 0; j < dh; ++j) {
        uint8_t* d = dst->ScanLine(j);
        std::memset(d, keepBlack ? 0xFF : 0x00, static_cast<size_t>(bytes));
        const int y0 = j == 0 ? 0 : std::min(Trunc(r * (j - 1)), sh - 1);
        const int y1 = j == 0 ? 0 : std::min(Trunc(r * j), sh - 1);
        for (int k = 0; k < dw; ++k) {
            const int x0 = k == 0 ? 0 : xt[static_cast<size_t>(k - 1)];
            const int x1 = k == 0 ? 0 : xt[static_cast<size_t>(k)];
            bool hit = false;
            for (int y = y0; y <= y1 && !hit; ++y)
                for (int x = x0; x <= x1 && !hit; ++x) hit = test(x, y);
            if (!hit) continue;
            if (keepBlack)
                d[k >> 3] = static_cast<uint8_t>(d[k >> 3] & ~(0x80 >> (k & 7)));
            else
                d[k >> 3] = static_cast<uint8_t>(d[k >> 3] | (0x80 >> (k & 7)));
        }
    }
}

void Project24(TVLBitmap* src, TVLBitmap* dst, bool keepBlack) {
    const int sw = src->Width(), sh = src->Height();
    TPlane<uint8_t> s;
    s.Allocate(sw, sh, 3);
    for (int y = 0; y < sh; ++y) ReadRow(src, y, s.Row(y), sw * 3);
    Project(sw, sh, dst, keepBlack, [&](int x, int y) {
        const uint8_t* p = s.Row(y) + static_cast<size_t>(x) * 3;
        return keepBlack ? (p[0] < 128 && p[1] < 128 && p[2] < 128)
                         : (p[0] > 128 && p[1] > 128 && p[2] > 128);
    });
}

void Project1(TVLBitmap* src, TVLBitmap* dst, bool keepBlack) {
    const int sw = src->Width(), sh = src->Height();
    const size_t rowBytes = static_cast<size_t>((sw + 7) / 8);
    std::vector<uint8_t> bits(rowBytes * sh);
    for (int y = 0; y < sh; ++y) std::memcpy(&bits[rowBytes * y], src->ScanLine(y), rowBytes);
    Project(sw, sh, dst, keepBlack, [&](int x, int y) {
        const bool set = (bits[rowBytes * y + (x >> 3)] & (0x80 >> (x & 7))) != 0;
        return keepBlack ? !set : set;
    });
}

// --- helpers ----------------------------------------------------------------------

bool Allocated(TVLBitmap* dst, TVLPixelFormat f) {
    const int w = dst->Width(), h = dst->Height();
    if (w <= 0 || h <= 0) return false;
    if (dst->PixelFormat() != f) dst->SetNeedsAllocation(true);
    return dst->Allocate(w, h, f);
}

// A 1 x 1 source: every destination pixel takes its colour.
void FillFromPixel(TVLBitmap* src, TVLBitmap* dst, TVLPixelFormat f) {
    if (!Allocated(dst, f)) return;
    const int bpp = VLBitsPerPixel(f) / 8;
    const uint8_t* p = src->ScanLine(0);
    std::vector<uint8_t> px(p, p + bpp);
    for (int y = 0; y < dst->Height(); ++y) {
        uint8_t* d = dst->ScanLine(y);
        for (int x = 0; x < dst->Width(); ++x)
            std::memcpy(d + static_cast<size_t>(x) * bpp, px.data(), static_cast<size_t>(bpp));
    }
}

TResampleFilter DefaultFilter() {
    const TResampleFilter f = VLSettings().DefaultResampleFilter;
    if (f == rfBilinear || f == rfBicubic || f == rfNone || f >= rfWICNearestNeighbor)
        return rfFastLinear;
    return f;
}

// The scaler behind the imaging-component filters is ours: each mode maps to
// the closest filter of the pack.
TResampleFilter WicFilter(TResampleFilter f) {
    switch (f) {
    case rfWICNearestNeighbor:
        return rfNearest;
    case rfWICLinear:
        return rfTriangle;
    case rfWICCubic:
        return rfMitchell;
    default:
        return rfFastLinear; // Fant: area averaging when reducing
    }
}

void ResampleAlpha(TVLBitmap* source, TVLBitmap* dest, TResampleFilter filter) {
    if (!source->HasAlphaChannel() || source->IsAlphaChannel() || dest->IsAlphaChannel()) {
        if (!source->HasAlphaChannel()) dest->RemoveAlphaChannel(false);
        return;
    }
    TVLBitmap* sa = source->AlphaChannel();
    TVLBitmap* da = dest->AlphaChannel();
    da->Allocate(dest->Width(), dest->Height(), vl8g);
    ResampleEx(sa, da, filter == rfProjectBW || filter == rfProjectWB ? rfFastLinear : filter);
    da->SetFull(sa->Full());
}

} // namespace

int VLResampleBlockCount(TVLBitmap* source) {
    if (VLFastPathsDisabled() || source->Location() == vlFile) return 1;
    const int64_t pixels = static_cast<int64_t>(source->Width()) * source->Height();
    if (pixels < VLSettings().MinPixelsForThreads) return 1;
    const int n = std::min(VLSettings().MaxResampleThreads, VLSettings().ProcessorCoreCount());
    return std::max(1, std::min(n, source->Height()));
}

void ResampleEx(TVLBitmap* source, TVLBitmap* dest, TResampleFilter filter,
                const TVLResampleProgress& progress) {
    if (source == nullptr || dest == nullptr || source == dest || source->IsEmpty()) return;
    if (dest->Width() <= 0 || dest->Height() <= 0) return;
    TVLAccess saved = source->AccessMode();
    source->SetAccessMode(TVLAccess{vlaRead});
    struct Restore {
        TVLBitmap* b;
        TVLAccess m;
        ~Restore() { b->SetAccessMode(m); }
    } restore{source, saved};

    if (filter >= rfWICNearestNeighbor) filter = WicFilter(filter);
    if (source->PixelFormat() == vl1g) {
        Resample1BitEx(source, dest, filter, progress);
        return;
    }
    const TVLPixelFormat sf = source->PixelFormat();
    const bool oneChannel = sf == vl8g || sf == vl16g;
    if (filter == rfBilinear || filter == rfBicubic) {
        const TVLPixelFormat df = dest->PixelFormat();
        if (sf == df && (sf == vl24RGB || sf == vl8g || sf == vlRGB48 || sf == vl16g)) {
            if (!Allocated(dest, sf)) return;
            const bool bicubic = filter == rfBicubic;
            // The alpha substitution of bilinear enlargement has no fast twin.
            const bool alphaLends = !bicubic && sf == vl24RGB && source->HasAlphaChannel();
            const bool fast = !VLFastPathsDisabled() && !alphaLends && dest->Location() != vlFile;
            const int blocks = VLResampleBlockCount(source);
            if (VLReduceAreaWhole(source, dest, blocks)) {
                // Reduced by whole factors: means of pixel blocks.
            } else if (sf == vl24RGB || sf == vl8g) {
                if (!fast)
                    Interpolate<uint8_t>(source, dest, bicubic);
                else if (!Upscale8(source, dest, bicubic, blocks))
                    InterpolateFast<uint8_t>(source, dest, bicubic, blocks);
            } else {
                if (fast)
                    InterpolateFast<uint16_t>(source, dest, bicubic, blocks);
                else
                    Interpolate<uint16_t>(source, dest, bicubic);
            }
            ResampleAlpha(source, dest, filter);
            if (progress) progress(100);
            return;
        }
        filter = DefaultFilter();
    }
    if (filter == rfNone) filter = rfFastLinear;
    if (oneChannel && (filter == rfProjectBW || filter == rfProjectWB)) filter = rfFastLinear;

    std::unique_ptr<TVLBitmap> holder;
    TVLBitmap* src = Working(source, holder, false);
    const TVLPixelFormat f = src->PixelFormat();
    if (filter == rfProjectBW || filter == rfProjectWB) {
        if (!Allocated(dest, vl1g)) return;
        Project24(src, dest, filter == rfProjectBW);
        ResampleAlpha(source, dest, filter);
        if (progress) progress(100);
        return;
    }
    if (src->Width() == 1 && src->Height() == 1) {
        FillFromPixel(src, dest, f);
        ResampleAlpha(source, dest, filter);
        return;
    }
    if (!Allocated(dest, f)) return;
    const bool wide = f == vl16g;
    if (filter == rfFastLinear) {
        if (wide)
            FastLinear<uint16_t>(src, dest);
        else
            FastLinear<uint8_t>(src, dest);
    } else if (VLIsKernelFilter(filter)) {
        const int blocks = VLResampleBlockCount(src);
        if (wide)
            KernelResample<uint16_t>(src, dest, filter, blocks, progress);
        else if (!VLReduceKernelFused(src, dest, filter, blocks, progress))
            KernelResample<uint8_t>(src, dest, filter, blocks, progress);
    }
    ResampleAlpha(source, dest, filter);
    if (progress) progress(100);
}

void Reduce1BitArea(TVLBitmap* source, int x, int y, int w, int h, TVLBitmap* dest) {
    if (source == nullptr || dest == nullptr || source->PixelFormat() != vl1g) return;
    const int sw = source->Width(), sh = source->Height();
    // The rectangle is limited to the source first.
    x = Clamp(x, 0, sw - 1);
    y = Clamp(y, 0, sh - 1);
    w = Clamp(w, 0, sw - x);
    h = Clamp(h, 0, sh - y);
    if (w <= 0 || h <= 0 || !Allocated(dest, vl24RGB)) return;
    const int dw = dest->Width(), dh = dest->Height();
    // Prefix sums of set bits per row make each window a few lookups.
    std::vector<int> counts(static_cast<size_t>(w + 1) * h);
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = source->ScanLine(y + r);
        int* c = &counts[static_cast<size_t>(w + 1) * r];
        c[0] = 0;
        for (int i = 0; i < w; ++i) {
            const int sx = x + i;
            c[i + 1] = c[i] + ((s[sx >> 3] & (0x80 >> (sx & 7))) ? 1 : 0);
        }
    }
    const double gy = static_cast<double>(h) / dh, gx = static_cast<double>(w) / dw;
    for (int j = 0; j < dh; ++j) {
        const int r0 = Clamp(Trunc(gy * j - gy / 2), 0, h - 1);
        const int r1 = Clamp(Trunc(Trunc(gy) / 2.0 + gy * j), 0, h - 1);
        uint8_t* d = dest->ScanLine(j);
        for (int i = 0; i < dw; ++i) {
            const int c0 = Clamp(Trunc(gx * i - gx / 2), 0, w - 1);
            const int c1 = Clamp(Trunc(gx / 2 + gx * i), 0, w - 1);
            int64_t set = 0;
            for (int r = r0; r <= r1; ++r) {
                const int* c = &counts[static_cast<size_t>(w + 1) * r];
                set += c[c1 + 1] - c[c0];
            }
            const int64_t n = static_cast<int64_t>(r1 - r0 + 1) * (c1 - c0 + 1);
            const uint8_t v = static_cast<uint8_t>(255 * set / n);
            d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = v;
        }
    }
}

void Resample1BitEx(TVLBitmap* source, TVLBitmap* dest, TResampleFilter filter,
                    const TVLResampleProgress& progress) {
    if (source == nullptr || dest == nullptr || source == dest || source->IsEmpty() ||
        source->PixelFormat() != vl1g)
        return;
    if (dest->Width() <= 0 || dest->Height() <= 0) return;
    if (filter >= rfWICNearestNeighbor) filter = WicFilter(filter);
    const int sw = source->Width(), sh = source->Height();
    const int dw = dest->Width(), dh = dest->Height();
    if (filter == rfProjectBW || filter == rfProjectWB) {
        if (!Allocated(dest, vl1g)) return;
        Project1(source, dest, filter == rfProjectBW);
        ResampleAlpha(source, dest, filter);
        if (progress) progress(100);
        return;
    }
    auto bit = [](const uint8_t* s, int x) { return (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0; };
    if (VLIsKernelFilter(filter)) {
        // The bits read as 0 and 255, resampled as gray, then spread to colour.
        TVLBitmap gray(sw, sh, vl8g);
        for (int y = 0; y < sh; ++y) {
            const uint8_t* s = source->ScanLine(y);
            uint8_t* g = gray.ScanLine(y);
            for (int x = 0; x < sw; ++x) g[x] = static_cast<uint8_t>(bit(s, x));
        }
        TVLBitmap out;
        out.SetNeedsAllocation(true);
        out.Allocate(dw, dh, vl8g);
        ResampleEx(&gray, &out, filter);
        if (!Allocated(dest, vl24RGB)) return;
        for (int y = 0; y < dh; ++y) {
            const uint8_t* g = out.ScanLine(y);
            uint8_t* d = dest->ScanLine(y);
            for (int x = 0; x < dw; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = g[x];
        }
        ResampleAlpha(source, dest, filter);
        if (progress) progress(100);
        return;
    }
    // The one-bit linear path (rfFastLinear, rfBilinear, rfBicubic, rfNone).
    const double ex = static_cast<double>(dw) / sw, ey = static_cast<double>(dh) / sh;
    if (ex < 1 && ey < 1) {
        Reduce1BitArea(source, 0, 0, sw, sh, dest);
        ResampleAlpha(source, dest, filter);
        return;
    }
    if (!Allocated(dest, vl24RGB)) return;
    TPlane<uint8_t> work;
    work.Allocate(dw, sh, 1);
    for (int y = 0; y < sh; ++y) {
        const uint8_t* s = source->ScanLine(y);
        uint8_t* w = work.Row(y);
        for (int i = 0; i < dw; ++i) {
            if (dw == sw) {
                w[i] = static_cast<uint8_t>(bit(s, i));
                continue;
            }
            const double pos = i / ex;
            const int m = std::min(Trunc(pos), sw - 1);
            const int64_t f = Trunc((pos - m) * 131072.0);
            const int64_t a = bit(s, m), b = bit(s, std::min(m + 1, sw - 1));
            // floor division: the difference may be negative.
            int64_t num = f * (b - a);
            int64_t q = num >= 0 ? num / 131072 : -((-num + 131071) / 131072);
            w[i] = static_cast<uint8_t>(a + q);
        }
    }
    for (int j = 0; j < dh; ++j) {
        uint8_t* d = dest->ScanLine(j);
        const double pos = j / ey;
        const int l = std::min(Trunc(pos), sh - 1);
        const int64_t f = dh == sh ? 0 : Trunc((pos - l) * 131072.0);
        const uint8_t* w0 = work.Row(l);
        const uint8_t* w1 = work.Row(std::min(l + 1, sh - 1));
        for (int i = 0; i < dw; ++i) {
            int64_t num = f * (static_cast<int64_t>(w1[i]) - w0[i]);
            int64_t q = num >= 0 ? num / 131072 : -((-num + 131071) / 131072);
            const uint8_t v = static_cast<uint8_t>(w0[i] + q);
            d[3 * i] = d[3 * i + 1] = d[3 * i + 2] = v;
        }
    }
    ResampleAlpha(source, dest, filter);
    if (progress) progress(100);
}

void VLBmpStretchEx(TVLBitmap* source, TVLBitmap* dest, const TVLResampleProgress& progress) {
    if (source == nullptr || dest == nullptr || source == dest || source->IsEmpty()) return;
    const int dw = dest->Width(), dh = dest->Height();
    if (dw <= 0 || dh <= 0) return;
    const TVLPixelFormat f = source->PixelFormat();
    if (dest->PixelFormat() != f && !Allocated(dest, f)) return;
    const TVLAccess ss = source->AccessMode(), ds = dest->AccessMode();
    source->SetAccessMode(TVLAccess{vlaRead});
    dest->SetAccessMode(TVLAccess{vlaWrite});
    if (f == vl8p) source->CopyPaletteTo(dest);
    const int sw = source->Width(), sh = source->Height();
    const double rx = static_cast<double>(sw) / dw, ry = static_cast<double>(sh) / dh;
    std::vector<int> cols(static_cast<size_t>(dw));
    for (int i = 0; i < dw; ++i) cols[static_cast<size_t>(i)] = std::min(Trunc(rx * i), sw - 1);
    const int bits = VLBitsPerPixel(f), bytes = bits / 8;
    const size_t destBytes = static_cast<size_t>((static_cast<int64_t>(dw) * bits + 7) / 8);
    // Rows of bitmaps in memory are looked up once, so blocks of destination
    // rows can run on the workers; file-backed rows are fetched one by one.
    const bool paged = source->Location() == vlFile || dest->Location() == vlFile;
    const int blocks = paged ? 1 : std::min(VLResampleBlockCount(source), dh);
    std::vector<const uint8_t*> srcRows;
    std::vector<uint8_t*> dstRows;
    if (!paged) {
        srcRows.resize(static_cast<size_t>(sh));
        dstRows.resize(static_cast<size_t>(dh));
        for (int y = 0; y < sh; ++y) srcRows[static_cast<size_t>(y)] = source->ScanLine(y);
        for (int y = 0; y < dh; ++y) dstRows[static_cast<size_t>(y)] = dest->ScanLine(y);
    }
    const int per = dh / blocks;
    auto block = [&](int b) {
        const int j0 = b * per, j1 = b == blocks - 1 ? dh : j0 + per;
        std::vector<uint8_t> row(static_cast<size_t>(source->RowLen()));
        int lastPercent = -1;
        // Enlarging repeats source rows: a repeated row is the previous
        // destination row again (not for file-backed rows, which move).
        const bool reuse = !VLFastPathsDisabled() && !paged;
        int prevSy = -1;
        uint8_t* prevRow = nullptr;
        for (int j = j0; j < j1; ++j) {
            const int sy = std::min(Trunc(ry * j), sh - 1);
            uint8_t* d = paged ? dest->ScanLine(j) : dstRows[static_cast<size_t>(j)];
            if (reuse && sy == prevSy) {
                std::memcpy(d, prevRow, destBytes);
                prevRow = d;
                continue;
            }
            prevSy = sy;
            prevRow = d;
            std::memcpy(row.data(), paged ? source->ScanLine(sy) : srcRows[static_cast<size_t>(sy)],
                        row.size());
            if (bits == 1) {
                for (int i = 0; i < dw; ++i) {
                    const int sx = cols[static_cast<size_t>(i)];
                    const uint8_t m = static_cast<uint8_t>(0x80 >> (i & 7));
                    if (row[static_cast<size_t>(sx >> 3)] & (0x80 >> (sx & 7)))
                        d[i >> 3] |= m;
                    else
                        d[i >> 3] = static_cast<uint8_t>(d[i >> 3] & ~m);
                }
            } else if (bytes == 3 && !VLFastPathsDisabled()) {
                // The common 24-bit case with the pixel size known to the compiler.
                const uint8_t* r = row.data();
                for (int i = 0; i < dw; ++i) {
                    const uint8_t* p = r + static_cast<size_t>(cols[static_cast<size_t>(i)]) * 3;
                    d[3 * static_cast<size_t>(i)] = p[0];
                    d[3 * static_cast<size_t>(i) + 1] = p[1];
                    d[3 * static_cast<size_t>(i) + 2] = p[2];
                }
            } else {
                for (int i = 0; i < dw; ++i)
                    std::memcpy(d + static_cast<size_t>(i) * bytes,
                                row.data() +
                                    static_cast<size_t>(cols[static_cast<size_t>(i)]) * bytes,
                                static_cast<size_t>(bytes));
            }
            // Progress is reported only when everything runs on the caller.
            if (progress && blocks == 1) {
                const int p = Trunc((j - j0) * 100 / (j1 - j0 + 0.5));
                if (p != lastPercent) progress(lastPercent = p);
            }
        }
    };
    if (blocks > 1)
        TVLThreadPool::Instance().Run(blocks, blocks, block);
    else
        block(0);
    source->SetAccessMode(ss);
    dest->SetAccessMode(ds);
}
