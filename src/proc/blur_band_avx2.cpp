// The banded blur's line kernels on AVX2 (sixteen 16-bit lanes).
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "proc/blur_band.h"

// Everything up to the matching pop is compiled for this instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace {

struct V {
    using T = __m256i;
    static constexpr int kLanes = 16;
    static T Load(const uint16_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
    static T Widen(const uint8_t* p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
    static T Zero() { return _mm256_setzero_si256(); }
    static T Add16(T a, T b) { return _mm256_add_epi16(a, b); }
    static T Set32(int32_t v) { return _mm256_set1_epi32(v); }
    // With 16 lanes, the low unpack takes lanes 0-3 and 8-11 and the high one 4-7 and 12-15; the
    // 32-bit pack in Finish puts them back in order.
    static T UnpackLo16(T a, T b) { return _mm256_unpacklo_epi16(a, b); }
    static T UnpackHi16(T a, T b) { return _mm256_unpackhi_epi16(a, b); }
    static T MAddAcc(T acc, T x, T w) { return _mm256_add_epi32(acc, _mm256_madd_epi16(x, w)); }
    // The sums carry 16 fraction bits: 0x17FFF rounds to 1 and 0x18000 to 2. Capping at 255 also
    // keeps the row results small enough for the column pass to add two of them in one lane.
    static T Finish(T lo, T hi) {
        const T bias = _mm256_set1_epi32(0x8000);
        lo = _mm256_srli_epi32(_mm256_add_epi32(lo, bias), 16);
        hi = _mm256_srli_epi32(_mm256_add_epi32(hi, bias), 16);
        return _mm256_min_epu16(_mm256_packus_epi32(lo, hi), _mm256_set1_epi16(255));
    }
    static void Store16(uint16_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
    static void StoreBytes(uint8_t* p, T a, T b) {
        // The pack leaves the eight-byte groups as a0 b0 a1 b1; selector 0xD8 picks groups 0, 2,
        // 1, 3, so all of a comes before b.
        const T packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<T*>(p), packed);
    }
    static void StoreHalfBytes(uint8_t* p, T a) {
        // Packing the two halves as separate 128-bit operands already gives sample order, so no
        // permute is needed.
        const __m128i lo = _mm256_castsi256_si128(a), hi = _mm256_extracti128_si256(a, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(lo, hi));
    }
};

#include "proc/blur_band_kernels.inc"

} // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

// Sits outside the AVX2 region because it must run on processors without it. An empty table comes
// back there, and also for an r outside 1..kMaxBandHalfWidth, so test the entries before calling
// them.
BandKernels VLBandKernelsAVX2(int r) {
    if (!__builtin_cpu_supports("avx2")) return {};
    return KernelsForHalfWidth(r);
}
