// Scaled drawing: any rectangle of any TVLBitmap into a rectangle of a 24-bit
// destination, with opacity, alpha, blend operation and the bitmap's
// rendering adjustments (channel offsets, contrast, display range).
//
// The entry points are the TVLBitmap methods RenderToBitmapFull,
// RenderToBitmapEx and RenderToTBitmapEx (declared in bitmap/vlbitmap.h,
// built in vlscaled.cpp). This header defines what the per-format render
// loops (the RenderOpaque*/RenderBlended* slots) receive, for subclasses that
// override a loop.
//
// Invariants of TVLRenderLoopArgs as a loop sees it:
// - FirstCol..LastCol and FirstRow..LastRow are inside the destination, and
//   ColumnMap[x - XDst] / RowMap[y - YDst] for them are inside the source
//   (XDst, YDst are the destination origin after clipping at the top and
//   left, so caller tables are indexed from there);
// - Rows[y] is the address of destination row y (24-bit blue, green, red);
// - a loop writes only inside that rectangle, except that with RowCopy a
//   destination row whose source row repeats the previous one is copied
//   whole from the row above (DestRowLen bytes), as the view wants for the
//   first layer over a solid background.
#pragma once

#include <cstdint>

#include "bitmap/vlbitmap.h"

struct TVLRenderLoopArgs {
    TVLBitmap* Dest = nullptr;
    uint8_t* const* Rows = nullptr; // destination row addresses, by row
    const int* ColumnMap = nullptr; // source column of destination column XDst + i
    const int* RowMap = nullptr;    // source row of destination row YDst + i
    int XDst = 0, YDst = 0;
    int FirstCol = 0, LastCol = -1; // inclusive, destination columns
    int FirstRow = 0, LastRow = -1; // inclusive, destination rows
    bool RowCopy = false;
    int64_t DestRowLen = 0; // bytes copied by a row copy

    // Blending (blended loops only): weight J = Trunc(Opacity * min(Transparency, A)).
    int Transparency = 255;
    double Opacity = 1.0;
    TVLBitmap* Alpha = nullptr; // the source's alpha channel when in use, else null

    // Adjustments of colour loops, decided once per call.
    TVLBlendOperation Operation = vlboNormal;
    bool Adjust = false;               // offsets, contrast, operation or range apply
    int ContrastK = 65536;             // 16-bit contrast factor
    int Offset[3] = {0, 0, 0};         // red, green, blue channel offsets
    bool Range = false;                // MaxValue - MinValue != 0
    double RangeMin = 0, RangeMax = 0; // MinValue, MaxValue of the source
    TVLMask* Mask = nullptr;           // non-empty selection mask, else null
};

// 14-bit fixed-point step of the unfiltered path: 16384 means 1:1.
constexpr int VLScaledOneStep = 16384;

// K of the contrast adjustment for a Contrast value (65536 = unchanged).
int VLContrastFactor(int contrast);
