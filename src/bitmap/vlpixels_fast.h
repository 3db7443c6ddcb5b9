// Internal: the conversion row kernels with vector twins, and the row split
// that runs a whole-image conversion on the workers.
//
// 24-bit colour to 8-bit gray is (Wr R + Wg G + Wb B) div 100 per pixel
// (blue, green, red in memory). The vector twin gives the same bytes for
// weights that are not negative and sum to at most 100 (as the default
// 21 / 71 / 8 do), which keep every partial sum inside a signed 16-bit lane
// and every gray below 256; other weights take the plain row.
#pragma once

#include <cstdint>

#include "bitmap/vlpixels.h"

// The plain row: n pixels from s (3 bytes each) to d (1 byte each).
void VLGrayRowRef(const uint8_t* s, uint8_t* d, int n, const TVLGrayWeights& gw);
// True when the vector row gives the plain row's bytes for these weights and
// the machine has SSSE3 at least.
bool VLGrayRowFastUsable(const TVLGrayWeights& gw);
// The vector row (AVX-512 with byte permutes and dot products, AVX2 or SSSE3,
// chosen at run time); VLGrayRowFastUsable must hold. With `streamStores`
// the grays are written with non-temporal stores, past the caches: for
// images too large to stay cached, whose destination lines then need not
// be read before they are written. The bytes are the same either way.
void VLGrayRowFast(const uint8_t* s, uint8_t* d, int n, const TVLGrayWeights& gw,
                   bool streamStores = false);
