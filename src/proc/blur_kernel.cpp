// Gaussian kernel construction and the plain (reference) line convolution.
//
// The reference path follows the blur exactly as designed: one line at a
// time, rows first (each convolved into a line buffer and copied back), then
// columns (gathered into a buffer, convolved into a second one, written back).
// The fast path in blur_avx2.cpp must give the same bytes.
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/settings.h"
#include "common/vl_math.h"
#include "proc/blur.h"
#include "proc/blur_fast.h"

TVLGaussKernel VLBuildGaussKernel(double radius) {
    TVLGaussKernel k;
    // Written as a negation so that a NaN radius also leaves here, before the division.
    if (!(radius > 0)) return k;
    double sum = 0;
    for (int i = -100; i <= 100; ++i) {
        const double a = i / radius;
        k.G[i + 100] = std::exp(-a * a / 2);
        sum += k.G[i + 100];
    }
    // Weights are 16.16 fixed point, each rounded on its own, so their total can miss 65536
    // slightly. Radius 1 gives 26145 in the centre and 15858 beside it.
    for (int i = 0; i < 201; ++i) k.W[i] = Round(k.G[i] * 65536 / sum);
    // Drops outer taps whose weights rounded to zero on both sides, but keeps at least one. For
    // radius 1 the weight is 9 at distance 4 and 0 at 5, so R ends at 4.
    k.R = 100;
    while (k.R > 1 && k.W[100 + k.R] == 0 && k.W[100 - k.R] == 0) --k.R;
    return k;
}

// The stride is the byte distance between input pixels, while the output is packed. The two must
// not overlap, since later pixels still read earlier input.
void VLConvolveLineRef(const uint8_t* in, ptrdiff_t stride, int n, int channels,
                       const TVLGaussKernel& k, uint8_t* out) {
    // An empty line would give the clamp below an upper bound of -1, under its lower one.
    if (n <= 0) return;
    const int r = k.R;
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < channels; ++c) {
            uint32_t acc = 0x8000;
            for (int t = -r; t <= r; ++t) {
                // Taps past either end reuse the edge pixel: at i = 0, t = -3 reads pixel 0.
                const int s = std::clamp(i + t, 0, n - 1);
                acc += static_cast<uint32_t>(k.W[t + 100]) * in[s * stride + c];
            }
            // A weight total 129 above 65536 would take a run of 255s to 256; the cap keeps that
            // from wrapping to 0.
            out[static_cast<ptrdiff_t>(i) * channels + c] =
                static_cast<uint8_t>(std::min<uint32_t>(acc >> 16, 255));
        }
    }
}

void VLGaussianBlurPlanesRef(uint8_t* const* rows, int width, int height, int channels,
                             const TVLGaussKernel& k, const TVLBlurProgress& progress) {
    if (width <= 0 || height <= 0 || channels <= 0) return;
    // Both passes share one progress scale. At 640 x 480 the rows report 0 to 42 and the columns
    // 42 to 99, so 100 is not reported here.
    const int64_t total = int64_t(width) + height;
    const size_t longest = static_cast<size_t>(std::max(width, height)) * channels;
    std::vector<uint8_t> line(longest), column(longest);
    for (int y = 0; y < height; ++y) {
        VLConvolveLineRef(rows[y], channels, width, channels, k, line.data());
        std::copy_n(line.data(), static_cast<size_t>(width) * channels, rows[y]);
        if (progress) progress(static_cast<int>(int64_t(y) * 100 / total));
    }
    // Columns are gathered from rows that are already blurred, so this pass must come second.
    // Gathering keeps a pixel's channels together, which is why the stride is again the channel
    // count.
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < channels; ++c)
                column[size_t(y) * channels + c] = rows[y][size_t(x) * channels + c];
        VLConvolveLineRef(column.data(), channels, height, channels, k, line.data());
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < channels; ++c)
                rows[y][size_t(x) * channels + c] = line[size_t(y) * channels + c];
        if (progress) progress(static_cast<int>((int64_t(x) + height) * 100 / total));
    }
}

void VLGaussianBlurPlanes(uint8_t* const* rows, int width, int height, int channels,
                          const TVLGaussKernel& k, const TVLBlurProgress& progress) {
    if (!VLFastPathsDisabled() && VLBlurFastPathUsable(k)) {
        VLGaussianBlurPlanesFast(rows, width, height, channels, k, progress);
        return;
    }
    VLGaussianBlurPlanesRef(rows, width, height, channels, k, progress);
}
