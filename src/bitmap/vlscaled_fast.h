// Internal: the row kernel of 1:1 blended drawing of a 24-bit or 32-bit
// source into the 24-bit destination (opacity and alpha, no blend operation, no adjustment).
//
// Each destination byte d moves toward the source byte s by weight w
// (0..255): d + floor(w (s - d) / 256), the step of the reference loop. The
// rows here compute it as floor((d (256 - w) + s w) / 256), the same number
// (256 d is whole) but with every partial sum inside an unsigned 16-bit lane.
// The weights come from a 256-entry table (alpha to weight) that the caller
// builds with the reference expression, so the fast row never recomputes
// them in another arithmetic.
#pragma once

#include <cstdint>

// The plain row: n pixels of s (srcBytes, 3 or 4, each; blue, green, red
// first) blended into d (3 bytes each). `alpha` holds one byte per pixel, or
// is null, when every pixel takes weights[255].
void VLBlendRow24Ref(const uint8_t* s, int srcBytes, const uint8_t* alpha, uint8_t* d, int n,
                     const uint8_t* weights);
// The vector row (SSSE3, AVX2 or AVX-512, chosen at run time; the plain row
// where the machine has none of them). Gives the plain row's bytes.
void VLBlendRow24Fast(const uint8_t* s, int srcBytes, const uint8_t* alpha, uint8_t* d, int n,
                      const uint8_t* weights);
// The vector row with at most the AVX2 kernel, so tests reach every kernel
// on one machine.
void VLBlendRow24AVX2(const uint8_t* s, int srcBytes, const uint8_t* alpha, uint8_t* d, int n,
                      const uint8_t* weights);
// The vector row with the SSSE3 kernel even where AVX2 is present; the plain
// row without SSSE3.
void VLBlendRow24SSSE3(const uint8_t* s, int srcBytes, const uint8_t* alpha, uint8_t* d, int n,
                       const uint8_t* weights);

// Internal: the row kernel of unscaled-format nearest-neighbour drawing of a
// 24-bit source: destination pixel i (3 bytes) is source pixel map[i] of the
// row s, which holds `width` pixels; every map[i] is in 0..width - 1.
void VLGatherRow24Ref(const uint8_t* s, int width, const int* map, uint8_t* d, int n);
// The vector row (AVX-512 with byte permutes, chosen at run time; the plain
// row elsewhere). Reads no byte outside the row's pixels.
void VLGatherRow24Fast(const uint8_t* s, int width, const int* map, uint8_t* d, int n);
