// The painting pipeline: order of the hooks, background styles on pixels,
// layer compositing, locks and the delayed zoom filter.
#include <cmath>
#include <string>
#include <vector>

#include "bitmap/vlresample.h"
#include "common/settings.h"
#include "platform/forms/framebuffer.h"
#include "view_fixture.h"

namespace {

// Records the painting hooks in the order they run.
class RecordingView : public TVelloraView {
  public:
    using TVelloraView::TVelloraView;
    std::vector<std::string>* log = nullptr;
    void AfterLayerDrawn(int Index, TVLBitmap* Buffer, const TRect* Clip) override {
        TVelloraView::AfterLayerDrawn(Index, Buffer, Clip);
        log->push_back("after" + std::to_string(Index));
    }
    void RenderToBackBuffer(TVLBitmap* Buffer, uint8_t** Rows, const TRect* Clip, bool Bg,
                            bool Ov) override {
        log->push_back("render");
        TVelloraView::RenderToBackBuffer(Buffer, Rows, Clip, Bg, Ov);
        log->push_back("rendered");
    }
};

TColor RGB(int r, int g, int b) {
    return TColor(r | (g << 8) | (b << 16));
}
int R(TColor c) {
    return c & 0xFF;
}
int G(TColor c) {
    return (c >> 8) & 0xFF;
}
int B(TColor c) {
    return (c >> 16) & 0xFF;
}

// The blur's vectorised path currently reads past its own row buffer under
// AddressSanitizer; these tests check the view's shadow and background, which
// come out the same on the blur's reference path, so they run on it.
class ReferenceBlur {
  public:
    ReferenceBlur() : was_(VLFastPathsDisabled()) { VLSetFastPathsDisabled(true); }
    ~ReferenceBlur() { VLSetFastPathsDisabled(was_); }

  private:
    bool was_;
};

} // namespace

TEST_F(ViewTest, PaintOrder) {
    std::vector<std::string> log;
    auto* v = new RecordingView(form_);
    v->log = &log;
    v->SetParent(form_);
    v->SetBorderStyle(bsNone);
    v->SetBounds(0, 0, 60, 40);
    v->VLBitmap()->Allocate(20, 10, vl24RGB);
    v->AddLayerSized(4, 4, vl24RGB, 1, 1);
    v->OnDrawBackground = [&](TObject*, TCanvas*, const TRect& r, bool&) {
        EXPECT_EQ(r, TRect(0, 0, 60, 40));
        log.push_back("background");
    };
    v->OnDrawLayer = [&](TObject*, TVLBitmap*, int i) {
        log.push_back("layer" + std::to_string(i));
    };
    v->OnDrawBackBuffer = [&](TObject*) { log.push_back("backbuffer"); };
    v->OnDrawCanvas = [&](TObject*, TCanvas*, const TRect&) { log.push_back("canvas"); };
    v->OnPaint = [&](TObject*) { log.push_back("paint"); };
    v->Update();
    log.clear();
    TVLHeadless::ProcessMessages();
    const std::vector<std::string> expected{"render", "background", "after0",   "layer0",
                                            "after1", "layer1",     "rendered", "backbuffer",
                                            "canvas", "paint"};
    EXPECT_EQ(log, expected);
    // Covering the window again only copies the buffer.
    log.clear();
    v->Invalidate();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(log, (std::vector<std::string>{"canvas", "paint"}));
}

TEST_F(ViewTest, OpaqueImageCoveringTheAreaSkipsTheBackground) {
    Setup(80, 60, 80, 60, clRed);
    int backgrounds = 0;
    view_->OnDrawBackground = [&](TObject*, TCanvas*, const TRect&, bool&) { ++backgrounds; };
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(backgrounds, 0);
    EXPECT_EQ(Pixel(0, 0), clRed);
    // Half transparent, the background is needed again.
    view_->Layer(0)->Opacity = 0.5;
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(backgrounds, 1);
}

TEST_F(ViewTest, SolidBackgroundAroundTheImage) {
    Setup(60, 40, 20, 10, clRed);
    view_->SetBackground(clBlue);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(0, 0), clBlue);
    EXPECT_EQ(Pixel(19, 14), clBlue); // origin (20, 15)
    EXPECT_EQ(Pixel(20, 15), clRed);
    EXPECT_EQ(Pixel(39, 24), clRed);
    EXPECT_EQ(Pixel(40, 24), clBlue);
}

TEST_F(ViewTest, ChessboardBackground) {
    Setup(70, 50, 2, 2);
    view_->SetBackground(RGB(200, 10, 10));
    view_->SetBackgroundStyle(vlbsChessboard);
    TVLHeadless::ProcessMessages();
    const TColor c1 = RGB(200, 10, 10), c2 = RGB(55, 245, 245); // every bit inverted
    for (int y = 0; y < 50; y += 5)
        for (int x = 0; x < 70; x += 5) {
            if (x >= 34 && x <= 35 && y >= 24 && y <= 25) continue; // the 2 x 2 image
            const bool first = ((x / 16 + y / 16) & 1) == 0;
            ASSERT_EQ(Pixel(x, y), first ? c1 : c2) << x << "," << y;
        }
    // The last column is cut at the area's edge, never written past it.
    EXPECT_EQ(Pixel(69, 0), (69 / 16) % 2 == 0 ? c1 : c2);
}

// Gray around the image, a black frame one pixel outside it, and a
// chessboard aligned at the image origin where the image is transparent.
TEST_F(ViewTest, PhotoLikeBackground) {
    Setup(60, 50, 40, 30, clRed);
    TVLBitmap* a = view_->VLBitmap()->AlphaChannel();
    a->Fill(0);
    a->SetFull(false);
    view_->SetBackground(clWhite);
    view_->SetBackgroundStyle(vlbsPhotoLike);
    TVLHeadless::ProcessMessages();
    // Origin (10, 10); image 10..49 x 10..39.
    EXPECT_EQ(Pixel(3, 3), RGB(176, 176, 176));
    EXPECT_EQ(Pixel(9, 20), clBlack);
    EXPECT_EQ(Pixel(50, 20), clBlack);
    EXPECT_EQ(Pixel(20, 9), clBlack);
    EXPECT_EQ(Pixel(20, 40), clBlack);
    EXPECT_EQ(Pixel(8, 20), RGB(176, 176, 176));
    EXPECT_EQ(Pixel(10, 10), clWhite); // first cell: the background colour
    EXPECT_EQ(Pixel(26, 10), clBlack); // next cell: white inverted
    EXPECT_EQ(Pixel(26, 26), clWhite);
}

// The drop shadow of a 100 x 100 image at origin (50, 50): column 150 is
// darkened from row 56 to row 150 by exp(-0.1 - 9/6), row 150 from column 56
// to column 149 by the same factor.
TEST_F(ViewTest, CropShadowBackground) {
    Setup(200, 200, 100, 100, clRed);
    view_->SetBackground(clWhite);
    view_->SetBackgroundStyle(vlbsCropShadow);
    TVLHeadless::ProcessMessages();
    const int dark = int(255 * std::exp(-0.1 - 1.5));
    EXPECT_EQ(Pixel(150, 55), clWhite);
    EXPECT_EQ(Pixel(150, 56), RGB(dark, dark, dark));
    EXPECT_EQ(Pixel(150, 150), RGB(dark, dark, dark));
    // Below it, row 151 belongs to the horizontal strip (g = 1, u = -2.5).
    const int row1 = int(255 * std::exp(-0.1 - 6.25 / 6));
    EXPECT_EQ(Pixel(150, 151), RGB(row1, row1, row1));
    EXPECT_EQ(Pixel(151, 151), RGB(row1, row1, row1));
    EXPECT_EQ(Pixel(156, 156), clWhite);
    EXPECT_EQ(Pixel(55, 150), clWhite);
    EXPECT_EQ(Pixel(56, 150), RGB(dark, dark, dark));
    EXPECT_EQ(Pixel(149, 150), RGB(dark, dark, dark));
    // f = 5: factor exp(-0.1 - 0.25 / 6).
    const int light = int(255 * std::exp(-0.1 - 0.25 / 6));
    EXPECT_EQ(Pixel(155, 100), RGB(light, light, light));
    EXPECT_EQ(Pixel(156, 100), clWhite);
}

TEST_F(ViewTest, GradientBackground) {
    Setup(40, 101, 2, 2);
    view_->SetBackground(clBlack);
    view_->SetSecondBackgroundColor(clWhite);
    view_->SetBackgroundStyle(vlbsGradient);
    TVLHeadless::ProcessMessages();
    EXPECT_LE(R(Pixel(0, 0)), 3);
    EXPECT_GE(R(Pixel(0, 100)), 250);
    EXPECT_NEAR(R(Pixel(0, 50)), 127, 4);
    EXPECT_EQ(Pixel(0, 50), Pixel(39, 50));
}

TEST_F(ViewTest, DiagonalsBackground) {
    Setup(40, 40, 2, 2);
    view_->SetBackground(clBlack);
    view_->SetBackgroundStyle(vlbsDiagonals);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(5, 5), clWhite);
    EXPECT_EQ(Pixel(35, 5), clWhite);
    EXPECT_EQ(Pixel(10, 5), clBlack);
}

// Layer 1 at (2, 3) with opacity 0.5 over white; a layer with an alpha
// channel shows what is below where its alpha is 0.
TEST_F(ViewTest, LayersCompositeWithOpacityAndAlpha) {
    Setup(10, 10, 10, 10, clWhite);
    const int i = view_->AddLayerSized(4, 4, vl24RGB, 2, 3);
    TVLLayer* l = view_->Layer(i);
    l->Bitmap()->Fill(VLFillValue(clRed));
    l->Opacity = 0.5;
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(1, 3), clWhite);
    const TColor mixed = Pixel(2, 3);
    EXPECT_EQ(R(mixed), 255);
    EXPECT_NEAR(G(mixed), 128, 1);
    EXPECT_NEAR(B(mixed), 128, 1);
    EXPECT_EQ(Pixel(5, 6), mixed);
    EXPECT_EQ(Pixel(6, 6), clWhite);
    EXPECT_EQ(l->WindowFrame, TRect(2, 3, 6, 7));

    l->Opacity = 1.0;
    TVLBitmap* a = l->Bitmap()->AlphaChannel();
    a->Fill(255);
    a->SetPixel8(0, 0, 0);
    a->SetPixel8(1, 0, 128);
    a->SetFull(false);
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(2, 3), clWhite);
    EXPECT_NEAR(G(Pixel(3, 3)), 127, 1);
    EXPECT_EQ(Pixel(4, 3), clRed);
}

TEST_F(ViewTest, TinyLayerIsNeverDrawn) {
    Setup(10, 10, 10, 10, clWhite);
    const int i = view_->AddLayerSized(1, 1, vl24RGB, 4, 4);
    view_->Layer(i)->Bitmap()->Fill(0);
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(4, 4), clWhite);
}

TEST_F(ViewTest, PaintLockPresentsNothingButRaisesOnPaint) {
    Setup(40, 40, 40, 40, clWhite);
    TVLHeadless::ProcessMessages();
    int paints = 0, canvases = 0;
    view_->OnPaint = [&](TObject*) { ++paints; };
    view_->OnDrawCanvas = [&](TObject*, TCanvas*, const TRect&) { ++canvases; };
    view_->BeginPaintLock();
    view_->VLBitmap()->Fill(0);
    view_->SetInteractionHint(u"X=1 Y=2", 0, 0, u"X=000 Y=000");
    view_->Paint();
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(canvases, 0);
    // The blackened image did not reach the window, the hint did.
    EXPECT_NE(Pixel(30, 30), clBlack);
    EXPECT_NE(Pixel(8, 8), clWhite);
    view_->EndPaintLockNoUpdate();
}

// With DelayZoomFilter a zoom change first shows the unfiltered picture and,
// after four overlay-timer ticks without further change, the filtered one.
// No selection is shown, and the timer still brings the filter back.
TEST_F(ViewTest, DelayedZoomFilterComesBack) {
    Setup(120, 120, 40, 40);
    TVLBitmap* b = view_->VLBitmap();
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) b->SetPixelRGB(x, y, ((x + y) & 1) ? 0xFFFFFF : 0);
    view_->SetZoomFilter(rfTriangle);
    view_->SetDelayZoomFilter(true);
    // Arming looks at the zoom before the change, so start away from 100.
    view_->SetZoom(200);
    TVLHeadless::AdvanceTime(10 * 210);
    view_->SetZoom(250);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(view_->DelayedFilterTicks(), 4);
    EXPECT_TRUE(view_->OverlayTimerEnabled());
    auto grays = [&] {
        int n = 0;
        for (int x = 10; x < 110; ++x) {
            const int r = R(Pixel(x, 60));
            if (r != 0 && r != 255) ++n;
        }
        return n;
    };
    EXPECT_EQ(grays(), 0);
    TVLHeadless::AdvanceTime(3 * 210);
    EXPECT_EQ(view_->DelayedFilterTicks(), 1);
    TVLHeadless::AdvanceTime(210);
    EXPECT_EQ(view_->DelayedFilterTicks(), 0);
    TVLHeadless::ProcessMessages();
    EXPECT_GT(grays(), 0);
    TVLHeadless::AdvanceTime(2 * 210);
    EXPECT_FALSE(view_->OverlayTimerEnabled());
}

TEST_F(ViewTest, BackBufferIsTheDrawingAreaSize) {
    Setup(70, 30, 10, 10);
    TVLHeadless::ProcessMessages();
    ASSERT_NE(view_->BackBuffer(), nullptr);
    EXPECT_EQ(view_->BackBuffer()->Width(), 70);
    EXPECT_EQ(view_->BackBuffer()->Height(), 30);
    EXPECT_EQ(view_->BackBuffer()->PixelFormat(), vl24RGB);
    EXPECT_FALSE(view_->BackBufferDirty());
}

// A magnifier layer of 10 x 10 at (20, 20) with rate 2 shows the 5 x 5 area
// centred on it (from (23, 23)) enlarged twice.
TEST_F(ViewTest, MagnifierLayerEnlargesWhatIsBelow) {
    Setup(60, 60, 60, 60);
    view_->SetCenter(false);
    CodedImage(60, 60);
    const int i = view_->AddLayerSized(10, 10, vl24RGB, 20, 20);
    TVLLayer* m = view_->Layer(i);
    m->Magnifier.Enabled = true;
    m->Magnifier.Rate = 2;
    m->Magnifier.Source = 0;
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(20, 20), Coded(23, 23));
    EXPECT_EQ(Pixel(21, 21), Coded(23, 23));
    EXPECT_EQ(Pixel(22, 23), Coded(24, 24));
    EXPECT_EQ(Pixel(29, 29), Coded(27, 27));
    EXPECT_EQ(Pixel(30, 30), Coded(30, 30)); // outside it the image itself
    // An elliptic magnifier leaves its corners transparent.
    m->Magnifier.Shape = 1;
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(20, 20), Coded(20, 20));
    EXPECT_EQ(Pixel(25, 25), Coded(25, 25)); // centre of a 2x magnifier over itself
}

// Edge softening fades the layer's alpha toward its edges for the drawing
// only; the layer's own alpha is untouched.
TEST_F(ViewTest, EdgeSofteningFadesTheBorder) {
    Setup(20, 20, 20, 20, clWhite);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(10, 10, vl24RGB, 5, 5);
    TVLLayer* l = view_->Layer(i);
    l->Bitmap()->Fill(VLFillValue(clBlack));
    l->EdgeSoftening = 2;
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_NEAR(int(Pixel(5, 9) & 0xFF), 255 - 85, 2);  // edge: alpha 255 / 3
    EXPECT_NEAR(int(Pixel(6, 9) & 0xFF), 255 - 170, 2); // one in: 2 / 3
    EXPECT_EQ(Pixel(7, 9), clBlack);
    EXPECT_FALSE(l->Bitmap()->HasAlphaChannel());
}

TEST_F(ViewTest, WallPaperTiles) {
    Setup(20, 20, 2, 2);
    TPicture pic;
    auto bmp = std::make_unique<TBitmap>(3, 3, pf24bit);
    bmp->Canvas()->Brush()->SetColor(clRed);
    bmp->Canvas()->FillRect(TRect(0, 0, 3, 3));
    bmp->Canvas()->SetPixel(0, 0, clBlue);
    pic.SetGraphic(std::move(bmp));
    view_->SetWallPaper(&pic);
    view_->SetWallPaperStyle(vlwoTile);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(0, 0), clBlue);
    EXPECT_EQ(Pixel(3, 6), clBlue);
    EXPECT_EQ(Pixel(4, 6), clRed);
    EXPECT_EQ(Pixel(18, 18), clBlue);
}

TEST_F(ViewTest, SoftShadowDarkensAroundTheImageOnly) {
    ReferenceBlur reference;
    Setup(100, 100, 40, 40, clRed);
    view_->SetBackground(clWhite);
    view_->SetBackgroundStyle(vlbsSoftShadow);
    TVLHeadless::ProcessMessages();
    // Image at (30, 30)..(69, 69); the shadow falls right and below it.
    EXPECT_EQ(Pixel(50, 50), clRed);
    EXPECT_LT(R(Pixel(71, 50)), 200);
    EXPECT_EQ(R(Pixel(71, 50)), G(Pixel(71, 50)));
    EXPECT_EQ(Pixel(90, 90), clWhite);
    EXPECT_EQ(Pixel(5, 5), clWhite);
}

TEST_F(ViewTest, BlurredImageBackground) {
    ReferenceBlur reference;
    Setup(80, 60, 20, 20, clRed);
    view_->SetBackground(clWhite);
    view_->SetBackgroundStyle(vlbsBlurredImage);
    TVLHeadless::ProcessMessages();
    ASSERT_NE(view_->BlurredBackground(), nullptr);
    EXPECT_EQ(view_->BlurredBackground()->Width(), 80);
    // Around the image: the image scaled to cover the area at opacity 0.75
    // over white, blurred: a pink, not the plain background.
    const TColor c = Pixel(5, 30);
    EXPECT_EQ(R(c), 255);
    EXPECT_NEAR(G(c), 64, 8);
    EXPECT_EQ(Pixel(40, 30), clRed);
}

TEST_F(ViewTest, LayerFrameAndGripsInResizeMode) {
    Setup(60, 60, 60, 60, clWhite);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(20, 20, vl24RGB, 20, 20);
    view_->Layer(i)->Bitmap()->Fill(VLFillValue(clWhite));
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers, miResizeLayers});
    TVLHeadless::ProcessMessages();
    // The grip at the bottom-right corner (40, 40) is filled light yellow.
    EXPECT_EQ(Pixel(40 + 2, 40 + 2), RGB(255, 255, 186));
    // Moving only: the dotted inverting frame, no grips; it turns some white
    // frame pixels black.
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers});
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(42, 42), clWhite);
    int inverted = 0;
    for (int x = 22; x < 38; ++x) inverted += Pixel(x, 20) == clBlack;
    EXPECT_GT(inverted, 3);
    EXPECT_LT(inverted, 14);
    // Without a layer mode the frame is not drawn.
    view_->SetMouseInteract(TVLMouseInteract{});
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(30, 20), clWhite);
    EXPECT_EQ(Pixel(42, 42), clWhite);
}

TEST_F(ViewTest, LegacyBitmapSwitchKeepsThePixels) {
    Setup(40, 40, 30, 20, clRed);
    ASSERT_NE(view_->Bitmap(), nullptr);
    view_->SetLegacyBitmap(false);
    EXPECT_EQ(view_->Bitmap(), nullptr);
    EXPECT_NE(view_->VLBitmap()->Location(), vlTBitmap);
    EXPECT_EQ(view_->VLBitmap()->PixelRGB(5, 5), VLTColorToRGB(clRed));
    view_->SetLegacyBitmap(true);
    ASSERT_NE(view_->Bitmap(), nullptr);
    EXPECT_EQ(view_->Bitmap()->Width(), 30);
    EXPECT_EQ(view_->VLBitmap()->PixelRGB(5, 5), VLTColorToRGB(clRed));
}

namespace {
// A form laid out in its constructor, as a designed form is read: the view's
// image takes the control's size and the background current at that moment.
class LoadedForm : public TForm {
  public:
    explicit LoadedForm(TComponent* owner) : TForm(owner) {
        view = new TVelloraView(this);
        view->SetParent(this);
        view->SetBackground(clWindow);
        view->SetBounds(228, 32, 449, 417);
        view->SetBackground(clRed); // later property reads do not refill it
    }
    TVelloraView* view;
};
} // namespace

TEST_F(ViewTest, SetBoundsWhileLoadingSizesTheImage) {
    LoadedForm* f = nullptr;
    Application->CreateForm(f);
    ASSERT_NE(f, nullptr);
    TVLBitmap* img = f->view->VLBitmap();
    EXPECT_EQ(img->Width(), 449);
    EXPECT_EQ(img->Height(), 417);
    EXPECT_EQ(img->PixelRGB(200, 200), VLTColorToRGB(clWindow));
    // Laid out once loading is over: the sunken edge leaves 445 x 413.
    EXPECT_EQ(f->view->VisibleImageWidth(), 445);
    EXPECT_EQ(f->view->VisibleImageHeight(), 413);
    EXPECT_FALSE(f->view->HorzScrollBarShown());
    // Outside loading a resize leaves the image alone.
    f->view->SetBounds(228, 32, 300, 300);
    EXPECT_EQ(img->Width(), 449);
    delete f;
}

// The pixel grid inverts one line per bitmap column from 400 % up.
TEST_F(ViewTest, PixelGridFromItsMinimumZoom) {
    Setup(60, 60, 10, 10, clWhite);
    view_->SetCenter(false);
    view_->SetDisplayGridKind(vldgPixelGrid);
    view_->SetZoom(400);
    TVLHeadless::ProcessMessages();
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(Pixel(4 * c, 2), clBlack) << c;
        EXPECT_EQ(Pixel(4 * c + 1, 2), clWhite) << c;
    }
    EXPECT_EQ(Pixel(2, 8), clBlack); // a horizontal line at row 8
    view_->SetZoom(399);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(4, 2), clWhite);
}

// Guide lines split the visible image: with 5 lines over 100 x 100 they
// stand at Round(100 / 6 x i).
TEST_F(ViewTest, GuideLinesOnTheWindow) {
    Setup(100, 100, 100, 100, clWhite);
    view_->SetDisplayGridKind(vldgGuideLines);
    TVLHeadless::ProcessMessages();
    for (int x : {17, 33, 50, 67, 83}) {
        EXPECT_EQ(Pixel(x, 5), clBlack) << x;
        EXPECT_EQ(Pixel(x + 1, 5), clWhite) << x;
        EXPECT_EQ(Pixel(5, x), clBlack) << x;
    }
}

TEST_F(ViewTest, VersionTextAtTheBottomRight) {
    Setup(200, 100, 200, 100, clWhite);
    view_->SetBackground(clWhite);
    EXPECT_EQ(TVelloraView::VelloraVersion().empty(), false);
    view_->SetDrawVersion(true);
    TVLHeadless::ProcessMessages();
    int dark = 0;
    for (int x = 100; x < 200; ++x)
        for (int y = 88; y < 100; ++y) dark += (Pixel(x, y) & 0xFF) < 100;
    EXPECT_GT(dark, 20);
    EXPECT_EQ(Pixel(5, 5), clWhite);
}

TEST_F(ViewTest, HatchBackgroundKeepsThePixelsBetweenLines) {
    Setup(40, 40, 2, 2);
    view_->SetBackground(clBlack); // the buffer holds black first
    TVLHeadless::ProcessMessages();
    view_->SetBackground(clRed);
    view_->SetBackgroundStyle(vlbsHorizontal);
    TVLHeadless::ProcessMessages();
    int red = 0, other = 0;
    for (int y = 0; y < 16; ++y) (Pixel(3, y) == clRed ? red : other)++;
    EXPECT_EQ(red, 2); // one hatch line per 8 rows
    EXPECT_EQ(other, 14);
}

// A gray picture drawn with an interpolating zoom filter shows that filter's
// result, not the default filter's: every drawn pixel is the bilinear or
// bicubic enlargement of the gray image.
TEST_F(ViewTest, GrayPictureTakesTheInterpolatingZoomFilter) {
    Setup(120, 120, 8, 8);
    TVLBitmap* b = view_->VLBitmap();
    ASSERT_TRUE(b->Allocate(5, 4, vl8g));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) b->SetPixel8(x, y, uint8_t((x * 53 + y * 97) % 256));
    for (TResampleFilter f : {rfBilinear, rfBicubic}) {
        SCOPED_TRACE(int(f));
        view_->SetZoomFilter(f);
        view_->SetZoom(400);
        TVLHeadless::ProcessMessages();
        ASSERT_EQ(view_->DrawnWidth(), 20);
        TVLBitmap want(20, 16, vl8g);
        ResampleEx(b, &want, f);
        int differ = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 20; ++x)
                differ += R(Pixel(view_->ImageOriginX() + x, view_->ImageOriginY() + y)) != want.Pixel8(x, y);
        EXPECT_EQ(differ, 0);
    }
}

// The window of a plain view (one opaque image, no objects) shows the same
// pixels on the fast copy to the window as on the reference transfer: odd
// sizes, scrolled, an image smaller than the area and zooms other than 100.
TEST_F(ViewTest, PlainViewShowsTheReferencePixelsOnTheWindow) {
    struct TCase {
        int w, h, iw, ih, zoom, ox, oy;
    } cases[] = {
        {97, 61, 300, 200, 100, 0, 0},  {97, 61, 300, 200, 100, 37, 11},
        {97, 61, 51, 33, 100, 0, 0},    {130, 45, 130, 45, 100, 0, 0},
        {97, 61, 300, 200, 250, 13, 7}, {97, 61, 300, 200, 37, 0, 0},
    };
    const bool was = VLFastPathsDisabled();
    for (const TCase& c : cases) {
        std::vector<TColor> shown[2];
        for (int pass = 0; pass < 2; ++pass) {
            VLSetFastPathsDisabled(pass == 1);
            CodedImage(c.iw, c.ih);
            view_->SetBounds(0, 0, c.w, c.h);
            view_->SetZoom(c.zoom);
            view_->SetViewOffsets(c.ox, c.oy);
            view_->SetBackBufferDirty();
            view_->Invalidate();
            TVLHeadless::ProcessMessages();
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < c.w; ++x) shown[pass].push_back(Pixel(x, y));
        }
        VLSetFastPathsDisabled(was);
        EXPECT_EQ(shown[0], shown[1]) << c.w << "x" << c.h << " zoom " << c.zoom;
    }
}

namespace {

// A view that tells which part of layer 0 a frame leaves to the layers above.
class TCoverProbeView : public TVelloraView {
  public:
    using TVelloraView::TVelloraView;
    TRect Covered() { return RectCoveredAboveLayer0(BackBuffer()); }
};

struct TCoverCase {
    const char* name;
    int x, y, w, h; // layer 1 in bitmap coordinates
    int zoom = 100;
    // 0 opaque, 1 alpha channel, 2 opacity 0.5, 3 difference blend, 4 a
    // magnifier above, 5 a 32-bit layer, 6 clipped to the background, 7 a
    // half transparent layer 2 over the opaque one, 8 a display size that
    // shows the layer 1:1 at the zoom
    int kind = 0;
};

// Layer 1 at (x, y) over a coded 300 x 200 image, in a 97 x 61 view
// scrolled by (20, 10).
void BuildCoverScene(TVelloraView* v, const TCoverCase& c) {
    while (v->LayerCount() > 1) v->RemoveLayer(v->LayerCount() - 1);
    TVLBitmap* b = v->VLBitmap();
    b->Allocate(300, 200, vl24RGB);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            uint8_t* p = b->ScanLine(y) + x * 3;
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 3);
            p[2] = uint8_t(x);
        }
    v->SetBounds(0, 0, 97, 61);
    v->SetZoom(c.zoom);
    v->SetViewOffsets(20, 10);
    const int i = v->AddLayerSized(c.w, c.h, c.kind == 5 ? vl32RGB : vl24RGB, c.x, c.y);
    TVLLayer* l = v->Layer(i);
    TVLBitmap* lb = l->Bitmap();
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) lb->SetPixel24(x, y, TRGB{uint8_t(200 - x), uint8_t(y * 5), 90});
    if (c.kind == 1) {
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) lb->AlphaChannel()->SetPixel8(x, y, uint8_t(x * 9 + y));
        lb->AlphaChannel()->SetFull(false);
    }
    if (c.kind == 2) l->Opacity = 0.5;
    if (c.kind == 3) l->BlendOperation = vlboDifference;
    if (c.kind == 6) l->ClipToBackground = true;
    if (c.kind == 8) {
        l->DisplayWidth = c.w * 100.0 / c.zoom;
        l->DisplayHeight = c.h * 100.0 / c.zoom;
    }
    if (c.kind == 4 || c.kind == 7) {
        const int k = v->AddLayerSized(12, 9, vl24RGB, c.x + 3, c.y + 2);
        TVLLayer* top = v->Layer(k);
        top->Bitmap()->Fill(VLFillValue(clLime));
        if (c.kind == 4) {
            top->Magnifier.Enabled = true;
            top->Magnifier.Rate = 2;
        } else {
            top->Opacity = 0.5;
        }
    }
    v->SetBackBufferDirty();
    v->Invalidate();
    TVLHeadless::ProcessMessages();
}

const TCoverCase kCoverCases[] = {
    {"inside", 40, 30, 50, 20},
    {"over the top left corner", 5, 2, 40, 30},
    {"past the right and bottom edges", 90, 50, 60, 40},
    {"over the whole view", 0, 0, 300, 200},
    {"too small to be drawn", 60, 40, 1, 1},
    {"zoom 50", 40, 30, 50, 20, 50},
    {"zoom 200", 40, 30, 50, 20, 200},
    {"alpha channel", 40, 30, 50, 20, 100, 1},
    {"opacity", 40, 30, 50, 20, 100, 2},
    {"blend operation", 40, 30, 50, 20, 100, 3},
    {"magnifier above", 40, 30, 50, 20, 100, 4},
    {"32-bit layer", 40, 30, 50, 20, 100, 5},
    {"clipped to the background", -10, -5, 50, 30, 100, 6},
    {"half transparent layer above", 40, 30, 50, 20, 100, 7},
    {"unscaled over a reduced image", 40, 30, 50, 20, 50, 8},
    {"unscaled over an enlarged image", 40, 30, 50, 20, 200, 8},
};

} // namespace

// Layers over the image show on the window the pixels of the reference
// drawing, where layer 0 is left out under an opaque layer and where it is
// not; a partial repaint gives them too.
TEST_F(ViewTest, LayersOverTheImageShowTheReferencePixels) {
    const bool was = VLFastPathsDisabled();
    for (const TCoverCase& c : kCoverCases) {
        std::vector<TColor> shown[2];
        for (int pass = 0; pass < 2; ++pass) {
            VLSetFastPathsDisabled(pass == 1);
            BuildCoverScene(view_, c);
            for (int y = 0; y < 61; ++y)
                for (int x = 0; x < 97; ++x) shown[pass].push_back(Pixel(x, y));
            // The image changes and only a band of the window is painted.
            view_->VLBitmap()->FillRect(0, 0, 299, 199, VLFillValue(clYellow));
            view_->InvalidateRect(TRect(10, 20, 80, 35));
            TVLHeadless::ProcessMessages();
            for (int y = 0; y < 61; ++y)
                for (int x = 0; x < 97; ++x) shown[pass].push_back(Pixel(x, y));
        }
        VLSetFastPathsDisabled(was);
        EXPECT_EQ(shown[0], shown[1]) << c.name;
    }
}

// Only an opaque layer drawn 1:1 from a plain 24-bit picture takes layer 0's
// place, over the part of the window it covers; nothing looks at the image
// there in between.
TEST_F(ViewTest, OnlyAnOpaqueUnscaledLayerHidesTheImageUnderIt) {
    auto* v = new TCoverProbeView(form_);
    v->SetParent(form_);
    v->SetBorderStyle(bsNone);
    v->SetScrollBars(ssNone);
    struct TWant {
        int c; // index into kCoverCases
        TRect covered;
    } wants[] = {
        {0, TRect(20, 20, 70, 40)},  {1, TRect(0, 0, 25, 22)}, {2, TRect(70, 40, 97, 61)},
        {3, TRect(0, 0, 97, 61)},    {4, TRect{}},              {5, TRect{}},
        {6, TRect{}},                {7, TRect{}},             {8, TRect{}},
        {9, TRect{}},                {10, TRect{}},            {11, TRect{}},
        {12, TRect(0, 0, 20, 15)},   {13, TRect(20, 20, 70, 40)},
        {14, TRect(0, 5, 50, 25)},
        // Layer 0 repeats rows there, copying each from the row above.
        {15, TRect{}},
    };
    for (const TWant& w : wants) {
        const TCoverCase& c = kCoverCases[w.c];
        BuildCoverScene(v, c);
        EXPECT_EQ(v->Covered(), w.covered) << c.name;
    }
    // A layer event or the reference path draws layer 0 whole.
    BuildCoverScene(v, kCoverCases[0]);
    v->OnDrawLayer = [](TObject*, TVLBitmap*, int) {};
    EXPECT_TRUE(v->Covered().IsEmpty());
    v->OnDrawLayer = nullptr;
    const bool was = VLFastPathsDisabled();
    VLSetFastPathsDisabled(true);
    EXPECT_TRUE(v->Covered().IsEmpty());
    VLSetFastPathsDisabled(was);
    EXPECT_EQ(v->Covered(), TRect(20, 20, 70, 40));
}

namespace {

// A view that tells into how many bands its last frame was split; it draws
// nothing of its own, so its frames may run in bands.
class TBandProbeView : public TVelloraView {
  public:
    using TVelloraView::TVelloraView;
    int Bands() const { return LastFrameBands(); }
    int renders = 0;

  protected:
    bool RendersOnlyLayers() const override { return true; }
    void RenderToBackBuffer(TVLBitmap* Buffer, uint8_t** Rows, const TRect* Clip, bool Bg,
                            bool Ov) override {
        ++renders;
        TVelloraView::RenderToBackBuffer(Buffer, Rows, Clip, Bg, Ov);
    }
};

// One that may draw more, as it does not say otherwise.
class TOwnDrawingView : public TBandProbeView {
  public:
    using TBandProbeView::TBandProbeView;

  protected:
    bool RendersOnlyLayers() const override { return TVelloraView::RendersOnlyLayers(); }
};

struct TBandCase {
    const char* name;
    int zoom;
    int offsetX, offsetY;
    // 0 the layers below, 1 the opaque layer over the whole window, 2 a
    // layer event, 3 a filtered zoom
    int kind = 0;
};

// Over a coded 400 x 500 image in a 131 x 333 view: an opaque 24-bit layer
// (which takes layer 0's place under it), a half transparent one with an
// alpha channel, a 32-bit one, one clipped to the background and a gray one
// drawn with a transparency.
void BuildBandScene(TBandProbeView* v, const TBandCase& c) {
    while (v->LayerCount() > 1) v->RemoveLayer(v->LayerCount() - 1);
    v->OnDrawLayer = nullptr;
    v->SetZoomFilter(rfNone);
    TVLBitmap* b = v->VLBitmap();
    b->Allocate(400, 500, vl24RGB);
    for (int y = 0; y < 500; ++y)
        for (int x = 0; x < 400; ++x) {
            uint8_t* p = b->ScanLine(y) + x * 3;
            p[0] = uint8_t(x * 7 + y);
            p[1] = uint8_t(y * 3);
            p[2] = uint8_t(x ^ y);
        }
    v->SetBounds(0, 0, 131, 333);
    auto add = [&](int w, int h, TVLPixelFormat f, int x, int y) {
        TVLLayer* l = v->Layer(v->AddLayerSized(w, h, f, x, y));
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                l->Bitmap()->SetPixel24(i, j, TRGB{uint8_t(200 - i), uint8_t(j * 5), uint8_t(i + j)});
        return l;
    };
    if (c.kind == 1) {
        add(400, 500, vl24RGB, 0, 0);
    } else {
        add(60, 150, vl24RGB, 30, 40);
        TVLLayer* a = add(90, 200, vl24RGB, 50, 100);
        for (int j = 0; j < 200; ++j)
            for (int i = 0; i < 90; ++i)
                a->Bitmap()->AlphaChannel()->SetPixel8(i, j, uint8_t(i * 9 + j));
        a->Bitmap()->AlphaChannel()->SetFull(false);
        a->Opacity = 0.5;
        add(40, 70, vl32RGB, 10, 250);
        TVLLayer* clipped = add(80, 90, vl24RGB, -20, 300);
        clipped->ClipToBackground = true;
        clipped->BlendOperation = vlboDifference;
        add(70, 60, vl8g, 60, 20)->Alpha = 120;
    }
    if (c.kind == 2) v->OnDrawLayer = [](TObject*, TVLBitmap*, int) {};
    if (c.kind == 3) v->SetZoomFilter(rfLinear);
    v->SetZoom(c.zoom);
    v->SetViewOffsets(c.offsetX, c.offsetY);
    v->SetBackBufferDirty();
    v->Invalidate();
    TVLHeadless::ProcessMessages();
}

const TBandCase kBandCases[] = {
    {"100 %", 100, 20, 10},
    {"100 % at the top left", 100, 0, 0},
    {"100 % under an opaque layer", 100, 30, 50, 1},
    {"37 %", 37, 0, 0},
    {"250 %", 250, 55, 170},
    {"133 %", 133, 7, 91},
    {"a layer event", 100, 20, 10, 2},
    {"a filtered zoom", 37, 0, 0, 3},
};

} // namespace

// A frame split into bands of rows on the workers shows the window pixels of
// the frame drawn on one thread and of the reference drawing, whole and on a
// partial repaint; frames with a layer event or a filtered zoom stay on the
// caller's thread.
TEST_F(ViewTest, FramesInBandsShowThePixelsOfOneThread) {
    auto* v = new TBandProbeView(form_);
    v->SetParent(form_);
    v->SetBorderStyle(bsNone);
    v->SetScrollBars(ssNone);
    const TVLVelloraGlobalSettings saved = VLSettings();
    const bool was = VLFastPathsDisabled();
    // The whole window as the form's frame buffer holds it.
    auto capture = [&](std::vector<uint32_t>& out) {
        TVLHeadless::ProcessMessages();
        TVLFrameBuffer* fb = TVLHeadless::FrameBuffer(form_);
        ASSERT_TRUE(fb && fb->Bits());
        const uint32_t* p = fb->Row(0);
        out.insert(out.end(), p, p + size_t(fb->Width()) * fb->Height());
    };
    for (const TBandCase& c : kBandCases) {
        std::vector<uint32_t> shown[3];
        int bands[3] = {};
        for (int pass = 0; pass < 3; ++pass) {
            // Several workers, one thread, the reference drawing.
            VLSettings().MaxResampleThreads = pass == 0 ? 4 : 1;
            VLSettings().MinPixelsForThreads = 0;
            VLSetFastPathsDisabled(pass == 2);
            BuildBandScene(v, c);
            bands[pass] = v->Bands();
            capture(shown[pass]);
            // The image changes and only a band of the window is painted.
            v->VLBitmap()->FillRect(0, 60, 399, 140, VLFillValue(clYellow));
            v->InvalidateRect(TRect(10, 50, 120, 230));
            TVLHeadless::ProcessMessages();
            capture(shown[pass]);
        }
        VLSetFastPathsDisabled(was);
        VLSettings().MaxResampleThreads = saved.MaxResampleThreads;
        VLSettings().MinPixelsForThreads = saved.MinPixelsForThreads;
        EXPECT_EQ(shown[0], shown[1]) << c.name;
        EXPECT_EQ(shown[0], shown[2]) << c.name;
        if (c.kind >= 2)
            EXPECT_EQ(bands[0], 0) << c.name;
        else
            EXPECT_GE(bands[0], 4) << c.name;
        EXPECT_EQ(bands[1], 0) << c.name;
        EXPECT_EQ(bands[2], 0) << c.name;
    }
    // Below the smallest picture for threads, or with threads turned off,
    // the frame stays on one thread.
    VLSettings().MinPixelsForThreads = 131 * 333 + 1;
    BuildBandScene(v, kBandCases[0]);
    EXPECT_EQ(v->Bands(), 0);
    VLSettings().MinPixelsForThreads = 0;
    VLSettings().MaxResampleThreads = 0;
    BuildBandScene(v, kBandCases[0]);
    EXPECT_EQ(v->Bands(), 0);
    // A subclass that may draw more into the buffer gets its own rendering.
    VLSettings().MaxResampleThreads = 4;
    const int renders = v->renders;
    BuildBandScene(v, kBandCases[0]);
    EXPECT_GE(v->Bands(), 4);
    EXPECT_EQ(v->renders, renders);
    auto* own = new TOwnDrawingView(form_);
    own->SetParent(form_);
    own->SetBorderStyle(bsNone);
    own->SetScrollBars(ssNone);
    v->SetVisible(false);
    BuildBandScene(own, kBandCases[0]);
    EXPECT_EQ(own->Bands(), 0);
    EXPECT_GE(own->renders, 1);
    VLSettings().MaxResampleThreads = saved.MaxResampleThreads;
    VLSettings().MinPixelsForThreads = saved.MinPixelsForThreads;
}
