// Geometry of the view: layout, largest offsets, offsets and zoom setters,
// coordinate conversions and tables, scroll-bar state. Expected values are
// worked out by hand from the layout rules in the comments.
#include <cmath>
#include <vector>

#include "view_fixture.h"

TEST_F(ViewTest, ConstructorDefaults) {
    TVelloraView v(nullptr);
    EXPECT_EQ(v.Width(), 105);
    EXPECT_EQ(v.Height(), 105);
    EXPECT_EQ(v.Cursor(), 1785);
    EXPECT_EQ(v.Zoom(), 100);
    EXPECT_EQ(v.ZoomFilter(), rfNone);
    EXPECT_EQ(v.BackgroundStyle(), vlbsSolid);
    EXPECT_EQ(v.Background(), clBtnFace);
    EXPECT_EQ(v.BorderStyle(), bsSingle);
    EXPECT_TRUE(v.Ctl3D());
    EXPECT_TRUE(v.Center());
    EXPECT_TRUE(v.LegacyBitmap());
    EXPECT_TRUE(v.EnableAlphaChannel());
    EXPECT_TRUE(v.EnableInteractionHints());
    EXPECT_TRUE(v.MouseInteract().Empty());
    EXPECT_EQ(v.ScrollBars(), ssBoth);
    EXPECT_EQ(v.LayerCount(), 1);
    EXPECT_TRUE(v.Layer(0)->Locked);
    EXPECT_FALSE(v.Layer(0)->ShowFrame);
    EXPECT_EQ(v.MouseWheelParams()->StepValue, 8);
    EXPECT_EQ(v.MouseWheelParams()->WheelAction, vlwaZoom);
    EXPECT_EQ(v.HorzScrollBarParams()->LineIncrement, -1);
    // Without a window the drawing area is taken as 50 x 50.
    EXPECT_EQ(v.DrawAreaWidth(), 50);
    EXPECT_EQ(v.DrawAreaHeight(), 50);
}

// A 449 x 417 image in a 449 x 417 control with the 2-pixel client edge: the
// image is as large as the control, border included, so it never scrolls.
TEST_F(ViewTest, ImageAsLargeAsTheControlNeverScrolls) {
    view_->SetBorderStyle(bsSingle);
    view_->SetCtl3D(true);
    Setup(449, 417, 449, 417);
    int mx = -1, my = -1;
    view_->GetMaxViewOffsets(mx, my);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);
    EXPECT_FALSE(view_->HorzScrollBarShown());
    EXPECT_FALSE(view_->VertScrollBarShown());
    EXPECT_EQ(view_->DrawAreaWidth(), 445);
    EXPECT_EQ(view_->VisibleImageWidth(), 445);
    EXPECT_EQ(view_->VisibleImageHeight(), 413);
    EXPECT_EQ(view_->ImageOriginX(), 0);
    EXPECT_EQ(view_->ImageOriginY(), 0);
}

// Origin of a 100 x 50 image in a 300 x 200 client area for each alignment
// and several zooms: the zoomed size is Round(size x zoom), the centred
// origin (client - visible) div 2.
TEST_F(ViewTest, LayoutAtZoomsAndAlignments) {
    Setup(300, 200, 100, 50);
    struct Case {
        double zoom;
        TVLHorizAlign h;
        TVLVertAlign v;
        int zw, zh, ox, oy;
    };
    const Case cases[] = {
        {100, vlhaCenter, vlvaCenter, 100, 50, 100, 75},
        {100, vlhaLeft, vlvaTop, 100, 50, 0, 0},
        {100, vlhaRight, vlvaBottom, 100, 50, 200, 150},
        {150, vlhaCenter, vlvaCenter, 150, 75, 75, 62},
        {33.3, vlhaCenter, vlvaCenter, 33, 17, 133, 91},
        {250, vlhaRight, vlvaTop, 250, 125, 50, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        view_->SetImageHorizAlign(c.h);
        view_->SetImageVertAlign(c.v);
        view_->SetZoom(c.zoom);
        EXPECT_EQ(view_->ZoomedImageWidth(), c.zw);
        EXPECT_EQ(view_->ZoomedImageHeight(), c.zh);
        EXPECT_EQ(view_->ImageOriginX(), c.ox);
        EXPECT_EQ(view_->ImageOriginY(), c.oy);
    }
}

// Round and Trunc differ at 101 x 1.5 = 151.5: the layout rounds half to
// even (152), the largest offsets truncate (151).
TEST_F(ViewTest, OddZoomRoundsLayoutAndTruncatesOffsets) {
    view_->SetScrollBars(ssNone);
    Setup(100, 100, 101, 11);
    view_->SetImageHorizAlign(vlhaLeft);
    view_->SetZoom(150);
    EXPECT_EQ(view_->ZoomedImageWidth(), 152);
    int mx, my;
    view_->GetMaxViewOffsets(mx, my);
    // w = Trunc(151.5) = 151; no scroll bars, so no extra pixel: 151 - 100.
    EXPECT_EQ(mx, 51);
    EXPECT_EQ(my, 0);
}

TEST_F(ViewTest, CentredSmallImageConversions) {
    Setup(300, 200, 100, 50);
    EXPECT_EQ(view_->WindowToBitmapX(100), 0);
    // Left of the image the formula branch truncates -1.0 toward zero.
    EXPECT_EQ(view_->WindowToBitmapX(99), -1);
    EXPECT_EQ(view_->BitmapToWindowX(0), 100);
    EXPECT_EQ(view_->WindowToBitmapY(75), 0);
    EXPECT_EQ(view_->BitmapToWindowY(49), 124);
}

// Offsets are clamped at both ends. A 1000 x 800 image in a 300 x 200
// control shows both bars (17 pixels each): the client is 283 x 183 and the
// extra pixel of the scrolling rule applies, so maxX = 1001 - 283 = 718 and
// maxY = 801 - 183 = 618.
TEST_F(ViewTest, OffsetsClampedAtBothEnds) {
    Setup(300, 200, 1000, 800);
    EXPECT_TRUE(view_->HorzScrollBarShown());
    EXPECT_TRUE(view_->VertScrollBarShown());
    EXPECT_EQ(view_->DrawAreaWidth(), 283);
    EXPECT_EQ(view_->DrawAreaHeight(), 183);
    int mx, my;
    view_->GetMaxViewOffsets(mx, my);
    EXPECT_EQ(mx, 718);
    EXPECT_EQ(my, 618);
    view_->SetViewOffsets(-5, -7);
    EXPECT_EQ(view_->ViewOffsetX(), 0);
    EXPECT_EQ(view_->ViewOffsetY(), 0);
    view_->SetViewOffsets(100000, 100000);
    EXPECT_EQ(view_->ViewOffsetX(), 718);
    EXPECT_EQ(view_->ViewOffsetY(), 618);
    view_->SetViewOffsetX(300);
    EXPECT_EQ(view_->ViewOffsetX(), 300);
    EXPECT_EQ(view_->WindowToBitmapX(0), 300);
    EXPECT_EQ(view_->BitmapToWindowX(300), 0);
}

TEST_F(ViewTest, SameOffsetAnnouncesButDoesNotChange) {
    Setup(300, 200, 1000, 800);
    view_->SetViewOffsetX(40);
    std::vector<std::pair<int, double>> changing;
    int changes = 0;
    view_->OnViewChanging = [&](TObject*, int c, double v) { changing.push_back({c, v}); };
    view_->OnViewChange = [&](TObject*, int) { ++changes; };
    int paints = 0;
    view_->OnPaint = [&](TObject*) { ++paints; };
    view_->SetViewOffsetX(40);
    EXPECT_EQ(paints, 0);
    ASSERT_EQ(changing.size(), 1u);
    EXPECT_EQ(changing[0].first, 0);
    EXPECT_EQ(changing[0].second, 40);
    EXPECT_EQ(changes, 0);
    view_->SetViewOffsetX(41);
    EXPECT_EQ(changes, 1);
}

TEST_F(ViewTest, ZeroZoomOnlyAnnounces) {
    Setup(300, 200, 100, 50);
    std::vector<std::pair<int, double>> changing;
    int finished = 0, changes = 0;
    view_->OnViewChanging = [&](TObject*, int c, double v) { changing.push_back({c, v}); };
    view_->OnFinishSmoothTask = [&](TObject*, TVLSmoothTask t) {
        EXPECT_EQ(t, vlstScroll);
        ++finished;
    };
    view_->OnViewChange = [&](TObject*, int) { ++changes; };
    view_->SetZoom(0);
    ASSERT_EQ(changing.size(), 1u);
    EXPECT_EQ(changing[0].first, 2);
    EXPECT_EQ(changing[0].second, 0);
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(view_->Zoom(), 100);
}

// The zoom is bounded so that the zoomed image stays within 2^22 pixels a
// side; a request beyond is clamped and still announced as requested.
TEST_F(ViewTest, ZoomIsBoundedAndAnnouncedAsRequested) {
    Setup(300, 200, 1000, 10);
    double announced = 0;
    view_->OnViewChanging = [&](TObject*, int c, double v) {
        if (c == 2) announced = v;
    };
    view_->SetZoom(1e12);
    EXPECT_EQ(announced, 1e12);
    const double maxZoom = double(TVelloraView::kMaxZoomedExtent) * 100.0 / 1000;
    ASSERT_DOUBLE_EQ(TVelloraView::MaxZoomFor(1000, 10), maxZoom);
    EXPECT_DOUBLE_EQ(view_->Zoom(), maxZoom);
    EXPECT_LE(view_->ZoomedImageWidth(), TVelloraView::kMaxZoomedExtent);
    // The offsets and conversions stay finite at the bound.
    view_->SetViewOffsets(INT32_MAX, 0);
    EXPECT_GT(view_->ViewOffsetX(), 0);
    EXPECT_LT(view_->ViewOffsetX(), 2 * TVelloraView::kMaxZoomedExtent);
    view_->SetZoom(1e-9);
    EXPECT_DOUBLE_EQ(view_->Zoom(), TVelloraView::kMinZoom);
}

// At zoom 300 every bitmap column covers three window columns.
TEST_F(ViewTest, MagnifiedColumnsCoverThreeWindowColumns) {
    Setup(300, 200, 50, 30);
    view_->SetImageHorizAlign(vlhaLeft);
    view_->SetImageVertAlign(vlvaTop);
    view_->SetZoom(300);
    for (int c = 0; c < 50; ++c) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(view_->WindowToBitmapX(3 * c + k), c);
        EXPECT_EQ(view_->BitmapToWindowX(c), 3 * c);
    }
}

// Window -> bitmap -> window round trips: every bitmap column maps to a
// window column that maps back to it, at 100, 150 and 33.3 %; at 33.3 % a
// window column maps back to the first column that is drawn there.
TEST_F(ViewTest, RoundTripsAtSeveralZooms) {
    Setup(280, 180, 600, 400);
    for (double z : {100.0, 150.0, 33.3}) {
        SCOPED_TRACE(z);
        view_->SetZoom(z);
        view_->SetViewOffsets(37, 21);
        const int x0 = view_->ImageOriginX(), y0 = view_->ImageOriginY();
        for (int x = x0; x < x0 + view_->VisibleImageWidth(); ++x) {
            const int b = view_->WindowToBitmapX(x);
            const int w = view_->BitmapToWindowX(b);
            EXPECT_LE(w, x);
            EXPECT_EQ(view_->WindowToBitmapX(w), b);
        }
        for (int y = y0; y < y0 + view_->VisibleImageHeight(); ++y) {
            const int b = view_->WindowToBitmapY(y);
            EXPECT_EQ(view_->WindowToBitmapY(view_->BitmapToWindowY(b)), b);
        }
        if (z >= 100) {
            const int first = view_->WindowToBitmapX(x0);
            for (int b = first; b < first + 20; ++b)
                EXPECT_EQ(view_->WindowToBitmapX(view_->BitmapToWindowX(b)), b);
        }
    }
}

// What is drawn agrees with the conversions: each window pixel inside the
// image shows exactly the bitmap pixel WindowToBitmapX/Y report for it.
TEST_F(ViewTest, PaintedPixelsAgreeWithConversions) {
    Setup(160, 120, 300, 260);
    CodedImage(300, 260);
    for (double z : {100.0, 33.0, 300.0, 137.5}) {
        SCOPED_TRACE(z);
        view_->SetZoom(z);
        view_->SetViewOffsets(23, 11);
        TVLHeadless::ProcessMessages();
        const int x0 = view_->ImageOriginX(), y0 = view_->ImageOriginY();
        for (int y = y0; y < y0 + view_->VisibleImageHeight(); y += 3)
            for (int x = x0; x < x0 + view_->VisibleImageWidth(); ++x) {
                const int bx = view_->WindowToBitmapX(x), by = view_->WindowToBitmapY(y);
                ASSERT_EQ(Pixel(x, y), Coded(bx, by)) << "window " << x << "," << y;
            }
    }
}

// ZoomAt with center false keeps the bitmap point under the mouse within one
// zoomed pixel; with center true the point moves to the window centre.
TEST_F(ViewTest, ZoomAtKeepsThePointUnderTheMouse) {
    Setup(300, 200, 1000, 800);
    view_->SetViewOffsets(200, 150);
    const int mx = 70, my = 50;
    const int bx = view_->WindowToBitmapX(mx), by = view_->WindowToBitmapY(my);
    for (double z : {250.0, 108.0, 400.0}) {
        view_->ZoomAt(mx, my, z, false);
        EXPECT_NEAR(view_->WindowToBitmapX(mx), bx, 1.0) << z;
        EXPECT_NEAR(view_->WindowToBitmapY(my), by, 1.0) << z;
    }
    view_->ZoomAt(mx, my, 200, true);
    EXPECT_NEAR(view_->WindowToBitmapX(view_->DrawAreaWidth() / 2), bx, 1.0);
    EXPECT_NEAR(view_->WindowToBitmapY(view_->DrawAreaHeight() / 2), by, 1.0);
}

// The zoom keeps the bitmap point at the window centre.
TEST_F(ViewTest, ZoomKeepsTheCentre) {
    Setup(300, 200, 1000, 800);
    view_->SetViewOffsets(300, 200);
    const int cx = view_->WindowToBitmapX(view_->DrawAreaWidth() / 2);
    view_->SetZoom(200);
    EXPECT_NEAR(view_->WindowToBitmapX(view_->DrawAreaWidth() / 2), cx, 1.0);
}

// Scroll bars appear only when the zoomed image does not fit, and a bar
// that appears costs exactly one more Update pass.
TEST_F(ViewTest, ScrollBarsOnlyWhenTheImageDoesNotFit) {
    Setup(300, 200, 250, 150);
    EXPECT_FALSE(view_->HorzScrollBarShown());
    EXPECT_FALSE(view_->VertScrollBarShown());
    const int before = view_->UpdateRuns();
    view_->SetZoom(200);
    EXPECT_TRUE(view_->HorzScrollBarShown());
    EXPECT_TRUE(view_->VertScrollBarShown());
    EXPECT_EQ(view_->DrawAreaWidth(), 283);
    // Two Updates of the zoom setter, one extra pass for the bars.
    EXPECT_EQ(view_->UpdateRuns() - before, 3);
    // Scale: (client + maxX) / 65536 window pixels per unit.
    int mx, my;
    view_->GetMaxViewOffsets(mx, my);
    EXPECT_DOUBLE_EQ(view_->ScrollBarScaleX(), (283.0 + mx) / 65536.0);
    view_->SetZoom(50);
    EXPECT_FALSE(view_->HorzScrollBarShown());
    EXPECT_FALSE(view_->VertScrollBarShown());
}

// Shown scroll bars go away when the image shrinks to the control's size.
TEST_F(ViewTest, ScrollBarsLeaveWhenTheImageFitsAgain) {
    Setup(100, 100, 300, 300);
    EXPECT_TRUE(view_->HorzScrollBarShown());
    view_->VLBitmap()->Allocate(100, 100, vl24RGB);
    view_->Update();
    EXPECT_FALSE(view_->HorzScrollBarShown());
    EXPECT_FALSE(view_->VertScrollBarShown());
    EXPECT_EQ(view_->DrawAreaWidth(), 100);
}

TEST_F(ViewTest, FitToWindow) {
    Setup(300, 200, 600, 100);
    view_->FitToWindow(true);
    // min(300 / 6, 200 / 1) = 50 %.
    EXPECT_DOUBLE_EQ(view_->Zoom(), 50);
    Setup(300, 200, 60, 40);
    view_->FitToWindow(false);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 100);
    view_->FitToWindow(true);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 500);
}

TEST_F(ViewTest, EmptyImageHasNoTablesAndZeroOffsets) {
    Setup(300, 200, 0, 0);
    int mx = -1, my = -1;
    view_->GetMaxViewOffsets(mx, my);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(my, 0);
    EXPECT_FALSE(view_->CoordTableX().Exists());
    EXPECT_EQ(view_->VisibleImageWidth(), 0);
}

TEST_F(ViewTest, ChangeListeners) {
    std::vector<int> calls;
    auto* a = view_->AddChangeListener(
        [&](void* d, TVLView*, int c) { calls.push_back(c * 10 + *(int*)d); }, new int(1));
    int two = 2;
    view_->AddChangeListener([&](void* d, TVLView*, int c) { calls.push_back(c * 10 + *(int*)d); },
                             &two);
    view_->NotifyChangeListeners();
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    delete static_cast<int*>(a->Data);
    view_->RemoveChangeListener(a);
    view_->RemoveChangeListener(nullptr);
    calls.clear();
    view_->NotifyChangeListeners();
    EXPECT_EQ(calls, (std::vector<int>{2}));
    calls.clear();
    delete form_; // the destructor tells the remaining listener with code 1
    form_ = nullptr;
    EXPECT_EQ(calls, (std::vector<int>{12}));
}

TEST_F(ViewTest, UpdateLockDefersUpdate) {
    Setup(300, 200, 100, 50);
    const int before = view_->UpdateRuns();
    view_->BeginUpdateLock();
    view_->Update();
    EXPECT_EQ(view_->UpdateRuns(), before);
    view_->EndUpdateLock();
    EXPECT_EQ(view_->UpdateRuns(), before + 1);
}

TEST_F(ViewTest, ZoomToSelection) {
    Setup(300, 200, 1000, 800);
    view_->SelectRectangle(100, 200, 150, 240);
    ASSERT_TRUE(view_->HasSelection());
    double announced = 0;
    view_->OnZoomIn = [&](TObject*, double& z) { announced = z; };
    view_->ZoomToSelection(true, true);
    // min(200 / 0.4, 300 / 0.5) = 500 %.
    EXPECT_DOUBLE_EQ(announced, 500);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 500);
    EXPECT_FALSE(view_->HasSelection());
    // The box is centred: its middle column is at the window centre.
    EXPECT_NEAR(view_->WindowToBitmapX(view_->DrawAreaWidth() / 2), 125, 1);
}

TEST_F(ViewTest, AutoFitShrinksLargeAndKeepsSmallImages) {
    Setup(300, 200, 600, 200);
    view_->SetAutoShrink(true);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 50); // min(300 / 6, 200 / 2)
    view_->VLBitmap()->Allocate(60, 40, vl24RGB);
    view_->Update();
    EXPECT_DOUBLE_EQ(view_->Zoom(), 100); // smaller: not stretched
    view_->SetAutoStretch(true);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 500);
    // The wheel does nothing while the view fits automatically.
    view_->SetAutoShrink(false);
    view_->SetAutoStretch(false);
    view_->SetAutoFit(true);
    TVLHeadless::Wheel(view_, -120, 10, 10);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 500);
}

// Loading a larger image lowers a zoom that would now exceed the bound.
TEST_F(ViewTest, LargerImageLowersAnExcessiveZoom) {
    Setup(100, 100, 10, 10);
    view_->SetZoom(1e7);
    EXPECT_DOUBLE_EQ(view_->Zoom(), TVelloraView::MaxZoomFor(10, 10));
    view_->VLBitmap()->Allocate(2000, 10, vl24RGB);
    view_->Update();
    EXPECT_DOUBLE_EQ(view_->Zoom(), TVelloraView::MaxZoomFor(2000, 10));
    EXPECT_LE(view_->ZoomedImageWidth(), TVelloraView::kMaxZoomedExtent);
}

// A navigator shows this view's image with a rectangle for the visible part;
// moving the rectangle scrolls this view.
TEST_F(ViewTest, NavigatorFollowsAndScrolls) {
    Setup(300, 200, 1000, 800);
    auto* nav = new TVelloraView(form_);
    nav->SetParent(form_);
    nav->SetBorderStyle(bsNone);
    nav->SetBounds(400, 0, 100, 80);
    view_->SetNavigator(nav);
    EXPECT_EQ(nav->VLBitmap(), view_->VLBitmap());
    EXPECT_TRUE(nav->AutoFit());
    EXPECT_DOUBLE_EQ(nav->Zoom(), 10); // min(100 / 10, 80 / 8)
    view_->SetViewOffsets(100, 50);
    // Visible: bitmap 100..383 x 50..233, at navigator scale 1 (same image).
    const TRect box = nav->SelectionBox();
    EXPECT_EQ(box, TRect(100, 50, 383, 233));
    // Moving the rectangle scrolls the view.
    nav->SelectRectangle(300, 200, 583, 383);
    nav->OnSelectionChanging(nav);
    EXPECT_EQ(view_->ViewOffsetX(), 300);
    EXPECT_EQ(view_->ViewOffsetY(), 200);
    // With option bit 2 the navigator darkens the picture outside it.
    view_->SetNavigator(nav, 2);
    view_->SetViewOffsets(0, 0);
    TVLHeadless::ProcessMessages();
    const int inX = nav->BitmapToWindowX(50), inY = nav->BitmapToWindowY(50);
    const int outX = nav->BitmapToWindowX(900), outY = nav->BitmapToWindowY(700);
    EXPECT_EQ(TVLHeadless::PixelAt(nav, inX, inY), clWhite);
    EXPECT_EQ(TVLHeadless::PixelAt(nav, outX, outY), TColor(0x00696969)); // 255 x 105 / 255 = 105
    // Destroying the navigator clears the link.
    delete nav;
    EXPECT_EQ(view_->Navigator(), nullptr);
    view_->SetViewOffsets(10, 10);
}

// A navigator keeps a picture of its own when the link ends, even when the
// view's current layer changed since the link was made: the shared bitmap
// goes away with the view.
TEST_F(ViewTest, NavigatorKeepsItsPictureAfterTheViewChangedLayers) {
    Setup(300, 200, 100, 80, clRed);
    auto* nav = new TVelloraView(form_);
    nav->SetParent(form_);
    nav->SetBorderStyle(bsNone);
    nav->SetBounds(400, 0, 100, 80);
    view_->SetNavigator(nav);
    view_->AddLayerSized(20, 20, vl24RGB, 5, 5);
    view_->SetCurrentLayerIndex(1);
    delete view_;
    view_ = nullptr;
    ASSERT_NE(nav->VLBitmap(), nullptr);
    EXPECT_EQ(nav->VLBitmap()->Width(), 100);
    nav->Update();
    nav->Repaint();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(TVLHeadless::PixelAt(nav, 50, 40), clRed);
}

// The navigator shares the bitmap of the view's current layer. When that
// layer is removed, or its bitmap replaced, the navigator goes on with the
// view's image as it is now instead of the freed bitmap.
TEST_F(ViewTest, NavigatorSurvivesTheLossOfItsSharedBitmap) {
    enum How {
        RemoveCurrent,
        RemoveBelow,
        ReplaceBitmap,
        Clear,
        LinkThenRemove,
        AssignOneLayer,
        LoadOneLayer,
        Release
    };
    // A one-layer view whose picture replaces the layers by assignment or
    // through a layers stream.
    TVelloraView single(form_);
    single.VLBitmap()->Allocate(70, 60, vl24RGB);
    TMemoryStream oneLayer;
    single.LayersSaveToStream(&oneLayer, -2);
    for (How how : {RemoveCurrent, RemoveBelow, ReplaceBitmap, Clear, LinkThenRemove,
                    AssignOneLayer, LoadOneLayer, Release}) {
        SCOPED_TRACE(int(how));
        view_->ClearLayers();
        Setup(300, 200, 100, 80, clRed);
        auto* nav = new TVelloraView(form_);
        nav->SetParent(form_);
        nav->SetBorderStyle(bsNone);
        nav->SetBounds(400, 0, 100, 80);
        if (how == LinkThenRemove) view_->SetNavigator(nav);
        view_->AddLayerSized(40, 30, vl24RGB, 5, 5);
        view_->SetCurrentLayerIndex(1);
        if (how != LinkThenRemove) view_->SetNavigator(nav);
        switch (how) {
        case RemoveCurrent:
        case LinkThenRemove:
            view_->RemoveLayer(1);
            break;
        case RemoveBelow:
            view_->RemoveLayer(0);
            break;
        case ReplaceBitmap: {
            auto* b = new TVLBitmap();
            b->Allocate(60, 50, vl24RGB);
            view_->Layer(1)->SetBitmap(b, true);
            EXPECT_EQ(nav->VLBitmap(), b);
            break;
        }
        case Clear:
            view_->ClearLayers();
            break;
        case AssignOneLayer:
            view_->AssignFrom(&single);
            break;
        case LoadOneLayer:
            oneLayer.SetPosition(0);
            ASSERT_TRUE(view_->LayersLoadFromStream(&oneLayer));
            break;
        case Release:
            // The caller frees the bitmap it was handed at once.
            view_->Layer(1)->ReleaseBitmap();
            break;
        }
        EXPECT_EQ(nav->VLBitmap(), view_->VLBitmap());
        view_->Repaint();
        nav->Repaint();
        TVLHeadless::ProcessMessages();
        EXPECT_EQ(nav->VLBitmap()->Width(), view_->VLBitmap()->Width());
        view_->SetNavigator(nullptr);
        delete nav;
    }
}

// The navigator draws its rectangle over the picture and the mouse drags it:
// a drag inside moves it and scrolls the view; a press outside centres it on
// the press; it never leaves the image.
TEST_F(ViewTest, NavigatorRectangleIsDrawnAndDragged) {
    Setup(300, 200, 1000, 800, clRed);
    auto* nav = new TVelloraView(form_);
    nav->SetParent(form_);
    nav->SetBorderStyle(bsNone);
    nav->SetBounds(400, 0, 100, 80);
    view_->SetNavigator(nav);
    ASSERT_DOUBLE_EQ(nav->Zoom(), 10);
    view_->SetViewOffsets(100, 50);
    TVLHeadless::ProcessMessages();
    ASSERT_EQ(nav->SelectionBox(), TRect(100, 50, 383, 233));
    // In navigator pixels (10 %) the rectangle spans 10..37 x 5..22. It is the
    // navigator's rectangle selection, so its edges carry the outline's black
    // and white dashes (both colours on every edge, nothing else); inside and
    // outside is the picture.
    auto dashed = [&](auto pixelAt, int from, int to) {
        bool black = false, white = false;
        for (int i = from; i <= to; ++i) {
            const TColor c = pixelAt(i);
            if (c == clBlack) black = true;
            else if (c == clWhite) white = true;
            else return false;
        }
        return black && white;
    };
    EXPECT_TRUE(dashed([&](int x) { return TVLHeadless::PixelAt(nav, x, 5); }, 10, 37));
    EXPECT_TRUE(dashed([&](int x) { return TVLHeadless::PixelAt(nav, x, 22); }, 10, 37));
    EXPECT_TRUE(dashed([&](int y) { return TVLHeadless::PixelAt(nav, 10, y); }, 5, 22));
    EXPECT_TRUE(dashed([&](int y) { return TVLHeadless::PixelAt(nav, 37, y); }, 5, 22));
    for (TPoint p : {TPoint{20, 15}, TPoint{60, 40}, TPoint{20, 4}, TPoint{38, 15}, TPoint{20, 23}})
        EXPECT_EQ(TVLHeadless::PixelAt(nav, p.X, p.Y), clRed) << p.X << "," << p.Y;

    // Dragging from inside by (20, 10) navigator pixels moves it by 200 x 100
    // image pixels, and the view with it.
    TVLHeadless::Drag(nav, TPoint{20, 15}, nav, TPoint{40, 25});
    EXPECT_EQ(view_->ViewOffsetX(), 300);
    EXPECT_EQ(view_->ViewOffsetY(), 150);
    EXPECT_EQ(nav->SelectionBox(), TRect(300, 150, 583, 333));
    TVLHeadless::ProcessMessages();
    EXPECT_TRUE(dashed([&](int x) { return TVLHeadless::PixelAt(nav, x, 15); }, 30, 57));
    EXPECT_EQ(TVLHeadless::PixelAt(nav, 12, 5), clRed) << "the old edge is gone";

    // A click outside centres the rectangle (283 x 183) on it.
    TVLHeadless::Click(nav, 80, 60);
    EXPECT_EQ(view_->ViewOffsetX(), 800 - 141);
    EXPECT_EQ(view_->ViewOffsetY(), 600 - 91);

    // Dragged past the image's corner, it stops at the image's edges.
    TVLHeadless::Drag(nav, TPoint{80, 60}, nav, TPoint{200, 200});
    EXPECT_EQ(nav->SelectionBox(), TRect(1000 - 283, 800 - 183, 1000, 800));
    EXPECT_EQ(view_->ViewOffsetX(), 1000 - 283);
    EXPECT_EQ(view_->ViewOffsetY(), 800 - 183);
    delete nav;
}
