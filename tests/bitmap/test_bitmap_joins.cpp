// Where the container meets its callers: what one operation leaves behind must
// be what the next one can use.
#include <gtest/gtest.h>

#include "bitmap/vlbitmap.h"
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
