// Helpers of the tests that hold a fast resampling route against the plain
// path (VL_NO_FAST_PATHS): test pictures, the result bytes of one run and the
// first byte where two runs differ.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "common/settings.h"

namespace resample_compare {

// What a test picture holds: noise, all 0, all 255, only 0 and 255 (cubic
// overshoot meets both limits), or neighbours one apart (many means and
// sums land on halves).
enum class TFill { Noise, Zero, Full, Extremes, Halves };

// A w x h picture of an 8-bit-per-sample format filled as asked; the same
// seed gives the same noise.
inline std::unique_ptr<TVLBitmap> Picture(int w, int h, TVLPixelFormat f, TFill fill,
                                          uint32_t seed) {
    auto b = std::make_unique<TVLBitmap>(w, h, f);
    std::mt19937 rng(seed);
    const int bytes = VLBitsPerPixel(f) / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b->ScanLine(y);
        for (int i = 0; i < w * bytes; ++i) {
            switch (fill) {
            case TFill::Noise:
                p[i] = static_cast<uint8_t>(rng());
                break;
            case TFill::Zero:
                p[i] = 0;
                break;
            case TFill::Full:
                p[i] = 255;
                break;
            case TFill::Extremes:
                p[i] = (rng() & 1) ? 255 : 0;
                break;
            case TFill::Halves:
                p[i] = static_cast<uint8_t>(100 + ((i / bytes + y) & 1));
                break;
            }
        }
    }
    return b;
}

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
