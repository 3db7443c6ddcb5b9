// The span kernels and mask helpers behind every primitive.
#include "platform/gdi/gdi_raster.h"

namespace gdi_detail {
namespace {

// Turns spans and shape masks into stored pixel values on a dib. WriteSpan clamps a span to the
// surface and picks the kernel for its bit depth, then Span sends tiled paints to a pixel-by-pixel
// lookup and solid ones to a loop chosen once from the raster code. Mask methods work on boxes
// already cut to MaskLimit, and Emit passes their runs through the sink's clip list back to
// WriteSpan. The limit is per-thread state read when a mask is constructed, so it has to be set
// beforehand on the same thread.
constexpr uint32_t ValueMask(int bpp) {
    return bpp == 32 ? 0xFFFFFFFFu : bpp == 24 ? 0xFFFFFFu : (1u << bpp) - 1;
}

template <int BPP, class Op>
void SolidLoop(uint8_t* row, int x0, int x1, uint32_t p, Op op) {
    // Inverting operations set bits above the pixel depth, so the result is cut back: at 4 bits
    // ~0x3 gives 0xFFFFFFFC, stored as 0xC.
    constexpr uint32_t mask = ValueMask(BPP);
    for (int x = x0; x < x1; ++x) PutPx<BPP>(row, x, op(p, GetPx<BPP>(row, x)) & mask);
}

template <int BPP>
void SolidCopy(uint8_t* row, int x0, int x1, uint32_t p) {
    if constexpr (BPP == 8) {
        // The length is unsigned, so x1 must not be below x0; WriteSpan returns early on empty
        // spans.
        std::memset(row + x0, int(p & 0xFF), size_t(x1 - x0));
    } else if constexpr (BPP == 32) {
        for (int x = x0; x < x1; ++x) std::memcpy(row + x * 4, &p, 4);
    } else {
        for (int x = x0; x < x1; ++x) PutPx<BPP>(row, x, p);
    }
}

template <int BPP>
void SolidSpan(uint8_t* row, int x0, int x1, uint32_t p, uint8_t code) {
    p &= ValueMask(BPP);
    switch (code) {
    case 0xF0:
        SolidCopy<BPP>(row, x0, x1, p);
        return;
    case 0x00:
        SolidCopy<BPP>(row, x0, x1, 0);
        return;
    case 0xFF:
        SolidCopy<BPP>(row, x0, x1, ValueMask(BPP));
        return;
    case 0xAA:
        return; // the destination stays
    case 0x55:
        SolidLoop<BPP>(row, x0, x1, p, [](uint32_t, uint32_t d) { return ~d; });
        return;
    case 0x5A:
        SolidLoop<BPP>(row, x0, x1, p, [](uint32_t a, uint32_t d) { return a ^ d; });
        return;
    case 0xA5:
        SolidLoop<BPP>(row, x0, x1, p, [](uint32_t a, uint32_t d) { return ~(a ^ d); });
        return;
    case 0xA0:
        SolidLoop<BPP>(row, x0, x1, p, [](uint32_t a, uint32_t d) { return a & d; });
        return;
    case 0xFA:
        SolidLoop<BPP>(row, x0, x1, p, [](uint32_t a, uint32_t d) { return a | d; });
        return;
    case 0x0F:
        SolidCopy<BPP>(row, x0, x1, ~p & ValueMask(BPP));
        return;
    default:
        // No source bitmap takes part in a span, so the source operand is fed in as zero.
        SolidLoop<BPP>(row, x0, x1, p,
                       [code](uint32_t a, uint32_t d) { return Ternary(code, a, 0, d); });
        return;
    }
}

template <int BPP>
void TiledSpan(uint8_t* row, int y, int x0, int x1, const TPaint& paint) {
    constexpr uint32_t mask = ValueMask(BPP);
    for (int x = x0; x < x1; ++x) {
        bool on;
        uint32_t p = paint.At(x, y, on);
        if (!on) continue;
        uint32_t d = GetPx<BPP>(row, x);
        uint32_t r = paint.code == 0xF0 ? p : Ternary(paint.code, p, 0, d);
        PutPx<BPP>(row, x, r & mask);
    }
}

template <int BPP>
void Span(uint8_t* row, int y, int x0, int x1, const TPaint& paint) {
    if (paint.tiled)
        TiledSpan<BPP>(row, y, x0, x1, paint);
    else
        SolidSpan<BPP>(row, x0, x1, paint.solid, paint.code);
}

} // namespace

void WriteSpan(TGdiDib& dib, int y, int x0, int x1, const TPaint& paint) {
    if (y < 0 || y >= dib.Height()) return;
    if (x0 < 0) x0 = 0;
    if (x1 > dib.Width()) x1 = dib.Width();
    if (x0 >= x1) return;
    uint8_t* row = dib.Row(y);
    switch (dib.BitsPerPixel()) {
    case 1:
        Span<1>(row, y, x0, x1, paint);
        break;
    case 4:
        Span<4>(row, y, x0, x1, paint);
        break;
    case 8:
        Span<8>(row, y, x0, x1, paint);
        break;
    case 24:
        Span<24>(row, y, x0, x1, paint);
        break;
    default:
        Span<32>(row, y, x0, x1, paint);
        break;
    }
}

TRect& MaskLimit() {
    // Half the int range stands for "no limit": the full width, 1073741823 + 1073741824 =
    // 2147483647, still fits an int.
    thread_local TRect limit{INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2};
    return limit;
}

void TMask::Emit(const TSpanSink& sink, const TPaint& paint) const {
    for (int y = 0; y < h; ++y) {
        const uint8_t* r = m.data() + size_t(y) * size_t(w);
        int x = 0;
        while (x < w) {
            while (x < w && !r[x]) ++x;
            int s = x;
            while (x < w && r[x]) ++x;
            // The test drops the empty run left after trailing zeros. With x0 = 10, a row 0 1 1 0
            // 1 0 emits [11, 13) and [14, 15).
            if (x > s) sink.Span(y0 + y, x0 + s, x0 + x, paint);
        }
    }
}

// Get is false outside the box, so set pixels on the box edge count as boundary too, even where
// MaskLimit cut the shape. A full 3 x 3 mask yields its 8 outer pixels.
TMask TMask::Boundary() const {
    TMask b(x0, y0, w, h);
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            if (Get(x, y) && (!Get(x - 1, y) || !Get(x + 1, y) || !Get(x, y - 1) || !Get(x, y + 1)))
                b.Set(x, y);
    return b;
}

void TMask::Subtract(const TMask& o) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            if (o.Get(x, y)) Set(x, y, false);
}

void TMask::Intersect(const TMask& o) {
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            if (!o.Get(x, y)) Set(x, y, false);
}

// Walks the other mask's box, but this box does not grow: pixels outside it are dropped by Set, so
// it must be made large enough beforehand.
void TMask::Unite(const TMask& o) {
    for (int y = o.y0; y < o.y0 + o.h; ++y)
        for (int x = o.x0; x < o.x0 + o.w; ++x)
            if (o.Get(x, y)) Set(x, y, true);
}

} // namespace gdi_detail
