// Colour rules shared by pixel access, conversion, fills and scaled drawing.
//
// All functions are exact integer or double formulas; the gray weights are
// the process-wide settings, read once per call of a whole-image operation
// (pass a TVLGrayWeights taken at its start).
#pragma once

#include <cstdint>

#include "bitmap/vlbitmap.h"

struct TVLGrayWeights {
    int r = 21, g = 71, b = 8;
    // The weights of the settings object now.
    static TVLGrayWeights Current();
    // (Wr R + Wg G + Wb B) div 100.
    int Gray(int red, int green, int blue) const { return (r * red + g * green + b * blue) / 100; }
    int Gray(const TRGB& c) const { return Gray(c.r, c.g, c.b); }
};

// 16-bit gray of an 8-bit colour: (R 54484 + G 183241 + B 19275) div 1000.
inline int VLGray16(const TRGB& c) {
    return int((int64_t(c.r) * 54484 + int64_t(c.g) * 183241 + int64_t(c.b) * 19275) / 1000);
}
// 16-bit gray of a 16-bit colour: (R 212 + G 713 + B 75) div 1000.
inline int VLGray16(const TRGB48& c) {
    return int((int64_t(c.r) * 212 + int64_t(c.g) * 713 + int64_t(c.b) * 75) / 1000);
}
// Float gray 0..1 of an 8-bit colour.
inline float VLGrayFloat(const TRGB& c) {
    return float((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0);
}

TCMYK VLRGBToCMYK(const TRGB& c);
TRGB VLCMYKToRGB(const TCMYK& c);
TCIELab VLRGBToLab(const TRGB& c);
TRGB VLLabToRGB(const TCIELab& c);

// Converts the pixels of `src` into `dst`, which already holds storage of
// the same size in the target format (nothing is allocated when the
// conversion is direct); the same bytes as src.SetPixelFormat(target), and
// dst takes the display range SetPixelFormat would leave. Sizes that differ
// or empty bitmaps do nothing.
void VLConvertPixels(TVLBitmap& src, TVLBitmap& dst);

// Trunc(v x 255) kept to its low byte, as float samples are read.
uint8_t VLFloatToByte(float v);

// The 8 x 8 ordered-dither matrix, indexed [x mod 8][y mod 8].
extern const uint8_t VLDitherMatrix[8][8];

// ---------------------------------------------------------------------------
// Packed device-independent bitmaps and drawing on a framework canvas
// ---------------------------------------------------------------------------

// A packed DIB: the 40-byte information header, the colour table, then the
// rows bottom-up with 4-byte alignment. Stands in for a global memory block.
using TVLPackedDIB = std::vector<uint8_t>;

// The rectangle x1 <= x < x2, y1 <= y < y2 of bitmap (x2 or y2 of 0: the
// bitmap's width or height) as a packed DIB at the given resolution. Formats
// other than vl1g, vl8p, vl8g and vl24RGB are converted to vl24RGB first.
// Empty when the rectangle is empty or memory cannot be had.
TVLPackedDIB VLCopyBitmapToDIBEx(TVLBitmap* bitmap, int x1, int y1, int x2, int y2, int dpiX,
                                 int dpiY);
// Stretches a packed DIB (or its source rectangle) onto a canvas.
void VLDIBDrawTo(TCanvas* canvas, const TVLPackedDIB& dib, int xDst, int yDst, int widthDst,
                 int heightDst, int xSrc, int ySrc, int widthSrc, int heightSrc);
// Puts a rectangle of a bitmap 1:1 at (xDst, yDst) of a canvas.
void VLPrintPict(TCanvas* canvas, int xDst, int yDst, TVLBitmap* bitmap, int xSrc, int ySrc,
                 int width, int height);
