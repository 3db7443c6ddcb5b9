// TVelloraProc: the image processing component, with the undo and redo
// history of the view (or bitmap) it works on.
//
// The component works either on a bitmap of its own (AttachedBitmap, not
// owned) or on a view attached through TVLUndoTarget (the view calls
// SetUndoTarget when it is given this component). Either way "the image" is
// the bitmap its operations change: the attached view's current layer, else
// AttachedBitmap.
//
// Invariants:
// - Each step is a snapshot taken before a change; undoing a step can first
//   keep the present state as a redo step, and redoing does the reverse.
// - An undo step is only reported (OnSaveUndo, the view's OnSaveUndo) after
//   it was stored: a limit of 0 or a missing target stores and reports nothing.
// - A step is put back into what it was taken from: image pixels into the
//   layer of the same identity, layer records into the layers of the same
//   identities. A target that no longer exists is left alone.
// - Image snapshots live in temporary files (threshold 0) unless
//   UndoLocation says otherwise, so a long history does not hold images in
//   memory; the files go with their steps.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "bitmap/vlbitmap.h"
#include "common/color.h"
#include "platform/forms/classes.h"
#include "proc/vlundo.h"

using TVLSaveUndoEvent = std::function<void(TObject* Sender, TVLUndoSource Source)>;
using TVLRestoreStepEvent =
    std::function<void(TObject* Sender, bool IsUndo, bool& Handled, void* UserData,
                       TVLUndoSnapshot Snapshot, TVLUndoSource Source)>;

class TVelloraProc : public TComponent {
  public:
    // Without owner and bitmap (attached to a view later): AutoUndo off.
    explicit TVelloraProc(std::nullptr_t = nullptr) : TComponent(nullptr) {}
    // A component with an owner saves undo steps by itself (AutoUndo).
    explicit TVelloraProc(TComponent* AOwner);
    // A component created directly on a bitmap (not owned): AutoUndo off.
    explicit TVelloraProc(TVLBitmap* Attached);
    ~TVelloraProc() override;

    TVLBitmap* AttachedBitmap = nullptr; // not owned
    TColor Background = clBlack;

    // The view this component serves (not owned); null when none. Setting a
    // new target tells the previous one that it was detached.
    TVLUndoTarget* UndoTarget() const { return target_; }
    void SetUndoTarget(TVLUndoTarget* Target);
    // The bitmap operations work on, or null.
    TVLBitmap* Image() const;

    // --- undo settings ---
    int UndoLimit() const { return undoLimit_; }
    void SetUndoLimit(int v) { undoLimit_ = v; }
    bool AutoUndo() const { return autoUndo_; }
    void SetAutoUndo(bool v) { autoUndo_ = v; }
    // Storage location of image snapshots (vlFile by default).
    TVLLocation UndoLocation() const { return undoLocation_; }
    void SetUndoLocation(TVLLocation v) { undoLocation_ = v; }
    // Attached to every new step.
    void* StepUserData = nullptr;

    // --- saving ---
    void SaveUndo(const std::u16string& Caption, TVLUndoSource Source, bool ClearRedo = true);
    void SaveUndo(TVLUndoSource Source, bool ClearRedo = true) { SaveUndo(u"", Source, ClearRedo); }
    void SaveRedo(const std::u16string& Caption, TVLUndoSource Source);
    void SaveRedo(TVLUndoSource Source) { SaveRedo(u"", Source); }

    // --- putting back ---
    // True when the step's snapshot was put back (false also when a handler
    // of OnRestoreStep took it over).
    bool UndoAt(int Index, bool SaveRedo, bool Discard);
    bool Undo(bool SaveRedo = true, bool Discard = true) { return UndoAt(0, SaveRedo, Discard); }
    bool RedoAt(int Index, bool SaveUndo, bool Discard);
    bool Redo(bool SaveUndo = true, bool Discard = true) { return RedoAt(0, SaveUndo, Discard); }

    // --- the stores (indexes count from the newest step) ---
    int UndoCount() const { return undo_.Count(); }
    int RedoCount() const { return redo_.Count(); }
    bool CanUndo() const { return UndoCount() > 0; }
    bool CanRedo() const { return RedoCount() > 0; }
    // Caption of a step; Caption is left unchanged out of range (the result
    // then is false).
    bool UndoCaption(int Index, std::u16string& Caption) const;
    bool RedoCaption(int Index, std::u16string& Caption) const;
    std::u16string UndoCaption(int Index) const;
    std::u16string RedoCaption(int Index) const;
    TVLUndoSource UndoSourceAt(int Index) const;
    TVLUndoSource RedoSourceAt(int Index) const;
    void* UndoUserDataAt(int Index) const;
    void* RedoUserDataAt(int Index) const;
    void ClearUndoAt(int Index) { undo_.RemoveAt(Index); }
    void ClearRedoAt(int Index) { redo_.RemoveAt(Index); }
    void DropLastUndo() { undo_.RemoveAt(0); }
    void DropLastRedo() { redo_.RemoveAt(0); }
    void ClearAllUndo() { undo_.Clear(); }
    void ClearAllRedo() { redo_.Clear(); }

    // --- events ---
    TVLSaveUndoEvent OnSaveUndo;
    TVLRestoreStepEvent OnRestoreStep;
    std::function<void(TVelloraProc* Sender, int Percent)> OnProgress;
    std::function<void(TVelloraProc* Sender)> OnImageChange;

    // --- operations ---
    // Rotates the image (alpha included) by Angle degrees, saving an undo step
    // first when AutoUndo is set. Nothing happens for an angle of 0 or without
    // an image. A background of -1 means the Background property.
    void Rotate(double Angle, int Quality, TColor Bkg = -1);
    // Crops to the transparent bounds, recording no undo step.
    void CropTransparentBorder();

  private:
    // The snapshot of the present state for Source; null when there is
    // nothing to take it from. ImageOf, when set, is the image step being
    // put back: the snapshot then takes the pixels of the layer that step
    // goes to instead of the current one.
    std::shared_ptr<TVLUndoStep> TakeSnapshot(TVLUndoSource Source, const TVLUndoStep* ImageOf);
    // Saves into To (undo or redo), keeping the limit; true when stored.
    bool SaveInto(TVLUndoStore& To, const std::u16string& Caption, TVLUndoSource Source,
                  const TVLUndoStep* ImageOf, void* UserData);
    bool PutBack(TVLUndoStore& From, TVLUndoStore& Other, int Index, bool SaveOther, bool Discard,
                 bool IsUndo);
    bool Apply(const TVLUndoStep& Step);
    // The layer index a step of the image goes back to; -1 when that layer
    // is gone, -2 when the step goes to the component's own bitmap.
    int ImageStepLayer(const TVLUndoStep& Step) const;
    bool Available() const;

    TVLUndoStore undo_, redo_;
    TVLUndoTarget* target_ = nullptr;
    int undoLimit_ = 1;
    bool autoUndo_ = false;
    TVLLocation undoLocation_ = vlFile;
};
