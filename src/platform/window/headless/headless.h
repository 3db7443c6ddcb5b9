// TVLHeadless: the test driver of the headless window backend.
//
// Every call goes through the same routing as real input (hit testing,
// capture, focus, drag and drop, double clicks), then handles what is pending
// (posted messages, paints) before it returns, so a test sees the result at
// once and never waits. Time stands still unless a test advances it: timers
// (TTimer, SetTimer, caret blink, scroll-bar auto-repeat) fire only inside
// AdvanceTime, in due order.
//
// Positions are client coordinates of the control given (converted to the
// form's client coordinates before routing, so whatever lies on top at that
// point receives the event, as with a real mouse). Use() installs the
// headless backend in Application if VL_BACKEND did not already, and is
// called by every function here.
//
// Typical test:
//   TVLHeadless::Use();
//   auto* form = new TForm(nullptr); ... form->Show();
//   TVLHeadless::Click(button, 5, 5);
//   TVLHeadless::AdvanceTime(100);
//   EXPECT_EQ(TVLHeadless::PixelAt(form, 10, 10), clRed);
//   delete form;
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/forms.h"

class TVLHeadless {
  public:
    // Makes sure Application runs on the headless backend.
    static void Use();
    static bool Active();

    // ---- mouse (x, y in the client coordinates of `c`) ----
    static void MouseMove(TControl* c, int x, int y);
    static void MouseDown(TControl* c, TMouseButton b, int x, int y);
    static void MouseUp(TControl* c, TMouseButton b, int x, int y);
    // Move, press and release at one point.
    static void Click(TControl* c, int x, int y, TMouseButton b = mbLeft);
    // Two clicks within the double-click time (the clock does not advance).
    static void DoubleClick(TControl* c, int x, int y, TMouseButton b = mbLeft);
    // Press at `from`, move in `steps` even steps to `to` (client coordinates
    // of `target`), release there unless `release` is false.
    static void Drag(TControl* source, TPoint from, TControl* target, TPoint to, int steps = 4,
                     bool release = true);
    // Wheel notches: delta 120 per notch, positive away from the user.
    static void Wheel(TControl* c, int delta, int x, int y);
    static void HWheel(TControl* c, int delta, int x, int y);
    // Moves the pointer out of every window (mouse-leave).
    static void MouseLeave(TCustomForm* form);
    // A touch gesture message (GID_*, GF_* flags, the packed argument) at a
    // client point of `c`, as the desktop's gesture engine would send it.
    static void Gesture(TControl* c, int gestureId, int flags, int x, int y, uint64_t arguments);
    // Fingers on a touch screen (any id but the mouse's): one finger alone
    // pans as the desktop's gesture engine does, with the messages above;
    // a second finger ends that pan.
    static void FingerDown(TControl* c, int64_t finger, int x, int y);
    static void FingerMove(TControl* c, int64_t finger, int x, int y);
    static void FingerUp(TControl* c, int64_t finger, int x, int y);

    // ---- keyboard (to the focused form) ----
    // Modifiers are pressed and released around the key: Shift, Ctrl, Alt.
    static void KeyDown(uint16_t vk, TShiftState shift = {});
    static void KeyUp(uint16_t vk, TShiftState shift = {});
    // Down (with KeyPress for keys that make a character: letters, digits,
    // space, Enter 13, Backspace 8, Tab 9, Esc 27, Ctrl+letter 1..26), up.
    static void PressKey(uint16_t vk, TShiftState shift = {});
    // Auto-repeat: `count` downs (the later ones with the previous-state bit
    // set and repeat count 1), then one up.
    static void HoldKey(uint16_t vk, int count, TShiftState shift = {});
    // Types UTF-8 text as the desktop's text input does: one WM_CHAR per
    // UTF-16 unit (8-bit KeyPress handlers get the Windows-1252 byte, and
    // nothing for characters the code page lacks).
    static void TypeText(const std::string& utf8);
    // Modifier keys held outside of PressKey (GetKeyState, shift states).
    static void SetModifiers(TShiftState shift);

    // ---- input for modal windows ----
    // A modal loop (ShowModal, a dialog's Execute) runs inside the call that
    // opened it, so a test queues the input it should see beforehand: each
    // queued step runs, in order, once a modal window is showing, one step
    // per round of that window's message loop. A loop whose queue is empty
    // ends with its default answer as before.
    static void QueueModal(std::function<void()> step);
    static void QueueModalKey(uint16_t vk, TShiftState shift = {});
    static void QueueModalText(const std::string& utf8);
    static size_t ModalQueueSize();
    static void ClearModalQueue();

    // ---- time ----
    // Advances the virtual clock by ms, firing due timers in order (each at
    // its due time) and handling what they post and paint.
    static void AdvanceTime(uint32_t ms);
    static uint64_t Now();
    // Handles everything pending without advancing time.
    static void ProcessMessages();

    // ---- output ----
    // The form's frame buffer after pending paints.
    static TVLFrameBuffer* FrameBuffer(TCustomForm* form);
    // Pixel (TColor 0x00BBGGRR) at a client point of `c`, after pending paints.
    static TColor PixelAt(TControl* c, int x, int y);
    // The cursor currently shown (an id of Screen's cursor table).
    static TCursor CurrentCursor();
    static int BeepCount();
    // Text on the headless desktop clipboard (what a desktop program would
    // paste), and text placed there by "another program".
    static std::string DesktopClipboardText();
    static void SetDesktopClipboardText(const std::string& utf8);

    // Modal windows (error boxes, messages, dialogs) shown while no dialog
    // hook answers them are closed at once with their default button and
    // recorded here: "caption: text" per window, oldest first.
    static const std::vector<std::string>& ModalLog();
    static void ClearModalLog();
};
