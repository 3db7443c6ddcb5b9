// Undo and redo of a vector layer with three layers and objects through an
// attached processing component: every source, the shared object undo, and
// the cases where the target of a step moved or went away.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "platform/forms/forms.h"
#include "platform/forms/streams.h"
#include "platform/window/headless/headless.h"
#include "proc/velloraproc.h"
#include "vect/vlvect.h"
#include "vect/vlvect_persist.h"

namespace {

class VectUndo : public ::testing::Test {
  protected:
    void SetUp() override {
        TVLHeadless::Use();
        form = std::make_unique<TForm>(nullptr);
        form->SetClientSize(200, 150);
        v = new TVelloraVect(form.get());
        v->SetParent(form.get());
        v->SetBounds(0, 0, 200, 150);
        v->VLBitmap()->Allocate(60, 40, vl24RGB);
        v->VLBitmap()->Fill(VLFillValue(clWhite));
        v->AddLayerSized(20, 10, vl24RGB, 5, 6);
        v->Layer(1)->Bitmap()->Fill(VLFillValue(clRed));
        v->Layer(1)->Name = "red";
        v->AddLayerSized(12, 8, vl24RGB, 30, 20);
        v->Layer(2)->Bitmap()->Fill(VLFillValue(clBlue));
        v->Layer(2)->Name = "blue";
        Add(vlkBox, 1);
        Add(vlkEllipse, 40);
        proc = new TVelloraProc(form.get()); // owned by the form: AutoUndo
        proc->SetUndoLimit(10);
        v->SetProc(proc);
    }
    void TearDown() override { form.reset(); }

    int32_t Add(TVLVObjectKind kind, int x) {
        v->SetObjKind(VLV_TEMPLATE_OBJECT, kind);
        v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(x, 5, x + 30, 25));
        return v->AddNewObject(false);
    }

    // Everything a step can change, as text: layers (place, size, name,
    // first pixel), objects, and the selection.
    std::string State() {
        std::ostringstream o;
        o << "layers " << v->LayerCount() << ";";
        for (int i = 0; i < v->LayerCount(); ++i) {
            TVLLayer* l = v->Layer(i);
            TVLBitmap* b = l->Bitmap();
            o << " [" << l->Name << " " << l->PositionX << "," << l->PositionY << " "
              << l->DisplayWidth << "x" << l->DisplayHeight << " rot " << l->Rotation() << " "
              << b->Width() << "x" << b->Height() << " px " << int(b->ScanLine(0)[0]) << "/"
              << int(b->ScanLine(0)[2]) << "]";
        }
        o << " objects " << v->ObjectsCount() << ":";
        for (int i = 0; i < v->ObjectsCount(); ++i) {
            const int32_t h = v->GetObjFromIndex(i);
            o << " " << int(v->ObjKind(h)) << "@" << v->ObjLeft(h);
        }
        o << " selection " << v->HasSelection() << " " << v->SelectionPolygon().size() << " "
          << (v->SelectionMask()->IsSelected(3, 3) ? 1 : 0);
        return o.str();
    }

    std::unique_ptr<TForm> form;
    TVelloraVect* v = nullptr;
    TVelloraProc* proc = nullptr;
};

} // namespace

// Each source: save, change, undo (the state before comes back and a redo
// step holds the change), redo (the change comes back and one undo step
// holds the state before).
TEST_F(VectUndo, EverySourceRoundTripsThroughUndoAndRedo) {
    struct Case {
        TVLUndoSource source;
        std::function<void()> change;
    } cases[] = {
        {vluImage, [&] { v->VLBitmap()->Fill(VLFillValue(clLime)); }},
        {vluSelection,
         [&] {
             v->SelectionBase = vlsbBitmap;
             v->Select(1, 1, 10, 10, 0);
         }},
        {vluObject,
         [&] {
             v->RemoveObject(v->GetObjFromIndex(0));
             v->SetObjLeft(v->GetObjFromIndex(0), 77);
         }},
        {vluLayer,
         [&] {
             v->Layer(1)->PositionX = 12.25;
             v->Layer(1)->DisplayWidth = 33.5;
             v->Layer(2)->SetRotation(30);
         }},
        {vluFullLayer,
         [&] {
             v->Layer(2)->PositionY = 1;
             v->Layer(2)->Bitmap()->Fill(VLFillValue(clYellow));
         }},
        {vluObjectsAndLayers,
         [&] {
             v->RemoveLayer(1);
             Add(vlkLine, 50);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.source));
        const std::string before = State();
        std::vector<TVLUndoSource> saved;
        v->OnSaveUndo = [&](TObject* sender, TVLUndoSource s) {
            EXPECT_EQ(sender, v);
            saved.push_back(s);
        };
        proc->SaveUndo(u"step", c.source);
        ASSERT_EQ(proc->UndoCount(), 1);
        EXPECT_EQ(saved, std::vector<TVLUndoSource>{c.source});
        c.change();
        const std::string after = State();
        ASSERT_NE(after, before);
        ASSERT_TRUE(proc->Undo(true, true));
        EXPECT_EQ(State(), before);
        EXPECT_EQ(proc->UndoCount(), 0);
        ASSERT_EQ(proc->RedoCount(), 1);
        EXPECT_EQ(proc->RedoSourceAt(0), c.source);
        ASSERT_TRUE(proc->Redo(true, true));
        EXPECT_EQ(State(), after);
        EXPECT_EQ(proc->UndoCount(), 1);
        EXPECT_EQ(proc->RedoCount(), 0);
        EXPECT_EQ(proc->UndoCaption(0), u"step");
        // Back to the start for the next case.
        ASSERT_TRUE(proc->Undo(false, true));
        EXPECT_EQ(State(), before);
        v->OnSaveUndo = nullptr;
    }
}

TEST_F(VectUndo, ObjectStepCountsAndSharedObjectUndo) {
    proc->SetUndoLimit(1);
    proc->SaveUndo(vluObject);
    v->RemoveAllObjects();
    proc->Undo(true, true);
    EXPECT_EQ(v->ObjectsCount(), 2);
    EXPECT_EQ(proc->UndoCount(), 0);
    EXPECT_EQ(proc->RedoCount(), 1);
    proc->Redo(true, true);
    EXPECT_EQ(v->ObjectsCount(), 0);
    EXPECT_EQ(proc->UndoCount(), 1);
    EXPECT_EQ(proc->RedoCount(), 0);
    proc->Undo(true, true);
    ASSERT_EQ(v->ObjectsCount(), 2);

    // Shared mode: the layer's own undo lands in the component's store.
    proc->SetUndoLimit(5);
    proc->ClearAllRedo();
    v->SetObjAutoUndo(true);
    v->SetObjUndoMode(vlumShared);
    int events = 0;
    v->OnSaveUndo = [&](TObject*, TVLUndoSource s) {
        EXPECT_EQ(s, vluObject);
        ++events;
    };
    v->RemoveObject(v->GetObjFromIndex(0));
    EXPECT_TRUE(v->ObjUndoList.empty());
    ASSERT_EQ(proc->UndoCount(), 1);
    EXPECT_EQ(proc->UndoSourceAt(0), vluObject);
    EXPECT_EQ(events, 1);
    v->SaveObjUndo();
    EXPECT_EQ(proc->UndoCount(), 2);
    v->DropLastObjUndo(); // a change that changed nothing
    EXPECT_EQ(proc->UndoCount(), 1);
    ASSERT_TRUE(VLVRestoreLastObjUndo(*v));
    EXPECT_EQ(v->ObjectsCount(), 2);
    EXPECT_EQ(proc->UndoCount(), 0);
    v->SaveObjUndo();
    v->ClearObjUndo();
    EXPECT_EQ(proc->UndoCount(), 0);

    // Separated mode keeps its own list and reports its steps through the
    // view's event too.
    v->SetObjUndoMode(vlumSeparated);
    v->RemoveObject(v->GetObjFromIndex(0));
    EXPECT_EQ(v->ObjUndoList.size(), 1u);
    EXPECT_EQ(proc->UndoCount(), 0);
    EXPECT_EQ(events, 4);
}

TEST_F(VectUndo, AHandlingRestoreEventKeepsTheStepAndTheView) {
    proc->SaveUndo(vluObjectsAndLayers);
    v->RemoveLayer(2);
    v->RemoveAllObjects();
    const std::string changed = State();
    int calls = 0;
    proc->OnRestoreStep = [&](TObject*, bool isUndo, bool& handled, void*, TVLUndoSnapshot s,
                              TVLUndoSource src) {
        ++calls;
        EXPECT_TRUE(isUndo);
        EXPECT_EQ(src, vluObjectsAndLayers);
        EXPECT_NE(s.Stream, nullptr);
        handled = true;
    };
    EXPECT_FALSE(proc->Undo(false, true));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(proc->UndoCount(), 1);
    EXPECT_EQ(State(), changed);
}

// An image step remembers the layer it came from: after the layers were
// reordered its pixels go back into that layer, not into whatever sits at
// the remembered index; once the layer is gone the step is not applied and
// Discard still removes it.
TEST_F(VectUndo, ImageStepsFollowTheirLayer) {
    v->SetCurrentLayerIndex(2); // blue
    proc->SaveUndo(vluImage);
    v->Layer(2)->Bitmap()->Fill(VLFillValue(clLime));
    v->MoveLayer(2, 1); // blue below red now
    ASSERT_EQ(v->Layer(2)->Name, "red");
    ASSERT_TRUE(proc->Undo(true, true));
    EXPECT_EQ(v->Layer(1)->Name, "blue");
    EXPECT_EQ(v->Layer(1)->Bitmap()->PixelRGB(0, 0), VLTColorToRGB(clBlue));
    EXPECT_EQ(v->Layer(2)->Bitmap()->PixelRGB(0, 0), VLTColorToRGB(clRed)) << "untouched";
    // The redo step was taken from the blue layer as well.
    ASSERT_TRUE(proc->Redo(true, true));
    EXPECT_EQ(v->Layer(1)->Bitmap()->PixelRGB(0, 0), VLTColorToRGB(clLime));
    EXPECT_EQ(v->Layer(2)->Bitmap()->PixelRGB(0, 0), VLTColorToRGB(clRed));

    v->RemoveLayer(1);
    const std::string without = State();
    EXPECT_FALSE(proc->Undo(true, true));
    EXPECT_EQ(State(), without);
    EXPECT_EQ(proc->UndoCount(), 0) << "discarded";
    EXPECT_EQ(proc->RedoCount(), 0) << "nothing to keep for a layer that is gone";
}

TEST_F(VectUndo, ALayerStepLeavesARemovedLayerAlone) {
    proc->SaveUndo(vluLayer);
    for (int i = 0; i < 3; ++i) v->Layer(i)->Visible = false;
    v->Layer(1)->PositionX = 50;
    v->RemoveLayer(2);
    ASSERT_TRUE(proc->Undo(false, true));
    ASSERT_EQ(v->LayerCount(), 2);
    EXPECT_TRUE(v->Layer(0)->Visible);
    EXPECT_TRUE(v->Layer(1)->Visible);
    EXPECT_EQ(v->Layer(1)->PositionX, 5);
}

// Undoing a merge brings the layers back with their identities, so an
// older step of single layers still finds them.
TEST_F(VectUndo, AMergeIsOneStepAndOlderLayerStepsStillApply) {
    v->Layer(1)->PositionX = 9;
    proc->SaveUndo(vluLayer);
    v->Layer(1)->PositionX = 15;
    v->MergeLayers({0, 1});
    ASSERT_EQ(v->LayerCount(), 2);
    ASSERT_EQ(proc->UndoCount(), 2);
    EXPECT_EQ(proc->UndoSourceAt(0), vluObjectsAndLayers);
    ASSERT_TRUE(proc->Undo(false, true));
    ASSERT_EQ(v->LayerCount(), 3);
    EXPECT_EQ(v->Layer(1)->PositionX, 15);
    EXPECT_EQ(v->ObjectsCount(), 2);
    ASSERT_TRUE(proc->Undo(false, true));
    EXPECT_EQ(v->Layer(1)->PositionX, 9);

    // With the view's automatic undo off, a merge saves nothing.
    v->LayersAutoUndo = false;
    v->MergeLayers({});
    EXPECT_EQ(proc->UndoCount(), 0);
}

TEST_F(VectUndo, ComponentAndViewMayGoInEitherOrder) {
    auto* own = new TVelloraProc(form.get());
    v->SetProc(own);
    EXPECT_EQ(proc->UndoTarget(), nullptr) << "the first component was let go";
    own->SaveUndo(vluLayer);
    delete own;
    EXPECT_EQ(v->Proc(), nullptr);
    v->SetProc(proc);
    proc->SaveUndo(vluImage);
    delete v; // the component stays, its steps no longer apply
    v = nullptr;
    EXPECT_EQ(proc->UndoTarget(), nullptr);
    EXPECT_EQ(proc->UndoCount(), 1);
    EXPECT_FALSE(proc->Undo(true, true));
}

// The layer's mouse edits in shared mode: a press on nothing keeps no step,
// a moved object keeps one in the component's store, and undo brings the
// object back to where it was.
TEST_F(VectUndo, SharedModeMouseEditsUndoThroughTheComponent) {
    v->SetBorderStyle(bsNone);
    v->SetCenter(false);
    form->Show();
    TVLHeadless::ProcessMessages();
    v->SetObjAutoUndo(true);
    v->SetObjUndoMode(vlumShared);
    v->SetMouseInteractVt(TVLMouseInteractVt{miObjectSelect});
    auto drag = [&](TPoint a, TPoint b) {
        TVLHeadless::MouseDown(v, mbLeft, a.X, a.Y);
        TVLHeadless::MouseMove(v, (a.X + b.X) / 2, (a.Y + b.Y) / 2);
        TVLHeadless::MouseMove(v, b.X, b.Y);
        TVLHeadless::MouseUp(v, mbLeft, b.X, b.Y);
        TVLHeadless::AdvanceTime(600); // no double click with the next press
    };
    TVLHeadless::Click(v, 150, 100);
    TVLHeadless::AdvanceTime(600);
    EXPECT_EQ(proc->UndoCount(), 0);
    const int32_t box = v->GetObjFromIndex(0); // (1, 5) - (31, 25)
    drag({1, 15}, {11, 15});
    ASSERT_EQ(v->ObjLeft(box), 11);
    ASSERT_EQ(proc->UndoCount(), 1);
    EXPECT_EQ(proc->UndoSourceAt(0), vluObject);
    EXPECT_TRUE(v->ObjUndoList.empty());
    ASSERT_TRUE(proc->Undo(true, true));
    EXPECT_EQ(v->ObjLeft(v->GetObjFromIndex(0)), 1);
    ASSERT_TRUE(proc->Redo(true, true));
    EXPECT_EQ(v->ObjLeft(v->GetObjFromIndex(0)), 11);
}
