// Internal: the banded blur for short symmetric kernels.
//
// Rows and columns are done in one pass over a band of rows: each source row
// is blurred horizontally into a ring of 2r + 1 rows of 16-bit results, and
// as soon as the ring holds rows y - r .. y + r, output row y is computed
// from them and written over the image. The ring stays in the core's cache,
// so the image is read and written once, in row order. A band needs the
// r source rows above and below it as they were before the call; when bands
// run side by side those rows are copied first, before any band writes.
// The bytes are those of the reference: rows first, then columns, each
// output (0x8000 + sum w[t] L[t]) >> 16 with replicated edges.
#pragma once

#include <cstdint>

#include "proc/blur.h"

// The longest half-width the banded kernels are built for (radius about 4.5).
constexpr int kMaxBandHalfWidth = 20;
constexpr int kMaxBandPairs = (kMaxBandHalfWidth + 2) / 2;

// Weights of the pairs (S[2p], S[2p + 1]): w[2p] in the low 16 bits,
// w[2p + 1] (0 past the half-width) in the high 16 bits.
struct PairWeights {
    int32_t W[kMaxBandPairs] = {};
};

// The two line kernels of one half-width on one instruction set.
// Row: the n samples of src (widened into `wide`, n16 + 2 r step lanes) give
// n16 results; the row at `ahead` (or null) is fetched into the cache.
// Column: lines[0..2r] are the row results of rows y - r .. y + r.
struct BandKernels {
    void (*Row)(const uint8_t* src, const uint8_t* ahead, int n, int n16, int step, uint16_t* wide,
                const PairWeights& w, uint16_t* out);
    void (*Column)(const uint16_t* const* lines, int n, const PairWeights& w, uint8_t* out);
    // Two output rows from lines[0..2r+1], the results of rows y - r .. y + r + 1.
    void (*Column2)(const uint16_t* const* lines, int n, const PairWeights& w, uint8_t* out0,
                    uint8_t* out1);
};

// The kernels of half-width r (1..kMaxBandHalfWidth) for this processor,
// or null pointers when it lacks the instructions.
BandKernels VLBandKernelsAVX2(int r);
BandKernels VLBandKernelsAVX512(int r);
bool VLBandAVX512Usable();
// The widest of the above that this processor runs.
BandKernels VLBandKernels(int r);

// True when the banded blur suits the kernel: symmetric 16-bit weights, a
// half-width of at most kMaxBandHalfWidth and a processor with AVX2.
bool VLBlurBandsUsable(const TVLGaussKernel& k);

// Same contract and bytes as VLGaussianBlurPlanesRef; only called when
// VLBlurBandsUsable(k) holds.
void VLGaussianBlurBands(uint8_t* const* rows, int width, int height, int channels,
                         const TVLGaussKernel& k, const TVLBlurProgress& progress);
// The same with the given kernels (of half-width k.R), so that every
// instruction set the processor has can be checked.
void VLGaussianBlurBandsWith(const BandKernels& kernels, uint8_t* const* rows, int width,
                             int height, int channels, const TVLGaussKernel& k,
                             const TVLBlurProgress& progress);
