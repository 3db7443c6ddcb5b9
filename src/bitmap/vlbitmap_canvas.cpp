// Output of a TVLBitmap to a framework canvas through packed DIBs, and the
// pack's debug log.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "bitmap/vlpixels.h"
#include "bitmap/vlresample.h"
#include "common/settings.h"
#include "common/vl_checked.h"
#include "common/vl_math.h"
#include "platform/forms/graphics.h"

// Bitmap pixels are repacked into one memory block, a 40-byte header followed by a colour table
// and bottom-up rows, and that block is stretched onto a canvas device context.
// VLCopyBitmapToDIBEx builds the block, VLDIBDrawTo reads the header back and draws, and
// VLPrintPict chains the two for a rectangle at one-to-one scale. RenderToCanvas sits on top:
// without a filter the device does the scaling, otherwise it resamples into a work bitmap and
// prints that strip by strip. An empty DIB signals failure between these steps. Progress is logged
// through VLDebugLog, which returns at once while no log file is configured.
void VLDebugLog(const std::string& message) {
    const std::string& file = VLSettings().DebugLogFile;
    if (file.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    if (FILE* f = std::fopen(file.c_str(), "a")) {
        std::fprintf(f, "%s : %s\n", stamp, message.c_str());
        std::fclose(f);
    }
}

namespace {

// Writes byte by byte, low byte first, so the header layout depends neither on the host's byte
// order nor on the alignment of p.
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

} // namespace

// Copies the half-open rectangle x1..x2, y1..y2 into a packed DIB. An x2 or y2 of 0 stands for the
// full width or height, and the rectangle is then clipped to the bitmap, so the DIB can be smaller
// than requested; callers read the real size from its header. An empty result means no bitmap,
// nothing left after clipping, a size overflow or no memory.
TVLPackedDIB VLCopyBitmapToDIBEx(TVLBitmap* bitmap, int x1, int y1, int x2, int y2, int dpiX,
                                 int dpiY) {
    VLDebugLog("_CopyBitmaptoDIBEx: begin");
    if (!bitmap || bitmap->IsEmpty()) return {};
    const TVLPixelFormat f = bitmap->PixelFormat();
    if (f != vl1g && f != vl8p && f != vl8g && f != vl24RGB) {
        VLDebugLog(
            "_CopyBitmaptoDIBEx: not supported pixel format, converting to 24bit and recurse");
        // The conversion is done on a copy, so the caller's bitmap keeps its format; once in 24
        // bits, the copy passes the format test in the nested call.
        TVLBitmap copy(bitmap);
        copy.SetPixelFormat(vl24RGB);
        return VLCopyBitmapToDIBEx(&copy, x1, y1, x2, y2, dpiX, dpiY);
    }
    if (x2 == 0) x2 = bitmap->Width();
    if (y2 == 0) y2 = bitmap->Height();
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, bitmap->Width());
    y2 = std::min(y2, bitmap->Height());
    const int w = x2 - x1, h = y2 - y1;
    if (w <= 0 || h <= 0) return {};
    const int bits = bitmap->BitCount();
    // For vl8p only the used palette entries are stored, so the table may hold fewer than 256
    // colours; 24-bit images have no table at all.
    const int colors = f == vl1g ? 2 : f == vl8p ? bitmap->PaletteUsed() : f == vl8g ? 256 : 0;
    int64_t rowLen = 0, image = 0, size = 0;
    if (!CheckedRowBytes(w, bits, 32, rowLen) || !CheckedImageBytes(rowLen, h, image) ||
        !CheckedAdd(image, 40 + int64_t(colors) * 4, size))
        return {};
    VLDebugLog("_CopyBitmaptoDIBEx: allocate " + std::to_string(size) + " bytes");
    TVLPackedDIB dib;
    try {
        // The zero fill matters later: the 1-bit loop only sets bits, the fourth byte of each
        // table entry is never written, and row padding stays 0.
        dib.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        return {};
    }
    uint8_t* p = dib.data();
    PutU32(p, 40);
    PutU32(p + 4, uint32_t(w));
    PutU32(p + 8, uint32_t(h));
    PutU16(p + 12, 1);
    PutU16(p + 14, uint16_t(bits));
    PutU32(p + 16, 0);
    PutU32(p + 20, uint32_t(image));
    // Dots per inch become dots per metre: 200 * 39.3700787 = 7874.01, stored as 7874.
    PutU32(p + 24, uint32_t(Trunc(dpiX * 39.3700787)));
    PutU32(p + 28, uint32_t(Trunc(dpiY * 39.3700787)));
    PutU32(p + 32, uint32_t(colors));
    uint8_t* table = p + 40;
    if (f == vl1g) {
        VLDebugLog("_CopyBitmaptoDIBEx: vl1g");
        // Entry 0 stays black from the zero fill; entry 1 gets three bytes of 255 and becomes
        // white.
        std::memset(table + 4, 255, 3);
    } else if (f == vl8g || f == vl8p) {
        VLDebugLog("_CopyBitmaptoDIBEx: vl8g or vl8p");
        for (int i = 0; i < colors; ++i) {
            if (f == vl8g) {
                table[i * 4] = table[i * 4 + 1] = table[i * 4 + 2] = uint8_t(i);
            } else {
                const uint32_t c = bitmap->PaletteColor(i);
                table[i * 4] = uint8_t(c);
                table[i * 4 + 1] = uint8_t(c >> 8);
                table[i * 4 + 2] = uint8_t(c >> 16);
            }
        }
    } else {
        VLDebugLog("_CopyBitmaptoDIBEx: vl24RGB");
    }
    uint8_t* rows = table + colors * 4;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = bitmap->ScanLine(y1 + y);
        // The positive height in the header means bottom-up rows, so the top source row goes last:
        // with h = 10, y = 0 lands at row 9.
        uint8_t* d = rows + int64_t(h - 1 - y) * rowLen;
        if (f == vl1g) {
            // x1 need not be a multiple of 8, so bits are moved one at a time. With x1 = 3 and x =
            // 6, source bit 9 (byte 1, mask 0x40) goes to bit 6 of byte 0 (mask 0x02).
            for (int x = 0; x < w; ++x)
                if (s[(x1 + x) >> 3] & (0x80 >> ((x1 + x) & 7)))
                    d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else {
            const int bpp = bits / 8;
            std::memcpy(d, s + int64_t(x1) * bpp, size_t(w) * bpp);
        }
    }
    return dib;
}

void VLDIBDrawTo(TCanvas* canvas, const TVLPackedDIB& dib, int xDst, int yDst, int widthDst,
                 int heightDst, int xSrc, int ySrc, int widthSrc, int heightSrc) {
    if (!canvas || dib.size() < 40) return;
    TGdiDC* dc = canvas->Handle();
    if (!dc) return;
    TBitmapInfo info;
    info.Width = int(GetU32(dib.data() + 4));
    info.Height = int(GetU32(dib.data() + 8));
    info.BitCount = dib[14] | (dib[15] << 8);
    size_t offset = 40;
    if (info.BitCount <= 8) {
        const size_t n = size_t(1) << info.BitCount;
        // The table in the block has `used` entries while info.Colors always gets the full 2 or
        // 256, so the pixel offset must advance by the stored count, not by n.
        const size_t used = GetU32(dib.data() + 32);
        info.Colors.resize(n);
        for (size_t i = 0; i < n && i < used; ++i) {
            const uint8_t* q = dib.data() + 40 + i * 4;
            info.Colors[i] = TRGBQuad{q[0], q[1], q[2], 0};
        }
        offset += used * 4;
    }
    if (offset > dib.size()) return;
    dc->SetStretchBltMode(COLORONCOLOR);
    dc->StretchDIBits(xDst, yDst, widthDst, heightDst, xSrc, ySrc, widthSrc, heightSrc,
                      dib.data() + offset, info, SRCCOPY);
}

void VLPrintPict(TCanvas* canvas, int xDst, int yDst, TVLBitmap* bitmap, int xSrc, int ySrc,
                 int width, int height) {
    VLDebugLog("PrintPict: calling _CopyBitmaptoDIBEx");
    const TVLPackedDIB dib =
        VLCopyBitmapToDIBEx(bitmap, xSrc, ySrc, xSrc + width, ySrc + height, 200, 200);
    if (dib.empty()) return;
    VLDebugLog("PrintPict: calling _DIBDrawTo");
    // The size is taken from the header because the copy may have clipped the rectangle; using
    // width and height here would stretch a clipped image.
    const int w = int(GetU32(dib.data() + 4)), h = int(GetU32(dib.data() + 8));
    VLDIBDrawTo(canvas, dib, xDst, yDst, w, h, 0, 0, w, h);
    VLDebugLog("PrintPict: calling GlobalFree");
}

namespace {

// Maps every colour byte through a 256-entry table, so pow runs 256 times whatever the image size.
// With gamma 2, 64 becomes 255 * sqrt(64 / 255) = 127.7, rounded to 128. It walks Width * 3 bytes
// per row, so the bitmap must be 24-bit, and gamma must not be 0 because of the division.
void ApplyGamma(TVLBitmap& b, double gamma) {
    uint8_t t[256];
    for (int i = 0; i < 256; ++i) t[i] = ClampByte(Round(255.0 * std::pow(i / 255.0, 1.0 / gamma)));
    const int64_t n = int64_t(b.Width()) * 3;
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int64_t i = 0; i < n; ++i) p[i] = t[p[i]];
    }
    b.ReleaseAllRows();
}

} // namespace

void TVLBitmap::RenderToCanvas(TCanvas* canvas, int x, int y, int width, int height,
                               TResampleFilter filter, double gamma) {
    if (!canvas || IsEmpty() || width <= 0 || height <= 0) return;
    VLDebugLog("TVLBitmap.RenderToCanvas: begin");
    if (filter == rfNone) {
        VLDebugLog("TVLBitmap.RenderToCanvas: filter=none, gamma=1, gamma=0");
        TVLPackedDIB dib = VLCopyBitmapToDIBEx(this, 0, 0, 0, 0, 200, 200);
        if (dib.empty()) return;
        // Gamma is applied only to 24-bit sources here, and on a copy, so drawing never alters
        // this bitmap; the DIB made above is then replaced.
        if (gamma != 1 && gamma != 0 && PixelFormat() == vl24RGB) {
            VLDebugLog("TVLBitmap.RenderToCanvas: gamma");
            TVLBitmap temp(this);
            ApplyGamma(temp, gamma);
            dib = VLCopyBitmapToDIBEx(&temp, 0, 0, 0, 0, 200, 200);
        }
        VLDebugLog("TVLBitmap.RenderToCanvas: calling _DIBDrawTo");
        VLDIBDrawTo(canvas, dib, x, y, width, height, 0, 0, Width(), Height());
        VLDebugLog("TVLBitmap.RenderToCanvas: end");
        return;
    }
    const int64_t rowBytes = VLRowLength(width, 24, rowAlignment_);
    // Also keeps the division below from dividing by zero.
    if (rowBytes <= 0) return;
    // A strip takes at most a quarter of minFileSize_, at least one row and no more than the
    // image. With 3000-byte rows and minFileSize_ = 12000000 that gives 3000000 / 3000 = 1000
    // rows; the loop after it caps a strip at 40 MiB.
    int64_t strip = std::max<int64_t>(1, std::min<int64_t>(height, (minFileSize_ / 4) / rowBytes));
    while (strip > 1 && rowBytes * strip > 41943040) --strip;
    VLDebugLog("TVLBitmap.RenderToCanvas: stripHeight=" + std::to_string(strip));
    VLDebugLog("TVLBitmap.RenderToCanvas: allocating " + std::to_string(width) + "x" +
               std::to_string(height));
    TVLBitmap work;
    work.minFileSize_ = minFileSize_;
    const TVLPixelFormat f = PixelFormat();
    // These formats are stretched in their own format and the filter is not passed on; since the
    // result is not vl24RGB, the gamma step below skips it too.
    if (f != vl1g && f != vl24RGB) {
        VLDebugLog("TVLBitmap.RenderToCanvas: _VLBmpStretchEx");
        if (!work.Allocate(width, height, f)) return;
        VLBmpStretchEx(this, &work);
    } else if (f == vl1g) {
        VLDebugLog("TVLBitmap.RenderToCanvas: _Resample1BitEx");
        // The two projection filters keep a 1-bit result; other filters need 24 bits to hold the
        // intermediate shades.
        const bool project = filter == rfProjectBW || filter == rfProjectWB;
        if (!work.Allocate(width, height, project ? vl1g : vl24RGB)) return;
        Resample1BitEx(this, &work, filter);
    } else {
        VLDebugLog("TVLBitmap.RenderToCanvas: _ResampleEx");
        if (!work.Allocate(width, height, vl24RGB)) return;
        ResampleEx(this, &work, filter);
    }
    canvas->SetCopyMode(cmSrcCopy);
    if (work.PixelFormat() == vl24RGB && gamma != 1 && gamma > 0) {
        VLDebugLog("TVLBitmap.RenderToCanvas: gamma");
        ApplyGamma(work, gamma);
    }
    for (int row = 0; row < height; row += int(strip)) {
        VLDebugLog("TVLBitmap.RenderToCanvas: PrintPict y=" + std::to_string(row));
        // The last strip is cut to what remains: height 2500 with strips of 1000 prints 1000, 1000
        // and 500 rows.
        VLPrintPict(canvas, x, y + row, &work, 0, row, width,
                    int(std::min<int64_t>(strip, height - row)));
    }
    VLDebugLog("TVLBitmap.RenderToCanvas: end");
}

void TVLBitmap::DrawToCanvas(TCanvas* canvas, int x, int y) {
    // A gamma of 0 is treated like 1, meaning no correction.
    RenderToCanvas(canvas, x, y, Width(), Height(), rfNone, 0);
}
