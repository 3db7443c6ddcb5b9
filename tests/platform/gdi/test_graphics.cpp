// The framework drawing objects over the device-context layer: fonts and
// their sizes, pens and brushes as a canvas selects them, bitmaps with their
// formats, rows and streams, and pictures.
#include <gtest/gtest.h>

#include <cstring>

#include "common/vl_exception.h"
#include "platform/forms/graphics.h"
#include "platform/forms/streams.h"

TEST(Graphics, FontSizeAndHeightAt96PixelsPerInch) {
    struct TCase {
        int size, height;
    } cases[] = {{8, -11}, {9, -12}, {10, -13}, {12, -16}, {72, -96}};
    // The conversion is height = -size * 96 / 72, rounded. Size 10 gives -13.33, so -13; on the
    // way back 13 * 72 / 96 = 9.75 rounds to 10, so both directions agree for the sizes listed.
    for (const TCase& c : cases) {
        TFont f;
        f.SetSize(c.size);
        EXPECT_EQ(f.Height(), c.height) << c.size;
        TFont g;
        g.SetHeight(c.height);
        EXPECT_EQ(g.Size(), c.size) << c.height;
    }
    TFont f;
    EXPECT_EQ(f.Height(), -11);
    EXPECT_EQ(f.Size(), 8);
    int changes = 0;
    f.OnChange = [&](TGraphicsObject*) { ++changes; };
    f.SetStyle({fsBold, fsUnderline});
    f.SetStyle({fsBold, fsUnderline});
    EXPECT_EQ(changes, 1);
    TLogFontW lf = f.LogFont();
    EXPECT_EQ(lf.lfWeight, FW_BOLD);
    EXPECT_EQ(lf.lfUnderline, 1);
    EXPECT_EQ(lf.lfHeight, -11);
    EXPECT_EQ(MulDiv(-13, 72, 96), -10); // halves away from zero
    EXPECT_EQ(MulDiv(5, 1, 2), 3);
}

TEST(Graphics, PenModesMapToTheMixModes) {
    EXPECT_EQ(PenModeToRop2(pmCopy), R2_COPYPEN);
    EXPECT_EQ(PenModeToRop2(pmNot), R2_NOT);
    EXPECT_EQ(PenModeToRop2(pmXor), R2_XORPEN);
    EXPECT_EQ(PenModeToRop2(pmNotXor), R2_NOTXORPEN);
    EXPECT_EQ(PenModeToRop2(pmNotCopy), R2_NOTCOPYPEN);
    // The trip there and back covers all 16 modes; two modes sharing one mix mode could not both
    // return to themselves.
    for (int m = 0; m < 16; ++m) EXPECT_EQ(Rop2ToPenMode(PenModeToRop2(TPenMode(m))), TPenMode(m));
}

TEST(Graphics, CanvasOnABitmapDrawsWithItsPenBrushAndFont) {
    TBitmap b(20, 12, pf24bit);
    TCanvas* c = b.Canvas();
    c->Brush()->SetColor(clWhite);
    c->FillRect({0, 0, 20, 12});
    c->Pen()->SetColor(clBlue);
    c->Brush()->SetColor(clRed);
    // The right and bottom edges are exclusive: the frame spans columns 2..7 and rows 2..5, so (7,
    // 5) is its last corner and (8, 6) stays white.
    c->Rectangle(2, 2, 8, 6);
    EXPECT_EQ(c->Pixel(2, 2), clBlue);
    EXPECT_EQ(c->Pixel(7, 5), clBlue);
    EXPECT_EQ(c->Pixel(8, 6), clWhite);
    EXPECT_EQ(c->Pixel(4, 4), clRed);
    // pmNot twice restores, through the canvas too.
    c->Pen()->SetMode(pmNot);
    for (int i = 0; i < 2; ++i) {
        // LineTo leaves the pen at its end, so the start is set again to make the second pass
        // cover the same pixels.
        c->MoveTo(0, 11);
        c->LineTo(19, 0);
    }
    EXPECT_EQ(c->Pixel(4, 4), clRed);
    EXPECT_EQ(c->Pixel(10, 6), clWhite);
    // Without this the frame of the next rectangle would invert the white instead of painting it
    // blue.
    c->Pen()->SetMode(pmCopy);
    // A clear brush leaves the inside alone.
    c->Brush()->SetStyle(bsClear);
    c->Rectangle(10, 2, 16, 8);
    EXPECT_EQ(c->Pixel(12, 4), clWhite);
    EXPECT_EQ(c->Pixel(10, 4), clBlue);
}

TEST(Graphics, CanvasTextMeasuresAndMovesThePen) {
    TBitmap b(80, 20, pf24bit);
    TCanvas* c = b.Canvas();
    c->Font()->SetName(u"Arial");
    c->Font()->SetHeight(-13);
    EXPECT_EQ(c->TextExtent(u""), TSize(0, 0));
    TSize sz = c->TextExtent(u"Hello");
    EXPECT_GT(sz.cx, 20);
    EXPECT_EQ(sz.cy, 15);
    EXPECT_EQ(c->TextWidth(std::string("Hello")), sz.cx);
    EXPECT_EQ(c->TextHeight(u"Hello"), 15);
    c->Brush()->SetColor(clYellow);
    c->TextOut(3, 2, u"Hello");
    EXPECT_EQ(c->PenPos(), TPoint(3 + sz.cx, 2));
    // A solid brush gives the text an opaque background of its colour.
    EXPECT_EQ(c->Pixel(3, 2), clYellow);
    EXPECT_EQ(c->Pixel(3 + sz.cx - 1, 2 + sz.cy - 1), clYellow);
    EXPECT_NE(c->Pixel(3 + sz.cx, 2), clYellow);
    // TextRect clips to its rectangle.
    c->Brush()->SetColor(clLime);
    // The brush fills the whole rectangle, so its corner above the text row is lime as well. The
    // text starts 5 pixels left of the rectangle and is cut on both sides; column 60 is already
    // outside.
    c->TextRect({50, 0, 60, 20}, 45, 2, u"WWWW");
    EXPECT_EQ(c->Pixel(50, 0), clLime);
    EXPECT_NE(c->Pixel(60, 0), clLime);
}

TEST(Graphics, BitmapFormatsRowsAndPalette) {
    struct TCase {
        TPixelFormat pf;
        int bpp, rowBytes;
    } cases[] = {
        {pf1bit, 1, 4}, {pf4bit, 4, 8}, {pf8bit, 8, 12}, {pf24bit, 24, 28}, {pf32bit, 32, 36}};
    // Rows are padded to 4 bytes: 9 pixels at 24 bits take 27 bytes and become 28, at 1 bit they
    // take 2 and become 4.
    for (const TCase& c : cases) {
        TBitmap b(9, 3, c.pf);
        EXPECT_EQ(b.BitsPerPixel(), c.bpp);
        EXPECT_EQ(b.RowBytes(), c.rowBytes);
        // Bottom-up: row 0 lies highest in memory.
        EXPECT_EQ(b.ScanLine(0) - b.ScanLine(1), c.rowBytes);
        EXPECT_EQ(b.ScanLine(2), b.Dib()->Bits());
        EXPECT_EQ(b.Palette().size(), c.bpp <= 8 ? size_t(1) << c.bpp : 0u);
    }
    TBitmap b(4, 4, pf8bit);
    EXPECT_THROW(b.ScanLine(4), EVLException);
    EXPECT_THROW(b.SetPixelFormat(pf16bit), EVLException);
    std::vector<TRGBQuad> pal(256);
    pal[1] = RGBQuad(RGBColor(10, 20, 30));
    b.SetPalette(pal);
    // The index is written straight into the row, so the colour read back through the canvas has
    // gone through palette entry 1.
    b.ScanLine(2)[3] = 1;
    EXPECT_EQ(b.Canvas()->Pixel(3, 2), RGBColor(10, 20, 30));
    // Growing keeps the pixels that fit; a new format converts them.
    b.SetSize(6, 5);
    EXPECT_EQ(b.Canvas()->Pixel(3, 2), RGBColor(10, 20, 30));
    b.SetPixelFormat(pf24bit);
    // Pixel 3 starts at byte 9 with three bytes a pixel, stored blue, green, red: the reverse of
    // the RGBColor arguments.
    EXPECT_EQ(b.ScanLine(2)[9], 30);
    EXPECT_EQ(b.ScanLine(2)[10], 20);
    EXPECT_EQ(b.ScanLine(2)[11], 10);
    TBitmap e;
    EXPECT_TRUE(e.Empty());
    e.Canvas()->FillRect({0, 0, 5, 5}); // nothing to draw on, and no crash
}

TEST(Graphics, BitmapStreamRoundTripAndBadStreams) {
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf24bit, pf32bit}) {
        TBitmap b(7, 5, pf);
        b.Canvas()->Brush()->SetColor(clWhite);
        b.Canvas()->FillRect({0, 0, 7, 5});
        b.Canvas()->Pen()->SetColor(clBlack);
        b.Canvas()->MoveTo(0, 0);
        b.Canvas()->LineTo(7, 5);
        TMemoryStream ms;
        b.SaveToStream(ms);
        // Saving leaves the position behind the written data, so it goes back to 0 before the
        // load.
        ms.SetPosition(0);
        TBitmap c;
        c.LoadFromStream(ms);
        EXPECT_EQ(c.Width(), 7);
        EXPECT_EQ(c.Height(), 5);
        EXPECT_EQ(c.PixelFormat(), pf);
        for (int y = 0; y < 5; ++y)
            EXPECT_EQ(0, std::memcmp(b.ScanLine(y), c.ScanLine(y), size_t(b.RowBytes()))) << y;

        // Every truncation is refused and leaves the target as it was.
        const std::vector<uint8_t>& full = ms.Data();
        // The cuts fall in different parts of the format: nothing at all, inside the 14-byte file
        // header, inside the info header after it, and one byte short of the full data.
        for (size_t cut : {size_t(0), size_t(10), size_t(30), full.size() - 1}) {
            TMemoryStream part(std::vector<uint8_t>(full.begin(), full.begin() + long(cut)));
            TBitmap d(2, 2, pf24bit);
            EXPECT_THROW(d.LoadFromStream(part), EVLException) << cut;
            EXPECT_EQ(d.Width(), 2);
            EXPECT_EQ(d.PixelFormat(), pf24bit);
        }
    }
    // A header that claims a huge image in a tiny stream.
    TBitmap b(1, 1, pf24bit);
    TMemoryStream ms;
    b.SaveToStream(ms);
    // Width and height are 32-bit fields at offsets 18 and 22. The claimed 100000 x 100000 pixels
    // at 3 bytes need 30 billion bytes, more than 32 bits can count.
    ms.SetPosition(18);
    ms.WriteI32(100000);
    ms.WriteI32(100000);
    ms.SetPosition(0);
    TBitmap d;
    EXPECT_THROW(d.LoadFromStream(ms), EVLException);
    EXPECT_TRUE(d.Empty());
}

TEST(Graphics, DrawStretchDrawCopyRectAndPictures) {
    TBitmap src(2, 2, pf24bit);
    src.Canvas()->Brush()->SetColor(clRed);
    src.Canvas()->FillRect({0, 0, 2, 2});
    src.Canvas()->SetPixel(1, 1, clBlue);
    TBitmap dst(6, 6, pf32bit);
    dst.Canvas()->Brush()->SetColor(clWhite);
    dst.Canvas()->FillRect({0, 0, 6, 6});
    dst.Canvas()->Draw(1, 1, &src);
    EXPECT_EQ(dst.Canvas()->Pixel(1, 1), clRed);
    EXPECT_EQ(dst.Canvas()->Pixel(2, 2), clBlue);
    EXPECT_EQ(dst.Canvas()->Pixel(3, 3), clWhite);
    // Each source pixel becomes a 2 x 2 block: blue fills 4..5 in both directions, and (3, 3) lies
    // in the red block at 2..3.
    dst.Canvas()->StretchDraw({2, 2, 6, 6}, &src);
    EXPECT_EQ(dst.Canvas()->Pixel(5, 5), clBlue);
    EXPECT_EQ(dst.Canvas()->Pixel(4, 4), clBlue);
    EXPECT_EQ(dst.Canvas()->Pixel(3, 3), clRed);
    dst.Canvas()->CopyRect({0, 0, 1, 1}, src.Canvas(), {1, 1, 2, 2});
    EXPECT_EQ(dst.Canvas()->Pixel(0, 0), clBlue);
    // Transparent drawing skips the bottom-left colour.
    src.SetTransparent(true);
    dst.Canvas()->FillRect({0, 0, 6, 6});
    dst.Canvas()->Draw(0, 0, &src);
    EXPECT_EQ(dst.Canvas()->Pixel(0, 0), clWhite);
    EXPECT_EQ(dst.Canvas()->Pixel(1, 1), clBlue);

    TPicture p;
    EXPECT_EQ(p.Graphic(), nullptr);
    // A new picture holds no graphic; asking for its bitmap supplies one that can be sized at
    // once.
    p.Bitmap()->SetSize(3, 2);
    EXPECT_EQ(p.Width(), 3);
    TPicture q;
    q.Assign(p);
    EXPECT_NE(q.Bitmap(), p.Bitmap());
    EXPECT_EQ(q.Height(), 2);
}
