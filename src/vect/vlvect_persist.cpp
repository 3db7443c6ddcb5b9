/*
 * Turns a layer's objects, alone or together with the view's layers, into streams and back, and
 * builds files, clipboard transfer and undo steps on those streams. Saving first stores the text
 * of an open editor; loading parses into a TVLVParsedBlock and applies it to the layer only once
 * the parse has succeeded. Undo goes either to the layer's own ObjUndoList or to the component
 * returned by Proc(), chosen at each call by ObjUndoMode(). VLVInstallLayerServices has to run
 * before the layer can reach the undo saver through its hook. The TVelloraVect members at the end
 * forward to the free functions.
 */
#include "vect/vlvect_persist.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "common/tempfile.h"
#include "io/vlformats.h"
#include "platform/forms/clipbrd.h"
#include "platform/forms/streams.h"
#include "vect/vlvect.h"
#include "vect/vlvect_stream.h"

namespace {

// Switches the layer's automatic undo off for one load: the removals the
// load makes are not changes of the user's.
class AutoUndoOff {
public:
    explicit AutoUndoOff(TVelloraVect& v) : v_(v), was_(v.ObjAutoUndo()) { v_.SetObjAutoUndo(false); }
    // Runs on an exception too, and puts back the earlier value instead of plain true, so a layer
    // whose automatic undo was already off stays that way.
    ~AutoUndoOff() { v_.SetObjAutoUndo(was_); }

private:
    TVelloraVect& v_;
    bool was_;
};

// Writes a file all or nothing: the stream is made in memory, then written
// to an exclusively created temporary file beside the target (a link planted
// there is never followed) and renamed into place.
template <typename Writer>
void WriteFileSafely(const std::string& fileName, Writer&& write) {
    // The writer finishes in memory before the disk is touched, so an exception thrown by it
    // leaves the target file alone.
    TMemoryStream m;
    write(m);
    std::string why;
    if (!VLReplaceFile(fileName, m.Data().data(), m.Data().size(), why))
        throw EVLException("Cannot write file \"" + fileName + "\". " + why);
}

void Repaint(TVelloraVect& v) { v.Update(); }

} // namespace

void VLVSaveObjectsToStream(TVelloraVect& v, TStream& stream, int32_t which) {
    // What an open in-place editor shows is saved too (files, clipboard, undo).
    v.StoreEditedText();
    // The cast selects the overload for TVLVObjectStore, which writes the block; without it this
    // function would call itself without end.
    VLVSaveObjectsToStream(static_cast<TVLVObjectStore&>(v), stream, which);
}

bool VLVLoadObjectsFromStream(TVelloraVect& v, TStream& stream, bool merge) {
    TVLVParsedBlock block;
    if (!VLVParseObjectBlock(stream, v.TemplateObject(), block)) return false;
    // Created only after a successful parse, since parsing works on the separate block and makes
    // no change that undo could record.
    AutoUndoOff off(v);
    VLVApplyParsedBlock(v, block, merge);
    Repaint(v);
    return true;
}

void VLVSaveObjectsToFile(TVelloraVect& v, const std::string& fileName, int32_t which) {
    WriteFileSafely(fileName, [&](TStream& f) { VLVSaveObjectsToStream(v, f, which); });
}

bool VLVLoadObjectsFromFile(TVelloraVect& v, const std::string& fileName, bool merge) {
    TFileStream f(fileName, fmOpenRead);
    return VLVLoadObjectsFromStream(v, f, merge);
}

void VLVSaveAllToStream(TVelloraVect& v, TStream& stream, int codec) {
    const int64_t start = stream.Position();
    // Holds the place of the offset, which is known only after the layers are written. If the
    // stream stands at 100 and the layers take 496 bytes, the objects begin at 600 and the 4 bytes
    // at 100 receive 500.
    stream.WriteI32(0);
    v.LayersSaveToStream(&stream, codec);
    const int64_t objects = stream.Position();
    stream.SetPosition(start);
    stream.WriteI32(static_cast<int32_t>(objects - start));
    // Back behind the layers, otherwise the object block would overwrite them.
    stream.SetPosition(objects);
    VLVSaveObjectsToStream(v, stream, VLV_ALL_OBJECTS);
}

bool VLVIsAllStream(TStream& stream) { return VLIsAllStream(stream); }

bool VLVLoadAllFromStream(TVelloraVect& v, TStream& stream) {
    const int64_t start = stream.Position();
    if (!VLIsAllStream(stream)) return false;
    const int32_t offset = stream.ReadI32();
    // The objects are parsed before the layers change, so a damaged object
    // block refuses the whole stream and nothing is lost.
    stream.SetPosition(start + offset);
    TVLVParsedBlock block;
    if (!VLVParseObjectBlock(stream, v.TemplateObject(), block)) {
        // A refusal rewinds to where the caller stood, so the same stream can be tried as another
        // format.
        stream.SetPosition(start);
        return false;
    }
    // The layers begin right after the 4-byte offset; the jump to the object block had moved the
    // position past them.
    stream.SetPosition(start + 4);
    if (!v.LayersLoadFromStream(&stream)) {
        stream.SetPosition(start);
        return false;
    }
    {
        AutoUndoOff off(v);
        // Merge is false here, so the parsed objects replace the present ones; this comes after
        // the layers have been loaded.
        VLVApplyParsedBlock(v, block, false);
    }
    Repaint(v);
    return true;
}

void VLVSaveAllToFile(TVelloraVect& v, const std::string& fileName, int codec) {
    WriteFileSafely(fileName, [&](TStream& f) { VLVSaveAllToStream(v, f, codec); });
}

bool VLVLoadAllFromFile(TVelloraVect& v, const std::string& fileName) {
    TFileStream f(fileName, fmOpenRead);
    return VLVLoadAllFromStream(v, f);
}

// --- clipboard ----------------------------------------------------------------

unsigned VLVVectClipboardFormat() {
    // The function-local static registers the format once, on the first call, and later calls
    // return the same number.
    static const unsigned format = RegisterClipboardFormat("VELLORA VECT");
    return format;
}

bool VLVCopyObjectsToClipboard(TVelloraVect& v, int32_t which) {
    // Only VLV_SELECTED_OBJECTS looks at the selection; any other value of which is refused only
    // when the layer has no objects at all.
    if (which == VLV_SELECTED_OBJECTS ? v.SelectedObjCount() == 0 : v.ObjectsCount() == 0) return false;
    // The block is built before the clipboard is opened, which keeps the time it is held short and
    // leaves errors of the saving outside the try below.
    TMemoryStream m;
    VLVSaveObjectsToStream(v, m, which);
    try {
        TClipboard* cb = Clipboard();
        cb->Open();
        cb->Clear();
        cb->SetBuffer(VLVVectClipboardFormat(), m.Data());
        cb->Close();
    } catch (const EVLException&) {
        return false;
    }
    return true;
}

bool VLVPasteObjectsFromClipboard(TVelloraVect& v) {
    // The bytes are taken out first, so parsing and applying run after the clipboard has been
    // closed.
    std::vector<uint8_t> data;
    try {
        TClipboard* cb = Clipboard();
        cb->Open();
        if (cb->HasFormat(VLVVectClipboardFormat())) data = cb->GetBuffer(VLVVectClipboardFormat());
        cb->Close();
    } catch (const EVLException&) {
        return false;
    }
    if (data.empty()) return false;
    TMemoryStream m(std::move(data));
    const int32_t before = v.ObjectsCount();
    // This stands outside the try, so the exception for a damaged block reaches the caller, while
    // a block of another kind just gives false.
    if (!VLVLoadObjectsFromStream(v, m, true)) return false;
    v.DeselectAllObjs();
    // A merging load appends, so the new objects are those from the old count on: with 5 before
    // and 8 after, indexes 5, 6 and 7 are selected.
    for (int32_t i = before; i < v.ObjectsCount(); ++i) v.SelectObj(v.GetObjFromIndex(i));
    return true;
}

// --- undo ---------------------------------------------------------------------

namespace {
// The shared store the layer's object undo goes to, or null in vlumSeparated
// mode (and in shared mode without a component).
TVelloraProc* SharedStore(TVelloraVect& v) {
    return v.ObjUndoMode() == vlumShared ? v.Proc() : nullptr;
}
} // namespace

void VLVDropLastObjUndo(TVelloraVect& v) {
    if (v.ObjUndoMode() == vlumShared) {
        if (TVelloraProc* p = SharedStore(v)) p->DropLastUndo();
        // In shared mode the layer's own list is left alone, even when there is no component to
        // ask.
        return;
    }
    if (!v.ObjUndoList.empty()) v.ObjUndoList.pop_back();
}

void VLVClearObjUndo(TVelloraVect& v) {
    if (v.ObjUndoMode() == vlumShared) {
        if (TVelloraProc* p = SharedStore(v)) p->ClearAllUndo();
        return;
    }
    v.ObjUndoList.clear();
}

bool VLVRestoreLastObjUndo(TVelloraVect& v) {
    if (v.ObjUndoMode() == vlumShared) {
        TVelloraProc* p = SharedStore(v);
        return p && p->Undo(false, true);
    }
    if (v.ObjUndoList.empty()) return false;
    // The step leaves the list before it is loaded, so it is used up even if the load fails.
    std::unique_ptr<TStream> step = std::move(v.ObjUndoList.back());
    v.ObjUndoList.pop_back();
    // Saving left the position at the end of the step, where a load would find nothing to read.
    step->SetPosition(0);
    return VLVLoadObjectsFromStream(v, *step, false);
}

void VLVInstallLayerServices() {
    // Registers the format up front, on each call, before the check that ends repeated installs.
    VLVVectClipboardFormat();
    if (TVelloraVect::ObjUndoSaver) return;
    TVelloraVect::ObjUndoSaver = [](TVelloraVect* v) {
        // A load replaces objects on its own account, never as a user change.
        if (VLVObjectBlockLoading()) return;
        if (v->ObjUndoMode() == vlumShared) {
            // The component stores the object block and reports the step.
            if (TVelloraProc* p = SharedStore(*v)) p->SaveUndo(vluObject, true);
            return;
        }
        const int limit = v->ObjUndoLimit();
        // In separated mode a limit of zero or less means that no step is kept.
        if (limit <= 0) return;
        auto step = std::make_unique<TMemoryStream>();
        // Each step is a full copy of the layer's objects, not a difference, which is why
        // restoring one loads it without merging.
        VLVSaveObjectsToStream(*v, *step, VLV_ALL_OBJECTS);
        while (static_cast<int>(v->ObjUndoList.size()) >= limit) v->ObjUndoList.erase(v->ObjUndoList.begin());
        // The oldest steps went first, to leave room for this one. With a limit of 3 and 3 steps
        // stored, one is dropped and the list is back at 3; after the limit falls from 10 to 3,
        // eight of ten go.
        v->ObjUndoList.push_back(std::move(step));
        v->DoSaveUndo(vluObject);
    };
}

bool TVelloraVect::UndoSaveStream(TVLUndoSource Source, TStream& Stream) {
    switch (Source) {
    case vluObject:
        VLVSaveObjectsToStream(*this, Stream, VLV_ALL_OBJECTS);
        return true;
    case vluObjectsAndLayers:
        // The layer ids come before the combined stream, and UndoLoadStream reads them in this
        // order. The prefix does no harm to the object offset, which counts from the start of the
        // combined stream.
        SaveUndoLayerIds(Stream);
        VLVSaveAllToStream(*this, Stream, -1);
        return true;
    default:
        return TVelloraView::UndoSaveStream(Source, Stream);
    }
}

bool TVelloraVect::UndoLoadStream(TVLUndoSource Source, TStream& Stream) {
    try {
        switch (Source) {
        case vluObject:
            return VLVLoadObjectsFromStream(*this, Stream, false);
        case vluObjectsAndLayers: {
            std::vector<TVLGuid> ids;
            int current = 0;
            // The order matters twice: reading the ids moves the stream to the combined part, and
            // if that fails the layers are not touched.
            if (!ReadUndoLayerIds(Stream, ids, current) || !VLVLoadAllFromStream(*this, Stream))
                return false;
            // The ids are applied last because they belong to the layers that the load has just
            // put back.
            ApplyUndoLayerIds(ids, current);
            return true;
        }
        default:
            return TVelloraView::UndoLoadStream(Source, Stream);
        }
    } catch (const EVLException&) {
        return false; // a damaged step: the layer stays as it was
    }
}

// --- the layer's members ------------------------------------------------------

void TVelloraVect::DropLastObjUndo() { VLVDropLastObjUndo(*this); }
void TVelloraVect::ClearObjUndo() { VLVClearObjUndo(*this); }
// The stream members take pointers and dereference them at once, so callers must pass a real
// stream.
void TVelloraVect::SaveObjectsToStream(TStream* Stream, int32_t Which) { VLVSaveObjectsToStream(*this, *Stream, Which); }
bool TVelloraVect::LoadObjectsFromStream(TStream* Stream, bool Merge) {
    return VLVLoadObjectsFromStream(*this, *Stream, Merge);
}
bool TVelloraVect::IsObjectStream(TStream* Stream) { return VLIsObjectStream(*Stream); }
void TVelloraVect::SaveObjectsToFile(const std::string& FileName, int32_t Which) {
    VLVSaveObjectsToFile(*this, FileName, Which);
}
bool TVelloraVect::LoadObjectsFromFile(const std::string& FileName, bool Merge) {
    return VLVLoadObjectsFromFile(*this, FileName, Merge);
}
void TVelloraVect::SaveAllToStream(TStream* Stream, int Codec) { VLVSaveAllToStream(*this, *Stream, Codec); }
bool TVelloraVect::LoadAllFromStream(TStream* Stream) { return VLVLoadAllFromStream(*this, *Stream); }
bool TVelloraVect::IsAllStream(TStream* Stream) { return VLIsAllStream(*Stream); }
void TVelloraVect::SaveAllToFile(const std::string& FileName, int Codec) { VLVSaveAllToFile(*this, FileName, Codec); }
bool TVelloraVect::LoadAllFromFile(const std::string& FileName) { return VLVLoadAllFromFile(*this, FileName); }
bool TVelloraVect::CopyObjectsToClipboard(int32_t Which) { return VLVCopyObjectsToClipboard(*this, Which); }
bool TVelloraVect::PasteObjectsFromClipboard() { return VLVPasteObjectsFromClipboard(*this); }
