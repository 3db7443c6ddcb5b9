#include "platform/forms/extctrls.h"

#include "platform/forms/forms_core.h"

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    UpdateTimer();
}

TTimer::~TTimer() {
    TVLFormsCore::Get().KillTimers(this);
}

void TTimer::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    UpdateTimer();
}

void TTimer::SetInterval(uint32_t ms) {
    if (ms == interval_) return;
    interval_ = ms;
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    auto& core = TVLFormsCore::Get();
    core.KillTimers(this);
    // A timer of a component being designed never runs.
    if (!enabled_ || interval_ == 0 || ComponentState().Contains(csDesigning)) return;
    core.SetTimer(this, 1, interval_, [this] { Timer(); });
}

void TTimer::Timer() {
    if (OnTimer) OnTimer(this);
}
