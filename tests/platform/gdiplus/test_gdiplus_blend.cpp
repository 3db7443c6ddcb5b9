// The solid-colour compositing kernels of the drawing service, each against
// pixman compositing the same colour through the same coverage: the plain
// row, the SSE2/SSSE3 blocks of eight and the AVX2 blocks of sixteen, over
// every length 0..70 at every start column of a sixteen-pixel step, with
// coverage and destination bytes at both ends of their range.

#include <gtest/gtest.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdiplus/gdiplus_blend.h"

namespace {

using namespace gdiplus_blend;

// The 24-bit blocks need SSSE3; the test compiles them as the service does.
__attribute__((target("ssse3"), flatten)) void Rows24Ssse3(uint8_t* t, ptrdiff_t pitch, uint8_t* m,
                                                           int ms, int x0, int y0, int w, int h,
                                                           const SolidLanes& k) {
    OverSolidRowsImpl<3, true>(t, pitch, m, ms, x0, y0, w, h, k);
}
__attribute__((target("ssse3"), flatten)) void Spans24Ssse3(const SpanJob& j, const SolidLanes& k) {
    OverSolidSpansImpl<3, true>(j, k);
}

enum Kernel { Plain, Narrow, Wide };

// Rows y0..y0+h-1, columns x0..x0+w-1 through the chosen kernel.
void RunRows(Kernel kernel, int bpp, uint8_t* dest, ptrdiff_t pitch, uint8_t* mask, int ms, int x0,
             int y0, int w, int h, const SolidLanes& k) {
    if (bpp == 24) {
        if (kernel == Plain) OverSolidRowsImpl<3, false>(dest, pitch, mask, ms, x0, y0, w, h, k);
        if (kernel == Narrow) Rows24Ssse3(dest, pitch, mask, ms, x0, y0, w, h, k);
        if (kernel == Wide) OverSolid24Avx2(dest, pitch, mask, ms, x0, y0, w, h, k);
    } else {
        if (kernel == Plain) OverSolidRowsImpl<4, false>(dest, pitch, mask, ms, x0, y0, w, h, k);
        if (kernel == Narrow) OverSolidRowsImpl<4, true>(dest, pitch, mask, ms, x0, y0, w, h, k);
        if (kernel == Wide) OverSolid32Avx2(dest, pitch, mask, ms, x0, y0, w, h, k);
    }
}

void RunSpans(Kernel kernel, int bpp, const SpanJob& j, const SolidLanes& k) {
    if (bpp == 24) {
        if (kernel == Plain) OverSolidSpansImpl<3, false>(j, k);
        if (kernel == Narrow) Spans24Ssse3(j, k);
        if (kernel == Wide) OverSpans24Avx2(j, k);
    } else {
        if (kernel == Plain) OverSolidSpansImpl<4, false>(j, k);
        if (kernel == Narrow) OverSolidSpansImpl<4, true>(j, k);
        if (kernel == Wide) OverSpans32Avx2(j, k);
    }
}

// A row of coverage mixing empty and full runs of every length with partial
// values, 1 and 254 among them.
uint8_t CoverageAt(int i, uint32_t salt) {
    const uint32_t h = (uint32_t(i) * 2654435761u) ^ salt;
    switch ((i / 5 + (h >> 29)) % 4) {
    case 0:
        return 0;
    case 1:
        return 255;
    default: {
        static const uint8_t edge[] = {1, 254, 128, 127};
        return (h >> 7) % 3 == 0 ? edge[(h >> 11) % 4] : uint8_t(h >> 16);
    }
    }
}

TEST(GdiplusBlend, KernelsMatchPixmanAtEveryLengthAndOffset) {
    // Premultiplied colours: opaque, translucent, nearly transparent, nearly
    // opaque, and white and black at both ends of the channel range.
    const uint32_t colours[] = {0xFFC04020, 0xFFFFFFFF, 0xFF000000, 0x80402010,
                                0x01010000, 0xFEFE00FD, 0x7F7F7F7F};
    const bool avx2 = __builtin_cpu_supports("avx2");
    constexpr int kRows = 2, kPad = 24;
    for (int bpp : {24, 32}) {
        const int Bpp = bpp / 8;
        for (uint32_t colour : colours) {
            const SolidLanes lanes(colour);
            pixman_color_t pc{uint16_t(((colour >> 16) & 0xFF) * 257),
                              uint16_t(((colour >> 8) & 0xFF) * 257),
                              uint16_t((colour & 0xFF) * 257), uint16_t((colour >> 24) * 257)};
            pixman_image_t* solid = pixman_image_create_solid_fill(&pc);
            for (int len = 0; len <= 70; ++len)
                for (int x0 = 0; x0 < 16; ++x0) {
                    const int width = x0 + len + kPad;
                    const int pitch = (width * Bpp + 3) & ~3;
                    const int ms = (width + 3) & ~3;
                    std::vector<uint8_t> dest(size_t(pitch) * kRows), mask(size_t(ms) * kRows, 0);
                    for (size_t i = 0; i < dest.size(); ++i)
                        dest[i] = i % 7 == 0 ? 0 : i % 7 == 1 ? 255 : uint8_t(i * 37 + len);
                    for (int y = 0; y < kRows; ++y)
                        for (int x = 0; x < len; ++x)
                            mask[size_t(y) * ms + x0 + x] = CoverageAt(x, colour + y * 77 + len);

                    std::vector<uint8_t> want = dest;
                    if (len > 0) {
                        pixman_image_t* d = pixman_image_create_bits(
                            bpp == 24 ? PIXMAN_r8g8b8 : PIXMAN_a8r8g8b8, width, kRows,
                            reinterpret_cast<uint32_t*>(want.data()), pitch);
                        pixman_image_t* m = pixman_image_create_bits(
                            PIXMAN_a8, width, kRows, reinterpret_cast<uint32_t*>(mask.data()), ms);
                        pixman_image_composite32(PIXMAN_OP_OVER, solid, m, d, 0, 0, x0, 0, x0, 0,
                                                 len, kRows);
                        pixman_image_unref(m);
                        pixman_image_unref(d);
                    }
                    for (Kernel kernel : {Plain, Narrow, Wide}) {
                        if (kernel == Wide && !avx2) continue;
                        // A rectangle of rows, the mask read in place.
                        std::vector<uint8_t> got = dest, m = mask;
                        RunRows(kernel, bpp, got.data(), pitch, m.data() + x0, ms, x0, 0, len,
                                kRows, lanes);
                        ASSERT_EQ(got, want)
                            << "rows, kernel " << kernel << ", " << bpp << " bits, colour "
                            << std::hex << colour << std::dec << ", length " << len << " at " << x0;
                        EXPECT_EQ(m, mask);
                        // Span mode: the span may be widened up to the band's
                        // end, and the mask is left zero.
                        got = dest;
                        const std::pair<int, int> spans[kRows] = {{x0, x0 + len}, {x0, x0 + len}};
                        RunSpans(kernel, bpp,
                                 SpanJob{got.data(), pitch, m.data(), ms, 0, 0, spans, 0, kRows, 0,
                                         width, width, true},
                                 lanes);
                        ASSERT_EQ(got, want)
                            << "spans, kernel " << kernel << ", " << bpp << " bits, colour "
                            << std::hex << colour << std::dec << ", length " << len << " at " << x0;
                        EXPECT_EQ(m, std::vector<uint8_t>(m.size(), 0));
                        // No room beyond the span: nothing past it is touched.
                        got = dest;
                        m = mask;
                        RunSpans(kernel, bpp,
                                 SpanJob{got.data(), pitch, m.data(), ms, 0, 0, spans, 0, kRows, 0,
                                         width, x0 + len, true},
                                 lanes);
                        ASSERT_EQ(got, want)
                            << "tight spans, kernel " << kernel << ", " << bpp << " bits, colour "
                            << std::hex << colour << std::dec << ", length " << len << " at " << x0;
                        EXPECT_EQ(m, std::vector<uint8_t>(m.size(), 0));
                        // Both rows sharing the first span, as groups of rows
                        // do; the second entry is never read.
                        const std::pair<int, int> grouped[kRows] = {{x0, x0 + len}, {0, 0}};
                        got = dest;
                        m = mask;
                        RunSpans(kernel, bpp,
                                 SpanJob{got.data(), pitch, m.data(), ms, 0, 0, grouped, 0, kRows,
                                         0, width, width, true, 1},
                                 lanes);
                        ASSERT_EQ(got, want)
                            << "grouped spans, kernel " << kernel << ", " << bpp << " bits, colour "
                            << std::hex << colour << std::dec << ", length " << len << " at " << x0;
                        EXPECT_EQ(m, std::vector<uint8_t>(m.size(), 0));
                    }
                }
            pixman_image_unref(solid);
        }
    }
}

} // namespace
