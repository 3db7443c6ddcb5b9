// Saving and loading whole vector layers through the view: the combined
// layers-and-objects stream, files, the clipboard and automatic object undo.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "bitmap/vlbitmap.h"
#include "platform/forms/forms.h"
#include "platform/forms/streams.h"
#include "platform/window/headless/headless.h"
#include "vect/vlvect.h"
#include "vect/vlvect_persist.h"
#include "vect/vlvect_stream.h"

namespace {

// Moves vector layers and objects from one view to another and checks what arrives. Both views sit
// on one form; mostly a is filled and saved, the bytes pass through a memory stream, a file or the
// clipboard, and b loads them. Some tests damage the data on the way and expect b to keep what it
// had. The last test works mainly on a and follows its list of undo steps as objects are removed
// and restored.
class Persist : public ::testing::Test {
protected:
    void SetUp() override {
        // The headless platform is chosen before the form is created, as the form and its views
        // are built on it.
        TVLHeadless::Use();
        form = std::make_unique<TForm>(nullptr);
        form->SetClientSize(200, 150);
        a = Make();
        b = Make();
    }
    void TearDown() override {
        // The views are created with the form as owner and are not deleted here. The pointers are
        // cleared first so that none outlives the form.
        a = b = nullptr;
        form.reset();
    }
    TVelloraVect* Make() {
        auto* v = new TVelloraVect(form.get());
        v->SetParent(form.get());
        v->SetBounds(0, 0, 200, 150);
        return v;
    }
    // Sets up the template object and adds a new one from it, returning the handle that SelectObj
    // takes. The box is 30 wide and 20 high with its left edge at x, so ObjLeft gives x back after
    // a load.
    static int32_t Add(TVelloraVect* v, TVLVObjectKind kind, int x) {
        v->SetObjKind(VLV_TEMPLATE_OBJECT, kind);
        v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(x, 5, x + 30, 25));
        if (kind == vlkText) v->SetObjText(VLV_TEMPLATE_OBJECT, u"hello");
        return v->AddNewObject(false);
    }
    static std::string TempName(const char* ext) {
        char tmpl[] = "/tmp/vlpersistXXXXXX";
        // mkstemp writes the unique name into tmpl, so this must be a writable array. Its file is
        // removed again, since the name returned has an extension added; the caller deletes
        // whatever it saves there.
        int fd = mkstemp(tmpl);
        close(fd);
        std::remove(tmpl);
        return std::string(tmpl) + ext;
    }

    std::unique_ptr<TForm> form;
    TVelloraVect* a = nullptr;
    TVelloraVect* b = nullptr;
};

} // namespace

TEST_F(Persist, CombinedStreamRoundTripsLayersAndObjectsAtAnyPosition) {
    a->AddLayerSized(40, 30, vl24RGB, 5, 6);
    Add(a, vlkBox, 1);
    Add(a, vlkText, 50);
    Add(a, vlkEllipse, 90);
    // With 13 filler bytes in front, a load that counted positions from the start of the stream
    // would read the wrong bytes.
    for (int64_t at : {0, 13}) {
        TMemoryStream m;
        for (int64_t i = 0; i < at; ++i) m.WriteU8(0xEE);
        a->SaveAllToStream(&m);
        m.SetPosition(at);
        EXPECT_TRUE(b->IsAllStream(&m));
        // The test for the format puts the position back, so the load can follow directly.
        EXPECT_EQ(m.Position(), at);
        ASSERT_TRUE(b->LoadAllFromStream(&m)) << at;
        // A new view already has one layer, so the added one makes two. The second round loads
        // into the same b and still finds two layers and three objects, so a load replaces and
        // does not append.
        EXPECT_EQ(b->LayerCount(), 2);
        ASSERT_EQ(b->ObjectsCount(), 3);
        EXPECT_EQ(b->ObjKind(b->GetObjFromIndex(1)), vlkText);
        EXPECT_EQ(b->ObjText(b->GetObjFromIndex(1)), u"hello");
        EXPECT_EQ(b->ObjLeft(b->GetObjFromIndex(2)), 90);
    }
}

TEST_F(Persist, ANegativeOrOversizedOffsetIsNotACombinedStream) {
    Add(a, vlkBox, 1);
    TMemoryStream m;
    a->SaveAllToStream(&m);
    // One offset is negative, and the other, 1073741824, lies far past the end of this small
    // stream. Both are refused by returning false, not by an exception.
    for (int32_t offset : {-4, 1 << 30}) {
        TMemoryStream bad(m.Data());
        bad.WriteI32(offset);
        bad.SetPosition(0);
        EXPECT_FALSE(b->IsAllStream(&bad));
        EXPECT_FALSE(b->LoadAllFromStream(&bad));
        EXPECT_EQ(b->ObjectsCount(), 0);
    }
}

TEST_F(Persist, DamagedObjectsInACombinedStreamChangeNeitherLayersNorObjects) {
    a->AddLayer();
    Add(a, vlkBox, 1);
    TMemoryStream m;
    a->SaveAllToStream(&m);
    Add(b, vlkEllipse, 7);
    std::vector<uint8_t> bytes = m.Data();
    // The beginning is intact, so the stream still counts as a combined one and the load throws
    // instead of returning false.
    bytes.resize(bytes.size() - 6); // the object section ends early
    TMemoryStream cut(bytes);
    EXPECT_THROW(b->LoadAllFromStream(&cut), EVLException);
    // The stream holds two layers and a box. A load that replaced the layers before reading the
    // objects would leave two layers here.
    EXPECT_EQ(b->LayerCount(), 1);
    ASSERT_EQ(b->ObjectsCount(), 1);
    EXPECT_EQ(b->ObjKind(b->GetObjFromIndex(0)), vlkEllipse);
}

TEST_F(Persist, FilesOfBothKindsAndAFailedSaveKeepsTheOldFile) {
    Add(a, vlkBox, 1);
    Add(a, vlkLine, 40);
    const std::string vlv = TempName(".vlv"), all = TempName(".all");
    a->SaveObjectsToFile(vlv);
    a->SaveAllToFile(all);
    ASSERT_TRUE(b->LoadObjectsFromFile(vlv, false));
    EXPECT_EQ(b->ObjectsCount(), 2);
    ASSERT_TRUE(b->LoadAllFromFile(all));
    // Still two and not four: loading the combined file replaces the objects loaded before.
    EXPECT_EQ(b->ObjectsCount(), 2);

    // An object whose data cannot be written makes the save fail half way;
    // the previous file stays whole and no temporary file is left.
    struct Failing : public TVLVExtension {
        std::string ClassName() const override { return "TFailing"; }
        // A clone fails in the same way, so the save throws whichever copy the view holds.
        std::unique_ptr<TVLVExtension> Clone(TVLVObjectRecord*, int32_t) const override {
            return std::make_unique<Failing>();
        }
        void Draw(TVLBitmap*, TVLCanvas*, int, int, int, int, double, double, bool) override {}
        void SaveToStream(TStream&) const override { throw EVLException("cannot write"); }
        void LoadFromStream(TStream&) override {}
    };
    std::ifstream before(vlv, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    TVLVObjectRecord r;
    r.Kind = vlkExtended;
    r.Extension = std::make_unique<Failing>();
    // The failing object comes after the box and the line, so there is good data to write before
    // the exception.
    a->AddObjectCopy(r);
    EXPECT_THROW(a->SaveObjectsToFile(vlv), EVLException);
    std::ifstream after(vlv, std::ios::binary);
    std::string now((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>());
    EXPECT_EQ(now, old);
    // The name checked is the target's with .tmp- and this process's id added; a nonzero result
    // from access means that no such file is there.
    EXPECT_NE(access((vlv + ".tmp-" + std::to_string(getpid())).c_str(), F_OK), 0);
    std::remove(vlv.c_str());
    std::remove(all.c_str());
    EXPECT_THROW(b->LoadObjectsFromFile("/nonexistent/x.vlv", false), EVLException);
}

TEST_F(Persist, ClipboardCopiesTheSelectionAndPasteSelectsThePastedObjects) {
    const int32_t h1 = Add(a, vlkBox, 1);
    Add(a, vlkEllipse, 40);
    const int32_t h3 = Add(a, vlkLine, 80);
    EXPECT_FALSE(a->CopyObjectsToClipboard()) << "nothing selected";
    a->SelectObj(h1);
    a->SelectObj(h3);
    ASSERT_TRUE(a->CopyObjectsToClipboard());
    Add(b, vlkText, 5);
    ASSERT_TRUE(b->PasteObjectsFromClipboard());
    ASSERT_EQ(b->ObjectsCount(), 3);
    // The text that b already had stays at index 0. The box and the line follow in their old
    // order, without the unselected ellipse between them.
    EXPECT_EQ(b->ObjKind(b->GetObjFromIndex(1)), vlkBox);
    EXPECT_EQ(b->ObjKind(b->GetObjFromIndex(2)), vlkLine);
    EXPECT_EQ(b->SelectedObjCount(), 2);
}

TEST_F(Persist, AutomaticUndoKeepsTheLimitAndRestoresRemovedObjects) {
    // The objects are added before undo is switched on, so the steps counted below come from the
    // removals alone.
    for (int i = 0; i < 6; ++i) Add(a, vlkBox, i * 10);
    a->SetObjAutoUndo(true);
    a->SetObjUndoLimit(3);
    for (int i = 0; i < 5; ++i) a->RemoveObject(a->GetObjFromIndex(0));
    // Five removals go from six objects to one. The three newest steps stay, holding 4, 3 and 2
    // objects, so the restore below brings back 2.
    EXPECT_EQ(a->ObjUndoList.size(), 3u);
    EXPECT_EQ(a->ObjectsCount(), 1);
    // The newest step holds the objects as they were before the last removal.
    ASSERT_TRUE(VLVRestoreLastObjUndo(*a));
    EXPECT_EQ(a->ObjectsCount(), 2);
    EXPECT_EQ(a->ObjUndoList.size(), 2u) << "a restore records no step of its own";
    // This discards the newest step without restoring it.
    a->DropLastObjUndo();
    EXPECT_EQ(a->ObjUndoList.size(), 1u);
    a->ClearObjUndo();
    EXPECT_TRUE(a->ObjUndoList.empty());
    // Loading a stream replaces the objects without recording a step.
    TMemoryStream m;
    b->SaveObjectsToStream(&m);
    m.SetPosition(0);
    ASSERT_TRUE(a->LoadObjectsFromStream(&m, false));
    EXPECT_TRUE(a->ObjUndoList.empty());
    // The load records no step but must leave automatic undo switched on.
    EXPECT_TRUE(a->ObjAutoUndo());
    a->SetObjUndoLimit(0);
    Add(a, vlkBox, 0);
    a->RemoveObject(a->GetObjFromIndex(0));
    EXPECT_TRUE(a->ObjUndoList.empty()) << "a limit of 0 keeps nothing";
}
