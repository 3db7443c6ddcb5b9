// The banded blur's line kernels on AVX-512 (thirty-two 16-bit lanes), with
// the fused multiply-add of 16-bit pairs where the processor has it.
#include <immintrin.h>

#include <cstring>
#include <utility>

#include "proc/blur_band.h"

// Everything up to the matching pop is compiled for this instruction set.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))),      \
                             apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512vnni")
#endif

namespace {

struct V {
    using T = __m512i;
    static constexpr int kLanes = 32;
    static T Load(const uint16_t* p) { return _mm512_loadu_si512(p); }
    static T Widen(const uint8_t* p) {
        return _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    static T Zero() { return _mm512_setzero_si512(); }
    static T Add16(T a, T b) { return _mm512_add_epi16(a, b); }
    static T Set32(int32_t v) { return _mm512_set1_epi32(v); }
    static T UnpackLo16(T a, T b) { return _mm512_unpacklo_epi16(a, b); }
    static T UnpackHi16(T a, T b) { return _mm512_unpackhi_epi16(a, b); }
    // Exact: the products and their sum stay far below 2^31.
    static T MAddAcc(T acc, T x, T w) { return _mm512_dpwssd_epi32(acc, x, w); }
    static T Finish(T lo, T hi) {
        const T bias = _mm512_set1_epi32(0x8000);
        // Masked forms here and below: GCC warns about the plain ones'
        // undefined sources.
        lo = _mm512_maskz_srli_epi32(0xFFFF, _mm512_add_epi32(lo, bias), 16);
        hi = _mm512_maskz_srli_epi32(0xFFFF, _mm512_add_epi32(hi, bias), 16);
        return _mm512_min_epu16(_mm512_packus_epi32(lo, hi), _mm512_set1_epi16(255));
    }
    static void Store16(uint16_t* p, T v) { _mm512_storeu_si512(p, v); }
    static void StoreHalfBytes(uint8_t* p, T a) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm512_maskz_cvtepi16_epi8(~0u, a));
    }
    static void StoreBytes(uint8_t* p, T a, T b) {
        // The pack interleaves eight-byte groups of a and b per 128-bit lane.
        const T order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
        _mm512_storeu_si512(p,
                            _mm512_maskz_permutexvar_epi64(0xFF, order, _mm512_packus_epi16(a, b)));
    }
};

#include "proc/blur_band_kernels.inc"

} // namespace

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

bool VLBandAVX512Usable() {
    static const bool usable =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
    return usable;
}

BandKernels VLBandKernelsAVX512(int r) {
    if (!VLBandAVX512Usable()) return {};
    return KernelsForHalfWidth(r);
}
