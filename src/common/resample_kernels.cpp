/*
 * Resamples rows and columns of 8-bit and 16-bit samples with integer arithmetic.
 * VLBuildContributions first turns a filter and a pair of sizes into a table holding, for every
 * destination position, its source indexes, fixed-point weights and divisor. The row and column
 * functions then multiply, add, divide and clamp from that table, so one table serves every line
 * of the same geometry. Each has a plain reference path, used when fast paths are disabled, and
 * faster paths that replace the division with a reciprocal or use vector instructions. These must
 * give the same samples as the reference path.
 */
#include "common/resample_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "common/settings.h"
#include "common/vl_math.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Returns the limit value 1 at zero, where the quotient itself would be 0 / 0.
double Sinc(double t) {
    if (t == 0.0) return 1.0;
    t *= kPi;
    return std::sin(t) / t;
}

// Mirrors an index at both ends of 0 .. size - 1, then limits it.
int MirrorIndex(int64_t j, int size) {
    if (j < 0) j = -j;
    if (j >= size) j = 2 * static_cast<int64_t>(size) - 1 - j;
    // One reflection may not be enough when the kernel is wider than the source: with size 2,
    // index 5 becomes -2 and is limited to 0.
    return static_cast<int>(Clamp<int64_t>(j, 0, size - 1));
}

// A reciprocal multiplier m = ceil(2^32 / w) gives floor(n / w) as
// (n * m) >> 32 exactly when n * (m * w - 2^32) < 2^32 for every n up to
// maxSum (the error term then never carries into the integer part).
uint64_t ExactMagic(int32_t divisor, int64_t maxSum) {
    if (divisor <= 0) return 0;
    const uint64_t w = static_cast<uint64_t>(divisor);
    // For w = 255 this gives m = 16843010 and an error e of 254, so sums up to about 16.9 million
    // divide exactly. For w = 256, m is 2^24 and e is 0. For w = 1, m is 2^32 and no longer fits
    // in 32 bits, which the vector code has to test for.
    const uint64_t m = ((uint64_t{1} << 32) + w - 1) / w;
    const uint64_t e = m * w - (uint64_t{1} << 32);
    // A result of 0 tells the callers to use the real division. Below 2^31 the later product of
    // sum and multiplier also stays within 64 bits.
    if (maxSum < 0 || maxSum >= (int64_t{1} << 31)) return 0;
    if (static_cast<uint64_t>(maxSum) * e >= (uint64_t{1} << 32)) return 0;
    return m;
}

// The reference division: truncation toward zero, then the sample range.
template <typename Acc>
inline int ReferenceSample(Acc sum, int32_t divisor, int maxValue) {
    Acc v = sum / divisor;
    // Filters with negative lobes can overshoot at sharp edges, so the quotient may lie outside
    // the sample range on either side.
    return static_cast<int>(v < 0 ? 0 : (v > maxValue ? maxValue : v));
}

// The fast division; equal to ReferenceSample whenever magic != 0 (a
// non-positive sum truncates to a value the clamp turns into 0).
template <typename Acc>
inline int FastSample(Acc sum, uint64_t magic, int maxValue) {
    if (sum <= 0) return 0;
    uint64_t q = (static_cast<uint64_t>(sum) * magic) >> 32;
    return static_cast<int>(q > static_cast<uint64_t>(maxValue) ? maxValue : q);
}

// Channels is a template argument so that the inner loops have a fixed length. Acc must hold the
// full weighted sum before the division. The destination is written while the source is still
// being read, so the two rows must not overlap.
template <typename T, typename Acc, int Channels>
void ConvolveRowT(const T* src, T* dst, const TVLContributions& c, int maxValue, bool fast) {
    for (int i = 0; i < c.DstSize; ++i) {
        Acc s[Channels] = {};
        const int first = c.First[i], last = c.First[i + 1];
        for (int k = first; k < last; ++k) {
            const T* p = src + static_cast<size_t>(c.Index[k]) * Channels;
            const Acc w = c.Weight[k];
            for (int ch = 0; ch < Channels; ++ch) s[ch] += w * p[ch];
        }
        T* out = dst + static_cast<size_t>(i) * Channels;
        const uint64_t magic = c.Magic[i];
        if (fast && magic != 0) {
            for (int ch = 0; ch < Channels; ++ch)
                out[ch] = static_cast<T>(FastSample<Acc>(s[ch], magic, maxValue));
        } else {
            for (int ch = 0; ch < Channels; ++ch)
                out[ch] = static_cast<T>(ReferenceSample<Acc>(s[ch], c.Divisor[i], maxValue));
        }
    }
}

// The setting is read once per row. A channel count other than 1, 3 or 4 leaves the destination
// untouched.
template <typename T, typename Acc>
void ConvolveRowDispatch(const T* src, T* dst, int channels, const TVLContributions& c,
                         int maxValue) {
    const bool fast = !VLFastPathsDisabled();
    switch (channels) {
    case 1:
        ConvolveRowT<T, Acc, 1>(src, dst, c, maxValue, fast);
        break;
    case 3:
        ConvolveRowT<T, Acc, 3>(src, dst, c, maxValue, fast);
        break;
    case 4:
        ConvolveRowT<T, Acc, 4>(src, dst, c, maxValue, fast);
        break;
    default:
        break;
    }
}

// Reference: one sample at a time, straight from the formula.
template <typename T, typename Acc>
void ConvolveColumnReference(const T* const* rows, T* dst, int samples, const TVLContributions& c,
                             int y, int maxValue) {
    // y is a destination position of the table, and rows must hold a valid pointer for each source
    // index that position uses.
    const int first = c.First[y], last = c.First[y + 1];
    for (int x = 0; x < samples; ++x) {
        Acc s = 0;
        for (int k = first; k < last; ++k) s += static_cast<Acc>(c.Weight[k]) * rows[c.Index[k]][x];
        dst[x] = static_cast<T>(ReferenceSample<Acc>(s, c.Divisor[y], maxValue));
    }
}

// Fast: whole-row accumulators, one contributing row at a time, so the inner
// loop is a straight multiply-add over contiguous memory.
template <typename T, typename Acc>
void ConvolveColumnFast(const T* const* rows, T* dst, int samples, const TVLContributions& c, int y,
                        int maxValue, std::vector<Acc>& acc) {
    const int first = c.First[y], last = c.First[y + 1];
    // Clears the sums left by the previous row. The caller's vector is reused so that its memory
    // need not be allocated again for each row. Integer sums do not depend on the order of
    // addition, so working row by row gives the same totals as the reference.
    acc.assign(static_cast<size_t>(samples), 0);
    Acc* a = acc.data();
    for (int k = first; k < last; ++k) {
        const T* r = rows[c.Index[k]];
        const Acc w = c.Weight[k];
        for (int x = 0; x < samples; ++x) a[x] += w * r[x];
    }
    const uint64_t magic = c.Magic[y];
    if (magic != 0) {
        for (int x = 0; x < samples; ++x)
            dst[x] = static_cast<T>(FastSample<Acc>(a[x], magic, maxValue));
    } else {
        const int32_t d = c.Divisor[y];
        for (int x = 0; x < samples; ++x)
            dst[x] = static_cast<T>(ReferenceSample<Acc>(a[x], d, maxValue));
    }
}

#if defined(__SSE2__)
// Four exact quotients floor(s / w) clamped to 0..255 from a reciprocal m
// below 2^32 (see ExactMagic): negative sums become 0 first.
inline __m128i MagicDivide4(__m128i s, __m128i m) {
    // The arithmetic shift makes an all-ones mask of each negative lane, which the and-not clears.
    // The upper limit is not applied here; it comes from the saturating packs in the callers.
    s = _mm_andnot_si128(_mm_srai_epi32(s, 31), s);
    // The multiply takes only lanes 0 and 2. Lanes 1 and 3 are shifted down for a second multiply,
    // and their quotients are moved back up before the two halves are joined.
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(s, m), 32);
    const __m128i odd =
        _mm_slli_epi64(_mm_srli_epi64(_mm_mul_epu32(_mm_srli_epi64(s, 32), m), 32), 32);
    return _mm_or_si128(even, odd);
}

// 24-bit rows along x (SSSE3): each pair of taps is one multiply-add over
// the blue, green and red 16-bit samples of two pixels. A run of consecutive
// taps is read eight bytes (two pixels) at a time and shuffled into order;
// the mirrored taps at the edges are gathered pixel by pixel.
__attribute__((target("ssse3"))) void ConvolveRow3Ssse3(const uint8_t* src, uint8_t* dst,
                                                        const TVLContributions& c) {
    thread_local std::vector<uint8_t> padded;
    const size_t bytes = static_cast<size_t>(c.SrcSize) * 3;
    // The loads below read past the pixels they need: an eight-byte load at the last pixel runs
    // five bytes beyond the row. Working on a padded copy keeps such reads inside owned memory.
    // What the extra bytes hold does not matter, since they are shuffled out, weighted by 0 or
    // land in the ignored fourth lane.
    padded.resize(bytes + 32);
    std::memcpy(padded.data(), src, bytes);
    const uint8_t* s = padded.data();
    const __m128i zero = _mm_setzero_si128();
    // Bytes b0 g0 r0 b1 g1 r1 as 16-bit lanes b0 b1 g0 g1 r0 r1 0 0.
    const __m128i order = _mm_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, -1, -1, -1, -1);
    for (int i = 0; i < c.DstSize; ++i) {
        __m128i acc = zero;
        // A start of zero or more means the taps are consecutive source pixels, so pair p begins
        // six bytes after pair p - 1. Otherwise the stored pair indexes are used.
        const int start = c.RunStart[static_cast<size_t>(i)];
        const int p0 = c.PairFirst[i], p1 = c.PairFirst[i + 1];
        if (start >= 0) {
            const uint8_t* base = s + static_cast<size_t>(start) * 3;
            for (int p = p0; p < p1; ++p) {
                const __m128i px = _mm_loadl_epi64(
                    reinterpret_cast<const __m128i*>(base + static_cast<size_t>(p - p0) * 6));
                acc = _mm_add_epi32(acc, _mm_madd_epi16(_mm_shuffle_epi8(px, order),
                                                        _mm_set1_epi32(c.PairWeight[p])));
            }
        } else {
            for (int p = p0; p < p1; ++p) {
                int32_t a, b;
                std::memcpy(&a, s + static_cast<size_t>(c.PairIndex0[p]) * 3, 4);
                std::memcpy(&b, s + static_cast<size_t>(c.PairIndex1[p]) * 3, 4);
                // Interleaving puts the same channel of both pixels side by side, the lane order
                // the shuffle produces above, so one packed weight pair serves both branches.
                __m128i ab = _mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
                ab = _mm_unpacklo_epi8(ab, zero);
                acc = _mm_add_epi32(acc, _mm_madd_epi16(ab, _mm_set1_epi32(c.PairWeight[p])));
            }
        }
        uint8_t* out = dst + static_cast<size_t>(i) * 3;
        const uint64_t magic = c.Magic[i];
        // The vector division takes a 32-bit multiplier. A divisor of 1 has the multiplier 2^32,
        // whose low half is 0, and must take the scalar path below.
        if (magic != 0 && magic < (uint64_t{1} << 32)) {
            // All three quotients at once; the fourth lane is ignored.
            const __m128i q = MagicDivide4(
                acc, _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(magic))));
            const uint32_t bgr = static_cast<uint32_t>(
                _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), q)));
            // Stored byte by byte, because a four-byte store would overwrite the next pixel's
            // place and run past the end of the row at the last one.
            out[0] = static_cast<uint8_t>(bgr);
            out[1] = static_cast<uint8_t>(bgr >> 8);
            out[2] = static_cast<uint8_t>(bgr >> 16);
            continue;
        }
        alignas(16) int32_t sum[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(sum), acc);
        if (magic != 0) {
            for (int ch = 0; ch < 3; ++ch)
                out[ch] = static_cast<uint8_t>(FastSample<int32_t>(sum[ch], magic, 255));
        } else {
            for (int ch = 0; ch < 3; ++ch)
                out[ch] =
                    static_cast<uint8_t>(ReferenceSample<int32_t>(sum[ch], c.Divisor[i], 255));
        }
    }
}

// The row function above is compiled for SSSE3 whatever the rest of the build targets, so the
// processor has to be asked before it is called. The answer is kept after the first call.
bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

// 8-bit samples along the other axis: two contributing rows per multiply-add
// over sixteen samples at a time, into whole-row accumulators.
void ConvolveColumn8Sse2(const uint8_t* const* rows, uint8_t* dst, int samples,
                         const TVLContributions& c, int y, std::vector<int32_t>& acc) {
    acc.assign(static_cast<size_t>(samples) + 16, 0);
    int32_t* a = acc.data();
    const __m128i zero = _mm_setzero_si128();
    // The part handled in blocks of sixteen: 100 samples give 96 here and leave 4 for the scalar
    // loops.
    const int vec = samples & ~15;
    for (int p = c.PairFirst[y]; p < c.PairFirst[y + 1]; ++p) {
        const uint8_t* r0 = rows[c.PairIndex0[p]];
        const uint8_t* r1 = rows[c.PairIndex1[p]];
        const int32_t pw = c.PairWeight[p];
        const __m128i w = _mm_set1_epi32(pw);
        for (int x = 0; x < vec; x += 16) {
            const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
            const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
            // Interleaving the two rows puts r0[x] next to r1[x], so each multiply-add lane is w0
            // * r0[x] + w1 * r1[x]. The four results hold samples x to x + 15 in order.
            const __m128i lo = _mm_unpacklo_epi8(v0, v1), hi = _mm_unpackhi_epi8(v0, v1);
            __m128i* ap = reinterpret_cast<__m128i*>(a + x);
            _mm_storeu_si128(ap + 0, _mm_add_epi32(_mm_loadu_si128(ap + 0),
                                                   _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w)));
            _mm_storeu_si128(ap + 1, _mm_add_epi32(_mm_loadu_si128(ap + 1),
                                                   _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w)));
            _mm_storeu_si128(ap + 2, _mm_add_epi32(_mm_loadu_si128(ap + 2),
                                                   _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w)));
            _mm_storeu_si128(ap + 3, _mm_add_epi32(_mm_loadu_si128(ap + 3),
                                                   _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w)));
        }
        // Unpacks the weights for the tail. The casts through int16_t restore the sign of a
        // negative weight.
        const int32_t w0 = static_cast<int16_t>(pw & 0xFFFF), w1 = static_cast<int16_t>(pw >> 16);
        for (int x = vec; x < samples; ++x) a[x] += w0 * r0[x] + w1 * r1[x];
    }
    const uint64_t magic = c.Magic[y];
    if (magic != 0 && magic < (uint64_t{1} << 32)) {
        const __m128i m = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(magic)));
        for (int x = 0; x < vec; x += 16) {
            const __m128i* ap = reinterpret_cast<const __m128i*>(a + x);
            const __m128i q0 = MagicDivide4(_mm_loadu_si128(ap + 0), m);
            const __m128i q1 = MagicDivide4(_mm_loadu_si128(ap + 1), m);
            const __m128i q2 = MagicDivide4(_mm_loadu_si128(ap + 2), m);
            const __m128i q3 = MagicDivide4(_mm_loadu_si128(ap + 3), m);
            // The packs keep the sample order and saturate, which limits overshooting quotients to
            // 255.
            const __m128i bytes =
                _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), bytes);
        }
        for (int x = vec; x < samples; ++x)
            dst[x] = static_cast<uint8_t>(FastSample<int32_t>(a[x], magic, 255));
    } else if (magic != 0) {
        for (int x = 0; x < samples; ++x)
            dst[x] = static_cast<uint8_t>(FastSample<int32_t>(a[x], magic, 255));
    } else {
        const int32_t d = c.Divisor[y];
        for (int x = 0; x < samples; ++x)
            dst[x] = static_cast<uint8_t>(ReferenceSample<int32_t>(a[x], d, 255));
    }
}
#endif

} // namespace

// Relies on the numeric order of the enumeration: values 1 to 8 have a kernel below, and any other
// filter gets weight 0 and support 0.
bool VLIsKernelFilter(TResampleFilter filter) {
    return filter >= rfTriangle && filter <= rfLinear;
}

// x is the distance from the sampling centre in kernel units. The result is not normalised to a
// peak of 1 (rfBell gives 0.75 at 0). rfLanczos3 and rfMitchell go negative away from the centre,
// which is why the sums need clamping.
double VLResampleKernel(TResampleFilter filter, double x) {
    const double a = std::fabs(x);
    switch (filter) {
    case rfTriangle:
        return a < 1.0 ? 1.0 - a : 0.0;
    case rfHermite:
        return a < 1.0 ? (2.0 * a - 3.0) * a * a + 1.0 : 0.0;
    case rfBell:
        if (a < 0.5) return 0.75 - a * a;
        if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
        return 0.0;
    case rfBSpline:
        if (a < 1.0) return a * a * a / 2.0 - a * a + 2.0 / 3.0;
        if (a < 2.0) return (2.0 - a) * (2.0 - a) * (2.0 - a) / 6.0;
        return 0.0;
    case rfLanczos3:
        return a < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
    case rfMitchell:
        if (a < 1.0) return (7.0 * a * a * a - 12.0 * a * a + 16.0 / 3.0) / 6.0;
        if (a < 2.0) return (-7.0 / 3.0 * a * a * a + 12.0 * a * a - 20.0 * a + 32.0 / 3.0) / 6.0;
        return 0.0;
    case rfNearest:
        // Open on one side so that a tie picks a single sample: for a centre of 2.5, index 2 has
        // distance 0.5 and counts, while index 3 has -0.5 and does not.
        return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0;
    case rfLinear:
        if (x >= -1.0 && x < 0.0) return x + 1.0;
        if (x >= 0.0 && x < 1.0) return 1.0 - x;
        return 0.0;
    default:
        return 0.0;
    }
}

// The half-width outside which the kernel is 0. It may be wider than needed, as for rfNearest,
// because the table builder drops zero weights.
double VLResampleSupport(TResampleFilter filter) {
    switch (filter) {
    case rfTriangle:
    case rfHermite:
    case rfNearest:
    case rfLinear:
        return 1.0;
    case rfBell:
        return 1.5;
    case rfBSpline:
    case rfMitchell:
        return 2.0;
    case rfLanczos3:
        return 3.0;
    default:
        return 0.0;
    }
}

// Example: 9 source and 5 destination samples with rfTriangle give f = 0.5. Position 1 has centre
// 2 and width 2, so indexes 0 to 4 are tried. Their weights are 0, 64, 128, 64, 0; the zeros are
// dropped, leaving a run from index 1 with divisor 256. A size of zero or less returns the table
// without entries.
TVLContributions VLBuildContributions(int srcSize, int dstSize, TResampleFilter filter,
                                      int maxValue) {
    TVLContributions c;
    if (srcSize <= 0 || dstSize <= 0) return c;
    c.SrcSize = srcSize;
    c.DstSize = dstSize;
    const double support = VLResampleSupport(filter);
    // The scale maps the first and last samples onto each other: 5 to 9 samples gives f = 2, and
    // position 8 has centre 4. That form would divide by zero or give a zero scale when either
    // size is 1, so the plain ratio is used then.
    const double f = (srcSize == 1 || dstSize == 1)
                         ? static_cast<double>(dstSize) / srcSize
                         : static_cast<double>(dstSize - 1) / (srcSize - 1);
    c.First.reserve(static_cast<size_t>(dstSize) + 1);
    c.Divisor.resize(static_cast<size_t>(dstSize));
    c.Magic.resize(static_cast<size_t>(dstSize));
    c.MaxSum.resize(static_cast<size_t>(dstSize));
    for (int i = 0; i < dstSize; ++i) {
        c.First.push_back(static_cast<int32_t>(c.Index.size()));
        const double centre = i / f;
        // When shrinking, the kernel is stretched by 1 / f to cover all the source samples that
        // fall on one destination sample. The weights are multiplied by f in turn, so their total
        // stays near 256.
        const double width = f >= 1.0 ? support : support / f;
        const int64_t lo = static_cast<int64_t>(std::floor(centre - width));
        const int64_t hi = static_cast<int64_t>(std::ceil(centre + width));
        int32_t sum = 0;
        int64_t positive = 0;
        for (int64_t j = lo; j <= hi; ++j) {
            const double d = centre - static_cast<double>(j);
            const int w = f >= 1.0 ? Round(VLResampleKernel(filter, d) * 256.0)
                                   : Round(VLResampleKernel(filter, d * f) * 256.0 * f);
            if (w == 0) continue;
            c.Index.push_back(MirrorIndex(j, srcSize));
            c.Weight.push_back(w);
            sum += w;
            if (w > 0) positive += w;
        }
        // Dividing by the actual sum of the rounded weights, not by a nominal 256, keeps a flat
        // area at its exact value. The 256 for a zero sum only prevents a division by zero.
        c.Divisor[i] = sum == 0 ? 256 : sum;
        // The largest sum possible: full-scale samples under the positive weights and zeros under
        // the negative ones. The multiplier is proved exact up to this bound, so maxValue must
        // match the sample type the table is used with.
        c.MaxSum[i] = positive * maxValue;
        c.Magic[i] = ExactMagic(c.Divisor[i], c.MaxSum[i]);
    }
    // A closing entry, so that First[i + 1] is valid for the last position too.
    c.First.push_back(static_cast<int32_t>(c.Index.size()));
    c.PairFirst.reserve(static_cast<size_t>(dstSize) + 1);
    for (int i = 0; i < dstSize; ++i) {
        c.PairFirst.push_back(static_cast<int32_t>(c.PairWeight.size()));
        // Groups the taps in twos for the multiply-add instructions. An odd last tap is paired
        // with itself at weight 0, so the second index stays valid and adds nothing.
        for (int k = c.First[i]; k < c.First[i + 1]; k += 2) {
            const bool odd = k + 1 >= c.First[i + 1];
            const int32_t w0 = c.Weight[k], w1 = odd ? 0 : c.Weight[k + 1];
            c.PairIndex0.push_back(c.Index[k]);
            c.PairIndex1.push_back(odd ? c.Index[k] : c.Index[k + 1]);
            // The first weight goes in the low 16 bits and the second in the high 16: 64 and 128
            // become 0x00800040. The mask stops a negative first weight from spilling into the
            // second.
            c.PairWeight.push_back(static_cast<int32_t>((static_cast<uint32_t>(w0) & 0xFFFF) |
                                                        (static_cast<uint32_t>(w1) << 16)));
        }
    }
    c.PairFirst.push_back(static_cast<int32_t>(c.PairWeight.size()));
    // -1 marks positions whose indexes are not consecutive. In the example above, position 0 has
    // the indexes 1, 0, 1 after mirroring and therefore keeps -1.
    c.RunStart.assign(static_cast<size_t>(dstSize), -1);
    for (int i = 0; i < dstSize; ++i) {
        bool run = c.First[i + 1] > c.First[i];
        for (int k = c.First[i] + 1; k < c.First[i + 1] && run; ++k)
            run = c.Index[k] == c.Index[k - 1] + 1;
        if (run) c.RunStart[static_cast<size_t>(i)] = c.Index[c.First[i]];
    }
    return c;
}

// src must hold SrcSize and dst DstSize pixels of the given channel count, and the table must have
// been built with a maxValue of at least 255.
void VLConvolveRow8(const uint8_t* src, uint8_t* dst, int channels, const TVLContributions& c) {
#if defined(__SSE2__)
    if (channels == 3 && !VLFastPathsDisabled()) {
        if (HasSsse3()) {
            ConvolveRow3Ssse3(src, dst, c);
            return;
        }
    }
#endif
    ConvolveRowDispatch<uint8_t, int32_t>(src, dst, channels, c, 255);
}

void VLConvolveRow16(const uint16_t* src, uint16_t* dst, int channels, const TVLContributions& c) {
    // 64-bit sums leave ample room for 16-bit samples times their weights.
    ConvolveRowDispatch<uint16_t, int64_t>(src, dst, channels, c, 65535);
}

// Produces destination row y. Samples are treated independently, so for interleaved pixels the
// count is width times channels. The scratch vector holds the running sums, is overwritten on each
// call and is not used by the reference path.
void VLConvolveColumn8(const uint8_t* const* rows, uint8_t* dst, int samples,
                       const TVLContributions& c, int y, std::vector<int32_t>& scratch) {
    if (VLFastPathsDisabled())
        ConvolveColumnReference<uint8_t, int32_t>(rows, dst, samples, c, y, 255);
    else
#if defined(__SSE2__)
        ConvolveColumn8Sse2(rows, dst, samples, c, y, scratch);
#else
        ConvolveColumnFast<uint8_t, int32_t>(rows, dst, samples, c, y, 255, scratch);
#endif
}

void VLConvolveColumn16(const uint16_t* const* rows, uint16_t* dst, int samples,
                        const TVLContributions& c, int y, std::vector<int64_t>& scratch) {
    if (VLFastPathsDisabled())
        ConvolveColumnReference<uint16_t, int64_t>(rows, dst, samples, c, y, 65535);
    else
        ConvolveColumnFast<uint16_t, int64_t>(rows, dst, samples, c, y, 65535, scratch);
}
