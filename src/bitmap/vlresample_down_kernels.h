// Row kernels of the fast reductions (vlresample_down.cpp): the plain loops
// and their AVX2 / AVX-512 twins (vlresample_down_avx2.cpp), which give the
// same bytes. The drivers pick one set per call from the processor's
// features; nothing is chosen per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/resample_kernels.h"

// Exact division by a small count n of a sum S of at most 255 * n byte
// samples: floor(S * Mul16 / 2^16) == floor(S / n) for every such S when
// Mul16 != 0 (checked over all of them when the plan is made).
struct TVLMeanDivisor {
    int Count = 0;
    uint16_t Mul16 = 0;
};
TVLMeanDivisor VLMeanDivisor(int count);

// The taps of one axis of a kernel reduction, per destination index: when
// its taps are a run of equal positive weights over consecutive source
// indexes, the run (Start, Count) and its divisor; Count 0 otherwise (the
// general formula applies). Fast3 / Fast1 mark destinations the vector row
// kernels take: a run of 2..5 pixels (3 channels) or 2..16 samples (one
// channel) whose 16 bytes from the run's start lie inside the row, with an
// exact Mul16.
struct TVLBoxAxis {
    std::vector<int32_t> Start;
    std::vector<int32_t> Count;
    std::vector<uint16_t> Mul16;
    std::vector<uint8_t> Fast3, Fast1;
    int Runs = 0; // destinations with a run
};
TVLBoxAxis VLBoxAxis(const TVLContributions& c);

// One destination sample of a kernel pass by the general formula:
// clamp(Trunc(sum(weight * value) / divisor)), the source samples `stride`
// apart.
uint8_t VLKernelSample(const uint8_t* src, int stride, const TVLContributions& c, int i);

// A source row of `channels` interleaved samples through the horizontal
// pass into dest (c.DstSize pixels; the vector kernels write up to 16 bytes
// past the last pixel, so dest must have that room).
void VLBoxRowPlain(const uint8_t* row, int channels, const TVLContributions& c,
                   const TVLBoxAxis& ax, uint8_t* dest);

// Mean of `count` rows of n byte samples: floor(sum / count), d the count's
// divisor.
void VLMeanRowsPlain(const uint8_t* const* rows, const TVLMeanDivisor& d, size_t n, uint8_t* out);

// Sums `count` rows of n byte samples into 16-bit sums (255 * count fits).
void VLSumRowsPlain(const uint8_t* const* rows, int count, size_t n, uint16_t* out);

// How a sample of the whole-factor area reduction is rounded: the plain
// path's Clamp(Round(sum / Area)), read from Table for sums up to MaxSum
// when MaxSum < 65536, else computed. Vector is set when the integer form
// the vector kernels use, q = ((sum * Mul) >> 16) >> Shift, r = sum - q *
// IntArea, one more when 2r > IntArea or 2r == IntArea with q odd, has been
// found equal to the table on every sum.
struct TVLAreaRounding {
    double Area = 1;
    int32_t IntArea = 1;
    uint32_t MaxSum = 0;
    std::vector<uint8_t> Table;
    bool Vector = false;
    uint16_t Mul = 0;
    int Shift = 0;
    uint8_t Sample(uint32_t sum) const;
};
TVLAreaRounding VLAreaRounding(int gx, int gy, double area);

// One destination row of the whole-factor area reduction: pixel i sums the
// column sums of source pixels i * gx .. i * gx + gx - 1 per channel and
// rounds them. `sums` has room for 4 samples past the row.
void VLAreaRowPlain(const uint16_t* sums, int dw, int gx, int channels, const TVLAreaRounding& r,
                    uint8_t* out);

// The x steps of a 24-bit area reduction by any factor (the bilinear and
// bicubic reduction along both axes), K per destination column: each step is
// the byte offset of a source pixel and the width of its segment, in the
// plain path's order, the columns with fewer steps padded with steps of
// width 0. Such a step adds p * (0 * sizeY), a zero, to a sum that is never
// -0.0 (it starts at +0.0, and +0.0 plus any zero is +0.0), so it changes
// nothing; with one count for every column the loop over a column's steps
// has no branch to mispredict. Safe[i] is 0 for a column whose 4-byte loads
// would reach past the row.
struct TVLAreaSteps {
    int K = 0, Columns = 0;
    std::vector<int32_t> Src;
    std::vector<double> Size;
    std::vector<uint8_t> Safe;
};
// From the steps of the plain path's order: step j adds pixel src[j] (a byte
// offset) with width size[j] into destination column column[j].
TVLAreaSteps VLAreaSteps(const double* size, const int32_t* src, const int32_t* column, size_t n,
                         int columns, int rowBytes);

#if defined(__x86_64__) || defined(__i386__)
#define VL_DOWN_X86 1
bool VLDownHasAvx2();
bool VLDownHasAvx512();

// `count` source rows at once, rows[k] into dests[k].
void VLBoxRows3Avx2(const uint8_t* const* rows, uint8_t* const* dests, int count,
                    const TVLContributions& c, const TVLBoxAxis& ax);
void VLBoxRow1Avx2(const uint8_t* row, const TVLContributions& c, const TVLBoxAxis& ax,
                   uint8_t* dest);
void VLMeanRowsAvx2(const uint8_t* const* rows, const TVLMeanDivisor& d, size_t n, uint8_t* out);
void VLSumRowsAvx2(const uint8_t* const* rows, int count, size_t n, uint16_t* out);
void VLSumRowsAvx512(const uint8_t* const* rows, int count, size_t n, uint16_t* out);
// Three channels, rounding.Vector set, sums below 65536.
// One source row of a 24-bit area reduction: acc (three doubles per
// destination column) grows by pixel * (size * sizeY) step by step.
void VLAreaStepsRow3Avx2(const TVLAreaSteps& steps, double sizeY, const uint8_t* row, double* acc);
// out[i] = clamp(Round(acc[i] / area), 0, 255), the plain path's quotient
// (a true division, four at a time) rounded half to even.
void VLNormalizeBytesAvx2(const double* acc, uint8_t* out, size_t n, double area);
void VLAreaRow3Avx2(const uint16_t* sums, int dw, int gx, const TVLAreaRounding& r, uint8_t* out);
#endif
