// TVLFrameBuffer: the persistent pixels of one top-level window.
//
// 32 bits per pixel, rows top-down, bytes blue, green, red, unused (the
// layout of a 32-bit top-down DIB), stride = width * 4. The framework paints
// controls into it; the window backend shows the parts named by the dirty
// rectangle. Pixels outside any paint keep their values, so drawing on a
// window canvas outside a paint stays until something repaints over it.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/color.h"
#include "common/geometry.h"

class TGdiDib;

class TVLFrameBuffer {
  public:
    TVLFrameBuffer();
    TVLFrameBuffer(int width, int height);
    ~TVLFrameBuffer();
    TVLFrameBuffer(const TVLFrameBuffer&) = delete;
    TVLFrameBuffer& operator=(const TVLFrameBuffer&) = delete;

    // A 32-bit top-down DIB over the pixels, for device contexts (nullptr
    // while the buffer is empty). Resize replaces it and bumps Generation().
    TGdiDib* Dib();
    uint64_t Generation() const { return generation_; }

    int Width() const { return width_; }
    int Height() const { return height_; }
    int Stride() const { return width_ * 4; }
    uint8_t* Bits() {
        return pixels_.empty() ? nullptr : reinterpret_cast<uint8_t*>(pixels_.data());
    }
    const uint8_t* Bits() const {
        return pixels_.empty() ? nullptr : reinterpret_cast<const uint8_t*>(pixels_.data());
    }
    uint32_t* Row(int y) {
        return pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    }
    const uint32_t* Row(int y) const {
        return pixels_.data() + static_cast<size_t>(y) * static_cast<size_t>(width_);
    }

    // Keeps the overlapping pixels; new ones are filled with fill (0x00RRGGBB).
    void Resize(int width, int height, uint32_t fill = 0);

    // 0x00RRGGBB of a pixel (0 outside).
    uint32_t PixelRGB(int x, int y) const;
    // The pixel as a TColor (0x00BBGGRR).
    TColor Pixel(int x, int y) const;
    void FillRect(const TRect& r, TColor color);

    // Area changed since the backend last presented it.
    const TRect& Dirty() const { return dirty_; }
    void AddDirty(const TRect& r);
    void ClearDirty() { dirty_ = TRect{}; }
    TRect Bounds() const { return TRect{0, 0, width_, height_}; }

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint32_t> pixels_;
    TRect dirty_;
    std::unique_ptr<TGdiDib> dib_;
    uint64_t generation_ = 1;
};
