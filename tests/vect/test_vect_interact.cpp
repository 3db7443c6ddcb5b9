// The layer's mouse and keyboard work, driven through the headless backend
// with real mouse and key messages.
#include <string>
#include <vector>

#include "platform/forms/extctrls.h"
#include "platform/forms/messages.h"
#include "platform/forms/streams.h"
#include "vect_view_fixture.h"

namespace {

using Vt = TVLMouseInteractVt;

class VectMouse : public VectView {
  protected:
    TRect Box(int32_t h) { return v->ObjRect(h); }
    int32_t Last() { return v->GetObjFromIndex(v->ObjectsCount() - 1); }
};

} // namespace

TEST_F(VectMouse, AddingAToolReplacesThePreviousOne) {
    v->SetMouseInteractVt(Vt{miPutBox, miPutLine});
    EXPECT_EQ(v->MouseInteractVt(), (Vt{miPutLine}));
    v->SetMouseInteractVt(Vt{miPutLine, miPutEllipse, miUnStampMode});
    EXPECT_EQ(v->MouseInteractVt(), (Vt{miPutEllipse, miUnStampMode}));
    // Removing a tool leaves the rest as given.
    v->SetMouseInteractVt(Vt{miArea, miObjectSelect});
    EXPECT_EQ(v->MouseInteractVt(), (Vt{miArea}));
    v->SetMouseInteractVt(Vt{miArea, miLineLen, miObjectSelect, miUnStampMode});
    v->SetMouseInteractVt(Vt{miArea, miObjectSelect, miUnStampMode});
    EXPECT_EQ(v->MouseInteractVt(), (Vt{miArea, miUnStampMode}));
    v->SetMouseInteractVt(Vt{miArea});
    EXPECT_EQ(v->MouseInteractVt(), (Vt{miArea}));
    // A view mode keeps the measuring modes and the stamp switch only.
    v->SetMouseInteract(TVLMouseInteract{miSelect});
    EXPECT_EQ(v->MouseInteractVt(), (Vt{miArea}));
    v->SetMouseInteractVt(Vt{miPutBox, miUnStampMode});
    v->SetMouseInteract(TVLMouseInteract{miZoom});
    EXPECT_EQ(v->MouseInteractVt(), (Vt{miUnStampMode}));
    // A vector tool clears the view's modes.
    v->SetMouseInteractVt(Vt{miArea, miUnStampMode});
    EXPECT_FALSE(v->MouseInteract().Empty()); // a measuring mode keeps them
    v->SetMouseInteractVt(Vt{miPutBox});
    EXPECT_TRUE(v->MouseInteract().Empty());
}

TEST_F(VectMouse, EveryCreationModeMakesItsObject) {
    struct Case {
        TVLMouseInteractVtItems mode;
        TVLVObjectKind kind;
    } cases[] = {
        {miPutLine, vlkLine}, {miPutLineLabel, vlkLineLabel}, {miPutRuler, vlkRuler},
        {miPutBox, vlkBox},   {miPutEllipse, vlkEllipse},     {miPutBitmap, vlkBitmap},
        {miPutText, vlkText}, {miPutMemo, vlkMemo},           {miPutExtendedObject, vlkExtended},
    };
    // Texts and memos made here do not open the in-place editor (creation
    // with editing has its own tests).
    v->EditTextOnCreate = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        v->RemoveAllObjects();
        v->SetMouseInteractVt(Vt{c.mode});
        int created = -1, changes = 0, before = 0;
        v->OnNewObject = [&](TObject*, int32_t h) { created = h; };
        v->OnVectorialChanged = [&](TObject*) { ++changes; };
        v->OnBeforeVectorialChanged = [&](TObject*) { ++before; };
        Drag({30, 30}, {90, 70});
        ASSERT_EQ(v->ObjectsCount(), 1);
        const int32_t h = Last();
        EXPECT_EQ(created, h);
        EXPECT_EQ(v->ObjKind(h), c.kind);
        EXPECT_EQ(Box(h), TRect(30, 30, 90, 70));
        EXPECT_EQ(v->Selection(), (std::vector<int32_t>{h}));
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(before, 1);
        EXPECT_EQ(v->CreationState(), 0);
        EXPECT_FALSE(v->IsEditingText());
        v->OnNewObject = nullptr;
        v->OnVectorialChanged = nullptr;
        v->OnBeforeVectorialChanged = nullptr;
    }
}

TEST_F(VectMouse, BoxByClickStampsTheTemplate) {
    v->SetMouseInteractVt(Vt{miPutBox});
    Click(30, 40); // the template's 63 x 63 box with its corner at the click
    EXPECT_EQ(Box(Last()), TRect(30, 40, 93, 103));
    v->CenterNewObjects = true;
    Click(100, 100);
    EXPECT_EQ(Box(Last()), TRect(69, 69, 132, 132));
    v->CenterNewObjects = false;
    v->SetMouseInteractVt(Vt{miPutBox, miUnStampMode});
    const int n = v->ObjectsCount();
    Click(50, 50);
    EXPECT_EQ(v->ObjectsCount(), n);
    EXPECT_EQ(v->CreationState(), 0);
    Drag({10, 10}, {40, 30});
    EXPECT_EQ(v->ObjectsCount(), n + 1);
    // Dragging up and to the left: the copy into the store orders the box.
    Drag({90, 80}, {50, 40});
    EXPECT_EQ(Box(Last()), TRect(50, 40, 90, 80));
    // A release outside the image still creates the object.
    Drag({200, 150}, {239, 179});
    EXPECT_EQ(Box(Last()), TRect(200, 150, 239, 179));
}

TEST_F(VectMouse, CtrlLinesSnapTo0_45And90Degrees) {
    v->SetMouseInteractVt(Vt{miPutLine});
    struct Case {
        TPoint to, end;
    } cases[] = {
        {{150, 60}, {150, 50}},   // within 30 of horizontal
        {{60, 150}, {50, 150}},   // vertical
        {{120, 115}, {120, 120}}, // 45 degrees
        {{20, 130}, {50, 130}},   // vertical: just outside the diagonal band
    };
    TVLHeadless::SetModifiers(TShiftState{ssCtrl});
    for (const Case& c : cases) {
        Drag({50, 50}, c.to);
        EXPECT_EQ(Box(Last()), TRect(50, 50, c.end.X, c.end.Y)) << c.to.X << "," << c.to.Y;
    }
    TVLHeadless::SetModifiers({});
    Drag({50, 50}, {150, 60});
    EXPECT_EQ(Box(Last()), TRect(50, 50, 150, 60));
}

TEST_F(VectMouse, CtrlAndAltMakeSquaresAndKeepPictureRatios) {
    v->SetMouseInteractVt(Vt{miPutBox});
    TVLHeadless::SetModifiers(TShiftState{ssCtrl});
    Drag({20, 20}, {80, 40});
    EXPECT_EQ(Box(Last()), TRect(20, 20, 80, 80));
    Drag({100, 100}, {90, 60}); // the larger delta is vertical and negative
    EXPECT_EQ(Box(Last()), TRect(60, 60, 100, 100));
    // A picture keeps its own ratio (the template's is 64 x 32 here).
    TVLBitmap pic(64, 32, vl24RGB);
    v->SetObjBitmap(VLV_TEMPLATE_OBJECT, &pic);
    v->SetMouseInteractVt(Vt{miPutBitmap});
    TVLHeadless::SetModifiers(TShiftState{ssAlt});
    Drag({20, 20}, {120, 150});
    EXPECT_EQ(Box(Last()), TRect(20, 20, 120, 70));
    // A picture of no width keeps the dragged box.
    TVLBitmap empty;
    v->SetObjBitmap(VLV_TEMPLATE_OBJECT, &empty);
    Drag({20, 20}, {120, 150});
    EXPECT_EQ(Box(Last()), TRect(20, 20, 120, 150));
}

TEST_F(VectMouse, AltCornerDragKeepsTheRatioOfThePress) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    int32_t h = Add(vlkBox, 20, 20, 120, 70);
    v->SelectObj(h);
    TVLHeadless::SetModifiers(TShiftState{ssAlt});
    Drag({120, 70}, {160, 75});
    EXPECT_EQ(Box(h), TRect(20, 20, 160, 90));
    // The top side with the ratio: the left side follows.
    Drag({90, 20}, {90, 10}); // height 80, ratio 0.5
    EXPECT_EQ(Box(h), TRect(0, 10, 160, 90));
    // A box without height has no ratio: the drag is applied as it is.
    int32_t flat = Add(vlkBox, 20, 150, 120, 150);
    v->DeselectAllObjs();
    v->SelectObj(flat);
    Drag({120, 150}, {150, 160});
    EXPECT_EQ(Box(flat), TRect(20, 150, 150, 160));
    TVLHeadless::SetModifiers({});
    // Without Alt the corner goes where it is dragged.
    Drag({150, 160}, {170, 175});
    EXPECT_EQ(Box(flat), TRect(20, 150, 170, 175));
}

TEST_F(VectMouse, MoveResizeHandlerCanVetoEachStep) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    int32_t a = Add(vlkBox, 20, 20, 60, 60);
    int32_t b = Add(vlkBox, 100, 20, 140, 60);
    v->SelectObj(a);
    v->SelectObj(b);
    std::vector<int> grips;
    v->OnObjectMoveResize = [&](TObject*, int32_t, int Grip, int& dx, int&) {
        grips.push_back(Grip);
        dx = 0;
    };
    Drag({20, 30}, {50, 55}, 5);
    EXPECT_EQ(Box(a), TRect(20, 45, 60, 85));
    EXPECT_EQ(Box(b), TRect(100, 45, 140, 85));
    ASSERT_FALSE(grips.empty());
    EXPECT_EQ(grips.size(), 10u); // both objects at each of five steps
    for (int g : grips) EXPECT_EQ(g, vlvgMove);
    // The blocked part is not caught up once the handler lets go.
    v->OnObjectMoveResize = nullptr;
    Drag({20, 55}, {25, 55});
    EXPECT_EQ(Box(a), TRect(25, 45, 65, 85));
}

TEST_F(VectMouse, ClickSelectionWithShiftAndDeferredDecisions) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    int32_t a = Add(vlkBox, 20, 20, 60, 60);
    int32_t b = Add(vlkBox, 100, 20, 140, 60);
    Click(20, 30);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{a}));
    TVLHeadless::SetModifiers(TShiftState{ssShift});
    Click(100, 30);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{a, b}));
    // Shift-press on a selected object: nothing yet; the release deselects.
    Down(20, 30);
    EXPECT_TRUE(v->IsObjSelected(a));
    TVLHeadless::MouseUp(v, mbLeft, 20, 30);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{b}));
    Click(20, 30);
    TVLHeadless::SetModifiers({});
    // Pressing on one of several selected objects and releasing without
    // moving leaves it alone selected...
    Down(100, 30);
    EXPECT_EQ(v->SelectedObjCount(), 2);
    TVLHeadless::MouseUp(v, mbLeft, 100, 30);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{b}));
    // ...dragging it instead moves the whole selection.
    v->SelectObj(a);
    Drag({100, 30}, {110, 40});
    EXPECT_EQ(v->SelectedObjCount(), 2);
    EXPECT_EQ(Box(a), TRect(30, 30, 70, 70));
    EXPECT_EQ(Box(b), TRect(110, 30, 150, 70));
    // A click on empty space (far from every outline, with a limit) empties it.
    v->MaxHitDistance = 2;
    Click(200, 150);
    EXPECT_EQ(v->SelectedObjCount(), 0);
}

TEST_F(VectMouse, SelectOnReleaseWhenAskedTo) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    v->SetSelectOnMouseDown(false);
    int32_t a = Add(vlkBox, 20, 20, 60, 60);
    TVLHeadless::MouseDown(v, mbLeft, 20, 30);
    EXPECT_EQ(v->SelectedObjCount(), 0);
    TVLHeadless::MouseUp(v, mbLeft, 20, 30);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{a}));
}

TEST_F(VectMouse, RectangleSelectionByDrag) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    v->MaxHitDistance = 2;
    int32_t a = Add(vlkBox, 20, 20, 60, 60);
    int32_t b = Add(vlkLine, 120, 80, 100, 40); // an unordered line counts by its extent
    int32_t c = Add(vlkBox, 150, 100, 200, 160);
    int selects = 0;
    v->OnSelectObject = [&](TObject*) { ++selects; };
    Drag({10, 10}, {130, 90}, 3);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{a, b}));
    EXPECT_GT(selects, 0);
    // With Shift a second rectangle adds to the selection.
    TVLHeadless::SetModifiers(TShiftState{ssShift});
    Drag({140, 95}, {230, 170}, 2);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{a, b, c}));
    TVLHeadless::SetModifiers({});
    v->AreaSelection = false;
    Drag({5, 5}, {30, 30}, 2);
    EXPECT_EQ(v->SelectedObjCount(), 0); // the press emptied it; no band followed
}

TEST_F(VectMouse, RubberBandInvertsTheWindowAndRestoresIt) {
    v->SetMouseInteractVt(Vt{miPutBox});
    TVLHeadless::ProcessMessages();
    ASSERT_EQ(Pixel(50, 20), clWhite);
    Drag({20, 20}, {80, 60}, 2, false);
    EXPECT_EQ(Pixel(50, 20), clBlack); // the top side, inverted white
    EXPECT_EQ(Pixel(80, 40), clBlack);
    TVLHeadless::MouseMove(v, 90, 70);
    EXPECT_EQ(Pixel(80, 40), clWhite); // the old right side restored
    EXPECT_EQ(Pixel(90, 40), clBlack);
    EXPECT_EQ(Pixel(50, 20), clBlack);
    TVLHeadless::MouseUp(v, mbLeft, 90, 70);
    EXPECT_EQ(Box(Last()), TRect(20, 20, 90, 70));
}

TEST_F(VectMouse, KeyboardMovesTheSelectionWithOneRepaintPerStep) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    int32_t a = Add(vlkBox, 20, 20, 60, 60);
    int32_t b = Add(vlkLine, 100, 20, 140, 60);
    v->SelectObj(a);
    v->SelectObj(b);
    v->SetFocus();
    int changes = 0;
    v->OnVectorialChanged = [&](TObject*) { ++changes; };
    TVLHeadless::PressKey(VK_RIGHT);
    TVLHeadless::PressKey(VK_DOWN, TShiftState{ssShift});
    TVLHeadless::PressKey(VK_LEFT);
    TVLHeadless::PressKey(VK_UP);
    EXPECT_EQ(Box(a), TRect(20, 29, 60, 69));
    EXPECT_EQ(Box(b), TRect(100, 29, 140, 69));
    EXPECT_EQ(changes, 4);
    // The move handler vetoes keyboard steps too.
    v->OnObjectMoveResize = [](TObject*, int32_t, int, int& dx, int&) { dx = 0; };
    TVLHeadless::PressKey(VK_RIGHT);
    EXPECT_EQ(Box(a), TRect(20, 29, 60, 69));
    v->OnObjectMoveResize = nullptr;

    // A thousand selected objects: one update per key.
    for (int i = 0; i < 1000; ++i)
        v->SelectObj(Add(vlkBox, i % 200, i / 10, i % 200 + 5, i / 10 + 5));
    TVLHeadless::ProcessMessages();
    const int runs = v->UpdateRuns();
    TVLHeadless::PressKey(VK_RIGHT);
    EXPECT_EQ(v->UpdateRuns() - runs, 1);
    EXPECT_EQ(Box(Last()).Left, 999 % 200 + 1);
    // Delete removes the selection.
    TVLHeadless::PressKey(VK_DELETE);
    EXPECT_EQ(v->ObjectsCount(), 0);
}

TEST_F(VectMouse, KeysDoNothingWithoutTheTools) {
    int32_t a = Add(vlkBox, 20, 20, 60, 60);
    v->SelectObj(a);
    v->SetFocus();
    TVLHeadless::PressKey(VK_RIGHT);
    TVLHeadless::PressKey(VK_DELETE);
    TVLHeadless::PressKey(VK_F2); // a box: no editing
    EXPECT_EQ(Box(a), TRect(20, 20, 60, 60));
    EXPECT_EQ(v->ObjectsCount(), 1);
    EXPECT_FALSE(v->IsEditingText());
    // The layer asks for arrow keys and characters.
    EXPECT_EQ(v->Perform(WM_GETDLGCODE, 0, 0), 129);
}

TEST_F(VectMouse, FastDrawingEndsWithTheSameButtonThatStartedIt) {
    for (bool swapped : {false, true}) {
        SCOPED_TRACE(swapped);
        TVelloraVect::SwappedMouseButtons = swapped;
        const TMouseButton primary = swapped ? mbRight : mbLeft;
        const TMouseButton secondary = swapped ? mbLeft : mbRight;
        TVLHeadless::MouseDown(v, primary, 50, 50);
        v->Invalidate();
        TVLHeadless::ProcessMessages();
        EXPECT_TRUE(v->FastDrawing());
        TVLHeadless::AdvanceTime(120); // held: fast mode goes on
        EXPECT_TRUE(v->FastDrawing());
        // The primary button up, the other one down: fast mode ends.
        TVLHeadless::MouseUp(v, primary, 50, 50);
        TVLHeadless::MouseDown(v, secondary, 50, 50);
        TVLHeadless::AdvanceTime(60);
        EXPECT_FALSE(v->FastDrawing());
        EXPECT_FALSE(v->FastDrawTimer()->Enabled());
        TVLHeadless::MouseUp(v, secondary, 50, 50);
        TVLHeadless::ProcessMessages();
        EXPECT_FALSE(v->FastDrawing());
    }
}

TEST_F(VectMouse, AnEmptyImageTakesNoPress) {
    v->VLBitmap()->FreeImage();
    v->Update();
    v->SetMouseInteractVt(Vt{miPutBox});
    Drag({20, 20}, {80, 60});
    EXPECT_EQ(v->ObjectsCount(), 0);
}

TEST_F(VectMouse, TextCreationAsksForTheEditorAndReportsTheChange) {
    v->SetMouseInteractVt(Vt{miPutText});
    int changes = 0;
    v->OnVectorialChanged = [&](TObject*) { ++changes; };
    Drag({20, 20}, {120, 50});
    ASSERT_EQ(v->ObjectsCount(), 1);
    EXPECT_EQ(v->ObjKind(Last()), vlkText);
    // The editor opens over the new text; the change is reported when the
    // edit ends.
    EXPECT_TRUE(v->IsEditingText());
    EXPECT_EQ(v->TextEditedObject(), Last());
    EXPECT_EQ(changes, 0);
    v->EndInteraction();
    EXPECT_FALSE(v->IsEditingText());
    EXPECT_EQ(changes, 1);
    // Without EditTextOnCreate the change is reported at once.
    v->EditTextOnCreate = false;
    Drag({20, 80}, {120, 110});
    EXPECT_FALSE(v->IsEditingText());
    EXPECT_EQ(changes, 2);
}

TEST_F(VectMouse, ClickOverAndDoubleClickEvents) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    int32_t t = Add(vlkText, 20, 20, 100, 40);
    std::vector<std::string> log;
    v->OnObjectClick = [&](TObject*, int32_t h) { log.push_back("click" + std::to_string(h)); };
    v->OnObjectDblClick = [&](TObject*, int32_t h) { log.push_back("dbl" + std::to_string(h)); };
    v->OnObjectOver = [&](TObject*, int32_t h) { log.push_back("over" + std::to_string(h)); };
    const std::string s = std::to_string(t);
    TVLHeadless::MouseMove(v, 60, 30);
    EXPECT_EQ(log, (std::vector<std::string>{"over" + s}));
    log.clear();
    v->OnObjectOver = nullptr;
    Gap();
    TVLHeadless::DoubleClick(v, 60, 30);
    // The double click opens the text's editor, so its release is no click.
    EXPECT_EQ(log, (std::vector<std::string>{"click" + s, "dbl" + s}));
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{t}));
    EXPECT_EQ(v->TextEditedObject(), t);
}

TEST_F(VectMouse, AutoUndoSnapshotIsDroppedWhenNothingChanged) {
    v->SetObjAutoUndo(true);
    v->SetMouseInteractVt(Vt{miObjectSelect});
    v->MaxHitDistance = 2;
    Add(vlkBox, 20, 20, 60, 60);
    Click(200, 150);
    EXPECT_TRUE(v->ObjUndoList.empty());
    Drag({20, 30}, {30, 30});
    EXPECT_EQ(v->ObjUndoList.size(), 1u);
    v->ClearObjUndo();
    v->SetMouseInteractVt(Vt{miPutBox});
    Drag({100, 100}, {150, 150});
    EXPECT_EQ(v->ObjUndoList.size(), 1u);
}

namespace {

// An extension that writes down the calls it gets.
class LoggingExtension : public TVLVExtension {
  public:
    explicit LoggingExtension(std::vector<std::string>* Log) : log_(Log) {}
    std::string ClassName() const override { return "LoggingExtension"; }
    std::unique_ptr<TVLVExtension> Clone(TVLVObjectRecord*, int32_t) const override {
        return std::make_unique<LoggingExtension>(log_);
    }
    void Draw(TVLBitmap*, TVLCanvas*, int, int, int, int, double, double, bool) override {}
    void SaveToStream(TStream&) const override {}
    void LoadFromStream(TStream&) override {}
    void MouseDown(int, uint32_t, int, int) override { log_->push_back("down"); }
    void MouseMove(uint32_t, int, int) override { log_->push_back("move"); }
    void MouseUp(int, uint32_t, int, int) override { log_->push_back("up"); }
    void MouseEnter() override { log_->push_back("enter"); }
    void MouseLeave() override { log_->push_back("leave"); }
    void KeyDown(uint16_t Key, uint32_t) override { log_->push_back("key" + std::to_string(Key)); }

  private:
    std::vector<std::string>* log_;
};

} // namespace

TEST_F(VectMouse, ExtendedObjectsGetTheirMouseAndKeyCalls) {
    std::vector<std::string> log;
    int32_t h = Add(vlkExtended, 40, 40, 100, 80);
    v->GetObjectRecord(h)->Extension = std::make_unique<LoggingExtension>(&log);
    v->SetMouseInteractVt(Vt{miObjectSelect});
    TVLHeadless::MouseMove(v, 60, 60);
    TVLHeadless::MouseMove(v, 61, 60);
    TVLHeadless::MouseMove(v, 200, 150);
    EXPECT_EQ(log, (std::vector<std::string>{"enter", "move", "move", "leave"}));
    log.clear();
    TVLHeadless::Click(v, 60, 60);
    EXPECT_EQ(log, (std::vector<std::string>{"enter", "move", "down", "up"}));
    log.clear();
    ASSERT_EQ(v->Selection(), (std::vector<int32_t>{h}));
    TVLHeadless::PressKey('A');
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "key65");
}

TEST_F(VectMouse, HugeObjectsAndHighZoomsDoNotOverflow) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    const int big = 2147483647, small = -2147483647 - 1;
    int32_t h = Add(vlkBox, small + 5, small + 5, big - 5, big - 5);
    v->SelectObj(h);
    v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
    // Not drawn (only the mouse arithmetic is under test here), and so not
    // found by the click selection either: the press keeps the selection.
    v->SetObjStyle(h, TVLVObjectStyle{vlvsSelectable, vlvsMoveable, vlvsSizeable});
    v->SetSelectOnMouseDown(false);
    Drag({100, 100}, {20, 20});
    // Clamped one short of the 32-bit ends.
    EXPECT_EQ(Box(h), TRect(small + 2, small + 2, big - 85, big - 85));
    Drag({20, 20}, {200, 170});
    EXPECT_EQ(Box(h), TRect(small + 182, small + 152, big - 1, big - 1));
    // At the highest zoom a small image still moves by whole image pixels.
    v->RemoveAllObjects();
    v->SetSelectOnMouseDown(true);
    v->VLBitmap()->Allocate(4, 4, vl24RGB);
    v->Update();
    v->SetZoom(1000000);
    TVLHeadless::ProcessMessages();
    ASSERT_DOUBLE_EQ(v->Zoom(), 1000000);
    h = Add(vlkBox, 0, 0, 3, 3);
    v->SetObjBrushStyle(h, VLV_BRUSH_SOLID);
    v->SelectObj(h);
    Drag({120, 90}, {5, 5});
    const TRect b = Box(h);
    EXPECT_EQ(b.Right - b.Left, 3);
    EXPECT_LE(std::abs(b.Left), 1);
}

// The joins with in-place editing: creation, F2, double click, a press on
// the layer and Esc start or end the editor.
TEST_F(VectMouse, TextToolsOpenAndEndTheEditor) {
    v->SetObjText(VLV_TEMPLATE_OBJECT, u"Label");
    v->SetMouseInteractVt(Vt{miPutText});
    int changes = 0;
    v->OnVectorialChanged = [&](TObject*) { ++changes; };
    Drag({20, 20}, {120, 50});
    const int32_t t = Last();
    EXPECT_TRUE(v->IsEditingText());
    EXPECT_EQ(v->TextEditedObject(), t);
    EXPECT_EQ(changes, 0); // reported when the edit ends
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_FALSE(v->IsEditingText());
    EXPECT_EQ(v->ObjText(t), u"Label");
    EXPECT_EQ(changes, 1);

    // F2: nothing for a box, the editor for a memo.
    v->SetMouseInteractVt(Vt{miObjectSelect});
    const int32_t box = Add(vlkBox, 150, 20, 200, 60);
    const int32_t memo = Add(vlkMemo, 20, 100, 120, 160);
    v->DeselectAllObjs();
    v->SelectObj(box);
    v->SetFocus();
    TVLHeadless::PressKey(VK_F2);
    EXPECT_FALSE(v->IsEditingText());
    v->DeselectAllObjs();
    v->SelectObj(memo);
    v->SetFocus();
    TVLHeadless::PressKey(VK_F2);
    EXPECT_EQ(v->TextEditedObject(), memo);
    // A press on the layer ends the edit.
    Click(230, 170);
    EXPECT_FALSE(v->IsEditingText());

    // A double click on a text selects it and opens its editor.
    Gap();
    TVLHeadless::DoubleClick(v, 60, 35);
    EXPECT_EQ(v->Selection(), (std::vector<int32_t>{t}));
    EXPECT_EQ(v->TextEditedObject(), t);
    v->EndInteraction();
    EXPECT_FALSE(v->IsEditingText());
}

TEST_F(VectMouse, CtrlSnapsADraggedLineEndAndMovesMayStayInTheImage) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    const int32_t line = Add(vlkLine, 50, 50, 150, 60);
    v->SelectObj(line);
    TVLHeadless::SetModifiers(TShiftState{ssCtrl});
    Drag({150, 60}, {160, 65});
    TVLHeadless::SetModifiers({});
    EXPECT_EQ(Box(line), TRect(50, 50, 160, 50)); // horizontal again
    // Kept inside the image: a move that would leave it is not applied.
    v->MoveOutsideImage = false;
    const int32_t box = Add(vlkBox, 200, 100, 230, 150);
    v->DeselectAllObjs();
    v->SelectObj(box);
    // Steps of 5: the first keeps the right side at 235, the next ones
    // would reach 240 and beyond, and are not applied.
    Drag({200, 110}, {220, 110});
    EXPECT_EQ(Box(box), TRect(205, 100, 235, 150));
    Drag({205, 110}, {205, 115});
    EXPECT_EQ(Box(box), TRect(205, 105, 235, 155));
}

TEST_F(VectMouse, RulerPreviewIsDrawnWhileDragging) {
    v->SetMouseInteractVt(Vt{miPutRuler});
    v->SetObjPenColor(VLV_TEMPLATE_OBJECT, clBlack);
    TVLHeadless::ProcessMessages();
    ASSERT_EQ(Pixel(100, 100), clWhite);
    Drag({40, 100}, {200, 100}, 3, false);
    EXPECT_NE(Pixel(100, 100), clWhite); // the ruler's line, before the release
    EXPECT_EQ(v->ObjectsCount(), 0);
    TVLHeadless::MouseUp(v, mbLeft, 200, 100);
    ASSERT_EQ(v->ObjectsCount(), 1);
    EXPECT_EQ(v->ObjKind(Last()), vlkRuler);
    EXPECT_EQ(Box(Last()), TRect(40, 100, 200, 100));
}

TEST_F(VectMouse, ResizesAreOrderedAtTheReleaseAndAnglesMoveByTheirPoints) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    const int32_t box = Add(vlkBox, 40, 40, 80, 70);
    const int32_t line = Add(vlkLine, 150, 40, 200, 60);
    v->SelectObj(box);
    std::vector<int> grips;
    v->OnObjectMoveResize = [&](TObject*, int32_t, int g, int&, int&) { grips.push_back(g); };
    // The top-left corner dragged past the bottom-right one.
    Drag({40, 40}, {100, 90}, 2);
    EXPECT_EQ(grips, (std::vector<int>{vlvgTopLeft, vlvgTopLeft}));
    EXPECT_EQ(Box(box), TRect(80, 70, 100, 90));
    // A line keeps its direction.
    v->DeselectAllObjs();
    v->SelectObj(line);
    Drag({150, 40}, {210, 70}, 2);
    EXPECT_EQ(Box(line), TRect(210, 70, 200, 60));
    v->OnObjectMoveResize = nullptr;

    const int32_t angle = Add(vlkAngle, 0, 0, 10, 10);
    v->SetObjAnglePoint(angle, 0, {20, 120});
    v->SetObjAnglePoint(angle, 1, {60, 120});
    v->SetObjAnglePoint(angle, 2, {60, 160});
    v->DeselectAllObjs();
    v->SelectObj(angle);
    Drag({60, 140}, {70, 145}); // any point moves a selected angle
    EXPECT_EQ(v->ObjAnglePoint(angle, 0), TPoint(30, 125));
    EXPECT_EQ(v->ObjAnglePoint(angle, 2), TPoint(70, 165));
    // Its vertex grip moves the vertex alone.
    Drag({70, 125}, {80, 115});
    EXPECT_EQ(v->ObjAnglePoint(angle, 1), TPoint(80, 115));
    EXPECT_EQ(v->ObjAnglePoint(angle, 0), TPoint(30, 125));
}
