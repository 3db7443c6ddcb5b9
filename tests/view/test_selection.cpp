// The selection polygon and mask of the view: Select and the program
// operations, the mouse tools, moving and grips, the selection stream (good
// and damaged), carrying the selection across layers, and the drawing of the
// outline on the window.
#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bitmap/vlmask.h"
#include "common/settings.h"
#include "platform/forms/streams.h"
#include "view_fixture.h"

namespace {

// Selected pixels of the mask as "x,y" strings, for compact comparisons.
std::vector<TPoint> SelectedPixels(TVLMask& m) {
    std::vector<TPoint> out;
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x)
            if (m.IsSelected(x, y)) out.push_back(TPoint(x, y));
    return out;
}

// Whether exactly the pixels of the rectangle x1..x2-1 x y1..y2-1 (and, when
// given, a second one) are selected.
bool SelectsExactly(TVLMask& m, std::vector<TRect> rects) {
    for (int y = 0; y < m.Height(); ++y)
        for (int x = 0; x < m.Width(); ++x) {
            bool want = false;
            for (const TRect& r : rects)
                want = want || (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom);
            if (m.IsSelected(x, y) != want) return false;
        }
    return true;
}

std::vector<uint8_t> Bytes(TMemoryStream& s) {
    std::vector<uint8_t> b(size_t(s.Size()));
    s.SetPosition(0);
    s.ReadBuffer(b.data(), s.Size());
    return b;
}

} // namespace

class SelectionTest : public ViewTest {
  protected:
    // A 200 x 150 client with a 100 x 80 white image at the top-left corner.
    void Make(int iw = 100, int ih = 80) {
        Setup(200, 150, iw, ih);
        view_->SetCenter(false);
        TVLHeadless::ProcessMessages();
    }
    TVLMask& Mask() { return *view_->SelectionMask(); }
    std::vector<int> Bounds() {
        return {view_->SelectionLeft(), view_->SelectionTop(), view_->SelectionRight(),
                view_->SelectionBottom()};
    }
};

// ---------------------------------------------------------------------------
// Select and the polygon

struct SelectCase {
    const char* name;
    std::vector<std::vector<int>> calls; // x1, y1, x2, y2, mode
    double aspect;
    std::vector<TPoint> entries;
    std::vector<TRect> selected;
    std::vector<int> bounds;
};

TEST_F(SelectionTest, SelectTable) {
    const TPoint brk(kVLSelectionBreak, kVLSelectionBreak);
    const std::vector<SelectCase> cases = {
        {"plain",
         {{10, 10, 20, 20, 0}},
         -1,
         {{10, 10}, {20, 10}, {20, 20}, {10, 20}},
         {{10, 10, 20, 20}},
         {10, 10, 19, 19}},
        {"reversed corners",
         {{20, 20, 10, 10, 0}},
         -1,
         {{10, 10}, {20, 10}, {20, 20}, {10, 20}},
         {{10, 10, 20, 20}},
         {10, 10, 19, 19}},
        {"x2 beyond the width",
         {{90, 5, 150, 9, 0}},
         -1,
         {{90, 5}, {100, 5}, {100, 9}, {90, 9}},
         {{90, 5, 100, 9}},
         {90, 5, 99, 8}},
        {"added with overlap",
         {{10, 10, 20, 20, 0}, {15, 15, 30, 25, 1}},
         -1,
         {{10, 10}, {20, 10}, {20, 20}, {10, 20}, brk, {15, 15}, {30, 15}, {30, 25}, {15, 25}},
         {{10, 10, 20, 20}, {15, 15, 30, 25}},
         {10, 10, 29, 24}},
        {"second replaces",
         {{10, 10, 20, 20, 0}, {40, 40, 45, 42, 0}},
         -1,
         {{40, 40}, {45, 40}, {45, 42}, {40, 42}},
         {{40, 40, 45, 42}},
         {40, 40, 44, 41}},
        {"aspect 0.5",
         {{0, 0, 100, 10, 0}},
         0.5,
         {{0, 0}, {100, 0}, {100, 50}, {0, 50}},
         {{0, 0, 100, 50}},
         {0, 0, 99, 49}},
        {"zero width does nothing", {{10, 10, 10, 20, 0}}, -1, {}, {}, {}},
    };
    Make();
    view_->SelectionBase = vlsbBitmap;
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        view_->Deselect();
        view_->SelectionAspectRatio = c.aspect;
        for (const auto& k : c.calls) view_->Select(k[0], k[1], k[2], k[3], k[4]);
        EXPECT_EQ(view_->SelectionPoints(), c.entries);
        EXPECT_TRUE(SelectsExactly(Mask(), c.selected));
        EXPECT_EQ(view_->HasSelection(), !c.selected.empty());
        if (!c.bounds.empty()) {
            EXPECT_EQ(Bounds(), c.bounds);
        }
    }
}

TEST_F(SelectionTest, SelectInWindowCoordinatesFollowsTheZoom) {
    Make();
    view_->SetZoom(200);
    view_->SetViewOffsets(0, 0);
    view_->Select(20, 20, 40, 60, 0); // window pixels: bitmap 10..20 x 10..30
    EXPECT_TRUE(SelectsExactly(Mask(), {{10, 10, 20, 30}}));
    EXPECT_EQ(view_->SelectionPoint(0), TPoint(10, 10));
    EXPECT_EQ(view_->SelectionPoint(7), TPoint(0, 0)); // out of range
}

// A polygon with one point, or with horizontal edges only, selects nothing;
// alone, finishing it drops the selection.
TEST_F(SelectionTest, DegeneratePolygonsDropTheSelection) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    const std::vector<std::vector<TPoint>> shapes = {{{5, 5}}, {{5, 5}, {30, 5}, {12, 5}}};
    for (const auto& pts : shapes) {
        view_->Deselect();
        for (TPoint p : pts) view_->AddSelectionPoint(p.X, p.Y);
        EXPECT_TRUE(view_->HasSelection());
        view_->EndSelect();
        EXPECT_FALSE(view_->HasSelection());
        EXPECT_EQ(view_->SelectionPointCount(), 0);
        EXPECT_TRUE(Mask().IsEmpty());
    }
}

TEST_F(SelectionTest, BreaksAndDroppingPolygons) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    TVLSelectionPolygon* p = view_->ViewSelectionPolygon();
    view_->AddSelectionBreak(); // nothing on an empty list
    EXPECT_EQ(p->Count(), 0);
    view_->AddSelectionPoint(1, 1);
    view_->AddSelectionPoint(9, 1);
    view_->AddSelectionBreak();
    view_->AddSelectionBreak(); // never two in a row
    EXPECT_EQ(p->Count(), 3);
    view_->AddSelectionPoint(4, 4);
    view_->DropLastPoint(p); // the point, then the break left at the end
    EXPECT_EQ(p->Count(), 2);
    view_->AddSelectionBreak();
    view_->AddSelectionPoint(4, 4);
    view_->DropLastPolygon(p);
    EXPECT_EQ(p->Count(), 2);
    view_->DropLastPolygon(p); // no break left: all goes
    EXPECT_EQ(p->Count(), 0);
}

// ---------------------------------------------------------------------------
// Moving

TEST_F(SelectionTest, MoveSelectionWithAndWithoutCut) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    struct Case {
        bool cut;
        bool rectangle;
        std::vector<TRect> after;
    };
    // A rectangle at columns 2..11 and an L-shaped polygon starting at
    // column 2. With cut, the three columns that leave the image go;
    // without, the move is reduced to -2.
    const std::vector<Case> cases = {
        {true, true, {{0, 10, 7, 20}}},
        {false, true, {{0, 10, 10, 20}}},
        {true, false, {{0, 10, 7, 15}, {0, 15, 2, 20}}},
        {false, false, {{0, 10, 10, 15}, {0, 15, 5, 20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cut ? "cut " : "") + (c.rectangle ? "rectangle" : "L"));
        view_->Deselect();
        if (c.rectangle) {
            view_->Select(2, 10, 12, 20, 0);
        } else {
            for (TPoint p :
                 std::vector<TPoint>{{2, 10}, {12, 10}, {12, 15}, {7, 15}, {7, 20}, {2, 20}})
                view_->AddSelectionPoint(p.X, p.Y);
            view_->EndSelect();
        }
        if (c.cut)
            view_->SelectionOptions += vlsoCutBorders;
        else
            view_->SelectionOptions -= vlsoCutBorders;
        view_->MoveSelection(-5, 0);
        EXPECT_EQ(view_->ViewSelectionPolygon()->BoundsX1, 0);
        EXPECT_TRUE(SelectsExactly(Mask(), c.after));
    }
}

// ---------------------------------------------------------------------------
// The selection stream

TEST_F(SelectionTest, StreamRoundTripInEachMode) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->Select(10, 10, 30, 20, 0);
    view_->Select(25, 15, 40, 40, 1);
    TMemoryStream s;
    view_->SaveSelectionToStream(&s);
    const std::vector<TPoint> pts = view_->SelectionPoints();
    const std::vector<TPoint> pixels = SelectedPixels(Mask());
    const std::vector<int> bounds = Bounds();
    // 3 ints, N entries, bounds, flag, position, bits, mask bounds, Full,
    // storage.
    EXPECT_EQ(s.Size(), 12 + 8 * 9 + 16 + 1 + 8 + 4 + 16 + 1 + 80 * 16);
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        view_->Deselect();
        s.SetPosition(0);
        ASSERT_TRUE(view_->LoadSelectionFromStream(&s, mode));
        EXPECT_EQ(s.Position(), s.Size());
        EXPECT_TRUE(view_->HasSelection());
        EXPECT_EQ(SelectedPixels(Mask()), pixels);
        EXPECT_EQ(Bounds(), bounds);
        // Mode 2 carries the mask only; the other modes keep the polygon.
        if (mode != 2) {
            EXPECT_EQ(view_->SelectionPoints(), pts);
        } else {
            EXPECT_EQ(view_->SelectionPointCount(), 0);
        }
    }
    // The bytes written again are the bytes read.
    s.SetPosition(0);
    ASSERT_TRUE(view_->LoadSelectionFromStream(&s, 0));
    TMemoryStream again;
    view_->SaveSelectionToStream(&again);
    EXPECT_EQ(Bytes(again), Bytes(s));
}

// Mode 2 moves the mask by the stored layer position: in either mask depth a
// position that takes every pixel off the image leaves no selection, and
// one that takes part of it off cuts that part.
TEST_F(SelectionTest, LayerModeLoadCutsWhatTheStoredPositionMovesOff) {
    struct Case {
        int bits;
        int32_t lx;
        bool kept;
    };
    const Case cases[] = {{1, 85, true},         {8, 85, true},         {1, INT32_MIN, false},
                          {8, INT32_MIN, false}, {1, INT32_MAX, false}, {8, -2000000000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " " << c.lx);
        view_->Deselect();
        view_->SelectionMaskBits = c.bits;
        Make(100 + c.bits, 80); // a new size: the mask is made in this depth
        ASSERT_EQ(Mask().BitsPerPixel(), c.bits);
        view_->SelectionBase = vlsbBitmap;
        view_->Select(10, 10, 20, 20, 0);
        TMemoryStream s;
        view_->SaveSelectionToStream(&s);
        // The layer position follows the header, the 4 entries, the bounds
        // and the flag.
        const int32_t lx = c.lx;
        s.SetPosition(12 + 4 * 8 + 16 + 1);
        s.WriteBuffer(&lx, 4);
        s.SetPosition(0);
        ASSERT_TRUE(view_->LoadSelectionFromStream(&s, 2));
        EXPECT_EQ(view_->HasSelection(), c.kept);
        if (c.kept) {
            // Columns 10..19 move to 95..104; the image ends at 100 + bits.
            EXPECT_TRUE(SelectsExactly(Mask(), {{95, 10, std::min(105, 100 + c.bits), 20}}));
        } else {
            EXPECT_TRUE(Mask().IsEmpty());
        }
    }
}

TEST_F(SelectionTest, LoadMovesASelectionBackIntoANarrowerImage) {
    Make(200, 80);
    view_->SelectionBase = vlsbBitmap;
    view_->Select(120, 10, 151, 20, 0); // mask X2 = 150
    TMemoryStream s;
    view_->SaveSelectionToStream(&s);
    view_->VLBitmap()->Allocate(100, 80, vl24RGB);
    view_->Update();
    s.SetPosition(0);
    ASSERT_TRUE(view_->LoadSelectionFromStream(&s, 1));
    EXPECT_EQ(Mask().Width(), 100);
    EXPECT_EQ(view_->SelectionRight(), 99);
    EXPECT_EQ(view_->SelectionLeft(), 69);
    EXPECT_TRUE(SelectsExactly(Mask(), {{69, 10, 100, 20}}));
}

TEST_F(SelectionTest, SaveAndRestoreStack) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    EXPECT_FALSE(view_->RestoreSelection(true, 0));
    view_->Select(1, 1, 5, 5, 0);
    view_->SaveSelection();
    view_->Select(50, 50, 60, 60, 0);
    EXPECT_TRUE(view_->RestoreSelection(false, 0));
    EXPECT_EQ(view_->SavedSelectionCount(), 1);
    EXPECT_TRUE(SelectsExactly(Mask(), {{1, 1, 5, 5}}));
    view_->Select(50, 50, 60, 60, 0);
    EXPECT_TRUE(view_->RestoreSelection(true, 0));
    EXPECT_EQ(view_->SavedSelectionCount(), 0);
    EXPECT_TRUE(SelectsExactly(Mask(), {{1, 1, 5, 5}}));
}

// Every truncation point and every field out of range is refused, and the
// selection stays exactly as it was.
TEST_F(SelectionTest, DamagedStreamsAreRefusedAndChangeNothing) {
    Make(20, 10);
    view_->SelectionBase = vlsbBitmap;
    view_->Select(2, 2, 6, 5, 0);
    TMemoryStream good;
    view_->SaveSelectionToStream(&good);
    const std::vector<uint8_t> bytes = Bytes(good);
    // The view holds another selection while the damaged streams arrive.
    view_->Select(10, 1, 14, 9, 0);
    TMemoryStream before;
    view_->SaveSelectionToStream(&before);
    const std::vector<uint8_t> state = Bytes(before);
    auto unchanged = [&] {
        TMemoryStream now;
        view_->SaveSelectionToStream(&now);
        return Bytes(now) == state && view_->HasSelection();
    };
    for (size_t len = 0; len < bytes.size(); ++len) {
        TMemoryStream s(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(len)));
        EXPECT_FALSE(view_->LoadSelectionFromStream(&s, 0)) << "truncated at " << len;
        ASSERT_TRUE(unchanged()) << "truncated at " << len;
    }
    // Field offsets: width 0, height 4, N 8, entries 12.., then (N = 4).
    const size_t n = 4, afterPts = 12 + 8 * n;
    auto put32 = [](std::vector<uint8_t>& b, size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    };
    struct Damage {
        const char* name;
        size_t at;
        int size; // 4 or 1
        int32_t value;
    };
    const std::vector<Damage> damages = {
        {"width 0", 0, 4, 0},
        {"width negative", 0, 4, -5},
        {"width larger than the storage", 0, 4, 4000},
        {"height 0", 4, 4, 0},
        {"height huge", 4, 4, 0x7FFFFFFF},
        {"N negative", 8, 4, -1},
        {"N beyond the stream", 8, 4, 1000000},
        {"point x out of range", 12, 4, 2000000000},
        {"bounds out of range", afterPts, 4, -2000000000},
        {"selection flag 2", afterPts + 16, 1, 2},
        {"bits 4", afterPts + 25, 4, 4},
        {"bits 0", afterPts + 25, 4, 0},
        {"mask X1 negative", afterPts + 29, 4, -1},
        {"mask X2 beyond the width", afterPts + 37, 4, 20},
        {"mask Y2 beyond the height", afterPts + 41, 4, 10},
        {"mask X1 after X2", afterPts + 29, 4, 7},
        {"full flag 3", afterPts + 45, 1, 3},
    };
    for (const Damage& d : damages) {
        std::vector<uint8_t> b = bytes;
        if (d.size == 4)
            put32(b, d.at, d.value);
        else
            b[d.at] = uint8_t(d.value);
        TMemoryStream s(b);
        EXPECT_FALSE(view_->LoadSelectionFromStream(&s, 0)) << d.name;
        EXPECT_EQ(s.Position(), 0) << d.name;
        ASSERT_TRUE(unchanged()) << d.name;
    }
    // The good stream still loads.
    TMemoryStream s(bytes);
    EXPECT_TRUE(view_->LoadSelectionFromStream(&s, 0));
    EXPECT_TRUE(SelectsExactly(Mask(), {{2, 2, 6, 5}}));
}

// ---------------------------------------------------------------------------
// The selection follows the layers

TEST_F(SelectionTest, ChangingTheLayerKeepsTheSelectionInPlace) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->AddLayerSized(60, 40, vl24RGB, 10, 0);
    view_->SetCurrentLayerIndex(0);
    view_->Select(20, 5, 30, 15, 0);
    view_->SetCurrentLayerIndex(1);
    EXPECT_EQ(Mask().Width(), 60);
    EXPECT_TRUE(SelectsExactly(Mask(), {{10, 5, 20, 15}}));
    // Back to layer 0: the same pixels again.
    view_->SetCurrentLayerIndex(0);
    EXPECT_TRUE(SelectsExactly(Mask(), {{20, 5, 30, 15}}));
}

// A selection on a layer at a negative position keeps the pixels that lie on
// the new current layer: one move by the difference of the positions.
TEST_F(SelectionTest, SelectionFromALayerAtANegativePositionKeepsItsPixels) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    const int neg = view_->AddLayerSized(40, 40, vl24RGB, -30, 0);
    view_->AddLayerSized(40, 40, vl24RGB, -20, 0);
    view_->SetCurrentLayerIndex(neg);
    view_->Select(0, 0, 40, 10, 0); // columns -30..9 of the common plane
    view_->SetCurrentLayerIndex(neg + 1);
    EXPECT_TRUE(SelectsExactly(Mask(), {{0, 0, 30, 10}})); // -20..9
}

// A one-column selection keeps bounds inside the mask when the image
// shrinks.
TEST_F(SelectionTest, OneColumnSelectionStaysBoundedWhenTheImageShrinks) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->Select(50, 10, 51, 30, 0);
    view_->VLBitmap()->Allocate(40, 20, vl24RGB);
    view_->Update();
    EXPECT_EQ(Mask().Width(), 40);
    EXPECT_TRUE(Mask().IsEmpty());
    view_->VLBitmap()->Allocate(100, 80, vl24RGB);
    view_->Update();
    view_->Select(30, 10, 31, 30, 0);
    view_->VLBitmap()->Allocate(35, 20, vl24RGB);
    view_->Update();
    EXPECT_LT(Mask().X2, 35);
    EXPECT_LT(Mask().Y2, 20);
    EXPECT_TRUE(SelectsExactly(Mask(), {{30, 10, 31, 20}}));
}

// ---------------------------------------------------------------------------
// The mouse tools

TEST_F(SelectionTest, RectangleToolSelectsByMouseAndAddsWithShift) {
    Make();
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    int changes = 0, before = 0;
    view_->OnSelectionChange = [&](TObject*) { ++changes; };
    view_->OnBeforeSelectionChange = [&](TObject*) { ++before; };
    TVLHeadless::Drag(view_, {10, 10}, view_, {30, 25});
    EXPECT_TRUE(view_->HasSelection());
    // The pixel under the release is the first one outside: right and
    // bottom edges are exclusive.
    EXPECT_EQ(Bounds(), (std::vector<int>{10, 10, 29, 24}));
    EXPECT_TRUE(SelectsExactly(Mask(), {{10, 10, 30, 25}}));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(before, 1);
    TVLHeadless::SetModifiers({ssShift});
    TVLHeadless::Drag(view_, {50, 40}, view_, {60, 50});
    TVLHeadless::SetModifiers({});
    EXPECT_TRUE(SelectsExactly(Mask(), {{10, 10, 30, 25}, {50, 40, 60, 50}}));
    // A click without movement drops it.
    TVLHeadless::Click(view_, 80, 70);
    EXPECT_FALSE(view_->HasSelection());
    EXPECT_EQ(changes, 3);
}

TEST_F(SelectionTest, EllipseLassoPolygonAndMagicWandByMouse) {
    Make();
    // Ellipse: centre at the press, radii from the release.
    view_->SetMouseInteract(TVLMouseInteract{miSelectCircle});
    TVLHeadless::Drag(view_, {40, 40}, view_, {60, 50});
    EXPECT_TRUE(Mask().IsSelected(40, 40));
    EXPECT_TRUE(Mask().IsSelected(55, 40));
    EXPECT_FALSE(Mask().IsSelected(62, 40));
    EXPECT_FALSE(Mask().IsSelected(40, 52));
    // Lasso: a triangle drawn with the button held.
    view_->SetMouseInteract(TVLMouseInteract{miSelectLasso});
    TVLHeadless::MouseDown(view_, mbLeft, 10, 10);
    TVLHeadless::MouseMove(view_, 50, 10);
    TVLHeadless::MouseMove(view_, 10, 50);
    TVLHeadless::MouseUp(view_, mbLeft, 10, 50);
    EXPECT_FALSE(view_->DrawingPolygon());
    EXPECT_TRUE(Mask().IsSelected(15, 15));
    EXPECT_FALSE(Mask().IsSelected(45, 45));
    EXPECT_FALSE(Mask().IsSelected(50, 40)); // the ellipse was replaced
    // Polygon: a point per click, finished by a double click.
    view_->SetMouseInteract(TVLMouseInteract{miSelectPolygon});
    TVLHeadless::Click(view_, 60, 10);
    EXPECT_TRUE(view_->DrawingPolygon());
    TVLHeadless::Click(view_, 90, 10);
    TVLHeadless::Click(view_, 90, 40);
    TVLHeadless::DoubleClick(view_, 60, 40);
    EXPECT_FALSE(view_->DrawingPolygon());
    EXPECT_EQ(view_->SelectionPointCount(), 4);
    EXPECT_TRUE(SelectsExactly(Mask(), {{60, 10, 90, 40}}));
    // Magic wand: the black square painted into the white image.
    view_->VLBitmap()->FillRect(20, 60, 29, 69, 0);
    view_->Update();
    view_->SetMouseInteract(TVLMouseInteract{miSelectMagicWand});
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        view_->MagicWandMode = mode;
        view_->Deselect();
        TVLHeadless::Click(view_, 25, 65);
        EXPECT_TRUE(SelectsExactly(Mask(), {{20, 60, 30, 70}}));
    }
}

TEST_F(SelectionTest, DraggingInsideMovesTheSelection) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    view_->Select(10, 10, 40, 40, 0);
    TVLHeadless::Drag(view_, {25, 25}, view_, {55, 30});
    EXPECT_FALSE(view_->MovingRectangle());
    EXPECT_TRUE(SelectsExactly(Mask(), {{40, 15, 70, 45}}));
    // A polygon selection moves its mask along.
    view_->Deselect();
    for (TPoint p : std::vector<TPoint>{{10, 10}, {40, 10}, {10, 40}})
        view_->AddSelectionPoint(p.X, p.Y);
    view_->EndSelect();
    const auto before = SelectedPixels(Mask());
    TVLHeadless::Drag(view_, {15, 15}, view_, {25, 17});
    auto after = SelectedPixels(Mask());
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i], TPoint(before[i].X + 10, before[i].Y + 2));
}

// The top-left grip dragged past the bottom-right corner becomes the
// bottom-right grip, and the rectangle keeps following the mouse.
TEST_F(SelectionTest, GripDraggedPastTheOppositeCorner) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    view_->Select(20, 20, 40, 30, 0);
    EXPECT_EQ(view_->SelectionGripAt(21, 19, {}), 1);
    EXPECT_EQ(view_->SelectionGripAt(40, 30, {}), 3);
    EXPECT_EQ(view_->SelectionGripAt(30, 21, {}), 7);
    EXPECT_EQ(view_->SelectionGripAt(30, 21, {ssShift}), 0);
    EXPECT_EQ(view_->SelectionGripAt(30, 25, {}), 0);
    TVLHeadless::MouseDown(view_, mbLeft, 20, 20);
    EXPECT_EQ(view_->DraggedGrip(), 1);
    TVLHeadless::MouseMove(view_, 10, 12);
    EXPECT_EQ(view_->DraggedGrip(), 1);
    EXPECT_EQ(Bounds(), (std::vector<int>{10, 12, 39, 29}));
    TVLHeadless::MouseMove(view_, 50, 45);
    EXPECT_EQ(view_->DraggedGrip(), 3);
    TVLHeadless::MouseMove(view_, 60, 50);
    EXPECT_EQ(view_->DraggedGrip(), 3);
    TVLHeadless::MouseUp(view_, mbLeft, 60, 50);
    EXPECT_EQ(view_->SelectionLeft(), 40);
    EXPECT_EQ(view_->SelectionTop(), 30);
    EXPECT_EQ(view_->SelectionRight(), 60);
    EXPECT_EQ(view_->SelectionBottom(), 50);
}

TEST_F(SelectionTest, GripKeepsTheAspectRatio) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    view_->SelectionAspectRatio = 0.5;
    view_->Select(10, 10, 50, 70, 0);                    // 40 x 20
    TVLHeadless::Drag(view_, {50, 30}, view_, {70, 30}); // bottom-right to x = 70
    const int w = view_->SelectionRight() - view_->SelectionLeft() + 1;
    const int h = view_->SelectionBottom() - view_->SelectionTop() + 1;
    EXPECT_NEAR(w, 61, 1);
    EXPECT_NEAR(double(h), w * 0.5, 1.0);
}

// ---------------------------------------------------------------------------
// Drawing

// The ants are drawn straight onto the window: a tick changes only outline
// pixels of the mask, and the window elsewhere keeps its bytes.
TEST_F(SelectionTest, AntsTouchOnlyOutlinePixels) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->Select(10, 10, 40, 30, 0);
    view_->Select(50, 40, 70, 60, 1);
    TVLHeadless::ProcessMessages();
    auto capture = [&] {
        std::vector<TColor> px;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) px.push_back(Pixel(x, y));
        return px;
    };
    const auto a = capture();
    const int phase = view_->AntsPhase();
    EXPECT_TRUE(view_->OverlayTimerEnabled());
    TVLHeadless::AdvanceTime(210);
    EXPECT_EQ(view_->AntsPhase(), phase + 1);
    const auto b = capture();
    auto outline = [&](int x, int y) {
        TVLMask& m = Mask();
        if (!m.IsSelected(x, y)) return false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (!m.IsSelected(x + dx, y + dy)) return true;
        return false;
    };
    int changed = 0;
    for (int y = 0; y < 150; ++y)
        for (int x = 0; x < 200; ++x) {
            const size_t i = size_t(y) * 200 + size_t(x);
            if (a[i] == b[i]) continue;
            ++changed;
            EXPECT_TRUE(outline(x, y)) << x << "," << y;
            EXPECT_TRUE(b[i] == clBlack || b[i] == clWhite);
        }
    EXPECT_GT(changed, 20);
    // Inside and outside the selection the image shows unchanged.
    EXPECT_EQ(Pixel(20, 20), clWhite);
    EXPECT_EQ(Pixel(150, 100), clBlack);
}

TEST_F(SelectionTest, FilledAndMarkedOuterSelectionInTheBackBuffer) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->Select(10, 10, 40, 40, 0);
    view_->SetSelectionOptions(view_->SelectionOptions + TVLSelectionOptions{vlsoFilled});
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(25, 25), clBlack); // white inverted
    EXPECT_EQ(Pixel(50, 50), clWhite);
    view_->SetSelectionOptions(view_->SelectionOptions - TVLSelectionOptions{vlsoFilled} +
                               TVLSelectionOptions{vlsoMarkOuter});
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(25, 25), clWhite);
    EXPECT_EQ(Pixel(50, 50), TColor(0x00616161)); // both even: screened
    EXPECT_EQ(Pixel(51, 50), clWhite);
    view_->DisplaySelection = false;
    view_->Update();
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(50, 50), clWhite);
}

// While a rectangle is dragged its outline is dashed, four pixels of each
// colour, with grips hidden.
TEST_F(SelectionTest, DashedRectangleWhileDragging) {
    Make();
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    TVLHeadless::MouseDown(view_, mbLeft, 10, 10);
    TVLHeadless::MouseMove(view_, 40, 30);
    EXPECT_TRUE(view_->RubberActive());
    std::string top;
    for (int x = 10; x < 26; ++x) top += Pixel(x, 10) == clBlack ? 'B' : 'W';
    EXPECT_EQ(top, "BBBBWWWWBBBBWWWW");
    TVLHeadless::MouseUp(view_, mbLeft, 40, 30);
}

TEST_F(SelectionTest, GridOverARectangleSelection) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->SelectionGridColumns = 2;
    view_->SelectionGridRows = 2;
    view_->SelectionGridColor = clRed;
    view_->Select(10, 10, 50, 30, 0);
    TVLHeadless::ProcessMessages();
    EXPECT_EQ(Pixel(30, 15), clRed); // column line at 10 + 40 / 2
    EXPECT_EQ(Pixel(40, 20), clRed); // row line at 10 + 20 / 2
}

// The word-wise outline and its plain reference give the same pixels in the
// same colours, for masks of every kind of edge and for shrinking,
// enlarging and cut display rectangles.
TEST(SelectionOutline, FastOutlineMatchesTheReference) {
    struct Shape {
        int w, h, bits;
    };
    const Shape shapes[] = {{130, 70, 1}, {67, 45, 8}};
    const std::vector<std::pair<TRect, TRect>> maps = {
        {{0, 0, 130, 70}, {0, 0, 130, 70}},   // 1:1, whole mask
        {{5, 3, 95, 60}, {9, 4, 99, 61}},     // 1:1, cut and shifted
        {{0, 0, 300, 150}, {0, 0, 130, 70}},  // enlarged
        {{2, 1, 50, 30}, {0, 0, 130, 70}},    // shrunk
        {{0, 0, 200, 90}, {17, 11, 80, 50}},  // enlarged part
        {{10, 10, 74, 74}, {64, 0, 128, 64}}, // word-aligned columns
    };
    uint32_t seed = 12345;
    auto rnd = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (const Shape& sh : shapes) {
        TVLMask m(sh.w, sh.h, sh.bits);
        // Rectangles, a ragged blob and single pixels.
        for (int y = 5; y < 30; ++y) m.FillSpan(sh.bits == 1 ? 1 : 255, 3, y, 40);
        for (int i = 0; i < 600; ++i) m.SetPixel(int(rnd() % 60) + 30, int(rnd() % 40) + 20, 200);
        m.SetPixel(sh.w - 1, sh.h - 1, 1);
        m.SetPixel(0, sh.h / 2, 1);
        m.RecomputeBounds();
        for (const auto& [dest, src] : maps) {
            for (int phase : {0, 3}) {
                auto draw = [&](bool reference) {
                    std::vector<std::tuple<int, int, TColor>> out;
                    TRect wr;
                    VLSetFastPathsDisabled(reference);
                    m.DrawOutline([&](int x, int y, TColor c) { out.emplace_back(x, y, c); }, dest,
                                  src, clRed, clBlue, phase, wr);
                    VLSetFastPathsDisabled(false);
                    std::sort(out.begin(), out.end());
                    return std::make_pair(out, wr);
                };
                const auto fast = draw(false), plain = draw(true);
                EXPECT_FALSE(plain.first.empty());
                EXPECT_EQ(fast.first, plain.first)
                    << sh.bits << " bits, dest " << dest.Left << "," << dest.Top << " src "
                    << src.Left << "," << src.Top;
                EXPECT_EQ(fast.second, plain.second);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// More of the mouse tools

TEST_F(SelectionTest, FixedSizeRectangleIsPlacedByAClick) {
    Make();
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    view_->SelectionAspectRatio = 0;
    view_->FixedSelectionWidth = 20;
    view_->FixedSelectionHeight = 10;
    TVLHeadless::Click(view_, 50, 40);
    EXPECT_TRUE(view_->HasSelection());
    EXPECT_TRUE(SelectsExactly(Mask(), {{40, 35, 59, 44}}));
}

TEST_F(SelectionTest, ZoomRectangleZoomsAndKeepsTheSelection) {
    Make(400, 300);
    view_->SelectionBase = vlsbBitmap;
    view_->Select(5, 5, 15, 15, 0);
    view_->SetMouseInteract(TVLMouseInteract{miSelectZoom});
    TVLHeadless::Drag(view_, {20, 20}, view_, {70, 45});
    EXPECT_GT(view_->Zoom(), 250);
    EXPECT_EQ(view_->SavedSelectionCount(), 0);
    EXPECT_TRUE(SelectsExactly(Mask(), {{5, 5, 15, 15}}));
}

TEST_F(SelectionTest, PolygonEndsByRightButtonOrByClosingOnItsStart) {
    Make();
    view_->SetMouseInteract(TVLMouseInteract{miSelectPolygon});
    view_->SetSelectionOptions(
        view_->SelectionOptions +
        TVLSelectionOptions{vlsoRightButtonTerminatePolySelect, vlsoAutoTerminatePolySelect});
    for (TPoint p : std::vector<TPoint>{{10, 10}, {40, 10}, {40, 30}})
        TVLHeadless::Click(view_, p.X, p.Y);
    EXPECT_TRUE(view_->DrawingPolygon());
    TVLHeadless::Click(view_, 10, 30, mbRight);
    EXPECT_FALSE(view_->DrawingPolygon());
    EXPECT_TRUE(Mask().IsSelected(30, 15));
    EXPECT_FALSE(Mask().IsSelected(12, 28));
    // A click within 3 pixels of the first point closes it.
    for (TPoint p : std::vector<TPoint>{{50, 10}, {80, 10}, {80, 40}, {52, 12}})
        TVLHeadless::Click(view_, p.X, p.Y);
    EXPECT_FALSE(view_->DrawingPolygon());
    EXPECT_TRUE(Mask().IsSelected(75, 20));
}

// A polygon added with Shift closes on its own first point, not on the first
// point of the polygons before it.
TEST_F(SelectionTest, AnAddedPolygonClosesOnItsOwnStart) {
    Make();
    view_->SetMouseInteract(TVLMouseInteract{miSelectPolygon});
    view_->SetSelectionOptions(view_->SelectionOptions +
                               TVLSelectionOptions{vlsoAutoTerminatePolySelect});
    for (TPoint p : std::vector<TPoint>{{10, 10}, {40, 10}, {40, 30}, {11, 11}})
        TVLHeadless::Click(view_, p.X, p.Y);
    ASSERT_FALSE(view_->DrawingPolygon());
    TVLHeadless::SetModifiers({ssShift});
    for (TPoint p : std::vector<TPoint>{{60, 50}, {90, 50}, {90, 80}})
        TVLHeadless::Click(view_, p.X, p.Y);
    EXPECT_TRUE(view_->DrawingPolygon());
    // Near the first polygon's start: only a further point.
    TVLHeadless::Click(view_, 10, 12);
    EXPECT_TRUE(view_->DrawingPolygon());
    TVLHeadless::Click(view_, 61, 52);
    TVLHeadless::SetModifiers({});
    EXPECT_FALSE(view_->DrawingPolygon());
    EXPECT_TRUE(Mask().IsSelected(30, 15));
    EXPECT_TRUE(Mask().IsSelected(80, 60));
}

// The polygon tool's rubber line inverts the window pixels; moving the mouse
// erases it where it was.
TEST_F(SelectionTest, RubberLineFollowsTheMouse) {
    Make();
    view_->SetMouseInteract(TVLMouseInteract{miSelectPolygon});
    TVLHeadless::Click(view_, 10, 60);
    TVLHeadless::MouseMove(view_, 60, 60);
    EXPECT_EQ(Pixel(35, 60), clBlack); // white inverted
    TVLHeadless::MouseMove(view_, 10, 100);
    EXPECT_EQ(Pixel(35, 60), clWhite);
    EXPECT_EQ(Pixel(10, 75), clBlack);
}

TEST_F(SelectionTest, CursorsOverGripsAndInsideTheSelection) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    view_->Select(20, 20, 60, 50, 0);
    int reported = 0;
    view_->OnMouseInResizingGrip = [&](TObject*, int g) { reported = g; };
    struct Case {
        int x, y, grip;
        TCursor cursor;
    };
    const Case cases[] = {
        {20, 20, 1, crVLSizeNWSE}, {60, 21, 2, crVLSizeNESW}, {40, 50, 8, crVLSizeNS},
        {20, 35, 5, crVLSizeWE},   {40, 35, 0, crVLMove},     {90, 70, 0, crVLViewDefault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.grip);
        reported = 0;
        TVLHeadless::MouseMove(view_, c.x, c.y);
        EXPECT_EQ(reported, c.grip);
        EXPECT_EQ(view_->TControl::Cursor(), c.cursor);
    }
}

// While the view is busy after a scroll the ants wait; they come back with
// the ticks that follow.
TEST_F(SelectionTest, AntsPauseWhileTheViewIsBusy) {
    Make(400, 300);
    view_->SelectionBase = vlsbBitmap;
    view_->Select(10, 10, 100, 100, 0);
    view_->SetViewOffsets(5, 0);
    EXPECT_GT(view_->ViewBusyTicks(), 0);
    TVLHeadless::ProcessMessages();
    // The top edge, away from the grips, is not drawn yet.
    for (int x = 15; x < 40; ++x) ASSERT_EQ(Pixel(x, 10), clWhite) << x;
    TVLHeadless::AdvanceTime(3 * 210);
    EXPECT_EQ(view_->ViewBusyTicks(), 0);
    int ants = 0;
    for (int x = 15; x < 40; ++x) ants += Pixel(x, 10) == clBlack;
    EXPECT_GT(ants, 8);
}

// A further record draws its dashes and reports each edge.
TEST_F(SelectionTest, FurtherPolygonRecordsAreDrawnAsDashes) {
    Make();
    TVLSelectionPolygon* rec = view_->NewSelectionPolygon(clRed, clBlue, false, false);
    ASSERT_EQ(view_->SelectionPolygons().size(), 2u);
    for (TPoint p : std::vector<TPoint>{{10, 10}, {50, 10}, {50, 40}}) rec->AddPoint(p.X, p.Y);
    std::vector<int> edges;
    view_->OnDrawPolygon = [&](TObject*, const std::vector<TPoint>&, int point, TCanvas*, int,
                               int) { edges.push_back(point); };
    view_->DrawSelectionOutline(false, false);
    EXPECT_EQ(edges, (std::vector<int>{0, 1, 2}));
    std::string top;
    for (int x = 10; x < 20; ++x)
        top += Pixel(x, 10) == clRed ? 'R' : Pixel(x, 10) == clBlue ? 'B' : '?';
    EXPECT_EQ(top, "RRRRBBBBRR");
}

// A right bound exactly one column beyond the new width is moved in too, so
// no selected column is lost.
TEST_F(SelectionTest, LoadMovesABoundJustBeyondTheNewWidth) {
    Make(120, 80);
    view_->SelectionBase = vlsbBitmap;
    view_->Select(90, 10, 101, 20, 0); // mask X2 = 100
    TMemoryStream s;
    view_->SaveSelectionToStream(&s);
    view_->VLBitmap()->Allocate(100, 80, vl24RGB);
    view_->Update();
    s.SetPosition(0);
    ASSERT_TRUE(view_->LoadSelectionFromStream(&s, 1));
    EXPECT_TRUE(SelectsExactly(Mask(), {{89, 10, 100, 20}}));
}

// Every grip keeps the aspect ratio with Alt held, to within the rounding of
// a pixel or two.
TEST_F(SelectionTest, EveryGripKeepsTheAspectWithAlt) {
    Make(200, 150);
    view_->SelectionBase = vlsbBitmap;
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    struct Case {
        int grip;
        TPoint at;
    };
    // The rectangle 60..140 x 50..90 (80 x 40): corners, then side middles.
    const Case cases[] = {{1, {60, 50}}, {2, {140, 50}}, {3, {140, 90}}, {4, {60, 90}},
                          {5, {60, 70}}, {6, {140, 70}}, {7, {100, 50}}, {8, {100, 90}}};
    for (const Case& c : cases) {
        for (TPoint d : std::vector<TPoint>{{12, 7}, {-9, -4}}) {
            SCOPED_TRACE(std::to_string(c.grip) + " by " + std::to_string(d.X));
            view_->Select(60, 50, 141, 91, 0);
            TVLHeadless::MouseMove(view_, c.at.X, c.at.Y);
            TVLHeadless::MouseDown(view_, mbLeft, c.at.X, c.at.Y);
            ASSERT_EQ(view_->DraggedGrip(), c.grip);
            TVLHeadless::SetModifiers({ssAlt});
            TVLHeadless::MouseMove(view_, c.at.X + d.X, c.at.Y + d.Y);
            TVLHeadless::MouseUp(view_, mbLeft, c.at.X + d.X, c.at.Y + d.Y);
            TVLHeadless::SetModifiers({});
            const int w = view_->SelectionRight() - view_->SelectionLeft() + 1;
            const int h = view_->SelectionBottom() - view_->SelectionTop() + 1;
            EXPECT_NE(w, 81);
            EXPECT_NEAR(double(w) / h, 81.0 / 41.0, 3.0 / h);
        }
    }
}

// With vlsoShowCenter a dashed cross of 11 pixels each way marks the centre
// of the selection's window box.
TEST_F(SelectionTest, CentreCross) {
    Make();
    view_->SelectionBase = vlsbBitmap;
    view_->SetSelectionColor1(clRed);
    view_->SetSelectionColor2(clBlue);
    view_->SetSelectionOptions(TVLSelectionOptions{vlsoShowCenter});
    view_->Select(10, 10, 50, 40, 0);
    TVLHeadless::ProcessMessages();
    auto marked = [&](int x, int y) { return Pixel(x, y) == clRed || Pixel(x, y) == clBlue; };
    for (int d = -11; d <= 11; ++d) {
        EXPECT_TRUE(marked(30 + d, 25)) << d;
        EXPECT_TRUE(marked(30, 25 + d)) << d;
    }
    EXPECT_FALSE(marked(30 - 12, 25));
    EXPECT_FALSE(marked(31, 26));
}
