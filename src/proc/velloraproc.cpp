#include "proc/velloraproc.h"

#include <algorithm>
#include <cstdio>

#include "platform/forms/streams.h"
#include "proc/rotate.h"

TVelloraProc::TVelloraProc(TComponent* AOwner) : TComponent(AOwner), autoUndo_(AOwner != nullptr) {}

TVelloraProc::TVelloraProc(TVLBitmap* Attached) : TComponent(nullptr), AttachedBitmap(Attached) {}

TVelloraProc::~TVelloraProc() {
    // The steps go first (their temporary files with them), then the view
    // learns that it has no component any more.
    undo_.Clear();
    redo_.Clear();
    SetUndoTarget(nullptr);
}

void TVelloraProc::SetUndoTarget(TVLUndoTarget* Target) {
    if (Target == target_) return;
    TVLUndoTarget* old = target_;
    target_ = Target;
    if (old) old->UndoProcDetached(this);
}

TVLBitmap* TVelloraProc::Image() const {
    return target_ ? target_->UndoImage() : AttachedBitmap;
}

bool TVelloraProc::Available() const {
    TVLBitmap* img = Image();
    return img && !img->IsEmpty() && img->Width() > 0 && img->Height() > 0;
}

// ---------------------------------------------------------------------------
// Saving

int TVelloraProc::ImageStepLayer(const TVLUndoStep& Step) const {
    if (!Step.HasLayer) return -2;
    if (!target_) return -1; // the view it came from is no longer attached
    for (int i = 0; i < target_->UndoLayerCount(); ++i)
        if (target_->UndoLayerId(i) == Step.LayerId) return i;
    return -1;
}

std::shared_ptr<TVLUndoStep> TVelloraProc::TakeSnapshot(TVLUndoSource Source,
                                                        const TVLUndoStep* ImageOf) {
    auto step = std::make_shared<TVLUndoStep>();
    step->Source = Source;
    switch (Source) {
    case vluImage: {
        // The image of the step being put back (redo of an undo and the
        // reverse), else the image operations work on.
        TVLBitmap* img = Image();
        int layer = target_ ? target_->UndoCurrentLayer() : -1;
        if (ImageOf) {
            const int back = ImageStepLayer(*ImageOf);
            if (back == -1) return nullptr;
            if (back >= 0) {
                layer = back;
                img = target_->UndoLayerBitmap(layer);
            }
        }
        if (!img || img->IsEmpty() || img->Width() < 2 || img->Height() < 2) return nullptr;
        // Threshold 0 keeps a file snapshot in its temporary file whatever
        // its size; a memory snapshot keeps the usual threshold, which would
        // otherwise send it to a file too.
        auto snap = std::make_unique<TVLBitmap>();
        if (undoLocation_ == vlFile) snap->SetMinFileSize(0);
        snap->SetLocation(undoLocation_);
        snap->Assign(img);
        if (snap->IsEmpty()) return nullptr; // no storage anywhere
        step->Image = std::move(snap);
        if (target_ && layer >= 0) {
            step->HasLayer = true;
            step->LayerIndex = layer;
            step->LayerId = target_->UndoLayerId(layer);
        }
        return step;
    }
    case vluSelection:
    case vluObject:
    case vluObjectsAndLayers: {
        if (!target_) return nullptr;
        auto s = std::make_unique<TMemoryStream>();
        if (!target_->UndoSaveStream(Source, *s)) return nullptr;
        step->Stream = std::move(s);
        return step;
    }
    case vluLayer:
    case vluFullLayer: {
        if (!target_) return nullptr;
        auto s = std::make_unique<TMemoryStream>();
        VLWriteLayerRecords(*target_, *s, Source == vluFullLayer);
        step->Stream = std::move(s);
        return step;
    }
    case vluUnknown:
    default:
        return nullptr;
    }
}

bool TVelloraProc::SaveInto(TVLUndoStore& To, const std::u16string& Caption, TVLUndoSource Source,
                            const TVLUndoStep* ImageOf, void* UserData) {
    if (undoLimit_ <= 0) return false;
    std::shared_ptr<TVLUndoStep> step = TakeSnapshot(Source, ImageOf);
    if (!step) return false;
    step->Caption = Caption;
    step->UserData = UserData;
    To.Push(std::move(step), undoLimit_);
    return true;
}

void TVelloraProc::SaveUndo(const std::u16string& Caption, TVLUndoSource Source, bool ClearRedo) {
    if (!SaveInto(undo_, Caption, Source, nullptr, StepUserData)) return;
    if (ClearRedo) ClearAllRedo();
    if (OnSaveUndo) OnSaveUndo(this, Source);
    if (target_) target_->UndoStepSaved(Source);
}

void TVelloraProc::SaveRedo(const std::u16string& Caption, TVLUndoSource Source) {
    SaveInto(redo_, Caption, Source, nullptr, StepUserData);
}

// ---------------------------------------------------------------------------
// Putting back

bool TVelloraProc::UndoAt(int Index, bool SaveRedo, bool Discard) {
    return PutBack(undo_, redo_, Index, SaveRedo, Discard, true);
}

bool TVelloraProc::RedoAt(int Index, bool SaveUndo, bool Discard) {
    return PutBack(redo_, undo_, Index, SaveUndo, Discard, false);
}

bool TVelloraProc::PutBack(TVLUndoStore& From, TVLUndoStore& Other, int Index, bool SaveOther,
                           bool Discard, bool IsUndo) {
    if (!Image()) return false;
    // Held here, so the step outlives whatever the events below do to the
    // stores.
    std::shared_ptr<TVLUndoStep> step = From.At(Index);
    if (!step) return false;

    if (SaveOther) {
        // The present state of what the step holds, kept for the way back.
        // An image step keeps the pixels of the layer it goes back to.
        const TVLUndoStep* imageOf = step->Source == vluImage ? step.get() : nullptr;
        if (SaveInto(Other, step->Caption, step->Source, imageOf, step->UserData) && !IsUndo) {
            // Redo saves its undo step as SaveUndo(caption, source, False)
            // does, announcing it.
            if (OnSaveUndo) OnSaveUndo(this, step->Source);
            if (target_) target_->UndoStepSaved(step->Source);
        }
    }

    if (OnRestoreStep) {
        bool handled = false;
        OnRestoreStep(this, IsUndo, handled, step->UserData,
                      TVLUndoSnapshot{step->Image.get(), step->Stream.get()}, step->Source);
        if (handled) return false;
    }

    const bool applied = Apply(*step);
    if (Discard) From.RemoveFrom(From.PositionOf(step.get()));
    return applied;
}

bool TVelloraProc::Apply(const TVLUndoStep& Step) {
    switch (Step.Source) {
    case vluImage: {
        if (!Step.Image) return false;
        const int layer = ImageStepLayer(Step);
        if (layer == -1) return false; // its layer is gone (or its view detached)
        if (layer >= 0) {
            TVLBitmap* b = target_->UndoLayerBitmap(layer);
            if (!b) return false;
            b->Assign(Step.Image.get());
            target_->UndoChanged(vluImage, layer);
            return true;
        }
        // Saved on a bitmap without a view: back into the image.
        TVLBitmap* img = Image();
        if (!img) return false;
        img->Assign(Step.Image.get());
        if (target_)
            target_->UndoChanged(vluImage, target_->UndoCurrentLayer());
        else if (OnImageChange)
            OnImageChange(this);
        return true;
    }
    case vluSelection:
    case vluObject:
    case vluObjectsAndLayers: {
        if (!target_ || !Step.Stream) return false;
        Step.Stream->SetPosition(0);
        if (!target_->UndoLoadStream(Step.Source, *Step.Stream)) return false;
        target_->UndoChanged(Step.Source, -1);
        return true;
    }
    case vluLayer:
    case vluFullLayer: {
        if (!target_ || !Step.Stream) return false;
        // Every record is checked before any layer changes, so a damaged
        // step changes nothing.
        std::vector<TVLUndoLayerRecord> records;
        if (!VLReadLayerRecords(*Step.Stream, records)) return false;
        std::vector<TVLUndoLayerId> ids(size_t(std::max(target_->UndoLayerCount(), 0)));
        for (size_t i = 0; i < ids.size(); ++i) ids[i] = target_->UndoLayerId(int(i));
        for (size_t k = 0; k < records.size(); ++k) {
            TVLUndoLayerRecord& r = records[k];
            // Records are in layer order: unless layers were added, removed or
            // reordered since, record k is layer k.
            int index = k < ids.size() && ids[k] == r.Id ? int(k) : -1;
            if (index < 0) {
                const auto it = std::find(ids.begin(), ids.end(), r.Id);
                if (it == ids.end()) continue; // removed since
                index = int(it - ids.begin());
            }
            target_->UndoSetLayerState(index, r.State);
            if (r.Pixels)
                if (TVLBitmap* b = target_->UndoLayerBitmap(index)) b->Assign(r.Pixels.get());
        }
        target_->UndoChanged(Step.Source, -1);
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Store queries

bool TVelloraProc::UndoCaption(int Index, std::u16string& Caption) const {
    auto s = undo_.At(Index);
    if (!s) return false;
    Caption = s->Caption;
    return true;
}

bool TVelloraProc::RedoCaption(int Index, std::u16string& Caption) const {
    auto s = redo_.At(Index);
    if (!s) return false;
    Caption = s->Caption;
    return true;
}

std::u16string TVelloraProc::UndoCaption(int Index) const {
    std::u16string c;
    UndoCaption(Index, c);
    return c;
}

std::u16string TVelloraProc::RedoCaption(int Index) const {
    std::u16string c;
    RedoCaption(Index, c);
    return c;
}

TVLUndoSource TVelloraProc::UndoSourceAt(int Index) const {
    auto s = undo_.At(Index);
    return s ? s->Source : vluUnknown;
}

TVLUndoSource TVelloraProc::RedoSourceAt(int Index) const {
    auto s = redo_.At(Index);
    return s ? s->Source : vluUnknown;
}

void* TVelloraProc::UndoUserDataAt(int Index) const {
    auto s = undo_.At(Index);
    return s ? s->UserData : nullptr;
}

void* TVelloraProc::RedoUserDataAt(int Index) const {
    auto s = redo_.At(Index);
    return s ? s->UserData : nullptr;
}

// ---------------------------------------------------------------------------
// Operations

void TVelloraProc::Rotate(double Angle, int Quality, TColor Bkg) {
    if (Angle == 0 || !Available()) return;
    if (autoUndo_) {
        char caption[64];
        std::snprintf(caption, sizeof caption, "Rotate %g", Angle);
        SaveUndo(std::u16string(caption, caption + std::char_traits<char>::length(caption)),
                 vluImage, true);
    }
    VLRotateBitmap(*Image(), Angle, Quality, Bkg == -1 ? Background : Bkg);
    if (target_) target_->UndoChanged(vluImage, target_->UndoCurrentLayer());
    if (OnImageChange) OnImageChange(this);
}

void TVelloraProc::CropTransparentBorder() {
    if (!Available()) return;
    if (!VLCropTransparentBorder(*Image())) return;
    if (target_) target_->UndoChanged(vluImage, target_->UndoCurrentLayer());
    if (OnImageChange) OnImageChange(this);
}
