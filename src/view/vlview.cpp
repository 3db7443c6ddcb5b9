#include "view/vlview.h"

#include <algorithm>

TVLView::TVLView(TComponent* AOwner) : TCustomControl(AOwner) {
    // Opaque (nothing erases behind the view), a container for the in-place
    // editor, replicatable and with its border painted by the framework.
    TControlStyle style = ControlStyle();
    style += TControlStyle{csOpaque, csAcceptsControls, csReplicatable, csNeedsBorderPaint};
    SetControlStyle(style);
    SetBorderStyle(bsSingle);
    SetCtl3D(true);
    SetParentCtl3D(true);
    SetTabStop(true);
}

TVLView::~TVLView() {
    // Every remaining listener hears of the destruction once, in list order.
    while (!listeners_.empty()) {
        std::unique_ptr<TVLChangeListener> rec = std::move(listeners_.front());
        listeners_.erase(listeners_.begin());
        if (rec->Callback) rec->Callback(rec->Data, this, 1);
    }
}

TVLChangeListener* TVLView::AddChangeListener(TVLChangeListenerProc Callback, void* Data) {
    auto rec = std::make_unique<TVLChangeListener>();
    rec->Callback = std::move(Callback);
    rec->Data = Data;
    listeners_.push_back(std::move(rec));
    return listeners_.back().get();
}

void TVLView::RemoveChangeListener(TVLChangeListener* Rec) {
    if (!Rec) return;
    auto it = std::find_if(listeners_.begin(), listeners_.end(),
                           [Rec](const auto& p) { return p.get() == Rec; });
    if (it != listeners_.end()) listeners_.erase(it);
}

void TVLView::NotifyChangeListeners() {
    // A callback may remove listeners; walk a snapshot of the records that
    // are still registered when their turn comes.
    std::vector<TVLChangeListener*> snapshot;
    for (auto& p : listeners_) snapshot.push_back(p.get());
    for (TVLChangeListener* rec : snapshot) {
        bool alive = std::any_of(listeners_.begin(), listeners_.end(),
                                 [rec](const auto& p) { return p.get() == rec; });
        if (alive && rec->Callback) rec->Callback(rec->Data, this, 0);
    }
}

void TVLView::SetBackground(TColor Value) {
    background_ = Value;
}
TBitmap* TVLView::Bitmap() {
    return nullptr;
}
TVLBitmap* TVLView::VLBitmap() {
    return nullptr;
}
TVLBitmap* TVLView::AlphaChannel() {
    return nullptr;
}
bool TVLView::HasAlphaChannel() {
    return false;
}
void TVLView::RemoveAlphaChannel(bool) {}
void TVLView::BeginPaintLock() {
    ++paintLockCount_;
}
void TVLView::EndPaintLock() {
    if (paintLockCount_ > 0) --paintLockCount_;
}
void TVLView::EndPaintLockNoUpdate() {
    if (paintLockCount_ > 0) --paintLockCount_;
}
void TVLView::ImageChanged() {}

void TVLView::WndProc(TMessage& Message) {
    // The view paints every pixel itself: erasing would only flicker.
    if (Message.Msg == WM_ERASEBKGND) {
        Message.Result = 0;
        return;
    }
    TCustomControl::WndProc(Message);
}
