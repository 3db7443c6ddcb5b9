// Where the container meets its callers: what one operation leaves behind must
// be what the next one can use.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlresample.h"
#include "common/color.h"
#include "platform/forms/graphics.h"

namespace {

std::unique_ptr<TVLBitmap> Solid(int w, int h, TVLPixelFormat f, uint32_t rgb) {
    auto b = std::make_unique<TVLBitmap>();
    b->SetLocation(vlMemory);
    EXPECT_TRUE(b->Allocate(w, h, f));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b->SetPixelRGB(x, y, rgb);
    return b;
}

// A 2 x 2 image whose alpha channel says: the top-left pixel half covered.
std::unique_ptr<TVLBitmap> SmallWithAlpha() {
    auto b = Solid(2, 2, vl24RGB, 0xFFFFFF);
    b->AlphaChannel()->Fill(255);
    b->SetAlpha(0, 0, 128);
    return b;
}

void ExpectAlphaFitsTheImage(TVLBitmap& b, const char* what) {
    ASSERT_TRUE(b.HasAlphaChannel()) << what;
    TVLBitmap* a = b.AlphaChannel();
    EXPECT_EQ(a->Width(), b.Width()) << what;
    EXPECT_EQ(a->Height(), b.Height()) << what;
    EXPECT_EQ(a->PixelFormat(), vl8g) << what;
    // What it had stays where it was; where the image grew it is opaque.
    EXPECT_EQ(b.Alpha(0, 0), 128) << what;
    EXPECT_EQ(b.Alpha(1, 1), 255) << what;
    EXPECT_EQ(b.Alpha(63, 63), 255) << what;
    // Drawing reads the alpha with the image's bounds. White over black: the
    // blend weighs by alpha / 256, so opaque gives 254 and half 127 or 128.
    TVLBitmap dest(64, 64, vl24RGB);
    dest.Fill(0);
    b.RenderToBitmapEx(&dest, 0, 0, 64, 64, 0, 0, 64, 64, true, 255, rfNone, vlboNormal, 1.0);
    EXPECT_GE(dest.PixelRGB(63, 63).g, 254) << what;
    EXPECT_NEAR(dest.PixelRGB(0, 0).g, 128, 1) << what;
}

} // namespace

TEST(BitmapJoins, AssignImageGivesTheKeptAlphaTheNewSize) {
    auto b = SmallWithAlpha();
    auto big = Solid(64, 64, vl24RGB, 0xFFFFFF);
    b->AssignImage(big.get());
    ASSERT_EQ(b->Width(), 64);
    ExpectAlphaFitsTheImage(*b, "AssignImage");
}

TEST(BitmapJoins, EncapsulatingAFrameworkBitmapGivesTheKeptAlphaItsSize) {
    auto b = SmallWithAlpha();
    TBitmap fb;
    fb.SetPixelFormat(pf24bit);
    fb.SetSize(64, 64);
    fb.Canvas()->Brush()->SetColor(clWhite);
    fb.Canvas()->FillRect(TRect(0, 0, 64, 64));
    b->EncapsulateTBitmap(&fb, false);
    ASSERT_EQ(b->Width(), 64);
    ExpectAlphaFitsTheImage(*b, "EncapsulateTBitmap");
    // The framework bitmap stays its owner's.
    b->FreeImage();
}

namespace {

// A region copy as the region canvas makes one: the rectangle of the parent,
// converted to 24 bits, written back when it is freed.
void DrawBlueSquareThroughARegionCopy(TVLBitmap& parent) {
    auto region = std::make_unique<TVLBitmap>(&parent, TRect(2, 2, 9, 9));
    region->SetPixelFormat(vl24RGB);
    region->ParentBitmap = &parent;
    region->ParentRect = TRect(2, 2, 9, 9);
    // Parent pixels 3..5 in both directions.
    for (int y = 1; y <= 3; ++y)
        for (int x = 1; x <= 3; ++x) region->SetPixelRGB(x, y, 0x0000FF);
}

} // namespace

// Drawing through a region copy lands in a parent of any format, and what was
// not drawn on keeps its exact stored value.
TEST(BitmapJoins, RegionCopyWritesBackIntoEveryParentFormat) {
    for (TVLPixelFormat f : {vl1g, vl8p, vl8g, vl16g, vl32f, vlCMYK, vlRGB48, vlCIELab, vl32RGB}) {
        SCOPED_TRACE(VLPixelFormatName(f));
        TVLBitmap parent;
        parent.SetLocation(vlMemory);
        ASSERT_TRUE(parent.Allocate(12, 12, f));
        if (f == vl8p) {
            parent.SetPaletteColor(0, 0xFFFFFF);
            parent.SetPaletteColor(1, 0x0000F0); // the nearest to pure blue
            for (int i = 2; i < 256; ++i) parent.SetPaletteColor(i, 0xFF0000);
            parent.Fill(0);
        } else if (f == vl1g) {
            parent.Fill(1);
        } else {
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 12; ++x) parent.SetPixelRGB(x, y, 0xFFFFFF);
        }
        if (f == vl16g) parent.SetPixel16(8, 8, 0xFFF1); // a low byte 24 bits cannot hold
        if (f == vl32RGB) parent.SetPixel32(8, 8, TRGBA{255, 255, 255, 40});
        TVLBitmap before(&parent);
        DrawBlueSquareThroughARegionCopy(parent);
        const TRGB drawn = parent.PixelRGB(4, 4);
        if (f == vl1g || f == vl8g || f == vl16g || f == vl32f) {
            EXPECT_LT(int(drawn.r) + drawn.g + drawn.b, 3 * 128) << "blue is dark in gray";
        } else if (f == vl8p) {
            EXPECT_EQ(parent.ScanLine(4)[4], 1);
        } else {
            EXPECT_GE(drawn.b, 240);
            EXPECT_LE(int(drawn.r) + drawn.g, 20);
        }
        // Every pixel outside the square is byte for byte what it was.
        const int bpp = VLBitsPerPixel(f);
        for (int y = 0; y < 12; ++y)
            for (int x = 0; x < 12; ++x) {
                if (x >= 3 && x <= 5 && y >= 3 && y <= 5) continue;
                if (bpp == 1) {
                    ASSERT_EQ(parent.Pixel1(x, y), before.Pixel1(x, y)) << x << "," << y;
                } else {
                    ASSERT_EQ(std::memcmp(parent.ScanLine(y) + x * bpp / 8,
                                          before.ScanLine(y) + x * bpp / 8, size_t(bpp / 8)),
                              0)
                        << x << "," << y;
                }
            }
    }
}

// Filtered drawing of pictures whose display range is in their own sample
// units: the range is applied to the samples, not to the 8-bit result. Left
// half at the range's low end, right half at its high end, enlarged 4 times:
// the outer columns show black and white as unfiltered drawing does.
TEST(BitmapJoins, FilteredDrawingAppliesTheDisplayRangeToTheSamples) {
    for (TVLPixelFormat f : {vl32f, vlRGB48}) {
        for (TResampleFilter filter : {rfTriangle, rfFastLinear, rfBilinear, rfLanczos3}) {
            SCOPED_TRACE(std::string(VLPixelFormatName(f)) + " filter " +
                         std::to_string(int(filter)));
            TVLBitmap src(8, 4, f);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 8; ++x) {
                    if (f == vl32f)
                        src.SetPixelFloat(x, y, x < 4 ? 0.2f : 0.4f);
                    else
                        src.SetPixel48(x, y,
                                       x < 4 ? TRGB48{1000, 1000, 1000} : TRGB48{3000, 3000, 3000});
                }
            src.MinValue = f == vl32f ? 0.2 : 1000;
            src.MaxValue = f == vl32f ? 0.4 : 3000;
            TVLBitmap dest(32, 16, vl24RGB);
            dest.Fill(128);
            src.RenderToBitmapEx(&dest, 0, 0, 32, 16, 0, 0, 8, 4, false, 255, filter, vlboNormal,
                                 1.0);
            for (int y : {0, 8, 15}) {
                EXPECT_LE(dest.PixelRGB(0, y).g, 2) << y;
                EXPECT_GE(dest.PixelRGB(31, y).g, 253) << y;
            }
        }
    }
}

// Gray pictures drawn with the interpolating filters get them, not the
// default filter: the drawing shows what the resampler gives the gray image.
TEST(BitmapJoins, FilteredDrawingOfGrayInterpolates) {
    for (TVLPixelFormat f : {vl8g, vl16g}) {
        for (TResampleFilter filter : {rfBilinear, rfBicubic}) {
            SCOPED_TRACE(std::string(VLPixelFormatName(f)) + " filter " +
                         std::to_string(int(filter)));
            TVLBitmap src(5, 4, f);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) {
                    const int v = (x * 53 + y * 97) % 256;
                    if (f == vl8g)
                        src.SetPixel8(x, y, uint8_t(v));
                    else
                        src.SetPixel16(x, y, uint16_t(v * 257));
                }
            TVLBitmap want(17, 11, f);
            ResampleEx(&src, &want, filter);
            ASSERT_EQ(want.PixelFormat(), f);
            TVLBitmap dest(17, 11, vl24RGB);
            src.RenderToBitmapEx(&dest, 0, 0, 17, 11, 0, 0, 5, 4, false, 255, filter, vlboNormal,
                                 1.0);
            int differ = 0;
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 17; ++x) {
                    const int g = f == vl8g ? want.Pixel8(x, y) : want.Pixel16(x, y) >> 8;
                    differ += dest.PixelRGB(x, y).g != g;
                }
            EXPECT_EQ(differ, 0);
        }
    }
}

// A 32-bit source keeps its alpha through the resampling of a resized merge:
// its fourth byte says the left half is transparent, and stays so enlarged.
TEST(BitmapJoins, ResizedMergeOfA32BitSourceKeepsItsAlpha) {
    for (TResampleFilter filter : {rfFastLinear, rfTriangle, rfBilinear}) {
        SCOPED_TRACE(int(filter));
        TVLBitmap src(4, 4, vl32RGB);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                src.SetPixel32(x, y, TRGBA{0, 0, 255, uint8_t(x < 2 ? 0 : 255)});
        ASSERT_FALSE(src.HasAlphaChannel());
        auto dest = Solid(16, 16, vl24RGB, 0x0000FF); // blue
        dest->MergeAlpha(&src, 0, 0, 16, 16, 255, filter, vlboNormal, true, 0, 0, 1.0);
        for (int y : {0, 7, 15}) {
            EXPECT_EQ(dest->PixelRGB(0, y), (TRGB{255, 0, 0}))
                << "transparent: blue stays, row " << y;
            EXPECT_EQ(dest->PixelRGB(15, y), (TRGB{0, 0, 255})) << "opaque: red, row " << y;
        }
        EXPECT_FALSE(src.HasAlphaChannel()) << "the caller's source is only read";
    }
}

// Fill takes framework colours on colour formats, system colours included.
TEST(BitmapJoins, FillResolvesSystemColours) {
    const TRGB window = VLTColorToRGB(ColorToRGB(clWindow));
    const TRGB face = VLTColorToRGB(ColorToRGB(clBtnFace));
    ASSERT_NE(face, (TRGB{5, 0, 0})); // not the system colour's index
    for (TVLPixelFormat f : {vl24RGB, vlRGB48, vlCMYK, vlCIELab}) {
        SCOPED_TRACE(VLPixelFormatName(f));
        TVLBitmap b(3, 2, f);
        b.Fill(double(clBtnFace));
        const TRGB got = b.PixelRGB(2, 1);
        EXPECT_NEAR(got.r, face.r, 1);
        EXPECT_NEAR(got.g, face.g, 1);
        EXPECT_NEAR(got.b, face.b, 1);
        b.FillRect(0, 0, 0, 0, double(clWindow));
        EXPECT_NEAR(b.PixelRGB(0, 0).g, window.g, 1);
        EXPECT_EQ(b.Full(), false);
    }
    // Plain colours and the 32-bit format's fourth byte are as before.
    TVLBitmap c(2, 2, vl32RGB);
    c.Fill(double(0x80336699u));
    EXPECT_EQ(c.Pixel32(1, 1), (TRGBA{0x33, 0x66, 0x99, 0x80}));
    TVLBitmap w(2, 2, vl24RGB);
    w.Fill(double(clWhite));
    EXPECT_TRUE(w.Full());
}
