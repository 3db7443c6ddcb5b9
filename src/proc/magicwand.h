// Magic-wand searches: areas of similar colour around a point.
//
// A pixel is similar when each of its red, green and blue components (read
// through PixelRGB, so every format works) differs from the seed pixel's by
// at most the tolerance. The connected search is 4-connected and works on
// horizontal runs with a segment stack.
#pragma once

#include <vector>

#include "common/geometry.h"

class TVLBitmap;
class TVLMask;

// Marks, with fillValue, the connected area of similar pixels containing
// (x, y). With maxFilter every marked pixel also marks its eight neighbours
// (within the image). The mask is not cleared first. A start point outside
// the image does nothing.
void MagicWandFill(TVLBitmap& bitmap, int x, int y, int fillValue, TVLMask& mask, int tolerance,
                   bool maxFilter);

// Marks, with fillValue, every similar pixel of the image.
void MagicWandColor(TVLBitmap& bitmap, int x, int y, int fillValue, TVLMask& mask, int tolerance);

// The outline of the connected area of similar pixels containing (x, y), as
// a closed polygon on the pixel-corner lattice (0..Width, 0..Height) in
// bitmap coordinates. count receives the number of points; it is 0 (and the
// result empty) for a start point outside the image. Holes are not traced.
std::vector<TPoint> MagicWandOutline(TVLBitmap& bitmap, int x, int y, int tolerance, bool maxFilter,
                                     int& count);
