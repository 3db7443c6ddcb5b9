// The controls a tool-bar program is made of: layout by Align, panels, speed
// buttons, push buttons, the status bar and hints.
#include "forms_fixture.h"
#include "platform/forms/buttons.h"
#include "platform/forms/comctrls.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/hints.h"
#include "platform/forms/wsbackend.h"

namespace {

TRect BoundsOf(const TControl* c) {
    return c->BoundsRect();
}

// Pixels of a control's client rectangle part that differ from `background`.
int InkIn(TControl* c, const TRect& r, TColor background) {
    int n = 0;
    for (int y = r.Top; y < r.Bottom; ++y)
        for (int x = r.Left; x < r.Right; ++x)
            if (TVLHeadless::PixelAt(c, x, y) != background) ++n;
    return n;
}

} // namespace

TEST_F(FormsTest, AlignLaysOutBarsAndClientAndFollowsResize) {
    auto* view = new TProbe(form);
    view->SetParent(form);
    view->SetAlign(alClient);
    auto* tools = new TPanel(form);
    tools->SetParent(form);
    tools->SetHeight(30);
    tools->SetAlign(alTop);
    auto* status = new TStatusBar(form); // bottom by default
    status->SetParent(form);
    auto* side = new TPanel(form);
    side->SetParent(form);
    side->SetWidth(50);
    side->SetAlign(alLeft);
    auto* second = new TPanel(form); // a second top bar goes below the first
    second->SetParent(form);
    second->SetHeight(10);
    second->SetAlign(alTop);
    form->Show();

    EXPECT_EQ(status->Align(), alBottom);
    EXPECT_EQ(BoundsOf(tools), (TRect{0, 0, 400, 30}));
    EXPECT_EQ(BoundsOf(second), (TRect{0, 30, 400, 40}));
    EXPECT_EQ(BoundsOf(status), (TRect{0, 281, 400, 300}));
    EXPECT_EQ(BoundsOf(side), (TRect{0, 40, 50, 281}));
    EXPECT_EQ(BoundsOf(view), (TRect{50, 40, 400, 281}));
    EXPECT_EQ(TVLHeadless::PixelAt(view, 10, 10), clRed);

    // The desktop resizes the window: everything follows.
    TVLInput::Resized(form, 600, 420);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(BoundsOf(tools), (TRect{0, 0, 600, 30}));
    EXPECT_EQ(BoundsOf(status), (TRect{0, 401, 600, 420}));
    EXPECT_EQ(BoundsOf(view), (TRect{50, 40, 600, 401}));
    EXPECT_EQ(TVLHeadless::PixelAt(view, 540, 350), clRed);

    // Hiding, resizing and freeing aligned controls re-lays out the rest.
    second->Hide();
    EXPECT_EQ(BoundsOf(view), (TRect{50, 30, 600, 401}));
    tools->SetHeight(44);
    EXPECT_EQ(BoundsOf(tools), (TRect{0, 0, 600, 44}));
    EXPECT_EQ(BoundsOf(view).Top, 44);
    delete side;
    EXPECT_EQ(BoundsOf(view), (TRect{0, 44, 600, 401}));
    // Leaving the layout keeps the last bounds.
    view->SetAlign(alNone);
    TVLInput::Resized(form, 300, 200);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(BoundsOf(view), (TRect{0, 44, 600, 401}));
    EXPECT_EQ(BoundsOf(status), (TRect{0, 181, 300, 200}));
}

TEST_F(FormsTest, AlignIsDeferredAndWindowTooSmallGivesEmptyControls) {
    auto* a = new TPanel(form);
    a->SetParent(form);
    form->DisableAlign();
    a->SetHeight(250);
    a->SetAlign(alTop);
    auto* b = new TPanel(form);
    b->SetParent(form);
    b->SetHeight(100);
    b->SetAlign(alBottom);
    auto* c = new TProbe(form);
    c->SetParent(form);
    c->SetAlign(alClient);
    EXPECT_EQ(BoundsOf(a), (TRect{0, 0, 185, 250})); // not laid out yet
    form->EnableAlign();
    EXPECT_EQ(BoundsOf(a), (TRect{0, 0, 400, 250}));
    // 250 + 100 pixels of bars in 300: the bottom bar overlaps what is left,
    // and the client control gets nothing rather than a negative size.
    EXPECT_EQ(BoundsOf(b), (TRect{0, 200, 400, 300}));
    EXPECT_EQ(c->Width(), 400);
    EXPECT_EQ(c->Height(), 0);
}

TEST_F(FormsTest, PanelDrawsItsBevelsAndKeepsThemFromItsChildren) {
    auto* p = Add<TPanel>(10, 10, 100, 60);
    p->SetBevelInner(bvLowered);
    p->SetBevelWidth(2);
    auto* child = new TProbe(form);
    child->SetParent(p);
    child->SetAlign(alClient);
    form->Show();
    EXPECT_EQ(BoundsOf(child), (TRect{4, 4, 96, 56}));
    const TColor hi = ColorToRGB(clBtnHighlight), sh = ColorToRGB(clBtnShadow);
    // Outer raised: light top-left, dark bottom-right; inner lowered the
    // other way round.
    EXPECT_EQ(TVLHeadless::PixelAt(p, 0, 30), hi);
    EXPECT_EQ(TVLHeadless::PixelAt(p, 1, 30), hi);
    EXPECT_EQ(TVLHeadless::PixelAt(p, 99, 30), sh);
    EXPECT_EQ(TVLHeadless::PixelAt(p, 2, 30), sh);
    EXPECT_EQ(TVLHeadless::PixelAt(p, 97, 30), hi);
    EXPECT_EQ(TVLHeadless::PixelAt(p, 4, 30), clRed);
}

TEST_F(FormsTest, SpeedButtonGroupLatchesOneButtonAndClicksOnRealRelease) {
    struct TCase {
        const char* name;
        bool allowAllUp;
        bool downAfterSecondClick;
    };
    for (const TCase& tc : {TCase{"radio", false, true}, TCase{"all up", true, false}}) {
        SCOPED_TRACE(tc.name);
        auto* bar = new TPanel(form);
        bar->SetParent(form);
        bar->SetBounds(0, 0, 200, 30);
        std::vector<TSpeedButton*> b;
        std::vector<int> clicks(4, 0);
        for (int i = 0; i < 4; ++i) {
            auto* sb = new TSpeedButton(form);
            sb->SetParent(bar);
            sb->SetBounds(4 + 24 * i, 4, 23, 22);
            sb->SetGroupIndex(i < 3 ? 1 : 0);
            sb->OnClick = [&clicks, i](TObject*) { ++clicks[static_cast<size_t>(i)]; };
            b.push_back(sb);
        }
        // AllowAllUp set on one button holds for its whole group.
        b[2]->SetAllowAllUp(tc.allowAllUp);
        EXPECT_EQ(b[0]->AllowAllUp(), tc.allowAllUp);
        form->Show();

        TVLHeadless::Click(b[0], 5, 5);
        EXPECT_TRUE(b[0]->Down());
        EXPECT_EQ(b[0]->State(), bsExclusive);
        TVLHeadless::Click(b[1], 5, 5);
        EXPECT_FALSE(b[0]->Down());
        EXPECT_TRUE(b[1]->Down());
        EXPECT_EQ(clicks, (std::vector<int>{1, 1, 0, 0}));
        // A click on the latched button.
        TVLHeadless::Click(b[1], 5, 5);
        EXPECT_EQ(b[1]->Down(), tc.downAfterSecondClick);
        EXPECT_EQ(clicks[1], 2);
        // Pressed and dragged off before the release: no click, no change.
        TVLHeadless::Drag(b[2], {5, 5}, bar, {150, 20});
        EXPECT_FALSE(b[2]->Down());
        EXPECT_EQ(clicks[2], 0);
        EXPECT_EQ(b[2]->State(), bsUp);
        // Group 0 never stays down.
        TVLHeadless::Click(b[3], 5, 5);
        b[3]->SetDown(true);
        EXPECT_FALSE(b[3]->Down());
        EXPECT_EQ(clicks[3], 1);
        // Down set by the program releases the others too.
        b[0]->SetDown(true);
        EXPECT_TRUE(b[0]->Down());
        EXPECT_FALSE(b[1]->Down());
        delete bar;
        for (TSpeedButton* sb : b) delete sb;
    }
}

TEST_F(FormsTest, SpeedButtonLooksPressedLatchedAndHoveredWhenFlat) {
    const TColor hi = ColorToRGB(clBtnHighlight), face = ColorToRGB(clBtnFace);
    auto* plain = Add<TSpeedButton>(10, 10, 23, 22);
    plain->SetGroupIndex(1);
    auto* flat = Add<TSpeedButton>(50, 10, 23, 22);
    flat->SetFlat(true);
    form->Show();
    // Up: raised (the inner ring light at the top-left); pressed: sunken
    // (dark there).
    EXPECT_EQ(TVLHeadless::PixelAt(plain, 1, 1), hi);
    TVLHeadless::MouseMove(plain, 5, 5);
    TVLHeadless::MouseDown(plain, mbLeft, 5, 5);
    EXPECT_EQ(plain->State(), bsDown);
    EXPECT_NE(TVLHeadless::PixelAt(plain, 1, 1), hi);
    EXPECT_NE(TVLHeadless::PixelAt(plain, 0, 0), hi);
    TVLHeadless::MouseUp(plain, mbLeft, 5, 5);
    // Latched: sunken on the lighter face.
    EXPECT_NE(TVLHeadless::PixelAt(plain, 1, 1), hi);
    EXPECT_NE(TVLHeadless::PixelAt(plain, 11, 11), face);
    // Flat: no edge until the mouse is over it.
    EXPECT_EQ(TVLHeadless::PixelAt(flat, 0, 0), face);
    TVLHeadless::MouseMove(flat, 5, 5);
    EXPECT_TRUE(flat->MouseInControl());
    EXPECT_EQ(TVLHeadless::PixelAt(flat, 0, 0), hi);
    TVLHeadless::MouseMove(form, 200, 200);
    EXPECT_EQ(TVLHeadless::PixelAt(flat, 0, 0), face);
}

TEST_F(FormsTest, SpeedButtonDrawsItsGlyphCentredAndTransparent) {
    TBitmap glyph(8, 8);
    glyph.Canvas()->Brush()->SetColor(clWhite); // the bottom-left colour: transparent
    glyph.Canvas()->FillRect(TRect{0, 0, 8, 8});
    glyph.Canvas()->Brush()->SetColor(clRed);
    glyph.Canvas()->FillRect(TRect{2, 2, 6, 6});
    auto* sb = Add<TSpeedButton>(10, 10, 24, 22);
    sb->SetFlat(true);
    sb->SetGlyph(&glyph);
    form->Show();
    const TColor face = ColorToRGB(clBtnFace);
    // Centred: the glyph's 8 x 8 cell starts at ((24-8)/2, (22-8)/2).
    EXPECT_EQ(TVLHeadless::PixelAt(sb, 10, 9), clRed);
    EXPECT_EQ(TVLHeadless::PixelAt(sb, 13, 12), clRed);
    EXPECT_EQ(TVLHeadless::PixelAt(sb, 14, 13), face);
    EXPECT_EQ(TVLHeadless::PixelAt(sb, 9, 8), face);
    EXPECT_EQ(TVLHeadless::PixelAt(sb, 8, 7), face); // transparent corner
    EXPECT_EQ(InkIn(sb, sb->ClientRect(), face), 16);
    // Disabled: the shape in the shadow colour, no red left.
    sb->SetEnabled(false);
    EXPECT_EQ(TVLHeadless::PixelAt(sb, 10, 9), ColorToRGB(clBtnShadow));
}

TEST_F(FormsTest, ButtonClicksSetTheModalResultAndTakeEnter) {
    auto* b = Add<TButton>(10, 10, 75, 25);
    b->SetCaption("OK");
    b->SetModalResult(mrOk);
    int clicks = 0;
    b->OnClick = [&](TObject*) { ++clicks; };
    form->Show();
    TVLHeadless::Click(b, 10, 10);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(form->ModalResult(), mrOk);
    EXPECT_TRUE(b->Focused());
    form->SetModalResult(mrNone);
    TVLHeadless::PressKey(VK_RETURN);
    TVLHeadless::PressKey(VK_SPACE);
    EXPECT_EQ(clicks, 3);
    // Released outside: no click.
    TVLHeadless::Drag(b, {10, 10}, form, {300, 200});
    EXPECT_EQ(clicks, 3);
    EXPECT_GT(InkIn(b, TRect{4, 4, 71, 21}, ColorToRGB(clBtnFace)), 20); // the caption
}

TEST_F(FormsTest, StatusBarDrawsEachPanelsTextInItsPanel) {
    form->SetColor(clWhite);
    auto* sb = new TStatusBar(form);
    sb->SetParent(form);
    TStatusPanel* p0 = sb->Panels()->Add();
    p0->SetWidth(120);
    TStatusPanel* p1 = sb->Panels()->Add();
    p1->SetWidth(120);
    TStatusPanel* p2 = sb->Panels()->Add();
    form->Show();
    EXPECT_EQ(sb->PanelRect(0), (TRect{0, 0, 120, 19}));
    EXPECT_EQ(sb->PanelRect(2), (TRect{240, 0, 400, 19}));
    EXPECT_EQ(p2->Index(), 2);
    const TColor face = ColorToRGB(clBtnFace);
    // Bevels only: every panel's inside is plain face.
    const TRect in0{3, 3, 116, 17}, in1{123, 3, 236, 17}, in2{243, 3, 396, 17};
    EXPECT_EQ(InkIn(sb, in0, face), 0);

    p0->SetText("100 %");
    p2->SetText("Box");
    TVLHeadless::ProcessMessages();
    EXPECT_GT(InkIn(sb, in0, face), 10);
    EXPECT_EQ(InkIn(sb, in1, face), 0);
    EXPECT_GT(InkIn(sb, in2, face), 10);
    // The text starts at the panel's left margin and spans its extent.
    TBitmap m(1, 1);
    m.Canvas()->Font()->Assign(*sb->Font());
    const int w = m.Canvas()->TextWidth(std::string("100 %"));
    EXPECT_EQ(InkIn(sb, TRect{3 + w + 1, 3, 116, 17}, face), 0);
    EXPECT_GT(InkIn(sb, TRect{3, 3, 3 + w / 2, 17}, face), 0);

    // The simple panel replaces the panels.
    sb->SetSimpleText("Saved.");
    sb->SetSimplePanel(true);
    TVLHeadless::ProcessMessages();
    EXPECT_GT(InkIn(sb, TRect{2, 3, 60, 17}, face), 10);
    EXPECT_EQ(InkIn(sb, in2, face), 0);
    EXPECT_THROW(sb->Panels()->Items(3), EVLException);
}

TEST_F(FormsTest, HintShowsAfterThePauseAndGoesOnPressOrLeave) {
    auto* sb = Add<TSpeedButton>(10, 10, 23, 22);
    sb->SetHint("Box (B)");
    sb->SetShowHint(true);
    auto* quiet = Add<TSpeedButton>(40, 10, 23, 22);
    quiet->SetHint("Line (L)");
    std::vector<std::string> seen;
    Application->OnHint = [&](TObject*) { seen.push_back(Application->Hint()); };
    form->Show();

    TVLHeadless::MouseMove(sb, 5, 5);
    EXPECT_EQ(Application->Hint(), "Box (B)"); // at once, for status bars
    TVLHeadless::AdvanceTime(Application->HintPause() - 1);
    EXPECT_EQ(Application->HintWindow(), nullptr);
    TVLHeadless::AdvanceTime(1);
    THintWindow* hw = Application->HintWindow();
    ASSERT_NE(hw, nullptr);
    EXPECT_EQ(hw->Caption(), "Box (B)");
    EXPECT_EQ(hw->HintControl(), sb);
    // Below the pointer, drawn in the hint colours with its text.
    EXPECT_GE(hw->Top(), sb->Top() + 15);
    EXPECT_EQ(TVLHeadless::PixelAt(hw, 1, 1), ColorToRGB(clInfoBk));
    EXPECT_GT(InkIn(hw, TRect{1, 1, hw->Width() - 1, hw->Height() - 1}, ColorToRGB(clInfoBk)), 10);
    TVLHeadless::AdvanceTime(Application->HintHidePause());
    EXPECT_EQ(Application->HintWindow(), nullptr);

    // A press ends the hint; so does leaving before the pause.
    TVLHeadless::MouseMove(form, 300, 200);
    TVLHeadless::MouseMove(sb, 6, 6);
    TVLHeadless::AdvanceTime(Application->HintPause());
    ASSERT_NE(Application->HintWindow(), nullptr);
    TVLHeadless::MouseDown(sb, mbLeft, 6, 6);
    TVLHeadless::MouseUp(sb, mbLeft, 6, 6);
    EXPECT_EQ(Application->HintWindow(), nullptr);
    TVLHeadless::MouseMove(form, 300, 200);
    TVLHeadless::MouseMove(sb, 5, 5);
    TVLHeadless::AdvanceTime(100);
    TVLHeadless::MouseMove(form, 300, 200);
    EXPECT_EQ(Application->Hint(), "");
    TVLHeadless::AdvanceTime(Application->HintPause() * 2);
    EXPECT_EQ(Application->HintWindow(), nullptr);

    // Without ShowHint the text is known but nothing pops up.
    TVLHeadless::MouseMove(quiet, 5, 5);
    EXPECT_EQ(Application->Hint(), "Line (L)");
    TVLHeadless::AdvanceTime(Application->HintPause() * 2);
    EXPECT_EQ(Application->HintWindow(), nullptr);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Line (L)"), seen.end());
    Application->OnHint = nullptr;
    TVLHeadless::MouseMove(form, 300, 200);
}
