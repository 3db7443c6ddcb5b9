// AVX2 entry points of the solid-colour kernels (see gdiplus_blend.h).
//
// A row goes sixteen pixels a step: the sixteen coverage bytes are tested for
// all-empty and all-full first, as the eight-pixel blocks do, and a mixed
// block is blended in 16-bit lanes, sixteen channel bytes to a register. The
// arithmetic is the eight-pixel blocks' lane for lane (the same multiplies,
// the same rounding by 257 / 65536, the same saturating pack), so the bytes
// are those of pixman and of the narrower kernels. What is left of a row
// after the last whole step goes through the eight-pixel, four-pixel and
// single-pixel code shared with the other entry points.
#include "platform/gdiplus/gdiplus_blend.h"

namespace gdiplus_blend {
namespace {

#define VL_AVX2 __attribute__((target("avx2"), always_inline)) inline

// x * a / 255 in every 16-bit lane with pixman's rounding (see MulUn8Lanes).
VL_AVX2 __m256i MulUn8Lanes16(__m256i x, __m256i a) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, a), _mm256_set1_epi16(0x80));
    return _mm256_mulhi_epu16(t, _mm256_set1_epi16(0x0101));
}

// Source-over in sixteen 16-bit lanes, as OverLanes does it in eight.
template <bool Opaque>
VL_AVX2 __m256i OverLanes16(__m256i src, __m256i srcAlpha, __m256i a, __m256i d) {
    const __m256i ia =
        _mm256_sub_epi16(_mm256_set1_epi16(255), Opaque ? a : MulUn8Lanes16(srcAlpha, a));
    return _mm256_add_epi16(MulUn8Lanes16(src, a), MulUn8Lanes16(d, ia));
}

// Sixteen destination bytes widened to lanes.
VL_AVX2 __m256i Widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Two registers of lanes packed back into 32 bytes in order.
VL_AVX2 void Store32(uint8_t* p, __m256i r0, __m256i r1) {
    // The pack works within each 128-bit half; the permute puts the four
    // eight-byte pieces back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(r0, r1), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), packed);
}

// The colour widened for sixteen pixels at a time.
struct WideLanes : SolidLanes {
    static constexpr bool kWide = true;
    __m256i c24[3];  // colour bytes of the 48 bytes of sixteen 24-bit pixels
    __m256i c32;     // b g r a four times: four 32-bit pixels
    __m256i alpha16; // the colour's alpha in every lane
    __m128i fill24[3];
    bool opaque;

    __attribute__((target("avx2"))) explicit WideLanes(const SolidLanes& k) : SolidLanes(k) {
        // The 24-byte run holds eight pixels; 48 bytes are two runs.
        uint8_t bytes[48];
        std::memcpy(bytes, run, 24);
        std::memcpy(bytes + 24, run, 24);
        for (int i = 0; i < 3; ++i) {
            fill24[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * i));
            c24[i] = _mm256_cvtepu8_epi16(fill24[i]);
        }
        c32 = _mm256_cvtepu8_epi16(_mm_set1_epi32(int(src)));
        alpha16 = _mm256_set1_epi16(short(src >> 24));
        opaque = (src >> 24) == 255;
    }

    // Sixteen 24-bit pixels of mixed coverage: byte i of the 48 takes the
    // coverage of pixel i / 3.
    template <bool Opaque>
    VL_AVX2 void Blend24(uint8_t* p, __m128i cov) const {
        const __m128i s0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
        const __m128i s1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
        const __m128i s2 =
            _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
        const __m256i r0 = OverLanes16<Opaque>(
            c24[0], alpha16, _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cov, s0)), Widen(p));
        const __m256i r1 = OverLanes16<Opaque>(
            c24[1], alpha16, _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cov, s1)), Widen(p + 16));
        const __m256i r2 = OverLanes16<Opaque>(
            c24[2], alpha16, _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cov, s2)), Widen(p + 32));
        Store32(p, r0, r1);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(p + 32),
            _mm_packus_epi16(_mm256_castsi256_si128(r2), _mm256_extracti128_si256(r2, 1)));
    }

    // Sixteen 32-bit pixels of mixed coverage, four to a register.
    template <bool Opaque>
    VL_AVX2 void Blend32(uint8_t* p, __m128i cov) const {
        __m256i r[4];
        for (int g = 0; g < 4; ++g) {
            const __m128i spread = _mm_shuffle_epi8(
                cov, _mm_add_epi8(_mm_set1_epi8(char(4 * g)),
                                  _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)));
            r[g] =
                OverLanes16<Opaque>(c32, alpha16, _mm256_cvtepu8_epi16(spread), Widen(p + 16 * g));
        }
        Store32(p, r[0], r[1]);
        Store32(p + 32, r[2], r[3]);
    }

    // Sixteen pixels at p with their coverage at m; with Clear the coverage
    // is left zero. (Called from the shared row code, which has no target of
    // its own: the flattened entry points below inline it.)
    template <int Bpp, bool Clear>
    __attribute__((target("avx2"))) inline void Over16(uint8_t* p, uint8_t* m) const {
        const __m128i cov = _mm_loadu_si128(reinterpret_cast<const __m128i*>(m));
        if (_mm_testz_si128(cov, cov)) return;
        const bool full =
            _mm_movemask_epi8(_mm_cmpeq_epi8(cov, _mm_set1_epi8(char(0xFF)))) == 0xFFFF;
        if (full && opaque) {
            if constexpr (Bpp == 4) {
                const __m256i v = _mm256_set1_epi32(int(src | 0xFF000000u));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 32), v);
            } else {
                for (int i = 0; i < 3; ++i)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * i), fill24[i]);
            }
        } else if constexpr (Bpp == 4) {
            opaque ? Blend32<true>(p, cov) : Blend32<false>(p, cov);
        } else {
            opaque ? Blend24<true>(p, cov) : Blend24<false>(p, cov);
        }
        if constexpr (Clear) _mm_storeu_si128(reinterpret_cast<__m128i*>(m), _mm_setzero_si128());
    }
};

#undef VL_AVX2

} // namespace

__attribute__((target("avx2"), flatten)) void OverSolid24Avx2(uint8_t* t, ptrdiff_t pitch,
                                                              uint8_t* m, int ms, int x0, int y0,
                                                              int w, int h, const SolidLanes& k) {
    OverSolidRowsImpl<3, true>(t, pitch, m, ms, x0, y0, w, h, WideLanes(k));
}
__attribute__((target("avx2"), flatten)) void OverSolid32Avx2(uint8_t* t, ptrdiff_t pitch,
                                                              uint8_t* m, int ms, int x0, int y0,
                                                              int w, int h, const SolidLanes& k) {
    OverSolidRowsImpl<4, true>(t, pitch, m, ms, x0, y0, w, h, WideLanes(k));
}
__attribute__((target("avx2"), flatten)) void OverSpans24Avx2(const SpanJob& j,
                                                              const SolidLanes& k) {
    OverSolidSpansImpl<3, true>(j, WideLanes(k));
}
__attribute__((target("avx2"), flatten)) void OverSpans32Avx2(const SpanJob& j,
                                                              const SolidLanes& k) {
    OverSolidSpansImpl<4, true>(j, WideLanes(k));
}

} // namespace gdiplus_blend
