// Span writers of the device-context layer.
//
// Every primitive ends as horizontal spans in device coordinates. A span is
// clipped against the clip rectangles, then written by a kernel chosen once
// per span: templated on the storage (1, 4, 8, 24, 32 bits per pixel) and on
// the mix operation for the common codes, so no per-pixel dispatch remains.
// Mix operations are ternary raster codes: bit (P*4 + S*2 + D) of the code is
// the result for that combination of pattern, source and destination bits,
// applied bitwise to stored pixel values.
#pragma once

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi.h"

namespace gdi_detail {

// The ternary code (the high word's low byte) of a ROP2 mix mode.
inline uint8_t Rop2ToRop3(int rop2) {
    unsigned t = unsigned(rop2 - 1) & 15; // bit (P*2 + D)
    uint8_t code = 0;
    for (int i = 0; i < 8; ++i) {
        int p = (i >> 2) & 1, d = i & 1;
        if (t & (1u << (p * 2 + d))) code |= uint8_t(1u << i);
    }
    return code;
}

inline uint8_t Rop3Code(TRop3 rop) {
    return uint8_t((rop >> 16) & 0xFF);
}

// Does the code read the source, the pattern or the destination?
inline bool UsesSource(uint8_t c) {
    return ((c >> 2) & 0x33) != (c & 0x33);
}
inline bool UsesPattern(uint8_t c) {
    return (c >> 4) != (c & 0x0F);
}
inline bool UsesDest(uint8_t c) {
    return ((c >> 1) & 0x55) != (c & 0x55);
}

inline uint32_t Ternary(uint8_t code, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i) {
        if (!(code & (1u << i))) continue;
        r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    }
    return r;
}

template <int BPP>
inline uint32_t GetPx(const uint8_t* row, int x) {
    if constexpr (BPP == 1)
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    else if constexpr (BPP == 4)
        return (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
    else if constexpr (BPP == 8)
        return row[x];
    else if constexpr (BPP == 24)
        return row[x * 3] | (row[x * 3 + 1] << 8) | (uint32_t(row[x * 3 + 2]) << 16);
    else {
        uint32_t v;
        std::memcpy(&v, row + x * 4, 4);
        return v;
    }
}

template <int BPP>
inline void PutPx(uint8_t* row, int x, uint32_t v) {
    if constexpr (BPP == 1) {
        uint8_t m = uint8_t(0x80 >> (x & 7));
        row[x >> 3] = (v & 1) ? (row[x >> 3] | m) : (row[x >> 3] & ~m);
    } else if constexpr (BPP == 4) {
        if (x & 1)
            row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F));
        else
            row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
    } else if constexpr (BPP == 8) {
        row[x] = uint8_t(v);
    } else if constexpr (BPP == 24) {
        row[x * 3] = uint8_t(v);
        row[x * 3 + 1] = uint8_t(v >> 8);
        row[x * 3 + 2] = uint8_t(v >> 16);
    } else {
        std::memcpy(row + x * 4, &v, 4);
    }
}

// What fills a span: a solid stored value or a tile of stored values anchored
// at the brush origin; tile entries with `opaque` 0 are left untouched (the
// background of a hatch in transparent mode).
struct TPaint {
    uint8_t code = 0xF0; // ternary code over pattern and destination
    bool tiled = false;
    uint32_t solid = 0;
    int tileW = 0, tileH = 0;
    std::vector<uint32_t> tile;
    std::vector<uint8_t> opaque;
    TPoint org;

    uint32_t At(int x, int y, bool& on) const {
        int tx = (x - org.X) % tileW, ty = (y - org.Y) % tileH;
        if (tx < 0) tx += tileW;
        if (ty < 0) ty += tileH;
        size_t i = size_t(ty) * size_t(tileW) + size_t(tx);
        on = opaque[i] != 0;
        return tile[i];
    }
};

// Writes one span [x0, x1) of row y (already clipped) with the paint.
void WriteSpan(TGdiDib& dib, int y, int x0, int x1, const TPaint& paint);

// Writes spans through a clip list: the rectangles of the effective clip.
class TSpanSink {
  public:
    TSpanSink(TGdiDib* dib, std::vector<TRect> clip) : dib_(dib), clip_(std::move(clip)) {}
    bool Active() const { return dib_ && !clip_.empty(); }
    void Span(int y, int x0, int x1, const TPaint& paint) const {
        if (!dib_ || x0 >= x1) return;
        for (const TRect& r : clip_) {
            if (y < r.Top || y >= r.Bottom) continue;
            int a = x0 > r.Left ? x0 : r.Left, b = x1 < r.Right ? x1 : r.Right;
            if (a < b) WriteSpan(*dib_, y, a, b, paint);
        }
    }
    void Pixel(int x, int y, const TPaint& paint) const { Span(y, x, x + 1, paint); }
    bool Visible(int x, int y) const {
        for (const TRect& r : clip_)
            if (PtInRect(r, {x, y})) return true;
        return false;
    }
    const std::vector<TRect>& Clip() const { return clip_; }
    TGdiDib* Dib() const { return dib_; }
    // The bounding box of the clip; (0,0,0,0) when everything is clipped.
    TRect Bounds() const {
        if (clip_.empty()) return {};
        TRect b = clip_[0];
        for (const TRect& r : clip_) UnionRect(b, b, r);
        return b;
    }

  private:
    TGdiDib* dib_;
    std::vector<TRect> clip_;
};

// The area shape masks are limited to while a primitive runs: the clip box
// with a margin. A shape far larger than the surface (a zoomed object) then
// costs only the pixels that can show.
TRect& MaskLimit();

class TMaskLimitScope {
  public:
    explicit TMaskLimitScope(const TSpanSink& sink) : saved_(MaskLimit()) {
        TRect b = sink.Bounds();
        InflateRect(b, 2, 2);
        MaskLimit() = b;
    }
    ~TMaskLimitScope() { MaskLimit() = saved_; }
    TMaskLimitScope(const TMaskLimitScope&) = delete;
    TMaskLimitScope& operator=(const TMaskLimitScope&) = delete;

  private:
    TRect saved_;
};

// A coverage mask over a bounding box, the common form of every filled shape.
// The box is cut to MaskLimit(); Get answers false and Set does nothing
// outside it.
struct TMask {
    int x0 = 0, y0 = 0, w = 0, h = 0;
    std::vector<uint8_t> m;
    TMask() = default;
    TMask(int x, int y, int ww, int hh) {
        const TRect& lim = MaskLimit();
        int64_t l = std::max<int64_t>(x, lim.Left), t = std::max<int64_t>(y, lim.Top);
        int64_t r = std::min<int64_t>(int64_t(x) + std::max(ww, 0), lim.Right);
        int64_t b = std::min<int64_t>(int64_t(y) + std::max(hh, 0), lim.Bottom);
        if (r > l && b > t) {
            x0 = int(l);
            y0 = int(t);
            w = int(r - l);
            h = int(b - t);
            m.assign(size_t(w) * size_t(h), 0);
        }
    }
    int Right() const { return x0 + w; }
    int Bottom() const { return y0 + h; }
    bool Get(int x, int y) const {
        x -= x0;
        y -= y0;
        return x >= 0 && y >= 0 && x < w && y < h && m[size_t(y) * size_t(w) + size_t(x)];
    }
    void Set(int x, int y, bool v = true) {
        x -= x0;
        y -= y0;
        if (x >= 0 && y >= 0 && x < w && y < h) m[size_t(y) * size_t(w) + size_t(x)] = v;
    }
    void Emit(const TSpanSink& sink, const TPaint& paint) const;
    // The pixels of the mask with a 4-neighbour outside it.
    TMask Boundary() const;
    // this := this and not other.
    void Subtract(const TMask& other);
    void Intersect(const TMask& other);
    void Unite(const TMask& other);
};

} // namespace gdi_detail
