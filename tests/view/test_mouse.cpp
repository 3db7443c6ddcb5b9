// Mouse, wheel, scroll-bar messages, cursors and interaction hints.
#include <cmath>
#include <string>
#include <vector>

#include "canvas/vlcanvas.h"
#include "common/vl_math.h"
#include "platform/forms/winapi.h"
#include "view/vlcursors.h"
#include "view_fixture.h"

// Feeds simulated mouse, wheel, scroll-bar and keyboard input to a view and checks the zoom,
// offsets, layers, cursors and hint box that result. A typical test calls Setup with the window
// size and then the image size, chooses a mouse mode or wheel option, sends input through
// TVLHeadless or Perform, and reads the state back from view_. GoogleTest builds a new fixture for
// each test, so nothing carries over between tests. Inside a test the steps build on one another:
// each expected value starts from the zoom or offset the previous step left, so reordering them
// changes the numbers.
TEST_F(ViewTest, WheelZoomStepsAboutTheWindowCentre) {
    Setup(300, 200, 1000, 800);
    view_->SetViewOffsets(200, 100);
    const int cx = view_->DrawAreaWidth() / 2, cy = view_->DrawAreaHeight() / 2;
    // The bitmap point under the window centre is taken before zooming. It must stay there within
    // one pixel, although the wheel events arrive at (10, 10), because ZoomAtCursor is not
    // switched on here.
    const int bx = view_->WindowToBitmapX(cx), by = view_->WindowToBitmapY(cy);
    TVLHeadless::Wheel(view_, -120, 10, 10); // toward the user
    // A wheel step is 8 percent of the current zoom, rounded: 100 + Round(8) = 108.
    EXPECT_DOUBLE_EQ(view_->Zoom(), 108);
    EXPECT_NEAR(view_->WindowToBitmapX(cx), bx, 1);
    EXPECT_NEAR(view_->WindowToBitmapY(cy), by, 1);
    TVLHeadless::Wheel(view_, 120, 10, 10); // away: 108 - Round(8.64) = 99
    EXPECT_DOUBLE_EQ(view_->Zoom(), 99);
    view_->SetZoom(5);
    TVLHeadless::Wheel(view_, -120, 10, 10); // Round(0.4) = 0, raised to 1
    EXPECT_DOUBLE_EQ(view_->Zoom(), 6);
    // Inverting swaps the two directions, so the same -120 delta now zooms out. From 6 the step is
    // Round(0.48) = 0, again raised to 1, which gives 5.
    view_->MouseWheelParams()->InvertDirection = true;
    TVLHeadless::Wheel(view_, -120, 10, 10);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 5);
}

// With ZoomAtCursor the fixed point is the pointer position (40, 30) instead of the window centre.
// The test also covers OnZoomIn, which can replace the proposed zoom before it is applied.
TEST_F(ViewTest, WheelZoomAtCursorAndZoomEvents) {
    Setup(300, 200, 1000, 800);
    view_->MouseWheelParams()->ZoomAtCursor = true;
    view_->SetViewOffsets(100, 100);
    const int bx = view_->WindowToBitmapX(40), by = view_->WindowToBitmapY(30);
    double seen = 0;
    // The zoom is passed by reference: the handler first sees the computed 108, and the 150 it
    // writes is what the view uses. The anchor checks below therefore hold for the replaced zoom,
    // not for the proposed one.
    view_->OnZoomIn = [&](TObject*, double& z) {
        seen = z;
        z = 150;
    };
    TVLHeadless::Wheel(view_, -120, 40, 30);
    EXPECT_DOUBLE_EQ(seen, 108);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 150);
    EXPECT_NEAR(view_->WindowToBitmapX(40), bx, 1);
    EXPECT_NEAR(view_->WindowToBitmapY(30), by, 1);
}

// The wheel action decides what a wheel step does: vlwaScroll moves only the vertical offset and
// leaves the zoom at 100, while vlwaNone ignores the wheel, so the offset stays at 15.
TEST_F(ViewTest, WheelScrolls) {
    Setup(300, 200, 1000, 800);
    view_->MouseWheelParams()->WheelAction = vlwaScroll;
    TVLHeadless::Wheel(view_, -120, 10, 10);
    // Percent step: Round(183 x 8 / 100) = 15 rows down.
    EXPECT_EQ(view_->ViewOffsetY(), 15);
    EXPECT_EQ(view_->ViewOffsetX(), 0);
    view_->MouseWheelParams()->WheelAction = vlwaNone;
    TVLHeadless::Wheel(view_, -120, 10, 10);
    EXPECT_EQ(view_->ViewOffsetY(), 15);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 100);
}

// Scroll-bar messages at zoom 100 and 250: a line is one zoomed pixel, a
// page the drawing area, the thumb position is scaled back to pixels.
TEST_F(ViewTest, ScrollBarMessages) {
    Setup(300, 200, 1000, 800);
    for (double z : {100.0, 250.0}) {
        SCOPED_TRACE(z);
        view_->SetZoom(z);
        view_->SetViewOffsets(0, 0);
        // The unit is truncated, not rounded: zoom 100 gives 1 and zoom 250 gives 2.
        const int unit = int(z / 100);
        auto vs = [&](int code, int pos = 0) {
            // The scroll code sits in the low word and the thumb position in the high word. The
            // shift is done in int, so positions must stay at or below 32767; the 30000 used below
            // still fits.
            view_->Perform(WM_VSCROLL, WPARAM(code | (pos << 16)), 0);
        };
        vs(SB_LINEDOWN);
        EXPECT_EQ(view_->ViewOffsetY(), unit);
        vs(SB_PAGEDOWN);
        EXPECT_EQ(view_->ViewOffsetY(), unit + view_->DrawAreaHeight());
        vs(SB_PAGEUP);
        vs(SB_LINEUP);
        EXPECT_EQ(view_->ViewOffsetY(), 0);
        // The position is on the scroll bar's own scale, so the expected offset is 20000 times
        // ScrollBarScaleY, rounded to a whole pixel.
        vs(SB_THUMBPOSITION, 20000);
        EXPECT_EQ(view_->ViewOffsetY(), Round(20000 * view_->ScrollBarScaleY()));
        vs(SB_BOTTOM);
        int mx, my;
        view_->GetMaxViewOffsets(mx, my);
        EXPECT_EQ(view_->ViewOffsetY(), my);
        vs(SB_TOP);
        EXPECT_EQ(view_->ViewOffsetY(), 0);
        view_->Perform(WM_HSCROLL, WPARAM(SB_LINERIGHT), 0);
        EXPECT_EQ(view_->ViewOffsetX(), unit);
        // With TrackThumb off, thumb-track messages are ignored. The preceding SB_TOP left the
        // offset at 0, so any movement would show.
        view_->VertScrollBarParams()->TrackThumb = false;
        vs(SB_THUMBTRACK, 30000);
        EXPECT_EQ(view_->ViewOffsetY(), 0);
        view_->VertScrollBarParams()->TrackThumb = true;
        // A positive PageIncrement counts lines rather than whole areas: 3 lines are 3 pixels at
        // zoom 100 and 6 at zoom 250, since each line is truncated to 2 before multiplying.
        view_->VertScrollBarParams()->PageIncrement = 3;
        vs(SB_PAGEDOWN);
        EXPECT_EQ(view_->ViewOffsetY(), 3 * unit);
        // Back to -1, where a page is the whole drawing area. Without this the second pass would
        // fail its first SB_PAGEDOWN check.
        view_->VertScrollBarParams()->PageIncrement = -1;
    }
}

// Pins the zoom ladder used by click zooming. From 200 and 250 the steps are 100 wide, as in 250
// to 350 or 150; lower down they follow uneven values such as 75, 50, 33 and 25. Zooming out stops
// at 2, so 2 stays at 2 and 1 is raised to 2.
TEST_F(ViewTest, ZoomStepsBothDirections) {
    struct Case {
        double from, in, out;
    };
    const Case cases[] = {{100, 200, 75}, {50, 75, 33}, {1, 2, 2},       {250, 350, 150},
                          {2, 5, 2},      {33, 50, 25}, {200, 300, 100}, {75, 100, 50}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(TVelloraView::NextZoomIn(c.from), c.in) << c.from;
        EXPECT_DOUBLE_EQ(TVelloraView::NextZoomOut(c.from), c.out) << c.from;
    }
}

// With miZoom a left click takes the next step in and a right click the next step out, on the same
// ladder as NextZoomIn and NextZoomOut: 100, 200, 100, 75.
TEST_F(ViewTest, ClickZoom) {
    Setup(300, 200, 200, 100);
    view_->SetMouseInteract(TVLMouseInteract{miZoom});
    TVLHeadless::Click(view_, 150, 100);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 200);
    TVLHeadless::Click(view_, 150, 100, mbRight);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 100);
    TVLHeadless::Click(view_, 150, 100, mbRight);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 75);
    // Without miZoom a click changes nothing.
    view_->SetMouseInteract(TVLMouseInteract{});
    TVLHeadless::Click(view_, 150, 100);
    TVLHeadless::DoubleClick(view_, 150, 100);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 75);
}

// The compatibility rules of MouseInteract, starting from an empty set.
TEST_F(ViewTest, MouseInteractCompatibility) {
    Setup(100, 100, 50, 50);
    using S = TVLMouseInteract;
    // The outcome depends on the set already held as well as on the request. Asking for miZoom and
    // miSelectMagicWand from an empty set keeps only miZoom, whereas adding miSelectCircle to a
    // held miZoom keeps both.
    struct Case {
        S before, request, result;
    };
    const Case cases[] = {
        {S{}, S{miZoom, miSelectPolygon}, S{miSelectPolygon}},
        {S{}, S{miZoom, miScroll, miSelect}, S{miZoom, miScroll}},
        {S{}, S{miSelect, miMoveLayers}, S{miSelect}},
        {S{}, S{miZoom, miSelectMagicWand}, S{miZoom}},
        {S{}, S{miSelectMagicWand, miMovingScroll}, S{miSelectMagicWand, miMovingScroll}},
        {S{}, S{miMoveLayers, miRotateLayers, miResizeLayers}, S{miMoveLayers, miRotateLayers}},
        {S{}, S{miMoveLayers, miResizeLayers}, S{miMoveLayers, miResizeLayers}},
        {S{}, S{miMoveLayers, miMovingScroll}, S{miMoveLayers, miMovingScroll}},
        {S{miZoom}, S{miZoom, miSelectLasso, miScroll}, S{miZoom, miScroll}},
        {S{miZoom}, S{miZoom, miSelectCircle}, S{miZoom, miSelectCircle}},
        {S{miSelect}, S{miSelect, miZoom, miSelectPolygon}, S{miSelectPolygon}},
        {S{}, S{miMovingScroll}, S{miMovingScroll}},
    };
    for (const Case& c : cases) {
        view_->SetMouseInteract(c.before);
        view_->SetMouseInteract(c.request);
        EXPECT_EQ(view_->MouseInteract().Bits(), c.result.Bits())
            << "from " << c.before.Bits() << " asking " << c.request.Bits();
        // Clearing the set makes the next row's before value start from empty, so that the
        // compatibility rules do not mix it with the modes left by this row.
        view_->SetMouseInteract(S{});
    }
}

// The image follows the pointer, so the offset grows by the distance the mouse moves left or up:
// 300 + (100 - 60) = 340 and 300 + (100 - 75) = 325.
TEST_F(ViewTest, ScrollDragFollowsTheMouse) {
    Setup(300, 200, 1000, 800);
    view_->SetMouseInteract(TVLMouseInteract{miScroll});
    view_->SetViewOffsets(300, 300);
    TVLHeadless::MouseDown(view_, mbLeft, 100, 100);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crVLHand);
    TVLHeadless::MouseMove(view_, 60, 75);
    EXPECT_EQ(view_->ViewOffsetX(), 340);
    EXPECT_EQ(view_->ViewOffsetY(), 325);
    // The release is at a new position and still counts as a last move: 300 + (100 - 50) = 350 and
    // 300 + (100 - 70) = 330.
    TVLHeadless::MouseUp(view_, mbLeft, 50, 70);
    EXPECT_EQ(view_->ViewOffsetX(), 350);
    EXPECT_EQ(view_->ViewOffsetY(), 330);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crVLViewDefault);
}

// With the mouse modes as Setup leaves them, clicks, a drag, F2 and Escape must not alter zoom,
// offset, layer count or pixels.
TEST_F(ViewTest, DemoModesChangeNothing) {
    Setup(300, 200, 300, 200, clWhite);
    TVLHeadless::Click(view_, 30, 30);
    TVLHeadless::DoubleClick(view_, 30, 30);
    TVLHeadless::Drag(view_, TPoint(10, 10), view_, TPoint(100, 80));
    TVLHeadless::PressKey(VK_F2);
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 100);
    EXPECT_EQ(view_->ViewOffsetX(), 0);
    EXPECT_EQ(view_->LayerCount(), 1);
    EXPECT_EQ(Pixel(50, 50), clWhite);
}

TEST_F(ViewTest, CursorsForEachMode) {
    Setup(100, 100, 100, 100);
    view_->SetCenter(false);
    EXPECT_EQ(view_->Cursor(), crVLViewDefault);
    // Every view cursor is registered under its resource name.
    for (int id = 1778; id <= 1814; ++id) {
        const std::string name = VLViewCursorResourceName(id);
        ASSERT_FALSE(name.empty()) << id;
        EXPECT_NE(LoadCursorResource(name), nullptr) << name;
        EXPECT_EQ(Screen->Cursors(id), LoadCursorResource(name)) << id;
    }
    const TVLCursorImage hand = VLMakeViewCursorImage("MANO");
    EXPECT_EQ(hand.Width, 32);
    // Grip cursors.
    EXPECT_EQ(TVelloraView::GripCursor(1), 1786);
    // Grips 1 and 3 share one cursor, as do 2 and 4, because opposite corners resize along the
    // same diagonal.
    EXPECT_EQ(TVelloraView::GripCursor(3), 1786);
    EXPECT_EQ(TVelloraView::GripCursor(2), 1788);
    EXPECT_EQ(TVelloraView::GripCursor(4), 1788);
    EXPECT_EQ(TVelloraView::GripCursor(5), 1789);
    EXPECT_EQ(TVelloraView::GripCursor(7), 1787);

    // The layer covers 40 to 60 in both directions, which puts its centre at (50, 50) and its
    // bottom-right grip at (60, 60).
    const int i = view_->AddLayerSized(20, 20, vl24RGB, 40, 40);
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers, miResizeLayers});
    view_->SetCurrentLayerIndex(i);
    TVLHeadless::ProcessMessages();
    TVLHeadless::MouseMove(view_, 50, 50);
    // The qualified call reads the cursor held by the TControl base, bypassing any Cursor the view
    // class declares itself. That is the value that changes as the pointer moves.
    EXPECT_EQ(view_->TControl::Cursor(), crVLMove);
    TVLHeadless::MouseMove(view_, 60, 60); // bottom-right grip
    EXPECT_EQ(view_->TControl::Cursor(), 1786);
    TVLHeadless::MouseMove(view_, 40, 50); // left side
    EXPECT_EQ(view_->TControl::Cursor(), 1789);
    TVLHeadless::MouseMove(view_, 10, 90);
    EXPECT_EQ(view_->TControl::Cursor(), crVLViewDefault);

    // Rotation cursors by quadrant around the rotation centre (50, 50).
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers, miRotateLayers});
    TVLHeadless::ProcessMessages();
    const struct {
        int x, y;
        TCursor c;
    } quads[] = {{10, 10, 1814}, {10, 90, 1811}, {90, 10, 1812}, {90, 90, 1813}};
    // All four points lie outside the layer, so in rotation mode the cursor depends on the
    // quadrant and not on hitting the layer.
    for (const auto& q : quads) {
        TVLHeadless::MouseMove(view_, q.x, q.y);
        EXPECT_EQ(view_->TControl::Cursor(), q.c) << q.x << "," << q.y;
    }
}

TEST_F(ViewTest, ShiftSwitchesTheDefaultCursor) {
    Setup(100, 100, 100, 100);
    // The key helpers take no target, unlike the mouse helpers, so the view must hold the focus to
    // receive Shift.
    view_->SetFocus();
    TVLHeadless::KeyDown(VK_SHIFT);
    EXPECT_EQ(view_->TControl::Cursor(), crVLViewDefaultAdd);
    TVLHeadless::KeyUp(VK_SHIFT);
    EXPECT_EQ(view_->TControl::Cursor(), crVLViewDefault);
}

TEST_F(ViewTest, LayerMoveByMouseWithHint) {
    Setup(100, 100, 100, 100);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(20, 20, vl24RGB, 10, 10);
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers});
    TVLHeadless::ProcessMessages();
    std::vector<TVLLayerEvent> events;
    // Attached after the layer is added, so the list starts with the events of the mouse press.
    view_->OnLayerNotify = [&](TObject*, int, TVLLayerEvent e) { events.push_back(e); };
    TVLHeadless::MouseDown(view_, mbLeft, 15, 15);
    TVLHeadless::MouseMove(view_, 27, 20);
    // The press is 5 pixels inside the layer and that distance is kept: 10 + (27 - 15) = 22 and 10
    // + (20 - 15) = 15. The hint shows the new position until the button is released.
    EXPECT_EQ(view_->Layer(i)->PositionX, 22);
    EXPECT_EQ(view_->Layer(i)->PositionY, 15);
    EXPECT_EQ(view_->InteractionHint(), u"X=22 Y=15");
    TVLHeadless::MouseUp(view_, mbLeft, 27, 20);
    EXPECT_TRUE(view_->InteractionHint().empty());
    // An ASSERT, since the indexed reads below need the entries to exist. Only the first two
    // events and the last are fixed; the number in between is left open.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], vllSelected);
    EXPECT_EQ(events[1], vllBeginMoving);
    EXPECT_EQ(events.back(), vllMoved);
    // Layer 0 is locked: pressing on it selects it but moves nothing.
    TVLHeadless::MouseDown(view_, mbLeft, 80, 80);
    TVLHeadless::MouseMove(view_, 90, 90);
    TVLHeadless::MouseUp(view_, mbLeft, 90, 90);
    EXPECT_EQ(view_->CurrentLayerIndex(), 0);
    EXPECT_EQ(view_->Layer(0)->PositionX, 0);
}

TEST_F(ViewTest, LayerResizeByGrip) {
    Setup(100, 100, 100, 100);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(20, 10, vl24RGB, 10, 10);
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers, miResizeLayers});
    TVLHeadless::ProcessMessages();
    // Drag the bottom-right grip (30, 20) to (50, 30).
    TVLHeadless::MouseDown(view_, mbLeft, 30, 20);
    TVLHeadless::MouseMove(view_, 50, 30);
    TVLHeadless::MouseUp(view_, mbLeft, 50, 30);
    // The grip moved by (20, 10), so the displayed size grows from 20 x 10 to 40 x 20 while the
    // top-left corner stays put.
    EXPECT_EQ(view_->Layer(i)->DisplayWidthInt(), 40);
    EXPECT_EQ(view_->Layer(i)->DisplayHeightInt(), 20);
    EXPECT_EQ(view_->Layer(i)->PositionX, 10);
    EXPECT_EQ(view_->Layer(i)->PositionY, 10);
}

TEST_F(ViewTest, RotationSnapsWithShift) {
    Setup(100, 100, 100, 100);
    view_->SetCenter(false);
    const int i = view_->AddLayerSized(20, 20, vl24RGB, 40, 40);
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers, miRotateLayers});
    view_->SetCurrentLayerIndex(i);
    TVLHeadless::ProcessMessages();
    // Right of the centre, moving down: dy counts negative there, so moving
    // up 356 rows turns by 89 degrees; with Shift that snaps to 45.
    TVLHeadless::MouseDown(view_, mbLeft, 90, 95);
    TVLHeadless::SetModifiers(TShiftState{ssShift});
    // Four rows make one degree, so 89 moves of 4 rows reach 89 degrees. The snap gives 45
    // although 90 is nearer, so it rounds down to a multiple of 45.
    for (int k = 1; k <= 89; ++k) TVLHeadless::MouseMove(view_, 90, 95 - 4 * k);
    TVLHeadless::SetModifiers(TShiftState{});
    // The button is released back at the press point with Shift already up, and the angle stays at
    // 45: the release does not turn the layer again.
    TVLHeadless::MouseUp(view_, mbLeft, 90, 95);
    EXPECT_EQ(view_->Layer(i)->Rotation(), 45);
}

// The hint box is as wide as its template so it does not jitter.
TEST_F(ViewTest, InteractionHintBoxGeometry) {
    Setup(200, 200, 200, 200);
    TCanvas* c = view_->Canvas();
    view_->SetInteractionHint(u"X=12 Y=5", 30, 40, u"X=000 Y=000");
    const TRect r = view_->InteractionHintRect(c);
    // Using the template itself as the text gives the reference width, and the shorter text above
    // must produce the same right edge.
    view_->SetInteractionHint(u"X=000 Y=000", 30, 40, u"X=000 Y=000");
    const TRect t = view_->InteractionHintRect(c);
    // The box starts 6 pixels right of and below the given position: 30 + 6 = 36 and 40 + 6 = 46.
    EXPECT_EQ(r.Left, 36);
    EXPECT_EQ(r.Top, 46);
    EXPECT_GE(r.Width(), t.Width());
    EXPECT_EQ(r.Right, t.Right);
    // Negative positions are raised to 0.
    view_->SetInteractionHint(u"X=1 Y=1", -20, -5, u"");
    EXPECT_EQ(view_->InteractionHintRect(c).Left, 6);
    EXPECT_EQ(view_->InteractionHintRect(c).Top, 6);
    // Drawn at the end of Paint in light yellow over the (black) image.
    view_->VLBitmap()->Fill(0);
    view_->Update();
    TVLHeadless::ProcessMessages();
    // (255, 255, 96) at alpha 128 over black through the anti-aliased
    // service; its GDI fallback cannot blend and fills opaque.
    const TColor h = Pixel(12, 12);
    const bool blends = TVLCanvas(view_->Canvas()).UsesGDIPlus();
    // TColor keeps red in the lowest byte, then green, then blue. Half-transparent drawing over
    // black halves each channel, so 255 becomes about 128 and 96 becomes 48.
    EXPECT_NEAR(int(h & 0xFF), blends ? 128 : 255, 3);
    EXPECT_NEAR(int((h >> 8) & 0xFF), blends ? 128 : 255, 3);
    EXPECT_NEAR(int((h >> 16) & 0xFF), blends ? 48 : 96, 3);
    EXPECT_EQ(Pixel(6, 12), clWhite); // the raised frame's left edge
    EXPECT_EQ(Pixel(150, 150), clBlack);
}

TEST_F(ViewTest, AutoScrollMovesOneStepPerCall) {
    Setup(300, 200, 1000, 800);
    view_->SetViewOffsets(100, 100);
    // The pointer 30 pixels right of the visible image.
    const TPoint sp = view_->ClientToScreen(TPoint(view_->DrawAreaWidth() - 1 + 30, 50));
    SetCursorPos(sp.X, sp.Y);
    EXPECT_TRUE(view_->AutoScrollView());
    // The step equals the pointer's distance beyond the edge, here 30, and repeats with each call
    // while the pointer stays outside. Inside the image the call returns false.
    EXPECT_EQ(view_->ViewOffsetX(), 130);
    EXPECT_TRUE(view_->AutoScrollView());
    EXPECT_EQ(view_->ViewOffsetX(), 160);
    const TPoint inside = view_->ClientToScreen(TPoint(50, 50));
    SetCursorPos(inside.X, inside.Y);
    EXPECT_FALSE(view_->AutoScrollView());
}

TEST_F(ViewTest, SmoothScrollRunsOnItsTimer) {
    Setup(300, 200, 1000, 800);
    int finished = 0;
    view_->OnFinishSmoothTask = [&](TObject*, TVLSmoothTask) { ++finished; };
    view_->SmoothScrollTo(400, 0);
    EXPECT_EQ(view_->ViewOffsetX(), 50); // one step at once: 400 / 8
    EXPECT_TRUE(view_->SmoothScrollRunning());
    // Simulated time is moved far enough for the scroll to end by itself. It may stop up to 8
    // pixels from the target, and the finish event must come exactly once.
    TVLHeadless::AdvanceTime(30 * 200);
    EXPECT_FALSE(view_->SmoothScrollRunning());
    EXPECT_NEAR(view_->ViewOffsetX(), 400, 8);
    EXPECT_EQ(finished, 1);
}

TEST_F(ViewTest, KeyEvents) {
    Setup(100, 100, 100, 100);
    view_->SetFocus();
    std::vector<std::pair<unsigned, bool>> keys;
    view_->OnVirtualKey = [&](TObject*, unsigned vk, unsigned, bool down) {
        keys.push_back({vk, down});
    };
    int special = 0;
    view_->OnSpecialKey = [&](TObject*, uint16_t, TShiftState, bool& handled) {
        ++special;
        handled = true;
    };
    TVLHeadless::PressKey(VK_F2);
    ASSERT_GE(keys.size(), 2u);
    // Only the first and last entries are compared, so further key events between the press and
    // the release are allowed.
    EXPECT_EQ(keys.front(), std::make_pair(unsigned(VK_F2), true));
    EXPECT_EQ(keys.back(), std::make_pair(unsigned(VK_F2), false));
    // The handler sets handled to true, and the view passes that on by answering the message with
    // 1.
    EXPECT_EQ(view_->Perform(CM_WANTSPECIALKEY, VK_LEFT, 0), 1);
    EXPECT_EQ(special, 1);
}
