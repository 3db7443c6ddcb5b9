// AVX2 and AVX-512 twins of the reduction row kernels (see
// vlresample_down_kernels.h). All arithmetic here is on integers, so the
// results are those of the plain loops exactly: sums of bytes in 16-bit lanes
// (which the callers keep from overflowing) and the exact multiply-high
// divisions the plans have checked.
#include "bitmap/vlresample_down_kernels.h"

#if defined(VL_DOWN_X86)

#include <immintrin.h>

#include <algorithm>
#include <cstring>

bool VLDownHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

bool VLDownHasAvx512() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return has;
}

namespace {

// Byte shuffles that gather the blue and green samples of the first n
// pixels of a 16-byte load into the two halves (blue in bytes 0..7, green in
// 8..15) and the red samples into bytes 0..7, zeros elsewhere, so that one
// sum of absolute differences against zero adds each channel. The pair
// forms hold the masks of two pixels of n0 and n1 taps in the two halves of
// a 32-byte register, with the multipliers of their means.
struct TGatherMasks {
    alignas(16) uint8_t BlueGreen[6][16];
    alignas(16) uint8_t Red[6][16];
    alignas(32) uint8_t PairBlueGreen[6][6][32];
    alignas(32) uint8_t PairRed[6][6][32];
    alignas(32) uint16_t PairMul[6][6][16];
    alignas(16) uint8_t Gray[17][16]; // all ones in the first n bytes
    TGatherMasks() {
        for (int n = 0; n <= 5; ++n)
            for (int k = 0; k < 16; ++k) {
                const int j = k & 7;
                BlueGreen[n][k] = j < n ? static_cast<uint8_t>(3 * j + (k >> 3)) : 0x80;
                Red[n][k] = k < n ? static_cast<uint8_t>(3 * k + 2) : 0x80;
            }
        uint16_t mul[6];
        for (int n = 0; n <= 5; ++n) mul[n] = VLMeanDivisor(n).Mul16;
        for (int n0 = 0; n0 <= 5; ++n0)
            for (int n1 = 0; n1 <= 5; ++n1)
                for (int k = 0; k < 16; ++k) {
                    PairBlueGreen[n0][n1][k] = BlueGreen[n0][k];
                    PairBlueGreen[n0][n1][16 + k] = BlueGreen[n1][k];
                    PairRed[n0][n1][k] = Red[n0][k];
                    PairRed[n0][n1][16 + k] = Red[n1][k];
                    PairMul[n0][n1][k] = mul[k < 8 ? n0 : n1];
                }
        for (int n = 0; n <= 16; ++n)
            for (int k = 0; k < 16; ++k) Gray[n][k] = k < n ? 0xFF : 0x00;
    }
};

const TGatherMasks& Masks() {
    static const TGatherMasks m;
    return m;
}

// The three means of one pixel with a run of n taps from `p`; stores four
// bytes, the fourth being the next pixel's, which is written after it.
__attribute__((target("avx2"))) inline void BoxPixel3(const uint8_t* p, int n, uint16_t mul,
                                                      uint8_t* out) {
    const TGatherMasks& m = Masks();
    const __m128i zero = _mm_setzero_si128();
    const __m128i pick = _mm_setr_epi8(0, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i bg = _mm_sad_epu8(
        _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(m.BlueGreen[n]))),
        zero);
    const __m128i r = _mm_sad_epu8(
        _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(m.Red[n]))), zero);
    // The sums in 16-bit lanes 0, 2 and 4, then their quotients.
    const __m128i q =
        _mm_mulhi_epu16(_mm_packs_epi32(bg, r), _mm_set1_epi16(static_cast<int16_t>(mul)));
    const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(q, pick)));
    std::memcpy(out, &bytes, 4);
}

// R source rows through the horizontal box pass at once: the plan of each
// destination (its run, masks and multiplier) is read once for all of them,
// and the R rows are read side by side, which keeps more of the memory
// system busy than one row after another.
template <int R>
__attribute__((target("avx2"))) void BoxRows3(const uint8_t* const* rows, uint8_t* const* dests,
                                              const TVLContributions& c, const TVLBoxAxis& ax) {
    const TGatherMasks& m = Masks();
    const __m256i zero = _mm256_setzero_si256();
    const __m256i pick =
        _mm256_setr_epi8(0, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, -1,
                         -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const uint8_t* fast = ax.Fast3.data();
    const int32_t* start = ax.Start.data();
    const int32_t* count = ax.Count.data();
    // One destination on its own: a run whose 16 bytes would reach past the
    // row's end is read from a padded copy of the row's tail; mirrored or
    // unequal taps take the general formula.
    const size_t rowBytes = static_cast<size_t>(c.SrcSize) * 3;
    auto single = [&](int j) {
        const uint16_t mul = ax.Mul16[static_cast<size_t>(j)];
        for (int k = 0; k < R; ++k) {
            const uint8_t* row = rows[k];
            uint8_t* o = dests[k] + static_cast<size_t>(j) * 3;
            if (fast[j]) {
                BoxPixel3(row + static_cast<size_t>(start[j]) * 3, count[j], mul, o);
            } else if (start[j] >= 0 && count[j] >= 2 && count[j] <= 5 && mul != 0) {
                alignas(16) uint8_t tail[16] = {};
                const size_t from = static_cast<size_t>(start[j]) * 3;
                std::memcpy(tail, row + from, std::min<size_t>(16, rowBytes - from));
                BoxPixel3(tail, count[j], mul, o);
            } else {
                for (int ch = 0; ch < 3; ++ch) o[ch] = VLKernelSample(row + ch, 3, c, j);
            }
        }
    };
    const int n = c.DstSize;
    int i = 0;
    for (; i + 1 < n; i += 2) {
        if (!(fast[i] && fast[i + 1])) {
            single(i);
            single(i + 1);
            continue;
        }
        const int n0 = count[i], n1 = count[i + 1];
        const __m256i maskBG =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(m.PairBlueGreen[n0][n1]));
        const __m256i maskR =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(m.PairRed[n0][n1]));
        const __m256i mul = _mm256_load_si256(reinterpret_cast<const __m256i*>(m.PairMul[n0][n1]));
        const size_t s0 = static_cast<size_t>(start[i]) * 3,
                     s1 = static_cast<size_t>(start[i + 1]) * 3;
        const size_t o = static_cast<size_t>(i) * 3;
#pragma GCC unroll 4
        for (int k = 0; k < R; ++k) {
            const uint8_t* row = rows[k];
            const __m256i v = _mm256_inserti128_si256(
                _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + s0))),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + s1)), 1);
            const __m256i bg = _mm256_sad_epu8(_mm256_shuffle_epi8(v, maskBG), zero);
            const __m256i r = _mm256_sad_epu8(_mm256_shuffle_epi8(v, maskR), zero);
            const __m256i b =
                _mm256_shuffle_epi8(_mm256_mulhi_epu16(_mm256_packs_epi32(bg, r), mul), pick);
            const uint32_t lo = static_cast<uint32_t>(_mm256_cvtsi256_si32(b));
            const uint32_t hi =
                static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(b, 1)));
            std::memcpy(dests[k] + o, &lo, 4);
            std::memcpy(dests[k] + o + 3, &hi, 4);
        }
    }
    for (; i < n; ++i) single(i);
}

} // namespace

__attribute__((target("avx2"))) void VLBoxRows3Avx2(const uint8_t* const* rows,
                                                    uint8_t* const* dests, int count,
                                                    const TVLContributions& c,
                                                    const TVLBoxAxis& ax) {
    for (; count >= 4; count -= 4, rows += 4, dests += 4) BoxRows3<4>(rows, dests, c, ax);
    if (count == 3) BoxRows3<3>(rows, dests, c, ax);
    if (count == 2) BoxRows3<2>(rows, dests, c, ax);
    if (count == 1) BoxRows3<1>(rows, dests, c, ax);
}

__attribute__((target("avx2"))) void VLBoxRow1Avx2(const uint8_t* row, const TVLContributions& c,
                                                   const TVLBoxAxis& ax, uint8_t* dest) {
    const TGatherMasks& m = Masks();
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < c.DstSize; ++i) {
        if (!ax.Fast1[static_cast<size_t>(i)]) {
            dest[i] = VLKernelSample(row, 1, c, i);
            continue;
        }
        const int n = ax.Count[static_cast<size_t>(i)];
        const __m128i v =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(
                              row + ax.Start[static_cast<size_t>(i)])),
                          _mm_load_si128(reinterpret_cast<const __m128i*>(m.Gray[n])));
        const __m128i s = _mm_sad_epu8(v, zero);
        const uint32_t sum = static_cast<uint32_t>(_mm_cvtsi128_si32(s)) +
                             static_cast<uint32_t>(_mm_extract_epi16(s, 4));
        dest[i] = static_cast<uint8_t>((sum * ax.Mul16[static_cast<size_t>(i)]) >> 16);
    }
}

__attribute__((target("avx2"))) void
VLMeanRowsAvx2(const uint8_t* const* rows, const TVLMeanDivisor& d, size_t n, uint8_t* out) {
    const __m256i mul = _mm256_set1_epi16(static_cast<int16_t>(d.Mul16));
    size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int k = 0; k < d.Count; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
            lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
            hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        }
        const __m256i q =
            _mm256_packus_epi16(_mm256_mulhi_epu16(lo, mul), _mm256_mulhi_epu16(hi, mul));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute4x64_epi64(q, 0xD8));
    }
    for (; x < n; ++x) {
        uint32_t s = 0;
        for (int k = 0; k < d.Count; ++k) s += rows[k][x];
        out[x] = static_cast<uint8_t>((s * d.Mul16) >> 16);
    }
}

__attribute__((target("avx2"))) void VLSumRowsAvx2(const uint8_t* const* rows, int count, size_t n,
                                                   uint16_t* out) {
    size_t x = 0;
    for (; x + 32 <= n; x += 32) {
        __m256i lo = _mm256_setzero_si256(), hi = _mm256_setzero_si256();
        for (int k = 0; k < count; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
            lo = _mm256_add_epi16(lo, _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)));
            hi = _mm256_add_epi16(hi, _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), lo);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 16), hi);
    }
    for (; x < n; ++x) {
        uint32_t s = 0;
        for (int k = 0; k < count; ++k) s += rows[k][x];
        out[x] = static_cast<uint16_t>(s);
    }
}

__attribute__((target("avx512f,avx512bw"))) void
VLSumRowsAvx512(const uint8_t* const* rows, int count, size_t n, uint16_t* out) {
    size_t x = 0;
    for (; x + 64 <= n; x += 64) {
        __m512i lo = _mm512_setzero_si512(), hi = _mm512_setzero_si512();
        for (int k = 0; k < count; ++k) {
            // Two 32-byte loads: the 64-byte register's halves are not
            // taken apart (GCC 12 warns on its own intrinsics for that).
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
            const __m256i c =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x + 32));
            lo = _mm512_add_epi16(lo, _mm512_cvtepu8_epi16(a));
            hi = _mm512_add_epi16(hi, _mm512_cvtepu8_epi16(c));
        }
        _mm512_storeu_si512(out + x, lo);
        _mm512_storeu_si512(out + x + 32, hi);
    }
    for (; x < n; ++x) {
        uint32_t s = 0;
        for (int k = 0; k < count; ++k) s += rows[k][x];
        out[x] = static_cast<uint16_t>(s);
    }
}

// Two destination pixels per step: the column sums of each source pixel
// are one 64-bit load (its three samples and one of the next pixel, which
// no result uses), added over the gx pixels, pixel i in the low half and
// i + 1 in the high half; the sums are then rounded by the integer form the
// plan checked against the plain path's table.
__attribute__((target("avx2"))) void VLAreaRow3Avx2(const uint16_t* sums, int dw, int gx,
                                                    const TVLAreaRounding& r, uint8_t* out) {
    const __m128i mul = _mm_set1_epi16(static_cast<int16_t>(r.Mul));
    const __m128i shift = _mm_cvtsi32_si128(r.Shift);
    const __m128i area = _mm_set1_epi16(static_cast<int16_t>(r.IntArea));
    const __m128i one = _mm_set1_epi16(1);
    const __m128i pick = _mm_setr_epi8(0, 2, 4, 8, 10, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const size_t step = static_cast<size_t>(gx) * 3;
    int i = 0;
    // Each step stores eight bytes, two past its pixels, which the next step
    // or the tail overwrites.
    for (; i + 3 <= dw; i += 2) {
        const uint16_t* p = sums + static_cast<size_t>(i) * step;
        const uint16_t* q = p + step;
        __m128i s = _mm_setzero_si128();
        for (int k = 0; k < gx; ++k, p += 3, q += 3) {
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
            s = _mm_add_epi16(s, _mm_unpacklo_epi64(a, b));
        }
        const __m128i quot = _mm_srl_epi16(_mm_mulhi_epu16(s, mul), shift);
        const __m128i twice = _mm_slli_epi16(_mm_sub_epi16(s, _mm_mullo_epi16(quot, area)), 1);
        const __m128i odd = _mm_cmpeq_epi16(_mm_and_si128(quot, one), one);
        const __m128i up = _mm_or_si128(_mm_cmpgt_epi16(twice, area),
                                        _mm_and_si128(_mm_cmpeq_epi16(twice, area), odd));
        const __m128i v = _mm_sub_epi16(quot, up); // up is -1 where it applies
        // Every value is at most 255: the low bytes of lanes 0-2 and 4-6.
        const __m128i bytes = _mm_shuffle_epi8(v, pick);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + static_cast<size_t>(i) * 3), bytes);
    }
    for (; i < dw; ++i) {
        const uint16_t* p = sums + static_cast<size_t>(i) * step;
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

namespace {

// The sums of column c, the last one loaded masked.
__attribute__((target("avx2"))) inline __m256d SumsOf(const double* acc, int c, int columns,
                                                      __m256i three) {
    const double* a = acc + static_cast<size_t>(c) * 3;
    return c + 1 < columns ? _mm256_loadu_pd(a) : _mm256_maskload_pd(a, three);
}

template <int K>
__attribute__((target("avx2"))) void AreaSteps3(const TVLAreaSteps& st, int k, double sizeY,
                                                const uint8_t* row, double* acc) {
    const int kk = K > 0 ? K : k;
    const __m256i three = _mm256_setr_epi64x(-1, -1, -1, 0);
    const int32_t* src = st.Src.data();
    const double* size = st.Size.data();
    const uint8_t* safe = st.Safe.data();
    const int columns = st.Columns;
    // A column's three sums are stored with a fourth lane that lands on the
    // next column's first sum; that column has been loaded before the store
    // and writes its own value there after it. Only the last column, whose
    // fourth lane would fall past the sums, is loaded and stored masked
    // (masked stores are slow on some processors).
    __m256d next = SumsOf(acc, 0, columns, three);
    for (int c = 0; c < columns; ++c, src += kk, size += kk) {
        __m256d sum = next;
        if (safe[c]) {
#pragma GCC unroll 8
            for (int j = 0; j < kk; ++j) {
                int32_t w;
                std::memcpy(&w, row + src[j], 4);
                const __m256d v = _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(w)));
                sum = _mm256_add_pd(sum, _mm256_mul_pd(v, _mm256_set1_pd(size[j] * sizeY)));
            }
        } else {
            for (int j = 0; j < kk; ++j) {
                const uint8_t* q = row + src[j];
                const __m256d v = _mm256_setr_pd(q[0], q[1], q[2], 0.0);
                sum = _mm256_add_pd(sum, _mm256_mul_pd(v, _mm256_set1_pd(size[j] * sizeY)));
            }
        }
        double* a = acc + static_cast<size_t>(c) * 3;
        if (c + 1 < columns) {
            next = SumsOf(acc, c + 1, columns, three);
            _mm256_storeu_pd(a, sum);
        } else {
            _mm256_maskstore_pd(a, three, sum);
        }
    }
}

} // namespace

// The fourth lane takes the byte after the pixel and is never stored; the
// products and sums of the other lanes are the plain path's, in its order.
__attribute__((target("avx2"))) void VLAreaStepsRow3Avx2(const TVLAreaSteps& steps, double sizeY,
                                                         const uint8_t* row, double* acc) {
    switch (steps.K) {
    case 1:
        AreaSteps3<1>(steps, 1, sizeY, row, acc);
        break;
    case 2:
        AreaSteps3<2>(steps, 2, sizeY, row, acc);
        break;
    case 3:
        AreaSteps3<3>(steps, 3, sizeY, row, acc);
        break;
    case 4:
        AreaSteps3<4>(steps, 4, sizeY, row, acc);
        break;
    case 5:
        AreaSteps3<5>(steps, 5, sizeY, row, acc);
        break;
    case 6:
        AreaSteps3<6>(steps, 6, sizeY, row, acc);
        break;
    default:
        AreaSteps3<0>(steps, steps.K, sizeY, row, acc);
        break;
    }
}

// The quotient of a division is correctly rounded whatever the width of
// the register, so it is the plain path's own. For the values met here
// (above -2^52 and below 2^52) adding and taking away 2^52 rounds it to the
// nearest integer with halves to even, which is Round; values below zero
// end as 0 after the limit either way.
__attribute__((target("avx2"))) void VLNormalizeBytesAvx2(const double* acc, uint8_t* out, size_t n,
                                                          double area) {
    const double two52 = 4503599627370496.0;
    const __m256d divisor = _mm256_set1_pd(area), t52 = _mm256_set1_pd(two52);
    const __m256d zero = _mm256_setzero_pd(), top = _mm256_set1_pd(255.0);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256d q = _mm256_div_pd(_mm256_loadu_pd(acc + i), divisor);
        const __m256d r = _mm256_sub_pd(_mm256_add_pd(q, t52), t52);
        const __m128i v = _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_max_pd(r, zero), top));
        const __m128i b = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
        const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(b));
        std::memcpy(out + i, &bytes, 4);
    }
    for (; i < n; ++i) {
        const double r = (acc[i] / area + two52) - two52;
        out[i] = static_cast<uint8_t>(r <= 0 ? 0 : (r >= 255 ? 255 : static_cast<int>(r)));
    }
}

#endif
