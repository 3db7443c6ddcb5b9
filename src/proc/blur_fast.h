// Internal: the vectorised Gaussian blur behind VLGaussianBlurPlanes.
#pragma once

#include "proc/blur.h"

// True when this machine and kernel suit the fast path: AVX2 is present and
// every weight fits a signed 16-bit multiplier (radius above about 0.8).
bool VLBlurFastPathUsable(const TVLGaussKernel& k);

// The worker threads the fast path uses for a plane: the pack's thread
// settings (MaxResampleThreads, at most the core count), one below
// MinPixelsForThreads pixels.
int VLBlurThreadCount(int width, int height);

// Same contract and bytes as VLGaussianBlurPlanesRef; only called when
// VLBlurFastPathUsable(k) holds.
void VLGaussianBlurPlanesFast(uint8_t* const* rows, int width, int height, int channels,
                              const TVLGaussKernel& k, const TVLBlurProgress& progress);
