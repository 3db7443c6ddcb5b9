// The view's side of the undo store: attaching a processing component, the
// layer states and streams the store keeps, and the steps the view's own
// edits save.
#include "common/vl_exception.h"
#include "platform/forms/streams.h"
#include "view/velloraview.h"

// ---------------------------------------------------------------------------
// The component

void TVelloraView::SetProc(TVelloraProc* Proc) {
    // Swaps the component while keeping both ends of the link in step. proc_ is cleared before the
    // old component is told, so a call back into the view meanwhile finds none attached. The old
    // one is released only if it still targets this view, as it may have been given to another
    // since.
    if (Proc == proc_) return;
    TVelloraProc* old = proc_;
    proc_ = nullptr;
    if (old && old->UndoTarget() == this) old->SetUndoTarget(nullptr);
    proc_ = Proc;
    if (Proc) Proc->SetUndoTarget(this);
}

void TVelloraView::UndoProcDetached(TVelloraProc* Proc) {
    // The comparison keeps a notice from a component that was already replaced from detaching the
    // current one.
    if (proc_ == Proc) proc_ = nullptr;
}

bool TVelloraView::LayersUndoActive() const {
    // proc_ comes first because the last test reads through it; with no component the answer is
    // false.
    return proc_ && LayersAutoUndo && proc_->AutoUndo();
}

void TVelloraView::SaveLayersUndo(TVLUndoSource Source) {
    if (LayersUndoActive()) proc_->SaveUndo(Source, true);
}

// Must run before the change it protects, because it looks for values still pending: a rotation,
// or a display size other than 0. Which is -1 for all layers, -2 for the selected ones, or a layer
// index. The first match saves one step and ends the search, so several pending layers do not fill
// the undo store with several steps.
void TVelloraView::SaveBakeUndo(int Which, bool Rotations) {
    if (layersUndoBusy_ || !LayersUndoActive()) return;
    for (int i = 0; i < LayerCount(); ++i) {
        TVLLayer* l = layers_[size_t(i)].get();
        if (!(Which == -1 || (Which == -2 && IsLayerSelected(l)) || Which == i)) continue;
        const bool pending =
            Rotations ? l->Rotation() != 0 : (l->DisplayWidth != 0 || l->DisplayHeight != 0);
        if (pending) {
            proc_->SaveUndo(vluObjectsAndLayers, true);
            return;
        }
    }
}

void TVelloraView::SaveSelectionUndo() {
    // LayersAutoUndo is not consulted, so selection steps are saved even when automatic layer
    // steps are turned off.
    if (proc_ && proc_->AutoUndo()) proc_->SaveUndo(vluSelection, true);
}

// ---------------------------------------------------------------------------
// Layers

TVLUndoLayerId TVelloraView::UndoLayerId(int Index) {
    TVLLayer* l = Layer(Index);
    return l ? l->UniqueId.Bytes : TVLUndoLayerId{};
}

TVLBitmap* TVelloraView::UndoLayerBitmap(int Index) {
    TVLLayer* l = Layer(Index);
    return l ? l->Bitmap() : nullptr;
}

// Fills the record that UndoSetLayerState writes back, so a new layer property has to be added to
// both. Without a layer the record is left untouched. Pixels and id are not part of it;
// UndoLayerBitmap and UndoLayerId supply those.
void TVelloraView::UndoGetLayerState(int Index, TVLUndoLayerState& s) {
    TVLLayer* l = Layer(Index);
    if (!l) return;
    s.PositionX = l->PositionX;
    s.PositionY = l->PositionY;
    s.DisplayWidth = l->DisplayWidth;
    s.DisplayHeight = l->DisplayHeight;
    s.Rotation = l->Rotation();
    s.RotationCenterX = l->RotationCenterX;
    s.RotationCenterY = l->RotationCenterY;
    s.Opacity = l->Opacity;
    s.MagnifierRate = l->Magnifier.Rate;
    s.Alpha = l->Alpha;
    s.EdgeSoftening = l->EdgeSoftening;
    s.GroupIndex = l->GroupIndex();
    s.Visible = l->Visible;
    s.ShowFrame = l->ShowFrame;
    s.ClipToBackground = l->ClipToBackground;
    s.Locked = l->Locked;
    s.Selectable = l->Selectable;
    s.Selected = l->Selected;
    s.IsMask = l->IsMask;
    s.DimOutside = l->DimOutside;
    s.UseOwnFilter = l->UseOwnFilter;
    s.MagnifierEnabled = l->Magnifier.Enabled;
    s.MagnifierShape = l->Magnifier.Shape;
    s.MagnifierSource = l->Magnifier.Source;
    s.BlendOperation = l->BlendOperation;
    s.ResampleFilter = l->ResampleFilter;
    s.Name = l->Name;
    s.UserData = l->UserData;
}

void TVelloraView::UndoSetLayerState(int Index, const TVLUndoLayerState& s) {
    TVLLayer* l = Layer(Index);
    if (!l) return;
    l->PositionX = s.PositionX;
    l->PositionY = s.PositionY;
    l->DisplayWidth = s.DisplayWidth;
    l->DisplayHeight = s.DisplayHeight;
    l->SetRotation(s.Rotation);
    // The centre is written after SetRotation, so the recorded values are the ones that stand.
    l->RotationCenterX = s.RotationCenterX;
    l->RotationCenterY = s.RotationCenterY;
    l->Opacity = s.Opacity;
    l->Magnifier.Rate = s.MagnifierRate;
    l->Alpha = s.Alpha;
    l->EdgeSoftening = s.EdgeSoftening;
    // The group as it was, without the selection side effects of the setter:
    // the selection flag comes back with the record too.
    l->groupIndex_ = s.GroupIndex;
    l->Visible = s.Visible;
    l->ShowFrame = s.ShowFrame;
    l->ClipToBackground = s.ClipToBackground;
    l->Locked = s.Locked;
    l->Selectable = s.Selectable;
    l->Selected = s.Selected;
    l->IsMask = s.IsMask;
    l->DimOutside = s.DimOutside;
    l->UseOwnFilter = s.UseOwnFilter;
    l->Magnifier.Enabled = s.MagnifierEnabled;
    l->Magnifier.Shape = s.MagnifierShape;
    l->Magnifier.Source = s.MagnifierSource;
    l->BlendOperation = s.BlendOperation;
    l->ResampleFilter = s.ResampleFilter;
    l->Name = s.Name;
    l->UserData = s.UserData;
    // The cached alpha was derived from the state just replaced. Nothing is repainted here;
    // UndoChanged does that.
    l->DropAlphaCache();
}

// ---------------------------------------------------------------------------
// Streams

bool TVelloraView::UndoSaveStream(TVLUndoSource Source, TStream& Stream) {
    switch (Source) {
    case vluSelection:
        SaveSelectionToStream(&Stream);
        return true;
    case vluObjectsAndLayers:
        // An in-memory step: no compression.
        SaveUndoLayerIds(Stream);
        LayersSaveToStream(&Stream, -2);
        return true;
    default:
        return false;
    }
}

bool TVelloraView::UndoLoadStream(TVLUndoSource Source, TStream& Stream) {
    try {
        switch (Source) {
        case vluSelection:
            // Mode 1: a selection that no longer fits the image is moved back
            // inside it.
            return LoadSelectionFromStream(&Stream, 1);
        case vluObjectsAndLayers: {
            std::vector<TVLGuid> ids;
            int current = 0;
            // The ids are read first, so a bad header ends the load before any layer is touched.
            // They are applied after the layers have loaded, because they are matched to the
            // loaded layers by position.
            if (!ReadUndoLayerIds(Stream, ids, current) || !LayersLoadFromStream(&Stream))
                return false;
            ApplyUndoLayerIds(ids, current);
            return true;
        }
        default:
            return false;
        }
    } catch (const EVLException&) {
        return false; // a damaged step: the view stays as it was
    }
}

// The block is the layer count and the current index, 4 bytes each, then 16 bytes per layer: three
// layers take 8 + 48 = 56 bytes.
void TVelloraView::SaveUndoLayerIds(TStream& s) {
    s.WriteI32(LayerCount());
    s.WriteI32(currentLayer_);
    for (auto& l : layers_) s.WriteBuffer(l->UniqueId.Bytes.data(), 16);
}

bool TVelloraView::ReadUndoLayerIds(TStream& s, std::vector<TVLGuid>& ids, int& current) {
    if (s.Remaining() < 8) return false;
    const int32_t n = s.ReadI32();
    current = s.ReadI32();
    // The count is checked against the bytes left before the list is resized, so a damaged count
    // cannot ask for a huge allocation. The product is taken in 64 bits because a count of
    // 268435456 times 16 is 2^32, which does not fit in 32. On this failure current has already
    // been overwritten.
    if (n < 1 || int64_t(n) * 16 > s.Remaining()) return false;
    ids.resize(size_t(n));
    for (TVLGuid& g : ids) s.ReadBuffer(g.Bytes.data(), 16);
    return true;
}

void TVelloraView::ApplyUndoLayerIds(const std::vector<TVLGuid>& ids, int current) {
    // Ids are matched by position, so with a different number of layers none is applied, and the
    // current layer stays as it is.
    if (int(ids.size()) != LayerCount()) return;
    for (size_t i = 0; i < ids.size(); ++i) layers_[i]->UniqueId = ids[i];
    // As the layers stream sets its own current layer: directly, so the
    // selection flags stay as the stream brought them back.
    if (current >= 0 && current < LayerCount()) currentLayer_ = current;
    NotifyChangeListeners();
}

// Brings the view up to date after a step was restored. Every source ends in the update and
// repaint at the bottom, including those with no case of their own.
void TVelloraView::UndoChanged(TVLUndoSource Source, int LayerIndex) {
    switch (Source) {
    case vluImage:
        // An image step concerns one layer, so one cache is dropped; the index may name no layer.
        if (TVLLayer* l = Layer(LayerIndex)) l->DropAlphaCache();
        staleLayer_ = -1;
        ImageChanged();
        break;
    case vluLayer:
    case vluFullLayer:
    case vluObjectsAndLayers:
        // LayerIndex is ignored for these sources, and the caches of all layers are dropped.
        for (auto& l : layers_) l->DropAlphaCache();
        staleLayer_ = -1;
        NotifyChangeListeners();
        break;
    case vluSelection:
        // Set before the Update() below, so that the reason is in place when it runs.
        updateReason_ = vlurSelection;
        break;
    default:
        break;
    }
    Update();
    InvalidateWindow();
}
