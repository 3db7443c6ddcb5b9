// The fast bilinear/bicubic interpolation against its plain reference: both
// must give the same bytes for every format, size, factor and thread count.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "common/settings.h"
#include "resample_compare.h"

namespace {

std::unique_ptr<TVLBitmap> NoiseBitmap(int w, int h, TVLPixelFormat f, uint32_t seed) {
    auto b = std::make_unique<TVLBitmap>(w, h, f);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b->ScanLine(y);
        for (int64_t i = 0; i < b->RowLen(); ++i) p[i] = static_cast<uint8_t>(rng());
    }
    return b;
}

// Smooth ramps with a few saturated spots: cubic overshoot hits both limits
// and many sums land on exact halves.
std::unique_ptr<TVLBitmap> RampBitmap(int w, int h, TVLPixelFormat f) {
    auto b = std::make_unique<TVLBitmap>(w, h, f);
    const int bytes = VLBitsPerPixel(f) / 8;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b->ScanLine(y);
        for (int x = 0; x < w; ++x)
            for (int i = 0; i < bytes; ++i) {
                const bool spot = (x * 7 + y * 3 + i) % 11 == 0;
                p[x * bytes + i] =
                    spot ? 255 : static_cast<uint8_t>((x * 16 + y * 8 + i * 40) & 0xFF);
            }
    }
    return b;
}

using resample_compare::Compare;
using resample_compare::SettingsGuard;

struct TCase {
    int sw, sh, dw, dh;
};

// Enlargements, reductions, mixed factors (0.37 .. 5.3), degenerate strips
// and odd sizes.
const TCase kCases[] = {
    {7, 5, 37, 26},  {10, 10, 53, 53}, {13, 9, 5, 4},  {40, 30, 15, 11}, {9, 11, 31, 4},
    {12, 7, 5, 23},  {2, 2, 2, 2},     {2, 2, 9, 7},   {1, 9, 5, 17},    {9, 1, 17, 5},
    {1, 1, 6, 4},    {17, 13, 17, 13}, {1, 12, 1, 5},  {12, 1, 5, 1},    {5, 8, 1, 1},
    {31, 3, 87, 11}, {27, 19, 10, 7},  {6, 6, 29, 31}, {33, 21, 13, 57},
};

const TVLPixelFormat kFormats[] = {vl24RGB, vl8g, vl16g, vlRGB48};

TEST(InterpolateFast, MatchesReferenceOnNoise) {
    SettingsGuard guard;
    VLSettings().MaxResampleThreads = 1;
    uint32_t seed = 1;
    for (TVLPixelFormat f : kFormats)
        for (const TCase& c : kCases)
            for (TResampleFilter filter : {rfBilinear, rfBicubic}) {
                auto src = NoiseBitmap(c.sw, c.sh, f, seed++);
                EXPECT_EQ(Compare(*src, c.dw, c.dh, filter), "")
                    << "format " << static_cast<int>(f) << " " << c.sw << "x" << c.sh << " -> "
                    << c.dw << "x" << c.dh << (filter == rfBicubic ? " bicubic" : " bilinear");
            }
}

TEST(InterpolateFast, MatchesReferenceOnRampsAndSaturation) {
    SettingsGuard guard;
    VLSettings().MaxResampleThreads = 1;
    for (TVLPixelFormat f : kFormats)
        for (const TCase& c : kCases)
            for (TResampleFilter filter : {rfBilinear, rfBicubic}) {
                auto src = RampBitmap(c.sw, c.sh, f);
                EXPECT_EQ(Compare(*src, c.dw, c.dh, filter), "")
                    << "format " << static_cast<int>(f) << " " << c.sw << "x" << c.sh << " -> "
                    << c.dw << "x" << c.dh << (filter == rfBicubic ? " bicubic" : " bilinear");
            }
}

// Neighbours one step apart, enlarged by factors whose pixel areas are not
// powers of two: many destination values fall on or next to halves, where
// the rounding of both paths must agree.
TEST(InterpolateFast, MatchesReferenceOnHalves) {
    SettingsGuard guard;
    VLSettings().MaxResampleThreads = 1;
    const TCase cases[] = {{2, 2, 6, 6},  {2, 2, 10, 6}, {3, 2, 9, 14},  {4, 3, 12, 21},
                           {2, 3, 14, 9}, {5, 2, 15, 2}, {3, 3, 21, 15}, {4, 4, 20, 12},
                           {2, 2, 6, 1},  {6, 3, 18, 2}};
    for (TVLPixelFormat f : kFormats)
        for (const TCase& c : cases)
            for (TResampleFilter filter : {rfBilinear, rfBicubic}) {
                TVLBitmap src(c.sw, c.sh, f);
                const int bytes = VLBitsPerPixel(f) / 8;
                for (int y = 0; y < c.sh; ++y)
                    for (int i = 0; i < c.sw * bytes; ++i)
                        src.ScanLine(y)[i] = static_cast<uint8_t>(100 + ((i / bytes + y) & 1));
                EXPECT_EQ(Compare(src, c.dw, c.dh, filter), "")
                    << "format " << static_cast<int>(f) << " " << c.sw << "x" << c.sh << " -> "
                    << c.dw << "x" << c.dh << (filter == rfBicubic ? " bicubic" : " bilinear");
            }
}

// Destination rows split over several workers give the same bytes as the
// single-threaded reference.
TEST(InterpolateFast, MatchesReferenceWithThreads) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    const TCase cases[] = {{24, 19, 83, 61}, {41, 33, 15, 12}, {23, 17, 9, 47}};
    for (int threads : {2, 3})
        for (TVLPixelFormat f : {vl24RGB, vl8g, vlRGB48})
            for (const TCase& c : cases)
                for (TResampleFilter filter : {rfBilinear, rfBicubic}) {
                    VLSettings().MaxResampleThreads = threads;
                    auto src = NoiseBitmap(c.sw, c.sh, f, static_cast<uint32_t>(threads + c.dw));
                    EXPECT_EQ(Compare(*src, c.dw, c.dh, filter), "")
                        << threads << " threads, format " << static_cast<int>(f) << " " << c.sw
                        << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
                }
}

// Enlargements of 24-bit pictures by whole and mixed factors on rows long
// enough for the byte stores that run past the pixels they settle (the
// next ones overwrite them), with the quotient exact (factor 2 or 4) and
// rounded near halves (factor 3), on one, four and many threads.
TEST(InterpolateFast, MatchesReferenceOnWideEnlargements) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    const TCase cases[] = {{25, 9, 100, 36}, {33, 5, 99, 15}, {101, 3, 203, 7}, {250, 2, 1000, 8},
                           {1, 1, 4, 4},     {3, 2, 6, 4},    {2, 2, 7, 5},     {17, 4, 69, 17},
                           {64, 3, 255, 9},  {7, 7, 28, 28}};
    for (int threads : {1, 4, 16})
        for (const TCase& c : cases)
            for (TResampleFilter filter : {rfBilinear, rfBicubic}) {
                VLSettings().MaxResampleThreads = threads;
                auto src =
                    NoiseBitmap(c.sw, c.sh, vl24RGB, static_cast<uint32_t>(7 * threads + c.dw));
                EXPECT_EQ(Compare(*src, c.dw, c.dh, filter), "")
                    << threads << " threads, " << c.sw << "x" << c.sh << " -> " << c.dw << "x"
                    << c.dh << (filter == rfBicubic ? " bicubic" : " bilinear");
            }
}

// Reductions by whole and mixed factors, down to a single column or row,
// with several source columns summed into each destination column (and the
// other axis reduced or enlarged), for every format, on one and four threads.
TEST(InterpolateFast, MatchesReferenceOnReductions) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    const TCase cases[] = {{400, 30, 100, 8}, {401, 31, 100, 7},  {97, 12, 13, 5},
                           {64, 64, 1, 1},    {300, 2, 7, 1},     {3, 300, 1, 7},
                           {120, 9, 11, 40},  {250, 40, 249, 13}, {33, 200, 8, 199},
                           {1000, 4, 3, 4}};
    for (int threads : {1, 4})
        for (TVLPixelFormat f : kFormats)
            for (const TCase& c : cases)
                for (TResampleFilter filter : {rfBilinear, rfBicubic}) {
                    VLSettings().MaxResampleThreads = threads;
                    auto src = NoiseBitmap(c.sw, c.sh, f, static_cast<uint32_t>(c.sw + c.dh));
                    EXPECT_EQ(Compare(*src, c.dw, c.dh, filter), "")
                        << threads << " threads, format " << static_cast<int>(f) << " " << c.sw
                        << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                        << (filter == rfBicubic ? " bicubic" : " bilinear");
                }
}

} // namespace
