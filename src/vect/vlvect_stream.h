// The object block ("VLV"): the vector layer's objects and pictures in one
// stream, in the current version (86) and every older one from 49 on.
//
// Layout: "VLV", the version byte, an int32 block length (from the signature
// to the end of the block), the unit scale (double; int32 in version 49), the
// picture count and the picture entries (an int32 reference count, then the
// picture when it is above 0: PNG from version 51, BMP before; versions 55 to
// 60 add the alpha rows as a zlib stream), and a zlib-compressed section with
// the object count and the object records.
//
// Reading is all or nothing: the whole block is parsed and checked (every
// count, length and index against what is left and against sane limits)
// before the layer changes, so a damaged block leaves the layer exactly as it
// was and raises EVLException with a plain message.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vect/vlvect_store.h"

class TStream;
class TMemoryStream;

constexpr uint8_t VLV_STREAM_VERSION = 86;
constexpr uint8_t VLV_STREAM_OLDEST_VERSION = 49;

// A parsed block, not yet given to a layer.
struct TVLVParsedBlock {
    uint8_t Version = 0;
    double UnitScale = 1.0;
    // One entry per stored picture entry; null where the count was 0.
    std::vector<std::unique_ptr<TVLBitmap>> Pictures;
    // Records in drawing order, picture indexes relative to Pictures.
    std::vector<std::unique_ptr<TVLVObjectRecord>> Records;
    TVLVParsedBlock();
    ~TVLVParsedBlock();
    TVLVParsedBlock(TVLVParsedBlock&&) noexcept;
    TVLVParsedBlock& operator=(TVLVParsedBlock&&) noexcept;
};

// Writes one object block at the stream's position. `which` is
// VLV_ALL_OBJECTS or VLV_SELECTED_OBJECTS. `version` writes an older layout
// (49..86), as older programs wrote it; the pack itself always writes 86.
// The picture pool is compacted first (indexes renumbered).
void VLVSaveObjectsToStream(TVLVObjectStore& store, TStream& stream,
                            int32_t which = VLV_ALL_OBJECTS, uint8_t version = VLV_STREAM_VERSION);

// Parses one object block at the stream's position. Answers false, with the
// position restored, when the stream does not start with "VLV" and a known
// version; throws EVLException for a damaged block. `templateRecord` gives
// the fonts of rulers and angles written before their fonts were stored.
bool VLVParseObjectBlock(TStream& stream, const TVLVObjectRecord& templateRecord,
                         TVLVParsedBlock& out);

// Gives a parsed block to a store: without merge the current objects are
// removed first; pictures join the pool (indexes shifted by the pool's old
// length), records are added in order with fresh handles. The template keeps
// its picture.
void VLVApplyParsedBlock(TVLVObjectStore& store, TVLVParsedBlock& block, bool merge);

// Parse and apply; false when the signature or version does not match.
bool VLVLoadObjectsFromStream(TVLVObjectStore& store, TStream& stream, bool merge);

// Whether the stream at its position starts an object block (restored).
bool VLVIsObjectStream(TStream& stream);

// --- object undo ----------------------------------------------------------

// A list of object blocks saved at the start of changes, oldest first, with
// a redo list filled by undoing.
class TVLVObjectUndoList {
  public:
    // Saves all objects of the store as a new step; with limit 0 nothing is
    // stored; the oldest steps go while `limit` or more are kept.
    void Save(TVLVObjectStore& store, int limit);
    // Frees the newest step (a change that changed nothing).
    void DropLast();
    void Clear();
    int Count() const { return static_cast<int>(steps_.size()); }
    int RedoCount() const { return static_cast<int>(redo_.size()); }
    // Puts back the newest step (the current objects go to the redo list);
    // false when there is none.
    bool Undo(TVLVObjectStore& store);
    // Puts back the newest undone step; false when there is none.
    bool Redo(TVLVObjectStore& store);
    // The block of a step, oldest first.
    TMemoryStream& Step(int i) { return *steps_[static_cast<size_t>(i)]; }
    ~TVLVObjectUndoList();

  private:
    std::vector<std::unique_ptr<TMemoryStream>> steps_;
    std::vector<std::unique_ptr<TMemoryStream>> redo_;
};

// True while an object block is being given to a store: removals made by the
// load itself must not record undo steps, and the layer's undo hook asks this.
bool VLVObjectBlockLoading();
