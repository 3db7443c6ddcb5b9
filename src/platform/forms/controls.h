// TControl, TWinControl, TCustomControl and TGraphicControl: the framework's
// controls.
//
// Geometry: Left/Top/Width/Height are the outer bounds in the parent's client
// coordinates. A windowed control (TWinControl) has a non-client area made of
// its border (none, a 1-pixel frame, or the 2-pixel sunken client edge with
// Ctl3D) and its scroll bars (17 pixels each); the client rectangle is what
// is left, and client coordinates start at its top-left corner.
//
// Painting: every top-level form owns one persistent 32-bit frame buffer.
// Controls paint into it in z-order (parent before children, children in
// creation order) through a TCanvas clipped to the control's visible client
// area and to the rectangle being painted, with the origin at the control's
// client origin. Controls are opaque: nothing erases the background first.
// Invalidate() only records the area; painting happens when the message loop
// is idle or when Update() is called.
//
// Messages: input arrives through WndProc(TMessage&), which a descendant can
// override (calling the inherited one for the default handling); the default
// turns mouse, key, wheel, scroll and focus messages into the virtual
// handlers below, which raise the On... events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/color.h"
#include "common/geometry.h"
#include "common/tset.h"
#include "platform/forms/classes.h"
#include "platform/forms/messages.h"

class TCanvas;
class TFont;
class TGdiDC;
struct TVLCanvasBinding;
class TWinControl;
class TCustomForm;
class TVLFrameBuffer;

// ---- cursors -----------------------------------------------------------------
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crNone = -1;
constexpr TCursor crArrow = -2;
constexpr TCursor crCross = -3;
constexpr TCursor crIBeam = -4;
constexpr TCursor crSizeNESW = -6;
constexpr TCursor crSizeNS = -7;
constexpr TCursor crSizeNWSE = -8;
constexpr TCursor crSizeWE = -9;
constexpr TCursor crUpArrow = -10;
constexpr TCursor crHourGlass = -11;
constexpr TCursor crDrag = -12;
constexpr TCursor crNoDrop = -13;
constexpr TCursor crHSplit = -14;
constexpr TCursor crVSplit = -15;
constexpr TCursor crMultiDrag = -16;
constexpr TCursor crSQLWait = -17;
constexpr TCursor crNo = -18;
constexpr TCursor crAppStart = -19;
constexpr TCursor crHelp = -20;
constexpr TCursor crHandPoint = -21;
constexpr TCursor crSize = -22;
constexpr TCursor crSizeAll = -22;

// ---- input state -------------------------------------------------------------
enum TShiftStateItem { ssShift = 0, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;

enum TMouseButton { mbLeft = 0, mbRight = 1, mbMiddle = 2 };
enum TDragState { dsDragEnter = 0, dsDragLeave = 1, dsDragMove = 2 };
enum TDragMode { dmManual = 0, dmAutomatic = 1 };

// Form and control border styles share one enumeration (a control uses the
// first two values).
enum TFormBorderStyle { bsNone = 0, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderStyle = TFormBorderStyle;

enum TScrollStyle { ssNone = 0, ssHorizontal, ssVertical, ssBoth };

// Where a control sits in its parent: alNone keeps its own bounds; the others
// dock it to an edge of what is left of the parent's client area (tops first,
// then bottoms, lefts, rights, and alClient takes the rest).
enum TAlign { alNone = 0, alTop, alBottom, alLeft, alRight, alClient, alCustom };

enum TControlStyleItem {
    csAcceptsControls = 0,
    csCaptureMouse,
    csDesignInteractive,
    csClickEvents,
    csFramed,
    csSetCaption,
    csOpaque,
    csDoubleClicks,
    csFixedWidth,
    csFixedHeight,
    csNoDesignVisible,
    csReplicatable,
    csNoStdEvents,
    csDisplayDragImage,
    csReflector,
    csActionClient,
    csMenuEvents,
    csNeedsBorderPaint,
    csParentBackground,
    csPannable
};
using TControlStyle = TSet<TControlStyleItem>;

// The key state as the framework reports it with mouse messages.
TShiftState KeysToShiftState(WPARAM keys);
TShiftState KeyDataToShiftState(LPARAM keyData);

// ---- events ------------------------------------------------------------------
using TMouseEvent =
    std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
using TKeyEvent = std::function<void(TObject* Sender, uint16_t& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, char& Key)>;
using TDragOverEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y,
                                          TDragState State, bool& Accept)>;
using TDragDropEvent = std::function<void(TObject* Sender, TObject* Source, int X, int Y)>;
using TEndDragEvent = std::function<void(TObject* Sender, TObject* Target, int X, int Y)>;
// MousePos is in screen coordinates, as the framework passes it.
using TMouseWheelEvent = std::function<void(TObject* Sender, TShiftState Shift, int WheelDelta,
                                            TPoint MousePos, bool& Handled)>;
using TMouseWheelUpDownEvent =
    std::function<void(TObject* Sender, TShiftState Shift, TPoint MousePos, bool& Handled)>;

// ---- TControl ------------------------------------------------------------------
class TControl : public TComponent {
  public:
    explicit TControl(TComponent* AOwner);
    ~TControl() override;

    TWinControl* Parent() const { return parent_; }
    virtual void SetParent(TWinControl* AParent);

    // Outer bounds in the parent's client coordinates.
    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
    void SetTop(int v) { SetBounds(left_, v, width_, height_); }
    void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
    void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
    TRect BoundsRect() const { return Bounds(left_, top_, width_, height_); }
    void SetBoundsRect(const TRect& r) { SetBounds(r.Left, r.Top, r.Width(), r.Height()); }

    // Client area (outer size less border and scroll bars for windowed
    // controls; the whole control otherwise).
    virtual TRect ClientRect() const;
    int ClientWidth() const { return ClientRect().Width(); }
    int ClientHeight() const { return ClientRect().Height(); }
    void SetClientWidth(int v) { SetClientSize(v, ClientHeight()); }
    void SetClientHeight(int v) { SetClientSize(ClientWidth(), v); }
    virtual void SetClientSize(int w, int h);

    // Screen position of client (0, 0); a form's Left/Top is its client
    // origin on the screen.
    virtual TPoint ClientOrigin() const;
    TPoint ClientToScreen(TPoint p) const;
    TPoint ScreenToClient(TPoint p) const;
    // Client point of this control in the client coordinates of its top-level
    // form, and back.
    TPoint ClientToForm(TPoint p) const;
    TPoint FormToClient(TPoint p) const;

    bool Visible() const { return visible_; }
    void SetVisible(bool v);
    void Show() { SetVisible(true); }
    void Hide() { SetVisible(false); }
    // Visible itself and every parent up to a visible form.
    bool Showing() const;
    bool Enabled() const { return enabled_; }
    virtual void SetEnabled(bool v);

    TColor Color() const { return color_; }
    void SetColor(TColor c);
    bool ParentColor() const { return parentColor_; }
    void SetParentColor(bool v);
    TFont* Font() const;
    bool ParentFont() const { return parentFont_; }
    void SetParentFont(bool v);

    // The control's 8-bit text (Caption and Text are the same property).
    const std::string& Caption() const { return text_; }
    void SetCaption(const std::string& s) { SetText(s); }
    const std::string& Text() const { return text_; }
    virtual void SetText(const std::string& s);

    TCursor Cursor() const { return cursor_; }
    virtual void SetCursor(TCursor c);

    // Docking in the parent; setting it re-lays out the parent's children.
    TAlign Align() const { return align_; }
    void SetAlign(TAlign v);

    // The pop-up help text, shown in the hint window after the
    // application's HintPause when the mouse rests on the control and
    // ShowHint is on.
    const std::string& Hint() const { return hint_; }
    void SetHint(const std::string& s) { hint_ = s; }
    bool ShowHint() const { return showHint_; }
    void SetShowHint(bool v) { showHint_ = v; }
    TDragMode DragMode() const { return dragMode_; }
    void SetDragMode(TDragMode m) { dragMode_ = m; }
    TCursor DragCursor() const { return dragCursor_; }
    void SetDragCursor(TCursor c) { dragCursor_ = c; }

    TControlStyle ControlStyle() const { return controlStyle_; }
    void SetControlStyle(TControlStyle s) { controlStyle_ = s; }

    // Records the control's area for repainting.
    virtual void Invalidate();
    // Records a client rectangle of the control for repainting.
    void InvalidateRect(const TRect& clientRect);
    // Paints whatever is invalid in the control's window now.
    virtual void Update();
    // Invalidate, then Update.
    virtual void Repaint();
    void Refresh() { Repaint(); }

    bool MouseCapture() const;
    void SetMouseCapture(bool on);

    // Drag and drop inside the program. With Immediate the drag starts at
    // once; otherwise after the mouse has moved Threshold pixels (-1: the
    // system drag threshold) with the left button held.
    void BeginDrag(bool Immediate, int Threshold = -1);
    void EndDrag(bool Drop);
    bool Dragging() const;

    void BringToFront();
    void SendToBack();

    // Sends a message to WndProc at once and returns its result.
    LRESULT Perform(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);
    virtual void WndProc(TMessage& Message);

    // The top-level form this control sits on (nullptr when not parented).
    TCustomForm* ParentForm() const;

    TNotifyEvent OnClick;
    TNotifyEvent OnDblClick;
    TMouseEvent OnMouseDown;
    TMouseEvent OnMouseUp;
    TMouseMoveEvent OnMouseMove;
    TNotifyEvent OnMouseEnter;
    TNotifyEvent OnMouseLeave;
    TMouseWheelEvent OnMouseWheel;
    TMouseWheelUpDownEvent OnMouseWheelUp;
    TMouseWheelUpDownEvent OnMouseWheelDown;
    TDragOverEvent OnDragOver;
    TDragDropEvent OnDragDrop;
    TEndDragEvent OnEndDrag;
    TNotifyEvent OnResize;

    // Called by the drag manager; public so the framework can reach them.
    virtual void DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept);
    virtual void DragDrop(TObject* Source, int X, int Y);
    virtual void DoEndDrag(TObject* Target, int X, int Y);

    virtual bool IsWindowed() const { return false; }

  protected:
    virtual void Click();
    virtual void DblClick();
    virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseMove(TShiftState Shift, int X, int Y);
    virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
    virtual void MouseEnter();
    virtual void MouseLeave();
    // Raises OnMouseWheel, then OnMouseWheelUp/Down; true when handled.
    // MousePos is in screen coordinates.
    virtual bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos);
    virtual bool DoMouseWheelDown(TShiftState Shift, TPoint MousePos);
    virtual bool DoMouseWheelUp(TShiftState Shift, TPoint MousePos);
    virtual void Resize();
    virtual void ColorChanged() { Invalidate(); }
    virtual void FontChanged() { Invalidate(); }
    virtual void TextChanged() { Invalidate(); }
    virtual void VisibleChanged() {}
    virtual void EnabledChanged() { Invalidate(); }
    // Default handling of a message that WndProc did not take.
    virtual void DefaultHandler(TMessage& Message);

    // Paints the control's own pixels; the canvas is clipped and its origin
    // is the client origin. Called only for controls that have a canvas.
    virtual void PaintControl(TCanvas& canvas, const TRect& clientPaintRect);

    // Lets a parent pass its colour and font on to children that follow it.
    void ParentColorChanged(TColor c);
    void ParentFontChanged(const TFont& f);

    // The control's own canvas over the window's frame buffer, clipped to its
    // visible client area, origin at the client origin (used by
    // TCustomControl and TGraphicControl).
    TCanvas* ControlCanvas();

    friend class TWinControl;
    friend class TVLFormsCore;
    friend class TVLInput;

  private:
    void HandleMouseMessage(TMessage& Message);
    // Asks the parent to lay out its aligned children again.
    void RequestParentAlign();

    TWinControl* parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    TColor color_ = clWindow;
    bool parentColor_ = false;
    std::unique_ptr<TFont> font_;
    bool parentFont_ = true;
    std::string text_;
    TCursor cursor_ = crDefault;
    TAlign align_ = alNone;
    std::string hint_;
    bool showHint_ = false;
    TDragMode dragMode_ = dmManual;
    TCursor dragCursor_ = crDrag;
    TControlStyle controlStyle_{csCaptureMouse, csClickEvents, csDoubleClicks};
    bool clicked_ = false;
    std::unique_ptr<TVLCanvasBinding> binding_;
};

// ---- non-client scroll bars ------------------------------------------------------
// One scroll bar of a windowed control, with the desktop's semantics: the
// position never moves by itself; clicks send WM_HSCROLL/WM_VSCROLL and the
// control moves the position with SetScrollInfo.
struct TVLScrollBarState {
    int Min = 0;
    int Max = 0;
    int Page = 0;
    int Pos = 0;
    int TrackPos = 0;
    bool Visible = false;
    bool Enabled = true; // ESB_DISABLE_BOTH clears it
    bool Tracking = false;
};

// ---- TWinControl ------------------------------------------------------------------
class TWinControl : public TControl {
  public:
    explicit TWinControl(TComponent* AOwner);
    ~TWinControl() override;

    bool IsWindowed() const override { return true; }

    int ControlCount() const { return static_cast<int>(controls_.size()); }
    TControl* Controls(int index) const { return controls_.at(static_cast<size_t>(index)); }
    // The child at a client point (topmost visible first; disabled children
    // only with AllowDisabled). Nullptr when the point hits no child.
    TControl* ControlAtPos(TPoint clientPos, bool AllowDisabled,
                           bool AllowWinControls = true) const;

    int TabOrder() const;
    void SetTabOrder(int v);
    bool TabStop() const { return tabStop_; }
    void SetTabStop(bool v) { tabStop_ = v; }

    // A windowed control has a window (can paint and take the focus) while it
    // sits on a form; a control without a parent has none.
    bool HandleAllocated() const;

    bool Focused() const;
    virtual bool CanFocus() const;
    virtual void SetFocus();
    // Moves the focus to the next (or previous) control in tab order among
    // this control's descendants.
    void SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop);
    TWinControl* FindNextControl(TWinControl* CurControl, bool GoForward, bool CheckTabStop,
                                 bool CheckParent) const;
    // Descendant windowed controls in tab order (depth first).
    void GetTabOrderList(std::vector<TWinControl*>& list) const;

    // Border: bsNone, or bsSingle (the 2-pixel sunken client edge when Ctl3D
    // is true, a 1-pixel frame when false).
    TBorderStyle BorderStyle() const { return borderStyle_; }
    virtual void SetBorderStyle(TBorderStyle v);
    bool Ctl3D() const { return ctl3D_; }
    void SetCtl3D(bool v);
    bool ParentCtl3D() const { return parentCtl3D_; }
    void SetParentCtl3D(bool v);
    // Width of the border on each side, in pixels.
    int BorderWidth() const;

    TRect ClientRect() const override;
    void SetClientSize(int w, int h) override;
    TPoint ClientOrigin() const override;
    // The client rectangle in the control's outer coordinates (0,0 = the
    // top-left corner of the border).
    TRect ClientRectInWindow() const;

    // ---- scroll bars of the non-client area (Win32 semantics) ----
    // Returns the new position. A bar is shown when its range exceeds its
    // page and hidden otherwise, unless SIF_DISABLENOSCROLL keeps it shown
    // disabled. Showing or hiding a bar changes the client area (Resize).
    int SetScrollInfo(int Bar, const TScrollInfo& info, bool Redraw);
    bool GetScrollInfo(int Bar, TScrollInfo& info) const;
    int SetScrollPos(int Bar, int Pos, bool Redraw);
    int GetScrollPos(int Bar) const;
    void SetScrollRange(int Bar, int Min, int Max, bool Redraw);
    void GetScrollRange(int Bar, int& Min, int& Max) const;
    // Bar is SB_HORZ, SB_VERT or SB_BOTH.
    bool ShowScrollBar(int Bar, bool Show);
    bool EnableScrollBar(int Bar, UINT Arrows);
    bool ScrollBarVisible(int Bar) const;
    const TVLScrollBarState& ScrollBarState(int Bar) const;
    // The flat look of the common controls' flat scroll bars.
    bool FlatScrollBars() const { return flatScrollBars_; }
    void SetFlatScrollBars(bool v);
    // The scroll bar rectangle in outer coordinates (empty when hidden).
    TRect ScrollBarRect(int Bar) const;

    void Invalidate() override;
    void Update() override;

    // Lays out the aligned children in the client area (less what
    // AdjustClientRect keeps for the control itself). Runs by itself when the
    // client area changes or an aligned child moves, resizes, shows, hides,
    // comes or goes; DisableAlign/EnableAlign defer it over a batch of
    // changes.
    void Realign();
    void DisableAlign() { ++alignDisabled_; }
    void EnableAlign();
    bool AlignDisabled() const { return alignDisabled_ > 0; }

    // Sends a key message (WM_KEYDOWN, WM_CHAR...) with its key data at once.
    LRESULT PerformKey(UINT Msg, uint16_t Key, LPARAM KeyData);

    TKeyEvent OnKeyDown;
    TKeyEvent OnKeyUp;
    TKeyPressEvent OnKeyPress;
    TNotifyEvent OnEnter;
    TNotifyEvent OnExit;

    void WndProc(TMessage& Message) override;

  protected:
    virtual void KeyDown(uint16_t& Key, TShiftState Shift);
    virtual void KeyUp(uint16_t& Key, TShiftState Shift);
    virtual void KeyPress(char& Key);
    // WM_CHAR carries one UTF-16 unit, as in a Unicode window (a character
    // beyond the basic plane arrives as its two surrogates in turn). The
    // default hands the character to KeyPress in the system code page; a
    // character the code page lacks never reaches an 8-bit handler. Controls
    // that keep UTF-16 text override this and see every character.
    virtual void KeyPressW(char16_t& Key);
    // Raises OnKeyPress with the character in the system code page (when it
    // has one there); a handler's change is converted back to UTF-16.
    void DoKeyPressEvent(char16_t& Key);
    virtual void DoEnter();
    virtual void DoExit();
    // WM_GETDLGCODE: which of Tab, arrows, Enter/Esc the control takes itself.
    virtual int GetDlgCode() const { return 0; }
    void DefaultHandler(TMessage& Message) override;
    void EnabledChanged() override;
    // Draws border and scroll bars; the DC's origin is the control's outer
    // top-left corner.
    virtual void PaintNonClient(TGdiDC& dc);
    // The part of the client area the aligned children share (a panel keeps
    // its bevel for itself).
    virtual void AdjustClientRect(TRect& Rect) const { (void)Rect; }
    // Places the aligned children inside Rect and shrinks it by each one.
    virtual void AlignControls(TControl* AControl, TRect& Rect);

    friend class TControl;
    friend class TVLFormsCore;
    friend class TVLInput;
    friend class TVLScrollBarTracker;

  private:
    void InsertControl(TControl* c);
    void RemoveControl(TControl* c);
    void ScrollBarsChanged(bool visibilityChanged);
    TVLScrollBarState& Bar(int bar);

    std::vector<TControl*> controls_; // z-order: later is above
    std::vector<TWinControl*> tabList_;
    bool tabStop_ = false;
    TBorderStyle borderStyle_ = bsNone;
    bool ctl3D_ = true;
    bool parentCtl3D_ = true;
    bool flatScrollBars_ = false;
    TVLScrollBarState hbar_, vbar_;
    int alignDisabled_ = 0;
    bool aligning_ = false;
    bool alignPending_ = false;
};

// ---- TCustomControl and TGraphicControl ------------------------------------------
// A windowed control that paints itself with Paint() on Canvas(). Outside a
// paint the canvas still draws into the window's frame buffer, clipped to the
// client area, and what it draws is presented (rubber bands, grips, hints);
// GetCanvasPixels-style reads see the frame buffer.
class TCustomControl : public TWinControl {
  public:
    explicit TCustomControl(TComponent* AOwner);
    ~TCustomControl() override;
    // The control's canvas; never null. Without a window it draws nowhere.
    TCanvas* Canvas() { return ControlCanvas(); }

  protected:
    virtual void Paint();
    void PaintControl(TCanvas& canvas, const TRect& clientPaintRect) override;
};

// A control without a window (TLabel): paints on its parent's pixels.
class TGraphicControl : public TControl {
  public:
    explicit TGraphicControl(TComponent* AOwner);
    ~TGraphicControl() override;
    TCanvas* Canvas() { return ControlCanvas(); }

  protected:
    virtual void Paint();
    void PaintControl(TCanvas& canvas, const TRect& clientPaintRect) override;
};

// ---- screen-wide input state ---------------------------------------------------------
// The control that holds the mouse capture (nullptr: none).
TControl* GetCaptureControl();
void SetCaptureControl(TControl* c);
// The control that is being dragged from (nullptr: no drag).
TControl* DragSourceControl();
// Cancels a running drag as Esc does.
void CancelDrag();
// The windowed control that has the keyboard focus (nullptr: none).
TWinControl* FocusedControl();
