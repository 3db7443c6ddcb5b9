// The SDL2 backend: one real top-level window per form. The form's frame
// buffer goes to a streaming texture (dirty rectangles only) and SDL events
// become the framework's input through TVLInput.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <unistd.h>

#include "platform/forms/forms_core.h"
#include "platform/forms/framebuffer.h"
#include "platform/forms/wsbackend.h"
#include "platform/window/backend.h"
#include "platform/window/sdl/sdl_keys.h"
#include "platform/window/touchpan.h"

// Turns each form into an SDL window and feeds SDL's event queue back into the framework. Window
// handles cross the interface as void pointers to TSDLWindow records, which are also indexed by
// SDL window id so that an event can be traced to its form. Output runs from a form's frame buffer
// through Present into a texture and onto the window. Input runs from PumpEvents through Handle,
// which translates each event and calls TVLInput; key codes pass through VLSDLKeycodeToVK and lone
// fingers through the touch pan helper. SDL is started by the backend's constructor and shut down
// by its destructor, so windows must be created and destroyed in between.
void VLClipboardDesktopChanged();

namespace {

// The record behind the void pointer given out by CreateWindow. It owns the SDL window, renderer
// and texture, which DestroyWindow releases, while the form is only referenced.
struct TSDLWindow {
    TCustomForm* form = nullptr;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // Created by the first Present, and again whenever the frame buffer's size no longer equals
    // texW by texH.
    SDL_Texture* texture = nullptr;
    int texW = 0, texH = 0;
    // Where the inverted caret was last put on the texture; empty when none was drawn. The next
    // Present restores this area from the frame buffer.
    TRect lastCaret;
    // True between the GID_BEGIN and GID_END sent for this window.
    bool gestureActive = false;
};

// Window calls and event handling share the id map, the cursor cache and one set of gesture
// values. The gesture values exist once per backend rather than per window, so they describe a
// single running two-finger gesture.
class TSDLBackend : public TVLWindowBackend {
  public:
    TSDLBackend() {
        // Lets the click that activates a window also reach the form as a normal click; by default
        // SDL swallows it.
        SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
        // Stops SDL from taking part in the X11 window manager's ping, which is used to detect
        // programs that do not respond. Like the hint above, it is set before SDL starts so that
        // it holds from the first window on.
        SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_PING, "0");
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_TIMER | SDL_INIT_EVENTS) != 0)
            throw EVLException(std::string("Cannot start the window system: ") + SDL_GetError());
        // Makes Now() count milliseconds from the start of the backend, not from SDL's own start.
        start_ = SDL_GetTicks64();
    }
    ~TSDLBackend() override {
        // Cursors belong to SDL's video system, so they are freed before SDL_Quit shuts it down.
        for (auto& [h, c] : cursors_) SDL_FreeCursor(c);
        SDL_Quit();
    }

    const char* Name() const override { return "sdl"; }
    bool Headless() const override { return false; }
    uint64_t Now() override { return SDL_GetTicks64() - start_; }

    void* CreateWindow(TCustomForm* form) override {
        auto* w = new TSDLWindow();
        w->form = form;
        // The window starts hidden and appears only through ShowWindow.
        Uint32 flags = SDL_WINDOW_HIDDEN;
        if (form->FormBorderStyle() == bsSizeable || form->FormBorderStyle() == bsSizeToolWin)
            flags |= SDL_WINDOW_RESIZABLE;
        // A form with a width or height of 0 still gets a window of at least one pixel each way.
        w->window = SDL_CreateWindow("", form->Left(), form->Top(), std::max(form->Width(), 1),
                                     std::max(form->Height(), 1), flags);
        if (!w->window) {
            delete w;
            throw EVLException(std::string("Cannot create a window: ") + SDL_GetError());
        }
        w->renderer = SDL_CreateRenderer(w->window, -1, 0);
        // Falls back to software rendering if SDL's first choice fails. If this fails too, the
        // renderer stays null and the window still exists, but Present returns without drawing.
        if (!w->renderer) w->renderer = SDL_CreateRenderer(w->window, -1, SDL_RENDERER_SOFTWARE);
        windows_[SDL_GetWindowID(w->window)] = w;
        // A modal window stays above the main window, as a dialog does.
        TCustomForm* main = Application->MainForm();
        // Checked only at creation, so a form has to be marked modal before its window is made.
        // The main form also needs its window by then, as SDL wants both.
        if (form->Modal() && main && main != form && main->NativeWindow())
            SDL_SetWindowModalFor(w->window,
                                  static_cast<TSDLWindow*>(main->NativeWindow())->window);
        return w;
    }

    void DestroyWindow(void* window) override {
        auto* w = static_cast<TSDLWindow*>(window);
        if (!w) return;
        // The id is read from the SDL window, so this has to come before SDL_DestroyWindow. Events
        // still queued for the id then find no form.
        windows_.erase(SDL_GetWindowID(w->window));
        // Drops what the pan helper holds for this form before its window goes away.
        touchPan_.Forget(w->form);
        // The texture goes before the renderer: destroying a renderer frees its textures, so the
        // reverse order would free this one twice.
        if (w->texture) SDL_DestroyTexture(w->texture);
        if (w->renderer) SDL_DestroyRenderer(w->renderer);
        SDL_DestroyWindow(w->window);
        delete w;
    }

    void SetWindowTitle(void* window, const std::string& utf8) override {
        SDL_SetWindowTitle(static_cast<TSDLWindow*>(window)->window, utf8.c_str());
    }

    void SetWindowBounds(void* window, int x, int y, int width, int height) override {
        auto* w = static_cast<TSDLWindow*>(window);
        SDL_SetWindowPosition(w->window, x, y);
        int cw = 0, ch = 0;
        SDL_GetWindowSize(w->window, &cw, &ch);
        // Skips the size request when nothing changes, as for a plain move. The comparison uses
        // the requested size, the call a size of at least 1 by 1.
        if (cw != width || ch != height)
            SDL_SetWindowSize(w->window, std::max(width, 1), std::max(height, 1));
    }

    void ShowWindow(void* window, bool show) override {
        auto* w = static_cast<TSDLWindow*>(window);
        if (show)
            SDL_ShowWindow(w->window);
        else
            SDL_HideWindow(w->window);
    }

    // Uploads the changed part of the frame buffer, overlays the caret, then draws the whole
    // texture to the window. The frame buffer never contains the caret, so moving or hiding it
    // needs no repaint of the form.
    void Present(void* window, TVLFrameBuffer& frame, const TRect& caret) override {
        auto* w = static_cast<TSDLWindow*>(window);
        if (!w->renderer || frame.Width() <= 0 || frame.Height() <= 0) return;
        TRect dirty = frame.Dirty();
        if (!w->texture || w->texW != frame.Width() || w->texH != frame.Height()) {
            if (w->texture) SDL_DestroyTexture(w->texture);
            w->texture =
                SDL_CreateTexture(w->renderer, SDL_PIXELFORMAT_ARGB8888,
                                  SDL_TEXTUREACCESS_STREAMING, frame.Width(), frame.Height());
            w->texW = frame.Width();
            w->texH = frame.Height();
            // A new texture has undefined contents, so everything is uploaded whatever the dirty
            // rectangle says.
            dirty = frame.Bounds();
        }
        if (!w->texture) return;
        // The caret is drawn inverted over the texture only; where it was
        // last time is uploaded again from the buffer.
        UnionRect(dirty, dirty, w->lastCaret);
        // Clips to the buffer, since the old caret area may lie outside it after the form has
        // shrunk.
        IntersectRect(dirty, dirty, frame.Bounds());
        if (!dirty.IsEmpty()) {
            SDL_Rect r{dirty.Left, dirty.Top, dirty.Width(), dirty.Height()};
            // Row() gives the start of the line and Left moves along it in pixels, while the
            // stride tells SDL how far apart the buffer's lines are. Only the rectangle is read,
            // with no copy in between.
            SDL_UpdateTexture(w->texture, &r, frame.Row(dirty.Top) + dirty.Left, frame.Stride());
        }
        TRect c;
        w->lastCaret = TRect{};
        if (IntersectRect(c, caret, frame.Bounds())) {
            // Holds just the caret's pixels, packed without gaps. For a caret 2 wide at (10, 5),
            // pixel (11, 6) lands at index 1 * 2 + 1 = 3. Inverting flips the alpha byte as well,
            // so it is forced back to opaque: 0xFF102030 becomes 0xFFEFDFCF.
            std::vector<uint32_t> inv(static_cast<size_t>(c.Width()) *
                                      static_cast<size_t>(c.Height()));
            for (int y = c.Top; y < c.Bottom; ++y)
                for (int x = c.Left; x < c.Right; ++x)
                    inv[static_cast<size_t>((y - c.Top) * c.Width() + (x - c.Left))] =
                        ~frame.Row(y)[x] | 0xFF000000u;
            SDL_Rect r{c.Left, c.Top, c.Width(), c.Height()};
            SDL_UpdateTexture(w->texture, &r, inv.data(), c.Width() * 4);
            w->lastCaret = c;
        }
        SDL_RenderCopy(w->renderer, w->texture, nullptr, nullptr);
        SDL_RenderPresent(w->renderer);
    }

    // Converts a cursor's pixels to an SDL cursor on first use and keeps it in cursors_ for later
    // calls. A null handle, or a failed conversion, leaves the current cursor in place; a failure
    // is not cached, so the next call tries again.
    void SetCursor(HCURSOR cursor) override {
        if (!cursor) return;
        auto it = cursors_.find(cursor);
        SDL_Cursor* c = it == cursors_.end() ? nullptr : it->second;
        if (!c) {
            // The surface borrows the pixel array instead of copying it, and SDL's signature takes
            // a non-const pointer, hence the cast. The SDL cursor keeps its own copy, so the
            // surface can be freed right after.
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(
                const_cast<uint32_t*>(cursor->Pixels.data()), cursor->Width, cursor->Height, 32,
                cursor->Width * 4, SDL_PIXELFORMAT_ARGB8888);
            if (s) {
                c = SDL_CreateColorCursor(s, cursor->HotX, cursor->HotY);
                SDL_FreeSurface(s);
            }
            if (!c) return;
            cursors_[cursor] = c;
        }
        SDL_SetCursor(c);
    }

    // SDL's capture is not tied to a given window, so the handle is ignored.
    void CaptureMouse(void*, bool capture) override {
        SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
    }

    void SetTextInput(bool on) override {
        if (on)
            SDL_StartTextInput();
        else
            SDL_StopTextInput();
    }

    // With a positive timeout it sleeps until the first event, then drains whatever else is
    // queued; with zero or less it only drains. The result tells whether at least one event was
    // handled.
    bool PumpEvents(int timeoutMs) override {
        SDL_Event e;
        bool any = false;
        if (timeoutMs > 0) {
            if (!SDL_WaitEventTimeout(&e, timeoutMs)) return false;
            Handle(e);
            any = true;
        }
        while (SDL_PollEvent(&e)) {
            Handle(e);
            any = true;
        }
        return any;
    }

    bool SetClipboardText(const std::string& utf8) override {
        return SDL_SetClipboardText(utf8.c_str()) == 0;
    }
    // Leaves utf8 untouched when it returns false, which includes a clipboard without text. The
    // string SDL returns belongs to the caller and must go back through SDL_free.
    bool GetClipboardText(std::string& utf8) override {
        if (!SDL_HasClipboardText()) return false;
        char* t = SDL_GetClipboardText();
        if (!t) return false;
        utf8 = t;
        SDL_free(t);
        return true;
    }
    void Beep() override {
        // Rings the terminal bell only if stderr is a terminal, so a redirected log gets no
        // control characters.
        if (isatty(2)) std::fputc('\a', stderr);
    }
    // Reports the first display only, or 1024 by 768 if SDL cannot tell.
    TSize ScreenSize() override {
        SDL_DisplayMode m;
        if (SDL_GetDesktopDisplayMode(0, &m) == 0) return {m.w, m.h};
        return {1024, 768};
    }
    bool GetCursorPos(TPoint& p) override {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        p = {x, y};
        return true;
    }
    void SetCursorPos(TPoint p) override { SDL_WarpMouseGlobal(p.X, p.Y); }

  private:
    // Gives null for an unknown id, such as that of an event queued before its window was
    // destroyed.
    TCustomForm* FormOf(Uint32 windowID) {
        auto it = windows_.find(windowID);
        return it == windows_.end() ? nullptr : it->second->form;
    }
    TSDLWindow* WindowOf(Uint32 windowID) {
        auto it = windows_.find(windowID);
        return it == windows_.end() ? nullptr : it->second;
    }

    // Translates one SDL event into TVLInput calls. Event types and window events not listed are
    // ignored.
    void Handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_MOUSEMOTION:
            // SDL also invents mouse events from touches, marked SDL_TOUCH_MOUSEID. They are
            // dropped because the same fingers arrive as finger events; otherwise one touch would
            // both pan and move the mouse.
            if (e.motion.which == SDL_TOUCH_MOUSEID) break;
            TVLInput::MouseMove(FormOf(e.motion.windowID), e.motion.x, e.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            if (e.button.which == SDL_TOUCH_MOUSEID) break;
            TMouseButton b;
            if (e.button.button == SDL_BUTTON_LEFT)
                b = mbLeft;
            else if (e.button.button == SDL_BUTTON_RIGHT)
                b = mbRight;
            else if (e.button.button == SDL_BUTTON_MIDDLE)
                b = mbMiddle;
            else
                break;
            TCustomForm* f = FormOf(e.button.windowID);
            const bool down = e.type == SDL_MOUSEBUTTONDOWN;
            // Keep receiving the mouse outside the window while a button is held.
            if (TSDLWindow* w = WindowOf(e.button.windowID)) CaptureMouse(w, down);
            TVLInput::MouseButton(f, b, down, e.button.x, e.button.y, e.button.clicks);
            break;
        }
        case SDL_MOUSEWHEEL: {
            TCustomForm* f = FormOf(e.wheel.windowID);
            if (!f) break;
            // The wheel event carries the pointer position in the window.
            const int x = e.wheel.mouseX, y = e.wheel.mouseY;
            int dy = e.wheel.y, dx = e.wheel.x;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                dy = -dy;
                dx = -dx;
            }
            // One notch is 120 framework units; up (away from the user) is
            // positive, as X11 reports it.
            if (dy) TVLInput::MouseWheel(f, dy * WHEEL_DELTA, false, x, y);
            if (dx) TVLInput::MouseWheel(f, dx * WHEEL_DELTA, true, x, y);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            bool ext = false;
            const uint16_t vk = VLSDLKeycodeToVK(e.key.keysym.sym, ext);
            if (!vk) break;
            TVLInput::Key(FormOf(e.key.windowID), vk, e.type == SDL_KEYDOWN, e.key.repeat != 0,
                          static_cast<int>(e.key.keysym.scancode), ext);
            break;
        }
        case SDL_TEXTINPUT:
            TVLInput::Text(FormOf(e.text.windowID), e.text.text);
            break;
        case SDL_WINDOWEVENT: {
            TCustomForm* f = FormOf(e.window.windowID);
            if (!f) break;
            switch (e.window.event) {
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                TVLInput::FocusWindow(f, true);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                TVLInput::FocusWindow(f, false);
                break;
            case SDL_WINDOWEVENT_CLOSE:
                TVLInput::CloseRequest(f);
                break;
            case SDL_WINDOWEVENT_EXPOSED:
                if (f->FrameBuffer()) f->FrameBuffer()->AddDirty(f->FrameBuffer()->Bounds());
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
                TVLInput::Resized(f, e.window.data1, e.window.data2);
                break;
            case SDL_WINDOWEVENT_MOVED:
                TVLInput::Moved(f, e.window.data1, e.window.data2);
                break;
            case SDL_WINDOWEVENT_LEAVE:
                TVLInput::MouseLeaveWindow(f);
                break;
            default:
                break;
            }
            break;
        }
        case SDL_CLIPBOARDUPDATE:
            VLClipboardDesktopChanged();
            break;
        case SDL_MULTIGESTURE: {
            // Two fingers: SDL reports distance, angle and centre changes in
            // one event; the framework's gesture layer expects one gesture
            // at a time (zoom, rotate or pan), each opened with GF_BEGIN and
            // closed with GF_END, between GID_BEGIN and GID_END.
            TSDLWindow* w = nullptr;
            for (auto& [id, win] : windows_)
                if (SDL_GetWindowFlags(win->window) & SDL_WINDOW_INPUT_FOCUS) w = win;
            if (!w) break;
            int ww = 0, wh = 0;
            SDL_GetWindowSize(w->window, &ww, &wh);
            const int x = static_cast<int>(e.mgesture.x * static_cast<float>(ww));
            const int y = static_cast<int>(e.mgesture.y * static_cast<float>(wh));
            if (!w->gestureActive) {
                w->gestureActive = true;
                gestureDistance_ = 100.0;
                gestureAngle_ = 0;
                gestureKind_ = 0;
                TVLInput::Gesture(w->form, GID_BEGIN, GF_BEGIN, x, y, 0);
            }
            gestureDistance_ += static_cast<double>(e.mgesture.dDist) * ww;
            gestureAngle_ += e.mgesture.dTheta;
            int kind = GID_PAN;
            if (std::abs(e.mgesture.dTheta) > 0.002f)
                kind = GID_ROTATE;
            else if (std::abs(e.mgesture.dDist) > 0.0005f)
                kind = GID_ZOOM;
            if (gestureKind_ != 0 && kind != gestureKind_)
                TVLInput::Gesture(w->form, gestureKind_, GF_END, x, y,
                                  GestureArgument(gestureKind_));
            const int flags = kind != gestureKind_ ? GF_BEGIN : 0;
            gestureKind_ = kind;
            TVLInput::Gesture(w->form, kind, flags, x, y, GestureArgument(kind));
            break;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
            OneFinger(e);
            break;
        case SDL_FINGERUP:
            OneFinger(e);
            for (auto& [id, win] : windows_)
                if (win->gestureActive) {
                    win->gestureActive = false;
                    if (gestureKind_ != 0)
                        TVLInput::Gesture(win->form, gestureKind_, GF_END, 0, 0,
                                          GestureArgument(gestureKind_));
                    TVLInput::Gesture(win->form, GID_END, GF_END, 0, 0, 0);
                }
            gestureKind_ = 0;
            break;
        case SDL_QUIT:
            if (TCustomForm* m = Application->MainForm())
                TVLInput::CloseRequest(m);
            else
                Application->Terminate();
            break;
        default:
            break;
        }
    }

    // One finger of a touch screen pans (two fingers arrive as
    // SDL_MULTIGESTURE). Fingers the mouse emulates carry SDL_MOUSE_TOUCHID;
    // they and windows without a touch device are left alone.
    void OneFinger(const SDL_Event& e) {
        const SDL_TouchFingerEvent& t = e.tfinger;
        if (t.touchId == SDL_MOUSE_TOUCHID || SDL_GetNumTouchDevices() <= 0) return;
        TSDLWindow* w = WindowOf(t.windowID);
        if (!w) {
            for (auto& [id, win] : windows_)
                if (SDL_GetWindowFlags(win->window) & SDL_WINDOW_INPUT_FOCUS) w = win;
        }
        if (!w) return;
        int ww = 0, wh = 0;
        SDL_GetWindowSize(w->window, &ww, &wh);
        const int x = static_cast<int>(t.x * static_cast<float>(ww));
        const int y = static_cast<int>(t.y * static_cast<float>(wh));
        if (e.type == SDL_FINGERDOWN)
            touchPan_.Down(w->form, t.fingerId, x, y);
        else if (e.type == SDL_FINGERMOTION)
            touchPan_.Move(w->form, t.fingerId, x, y);
        else
            touchPan_.Up(w->form, t.fingerId, x, y);
    }

    Uint64 start_ = 0;
    TVLTouchPan touchPan_;
    std::map<Uint32, TSDLWindow*> windows_;
    std::map<HCURSOR, SDL_Cursor*> cursors_;
    // The packed gesture argument: the finger distance in pixels for a zoom,
    // the angle as (angle + 2 pi) / 4 pi * 65535 for a rotation.
    uint64_t GestureArgument(int kind) const {
        if (kind == GID_ROTATE) {
            const double a = (gestureAngle_ + 2 * M_PI) / (4 * M_PI) * 65535.0;
            return static_cast<uint64_t>(std::clamp(a, 0.0, 65535.0));
        }
        return static_cast<uint64_t>(std::max(gestureDistance_, 1.0));
    }

    double gestureDistance_ = 0;
    double gestureAngle_ = 0;
    int gestureKind_ = 0;
};

} // namespace

uint16_t VLSDLKeycodeToVK(int32_t k, bool& extended) {
    extended = false;
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint16_t>('A' + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint16_t>('0' + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return static_cast<uint16_t>(VK_F1 + (k - SDLK_F1));
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9)
        return static_cast<uint16_t>(VK_NUMPAD0 + 1 + (k - SDLK_KP_1));
    switch (k) {
    case SDLK_KP_0:
        return VK_NUMPAD0;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_RETURN:
        return VK_RETURN;
    case SDLK_KP_ENTER:
        extended = true;
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_PAGEUP:
        extended = true;
        return VK_PRIOR;
    case SDLK_PAGEDOWN:
        extended = true;
        return VK_NEXT;
    case SDLK_END:
        extended = true;
        return VK_END;
    case SDLK_HOME:
        extended = true;
        return VK_HOME;
    case SDLK_LEFT:
        extended = true;
        return VK_LEFT;
    case SDLK_UP:
        extended = true;
        return VK_UP;
    case SDLK_RIGHT:
        extended = true;
        return VK_RIGHT;
    case SDLK_DOWN:
        extended = true;
        return VK_DOWN;
    case SDLK_INSERT:
        extended = true;
        return VK_INSERT;
    case SDLK_DELETE:
        extended = true;
        return VK_DELETE;
    case SDLK_LSHIFT:
        return VK_LSHIFT;
    case SDLK_RSHIFT:
        return VK_RSHIFT;
    case SDLK_LCTRL:
        return VK_LCONTROL;
    case SDLK_RCTRL:
        extended = true;
        return VK_RCONTROL;
    case SDLK_LALT:
        return VK_LMENU;
    case SDLK_RALT:
        extended = true;
        return VK_RMENU;
    case SDLK_LGUI:
        extended = true;
        return VK_LWIN;
    case SDLK_RGUI:
        extended = true;
        return VK_RWIN;
    case SDLK_APPLICATION:
        extended = true;
        return VK_APPS;
    case SDLK_PAUSE:
        return VK_PAUSE;
    case SDLK_CAPSLOCK:
        return VK_CAPITAL;
    case SDLK_NUMLOCKCLEAR:
        return VK_NUMLOCK;
    case SDLK_SCROLLLOCK:
        return VK_SCROLL;
    case SDLK_PRINTSCREEN:
        return VK_SNAPSHOT;
    case SDLK_KP_MULTIPLY:
        return VK_MULTIPLY;
    case SDLK_KP_PLUS:
        return VK_ADD;
    case SDLK_KP_MINUS:
        return VK_SUBTRACT;
    case SDLK_KP_PERIOD:
        return VK_DECIMAL;
    case SDLK_KP_DIVIDE:
        extended = true;
        return VK_DIVIDE;
    case SDLK_SEMICOLON:
        return VK_OEM_1;
    case SDLK_EQUALS:
        return VK_OEM_PLUS;
    case SDLK_COMMA:
        return VK_OEM_COMMA;
    case SDLK_MINUS:
        return VK_OEM_MINUS;
    case SDLK_PERIOD:
        return VK_OEM_PERIOD;
    case SDLK_SLASH:
        return VK_OEM_2;
    case SDLK_BACKQUOTE:
        return VK_OEM_3;
    case SDLK_LEFTBRACKET:
        return VK_OEM_4;
    case SDLK_BACKSLASH:
        return VK_OEM_5;
    case SDLK_RIGHTBRACKET:
        return VK_OEM_6;
    case SDLK_QUOTE:
        return VK_OEM_7;
    default:
        return 0;
    }
}

std::unique_ptr<TVLWindowBackend> VLCreateSDLBackend() {
    return std::make_unique<TSDLBackend>();
}
