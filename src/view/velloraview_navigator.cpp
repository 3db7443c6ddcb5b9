// The navigator link: a second view shows this view's whole image and a
// rectangle for the part this view shows; moving the rectangle scrolls this
// view.
#include <algorithm>
#include <cstdint>

#include "bitmap/vlbitmap.h"
#include "common/vl_math.h"
#include "platform/forms/controls.h"
#include "view/velloraview.h"

void TVelloraView::SetNavigator(TVelloraView* Nav, int Options) {
    if (Nav == this) return;
    if (navigator_) {
        TVelloraView* old = navigator_;
        navigator_ = nullptr;
        old->OnSelectionChanging = nullptr;
        old->navigatorHostOptions_ = -1;
        old->OnMouseWheel = nullptr;
        if (navigatorListener_) old->RemoveChangeListener(navigatorListener_);
        navigatorListener_ = nullptr;
        // The old navigator gets a copy of the image it was sharing. That is
        // the bitmap of the layer that was current at the link, which need
        // not be the current one now: any layer of this view counts.
        TVLLayer* l0 = old->Layer(0);
        if (l0 && l0->Bitmap() && !(navigatorOptions_ & 4)) {
            TVLBitmap* shared = l0->Bitmap();
            const bool ours = std::any_of(layers_.begin(), layers_.end(),
                                          [&](const auto& l) { return l->Bitmap() == shared; });
            if (ours) l0->SetBitmap(new TVLBitmap(shared), true);
        }
        old->Deselect();
        old->Update();
    }
    navigatorOptions_ = Options;
    if (!Nav) return;
    navigator_ = Nav;
    Nav->navigatorHostOptions_ = Options;
    // The navigator's destruction clears the link.
    navigatorListener_ = Nav->AddChangeListener(
        [this](void*, TVLView*, int code) {
            if (code == 1) {
                navigator_ = nullptr;
                navigatorListener_ = nullptr;
            }
        },
        nullptr);
    Nav->SetEnableAlphaChannel(EnableAlphaChannel());
    Nav->SetAutoFit(true);
    Nav->SetMouseInteract(TVLMouseInteract{miSelect});
    Nav->SelectionBase = vlsbBitmap;
    Nav->SelectionOptions = TVLSelectionOptions{vlsoMoveable, vlsoCanScroll};
    if (!(Options & 4)) {
        if (TVLLayer* l0 = Nav->Layer(0)) l0->SetBitmap(VLBitmap(), false);
    }
    Nav->OnSelectionChanging = [this](TObject*) { NavigatorSelectionMoved(); };
    if (Options & 1) {
        Nav->OnMouseWheel = [this](TObject*, TShiftState Shift, int Delta, TPoint, bool& Handled) {
            const TVLMouseWheelParams keep = wheelParams_;
            wheelParams_ = *navigator_->MouseWheelParams();
            wheelParams_.WheelAction = vlwaZoom;
            const bool autoFit = autoFit_;
            autoFit_ = false;
            HandleMouseWheel(Delta, DrawAreaWidth() / 2, DrawAreaHeight() / 2,
                             Shift.Contains(ssCtrl));
            autoFit_ = autoFit;
            wheelParams_ = keep;
            Handled = true;
        };
    }
    Nav->Update();
    UpdateNavigator();
}

void TVelloraView::NavigatorLosesBitmap(TVLBitmap* Gone, TVLBitmap* Next) {
    if (!navigator_ || !Gone) return;
    TVLLayer* l0 = navigator_->Layer(0);
    if (!l0 || l0->Bitmap() != Gone) return;
    if (!Next) Next = VLBitmap();
    if (Next && Next != Gone)
        l0->SetBitmap(Next, false);
    else
        l0->SetBitmap(new TVLBitmap(Gone), true);
    navigator_->Update();
}

void TVelloraView::NavigatorSelectionMoved() {
    if (!navigator_ || updatingNavigator_) return;
    if ((navigatorOptions_ & 16) && !navigator_->Focused()) return;
    TVLBitmap* nb = navigator_->VLBitmap();
    if (!nb || nb->Width() == 0) return;
    const TRect box = navigator_->SelectionBox();
    const double ratio = double(bitmapWidth_) / nb->Width();
    updatingNavigator_ = true;
    SetViewOffsets(Round(box.Left * ratio * zoomX_ / 100.0),
                   Round(box.Top * ratio * zoomX_ / 100.0));
    updatingNavigator_ = false;
    // The offsets may have been held at their limits: the rectangle shows
    // what this view really shows.
    UpdateNavigator();
}

void TVelloraView::UpdateNavigator() {
    if (!navigator_ || updatingNavigator_ || paintLockCount_ > 0) return;
    TVLBitmap* nb = navigator_->VLBitmap();
    if (!nb || bitmapWidth_ == 0 || bitmapHeight_ == 0) return;
    updatingNavigator_ = true;
    const double kx = double(nb->Width()) / bitmapWidth_;
    const double ky = double(nb->Height()) / bitmapHeight_;
    const int x1 = Round(WindowToBitmapX(originX_) * kx);
    const int y1 = Round(WindowToBitmapY(originY_) * ky);
    const int x2 = Round(WindowToBitmapX(originX_ + visibleW_) * kx);
    const int y2 = Round(WindowToBitmapY(originY_ + visibleH_) * ky);
    navigator_->SelectRectangle(x1, y1, x2, y2);
    navigator_->InvalidateWindow();
    if (!(navigatorOptions_ & 8)) InvalidateWindow();
    updatingNavigator_ = false;
}

// ---------------------------------------------------------------------------
// The navigator's side: its rectangle is drawn over the picture it presents
// and dragged by the mouse. A press inside the rectangle takes hold of it; a
// press elsewhere on the picture centres it there first. Each move places the
// rectangle (kept inside the image) and tells the linked view, whose handler
// scrolls and puts the rectangle where the view really is.

bool TVelloraView::NavigatorMouseDown(TMouseButton Button, int X, int Y) {
    if (navigatorHostOptions_ < 0 || Button != mbLeft || !hasSelection_) return false;
    TVLBitmap* img = VLBitmap();
    if (!img || img->IsEmpty()) return false;
    const TRect box = SelectionBox();
    const TPoint at(WindowToBitmapX(X), WindowToBitmapY(Y));
    if (!(at.X >= box.Left && at.X < box.Right && at.Y >= box.Top && at.Y < box.Bottom))
        MoveNavigatorRectangle(at.X - box.Width() / 2, at.Y - box.Height() / 2);
    navigatorDragging_ = true;
    navigatorDragFrom_ = at;
    navigatorDragBox_ = SelectionBox();
    return true;
}

bool TVelloraView::NavigatorMouseMove(int X, int Y) {
    if (!navigatorDragging_) return false;
    const int64_t dx = int64_t(WindowToBitmapX(X)) - navigatorDragFrom_.X;
    const int64_t dy = int64_t(WindowToBitmapY(Y)) - navigatorDragFrom_.Y;
    const int64_t left = std::clamp<int64_t>(navigatorDragBox_.Left + dx, INT32_MIN, INT32_MAX);
    const int64_t top = std::clamp<int64_t>(navigatorDragBox_.Top + dy, INT32_MIN, INT32_MAX);
    MoveNavigatorRectangle(int(left), int(top));
    return true;
}

bool TVelloraView::NavigatorMouseUp() {
    if (!navigatorDragging_) return false;
    navigatorDragging_ = false;
    return true;
}

void TVelloraView::MoveNavigatorRectangle(int Left, int Top) {
    TVLBitmap* img = VLBitmap();
    if (!img || img->IsEmpty()) return;
    const TRect box = SelectionBox();
    const int w = box.Width(), h = box.Height();
    const int x = std::clamp(Left, 0, std::max(0, img->Width() - w));
    const int y = std::clamp(Top, 0, std::max(0, img->Height() - h));
    if (x == box.Left && y == box.Top) return;
    SelectRectangle(x, y, x + w, y + h);
    if (OnSelectionChanging) OnSelectionChanging(this);
    InvalidateWindow();
}
