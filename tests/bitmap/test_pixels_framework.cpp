// Pixels that meet framework bitmaps and canvases: reading a framework
// bitmap, conversion in framework location, drawing on a canvas, the debug
// log, and the bit-copy fast path against its reference.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "bitmap/vlpixels.h"
#include "common/settings.h"
#include "platform/forms/graphics.h"

// Checks the exchange of pixels between TVLBitmap and the framework's TBitmap and canvas in both
// directions. Each test builds a tiny picture with known values, sends it through one route
// (construction, assignment, format change, drawing, copying or resizing) and reads single pixels
// back. TRGB lists blue, green, red while RGBColor takes red first, so the same colour appears
// reversed in the two notations. The debug log and the fast path switch are process-wide settings,
// so the tests that change them put them back before their later assertions.
TEST(PixelsFramework, ConstructFromFrameworkRectangle) {
    TBitmap fb(6, 4, pf24bit);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            uint8_t* p = fb.ScanLine(y) + x * 3;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y);
            p[2] = 50;
        }
    TVLBitmap b(&fb, Rect(1, 1, 3, 2));
    ASSERT_EQ(b.PixelFormat(), vl24RGB);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Location(), vlMemory);
    EXPECT_EQ(b.Pixel24(0, 0), (TRGB{1, 1, 50}));
    // The rectangle starts at (1, 1), so pixel (2, 1) here is framework pixel (3, 2), whose blue
    // and green bytes hold its x and y.
    EXPECT_EQ(b.Pixel24(2, 1), (TRGB{3, 2, 50}));
    EXPECT_FALSE(b.Modified());
}

TEST(PixelsFramework, AssignFourBitFrameworkBitmap) {
    TBitmap fb(3, 1, pf4bit);
    std::vector<TRGBQuad> pal(16);
    pal[2] = TRGBQuad{10, 20, 30, 0};
    pal[5] = TRGBQuad{40, 50, 60, 0};
    fb.SetPalette(pal);
    // Two pixels share a byte, the left one in the high nibble: 0x25 gives indices 2 and 5. In
    // 0x50 only the 5 counts, since the row is three pixels wide.
    fb.ScanLine(0)[0] = 0x25;
    fb.ScanLine(0)[1] = 0x50;
    TVLBitmap b;
    b.AssignTBitmap(&fb);
    // The indices are widened to a byte each, but the palette keeps its 16 entries.
    ASSERT_EQ(b.PixelFormat(), vl8p);
    EXPECT_EQ(b.PaletteUsed(), 16);
    EXPECT_EQ(b.Pixel8(0, 0), 2);
    EXPECT_EQ(b.Pixel8(1, 0), 5);
    EXPECT_EQ(b.Pixel8(2, 0), 5);
    EXPECT_EQ(b.PixelRGB(1, 0), (TRGB{40, 50, 60}));
}

TEST(PixelsFramework, ConversionInFrameworkLocation) {
    TVLBitmap b;
    b.SetLocation(vlTBitmap);
    ASSERT_TRUE(b.Allocate(4, 2, vl24RGB));
    b.Fill(double(RGBColor(255, 0, 0)));
    b.SetPixelFormat(vl8g);
    EXPECT_EQ(b.Location(), vlTBitmap);
    EXPECT_EQ(b.PixelFormat(), vl8g);
    // The framework bitmap itself has to change depth, not just the format reported by the
    // wrapper.
    EXPECT_EQ(b.VclBitmap()->BitsPerPixel(), 8);
    EXPECT_EQ(b.Pixel8(3, 1), 53);
    b.SetPixelFormat(vlCMYK); // a framework bitmap cannot hold it: unchanged
    EXPECT_EQ(b.PixelFormat(), vl8g);
    b.SetPixelFormat(vl24RGB);
    // The colour was lost in the gray step, so converting back repeats 53 in all three channels
    // instead of restoring red.
    EXPECT_EQ(b.Pixel24(0, 0), (TRGB{53, 53, 53}));
}

TEST(PixelsFramework, DrawToCanvasAndStretch) {
    TVLBitmap b(2, 2, vl24RGB);
    b.SetPixel24(0, 0, TRGB{0, 0, 255});
    b.SetPixel24(1, 0, TRGB{0, 255, 0});
    b.SetPixel24(0, 1, TRGB{255, 0, 0});
    b.SetPixel24(1, 1, TRGB{255, 255, 255});
    TBitmap target(8, 8, pf24bit);
    b.DrawToCanvas(target.Canvas(), 1, 1);
    EXPECT_EQ(target.Canvas()->Pixel(1, 1), RGBColor(255, 0, 0));
    EXPECT_EQ(target.Canvas()->Pixel(2, 1), RGBColor(0, 255, 0));
    EXPECT_EQ(target.Canvas()->Pixel(1, 2), RGBColor(0, 0, 255));
    // Doubled without a filter: exact pixel replication.
    b.RenderToCanvas(target.Canvas(), 4, 4, 4, 4, rfNone, 0);
    // The 2 x 2 picture fills columns and rows 4..7, two target pixels per source pixel. Target
    // (5, 5) is offset 1, 1 and falls in source (0, 0); (6, 7) is offset 2, 3 and falls in source
    // (1, 1).
    EXPECT_EQ(target.Canvas()->Pixel(5, 5), RGBColor(255, 0, 0));
    EXPECT_EQ(target.Canvas()->Pixel(6, 7), RGBColor(255, 255, 255));
    // Gray images go through the gray colour table.
    TVLBitmap g(1, 1, vl8g);
    g.SetPixel8(0, 0, 77);
    g.DrawToCanvas(target.Canvas(), 0, 0);
    EXPECT_EQ(target.Canvas()->Pixel(0, 0), RGBColor(77, 77, 77));
}

TEST(PixelsFramework, DebugLogLines) {
    // A writable array, because mkstemp replaces the X characters in place.
    char name[] = "/tmp/vl-debuglog-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    VLSettings().DebugLogFile = name;
    TVLBitmap b(1, 1, vl24RGB);
    TBitmap target(2, 2, pf24bit);
    b.DrawToCanvas(target.Canvas(), 0, 0);
    // Logging is switched off before the file is read and removed, so later drawing writes nothing
    // to it.
    VLSettings().DebugLogFile.clear();
    std::ifstream in(name);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::remove(name);
    ASSERT_GE(lines.size(), 3u);
    // DrawToCanvas is expected to run through RenderToCanvas, so that name brackets the log. The
    // search allows for a prefix before the separator.
    EXPECT_NE(lines.front().find(" : TVLBitmap.RenderToCanvas: begin"), std::string::npos);
    EXPECT_NE(lines.back().find(" : TVLBitmap.RenderToCanvas: end"), std::string::npos);
}

TEST(PixelsFramework, BitCopyFastPathMatchesReference) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 40; ++trial) {
        const int w = 1 + int(rng() % 70);
        TVLBitmap src(w, 3, vl1g);
        for (int y = 0; y < 3; ++y)
            for (int64_t i = 0; i < src.RowLen(); ++i) src.ScanLine(y)[i] = uint8_t(rng());
        // Even trials clear the low three bits, so both offsets start on a byte (13 becomes 8);
        // odd trials keep any bit offset.
        const int sx = int(rng() % w) & ~((trial & 1) ? 0 : 7);
        const int dx = int(rng() % 40) & ~((trial & 1) ? 0 : 7);
        TVLBitmap fast(80, 3, vl1g), ref(80, 3, vl1g);
        fast.Fill(0);
        ref.Fill(0);
        VLSetFastPathsDisabled(false);
        // The width asked for is w even when sx is above 0 or dx + w exceeds 80, so the copy also
        // has to clip at both bitmaps' edges.
        src.CopyRect(&fast, sx, 0, dx, 0, w, 3);
        VLSetFastPathsDisabled(true);
        src.CopyRect(&ref, sx, 0, dx, 0, w, 3);
        // Restored ahead of the assertions, since a failing ASSERT leaves the test at once.
        VLSetFastPathsDisabled(false);
        for (int y = 0; y < 3; ++y)
            ASSERT_EQ(0, std::memcmp(fast.ScanLine(y), ref.ScanLine(y), size_t(fast.RowLen())));
        // Only columns present in both bitmaps are compared: with w = 70, sx = 8 and dx = 32 that
        // is min(62, 48) = 48.
        for (int x = 0; x < std::min(w - sx, 80 - dx); ++x)
            ASSERT_EQ(fast.Pixel1(dx + x, 1), src.Pixel1(sx + x, 1));
    }
}

TEST(PixelsFramework, ShortPaletteDrawsAtTheRightOffset) {
    // A palette of fewer than 256 entries: the drawing finds the pixel bits
    // after the entries actually stored.
    TVLBitmap b(2, 1, vl8p);
    uint8_t pal[16 * 3] = {};
    // Entries are three bytes in blue, green, red order, so offset 2 is red and offset 1 is green.
    pal[5 * 3 + 2] = 255; // entry 5 red
    pal[9 * 3 + 1] = 255; // entry 9 green
    b.SetPaletteEntries(pal, 16);
    b.SetPixel8(0, 0, 5);
    b.SetPixel8(1, 0, 9);
    TBitmap target(4, 4, pf24bit);
    b.DrawToCanvas(target.Canvas(), 0, 0);
    EXPECT_EQ(target.Canvas()->Pixel(0, 0), RGBColor(255, 0, 0));
    EXPECT_EQ(target.Canvas()->Pixel(1, 0), RGBColor(0, 255, 0));
}

TEST(PixelsFramework, SetWidthInFrameworkLocationKeepsContent) {
    TVLBitmap b;
    b.SetLocation(vlTBitmap);
    ASSERT_TRUE(b.Allocate(3, 2, vl24RGB));
    b.SetPixel24(2, 1, TRGB{1, 2, 3});
    b.SetWidth(6);
    b.SetHeight(5);
    EXPECT_EQ(b.VclBitmap()->Width(), 6);
    EXPECT_EQ(b.Height(), 5);
    // Six pixels take 18 bytes, rounded up to a multiple of four. The stride differs from that of
    // the three-pixel rows, so the old content must be carried over row by row for pixel (2, 1) to
    // stay in place.
    EXPECT_EQ(b.RowLen(), 20);
    EXPECT_EQ(b.Pixel24(2, 1), (TRGB{1, 2, 3}));
}
