// AVX-512 kernels of bilinear and bicubic enlargement of 8-bit pictures
// (see vlresample_up.h).
//
// Samples are laid out as the destination row lays them out (B, G, R of a
// pixel one after another, or one gray sample), eight doubles per register.
// A destination column usually takes one x segment, sometimes two or more;
// its segments are spread over "layers": layer j holds the j-th segment of
// every column, and a column with fewer segments adds a zero-sized one,
// which adds an exact zero. For every source row a band needs, the
// interpolation along x is evaluated once per layer and kept; each
// destination row then interpolates those rows along y, multiplies by the
// segment area and sums, in the order the plain path does (y segments
// outer, x segments inner).
//
// Every lane performs the double operations of the plain path one by one:
// explicit multiplies and adds (AVX-512 has fused multiply-adds, so the
// pack is compiled with -ffp-contract=off, see CMakeLists.txt: no product
// may be fused into a sum), min/max with the operand order of the scalar
// Clamp, and rounding half to even. Two steps are rearranged where the
// result is provably the same:
// - the first term of an accumulator is stored, not added to 0.0 (which
//   could only change the sign of a zero, and every zero rounds to 0);
// - when the pixel area gx * gy is a power of two, acc / area equals
//   acc * (1 / area) exactly, and scaling by a power of two commutes with
//   every rounding, so each segment weight is scaled once instead of each
//   sum. Otherwise the quotient is taken as acc * (1 / area), within 1e-13
//   of the true one, and where that lies within 1e-9 of a half the exact
//   division decides.
// Bilinear enlargement by factors such as 2, 4 or 8, where every one of
// those double operations is exact, runs in 16-bit integers instead
// (PlanIntegers), which give the same numbers.
#include "bitmap/vlresample_up.h"

// GCC 12 takes the deliberately undefined registers inside the AVX-512
// intrinsics for uninitialised variables; nothing of ours is concerned.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

#include "common/threadpool.h"

namespace {

#define VL_UP_TARGET __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))

bool HasAvx512() {
    static const bool has =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
        __builtin_cpu_supports("avx512vbmi");
    return has;
}

constexpr int kLanes = 8;   // doubles per register
constexpr int kBlock = 16;  // samples per byte store
constexpr int kWindow = 16; // samples a block of taps may span without a gather

// Memory aligned to a cache line, for the rows the kernels stream over.
struct TAlignedFree {
    void operator()(double* p) const { std::free(p); }
};
using TDoubles = std::unique_ptr<double[], TAlignedFree>;

TDoubles AllocDoubles(size_t n) {
    const size_t bytes = (n * sizeof(double) + 63) / 64 * 64;
    void* p = std::aligned_alloc(64, bytes == 0 ? 64 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return TDoubles(static_cast<double*>(p));
}

// A buffer a thread keeps from one enlargement to the next, so that calls
// repeated at one size touch no fresh pages (a page fault costs more than
// the arithmetic of its page). A buffer past 32 MB is given back after use.
struct TBuffer {
    TDoubles P;
    size_t Cap = 0;
    double* Get(size_t n) {
        if (n > Cap) {
            P = AllocDoubles(n);
            Cap = n;
        }
        return P.get();
    }
    void Trim() {
        if (Cap * sizeof(double) > (size_t{32} << 20)) {
            P.reset();
            Cap = 0;
        }
    }
};

// The tables of one job, shared read-only by the bands.
struct TPlan {
    int S = 0;    // samples of a destination row
    int Sp = 0;   // S rounded up to a whole number of blocks
    int K = 0;    // layers
    int Taps = 2; // 2 (x, x + 1) or 4 (x - 1 .. x + 2)
    int SrcSamples = 0;
    bool Exact = false; // the area is a power of two
    // Every quotient lies in 0 .. 255.5: all sizes are positive and the
    // bilinear fractions lie in 0 .. 1 (a convex mix of samples), or the
    // values are bicubic ones, limited to 0 .. 255 already.
    bool Bounded = false;
    double Area = 1, Inv = 1;
    // Per layer and tap, per sample: the weight of the tap.
    TBuffer CoefBuffer;
    double* Coef = nullptr;
    // Per layer, per sample: the x size of the segment (0 for padding).
    std::vector<double> SizeX;
    // Per layer and register of eight samples: the first source sample of
    // the window the taps are taken from, or -1 when they do not fit it.
    std::vector<int32_t> Base;
    // Per layer and tap, per sample: the tap's place in the window, and its
    // source sample (for the registers that gather).
    std::vector<uint8_t> Rel;
    std::vector<int32_t> Abs;
    // The steps along y of each destination row.
    struct TYStep {
        int Y;
        double Frac, Size;
        const double* K;
    };
    std::vector<TYStep> YSteps;
    std::vector<int> FirstY;             // dh + 1 entries
    std::vector<int> ColFirst, ColSteps; // the x steps of each column, while building
    std::vector<TVLUpSegment> Xs, Ys;    // the segments of both axes
    // The integer form of bilinear enlargement (see PlanIntegers): the x
    // fractions are multiples of 2^-IntKx, the y ones of 2^-IntKy.
    bool Int = false;
    int IntKx = 0, IntKy = 0, IntSp = 0; // IntSp: S rounded up to 32 samples
    std::vector<int32_t> IntBase;        // per 32 samples: the first source byte
    std::vector<uint8_t> IntIdx;         // per sample: the places of p(x), p(x + 1)
    std::vector<int8_t> IntW;            // per sample: the weights 2^kx - m, m
    std::vector<int> IntFy;              // per y step: fy * 2^IntKy
    // What the tables were built for.
    struct TKey {
        int Sw = 0, Sh = 0, Dw = 0, Dh = 0, Channels = 0;
        bool Bicubic = false;
        bool operator==(const TKey&) const = default;
    } Key;
};

void PlanIntegers(const TVLUpJob& job, TPlan& p);

void BuildPlan(const TVLUpJob& job, TPlan& p) {
    job.Axes(p.Xs, p.Ys);
    const int ch = job.Channels;
    p.S = job.Dw * ch;
    p.Sp = (p.S + kBlock - 1) / kBlock * kBlock;
    p.Taps = job.Bicubic ? 4 : 2;
    p.SrcSamples = job.Sw * ch;
    int e = 0;
    p.Area = job.Area;
    p.Inv = 1.0 / job.Area;
    p.Exact = std::frexp(job.Area, &e) == 0.5;

    // The steps of each destination column (segments that add anything):
    // those of column dx are colSteps[colFirst[dx] .. colFirst[dx + 1]).
    const int dw = job.Dw;
    std::vector<int>& colFirst = p.ColFirst;
    std::vector<int>& colSteps = p.ColSteps;
    colFirst.assign(static_cast<size_t>(dw) + 1, 0);
    colSteps.clear();
    {
        int dx = 0;
        for (size_t i = 0; i < p.Xs.size() && dx < dw; ++i) {
            const TVLUpSegment& sx = p.Xs[i];
            if (sx.Size != 0) colSteps.push_back(static_cast<int>(i));
            if (sx.EndsDest)
                colFirst[static_cast<size_t>(++dx)] = static_cast<int>(colSteps.size());
        }
        for (; dx < dw; ++dx)
            colFirst[static_cast<size_t>(dx) + 1] = static_cast<int>(colSteps.size());
    }
    p.K = 1;
    for (int dx = 0; dx < dw; ++dx)
        p.K = std::max(p.K,
                       colFirst[static_cast<size_t>(dx) + 1] - colFirst[static_cast<size_t>(dx)]);

    const size_t sp = static_cast<size_t>(p.Sp);
    const int taps = p.Taps;
    const size_t layerTaps = static_cast<size_t>(p.K) * taps;
    p.Coef = p.CoefBuffer.Get(layerTaps * sp);
    p.SizeX.assign(static_cast<size_t>(p.K) * sp, 0.0);
    p.Rel.assign(layerTaps * sp, 0);
    p.Abs.resize(layerTaps * sp);
    const size_t regs = sp / kLanes;
    p.Base.resize(static_cast<size_t>(p.K) * regs);
    const int sw = job.Sw;
    for (int j = 0; j < p.K; ++j) {
        double* coef = p.Coef + static_cast<size_t>(j) * taps * sp;
        int32_t* abs = p.Abs.data() + static_cast<size_t>(j) * taps * sp;
        double* sizeX = p.SizeX.data() + static_cast<size_t>(j) * sp;
        for (int dx = 0; dx < dw; ++dx) {
            const int first = colFirst[static_cast<size_t>(dx)];
            const int count = colFirst[static_cast<size_t>(dx) + 1] - first;
            // A column with fewer steps repeats its last one with zero weights.
            const bool real = j < count;
            const TVLUpSegment* sx =
                count == 0 ? nullptr
                           : &p.Xs[static_cast<size_t>(
                                 colSteps[static_cast<size_t>(first + std::min(j, count - 1))])];
            const int x = sx == nullptr ? 0 : sx->Src;
            const int xm1 = std::max(x - 1, 0), xp1 = std::min(x + 1, sw - 1),
                      xp2 = std::min(x + 2, sw - 1);
            int src[4];
            double w[4] = {0, 0, 0, 0};
            if (job.Bicubic) {
                src[0] = xm1, src[1] = x, src[2] = xp1, src[3] = xp2;
                if (real)
                    for (int t = 0; t < 4; ++t) w[t] = sx->K[t];
            } else {
                src[0] = x, src[1] = xp1;
                if (real) w[0] = 1 - sx->Frac, w[1] = sx->Frac;
            }
            for (int c = 0; c < ch; ++c) {
                const size_t s = static_cast<size_t>(dx) * ch + c;
                for (int t = 0; t < taps; ++t) {
                    coef[t * sp + s] = w[t];
                    abs[t * sp + s] = src[t] * ch + c;
                }
                sizeX[s] = real ? sx->Size : 0.0;
            }
        }
        // Samples past the row repeat the last one with zero weights, so
        // their taps stay inside the last window.
        for (size_t s = static_cast<size_t>(p.S); s < sp; ++s)
            for (int t = 0; t < taps; ++t) {
                coef[t * sp + s] = 0.0;
                abs[t * sp + s] = abs[t * sp + static_cast<size_t>(p.S) - 1];
            }
        // The window of each register: sixteen samples from its lowest tap.
        uint8_t* rel = p.Rel.data() + static_cast<size_t>(j) * taps * sp;
        for (size_t b = 0; b < regs; ++b) {
            int lo = p.SrcSamples, hi = 0;
            for (int t = 0; t < taps; ++t)
                for (size_t l = 0; l < kLanes; ++l) {
                    const int a = abs[t * sp + b * kLanes + l];
                    lo = std::min(lo, a);
                    hi = std::max(hi, a);
                }
            const bool fits = hi - lo < kWindow;
            p.Base[static_cast<size_t>(j) * regs + b] = fits ? lo : -1;
            if (fits)
                for (int t = 0; t < taps; ++t)
                    for (size_t l = 0; l < kLanes; ++l) {
                        const size_t o = t * sp + b * kLanes + l;
                        rel[o] = static_cast<uint8_t>(abs[o] - lo);
                    }
        }
    }

    // Bounded quotients (see TPlan::Bounded).
    bool bounded = true;
    for (const auto* axis : {&p.Xs, &p.Ys})
        for (const TVLUpSegment& g : *axis)
            if (g.Size < 0 || (!job.Bicubic && g.Size != 0 && !(g.Frac >= 0 && g.Frac <= 1)))
                bounded = false;
    p.Bounded = bounded;

    // The y steps of each destination row, in order.
    p.FirstY.assign(static_cast<size_t>(job.Dh) + 1, 0);
    p.YSteps.clear();
    int d = 0;
    for (const TVLUpSegment& sy : p.Ys) {
        if (d >= job.Dh) break;
        if (sy.Size != 0) p.YSteps.push_back({sy.Src, sy.Frac, sy.Size, sy.K});
        if (sy.EndsDest) p.FirstY[static_cast<size_t>(++d)] = static_cast<int>(p.YSteps.size());
    }
    for (; d < job.Dh; ++d)
        p.FirstY[static_cast<size_t>(d) + 1] = static_cast<int>(p.YSteps.size());
    PlanIntegers(job, p);
}

// The smallest k <= 4 with f * 2^k a whole number, for f in 0 .. 1; -1 if
// there is none.
int DyadicOrder(double f) {
    if (!(f >= 0 && f <= 1)) return -1;
    for (int k = 0; k <= 4; ++k) {
        const double t = f * (1 << k);
        if (t == std::floor(t)) return k;
    }
    return -1;
}

// Bilinear enlargement where every x fraction is a multiple of 2^-kx and
// every y fraction one of 2^-ky (factors 2, 4, 8 and the like), with
// kx + ky <= 7, one segment per destination column and row, and segment
// areas equal to the pixel area, a power of two. Then every double
// operation of the interpolation is exact: (1 - fx) p0 + fx p1 is
// Hx / 2^kx with Hx = (2^kx - mx) p0 + mx p1 below 2^12, the y mix is
// ((2^ky - my) Hx0 + my Hx1) / 2^(kx + ky) below 2^15, and the sum
// v * size / area is v itself. The same numbers come out of 16-bit integer
// arithmetic, rounded half to even at the end, which is what this plans.
void PlanIntegers(const TVLUpJob& job, TPlan& p) {
    p.Int = false;
    if (job.Bicubic || p.K != 1 || !p.Exact || !p.Bounded) return;
    for (int d = 0; d < job.Dh; ++d)
        if (p.FirstY[static_cast<size_t>(d) + 1] - p.FirstY[static_cast<size_t>(d)] != 1) return;
    int kx = 0, ky = 0;
    std::vector<double> sizesX, sizesY;
    auto note = [](std::vector<double>& sizes, double v) {
        if (std::find(sizes.begin(), sizes.end(), v) == sizes.end()) sizes.push_back(v);
        return sizes.size() <= 16;
    };
    for (const TVLUpSegment& g : p.Xs) {
        if (g.Size == 0) continue;
        const int k = DyadicOrder(g.Frac);
        if (k < 0 || !note(sizesX, g.Size)) return;
        kx = std::max(kx, k);
    }
    for (const TPlan::TYStep& st : p.YSteps) {
        const int k = DyadicOrder(st.Frac);
        if (k < 0 || !note(sizesY, st.Size)) return;
        ky = std::max(ky, k);
    }
    if (kx + ky > 7) return;
    for (double sx : sizesX)
        for (double sy : sizesY)
            if ((sx * sy) * p.Inv != 1.0) return;
    // Byte places within a 64-byte window of the source row per 32 samples.
    const size_t sp = static_cast<size_t>((p.S + 31) / 32 * 32);
    const int32_t* abs0 = p.Abs.data();
    const int32_t* abs1 = p.Abs.data() + p.Sp;
    const double* fx = p.Coef + p.Sp; // the weight of p(x + 1) is fx
    p.IntBase.resize(sp / 32);
    p.IntIdx.assign(sp * 2, 0);
    p.IntW.assign(sp * 2, 0);
    for (size_t b = 0; b < sp / 32; ++b) {
        int lo = p.SrcSamples, hi = 0;
        for (size_t s = b * 32; s < b * 32 + 32; ++s) {
            const size_t t = std::min(s, static_cast<size_t>(p.S) - 1);
            lo = std::min(lo, abs0[t]);
            hi = std::max(hi, abs1[t]);
        }
        if (hi - lo >= 64) return;
        p.IntBase[b] = lo;
        for (size_t s = b * 32; s < b * 32 + 32; ++s) {
            const bool real = s < static_cast<size_t>(p.S);
            const size_t t = real ? s : static_cast<size_t>(p.S) - 1;
            const int m = real ? static_cast<int>(fx[t] * (1 << kx)) : 0;
            p.IntIdx[2 * s] = static_cast<uint8_t>(abs0[t] - lo);
            p.IntIdx[2 * s + 1] = static_cast<uint8_t>(abs1[t] - lo);
            p.IntW[2 * s] = static_cast<int8_t>(real ? (1 << kx) - m : 0);
            p.IntW[2 * s + 1] = static_cast<int8_t>(m);
        }
    }
    p.IntFy.resize(p.YSteps.size());
    for (size_t i = 0; i < p.YSteps.size(); ++i)
        p.IntFy[i] = static_cast<int>(p.YSteps[i].Frac * (1 << ky));
    p.IntKx = kx;
    p.IntKy = ky;
    p.IntSp = static_cast<int>(sp);
    p.Int = true;
}

// --- kernels ----------------------------------------------------------------

// Clamp(v, 0, hi) as the scalar Clamp does it: min(v, hi) is v < hi ? v : hi
// and max(lo, u) is lo > u ? lo : u, so a -0.0 stays -0.0.
VL_UP_TARGET inline __m512d Clamp8(__m512d v, __m512d lo, __m512d hi) {
    return _mm512_max_pd(lo, _mm512_min_pd(v, hi));
}

// One source row along x, every layer: bilinear (1 - fx) p(x) + fx p(x + 1);
// bicubic ((k0 p(x - 1) + k1 p(x)) + k2 p(x + 1)) + k3 p(x + 2), limited to
// 0..255 and rounded half to even (exact by adding and taking away 2^52, the
// values being non-negative). `row` holds the samples as doubles with a
// window's worth of zeros after them.
// The samples of eight taps from a window of sixteen (lo, hi), by their
// places in it, or gathered from the row by their indexes.
VL_UP_TARGET inline __m512d WindowTap(__m512d lo, __m512d hi, const uint8_t* places) {
    const __m512i idx =
        _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(places)));
    return _mm512_permutex2var_pd(lo, idx, hi);
}

VL_UP_TARGET inline __m512d GatherTap(const double* row, const int32_t* indexes) {
    return _mm512_i32gather_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(indexes)), row,
                               8);
}

template <bool Cubic>
VL_UP_TARGET void RowAlongX(const TPlan& p, const double* row, double* out) {
    constexpr int taps = Cubic ? 4 : 2;
    const size_t sp = static_cast<size_t>(p.Sp);
    const __m512d zero = _mm512_setzero_pd(), vmax = _mm512_set1_pd(255.0),
                  two52 = _mm512_set1_pd(4503599627370496.0);
    const int regs = p.Sp / kLanes;
    for (int j = 0; j < p.K; ++j) {
        const double* coef = p.Coef + static_cast<size_t>(j) * taps * sp;
        const uint8_t* rel = p.Rel.data() + static_cast<size_t>(j) * taps * sp;
        const int32_t* abs = p.Abs.data() + static_cast<size_t>(j) * taps * sp;
        const int32_t* base = p.Base.data() + static_cast<size_t>(j) * regs;
        double* o = out + static_cast<size_t>(j) * sp;
        for (int b = 0; b < regs; ++b) {
            const size_t s = static_cast<size_t>(b) * kLanes;
            __m512d t0, t1, t2 = zero, t3 = zero;
            const int at = base[b];
            if (at >= 0) {
                const __m512d lo = _mm512_loadu_pd(row + at), hi = _mm512_loadu_pd(row + at + 8);
                t0 = WindowTap(lo, hi, rel + s);
                t1 = WindowTap(lo, hi, rel + sp + s);
                if constexpr (Cubic) {
                    t2 = WindowTap(lo, hi, rel + 2 * sp + s);
                    t3 = WindowTap(lo, hi, rel + 3 * sp + s);
                }
            } else {
                t0 = GatherTap(row, abs + s);
                t1 = GatherTap(row, abs + sp + s);
                if constexpr (Cubic) {
                    t2 = GatherTap(row, abs + 2 * sp + s);
                    t3 = GatherTap(row, abs + 3 * sp + s);
                }
            }
            __m512d v;
            if constexpr (Cubic) {
                v = _mm512_mul_pd(_mm512_load_pd(coef + s), t0);
                v = _mm512_add_pd(v, _mm512_mul_pd(_mm512_load_pd(coef + sp + s), t1));
                v = _mm512_add_pd(v, _mm512_mul_pd(_mm512_load_pd(coef + 2 * sp + s), t2));
                v = _mm512_add_pd(v, _mm512_mul_pd(_mm512_load_pd(coef + 3 * sp + s), t3));
                v = Clamp8(v, zero, vmax);
                v = _mm512_sub_pd(_mm512_add_pd(v, two52), two52);
            } else {
                v = _mm512_add_pd(_mm512_mul_pd(_mm512_load_pd(coef + s), t0),
                                  _mm512_mul_pd(_mm512_load_pd(coef + sp + s), t1));
            }
            _mm512_store_pd(o + s, v);
        }
    }
}

// The weights of one y step along y.
struct TYWeights {
    __m512d a, b;           // bilinear 1 - fy, fy
    __m512d k0, k1, k2, k3; // bicubic
};

VL_UP_TARGET inline TYWeights YWeights(const TPlan::TYStep& st) {
    return {_mm512_set1_pd(1 - st.Frac), _mm512_set1_pd(st.Frac), _mm512_set1_pd(st.K[0]),
            _mm512_set1_pd(st.K[1]),     _mm512_set1_pd(st.K[2]), _mm512_set1_pd(st.K[3])};
}

// The interpolation along y of eight samples at offset s of the x rows h:
// bilinear (1 - fy) h(y) + fy h(y + 1) from h[0], h[1]; bicubic from h[0]
// (row y - 1) .. h[3] (row y + 2), limited to 0..255.
template <bool Cubic>
VL_UP_TARGET inline __m512d AlongY(const double* const* h, size_t s, const TYWeights& w,
                                   __m512d zero, __m512d vmax) {
    if constexpr (Cubic) {
        __m512d v = _mm512_mul_pd(w.k0, _mm512_load_pd(h[0] + s));
        v = _mm512_add_pd(v, _mm512_mul_pd(w.k1, _mm512_load_pd(h[1] + s)));
        v = _mm512_add_pd(v, _mm512_mul_pd(w.k2, _mm512_load_pd(h[2] + s)));
        v = _mm512_add_pd(v, _mm512_mul_pd(w.k3, _mm512_load_pd(h[3] + s)));
        return Clamp8(v, zero, vmax);
    } else {
        return _mm512_add_pd(_mm512_mul_pd(w.a, _mm512_load_pd(h[0] + s)),
                             _mm512_mul_pd(w.b, _mm512_load_pd(h[1] + s)));
    }
}

// A mask of the lanes whose quotient q lies within 1e-9 of a half.
VL_UP_TARGET inline __mmask8 NearHalf(__m512d q, __m512d edge) {
    const __m512d d =
        _mm512_abs_pd(_mm512_reduce_pd(q, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    return _mm512_cmp_pd_mask(d, edge, _CMP_GT_OQ);
}

// Sixteen quotients rounded half to even, limited to 0..255, stored as
// bytes (only the first `n` when fewer are left).
VL_UP_TARGET inline void Store16(uint8_t* out, __m512d q0, __m512d q1, int n) {
    const __m256i i0 = _mm512_cvt_roundpd_epi32(q0, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256i i1 = _mm512_cvt_roundpd_epi32(q1, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512i z = _mm512_inserti64x4(_mm512_castsi256_si512(i0), i1, 1);
    z = _mm512_max_epi32(z, _mm512_setzero_si512());
    const __m128i b = _mm512_cvtusepi32_epi8(z);
    if (n >= kBlock)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
    else
        _mm_mask_storeu_epi8(out, static_cast<__mmask16>((1u << n) - 1), b);
}

// The same for quotients known to lie in 0 .. 255.5 (TPlan::Bounded): q +
// 2^52 holds Round(q) half to even in the low bits of its pattern, whose
// low bytes are gathered with one permute.
VL_UP_TARGET inline void StoreBounded16(uint8_t* out, __m512d q0, __m512d q1, int n) {
    const __m512d two52 = _mm512_set1_pd(4503599627370496.0);
    // Byte 8i of the pair of registers for i = 0 .. 15.
    const __m512i lowBytes =
        _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0x7870686058504840, 0x3830282018100800);
    const __m512i t0 = _mm512_castpd_si512(_mm512_add_pd(q0, two52));
    const __m512i t1 = _mm512_castpd_si512(_mm512_add_pd(q1, two52));
    const __m128i b = _mm512_castsi512_si128(_mm512_permutex2var_epi8(t0, lowBytes, t1));
    if (n >= kBlock)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b);
    else
        _mm_mask_storeu_epi8(out, static_cast<__mmask16>((1u << n) - 1), b);
}

template <bool Bounded>
VL_UP_TARGET inline void StoreQuotients(uint8_t* out, __m512d q0, __m512d q1, int n) {
    if constexpr (Bounded)
        StoreBounded16(out, q0, q1, n);
    else
        Store16(out, q0, q1, n);
}

// The quotients of two registers of sums: exact products when the area is a
// power of two (the weights were scaled already), else acc * (1 / area)
// with the exact division where a lane comes near a half.
template <bool Exact>
VL_UP_TARGET inline void Quotients(__m512d& q0, __m512d& q1, __m512d inv, __m512d area,
                                   __m512d edge) {
    if constexpr (!Exact) {
        const __m512d a0 = q0, a1 = q1;
        q0 = _mm512_mul_pd(a0, inv);
        q1 = _mm512_mul_pd(a1, inv);
        if ((NearHalf(q0, edge) | NearHalf(q1, edge)) != 0) {
            q0 = _mm512_div_pd(a0, area);
            q1 = _mm512_div_pd(a1, area);
        }
    }
}

// Samples s0 .. s1 of a destination row of one y step and one layer,
// straight to bytes. With Unit and Exact every weight is exactly 1 (whole
// factors that are powers of two), and multiplying by it is left out; with
// Unit alone every weight is within 1e-12 of the area (one segment per
// pixel), and the quotient is v but near halves.
template <bool Cubic, bool Exact, bool Unit, bool Bounded>
VL_UP_TARGET void RowOneStep(const TPlan& p, const double* const* h, const double* wgt,
                             const TPlan::TYStep& st, uint8_t* out, int s0, int s1) {
    const TYWeights w = YWeights(st);
    const __m512d zero = _mm512_setzero_pd(), vmax = _mm512_set1_pd(255.0);
    const __m512d inv = _mm512_set1_pd(p.Inv), area = _mm512_set1_pd(p.Area),
                  edge = _mm512_set1_pd(0.5 - 1e-9);
    for (int s = s0; s < s1; s += kBlock) {
        const size_t o = static_cast<size_t>(s);
        __m512d q0 = AlongY<Cubic>(h, o, w, zero, vmax);
        __m512d q1 = AlongY<Cubic>(h, o + kLanes, w, zero, vmax);
        if constexpr (!Exact && Unit) {
            // Every weight lies within 1e-12 of the area, so v itself is
            // within 3e-10 of the quotient v * w / area: it rounds alike
            // unless it lies near a half, where the exact quotient decides.
            if ((NearHalf(q0, edge) | NearHalf(q1, edge)) != 0) {
                q0 = _mm512_div_pd(_mm512_mul_pd(q0, _mm512_load_pd(wgt + o)), area);
                q1 = _mm512_div_pd(_mm512_mul_pd(q1, _mm512_load_pd(wgt + o + kLanes)), area);
            }
        } else {
            if constexpr (!Unit) {
                q0 = _mm512_mul_pd(q0, _mm512_load_pd(wgt + o));
                q1 = _mm512_mul_pd(q1, _mm512_load_pd(wgt + o + kLanes));
            }
            Quotients<Exact>(q0, q1, inv, area, edge);
        }
        StoreQuotients<Bounded>(out + s, q0, q1, p.S - s);
    }
}

// One layer of one y step into the sums: acc = v * w (First) or acc + v * w.
template <bool Cubic, bool First>
VL_UP_TARGET void AddStep(const TPlan& p, const double* const* h, const double* wgt,
                          const TYWeights& w, double* acc) {
    const __m512d zero = _mm512_setzero_pd(), vmax = _mm512_set1_pd(255.0);
    for (int s = 0; s < p.Sp; s += kLanes) {
        const size_t o = static_cast<size_t>(s);
        const __m512d t =
            _mm512_mul_pd(AlongY<Cubic>(h, o, w, zero, vmax), _mm512_load_pd(wgt + o));
        _mm512_store_pd(acc + o, First ? t : _mm512_add_pd(_mm512_load_pd(acc + o), t));
    }
}

template <bool Exact, bool Bounded>
VL_UP_TARGET void Settle(const TPlan& p, const double* acc, uint8_t* out) {
    const __m512d inv = _mm512_set1_pd(p.Inv), area = _mm512_set1_pd(p.Area),
                  edge = _mm512_set1_pd(0.5 - 1e-9);
    for (int s = 0; s < p.Sp; s += kBlock) {
        __m512d q0 = _mm512_load_pd(acc + s), q1 = _mm512_load_pd(acc + s + kLanes);
        Quotients<Exact>(q0, q1, inv, area, edge);
        StoreQuotients<Bounded>(out + s, q0, q1, p.S - s);
    }
}

// Converts a source row to doubles, followed by a window of zeros.
VL_UP_TARGET void RowToDoubles(const uint8_t* src, int n, double* out) {
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i v =
            _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        _mm512_storeu_pd(out + i, _mm512_cvtepi32_pd(_mm512_castsi512_si256(v)));
        _mm512_storeu_pd(out + i + 8, _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1)));
    }
    for (; i < n; ++i) out[i] = src[i];
    std::fill(out + n, out + n + kWindow, 0.0);
}

// The integer form (PlanIntegers). Along x, 32 samples at a time: the
// pairs p(x), p(x + 1) are picked from a 64-byte window of the source row
// and multiplied by their weight pairs and summed in one instruction.
VL_UP_TARGET void RowAlongXInt(const TPlan& p, const uint8_t* src, int16_t* out) {
    const int blocks = p.IntSp / 32;
    for (int b = 0; b < blocks; ++b) {
        const int at = p.IntBase[static_cast<size_t>(b)];
        const int avail = p.SrcSamples - at;
        const __mmask64 have = avail >= 64 ? ~__mmask64{0} : (__mmask64{1} << avail) - 1;
        const __m512i win = _mm512_maskz_loadu_epi8(have, src + at);
        const __m512i idx = _mm512_loadu_si512(p.IntIdx.data() + 64 * static_cast<size_t>(b));
        const __m512i w = _mm512_loadu_si512(p.IntW.data() + 64 * static_cast<size_t>(b));
        const __m512i pairs = _mm512_permutexvar_epi8(idx, win);
        _mm512_storeu_si512(out + 32 * static_cast<size_t>(b), _mm512_maddubs_epi16(pairs, w));
    }
}

// Along y for samples s0 .. s1 (multiples of 32): (2^ky - my) h0 + my h1,
// divided by 2^(kx + ky) rounding half to even, stored as bytes.
VL_UP_TARGET void RowOneStepInt(const TPlan& p, const int16_t* h0, const int16_t* h1, int my,
                                uint8_t* out, int s0, int s1) {
    const int k = p.IntKx + p.IntKy;
    const __m512i wa = _mm512_set1_epi16(static_cast<int16_t>((1 << p.IntKy) - my));
    const __m512i wb = _mm512_set1_epi16(static_cast<int16_t>(my));
    const __m512i one = _mm512_set1_epi16(k == 0 ? 0 : 1);
    const __m512i bias = _mm512_set1_epi16(static_cast<int16_t>(k == 0 ? 0 : (1 << (k - 1)) - 1));
    const __m128i shift = _mm_cvtsi32_si128(k);
    for (int s = s0; s < s1; s += 32) {
        const __m512i v = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_loadu_si512(h0 + s), wa),
                                           _mm512_mullo_epi16(_mm512_loadu_si512(h1 + s), wb));
        // (v + 2^(k-1) - 1 + odd(v >> k)) >> k is v / 2^k rounded half to
        // even (v >= 0, and below 2^15 with the bias).
        const __m512i odd = _mm512_and_si512(_mm512_srl_epi16(v, shift), one);
        const __m512i r = _mm512_srl_epi16(_mm512_add_epi16(_mm512_add_epi16(v, bias), odd), shift);
        const __m256i b = _mm512_cvtepi16_epi8(r);
        const int n = p.S - s;
        if (n >= 32)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + s), b);
        else
            _mm256_mask_storeu_epi8(out + s, static_cast<__mmask32>((uint64_t{1} << n) - 1), b);
    }
}

// The integer form for processors with AVX2 but not the AVX-512 kernels:
// the same sums along x one sample at a time, and along y sixteen samples
// a register.
void RowAlongXIntPlain(const TPlan& p, const uint8_t* src, int16_t* out) {
    const int blocks = p.IntSp / 32;
    const uint8_t* idx = p.IntIdx.data();
    const int8_t* wt = p.IntW.data();
    for (int b = 0; b < blocks; ++b, idx += 64, wt += 64, out += 32) {
        const uint8_t* w = src + p.IntBase[static_cast<size_t>(b)];
        for (int l = 0; l < 32; ++l)
            out[l] =
                static_cast<int16_t>(wt[2 * l] * w[idx[2 * l]] + wt[2 * l + 1] * w[idx[2 * l + 1]]);
    }
}

__attribute__((target("avx2"))) void RowOneStepIntAvx2(const TPlan& p, const int16_t* h0,
                                                       const int16_t* h1, int my, uint8_t* out,
                                                       int s0, int s1) {
    const int k = p.IntKx + p.IntKy;
    const __m256i wa = _mm256_set1_epi16(static_cast<int16_t>((1 << p.IntKy) - my));
    const __m256i wb = _mm256_set1_epi16(static_cast<int16_t>(my));
    const __m256i one = _mm256_set1_epi16(k == 0 ? 0 : 1);
    const __m256i bias = _mm256_set1_epi16(static_cast<int16_t>(k == 0 ? 0 : (1 << (k - 1)) - 1));
    const __m128i shift = _mm_cvtsi32_si128(k);
    // The last steps of 16 may lie wholly past the row (rows are planned in
    // steps of 32).
    for (int s = s0; s < s1 && s < p.S; s += 16) {
        const __m256i v = _mm256_add_epi16(
            _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h0 + s)), wa),
            _mm256_mullo_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(h1 + s)), wb));
        const __m256i odd = _mm256_and_si256(_mm256_srl_epi16(v, shift), one);
        const __m256i r = _mm256_srl_epi16(_mm256_add_epi16(_mm256_add_epi16(v, bias), odd), shift);
        // 0 .. 255 in every lane: the saturating pack is exact.
        const __m128i b =
            _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
        const int n = p.S - s;
        if (n >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + s), b);
        } else {
            alignas(16) uint8_t tail[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(tail), b);
            std::memcpy(out + s, tail, static_cast<size_t>(n));
        }
    }
}

// --- bands --------------------------------------------------------------------

// Scratch of one band: the x rows of the source rows in use (the rows of
// one step and one more, as rows come in ascending order and the oldest is
// replaced first), the segment weights of the last few y sizes, the sums
// and a converted source row.
struct TBand {
    struct TRow {
        int Y = -1;
        double* V = nullptr;
    };
    TRow Rows[5];
    int Slots = 5, Clock = 0;
    struct TWeights {
        double SizeY = -1;
        bool Unit = false;     // every weight is 1
        bool NearUnit = false; // every weight lies within 1e-12 of the area
        int Stamp = -1;        // the last group of rows that used it
        double* V = nullptr;
    };
    TWeights Weights[4];
    int WClock = 0;
    double *Acc = nullptr, *Src = nullptr;
};

// The band buffers of the calling thread.
struct TBandBuffers {
    TBuffer Rows[5], Weights[4], Acc, Src;
    void Trim() {
        for (TBuffer& b : Rows) b.Trim();
        for (TBuffer& b : Weights) b.Trim();
        Acc.Trim();
        Src.Trim();
    }
};

TBandBuffers& BandBuffers() {
    thread_local TBandBuffers buffers;
    return buffers;
}

template <bool Cubic>
void RunBand(const TVLUpJob& job, const TPlan& p, int d0, int d1) {
    TBand band;
    TBandBuffers& buffers = BandBuffers();
    const size_t layer = static_cast<size_t>(p.Sp);
    const size_t rowLen = static_cast<size_t>(p.K) * layer;
    band.Slots = Cubic ? 5 : 3;
    band.Acc = buffers.Acc.Get(layer);
    band.Src = buffers.Src.Get(static_cast<size_t>(p.SrcSamples) + kWindow);
    for (int i = 0; i < band.Slots; ++i) band.Rows[i].V = buffers.Rows[i].Get(rowLen);
    auto rowX = [&](int y) -> const double* {
        for (int i = 0; i < band.Slots; ++i)
            if (band.Rows[i].Y == y) return band.Rows[i].V;
        TBand::TRow& r = band.Rows[band.Clock++ % band.Slots];
        r.Y = y;
        RowToDoubles(job.SrcRows[y], p.SrcSamples, band.Src);
        RowAlongX<Cubic>(p, band.Src, r.V);
        return r.V;
    };
    // The weight of each sample of each layer for a y size: sizeX * sizeY,
    // and times 1 / area when that is exact.
    // An entry in use by the current group of rows (stamp) is never
    // replaced; a group uses at most four sizes.
    int stamp = 0;
    auto weights = [&](double sizeY) -> const TBand::TWeights& {
        for (auto& w : band.Weights)
            if (w.SizeY == sizeY) {
                w.Stamp = stamp;
                return w;
            }
        while (band.Weights[band.WClock % 4].Stamp == stamp) ++band.WClock;
        const int slot = band.WClock++ % 4;
        TBand::TWeights& w = band.Weights[slot];
        w.V = buffers.Weights[slot].Get(rowLen);
        w.SizeY = sizeY;
        w.Stamp = stamp;
        w.Unit = p.Exact;
        w.NearUnit = !p.Exact;
        for (size_t i = 0; i < rowLen; ++i) {
            const double v = p.SizeX[i] * sizeY;
            w.V[i] = p.Exact ? v * p.Inv : v;
            // Padding samples weigh 0; their bytes are never stored.
            if (i < static_cast<size_t>(p.S)) {
                if (w.V[i] != 1.0) w.Unit = false;
                if (!(std::fabs(v * p.Inv - 1.0) <= 1e-12)) w.NearUnit = false;
            }
        }
        if (p.K != 1) w.Unit = w.NearUnit = false;
        return w;
    };
    auto rowsOf = [&](int y, const double** h) {
        if constexpr (Cubic) {
            h[0] = rowX(std::max(y - 1, 0));
            h[1] = rowX(y);
            h[2] = rowX(std::min(y + 1, job.Sh - 1));
            h[3] = rowX(std::min(y + 2, job.Sh - 1));
        } else {
            h[0] = rowX(y);
            h[1] = rowX(std::min(y + 1, job.Sh - 1));
            h[2] = h[3] = nullptr;
        }
    };
    // Destination rows of one y step each from the same source row share
    // their x rows; they are settled together strip by strip, so the strips
    // of the x rows stay in the first-level cache.
    constexpr int kStrip = 512;
    auto single = [&](int d) {
        return p.K == 1 &&
               p.FirstY[static_cast<size_t>(d) + 1] - p.FirstY[static_cast<size_t>(d)] == 1;
    };
    for (int d = d0; d < d1;) {
        if (single(d)) {
            const int y = p.YSteps[static_cast<size_t>(p.FirstY[static_cast<size_t>(d)])].Y;
            auto stepOf = [&](int r) -> const TPlan::TYStep& {
                return p.YSteps[static_cast<size_t>(p.FirstY[static_cast<size_t>(r)])];
            };
            // The group: up to 16 rows on source row y, of at most 4 sizes.
            double sizes[4] = {stepOf(d).Size};
            int n = 1, distinct = 1;
            while (d + n < d1 && n < 16 && single(d + n) && stepOf(d + n).Y == y) {
                const double sz = stepOf(d + n).Size;
                if (std::find(sizes, sizes + distinct, sz) == sizes + distinct) {
                    if (distinct == 4) break;
                    sizes[distinct++] = sz;
                }
                ++n;
            }
            const double* h[4];
            rowsOf(y, h);
            ++stamp;
            const TBand::TWeights* ws[16];
            for (int r = 0; r < n; ++r) ws[r] = &weights(stepOf(d + r).Size);
            for (int s0 = 0; s0 < p.Sp; s0 += kStrip) {
                const int s1 = std::min(s0 + kStrip, p.Sp);
                for (int r = 0; r < n; ++r) {
                    const TPlan::TYStep& st = stepOf(d + r);
                    uint8_t* out = job.DstRows[d + r];
                    const double* w = ws[r]->V;
                    auto run = [&](auto exactC, auto unitC, auto boundedC) {
                        RowOneStep<Cubic, decltype(exactC)::value, decltype(unitC)::value,
                                   decltype(boundedC)::value>(p, h, w, st, out, s0, s1);
                    };
                    auto bounded = [&](auto exactC, auto unitC) {
                        if (p.Bounded)
                            run(exactC, unitC, std::true_type{});
                        else
                            run(exactC, unitC, std::false_type{});
                    };
                    if (ws[r]->Unit)
                        bounded(std::true_type{}, std::true_type{});
                    else if (p.Exact)
                        bounded(std::true_type{}, std::false_type{});
                    else if (ws[r]->NearUnit)
                        bounded(std::false_type{}, std::true_type{});
                    else
                        bounded(std::false_type{}, std::false_type{});
                }
            }
            d += n;
            continue;
        }
        uint8_t* out = job.DstRows[d];
        const int a = p.FirstY[static_cast<size_t>(d)], e = p.FirstY[static_cast<size_t>(d) + 1];
        if (a == e) std::memset(out, 0, static_cast<size_t>(p.S));
        for (int i = a; i < e; ++i) {
            const TPlan::TYStep& st = p.YSteps[static_cast<size_t>(i)];
            const double* h[4];
            rowsOf(st.Y, h);
            ++stamp;
            const double* w = weights(st.Size).V;
            const TYWeights yw = YWeights(st);
            for (int j = 0; j < p.K; ++j) {
                const double* hj[4];
                for (int t = 0; t < 4; ++t) hj[t] = h[t] == nullptr ? nullptr : h[t] + j * layer;
                if (i == a && j == 0)
                    AddStep<Cubic, true>(p, hj, w + j * layer, yw, band.Acc);
                else
                    AddStep<Cubic, false>(p, hj, w + j * layer, yw, band.Acc);
            }
            if (i == e - 1) {
                if (p.Exact)
                    p.Bounded ? Settle<true, true>(p, band.Acc, out)
                              : Settle<true, false>(p, band.Acc, out);
                else
                    p.Bounded ? Settle<false, true>(p, band.Acc, out)
                              : Settle<false, false>(p, band.Acc, out);
            }
        }
        ++d;
    }
    buffers.Trim();
}

// A band of the integer form: rows on one source row are settled together
// strip by strip, as in RunBand.
void RunBandInt(const TVLUpJob& job, const TPlan& p, int d0, int d1, bool wide) {
    TBandBuffers& buffers = BandBuffers();
    const size_t rowLen = static_cast<size_t>(p.IntSp) / 4 + 8; // doubles holding IntSp int16s
    struct TRow {
        int Y = -1;
        int16_t* V = nullptr;
    } rows[3];
    for (int i = 0; i < 3; ++i) rows[i].V = reinterpret_cast<int16_t*>(buffers.Rows[i].Get(rowLen));
    int clock = 0;
    auto rowX = [&](int y) -> const int16_t* {
        for (TRow& r : rows)
            if (r.Y == y) return r.V;
        TRow& r = rows[clock++ % 3];
        r.Y = y;
        if (wide)
            RowAlongXInt(p, job.SrcRows[y], r.V);
        else
            RowAlongXIntPlain(p, job.SrcRows[y], r.V);
        return r.V;
    };
    constexpr int kStrip = 1024;
    for (int d = d0; d < d1;) {
        const int first = p.FirstY[static_cast<size_t>(d)];
        const int y = p.YSteps[static_cast<size_t>(first)].Y;
        int n = 1;
        while (d + n < d1 && n < 16 &&
               p.YSteps[static_cast<size_t>(p.FirstY[static_cast<size_t>(d + n)])].Y == y)
            ++n;
        const int16_t* h0 = rowX(y);
        const int16_t* h1 = rowX(std::min(y + 1, job.Sh - 1));
        for (int s0 = 0; s0 < p.IntSp; s0 += kStrip) {
            const int s1 = std::min(s0 + kStrip, p.IntSp);
            for (int r = 0; r < n; ++r) {
                const int i = p.FirstY[static_cast<size_t>(d + r)];
                if (wide)
                    RowOneStepInt(p, h0, h1, p.IntFy[static_cast<size_t>(i)], job.DstRows[d + r],
                                  s0, s1);
                else
                    RowOneStepIntAvx2(p, h0, h1, p.IntFy[static_cast<size_t>(i)],
                                      job.DstRows[d + r], s0, s1);
            }
        }
        d += n;
    }
    buffers.Trim();
}

} // namespace

namespace {
std::atomic<int> gLevel{2};
} // namespace

void VLSetUpscaleKernelsForTests(int level) {
    gLevel = level;
}

bool VLUpscale8(const TVLUpJob& job) {
    // The AVX-512 kernels, or on AVX2 the integer form alone.
    const bool wide = HasAvx512() && gLevel >= 2;
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (!(wide || (avx2 && gLevel >= 1)) || (job.Channels != 1 && job.Channels != 3) ||
        job.Dw <= 0 || job.Dh <= 0 || job.Sw <= 0 || job.Sh <= 0)
        return false;
    // Sample counts and the tables' sizes stay far inside int and size_t
    // (rows of more samples than this take the general route).
    if (static_cast<int64_t>(job.Dw) * job.Channels > (int64_t{1} << 26) ||
        static_cast<int64_t>(job.Sw) * job.Channels > (int64_t{1} << 26))
        return false;
    // The tables are kept by the calling thread between calls, as the band
    // buffers are (see TBuffer).
    thread_local TPlan kept;
    TPlan& plan = kept; // the workers read the caller's tables
    const TPlan::TKey key{job.Sw, job.Sh, job.Dw, job.Dh, job.Channels, job.Bicubic};
    if (!(plan.Key == key)) {
        plan.Key = TPlan::TKey{};
        BuildPlan(job, plan);
        plan.Key = key;
    }
    if (!wide && !plan.Int) return false;
    // A window index must fit the byte tables.
    static_assert(kWindow <= 256);
    // At most Blocks threads at a time take the bands one by one; with four
    // bands a thread (of at least 32 rows each), a thread that starts late
    // or runs slowly on a busy machine holds up the others by a small band
    // only. Each band interpolates a row or two along x that its neighbour
    // does too.
    const int threads = std::max(1, std::min(job.Blocks, job.Dh));
    const int bands = threads == 1 ? 1 : std::max(threads, std::min(threads * 4, job.Dh / 32));
    auto band = [&](int b) {
        // Band b covers rows [b * Dh / bands, (b + 1) * Dh / bands).
        const int d0 = static_cast<int>(static_cast<int64_t>(b) * job.Dh / bands);
        const int d1 = static_cast<int>(static_cast<int64_t>(b + 1) * job.Dh / bands);
        if (plan.Int)
            RunBandInt(job, plan, d0, d1, wide);
        else if (job.Bicubic)
            RunBand<true>(job, plan, d0, d1);
        else
            RunBand<false>(job, plan, d0, d1);
    };
    if (bands > 1)
        TVLThreadPool::Instance().Run(bands, threads, band);
    else
        band(0);
    if (plan.CoefBuffer.Cap * sizeof(double) > (size_t{32} << 20)) kept = TPlan();
    return true;
}
