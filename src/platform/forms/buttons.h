// TButton and TSpeedButton: the push button and the tool-bar button.
//
// TButton is a windowed control that takes the focus; a click, or Enter or
// Space while it has the focus, presses it. Pressing sets the form's
// ModalResult to the button's own (when not mrNone) and raises OnClick.
//
// TSpeedButton is a graphic control (no window, no focus) for tool bars. It
// shows a Glyph (a framework bitmap, drawn centred beside the Caption; its
// bottom-left pixel's colour is transparent) and has three looks: up, pressed
// (while the left button is held on it) and down (latched). Buttons of one
// parent that share a GroupIndex above 0 act as radio buttons: a click
// latches the button and releases the others of its group; a click on the
// latched one releases it only when AllowAllUp is on. With GroupIndex 0 a
// button never stays down. Flat buttons draw their edge only while the mouse
// is over them or they are down. OnClick follows a press and release of the
// left button on the button.
#pragma once

#include <memory>
#include <string>

#include "platform/forms/controls.h"
#include "platform/forms/forms.h"

class TBitmap;

class TButton : public TCustomControl {
  public:
    explicit TButton(TComponent* AOwner);
    ~TButton() override;

    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult r) { modalResult_ = r; }
    // Presses the button as a click does.
    void Click() override;

  protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyPress(char& Key) override;
    void DoEnter() override { Invalidate(); }
    void DoExit() override { Invalidate(); }
    int GetDlgCode() const override { return DLGC_WANTALLKEYS; }

  private:
    TModalResult modalResult_ = mrNone;
    bool pressed_ = false;
    bool tracking_ = false;
};

enum TButtonState { bsUp = 0, bsDisabled, bsDown, bsExclusive };

class TSpeedButton : public TGraphicControl {
  public:
    explicit TSpeedButton(TComponent* AOwner);
    ~TSpeedButton() override;

    // The glyph, never null; empty until a picture is assigned.
    TBitmap* Glyph() const { return glyph_.get(); }
    void SetGlyph(const TBitmap* b);

    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int v);
    bool Down() const { return down_; }
    void SetDown(bool v);
    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool v);
    bool Flat() const { return flat_; }
    void SetFlat(bool v);
    // The look right now: bsDown while pressed, bsExclusive while latched.
    TButtonState State() const { return state_; }
    bool MouseInControl() const { return mouseIn_; }

    // Raises OnClick (a press and release of the left button on it).
    void Click() override;

  protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseEnter() override;
    void MouseLeave() override;
    void EnabledChanged() override;

  private:
    // Releases the other buttons of the group (and shares AllowAllUp).
    void UpdateExclusive();
    void DrawGlyph(TCanvas& c, int x, int y);

    std::unique_ptr<TBitmap> glyph_;
    int groupIndex_ = 0;
    bool down_ = false;
    bool allowAllUp_ = false;
    bool flat_ = false;
    bool dragging_ = false;
    bool mouseIn_ = false;
    TButtonState state_ = bsUp;
};
