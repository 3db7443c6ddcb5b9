// The resampling kernels of scaled drawing and their fixed-point weights.
//
// A kernel filter (rfTriangle .. rfLinear) is applied as a separable
// convolution: first along rows, then along columns. For every destination
// index the contributions are a list of (source index, weight) with 8-bit
// weights (256 = 1), built once per axis and shared read-only by all worker
// threads. Indexes outside the source are mirrored at the edges and then
// limited to the source, so every stored index is valid.
//
// Each output sample is clamp(sum(weight * value) div sum(weight)), with div
// truncating toward zero, or sum div 256 when the weights add up to zero.
// The plain loops here are the reference; the fast loops (chosen unless
// VLFastPathsDisabled()) produce the same bytes with exact reciprocal
// multiplies instead of divisions and row-wide accumulators.
#pragma once

#include <cstdint>
#include <vector>

#include "common/enums.h"

// True for the eight convolution kernels rfTriangle .. rfLinear.
bool VLIsKernelFilter(TResampleFilter filter);

// k(x) of a kernel filter; 0 for filters that have no kernel.
double VLResampleKernel(TResampleFilter filter, double x);

// Support S of a kernel filter (0 for filters without a kernel).
double VLResampleSupport(TResampleFilter filter);

// Contribution table of one axis, from srcSize samples to dstSize samples.
struct TVLContributions {
    int SrcSize = 0;
    int DstSize = 0;
    // Contributions of destination i are entries First[i] .. First[i + 1] - 1.
    std::vector<int32_t> First;
    std::vector<int32_t> Index;  // source index, always within 0 .. SrcSize - 1
    std::vector<int32_t> Weight; // 8-bit fixed point, never 0
    // Per destination: the divisor (sum of weights, or 256 when they sum to
    // 0) and, when it can be used exactly, a 32-bit reciprocal multiplier for
    // non-negative sums up to MaxSum (0: divide instead).
    std::vector<int32_t> Divisor;
    std::vector<uint64_t> Magic;
    std::vector<int64_t> MaxSum;
    // The same contributions in pairs for the SIMD loops: pair j of
    // destination i is PairFirst[i] + j; an odd last tap is paired with
    // itself at weight 0. PairWeight packs the two 16-bit weights.
    std::vector<int32_t> PairFirst;
    std::vector<int32_t> PairIndex0, PairIndex1;
    std::vector<int32_t> PairWeight;
    // Per destination: the first source index when its indexes are
    // consecutive (the usual case away from the mirrored edges), else -1.
    std::vector<int32_t> RunStart;

    int Count(int i) const { return First[i + 1] - First[i]; }
};

// Builds the contributions for a kernel filter. Scale factor F = dst / src
// when either size is 1, else (dst - 1) / (src - 1); the centre of destination
// i is i / F. maxValue is the largest sample (255 or 65535); it bounds the
// sums for which the fast reciprocal is exact.
TVLContributions VLBuildContributions(int srcSize, int dstSize, TResampleFilter filter,
                                      int maxValue = 255);

// One row along x: `src` has contributions.SrcSize pixels of `channels`
// interleaved samples, `dst` receives contributions.DstSize pixels.
void VLConvolveRow8(const uint8_t* src, uint8_t* dst, int channels, const TVLContributions& c);
void VLConvolveRow16(const uint16_t* src, uint16_t* dst, int channels, const TVLContributions& c);

// One destination row `y` along the other axis: rows[k] is source row k (of
// `samples` samples each), the row's contributions come from c for index y.
// `scratch` is reused between calls to hold the row accumulators.
void VLConvolveColumn8(const uint8_t* const* rows, uint8_t* dst, int samples,
                       const TVLContributions& c, int y, std::vector<int32_t>& scratch);
void VLConvolveColumn16(const uint16_t* const* rows, uint16_t* dst, int samples,
                        const TVLContributions& c, int y, std::vector<int64_t>& scratch);
