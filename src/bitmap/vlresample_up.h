// The wide kernels of bilinear and bicubic enlargement (both axes enlarged)
// of 8-bit pictures, one or three channels.
//
// The caller (the interpolation in vlresample.cpp) cuts both axes into its
// segments and hands them over with their cubic weights; the kernels
// evaluate the very double expressions of the plain interpolation, in the
// same order, on eight destination samples per register (or, for bilinear
// factors such as 2, 4 and 8, where all of them are exact, integer
// arithmetic that gives the same numbers), so the bytes are the same. Each
// source row is interpolated along x once, for every destination row that
// uses it, and the destination rows are split into bands over the worker
// threads.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// One segment of an axis: its size, its sample fraction, its source column
// (or row), whether it ends at a destination edge, and the four cubic
// weights k(f + 1), k(f), k(f - 1), k(f - 2) of its fraction.
struct TVLUpSegment {
    double Size;
    double Frac;
    double K[4];
    int Src;
    bool EndsDest;
};

struct TVLUpJob {
    const uint8_t* const* SrcRows; // sh rows of sw * Channels bytes, read only
    uint8_t* const* DstRows;       // dh rows of dw * Channels bytes
    int Sw, Sh, Dw, Dh, Channels;  // Channels is 1 or 3
    bool Bicubic;
    double Area; // gx * gy, the divisor of every accumulator
    int Blocks;  // destination row bands (1 runs on the caller alone)
    // Fills in the segments of both axes. The kernels' tables depend on
    // nothing but the sizes, the channels and the filter; a thread that
    // repeats a call keeps them and does not ask again.
    std::function<void(std::vector<TVLUpSegment>& xs, std::vector<TVLUpSegment>& ys)> Axes;
};

// Runs the job and returns true, or returns false without touching the
// destination when the processor lacks the instructions the kernels need
// (AVX-512; with AVX2 alone only the integer form runs) or the kernels are
// turned off.
bool VLUpscale8(const TVLUpJob& job);

// Limits the kernels, so that tests reach the routes of other processors:
// 2 all of them, 1 those of a processor with AVX2 alone, 0 none.
void VLSetUpscaleKernelsForTests(int level);
