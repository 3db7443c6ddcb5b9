// The SDL backend under SDL's dummy video driver: key codes, and SDL events
// turned into the framework's input for a form.
#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "forms_fixture.h"
#include "platform/forms/framebuffer.h"
#include "platform/window/backend.h"
#include "platform/window/sdl/sdl_keys.h"

TEST(SDLKeys, KeycodesMapToVirtualKeys) {
    struct Case {
        int32_t sdl;
        uint16_t vk;
        bool extended;
    };
    // Letters map to the upper-case code although SDL's keycodes are lower-case. The extended flag
    // tells apart keys that share a code: both Enter keys give VK_RETURN, and only the keypad one
    // sets it.
    const Case cases[] = {
        {SDLK_BACKSPACE, VK_BACK, false},
        {SDLK_TAB, VK_TAB, false},
        {SDLK_RETURN, VK_RETURN, false},
        {SDLK_KP_ENTER, VK_RETURN, true},
        {SDLK_ESCAPE, VK_ESCAPE, false},
        {SDLK_SPACE, VK_SPACE, false},
        {SDLK_PAGEUP, VK_PRIOR, true},
        {SDLK_PAGEDOWN, VK_NEXT, true},
        {SDLK_END, VK_END, true},
        {SDLK_HOME, VK_HOME, true},
        {SDLK_LEFT, VK_LEFT, true},
        {SDLK_UP, VK_UP, true},
        {SDLK_RIGHT, VK_RIGHT, true},
        {SDLK_DOWN, VK_DOWN, true},
        {SDLK_INSERT, VK_INSERT, true},
        {SDLK_DELETE, VK_DELETE, true},
        {SDLK_F1, VK_F1, false},
        {SDLK_F2, VK_F2, false},
        {SDLK_F12, VK_F12, false},
        {SDLK_a, 'A', false},
        {SDLK_z, 'Z', false},
        {SDLK_0, '0', false},
        {SDLK_9, '9', false},
        {SDLK_LSHIFT, VK_LSHIFT, false},
        {SDLK_RCTRL, VK_RCONTROL, true},
        {SDLK_LALT, VK_LMENU, false},
        {SDLK_KP_5, VK_NUMPAD0 + 5, false},
        {SDLK_MINUS, VK_OEM_MINUS, false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so a mapping that forgets to write the
        // flag fails.
        bool ext = !c.extended;
        EXPECT_EQ(VLSDLKeycodeToVK(c.sdl, ext), c.vk) << SDL_GetKeyName(c.sdl);
        EXPECT_EQ(ext, c.extended) << SDL_GetKeyName(c.sdl);
    }
    bool ext = false;
    // A key without a mapping yields 0.
    EXPECT_EQ(VLSDLKeycodeToVK(SDLK_MUTE, ext), 0);
}

namespace {

// Runs a real SDL backend next to the headless one: SDL events are pushed at the SDL window, and
// their effect is read from a probe on the same form.
class SDLBackendTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        // Must be set before the backend is created, because SDL picks its video driver when video
        // starts.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        try {
            sdl = VLCreateSDLBackend();
        } catch (const std::exception& e) {
            // Skipping returns from SetUp at once, but TearDown still runs; the null defaults of
            // sdl and window are what its check relies on.
            GTEST_SKIP() << "SDL cannot start here: " << e.what();
        }
        probe = Add<TProbe>(10, 10, 100, 100);
        form->Show(); // on the headless backend; the SDL window stands beside it
        window = sdl->CreateWindow(form);
        // The window just made is the newest one SDL knows.
        for (Uint32 id = 1; id < 256; ++id)
            if (SDL_GetWindowFromID(id)) windowID = id;
    }
    void TearDown() override {
        // The window goes first, since destroying it needs the live backend.
        if (sdl && window) sdl->DestroyWindow(window);
        sdl.reset();
        FormsTest::TearDown();
    }
    // SDL copies the event into its queue, PumpEvents translates it for the form, and
    // ProcessMessages lets the form handle what that queued.
    void Push(SDL_Event e) {
        SDL_PushEvent(&e);
        sdl->PumpEvents(0);
        TVLHeadless::ProcessMessages();
    }
    std::unique_ptr<TVLWindowBackend> sdl;
    void* window = nullptr;
    Uint32 windowID = 0;
    TProbe* probe = nullptr;
};

} // namespace

TEST_F(SDLBackendTest, EventsBecomeFrameworkInput) {
    std::vector<int> wheel;
    probe->OnMouseWheel = [&](TObject*, TShiftState, int d, TPoint, bool& h) {
        wheel.push_back(d);
        // Marks the wheel turn as handled.
        h = true;
    };
    std::vector<uint16_t> keys;
    std::string chars;
    probe->OnKeyDown = [&](TObject*, uint16_t& k, TShiftState) { keys.push_back(k); };
    probe->OnKeyPress = [&](TObject*, char& c) { chars.push_back(c); };

    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = windowID;
    e.motion.x = 30;
    e.motion.y = 40;
    Push(e);
    e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.windowID = windowID;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 30;
    e.button.y = 40;
    e.button.clicks = 1;
    Push(e);
    // Only the type changes; button and position carry over from the press.
    e.type = SDL_MOUSEBUTTONUP;
    Push(e);
    // Window coordinates become the probe's own: it sits at (10, 10), so 30,40 arrives as 20,30.
    // The click is reported before the button-up.
    EXPECT_EQ(probe->Log, (std::vector<std::string>{"enter", "down 20,30", "click", "up 20,30"}));

    // X11 reports the wheel turned away from the user as y = +1: +120 here.
    e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = windowID;
    e.wheel.y = 1;
    e.wheel.mouseX = 30;
    e.wheel.mouseY = 40;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    Push(e);
    e.wheel.y = -1;
    Push(e);
    // The same y = +1 as the first turn, but flipped, so it must give -120.
    e.wheel.y = 1;
    e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED; // "natural" scrolling turned back
    Push(e);
    EXPECT_EQ(wheel, (std::vector<int>{120, -120, -120}));

    e = {};
    e.type = SDL_KEYDOWN;
    e.key.windowID = windowID;
    e.key.keysym.sym = SDLK_F2;
    Push(e);
    e.type = SDL_KEYUP;
    Push(e);
    e = {};
    e.type = SDL_TEXTINPUT;
    e.text.windowID = windowID;
    // UTF-8 for "a" and e-acute: three bytes in, two OnKeyPress calls out, the second with the
    // single byte E9.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "a\xC3\xA9");
    Push(e);
    // F2 appears once because its release does not raise OnKeyDown, and it adds nothing to chars,
    // which the text event alone fills.
    EXPECT_EQ(keys, (std::vector<uint16_t>{VK_F2}));
    EXPECT_EQ(chars, "a\xE9");

    // A frame presents without trouble, dirty part and caret included.
    TVLFrameBuffer fb(64, 32);
    fb.FillRect(Rect(0, 0, 64, 32), clRed);
    // Nothing is asserted for these two calls; the test fails only if one throws or crashes.
    sdl->Present(window, fb, Rect(5, 5, 6, 20));
    sdl->SetCursor(StandardCursor(crCross));
}

TEST_F(SDLBackendTest, TextInputReachesAnEditAsUtf16) {
    auto* e = Add<TEdit>(120, 10, 200, 21);
    // Text goes to the focused control, not to the one under the mouse.
    e->SetFocus();
    SDL_Event ev{};
    ev.type = SDL_TEXTINPUT;
    ev.text.windowID = windowID;
    // The euro sign, a CJK character and one beyond the basic plane.
    std::snprintf(ev.text.text, sizeof ev.text.text, "%s", "\xE2\x82\xAC\xE6\x97\xA5\xF0\x9F\x98\x80");
    Push(ev);
    // One event of 3 + 3 + 4 bytes becomes four UTF-16 units, as the last character needs a
    // surrogate pair (D83D DE00).
    EXPECT_EQ(e->TextW(), u"€日😀");
}
