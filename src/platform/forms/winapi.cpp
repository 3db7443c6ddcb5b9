/*
 * Implements the desktop-style calls over two sources: the TVLFormsCore singleton, which holds key
 * state, the mouse position, timers, the posted queue and the caret, and the application's window
 * backend, which supplies the clock, the bell and the pointer. Where a backend may be absent, the
 * calls test for null and fall back or do nothing. Caret changes follow one order: read the
 * caret's rectangle, alter the state, then pass the old rectangle to CaretChanged.
 */
#include "platform/forms/winapi.h"

#include <chrono>

#include "platform/forms/forms_core.h"
#include "platform/forms/wsbackend.h"

namespace {

// Counts from the first call, when the static start is initialised, so that call returns about 0.
// It serves only while there is no backend clock.
uint64_t SteadyMs() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now() - start)
                                     .count());
}

constexpr uintptr_t kCaretTimerId = 1;
// Only its address matters: no control can share it, so the caret's id 1 stays apart from a
// control's own timer 1.
const int kCaretKey = 0; // address used as the caret blink timer's key

void StartCaretBlink() {
    auto& core = TVLFormsCore::Get();
    core.SetTimer(&kCaretKey, kCaretTimerId, GetCaretBlinkTime(), [] {
        auto& c = TVLFormsCore::Get();
        TRect old = c.CaretFormRect();
        c.caret.BlinkOn = !c.caret.BlinkOn;
        c.CaretChanged(old);
    });
}

} // namespace

uint64_t GetTickCount64() {
    TVLWindowBackend* b = Application->Backend();
    return b ? b->Now() : SteadyMs();
}

uint32_t GetTickCount() {
    // The cast drops the high half, so the value wraps after about 49.7 days; unsigned 32-bit
    // differences stay right across one wrap.
    return static_cast<uint32_t>(GetTickCount64());
}

bool MessageBeep(UINT) {
    if (TVLWindowBackend* b = Application->Backend()) b->Beep();
    return true;
}

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN:
        return Screen->Width();
    case SM_CYSCREEN:
        return Screen->Height();
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CXHSCROLL:
    case SM_CYVSCROLL:
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
        return 17;
    case SM_CYCAPTION:
        return 19;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXEDGE:
    case SM_CYEDGE:
        return 2;
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_CXDRAG:
    case SM_CYDRAG:
        return 4;
    case SM_MOUSEWHEELPRESENT:
        return 1;
    case SM_DIGITIZER:
    case SM_MAXIMUMTOUCHES:
        return 0;
    default:
        return 0;
    }
}

uint32_t GetDoubleClickTime() {
    return 500;
}

int16_t GetKeyState(int vk) {
    if (vk < 0 || vk > 255) return 0;
    const uint8_t s = TVLFormsCore::Get().keyState[vk];
    // A stored 0x81 (down, toggled on) gives 0x8001, which is negative as int16_t, so callers may
    // test for < 0.
    return static_cast<int16_t>(((s & 0x80) ? 0x8000 : 0) | (s & 1));
}

int16_t GetAsyncKeyState(int vk) {
    if (vk < 0 || vk > 255) return 0;
    return (TVLFormsCore::Get().keyState[vk] & 0x80) ? static_cast<int16_t>(0x8000) : 0;
}

bool GetCursorPos(TPoint& p) {
    auto& core = TVLFormsCore::Get();
    // While a form has the mouse, the answer comes from the stored position: origin (100, 50) plus
    // (7, 3) gives (107, 53). The backend is asked only otherwise.
    if (core.mouseForm) {
        TPoint o = core.mouseForm->ClientOrigin();
        p = {o.X + core.mouseFormPos.X, o.Y + core.mouseFormPos.Y};
        return true;
    }
    if (TVLWindowBackend* b = Application->Backend()) return b->GetCursorPos(p);
    p = {};
    return false;
}

bool SetCursorPos(int x, int y) {
    auto& core = TVLFormsCore::Get();
    if (core.mouseForm) {
        TPoint o = core.mouseForm->ClientOrigin();
        // Kept in step so that a GetCursorPos right after this returns the new point. The form
        // stays the same even if the point lies outside it, so the offsets can be negative.
        core.mouseFormPos = {x - o.X, y - o.Y};
    }
    if (TVLWindowBackend* b = Application->Backend()) b->SetCursorPos({x, y});
    return true;
}

uintptr_t SetTimer(TControl* control, uintptr_t id, uint32_t elapse) {
    if (!control) return 0;
    TVLFormsCore::Get().SetTimer(control, id, elapse, [control, id] {
        // The callback holds a plain pointer, so it must check that the control still exists
        // before using it.
        if (TVLFormsCore::Get().Alive(control)) control->Perform(WM_TIMER, id, 0);
    });
    return id;
}

bool KillTimer(TControl* control, uintptr_t id) {
    TVLFormsCore::Get().KillTimer(control, id);
    return true;
}

bool PostMessage(TControl* control, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto& core = TVLFormsCore::Get();
    if (!control || !core.Alive(control)) return false;
    // Only queued here, with a result field of 0; true means accepted, not handled. SendMessage
    // instead runs the handler before returning.
    core.posted.push_back({control, TMessage{msg, wParam, lParam, 0}});
    return true;
}

LRESULT SendMessage(TControl* control, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!control || !TVLFormsCore::Get().Alive(control)) return 0;
    return control->Perform(msg, wParam, lParam);
}

// ---- caret ------------------------------------------------------------------------------

bool CreateCaret(TWinControl* owner, int width, int height) {
    if (!owner) return false;
    auto& core = TVLFormsCore::Get();
    // Must come before the new owner is stored, so the old caret is erased under its own owner and
    // its timer stopped.
    DestroyCaret();
    core.caret.Owner = owner;
    // The position outlives the previous caret; only the size is replaced, with 0 or less becoming
    // 1.
    const TPoint pos = core.caret.Bounds.TopLeft();
    core.caret.Bounds = Bounds(pos.X, pos.Y, width > 0 ? width : 1, height > 0 ? height : 1);
    core.caret.HideLevel = 1;
    core.caret.BlinkOn = true;
    StartCaretBlink();
    return true;
}

bool DestroyCaret() {
    auto& core = TVLFormsCore::Get();
    if (!core.caret.Owner) return false;
    TRect old = core.CaretFormRect();
    TControl* owner = core.caret.Owner;
    // Hidden first, so CaretChanged sees a caret that is no longer shown while Owner is still set.
    core.caret.HideLevel = 1;
    core.CaretChanged(old);
    core.caret.Owner = nullptr;
    (void)owner;
    core.KillTimer(&kCaretKey, kCaretTimerId);
    return true;
}

bool ShowCaret(TWinControl* owner) {
    auto& core = TVLFormsCore::Get();
    if (!core.caret.Owner || (owner && owner != core.caret.Owner)) return false;
    TRect old = core.CaretFormRect();
    // Hides nest: after two HideCaret calls on a visible caret, two ShowCaret calls are needed.
    // Surplus shows stop at 0 and are not saved up.
    if (core.caret.HideLevel > 0) --core.caret.HideLevel;
    core.caret.BlinkOn = true;
    StartCaretBlink();
    core.CaretChanged(old);
    return true;
}

bool HideCaret(TWinControl* owner) {
    auto& core = TVLFormsCore::Get();
    if (!core.caret.Owner || (owner && owner != core.caret.Owner)) return false;
    TRect old = core.CaretFormRect();
    ++core.caret.HideLevel;
    core.CaretChanged(old);
    return true;
}

bool SetCaretPos(int x, int y) {
    auto& core = TVLFormsCore::Get();
    TRect old = core.CaretFormRect();
    TRect& b = core.caret.Bounds;
    b = Bounds(x, y, b.Width(), b.Height());
    // Without a caret the call fails, yet the position is already stored and the next CreateCaret
    // uses it.
    if (!core.caret.Owner) return false;
    // A moved caret shows at once and starts a new blink period.
    core.caret.BlinkOn = true;
    StartCaretBlink();
    core.CaretChanged(old);
    return true;
}

bool GetCaretPos(TPoint& p) {
    p = TVLFormsCore::Get().caret.Bounds.TopLeft();
    return true;
}

uint32_t GetCaretBlinkTime() {
    // This is the time per phase, as the timer flips BlinkOn once per period; a full on-off cycle
    // takes 1060 ms.
    return 530;
}

TVLCaretState GetCaretState() {
    // Returns a copy, so later caret changes do not show in it.
    return TVLFormsCore::Get().caret;
}
