// The view's automatic undo: layer edits by mouse and by program save their
// steps in the attached processing component, and undo puts them back.
#include <gtest/gtest.h>

#include "bitmap/vlmask.h"
#include "proc/velloraproc.h"
#include "view/view_fixture.h"

namespace {

class ViewUndo : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        Setup(100, 100, 100, 100);
        view_->SetCenter(false);
        proc_ = new TVelloraProc(form_); // owned: AutoUndo on
        proc_->SetUndoLimit(10);
        view_->SetProc(proc_);
        view_->OnSaveUndo = [this](TObject*, TVLUndoSource s) { saved_.push_back(s); };
    }
    TVelloraProc* proc_ = nullptr;
    std::vector<TVLUndoSource> saved_;
};

} // namespace

TEST_F(ViewUndo, MovingResizingAndRotatingByMouseSaveOneStepEach) {
    const int i = view_->AddLayerSized(40, 30, vl24RGB, 10, 10);
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers, miResizeLayers});
    TVLHeadless::ProcessMessages();

    // A move of several steps is one undo step, taken before the first
    // (pressed away from the grips).
    TVLHeadless::MouseDown(view_, mbLeft, 30, 25);
    for (int k = 1; k <= 4; ++k) TVLHeadless::MouseMove(view_, 30 + 3 * k, 25 + k);
    TVLHeadless::MouseUp(view_, mbLeft, 42, 29);
    EXPECT_EQ(view_->Layer(i)->PositionX, 22);
    ASSERT_EQ(saved_, std::vector<TVLUndoSource>{vluLayer});

    // The bottom-right grip, now at (62, 44).
    TVLHeadless::MouseDown(view_, mbLeft, 62, 44);
    TVLHeadless::MouseMove(view_, 72, 49);
    TVLHeadless::MouseMove(view_, 82, 54);
    TVLHeadless::MouseUp(view_, mbLeft, 82, 54);
    EXPECT_EQ(view_->Layer(i)->DisplayWidthInt(), 60);
    ASSERT_EQ(saved_.size(), 2u);
    EXPECT_EQ(saved_[1], vluLayer);

    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers, miRotateLayers});
    view_->SetCurrentLayerIndex(i);
    TVLHeadless::ProcessMessages();
    TVLHeadless::MouseDown(view_, mbLeft, 90, 95);
    for (int k = 1; k <= 10; ++k) TVLHeadless::MouseMove(view_, 90, 95 - 4 * k);
    TVLHeadless::MouseUp(view_, mbLeft, 90, 55);
    EXPECT_NE(view_->Layer(i)->Rotation(), 0);
    ASSERT_EQ(saved_.size(), 3u);
    EXPECT_EQ(saved_[2], vluFullLayer);
    EXPECT_EQ(proc_->UndoCount(), 3);

    // Back through all three.
    ASSERT_TRUE(proc_->Undo(true, true));
    EXPECT_EQ(view_->Layer(i)->Rotation(), 0);
    EXPECT_EQ(view_->Layer(i)->DisplayWidthInt(), 60);
    ASSERT_TRUE(proc_->Undo(true, true));
    EXPECT_EQ(view_->Layer(i)->DisplayWidthInt(), 40);
    EXPECT_EQ(view_->Layer(i)->PositionX, 22);
    ASSERT_TRUE(proc_->Undo(true, true));
    EXPECT_EQ(view_->Layer(i)->PositionX, 10);
    EXPECT_EQ(view_->Layer(i)->PositionY, 10);
    EXPECT_EQ(proc_->RedoCount(), 3);
    ASSERT_TRUE(proc_->Redo(true, true));
    EXPECT_EQ(view_->Layer(i)->PositionX, 22);
}

// A press without a move saves nothing, and neither does an edit with either
// automatic-undo switch off.
TEST_F(ViewUndo, NoStepWithoutAChangeOrWithAutomaticUndoOff) {
    const int i = view_->AddLayerSized(40, 40, vl24RGB, 10, 10);
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers});
    TVLHeadless::ProcessMessages();
    auto drag = [&] {
        TVLHeadless::MouseDown(view_, mbLeft, 35, 35);
        TVLHeadless::MouseMove(view_, 40, 40);
        TVLHeadless::MouseUp(view_, mbLeft, 40, 40);
    };
    TVLHeadless::MouseDown(view_, mbLeft, 35, 35);
    TVLHeadless::MouseUp(view_, mbLeft, 35, 35);
    EXPECT_EQ(proc_->UndoCount(), 0);
    view_->LayersAutoUndo = false;
    drag();
    EXPECT_EQ(proc_->UndoCount(), 0);
    view_->LayersAutoUndo = true;
    proc_->SetAutoUndo(false);
    drag();
    EXPECT_EQ(proc_->UndoCount(), 0);
    EXPECT_TRUE(saved_.empty());
    EXPECT_EQ(view_->Layer(i)->PositionX, 20);
    // Without a component the view edits as before.
    proc_->SetAutoUndo(true);
    view_->SetProc(nullptr);
    drag();
    EXPECT_EQ(view_->Layer(i)->PositionX, 25);
    EXPECT_EQ(proc_->UndoCount(), 0);
}

// On a view without a vector layer the whole stack is its layers stream;
// there are no objects to keep.
TEST_F(ViewUndo, AFlattenOnAPlainViewUndoesAndThereAreNoObjectSteps) {
    view_->AddLayerSized(20, 20, vl24RGB, 10, 10);
    view_->Layer(1)->Bitmap()->Fill(VLFillValue(clRed));
    view_->AddLayerSized(10, 10, vl24RGB, 50, 50);
    view_->Layer(2)->Name = "top";
    view_->FlattenLayers();
    ASSERT_EQ(view_->LayerCount(), 1);
    EXPECT_EQ(view_->VLBitmap()->PixelRGB(15, 15), VLTColorToRGB(clRed));
    ASSERT_EQ(saved_, std::vector<TVLUndoSource>{vluObjectsAndLayers});
    ASSERT_TRUE(proc_->Undo(true, true));
    ASSERT_EQ(view_->LayerCount(), 3);
    EXPECT_EQ(view_->Layer(2)->Name, "top");
    EXPECT_EQ(view_->CurrentLayerIndex(), 2);
    EXPECT_EQ(view_->Layer(0)->Bitmap()->PixelRGB(15, 15), VLTColorToRGB(clWhite));
    ASSERT_TRUE(proc_->Redo(true, true));
    EXPECT_EQ(view_->LayerCount(), 1);

    proc_->SaveUndo(vluObject);
    EXPECT_EQ(proc_->UndoCount(), 1) << "only the redo's undo step";
}

TEST_F(ViewUndo, TheSelectionToolsCall) {
    view_->SelectionBase = vlsbBitmap;
    view_->Select(2, 2, 30, 30, 0);
    view_->SaveSelectionUndo();
    ASSERT_EQ(saved_, std::vector<TVLUndoSource>{vluSelection});
    view_->Deselect();
    ASSERT_TRUE(proc_->Undo(true, true));
    EXPECT_TRUE(view_->HasSelection());
    EXPECT_EQ(view_->SelectionPolygon().size(), 4u);
    EXPECT_TRUE(view_->SelectionMask()->IsSelected(10, 10));
    proc_->SetAutoUndo(false);
    view_->SaveSelectionUndo();
    EXPECT_EQ(proc_->UndoCount(), 0);
}

// Each change a selection tool begins saves the selection as it was: one
// step per rectangle, one for a whole polygon of several clicks.
TEST_F(ViewUndo, SelectionToolsSaveOneStepPerChange) {
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    TVLHeadless::ProcessMessages();
    auto drag = [&](int x1, int y1, int x2, int y2) {
        TVLHeadless::MouseDown(view_, mbLeft, x1, y1);
        TVLHeadless::MouseMove(view_, (x1 + x2) / 2, (y1 + y2) / 2);
        TVLHeadless::MouseMove(view_, x2, y2);
        TVLHeadless::MouseUp(view_, mbLeft, x2, y2);
    };
    drag(10, 10, 40, 40);
    ASSERT_TRUE(view_->HasSelection());
    drag(60, 60, 80, 80);
    ASSERT_TRUE(view_->SelectionMask()->IsSelected(70, 70));
    ASSERT_FALSE(view_->SelectionMask()->IsSelected(20, 20));
    EXPECT_EQ(saved_, (std::vector<TVLUndoSource>{vluSelection, vluSelection}));
    ASSERT_TRUE(proc_->Undo(true, true));
    EXPECT_TRUE(view_->SelectionMask()->IsSelected(20, 20));
    EXPECT_FALSE(view_->SelectionMask()->IsSelected(70, 70));
    ASSERT_TRUE(proc_->Undo(true, true));
    EXPECT_FALSE(view_->HasSelection());
    ASSERT_TRUE(proc_->Redo(true, true));
    EXPECT_TRUE(view_->SelectionMask()->IsSelected(20, 20));

    saved_.clear();
    view_->SetMouseInteract(TVLMouseInteract{miSelectPolygon});
    for (TPoint p : {TPoint(50, 10), TPoint(90, 10), TPoint(90, 50)}) {
        TVLHeadless::MouseDown(view_, mbLeft, p.X, p.Y);
        TVLHeadless::MouseUp(view_, mbLeft, p.X, p.Y);
    }
    EXPECT_EQ(saved_, std::vector<TVLUndoSource>{vluSelection});
}

// A selection made with the mouse saves the selection before it as one step,
// and undo brings that selection back.
TEST_F(ViewUndo, AMouseSelectionIsOneStep) {
    view_->Select(5, 5, 15, 15, 0);
    view_->SetMouseInteract(TVLMouseInteract{miSelect});
    TVLHeadless::Drag(view_, {40, 40}, view_, {70, 60});
    ASSERT_EQ(saved_, std::vector<TVLUndoSource>{vluSelection});
    EXPECT_TRUE(view_->SelectionMask()->IsSelected(50, 50));
    ASSERT_TRUE(proc_->Undo(true, true));
    EXPECT_TRUE(view_->SelectionMask()->IsSelected(10, 10));
    EXPECT_FALSE(view_->SelectionMask()->IsSelected(50, 50));
    EXPECT_EQ(view_->SelectionPolygon().size(), 4u);
}

// An image step of the view's own image goes back through the view, which
// announces the change.
TEST_F(ViewUndo, AnImageStepUpdatesTheView) {
    proc_->SaveUndo(vluImage);
    view_->VLBitmap()->Fill(VLFillValue(clBlue));
    int changes = 0;
    view_->OnImageChange = [&](TObject*) { ++changes; };
    ASSERT_TRUE(proc_->Undo(true, true));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Pixel(50, 50), clWhite);
}

// A component owned by the view goes with it; the view lets it go first.
TEST_F(ViewUndo, AComponentOwnedByTheViewGoesWithIt) {
    auto* other = new TVelloraView(form_);
    auto* own = new TVelloraProc(other);
    other->SetProc(own);
    own->SaveUndo(vluImage);
    own->SaveUndo(vluFullLayer);
    EXPECT_EQ(own->UndoCount(), 1);
    delete other;
    EXPECT_EQ(proc_->UndoTarget(), view_) << "another view's component is untouched";
}

// Rotating two selected layers keeps only the current one's pixels in its
// step; when the rotations are later turned into pixels, one more step of
// the whole stack lets undo bring every layer back.
TEST_F(ViewUndo, TurningRotationsIntoPixelsIsUndoneForEveryLayer) {
    const int a = view_->AddLayerSized(20, 20, vl24RGB, 10, 10);
    const int b = view_->AddLayerSized(20, 20, vl24RGB, 40, 10);
    view_->Layer(a)->Bitmap()->Fill(VLFillValue(clRed));
    view_->Layer(b)->Bitmap()->Fill(VLFillValue(clBlue));
    view_->Layer(a)->Selected = true;
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers, miRotateLayers});
    TVLHeadless::ProcessMessages();
    TVLHeadless::MouseDown(view_, mbLeft, 90, 95);
    for (int k = 1; k <= 10; ++k) TVLHeadless::MouseMove(view_, 90, 95 - 4 * k);
    TVLHeadless::MouseUp(view_, mbLeft, 90, 55);
    ASSERT_NE(view_->Layer(a)->Rotation(), 0);
    ASSERT_EQ(view_->Layer(b)->Rotation(), view_->Layer(a)->Rotation());
    view_->SetMouseInteract(TVLMouseInteract{miMoveLayers}); // applies the rotations
    ASSERT_EQ(view_->Layer(a)->Rotation(), 0);
    ASSERT_NE(view_->Layer(a)->Bitmap()->Width(), 20);
    ASSERT_EQ(saved_, (std::vector<TVLUndoSource>{vluFullLayer, vluObjectsAndLayers}));
    ASSERT_TRUE(proc_->Undo(true, true));
    EXPECT_NE(view_->Layer(a)->Rotation(), 0);
    ASSERT_TRUE(proc_->Undo(true, true));
    for (int i : {a, b}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(view_->Layer(i)->Rotation(), 0);
        EXPECT_EQ(view_->Layer(i)->Bitmap()->Width(), 20);
        EXPECT_EQ(view_->Layer(i)->Bitmap()->Height(), 20);
        EXPECT_EQ(view_->Layer(i)->PositionY, 10);
    }
    EXPECT_EQ(view_->Layer(a)->Bitmap()->PixelRGB(10, 10), VLTColorToRGB(clRed));
}

// A component serves one view: given to another, the first forgets it, and
// the steps of the first no longer apply to the second's layers.
TEST_F(ViewUndo, AComponentMovesToAnotherView) {
    proc_->SaveUndo(vluImage);
    auto* other = new TVelloraView(form_);
    other->SetProc(proc_);
    EXPECT_EQ(view_->Proc(), nullptr);
    EXPECT_EQ(proc_->UndoTarget(), other);
    other->VLBitmap()->Fill(VLFillValue(clBlue));
    EXPECT_FALSE(proc_->Undo(true, true)) << "the step's layer is not one of this view";
    EXPECT_EQ(other->VLBitmap()->PixelRGB(0, 0), VLTColorToRGB(clBlue));
    EXPECT_EQ(proc_->UndoCount(), 0);
    delete other;
    EXPECT_EQ(proc_->UndoTarget(), nullptr);
}
