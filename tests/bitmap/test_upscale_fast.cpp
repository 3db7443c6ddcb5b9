// Bilinear and bicubic enlargement of 8-bit pictures along both axes by the
// wide kernels, against the plain interpolation: the bytes must be equal for
// every row length, factor, value range and thread count.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "bitmap/vlresample_up.h"
#include "common/settings.h"
#include "resample_compare.h"

namespace {

using resample_compare::Compare;
using resample_compare::SettingsGuard;

using resample_compare::Picture;
using resample_compare::TFill;

const TResampleFilter kFilters[] = {rfBilinear, rfBicubic};

// Every destination row length from 1 to 70 samples' worth of pixels, so
// each tail of the sixteen-byte stores is met, from sources of every width
// up to it, one and three channels.
TEST(UpscaleFast, EveryRowLength) {
    SettingsGuard guard;
    VLSettings().MaxResampleThreads = 1;
    for (TVLPixelFormat f : {vl24RGB, vl8g})
        for (int dw = 2; dw <= 70; ++dw)
            for (int sw : {1, 2, 3, dw / 2 + 1, dw - 1}) {
                if (sw >= dw) continue;
                auto src = Picture(sw, 3, f, TFill::Noise, static_cast<uint32_t>(dw * 71 + sw));
                for (TResampleFilter filter : kFilters)
                    EXPECT_EQ(Compare(*src, dw, 7, filter), "")
                        << (f == vl8g ? "gray " : "rgb ") << sw << "x3 -> " << dw << "x7"
                        << (filter == rfBicubic ? " bicubic" : " bilinear");
            }
}

struct TCase {
    int sw, sh, dw, dh;
    const char* what;
};

// Factors that take every route through the kernels.
const TCase kCases[] = {
    {16, 12, 64, 48, "4x: unit weights"},
    {25, 9, 50, 18, "2x: unit weights"},
    {13, 7, 39, 21, "3x: rounded quotients"},
    {7, 5, 14, 15, "2x by 3x: halves along x, an area that is no power of two"},
    {5, 4, 30, 20, "6x by 5x"},
    {7, 5, 37, 26, "two x segments in some columns, two y segments in some rows"},
    {997, 2, 1000, 3, "near 1: taps beyond a register's window are gathered"},
    {3, 2, 29999, 3, "destination edges just past source edges: fractions above 1"},
    {9, 300, 11, 997, "long columns"},
    {40, 30, 41, 97, "mixed factors"},
    {1, 1, 5, 3, "one pixel"},
    {2, 1, 9, 2, "one row"},
    {1, 4, 3, 9, "one column"},
};

TEST(UpscaleFast, FactorsValuesAndFormats) {
    SettingsGuard guard;
    VLSettings().MaxResampleThreads = 1;
    uint32_t seed = 3;
    for (TVLPixelFormat f : {vl24RGB, vl8g})
        for (TFill fill : {TFill::Noise, TFill::Extremes, TFill::Full, TFill::Halves})
            for (const TCase& c : kCases)
                for (TResampleFilter filter : kFilters) {
                    auto src = Picture(c.sw, c.sh, f, fill, seed++);
                    EXPECT_EQ(Compare(*src, c.dw, c.dh, filter), "")
                        << c.what << ": " << (f == vl8g ? "gray " : "rgb ") << c.sw << "x" << c.sh
                        << " -> " << c.dw << "x" << c.dh << " fill " << static_cast<int>(fill)
                        << (filter == rfBicubic ? " bicubic" : " bilinear");
                }
}

// Bands of destination rows on several workers, including more workers than
// groups of rows sharing a source row and bands of a single row.
TEST(UpscaleFast, Threads) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    const TCase cases[] = {{50, 40, 200, 160, "4x"},
                           {31, 17, 100, 71, "mixed"},
                           {12, 3, 40, 9, "fewer rows than workers"}};
    for (int threads : {2, 3, 16})
        for (const TCase& c : cases)
            for (TResampleFilter filter : kFilters) {
                VLSettings().MaxResampleThreads = threads;
                auto src = Picture(c.sw, c.sh, vl24RGB, TFill::Noise,
                                   static_cast<uint32_t>(threads * 101 + c.dw));
                EXPECT_EQ(Compare(*src, c.dw, c.dh, filter), "")
                    << c.what << ", " << threads << " threads"
                    << (filter == rfBicubic ? " bicubic" : " bilinear");
            }
}

// A destination that holds an earlier picture is overwritten whole: no
// stale byte survives at the end of a row of odd length.
TEST(UpscaleFast, ReusedDestination) {
    SettingsGuard guard;
    VLSettings().MaxResampleThreads = 1;
    auto src = Picture(33, 9, vl24RGB, TFill::Noise, 77);
    TVLBitmap fast(131, 37, vl24RGB), ref(131, 37, vl24RGB);
    for (int y = 0; y < fast.Height(); ++y) std::memset(fast.ScanLine(y), 0xA5, 131 * 3);
    ResampleEx(src.get(), &fast, rfBicubic);
    VLSetFastPathsDisabled(true);
    ResampleEx(src.get(), &ref, rfBicubic);
    VLSetFastPathsDisabled(false);
    for (int y = 0; y < ref.Height(); ++y)
        ASSERT_EQ(std::memcmp(fast.ScanLine(y), ref.ScanLine(y), 131 * 3), 0) << "row " << y;
}

} // namespace

namespace {

// The kernels keep their tables from one call to the next on a thread; a
// call of another size, format or filter, and a return to the first, must
// each give the bytes of the plain path.
TEST(UpscaleFast, RepeatedCallsOfChangingShape) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    VLSettings().MaxResampleThreads = 3;
    struct TCall {
        int sw, sh, dw, dh;
        TVLPixelFormat f;
        TResampleFilter filter;
    };
    const TCall calls[] = {
        {20, 10, 80, 40, vl24RGB, rfBilinear}, {20, 10, 80, 40, vl24RGB, rfBilinear},
        {20, 10, 80, 40, vl8g, rfBilinear},    {20, 10, 80, 40, vl24RGB, rfBicubic},
        {20, 10, 81, 40, vl24RGB, rfBilinear}, {20, 10, 80, 41, vl24RGB, rfBilinear},
        {21, 10, 80, 40, vl24RGB, rfBilinear}, {20, 11, 80, 40, vl24RGB, rfBilinear},
        {20, 10, 80, 40, vl24RGB, rfBilinear},
    };
    uint32_t seed = 5;
    for (const TCall& c : calls) {
        auto src = Picture(c.sw, c.sh, c.f, TFill::Noise, seed++);
        EXPECT_EQ(Compare(*src, c.dw, c.dh, c.filter), "")
            << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

} // namespace

namespace {

// Factors that are powers of two make every double operation of bilinear
// enlargement exact, and the kernels take an integer form then: every
// combination up to 16 x 8 (the largest it takes) and 16 x 16 (which it
// leaves to the doubles), both ends of the value range and halves, and
// every row length past a whole number of 32-sample steps.
TEST(UpscaleFast, PowerOfTwoFactors) {
    SettingsGuard guard;
    VLSettings().MaxResampleThreads = 1;
    uint32_t seed = 11;
    for (TVLPixelFormat f : {vl24RGB, vl8g})
        for (int fx : {2, 4, 8, 16})
            for (int fy : {2, 4, 8, 16})
                for (TFill fill : {TFill::Noise, TFill::Extremes, TFill::Full, TFill::Halves}) {
                    auto src = Picture(7, 5, f, fill, seed++);
                    for (TResampleFilter filter : kFilters)
                        EXPECT_EQ(Compare(*src, 7 * fx, 5 * fy, filter), "")
                            << (f == vl8g ? "gray " : "rgb ") << fx << " x " << fy << " fill "
                            << static_cast<int>(fill);
                }
    for (TVLPixelFormat f : {vl24RGB, vl8g})
        for (int sw = 1; sw <= 36; ++sw)
            for (int factor : {2, 4}) {
                auto src = Picture(sw, 3, f, TFill::Noise, seed++);
                EXPECT_EQ(Compare(*src, sw * factor, 3 * factor, rfBilinear), "")
                    << (f == vl8g ? "gray " : "rgb ") << sw << "x3 times " << factor;
            }
}

} // namespace

namespace {

// With the AVX-512 kernels off (as on a processor without them),
// enlargement takes the integer form on AVX2 where it applies and the
// general fast interpolation otherwise; with all kernels off, the general
// interpolation alone. Both must give the same bytes.
TEST(UpscaleFast, WithoutTheWideKernels) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    struct KernelsRestored {
        ~KernelsRestored() { VLSetUpscaleKernelsForTests(2); }
    } restore;
    uint32_t seed = 21;
    for (int level : {0, 1})
        for (int threads : {1, 3})
            for (TVLPixelFormat f : {vl24RGB, vl8g})
                for (const TCase& c : kCases)
                    for (TResampleFilter filter : kFilters) {
                        VLSetUpscaleKernelsForTests(level);
                        VLSettings().MaxResampleThreads = threads;
                        auto src = Picture(c.sw, c.sh, f, TFill::Noise, seed++);
                        EXPECT_EQ(Compare(*src, c.dw, c.dh, filter), "")
                            << c.what << ": " << (f == vl8g ? "gray " : "rgb ") << threads
                            << " threads, level " << level
                            << (filter == rfBicubic ? " bicubic" : " bilinear");
                    }
    // Every power-of-two factor pair and row length on the AVX2 integer form.
    VLSetUpscaleKernelsForTests(1);
    VLSettings().MaxResampleThreads = 1;
    for (TVLPixelFormat f : {vl24RGB, vl8g})
        for (int fx : {2, 4, 8, 16})
            for (int fy : {2, 4, 8, 16})
                for (TFill fill : {TFill::Noise, TFill::Extremes, TFill::Halves}) {
                    auto src = Picture(7, 5, f, fill, seed++);
                    EXPECT_EQ(Compare(*src, 7 * fx, 5 * fy, rfBilinear), "")
                        << "AVX2 " << (f == vl8g ? "gray " : "rgb ") << fx << " x " << fy;
                }
    for (int sw = 1; sw <= 36; ++sw) {
        auto src = Picture(sw, 3, vl24RGB, TFill::Noise, seed++);
        EXPECT_EQ(Compare(*src, sw * 4, 12, rfBilinear), "") << "AVX2 " << sw << "x3 times 4";
    }
}

} // namespace

namespace {

// A source kept in a file (one row valid at a time) is read once into
// memory by the enlargement; its result is the memory source's.
TEST(UpscaleFast, FileBackedSource) {
    SettingsGuard guard;
    VLSettings().MinPixelsForThreads = 1;
    VLSettings().MaxResampleThreads = 3;
    auto mem = Picture(23, 11, vl24RGB, TFill::Noise, 99);
    TVLBitmap file;
    file.SetMinFileSize(100);
    ASSERT_TRUE(file.Allocate(23, 11, vl24RGB));
    ASSERT_EQ(file.Location(), vlFile);
    for (int y = 0; y < 11; ++y) std::memcpy(file.ScanLine(y), mem->ScanLine(y), 23 * 3);
    for (TResampleFilter filter : kFilters)
        for (int dw : {92, 70}) {
            const std::vector<uint8_t> want = resample_compare::Run(*mem, dw, 44, filter, true);
            EXPECT_EQ(resample_compare::Run(file, dw, 44, filter, false), want)
                << dw << (filter == rfBicubic ? " bicubic" : " bilinear");
        }
}

} // namespace
