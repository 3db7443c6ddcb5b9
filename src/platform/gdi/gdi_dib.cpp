// TGdiDib: DIB memory, its palette and the colour <-> stored value mapping.
#include <cstring>

#include "common/vl_checked.h"
#include "common/vl_exception.h"
#include "platform/gdi/gdi.h"

namespace {

// Both Create and Wrap check the depth here first. The pixel switches below rely on that: their
// default branch handles whatever is not 1, 4, 8 or 24 as four bytes per pixel, so a new depth
// accepted here needs its own case there.
bool ValidBpp(int bpp) {
    return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24 || bpp == 32;
}

// Throws when the row size cannot be computed or would not fit the int that holds the stride, so
// the narrowing cast loses nothing.
int MinStride(int width, int bpp) {
    int64_t rb = 0;
    if (!CheckedRowBytes(width, bpp, 32, rb) || rb > INT32_MAX)
        throw EVLException("DIB row size out of range");
    return static_cast<int>(rb);
}

} // namespace

// The result has 2, 16 or 256 entries for 1, 4 and 8 bpp and is empty for the other depths, whose
// pixels hold their colour directly.
std::vector<TRGBQuad> TGdiDib::DefaultPalette(int bpp) {
    std::vector<TRGBQuad> pal;
    if (bpp == 1) {
        pal = {RGBQuad(clBlack), RGBQuad(clWhite)};
    } else if (bpp == 4) {
        // The 16 colours of the standard VGA palette, in the system's order.
        static const TColor vga[16] = {clBlack, clMaroon,  clGreen,  clOlive, clNavy, clPurple,
                                       clTeal,  clGray,    clSilver, clRed,   clLime, clYellow,
                                       clBlue,  clFuchsia, clAqua,   clWhite};
        for (TColor c : vga) pal.push_back(RGBQuad(c));
    } else if (bpp == 8) {
        // The halftone system palette: the 20 static colours at both ends and
        // a 6 x 6 x 6 colour cube plus greys between them.
        static const TColor first10[10] = {clBlack,  clMaroon, clGreen,  clOlive,      clNavy,
                                           clPurple, clTeal,   clSilver, clMoneyGreen, clSkyBlue};
        static const TColor last10[10] = {clCream,  clMedGray, clGray,    clRed,  clLime,
                                          clYellow, clBlue,    clFuchsia, clAqua, clWhite};
        pal.resize(256);
        for (int i = 0; i < 10; ++i) pal[i] = RGBQuad(first10[i]);
        int k = 10;
        // Blue runs fastest, so a cube colour sits at 10 + 36r + 6g + b. The steps of 51 span 0 to
        // 255, and the 216 entries leave k at 226.
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) pal[k++] = RGBQuad(RGBColor(r * 51, g * 51, b * 51));
        // 226 .. 245: a grey ramp fills the remaining entries.
        for (int i = 0; k < 246; ++i, ++k) {
            // Twenty greys from 8 to 236 in steps of 12, so neither black nor white is repeated
            // here.
            int v = 8 + i * 12;
            pal[k] = RGBQuad(RGBColor(v, v, v));
        }
        for (int i = 0; i < 10; ++i) pal[246 + i] = RGBQuad(last10[i]);
    }
    return pal;
}

std::unique_ptr<TGdiDib> TGdiDib::Create(int width, int height, int bpp, bool bottomUp) {
    if (!ValidBpp(bpp)) throw EVLException("Unsupported DIB pixel format");
    if (width < 0 || height < 0) throw EVLException("Invalid DIB size");
    int stride = MinStride(width, bpp);
    int64_t total = 0;
    if (!CheckedImageBytes(stride, height, total, int64_t(1) << 40))
        throw EVLException("DIB size out of range");
    std::unique_ptr<TGdiDib> d(new TGdiDib());
    d->width_ = width;
    d->height_ = height;
    d->bpp_ = bpp;
    d->stride_ = stride;
    d->bottomUp_ = bottomUp;
    if (total > 0) {
        d->owned_ = std::make_unique<uint8_t[]>(static_cast<size_t>(total));
        std::memset(d->owned_.get(), 0, static_cast<size_t>(total));
    } else {
        // An image without pixels still gets one byte, so bits_ is not null.
        d->owned_ = std::make_unique<uint8_t[]>(1);
    }
    d->bits_ = d->owned_.get();
    d->palette_ = DefaultPalette(bpp);
    return d;
}

// The memory stays the caller's: owned_ is left unset, so the block must outlive this object. Null
// bits are accepted only when width or height is zero.
std::unique_ptr<TGdiDib> TGdiDib::Wrap(void* bits, int width, int height, int bpp, int stride,
                                       bool bottomUp) {
    if (!ValidBpp(bpp)) throw EVLException("Unsupported DIB pixel format");
    if (width < 0 || height < 0) throw EVLException("Invalid DIB size");
    // MinStride runs before the height is looked at, so an oversized width throws even for an
    // image with no rows.
    if (stride < MinStride(width, bpp) && height > 0)
        throw EVLException("DIB stride smaller than a row");
    if (!bits && width > 0 && height > 0) throw EVLException("DIB memory missing");
    std::unique_ptr<TGdiDib> d(new TGdiDib());
    d->width_ = width;
    d->height_ = height;
    d->bpp_ = bpp;
    d->stride_ = stride;
    d->bottomUp_ = bottomUp;
    d->bits_ = static_cast<uint8_t*>(bits);
    d->palette_ = DefaultPalette(bpp);
    return d;
}

TGdiDib::~TGdiDib() = default;

// The palette keeps the size its depth gave it: surplus colours are ignored, a short list leaves
// the later entries as they were, and at 24 or 32 bpp nothing changes.
void TGdiDib::SetPalette(const std::vector<TRGBQuad>& colors) {
    size_t n = std::min(colors.size(), palette_.size());
    for (size_t i = 0; i < n; ++i) palette_[i] = colors[i];
}

// x is not checked here, so callers must keep it inside the row.
uint32_t TGdiDib::RawPixel(int x, int y) const {
    const uint8_t* r = Row(y);
    switch (bpp_) {
    case 1:
        // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
        return (r[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        // Even x is the high nibble, odd x the low one.
        return (x & 1) ? (r[x >> 1] & 0x0F) : (r[x >> 1] >> 4);
    case 8:
        return r[x];
    case 24:
        // Bytes lie blue, green, red, giving 0x00RRGGBB.
        return r[x * 3] | (r[x * 3 + 1] << 8) | (uint32_t(r[x * 3 + 2]) << 16);
    default: {
        uint32_t v;
        std::memcpy(&v, r + x * 4, 4);
        return v;
    }
    }
}

// Bits of v above the pixel depth are dropped. Below 8 bpp the byte is read, changed and written
// back, so the pixels sharing it survive.
void TGdiDib::SetRawPixel(int x, int y, uint32_t v) {
    uint8_t* r = Row(y);
    switch (bpp_) {
    case 1: {
        uint8_t m = uint8_t(0x80 >> (x & 7));
        r[x >> 3] = (v & 1) ? (r[x >> 3] | m) : (r[x >> 3] & ~m);
        break;
    }
    case 4:
        if (x & 1)
            r[x >> 1] = uint8_t((r[x >> 1] & 0xF0) | (v & 0x0F));
        else
            r[x >> 1] = uint8_t((r[x >> 1] & 0x0F) | ((v & 0x0F) << 4));
        break;
    case 8:
        r[x] = uint8_t(v);
        break;
    case 24:
        // Written byte by byte, because a four-byte store would spill into the next pixel.
        r[x * 3] = uint8_t(v);
        r[x * 3 + 1] = uint8_t(v >> 8);
        r[x * 3 + 2] = uint8_t(v >> 16);
        break;
    default:
        std::memcpy(r + x * 4, &v, 4);
        break;
    }
}

TColor TGdiDib::ValueToColor(uint32_t v) const {
    if (bpp_ <= 8) {
        // An index can exceed the palette only if the caller passes one too large; it then reads
        // as black.
        if (v < palette_.size()) return QuadToColor(palette_[v]);
        return clBlack;
    }
    // Stored values have red in bits 16 to 23, while a TColor has it in the lowest byte, so the
    // channels are taken apart and reassembled. The top byte of a 32 bpp value is ignored.
    return RGBColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

TColor TGdiDib::PixelColor(int x, int y) const {
    return ValueToColor(RawPixel(x, y));
}

uint32_t TGdiDib::MapColor(TColor c) const {
    if (bpp_ <= 8) {
        // A top byte of 1 marks a palette index instead of a colour; an index beyond the palette
        // becomes 0.
        if ((uint32_t(c) & 0xFF000000u) == 0x01000000u) {
            uint32_t i = uint32_t(c) & 0xFFFF;
            return i < palette_.size() ? i : 0;
        }
        TColor rgb = ColorToRGB(c) & 0xFFFFFF;
        int r = GetRValue(rgb), g = GetGValue(rgb), b = GetBValue(rgb);
        uint32_t best = 0;
        int bestD = INT32_MAX;
        for (size_t i = 0; i < palette_.size(); ++i) {
            int dr = palette_[i].rgbRed - r, dg = palette_[i].rgbGreen - g,
                db = palette_[i].rgbBlue - b;
            int d = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the lowest index among equals. With the default 8 bpp
            // palette clRed gives 190, its place in the cube, not the static entry at 249. The
            // largest distance, 3 * 255 * 255 = 195075, fits an int easily.
            if (d < bestD) {
                bestD = d;
                best = uint32_t(i);
                if (d == 0) break;
            }
        }
        return best;
    }
    TColor rgb = ColorToRGB(c);
    if ((uint32_t(rgb) & 0xFF000000u) != 0) rgb &= 0xFFFFFF;
    // The inverse of ValueToColor's channel order; the top byte of the result is zero, also at 32
    // bpp.
    return uint32_t(GetRValue(rgb)) << 16 | uint32_t(GetGValue(rgb)) << 8 |
           uint32_t(GetBValue(rgb));
}
