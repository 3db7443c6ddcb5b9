// Whole-bitmap resampling: the kernel filters, rfFastLinear, the bilinear and
// bicubic interpolation, the black-and-white projections, the one-bit paths
// and the plain stretch.
//
// These carry the pack's historical names without their leading underscore,
// which C++ reserves.
//
// Destination sizes come from `dest` (its width and height must be set);
// ResampleEx gives dest its result format: vl8g for vl8g, vl16g for vl16g,
// vl1g for projections, vl24RGB otherwise. The alpha channel of the source,
// when present, is resampled alongside by the 8-bit gray path.
//
// The horizontal pass of the kernel filters runs on worker threads (blocks of
// source rows, at most MaxResampleThreads, only for sources in memory with at
// least MinPixelsForThreads pixels); results do not depend on the split.
#pragma once

#include <functional>

#include "bitmap/vlbitmap.h"

// Optional progress callback, 0..100.
using TVLResampleProgress = std::function<void(int percent)>;

void ResampleEx(TVLBitmap* source, TVLBitmap* dest, TResampleFilter filter,
                const TVLResampleProgress& progress = {});

// vl1g sources: vl1g result for the projections, gray vl24RGB otherwise.
void Resample1BitEx(TVLBitmap* source, TVLBitmap* dest, TResampleFilter filter,
                    const TVLResampleProgress& progress = {});

// The one-bit area reduction of the source rectangle (x, y, w, h) into a
// vl24RGB dest of its current size.
void Reduce1BitArea(TVLBitmap* source, int x, int y, int w, int h, TVLBitmap* dest);

// Nearest stretch without filtering: dest is allocated with its size and the
// source's format; every pixel is a whole copy of its source pixel.
void VLBmpStretchEx(TVLBitmap* source, TVLBitmap* dest, const TVLResampleProgress& progress = {});

// Number of horizontal-pass blocks for a source (1 when threads do not apply).
int VLResampleBlockCount(TVLBitmap* source);
