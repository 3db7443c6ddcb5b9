// Fast reductions of whole 8-bit bitmaps (vl24RGB and vl8g), used by
// ResampleEx in place of its general loops where they apply; each gives the
// bytes of the plain path exactly.
//
// - VLReduceAreaWhole: the bilinear/bicubic reduction (an area average) by
//   whole factors on both axes. Every segment is then one source pixel wide
//   and high with weight 1.0, so the sums of the plain path are exact
//   integers and the result is Round(sum / area) of an integer sum, which is
//   read from a table built with the plain path's own expression.
// - VLReduceKernelFused: the kernel filters when neither axis is enlarged.
//   The horizontal pass is computed for the source rows a band of
//   destination rows needs and kept in a small ring, so the source is read
//   once and no work picture of the full height exists. Destinations whose
//   taps are a run of equal weights (the box, rfNearest) are plain means:
//   Trunc(w * S / (n * w)) is Trunc(S / n).
//
// Both return false, leaving dest untouched, when they do not apply (fast
// paths off, other formats, sources or destinations in a file or virtual,
// factors that do not fit); the caller then runs its general path. Both
// split destination rows over the workers (`blocks` of them); progress is
// raised on the caller's thread only.
#pragma once

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "common/enums.h"

bool VLReduceAreaWhole(TVLBitmap* source, TVLBitmap* dest, int blocks);

bool VLReduceKernelFused(TVLBitmap* source, TVLBitmap* dest, TResampleFilter filter, int blocks,
                         const TVLResampleProgress& progress);
