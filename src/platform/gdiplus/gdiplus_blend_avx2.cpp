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

// The constants of the lane arithmetic, made once per call. The empty asm
// statements hide their values from the compiler, which would otherwise build
// each of them again in every block (it is short of registers there) instead
// of taking them from memory as operands.
struct LaneConstants {
    __m256i half, by257, full;
    __attribute__((target("avx2"))) LaneConstants()
        : half(_mm256_set1_epi16(0x80)), by257(_mm256_set1_epi16(0x0101)),
          full(_mm256_set1_epi16(255)) {
        __asm__("" : "+x"(half), "+x"(by257), "+x"(full));
    }
};

// x * a / 255 in every 16-bit lane with pixman's rounding (see MulUn8Lanes).
VL_AVX2 __m256i MulUn8Lanes16(__m256i x, __m256i a, const LaneConstants& c) {
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(x, a), c.half);
    return _mm256_mulhi_epu16(t, c.by257);
}

// Source-over in sixteen 16-bit lanes, as OverLanes does it in eight.
template <bool Opaque>
VL_AVX2 __m256i OverLanes16(__m256i src, __m256i srcAlpha, __m256i a, __m256i d,
                            const LaneConstants& c) {
    const __m256i ia = _mm256_sub_epi16(c.full, Opaque ? a : MulUn8Lanes16(srcAlpha, a, c));
    return _mm256_add_epi16(MulUn8Lanes16(src, a, c), MulUn8Lanes16(d, ia, c));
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
    LaneConstants k;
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
            c24[0], alpha16, _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cov, s0)), Widen(p), k);
        const __m256i r1 = OverLanes16<Opaque>(
            c24[1], alpha16, _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cov, s1)), Widen(p + 16), k);
        const __m256i r2 = OverLanes16<Opaque>(
            c24[2], alpha16, _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cov, s2)), Widen(p + 32), k);
        Store32(p, r0, r1);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(p + 32),
            _mm_packus_epi16(_mm256_castsi256_si128(r2), _mm256_extracti128_si256(r2, 1)));
    }

    // Four 32-bit pixels at p whose coverage bytes the shuffle picks.
    template <bool Opaque>
    VL_AVX2 __m256i Blend4x32(const uint8_t* p, __m128i cov, __m128i pick) const {
        return OverLanes16<Opaque>(c32, alpha16, _mm256_cvtepu8_epi16(_mm_shuffle_epi8(cov, pick)),
                                   Widen(p), k);
    }

    // Sixteen 32-bit pixels of mixed coverage, four to a register (written
    // out: as a loop the compiler keeps the lanes on the stack).
    template <bool Opaque>
    VL_AVX2 void Blend32(uint8_t* p, __m128i cov) const {
        const __m128i s0 = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
        const __m128i four = _mm_set1_epi8(4);
        const __m128i s1 = _mm_add_epi8(s0, four), s2 = _mm_add_epi8(s1, four),
                      s3 = _mm_add_epi8(s2, four);
        Store32(p, Blend4x32<Opaque>(p, cov, s0), Blend4x32<Opaque>(p + 16, cov, s1));
        Store32(p + 32, Blend4x32<Opaque>(p + 32, cov, s2), Blend4x32<Opaque>(p + 48, cov, s3));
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
