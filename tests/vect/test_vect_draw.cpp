// Object drawing, checked on pixels. Most tests draw into a plain 24-bit
// picture at 1:1 (DrawObjects with ToImage), which is exact; the zoom tests
// paint through the view on the headless backend.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "bitmap/vlbitmap.h"
#include "common/color.h"
#include "common/settings.h"
#include "platform/forms/forms.h"
#include "platform/forms/framebuffer.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"

namespace {

class VectDraw : public ::testing::Test {
  protected:
    void SetUp() override {
        TVLHeadless::Use();
        form = std::make_unique<TForm>(nullptr);
        form->SetClientSize(240, 200);
        v = new TVelloraVect(form.get());
        v->SetParent(form.get());
        v->SetBounds(0, 0, 240, 200);
        // Exact pixels: no anti-aliasing unless a test asks for it.
        v->SetObjAntialias(false);
        target = std::make_unique<TVLBitmap>(200, 160, vl24RGB);
        Fill(target.get(), clWhite);
    }
    void TearDown() override {
        v = nullptr;
        form.reset();
    }

    static void Fill(TVLBitmap* b, TColor c) {
        for (int y = 0; y < b->Height(); ++y)
            for (int x = 0; x < b->Width(); ++x)
                b->SetPixel24(
                    x, y,
                    TRGB{uint8_t(GetBValue(c)), uint8_t(GetGValue(c)), uint8_t(GetRValue(c))});
    }
    static TColor At(TVLBitmap* b, int x, int y) {
        TRGB p = b->Pixel24(x, y);
        return RGBColor(p.r, p.g, p.b);
    }
    static bool Dark(TColor c) { return GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128; }

    // A new object from the template with the given kind and box.
    int32_t Add(TVLVObjectKind kind, int x1, int y1, int x2, int y2) {
        v->SetObjKind(VLV_TEMPLATE_OBJECT, kind);
        v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(x1, y1, x2, y2));
        v->SetObjPenColor(VLV_TEMPLATE_OBJECT, clBlack);
        return v->AddNewObject(false);
    }
    void DrawAll() { v->DrawObjects(true, target.get(), false, -1, VLV_ALL_OBJECTS, false); }

    std::unique_ptr<TForm> form;
    TVelloraVect* v = nullptr;
    std::unique_ptr<TVLBitmap> target;
};

} // namespace

TEST_F(VectDraw, BoxOutlineAndFill) {
    int32_t h = Add(vlkBox, 10, 10, 30, 20);
    v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
    v->SetObjBrushColor(h, clRed);
    DrawAll();
    EXPECT_EQ(At(target.get(), 10, 10), clBlack);
    EXPECT_EQ(At(target.get(), 30, 20), clBlack); // the box includes X2, Y2
    EXPECT_EQ(At(target.get(), 20, 15), clRed);
    EXPECT_EQ(At(target.get(), 31, 15), clWhite);
    EXPECT_EQ(At(target.get(), 20, 21), clWhite);
    const TVLVObjectRecord& r = *v->GetObjectRecord(h);
    EXPECT_EQ(r.DrawnBounds, TRect(10, 10, 30, 20));
    EXPECT_EQ(r.DrawnPenWidth, 1);
}

TEST_F(VectDraw, ArrowHeads) {
    // A horizontal line with end shapes of width 10 and length 20.
    struct Case {
        uint8_t shape;
        TPoint in, out;
    } cases[] = {
        // Shape 2: (90, 25), (90, 15), (110, 20): wide at x = 90.
        {2, {93, 23}, {107, 23}},
        // Shape 1: (110, 25), (110, 15), (90, 20): wide at x = 110.
        {1, {107, 23}, {93, 23}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        Fill(target.get(), clWhite);
        v->RemoveAllObjects();
        int32_t h = Add(vlkLine, 10, 20, 110, 20);
        v->SetObjLineEndShape(h, c.shape);
        v->SetObjBrushColor(h, clBlue);
        v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
        DrawAll();
        EXPECT_NE(At(target.get(), c.in.X, c.in.Y), clWhite);
        EXPECT_EQ(At(target.get(), c.out.X, c.out.Y), clWhite);
        const TRect b = v->GetObjectRecord(h)->DrawnBounds;
        EXPECT_EQ(b.Top, 15);
        EXPECT_EQ(b.Bottom, 25);
        EXPECT_EQ(b.Right, 110);
    }
}

TEST_F(VectDraw, HighlighterAndsWithThePaper) {
    // Black "text" on white paper.
    for (int x = 20; x < 40; ++x) target->SetPixel24(x, 30, TRGB{0, 0, 0});
    int32_t h = Add(vlkBox, 10, 20, 60, 40);
    v->SetObjHighlight(h, true);
    v->SetObjPenWidth(h, 5);
    v->SetObjBrushColor(h, clYellow);
    DrawAll();
    EXPECT_EQ(At(target.get(), 30, 30), clBlack);
    EXPECT_EQ(At(target.get(), 30, 25), clYellow);
    EXPECT_EQ(At(target.get(), 60, 40), clYellow);
    EXPECT_EQ(At(target.get(), 61, 40), clWhite);
    EXPECT_EQ(v->ObjPenWidth(h), 1);
}

TEST_F(VectDraw, TransparencyShowsTheImageThrough) {
    Fill(target.get(), clRed);
    int32_t h = Add(vlkBox, 10, 10, 50, 50);
    v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
    v->SetObjBrushColor(h, clWhite);
    v->SetObjTransparency(h, 128);
    DrawAll();
    TColor c = At(target.get(), 30, 30);
    EXPECT_EQ(GetRValue(c), 255);
    EXPECT_NEAR(GetGValue(c), 128, 3);
    EXPECT_NEAR(GetBValue(c), 128, 3);
    EXPECT_EQ(At(target.get(), 60, 60), clRed);

    v->SetObjTransparency(h, 255);
    Fill(target.get(), clRed);
    DrawAll();
    EXPECT_EQ(At(target.get(), 30, 30), clWhite);
}

TEST_F(VectDraw, SoftShadowDarkensBesideTheObject) {
    int32_t h = Add(vlkBox, 20, 20, 60, 60);
    v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
    v->SetObjBrushColor(h, clBlue);
    TVLVSoftShadow s;
    s.Enabled = true;
    s.OffsetX = 6;
    s.OffsetY = 6;
    s.Radius = 2;
    v->SetObjSoftShadow(h, s);
    DrawAll();
    EXPECT_EQ(At(target.get(), 40, 40), clBlue);
    // Right of and below the box the shadow darkens the white paper; far
    // away nothing changes.
    EXPECT_LT(GetRValue(At(target.get(), 63, 40)), 250);
    EXPECT_LT(GetRValue(At(target.get(), 40, 63)), 250);
    EXPECT_EQ(At(target.get(), 150, 150), clWhite);
    EXPECT_EQ(At(target.get(), 14, 40), clWhite);
}

TEST_F(VectDraw, PictureWithBorder) {
    TVLBitmap pic(4, 4, vl24RGB);
    Fill(&pic, clLime);
    int32_t h = Add(vlkBitmap, 10, 10, 29, 29);
    v->SetObjBitmap(h, &pic);
    v->SetObjBitmapBorder(h, true);
    v->SetObjPenWidth(h, 2);
    v->SetObjPenColor(h, clBlue);
    DrawAll();
    EXPECT_EQ(At(target.get(), 10, 20), clBlue);
    EXPECT_EQ(At(target.get(), 11, 20), clBlue);
    EXPECT_EQ(At(target.get(), 29, 29), clBlue);
    EXPECT_EQ(At(target.get(), 28, 28), clBlue);
    EXPECT_EQ(At(target.get(), 20, 20), clLime);
    EXPECT_EQ(At(target.get(), 30, 20), clWhite);

    // No picture: nothing drawn, no error.
    v->SetObjBitmap(h, nullptr);
    v->SetObjBitmapBorder(h, false);
    Fill(target.get(), clWhite);
    DrawAll();
    EXPECT_EQ(At(target.get(), 20, 20), clWhite);
}

TEST_F(VectDraw, GraduatedRulerTicks) {
    // Inches at 96 dpi: a tick every 9.6 pixels, a whole inch every 96.
    int32_t h = Add(vlkRuler, 10, 60, 150, 60);
    v->SetObjRulerType(h, 0);
    v->SetObjRulerUnit(h, vluINCHES);
    DrawAll();
    struct Case {
        int x, halfLength;
    } cases[] = {{10, 12}, {19, 6}, {29, 6}, {58, 8}, {106, 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EXPECT_TRUE(Dark(At(target.get(), c.x, 60 - c.halfLength)));
        EXPECT_FALSE(Dark(At(target.get(), c.x, 60 - c.halfLength - 1)));
    }
}

TEST_F(VectDraw, RulersNeverWalkEndlessTicks) {
    struct Case {
        const char* name;
        TVLUnits unit;
        double scale;
    } cases[] = {
        {"nanometers", vluNANOMETERS, 1.0},
        {"pixels", vluPIXELS, 1.0},
        {"zero scale", vluINCHES, 0.0},
        {"NaN scale", vluINCHES, std::numeric_limits<double>::quiet_NaN()},
        {"infinite scale", vluINCHES, std::numeric_limits<double>::infinity()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(target.get(), clWhite);
        v->RemoveAllObjects();
        v->SetUnitScale(c.scale);
        int32_t h = Add(vlkRuler, 10, 60, 150, 60);
        v->SetObjRulerType(h, 0);
        v->SetObjRulerUnit(h, c.unit);
        DrawAll();
        EXPECT_TRUE(Dark(At(target.get(), 80, 60))); // the line itself is drawn
    }
    v->SetUnitScale(1.0);
}

TEST_F(VectDraw, LineLabelBoxPlacement) {
    struct Case {
        TPoint a, b;
        bool rightBelow;
    } cases[] = {{{50, 40}, {150, 90}, true}, {{150, 90}, {50, 40}, false}};
    for (const Case& c : cases) {
        v->RemoveAllObjects();
        int32_t h = Add(vlkLineLabel, c.a.X, c.a.Y, c.b.X, c.b.Y);
        v->SetObjText(h, u"Lbl");
        Fill(target.get(), clWhite);
        DrawAll();
        const TRect lb = v->GetObjectRecord(h)->LabelBox;
        ASSERT_GT(lb.Width(), 0);
        ASSERT_GT(lb.Height(), 0);
        if (c.rightBelow) {
            EXPECT_EQ(lb.Left, c.b.X);
            EXPECT_EQ(lb.Top, c.b.Y);
        } else {
            EXPECT_EQ(lb.Right, c.b.X);
            EXPECT_EQ(lb.Bottom, c.b.Y);
        }
        // The label box is outlined in the pen colour.
        EXPECT_TRUE(Dark(At(target.get(), lb.Left, (lb.Top + lb.Bottom) / 2)));
        EXPECT_TRUE(Dark(At(target.get(), lb.Right, (lb.Top + lb.Bottom) / 2)));
    }
}

TEST_F(VectDraw, FramedTextFitsItsBox) {
    int32_t h = Add(vlkText, 20, 30, 21, 31);
    v->SetObjText(h, u"Wide WWW");
    v->FitObjectToText(h);
    const TRect box = v->ObjRect(h);
    DrawAll();
    // The frame starts on the box's left and top edges.
    EXPECT_TRUE(Dark(At(target.get(), box.Left, box.Top + 3)));
    EXPECT_TRUE(Dark(At(target.get(), box.Left + 5, box.Top)));
    // The last glyph is not cut: some ink lies in the last columns of the
    // fitted box, and the frame closes beyond them.
    int ink = 0;
    for (int y = box.Top + 2; y < box.Bottom - 1; ++y)
        for (int x = box.Right - 6; x < box.Right; ++x) ink += Dark(At(target.get(), x, y));
    EXPECT_GT(ink, 0);
    int frameRight = -1;
    for (int x = box.Right; x < box.Right + 8; ++x)
        if (Dark(At(target.get(), x, box.Top))) frameRight = x;
    EXPECT_GE(frameRight, box.Right);
    // Nothing beyond the frame.
    for (int y = 0; y < target->Height(); ++y)
        EXPECT_FALSE(Dark(At(target.get(), frameRight + 1, y)));
}

TEST_F(VectDraw, InvisibleAndEmptyObjectsDrawNothing) {
    int32_t a = Add(vlkBox, 10, 10, 30, 30);
    v->SetObjStyle(a, TVLVObjectStyle{vlvsSelectable});
    // A memo may have no text at all; it draws nothing then.
    Add(vlkMemo, 40, 40, 80, 60);
    int32_t p = Add(vlkPolyline, 0, 0, 0, 0);
    v->AddPolylinePoint(p, 100, 100);
    v->AddPolylinePoint(p, 100, 100);
    DrawAll();
    for (int y = 0; y < target->Height(); ++y)
        for (int x = 0; x < target->Width(); ++x) ASSERT_EQ(At(target.get(), x, y), clWhite);
}

TEST_F(VectDraw, ZoomMovesObjectsWithTheImage) {
    form->Show();
    TVLBitmap* img = v->VLBitmap();
    img->Allocate(100, 80, vl24RGB);
    Fill(img, clWhite);
    v->Update();
    int32_t h = Add(vlkBox, 20, 20, 30, 30);
    v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
    v->SetObjBrushColor(h, clBlack);
    v->SetObjPenWidth(h, 3);
    for (double zoom : {50.0, 100.0, 200.0}) {
        SCOPED_TRACE(zoom);
        v->SetZoom(zoom);
        v->SetViewOffsets(0, 0);
        v->Update();
        TVLHeadless::ProcessMessages();
        const int cx = v->BitmapToWindowX(25), cy = v->BitmapToWindowY(25);
        EXPECT_TRUE(Dark(TVLHeadless::PixelAt(v, cx, cy)));
        const int ox = v->BitmapToWindowX(40), oy = v->BitmapToWindowY(40);
        EXPECT_FALSE(Dark(TVLHeadless::PixelAt(v, ox, oy)));
        // Pen widths follow the zoom: ceiling(max(zoom * 3, 1)).
        EXPECT_EQ(v->GetObjectRecord(h)->DrawnPenWidth,
                  static_cast<int>(std::ceil(std::max(zoom / 100 * 3, 1.0))));
    }
    v->SetZoomObjectsWidth(false);
    v->SetZoom(200);
    v->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(v->GetObjectRecord(h)->DrawnPenWidth, 3);
}

TEST_F(VectDraw, AngleArmsOutsideTheBoxAreNotCulled) {
    form->Show();
    TVLBitmap* img = v->VLBitmap();
    img->Allocate(200, 160, vl24RGB);
    Fill(img, clWhite);
    v->Update();
    // The box lies outside the image, the arms inside it.
    int32_t h = Add(vlkAngle, -500, -500, -490, -490);
    v->SetObjAnglePoint(h, 0, TPoint(150, 40));
    v->SetObjAnglePoint(h, 1, TPoint(40, 40));
    v->SetObjAnglePoint(h, 2, TPoint(40, 140));
    v->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_GT(v->DrawnObjectsCount(), 0);
    EXPECT_TRUE(Dark(TVLHeadless::PixelAt(v, v->BitmapToWindowX(100), v->BitmapToWindowY(40))));
}

TEST_F(VectDraw, AngleAndRulerMeasures) {
    const TPoint right[3] = {{100, 0}, {0, 0}, {0, 100}};
    const TPoint swapped[3] = {{0, 100}, {0, 0}, {100, 0}};
    EXPECT_NEAR(TVelloraVect::AngleDegrees(right), 270.0, 1e-9);
    EXPECT_NEAR(TVelloraVect::AngleDegrees(swapped), 90.0, 1e-9);

    int32_t h = Add(vlkRuler, 10, 10, 110, 10);
    v->SetObjRulerUnit(h, vluPIXELS);
    EXPECT_EQ(v->RulerLabel(*v->GetObjectRecord(h)), u"100.00 pixels");
    v->SetFloatDigits(0);
    EXPECT_EQ(v->RulerLabel(*v->GetObjectRecord(h)), u"100 pixels");
    v->SetObjRulerUnit(h, vluINCHES);
    v->SetFloatDigits(3);
    EXPECT_EQ(v->RulerLabel(*v->GetObjectRecord(h)), u"1.042 inches");
}

TEST_F(VectDraw, OutlineKindsDrawOnTheirGeometry) {
    // Each kind, alone on white paper: a point that must be inked and one
    // that must stay white.
    struct Case {
        const char* name;
        TVLVObjectKind kind;
        TRect box;
        TPoint ink, blank;
    } cases[] = {
        {"ellipse", vlkEllipse, {20, 20, 120, 80}, {70, 20}, {22, 22}},
        // From 0 to pi: the canvas runs counter-clockwise on screen from the
        // right end to the left end, over the top.
        {"arc", vlkArc, {20, 20, 120, 80}, {70, 20}, {70, 80}},
        {"line", vlkLine, {10, 10, 100, 100}, {55, 55}, {55, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(target.get(), clWhite);
        v->RemoveAllObjects();
        int32_t h = Add(c.kind, c.box.Left, c.box.Top, c.box.Right, c.box.Bottom);
        v->SetObjArcEndAngle(h, 3.141592653589793);
        DrawAll();
        EXPECT_TRUE(Dark(At(target.get(), c.ink.X, c.ink.Y)));
        EXPECT_EQ(At(target.get(), c.blank.X, c.blank.Y), clWhite);
    }
}

TEST_F(VectDraw, PolylinesOpenAndClosed) {
    int32_t h = Add(vlkPolyline, 0, 0, 0, 0);
    v->ClearPolylinePoints(*v->GetObjectRecord(h));
    for (TPoint p : {TPoint{20, 20}, TPoint{120, 20}, TPoint{120, 100}})
        v->AddPolylinePoint(h, p.X, p.Y);
    DrawAll();
    EXPECT_TRUE(Dark(At(target.get(), 70, 20)));
    EXPECT_TRUE(Dark(At(target.get(), 120, 60)));
    EXPECT_FALSE(Dark(At(target.get(), 70, 60))); // the closing edge is not drawn
    const auto& cache = v->GetObjectRecord(h)->PolylineScreenCache;
    ASSERT_EQ(cache.size(), 3u);
    EXPECT_EQ(cache[1], TPoint(120, 20));

    v->SetObjPolylineClosed(h, true);
    Fill(target.get(), clWhite);
    DrawAll();
    EXPECT_TRUE(Dark(At(target.get(), 70, 60))); // the closing diagonal
}

TEST_F(VectDraw, TextBeingEditedShowsOnlyAFrame) {
    int32_t h = Add(vlkText, 20, 20, 100, 40);
    v->SetObjText(h, u"Hidden");
    v->SetTextEditHandle(h);
    DrawAll();
    EXPECT_TRUE(Dark(At(target.get(), 19, 30))); // the frame lies one pixel outside
    EXPECT_TRUE(Dark(At(target.get(), 100, 30)));
    int ink = 0;
    for (int y = 21; y < 40; ++y)
        for (int x = 21; x < 99; ++x) ink += Dark(At(target.get(), x, y));
    EXPECT_EQ(ink, 0);
    v->SetTextEditHandle(-1);
}

TEST_F(VectDraw, RotatedAutoSizedTextGrowsItsBounds) {
    int32_t h = Add(vlkText, 50, 10, 51, 11);
    v->SetObjText(h, u"Rotated text");
    TVLVLogFont f = *v->ObjLogFont(h);
    const TRect flat = v->ObjectBounds(*v->GetObjectRecord(h));
    v->SetObjTextAutoSize(h, true);
    const TRect straight = v->ObjectBounds(*v->GetObjectRecord(h));
    f.Escapement = 900;
    v->SetObjLogFont(h, f, clBlack);
    const TRect turned = v->ObjectBounds(*v->GetObjectRecord(h));
    // The bounds join the box with the drawn text; with auto size the box
    // grows to the text, and turning the text by 90 degrees swaps width and
    // height.
    EXPECT_GT(flat.Right, 51);
    EXPECT_GT(straight.Width(), straight.Height());
    EXPECT_NEAR(turned.Width(), straight.Height(), 1);
    EXPECT_NEAR(turned.Height(), straight.Width(), 1);
}

TEST_F(VectDraw, CurvedTextWalksItsPath) {
    int32_t h = Add(vlkText, 20, 40, 170, 40);
    v->SetObjText(h, u"ABC");
    v->SetObjPenStyle(h, VLV_PEN_CLEAR);
    v->SetObjCurvePoints(h, {{0, 0}, {1, 0}});
    DrawAll();
    // Three characters a step of trunc(150 / 3) = 50 apart from the start;
    // their ink lies around x = 20, 70 and 120 on the baseline.
    auto inkNear = [&](int cx) {
        int ink = 0;
        for (int y = 25; y < 45; ++y)
            for (int x = cx - 6; x <= cx + 6; ++x) ink += Dark(At(target.get(), x, y));
        return ink;
    };
    EXPECT_GT(inkNear(20), 0);
    EXPECT_GT(inkNear(70), 0);
    EXPECT_GT(inkNear(120), 0);
    EXPECT_EQ(inkNear(160), 0);
}

TEST_F(VectDraw, MemoIsLaidOutInsideItsBox) {
    int32_t h = Add(vlkMemo, 20, 20, 120, 70);
    v->SetObjText(h, u"Memo one\nand two");
    DrawAll();
    int inside = 0, outside = 0;
    for (int y = 0; y < target->Height(); ++y)
        for (int x = 0; x < target->Width(); ++x) {
            if (!Dark(At(target.get(), x, y))) continue;
            if (x >= 20 && x <= 121 && y >= 20 && y <= 71)
                ++inside;
            else
                ++outside;
        }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
}

TEST_F(VectDraw, CopyObjectsToImageMergesIntoAGreyImage) {
    TVLBitmap* img = v->VLBitmap();
    img->Allocate(60, 40, vl8g);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) img->ScanLine(y)[x] = 255;
    int32_t h = Add(vlkBox, 10, 10, 30, 20);
    v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
    v->SetObjBrushColor(h, clBlue);
    v->CopyObjectsToImage(VLV_ALL_OBJECTS, true, true);
    img = v->VLBitmap();
    ASSERT_EQ(img->PixelFormat(), vl24RGB);
    EXPECT_EQ(At(img, 20, 15), clBlue);
    EXPECT_TRUE(Dark(At(img, 10, 15)));
    EXPECT_EQ(At(img, 40, 30), clWhite);
    EXPECT_EQ(v->ObjectsCount(), 1); // the objects stay
}

TEST_F(VectDraw, ObjectsOfALayerLieBetweenItAndTheNextLayer) {
    form->Show();
    TVLBitmap* img = v->VLBitmap();
    img->Allocate(100, 80, vl24RGB);
    Fill(img, clWhite);
    // Layer 1 covers the right half in green.
    int l1 = v->AddLayerSized(50, 80, vl24RGB, 50, 0);
    Fill(v->Layer(l1)->Bitmap(), clLime);
    v->Update();
    // A red box across both halves, on layer 0.
    int32_t h = Add(vlkBox, 20, 30, 80, 50);
    v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
    v->SetObjBrushColor(h, clRed);
    v->SetObjLayer(h, 0);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(TVLHeadless::PixelAt(v, v->BitmapToWindowX(35), v->BitmapToWindowY(40)), clRed);
    EXPECT_EQ(TVLHeadless::PixelAt(v, v->BitmapToWindowX(65), v->BitmapToWindowY(40)), clLime);
}

TEST_F(VectDraw, SupersampledCopyWithoutTheAntialiasingService) {
    // Without the service, CopyObjectsToImage with anti-aliasing draws at
    // twice the size and reduces: a slanted line gets intermediate shades.
    const bool saved = VLSettings().UseGDIPlus;
    VLSettings().UseGDIPlus = false;
    auto shades = [&](bool antialias) {
        v->RemoveAllObjects();
        TVLBitmap* img = v->VLBitmap();
        img->Allocate(60, 40, vl24RGB);
        Fill(img, clWhite);
        Add(vlkLine, 5, 5, 55, 30);
        v->CopyObjectsToImage(VLV_ALL_OBJECTS, antialias, true);
        img = v->VLBitmap();
        int mid = 0, dark = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                const TColor c = At(img, x, y);
                if (c != clWhite && c != clBlack) ++mid;
                if (Dark(c)) ++dark;
            }
        return std::pair<int, int>(mid, dark);
    };
    const auto aa = shades(true);
    const auto plain = shades(false);
    VLSettings().UseGDIPlus = saved;
    EXPECT_GT(aa.first, 10);
    EXPECT_EQ(plain.first, 0);
    EXPECT_GT(plain.second, 40);
}

TEST_F(VectDraw, TextAlignmentsInAWideBox) {
    // Box 20..180; the frame is visible, so a flush text keeps a clearance
    // of round(zoom x (pen width + 1)) = 2 pixels from the frame's side.
    struct Case {
        uint8_t align;
        int inkFrom, inkTo; // where the ink must lie (inclusive)
    } cases[] = {{0, 22, 100}, {1, 100, 178}, {2, 60, 140}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.align));
        Fill(target.get(), clWhite);
        v->RemoveAllObjects();
        int32_t h = Add(vlkText, 20, 20, 180, 40);
        v->SetObjText(h, u"Short");
        v->SetObjTextAlign(h, c.align);
        DrawAll();
        int minX = 1000, maxX = -1;
        for (int y = 22; y < 39; ++y)
            for (int x = 22; x < 179; ++x)
                if (Dark(At(target.get(), x, y))) {
                    minX = std::min(minX, x);
                    maxX = std::max(maxX, x);
                }
        ASSERT_LE(minX, maxX);
        EXPECT_GE(minX, c.inkFrom);
        EXPECT_LE(maxX, c.inkTo);
        if (c.align == 0) {
            EXPECT_LE(minX, 24);
        }
        if (c.align == 1) {
            EXPECT_GE(maxX, 174);
        }
    }
}

// --- the composited route ---

namespace {

// Pixels of a box that are darker than the paper.
int InkIn(TVLBitmap* b, const TRect& box, int below = 200) {
    int ink = 0;
    for (int y = std::max(box.Top, 0); y <= std::min(box.Bottom, b->Height() - 1); ++y)
        for (int x = std::max(box.Left, 0); x <= std::min(box.Right, b->Width() - 1); ++x) {
            const TRGB p = b->PixelRGB(x, y);
            if (p.r < below || p.g < below || p.b < below) ++ink;
        }
    return ink;
}

// Gives every character of a memo one format of its own.
void FormatEveryCharacter(TVelloraVect* v, int32_t h, int height, TColor color) {
    TVLVObjectRecord& r = *v->GetObjectRecord(h);
    const int n = static_cast<int>(r.Text->size());
    TVLCharFormat f;
    f.SetName("Arial");
    f.FontHeight = height;
    f.FontColor = static_cast<int32_t>(color);
    f.BackColor = static_cast<int32_t>(clWhite);
    f.RefCount = n;
    r.MemoCharFormats.assign(1, f);
    r.MemoCharFormatIndex.assign(size_t(n), 0);
}

TVLVSoftShadow Shadow() {
    TVLVSoftShadow s;
    s.Enabled = true;
    s.OffsetX = 4;
    s.OffsetY = 4;
    s.Radius = 1;
    return s;
}

} // namespace

TEST_F(VectDraw, MemosDrawOnTheCompositedRoute) {
    struct Case {
        const char* name;
        int transparency;
        bool shadow;
        uint8_t blend;
    } cases[] = {
        {"half transparent", 128, false, 0},
        {"shadowed", 255, true, 0},
        {"darkening", 255, false, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(target.get(), clWhite);
        v->RemoveAllObjects();
        int32_t h = Add(vlkMemo, 20, 20, 140, 70);
        v->SetObjText(h, u"Memo text\nsecond line");
        v->SetObjTransparency(h, c.transparency);
        if (c.shadow) v->SetObjSoftShadow(h, Shadow());
        v->SetObjBlendOperation(h, c.blend);
        DrawAll();
        EXPECT_GT(InkIn(target.get(), TRect(20, 20, 140, 70)), 30);
        EXPECT_FALSE(target->HasAlphaChannel());
        if (c.transparency == 128) {
            // Black text at half strength over white paper: the darkest
            // pixel is mid grey, not black.
            int darkest = 255;
            for (int y = 20; y <= 70; ++y)
                for (int x = 20; x <= 140; ++x)
                    darkest = std::min<int>(darkest, target->PixelRGB(x, y).g);
            EXPECT_NEAR(darkest, 127, 6);
        }
    }
}

TEST_F(VectDraw, AShadowedObjectLeavesTheBackBufferWithoutAlpha) {
    form->Show();
    TVLBitmap* img = v->VLBitmap();
    img->Allocate(200, 160, vl24RGB);
    Fill(img, clWhite);
    v->Update();
    int32_t box = Add(vlkBox, 10, 10, 40, 40);
    v->SetObjBrushStyle(box, VLV_BRUSH_SOLID);
    v->SetObjBrushColor(box, clBlue);
    v->SetObjSoftShadow(box, Shadow());
    int32_t memo = Add(vlkMemo, 60, 60, 180, 110);
    v->SetObjText(memo, u"Memo after a shadow");
    // An angle of 270 degrees whose arc (radius min(50, 30) div 4 = 7) runs
    // round the far side of its vertex, left of it.
    int32_t angle = Add(vlkAngle, 20, 120, 70, 150);
    v->SetObjAnglePoint(angle, 0, TPoint(70, 120));
    v->SetObjAnglePoint(angle, 1, TPoint(20, 120));
    v->SetObjAnglePoint(angle, 2, TPoint(20, 150));
    v->Update();
    TVLHeadless::ProcessMessages();
    ASSERT_NE(v->BackBuffer(), nullptr);
    EXPECT_FALSE(v->BackBuffer()->HasAlphaChannel());
    // The memo after the shadowed box takes the direct route and shows.
    int ink = 0;
    for (int y = 60; y <= 110; ++y)
        for (int x = 60; x <= 180; ++x)
            ink += Dark(TVLHeadless::PixelAt(v, v->BitmapToWindowX(x), v->BitmapToWindowY(y)));
    EXPECT_GT(ink, 30);
    int arc = 0;
    for (int y = 117; y <= 123; ++y)
        for (int x = 11; x <= 15; ++x)
            arc += Dark(TVLHeadless::PixelAt(v, v->BitmapToWindowX(x), v->BitmapToWindowY(y)));
    EXPECT_GT(arc, 0);
    // The shadow itself is there, right of the box.
    EXPECT_LT(GetRValue(TVLHeadless::PixelAt(v, v->BitmapToWindowX(43), v->BitmapToWindowY(30))),
              250);
}

TEST_F(VectDraw, CopyObjectsToImageKeepsTheImageFormat) {
    // A shadowed box merged for good, by the composited route and (without
    // the anti-aliasing service) by the supersampled one.
    struct Case {
        TVLPixelFormat format;
        bool withAlpha;
        bool supersampled;
    } cases[] = {
        {vl24RGB, false, false}, {vl24RGB, true, false}, {vl32RGB, false, false},
        {vl24RGB, false, true},  {vl24RGB, true, true},  {vl32RGB, false, true},
    };
    const bool saved = VLSettings().UseGDIPlus;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.format) << " alpha " << c.withAlpha
                                        << " supersampled " << c.supersampled);
        VLSettings().UseGDIPlus = !c.supersampled;
        v->RemoveAllObjects();
        TVLBitmap* img = v->VLBitmap();
        img->Allocate(80, 60, vl24RGB);
        Fill(img, clWhite);
        img->SetPixelFormat(c.format);
        if (c.withAlpha) img->AlphaChannel()->Fill(0);
        const bool hadAlpha = img->HasAlphaChannel();
        int32_t h = Add(vlkBox, 10, 10, 30, 30);
        v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
        v->SetObjBrushColor(h, clRed);
        v->SetObjSoftShadow(h, Shadow());
        v->CopyObjectsToImage(VLV_ALL_OBJECTS, c.supersampled, false);
        img = v->VLBitmap();
        EXPECT_EQ(img->PixelFormat(), c.format);
        EXPECT_EQ(img->HasAlphaChannel(), hadAlpha);
        const TRGB in = img->PixelRGB(20, 20), out = img->PixelRGB(75, 55);
        EXPECT_EQ(VLRGBToInt(in), 0xFF0000u);
        EXPECT_EQ(VLRGBToInt(out), 0xFFFFFFu);
        if (c.withAlpha) {
            // Merged into the pixels and the alpha: the box is opaque, the
            // paper far away stays transparent.
            EXPECT_EQ(img->AlphaChannel()->ScanLine(20)[20], 255);
            EXPECT_EQ(img->AlphaChannel()->ScanLine(55)[75], 0);
        }
    }
    VLSettings().UseGDIPlus = saved;
}

TEST_F(VectDraw, PicturesOnTheCompositedRouteKeepTheirTransparencyAndBorder) {
    TVLBitmap pic(4, 4, vl24RGB);
    Fill(&pic, clRed);
    int32_t h = Add(vlkBitmap, 10, 10, 49, 49);
    v->SetObjBitmap(h, &pic);
    // Darken takes the composited route; red darkens white to red.
    v->SetObjBlendOperation(h, 9);
    v->SetObjTransparency(h, 128);
    DrawAll();
    TColor c = At(target.get(), 30, 30);
    EXPECT_EQ(GetRValue(c), 255);
    EXPECT_NEAR(GetGValue(c), 127, 2);
    EXPECT_NEAR(GetBValue(c), 127, 2);
    EXPECT_EQ(At(target.get(), 60, 30), clWhite);

    // A blue border, opaque: its coverage is the object's, not the pen
    // colour's red byte.
    Fill(target.get(), clWhite);
    v->SetObjTransparency(h, 255);
    v->SetObjBitmapBorder(h, true);
    v->SetObjPenColor(h, clBlue);
    DrawAll();
    EXPECT_EQ(At(target.get(), 10, 30), clBlue);
    EXPECT_EQ(At(target.get(), 49, 30), clBlue);
    EXPECT_EQ(At(target.get(), 30, 30), clRed);
}

TEST_F(VectDraw, PicturesDrawIntoTargetsOfOtherFormats) {
    TVLBitmap pic(4, 4, vl24RGB);
    Fill(&pic, clBlack);
    for (TVLPixelFormat f : {vl8g, vl32RGB}) {
        SCOPED_TRACE(int(f));
        TVLBitmap t(60, 40, vl24RGB);
        Fill(&t, clWhite);
        t.SetPixelFormat(f);
        v->RemoveAllObjects();
        int32_t h = Add(vlkBitmap, 10, 10, 29, 29);
        v->SetObjBitmap(h, &pic);
        v->DrawObjects(true, &t, false, -1, VLV_ALL_OBJECTS, false);
        EXPECT_EQ(t.PixelFormat(), f);
        const TRGB in = t.PixelRGB(20, 20), out = t.PixelRGB(40, 20);
        EXPECT_EQ(in.r + in.g + in.b, 0);
        EXPECT_EQ(out.r + out.g + out.b, 3 * 255);
    }
}

TEST_F(VectDraw, MemoSingleFontDrawsEveryCharacterInTheObjectFont) {
    auto drawRed = [&](bool single) {
        Fill(target.get(), clWhite);
        v->RemoveAllObjects();
        int32_t h = Add(vlkMemo, 20, 20, 160, 80);
        v->SetObjText(h, u"Formatted");
        v->SetObjMemoSingleFont(h, single);
        // Every character carries a red format.
        FormatEveryCharacter(v, h, -14, clRed);
        DrawAll();
        int red = 0, ink = 0;
        for (int y = 20; y <= 80; ++y)
            for (int x = 20; x <= 160; ++x) {
                const TRGB p = target->PixelRGB(x, y);
                red += p.r > 200 && p.g < 80 && p.b < 80;
                ink += p.g < 128;
            }
        EXPECT_GT(ink, 20);
        return red;
    };
    EXPECT_EQ(drawRed(true), 0);
    EXPECT_GT(drawRed(false), 20);
}

TEST_F(VectDraw, AMemoLeavesTheLabelFontsOfLaterObjectsAlone) {
    // Two equal angles with a large red-formatted memo between them: both
    // labels come out alike, in the angles' own font and colour.
    auto angle = [&](int x) {
        int32_t h = Add(vlkAngle, x, 70, x + 60, 100);
        v->SetObjAnglePoint(h, 0, TPoint(x + 30, 70));
        v->SetObjAnglePoint(h, 1, TPoint(x, 100));
        v->SetObjAnglePoint(h, 2, TPoint(x - 30, 70));
        return h;
    };
    angle(40);
    int32_t memo = Add(vlkMemo, 10, 5, 190, 60);
    v->SetObjText(memo, u"Big");
    v->SetObjMemoSingleFont(memo, false);
    FormatEveryCharacter(v, memo, -40, clRed);
    angle(140);
    DrawAll();
    auto label = [&](int x) {
        int ink = 0, red = 0;
        for (int y = 102; y < 160; ++y)
            for (int px = x; px < x + 60; ++px) {
                const TRGB p = target->PixelRGB(px, y);
                ink += p.g < 128;
                red += p.r > 200 && p.g < 80;
            }
        return std::pair<int, int>(ink, red);
    };
    const auto first = label(40), second = label(140);
    EXPECT_GT(first.first, 10);
    EXPECT_EQ(second.first, first.first);
    EXPECT_EQ(second.second, 0);
}

TEST_F(VectDraw, ABlendedAngleKeepsItsWholeArc) {
    // 270 degrees: the arc runs round the far side of the vertex, outside
    // the rectangle of the three points.
    int32_t h = Add(vlkAngle, 60, 60, 110, 110);
    v->SetObjAnglePoint(h, 0, TPoint(110, 60));
    v->SetObjAnglePoint(h, 1, TPoint(60, 60));
    v->SetObjAnglePoint(h, 2, TPoint(60, 110));
    v->SetObjBlendOperation(h, 9);
    DrawAll();
    // The radius is min(50, 50) div 4 = 12: the arc crosses x = 48 left of
    // the vertex and y = 48 above it.
    EXPECT_GT(InkIn(target.get(), TRect(46, 56, 50, 64), 160), 0);
    EXPECT_GT(InkIn(target.get(), TRect(56, 46, 64, 50), 160), 0);
}

TEST_F(VectDraw, AFramedTextWiderThanItsBoxGrowsItsFrameByTheClearanceOnly) {
    for (uint8_t align : {uint8_t(0), uint8_t(1)}) {
        SCOPED_TRACE(int(align));
        Fill(target.get(), clWhite);
        v->RemoveAllObjects();
        int32_t h = Add(vlkText, 20, 20, 60, 40);
        v->SetObjText(h, u"A text much wider than its box");
        v->SetObjTextAlign(h, align);
        DrawAll();
        // Pen width 1 at 100 %: a clearance of round(1 x (1 + 1)) = 2.
        int frameRight = -1;
        for (int x = 0; x < target->Width(); ++x)
            if (Dark(At(target.get(), x, 20))) frameRight = x;
        EXPECT_GE(frameRight, 60);
        EXPECT_LE(frameRight, 62);
        EXPECT_EQ(InkIn(target.get(), TRect(frameRight + 1, 0, 199, 159), 128), 0);
    }
}

TEST_F(VectDraw, APictureWithItsOwnAlphaLooksAlikeOnBothRoutes) {
    // Red at alpha 128 over white paper: half red on the direct route and on
    // the composited one (darkening by red changes nothing over white).
    TVLBitmap pic(4, 4, vl24RGB);
    Fill(&pic, clRed);
    pic.AlphaChannel()->Fill(128);
    int32_t h = Add(vlkBitmap, 10, 10, 49, 49);
    v->SetObjBitmap(h, &pic);
    for (uint8_t blend : {uint8_t(0), uint8_t(9)}) {
        SCOPED_TRACE(int(blend));
        Fill(target.get(), clWhite);
        v->SetObjBlendOperation(h, blend);
        DrawAll();
        const TColor c = At(target.get(), 30, 30);
        EXPECT_EQ(GetRValue(c), 255);
        EXPECT_NEAR(GetGValue(c), 127, 2);
        EXPECT_NEAR(GetBValue(c), 127, 2);
    }
}

// Flattening renders the layers for keeps: a selected object is drawn, its
// grips are not (they would be baked into the picture).
TEST_F(VectDraw, FlatteningDrawsNoGrips) {
    v->VLBitmap()->Allocate(200, 160, vl24RGB);
    Fill(v->VLBitmap(), clWhite);
    const int32_t h = Add(vlkBox, 20, 20, 120, 80);
    v->SelectObj(h);
    TVLBitmap flat;
    v->DrawLayersTo(&flat);
    ASSERT_EQ(flat.Width(), 200);
    EXPECT_EQ(At(&flat, 20, 30), clBlack) << "the box's left side";
    // The grips sit at the corners and the sides' middles, about 5 pixels
    // round; beside the outline there is only the paper.
    for (TPoint p : {TPoint(17, 50), TPoint(23, 50), TPoint(70, 17), TPoint(123, 83), TPoint(17, 17)})
        EXPECT_EQ(At(&flat, p.X, p.Y), clWhite) << p.X << "," << p.Y;
}

namespace {

// A vector view that tells which part of layer 0 a frame leaves to the
// layers above.
class TCoverProbeVect : public TVelloraVect {
  public:
    using TVelloraVect::TVelloraVect;
    TRect Covered() { return RectCoveredAboveLayer0(BackBuffer()); }
};

} // namespace

// Objects drawn after each layer see layer 0 whole: an opaque layer above
// hides the image under it only while no object is drawn between the
// layers.
TEST(VectLayers, ObjectsBetweenTheLayersKeepLayerZeroWhole) {
    TVLHeadless::Use();
    auto form = std::make_unique<TForm>(nullptr);
    form->SetClientSize(120, 100);
    auto* v = new TCoverProbeVect(form.get());
    v->SetParent(form.get());
    v->SetBorderStyle(bsNone);
    v->SetBounds(0, 0, 120, 100);
    v->VLBitmap()->Allocate(120, 100, vl24RGB);
    v->VLBitmap()->Fill(VLFillValue(clWhite));
    const int i = v->AddLayerSized(40, 30, vl24RGB, 10, 20);
    v->Layer(i)->Bitmap()->Fill(VLFillValue(clRed));
    form->Show();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(v->Covered(), TRect(10, 20, 50, 50));
    v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkBox);
    v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(5, 5, 30, 30));
    v->AddNewObject(false);
    ASSERT_TRUE(v->ObjectsInLayers());
    EXPECT_TRUE(v->Covered().IsEmpty());
    // Objects drawn over the finished picture do not look at layer 0.
    v->SetObjectsInLayers(false);
    EXPECT_EQ(v->Covered(), TRect(10, 20, 50, 50));
}
