// TTimer: a window-message timer on the UI thread.
//
// While Enabled and with an Interval above 0, OnTimer (when assigned) runs
// every Interval milliseconds from the message loop (in headless mode on the
// virtual clock, only when a test advances it). Changing Interval or Enabled
// restarts the count.
#pragma once

#include <cstdint>

#include "platform/forms/classes.h"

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
