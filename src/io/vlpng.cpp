/*
 * Decodes a PNG held in memory into a TVLBitmap and encodes one back through libpng. When reading,
 * ReadHeader chooses the conversions libpng applies, VLReadPNG checks the size and picks the pixel
 * format from the converted layout, and TPngRowSink::Take copies the rows into a new bitmap, one
 * by one or, for interlaced files, after all passes. When writing, the pixels are laid out in one
 * buffer first and WriteAll encodes them into a vector. A context struct is both error and io
 * pointer for the callbacks, and libpng errors jump back to the setjmp of the running step.
 */
#include "io/vlpng.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "common/vl_checked.h"
#include "io/vlformats.h"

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
    // ReadHeader first fills these with the file's values, then replaces bitDepth with the depth
    // after conversion. For a 4-bit gray file fileBitDepth stays 4 and bitDepth ends as 8;
    // colorType stays the file's.
    int bitDepth = 0, colorType = 0, fileBitDepth = 0, interlace = 0;
    bool hasTrns = false;
    size_t rowBytes = 0;
    int channels = 0;
};

// libpng requires an error handler not to return. The text is cut to fit message, where the caller
// finds it after the jump.
void PngError(png_structp png, png_const_charp msg) {
    auto* ctx = static_cast<TPngReadCtx*>(png_get_error_ptr(png));
    if (ctx != nullptr) std::snprintf(ctx->message, sizeof ctx->message, "%s", msg);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* ctx = static_cast<TPngReadCtx*>(png_get_io_ptr(png));
    // pos never exceeds size, so the subtraction cannot wrap. With size 100 and pos 90, a request
    // for 12 bytes exceeds the 10 left; png_error does not return, so nothing is copied.
    if (n > ctx->size - ctx->pos) png_error(png, "truncated file");
    std::memcpy(out, ctx->data + ctx->pos, n);
    ctx->pos += n;
}

// The two setjmp frames hold no objects with destructors.
bool ReadHeader(TPngReadCtx& c) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_set_read_fn(c.png, &c, PngRead);
    // Has to be set before png_read_info, which then turns down a header with a larger side as an
    // error.
    png_set_user_limits(c.png, kMaxSide, kMaxSide);
    png_read_info(c.png, c.info);
    png_get_IHDR(c.png, c.info, &c.width, &c.height, &c.bitDepth, &c.colorType, &c.interlace,
                 nullptr, nullptr);
    c.fileBitDepth = c.bitDepth;
    c.hasTrns = png_get_valid(c.png, c.info, PNG_INFO_tRNS) != 0;
    // These two layouts keep their samples: 1-bit gray stays packed at eight pixels a byte, and
    // palette indices stay indices, spread to one a byte where they are smaller. A palette with
    // tRNS is expanded to colour with alpha instead.
    const bool oneBitGray = c.colorType == PNG_COLOR_TYPE_GRAY && c.bitDepth == 1 && !c.hasTrns;
    const bool plainPalette = c.colorType == PNG_COLOR_TYPE_PALETTE && !c.hasTrns;
    if (plainPalette && c.bitDepth < 8) png_set_packing(c.png);
    if (!oneBitGray && !plainPalette) {
        png_set_expand(c.png); // palette -> RGB, low gray -> 8 bits, tRNS -> alpha
        // The alpha channel holds 8 bits, so 16-bit files with alpha or tRNS lose the low byte of
        // every sample: 0xABCD becomes 0xAB. bitDepth still reads 16 here, hence the test of strip
        // below.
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
    // From here on info describes the converted rows, so the three values below must be read after
    // this call. A 16-bit RGBA image 10 pixels wide gives 4 channels, 8 bits and 40 bytes a row.
    png_read_update_info(c.png, c.info);
    c.rowBytes = png_get_rowbytes(c.png, c.info);
    c.channels = png_get_channels(c.png, c.info);
    c.bitDepth = png_get_bit_depth(c.png, c.info);
    return true;
}

bool ReadRows(TPngReadCtx& c, png_bytep* rows) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_read_image(c.png, rows);
    // Reads on to the closing chunk, so a file cut off after its last row still fails.
    png_read_end(c.png, nullptr);
    return true;
}

// One row at a time into `row`, handed to `take` (which never throws and
// holds no objects with destructors across libpng calls).
bool ReadRowByRow(TPngReadCtx& c, png_bytep row, void (*take)(void*, int, const uint8_t*),
                  void* arg) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    for (png_uint_32 y = 0; y < c.height; ++y) {
        png_read_row(c.png, row, nullptr);
        take(arg, static_cast<int>(y), row);
    }
    png_read_end(c.png, nullptr);
    return true;
}

// Deflate cannot code more than 1032 bytes in one byte of input (a 258-byte
// match in two bits), so a file shorter than a 1032nd of its pixel rows
// cannot hold them: it is cut short, and saying so before allocating keeps a
// tiny file from costing what its header claims.
constexpr uint64_t kMaxDeflateRatio = 1032;

// The bytes of the unfiltered rows the header describes, one filter byte per
// row included (interlacing only adds to it).
uint64_t StoredRowBytes(const TPngReadCtx& c) {
    int samples = 1;
    switch (c.colorType) {
    case PNG_COLOR_TYPE_GRAY_ALPHA: samples = 2; break;
    case PNG_COLOR_TYPE_RGB: samples = 3; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: samples = 4; break;
    default: break;
    }
    // A 1-bit row of 10 pixels takes 2 bytes plus the filter byte, 3 in all. At the largest sides
    // the total passes 32 bits, so the sum runs in uint64_t.
    const uint64_t bits = uint64_t(c.width) * uint64_t(samples) * uint64_t(c.fileBitDepth);
    return ((bits + 7) / 8 + 1) * uint64_t(c.height);
}

// Copies decoded rows into the bitmap, splitting an alpha sample off.
struct TPngRowSink {
    TVLBitmap* bmp = nullptr;
    TVLBitmap* a = nullptr;
    TVLPixelFormat format = vlNone;
    bool alpha = false;
    int width = 0, colourBytes = 0, pixelBytes = 0;

    static void Take(void* arg, int y, const uint8_t* s) {
        auto& k = *static_cast<TPngRowSink*>(arg);
        uint8_t* d = k.bmp->ScanLine(y);
        if (!k.alpha) {
            std::memcpy(d, s, static_cast<size_t>(k.colourBytes));
            return;
        }
        // Alpha is one byte here, as ReadHeader strips 16-bit files that have it. For RGBA cb is
        // 3: pixel 2 copies bytes 8 to 10 to d + 6 and byte 11 to ad[2].
        const int cb = k.pixelBytes - 1;
        uint8_t* ad = k.a->ScanLine(y);
        for (int x = 0; x < k.width; ++x) {
            std::memcpy(d + static_cast<size_t>(x) * cb, s + static_cast<size_t>(x) * k.pixelBytes,
                        static_cast<size_t>(cb));
            ad[x] = s[static_cast<size_t>(x) * k.pixelBytes + cb];
        }
    }
};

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

// Memory needs no flush, but a function must be passed: given none, libpng falls back to one that
// treats the io pointer as a FILE.
void PngFlush(png_structp) {}

bool WriteAll(TPngWriteCtx& c, png_uint_32 w, png_uint_32 h, int depth, int type,
              const png_color* palette, int paletteCount, bool swap, bool bgr, bool pack,
              png_bytep* rows) {
    if (setjmp(png_jmpbuf(c.png))) return false;
    png_set_write_fn(c.png, &c, PngWrite, PngFlush);
    png_set_IHDR(c.png, c.info, w, h, depth, type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (palette != nullptr) png_set_PLTE(c.png, c.info, palette, paletteCount);
    png_set_compression_level(c.png, 6);
    png_write_info(c.png, c.info);
    // Conversions are set after png_write_info, as libpng asks, and apply to the rows only. PNG
    // wants 16-bit samples high byte first and colours red first.
    if (swap) png_set_swap(c.png);
    if (bgr) png_set_bgr(c.png);
    if (pack) png_set_packing(c.png); // one index a byte in, fewer bits a pixel out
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
    // Declared after c, so it runs while the context that libpng points to still exists.
    struct Free {
        TPngReadCtx& c;
        ~Free() { png_destroy_read_struct(&c.png, c.info ? &c.info : nullptr, nullptr); }
    } freeLater{c};
    if (c.info == nullptr || !ReadHeader(c)) {
        SetError(error, std::string("corrupt PNG: ") + c.message);
        return false;
    }
    if (!VLImagePixelsAllowed(c.width, c.height)) {
        SetError(error, "PNG image of " + std::to_string(c.width) + " x " +
                            std::to_string(c.height) + " pixels is larger than the limit of " +
                            std::to_string(VLSettings().MaxImagePixels) + " pixels");
        return false;
    }
    // A 10000 x 10000 file of 8-bit RGB has 30001 bytes a row with the filter byte, 300,010,000 in
    // all, so with fewer than 290,707 bytes it is refused.
    if (StoredRowBytes(c) / kMaxDeflateRatio > size) {
        SetError(error, "corrupt PNG: the file is too short for the image its header claims");
        return false;
    }

    const int w = static_cast<int>(c.width), h = static_cast<int>(c.height);
    TPngRowSink sink;
    // Gray with alpha has 2 channels and RGB with alpha 4, so an even count means alpha.
    sink.alpha = c.channels == 2 || c.channels == 4;
    // The palette test goes first, because a row of indices also has one channel and would pass
    // for gray.
    if (c.colorType == PNG_COLOR_TYPE_PALETTE && !c.hasTrns)
        sink.format = vl8p;
    else if (c.channels <= 2 && c.bitDepth == 1)
        sink.format = vl1g;
    else if (c.channels <= 2)
        sink.format = c.bitDepth == 16 ? vl16g : vl8g;
    else
        sink.format = c.bitDepth == 16 ? vlRGB48 : vl24RGB;
    auto fresh = std::make_unique<TVLBitmap>();
    if (!fresh->Allocate(w, h, sink.format)) {
        SetError(error, "out of memory for the PNG image");
        return false;
    }
    sink.bmp = fresh.get();
    sink.width = w;
    // A 1-bit row rounds up to whole bytes: 10 pixels take 2. The same width in vl24RGB takes 30.
    sink.colourBytes = sink.format == vl1g
                           ? (w + 7) / 8
                           : static_cast<int>((VLBitsPerPixel(sink.format) / 8) * int64_t(w));
    sink.a = sink.alpha ? fresh->AlphaChannel() : nullptr;
    sink.pixelBytes = c.channels * (c.bitDepth == 16 ? 2 : 1);
    bool read;
    if (c.interlace == PNG_INTERLACE_NONE) {
        // Rows go straight into the bitmap: only one row is held twice, and a
        // file cut short stops at the row where it ends.
        std::vector<uint8_t> row(c.rowBytes);
        read = ReadRowByRow(c, row.data(), TPngRowSink::Take, &sink);
    } else {
        // The passes of an interlaced file each fill parts of every row.
        size_t total = 0;
        if (!CheckedMulSize(c.rowBytes, c.height, total)) {
            SetError(error, "PNG too large");
            return false;
        }
        std::vector<uint8_t> pixels(total);
        std::vector<png_bytep> rows(c.height);
        for (png_uint_32 y = 0; y < c.height; ++y) rows[y] = pixels.data() + c.rowBytes * y;
        read = ReadRows(c, rows.data());
        if (read)
            for (int y = 0; y < h; ++y) TPngRowSink::Take(&sink, y, rows[static_cast<size_t>(y)]);
    }
    if (!read) {
        SetError(error, std::string("corrupt PNG: ") + c.message);
        return false;
    }
    TVLBitmap* a = sink.a;
    const TVLPixelFormat f = sink.format;
    if (f == vl8p) {
        png_colorp pal = nullptr;
        int n = 0;
        png_get_PLTE(c.png, c.info, &pal, &n);
        for (int i = 0; i < n && i < 256; ++i)
            fresh->SetPaletteColor(i, (uint32_t(pal[i].red) << 16) | (uint32_t(pal[i].green) << 8) |
                                          pal[i].blue);
        // Indices the file gives no colour are set to 0, so a pixel with a stray index has a
        // defined colour.
        for (int i = n; i < 256; ++i) fresh->SetPaletteColor(i, 0);
        if (n >= 1 && n <= 256) fresh->SetPaletteColors(n);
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
    // Alpha is written only with these two formats, and not when the channel reports Full(). After
    // a conversion the test looks at the converted bitmap.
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
    // With alpha the samples are interleaved, so each pixel takes pixelIn + 1 bytes: 10 colour
    // pixels make a row of 30 + 10 = 40 bytes.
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
        // The colour row is copied before the alpha channel's ScanLine is called, so the loop does
        // not rely on s staying valid across that call.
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
        // The palette the picture has (and at least every index its pixels
        // use), at the fewest bits a pixel that hold it.
        const int colours = bmp->PaletteColors();
        // A count outside 1 to 256 is replaced by PaletteUsed(). The scan then raises it to cover
        // the highest index in use, since PNG allows no index without an entry. With 3 colours and
        // a pixel of index 9, entries becomes 10 and depth 4.
        int entries = std::clamp(colours >= 1 && colours <= 256 ? colours : bmp->PaletteUsed(), 1, 256);
        for (int y = 0; y < h && entries < 256; ++y) {
            const uint8_t* s = bmp->ScanLine(y);
            for (int x = 0; x < w; ++x) entries = std::max(entries, s[x] + 1);
        }
        depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
        palette.resize(static_cast<size_t>(entries));
        for (int i = 0; i < entries; ++i) {
            const uint32_t v = i < bmp->PaletteUsed() ? bmp->PaletteColor(i) : 0;
            palette[static_cast<size_t>(i)] =
                png_color{uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
        }
    }
    TPngWriteCtx c;
    // The output is gathered apart, so out keeps its old content if encoding fails.
    std::vector<uint8_t> result;
    c.out = &result;
    c.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &c, PngWriteError, PngWarning);
    if (c.png == nullptr) return false;
    c.info = png_create_info_struct(c.png);
    struct Free {
        TPngWriteCtx& c;
        ~Free() { png_destroy_write_struct(&c.png, c.info ? &c.info : nullptr); }
    } freeLater{c};
    // Only palette rows can need packing, because vl1g rows are packed already. bgr is off for
    // vlRGB48, whose rows are red first.
    if (c.info == nullptr ||
        !WriteAll(c, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), depth, type,
                  palette.empty() ? nullptr : palette.data(), static_cast<int>(palette.size()),
                  depth == 16, f == vl24RGB, f == vl8p && depth < 8, rows.data())) {
        SetError(error, std::string("cannot write PNG: ") + c.message);
        return false;
    }
    out.swap(result);
    return true;
}
