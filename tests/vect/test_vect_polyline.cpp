// Polylines and angles drawn and edited with the mouse, through real mouse
// messages on the headless backend.
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "platform/forms/messages.h"
#include "platform/forms/winapi.h"
#include "vect_view_fixture.h"

namespace {

using Vt = TVLMouseInteractVt;

class VectPolyline : public VectView {
  protected:
    void SetUp() override {
        VectView::SetUp();
        v->SetObjPenColor(VLV_TEMPLATE_OBJECT, clBlack);
        v->OnNewObject = [this](TObject*, int32_t h) { created.push_back(h); };
    }
    std::vector<TPoint> Points(int32_t h) {
        std::vector<TPoint> p;
        for (int i = 0; i < v->ObjPolylinePointsCount(h); ++i)
            p.push_back(v->ObjPolylinePoints(h, i));
        return p;
    }
    // A selected polyline through the given image points, drawn once so that
    // its vertices can be hit.
    int32_t Polyline(const std::vector<TPoint>& pts, bool closed = false) {
        TVLVObjectRecord& t = v->TemplateObject();
        TVLVObjectStore::ClearPolylinePoints(t);
        v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkPolyline);
        v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(1000000, 1000000, -1000000, -1000000));
        const int32_t h = v->AddNewObject(false);
        for (const TPoint& p : pts) v->AddPolylinePoint(h, p.X, p.Y);
        v->SetObjPolylineClosed(h, closed);
        v->DeselectAllObjs();
        v->SelectObj(h, false);
        TVLHeadless::ProcessMessages();
        return h;
    }
    void Edit() {
        v->SetMouseInteractVt(Vt{miEditPolyline});
        TVLHeadless::ProcessMessages();
    }

    std::vector<int32_t> created;
};

} // namespace

// --- creation ---

TEST_F(VectPolyline, ClicksAndADoubleClickMakeOnePolyline) {
    v->SetMouseInteractVt(Vt{miPutPolyLine});
    Click(30, 30);
    ASSERT_EQ(v->CreationState(), vlkPolyline);
    const int32_t h = v->CreatingPolyline();
    ASSERT_GE(h, 0);
    EXPECT_TRUE(created.empty());
    // Between the clicks a rubber line runs from the last point to the mouse.
    TVLHeadless::MouseMove(v, 100, 30);
    EXPECT_EQ(Pixel(60, 30), clBlack);
    Click(80, 30);
    Gap();
    TVLHeadless::DoubleClick(v, 80, 80);
    EXPECT_EQ(Points(h), (std::vector<TPoint>{{30, 30}, {80, 30}, {80, 80}}));
    EXPECT_EQ(created, (std::vector<int32_t>{h}));
    EXPECT_EQ(v->CreationState(), 0);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{h}));
    EXPECT_EQ(v->ObjRect(h), TRect(30, 30, 80, 80));
    EXPECT_FALSE(v->ObjPolylineClosed(h));
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(80, 40), clBlack); // drawn
    // Ctrl snaps a click to the last point: horizontal here.
    Click(30, 120);
    TVLHeadless::SetModifiers(TShiftState{ssCtrl});
    Click(100, 130);
    TVLHeadless::SetModifiers({});
    TVLHeadless::PressKey(VK_ESCAPE);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(Points(created[1]), (std::vector<TPoint>{{30, 120}, {100, 120}}));
}

TEST_F(VectPolyline, OneStrokeMakesAPolylineWithReleaseEnding) {
    v->PolylineEndMode = vlpeOnRelease;
    v->SetMouseInteractVt(Vt{miPutPolyLine});
    int changes = 0;
    v->OnVectorialChanged = [&](TObject*) { ++changes; };
    Gap();
    TVLHeadless::Drag(v, {20, 20}, v, {100, 60}, 4);
    ASSERT_EQ(created.size(), 1u);
    const int32_t h = created[0];
    EXPECT_EQ(Points(h), (std::vector<TPoint>{{20, 20}, {40, 30}, {60, 40}, {80, 50}, {100, 60}}));
    EXPECT_EQ(v->CreationState(), 0);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{h}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(v->ObjRect(VLV_TEMPLATE_OBJECT), TRect(20, 20, 100, 60));
    // Points outside the image are held at its edge, unless allowed.
    Gap();
    TVLHeadless::Drag(v, {200, 100}, v, {300, 100}, 2);
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(Points(created[1]).back(), TPoint(kW - 1, 100));
    v->PolylinePointsOutside = true;
    Gap();
    TVLHeadless::Drag(v, {200, 100}, v, {230, 100}, 1, false);
    TVLHeadless::MouseMove(v, 300, 100);
    TVLHeadless::MouseUp(v, mbLeft, 300, 100);
    ASSERT_EQ(created.size(), 3u);
    EXPECT_EQ(Points(created[2]).back(), TPoint(300, 100));
}

// A stroke's release ends it. A still click makes a one-point polyline,
// unless miUnStampMode is set: then the click creates nothing at all. A
// stroke that comes back to its start is kept either way. Whatever stays in
// the list was announced.
TEST_F(VectPolyline, StillClickOfAStrokeFollowsTheStampMode) {
    struct Case {
        bool unstamp;
        std::vector<TPoint> path; // press, moves, release
        size_t points;            // of the created polyline; 0 for none
    };
    const Case cases[] = {
        {false, {{40, 40}, {40, 40}}, 1},
        {true, {{40, 40}, {40, 40}}, 0},
        // A move onto the press point adds no point of its own.
        {true, {{40, 40}, {90, 40}, {60, 60}, {40, 40}}, 3},
        {true, {{40, 40}, {90, 40}}, 2},
    };
    v->PolylineEndMode = vlpeOnRelease;
    v->SetObjAutoUndo(true);
    int changes = 0;
    v->OnVectorialChanged = [&](TObject*) { ++changes; };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.unstamp) + " " + std::to_string(c.path.size()));
        v->RemoveAllObjects();
        v->ObjUndoList.clear();
        v->SetMouseInteractVt(c.unstamp ? Vt{miPutPolyLine, miUnStampMode} : Vt{miPutPolyLine});
        created.clear();
        changes = 0;
        Gap();
        Down(c.path.front().X, c.path.front().Y);
        for (size_t i = 1; i + 1 < c.path.size(); ++i)
            TVLHeadless::MouseMove(v, c.path[i].X, c.path[i].Y);
        TVLHeadless::MouseMove(v, c.path.back().X, c.path.back().Y);
        TVLHeadless::MouseUp(v, mbLeft, c.path.back().X, c.path.back().Y);
        EXPECT_EQ(v->CreationState(), 0);
        EXPECT_EQ(v->CreatingPolyline(), -1);
        if (c.points == 0) {
            EXPECT_EQ(v->ObjectsCount(), 0);
            EXPECT_TRUE(created.empty());
            EXPECT_EQ(changes, 0);
            EXPECT_TRUE(v->ObjUndoList.empty()); // the press's undo step is dropped
        } else {
            ASSERT_EQ(v->ObjectsCount(), 1);
            ASSERT_EQ(created.size(), 1u);
            EXPECT_EQ(Points(created[0]).size(), c.points);
            EXPECT_EQ(changes, 1);
            EXPECT_EQ(v->Selection(), (std::vector<int32_t>{created[0]}));
            EXPECT_EQ(v->ObjUndoList.size(), 1u);
        }
    }
}

TEST_F(VectPolyline, ClosingNearTheStart) {
    struct Case {
        TVLVPolylineClosing closing;
        TPoint end;
        bool closed;
    } cases[] = {
        {vlpcNearEnds, {53, 52}, true},  {vlpcNearEnds, {54, 46}, true},
        {vlpcNearEnds, {55, 50}, false}, {vlpcNearEnds, {50, 45}, false},
        {vlpcNever, {50, 51}, false},    {vlpcAlways, {140, 140}, true},
    };
    v->PolylineEndMode = vlpeOnRelease;
    v->SetMouseInteractVt(Vt{miPutPolyLine});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.end.X) + "," + std::to_string(c.end.Y));
        v->PolylineClosing = c.closing;
        created.clear();
        Down(50, 50);
        TVLHeadless::MouseMove(v, 120, 50);
        TVLHeadless::MouseMove(v, 120, 120);
        TVLHeadless::MouseMove(v, c.end.X, c.end.Y);
        TVLHeadless::MouseUp(v, mbLeft, c.end.X, c.end.Y);
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(v->ObjPolylineClosed(created[0]), c.closed);
    }
}

TEST_F(VectPolyline, EscEndsUnlessTheApplicationDoes) {
    v->PolylineClosing = vlpcAlways;
    v->SetMouseInteractVt(Vt{miPutPolyLine});
    Click(20, 20);
    Click(60, 20);
    TVLHeadless::PressKey(VK_ESCAPE);
    ASSERT_EQ(created.size(), 1u);
    EXPECT_TRUE(v->ObjPolylineClosed(created[0]));
    EXPECT_EQ(v->CreationState(), 0);
    // Left open for the application: Esc and double clicks go on adding.
    v->PolylineEndMode = vlpeByApplication;
    Click(20, 100);
    Gap();
    TVLHeadless::DoubleClick(v, 60, 100);
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_EQ(v->CreationState(), vlkPolyline);
    Click(60, 140);
    const int32_t h = v->CreatingPolyline();
    EXPECT_EQ(v->ObjPolylinePointsCount(h), 3);
    // Changing the mode set leaves the polyline as it is.
    v->SetMouseInteractVt(Vt{miPutBox});
    EXPECT_EQ(v->CreationState(), 0);
    EXPECT_EQ(created.size(), 1u);
    EXPECT_EQ(v->ObjPolylinePointsCount(h), 3);
}

// --- vertex editing ---

TEST_F(VectPolyline, VertexMarksAndCursors) {
    const int32_t h = Polyline({{20, 20}, {60, 50}, {100, 20}});
    EXPECT_NE(Pixel(60, 50), clRed);
    Edit();
    EXPECT_EQ(Pixel(60, 50), clRed);
    EXPECT_EQ(Pixel(20, 20), clRed);
    EXPECT_EQ(Pixel(60, 47), clBlack); // the mark's outline
    EXPECT_EQ(v->VertexAtPoint(62, 53), 1);
    EXPECT_EQ(v->VertexAtPoint(64, 50), -1);
    EXPECT_EQ(v->SegmentAtPoint(40, 35), 0);
    EXPECT_EQ(v->SegmentAtPoint(60, 20), -1); // the open polyline has no closing side
    TVLHeadless::MouseMove(v, 60, 50);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crVLMove);
    TVLHeadless::SetModifiers(TShiftState{ssCtrl});
    TVLHeadless::MouseMove(v, 61, 50);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crVLViewDefaultSub);
    TVLHeadless::SetModifiers({});
    TVLHeadless::MouseMove(v, 40, 35);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crVLViewDefaultAdd);
    TVLHeadless::MouseMove(v, 150, 150);
    const TCursor away = TVLHeadless::CurrentCursor();
    EXPECT_NE(away, crVLMove);
    EXPECT_NE(away, crVLViewDefaultAdd);
    // Without a single selected polyline nothing is hit or marked.
    v->DeselectAllObjs();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(v->VertexAtPoint(60, 50), -1);
    EXPECT_NE(Pixel(60, 50), clRed);
    (void)h;
}

TEST_F(VectPolyline, VertexDragOnAStretchedPolylineFollowsTheStretch) {
    const int32_t h = Polyline({{20, 20}, {60, 20}, {60, 60}});
    v->SetObjRect(h, TRect(20, 20, 100, 60)); // twice as wide
    TVLHeadless::ProcessMessages();
    Edit();
    ASSERT_EQ(v->VertexAtPoint(100, 20), 1);
    int changes = 0;
    v->OnVectorialChanged = [&](TObject*) { ++changes; };
    Gap();
    TVLHeadless::Drag(v, {100, 20}, v, {110, 30}, 2);
    EXPECT_EQ(Points(h), (std::vector<TPoint>{{20, 20}, {120, 30}, {100, 60}}));
    EXPECT_EQ(v->ObjRect(h), TRect(20, 20, 120, 60));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(created.empty());
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(120, 30), clRed); // the mark went along
}

TEST_F(VectPolyline, ClickOnASegmentInsertsAVertex) {
    struct Case {
        const char* what;
        TRect box; // the polyline's box after stretching; empty keeps it
        bool closed;
        TPoint click;
        std::vector<TPoint> expected;
    } cases[] = {
        {"plain", {}, false, {40, 20}, {{20, 20}, {40, 20}, {60, 20}, {60, 60}}},
        {"stretched",
         {20, 20, 100, 60},
         false,
         {50, 20},
         {{20, 20}, {50, 20}, {100, 20}, {100, 60}}},
        {"closing side", {}, true, {40, 40}, {{20, 20}, {60, 20}, {60, 60}, {40, 40}}},
        // A box squeezed to no width keeps its points on its one column.
        {"no width", {40, 20, 40, 60}, false, {40, 40}, {{40, 20}, {40, 20}, {40, 40}, {40, 60}}},
        {"no height", {20, 30, 60, 30}, false, {50, 30}, {{20, 30}, {50, 30}, {60, 30}, {60, 30}}},
    };
    Edit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        v->RemoveAllObjects();
        const int32_t h = Polyline({{20, 20}, {60, 20}, {60, 60}}, c.closed);
        if (c.box.Right != 0) v->SetObjRect(h, c.box);
        TVLHeadless::ProcessMessages();
        const TRect box = v->ObjRect(h);
        ASSERT_GE(v->SegmentAtPoint(c.click.X, c.click.Y), 0);
        Click(c.click.X, c.click.Y);
        EXPECT_EQ(Points(h), c.expected);
        EXPECT_EQ(v->ObjRect(h), box);
        EXPECT_EQ(v->ObjPolylinePointsCount(h), 4);
    }
}

TEST_F(VectPolyline, CtrlClickRemovesAVertexButKeepsTwo) {
    const int32_t h = Polyline({{20, 20}, {60, 20}, {60, 60}});
    Edit();
    TVLHeadless::SetModifiers(TShiftState{ssCtrl});
    Click(60, 60);
    EXPECT_EQ(Points(h), (std::vector<TPoint>{{20, 20}, {60, 20}}));
    EXPECT_EQ(v->ObjRect(h), TRect(20, 20, 60, 20));
    TVLHeadless::ProcessMessages();
    Click(20, 20);
    EXPECT_EQ(v->ObjPolylinePointsCount(h), 2);
    TVLHeadless::SetModifiers({});
    // Without Ctrl a click on a vertex removes nothing.
    const int32_t t = Polyline({{20, 100}, {60, 100}, {60, 140}});
    Click(60, 140);
    EXPECT_EQ(v->ObjPolylinePointsCount(t), 3);
    // On a stretched polyline the rest keeps its stretch.
    const int32_t s = Polyline({{20, 20}, {60, 20}, {60, 60}});
    v->SetObjRect(s, TRect(20, 20, 100, 60));
    TVLHeadless::ProcessMessages();
    TVLHeadless::SetModifiers(TShiftState{ssCtrl});
    Click(100, 60);
    TVLHeadless::SetModifiers({});
    EXPECT_EQ(Points(s), (std::vector<TPoint>{{20, 20}, {100, 20}}));
    EXPECT_EQ(v->ObjRect(s), TRect(20, 20, 100, 20));
}

// --- angles ---

TEST_F(VectPolyline, AngleByThreeClicksWithPreview) {
    v->SetMouseInteractVt(Vt{miPutAngle});
    Click(50, 50);
    ASSERT_EQ(v->CreationState(), vlkAngle);
    const int32_t h = v->CreatingAngle();
    Click(100, 100);
    EXPECT_EQ(v->ObjAnglePoint(h, 1), TPoint(100, 100));
    EXPECT_EQ(v->ObjAnglePoint(h, 2).X, VLV_POINT_NOT_SET);
    // The preview draws the arm to the mouse.
    EXPECT_EQ(Pixel(140, 100), clWhite);
    TVLHeadless::MouseMove(v, 180, 100);
    EXPECT_EQ(Pixel(140, 100), clBlack);
    EXPECT_TRUE(created.empty());
    Click(150, 150);
    EXPECT_EQ(created, (std::vector<int32_t>{h}));
    EXPECT_EQ(v->CreationState(), 0);
    EXPECT_EQ(v->ObjAnglePoint(h, 2), TPoint(150, 150));
    EXPECT_EQ(v->ObjRect(h), TRect(50, 50, 150, 150));
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{h}));
    // The preview is gone once the angle is made.
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(140, 100), clWhite);
}

TEST_F(VectPolyline, CtrlPutsTheThirdArmOnA45DegreeLine) {
    struct Case {
        TPoint click, expected;
    } cases[] = {
        {{150, 140}, {150, 150}},
        {{160, 110}, {160, 100}},
        {{105, 170}, {100, 170}},
        {{60, 130}, {60, 140}},
    };
    v->SetMouseInteractVt(Vt{miPutAngle});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.click.X) + "," + std::to_string(c.click.Y));
        created.clear();
        Click(40, 100);
        Click(100, 100);
        TVLHeadless::SetModifiers(TShiftState{ssCtrl});
        Click(c.click.X, c.click.Y);
        TVLHeadless::SetModifiers({});
        ASSERT_EQ(created.size(), 1u);
        const TPoint p = v->ObjAnglePoint(created[0], 2);
        EXPECT_EQ(p, c.expected);
        const double deg =
            std::atan2(double(p.Y - 100), double(p.X - 100)) * 180 / std::numbers::pi;
        EXPECT_NEAR(std::remainder(deg, 45.0), 0, 1e-9);
    }
}

TEST_F(VectPolyline, EditModeSelectsByClickWhenSelectionWaitsForTheRelease) {
    const int32_t h = Polyline({{20, 20}, {60, 50}, {100, 20}});
    const int32_t b = Polyline({{20, 120}, {100, 120}});
    Edit();
    ASSERT_EQ(v->Selection(), (std::vector<int32_t>{b}));
    // With selection on the press the edit mode leaves the selection alone.
    Click(40, 35);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{b}));
    v->SetSelectOnMouseDown(false);
    Click(40, 35);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{h}));
    // A drag is no click: nothing is selected by it.
    Gap();
    TVLHeadless::Drag(v, {60, 120}, v, {80, 150}, 2);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{h}));
}

TEST_F(VectPolyline, TheSecondPressOfADoubleClickIsNoAnglePoint) {
    v->SetMouseInteractVt(Vt{miPutAngle});
    Click(50, 50);
    const int32_t h = v->CreatingAngle();
    Gap();
    TVLHeadless::DoubleClick(v, 100, 100);
    EXPECT_EQ(v->ObjAnglePoint(h, 1), TPoint(100, 100));
    EXPECT_EQ(v->ObjAnglePoint(h, 2).X, VLV_POINT_NOT_SET);
    EXPECT_EQ(v->CreationState(), vlkAngle);
    // Esc leaves the angle in progress.
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_EQ(v->CreationState(), vlkAngle);
    Click(100, 40);
    EXPECT_EQ(created, (std::vector<int32_t>{h}));
    // The box is centred on the vertex and reaches to the larger x and y of
    // the arm ends: 100 and 50 here.
    EXPECT_EQ(v->ObjRect(h), TRect(100, 50, 100, 150));
}
