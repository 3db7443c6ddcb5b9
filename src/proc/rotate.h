// Rotation of a bitmap (and its alpha channel) by any angle, and the crop of
// a bitmap to its non-transparent area.
//
// Angles are degrees; a positive angle turns the picture counter-clockwise
// as seen on the screen (y grows downward). Quality: 0 plain (nearest
// pixel), 1 three-shear with blending of neighbours (4096 = 1.0), 2 bilinear,
// 3 bicubic. Multiples of 90 degrees never resample: rows become columns.
// Every rotation works on copies and replaces the bitmap's storage only when
// the result is complete, so a failure leaves the bitmap as it was.
#pragma once

#include "bitmap/vlbitmap.h"
#include "common/color.h"
#include "common/geometry.h"

// Rotates `bitmap` in place; its alpha channel, when it has one, is rotated
// with it (background 0, transparent). `background` is a framework colour.
void VLRotateBitmap(TVLBitmap& bitmap, double angle, int quality, TColor background);

// Rotates `source` into `dest` as VLRotateBitmap would rotate a copy of it
// (the same bytes); source is not changed. dest keeps its storage when it
// already has the result's size and format, so a program turning picture
// after picture of one size allocates once.
void VLRotateBitmapTo(TVLBitmap& source, TVLBitmap& dest, double angle, int quality,
                      TColor background);

// The inclusive rectangle of the pixels whose alpha is not 0; the whole image
// without an alpha channel. A fully transparent bitmap gives right and bottom
// of -1, left = width and top = height.
TRect VLTransparentBounds(TVLBitmap& bitmap);

// Crops `bitmap` (and its alpha) to its transparent bounds; false, and no
// change, when they are empty.
bool VLCropTransparentBorder(TVLBitmap& bitmap);

// Sizes the rotations produce, exposed for callers that lay out a result
// before computing it (and for tests).
TSize VLPlainRotatedSize(int width, int height, double angle);
TSize VLInterpolatedRotatedSize(int width, int height, double angle);
// The three-shear sizes of algorithm steps: the work widths and heights.
struct TVLShearSizes {
    double Angle = 0; // the angle left after quarter turns, -45..45
    int QuarterTurns = 0; // +1 per counter-clockwise quarter
    int W1 = 0, L1 = 0, U = 0, L2 = 0, H2 = 0, W3 = 0;
};
TVLShearSizes VLShearSizes(int width, int height, double angle);
