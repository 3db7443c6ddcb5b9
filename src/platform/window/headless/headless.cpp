/*
 * Runs forms without a display and plays scripted input into them. The input calls turn control
 * positions into form positions, hand the event to TVLInput or the touch tracker, and pump
 * messages so that its effects are there on return. The backend object they share keeps the
 * virtual clock, the clipboard and a queue of steps, which PumpEvents runs while a modal form is
 * visible. Time moves only through PumpEvents timeouts and AdvanceTime.
 */
#include "platform/window/headless/headless.h"

#include <cctype>
#include <deque>

#include "platform/forms/forms_core.h"
#include "platform/forms/framebuffer.h"
#include "platform/forms/wsbackend.h"
#include "platform/window/backend.h"
#include "platform/window/touchpan.h"

void VLClipboardDesktopChanged();

namespace {

// Travels as the void* window handle: CreateWindow allocates it, DestroyWindow frees it, and the
// setters cast it back unchecked, so they need a live handle made here.
struct THeadlessWindow {
    TCustomForm* form = nullptr;
    bool shown = false;
    TRect bounds;
    std::string title;
};

// The headless window system: windows are records, the clock is virtual,
// the clipboard and the bell are counters a test can read.
class THeadlessBackend : public TVLWindowBackend {
  public:
    const char* Name() const override { return "headless"; }
    bool Headless() const override { return true; }
    uint64_t Now() override { return now; }
    void* CreateWindow(TCustomForm* form) override {
        auto* w = new THeadlessWindow();
        w->form = form;
        return w;
    }
    // A null handle is accepted. The touch tracker drops the form first, while the record still
    // tells which form it was.
    void DestroyWindow(void* window) override {
        auto* w = static_cast<THeadlessWindow*>(window);
        if (w) touchPan.Forget(w->form);
        delete w;
    }
    void SetWindowTitle(void* window, const std::string& utf8) override {
        static_cast<THeadlessWindow*>(window)->title = utf8;
    }
    void SetWindowBounds(void* window, int x, int y, int width, int height) override {
        static_cast<THeadlessWindow*>(window)->bounds = Bounds(x, y, width, height);
    }
    void ShowWindow(void* window, bool show) override {
        static_cast<THeadlessWindow*>(window)->shown = show;
    }
    // Copies no pixels; PixelAt reads the form's own frame buffer instead.
    void Present(void*, TVLFrameBuffer&, const TRect&) override { ++presents; }
    void SetCursor(HCURSOR c) override { cursor = c; }
    void CaptureMouse(void*, bool) override {}
    void SetTextInput(bool) override {}
    // Returns true only when a queued step ran; such a round adds nothing to the clock, whatever
    // the timeout.
    bool PumpEvents(int timeoutMs) override {
        // Queued input goes to a modal window, one step per round; a step's
        // own message handling never starts the next one.
        if (!modalQueue.empty() && !inModalStep && ModalShowing()) {
            // Taken off the queue before it runs, so a step can add steps or clear the queue
            // without destroying the function being executed.
            std::function<void()> step = std::move(modalQueue.front());
            modalQueue.pop_front();
            inModalStep = true;
            // If a throwing step left the flag set, no later step would ever start.
            try {
                step();
            } catch (...) {
                inModalStep = false;
                throw;
            }
            inModalStep = false;
            return true;
        }
        // Waiting is time passing: a message loop that waits for its next
        // timer gets there on the virtual clock.
        if (timeoutMs > 0) now += static_cast<uint64_t>(timeoutMs);
        return false;
    }
    // Steps queued while no modal form is visible don't count as input; they wait until one shows.
    bool ModalInputQueued() override { return !modalQueue.empty() && ModalShowing(); }
    static bool ModalShowing() {
        for (int i = 0; i < Screen->FormCount(); ++i)
            if (Screen->Forms(i)->Modal() && Screen->Forms(i)->Visible()) return true;
        return false;
    }
    bool SetClipboardText(const std::string& utf8) override {
        clipboard = utf8;
        return true;
    }
    // An empty clipboard gives false, but utf8 is overwritten all the same.
    bool GetClipboardText(std::string& utf8) override {
        utf8 = clipboard;
        return !clipboard.empty();
    }
    void Beep() override { ++beeps; }
    TSize ScreenSize() override { return {1024, 768}; }
    bool GetCursorPos(TPoint& p) override {
        p = cursorPos;
        return true;
    }
    void SetCursorPos(TPoint p) override { cursorPos = p; }

    // Virtual milliseconds, from 0 for each new backend.
    uint64_t now = 0;
    std::deque<std::function<void()>> modalQueue;
    bool inModalStep = false;
    int presents = 0;
    int beeps = 0;
    HCURSOR cursor = nullptr;
    std::string clipboard;
    TPoint cursorPos;
    TVLTouchPan touchPan;
};

// The cast relies on THeadlessBackend being the class behind any backend whose Headless() is true,
// as that is all Use() checks.
THeadlessBackend* Backend() {
    TVLHeadless::Use();
    return static_cast<THeadlessBackend*>(Application->Backend());
}

// Without an active form the visible form with the highest index gets the keys: with forms 0 and 2
// visible and 1 hidden, that is form 2. Null if none is visible.
TCustomForm* KeyForm() {
    auto& core = TVLFormsCore::Get();
    if (core.activeForm) return core.activeForm;
    for (int i = Screen->FormCount() - 1; i >= 0; --i)
        if (Screen->Forms(i)->Visible()) return Screen->Forms(i);
    return nullptr;
}

void Modifiers(TShiftState shift, bool down) {
    TCustomForm* f = KeyForm();
    if (shift.Contains(ssShift)) TVLInput::Key(f, VK_SHIFT, down, false);
    if (shift.Contains(ssCtrl)) TVLInput::Key(f, VK_CONTROL, down, false);
    if (shift.Contains(ssAlt)) TVLInput::Key(f, VK_MENU, down, false);
}

TPoint FormPoint(TControl* c, int x, int y) {
    return c->ClientToForm({x, y});
}

} // namespace

std::unique_ptr<TVLWindowBackend> VLCreateHeadlessBackend() {
    return std::make_unique<THeadlessBackend>();
}

// An installed headless backend is kept, so clock, clipboard and queued steps carry over from call
// to call; any other backend is replaced.
void TVLHeadless::Use() {
    TVLWindowBackend* b = Application->Backend();
    if (b && b->Headless()) return;
    Application->SetBackend(VLCreateHeadlessBackend());
}

// Unlike the other calls, this one asks without installing anything.
bool TVLHeadless::Active() {
    TVLWindowBackend* b = Application->Backend();
    return b && b->Headless();
}

void TVLHeadless::ProcessMessages() {
    Use();
    Application->ProcessMessages();
}

void TVLHeadless::MouseMove(TControl* c, int x, int y) {
    Use();
    TPoint p = FormPoint(c, x, y);
    TVLInput::MouseMove(c->ParentForm(), p.X, p.Y);
    ProcessMessages();
}

void TVLHeadless::MouseDown(TControl* c, TMouseButton b, int x, int y) {
    Use();
    TPoint p = FormPoint(c, x, y);
    TVLInput::MouseButton(c->ParentForm(), b, true, p.X, p.Y);
    ProcessMessages();
}

void TVLHeadless::MouseUp(TControl* c, TMouseButton b, int x, int y) {
    Use();
    TPoint p = FormPoint(c, x, y);
    TVLInput::MouseButton(c->ParentForm(), b, false, p.X, p.Y);
    ProcessMessages();
}

// Position and form are worked out once, so the release goes to the same form point even if the
// press moves the control.
void TVLHeadless::Click(TControl* c, int x, int y, TMouseButton b) {
    Use();
    TCustomForm* form = c->ParentForm();
    TPoint p = FormPoint(c, x, y);
    TVLInput::MouseMove(form, p.X, p.Y);
    TVLInput::MouseButton(form, b, true, p.X, p.Y);
    TVLInput::MouseButton(form, b, false, p.X, p.Y);
    ProcessMessages();
}

// Nothing marks the second click as special; recognising the pair is left to the receiving code.
void TVLHeadless::DoubleClick(TControl* c, int x, int y, TMouseButton b) {
    Click(c, x, y, b);
    Click(c, x, y, b);
}

// All events go to the source's form, so the target should be on that form too. With release false
// the button stays down, and the caller can go on with MouseUp.
void TVLHeadless::Drag(TControl* source, TPoint from, TControl* target, TPoint to, int steps,
                       bool release) {
    Use();
    TCustomForm* form = source->ParentForm();
    const TPoint a = FormPoint(source, from.X, from.Y), b = FormPoint(target, to.X, to.Y);
    TVLInput::MouseMove(form, a.X, a.Y);
    TVLInput::MouseButton(form, mbLeft, true, a.X, a.Y);
    ProcessMessages();
    // Zero or negative steps would skip the loop, and the pointer would never reach the target.
    steps = std::max(steps, 1);
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last step land exactly: from 10 to 20 in 3 steps
        // gives 13, 16, 20.
        TVLInput::MouseMove(form, a.X + (b.X - a.X) * i / steps, a.Y + (b.Y - a.Y) * i / steps);
        ProcessMessages();
    }
    if (release) {
        TVLInput::MouseButton(form, mbLeft, false, b.X, b.Y);
        ProcessMessages();
    }
}

// The move comes first, so the pointer is already at the spot when the wheel turns.
void TVLHeadless::Wheel(TControl* c, int delta, int x, int y) {
    Use();
    TPoint p = FormPoint(c, x, y);
    TVLInput::MouseMove(c->ParentForm(), p.X, p.Y);
    TVLInput::MouseWheel(c->ParentForm(), delta, false, p.X, p.Y);
    ProcessMessages();
}

void TVLHeadless::HWheel(TControl* c, int delta, int x, int y) {
    Use();
    TPoint p = FormPoint(c, x, y);
    TVLInput::MouseMove(c->ParentForm(), p.X, p.Y);
    TVLInput::MouseWheel(c->ParentForm(), delta, true, p.X, p.Y);
    ProcessMessages();
}

void TVLHeadless::MouseLeave(TCustomForm* form) {
    Use();
    TVLInput::MouseLeaveWindow(form);
    ProcessMessages();
}

void TVLHeadless::Gesture(TControl* c, int gestureId, int flags, int x, int y, uint64_t arguments) {
    Use();
    TPoint p = FormPoint(c, x, y);
    TVLInput::Gesture(c->ParentForm(), gestureId, flags, p.X, p.Y, arguments);
    ProcessMessages();
}

// The tracker lives in the backend, so a touch spans several calls; use the same finger id for its
// down, moves and up.
void TVLHeadless::FingerDown(TControl* c, int64_t finger, int x, int y) {
    Use();
    TPoint p = FormPoint(c, x, y);
    Backend()->touchPan.Down(c->ParentForm(), finger, p.X, p.Y);
    ProcessMessages();
}

void TVLHeadless::FingerMove(TControl* c, int64_t finger, int x, int y) {
    Use();
    TPoint p = FormPoint(c, x, y);
    Backend()->touchPan.Move(c->ParentForm(), finger, p.X, p.Y);
    ProcessMessages();
}

void TVLHeadless::FingerUp(TControl* c, int64_t finger, int x, int y) {
    Use();
    TPoint p = FormPoint(c, x, y);
    Backend()->touchPan.Up(c->ParentForm(), finger, p.X, p.Y);
    ProcessMessages();
}

// Sends no text, unlike PressKey. Modifiers go down before the key, and KeyUp lets them go after
// it.
void TVLHeadless::KeyDown(uint16_t vk, TShiftState shift) {
    Use();
    Modifiers(shift, true);
    TVLInput::Key(KeyForm(), vk, true, false);
    ProcessMessages();
}

void TVLHeadless::KeyUp(uint16_t vk, TShiftState shift) {
    Use();
    TVLInput::Key(KeyForm(), vk, false, false);
    Modifiers(shift, false);
    ProcessMessages();
}

namespace {

// The character a plain key makes on a US layout (0: none, or one the
// framework makes itself from the key down).
char KeyChar(uint16_t vk, TShiftState shift) {
    if (shift.Contains(ssCtrl) || shift.Contains(ssAlt)) return 0;
    const bool s = shift.Contains(ssShift);
    // Letter key codes equal the capitals' ASCII codes: 65 gives 'A' with Shift and 'a' without.
    if (vk >= 'A' && vk <= 'Z') return static_cast<char>(s ? vk : std::tolower(vk));
    // Shifted digits fall through to 0; a test that needs their symbols can use TypeText.
    if (vk >= '0' && vk <= '9' && !s) return static_cast<char>(vk);
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return static_cast<char>('0' + vk - VK_NUMPAD0);
    if (vk == VK_SPACE) return ' ';
    return 0;
}

} // namespace

// KeyForm is asked again for each event, so if the key down activates another form, the text and
// the key up go there.
void TVLHeadless::PressKey(uint16_t vk, TShiftState shift) {
    Use();
    Modifiers(shift, true);
    TVLInput::Key(KeyForm(), vk, true, false);
    if (char ch = KeyChar(vk, shift)) TVLInput::Text(KeyForm(), std::string(1, ch));
    TVLInput::Key(KeyForm(), vk, false, false);
    Modifiers(shift, false);
    ProcessMessages();
}

void TVLHeadless::HoldKey(uint16_t vk, int count, TShiftState shift) {
    Use();
    Modifiers(shift, true);
    for (int i = 0; i < count; ++i) {
        // A count of 3 passes false, true, true as the last argument, marking the repeats; a
        // single key up follows the loop.
        TVLInput::Key(KeyForm(), vk, true, i > 0);
        if (char ch = KeyChar(vk, shift)) TVLInput::Text(KeyForm(), std::string(1, ch));
    }
    TVLInput::Key(KeyForm(), vk, false, false);
    Modifiers(shift, false);
    ProcessMessages();
}

void TVLHeadless::TypeText(const std::string& utf8) {
    Use();
    TVLInput::Text(KeyForm(), utf8);
    ProcessMessages();
}

// Writes the key state directly and sends no key events. Modifiers absent from shift are set to
// up.
void TVLHeadless::SetModifiers(TShiftState shift) {
    Use();
    auto& core = TVLFormsCore::Get();
    core.SetKeyDown(VK_SHIFT, shift.Contains(ssShift));
    core.SetKeyDown(VK_CONTROL, shift.Contains(ssCtrl));
    core.SetKeyDown(VK_MENU, shift.Contains(ssAlt));
}

// Stops at each due time on the way: from 100, advancing 50 with timers due at 120 and 170, it
// fires the first at 120 and ends at 150 with the second still waiting.
void TVLHeadless::AdvanceTime(uint32_t ms) {
    THeadlessBackend* b = Backend();
    auto& core = TVLFormsCore::Get();
    const uint64_t end = b->now + ms;
    Application->ProcessMessages();
    for (;;) {
        // The next timer due within the span fires at its own due time.
        uint64_t next = UINT64_MAX;
        // Searched anew each round, since a fired timer may change the list. With no timers, next
        // stays at the maximum and the loop ends.
        for (const auto& t : core.timers) next = std::min(next, t.due);
        if (next > end) break;
        // An overdue timer lies behind the clock, which must not run backwards.
        b->now = std::max(b->now, next);
        core.FireOneDue(b->now);
        Application->ProcessMessages();
    }
    b->now = end;
    Application->ProcessMessages();
}

uint64_t TVLHeadless::Now() {
    return Backend()->now;
}

TVLFrameBuffer* TVLHeadless::FrameBuffer(TCustomForm* form) {
    ProcessMessages();
    return form ? form->FrameBuffer() : nullptr;
}

// The point is converted after pumping, so layout changes made by pending messages count. Gives
// clNone when there is no form or buffer.
TColor TVLHeadless::PixelAt(TControl* c, int x, int y) {
    ProcessMessages();
    TCustomForm* form = c->ParentForm();
    if (!form || !form->FrameBuffer()) return clNone;
    TPoint p = FormPoint(c, x, y);
    return form->FrameBuffer()->Pixel(p.X, p.Y);
}

TCursor TVLHeadless::CurrentCursor() {
    Use();
    return TVLFormsCore::Get().shownCursorId;
}

int TVLHeadless::BeepCount() {
    return Backend()->beeps;
}

std::string TVLHeadless::DesktopClipboardText() {
    return Backend()->clipboard;
}

// The text is stored before the notice, so code reacting to it can already read the new text.
void TVLHeadless::SetDesktopClipboardText(const std::string& utf8) {
    Backend()->clipboard = utf8;
    VLClipboardDesktopChanged();
}

const std::vector<std::string>& TVLHeadless::ModalLog() {
    return VLModalLog();
}

void TVLHeadless::ClearModalLog() {
    VLModalLog().clear();
}

// Runs nothing yet: steps go in order, one per PumpEvents round, so queue them before the call
// that waits on the modal form.
void TVLHeadless::QueueModal(std::function<void()> step) {
    Backend()->modalQueue.push_back(std::move(step));
}

void TVLHeadless::QueueModalKey(uint16_t vk, TShiftState shift) {
    // Captured by value, because the step runs after the arguments are gone.
    QueueModal([vk, shift] { PressKey(vk, shift); });
}

void TVLHeadless::QueueModalText(const std::string& utf8) {
    QueueModal([utf8] { TypeText(utf8); });
}

// A step that is running has already left the queue and isn't counted.
size_t TVLHeadless::ModalQueueSize() {
    return Backend()->modalQueue.size();
}

void TVLHeadless::ClearModalQueue() {
    Backend()->modalQueue.clear();
}
