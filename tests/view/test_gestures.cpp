// Touch gestures of the view, fed through the framework's gesture messages
// as the desktop's gesture engine sends them.
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "platform/forms/messages.h"
#include "view_fixture.h"

namespace {

// The packed rotation argument for an angle in degrees.
uint64_t RotationArgument(double degrees) {
    const double pi = std::numbers::pi;
    return uint64_t(std::lround((degrees * pi / 180.0 + 2 * pi) / (4 * pi) * 65535.0));
}

} // namespace

class GestureTest : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        Setup(200, 150, 1000, 800);
    }
    TVLViewerGestures& G() { return *view_->Gestures(); }
    void Send(int id, int flags, int x, int y, uint64_t arg) {
        TVLHeadless::Gesture(view_, id, flags, x, y, arg);
    }
    // The message result: 1 when the view took the gesture.
    LRESULT Perform(int id, int flags, uint64_t arg) {
        TGestureInfo info;
        info.dwID = uint32_t(id);
        info.dwFlags = uint32_t(flags);
        info.hwndTarget = view_;
        info.ullArguments = arg;
        return view_->Perform(WM_GESTURE, WPARAM(id), reinterpret_cast<LPARAM>(&info));
    }
    void Pinch(double from, double to) {
        Send(GID_ZOOM, GF_BEGIN, 50, 50, uint64_t(from));
        Send(GID_ZOOM, 0, 50, 50, uint64_t(to));
    }
};

TEST_F(GestureTest, DefaultsLeaveEveryGestureAlone) {
    EXPECT_FALSE(G().Active());
    EXPECT_FALSE(G().PanOptions.Enabled());
    EXPECT_TRUE(G().PanOptions.AllowInertia);
    EXPECT_TRUE(G().ZoomOptions.Snap);
    EXPECT_DOUBLE_EQ(G().ZoomOptions.MaxValue, 8000);
    EXPECT_FALSE(G().LayerRotateOptions.AllowInertia);
    EXPECT_EQ(G().LayerMoveOptions.BoundsLeft, INT32_MIN);
    EXPECT_EQ(Perform(GID_ZOOM, GF_BEGIN, 100), 0);
    EXPECT_EQ(Perform(GID_ZOOM, 0, 200), 0);
    EXPECT_EQ(Perform(GID_PAN, 0, 0), 0);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 100);
    EXPECT_EQ(view_->ViewOffsetX(), 0);
}

TEST_F(GestureTest, PanAndLayerMoveExcludeEachOther) {
    G().LayerMoveOptions.SetEnabled(true);
    G().PanOptions.SetEnabled(true);
    EXPECT_FALSE(G().LayerMoveOptions.Enabled());
    G().LayerMoveOptions.SetEnabled(true);
    EXPECT_FALSE(G().PanOptions.Enabled());
    G().ZoomOptions.SetEnabled(true);
    EXPECT_TRUE(G().LayerMoveOptions.Enabled());
}

TEST_F(GestureTest, PinchZoomSnapsAndStaysInRange) {
    G().ZoomOptions.SetEnabled(true);
    struct Case {
        double from, to, multiplier, zoom;
    };
    const Case cases[] = {
        {100, 200, 1, 200},      // twice the finger distance
        {100, 103, 1, 100},      // 103 % snaps to 100
        {100, 107, 1, 107},      // beyond the snap distance
        {100, 1000000, 1, 8000}, // the range's top
        {1000, 1, 1, 1},         // the range's bottom
        {100, 6000, 2, 8000},    // the factor first, then the range
        {100, 60, 0.01, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        view_->SetZoom(100);
        G().ZoomOptions.Multiplier = c.multiplier;
        Pinch(c.from, c.to);
        EXPECT_DOUBLE_EQ(view_->Zoom(), c.zoom);
    }
    // A pinch that starts with no distance is ignored.
    G().ZoomOptions.Multiplier = 1;
    view_->SetZoom(150);
    Send(GID_ZOOM, GF_BEGIN, 50, 50, 0);
    EXPECT_EQ(Perform(GID_ZOOM, 0, 200), 0);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 150);
}

TEST_F(GestureTest, PanScrollsAgainstTheFingersWithInertia) {
    G().PanOptions.SetEnabled(true);
    view_->SetViewOffsets(100, 100);
    Send(GID_PAN, GF_BEGIN, 120, 80, 0);
    Send(GID_PAN, 0, 70, 80, 0); // fingers 50 pixels to the left
    EXPECT_EQ(view_->ViewOffsetX(), 150);
    EXPECT_EQ(view_->ViewOffsetY(), 100);
    Send(GID_PAN, GF_INERTIA, 70, 60, 0); // inertia is applied for a pan
    EXPECT_EQ(view_->ViewOffsetY(), 120);
    view_->SetViewOffsets(700, 100);
    Send(GID_PAN, GF_BEGIN, 195, 80, 0);
    Send(GID_PAN, 0, 0, 80, 0); // 895: held by the view's own offset limits
    int mx, my;
    view_->GetMaxViewOffsets(mx, my);
    EXPECT_EQ(view_->ViewOffsetX(), mx);
    // The option's bounds hold as well.
    G().PanOptions.BoundsRight = 750;
    Send(GID_PAN, 0, 0, 80, 0);
    EXPECT_EQ(view_->ViewOffsetX(), 750);
}

TEST_F(GestureTest, RotationSnapsToFortyFiveDegreesAndIgnoresInertia) {
    view_->AddLayerSized(50, 50, vl24RGB, 10, 10);
    G().LayerRotateOptions.SetEnabled(true);
    TVLLayer* l = view_->CurrentLayer();
    Send(GID_ROTATE, GF_BEGIN, 60, 60, RotationArgument(0));
    Send(GID_ROTATE, 0, 60, 60, RotationArgument(93));
    EXPECT_DOUBLE_EQ(l->Rotation(), 90);
    Send(GID_ROTATE, 0, 60, 60, RotationArgument(97));
    EXPECT_NEAR(l->Rotation(), 97, 0.02);
    Send(GID_ROTATE, 0, 60, 60, RotationArgument(-178));
    EXPECT_DOUBLE_EQ(l->Rotation(), -180);
    // An inertia message after a rotation is ignored by default.
    Send(GID_ROTATE, GF_INERTIA, 60, 60, RotationArgument(45));
    EXPECT_DOUBLE_EQ(l->Rotation(), -180);
    // The start rotation is added.
    Send(GID_ROTATE, GF_BEGIN, 60, 60, RotationArgument(0));
    Send(GID_ROTATE, 0, 60, 60, RotationArgument(-44));
    EXPECT_DOUBLE_EQ(l->Rotation(), -225);
}

TEST_F(GestureTest, LayerMoveFollowsTheFingersAndSnapsToTheOrigin) {
    view_->AddLayerSized(50, 50, vl24RGB, 40, 30);
    G().LayerMoveOptions.SetEnabled(true);
    view_->SetZoom(200);
    TVLLayer* l = view_->CurrentLayer();
    Send(GID_PAN, GF_BEGIN, 100, 100, 0);
    Send(GID_PAN, 0, 120, 80, 0); // +20, -20 window pixels: +10, -10 bitmap pixels
    EXPECT_EQ(l->PositionX, 50);
    EXPECT_EQ(l->PositionY, 20);
    Send(GID_PAN, 0, 12, 60, 0); // x = 40 - 44 = -4: within the snap of 0
    EXPECT_EQ(l->PositionX, 0);
    EXPECT_EQ(l->PositionY, 10);
}

TEST_F(GestureTest, TheEventMayTakeAGesture) {
    G().ZoomOptions.SetEnabled(true);
    int seen = 0;
    TVLGestureID id = vlgiBegin;
    TVLGestureFlags flags;
    int value = 0;
    view_->OnVelloraGesture = [&](TObject*, TVLGestureFlags f, TVLGestureID i, TPoint, int v, int,
                                  int, int, bool& handled) {
        ++seen;
        id = i;
        flags = f;
        value = v;
        handled = true;
    };
    EXPECT_EQ(Perform(GID_ZOOM, GF_BEGIN | GF_END, 180), 1);
    Send(GID_ZOOM, 0, 50, 50, 400);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(id, vlgiZoom);
    EXPECT_EQ(flags, TVLGestureFlags{});
    EXPECT_EQ(value, 400);
    EXPECT_DOUBLE_EQ(view_->Zoom(), 100); // taken by the handler, not applied
}

// One finger on a touch screen reaches the view as the pan gestures the
// desktop's gesture engine makes of it.
TEST_F(GestureTest, OneFingerPansThroughTheGestureMessages) {
    G().PanOptions.SetEnabled(true);
    std::vector<std::pair<TVLGestureID, int>> seen; // id, flags as bits
    view_->OnVelloraGesture = [&](TObject*, TVLGestureFlags f, TVLGestureID i, TPoint, int v, int,
                                  int, int, bool&) {
        EXPECT_EQ(v, 0); // no distance between fingers
        seen.push_back({i, int(f.Contains(vlgfBegin)) | int(f.Contains(vlgfEnd)) << 2});
    };
    view_->SetViewOffsets(100, 100);
    TVLHeadless::FingerDown(view_, 7, 120, 80);
    TVLHeadless::FingerMove(view_, 7, 70, 60);
    EXPECT_EQ(view_->ViewOffsetX(), 150);
    EXPECT_EQ(view_->ViewOffsetY(), 120);
    TVLHeadless::FingerMove(view_, 7, 70, 60); // no movement, no message
    TVLHeadless::FingerUp(view_, 7, 70, 60);
    const std::vector<std::pair<TVLGestureID, int>> want = {
        {vlgiBegin, 1}, {vlgiPan, 1}, {vlgiPan, 0}, {vlgiPan, 4}, {vlgiEnd, 4}};
    EXPECT_EQ(seen, want);
    // A finger moving after it left pans nothing.
    TVLHeadless::FingerMove(view_, 7, 0, 0);
    EXPECT_EQ(view_->ViewOffsetX(), 150);
}

TEST_F(GestureTest, OneFingerPansOnlyAlongTheAllowedAxes) {
    G().PanOptions.SetEnabled(true);
    struct Case {
        bool vertical, horizontal;
        int x, y;
    };
    const Case cases[] = {
        {true, true, 150, 120},
        {true, false, 100, 120},
        {false, true, 150, 100},
        {false, false, 100, 100}, // not taken at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vertical << c.horizontal);
        G().PanOptions.SingleFingerVertical = c.vertical;
        G().PanOptions.SingleFingerHorizontal = c.horizontal;
        view_->SetViewOffsets(100, 100);
        TVLHeadless::FingerDown(view_, 1, 120, 80);
        TVLHeadless::FingerMove(view_, 1, 70, 60);
        TVLHeadless::FingerUp(view_, 1, 70, 60);
        EXPECT_EQ(view_->ViewOffsetX(), c.x);
        EXPECT_EQ(view_->ViewOffsetY(), c.y);
        // Two-finger pans carry the finger distance and are never held.
        Send(GID_PAN, GF_BEGIN, 120, 80, 40);
        Send(GID_PAN, 0, 70, 60, 40);
        EXPECT_EQ(view_->ViewOffsetX(), c.x + 50);
        EXPECT_EQ(view_->ViewOffsetY(), c.y + 20);
    }
}

// A layer moved by one finger keeps to the allowed axes too.
TEST_F(GestureTest, OneFingerLayerMoveKeepsToTheAllowedAxes) {
    view_->AddLayerSized(50, 50, vl24RGB, 40, 30);
    G().LayerMoveOptions.SetEnabled(true);
    G().PanOptions.SingleFingerHorizontal = false;
    TVLLayer* l = view_->CurrentLayer();
    TVLHeadless::FingerDown(view_, 1, 100, 100);
    TVLHeadless::FingerMove(view_, 1, 120, 80);
    TVLHeadless::FingerUp(view_, 1, 120, 80);
    EXPECT_EQ(l->PositionX, 40);
    EXPECT_EQ(l->PositionY, 10);
}

TEST_F(GestureTest, ASecondFingerEndsTheOneFingerPan) {
    G().PanOptions.SetEnabled(true);
    int ends = 0;
    view_->OnVelloraGesture = [&](TObject*, TVLGestureFlags, TVLGestureID i, TPoint, int, int, int,
                                  int, bool&) { ends += i == vlgiEnd; };
    view_->SetViewOffsets(100, 100);
    TVLHeadless::FingerDown(view_, 1, 120, 80);
    TVLHeadless::FingerMove(view_, 1, 110, 80);
    TVLHeadless::FingerDown(view_, 2, 50, 50);
    EXPECT_EQ(ends, 1);
    // Neither finger pans while the two are down, nor the one left after.
    TVLHeadless::FingerMove(view_, 1, 60, 80);
    TVLHeadless::FingerMove(view_, 2, 0, 0);
    TVLHeadless::FingerUp(view_, 2, 0, 0);
    TVLHeadless::FingerMove(view_, 1, 20, 80);
    EXPECT_EQ(view_->ViewOffsetX(), 110);
    TVLHeadless::FingerUp(view_, 1, 20, 80);
    EXPECT_EQ(ends, 1);
    // Once every finger has left, one finger pans again.
    TVLHeadless::FingerDown(view_, 3, 120, 80);
    TVLHeadless::FingerMove(view_, 3, 100, 80);
    TVLHeadless::FingerUp(view_, 3, 100, 80);
    EXPECT_EQ(view_->ViewOffsetX(), 130);
    EXPECT_EQ(ends, 2);
}

// A gesture belongs to the control it began on: a finger that wanders onto
// another view goes on panning the first one.
TEST_F(GestureTest, AGestureStaysWithTheControlItBeganOn) {
    auto* other = new TVelloraView(form_);
    other->SetParent(form_);
    other->SetBorderStyle(bsNone);
    other->SetBounds(200, 0, 200, 150);
    other->VLBitmap()->Allocate(1000, 800, vl24RGB);
    other->Update();
    other->Gestures()->PanOptions.SetEnabled(true);
    G().PanOptions.SetEnabled(true);
    view_->SetViewOffsets(500, 100);
    TVLHeadless::FingerDown(view_, 1, 150, 80);
    TVLHeadless::FingerMove(view_, 1, 250, 80); // over the other view now
    EXPECT_EQ(view_->ViewOffsetX(), 400);
    EXPECT_EQ(other->ViewOffsetX(), 0);
    TVLHeadless::FingerUp(view_, 1, 250, 80);
    // The next gesture starts where its fingers are.
    other->SetViewOffsets(300, 0);
    TVLHeadless::FingerDown(other, 2, 50, 80);
    TVLHeadless::FingerMove(other, 2, 100, 80);
    TVLHeadless::FingerUp(other, 2, 100, 80);
    EXPECT_EQ(other->ViewOffsetX(), 250);
    EXPECT_EQ(view_->ViewOffsetX(), 400);
}
