#include "io/vlpng.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <memory>

#include "bitmap/vlbitmap.h"
#include "common/vl_checked.h"

namespace {

// Images beyond this many pixels per side are refused before any allocation.
constexpr uint32_t kMaxSide = 65535;

struct TPngReadCtx {
    png_structp png = nullptr;
    png_infop info = nullptr;
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    char message[200] = {0};
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    bool hasTrns = false;
    size_t rowBytes = 0;
    int channels = 0;
};

void PngError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<TPngReadCtx*>(png_get_error_ptr(png));
    if (ctx != nullptr) std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* ctx = static_cast<TPngReadCtx*>(png_get_io_ptr(png));
    if (n > ctx->size - ctx->pos) png_error(png, "truncated file");
    std::memcpy(out, ctx->data + ctx->pos, n);
    ctx->pos += n;
}

// The two setjmp frames hold no objects with destructors.
bool ReadHeader(TPngReadCtx& c) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_set_read_fn(c.png, &c, PngRead);
    png_set_user_limits(c.png, kMaxSide, kMaxSide);
    png_read_info(c.png, c.info);
    png_get_IHDR(c.png, c.info, &c.width, &c.height, &c.bitDepth, &c.colorType, nullptr, nullptr,
                 nullptr);
    c.hasTrns = png_get_valid(c.png, c.info, PNG_INFO_tRNS) != 0;
    const bool oneBitGray = c.colorType == PNG_COLOR_TYPE_GRAY && c.bitDepth == 1 && !c.hasTrns;
    const bool plainPalette = c.colorType == PNG_COLOR_TYPE_PALETTE && !c.hasTrns;
    if (plainPalette && c.bitDepth < 8) png_set_packing(c.png);
    if (!oneBitGray && !plainPalette) {
        png_set_expand(c.png); // palette -> RGB, low gray -> 8 bits, tRNS -> alpha
        const bool strip = (c.colorType & PNG_COLOR_MASK_ALPHA) || c.hasTrns;
        if (strip) png_set_strip_16(c.png);
        // 16-bit colour stays red first (vlRGB48) in host order; 8-bit colour
        // becomes blue, green, red.
        if (c.bitDepth == 16 && !strip)
            png_set_swap(c.png);
        else
            png_set_bgr(c.png);
    }
    png_set_interlace_handling(c.png);
    png_read_update_info(c.png, c.info);
    c.rowBytes = png_get_rowbytes(c.png, c.info);
    c.channels = png_get_channels(c.png, c.info);
    c.bitDepth = png_get_bit_depth(c.png, c.info);
    return true;
}

bool ReadRows(TPngReadCtx& c, png_bytep* rows) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_read_image(c.png, rows);
    png_read_end(c.png, nullptr);
    return true;
}

void SetError(std::string* error, const std::string& m) {
    if (error != nullptr) *error = m;
}

struct TPngWriteCtx {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<uint8_t>* out = nullptr;
    char message[200] = {0};
};

void PngWriteError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<TPngWriteCtx*>(png_get_error_ptr(png));
    if (ctx != nullptr) std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* ctx = static_cast<TPngWriteCtx*>(png_get_io_ptr(png));
    ctx->out->insert(ctx->out->end(), data, data + n);
}

void PngFlush(png_structp) {}

bool WriteAll(TPngWriteCtx& c, png_uint_32 w, png_uint_32 h, int depth, int type,
              const png_color* palette, int paletteCount, bool swap, bool bgr, png_bytep* rows) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_set_write_fn(c.png, &c, PngWrite, PngFlush);
    png_set_IHDR(c.png, c.info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette != nullptr) png_set_PLTE(c.png, c.info, palette, paletteCount);
    png_set_compression_level(c.png, 6);
    png_write_info(c.png, c.info);
    if (swap) png_set_swap(c.png);
    if (bgr) png_set_bgr(c.png);
    png_write_image(c.png, rows);
    png_write_end(c.png, nullptr);
    return true;
}

} // namespace

bool VLIsPNG(const uint8_t* data, size_t size) {
    return data != nullptr && size >= 8 && png_sig_cmp(data, 0, 8) == 0;
}

bool VLReadPNG(const uint8_t* data, size_t size, TVLBitmap& bmp, std::string* error) {
    if (!VLIsPNG(data, size)) {
        SetError(error, "not a PNG file");
        return false;
    }
    TPngReadCtx c;
    c.data = data;
    c.size = size;
    c.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &c, PngError, PngWarning);
    if (c.png == nullptr) return false;
    c.info = png_create_info_struct(c.png);
    struct Free {
        TPngReadCtx& c;
        ~Free() { png_destroy_read_struct(&c.png, c.info ? &c.info : nullptr, nullptr); }
    } freeLater{c};
    if (c.info == nullptr || !ReadHeader(c)) {
        SetError(error, std::string("corrupt PNG: ") + c.message);
        return false;
    }
    size_t total = 0;
    if (!CheckedMulSize(c.rowBytes, c.height, total)) {
        SetError(error, "PNG too large");
        return false;
    }
    std::vector<uint8_t> pixels(total);
    std::vector<png_bytep> rows(c.height);
    for (png_uint_32 y = 0; y < c.height; ++y) rows[y] = pixels.data() + c.rowBytes * y;
    if (!ReadRows(c, rows.data())) {
        SetError(error, std::string("corrupt PNG: ") + c.message);
        return false;
    }

    const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
    const bool alpha = c.channels == 2 || c.channels == 4;
    TVLPixelFormat f;
    if (c.colorType == PNG_COLOR_TYPE_PALETTE && !c.hasTrns)
        f = vl8p;
    else if (c.channels <= 2 && c.bitDepth == 1)
        f = vl1g;
    else if (c.channels <= 2)
        f = c.bitDepth == 16 ? vl16g : vl8g;
    else
        f = c.bitDepth == 16 ? vlRGB48 : vl24RGB;
    auto fresh = std::make_unique<TVLBitmap>();
    if (!fresh->Allocate(w, h, f)) {
        SetError(error, "out of memory for the PNG image");
        return false;
    }
    const int colourBytes =
        f == vl1g ? (w + 7) / 8
                  : static_cast<int>((VLBitsPerPixel(f) / 8) * static_cast<int64_t>(w));
    TVLBitmap* a = alpha ? fresh->AlphaChannel() : nullptr;
    const int pixelBytes = c.channels * (c.bitDepth == 16 ? 2 : 1);
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = rows[static_cast<size_t>(y)];
        uint8_t* d = fresh->ScanLine(y);
        if (!alpha) {
            std::memcpy(d, s, static_cast<size_t>(colourBytes));
            continue;
        }
        const int cb = pixelBytes - 1;
        uint8_t* ad = a->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            std::memcpy(d + static_cast<size_t>(x) * cb, s + static_cast<size_t>(x) * pixelBytes,
                        static_cast<size_t>(cb));
            ad[x] = s[static_cast<size_t>(x) * pixelBytes + cb];
        }
    }
    if (f == vl8p) {
        png_colorp pal = nullptr;
        int n = 0;
        png_get_PLTE(c.png, c.info, &pal, &n);
        for (int i = 0; i < n && i < 256; ++i)
            fresh->SetPaletteColor(i, (uint32_t(pal[i].red) << 16) | (uint32_t(pal[i].green) << 8) |
                                          pal[i].blue);
        for (int i = n; i < 256; ++i) fresh->SetPaletteColor(i, 0);
    }
    if (a != nullptr) a->SyncFull();
    fresh->SetModified(false);
    fresh->MoveTo(&bmp);
    return true;
}

bool VLWritePNG(TVLBitmap& source, std::vector<uint8_t>& out, std::string* error) {
    if (source.IsEmpty()) {
        SetError(error, "empty image");
        return false;
    }
    TVLBitmap* bmp = &source;
    std::unique_ptr<TVLBitmap> converted;
    TVLPixelFormat f = bmp->PixelFormat();
    if (f != vl1g && f != vl8g && f != vl16g && f != vl8p && f != vl24RGB && f != vlRGB48) {
        converted = std::make_unique<TVLBitmap>(bmp);
        converted->SetPixelFormat(vl24RGB);
        bmp = converted.get();
        f = vl24RGB;
    }
    const int w = bmp->Width(), h = bmp->Height();
    const bool alpha =
        bmp->HasAlphaChannel() && !bmp->AlphaChannel()->Full() && (f == vl8g || f == vl24RGB);
    int type, depth = 8;
    switch (f) {
    case vl1g:
        type = PNG_COLOR_TYPE_GRAY;
        depth = 1;
        break;
    case vl8g:
        type = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
        break;
    case vl16g:
        type = PNG_COLOR_TYPE_GRAY;
        depth = 16;
        break;
    case vl8p:
        type = PNG_COLOR_TYPE_PALETTE;
        break;
    case vlRGB48:
        type = PNG_COLOR_TYPE_RGB;
        depth = 16;
        break;
    default:
        type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        break;
    }
    const int colourBytes = f == vl1g ? (w + 7) / 8 : (VLBitsPerPixel(f) / 8) * w;
    const int pixelIn = f == vl1g ? 0 : VLBitsPerPixel(f) / 8;
    const size_t rowOut = static_cast<size_t>(colourBytes) + (alpha ? static_cast<size_t>(w) : 0);
    std::vector<uint8_t> pixels(rowOut * static_cast<size_t>(h));
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        uint8_t* d = pixels.data() + rowOut * y;
        rows[static_cast<size_t>(y)] = d;
        const uint8_t* s = bmp->ScanLine(y);
        if (!alpha) {
            std::memcpy(d, s, static_cast<size_t>(colourBytes));
            continue;
        }
        std::vector<uint8_t> colour(s, s + colourBytes);
        const uint8_t* a = bmp->AlphaChannel()->ScanLine(y);
        for (int x = 0; x < w; ++x) {
            std::memcpy(d + static_cast<size_t>(x) * (pixelIn + 1),
                        &colour[static_cast<size_t>(x) * pixelIn], static_cast<size_t>(pixelIn));
            d[static_cast<size_t>(x) * (pixelIn + 1) + pixelIn] = a[x];
        }
    }
    std::vector<png_color> palette;
    if (f == vl8p) {
        palette.resize(256);
        for (int i = 0; i < 256; ++i) {
            const uint32_t v = i < bmp->PaletteUsed() ? bmp->PaletteColor(i) : 0;
            palette[static_cast<size_t>(i)] =
                png_color{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        }
    }
    TPngWriteCtx c;
    std::vector<uint8_t> result;
    c.out = &result;
    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, PngWriteError, PngWarning);
    if (c.png == nullptr) return false;
    c.info = png_create_info_struct(c.png);
    struct Free {
        TPngWriteCtx& c;
        ~Free() { png_destroy_write_struct(&c.png, c.info ? &c.info : nullptr); }
    } freeLater{c};
    if (c.info == nullptr ||
        !WriteAll(c, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, type,
                  palette.empty() ? nullptr : palette.data(), static_cast<int>(palette.size()),
                  depth == 16, f == vl24RGB, rows.data())) {
        SetError(error, std::string("cannot write PNG: ") + c.message);
        return false;
    }
    out.swap(result);
    return true;
}
