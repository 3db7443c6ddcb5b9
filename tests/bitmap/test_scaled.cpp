// Scaled drawing: clipping of the request, the fast 1:1 copy, the opaque and
// blended loops per format, adjustments, caller tables, filtered drawing and
// the rotated virtual bitmap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlscaled.h"
#include "common/settings.h"

namespace {

// The generator is seeded and its output sequence is fixed by the C++ standard, so a given seed
// yields the same picture on each run. Bytes are drawn row by row, and the low eight bits of each
// number are kept.
std::unique_ptr<TVLBitmap> Random24(int w, int h, uint32_t seed) {
    auto b = std::make_unique<TVLBitmap>(w, h, vl24RGB);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * 3; ++i) b->ScanLine(y)[i] = static_cast<uint8_t>(rng());
    return b;
}

// Writes Width * 3 bytes per row through ScanLine, so it assumes a 24-bit bitmap and does not
// depend on how far apart the rows lie in memory.
void Fill24(TVLBitmap& b, uint8_t v) {
    for (int y = 0; y < b.Height(); ++y)
        std::memset(b.ScanLine(y), v, static_cast<size_t>(b.Width()) * 3);
}

// Hands the three bytes over in stored order, which for vl24RGB is blue, green, red. TRGB literals
// in the expectations below are therefore written blue first. There is no range check: x and y
// must lie inside the bitmap.
TRGB At(TVLBitmap& b, int x, int y) {
    const uint8_t* p = b.ScanLine(y) + 3 * x;
    return TRGB{p[0], p[1], p[2]};
}

// Joins only the pixel bytes of each row, so two bitmaps can be compared without any padding
// between rows taking part.
std::vector<uint8_t> Bytes24(TVLBitmap& b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y)
        out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + static_cast<size_t>(b.Width()) * 3);
    return out;
}

// Note the argument order: opacity comes first among the optional arguments here but goes last to
// RenderToBitmapEx, and alpha moves in front of transparency. The defaults give an opaque,
// unfiltered draw.
void Draw(TVLBitmap& src, TVLBitmap& dst, int xd, int yd, int wd, int hd, int xs, int ys, int ws,
          int hs, double opacity = 1.0, int transparency = 255, bool alpha = false,
          TResampleFilter f = rfNone, TVLBlendOperation op = vlboNormal) {
    src.RenderToBitmapEx(&dst, xd, yd, wd, hd, xs, ys, ws, hs, alpha, transparency, f, op, opacity);
}

} // namespace

TEST(Scaled, NegativeDestinationAtZoom200SkipsRoundedSourceColumns) {
    TVLBitmap src(20, 1, vl24RGB);
    for (int x = 0; x < 20; ++x) std::memset(src.ScanLine(0) + 3 * x, x * 10, 3);
    TVLBitmap dst(20, 1, vl24RGB);
    Fill24(dst, 255);
    Draw(src, dst, -10, 0, 40, 1, 0, 0, 20, 1);
    // Round(10 * 0.5) = 5 source columns skipped; then two destination
    // columns per source column.
    EXPECT_EQ(At(dst, 0, 0).r, 50);
    EXPECT_EQ(At(dst, 1, 0).r, 50);
    EXPECT_EQ(At(dst, 2, 0).r, 60);
    // Column 19 is the 30th of the 40 requested columns, ten of them hidden on the left: 5 + 19 /
    // 2 = 14 in whole numbers, and source column 14 holds 140.
    EXPECT_EQ(At(dst, 19, 0).r, 140);
}

TEST(Scaled, OneToOneCopiesBytesAndHalfOpacityBlendsByTheFloorRule) {
    auto src = Random24(13, 7, 1);
    TVLBitmap dst(13, 7, vl24RGB);
    Draw(*src, dst, 0, 0, 13, 7, 0, 0, 13, 7);
    EXPECT_EQ(Bytes24(dst), Bytes24(*src));

    auto base = Random24(13, 7, 2);
    // A copy of base is drawn on, because the expected values below still need the untouched
    // destination pixels.
    TVLBitmap blended(base.get());
    Draw(*src, blended, 0, 0, 13, 7, 0, 0, 13, 7, 0.5);
    const auto s = Bytes24(*src), d = Bytes24(*base), r = Bytes24(blended);
    for (size_t i = 0; i < s.size(); ++i) {
        // Opacity 0.5 becomes the weight 127, the whole part of 0.5 * 255. Rounding goes down also
        // for negative differences: with d = 10 and s = 9 the step is floor(-127 / 256) = -1 and
        // gives 9, where cutting toward zero would leave 10.
        const int expect = d[i] + static_cast<int>(std::floor(127.0 * (s[i] - d[i]) / 256.0));
        ASSERT_EQ(r[i], expect) << i;
    }
}

TEST(Scaled, AlphaWeightsAndFullAlphaDrawsOpaque) {
    TVLBitmap src(2, 1, vl24RGB);
    Fill24(src, 200);
    TVLBitmap* a = src.AlphaChannel();
    a->ScanLine(0)[0] = 128;
    a->ScanLine(0)[1] = 0;
    // Puts the alpha channel to use. While it counts as full, its bytes have no effect, as the
    // second half of this test shows.
    a->SetFull(false);
    TVLBitmap dst(2, 1, vl24RGB);
    Fill24(dst, 100);
    Draw(src, dst, 0, 0, 2, 1, 0, 0, 2, 1, 1.0, 255, true);
    // With opacity 1 and transparency 255 the weight is the alpha byte itself: 128 * (200 - 100)
    // >> 8 = 50, so the pixel becomes 150.
    EXPECT_EQ(At(dst, 0, 0).g, 100 + (128 * 100 >> 8));
    EXPECT_EQ(At(dst, 1, 0).g, 100);

    // A Full alpha channel is not in use: the opaque loop ignores its bytes.
    a->SetFull(true);
    Fill24(dst, 100);
    Draw(src, dst, 0, 0, 2, 1, 0, 0, 2, 1, 1.0, 255, true);
    EXPECT_EQ(At(dst, 1, 0).g, 200);
}

TEST(Scaled, SourceColourPerFormat) {
    struct Case {
        TVLPixelFormat f;
        std::vector<uint8_t> bytes;
        TRGB expect;
    };
    const float half = 0.5f;
    std::vector<uint8_t> f32(4);
    std::memcpy(f32.data(), &half, 4);
    // Each case holds the raw bytes of one source pixel and the colour expected from them. 16-bit
    // gray is stored low byte first and only its high byte, 0x12, survives; 0.5 * 255 = 127.5 is
    // cut to 127; in the 1-bit format the leftmost pixel is the top bit.
    const Case cases[] = {
        {vl8g, {100}, {100, 100, 100}},
        {vl16g, {0x34, 0x12}, {0x12, 0x12, 0x12}},
        {vl32f, f32, {127, 127, 127}},
        {vl24RGB, {1, 2, 3}, {1, 2, 3}},
        {vl32RGB, {1, 2, 3, 0}, {1, 2, 3}},                         // fourth byte not alpha
        {vlRGB48, {0, 0x30, 0, 0x20, 0, 0x10}, {0x10, 0x20, 0x30}}, // red first, high bytes
        {vl1g, {0x80}, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        TVLBitmap src(1, 1, c.f);
        std::memcpy(src.ScanLine(0), c.bytes.data(), c.bytes.size());
        TVLBitmap dst(2, 2, vl24RGB);
        // No expected colour contains 9, so a destination pixel that is left undrawn fails the
        // comparison.
        Fill24(dst, 9);
        Draw(src, dst, 0, 0, 2, 2, 0, 0, 1, 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_EQ(At(dst, x, y), c.expect) << VLPixelFormatName(c.f);
    }
    TVLBitmap pal(1, 1, vl8p);
    // Here the low byte, 0x30, ends up as the first stored byte (blue). The background colour of
    // the rotated bitmap further down has the opposite order, with blue in the high byte.
    pal.SetPaletteColor(7, 0x102030);
    pal.ScanLine(0)[0] = 7;
    TVLBitmap dst(1, 1, vl24RGB);
    Draw(pal, dst, 0, 0, 1, 1, 0, 0, 1, 1);
    EXPECT_EQ(At(dst, 0, 0), (TRGB{0x30, 0x20, 0x10}));
}

TEST(Scaled, ContrastFactorAndOffsets) {
    // The factor is fixed point with 65536 standing for 1.0, so contrast 10 doubles the distance
    // from mid-gray 128 and -100 removes it.
    EXPECT_EQ(VLContrastFactor(0), 65536);
    EXPECT_EQ(VLContrastFactor(10), 131072);
    EXPECT_EQ(VLContrastFactor(-100), 0);
    TVLBitmap src(2, 1, vl24RGB);
    std::memset(src.ScanLine(0), 100, 3);
    std::memset(src.ScanLine(0) + 3, 200, 3);
    TVLBitmap dst(2, 1, vl24RGB);
    src.Contrast = 10;
    Draw(src, dst, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(At(dst, 0, 0).g, 72);  // 2 * (100 - 128) + 128
    EXPECT_EQ(At(dst, 1, 0).g, 255); // clamped
    src.Contrast = -100;
    Draw(src, dst, 0, 0, 2, 1, 0, 0, 2, 1);
    // With factor 0 each channel collapses to 128, whatever the source value was.
    EXPECT_EQ(At(dst, 1, 0), (TRGB{128, 128, 128}));
    // Contrast is reset first so that the offsets act on the plain value 100.
    src.Contrast = 0;
    src.SetChannelOffset(0, 10);  // red
    src.SetChannelOffset(2, -20); // blue
    Draw(src, dst, 0, 0, 2, 1, 0, 0, 2, 1);
    // Offset index 0 is red, but red is the last stored byte: blue 100 - 20 = 80, green 100, red
    // 100 + 10 = 110.
    EXPECT_EQ(At(dst, 0, 0), (TRGB{80, 100, 110}));
}

TEST(Scaled, DisplayRangeOfGrayImages) {
    TVLBitmap src(2, 1, vl16g);
    const uint16_t v[2] = {1000, 3000};
    std::memcpy(src.ScanLine(0), v, 4);
    // The range maps 1000 to black and 2000 to white. The second pixel, 3000, lies above it and
    // has to stop at 255 instead of wrapping round.
    src.MinValue = 1000;
    src.MaxValue = 2000;
    TVLBitmap dst(2, 1, vl24RGB);
    Draw(src, dst, 0, 0, 2, 1, 0, 0, 2, 1);
    EXPECT_EQ(At(dst, 0, 0).r, 0);
    EXPECT_EQ(At(dst, 1, 0).r, 255);
}

TEST(Scaled, NothingDrawnForEmptyOrOutsideRequests) {
    auto src = Random24(4, 4, 3);
    TVLBitmap dst(4, 4, vl24RGB);
    Fill24(dst, 7);
    const auto before = Bytes24(dst);
    // Four requests that must leave no trace: zero width, a start just past the right edge, a
    // start just past the bottom edge, and a rectangle that ends at -4, before the top left
    // corner.
    Draw(*src, dst, 0, 0, 0, 4, 0, 0, 4, 4);
    Draw(*src, dst, 4, 0, 4, 4, 0, 0, 4, 4);
    Draw(*src, dst, 0, 4, 4, 4, 0, 0, 4, 4);
    Draw(*src, dst, -8, -8, 4, 4, 0, 0, 4, 4);
    EXPECT_EQ(Bytes24(dst), before);
    // A source rectangle beyond the source is limited, never read outside.
    Draw(*src, dst, 0, 0, 4, 4, 2, 2, 100, 100);
    EXPECT_EQ(At(dst, 0, 0), At(*src, 2, 2));
}

TEST(Scaled, CallerTablesClipRectAndRowCopy) {
    auto src = Random24(8, 8, 4);
    TVLBitmap a(16, 16, vl24RGB), b(16, 16, vl24RGB);
    Fill24(a, 0);
    Fill24(b, 0);
    std::vector<uint8_t*> rows;
    // The tables start empty and the first call fills them; cols gets one entry for each of the 16
    // destination columns.
    std::vector<int> cols, rowMap;
    src->RenderToBitmapFull(&a, rows, cols, rowMap, nullptr, 0, 0, 16, 16, 0, 0, 8, 8, false, false,
                            255, rfNone, false, vlboNormal, 1.0);
    ASSERT_EQ(cols.size(), 16u); // handed back to the caller
    // The same tables, with row copying, give the same picture (the rows
    // cache belongs to one destination, so b gets its own).
    std::vector<uint8_t*> rowsB;
    // Drawing 8 rows onto 16 uses each source row twice, which gives row copying something to do.
    src->RenderToBitmapFull(&b, rowsB, cols, rowMap, nullptr, 0, 0, 16, 16, 0, 0, 8, 8, false, true,
                            255, rfNone, true, vlboNormal, 1.0);
    EXPECT_EQ(Bytes24(a), Bytes24(b));
    EXPECT_EQ(cols.size(), 16u); // caller tables are the caller's, never freed here

    // Caller tables pointing outside the source end the drawn area there;
    // a clip rectangle (inclusive) limits it further.
    TVLBitmap c(16, 16, vl24RGB);
    Fill24(c, 0);
    std::vector<int> badCols(16), badRows(16);
    // Columns 0 to 4 map one to one and the rest point at 99, outside the 8 source columns. The
    // row table stays inside the source: 15 / 2 = 7.
    for (int i = 0; i < 16; ++i) badCols[i] = i < 5 ? i : 99, badRows[i] = i / 2;
    const TRect clip(1, 0, 15, 3);
    std::vector<uint8_t*> noRows;
    src->RenderToBitmapFull(&c, noRows, badCols, badRows, &clip, 0, 0, 16, 16, 0, 0, 8, 8, false,
                            false, 255, rfNone, true, vlboNormal, 1.0);
    EXPECT_EQ(At(c, 0, 0), (TRGB{0, 0, 0})); // left of the clip
    // The last pixel that is still drawn, at the last valid table column and the last clip row.
    // Row 3 maps to source row 3 / 2 = 1.
    EXPECT_EQ(At(c, 4, 3), At(*src, 4, 1));
    EXPECT_EQ(At(c, 5, 0), (TRGB{0, 0, 0})); // table points outside
    EXPECT_EQ(At(c, 4, 4), (TRGB{0, 0, 0})); // below the clip
}

TEST(Scaled, FilteredDrawResamplesTheVisibleRectangle) {
    TVLBitmap src(2, 1, vl24RGB);
    std::memset(src.ScanLine(0), 0, 3);
    std::memset(src.ScanLine(0) + 3, 255, 3);
    TVLBitmap dst(3, 1, vl24RGB);
    Draw(src, dst, 0, 0, 3, 1, 0, 0, 2, 1, 1.0, 255, false, rfTriangle);
    EXPECT_EQ(At(dst, 0, 0).g, 0);
    // The middle column lies halfway between the two source pixels: (0 + 255) / 2 = 127.5, stored
    // as 127. The outer columns take only the nearer pixel.
    EXPECT_EQ(At(dst, 1, 0).g, 127);
    EXPECT_EQ(At(dst, 2, 0).g, 255);
}

TEST(Scaled, FileBackedSourceDrawsLikeMemory) {
    auto mem = Random24(20, 10, 5);
    TVLBitmap file;
    // Set before Allocate, which decides where the pixels go. The picture has 20 * 10 * 3 = 600
    // bytes of pixels, above this limit.
    file.SetMinFileSize(100);
    file.Allocate(20, 10, vl24RGB);
    // Without this check the test could pass by comparing one memory bitmap with another.
    ASSERT_EQ(file.Location(), vlFile);
    for (int y = 0; y < 10; ++y) {
        std::memcpy(file.ScanLine(y), mem->ScanLine(y), 60);
    }
    file.ReleaseAllRows();
    // The blend reads the targets, so both start with the same pixels.
    TVLBitmap a(33, 17, vl24RGB), b(33, 17, vl24RGB);
    a.Fill(0x336699);
    b.Fill(0x336699);
    Draw(*mem, a, 0, 0, 33, 17, 0, 0, 20, 10, 0.7);
    Draw(file, b, 0, 0, 33, 17, 0, 0, 20, 10, 0.7);
    EXPECT_EQ(Bytes24(a), Bytes24(b));
}

TEST(Scaled, RotatedBitmapSizeAndBackground) {
    auto src = Random24(10, 4, 6);
    TVLVirtualRotatedBitmap rot(src.get(), false, 0x00FF0000 /* blue */, 90);
    // A quarter turn swaps width and height. These are assertions because the loops below index
    // the tables with fixed bounds of 4 and 10.
    ASSERT_EQ(rot.Width(), 4);
    ASSERT_EQ(rot.Height(), 10);
    EXPECT_TRUE(rot.IsVirtual());
    TVLBitmap dst(4, 10, vl24RGB);
    rot.RenderToBitmapEx(&dst, 0, 0, 4, 10, 0, 0, 4, 10, false, 255, rfNone, vlboNormal, 1.0);
    // Pixel (i, j) is the source at (SX0[i] - DX[j], SY0[i] + DY[j]).
    for (int j = 0; j < 10; ++j)
        for (int i = 0; i < 4; ++i) {
            const int sx = rot.SX0[i] - rot.DX[j], sy = rot.SY0[i] + rot.DY[j];
            // At 90 degrees each destination pixel falls on a source pixel, so the background
            // colour must not appear. The check also keeps At from reading outside the source.
            ASSERT_TRUE(sx >= 0 && sx < 10 && sy >= 0 && sy < 4);
            EXPECT_EQ(At(dst, i, j), At(*src, sx, sy));
        }

    // At 45 degrees the bitmap is large enough to hold the tilted source, so its corners lie
    // outside it and show the background.
    TVLVirtualRotatedBitmap diag(src.get(), false, 0x00FF0000, 45);
    TVLBitmap d2(diag.Width(), diag.Height(), vl24RGB);
    diag.RenderToBitmapEx(&d2, 0, 0, d2.Width(), d2.Height(), 0, 0, d2.Width(), d2.Height(), false,
                          255, rfNone, vlboNormal, 1.0);
    EXPECT_EQ(At(d2, 0, 0), (TRGB{255, 0, 0})); // a corner outside the source

    // Filtered drawing copies the computed rows first, then resamples them.
    TVLBitmap zoomed(8, 20, vl24RGB);
    rot.RenderToBitmapEx(&zoomed, 0, 0, 8, 20, 0, 0, 4, 10, false, 255, rfTriangle, vlboNormal,
                         1.0);
    // At twofold zoom a corner pixel's centre is 0.25 source pixels from the centre of the source
    // corner and 1.25 from the next one, beyond the triangle's reach of 1. Corners therefore keep
    // their exact colour.
    EXPECT_EQ(At(zoomed, 0, 0), At(dst, 0, 0));
    EXPECT_EQ(At(zoomed, 7, 19), At(dst, 3, 9));
}

TEST(Scaled, FastLoopsEqualReferenceOnRandomDraws) {
    struct Case {
        // Source size, destination size, then the destination rectangle. The cases cover a single
        // column, a single row, enlarging with clipping on all sides, reducing, and a 1:1 draw
        // that runs over the right and bottom edges.
        int sw, sh, dw, dh, xd, yd, wd, hd;
    } cases[] = {
        {1, 9, 5, 20, 0, 0, 5, 20},      {9, 1, 20, 3, 0, 0, 20, 3},
        {13, 7, 40, 30, -7, -3, 52, 28}, {40, 30, 13, 7, 2, 1, 11, 6},
        {17, 11, 17, 11, 3, 2, 17, 11},
    };
    uint32_t seed = 10;
    for (const Case& c : cases)
        for (double opacity : {1.0, 0.6}) {
            auto src = Random24(c.sw, c.sh, seed++);
            auto base = Random24(c.dw, c.dh, seed++);
            // Both start from the same pixels, since at opacity 0.6 the result depends on what was
            // there before.
            TVLBitmap fast(base.get()), ref(base.get());
            Draw(*src, fast, c.xd, c.yd, c.wd, c.hd, 0, 0, c.sw, c.sh, opacity);
            VLSetFastPathsDisabled(true);
            Draw(*src, ref, c.xd, c.yd, c.wd, c.hd, 0, 0, c.sw, c.sh, opacity);
            // The switch keeps its value between calls. Left on, it would send the next fast draw
            // through the reference loop too, and the comparison would prove nothing.
            VLSetFastPathsDisabled(false);
            EXPECT_EQ(Bytes24(fast), Bytes24(ref))
                << c.sw << "x" << c.sh << " -> " << c.wd << "x" << c.hd;
        }
}

TEST(Scaled, BlendOperationCombinesWithTheDestination) {
    TVLBitmap src(1, 1, vl24RGB), dst(1, 1, vl24RGB);
    src.ScanLine(0)[0] = 200, src.ScanLine(0)[1] = 10, src.ScanLine(0)[2] = 100;
    dst.ScanLine(0)[0] = 50, dst.ScanLine(0)[1] = 60, dst.ScanLine(0)[2] = 100;
    Draw(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, 1.0, 255, false, rfNone, vlboDifference);
    // The absolute difference per channel: |200 - 50|, |10 - 60| and |100 - 100|.
    EXPECT_EQ(At(dst, 0, 0), (TRGB{150, 50, 0}));
    // Blended: the weighted step goes toward the operation's result.
    dst.ScanLine(0)[0] = 50, dst.ScanLine(0)[1] = 60, dst.ScanLine(0)[2] = 100;
    Draw(src, dst, 0, 0, 1, 1, 0, 0, 1, 1, 0.5, 255, false, rfNone, vlboDifference);
    // The targets are the differences 150, 50 and 0, and the weight is 127. The steps are 49, -5
    // and -50, because the shift rounds down, which gives 99, 55 and 50.
    EXPECT_EQ(At(dst, 0, 0),
              (TRGB{50 + (127 * 100 >> 8), 60 + ((127 * -10) >> 8), 100 + ((127 * -100) >> 8)}));
}

TEST(Scaled, RandomRequestsStayInsideBothBitmaps) {
    // Rectangles partly or wholly outside either bitmap, any sizes: nothing
    // may be read or written outside (the sanitizers watch), and pixels
    // outside the destination rectangle keep their value.
    std::mt19937 rng(99);
    auto src = Random24(9, 7, 11);
    src->AlphaChannel()->ScanLine(3)[4] = 10;
    src->AlphaChannel()->SetFull(false);
    // rfNone is listed twice so that a third of the draws take the unfiltered path.
    const TResampleFilter filters[] = {rfNone,     rfNone,       rfTriangle,
                                       rfLanczos3, rfFastLinear, rfBilinear};
    for (int i = 0; i < 300; ++i) {
        // Returns a value from lo to hi, both included, hence the + 1.
        auto r = [&](int lo, int hi) {
            return lo + static_cast<int>(rng() % static_cast<unsigned>(hi - lo + 1));
        };
        TVLBitmap dst(11, 8, vl24RGB);
        Fill24(dst, 7);
        // The ranges reach well past the 11 x 8 destination on each side and include zero sizes,
        // so some requests draw nothing at all.
        const int xd = r(-15, 15), yd = r(-15, 15), wd = r(0, 30), hd = r(0, 30);
        const int xs = r(-5, 12), ys = r(-5, 10), ws = r(0, 20), hs = r(0, 20);
        Draw(*src, dst, xd, yd, wd, hd, xs, ys, ws, hs, r(0, 1) ? 1.0 : 0.5, 255, r(0, 1) == 1,
             filters[r(0, 5)]);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 11; ++x) {
                // The rectangle is half-open: xd + wd is the first column outside. Pixels inside
                // are not checked, since clipping against the source may leave some of them
                // undrawn.
                if (x < xd || y < yd || x >= xd + wd || y >= yd + hd) {
                    ASSERT_EQ(At(dst, x, y), (TRGB{7, 7, 7})) << i << " at " << x << "," << y;
                }
            }
        }
    }
}
