// Faults found by fuzzing the stream readers, kept as plain tests.
#include <gtest/gtest.h>

#include "bitmap/vlbitmap.h"
#include "platform/forms/graphics.h"

// A source with 64-bit row alignment assigned into a bitmap over a framework
// bitmap: the framework keeps 4-byte rows, and the copy must not write the
// source's longer rows into them.
TEST(BitmapRegressions, AssignIntoAFrameworkBitmapKeepsItsRowLength) {
    for (TVLPixelFormat f : {vl1g, vl8g, vl24RGB, vl32RGB}) {
        TVLBitmap src;
        src.SetLocation(vlMemory);
        src.SetRowAlignment(64);
        ASSERT_TRUE(src.Allocate(1, 3, f));
        src.Fill(255);
        TVLBitmap dst;
        dst.SetLocation(vlTBitmap);
        ASSERT_TRUE(dst.Allocate(2, 2, vl24RGB));
        dst.Assign(&src);
        ASSERT_EQ(dst.Width(), 1) << VLPixelFormatName(f);
        ASSERT_EQ(dst.Height(), 3);
        EXPECT_EQ(dst.RowLen(), VLRowLength(1, VLBitsPerPixel(dst.PixelFormat()), 32));
        EXPECT_EQ(dst.PixelRGB(0, 2), src.PixelRGB(0, 2));
    }
}
