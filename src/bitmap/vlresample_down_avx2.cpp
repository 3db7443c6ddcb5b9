// AVX2 and AVX-512 twins of the reduction row kernels (see
// vlresample_down_kernels.h). All arithmetic here is on integers, so the
// results are those of the plain loops exactly: sums of bytes in 16-bit lanes
// (which the callers keep from overflowing) and the exact multiply-high
// divisions the plans have checked.
#include "bitmap/vlresample_down_kernels.h"

#if defined(VL_DOWN_X86)

#include <immintrin.h>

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
// sum of absolute differences against zero adds each channel.
struct TGatherMasks {
    alignas(16) uint8_t BlueGreen[6][16];
    alignas(16) uint8_t Red[6][16];
    alignas(16) uint8_t Gray[17][16]; // all ones in the first n bytes
    TGatherMasks() {
        for (int n = 0; n <= 5; ++n)
            for (int k = 0; k < 16; ++k) {
                const int j = k & 7;
                BlueGreen[n][k] = j < n ? static_cast<uint8_t>(3 * j + (k >> 3)) : 0x80;
                Red[n][k] = k < n ? static_cast<uint8_t>(3 * k + 2) : 0x80;
            }
        for (int n = 0; n <= 16; ++n)
            for (int k = 0; k < 16; ++k) Gray[n][k] = k < n ? 0xFF : 0x00;
    }
};

const TGatherMasks& Masks() {
    static const TGatherMasks m;
    return m;
}

} // namespace

__attribute__((target("avx2"))) void VLBoxRow3Avx2(const uint8_t* row, const TVLContributions& c,
                                                   const TVLBoxAxis& ax, uint8_t* dest) {
    const TGatherMasks& m = Masks();
    const __m128i zero = _mm_setzero_si128();
    // The three quotients sit in 16-bit lanes 0, 2 and 4.
    const __m128i pick = _mm_setr_epi8(0, 4, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    for (int i = 0; i < c.DstSize; ++i) {
        uint8_t* out = dest + static_cast<size_t>(i) * 3;
        if (!ax.Fast3[static_cast<size_t>(i)]) {
            for (int ch = 0; ch < 3; ++ch) out[ch] = VLKernelSample(row + ch, 3, c, i);
            continue;
        }
        const int n = ax.Count[static_cast<size_t>(i)];
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(
            row + static_cast<size_t>(ax.Start[static_cast<size_t>(i)]) * 3));
        const __m128i bg = _mm_sad_epu8(
            _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(m.BlueGreen[n]))),
            zero);
        const __m128i r = _mm_sad_epu8(
            _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(m.Red[n]))), zero);
        const __m128i q =
            _mm_mulhi_epu16(_mm_packs_epi32(bg, r),
                            _mm_set1_epi16(static_cast<int16_t>(ax.Mul16[static_cast<size_t>(i)])));
        const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(q, pick)));
        std::memcpy(out, &bytes, 4); // the fourth byte is the next pixel's, written after
    }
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

#endif
