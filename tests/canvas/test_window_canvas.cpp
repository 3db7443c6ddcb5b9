// TVLCanvas on a window canvas: inside a paint and outside one (drawing that
// the window presents), in both modes, clipped to the control.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "canvas/vlcanvas.h"
#include "common/settings.h"
#include "platform/forms/controls.h"
#include "platform/forms/forms.h"
#include "platform/window/headless/headless.h"

namespace {

// A control whose painting each test supplies. The handler runs after the inherited Paint, so what
// it draws lies on top; with no handler set, only the inherited painting is done.
class TPaintBox : public TCustomControl {
  public:
    using TCustomControl::TCustomControl;
    std::function<void(TCanvas*)> OnPaintCanvas;

  protected:
    void Paint() override {
        TCustomControl::Paint();
        if (OnPaintCanvas) OnPaintCanvas(Canvas());
    }
};

// The parameter chooses the service (true) or the framework (false). The control lies at (20, 10)
// in the form and is 60 x 40, which the pixel positions in the tests rely on.
class WindowCanvasTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        // The headless platform has to be chosen before the first window is created.
        TVLHeadless::Use();
        VLSettings().UseGDIPlus = true;
        GdiPlusAcquire();
        form = new TForm(nullptr);
        form->SetBounds(50, 50, 200, 150);
        box = new TPaintBox(form);
        box->SetParent(form);
        box->SetBounds(20, 10, 60, 40);
        form->Show();
        // Lets the first paint finish, so that tests can read a background colour straight away.
        TVLHeadless::ProcessMessages();
    }
    void TearDown() override {
        // The form owns the box, so deleting it frees both; the service is released only
        // afterwards.
        delete form;
        GdiPlusRelease();
    }
    TForm* form = nullptr;
    TPaintBox* box = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Modes, WindowCanvasTest, ::testing::Values(true, false));

TEST_P(WindowCanvasTest, PaintsInsideTheControlOnly) {
    const bool gdiplus = GetParam();
    const TColor background = TVLHeadless::PixelAt(box, 30, 2);
    ASSERT_NE(background, clRed);
    // The flag is captured by value because the handler stays in the box until TearDown, after the
    // test's locals are gone.
    box->OnPaintCanvas = [gdiplus](TCanvas* canvas) {
        TVLCanvas c(canvas, nullptr, gdiplus, false);
        ASSERT_EQ(c.UsesGDIPlus(), gdiplus);
        c.Brush()->SetColor(clRed);
        c.Pen()->SetStyle(psClear);
        c.FillRect(Rect(-20, 5, 200, 15)); // wider than the control
    };
    box->Invalidate();
    // Invalidate only asks for a paint; the handler runs while messages are processed, so pixels
    // are read after this.
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(TVLHeadless::PixelAt(box, 30, 8), clRed);
    EXPECT_EQ(TVLHeadless::PixelAt(box, 0, 5), clRed);
    EXPECT_EQ(TVLHeadless::PixelAt(box, 30, 2), background);
    // Nothing spills onto the form beside the control.
    EXPECT_NE(TVLHeadless::PixelAt(form, 10, 16), clRed);
    // In the control's coordinates this is (85 - 20, 16 - 10) = (65, 6): inside the filled
    // rectangle but past the control's width of 60.
    EXPECT_NE(TVLHeadless::PixelAt(form, 85, 16), clRed);
}

TEST_P(WindowCanvasTest, DrawsOutsideAPaint) {
    const TColor background = TVLHeadless::PixelAt(box, 25, 30);
    TVLCanvas c(box->Canvas(), nullptr, GetParam(), false);
    c.Pen()->SetColor(clBlue);
    c.Pen()->SetWidth(3);
    c.DrawLine(5, 20, 50, 20);
    // No paint is running, so the line reaches the window's pixels only once messages are
    // processed. The pen of 3 covers rows 19 to 21, far from the background sample on row 30.
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(TVLHeadless::PixelAt(box, 25, 20), clBlue);
    EXPECT_EQ(TVLHeadless::PixelAt(box, 25, 30), background);
}

} // namespace
