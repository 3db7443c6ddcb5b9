// TCustomForm/TForm, TApplication (global Application) and TScreen (global
// Screen).
//
// A form is a top-level window: its Left/Top are the screen position of its
// client area, its client size is its frame buffer's size, and the window
// backend (an SDL window, or the headless one in tests) shows that buffer.
// TApplication owns the forms created with CreateForm and runs the message
// loop: input, paint, timers, posted messages, idle. An exception that
// reaches the loop is shown in the standard error box (a modal form with the
// exception's text and an OK button) and the loop goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/controls.h"

class TVLFrameBuffer;
class TVLWindowBackend;
class THintWindow;

enum TPosition {
    poDesigned = 0,
    poDefault,
    poDefaultPosOnly,
    poDefaultSizeOnly,
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter
};
enum TCloseAction { caNone = 0, caHide, caFree, caMinimize };
enum TWindowState { wsNormal = 0, wsMinimized, wsMaximized };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;

using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TCloseQueryEvent = std::function<void(TObject* Sender, bool& CanClose)>;

class TCustomForm : public TWinControl {
  public:
    explicit TCustomForm(TComponent* AOwner);
    ~TCustomForm() override;

    // Left/Top move the window; Width/Height equal the client size (the
    // desktop draws the frame outside it).
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
    TPoint ClientOrigin() const override;
    void SetText(const std::string& s) override;

    TPosition Position() const { return position_; }
    void SetPosition(TPosition p) { position_ = p; }
    TFormBorderStyle FormBorderStyle() const { return formBorderStyle_; }
    void SetFormBorderStyle(TFormBorderStyle s) { formBorderStyle_ = s; }
    bool KeyPreview() const { return keyPreview_; }
    void SetKeyPreview(bool v) { keyPreview_ = v; }

    // The control that has (or gets, when the form is activated) the focus.
    TWinControl* ActiveControl() const { return activeControl_; }
    void SetActiveControl(TWinControl* c);
    bool Active() const;

    // Shows the window (creating it on first show).
    void Show();
    // Closes as the framework does: OnCloseQuery, OnClose (caHide by
    // default, caFree for a non-main form that asks for it); closing the main
    // form terminates the application.
    void Close();
    // Runs a nested message loop until ModalResult becomes non-zero; the
    // other forms get no input meanwhile.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return modalResult_; }
    void SetModalResult(TModalResult r) { modalResult_ = r; }
    bool Modal() const { return modal_; }

    // Arrow, Tab and similar keys that the focused control did not want
    // (CM_DIALOGKEY); true when the form used the key.
    virtual bool DialogKey(uint16_t CharCode, TShiftState Shift);

    // The window's persistent frame buffer (nullptr before the window exists).
    TVLFrameBuffer* FrameBuffer() const { return frame_.get(); }
    // Native window of the backend, opaque to the framework.
    void* NativeWindow() const { return native_; }

    // What a modal run without a user answers (headless mode with no dialog
    // hook) and how it is described in the headless modal log.
    virtual TModalResult DefaultModalResult() const { return mrCancel; }
    virtual std::string ModalDescription() const { return Caption(); }

    void WndProc(TMessage& Message) override;
    // Frees the form from the message loop, after the current handler.
    void Release();

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TNotifyEvent OnActivate;
    TNotifyEvent OnDeactivate;
    TNotifyEvent OnDestroy;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;

  protected:
    void VisibleChanged() override;
    void Resize() override;
    void PaintControl(TCanvas& canvas, const TRect& clientPaintRect) override;
    friend class TVLFormsCore;
    friend class TVLInput;
    friend class TApplication;

  private:
    void CreateWindowNow();
    void DestroyWindowNow();

    TPosition position_ = poDesigned;
    TFormBorderStyle formBorderStyle_ = bsSizeable;
    bool keyPreview_ = false;
    TWinControl* activeControl_ = nullptr;
    TModalResult modalResult_ = mrNone;
    bool modal_ = false;
    std::unique_ptr<TVLFrameBuffer> frame_;
    void* native_ = nullptr;
};

class TForm : public TCustomForm {
  public:
    explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
};

using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;
using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;

class TApplication : public TComponent {
  public:
    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Chooses the window backend (VL_BACKEND=headless, else SDL) once.
    void Initialize();
    bool Initialized() const { return backend_ != nullptr; }
    const std::string& Title() const { return title_; }
    void SetTitle(const std::string& t) { title_ = t; }

    // Creates a form of class T owned by the application; the first form
    // created becomes the main form. The form is in the loading state while
    // its constructor runs, and Loaded() is called on it and everything it
    // owns afterwards.
    template <typename T>
    void CreateForm(T*& Reference) {
        BeginFormCreation();
        try {
            Reference = new T(this);
        } catch (...) {
            EndFormCreation(nullptr);
            throw;
        }
        EndFormCreation(Reference);
    }
    TCustomForm* MainForm() const { return mainForm_; }

    // Runs the message loop until Terminate (closing the main form).
    void Run();
    void Terminate();
    bool Terminated() const { return terminated_; }
    // Handles everything that is pending (input, posted messages, due timers,
    // paints) without waiting.
    void ProcessMessages();
    // Waits for one batch of events (up to the next timer) and handles it.
    void HandleMessage();
    // Shows the exception in the error box (or OnException when assigned).
    void ShowException(const std::exception& E);
    // Call from a catch block: routes the current exception to ShowException.
    void HandleException(TObject* Sender);

    TExceptionEvent OnException;
    TIdleEvent OnIdle;

    // ---- hints ----
    // Hints pop up only while ShowHint is on (the default), for controls
    // whose own ShowHint is on, HintPause milliseconds after the mouse came
    // to rest on them, and go HintHidePause milliseconds later, when the
    // mouse leaves or a button is pressed.
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool v);
    uint32_t HintPause() const { return hintPause_; }
    void SetHintPause(uint32_t ms) { hintPause_ = ms; }
    uint32_t HintHidePause() const { return hintHidePause_; }
    void SetHintHidePause(uint32_t ms) { hintHidePause_ = ms; }
    // The hint of the control under the mouse, at once (status bars show
    // it through OnHint); "" over a control without one.
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& s);
    // The hint window while it shows (nullptr otherwise).
    THintWindow* HintWindow() const;
    // Hides the hint window and forgets the pending one.
    void CancelHint();
    TNotifyEvent OnHint;

    TVLWindowBackend* Backend() const { return backend_.get(); }
    // Replaces the backend (tests); the old one is released.
    void SetBackend(std::unique_ptr<TVLWindowBackend> backend);

  private:
    void BeginFormCreation();
    void EndFormCreation(TCustomForm* form);
    void DispatchPending(bool wait);

    std::string title_;
    TCustomForm* mainForm_ = nullptr;
    bool terminated_ = false;
    std::unique_ptr<TVLWindowBackend> backend_;
    bool showHint_ = true;
    uint32_t hintPause_ = 500;
    uint32_t hintHidePause_ = 2500;
    std::string hint_;
    friend class TVLFormsCore;
    friend class TCustomForm;
};

// A cursor image: 32-bit ARGB pixels (straight alpha), hot spot in pixels.
struct TVLCursorImage {
    int Width = 0;
    int Height = 0;
    int HotX = 0;
    int HotY = 0;
    std::vector<uint32_t> Pixels; // 0xAARRGGBB, row-major, top-down
};
// A loaded cursor; owned by the screen's cursor store, never freed by users.
using HCURSOR = const TVLCursorImage*;

// Named cursor "resources": a library registers its cursor images by name
// once, and LoadCursorResource finds them, as the desktop loads cursors from
// the program's resources. Returns nullptr for an unknown name.
void RegisterCursorResource(const std::string& name, TVLCursorImage image);
HCURSOR LoadCursorResource(const std::string& name);
// One of the standard cursors (crArrow ... crSizeAll), drawn by the
// framework; crDefault gives the arrow.
HCURSOR StandardCursor(TCursor id);

class TScreen : public TComponent {
  public:
    explicit TScreen(TComponent* AOwner);
    ~TScreen() override;

    // The cursor table: standard ids (crArrow ... crSizeAll) come filled in;
    // programs add their own positive ids. An unknown id gives the arrow.
    HCURSOR Cursors(TCursor index) const;
    void SetCursors(TCursor index, HCURSOR cursor);
    // The screen cursor overrides every control's cursor while it is not
    // crDefault (crHourGlass during a long operation).
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor c);
    // The cursor shown right now (screen cursor, drag cursor or the cursor of
    // the control under the mouse).
    TCursor ActiveCursor() const;

    int Width() const;
    int Height() const;
    int PixelsPerInch() const { return 96; }
    int FormCount() const { return static_cast<int>(forms_.size()); }
    TCustomForm* Forms(int index) const { return forms_.at(static_cast<size_t>(index)); }
    TCustomForm* ActiveForm() const { return activeForm_; }
    TWinControl* ActiveControl() const;

  private:
    friend class TCustomForm;
    friend class TVLFormsCore;
    std::vector<std::pair<TCursor, HCURSOR>> cursors_;
    TCursor cursor_ = crDefault;
    std::vector<TCustomForm*> forms_;
    TCustomForm* activeForm_ = nullptr;
};

// The process-wide application and screen objects, created on first use and
// alive until the process exits. `Application->Run()` reads as it always did;
// the handles have no constructor to run, so they work from any static
// initializer.
struct TVLApplicationHandle {
    TApplication* operator->() const;
    TApplication& operator*() const { return *operator->(); }
    operator TApplication*() const { return operator->(); }
};
struct TVLScreenHandle {
    TScreen* operator->() const;
    TScreen& operator*() const { return *operator->(); }
    operator TScreen*() const { return operator->(); }
};
inline constexpr TVLApplicationHandle Application{};
inline constexpr TVLScreenHandle Screen{};

// Returns the form a control sits on (nullptr when none).
TCustomForm* GetParentForm(const TControl* control);
