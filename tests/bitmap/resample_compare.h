// Fast resampling against the plain reference path (VL_NO_FAST_PATHS): the
// helpers the byte-equality tests of the resampling kernels share.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "common/settings.h"

// Restores the thread settings and turns the fast paths back on.
struct TResampleSettingsGuard {
    int threads = VLSettings().MaxResampleThreads;
    int minPixels = VLSettings().MinPixelsForThreads;
    ~TResampleSettingsGuard() {
        VLSettings().MaxResampleThreads = threads;
        VLSettings().MinPixelsForThreads = minPixels;
        VLSetFastPathsDisabled(false);
    }
};

// The pixel bytes of every row (without row padding).
inline std::vector<uint8_t> PixelBytes(TVLBitmap& b) {
    std::vector<uint8_t> out;
    const size_t n = static_cast<size_t>(b.Width()) * (VLBitsPerPixel(b.PixelFormat()) / 8);
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + n);
    return out;
}

// Resamples src to w x h in its own format, on the fast or the plain path.
inline std::vector<uint8_t> ResampledBytes(TVLBitmap& src, int w, int h, TResampleFilter f,
                                           bool reference) {
    VLSetFastPathsDisabled(reference);
    TVLBitmap dst(w, h, src.PixelFormat());
    ResampleEx(&src, &dst, f);
    VLSetFastPathsDisabled(false);
    EXPECT_EQ(dst.Width(), w);
    EXPECT_EQ(dst.Height(), h);
    EXPECT_EQ(dst.PixelFormat(), src.PixelFormat());
    return PixelBytes(dst);
}

// A description of the first byte where the fast and the plain path
// differ, or an empty string.
inline std::string CompareFastToReference(TVLBitmap& src, int w, int h, TResampleFilter f) {
    const std::vector<uint8_t> ref = ResampledBytes(src, w, h, f, true);
    const std::vector<uint8_t> fast = ResampledBytes(src, w, h, f, false);
    if (ref.size() != fast.size()) return "sizes differ";
    for (size_t i = 0; i < ref.size(); ++i)
        if (ref[i] != fast[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(ref[i]) + " vs " +
                   std::to_string(fast[i]);
    return {};
}
