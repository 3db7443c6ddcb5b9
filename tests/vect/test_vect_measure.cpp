// The measuring modes and their label: the values and texts shown for the
// view's selection and for dragged distances, the events that may rewrite
// the text, and the label's own pixels on the window.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bitmap/vlmask.h"
#include "platform/forms/framebuffer.h"
#include "platform/forms/graphics.h"
#include "platform/gdi/gdi.h"
#include "vect_view_fixture.h"
#include "view/vlselection.h"

namespace {

using Vt = TVLMouseInteractVt;
constexpr TPoint kBreak{kVLSelectionBreak, kVLSelectionBreak};

class VectMeasure : public VectView {
  protected:
    void SetUp() override {
        VectView::SetUp();
        v->OnPresentMeasure = [this](TObject*, std::u16string& t, double value, TVLVValType k) {
            text = t;
            shown = value;
            kind = k;
            ++presented;
        };
    }
    // The label text for the current selection, drawn at (50, 50).
    std::u16string Measure() {
        v->EraseMeasureHint();
        v->DrawMeasureHint(50, 50);
        return text;
    }
    std::vector<uint32_t> WindowBytes() {
        TVLFrameBuffer* fb = TVLHeadless::FrameBuffer(form.get());
        const uint32_t* b = fb->Row(0);
        return std::vector<uint32_t>(b, b + size_t(fb->Width()) * size_t(fb->Height()));
    }
    int FontHeight() {
        TBitmap b(4, 4);
        b.Canvas()->Font()->Assign(*v->MeasureHintFont());
        TTextMetric tm;
        b.Canvas()->Handle()->GetTextMetricsW(tm);
        return tm.tmHeight;
    }

    std::u16string text;
    double shown = -1;
    TVLVValType kind = vlvtLENGTH;
    int presented = 0;
};

} // namespace

TEST_F(VectMeasure, LabelTextsOfLengthsAndAreas) {
    struct Case {
        const char* what;
        TVLMouseInteractVtItems mode;
        std::vector<TPoint> polygon;
        TVLUnits unit;
        int dpi;
        std::u16string expected;
    } cases[] = {
        {"two points", miLineLen, {{0, 0}, {30, 40}}, vluPIXELS, 96, u"50.00 pixels"},
        {"triangle", miLineLen, {{0, 0}, {30, 0}, {30, 40}}, vluPIXELS, 96, u"120.00 pixels"},
        // A list that ends with a marker counts the closing segment once.
        {"triangle, marker",
         miLineLen,
         {{0, 0}, {30, 0}, {30, 40}, kBreak},
         vluPIXELS,
         96,
         u"120.00 pixels"},
        // Each polygon closed once: 30 + 40 + 50 and 10 + 10 + 14.14.
        {"two polygons",
         miLineLen,
         {{0, 0}, {30, 0}, {30, 40}, kBreak, {0, 0}, {0, 10}, {10, 10}},
         vluPIXELS,
         96,
         u"154.14 pixels"},
        {"one pixel in cm", miLineLen, {{0, 0}, {1, 0}}, vluCENTIMETERS, 254, u"0.01 cm"},
        {"inches", miLineLen, {{0, 0}, {0, 192}}, vluINCHES, 96, u"2.00 inches"},
        // Without resolution the image counts as 96 pixels per inch.
        {"no resolution", miLineLen, {{0, 0}, {96, 0}}, vluINCHES, 0, u"1.00 inches"},
        {"square",
         miArea,
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}},
         vluPIXELS,
         96,
         u"100.00 pixels\u00B2"},
        {"two areas",
         miArea,
         {{0, 0}, {10, 0}, {10, 10}, {0, 10}, kBreak, {20, 20}, {40, 20}, {40, 25}},
         vluPIXELS,
         96,
         u"150.00 pixels\u00B2"},
        {"area in mm",
         miArea,
         {{0, 0}, {254, 0}, {254, 254}, {0, 254}},
         vluMILLIMETERS,
         254,
         u"645.16 mm\u00B2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v->SetMouseInteractVt(Vt{});
        v->SetDpi(c.dpi);
        v->SetMUnit(c.unit);
        v->SelectionPolygon() = c.polygon;
        v->SetMouseInteractVt(Vt{c.mode});
        EXPECT_EQ(text, c.expected);
        EXPECT_EQ(Measure(), c.expected);
        EXPECT_EQ(kind, c.mode == miArea ? vlvtAREA : vlvtLENGTH);
    }
}

TEST_F(VectMeasure, AreaOfAMaskCountsItsSetPixels) {
    v->SelectionPolygon().clear();
    TVLMask* m = v->SelectionMask();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->BitsPerPixel(), 1);
    // Spans that start and end inside bytes, and one row across many.
    m->FillSpan(1, 3, 5, 12);  // 10
    m->FillSpan(1, 9, 6, 9);   // 1
    m->FillSpan(1, 0, 7, 199); // 200
    m->RecomputeBounds();
    v->SetMouseInteractVt(Vt{miArea});
    EXPECT_EQ(text, u"211.00 pixels\u00B2");
    EXPECT_EQ(shown, 211);
    // A mask of another depth is not measured: the last value stays.
    m->Allocate(kW, kH, 8);
    m->FillSpan(255, 0, 0, 9);
    m->RecomputeBounds();
    EXPECT_EQ(Measure(), u"211.00 pixels\u00B2");
}

TEST_F(VectMeasure, ZeroNeverReplacesAShownValueAndModeChangesReset) {
    v->SelectionPolygon() = {{0, 0}, {30, 40}};
    v->SetMouseInteractVt(Vt{miLineLen});
    EXPECT_EQ(text, u"50.00 pixels");
    v->SelectionPolygon().clear();
    EXPECT_EQ(Measure(), u"50.00 pixels");
    // A new mode set starts from 0 again.
    v->SetMouseInteractVt(Vt{miArea});
    EXPECT_EQ(text, u"0.00 pixels\u00B2");
    // Leaving the measuring modes takes the label away.
    v->SetMouseInteractVt(Vt{miPutBox});
    EXPECT_FALSE(v->MeasureHintActive());
    presented = 0;
    v->DrawMeasureHint(10, 10);
    EXPECT_EQ(presented, 0);
}

TEST_F(VectMeasure, DigitsUnitsAndBothEventsRewriteTheLabel) {
    v->SelectionPolygon() = {{0, 0}, {30, 40}};
    std::vector<std::u16string> hinted;
    std::vector<double> values;
    v->OnMeasureHint = [&](TObject*, std::u16string& t, double value) {
        hinted.push_back(t);
        values.push_back(value);
        t += u"!";
    };
    v->SetMouseInteractVt(Vt{miLineLen});
    ASSERT_EQ(hinted.size(), 1u);
    EXPECT_EQ(hinted[0], u"50.00 pixels");
    EXPECT_EQ(values[0], 50);
    EXPECT_EQ(text, u"50.00 pixels!"); // as the first handler left it
    // Each setting redraws the label where it was.
    v->SetFloatDigits(0);
    EXPECT_EQ(text, u"50 pixels!");
    v->SetFloatDigits(3);
    v->SetDpi(100);
    v->SetMUnit(vluINCHES);
    EXPECT_EQ(text, u"0.500 inches!");
    v->SetUnitScale(2);
    EXPECT_EQ(text, u"1.000 inches!");
    // Rulers print their length with the same scale: the view is repainted.
    Add(vlkRuler, 10, 100, 110, 100);
    TVLHeadless::ProcessMessages();
    const int runs = v->UpdateRuns();
    v->SetUnitScale(1);
    EXPECT_GT(v->UpdateRuns(), runs);
}

// Measures are written as the framework's fixed-point formatting does: the
// value rounded to FloatPrecision significant digits and FloatDigits
// decimals, and in exponent form once the integer digits exceed the
// precision.
TEST_F(VectMeasure, MeasuresRoundToThePrecisionAndOverflowToExponentForm) {
    struct Case {
        double value;
        int precision, digits;
        const char16_t* text;
    };
    const Case cases[] = {
        {12345.678, 15, 2, u"12345.68"},
        {12345.678, 3, 2, u"1.23E+004"},
        {-12345.678, 3, 2, u"-1.23E+004"},
        {10000, 3, 0, u"1.00E+004"},
        {999.6, 3, 1, u"1.00E+003"}, // rounding to 3 digits makes 4 integer digits
        {123.456, 3, 2, u"123.00"},
        {1.2399, 3, 4, u"1.2400"}, // rounded, not cut, at the precision
        {0.012399, 3, 5, u"0.01240"},
        {0.001234, 3, 2, u"0.00"},
        {5, 1, 2, u"5.00"},
        {50, 1, 0, u"5E+001"},
        {1e20, 15, 2, u"1.00000000000000E+020"},
        {0, 3, 2, u"0.00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        v->SetFloatPrecision(c.precision);
        v->SetFloatDigits(c.digits);
        EXPECT_EQ(v->FormatMeasure(c.value), c.text) << c.precision << " " << c.digits;
    }
}

TEST_F(VectMeasure, LineLengthFollowsThePolygonBeingDrawn) {
    v->SetMouseInteractVt(Vt{miLineLen});
    v->SetMouseInteract(TVLMouseInteract{miSelectPolygon});
    ASSERT_EQ(v->MouseInteractVt(), (Vt{miLineLen}));
    Gap();
    TVLHeadless::Click(v, 20, 20);
    Gap();
    TVLHeadless::Click(v, 50, 20);
    ASSERT_TRUE(v->DrawingPolygon());
    TVLHeadless::MouseMove(v, 50, 60);
    EXPECT_EQ(text, u"70.00 pixels"); // 30 drawn and 40 to the mouse
    v->LineLenIncludesCursor = false;
    TVLHeadless::MouseMove(v, 50, 61);
    EXPECT_EQ(text, u"30.00 pixels");
}

TEST_F(VectMeasure, DragLengthAndItsEndEvent) {
    v->SetMouseInteractVt(Vt{miDragLen});
    std::vector<double> ends;
    v->OnDragLenEnd = [&](TObject*, double value) { ends.push_back(value); };
    // A click that does not move measures one pixel's diagonal.
    Gap();
    TVLHeadless::Click(v, 10, 10);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NEAR(ends[0], std::sqrt(2.0), 1e-12);
    EXPECT_EQ(v->ObjectsCount(), 0);
    // A drag shows its length while it runs and hands it over at the end.
    Gap();
    TVLHeadless::Drag(v, {10, 10}, v, {40, 50}, 4, false);
    EXPECT_TRUE(v->MeasureHintActive());
    EXPECT_EQ(text, u"51.40 pixels"); // the +1 on both axes: 31 x 41
    TVLHeadless::MouseUp(v, mbLeft, 40, 50);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_NEAR(ends[1], std::sqrt(31.0 * 31 + 41 * 41), 1e-9);
    EXPECT_FALSE(v->MeasureHintActive());
    EXPECT_EQ(v->ObjectsCount(), 0);
    // At 200 % the same window distance is half as long.
    v->SetZoom(200);
    TVLHeadless::ProcessMessages();
    Gap();
    TVLHeadless::Drag(v, {10, 10}, v, {69, 10}, 3);
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_NEAR(ends[2], std::sqrt(30.0 * 30 + 0.25), 1e-9);
}

TEST_F(VectMeasure, EmptyTextDrawsAnEmptyBoxOfTheFontHeight) {
    v->OnPresentMeasure = [](TObject*, std::u16string& t, double, TVLVValType) { t.clear(); };
    v->SetMouseInteractVt(Vt{miLineLen});
    TVLHeadless::ProcessMessages();
    v->EraseMeasureHint();
    v->DrawMeasureHint(40, 30);
    const int th = FontHeight();
    ASSERT_GT(th, 0);
    EXPECT_EQ(v->MeasureHintRect(), TRect(40, 30, 52, 30 + th + 12));
    // The fill, the light top-left and the shadowed bottom-right edges.
    EXPECT_EQ(Pixel(48, 38), TColor(0x0060FFFF));
    EXPECT_EQ(Pixel(46, 38), clWhite);
    EXPECT_EQ(Pixel(48, 36), clWhite);
    EXPECT_EQ(Pixel(51, 38), clGray);
    EXPECT_EQ(Pixel(48, 30 + th + 11), clGray);
    EXPECT_EQ(Pixel(45, 38), clWhite); // the saved margin left as it was
}

TEST_F(VectMeasure, LabelStaysInsideTheClientArea) {
    v->SelectionPolygon() = {{0, 0}, {30, 40}};
    v->SetMouseInteractVt(Vt{miLineLen});
    struct Case {
        TPoint at;
    } cases[] = {{{kW - 1, kH - 1}}, {{kW + 500, 10}}, {{10, kH + 500}}, {{-40, -40}}};
    for (const Case& c : cases) {
        v->EraseMeasureHint();
        v->DrawMeasureHint(c.at.X, c.at.Y);
        const TRect r = v->MeasureHintRect();
        SCOPED_TRACE(std::to_string(c.at.X) + "," + std::to_string(c.at.Y));
        EXPECT_GE(r.Left, 0);
        EXPECT_GE(r.Top, 0);
        EXPECT_LE(r.Right, v->ClientWidth());
        EXPECT_LE(r.Bottom, v->ClientHeight());
    }
}

TEST_F(VectMeasure, ErasingTheLabelRestoresTheWindowExactly) {
    // Something under the label to restore.
    v->SetObjBrushColor(VLV_TEMPLATE_OBJECT, clBlue);
    v->SetObjBrushStyle(VLV_TEMPLATE_OBJECT, VLV_BRUSH_SOLID);
    Add(vlkBox, 40, 40, 70, 60);
    Add(vlkEllipse, 55, 35, 120, 80);
    v->SelectionPolygon() = {{0, 0}, {30, 40}};
    v->SetMouseInteractVt(Vt{miLineLen});
    TVLHeadless::ProcessMessages();
    v->EraseMeasureHint();
    const std::vector<uint32_t> before = WindowBytes();
    v->DrawMeasureHint(45, 45);
    ASSERT_NE(WindowBytes(), before);
    v->EraseMeasureHint();
    EXPECT_EQ(WindowBytes(), before);
    // Erasing twice changes nothing more.
    v->EraseMeasureHint();
    EXPECT_EQ(WindowBytes(), before);
    // Mouse moves take the label along, leaving nothing behind.
    TVLHeadless::MouseMove(v, 100, 100);
    TVLHeadless::MouseMove(v, 120, 110);
    v->EraseMeasureHint();
    EXPECT_EQ(WindowBytes(), before);
}

TEST_F(VectMeasure, APaintDropsTheSavedPixelsAndDrawsTheLabelAgain) {
    v->SelectionPolygon() = {{0, 0}, {30, 40}};
    v->SetMouseInteractVt(Vt{miLineLen});
    TVLHeadless::MouseMove(v, 60, 60);
    presented = 0;
    v->Invalidate();
    TVLHeadless::ProcessMessages();
    EXPECT_GE(presented, 1);
    EXPECT_EQ(v->MeasureHintRect().Left, 60);
    EXPECT_EQ(Pixel(68, 68), TColor(0x0060FFFF));
}

TEST_F(VectMeasure, APaintOfPartOfTheLabelLeavesNoGhost) {
    Add(vlkBox, 40, 40, 100, 90);
    v->SelectionPolygon() = {{0, 0}, {30, 40}};
    v->SetMouseInteractVt(Vt{miLineLen});
    TVLHeadless::MouseMove(v, 60, 60);
    v->EraseMeasureHint();
    const std::vector<uint32_t> clean = WindowBytes();
    TVLHeadless::MouseMove(v, 62, 62);
    ASSERT_NE(WindowBytes(), clean);
    // Only the top-left corner of the label is painted over.
    v->TControl::InvalidateRect(TRect(0, 0, 66, 66));
    TVLHeadless::ProcessMessages();
    // The repaint of the whole label that the partial paint asked for.
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(v->MeasureHintRect().TopLeft(), TPoint(62, 62));
    v->EraseMeasureHint();
    EXPECT_EQ(WindowBytes(), clean);
}

TEST_F(VectMeasure, ALabelPartlyHiddenByTheFormCostsOneExtraPaint) {
    // The right part of the control lies outside the form.
    v->SetBounds(120, 0, kW, kH);
    v->SelectionPolygon() = {{0, 0}, {30, 40}};
    v->SetMouseInteractVt(Vt{miLineLen});
    TVLHeadless::MouseMove(v, 130, 60);
    ASSERT_GT(v->MeasureHintRect().Right, 140); // past the form's right edge
    TVLHeadless::ProcessMessages();
    presented = 0;
    v->Invalidate();
    for (int i = 0; i < 4; ++i) TVLHeadless::ProcessMessages();
    EXPECT_GE(presented, 1);
    EXPECT_LE(presented, 2);
}
