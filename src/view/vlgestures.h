// Touch-gesture options of the view: which gestures it handles and how.
//
// Every option is off by default, so a view that switches none on behaves as
// if touch did not exist. Pan and layer move are exclusive: switching one on
// switches the other off.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "common/geometry.h"
#include "common/tset.h"

class TObject;

class TVLGestureOptions {
  public:
    virtual ~TVLGestureOptions() = default;
    bool Enabled() const { return enabled_; }
    // Switching on switches off every option of the exclusive list.
    void SetEnabled(bool v);
    void AddExclusive(TVLGestureOptions* other) { exclusive_.push_back(other); }

    bool AllowInertia = false;
    double Multiplier = 1.0;
    bool Snap = false;
    double SnapValue = 0.0;

  private:
    std::vector<TVLGestureOptions*> exclusive_; // not owned
    bool enabled_ = false;
};

// A bounds rectangle for the resulting x and y.
class TVLGestureBoundedOptions : public TVLGestureOptions {
  public:
    int BoundsLeft = INT32_MIN;
    int BoundsTop = INT32_MIN;
    int BoundsRight = INT32_MAX;
    int BoundsBottom = INT32_MAX;
};

class TVLGesturePanOptions : public TVLGestureBoundedOptions {
  public:
    TVLGesturePanOptions() { AllowInertia = true; }
    // The axes a one-finger pan (a pan message without a finger distance)
    // moves along; two-finger pans are not held by them.
    bool SingleFingerVertical = true;
    bool SingleFingerHorizontal = true;
};

class TVLGestureLayerMoveOptions : public TVLGestureBoundedOptions {
  public:
    TVLGestureLayerMoveOptions() {
        Snap = true;
        SnapValue = 5.0;
    }
};

// A range for the resulting value.
class TVLGestureRangeOptions : public TVLGestureOptions {
  public:
    double MinValue = -1.7e308;
    double MaxValue = 1.7e308;
};

class TVLGestureZoomOptions : public TVLGestureRangeOptions {
  public:
    TVLGestureZoomOptions() {
        AllowInertia = true;
        Snap = true;
        SnapValue = 5.0;
        MinValue = 1.0;
        MaxValue = 8000.0;
    }
};

class TVLGestureLayerRotateOptions : public TVLGestureRangeOptions {
  public:
    TVLGestureLayerRotateOptions() {
        Snap = true;
        SnapValue = 5.0;
    }
};

class TVLViewerGestures {
  public:
    TVLViewerGestures() {
        PanOptions.AddExclusive(&LayerMoveOptions);
        LayerMoveOptions.AddExclusive(&PanOptions);
    }
    TVLViewerGestures(const TVLViewerGestures&) = delete;
    TVLViewerGestures& operator=(const TVLViewerGestures&) = delete;

    bool Active() const {
        return PanOptions.Enabled() || ZoomOptions.Enabled() || LayerRotateOptions.Enabled() ||
               LayerMoveOptions.Enabled();
    }

    TVLGesturePanOptions PanOptions;
    TVLGestureZoomOptions ZoomOptions;
    TVLGestureLayerRotateOptions LayerRotateOptions;
    TVLGestureLayerMoveOptions LayerMoveOptions;
};

enum TVLGestureFlag : uint8_t { vlgfBegin = 0, vlgfInertia = 1, vlgfEnd = 2 };
using TVLGestureFlags = TSet<TVLGestureFlag, 8>;

enum TVLGestureID : uint8_t {
    vlgiBegin = 0,
    vlgiEnd = 1,
    vlgiZoom = 2,
    vlgiPan = 3,
    vlgiRotate = 4,
    vlgiTwoFingerTap = 5,
    vlgiPressAndTap = 6,
};

using TVLVelloraGestureEvent = std::function<void(
    TObject* Sender, TVLGestureFlags Flags, TVLGestureID ID, TPoint Location, int Value,
    int InertiaX, int InertiaY, int PressAndTapDistance, bool& Handled)>;
