// Object drawing, checked on pixels. Most tests draw into a plain 24-bit
// picture at 1:1 (DrawObjects with ToImage), which is exact; the zoom tests
// paint through the view on the headless backend.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "bitmap/vlbitmap.h"
#include "common/color.h"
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
    int32_t t = Add(vlkText, 40, 40, 80, 60);
    v->SetObjText(t, u"");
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
