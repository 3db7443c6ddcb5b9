// Soft shadow under a drawing that has an alpha channel.
#pragma once

#include <cstdint>

class TVLBitmap;

// Adds a soft shadow under the content of the inclusive rectangle
// left..right x top..bottom of a vl24RGB or vl1g bitmap with an alpha channel
// (transparent where nothing is drawn). The shadow is the alpha blurred by
// radius (radius 0: the 3x3 "Blur" preset) and moved by (offsetX, offsetY).
// shadowColor holds blue in bits 0-7, green in 8-15 and red in 16-23;
// intensity is 0..100. Returns the margin by which the caller widens its
// rectangle on every side.
int32_t AddSoftShadow(TVLBitmap& bitmap, int offsetX, int offsetY, double radius, int intensity,
                      uint32_t shadowColor, int left, int top, int right, int bottom);

// The margin AddSoftShadow returns for these arguments.
int32_t VLSoftShadowMargin(int offsetX, int offsetY, double radius);
