// The undo and redo store of the processing component on a bitmap of its
// own and on a stand-in view (the view's real side is tested with the view
// and the vector layer).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "platform/forms/streams.h"
#include "proc/velloraproc.h"
#include "proc/vlundo.h"

namespace {

// A grey 24-bit bitmap in memory with v in all three channels, so 10 becomes 0x0A0A0A. FirstByte
// can therefore tell the whole fill from a single byte, whatever the channel order.
std::unique_ptr<TVLBitmap> Filled(int w, int h, uint8_t v) {
    auto b = std::make_unique<TVLBitmap>();
    b->SetLocation(vlMemory);
    b->Allocate(w, h, vl24RGB);
    b->Fill(double(v | (v << 8) | (v << 16)));
    return b;
}

uint8_t FirstByte(TVLBitmap& b) {
    return b.ScanLine(0)[0];
}

// A view stand-in: layers with identities, states and bitmaps, plus a
// selection kept as one byte.
class FakeView : public TVLUndoTarget {
  public:
    struct Layer {
        TVLUndoLayerId Id{};
        TVLUndoLayerState State;
        std::unique_ptr<TVLBitmap> Bitmap;
    };
    std::vector<Layer> Layers;
    int Current = 0;
    uint8_t Selection = 0;
    std::vector<TVLUndoSource> Saved, Changed;
    TVelloraProc* Detached = nullptr;

    // The tag goes into the identity, the name and the pixels alike: tag 2 gives an Id filled with
    // 2, the name "layer 2" and pixels of 0x020202. A test can so tell which layer a restored
    // state or bitmap came from.
    void AddLayer(uint8_t tag, double x) {
        Layer l;
        l.Id.fill(tag);
        l.State.PositionX = x;
        l.State.Name = "layer " + std::to_string(tag);
        l.Bitmap = Filled(4, 3, tag);
        Layers.push_back(std::move(l));
    }

    // The image to work on is the current layer's bitmap, or null without layers. Current is not
    // range-checked, so a test that removes layers must keep it valid.
    TVLBitmap* UndoImage() override {
        return Layers.empty() ? nullptr : Layers[size_t(Current)].Bitmap.get();
    }
    int UndoLayerCount() override { return int(Layers.size()); }
    int UndoCurrentLayer() override { return Current; }
    TVLUndoLayerId UndoLayerId(int i) override { return Layers[size_t(i)].Id; }
    TVLBitmap* UndoLayerBitmap(int i) override { return Layers[size_t(i)].Bitmap.get(); }
    void UndoGetLayerState(int i, TVLUndoLayerState& s) override { s = Layers[size_t(i)].State; }
    void UndoSetLayerState(int i, const TVLUndoLayerState& s) override {
        Layers[size_t(i)].State = s;
    }
    // Only the selection can be written. Returning false for other sources says that there is
    // nothing to snapshot, and the component then stores no step and reports no save.
    bool UndoSaveStream(TVLUndoSource src, TStream& s) override {
        if (src != vluSelection) return false;
        s.WriteU8(Selection);
        return true;
    }
    bool UndoLoadStream(TVLUndoSource src, TStream& s) override {
        if (src != vluSelection) return false;
        Selection = s.ReadU8();
        return true;
    }
    // The two notifications only record their source, which lets the tests check both that they
    // came and in which order.
    void UndoChanged(TVLUndoSource src, int) override { Changed.push_back(src); }
    void UndoStepSaved(TVLUndoSource src) override { Saved.push_back(src); }
    void UndoProcDetached(TVelloraProc* p) override { Detached = p; }
};

// The temporary files of this process inside one directory: they are
// unlinked at once, so the open descriptors are what shows them.
int OpenFilesIn(const std::string& dir) {
    // Walks the process's descriptor links and counts the targets that begin with dir. A prefix
    // test is needed because Linux appends a note to the path of an unlinked file. The result is
    // -1 when /proc cannot be opened.
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink adds no terminator, so one byte of the buffer is kept free for the zero set
        // below. The entries "." and ".." are no links; they fail here and are skipped.
        const ssize_t k = readlink(link.c_str(), target, sizeof target - 1);
        if (k <= 0) continue;
        target[k] = 0;
        if (std::strncmp(target, dir.c_str(), dir.size()) == 0) ++n;
    }
    closedir(d);
    return n;
}

// Points the temporary directory setting at a new empty directory for one test. Saved is a member
// initializer and so takes the old setting before the constructor body overwrites it. rmdir
// succeeds only on an empty directory, which holds because the snapshot files are unlinked as soon
// as they are made.
struct TempDirGuard {
    std::string Saved = VLSettings().TempDirectory;
    std::string Dir;
    TempDirGuard() {
        // A writable array is required: mkdtemp replaces the X characters in place.
        char tmpl[] = "/tmp/vlundoXXXXXX";
        Dir = mkdtemp(tmpl);
        VLSettings().TempDirectory = Dir;
    }
    ~TempDirGuard() {
        VLSettings().TempDirectory = Saved;
        rmdir(Dir.c_str());
    }
};

} // namespace

TEST(Undo, LimitOneKeepsTheSecondStep) {
    auto b = Filled(8, 8, 10);
    TVelloraProc proc(b.get());
    EXPECT_EQ(proc.UndoLimit(), 1);
    proc.SaveUndo(u"first", vluImage);
    b->Fill(double(0x141414));
    proc.SaveUndo(u"second", vluImage);
    ASSERT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaption(0), u"second");
    b->Fill(double(0x1E1E1E));
    // The first argument asks for a redo step, the second for discarding the step once used. The
    // fills were 10, 20 and 30; the only step kept is the second, taken while the image was 20.
    ASSERT_TRUE(proc.Undo(false, true));
    EXPECT_EQ(FirstByte(*b), 20);
    EXPECT_EQ(proc.UndoCount(), 0);
}

TEST(Undo, LimitZeroStoresAndRaisesNothing) {
    auto b = Filled(8, 8, 10);
    TVelloraProc proc(b.get());
    // A limit of 0 switches both lists off, so the redo save below is dropped as well as the undo
    // save.
    proc.SetUndoLimit(0);
    int events = 0;
    proc.OnSaveUndo = [&](TObject*, TVLUndoSource) { ++events; };
    proc.SaveUndo(vluImage);
    proc.SaveRedo(vluImage);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(proc.RedoCount(), 0);
    EXPECT_EQ(events, 0);
}

// A step whose target is missing is not stored, and nothing reports a save.
TEST(Undo, NoEventWithoutASnapshot) {
    auto tiny = Filled(1, 5, 10);
    auto b = Filled(8, 8, 10);
    struct Case {
        TVLBitmap* bitmap;
        TVLUndoSource source;
    } cases[] = {
        {tiny.get(), vluImage}, // below 2 x 2
        {nullptr, vluImage},    // no image at all
        {b.get(), vluSelection}, {b.get(), vluObject},           {b.get(), vluLayer},
        {b.get(), vluFullLayer}, {b.get(), vluObjectsAndLayers}, {b.get(), vluUnknown},
    };
    for (const Case& c : cases) {
        TVelloraProc proc(c.bitmap);
        // A limit above 0 makes sure that a count of 0 comes from the refused snapshot and not
        // from the limit.
        proc.SetUndoLimit(5);
        int events = 0;
        proc.OnSaveUndo = [&](TObject*, TVLUndoSource) { ++events; };
        proc.SaveUndo(c.source);
        EXPECT_EQ(proc.UndoCount(), 0) << int(c.source);
        EXPECT_EQ(events, 0) << int(c.source);
    }
    // A view without objects has no object snapshot either.
    FakeView view;
    view.AddLayer(1, 0);
    TVelloraProc proc;
    proc.SetUndoTarget(&view);
    proc.SaveUndo(vluObject);
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_TRUE(view.Saved.empty());
}

TEST(Undo, CaptionsSourcesAndUserDataByIndex) {
    FakeView view;
    view.AddLayer(1, 0);
    TVelloraProc proc;
    proc.SetUndoTarget(&view);
    proc.SetUndoLimit(10);
    int data = 0;
    // The pointer is taken over at the moment of saving. Clearing it before the second save must
    // leave the first step's user data in place, which is checked at index 1 below, since index 0
    // is the newest step.
    proc.StepUserData = &data;
    proc.SaveUndo(u"sel", vluSelection);
    proc.StepUserData = nullptr;
    proc.SaveUndo(vluLayer);
    ASSERT_EQ(proc.UndoCount(), 2);
    EXPECT_EQ(proc.UndoCaption(0), u"");
    EXPECT_EQ(proc.UndoCaption(1), u"sel");
    EXPECT_EQ(proc.UndoSourceAt(0), vluLayer);
    EXPECT_EQ(proc.UndoSourceAt(1), vluSelection);
    EXPECT_EQ(proc.UndoUserDataAt(1), &data);
    // With two steps stored, 2 is the first index past the end. Bad indices must leave the
    // caller's string alone, give vluUnknown and neither remove nor restore a step.
    for (int bad : {5, 2, -1}) {
        std::u16string keep = u"unchanged";
        EXPECT_FALSE(proc.UndoCaption(bad, keep));
        EXPECT_EQ(keep, u"unchanged");
        EXPECT_EQ(proc.UndoSourceAt(bad), vluUnknown);
        EXPECT_EQ(proc.RedoSourceAt(bad), vluUnknown);
        proc.ClearUndoAt(bad);
        EXPECT_FALSE(proc.UndoAt(bad, true, true));
        EXPECT_FALSE(proc.RedoAt(bad, true, true));
    }
    EXPECT_EQ(proc.UndoCount(), 2);
    EXPECT_EQ(view.Saved, (std::vector<TVLUndoSource>{vluSelection, vluLayer}));

    // Undoing keeps the present state for redo, with the caption and the
    // user data of the step.
    view.Selection = 7;
    ASSERT_TRUE(proc.UndoAt(1, true, false));
    EXPECT_EQ(view.Selection, 0);
    EXPECT_EQ(proc.UndoCount(), 2) << "no discard";
    ASSERT_EQ(proc.RedoCount(), 1);
    EXPECT_EQ(proc.RedoCaption(0), u"sel");
    EXPECT_EQ(proc.RedoUserDataAt(0), &data);
    // Nothing is saved for undo and nothing is discarded here, so the redo step is still there for
    // DropLastRedo, and the undo list still has its two steps. Dropping the newest of those leaves
    // the selection step at index 0.
    EXPECT_TRUE(proc.Redo(false, false));
    EXPECT_EQ(view.Selection, 7);
    proc.DropLastRedo();
    proc.DropLastUndo();
    EXPECT_EQ(proc.UndoSourceAt(0), vluSelection);
    proc.ClearAllUndo();
    EXPECT_FALSE(proc.CanUndo());
}

TEST(Undo, DiscardRemovesTheStepAndEveryNewerOne) {
    FakeView view;
    view.AddLayer(1, 0);
    TVelloraProc proc;
    proc.SetUndoTarget(&view);
    proc.SetUndoLimit(10);
    for (uint8_t v : {1, 2, 3, 4}) {
        view.Selection = v;
        proc.SaveUndo(vluSelection);
    }
    view.Selection = 9;
    // Index 0 holds 4, index 1 holds 3 and index 2 holds 2. Restoring index 2 removes those three
    // steps, because the newer ones describe states that came after it, and leaves only the step
    // holding 1.
    ASSERT_TRUE(proc.UndoAt(2, false, true)); // the step holding 2
    EXPECT_EQ(view.Selection, 2);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_TRUE(proc.Undo(false, true));
    EXPECT_EQ(view.Selection, 1);
    EXPECT_FALSE(proc.CanUndo());
}

TEST(Undo, ImageStepsRoundTripThroughUndoAndRedo) {
    auto b = Filled(16, 12, 10);
    TVelloraProc proc(b.get());
    int changes = 0, saves = 0;
    proc.OnImageChange = [&](TVelloraProc*) { ++changes; };
    proc.OnSaveUndo = [&](TObject*, TVLUndoSource) { ++saves; };
    proc.SaveUndo(vluImage);
    b->Fill(double(0x636363));
    // The alpha channel is asked for only after the snapshot was taken, so undo has to remove it
    // again, and the redo step has to carry it to bring the 7 back.
    b->AlphaChannel()->Fill(7);
    ASSERT_TRUE(proc.Undo(true, true));
    EXPECT_EQ(FirstByte(*b), 10);
    EXPECT_FALSE(b->HasAlphaChannel()) << "the alpha channel goes with the pixels";
    EXPECT_EQ(proc.UndoCount(), 0);
    EXPECT_EQ(proc.RedoCount(), 1);
    EXPECT_EQ(saves, 1) << "undo keeps its redo step silently";
    ASSERT_TRUE(proc.Redo(true, true));
    EXPECT_EQ(FirstByte(*b), 0x63);
    ASSERT_TRUE(b->HasAlphaChannel());
    EXPECT_EQ(b->AlphaChannel()->ScanLine(0)[0], 7);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.RedoCount(), 0);
    EXPECT_EQ(saves, 2) << "redo's undo step is announced";
    // One change is reported for the undo and one for the redo; filling the bitmap directly raises
    // no event.
    EXPECT_EQ(changes, 2);
}

TEST(Undo, ImageSnapshotsLiveInTemporaryFilesThatGoWithTheirSteps) {
    TempDirGuard tmp;
    auto b = Filled(64, 32, 10);
    {
        TVelloraProc proc(b.get());
        proc.SetUndoLimit(3);
        // Starts as a location other than vlFile, so the later check fails if the handler is not
        // called.
        TVLLocation seen = vlTBitmap;
        proc.OnRestoreStep = [&](TObject*, bool, bool& handled, void*, TVLUndoSnapshot s,
                                 TVLUndoSource) {
            seen = s.Image->Location();
            // Claiming the step makes Undo return false and keep it, so the handler can look at
            // the snapshot's location without any file going away.
            handled = true;
        };
        for (int i = 0; i < 3; ++i) proc.SaveUndo(vluImage);
        EXPECT_EQ(OpenFilesIn(tmp.Dir), 3);
        proc.SaveUndo(vluImage); // the limit drops the oldest with its file
        EXPECT_EQ(OpenFilesIn(tmp.Dir), 3);
        EXPECT_FALSE(proc.Undo(false, true));
        EXPECT_EQ(seen, vlFile);
        proc.ClearAllUndo();
        EXPECT_EQ(OpenFilesIn(tmp.Dir), 0);
        proc.SetUndoLimit(1);
        proc.SaveUndo(vluImage);
        proc.SaveUndo(vluImage);
        EXPECT_EQ(OpenFilesIn(tmp.Dir), 1);
        // The new location applies to later saves only. The file of the existing step stays open
        // until the limit of 1 pushes that step out.
        proc.SetUndoLocation(vlMemory);
        proc.SaveUndo(vluImage);
        EXPECT_EQ(OpenFilesIn(tmp.Dir), 0) << "a memory snapshot replaced the last file";
        proc.SetUndoLocation(vlFile);
        proc.SetUndoLimit(2);
        proc.SaveUndo(vluImage);
        // Without discarding, the undo step keeps its file, and the redo step adds a second one
        // although the handler claims the restore. The older undo step is in memory and adds none.
        proc.Undo(true, false); // its redo step is an image in a file too
        EXPECT_EQ(OpenFilesIn(tmp.Dir), 2);
    }
    EXPECT_EQ(OpenFilesIn(tmp.Dir), 0) << "destroying the component frees every snapshot";
}

TEST(Undo, AHandlingRestoreEventKeepsTheStepAndTheImage) {
    auto b = Filled(8, 8, 10);
    TVelloraProc proc(b.get());
    proc.SaveUndo(u"c", vluImage);
    b->Fill(double(0x202020));
    bool wasUndo = false;
    TVLUndoSource src = vluUnknown;
    // The snapshot of an image step arrives as a bitmap, with a null stream. Setting handled tells
    // the component that the handler did the work, so it must leave the image as it is and keep
    // the step even though discarding was asked for.
    proc.OnRestoreStep = [&](TObject* sender, bool isUndo, bool& handled, void*, TVLUndoSnapshot s,
                             TVLUndoSource source) {
        EXPECT_EQ(sender, &proc);
        EXPECT_NE(s.Image, nullptr);
        EXPECT_EQ(s.Stream, nullptr);
        wasUndo = isUndo;
        src = source;
        handled = true;
    };
    EXPECT_FALSE(proc.Undo(false, true));
    EXPECT_TRUE(wasUndo);
    EXPECT_EQ(src, vluImage);
    EXPECT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(FirstByte(*b), 0x20);
}

TEST(Undo, LayerStepsGoBackByIdentityAndSkipRemovedLayers) {
    FakeView view;
    for (uint8_t t : {1, 2, 3}) view.AddLayer(t, t * 10.5);
    view.Current = 1;
    TVelloraProc proc;
    proc.SetUndoTarget(&view);
    proc.SetUndoLimit(5);
    // Stores the state of all three layers, but pixels only for the current one, which is layer 2.
    proc.SaveUndo(vluFullLayer);
    // Move every layer, change the current one's pixels, drop layer 3 and
    // swap the others.
    for (auto& l : view.Layers) l.State.PositionX += 100;
    view.Layers[1].Bitmap->Fill(double(0x505050));
    view.Layers[1].State.Name = "renamed";
    view.Layers.pop_back();
    std::swap(view.Layers[0], view.Layers[1]);
    ASSERT_TRUE(proc.Undo(false, true));
    ASSERT_EQ(view.Layers.size(), 2u);
    EXPECT_EQ(view.Layers[0].Id[0], 2);
    EXPECT_DOUBLE_EQ(view.Layers[0].State.PositionX, 21);
    EXPECT_EQ(view.Layers[0].State.Name, "layer 2");
    EXPECT_EQ(FirstByte(*view.Layers[0].Bitmap), 2) << "the saved layer's pixels came back";
    EXPECT_DOUBLE_EQ(view.Layers[1].State.PositionX, 10.5);
    EXPECT_EQ(view.Changed.back(), vluFullLayer);
}

// A damaged step never reads past its snapshot and changes nothing.
TEST(Undo, DamagedLayerRecordsAreRefused) {
    FakeView view;
    view.AddLayer(1, 5);
    view.AddLayer(2, 6);
    view.Current = 1;
    TMemoryStream good;
    // With true as the last argument the record of the current layer carries its pixels as well;
    // that is why only recs[1] has a bitmap.
    VLWriteLayerRecords(view, good, true);
    std::vector<TVLUndoLayerRecord> recs;
    {
        TMemoryStream copy(good.Data());
        ASSERT_TRUE(VLReadLayerRecords(copy, recs));
        ASSERT_EQ(recs.size(), 2u);
        EXPECT_EQ(recs[0].Pixels, nullptr);
        ASSERT_NE(recs[1].Pixels, nullptr);
        EXPECT_EQ(recs[1].Pixels->Width(), 4);
    }
    // Reads a little-endian 32-bit value byte by byte, so the result does not depend on the
    // machine's byte order or on alignment. put32 below is its inverse.
    auto get32 = [](const std::vector<uint8_t>& d, size_t at) {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(d[at + size_t(i)]) << (8 * i);
        return int32_t(v);
    };
    // Length of the first record, counted from its own length field, so it is also the offset at
    // which the second record begins.
    const int32_t first = get32(good.Data(), 0);
    const size_t nameLen = kVLUndoLayerFixedBytes; // offset of the name length
    auto put32 = [](std::vector<uint8_t>& d, size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
    };
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"length beyond the snapshot", [&](auto& d) { put32(d, 0, int32_t(d.size()) + 1); }},
        {"length below the fixed fields", [&](auto& d) { put32(d, 0, 20); }},
        {"negative length", [&](auto& d) { put32(d, 0, -8); }},
        {"name longer than its record", [&](auto& d) { put32(d, nameLen, first); }},
        {"record longer than its fields", [&](auto& d) { put32(d, 0, first + 1); }},
        {"truncated pixels", [&](auto& d) { d.resize(d.size() - 3); }},
        {"pixels shorter than they claim",
         [&](auto& d) {
             // Three bytes are cut and the second record's length is lowered to match. The length
             // again agrees with the stream, so the refusal has to come from comparing the pixel
             // data with the size it claims.
             d.resize(d.size() - 3);
             put32(d, size_t(first), get32(d, size_t(first)) - 3);
         }},
        {"a stray byte at the end", [&](auto& d) { d.push_back(0); }},
        {"a position out of range",
         [&](auto& d) {
             // Finite but far too large, so a check for infinities or NaN alone would let it
             // through.
             const double huge = 1e300;
             std::memcpy(d.data() + 20, &huge, 8);
         }},
    };
    for (const Case& c : cases) {
        // Each damage starts from the undamaged bytes, so the cases do not add up.
        std::vector<uint8_t> bytes = good.Data();
        c.damage(bytes);
        TMemoryStream bad(bytes);
        EXPECT_FALSE(VLReadLayerRecords(bad, recs)) << c.what;
        // At the first case recs still holds the two records of the good read, so this also shows
        // that a refused read leaves no old records behind.
        EXPECT_TRUE(recs.empty()) << c.what;
    }

    // Through the component: the step is refused as a whole.
    TVelloraProc proc;
    proc.SetUndoTarget(&view);
    proc.SaveUndo(vluLayer);
    view.Layers[0].State.PositionX = 50;
    // Cuts the last byte but leaves handled alone, so the component goes on and reads the damaged
    // stream itself.
    proc.OnRestoreStep = [](TObject*, bool, bool&, void*, TVLUndoSnapshot s, TVLUndoSource) {
        s.Stream->Data().resize(s.Stream->Data().size() - 1);
    };
    EXPECT_FALSE(proc.Undo(false, true));
    // The step held position 5. Staying at 50 shows that the records are checked before any of
    // them is applied, even though the cut is at the very end of the stream.
    EXPECT_DOUBLE_EQ(view.Layers[0].State.PositionX, 50);
    EXPECT_EQ(proc.UndoCount(), 0) << "discarded all the same";
}

TEST(Undo, ComponentAndViewForgetEachOther) {
    FakeView view;
    view.AddLayer(1, 0);
    // Held by a pointer so that the test can destroy the component while both views still exist.
    auto proc = std::make_unique<TVelloraProc>();
    proc->SetUndoTarget(&view);
    proc->SaveUndo(vluSelection);
    FakeView other;
    other.AddLayer(2, 0);
    // Attaching another target first tells the old one that the component has left; attaching null
    // does the same for the second view.
    proc->SetUndoTarget(&other);
    EXPECT_EQ(view.Detached, proc.get());
    // The step belongs to the first view; the second one has its own
    // selection and takes it (a stream step goes to whatever is attached).
    proc->SetUndoTarget(nullptr);
    EXPECT_EQ(other.Detached, proc.get());
    EXPECT_FALSE(proc->Undo(true, true)) << "no image to work on";
    // Kept only to compare the address after the component is gone; it is not dereferenced.
    TVelloraProc* raw = proc.get();
    proc->SetUndoTarget(&view);
    proc.reset();
    EXPECT_EQ(view.Detached, raw);
}

TEST(Undo, AutoUndoFollowsTheOwnerAndRotateSavesAStep) {
    TComponent owner(nullptr);
    // A component created with an owner starts with automatic undo on; the one made for a bitmap
    // below starts with it off.
    auto* owned = new TVelloraProc(&owner); // freed by its owner
    EXPECT_TRUE(owned->AutoUndo());
    auto b = Filled(6, 4, 10);
    TVelloraProc proc(b.get());
    EXPECT_FALSE(proc.AutoUndo());
    proc.Rotate(90, 0);
    EXPECT_EQ(proc.UndoCount(), 0);
    proc.SetAutoUndo(true);
    // The step is saved before the turn and holds the 4 x 6 image left by the first rotation, so
    // undoing goes back one quarter turn and not to the 6 x 4 start.
    proc.Rotate(90, 0);
    ASSERT_EQ(proc.UndoCount(), 1);
    EXPECT_EQ(proc.UndoCaption(0), u"Rotate 90");
    EXPECT_EQ(b->Width(), 6) << "two quarter turns";
    ASSERT_TRUE(proc.Undo(true, true));
    EXPECT_EQ(b->Width(), 4);
    EXPECT_EQ(b->Height(), 6);
}
