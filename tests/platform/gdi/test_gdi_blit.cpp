// Block transfers, stretching, device-independent bits and gradients.
#include "common/settings.h"
#include "gdi_test_util.h"

namespace {

TColor Rgb(uint32_t v) {
    return RGBColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

} // namespace

TEST(GdiBlit, Rop3CodesOnOnePixel) {
    // In the top byte alone the bits of S, D and P run through all eight combinations, so two
    // codes with different truth tables cannot give the same pixel.
    const uint32_t S = 0x3C5AF0, D = 0x0FF00F, P = 0x55AA33;
    struct TCase {
        TRop3 rop;
        uint32_t expect;
    } cases[] = {
        {SRCCOPY, S},       {SRCPAINT, S | D},    {SRCAND, S & D},         {SRCINVERT, S ^ D},
        {SRCERASE, S & ~D}, {NOTSRCCOPY, ~S},     {NOTSRCERASE, ~(S | D)}, {DSTINVERT, ~D},
        {PATCOPY, P},       {PATINVERT, P ^ D},   {BLACKNESS, 0},          {WHITENESS, 0xFFFFFF},
        {MERGECOPY, P & S}, {MERGEPAINT, ~S | D}, {PATPAINT, P | ~S | D},
    };
    for (const TCase& c : cases) {
        TTestSurface src(2, 2), dst(2, 2);
        src.dib->SetRawPixel(1, 1, S);
        dst.dib->SetRawPixel(0, 0, D);
        // SetRawPixel takes stored bits but a brush takes a TColor, so P goes through Rgb:
        // 0x55AA33 becomes red 0x55, green 0xAA and blue 0x33.
        dst.dc->SelectBrush(SolidBrush(Rgb(P)));
        dst.dc->BitBlt(0, 0, 1, 1, src.dc.get(), 1, 1, c.rop);
        // The complements also set the top byte, which a 24-bit pixel does not hold: ~S is
        // 0xFFC3A50F and has to be compared as 0xC3A50F.
        EXPECT_EQ(dst.dib->RawPixel(0, 0), c.expect & 0xFFFFFF) << std::hex << c.rop;
        EXPECT_EQ(dst.At(1, 1), clWhite); // outside the block
    }
}

TEST(GdiBlit, BitBltAcrossFormatsAndClip) {
    TTestSurface src(4, 1, 8);
    src.dc->FillRect({0, 0, 2, 1}, SolidBrush(clRed));
    src.dc->FillRect({2, 0, 4, 1}, SolidBrush(clBlue));
    TTestSurface dst(6, 1, 32);
    dst.dc->IntersectClipRect(0, 0, 3, 1);
    dst.dc->SetViewportOrgEx(1, 0);
    // Logical columns 0 to 3 become device columns 1 to 4, of which the clip leaves 1 and 2. Those
    // receive the two red source pixels; the first blue one would land on device column 3.
    dst.dc->BitBlt(0, 0, 4, 1, src.dc.get(), 0, 0, SRCCOPY);
    EXPECT_EQ(dst.At(0, 0), clWhite);
    EXPECT_EQ(dst.At(1, 0), clRed);
    EXPECT_EQ(dst.At(2, 0), clRed);
    // The clip was set before the origin moved: it stays on device pixels 0..2.
    EXPECT_EQ(dst.At(3, 0), clWhite);
}

TEST(GdiStretch, HalftoneAveragesACheckerAndColorOnColorSamples) {
    TTestSurface src(2, 2);
    src.dc->SetPixel(0, 0, clBlack);
    src.dc->SetPixel(1, 1, clBlack);
    TTestSurface h(1, 1);
    h.dc->SetStretchBltMode(HALFTONE);
    h.dc->StretchBlt(0, 0, 1, 1, src.dc.get(), 0, 0, 2, 2, SRCCOPY);
    // Two black and two white pixels: 127.5 rounds up.
    EXPECT_EQ(h.At(0, 0), RGBColor(128, 128, 128));

    TTestSurface c(1, 1);
    c.dc->SetStretchBltMode(COLORONCOLOR);
    c.dc->StretchBlt(0, 0, 1, 1, src.dc.get(), 0, 0, 2, 2, SRCCOPY);
    EXPECT_EQ(c.At(0, 0), clBlack); // the centre sample falls on (1, 1)

    // Enlarging: each source pixel becomes a 2 x 2 block, in both modes.
    for (int mode : {COLORONCOLOR, HALFTONE}) {
        TTestSurface e(4, 4);
        e.dc->SetStretchBltMode(mode);
        e.dc->StretchBlt(0, 0, 4, 4, src.dc.get(), 0, 0, 2, 2, SRCCOPY);
        EXPECT_EQ(e.Picture({0, 0, 4, 4}, clBlack), "##..|##..|..##|..##") << mode;
    }
    // A negative width mirrors.
    TTestSurface m(2, 1);
    TTestSurface row(2, 1);
    row.dc->SetPixel(0, 0, clRed);
    // The block starts at column 1 and runs leftwards, so source column 0 lands on column 1 and
    // source column 1 on column 0.
    m.dc->StretchBlt(1, 0, -2, 1, row.dc.get(), 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(m.At(1, 0), clRed);
    EXPECT_EQ(m.At(0, 0), clWhite);
}

TEST(GdiStretch, StretchDIBitsInverts1BitImagesAndCountsRowsFromTheBottom) {
    // A bottom-up 8 x 2 one-bit image: memory row 0 is the bottom row.
    uint8_t bits[8] = {0xF0, 0, 0, 0, 0x0F, 0, 0, 0};
    // Rows are padded to four bytes, so the second one starts at bits[4]. The high bit is the
    // leftmost pixel and a bit picks from Colors: 0xF0 is four white pixels, then four black.
    TBitmapInfo info;
    info.Width = 8;
    info.Height = 2;
    info.BitCount = 1;
    info.Colors = {RGBQuad(clBlack), RGBQuad(clWhite)};
    TTestSurface s(8, 2);
    int lines = s.dc->StretchDIBits(0, 0, 8, 2, 0, 0, 8, 2, bits, info, SRCCOPY);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(s.Picture({0, 0, 8, 2}, clBlack), "####....|....####");
    // The inverting copy turns it around; ySrc 1 of a bottom-up image is the top row.
    TTestSurface t(8, 1);
    t.dc->StretchDIBits(0, 0, 8, 1, 0, 1, 8, 1, bits, info, NOTSRCCOPY);
    EXPECT_EQ(t.Picture({0, 0, 8, 1}, clBlack), "....####");
    // A top-down image (negative height) counts from the top.
    info.Height = -2;
    // The sign alone changes the row order, yet row 1 is again the 0x0F byte: one up from the
    // bottom before, one down from the top now.
    TTestSurface u(8, 1);
    u.dc->StretchDIBits(0, 0, 8, 1, 0, 1, 8, 1, bits, info, SRCCOPY);
    EXPECT_EQ(u.Picture({0, 0, 8, 1}, clBlack), "####....");
    // Bad headers draw nothing.
    info.BitCount = 7;
    EXPECT_EQ(u.dc->StretchDIBits(0, 0, 8, 1, 0, 0, 8, 1, bits, info, SRCCOPY), 0);
}

TEST(GdiGradient, HorizontalAndVerticalRamps) {
    TTriVertex v[2];
    v[0].x = 0;
    v[0].y = 0;
    v[1].x = 4;
    v[1].y = 2;
    // Channels are 16 bits wide and the pixel takes the high byte. Over four columns red rises by
    // 0x3FC0 a column: column 1 gets 63, column 2 has 0x7F80, or 127, and column 3 has 0xBF40, or
    // 191. The end value itself lies on the excluded right edge.
    v[1].Red = 0xFF00;
    TGradientRect r{0, 1};
    TTestSurface s(4, 2);
    ASSERT_TRUE(s.dc->GradientFill(v, 2, &r, 1, GRADIENT_FILL_RECT_H));
    EXPECT_EQ(s.At(0, 0), RGBColor(0, 0, 0));
    EXPECT_EQ(s.At(1, 1), RGBColor(63, 0, 0));
    EXPECT_EQ(s.At(2, 0), RGBColor(127, 0, 0));
    EXPECT_EQ(s.At(3, 0), RGBColor(191, 0, 0));
    TTestSurface t(1, 4);
    v[1].x = 1;
    v[1].y = 4;
    ASSERT_TRUE(t.dc->GradientFill(v, 2, &r, 1, GRADIENT_FILL_RECT_V));
    EXPECT_EQ(t.At(0, 2), RGBColor(127, 0, 0));
    // Index 5 is outside the two vertices passed, so the call has to refuse it before reading the
    // array.
    TGradientRect bad{0, 5};
    EXPECT_FALSE(t.dc->GradientFill(v, 2, &bad, 1, GRADIENT_FILL_RECT_V));
}

TEST(GdiBrushes, PatternBrushFromA1BitBitmapUsesTextAndBackColours) {
    auto pat = TGdiDib::Create(2, 1, 1);
    // The other pixel stays 0. A 0 bit paints the text colour and a 1 bit the background colour,
    // and the two-pixel tile repeats: column 4 is 4 mod 2 = 0, red.
    pat->SetRawPixel(1, 0, 1);
    TLogBrush b;
    b.Style = BS_PATTERN;
    b.Pattern = std::move(pat);
    TTestSurface s(5, 1);
    s.dc->SetTextColor(clRed);
    s.dc->SetBkColor(clBlue);
    s.dc->FillRect({0, 0, 5, 1}, b);
    EXPECT_EQ(s.At(0, 0), clRed);
    EXPECT_EQ(s.At(1, 0), clBlue);
    EXPECT_EQ(s.At(4, 0), clRed);
}

namespace {

// The seed fixes the whole sequence, so both passes of a comparison start from identical pixels.
// The shift drops the low bits, whose period is short: the lowest merely alternates.
void Scribble(TGdiDib& d, uint32_t seed) {
    for (int y = 0; y < d.Height(); ++y)
        for (int x = 0; x < d.Width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            d.SetRawPixel(x, y, seed >> 5);
        }
}

// Copies the memory out, because the surfaces last for one pass only. Comparing bytes instead of
// colours also counts the fourth byte of a 32-bit pixel.
std::vector<uint8_t> Bytes(const TGdiDib& d) {
    return {d.Bits(), d.Bits() + d.ByteSize()};
}

} // namespace

TEST(GdiBlit, FastCopyMatchesTheReferencePathByteForByte) {
    struct TCase {
        int srcBpp, dstBpp;
    } cases[] = {{24, 24}, {32, 32}, {24, 32}, {32, 24}, {8, 8}};
    // The switch outlives the test, so its value is kept here and put back after the two passes.
    // Pass 0 runs the fast paths, pass 1 the reference.
    const bool wasDisabled = VLFastPathsDisabled();
    for (const TCase& c : cases) {
        std::vector<uint8_t> results[2];
        for (int pass = 0; pass < 2; ++pass) {
            VLSetFastPathsDisabled(pass == 1);
            auto src = TGdiDib::Create(13, 9, c.srcBpp);
            auto dst = TGdiDib::Create(11, 7, c.dstBpp, false);
            Scribble(*src, 1);
            Scribble(*dst, 2);
            TGdiDC s(src.get()), d(dst.get());
            TGdiRegion clip = TGdiRegion::FromRects({{0, 0, 5, 7}, {6, 2, 11, 5}});
            d.SelectClipRgn(&clip);
            // Destination column x takes source column x + 3, so column 0 shows source column 3.
            // Of the target rows 1 to 9 the surface holds 1 to 6.
            d.BitBlt(-2, 1, 12, 9, &s, 1, 0, SRCCOPY); // reaches past both edges
            // A surface onto itself, downwards and overlapping.
            s.BitBlt(1, 2, 10, 6, &s, 0, 0, SRCCOPY);
            results[pass] = Bytes(*dst);
            auto self = Bytes(*src);
            results[pass].insert(results[pass].end(), self.begin(), self.end());
        }
        VLSetFastPathsDisabled(wasDisabled);
        EXPECT_EQ(results[0], results[1]) << c.srcBpp << " -> " << c.dstBpp;
    }
}

TEST(GdiBlit, OverlappingCopyOntoItselfKeepsTheImage) {
    TTestSurface s(1, 6);
    for (int y = 0; y < 6; ++y) s.dib->SetRawPixel(0, y, uint32_t(y));
    // Copying from the top down would overwrite row 2 before it is read and leave 0, 1, 0, 1 in
    // rows 2 to 5 instead of 0, 1, 2, 3.
    s.dc->BitBlt(0, 2, 1, 4, s.dc.get(), 0, 0, SRCCOPY);
    for (int y = 0; y < 4; ++y) EXPECT_EQ(s.dib->RawPixel(0, y + 2), uint32_t(y));
}

// The vector row converter from 24 to 32 bits works sixteen pixels a step
// and streams aligned rows: every width around those steps, every alignment
// of the destination row and clipped blocks give the reference bytes.
TEST(GdiBlit, Copy24To32RowsMatchTheReferenceAtEveryWidthAndAlignment) {
    const bool wasDisabled = VLFastPathsDisabled();
    const int widths[] = {1,  2,  3,  4,  5,  15, 16, 17, 18, 19,
                          31, 32, 33, 47, 48, 49, 63, 64, 65, 130};
    for (int w : widths)
        for (int dx = 0; dx < 5; ++dx)
            for (int sx = 0; sx < 2; ++sx) {
                std::vector<uint8_t> results[2];
                for (int pass = 0; pass < 2; ++pass) {
                    VLSetFastPathsDisabled(pass == 1);
                    auto src = TGdiDib::Create(w + 3, 4, 24);
                    auto dst = TGdiDib::Create(w + 6, 5, 32, false);
                    Scribble(*src, 3);
                    Scribble(*dst, 4);
                    TGdiDC s(src.get()), d(dst.get());
                    // A step of dx moves the start by four bytes, so 0 to 3 cover the pixel
                    // positions within 16 bytes and 4 starts over; sx shifts the 24-bit source by
                    // three bytes.
                    d.BitBlt(dx, 1, w, 3, &s, sx, 1, SRCCOPY);
                    // A clip with a hole: the block is written in two runs.
                    TGdiRegion clip =
                        TGdiRegion::FromRects({{0, 0, 1 + w / 3, 5}, {2 + w / 2, 0, w + 6, 5}});
                    d.SelectClipRgn(&clip);
                    // The block asks for w + 4 columns of a source w + 3 wide, so both paths must
                    // also treat the missing last column alike. For w = 16 the clip leaves a hole
                    // at columns 6 to 9.
                    d.BitBlt(1, 0, w + 4, 2, &s, 0, 2, SRCCOPY);
                    results[pass] = Bytes(*dst);
                }
                VLSetFastPathsDisabled(wasDisabled);
                EXPECT_EQ(results[0], results[1])
                    << "width " << w << " at " << dx << " from " << sx;
            }
}
