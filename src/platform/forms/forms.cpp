/*
 * Implements top-level forms, the message loop that drives them, and the two process-wide objects
 * they share. A form registers itself with the screen when built, gets its native window and frame
 * buffer when first shown, and passes later bounds and title changes on to the backend. Each round
 * of the loop pumps input, delivers posted messages, fires due timers, then paints and presents. A
 * modal form runs that same loop nested until it has a result or the application terminates.
 * Activation, focus, mouse capture and pending work live in the forms core, so forms must detach
 * from it before they die.
 */
#include "platform/forms/forms.h"

#include <algorithm>
#include <map>

#include "common/codepage.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/forms_core.h"
#include "platform/forms/framebuffer.h"
#include "platform/forms/graphics.h"
#include "platform/forms/wsbackend.h"

// Defined in dialogs.cpp: the framework's standard error box.
void VLShowErrorBox(const std::string& title, const std::string& text);
// Defined in cursors.cpp.
void VLFillStandardCursors(std::vector<std::pair<TCursor, HCURSOR>>& table);

namespace {
// Set while CreateForm constructs a form, so that the form's base constructor can mark it as
// loading before the derived constructor runs.
bool g_creatingForm = false;
}

std::vector<std::string>& VLModalLog() {
    // Allocated once and not deleted, so the log stays usable during static destruction.
    static auto* log = new std::vector<std::string>();
    return *log;
}

// ---- TCustomForm ---------------------------------------------------------------------

TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
    if (g_creatingForm) IncludeState(csLoading);
    Screen->forms_.push_back(this);
    SetVisible(false);
    SetColor(clBtnFace);
    SetBounds(0, 0, 320, 240);
}

TCustomForm::~TCustomForm() {
    // The controls go first, while the form is still whole.
    DestroyComponents();
    if (Application->mainForm_ == this) Application->mainForm_ = nullptr;
    auto& core = TVLFormsCore::Get();
    // The core, the screen and the application hold plain pointers to forms, so each has to let go
    // of this one here. Deactivation comes while the window still exists.
    if (core.activeForm == this) core.ActivateForm(nullptr);
    DestroyWindowNow();
    auto& v = Screen->forms_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    if (Screen->activeForm_ == this) Screen->activeForm_ = nullptr;
}

void TCustomForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
    // Without a window only the stored bounds change; CreateWindowNow hands them over later.
    if (native_) {
        if (TVLWindowBackend* b = Application->Backend())
            b->SetWindowBounds(native_, Left(), Top(), Width(), Height());
    }
}

TPoint TCustomForm::ClientOrigin() const {
    return {Left(), Top()};
}

// The form keeps its text in the ANSI code page, while the backend takes the title as UTF-8.
void TCustomForm::SetText(const std::string& s) {
    TWinControl::SetText(s);
    if (native_)
        if (TVLWindowBackend* b = Application->Backend())
            b->SetWindowTitle(native_, WideToUtf8(AnsiToWide(s)));
}

void TCustomForm::Resize() {
    if (frame_) {
        // The canvases are detached before the buffer they draw into is resized.
        TVLFormsCore::Get().DetachCanvases(this);
        // The buffer wants 0xRRGGBB, so the colour is taken apart and reassembled: red 0x12, green
        // 0x34 and blue 0x56 give 0x123456.
        const TColor rgb = ColorToRGB(Color());
        frame_->Resize(Width(), Height(),
                       (static_cast<uint32_t>(GetRValue(rgb)) << 16) |
                           (static_cast<uint32_t>(GetGValue(rgb)) << 8) | GetBValue(rgb));
        TVLFormsCore::Get().InvalidateFormRect(this, TRect{0, 0, Width(), Height()});
    }
    TWinControl::Resize();
}

void TCustomForm::SetActiveControl(TWinControl* c) {
    activeControl_ = c;
    auto& core = TVLFormsCore::Get();
    // On an inactive form the control is only remembered; focus moves at once only when this form
    // is the active one.
    if (c && core.activeForm == this) core.SetFocusedControl(c);
}

bool TCustomForm::Active() const {
    return TVLFormsCore::Get().activeForm == this;
}

void TCustomForm::Show() {
    // Must come before activation: becoming visible creates the window through VisibleChanged.
    // Activation also runs for a form that was already visible.
    SetVisible(true);
    TVLFormsCore::Get().ActivateForm(this);
}

void TCustomForm::CreateWindowNow() {
    // Hiding keeps the window, so showing the form again reuses it.
    if (native_) return;
    if (!Application->Initialized()) Application->Initialize();
    TVLWindowBackend* b = Application->Backend();
    const TColor rgb = ColorToRGB(Color());
    frame_ = std::make_unique<TVLFrameBuffer>();
    frame_->Resize(Width(), Height(),
                   (static_cast<uint32_t>(GetRValue(rgb)) << 16) |
                       (static_cast<uint32_t>(GetGValue(rgb)) << 8) | GetBValue(rgb));
    if (position_ == poScreenCenter || position_ == poDesktopCenter ||
        position_ == poMainFormCenter || position_ == poOwnerFormCenter) {
        // A 320 by 240 form on a 1024 by 768 screen lands at 352, 264. The base SetBounds is
        // enough here, as the window does not exist yet and gets its bounds below.
        TSize scr = b->ScreenSize();
        TControl::SetBounds((scr.cx - Width()) / 2, (scr.cy - Height()) / 2, Width(), Height());
    }
    native_ = b->CreateWindow(this);
    b->SetWindowTitle(native_, WideToUtf8(AnsiToWide(Caption())));
    b->SetWindowBounds(native_, Left(), Top(), Width(), Height());
}

void TCustomForm::DestroyWindowNow() {
    if (!native_) return;
    if (TVLWindowBackend* b = Application->Backend()) b->DestroyWindow(native_);
    // Cleared so that a second call does nothing; the canvases then let go of the buffer before it
    // is freed.
    native_ = nullptr;
    TVLFormsCore::Get().DetachCanvases(this);
    frame_.reset();
}

void TCustomForm::VisibleChanged() {
    auto& core = TVLFormsCore::Get();
    if (Visible()) {
        CreateWindowNow();
        if (TVLWindowBackend* b = Application->Backend()) b->ShowWindow(native_, true);
        core.InvalidateFormRect(this, TRect{0, 0, Width(), Height()});
        if (OnShow) OnShow(this);
    } else {
        if (native_)
            if (TVLWindowBackend* b = Application->Backend()) b->ShowWindow(native_, false);
        if (OnHide) OnHide(this);
        // Hiding the active form passes activation to another visible form that has a window,
        // searching from the end of the screen's list. If there is none, no form is active.
        if (core.activeForm == this) {
            TCustomForm* next = nullptr;
            for (int i = Screen->FormCount() - 1; i >= 0; --i) {
                TCustomForm* f = Screen->Forms(i);
                if (f != this && f->Visible() && f->NativeWindow()) {
                    next = f;
                    break;
                }
            }
            core.ActivateForm(next);
        }
    }
}

void TCustomForm::Close() {
    // A modal form only records the cancel result; ShowModal sees it, leaves its loop and hides
    // the form. The close events do not run on this path.
    if (modal_) {
        modalResult_ = mrCancel;
        return;
    }
    bool canClose = true;
    if (OnCloseQuery) OnCloseQuery(this, canClose);
    if (!canClose) return;
    TCloseAction action = caHide;
    if (OnClose) OnClose(this, action);
    if (action == caNone) return;
    // Closing the main form ends the loop whatever action OnClose chose, except caNone. The form
    // is hidden rather than released, since Run destroys the application's components afterwards.
    if (Application->MainForm() == this) {
        Application->Terminate();
        Hide();
    } else if (action == caHide || action == caMinimize) {
        Hide();
    } else {
        Release();
    }
}

void TCustomForm::Release() {
    // Posted instead of deleted directly, because a handler of this form may still be on the call
    // stack.
    PostMessage(this, CM_RELEASE, 0, 0);
}

void TCustomForm::WndProc(TMessage& Message) {
    if (Message.Msg == CM_RELEASE) {
        // No member may be touched after this, hence the immediate return.
        delete this;
        return;
    }
    TWinControl::WndProc(Message);
}

TModalResult TCustomForm::ShowModal() {
    if (modal_) throw EVLException("Cannot make a visible window modal");
    if (!Application->Initialized()) Application->Initialize();
    auto& core = TVLFormsCore::Get();
    TControl* savedCapture = core.capture;
    // A control of another form must not keep the mouse while the dialog runs. The capture is put
    // back at the end only if that control is still alive, as handlers in the nested loop may have
    // destroyed it.
    core.capture = nullptr;
    modal_ = true;
    modalResult_ = mrNone;
    Show();
    TVLWindowBackend* b = Application->Backend();
    while (modalResult_ == mrNone && !Application->Terminated()) {
        if (b->Headless()) {
            // No user to answer: let pending work (and the input a test
            // queued for the dialog) run, then take the default.
            Application->ProcessMessages();
            // The result is tested again because the work just processed may have closed the
            // dialog. While input is still queued the loop goes round again instead of taking the
            // default.
            if (modalResult_ == mrNone && !b->ModalInputQueued()) {
                VLModalLog().push_back(ModalDescription());
                modalResult_ = DefaultModalResult();
            }
        } else {
            Application->HandleMessage();
        }
    }
    // Terminate can end the loop with no result set; callers then get mrCancel, so this never
    // returns mrNone.
    TModalResult r = modalResult_ == mrNone ? mrCancel : modalResult_;
    modal_ = false;
    Hide();
    if (core.Alive(savedCapture)) core.capture = savedCapture;
    return r;
}

bool TCustomForm::DialogKey(uint16_t CharCode, TShiftState Shift) {
    switch (CharCode) {
    case VK_TAB:
        // Ctrl+Tab is reported as unused. Plain Tab moves forward through the form's controls and
        // Shift+Tab moves back.
        if (Shift.Contains(ssCtrl)) return false;
        SelectNext(activeControl_, !Shift.Contains(ssShift), true);
        return true;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
        // Arrows move among the controls of the active control's own parent, Right and Down
        // forward, Left and Up back. Without an active control the key is reported as unused.
        if (activeControl_ && activeControl_->Parent()) {
            activeControl_->Parent()->SelectNext(
                activeControl_, CharCode == VK_RIGHT || CharCode == VK_DOWN, false);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void TCustomForm::PaintControl(TCanvas& canvas, const TRect& clientPaintRect) {
    canvas.Brush()->SetColor(Color());
    canvas.Brush()->SetStyle(bsSolid);
    canvas.FillRect(clientPaintRect);
}

// ---- TApplication ---------------------------------------------------------------------

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}
TApplication::~TApplication() = default;

void TApplication::Initialize() {
    // A backend already set, for instance through SetBackend, is kept.
    if (backend_) return;
    backend_ = VLCreateWindowBackend();
}

void TApplication::SetBackend(std::unique_ptr<TVLWindowBackend> backend) {
    backend_ = std::move(backend);
}

void TApplication::BeginFormCreation() {
    g_creatingForm = true;
}

void TApplication::EndFormCreation(TCustomForm* form) {
    // Reset first, so it is also cleared when the constructor threw and form is null.
    g_creatingForm = false;
    if (!form) return;
    // Assigned before loading finishes and OnCreate runs, so those handlers can already use
    // MainForm().
    if (!mainForm_) mainForm_ = form;
    form->FinishLoading();
    if (form->OnCreate) form->OnCreate(form);
}

void TApplication::Terminate() {
    terminated_ = true;
}

void TApplication::Run() {
    if (!backend_) Initialize();
    if (mainForm_ && !mainForm_->Visible()) mainForm_->Show();
    while (!terminated_) HandleMessage();
    // The forms go with the loop, so every control frees what it holds.
    DestroyComponents();
    // The application object outlives this loop, so the destroying state must not stick to it.
    ExcludeState(csDestroying);
    // The loop is over; a program (or a test) that runs it again starts anew.
    terminated_ = false;
}

void TApplication::ProcessMessages() {
    DispatchPending(false);
}

void TApplication::HandleMessage() {
    DispatchPending(true);
}

// Does one round of work. With wait false it returns after that; with wait true and nothing
// delivered, it calls OnIdle, sleeps in the backend until input or a timeout, and does a second
// round.
void TApplication::DispatchPending(bool wait) {
    if (!backend_) Initialize();
    auto& core = TVLFormsCore::Get();
    auto drain = [&]() -> bool {
        bool any = false;
        // Bounded: a handler that posts again runs on the next round.
        for (size_t n = core.posted.size(); n > 0 && core.DeliverPosted(); --n) any = true;
        // All timers in this round are judged against one time, and the count is fixed beforehand,
        // so a timer that falls due again cannot hold up painting.
        const uint64_t now = backend_->Now();
        for (size_t n = core.timers.size(); n > 0 && core.FireOneDue(now); --n) any = true;
        core.PaintAll();
        core.PresentAll();
        return any;
    };
    bool any = backend_->PumpEvents(0);
    any |= drain();
    if (!wait || any || terminated_) return;
    bool done = true;
    if (OnIdle) OnIdle(this, done);
    int64_t timeout = core.NextDueIn(backend_->Now());
    // OnIdle may have posted a message, which must not sit out the wait.
    if (!core.posted.empty()) timeout = 0;
    // A negative or long delay becomes one second: 250 stays 250, while 5000 and -1 both give
    // 1000.
    if (timeout < 0 || timeout > 1000) timeout = 1000;
    backend_->PumpEvents(static_cast<int>(timeout));
    drain();
}

void TApplication::ShowException(const std::exception& E) {
    if (OnException) {
        OnException(this, E);
        return;
    }
    std::string msg = E.what();
    // Adds a full stop after characters that sort above it, such as letters and digits: "Disk
    // full" becomes "Disk full.", while "Stop!" stays as it is. The unsigned cast makes bytes
    // above 127 count as letters too.
    if (!msg.empty() && static_cast<unsigned char>(msg.back()) > '.') msg += '.';
    VLShowErrorBox(title_.empty() ? std::string("Error") : title_, msg);
}

void TApplication::HandleException(TObject*) {
    try {
        // Rethrows the exception being handled to find its type. Called outside a catch block,
        // this would terminate the program.
        throw;
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(EVLException("Unknown exception"));
    }
}

// ---- TScreen ---------------------------------------------------------------------------

TScreen::TScreen(TComponent* AOwner) : TComponent(AOwner) {
    VLFillStandardCursors(cursors_);
}
TScreen::~TScreen() = default;

HCURSOR TScreen::Cursors(TCursor index) const {
    // An entry whose handle is null is passed over, so it gives the arrow just like an unknown id.
    for (const auto& [id, h] : cursors_)
        if (id == index && h) return h;
    return StandardCursor(crArrow);
}

void TScreen::SetCursors(TCursor index, HCURSOR cursor) {
    for (auto& e : cursors_)
        if (e.first == index) {
            e.second = cursor;
            // Forgetting the shown image lets UpdateCursor apply the replacement even though the
            // cursor id is unchanged.
            TVLFormsCore::Get().shownCursor = nullptr;
            TVLFormsCore::Get().UpdateCursor();
            return;
        }
    cursors_.emplace_back(index, cursor);
}

void TScreen::SetCursor(TCursor c) {
    if (c == cursor_) return;
    cursor_ = c;
    TVLFormsCore::Get().UpdateCursor();
}

TCursor TScreen::ActiveCursor() const {
    return TVLFormsCore::Get().shownCursorId;
}

int TScreen::Width() const {
    TVLWindowBackend* b = Application->Backend();
    // Before a backend exists, a nominal screen of 1024 by 768 is reported.
    return b ? b->ScreenSize().cx : 1024;
}

int TScreen::Height() const {
    TVLWindowBackend* b = Application->Backend();
    return b ? b->ScreenSize().cy : 768;
}

TWinControl* TScreen::ActiveControl() const {
    return TVLFormsCore::Get().focused;
}

// ---- globals ------------------------------------------------------------------------------

TApplication* TVLApplicationHandle::operator->() const {
    // Built on first use and not deleted, so code that runs late in program exit can still reach
    // it. The screen below works the same way.
    static auto* app = new TApplication(nullptr);
    return app;
}

TScreen* TVLScreenHandle::operator->() const {
    static auto* screen = new TScreen(nullptr);
    return screen;
}

TCustomForm* GetParentForm(const TControl* control) {
    return control ? control->ParentForm() : nullptr;
}
