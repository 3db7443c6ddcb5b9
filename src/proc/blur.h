// Separable Gaussian blur of vl8g and vl24RGB images in 16.16 fixed point.
//
// The kernel has 201 taps g[-100..100] = exp(-(i/r)^2 / 2), normalised by
// their double sum and rounded half to even into 16.16 weights; it is then
// trimmed to the half-width t where the outer weights become zero (t >= 1).
// A line is convolved with replicated edges: each output is
// (0x8000 + sum w[t] * L[clamp(k + t)]) >> 16 in unsigned 32-bit arithmetic.
// Rows are blurred first, then columns. Every SIMD path is byte-exact to the
// plain line convolution kept beside it (VL_NO_FAST_PATHS=1 selects the plain one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class TVLBitmap;

struct TVLGaussKernel {
    double G[201] = {};  // real weights, index i + 100
    int32_t W[201] = {}; // 16.16 integer weights, index i + 100
    int R = 1;           // half-width: taps -R..R are used

    int32_t Weight(int t) const { return W[t + 100]; }
};

// Builds the kernel for a standard deviation of `radius` pixels (> 0).
TVLGaussKernel VLBuildGaussKernel(double radius);

// Plain line convolution of n samples, each `channels` bytes wide, read with
// a step of `stride` bytes between samples, into the packed output `out`
// (n * channels bytes). in and out must not overlap.
void VLConvolveLineRef(const uint8_t* in, ptrdiff_t stride, int n, int channels,
                       const TVLGaussKernel& k, uint8_t* out);

// Progress of a plane blur: percentage 0..100 after each row and column.
using TVLBlurProgress = std::function<void(int percent)>;

// Blurs a plain image of width x height samples of `channels` bytes (1 or 3)
// in place, rows then columns. rows[y] is the address of the first sample of
// row y. Uses the fast path unless fast paths are disabled (or the kernel
// does not suit it); both give the same bytes.
void VLGaussianBlurPlanes(uint8_t* const* rows, int width, int height, int channels,
                          const TVLGaussKernel& k, const TVLBlurProgress& progress = {});
// The same on the plain reference path only.
void VLGaussianBlurPlanesRef(uint8_t* const* rows, int width, int height, int channels,
                             const TVLGaussKernel& k, const TVLBlurProgress& progress = {});

// Progress: OnProgress(Sender, percentage 0..100).
using TVLProgressEvent = std::function<void(void* sender, int percent)>;

// Blurs a whole vl8g or vl24RGB bitmap in place; other formats and
// radius <= 0 leave it unchanged. The alpha channel is not touched.
void GaussianBlur(TVLBitmap& bitmap, double radius, void* sender = nullptr,
                  const TVLProgressEvent& onProgress = {});

// Blurs the inclusive rectangle x1..x2 x y1..y2 of a vl8g bitmap in place;
// the edges of the rectangle are replicated, nothing outside it is read or
// written. Other formats do nothing.
void GaussianBlurRect(TVLBitmap& bitmap, int x1, int y1, int x2, int y2, double radius);
