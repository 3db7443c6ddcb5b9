/*
 * Keeps a pixel array, a DIB view of it and one dirty rectangle in step. Dib() wraps the array's
 * memory on first use, so Resize drops the wrapper before replacing that memory and raises the
 * generation, which tells holders that an earlier pointer is stale. FillRect clips to the buffer,
 * writes the pixels and reports the area through AddDirty.
 */
#include "platform/forms/framebuffer.h"

#include <algorithm>

#include "platform/gdi/gdi.h"

TVLFrameBuffer::TVLFrameBuffer() = default;
TVLFrameBuffer::TVLFrameBuffer(int width, int height) {
    Resize(width, height);
}
TVLFrameBuffer::~TVLFrameBuffer() = default;

TGdiDib* TVLFrameBuffer::Dib() {
    if (!dib_ && width_ > 0 && height_ > 0)
        dib_ = TGdiDib::Wrap(pixels_.data(), width_, height_, 32, width_ * 4, false);
    return dib_.get();
}

void TVLFrameBuffer::Resize(int width, int height, uint32_t fill) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    // An unchanged size ignores fill and leaves the generation and any DIB in use valid.
    if (width == width_ && height == height_) return;
    std::vector<uint32_t> next(static_cast<size_t>(width) * static_cast<size_t>(height), fill);
    const int cw = std::min(width, width_), ch = std::min(height, height_);
    for (int y = 0; y < ch; ++y)
        std::copy_n(Row(y), cw, next.data() + static_cast<size_t>(y) * static_cast<size_t>(width));
    dib_.reset();
    ++generation_;
    pixels_.swap(next);
    width_ = width;
    height_ = height;
    dirty_ = Bounds();
}

uint32_t TVLFrameBuffer::PixelRGB(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return Row(y)[x] & 0x00FFFFFFu;
}

TColor TVLFrameBuffer::Pixel(int x, int y) const {
    const uint32_t v = PixelRGB(x, y);
    return RGBColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

void TVLFrameBuffer::FillRect(const TRect& r, TColor color) {
    TRect c;
    if (!IntersectRect(c, r, Bounds())) return;
    const TColor rgb = ColorToRGB(color);
    // TColor keeps red in the low byte, so 0x0000FF is stored as 0xFF0000.
    const uint32_t v = (static_cast<uint32_t>(GetRValue(rgb)) << 16) |
                       (static_cast<uint32_t>(GetGValue(rgb)) << 8) |
                       static_cast<uint32_t>(GetBValue(rgb));
    for (int y = c.Top; y < c.Bottom; ++y) std::fill(Row(y) + c.Left, Row(y) + c.Right, v);
    AddDirty(c);
}

void TVLFrameBuffer::AddDirty(const TRect& r) {
    TRect c;
    if (!IntersectRect(c, r, Bounds())) return;
    TRect u;
    // Spans 0..10 and 90..100 merge into 0..100, untouched middle included.
    UnionRect(u, dirty_, c);
    dirty_ = u;
}
