// Helpers of the tests that hold a fast resampling route against the plain
// path (VL_NO_FAST_PATHS): the result bytes of one run and the first byte
// where two runs differ.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "common/settings.h"

namespace resample_compare {

// The pixel bytes of every row, without the row padding.
inline std::vector<uint8_t> Bytes(TVLBitmap& b) {
    std::vector<uint8_t> out;
    const size_t n = static_cast<size_t>(b.Width()) * (VLBitsPerPixel(b.PixelFormat()) / 8);
    for (int y = 0; y < b.Height(); ++y) out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + n);
    return out;
}

// Restores the thread settings and the fast paths a test changes.
struct SettingsGuard {
    int threads = VLSettings().MaxResampleThreads;
    int minPixels = VLSettings().MinPixelsForThreads;
    ~SettingsGuard() {
        VLSettings().MaxResampleThreads = threads;
        VLSettings().MinPixelsForThreads = minPixels;
        VLSetFastPathsDisabled(false);
    }
};

// src resampled to w x h in its own format, by the plain path or the fast one.
inline std::vector<uint8_t> Run(TVLBitmap& src, int w, int h, TResampleFilter f, bool reference) {
    VLSetFastPathsDisabled(reference);
    TVLBitmap dst(w, h, src.PixelFormat());
    ResampleEx(&src, &dst, f);
    VLSetFastPathsDisabled(false);
    EXPECT_EQ(dst.Width(), w);
    EXPECT_EQ(dst.Height(), h);
    EXPECT_EQ(dst.PixelFormat(), src.PixelFormat());
    return Bytes(dst);
}

// Compares fast and plain output; returns a description of the first
// differing byte, or an empty string.
inline std::string Compare(TVLBitmap& src, int w, int h, TResampleFilter f) {
    const std::vector<uint8_t> ref = Run(src, w, h, f, true);
    const std::vector<uint8_t> fast = Run(src, w, h, f, false);
    if (ref.size() != fast.size()) return "sizes differ";
    for (size_t i = 0; i < ref.size(); ++i)
        if (ref[i] != fast[i])
            return "byte " + std::to_string(i) + ": " + std::to_string(ref[i]) + " vs " +
                   std::to_string(fast[i]);
    return {};
}

} // namespace resample_compare
