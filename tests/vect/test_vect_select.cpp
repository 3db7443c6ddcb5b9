// Hit testing, the selection list and its events, grips and their drawing.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/settings.h"
#include "vect/vlvect_hittest.h"
#include "vect_view_fixture.h"

namespace {

// A record with the given kind, box and pen width (not in any store).
TVLVObjectRecord Rec(TVLVObjectKind kind, int x1, int y1, int x2, int y2, int pen = 1,
                     bool filled = false) {
    TVLVObjectRecord r;
    r.Kind = kind;
    r.X1 = x1;
    r.Y1 = y1;
    r.X2 = x2;
    r.Y2 = y2;
    r.PenWidth = pen;
    r.BrushStyle = filled ? VLV_BRUSH_SOLID : VLV_BRUSH_CLEAR;
    return r;
}

} // namespace

// Inside, on and beyond the outline of every kind, in object pixels.
TEST_F(VectView, DistanceOfEveryKind) {
    struct Case {
        const char* what;
        TVLVObjectRecord r;
        int px, py;
        double lo, hi; // expected range (lo == hi: exact)
    };
    std::vector<Case> cases;
    auto add = [&](const char* w, TVLVObjectRecord r, int px, int py, double lo, double hi) {
        cases.push_back(Case{w, std::move(r), px, py, lo, hi});
    };
    add("line on", Rec(vlkLine, 10, 10, 50, 10), 30, 10, 0, 0);
    add("line beside", Rec(vlkLine, 10, 10, 50, 10), 30, 13, 3, 3);
    add("line past its end", Rec(vlkLine, 10, 10, 50, 10), 55, 10, 5, 5);
    add("line pen 9 within 4.5", Rec(vlkLine, 10, 10, 50, 10, 9), 30, 14, 0, 0);
    add("line pen 9 beyond", Rec(vlkLine, 10, 10, 50, 10, 9), 30, 20, 5.5, 5.5);
    add("ruler ignores the pen", Rec(vlkRuler, 10, 10, 50, 10, 9), 30, 14, 4, 4);
    add("clear box inside", Rec(vlkBox, 10, 10, 50, 40), 30, 25, 15, 15);
    add("clear box on outline", Rec(vlkBox, 10, 10, 50, 40), 10, 25, 0, 0);
    add("clear box outside", Rec(vlkBox, 10, 10, 50, 40), 5, 25, 5, 5);
    add("filled box inside", Rec(vlkBox, 10, 10, 50, 40, 1, true), 30, 25, 0, 0);
    add("box pen 5 shifts the outline", Rec(vlkBox, 10, 10, 50, 40, 5), 8, 25, 0, 0);
    add("text always filled", Rec(vlkText, 10, 10, 50, 40), 30, 25, 0, 0);
    add("memo always filled", Rec(vlkMemo, 10, 10, 50, 40), 30, 25, 0, 0);
    add("ellipse outline point", Rec(vlkEllipse, 0, 0, 100, 50), 100, 25, 0, 0.5);
    add("clear ellipse centre", Rec(vlkEllipse, 0, 0, 100, 50), 50, 25, 23, 25);
    add("filled ellipse centre", Rec(vlkEllipse, 0, 0, 100, 50, 1, true), 50, 25, 0, 0);
    add("filled ellipse inside", Rec(vlkEllipse, 0, 0, 100, 50, 1, true), 70, 30, 0, 0);
    add("ellipse outside", Rec(vlkEllipse, 0, 0, 100, 50), 110, 25, 9.5, 10.5);
    add("arc is never filled", Rec(vlkArc, 0, 0, 100, 50, 1, true), 50, 25, 23, 25);
    add("no kind", Rec(vlkNone, 0, 0, 10, 10), 5, 5, -1, -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double d = v->ObjectDistance(c.r, c.px, c.py);
        if (c.lo == c.hi)
            EXPECT_DOUBLE_EQ(d, c.lo);
        else {
            EXPECT_GE(d, c.lo);
            EXPECT_LE(d, c.hi);
        }
    }
    v->HitShapesFilled = true;
    EXPECT_EQ(v->ObjectDistance(Rec(vlkBox, 10, 10, 50, 40), 30, 25), 0);
    EXPECT_EQ(v->ObjectDistance(Rec(vlkEllipse, 0, 0, 100, 50), 50, 25), 0);
    EXPECT_GT(v->ObjectDistance(Rec(vlkArc, 0, 0, 100, 50), 50, 25), 20);
}

TEST_F(VectView, DistanceOfPolylinesAnglesAndLabels) {
    TVLVObjectRecord p = Rec(vlkPolyline, 0, 0, 40, 40);
    p.PolylinePoints = {{0, 0}, {40, 0}, {40, 40}, {0, 40}};
    p.PolylineBounds = TRect(0, 0, 40, 40);
    EXPECT_DOUBLE_EQ(v->ObjectDistance(p, 20, 10), 10); // open: the left side is missing
    EXPECT_DOUBLE_EQ(v->ObjectDistance(p, 2, 20), 20);
    p.PolylineClosed = true;
    EXPECT_DOUBLE_EQ(v->ObjectDistance(p, 2, 20), 2); // the closing segment counts
    p.BrushStyle = VLV_BRUSH_SOLID;
    EXPECT_DOUBLE_EQ(v->ObjectDistance(p, 20, 10), 0); // inside a filled closed polyline
    // A wide pen covers half its width: distance to the axis minus 4.5.
    p.BrushStyle = VLV_BRUSH_CLEAR;
    p.PenWidth = 9;
    EXPECT_DOUBLE_EQ(v->ObjectDistance(p, 20, 4), 0);
    EXPECT_DOUBLE_EQ(v->ObjectDistance(p, 20, 10), 5.5);
    // The points are mapped into the box: twice as wide, same frame.
    p.PenWidth = 1;
    p.X2 = 80;
    EXPECT_DOUBLE_EQ(v->ObjectDistance(p, 80, 20), 0);

    TVLVObjectRecord a = Rec(vlkAngle, 0, 0, 50, 50, 9);
    a.AnglePoints[0] = {0, 0};
    a.AnglePoints[1] = {50, 0};
    a.AnglePoints[2] = {50, 50};
    EXPECT_DOUBLE_EQ(v->ObjectDistance(a, 25, 3), 3); // width 1 whatever the pen
    EXPECT_DOUBLE_EQ(v->ObjectDistance(a, 47, 30), 3);
    a.AnglePoints[2] = {VLV_POINT_NOT_SET, VLV_POINT_NOT_SET};
    EXPECT_DOUBLE_EQ(v->ObjectDistance(a, 50, 30), 30);

    TVLVObjectRecord l = Rec(vlkLineLabel, 0, 0, 100, 0);
    l.LabelBox = TRect(40, 20, 60, 30);
    EXPECT_DOUBLE_EQ(v->ObjectDistance(l, 50, 25), 0); // inside the label box
    EXPECT_DOUBLE_EQ(v->ObjectDistance(l, 50, 10), 10);
}

TEST_F(VectView, BitmapAlphaDecidesTheHit) {
    TVLBitmap pic(10, 10, vl24RGB);
    TVLBitmap* alpha = pic.AlphaChannel();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) alpha->SetPixel8(x, y, x < 5 ? 255 : 0);
    int32_t h = Add(vlkBitmap, 0, 0, 99, 99); // ten times the picture
    v->SetObjBitmap(h, &pic);
    const TVLVObjectRecord& r = *v->GetObjectRecord(h);
    EXPECT_EQ(v->ObjectDistance(r, 20, 50), 0);
    EXPECT_EQ(v->ObjectDistance(r, 80, 50), 1000); // a fully transparent pixel
    v->BitmapAlphaHit = false;
    EXPECT_EQ(v->ObjectDistance(r, 80, 50), 0);
    v->BitmapAlphaHit = true;
    // A box of no width reads the first column instead of dividing by 0.
    v->SetObjRect(h, TRect(30, 0, 30, 99));
    EXPECT_EQ(v->ObjectDistance(*v->GetObjectRecord(h), 30, 50), 0);
}

TEST_F(VectView, DistancesStayDefinedOnHugeAndDegenerateInput) {
    // A zero-length segment is a point.
    EXPECT_DOUBLE_EQ(VLVSegmentDistance(3, 4, 0, 0, 0, 0), 5);
    // Far end points read as 1000000.
    EXPECT_DOUBLE_EQ(VLVSegmentDistance(0, 0, 50000, 0, 60000, 0), kVLVFarAway);
    // Coordinates at the ends of the 32-bit range do not wrap.
    const int big = std::numeric_limits<int>::max(), small = std::numeric_limits<int>::min();
    EXPECT_TRUE(std::isfinite(VLVSegmentDistance(0, 0, small, small, big, big)));
    EXPECT_TRUE(std::isfinite(VLVRectDistance(0, 0, small, small, big, big, false, 9)));
    EXPECT_TRUE(std::isfinite(VLVEllipseDistance(0, 0, small, small, big, big, false, 9)));
    // Pens of absurd widths cost a bounded number of outlines and give the
    // answer of the widest pen measured.
    EXPECT_EQ(VLVRectDistance(0, 500, 0, 0, 1000, 1000, false, std::numeric_limits<int>::max()),
              VLVRectDistance(0, 500, 0, 0, 1000, 1000, false, kVLVMaxHitPenWidth));
    EXPECT_DOUBLE_EQ(VLVEllipseDistance(500, 500, 0, 0, 1000, 1000, true, 1 << 30), 0);
    // The polyline rule subtracts half the pen once, whatever its width.
    const TPoint pts[] = {{0, 0}, {100, 0}};
    EXPECT_DOUBLE_EQ(VLVPolylineDistance(50, 1000, pts, false, 1 << 30), 0);
    EXPECT_DOUBLE_EQ(VLVPolylineDistance(50, 10, pts, false, 9), 5.5);
}

TEST_F(VectView, SnapRuleAndItsBand) {
    struct Case {
        int qx, qy, ex, ey;
    } cases[] = {
        {150, 60, 150, 50},   // nearly horizontal
        {60, 150, 50, 150},   // nearly vertical
        {120, 115, 120, 120}, // diagonal down-right
        {80, 90, 90, 90},     // inside the band: diagonal
        {20, 130, 50, 130},   // 30 + 1 beyond the band: vertical
        {50, 50, 50, 50},     // a line of length 0 stays
    };
    for (const Case& c : cases) {
        int x = c.qx, y = c.qy;
        VLVSnapToAngle(50, 50, x, y);
        EXPECT_EQ(TPoint(x, y), TPoint(c.ex, c.ey)) << c.qx << "," << c.qy;
    }
}

TEST_F(VectView, ObjectAtPointPrefersTheTopAndHonoursTheLimits) {
    int32_t a = Add(vlkBox, 20, 20, 60, 60);
    int32_t b = Add(vlkBox, 20, 20, 60, 60);
    double d = 0;
    EXPECT_EQ(v->ObjectAtPoint(20, 40, false, d), b); // equal distance: the upper one
    EXPECT_EQ(d, 0);
    // Without a limit any point finds the nearest object.
    EXPECT_EQ(v->ObjectAtPoint(200, 150, false, d), b);
    EXPECT_GT(d, 100);
    v->SetObjStyle(b, TVLVObjectStyle{vlvsVisible});
    EXPECT_EQ(v->ObjectAtPoint(20, 40, true, d), a); // b is not selectable
    v->SetObjStyle(b, TVLVObjectStyle{vlvsSelectable});
    EXPECT_EQ(v->ObjectAtPoint(20, 40, false, d), a); // b is not visible
    v->RemoveAllObjects();
    EXPECT_EQ(v->ObjectAtPoint(20, 40, false, d), VLV_ALL_OBJECTS);
    EXPECT_EQ(d, 2147483647.0);

    // MaxHitDistance is in window pixels: 10 at 200 % is 5 image pixels.
    Add(vlkBox, 20, 20, 60, 60);
    v->MaxHitDistance = 10;
    v->SetZoom(200);
    TVLHeadless::ProcessMessages();
    auto at = [&](int ix, int iy) {
        return v->ObjectAtPoint(v->BitmapToWindowX(ix), v->BitmapToWindowY(iy), false, d);
    };
    EXPECT_GE(at(64, 40), 0);               // 4 image pixels off the right side
    EXPECT_EQ(at(66, 40), VLV_ALL_OBJECTS); // 6
}

TEST_F(VectView, SelectionEventsInOrderWithGroups) {
    int32_t a = Add(vlkBox, 10, 10, 40, 40);
    int32_t b = Add(vlkBox, 100, 10, 130, 40);
    int32_t c = Add(vlkBox, 10, 100, 40, 130);
    int32_t lone = Add(vlkBox, 180, 100, 200, 130);
    v->SetObjGroup(a, 5);
    v->SetObjGroup(b, 5);
    v->SetObjGroup(c, 5);
    v->SetObjStyle(c, TVLVObjectStyle{vlvsVisible}); // not selectable: never joins
    std::vector<std::string> log;
    v->OnSelectObject = [&](TObject*) { log.push_back("sel"); };
    v->OnUserSelectObject = [&](TObject*, int32_t h) {
        log.push_back("user+" + std::to_string(h));
    };
    v->OnUserDeselectObject = [&](TObject*, int32_t h) {
        log.push_back("user-" + std::to_string(h));
    };
    auto take = [&] {
        std::vector<std::string> r = log;
        log.clear();
        return r;
    };
    using L = std::vector<std::string>;
    const std::string sa = std::to_string(a), sb = std::to_string(b), sl = std::to_string(lone);

    v->SelectAtPoint({}, 190, 110, false);
    EXPECT_EQ(take(), (L{"sel", "sel", "user+" + sl}));
    v->SelectAtPoint({}, 10, 20, false); // a: its group comes along
    EXPECT_EQ(take(), (L{"user-" + sl, "sel", "sel", "user+" + sa}));
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{a, b}));
    // Shift on a selected member: the whole group goes, one event per
    // removed member and one more.
    v->SelectAtPoint(TShiftState{ssShift}, 100, 20, false);
    EXPECT_EQ(take(), (L{"user-" + sb, "sel", "sel"}));
    EXPECT_EQ(v->SelectedObjCount(), 0);
    // DeselectAllObjs fires even on an empty list.
    v->DeselectAllObjs();
    EXPECT_EQ(take(), (L{"sel"}));
    EXPECT_EQ(v->SelectedObj(v->SelectedObjCount()), -1);
    // -2 names the object added last.
    v->SelectObj(VLV_LAST_ADDED_OBJECT, false);
    EXPECT_TRUE(v->IsObjSelected(VLV_LAST_ADDED_OBJECT));
    EXPECT_TRUE(v->IsObjSelected(lone));
    v->DeselectObj(VLV_LAST_ADDED_OBJECT, false);
    EXPECT_FALSE(v->IsObjSelected(lone));
    take();
    EXPECT_EQ(v->SelectedObj(-1), -1);

    // Shift-click on empty space under a hit limit keeps the selection; a
    // plain click there empties it with one user event per object.
    v->MaxHitDistance = 3;
    v->SelectAtPoint({}, 180, 110, false);
    v->SelectAtPoint(TShiftState{ssShift}, 10, 20, false);
    take();
    v->SelectAtPoint(TShiftState{ssShift}, 70, 70, false);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(v->SelectedObjCount(), 3);
    v->SelectAtPoint({}, 70, 70, false);
    EXPECT_EQ(take(), (L{"user-" + sl, "user-" + sa, "user-" + sb, "sel"}));

    // The rectangle selection adds whole objects with their groups and
    // fires nothing itself.
    v->SelectObjsInRect(0, 0, 50, 50);
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{a, b}));
}

TEST_F(VectView, GripPositionsAndNumbersPerKind) {
    struct Probe {
        int x, y, grip;
    };
    auto check = [&](int32_t h, std::vector<Probe> probes) {
        v->DeselectAllObjs();
        v->SelectObj(h, false);
        for (const Probe& p : probes) {
            int g = -1;
            const int idx = v->GripAtPoint(p.x, p.y, g);
            EXPECT_EQ(g, p.grip) << "at " << p.x << "," << p.y;
            EXPECT_EQ(idx, p.grip == vlvgNone ? VLV_NO_OBJECT : 0);
        }
    };
    int32_t box = Add(vlkBox, 20, 20, 100, 60);
    check(box, {{20, 20, vlvgTopLeft},
                {100, 60, vlvgBottomRight},
                {100, 20, vlvgTopRight},
                {20, 60, vlvgBottomLeft},
                {20, 40, vlvgLeftSide},
                {100, 40, vlvgRightSide},
                {60, 20, vlvgTopSide},
                {60, 60, vlvgBottomSide},
                {40, 20, vlvgMove}, // the outline
                {60, 40, vlvgNone}, // inside a clear box
                // The grip square is half open: radius 5 reaches -5..+4.
                {15, 15, vlvgTopLeft},
                {24, 24, vlvgTopLeft},
                {25, 25, vlvgNone}});
    int32_t line = Add(vlkLine, 150, 100, 200, 150);
    check(line, {{150, 100, vlvgTopLeft},
                 {200, 150, vlvgBottomRight},
                 {175, 125, vlvgMove},
                 {200, 100, vlvgNone}});
    int32_t angle = Add(vlkAngle, 0, 0, 10, 10);
    v->SetObjAnglePoint(angle, 0, {120, 100});
    v->SetObjAnglePoint(angle, 1, {160, 100});
    v->SetObjAnglePoint(angle, 2, {160, 140});
    // Its three points, and any other point of the layer moves it.
    check(angle, {{120, 100, vlvgAnglePoint1},
                  {160, 100, vlvgAnglePoint2},
                  {160, 140, vlvgAnglePoint3},
                  {5, 170, vlvgMove}});
    int32_t label = Add(vlkLineLabel, 20, 150, 100, 150);
    v->GetObjectRecord(label)->LabelBox = TRect(40, 120, 80, 140);
    check(label, {{20, 150, vlvgTopLeft}, {60, 130, vlvgBottomRight}, {60, 150, vlvgMove}});

    // Without vlvsSizeable every grip moves; without vlvsMoveable as well
    // nothing is grabbed.
    v->SetObjStyle(box, TVLVObjectStyle{vlvsSelectable, vlvsVisible, vlvsMoveable});
    check(box, {{20, 20, vlvgMove}, {60, 60, vlvgMove}});
    v->SetObjStyle(box, TVLVObjectStyle{vlvsSelectable, vlvsVisible});
    check(box, {{20, 20, vlvgNone}, {40, 20, vlvgNone}});
    v->SetObjStyle(box, VLVDefaultObjectStyle());
    // The centre grip takes over moving.
    v->MoveByCenterGrip = true;
    check(box, {{40, 20, vlvgNone}, {60, 40, vlvgMove}});
}

TEST_F(VectView, GripsAreDrawnOnTheView) {
    int32_t box = Add(vlkBox, 40, 40, 120, 100);
    int32_t line = Add(vlkLine, 160, 40, 200, 100);
    v->ObjGripShape = vlgsSquare;
    v->ObjGripBrush()->SetColor(clRed);
    v->ObjGripPen()->SetColor(clRed);
    v->SelectObj(box);
    v->SelectObj(line);
    v->Invalidate();
    TVLHeadless::ProcessMessages();
    auto reddish = [](TColor c) { return GetRValue(c) > 200 && GetGValue(c) < 120; };
    // Eight grips on the box, two on the line.
    for (TPoint p :
         {TPoint(40, 40), TPoint(120, 40), TPoint(40, 100), TPoint(120, 100), TPoint(40, 70),
          TPoint(120, 70), TPoint(80, 40), TPoint(80, 100), TPoint(160, 40), TPoint(200, 100)})
        EXPECT_TRUE(reddish(Pixel(p.X + 2, p.Y + 2))) << p.X << "," << p.Y;
    EXPECT_FALSE(reddish(Pixel(162, 102)));
    EXPECT_FALSE(reddish(Pixel(202, 42))); // no side grips on a line
    // vlvsNoGrips: still selected, nothing drawn.
    v->SetObjStyle(box, VLVDefaultObjectStyle() + TVLVObjectStyle{vlvsNoGrips});
    TVLHeadless::ProcessMessages();
    EXPECT_TRUE(v->IsObjSelected(box));
    EXPECT_FALSE(reddish(Pixel(42, 42)));
}

TEST_F(VectView, GripImageIsDrawnAndSetsTheHitSize) {
    TPicture pic;
    auto bmp = std::make_unique<TBitmap>();
    bmp->SetSize(16, 12);
    bmp->Canvas()->Brush()->SetColor(clLime);
    bmp->Canvas()->FillRect(TRect(0, 0, 16, 12));
    pic.SetGraphic(std::move(bmp));
    v->SetObjGripImage(&pic);
    EXPECT_EQ(v->ObjGripRadius, 8);
    int32_t box = Add(vlkBox, 60, 60, 140, 120);
    v->SelectObj(box);
    v->Invalidate();
    TVLHeadless::ProcessMessages();
    // The picture's top-left corner sits at (x - 8, y - 6).
    EXPECT_EQ(Pixel(52, 54), clLime);
    EXPECT_EQ(Pixel(67, 65), clLime);
    EXPECT_NE(Pixel(68, 60), clLime);
    int g = 0;
    EXPECT_EQ(v->GripAtPoint(52, 52, g), 0);
    EXPECT_EQ(g, vlvgTopLeft);
    v->GripAtPoint(67, 67, g);
    EXPECT_EQ(g, vlvgTopLeft);
    v->GripAtPoint(68, 60, g); // right edge exclusive: the top outline instead
    EXPECT_EQ(g, vlvgMove);
    v->GripAtPoint(51, 55, g);
    EXPECT_EQ(g, vlvgNone);
}

// The box lower bounds of the fast path never change an answer.
TEST_F(VectView, FastAndReferenceHitTestsAgree) {
    uint32_t seed = 7;
    auto rnd = [&](int n) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(n));
    };
    const TVLVObjectKind kinds[] = {vlkLine, vlkBox,   vlkEllipse,  vlkArc,   vlkText,
                                    vlkMemo, vlkRuler, vlkPolyline, vlkAngle, vlkLineLabel};
    for (int i = 0; i < 300; ++i) {
        const TVLVObjectKind k = kinds[i % 10];
        const int x = rnd(kW), y = rnd(kH), w = rnd(60) - 10, h = rnd(60) - 10;
        int32_t o = Add(k, x, y, x + w, y + h);
        v->SetObjPenWidth(o, 1 + rnd(12));
        v->SetObjBrushStyle(o, rnd(3) == 0 ? VLV_BRUSH_SOLID : VLV_BRUSH_CLEAR);
        TVLVObjectRecord& r = *v->GetObjectRecord(o);
        if (k == vlkPolyline) {
            TVelloraVect::ClearPolylinePoints(r);
            r.X1 = r.Y1 = 1000000;
            r.X2 = r.Y2 = -1000000;
            for (int p = 0; p < 6; ++p) v->AddPolylinePoint(o, x + rnd(40), y + rnd(40));
            r.PolylineClosed = rnd(2) == 0;
        } else if (k == vlkAngle) {
            v->SetObjAnglePoint(o, 0, TPoint(x + rnd(50), y + rnd(50)));
            v->SetObjAnglePoint(o, 1, TPoint(x + rnd(50), y + rnd(50)));
            v->SetObjAnglePoint(o, 2,
                                rnd(4) == 0 ? TPoint(VLV_POINT_NOT_SET, VLV_POINT_NOT_SET)
                                            : TPoint(x - rnd(50), y + rnd(50)));
        } else if (k == vlkLineLabel) {
            r.LabelBox = TRect(x + 5, y - 20, x + 30, y - 8);
        }
    }
    for (int i = 0; i < 400; ++i) {
        const int px = rnd(kW), py = rnd(kH);
        double fast = 0, plain = 0;
        VLSetFastPathsDisabled(false);
        const int32_t a = v->ObjectAtPoint(px, py, false, fast);
        VLSetFastPathsDisabled(true);
        const int32_t b = v->ObjectAtPoint(px, py, false, plain);
        VLSetFastPathsDisabled(false);
        ASSERT_EQ(a, b) << px << "," << py;
        ASSERT_EQ(fast, plain) << px << "," << py;
    }
}

// Objects belong to layers: a point finds only objects of the layer under
// it, in that layer's own coordinates.
TEST_F(VectView, HitsAndGripsGoThroughTheLayerUnderThePoint) {
    const int li = v->AddLayerSized(100, 80, vl24RGB, 120, 60);
    v->Update();
    TVLHeadless::ProcessMessages();
    ASSERT_EQ(v->LayerAtPoint(130, 80), li);
    ASSERT_EQ(v->LayerAtPoint(50, 50), 0);
    const int32_t below = Add(vlkBox, 125, 65, 160, 100); // layer 0, under layer 1
    const int32_t on = Add(vlkBox, 10, 10, 30, 30);
    v->SetObjLayer(on, li);
    double d = 0;
    EXPECT_EQ(v->ObjectAtPoint(130, 80, false, d), on); // layer point (10, 20)
    EXPECT_EQ(d, 0);
    EXPECT_EQ(v->ObjectAtPoint(50, 50, false, d), below);
    v->SelectObj(on);
    int g = 0;
    EXPECT_EQ(v->GripAtPoint(150, 90, g), 0);
    EXPECT_EQ(g, vlvgBottomRight);
    // Without layers the same box is in image coordinates.
    v->SetObjectsInLayers(false);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(v->ObjectAtPoint(10, 20, false, d), on);
    EXPECT_EQ(d, 0);
}

TEST_F(VectView, ZoomedBitmapGripsSitOnThePixelEdge) {
    const int32_t b = Add(vlkBitmap, 10, 10, 19, 19);
    v->SelectObj(b);
    v->SetZoom(200);
    v->SetViewOffsets(0, 0);
    TVLHeadless::ProcessMessages();
    // The last picture pixel covers two window pixels: the corner grip sits
    // on the last of them.
    const int x2s = v->BitmapToWindowX(20) - 1, y2s = v->BitmapToWindowY(20) - 1;
    int g = 0;
    v->GripAtPoint(x2s + 4, y2s + 4, g);
    EXPECT_EQ(g, vlvgBottomRight);
    v->GripAtPoint(x2s - 5, y2s - 5, g);
    EXPECT_EQ(g, vlvgBottomRight);
    v->GripAtPoint(x2s - 6, y2s - 6, g);
    EXPECT_EQ(g, vlvgMove); // inside the picture
}
