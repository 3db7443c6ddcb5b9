// The undo and redo store of the processing component: steps, the store
// that keeps them, and the interface through which a view hands its state
// to the store.
//
// Invariants:
// - A step owns its snapshot: a TVLBitmap for image steps, a memory stream
//   for every other source. The user data is carried, never owned.
// - A store keeps its steps oldest first; the public index of a step counts
//   from the newest (0 is the newest).
// - The store never includes view headers: a view takes part through
//   TVLUndoTarget, which it implements. Layer records (vluLayer and
//   vluFullLayer) are written and read here, so the record layout and its
//   checks live in one place; the view only converts its layers to and from
//   TVLUndoLayerState.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/enums.h"

class TMemoryStream;
class TStream;
class TVelloraProc;

// What a step's snapshot holds. The values are stored codes.
enum TVLUndoSource : uint8_t {
    vluUnknown = 0,
    vluImage = 1,
    vluSelection = 2,
    vluObject = 3,
    vluLayer = 4,
    vluFullLayer = 5,
    vluObjectsAndLayers = 6,
};

// The 16-byte identity of a layer, kept for the layer's whole life.
using TVLUndoLayerId = std::array<uint8_t, 16>;

// Every stored setting of one layer, as a layer record carries it. Positions
// and sizes are reals: a resize leaves fractions that an undo must restore.
struct TVLUndoLayerState {
    double PositionX = 0, PositionY = 0;
    double DisplayWidth = 0, DisplayHeight = 0;
    double Rotation = 0;
    double RotationCenterX = 0.5, RotationCenterY = 0.5;
    double Opacity = 1.0;
    double MagnifierRate = 2.0;
    int32_t Alpha = 255;
    int32_t EdgeSoftening = 0;
    int32_t GroupIndex = 0;
    bool Visible = true;
    bool ShowFrame = true;
    bool ClipToBackground = false;
    bool Locked = false;
    bool Selectable = true;
    bool Selected = false;
    bool IsMask = false;
    bool DimOutside = false;
    bool UseOwnFilter = false;
    bool MagnifierEnabled = false;
    uint8_t MagnifierShape = 0;
    uint8_t MagnifierSource = 1;
    uint8_t BlendOperation = 0;
    TResampleFilter ResampleFilter = rfNone;
    std::string Name;
    std::vector<uint8_t> UserData;
};

// What the store needs of the view it is attached to. The view implements
// it; every method is called on the window's thread.
class TVLUndoTarget {
  public:
    virtual ~TVLUndoTarget() = default;

    // The image operations work on (the current layer's bitmap), or null.
    virtual TVLBitmap* UndoImage() = 0;

    // The layers, in layer order.
    virtual int UndoLayerCount() = 0;
    virtual int UndoCurrentLayer() = 0;
    virtual TVLUndoLayerId UndoLayerId(int Index) = 0;
    virtual TVLBitmap* UndoLayerBitmap(int Index) = 0;
    virtual void UndoGetLayerState(int Index, TVLUndoLayerState& State) = 0;
    virtual void UndoSetLayerState(int Index, const TVLUndoLayerState& State) = 0;

    // Snapshots kept as streams (selection, objects, layers and objects):
    // false when this target has nothing of that kind (a view without a
    // vector layer has no objects).
    virtual bool UndoSaveStream(TVLUndoSource Source, TStream& Stream) = 0;
    virtual bool UndoLoadStream(TVLUndoSource Source, TStream& Stream) = 0;

    // This component changed the target's state of Source: a step was put
    // back, or an operation changed the image. Layer is the index of the
    // layer whose pixels changed (image changes), -1 otherwise. The view
    // updates.
    virtual void UndoChanged(TVLUndoSource Source, int Layer) = 0;
    // An undo step was stored (the view raises its own OnSaveUndo).
    virtual void UndoStepSaved(TVLUndoSource Source) = 0;
    // The component stopped serving this target (detached or destroyed).
    virtual void UndoProcDetached(TVelloraProc* Proc) = 0;
};

// One step of a store.
struct TVLUndoStep {
    TVLUndoStep();
    ~TVLUndoStep();
    TVLUndoStep(const TVLUndoStep&) = delete;
    TVLUndoStep& operator=(const TVLUndoStep&) = delete;

    std::unique_ptr<TVLBitmap> Image;      // vluImage
    std::unique_ptr<TMemoryStream> Stream; // every other source
    TVLUndoSource Source = vluUnknown;
    std::u16string Caption;
    void* UserData = nullptr; // not owned
    // Image steps: the layer the pixels came from (identity and index when
    // saved), so they go back into that same layer even after a reorder.
    bool HasLayer = false;
    TVLUndoLayerId LayerId{};
    int LayerIndex = -1;
};

// The snapshot of a step as OnRestoreStep sees it: one of the two is set.
struct TVLUndoSnapshot {
    TVLBitmap* Image = nullptr;
    TMemoryStream* Stream = nullptr;
};

// An ordered list of steps, oldest first. Steps are shared pointers so that
// an operation putting a step back keeps it alive across the events it
// raises, whatever their handlers do to the store.
class TVLUndoStore {
  public:
    int Count() const { return static_cast<int>(steps_.size()); }
    // The step at Index counted from the newest; null out of range.
    std::shared_ptr<TVLUndoStep> At(int Index) const;
    // Position from the oldest of a step, -1 when it is not in the store.
    int PositionOf(const TVLUndoStep* Step) const;
    // Appends Step after removing the oldest steps while Limit or more are
    // kept.
    void Push(std::shared_ptr<TVLUndoStep> Step, int Limit);
    // Removes the step at Index counted from the newest (nothing out of range).
    void RemoveAt(int Index);
    // Removes every step from Position (from the oldest) to the newest.
    void RemoveFrom(int Position);
    void Clear() { steps_.clear(); }

  private:
    std::vector<std::shared_ptr<TVLUndoStep>> steps_;
};

// Layer records of vluLayer and vluFullLayer snapshots. A record is
//   int32 length (of the whole record, this field included)
//   16 bytes identity
//   9 doubles: PositionX, PositionY, DisplayWidth, DisplayHeight, Rotation,
//     RotationCenterX, RotationCenterY, Opacity, Magnifier rate
//   3 int32: Alpha, EdgeSoftening, GroupIndex
//   14 bytes: Visible, ShowFrame, ClipToBackground, Locked, Selectable,
//     Selected, IsMask, DimOutside, UseOwnFilter, Magnifier enabled, shape
//     and source, BlendOperation, ResampleFilter
//   int32 n + n bytes Name; int32 m + m bytes UserData
//   1 byte pixel flag, then (when 1) the layer bitmap in the raw stream format
// all little-endian.
struct TVLUndoLayerRecord {
    TVLUndoLayerId Id{};
    TVLUndoLayerState State;
    std::unique_ptr<TVLBitmap> Pixels; // null when the record carries none
};

// The record bytes before the name, user data and pixels, and the smallest
// record there is.
constexpr int64_t kVLUndoLayerFixedBytes = 4 + 16 + 9 * 8 + 3 * 4 + 14;
constexpr int64_t kVLUndoLayerMinRecord = kVLUndoLayerFixedBytes + 4 + 4 + 1;

// Writes one record per layer of Target, in layer order; with
// CurrentPixels the current layer's record carries its pixels.
void VLWriteLayerRecords(TVLUndoTarget& Target, TStream& Stream, bool CurrentPixels);
// Reads every record of Stream from its start. False, with Records left
// empty, when any record is damaged: a length that does not fit what is left
// or the record's own fields, a value out of range, or pixels that do not
// read back exactly to the record's end.
bool VLReadLayerRecords(TMemoryStream& Stream, std::vector<TVLUndoLayerRecord>& Records);
