// The window-system backend behind the framework, and the entry points
// through which a backend delivers input.
//
// The framework never talks to SDL or to the headless store directly: it
// asks a TVLWindowBackend for windows, presentation, cursors, the desktop
// clipboard and the clock. A backend turns its events into calls of
// TVLInput, which does the framework's routing (capture, hit testing, focus,
// drag and drop, double clicks, key translation). Positions given to TVLInput
// are in the form's client coordinates.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/geometry.h"
#include "platform/forms/controls.h"
#include "platform/forms/forms.h"

class TVLFrameBuffer;

class TVLWindowBackend {
  public:
    virtual ~TVLWindowBackend() = default;
    virtual const char* Name() const = 0;
    virtual bool Headless() const = 0;

    // Milliseconds on the backend's clock (virtual in headless mode).
    virtual uint64_t Now() = 0;

    // Native windows (opaque handles).
    virtual void* CreateWindow(TCustomForm* form) = 0;
    virtual void DestroyWindow(void* window) = 0;
    virtual void SetWindowTitle(void* window, const std::string& utf8) = 0;
    // Screen position of the client area and its size.
    virtual void SetWindowBounds(void* window, int x, int y, int width, int height) = 0;
    virtual void ShowWindow(void* window, bool show) = 0;
    // Shows the frame buffer's dirty rectangle; caret (empty when none) is
    // drawn inverted over it without touching the buffer.
    virtual void Present(void* window, TVLFrameBuffer& frame, const TRect& caret) = 0;
    virtual void SetCursor(HCURSOR cursor) = 0;
    virtual void CaptureMouse(void* window, bool capture) = 0;
    virtual void SetTextInput(bool on) = 0;

    // Waits up to timeoutMs (0: not at all) for events and delivers every
    // pending one through TVLInput. Returns true when something arrived.
    virtual bool PumpEvents(int timeoutMs) = 0;
    // Whether input is waiting for a modal loop (the headless backend's
    // scripted input); a modal loop with nobody to answer it runs on while
    // there is some.
    virtual bool ModalInputQueued() { return false; }

    virtual bool SetClipboardText(const std::string& utf8) = 0;
    virtual bool GetClipboardText(std::string& utf8) = 0;
    virtual void Beep() = 0;
    virtual TSize ScreenSize() = 0;
    virtual bool GetCursorPos(TPoint& p) = 0;
    virtual void SetCursorPos(TPoint p) = 0;
};

// Chooses the backend: VL_BACKEND=headless gives the headless one, anything
// else SDL. Defined by the window library.
std::unique_ptr<TVLWindowBackend> VLCreateWindowBackend();

// Input entry points for backends (and the headless test API).
class TVLInput {
  public:
    static void MouseMove(TCustomForm* form, int x, int y);
    // clicks: 1 for a plain press, 2 for the second press of a double click
    // (the backend may pass 1 and let the framework detect it: clicks 0).
    static void MouseButton(TCustomForm* form, TMouseButton button, bool down, int x, int y,
                            int clicks = 0);
    // delta in framework units (120 per notch); positive is away from the
    // user (vertical) or to the right (horizontal).
    static void MouseWheel(TCustomForm* form, int delta, bool horizontal, int x, int y);
    static void MouseLeaveWindow(TCustomForm* form);
    // vk: virtual-key code; repeat true for auto-repeated downs.
    static void Key(TCustomForm* form, uint16_t vk, bool down, bool repeat, int scanCode = 0,
                    bool extended = false);
    // Characters typed (UTF-8), converted once to UTF-16 and delivered as
    // WM_CHAR, one UTF-16 unit each (KeyPressW; 8-bit handlers see the
    // Windows-1252 byte of the characters the code page holds).
    static void Text(TCustomForm* form, const std::string& utf8);
    static void FocusWindow(TCustomForm* form, bool focused);
    static void CloseRequest(TCustomForm* form);
    // The whole client area needs repainting (exposed or resized by the
    // desktop).
    static void Exposed(TCustomForm* form);
    static void Resized(TCustomForm* form, int width, int height);
    static void Moved(TCustomForm* form, int x, int y);
    // Touch input for the gesture layer: a WM_GESTURE message to the
    // windowed control under (x, y); from GID_BEGIN to GID_END every message
    // goes to the control the gesture began on. GetGestureInfo reads its
    // record. gestureId GID_*, flags GF_*, arguments as the desktop packs
    // them.
    static void Gesture(TCustomForm* form, int gestureId, int flags, int x, int y,
                        uint64_t arguments);
    // Current modifier state as the framework sees it.
    static TShiftState ShiftState();
};

// Modal windows that ran with nobody to answer them (headless mode, no dialog
// hook): "description" per window, oldest first.
std::vector<std::string>& VLModalLog();
