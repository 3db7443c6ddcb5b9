// Internal: the solid-colour compositing kernels of the drawing service,
// shared by gdiplus_render.cpp (plain, SSE2 and SSSE3 entry points) and
// gdiplus_blend_avx2.cpp (the AVX2 ones), and their tests.
//
// Every kernel composites one premultiplied a8r8g8b8 colour source-over onto
// 24-bit (b g r) or 32-bit (b g r a) pixels through an 8-bit coverage mask,
// with exactly pixman's arithmetic: per channel s = src * a / 255 and
// d' = s + d * (255 - alpha(s)) / 255, each product rounded as pixman rounds
// it, the sum saturated. Pixels of zero coverage keep their bytes.
#pragma once

#include <immintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

namespace gdiplus_blend {

// --- the solid-colour fast path ---
//
// Most shapes are one solid colour composited source-over through their
// coverage mask. On 24-bit targets pixman has only a plain per-pixel loop for
// that; the kernel below computes exactly what it computes, with the same
// rounding, but skips runs of empty coverage and fills runs of full coverage
// eight bytes at a time, which is most of a shape's mask. The kernel is
// templated on the destination's bytes per pixel (24-bit and 32-bit targets
// share it) and on its lanes: the SSE2/SSSE3 lanes below, or the AVX2 lanes of
// gdiplus_blend_avx2.cpp, which add blocks of sixteen pixels in front of the
// blocks of eight. pixman stays the reference path (VL_NO_FAST_PATHS=1), and
// the tests compare the two byte for byte.

// All four channels of x times a / 255, two at a time in 16-bit lanes.
inline uint32_t MulUn8x4(uint32_t x, uint32_t a) {
    uint32_t rb = (x & 0x00FF00FF) * a + 0x00800080;
    rb = ((rb + ((rb >> 8) & 0x00FF00FF)) >> 8) & 0x00FF00FF;
    uint32_t ag = ((x >> 8) & 0x00FF00FF) * a + 0x00800080;
    ag = (ag + ((ag >> 8) & 0x00FF00FF)) & 0xFF00FF00;
    return rb | ag;
}

// Channel-wise saturating x + y.
inline uint32_t AddUn8x4(uint32_t x, uint32_t y) {
    uint32_t rb = (x & 0x00FF00FF) + (y & 0x00FF00FF);
    rb = (rb | (0x01000100 - ((rb >> 8) & 0x00010001))) & 0x00FF00FF;
    uint32_t ag = ((x >> 8) & 0x00FF00FF) + ((y >> 8) & 0x00FF00FF);
    ag = (ag | (0x01000100 - ((ag >> 8) & 0x00010001))) & 0x00FF00FF;
    return rb | ag << 8;
}

// The constants of the lane arithmetic, kept beside the colour. The empty asm
// statement hides their values from the compiler, which would otherwise build
// them again in every block instead of taking them from memory as operands.
struct LaneConstants8 {
    __m128i half, by257, full;
    LaneConstants8()
        : half(_mm_set1_epi16(0x80)), by257(_mm_set1_epi16(0x0101)), full(_mm_set1_epi16(255)) {
        __asm__("" : "+x"(half), "+x"(by257), "+x"(full));
    }
};

// x * a / 255 in every 16-bit lane with pixman's rounding: with t = x * a +
// 0x80, (t * 257) >> 16 equals (t + (t >> 8)) >> 8 for every t below 65536.
inline __m128i MulUn8Lanes(__m128i x, __m128i a, const LaneConstants8& c) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(x, a), c.half);
    return _mm_mulhi_epu16(t, c.by257);
}

// Source-over of a solid colour in 16-bit lanes, one lane per channel byte:
// s = src * a, then s + dest * (255 - srcAlpha * a), saturated when packed.
// That is the scalar kernel's and pixman's arithmetic channel by channel (the
// alpha of s is srcAlpha * a with the same rounding). An uncovered byte keeps
// its value (d * 255 / 255 is d); a fully covered one of an opaque colour
// takes the colour.
// For an opaque colour 255 * a / 255 is a itself, and the multiply is left out.
template <bool Opaque>
inline __m128i OverLanes(__m128i src, __m128i srcAlpha, __m128i a, __m128i d,
                         const LaneConstants8& c) {
    const __m128i ia = _mm_sub_epi16(c.full, Opaque ? a : MulUn8Lanes(srcAlpha, a, c));
    return _mm_add_epi16(MulUn8Lanes(src, a, c), MulUn8Lanes(d, ia, c));
}

// A solid colour prepared for the kernels: its bytes in destination order
// (b g r for 24 bits, b g r a for 32), repeated over 24 (three pixels of 3
// bytes, or six of 4 — for 32 bits the repetition of 4 also fits 16 bytes).
struct SolidLanes {
    // Lanes of sixteen pixels (see gdiplus_blend_avx2.cpp) have more to offer.
    static constexpr bool kWide = false;
    uint32_t src;
    __m128i c[3];  // colour bytes of the 24 bytes of eight 24-bit pixels
    __m128i alpha; // the colour's alpha in every lane
    __m128i c32;   // b g r a b g r a: two 32-bit pixels
    LaneConstants8 k8;
    uint8_t run[24];
    explicit SolidLanes(uint32_t s) : src(s) {
        for (int i = 0; i < 8; ++i) {
            run[3 * i] = uint8_t(s);
            run[3 * i + 1] = uint8_t(s >> 8);
            run[3 * i + 2] = uint8_t(s >> 16);
        }
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(run));
        const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(run + 16));
        c[0] = _mm_unpacklo_epi8(lo, zero);
        c[1] = _mm_unpackhi_epi8(lo, zero);
        c[2] = _mm_unpacklo_epi8(hi, zero);
        alpha = _mm_set1_epi16(short(s >> 24));
        c32 = _mm_unpacklo_epi8(_mm_set1_epi32(int(s)), zero);
    }
};

// Four 32-bit pixels of mixed coverage: each pixel's coverage spread over its
// four channel lanes. The alpha lane's source byte is the colour's alpha, so
// srcAlpha * a there is the alpha of s.
template <bool Opaque>
__attribute__((always_inline)) inline void Over4x32(uint8_t* p, uint32_t m4, const SolidLanes& k) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i cov = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(m4)), zero);
    const __m128i lo = _mm_unpacklo_epi16(cov, cov);
    __m128i* q = reinterpret_cast<__m128i*>(p);
    const __m128i d = _mm_loadu_si128(q);
    const __m128i r0 = OverLanes<Opaque>(k.c32, k.alpha, _mm_unpacklo_epi32(lo, lo),
                                         _mm_unpacklo_epi8(d, zero), k.k8);
    const __m128i r1 = OverLanes<Opaque>(k.c32, k.alpha, _mm_unpackhi_epi32(lo, lo),
                                         _mm_unpackhi_epi8(d, zero), k.k8);
    _mm_storeu_si128(q, _mm_packus_epi16(r0, r1));
}

// Eight 32-bit pixels of mixed coverage (SSE2, part of every x86-64): two
// steps of four.
template <bool Opaque>
__attribute__((always_inline)) inline void Over8x32(uint8_t* p, const uint8_t* m,
                                                    const SolidLanes& k) {
    uint32_t lo, hi;
    std::memcpy(&lo, m, 4);
    std::memcpy(&hi, m + 4, 4);
    Over4x32<Opaque>(p, lo, k);
    Over4x32<Opaque>(p + 16, hi, k);
}

// Eight 24-bit pixels (24 bytes) of mixed coverage: the coverage is spread to
// the three bytes of each pixel with a byte shuffle (SSSE3), and the 24 bytes
// are blended as three groups of eight byte lanes.
template <bool Opaque>
__attribute__((target("ssse3"))) inline void Over8x24(uint8_t* p, const uint8_t* m,
                                                      const SolidLanes& k) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i cov = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(m));
    // Byte i of the 24 has the coverage of pixel i / 3, as 16-bit lanes.
    const __m128i a0 = _mm_shuffle_epi8(
        cov, _mm_setr_epi8(0, -128, 0, -128, 0, -128, 1, -128, 1, -128, 1, -128, 2, -128, 2, -128));
    const __m128i a1 = _mm_shuffle_epi8(
        cov, _mm_setr_epi8(2, -128, 3, -128, 3, -128, 3, -128, 4, -128, 4, -128, 4, -128, 5, -128));
    const __m128i a2 = _mm_shuffle_epi8(
        cov, _mm_setr_epi8(5, -128, 5, -128, 6, -128, 6, -128, 6, -128, 7, -128, 7, -128, 7, -128));
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i r0 = OverLanes<Opaque>(k.c[0], k.alpha, a0, _mm_unpacklo_epi8(lo, zero), k.k8);
    const __m128i r1 = OverLanes<Opaque>(k.c[1], k.alpha, a1, _mm_unpackhi_epi8(lo, zero), k.k8);
    const __m128i r2 = OverLanes<Opaque>(k.c[2], k.alpha, a2, _mm_unpacklo_epi8(hi, zero), k.k8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(r0, r1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p + 16), _mm_packus_epi16(r2, r2));
}

// One row of w pixels; Bpp is the destination's bytes per pixel (32-bit
// destinations carry alpha). With Vector, blocks of eight mixed pixels go
// through the lane kernels above (for 24 bits only where SSSE3 is present:
// the caller chooses once per shape). With Clear, the mask bytes read are
// left zero, as span mode needs them for the next shape.
// With wide lanes, blocks of sixteen come first.
template <int Bpp, bool Vector, bool Clear, typename Lanes>
inline void OverSolidRow(uint8_t* d, uint8_t* m, int w, const Lanes& k) {
    const uint32_t src = k.src;
    const uint32_t sa = src >> 24, sr = (src >> 16) & 0xFF, sg = (src >> 8) & 0xFF, sb = src & 0xFF;
    // For 24-bit rows the missing alpha byte of the destination reads as 0;
    // only the colour bytes are stored.
    for (int x = 0; x < w;) {
        if constexpr (Lanes::kWide) {
            if (x + 16 <= w) {
                k.template Over16<Bpp, Clear>(d + ptrdiff_t(x) * Bpp, m + x);
                x += 16;
                continue;
            }
        }
        if (x + 8 <= w) {
            uint64_t eight;
            std::memcpy(&eight, m + x, 8);
            if (eight == 0) {
                x += 8;
                continue;
            }
            uint8_t* p = d + ptrdiff_t(x) * Bpp;
            if (eight == ~uint64_t(0) && sa == 255) {
                // Eight fully covered pixels of an opaque colour.
                if constexpr (Bpp == 4) {
                    const uint32_t v = src | 0xFF000000u;
                    for (int i = 0; i < 8; ++i) std::memcpy(p + 4 * i, &v, 4);
                } else {
                    std::memcpy(p, k.run, 24);
                }
                if constexpr (Clear) std::memset(m + x, 0, 8);
                x += 8;
                continue;
            }
            if constexpr (Vector) {
                const bool opaque = sa == 255;
                if constexpr (Bpp == 4)
                    opaque ? Over8x32<true>(p, m + x, k) : Over8x32<false>(p, m + x, k);
                else
                    opaque ? Over8x24<true>(p, m + x, k) : Over8x24<false>(p, m + x, k);
                if constexpr (Clear) std::memset(m + x, 0, 8);
                x += 8;
                continue;
            }
        }
        if constexpr (Vector && Bpp == 4) {
            // The last four pixels of a 32-bit span, where eight do not fit.
            if (x + 4 <= w) {
                uint32_t four;
                std::memcpy(&four, m + x, 4);
                if (four != 0) {
                    uint8_t* p = d + ptrdiff_t(x) * Bpp;
                    if (sa == 255)
                        Over4x32<true>(p, four, k);
                    else
                        Over4x32<false>(p, four, k);
                    if constexpr (Clear) std::memset(m + x, 0, 4);
                }
                x += 4;
                continue;
            }
        }
        const uint32_t a = m[x];
        if (a != 0) {
            uint8_t* p = d + ptrdiff_t(x) * Bpp;
            if (a == 255 && sa == 255) {
                p[0] = uint8_t(sb);
                p[1] = uint8_t(sg);
                p[2] = uint8_t(sr);
                if constexpr (Bpp == 4) p[3] = 255;
            } else {
                // Two channels per multiply, as pixman packs them.
                const uint32_t s = MulUn8x4(src, a), ia = 255 - (s >> 24);
                uint32_t dv = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
                if constexpr (Bpp == 4) dv |= uint32_t(p[3]) << 24;
                const uint32_t r = AddUn8x4(s, MulUn8x4(dv, ia));
                p[0] = uint8_t(r);
                p[1] = uint8_t(r >> 8);
                p[2] = uint8_t(r >> 16);
                if constexpr (Bpp == 4) p[3] = uint8_t(r >> 24);
            }
            if constexpr (Clear) m[x] = 0;
        }
        ++x;
    }
}

// A rectangle of the destination from the mask rows below `mask`.
template <int Bpp, bool Vector, typename Lanes>
inline void OverSolidRowsImpl(uint8_t* destTop, ptrdiff_t pitch, uint8_t* mask, int maskStride,
                              int x0, int y0, int w, int h, const Lanes& k) {
    for (int y = 0; y < h; ++y)
        OverSolidRow<Bpp, Vector, false>(destTop + (y0 + y) * pitch + ptrdiff_t(x0) * Bpp,
                                         mask + ptrdiff_t(y) * maskStride, w, k);
}

// Span mode: the rows top..bottom - 1 of a band whose mask starts at column
// bandLeft and row bandTop, each row only within its span and the columns
// left..right - 1 (the clip). A span is widened to whole steps of eight
// pixels where the clip and the band (up to `limit`) allow it: the mask
// beyond the span is empty, so those pixels keep their values, and the row
// goes eight pixels at a time. With `clear` (the clip holds the whole band)
// the mask is left zero behind the kernel. Rows share spans in groups of
// 1 << groupLog2 from the band's top: spans[(y - bandTop) >> groupLog2].
struct SpanJob {
    uint8_t* destTop;
    ptrdiff_t pitch;
    uint8_t* mask;
    int maskStride, bandLeft, bandTop;
    const std::pair<int, int>* spans;
    int top, bottom, left, right, limit;
    bool clear;
    int groupLog2 = 0;
};

template <int Bpp, bool Vector, typename Lanes>
inline void OverSolidSpansImpl(const SpanJob& job, const Lanes& k) {
    // A local copy: the pixel stores could alias the caller's job, and the
    // compiler would read every field again for every row.
    const SpanJob j = job;
    // 32-bit rows end in a step of four when eight would be more; with
    // blocks of sixteen, one more block of sixteen costs them less than a
    // step of eight and one of four.
    constexpr int step = Bpp == 4 ? (Lanes::kWide ? 16 : 4) : 8;
    auto rows = [&](auto clear) {
        constexpr bool kClear = decltype(clear)::value;
        ptrdiff_t dRow = ptrdiff_t(j.top) * j.pitch;
        ptrdiff_t mRow = ptrdiff_t(j.top - j.bandTop) * j.maskStride - j.bandLeft;
        // A group of rows at a time: its span, clipped, holds for every row.
        for (int y = j.top; y < j.bottom;) {
            const int g = (y - j.bandTop) >> j.groupLog2;
            const int n = std::min(j.bottom, j.bandTop + ((g + 1) << j.groupLog2)) - y;
            const auto [sl, sr] = j.spans[g];
            const int xl = std::max(j.left, sl);
            const int xr = std::min(j.right, sr);
            const ptrdiff_t dFirst = dRow, mFirst = mRow;
            y += n;
            dRow += ptrdiff_t(n) * j.pitch;
            mRow += ptrdiff_t(n) * j.maskStride;
            if (xl >= xr) continue;
            uint8_t* d = j.destTop + dFirst + ptrdiff_t(xl) * Bpp;
            uint8_t* m = j.mask + mFirst + xl;
            // Most rows of a thin shape fit one or two blocks of sixteen: such
            // rows go straight to their blocks when the band has room for
            // them.
            if constexpr (Lanes::kWide) {
                if (xr - xl <= 16 && xl + 16 <= j.limit) {
                    for (int i = 0; i < n; ++i, d += j.pitch, m += j.maskStride)
                        k.template Over16<Bpp, kClear>(d, m);
                    continue;
                }
                if (xr - xl <= 32 && xl + 32 <= j.limit) {
                    for (int i = 0; i < n; ++i, d += j.pitch, m += j.maskStride) {
                        k.template Over16<Bpp, kClear>(d, m);
                        k.template Over16<Bpp, kClear>(d + 16 * Bpp, m + 16);
                    }
                    continue;
                }
            }
            const int w = std::min(j.limit, xl + ((xr - xl + step - 1) & ~(step - 1))) - xl;
            for (int i = 0; i < n; ++i, d += j.pitch, m += j.maskStride)
                OverSolidRow<Bpp, Vector, kClear>(d, m, w, k);
        }
    };
    if (j.clear)
        rows(std::true_type{});
    else
        rows(std::false_type{});
}

using OverSolidRowsFn = void (*)(uint8_t*, ptrdiff_t, uint8_t*, int, int, int, int, int,
                                 const SolidLanes&);
using OverSolidSpansFn = void (*)(const SpanJob&, const SolidLanes&);

// The AVX2 entry points (gdiplus_blend_avx2.cpp); only for processors that
// have AVX2.
void OverSolid24Avx2(uint8_t* destTop, ptrdiff_t pitch, uint8_t* mask, int maskStride, int x0,
                     int y0, int w, int h, const SolidLanes& k);
void OverSolid32Avx2(uint8_t* destTop, ptrdiff_t pitch, uint8_t* mask, int maskStride, int x0,
                     int y0, int w, int h, const SolidLanes& k);
void OverSpans24Avx2(const SpanJob& j, const SolidLanes& k);
void OverSpans32Avx2(const SpanJob& j, const SolidLanes& k);

} // namespace gdiplus_blend
