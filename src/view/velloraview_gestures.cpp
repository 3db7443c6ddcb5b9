// TVelloraView: touch gestures. Zoom, pan, layer move and layer rotation
// from the desktop's gesture messages; every gesture is off by default, and
// a message the view does not take goes on to the default handling.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "bitmap/vlbitmap.h"
#include "common/vl_math.h"
#include "platform/forms/messages.h"
#include "view/velloraview.h"

void TVLGestureOptions::SetEnabled(bool v) {
    enabled_ = v;
    if (v)
        for (TVLGestureOptions* o : exclusive_) o->enabled_ = false;
}

void TVelloraView::DoGesture(const TGestureInfo& Info, bool& Handled) {
    if (!OnVelloraGesture) return;
    TVLGestureFlags flags;
    if (Info.dwFlags & GF_BEGIN) flags += vlgfBegin;
    if (Info.dwFlags & GF_INERTIA) flags += vlgfInertia;
    if (Info.dwFlags & GF_END) flags += vlgfEnd;
    const uint64_t a = Info.ullArguments;
    const uint32_t high = uint32_t(a >> 32);
    OnVelloraGesture(this, flags, TVLGestureID(std::clamp<int>(int(Info.dwID) - 1, 0, 6)),
                     TPoint(Info.ptsLocationX, Info.ptsLocationY), int32_t(uint32_t(a)),
                     int(high & 0xFFFF), int(high >> 16), int32_t(high), Handled);
}

// The desktop asks which gestures the window wants: the framework's gesture
// layer delivers every gesture to the control it began on, and one-finger
// pans are told apart by their argument (see HandleGesture), so there is
// nothing to configure here.
void TVelloraView::HandleGestureNotify() {}

namespace {

// Applies the option's factor, then keeps the result in [lo, hi]: the
// limits hold for the value that is actually used.
double Scaled(double v, const TVLGestureOptions& o, double lo, double hi) {
    return Clamp(v * o.Multiplier, lo, hi);
}

} // namespace

void TVelloraView::HandleGesture(TMessage& Message) {
    TGestureInfo info;
    if (!GetGestureInfo(Message.LParam, info)) return;
    bool handled = false;
    DoGesture(info, handled);
    if (!handled) {
        const bool inertia = (info.dwFlags & GF_INERTIA) != 0;
        const bool begin = (info.dwFlags & GF_BEGIN) != 0;
        auto applies = [&](const TVLGestureOptions& o) {
            return o.Enabled() && (!inertia || o.AllowInertia);
        };
        TVLViewerGestures& g = *gestures_;
        TVLLayer* layer = CurrentLayer();
        const double arg = double(info.ullArguments);
        switch (info.dwID) {
        case GID_ZOOM:
            if (begin) {
                gestureStartDistance_ = arg;
                gestureStartZoom_ = zoomX_;
            } else if (applies(g.ZoomOptions) && gestureStartDistance_ > 0) {
                // A pinch that started with the fingers together has no scale.
                const TVLGestureZoomOptions& o = g.ZoomOptions;
                double z = Scaled(arg / gestureStartDistance_ * gestureStartZoom_, o, o.MinValue,
                                  o.MaxValue);
                if (o.Snap && std::abs(z - 100) <= o.SnapValue) z = 100;
                SetZoom(z);
                handled = true;
            }
            break;
        case GID_PAN: {
            // A pan with no finger distance is a one-finger pan: it moves
            // only along the axes the pan options allow one finger.
            const bool oneFinger = info.ullArguments == 0;
            const bool lockX = oneFinger && !g.PanOptions.SingleFingerHorizontal;
            const bool lockY = oneFinger && !g.PanOptions.SingleFingerVertical;
            const int locX = lockX ? gestureStartLocation_.X : info.ptsLocationX;
            const int locY = lockY ? gestureStartLocation_.Y : info.ptsLocationY;
            if (begin) {
                gestureStartLocation_ = TPoint(info.ptsLocationX, info.ptsLocationY);
                gestureStartViewX_ = viewX_;
                gestureStartViewY_ = viewY_;
                gestureStartLayerX_ = layer ? Trunc(layer->PositionX) : 0;
                gestureStartLayerY_ = layer ? Trunc(layer->PositionY) : 0;
            } else if (lockX && lockY) {
                // One finger may not pan at all: the message goes on.
            } else if (applies(g.PanOptions)) {
                const TVLGesturePanOptions& o = g.PanOptions;
                const double x = double(gestureStartLocation_.X) + gestureStartViewX_ - locX;
                const double y = double(gestureStartLocation_.Y) + gestureStartViewY_ - locY;
                SetViewOffsetX(Trunc(Scaled(x, o, o.BoundsLeft, o.BoundsRight)));
                SetViewOffsetY(Trunc(Scaled(y, o, o.BoundsTop, o.BoundsBottom)));
                handled = true;
            } else if (applies(g.LayerMoveOptions) && layer) {
                const TVLGestureLayerMoveOptions& o = g.LayerMoveOptions;
                double x = gestureStartLayerX_ -
                           Trunc((double(gestureStartLocation_.X) - locX) / (zoomX_ / 100.0));
                double y = gestureStartLayerY_ -
                           Trunc((double(gestureStartLocation_.Y) - locY) / (zoomY_ / 100.0));
                x = Scaled(x, o, o.BoundsLeft, o.BoundsRight);
                y = Scaled(y, o, o.BoundsTop, o.BoundsBottom);
                if (o.Snap && std::abs(x) <= o.SnapValue) x = 0;
                if (o.Snap && std::abs(y) <= o.SnapValue) y = 0;
                layer->PositionX = Trunc(x);
                layer->PositionY = Trunc(y);
                Update();
                handled = true;
            }
            break;
        }
        case GID_ROTATE:
            if (begin) {
                gestureStartRotation_ = layer ? layer->Rotation() : 0;
            } else if (applies(g.LayerRotateOptions) && layer) {
                const TVLGestureLayerRotateOptions& o = g.LayerRotateOptions;
                const double pi = std::numbers::pi;
                const double angle = arg / 65535.0 * 4 * pi - 2 * pi;
                double r =
                    Scaled(angle * 180.0 / pi + gestureStartRotation_, o, o.MinValue, o.MaxValue);
                if (o.Snap) {
                    // Within one turn (keeping the sign), the nearest multiple
                    // of 45 degrees within SnapValue wins; whole turns stay.
                    const double turn = std::fmod(r, 360.0);
                    const double sign = r < 0 ? -1 : 1;
                    for (int k = 0; k <= 8; ++k) {
                        const double target = sign * 45.0 * k;
                        if (std::abs(turn - target) <= o.SnapValue) {
                            r = r - turn + target;
                            break;
                        }
                    }
                }
                layer->SetRotation(r);
                Update();
                handled = true;
            }
            break;
        default:
            break;
        }
    }
    if (handled) {
        CloseGestureInfoHandle(Message.LParam);
        Message.Result = 1;
    }
}
