// Pixel access, conversion, copies, fills, merging and blend operations.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "bitmap/vlpixels.h"
#include "common/settings.h"

// The three gray formats weigh red with different precision, so each expected value has its own
// arithmetic instead of being a rescaled copy of the 8-bit one.
TEST(Pixels, RedToGrayFormats) {
    TVLBitmap b8(2, 2, vl24RGB);
    b8.Fill(double(RGBColor(255, 0, 0)));
    b8.SetPixelFormat(vl8g);
    // 255 x 21 / 100 = 53.55, truncated. The per-mille weight 212 would give 54 here, so the two
    // sets of weights can't be swapped.
    EXPECT_EQ(b8.Pixel8(1, 1), 53);
    TVLBitmap b16(2, 2, vl24RGB);
    b16.Fill(double(RGBColor(255, 0, 0)));
    b16.SetPixelFormat(vl16g);
    // 65535 x 212 / 1000 = 13893.42, truncated. Widening the 8-bit result instead would give 53 x
    // 257 = 13621 and lose precision.
    EXPECT_EQ(b16.Pixel16(0, 0), 13893);
    TVLBitmap bf(2, 2, vl24RGB);
    bf.Fill(double(RGBColor(255, 0, 0)));
    bf.SetPixelFormat(vl32f);
    EXPECT_NEAR(bf.PixelFloat(0, 0), 0.2126f, 1e-6);
}

TEST(Pixels, GrayCmykRoundTrip) {
    TVLBitmap b(1, 1, vl24RGB);
    b.SetPixel24(0, 0, TRGB{128, 128, 128});
    b.SetPixelFormat(vlCMYK);
    // The channels are stored inverted: 255 means no ink and 0 full ink. A neutral gray therefore
    // leaves C, M and Y at 255 and carries its level in K alone.
    EXPECT_EQ(b.PixelCMYK(0, 0), (TCMYK{255, 255, 255, 128}));
    b.SetPixelFormat(vl24RGB);
    EXPECT_EQ(b.Pixel24(0, 0), (TRGB{128, 128, 128}));
}

// MinValue and MaxValue stretch the gray levels during the conversion: (v - 100) x 255 / 100,
// clamped to 0..255.
TEST(Pixels, DisplayRangeConversion) {
    TVLBitmap b(4, 1, vl8g);
    const uint8_t in[4] = {90, 100, 150, 220};
    for (int x = 0; x < 4; ++x) b.SetPixel8(x, 0, in[x]);
    b.MinValue = 100;
    b.MaxValue = 200;
    b.SetPixelFormat(vl24RGB);
    // 90 lies below the range and 220 above it, so both are clamped; 150 gives 50 x 255 / 100 =
    // 127.5, truncated to 127.
    const uint8_t out[4] = {0, 0, 127, 255};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(b.Pixel24(x, 0).g, out[x]) << x;
    // The stretch is now part of the pixels, so the range is reset. Leaving 100..200 in place
    // would describe levels that no longer exist.
    EXPECT_EQ(b.MinValue, 0);
    EXPECT_EQ(b.MaxValue, 0);
}

TEST(Pixels, LosslessRoundTrips) {
    // Every 8-bit gray level survives the gray and colour formats.
    struct Path {
        TVLPixelFormat via;
    } paths[] = {{vl16g}, {vl24RGB}, {vlRGB48}, {vl32RGB}, {vl8p}, {vl32f}};
    // All 256 levels are tried because the way back from float truncates (0.5 becomes 127 in
    // ConversionTable): a level that returned even slightly below its integer would drop by one.
    for (const Path& p : paths) {
        TVLBitmap b(256, 1, vl8g);
        for (int x = 0; x < 256; ++x) b.SetPixel8(x, 0, uint8_t(x));
        b.SetPixelFormat(p.via);
        b.SetPixelFormat(vl8g);
        for (int x = 0; x < 256; ++x) ASSERT_EQ(b.Pixel8(x, 0), x) << VLPixelFormatName(p.via);
    }
    // Colour triples survive RGB48 and 32RGB.
    for (TVLPixelFormat via : {vlRGB48, vl32RGB}) {
        TVLBitmap c(3, 1, vl24RGB);
        // Three different channel values expose a red and blue swap, which matters because TRGB
        // starts with blue and TRGB48 with red.
        c.SetPixel24(0, 0, TRGB{1, 2, 3});
        c.SetPixel24(1, 0, TRGB{250, 0, 128});
        c.SetPixelFormat(via);
        c.SetPixelFormat(vl24RGB);
        EXPECT_EQ(c.Pixel24(0, 0), (TRGB{1, 2, 3}));
        EXPECT_EQ(c.Pixel24(1, 0), (TRGB{250, 0, 128}));
    }
}

TEST(Pixels, PixelRGBByFormat) {
    struct Case {
        TVLPixelFormat f;
        uint32_t set;  // 0x00RRGGBB
        TRGB expected; // blue, green, red
    } cases[] = {
        {vl1g, 0x000001, {255, 255, 255}},       {vl1g, 0, {0, 0, 0}},
        {vl8g, 0xFF0000, {53, 53, 53}},          {vl16g, 0x808080, {128, 128, 128}},
        {vl24RGB, 0x102030, {0x30, 0x20, 0x10}}, {vl32RGB, 0x102030, {0x30, 0x20, 0x10}},
        {vlRGB48, 0x102030, {0x30, 0x20, 0x10}}, {vlCMYK, 0x808080, {128, 128, 128}},
        {vl32f, 0xFFFFFF, {255, 255, 255}},
    };
    for (const Case& c : cases) {
        // Nine pixels wide, so that in the 1-bit format pixel 8 is the first bit of the second
        // byte and the byte step is exercised as well.
        TVLBitmap b(9, 1, c.f);
        b.SetPixelRGB(8, 0, c.set);
        EXPECT_EQ(b.PixelRGB(8, 0), c.expected) << VLPixelFormatName(c.f);
    }
    // CIELab is lossy: within a couple of levels.
    TVLBitmap lab(1, 1, vlCIELab);
    lab.SetPixelRGB(0, 0, 0x4080C0);
    const TRGB back = lab.PixelRGB(0, 0);
    EXPECT_NEAR(back.r, 0x40, 3);
    EXPECT_NEAR(back.g, 0x80, 3);
    EXPECT_NEAR(back.b, 0xC0, 3);
}

TEST(Pixels, ThresholdAndDither) {
    // A black and white image reproduces itself under the threshold rule.
    TVLBitmap bw(10, 2, vl24RGB);
    // Row 0 repeats every 3 pixels and row 1 every 2, so the pattern doesn't line up with byte
    // boundaries, and a shifted or reversed bit shows up.
    for (int x = 0; x < 10; ++x) {
        bw.SetPixelRGB(x, 0, (x % 3) ? 0xFFFFFF : 0);
        bw.SetPixelRGB(x, 1, (x % 2) ? 0xFFFFFF : 0);
    }
    // SetPixelFormat converts in place, so the colours to compare with have to be copied first.
    TVLBitmap copy(&bw);
    bw.SetPixelFormat(vl1g);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(bw.Pixel1(x, y), copy.Pixel24(x, y).r == 255);
    // Ordered dither of uniform gray 128 sets exactly the matrix values below 32.
    TVLBitmap g(16, 16, vl8g);
    g.Fill(128);
    // 0 selects the ordered dither. The first half of the test leaves BWConversion at its default
    // and gets the threshold rule.
    g.BWConversion = 0;
    g.SetPixelFormat(vl1g);
    int white = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            // The matrix is indexed by x first, then y, and repeats every 8 pixels both ways.
            // Swapping the indexes would transpose the pattern.
            EXPECT_EQ(g.Pixel1(x, y), VLDitherMatrix[x & 7][y & 7] < 32);
            white += g.Pixel1(x, y);
        }
    // The 16 x 16 image holds four 8 x 8 tiles with 32 white pixels each, half the area, as
    // expected for a middle gray.
    EXPECT_EQ(white, 128);
}

TEST(Pixels, ConversionKeepsAlpha) {
    TVLBitmap b(3, 3, vl24RGB);
    // No alpha was set up before, yet the returned plane is written at once, so AlphaChannel() has
    // to supply one itself.
    b.AlphaChannel()->SetPixel8(1, 1, 5);
    b.SetPixelFormat(vl8g);
    ASSERT_TRUE(b.HasAlphaChannel());
    EXPECT_EQ(b.Alpha(1, 1), 5);
}

TEST(Pixels, ConvertToSupported) {
    TVLBitmap b(2, 2, vlCMYK);
    // An empty list means no restriction.
    EXPECT_TRUE(b.ConvertToSupported({}, false));
    // With false as the last argument the call just answers and converts nothing. Had it turned
    // the bitmap into vl8g, the next call would find a supported format and the check for vlRGB48
    // would fail.
    EXPECT_FALSE(b.ConvertToSupported({vl8g}, false));
    EXPECT_TRUE(b.ConvertToSupported({vl8g, vlRGB48}, true));
    // vlRGB48 is chosen over vl8g although it comes later in the list: the choice follows the
    // source format, not the list order, and here it keeps the colour.
    EXPECT_EQ(b.PixelFormat(), vlRGB48);
    TVLBitmap c(2, 2, vl1g);
    EXPECT_TRUE(c.ConvertToSupported({vlCMYK, vlCIELab}, true));
    EXPECT_EQ(c.PixelFormat(), vlCIELab); // not in the table: the highest one
}

TEST(Pixels, CopyRectClipsAndRefusesMixedFormats) {
    TVLBitmap src(6, 1, vl8g);
    for (int x = 0; x < 6; ++x) src.SetPixel8(x, 0, uint8_t(10 + x));
    TVLBitmap dst(6, 1, vl8g);
    dst.Fill(0);
    // Arguments are source x, y, then destination x, y, then width and height. Source columns 0..5
    // land on -3..2, so the first visible pixel is source column 3, value 13, and destination
    // column 3 stays 0.
    src.CopyRect(&dst, 0, 0, -3, 0, 6, 1);
    EXPECT_EQ(dst.Pixel8(0, 0), 13);
    EXPECT_EQ(dst.Pixel8(2, 0), 15);
    EXPECT_EQ(dst.Pixel8(3, 0), 0);
    TVLBitmap rgb(6, 1, vl24RGB);
    rgb.Fill(0);
    // An 8-bit gray source isn't converted on the way into a 24-bit bitmap; the call leaves the
    // destination as it was. 1-bit sources are treated differently, see OneBitCopiesAtBitOffsets.
    src.CopyRect(&rgb, 0, 0, 0, 0, 6, 1);
    EXPECT_EQ(rgb.Pixel24(0, 0), (TRGB{0, 0, 0}));
    // Far out of range on both sides copies nothing and reads nothing.
    src.CopyRect(&dst, 100, 0, 0, 0, 6, 1);
    // The huge size is cut to the 6 x 1 image, so this call does copy the whole row and column 5
    // becomes 15. Adding such sizes to a start position must not overflow.
    src.CopyRect(&dst, 0, 0, 0, 0, 1 << 30, 1 << 30);
    EXPECT_EQ(dst.Pixel8(5, 0), 15);
}

TEST(Pixels, OneBitCopiesAtBitOffsets) {
    TVLBitmap src(13, 1, vl1g);
    src.Fill(0);
    for (int x : {0, 3, 4, 12}) src.SetPixel1(x, 0, true);
    TVLBitmap dst(20, 1, vl1g);
    dst.Fill(0);
    // Source columns 3..12 move to 5..14, so each bit changes its place within the byte and some
    // cross into the next one. Set bits 3, 4 and 12 arrive at 5, 6 and 14; bit 0 lies outside the
    // area.
    src.CopyRect(&dst, 3, 0, 5, 0, 10, 1);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(dst.Pixel1(x, 0), x == 5 || x == 6 || x == 14) << x;
    TVLBitmap rgb(4, 1, vl24RGB);
    // A 1-bit source may be copied into a 24-bit bitmap: set bits are written as white and clear
    // ones as black.
    src.CopyRect(&rgb, 3, 0, 0, 0, 4, 1);
    EXPECT_EQ(rgb.Pixel24(0, 0).r, 255);
    EXPECT_EQ(rgb.Pixel24(2, 0).r, 0);
}

TEST(Pixels, FillsByFormat) {
    TVLBitmap w(3, 3, vl24RGB);
    w.Fill(16777215);
    EXPECT_TRUE(w.Full());
    EXPECT_EQ(w.Pixel24(2, 2), (TRGB{255, 255, 255}));
    TVLBitmap c(2, 2, vl24RGB);
    c.Fill(double(RGBColor(10, 20, 30)));
    // RGBColor takes red first while TRGB lists blue first, hence the reversed triple.
    EXPECT_EQ(c.Pixel24(1, 1), (TRGB{30, 20, 10}));
    EXPECT_FALSE(c.Full());
    TVLBitmap g16(2, 2, vl16g);
    g16.Fill(65535);
    EXPECT_TRUE(g16.Full());
    TVLBitmap f(2, 2, vl32f);
    f.Fill(0.25);
    EXPECT_EQ(f.PixelFloat(1, 1), 0.25f);
    TVLBitmap r(5, 5, vl8g);
    r.Fill(1);
    // The corners are inclusive and clipped to the bitmap: columns -10..2 become 0..2 and rows
    // 3..100 become 3..4.
    r.FillRect(-10, 3, 2, 100, 9);
    EXPECT_EQ(r.Pixel8(0, 4), 9);
    EXPECT_EQ(r.Pixel8(2, 3), 9);
    EXPECT_EQ(r.Pixel8(3, 3), 1);
    EXPECT_EQ(r.Pixel8(0, 2), 1);
    TVLBitmap a(2, 1, vl32RGB);
    // The value is laid out as alpha, red, green, blue from the high byte down, unlike the colour
    // passed to Fill.
    a.FillARGB(0x80102030);
    EXPECT_EQ(a.PixelRGB(0, 0), (TRGB{0x30, 0x20, 0x10}));
    EXPECT_EQ(a.Alpha(1, 0), 0x80);
}

TEST(Pixels, MergeAlphaOpacity) {
    TVLBitmap red(2, 2, vl24RGB);
    red.Fill(double(RGBColor(255, 0, 0)));
    TVLBitmap blue(2, 2, vl24RGB);
    blue.Fill(double(RGBColor(0, 0, 255)));
    blue.MergeAlpha(&red, 0, 0, -1, -1, 255, rfNone, vlboNormal, false, 0, 0, 0.5);
    // Both 255 x 0.5 from red and 255 x 0.5 from blue are 127.5 and round up to 128.
    EXPECT_EQ(blue.Pixel24(1, 1), (TRGB{128, 0, 128}));
    EXPECT_EQ(blue.Alpha(1, 1), 255);

    TVLBitmap clear(2, 2, vl24RGB);
    clear.Fill(0);
    clear.AlphaChannel()->Fill(0);
    clear.MergeAlpha(&red, 0, 0, -1, -1, 255, rfNone, vlboNormal, false, 0, 0, 0.5);
    // With a fully transparent destination the source colour is taken unmixed. Blending with the
    // hidden black would darken it to 128; the opacity goes into the alpha instead, 127.5 rounded
    // to 128.
    EXPECT_EQ(clear.Pixel24(0, 0), (TRGB{0, 0, 255}));
    EXPECT_EQ(clear.Alpha(0, 0), 128);
}

TEST(Pixels, MergeAlphaClipsNegativeAndOversizedAreas) {
    TVLBitmap src(4, 1, vl24RGB);
    for (int x = 0; x < 4; ++x) src.SetPixel24(x, 0, TRGB{uint8_t(x * 10), 0, 0});
    TVLBitmap dst(3, 1, vl24RGB);
    dst.Fill(0);
    // The source starts two pixels left of the destination, so source columns 2 and 3 land on 0
    // and 1. The 100 x 100 area is cut to what the source has and doesn't stretch it.
    dst.MergeAlpha(&src, -2, 0, 100, 100);
    EXPECT_EQ(dst.Pixel24(0, 0).b, 20);
    EXPECT_EQ(dst.Pixel24(1, 0).b, 30);
    EXPECT_EQ(dst.Pixel24(2, 0).b, 0); // past the source: untouched
    dst.MergeAlpha(&src, 0, 0, -1, -1, 255, rfNone, vlboNormal, false, -5, 0, 1.0);
    EXPECT_EQ(dst.Pixel24(2, 0).b, 0);
}

// Several operations divide by 256 with a shift rather than by 255, which makes the results
// slightly uneven: multiplying white by white gives 65025 >> 8 = 254, and exclusion of the two
// gives 510 - 508 = 2.
TEST(Pixels, BlendOperations) {
    struct Case {
        int op;
        uint8_t s, d, expected;
    } cases[] = {
        {vlboMultiply, 255, 255, 254}, {vlboScreen, 0, 0, 0},
        {vlboScreen, 255, 10, 255},    {vlboAdd, 200, 100, 255},
        {vlboDifference, 10, 50, 40},  {vlboDivide, 0, 77, 77},
        {vlboAverage, 3, 4, 3},        {vlboSubtract, 100, 100, 0},
        {vlboColorDodge, 255, 0, 255}, {vlboColorBurn, 0, 200, 0},
        {vlboStamp, 100, 100, 44},     {vlboExclusion, 255, 255, 2},
        {vlboOverlay, 100, 50, 39},    {vlboHardLight, 200, 100, 189},
        {vlboNegation, 200, 100, 210}, {vlboLighten, 3, 9, 9},
        {vlboDarken, 3, 9, 3},         {99, 1, 2, 2},
    };
    // Worked examples: overlay is 2 x 100 x 50 / 256 = 39, hard light 255 - (2 x 55 x 155 / 256) =
    // 255 - 66 = 189, negation 255 - |255 - 200 - 100| = 210. The unknown operation 99 leaves the
    // destination alone.
    for (const Case& c : cases) {
        TRGB d{c.d, c.d, c.d};
        VLBlendPixel(c.op, TRGB{c.s, c.s, c.s}, d, 0);
        EXPECT_EQ(d.r, c.expected) << "op " << c.op;
    }
    TRGB d{1, 2, 3};
    // The last argument is the row number: on odd rows the destination stays, on even rows the
    // source replaces it.
    VLBlendPixel(vlboEvenRows, TRGB{9, 9, 9}, d, 1);
    EXPECT_EQ(d, (TRGB{1, 2, 3}));
    VLBlendPixel(vlboEvenRows, TRGB{9, 9, 9}, d, 2);
    EXPECT_EQ(d, (TRGB{9, 9, 9}));
    TRGB e{10, 20, 30};
    VLBlendPixel(vlboRed, TRGB{1, 2, 3}, e, 0);
    EXPECT_EQ(e, (TRGB{10, 20, 3}));
    TRGB h{0, 0, 200}; // pure red destination takes the source's hue (blue)
    VLBlendPixel(vlboHue, TRGB{255, 0, 0}, h, 0);
    // Just the hue comes from the source; the destination keeps its brightness of 200 and its full
    // saturation.
    EXPECT_EQ(h, (TRGB{200, 0, 0}));
}

TEST(Pixels, DibPackingAndGrayScale) {
    TVLBitmap b(3, 2, vl8g);
    b.SetPixel8(0, 0, 7);
    const TVLPackedDIB dib = VLCopyBitmapToDIBEx(&b, 0, 0, 0, 0, 200, 200);
    // A 40-byte header, 256 palette entries of 4 bytes, and two rows of 3 pixels, each padded to 4
    // bytes.
    ASSERT_EQ(dib.size(), 40u + 1024u + 4u * 2u);
    EXPECT_EQ(dib[40 + 7 * 4], 7);             // gray ramp entry
    EXPECT_EQ(dib[40 + 1024 + 4], 7);          // top row stored last (bottom-up)
    // 200 / 0.0254 = 7874.02. Bytes 24 and 25 are the low half of the header's horizontal
    // resolution field.
    EXPECT_EQ(dib[24] | (dib[25] << 8), 7874); // 200 dpi in pixels per metre
    EXPECT_TRUE(b.IsGrayScale());
    TVLBitmap c(1, 1, vl24RGB);
    c.SetPixel24(0, 0, TRGB{1, 2, 3});
    EXPECT_FALSE(c.IsGrayScale());
}

// Hand-computed results of single pixels through one conversion each.
TEST(Pixels, ConversionTable) {
    // Each case writes one pixel in the source format, converts the bitmap and reads the pixel
    // back in the target format, so a failure points to a single conversion.
    struct Case {
        const char* what;
        TVLPixelFormat from, to;
        std::function<void(TVLBitmap&)> set;
        std::function<void(TVLBitmap&)> check;
    };
    const Case cases[] = {
        {"16g->32f", vl16g, vl32f, [](TVLBitmap& b) { b.SetPixel16(0, 0, 65535); },
         [](TVLBitmap& b) { EXPECT_EQ(b.PixelFloat(0, 0), 1.0f); }},
        {"16g->RGB48", vl16g, vlRGB48, [](TVLBitmap& b) { b.SetPixel16(0, 0, 1234); },
         [](TVLBitmap& b) {
             EXPECT_EQ(b.Pixel48(0, 0), (TRGB48{1234, 1234, 1234}));
         }},
        {"16g->8g", vl16g, vl8g, [](TVLBitmap& b) { b.SetPixel16(0, 0, 0x12FF); },
         [](TVLBitmap& b) { EXPECT_EQ(b.Pixel8(0, 0), 0x12); }},
        {"32f->16g", vl32f, vl16g, [](TVLBitmap& b) { b.SetPixelFloat(0, 0, 0.5f); },
         [](TVLBitmap& b) { EXPECT_EQ(b.Pixel16(0, 0), 32767); }},
        {"32f->8g", vl32f, vl8g, [](TVLBitmap& b) { b.SetPixelFloat(0, 0, 0.5f); },
         [](TVLBitmap& b) { EXPECT_EQ(b.Pixel8(0, 0), 127); }},
        {"32f out of range keeps low bits", vl32f, vl8g,
         [](TVLBitmap& b) { b.SetPixelFloat(0, 0, 2.0f); },
         [](TVLBitmap& b) { EXPECT_EQ(b.Pixel8(0, 0), 510 & 0xFF); }},
        {"RGB48->16g", vlRGB48, vl16g,
         [](TVLBitmap& b) {
             b.SetPixel48(0, 0, TRGB48{1000, 2000, 3000});
         },
         [](TVLBitmap& b) {
             // (212000 + 1426000 + 225000) / 1000 = 1863.
             EXPECT_EQ(b.Pixel16(0, 0), (1000 * 212 + 2000 * 713 + 3000 * 75) / 1000);
         }},
        {"RGB48->24", vlRGB48, vl24RGB,
         [](TVLBitmap& b) {
             b.SetPixel48(0, 0, TRGB48{0x1234, 0x5678, 0x9ABC});
         },
         [](TVLBitmap& b) {
             // Each 16-bit channel keeps its high byte, and the order turns from red first to blue
             // first.
             EXPECT_EQ(b.Pixel24(0, 0), (TRGB{0x9A, 0x56, 0x12}));
         }},
        {"24->RGB48 red first", vl24RGB, vlRGB48,
         [](TVLBitmap& b) {
             b.SetPixel24(0, 0, TRGB{3, 2, 1});
         },
         [](TVLBitmap& b) {
             // A byte is multiplied by 257, which repeats it in both halves, so 255 becomes
             // exactly 65535.
             EXPECT_EQ(b.Pixel48(0, 0), (TRGB48{257, 514, 771}));
         }},
        {"1g->8p", vl1g, vl8p, [](TVLBitmap& b) { b.SetPixel1(0, 0, true); },
         [](TVLBitmap& b) {
             EXPECT_EQ(b.Pixel8(0, 0), 1);
             EXPECT_EQ(b.PaletteColor(0), 0u);
             EXPECT_EQ(b.PaletteColor(1), 0xFFFFFFu);
         }},
        {"8g->8p gray ramp", vl8g, vl8p, [](TVLBitmap& b) { b.SetPixel8(0, 0, 77); },
         [](TVLBitmap& b) {
             EXPECT_EQ(b.Pixel8(0, 0), 77);
             EXPECT_EQ(b.PaletteColor(77), 0x4D4D4Du);
         }},
        {"24 white->Lab", vl24RGB, vlCIELab,
         [](TVLBitmap& b) {
             b.SetPixel24(0, 0, TRGB{255, 255, 255});
         },
         [](TVLBitmap& b) {
             const TCIELab c = *reinterpret_cast<TCIELab*>(b.PixelAddress(0, 0));
             EXPECT_EQ(c.l, 254); // Trunc(99.99.. x 2.55)
             EXPECT_EQ(c.a, 0);
             EXPECT_EQ(c.b, 0);
         }},
        {"24 black->CMYK", vl24RGB, vlCMYK,
         [](TVLBitmap& b) {
             b.SetPixel24(0, 0, TRGB{0, 0, 0});
         },
         [](TVLBitmap& b) {
             // Black is K at 0, full ink, with no ink in the other three channels.
             EXPECT_EQ(b.PixelCMYK(0, 0), (TCMYK{255, 255, 255, 0}));
         }},
        {"32RGB->24", vl32RGB, vl24RGB,
         [](TVLBitmap& b) {
             b.SetPixel32(0, 0, TRGBA{1, 2, 3, 4});
         },
         [](TVLBitmap& b) {
             EXPECT_EQ(b.Pixel24(0, 0), (TRGB{1, 2, 3}));
         }},
        {"CMYK->8g via 24", vlCMYK, vl8g,
         [](TVLBitmap& b) {
             b.SetPixelCMYK(0, 0, TCMYK{255, 0, 0, 255});
         },
         [](TVLBitmap& b) { EXPECT_EQ(b.Pixel8(0, 0), 53); }}, // pure red: 21 x 255 / 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVLBitmap b(1, 1, c.from);
        b.Fill(0);
        c.set(b);
        b.SetPixelFormat(c.to);
        // Stops here on failure because the checks use accessors made for one format, which would
        // misread a pixel stored in another.
        ASSERT_EQ(b.PixelFormat(), c.to);
        c.check(b);
    }
}

TEST(Pixels, QuantizerHookAndFallback) {
    TVLBitmap b(2, 1, vl24RGB);
    b.SetPixel24(0, 0, TRGB{0, 0, 255});
    b.SetPixel24(1, 0, TRGB{255, 255, 255});
    TVLBitmap fallback(&b);
    // Converted before a quantizer is installed: the built-in path has to keep both colours
    // exactly.
    fallback.SetPixelFormat(vl8p);
    EXPECT_EQ(fallback.PixelRGB(0, 0), (TRGB{0, 0, 255}));
    EXPECT_EQ(fallback.PixelRGB(1, 0), (TRGB{255, 255, 255}));
    int calls = 0;
    // The hook gets the source, the 8-bit destination to fill and the colour limit. It must set
    // the palette as well as the pixel indexes.
    VLSetQuantizer([&](TVLBitmap& src, TVLBitmap& dst, int colors) {
        ++calls;
        EXPECT_EQ(colors, 256);
        uint8_t pal[6] = {0, 0, 255, 255, 255, 255};
        dst.SetPaletteEntries(pal, 2);
        for (int x = 0; x < src.Width(); ++x) dst.SetPixel8(x, 0, uint8_t(x));
    });
    b.SetPixelFormat(vl8p);
    // The hook is shared by all bitmaps and this one refers to the local counter, so it has to be
    // removed before the test ends.
    VLSetQuantizer(nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(b.PaletteUsed(), 2);
    EXPECT_EQ(b.PixelRGB(0, 0), (TRGB{0, 0, 255}));
}

TEST(Pixels, FilteredRenderAndResizedMerge) {
    // A uniform image stays uniform through any filter and strip split.
    TVLBitmap b(5, 7, vl24RGB);
    // With one colour throughout, any deviation comes from filter weights that don't add up to
    // one, most likely at the borders, or from a seam between strips.
    b.Fill(double(RGBColor(10, 100, 200)));
    TVLBitmap target(20, 20, vl24RGB);
    target.SetLocation(vlTBitmap);
    target.Fill(0);
    b.SetMinFileSize(60 * 4); // a strip of one row: several PrintPict calls
    b.RenderToCanvas(target.Canvas(), 2, 3, 9, 11, rfBilinear, 1);
    EXPECT_EQ(target.Pixel24(2, 3), (TRGB{200, 100, 10}));
    EXPECT_EQ(target.Pixel24(10, 13), (TRGB{200, 100, 10}));
    // The area starts at (2, 3) and is 9 x 11 in size, so column 10 and row 13 are its last;
    // column 11 and row 14 must stay black.
    EXPECT_EQ(target.Pixel24(11, 13), (TRGB{0, 0, 0}));
    EXPECT_EQ(target.Pixel24(10, 14), (TRGB{0, 0, 0}));

    TVLBitmap dst(10, 10, vl24RGB);
    dst.Fill(0);
    // The final true scales the 5 x 7 source to the 4 x 4 area, which covers pixels 1..4 both
    // ways. Without it the area would crop the source, as in
    // MergeAlphaClipsNegativeAndOversizedAreas.
    dst.MergeAlpha(&b, 1, 1, 4, 4, 255, rfTriangle, vlboNormal, true);
    EXPECT_EQ(dst.Pixel24(1, 1), (TRGB{200, 100, 10}));
    EXPECT_EQ(dst.Pixel24(4, 4), (TRGB{200, 100, 10}));
    EXPECT_EQ(dst.Pixel24(5, 5), (TRGB{0, 0, 0}));
}
