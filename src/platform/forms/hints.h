// THintWindow: the small pop-up that shows a control's Hint.
//
// The hint window is a child of the form the mouse is on, placed above every
// other control below the pointer and kept inside the form's client area, so
// it needs no window of its own and is painted and presented like any
// control; it takes no input (the mouse reaches what lies under it). The
// application owns the timing (TApplication::HintPause and HintHidePause on
// the framework's timers, so the virtual clock of the headless backend drives
// it in tests); one hint window exists at a time.
#pragma once

#include <string>

#include "platform/forms/controls.h"

class THintWindow : public TCustomControl {
  public:
    explicit THintWindow(TComponent* AOwner);
    ~THintWindow() override;

    // The size the text needs (one line, a 1-pixel frame and a margin).
    TRect CalcHintRect(const std::string& text);
    // Shows the text at a point of the parent's client area, moved left and
    // up as far as needed to stay inside it.
    void ActivateHint(TPoint at, const std::string& text);
    // The control whose hint is shown.
    TControl* HintControl() const { return control_; }

  protected:
    void Paint() override;

  private:
    friend class TVLHintManager;
    TControl* control_ = nullptr;
};

// Called by the controls' message handling (internal to the framework).
void VLHintMouseEnter(TControl* c);
void VLHintMouseLeave(TControl* c);
// A button press (or a hidden or freed control) ends the shown hint.
void VLHintCancel();
