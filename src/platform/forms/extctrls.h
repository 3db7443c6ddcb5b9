// TTimer (a window-message timer on the UI thread) and TPanel.
//
// TTimer:
// While Enabled and with an Interval above 0, OnTimer (when assigned) runs
// every Interval milliseconds from the message loop (in headless mode on the
// virtual clock, only when a test advances it). Changing Interval or Enabled
// restarts the count.
#pragma once

#include <cstdint>

#include "platform/forms/classes.h"
#include "platform/forms/controls.h"
#include "platform/forms/stdctrls.h"

class TTimer : public TComponent {
  public:
    explicit TTimer(TComponent* AOwner);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool v);
    uint32_t Interval() const { return interval_; }
    void SetInterval(uint32_t ms);

    TNotifyEvent OnTimer;

  protected:
    virtual void Timer();

  private:
    void UpdateTimer();
    bool enabled_ = true;
    uint32_t interval_ = 1000;
    uintptr_t id_ = 0;
};

// Draws Width rings of a 3-D frame just inside Rect (top and left in
// TopColor, bottom and right in BottomColor) and shrinks Rect by them.
void Frame3D(TCanvas* Canvas, TRect& Rect, TColor TopColor, TColor BottomColor, int Width);

// How a panel's bevel is cut: bvLowered and bvRaised draw one-pixel
// (BevelWidth) edges, bvSpace keeps the room blank.
enum TBevelCut { bvNone = 0, bvLowered, bvRaised, bvSpace };

// A container with an optional bevel (BevelOuter, then BevelInner, each
// BevelWidth pixels) and a caption drawn in its middle (Alignment moves it
// to the left or right edge). Children laid out by Align stay inside the
// bevels.
class TPanel : public TCustomControl {
  public:
    explicit TPanel(TComponent* AOwner);
    ~TPanel() override;

    TBevelCut BevelOuter() const { return bevelOuter_; }
    void SetBevelOuter(TBevelCut v);
    TBevelCut BevelInner() const { return bevelInner_; }
    void SetBevelInner(TBevelCut v);
    int BevelWidth() const { return bevelWidth_; }
    void SetBevelWidth(int v);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment a);

  protected:
    void Paint() override;
    void AdjustClientRect(TRect& Rect) const override;

  private:
    int BevelsWidth() const;
    TBevelCut bevelOuter_ = bvRaised;
    TBevelCut bevelInner_ = bvNone;
    int bevelWidth_ = 1;
    TAlignment alignment_ = taCenter;
};
