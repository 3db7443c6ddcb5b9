// Saving and loading a vector layer: the object block in files and streams,
// the combined layers-and-objects stream, the clipboard format "VELLORA
// VECT", and the layer's object undo list.
//
// The combined stream is an int32 offset of the object block counted from
// the start of the combined stream, the view's layers stream, then the
// object block. It is written relative to the stream's position, so it can
// sit inside another stream; at position 0 the offset is also the absolute
// position older files store.
//
// Files are written to a temporary file beside the target and renamed into
// place, so a failed save never destroys the previous file. Loading reads
// into fresh objects first: a refused or damaged file leaves the layer, its
// layers and its objects as they were.
#pragma once

#include <cstdint>
#include <string>

#include "vect/vlvect_record.h"

class TStream;
class TVelloraVect;

constexpr int32_t VLV_FILE_TYPE_OBJECTS = 25; // "Vectorial Objects", .vlv
constexpr int32_t VLV_FILE_TYPE_ALL = 27;     // "Layers and Objects", .all

void VLVSaveObjectsToStream(TVelloraVect& v, TStream& stream, int32_t which = VLV_ALL_OBJECTS);
// False (nothing changed) when the stream holds no object block; throws
// EVLException for a damaged one (nothing changed either).
bool VLVLoadObjectsFromStream(TVelloraVect& v, TStream& stream, bool merge);
void VLVSaveObjectsToFile(TVelloraVect& v, const std::string& fileName, int32_t which = VLV_ALL_OBJECTS);
bool VLVLoadObjectsFromFile(TVelloraVect& v, const std::string& fileName, bool merge);

void VLVSaveAllToStream(TVelloraVect& v, TStream& stream, int codec = -1);
bool VLVLoadAllFromStream(TVelloraVect& v, TStream& stream);
bool VLVIsAllStream(TStream& stream);
void VLVSaveAllToFile(TVelloraVect& v, const std::string& fileName, int codec = -1);
bool VLVLoadAllFromFile(TVelloraVect& v, const std::string& fileName);

// The registered clipboard format of object blocks.
unsigned VLVVectClipboardFormat();
// Puts the objects (selected ones by default) on the clipboard as an object
// block; false when there is nothing to copy or the clipboard is busy.
bool VLVCopyObjectsToClipboard(TVelloraVect& v, int32_t which = VLV_SELECTED_OBJECTS);
// Appends the clipboard's objects to the layer and selects them; false when
// the clipboard holds none.
bool VLVPasteObjectsFromClipboard(TVelloraVect& v);

// The object undo list of the layer (TVelloraVect::ObjUndoList).
void VLVDropLastObjUndo(TVelloraVect& v);
void VLVClearObjUndo(TVelloraVect& v);
// Puts the newest undo step back (the layer's objects become those it
// holds); false when the list is empty.
bool VLVRestoreLastObjUndo(TVelloraVect& v);

// Installs the object-stream services the layer calls through its hooks
// (the undo saver, the clipboard format). Idempotent; the layer's
// constructor calls it.
void VLVInstallLayerServices();
