// Internal: the vectorised interior kernels of the interpolating rotation.
//
// A kernel fills destination pixels i0 .. i1 - 1 of one row whose whole
// neighbourhood lies inside the source with room to spare (the caller
// guarantees it; see the margins below), so no edge rule applies. The sample
// position of pixel i is sx = colX[i] - rowX and sy = colY[i] + rowY, where
// colX[i] = (i - cx') cos + cx and colY[i] = (i - cx') sin + cy are the
// per-column terms and rowX = (j - cy') sin, rowY = (j - cy') cos the per-row
// ones: exactly the doubles the plain path computes, in the same order.
// Every pixel then goes through the same IEEE double operations as the plain
// path (separate multiplies and adds, never fused), only several channels or
// pixels at a time, so the bytes are the same.
#pragma once

#include <cstdint>

// True when the processor has what the kernels below need (AVX2).
bool VLRotateKernelsUsable();

// Margins: floor(sx) must lie in 0 .. W - kBilinearRightMargin and floor(sy)
// in 0 .. H - 2 for bilinear; for bicubic floor(sx) in
// 1 .. W - kBicubicRightMargin and floor(sy) in 1 .. H - 3. The right margins
// are one pixel wider than the neighbourhood because the kernels read four
// bytes per three-byte sample.
constexpr int kBilinearRightMargin = 3;
constexpr int kBicubicRightMargin = 4;

// Three-channel (B, G, R) rows.
void VLRotateBilinearSpan3(const uint8_t* const* srcRows, const double* colX, const double* colY,
                           double rowX, double rowY, int i0, int i1, uint8_t* out);

// Source pixels widened to doubles once for many destination pixels: the
// bicubic filter reads every source pixel sixteen times, so a tile's
// pixels are converted once into a box and the filter reads them from there.
// Pixel (x, y) of the box is at data + ((y - y0) * stride + (x - x0)) * 4, as
// B, G, R and an unused fourth lane.
struct TVLRotateBox {
    double* data = nullptr;
    int x0 = 0, y0 = 0, stride = 0;
};

// Fills columns x0 .. x1 - 1 of rows y0 .. y1 - 1 of `box` (whose origin and
// stride are set). Column x1 - 1 must not be the last of the source (four
// bytes are read per pixel).
void VLRotateWidenBox3(const uint8_t* const* srcRows, int x1, int y1, const TVLRotateBox& box);

// The bicubic filter over a span, reading the neighbourhoods from `box`,
// which must hold all of them.
void VLRotateBicubicBoxSpan3(const TVLRotateBox& box, const double* colX, const double* colY,
                             double rowX, double rowY, int i0, int i1, uint8_t* out);

// Quarter turns of 24-bit pictures in 8 x 8 pixel blocks, transposed in
// registers. Destination rows dst[0 .. 7] receive source columns col ..
// col + 7 (dst[k] column col + k) at their pixels x0 .. x0 + 8 * blocks - 1,
// pixel x taken from source row rows[x]. A transpose only moves bytes, so
// the result is the plain copy's.
//
// Each source row is read 32 bytes from column col (8 bytes past the block):
// col + 11 must not exceed the source width. Each destination block is
// stored 32 bytes wide, the 8 bytes past it being rewritten by the block
// that follows; the last block of the call is stored that wide only when
// `wideLast` says the 8 bytes are still inside the row and written later.
void VLTransposeBlocks3(const uint8_t* const* rows, int col, uint8_t* const* dst, int x0,
                        int blocks, bool wideLast);
