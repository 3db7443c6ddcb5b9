// The desktop services the pack calls directly: tick count, beep, system
// metrics, key and button state, cursor position, window timers, posted
// messages and the caret.
#pragma once

#include <cstdint>

#include "common/geometry.h"
#include "platform/forms/messages.h"

class TControl;
class TWinControl;

// Milliseconds since the framework started (the virtual clock in headless
// mode), wrapping at 2^32 like the desktop's.
uint32_t GetTickCount();
uint64_t GetTickCount64();

constexpr UINT MB_OK = 0x0000;
constexpr UINT MB_ICONHAND = 0x0010;
constexpr UINT MB_ICONQUESTION = 0x0020;
constexpr UINT MB_ICONEXCLAMATION = 0x0030;
constexpr UINT MB_ICONASTERISK = 0x0040;
// Rings the desktop bell (counted in headless mode; see TVLHeadless).
bool MessageBeep(UINT type);

// Edge 2, border 1, scroll bars 17, drag threshold 4, double-click box 4, a
// 1024 x 768 screen in headless mode (the display's size with SDL).
int GetSystemMetrics(int index);
// Milliseconds between the two clicks of a double click (500).
uint32_t GetDoubleClickTime();

// High bit set while the key (or mouse button VK_LBUTTON...) is down; bit 0
// toggles with each press, as the desktop's GetKeyState.
int16_t GetKeyState(int vk);
int16_t GetAsyncKeyState(int vk);
// The mouse position in screen coordinates.
bool GetCursorPos(TPoint& p);
// Moves the mouse pointer (headless: the virtual pointer).
bool SetCursorPos(int x, int y);

// Window timers: WM_TIMER with wParam = id goes to the control every
// `elapse` milliseconds. Setting an existing id again restarts it.
uintptr_t SetTimer(TControl* control, uintptr_t id, uint32_t elapse);
bool KillTimer(TControl* control, uintptr_t id);

// Queues a message for the control; it is delivered from the message loop.
// Pending messages of a destroyed control are dropped.
bool PostMessage(TControl* control, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(TControl* control, UINT msg, WPARAM wParam, LPARAM lParam);

// The caret: one per program, owned by a windowed control. It blinks every
// GetCaretBlinkTime() milliseconds while shown, and is destroyed when its
// owner loses the focus. Positions are in the owner's client coordinates.
bool CreateCaret(TWinControl* owner, int width, int height);
bool DestroyCaret();
bool ShowCaret(TWinControl* owner);
bool HideCaret(TWinControl* owner);
bool SetCaretPos(int x, int y);
bool GetCaretPos(TPoint& p);
uint32_t GetCaretBlinkTime();

// The caret's state, for painting and tests.
struct TVLCaretState {
    TWinControl* Owner = nullptr; // nullptr: no caret
    TRect Bounds;                 // owner client coordinates
    int HideLevel = 1;            // shown when 0 (CreateCaret leaves it hidden)
    bool BlinkOn = false;         // the blink phase; drawn when shown and on
};
TVLCaretState GetCaretState();
