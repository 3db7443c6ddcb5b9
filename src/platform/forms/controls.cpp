/*
 * Implements the base behaviour of all controls: the parent and child tree, layout, inherited font
 * and colour, message dispatch, focus and scroll bars. Perform builds a message and runs it
 * through WndProc, which calls methods such as MouseDown or KeyDown, and those raise the events.
 * TWinControl adds children, tab order, keys and a client area inside borders and bars. Changing
 * bounds invalidates, sends WM_SIZE and asks the parent to realign. Focus, capture, drag and key
 * state are shared through TVLFormsCore. Event handlers may destroy a control, so code that goes
 * on afterwards asks Alive first.
 */
#include "platform/forms/controls.h"

#include <algorithm>

#include "common/codepage.h"
#include "platform/forms/forms.h"
#include "platform/forms/forms_core.h"
#include "platform/forms/graphics.h"
#include "platform/forms/hints.h"
#include "platform/forms/winapi.h"

namespace {

// Thickness in pixels of either scroll bar. ClientRectInWindow and ScrollBarRect both use it, so
// the client area ends exactly where the bar begins.
constexpr int kScrollBarSize = 17;

// Bit 0x80 of a key's state means that it is down. Mouse buttons are not looked at here.
TShiftState ModifierState() {
    auto& core = TVLFormsCore::Get();
    TShiftState s;
    if (core.keyState[VK_SHIFT] & 0x80) s.Include(ssShift);
    if (core.keyState[VK_CONTROL] & 0x80) s.Include(ssCtrl);
    if (core.keyState[VK_MENU] & 0x80) s.Include(ssAlt);
    return s;
}

} // namespace

// Mouse messages carry Shift, Ctrl and the buttons in their key flags but have no flag for Alt, so
// Alt is read from the key table. MK_SHIFT with MK_LBUTTON gives ssShift and ssLeft.
TShiftState KeysToShiftState(WPARAM keys) {
    TShiftState s;
    if (keys & MK_SHIFT) s.Include(ssShift);
    if (keys & MK_CONTROL) s.Include(ssCtrl);
    if (keys & MK_LBUTTON) s.Include(ssLeft);
    if (keys & MK_RBUTTON) s.Include(ssRight);
    if (keys & MK_MBUTTON) s.Include(ssMiddle);
    if (TVLFormsCore::Get().keyState[VK_MENU] & 0x80) s.Include(ssAlt);
    return s;
}

TShiftState KeyDataToShiftState(LPARAM keyData) {
    TShiftState s = ModifierState();
    // Alt counts as held when either the key table or the message itself says so.
    if (KeyDataAlt(keyData)) s.Include(ssAlt);
    return s;
}

// ---- TControl --------------------------------------------------------------------

TControl::TControl(TComponent* AOwner) : TComponent(AOwner), font_(std::make_unique<TFont>()) {
    // The default font is set before OnChange is attached; done afterwards, it would clear
    // parentFont_ and the control would start out ignoring its parent's font.
    font_->SetName(std::string("Tahoma"));
    font_->SetHeight(-11);
    // Any direct change to the font makes it the control's own. The change then runs down the
    // tree: ParentFontChanged assigns the child's font, which raises the child's OnChange, which
    // does the same for its children.
    font_->OnChange = [this](TGraphicsObject*) {
        parentFont_ = false;
        FontChanged();
        // Children that follow this control's font get the change too.
        if (auto* w = dynamic_cast<TWinControl*>(this))
            for (TControl* c : w->controls_)
                if (c->parentFont_) c->ParentFontChanged(*font_);
    };
    TVLFormsCore::Get().ControlCreated(this);
}

TControl::~TControl() {
    TVLFormsCore::Get().ControlDestroyed(this);
    if (parent_) {
        // Invalidate finds the form through parent_, so it must run before the link is cut. The
        // control must also be off the parent's list before Realign, or the layout would still
        // give it space.
        Invalidate();
        TWinControl* old = parent_;
        old->RemoveControl(this);
        parent_ = nullptr;
        // The others close the gap, unless the parent is going too.
        if (align_ != alNone && !old->ComponentState().Contains(csDestroying)) old->Realign();
    }
    // The handler captured this control, so it is detached before the font is released and cannot
    // run on a control being destroyed.
    if (font_) font_->OnChange = nullptr;
}

void TControl::SetParent(TWinControl* AParent) {
    if (AParent == parent_) return;
    if (AParent == this) throw EVLException("A control cannot be its own parent");
    if (parent_) {
        // The old place is marked for redraw while the control can still reach its old form.
        Invalidate();
        TWinControl* old = parent_;
        old->RemoveControl(this);
        parent_ = nullptr;
        if (align_ != alNone) old->Realign();
    }
    parent_ = AParent;
    if (parent_) {
        // Insertion comes first because the realign at the end lays out the parent's list. Font
        // and colour are taken over only where the control still follows its parent.
        parent_->InsertControl(this);
        if (parentFont_) ParentFontChanged(*parent_->Font());
        if (parentColor_) ParentColorChanged(parent_->Color());
        // The field is copied directly, since SetCtl3D would clear parentCtl3D_ and stop the
        // control from following.
        if (auto* w = dynamic_cast<TWinControl*>(this); w && w->parentCtl3D_)
            w->ctl3D_ = parent_->ctl3D_;
        Invalidate();
        RequestParentAlign();
    }
}

void TControl::SetAlign(TAlign v) {
    if (v == align_) return;
    align_ = v;
    // A control that leaves the layout keeps the bounds it was given last;
    // the others are laid out again.
    if (parent_) parent_->Realign();
}

void TControl::RequestParentAlign() {
    // An unaligned or hidden control takes no space from its siblings, so its changes need no new
    // layout.
    if (parent_ && align_ != alNone && visible_) parent_->Realign();
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    // Unchanged bounds stop here, which spares redraws and size messages when a layout puts a
    // control where it already is.
    if (ALeft == left_ && ATop == top_ && AWidth == width_ && AHeight == height_) return;
    const bool sized = AWidth != width_ || AHeight != height_;
    // Invalidated twice on purpose: first the area being left, then the area being taken.
    Invalidate();
    left_ = ALeft;
    top_ = ATop;
    width_ = AWidth;
    height_ = AHeight;
    Invalidate();
    // A pure move sends no WM_SIZE. The message carries the client size, which for a windowed
    // control can be smaller than its bounds.
    if (sized) Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
    RequestParentAlign();
}

TRect TControl::ClientRect() const {
    return TRect{0, 0, width_, height_};
}

void TControl::SetClientSize(int w, int h) {
    SetBounds(left_, top_, w, h);
}

TPoint TControl::ClientOrigin() const {
    // Adds up positions along the parent chain: a control at (10, 20) whose parent's client origin
    // is (100, 50) gets (110, 70).
    TPoint p{left_, top_};
    if (parent_) {
        TPoint o = parent_->ClientOrigin();
        p.X += o.X;
        p.Y += o.Y;
    }
    return p;
}

TPoint TControl::ClientToScreen(TPoint p) const {
    TPoint o = ClientOrigin();
    return {p.X + o.X, p.Y + o.Y};
}

TPoint TControl::ScreenToClient(TPoint p) const {
    TPoint o = ClientOrigin();
    return {p.X - o.X, p.Y - o.Y};
}

TPoint TControl::ClientToForm(TPoint p) const {
    TRect r = TVLFormsCore::ClientRectInForm(this);
    return {p.X + r.Left, p.Y + r.Top};
}

TPoint TControl::FormToClient(TPoint p) const {
    TRect r = TVLFormsCore::ClientRectInForm(this);
    return {p.X - r.Left, p.Y - r.Top};
}

void TControl::SetVisible(bool v) {
    if (v == visible_) return;
    // Hiding invalidates before the flag changes and showing does so after, so both happen while
    // visible_ is true.
    if (!v) Invalidate();
    visible_ = v;
    if (v) Invalidate();
    if (!v) {
        // The search walks up from the focused control, so hiding a container also takes the focus
        // from anything inside it.
        auto& core = TVLFormsCore::Get();
        // A hidden control gives up the focus and the mouse.
        if (core.focused && (core.focused == this || [&] {
                for (TControl* p = core.focused; p; p = p->parent_)
                    if (p == this) return true;
                return false;
            }())) {
            if (TCustomForm* f = ParentForm(); f && f != this) {
                // Focus is cleared first, then the form's tab order is searched from its
                // beginning. visible_ is already false, so CanFocus passes over this control and
                // everything inside it.
                core.SetFocusedControl(nullptr);
                f->SelectNext(nullptr, true, true);
            }
        }
        if (core.capture == this) core.capture = nullptr;
        if (core.pressTarget == this) core.pressTarget = nullptr;
    }
    VisibleChanged();
    Perform(CM_VISIBLECHANGED, v ? 1 : 0, 0);
    // RequestParentAlign would do nothing for a hidden control, yet the siblings must close the
    // gap, so Realign is called directly.
    if (parent_ && align_ != alNone) parent_->Realign();
}

// A control shows when it and its ancestors are visible up to a form that has a native window. One
// without a parent that is not a form does not show.
bool TControl::Showing() const {
    if (!visible_) return false;
    if (auto* f = dynamic_cast<const TCustomForm*>(this)) return f->NativeWindow() != nullptr;
    return parent_ && parent_->Showing();
}

void TControl::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    EnabledChanged();
    Perform(CM_ENABLEDCHANGED, 0, 0);
}

void TControl::SetColor(TColor c) {
    // Cleared before the comparison, so setting the colour the control already has still stops it
    // from following its parent.
    parentColor_ = false;
    if (c == color_) return;
    color_ = c;
    ColorChanged();
    if (auto* w = dynamic_cast<TWinControl*>(this))
        for (TControl* ch : w->controls_)
            if (ch->parentColor_) ch->ParentColorChanged(c);
}

void TControl::SetParentColor(bool v) {
    parentColor_ = v;
    if (v && parent_) ParentColorChanged(parent_->Color());
}

void TControl::ParentColorChanged(TColor c) {
    if (color_ != c) {
        color_ = c;
        ColorChanged();
    }
    // Children are told even when this control's own colour did not change, because theirs may
    // still differ.
    if (auto* w = dynamic_cast<TWinControl*>(this))
        for (TControl* ch : w->controls_)
            if (ch->parentColor_) ch->ParentColorChanged(c);
}

TFont* TControl::Font() const {
    return font_.get();
}

void TControl::SetParentFont(bool v) {
    parentFont_ = v;
    if (v && parent_) ParentFontChanged(*parent_->Font());
}

void TControl::ParentFontChanged(const TFont& f) {
    // Assign raises OnChange, which would clear parentFont_; keep it.
    font_->Assign(f);
    parentFont_ = true;
}

void TControl::SetText(const std::string& s) {
    if (s == text_) return;
    text_ = s;
    TextChanged();
    Perform(CM_TEXTCHANGED, 0, 0);
}

void TControl::SetCursor(TCursor c) {
    if (c == cursor_) return;
    cursor_ = c;
    Perform(CM_CURSORCHANGED, 0, 0);
    TVLFormsCore::Get().UpdateCursor();
}

void TControl::Invalidate() {
    TCustomForm* form = ParentForm();
    // Until the control is in a form there is no surface to redraw, so the request is dropped.
    if (!form) return;
    TVLFormsCore::Get().InvalidateFormRect(form, TVLFormsCore::OuterRectInForm(this));
}

void TControl::InvalidateRect(const TRect& clientRect) {
    TCustomForm* form = ParentForm();
    if (!form) return;
    // Converted to form coordinates and clipped to the client area. With a 100 by 50 client area
    // at (10, 20), the rectangle 90, 0, 120, 10 becomes 100, 20, 130, 30 and is clipped to 100,
    // 20, 110, 30.
    TRect r = clientRect;
    TPoint o = ClientToForm({0, 0});
    OffsetRect(r, o.X, o.Y);
    TRect clip;
    if (IntersectRect(clip, r, TVLFormsCore::ClientRectInForm(this)))
        TVLFormsCore::Get().InvalidateFormRect(form, clip);
}

void TControl::Update() {
    if (TCustomForm* form = ParentForm()) {
        // Paints the form at once instead of waiting for the next paint, then presents the result.
        TVLFormsCore::Get().PaintForm(form);
        TVLFormsCore::Get().PresentAll();
    }
}

void TControl::Repaint() {
    Invalidate();
    Update();
}

bool TControl::MouseCapture() const {
    return GetCaptureControl() == this;
}

void TControl::SetMouseCapture(bool on) {
    // Switching off releases the mouse only if this control holds it, so another control's capture
    // is not disturbed.
    if (on)
        SetCaptureControl(this);
    else if (GetCaptureControl() == this)
        SetCaptureControl(nullptr);
}

void TControl::BeginDrag(bool Immediate, int Threshold) {
    TVLFormsCore::Get().BeginDrag(this, Immediate, Threshold);
}

void TControl::EndDrag(bool Drop) {
    auto& core = TVLFormsCore::Get();
    // Ignored unless this control started the drag; CancelDrag ends a drag whatever its source.
    if (core.dragSource == this) core.DragFinish(Drop);
}

bool TControl::Dragging() const {
    return TVLFormsCore::Get().dragSource == this;
}

void TControl::BringToFront() {
    if (!parent_) return;
    // The end of controls_ is the top, since ControlAtPos searches from the back. A control with a
    // parent is in that parent's list, so find succeeds. Tab order is a separate list and does not
    // change.
    auto& v = parent_->controls_;
    v.erase(std::find(v.begin(), v.end(), this));
    v.push_back(this);
    Invalidate();
}

void TControl::SendToBack() {
    if (!parent_) return;
    auto& v = parent_->controls_;
    v.erase(std::find(v.begin(), v.end(), this));
    v.insert(v.begin(), this);
    Invalidate();
}

// Runs the message at once, without a queue, and returns whatever the handler left in Result.
LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
    TMessage m{Msg, WParam, LParam, 0};
    WndProc(m);
    return m.Result;
}

TCustomForm* TControl::ParentForm() const {
    // Climbs to the topmost control and returns it if it is a form, else null. A form without a
    // parent returns itself.
    const TControl* c = this;
    while (c->parent_) c = c->parent_;
    return const_cast<TCustomForm*>(dynamic_cast<const TCustomForm*>(c));
}

void TControl::WndProc(TMessage& Message) {
    switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        // A press ends the hint that shows.
        VLHintCancel();
        // Right and middle presses are handled here so that they do not reach the automatic drag
        // below.
        if (Message.Msg != WM_LBUTTONDOWN && Message.Msg != WM_LBUTTONDBLCLK) {
            HandleMouseMessage(Message);
            return;
        }
        // An automatic drag takes the press: nothing else sees it.
        if (dragMode_ == dmAutomatic) {
            BeginDrag(false);
            return;
        }
        [[fallthrough]];
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
        HandleMouseMessage(Message);
        return;
    case CM_MOUSEENTER:
        VLHintMouseEnter(this);
        MouseEnter();
        return;
    case CM_MOUSELEAVE:
        VLHintMouseLeave(this);
        MouseLeave();
        return;
    case WM_SIZE:
        // The children are in place before the control hears of its size.
        if (auto* w = dynamic_cast<TWinControl*>(this)) w->Realign();
        Resize();
        return;
    case WM_MOUSEWHEEL: {
        TShiftState shift = KeysToShiftState(LoWord(Message.WParam));
        // The high word is a signed distance, so 0xFF88 must read as -120; without the cast it
        // would be 65416.
        int delta = static_cast<int16_t>(HiWord(Message.WParam));
        TPoint pos{GetXLParam(Message.LParam), GetYLParam(Message.LParam)};
        if (DoMouseWheel(shift, delta, pos)) {
            Message.Result = 1;
            return;
        }
        // A wheel turn nobody handled goes on to DefaultHandler, which offers it to the parent.
        break;
    }
    default:
        break;
    }
    DefaultHandler(Message);
}

void TControl::HandleMouseMessage(TMessage& m) {
    const TShiftState shift = KeysToShiftState(m.WParam);
    const int x = GetXLParam(m.LParam), y = GetYLParam(m.LParam);
    switch (m.Msg) {
    case WM_MOUSEMOVE:
        MouseMove(shift, x, y);
        break;
    case WM_LBUTTONDOWN:
        // Remembers that the press began here. A release without this flag, as after a press on
        // another control, raises no click.
        if (controlStyle_.Contains(csClickEvents)) clicked_ = true;
        MouseDown(mbLeft, shift, x, y);
        break;
    case WM_RBUTTONDOWN:
        MouseDown(mbRight, shift, x, y);
        break;
    case WM_MBUTTONDOWN:
        MouseDown(mbMiddle, shift, x, y);
        break;
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
        // The framework's order: DblClick first, then the press with ssDouble.
        if (m.Msg == WM_LBUTTONDBLCLK && controlStyle_.Contains(csDoubleClicks)) DblClick();
        // The DblClick handler may have destroyed this control, so no member may be touched until
        // Alive has confirmed it.
        if (!TVLFormsCore::Get().Alive(this)) return;
        TMouseButton b = m.Msg == WM_LBUTTONDBLCLK   ? mbLeft
                         : m.Msg == WM_RBUTTONDBLCLK ? mbRight
                                                     : mbMiddle;
        MouseDown(b, shift + TShiftState{ssDouble}, x, y);
        break;
    }
    case WM_LBUTTONUP:
        if (clicked_) {
            clicked_ = false;
            // Releasing outside the client area cancels the click but still gives MouseUp. Click
            // comes before MouseUp, and its handler may destroy the control, hence the check that
            // follows.
            if (PtInRect(ClientRect(), {x, y})) Click();
            if (!TVLFormsCore::Get().Alive(this)) return;
        }
        MouseUp(mbLeft, shift, x, y);
        break;
    case WM_RBUTTONUP:
        MouseUp(mbRight, shift, x, y);
        break;
    case WM_MBUTTONUP:
        MouseUp(mbMiddle, shift, x, y);
        break;
    default:
        break;
    }
}

void TControl::DefaultHandler(TMessage& Message) {
    // Wheel messages a control does not take go to its parent, as the
    // desktop's default window procedure passes them on.
    if ((Message.Msg == WM_MOUSEWHEEL || Message.Msg == WM_MOUSEHWHEEL) && parent_)
        Message.Result = parent_->Perform(Message.Msg, Message.WParam, Message.LParam);
}

void TControl::Click() {
    if (OnClick) OnClick(this);
}
void TControl::DblClick() {
    if (OnDblClick) OnDblClick(this);
}
void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}
void TControl::MouseMove(TShiftState Shift, int X, int Y) {
    if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}
void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}
void TControl::MouseEnter() {
    if (OnMouseEnter) OnMouseEnter(this);
}
void TControl::MouseLeave() {
    if (OnMouseLeave) OnMouseLeave(this);
}

bool TControl::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
    bool handled = false;
    if (OnMouseWheel) OnMouseWheel(this, Shift, WheelDelta, MousePos, handled);
    // The general event goes first, and the one for the direction follows only if it did not
    // handle the turn. A delta of -120 goes to DoMouseWheelDown, 120 to DoMouseWheelUp and 0 to
    // neither.
    if (!handled && WheelDelta != 0)
        handled =
            WheelDelta < 0 ? DoMouseWheelDown(Shift, MousePos) : DoMouseWheelUp(Shift, MousePos);
    return handled;
}
bool TControl::DoMouseWheelDown(TShiftState Shift, TPoint MousePos) {
    bool handled = false;
    if (OnMouseWheelDown) OnMouseWheelDown(this, Shift, MousePos, handled);
    return handled;
}
bool TControl::DoMouseWheelUp(TShiftState Shift, TPoint MousePos) {
    bool handled = false;
    if (OnMouseWheelUp) OnMouseWheelUp(this, Shift, MousePos, handled);
    return handled;
}

void TControl::Resize() {
    if (OnResize) OnResize(this);
}

void TControl::DragOver(TObject* Source, int X, int Y, TDragState State, bool& Accept) {
    // A control accepts only when it has a handler that says so.
    Accept = false;
    if (OnDragOver) {
        // Accept is true on entry to the handler, so one that leaves it alone accepts the drag.
        Accept = true;
        OnDragOver(this, Source, X, Y, State, Accept);
    }
}

void TControl::DragDrop(TObject* Source, int X, int Y) {
    if (OnDragDrop) OnDragDrop(this, Source, X, Y);
}

void TControl::DoEndDrag(TObject* Target, int X, int Y) {
    if (OnEndDrag) OnEndDrag(this, Target, X, Y);
}

void TControl::PaintControl(TCanvas&, const TRect&) {}

TCanvas* TControl::ControlCanvas() {
    // The binding is created on first use. During a paint the canvas is already bound and must
    // stay so; outside one it is bound again on each call.
    if (!binding_) binding_ = std::make_unique<TVLCanvasBinding>();
    if (!binding_->inPaint) TVLFormsCore::Get().BindCanvas(this, *binding_, nullptr);
    return &binding_->canvas;
}

// ---- TWinControl ----------------------------------------------------------------------

TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {}

TWinControl::~TWinControl() {
    // Children that are not owned by this control are only detached; owned
    // ones are freed later by the component destructor.
    for (TControl* c : controls_) c->parent_ = nullptr;
    controls_.clear();
    tabList_.clear();
}

void TWinControl::InsertControl(TControl* c) {
    // controls_ holds the stacking and layout order, tabList_ the tab order of windowed children.
    // They are kept apart so that either can be rearranged without the other.
    controls_.push_back(c);
    if (auto* w = dynamic_cast<TWinControl*>(c)) tabList_.push_back(w);
}

void TWinControl::RemoveControl(TControl* c) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), c), controls_.end());
    tabList_.erase(std::remove(tabList_.begin(), tabList_.end(), c), tabList_.end());
}

void TWinControl::EnableAlign() {
    // Nested disables are counted. When the count reaches zero, one layout runs for all the
    // requests that Realign held back.
    if (alignDisabled_ > 0) --alignDisabled_;
    if (alignDisabled_ == 0 && alignPending_) Realign();
}

void TWinControl::Realign() {
    // Laying out children calls their SetBounds, which asks this parent to realign again; the flag
    // stops that recursion.
    if (aligning_) return;
    if (alignDisabled_ > 0) {
        alignPending_ = true;
        return;
    }
    alignPending_ = false;
    bool any = false;
    for (TControl* c : controls_) any |= c->align_ != alNone;
    if (!any) return;
    aligning_ = true;
    try {
        TRect r = ClientRect();
        AdjustClientRect(r);
        AlignControls(nullptr, r);
    } catch (...) {
        // Without this reset, an exception from a child's resize handler would leave the flag set
        // and block every later layout.
        aligning_ = false;
        throw;
    }
    aligning_ = false;
}

// Each placed control cuts its strip off r, and the next gets what is left. In a 200 by 100 area,
// an alTop control 20 high takes 0 to 20, an alBottom one 19 high takes 81 to 100, and an alClient
// one fills 20 to 81.
void TWinControl::AlignControls(TControl*, TRect& r) {
    // Edges in the framework's order; within one edge the control nearest
    // to it goes first, creation order breaking ties.
    for (TAlign a : {alTop, alBottom, alLeft, alRight, alClient}) {
        // Sorting works on a separate list, so the stacking order in controls_ stays as it is.
        std::vector<TControl*> list;
        for (TControl* c : controls_)
            if (c->align_ == a && c->visible_) list.push_back(c);
        std::stable_sort(list.begin(), list.end(), [a](const TControl* x, const TControl* y) {
            switch (a) {
            case alTop:
                return x->top_ < y->top_;
            case alBottom:
                return x->top_ + x->height_ > y->top_ + y->height_;
            case alLeft:
                return x->left_ < y->left_;
            case alRight:
                return x->left_ + x->width_ > y->left_ + y->width_;
            default:
                // Calling all alClient controls equal lets the stable sort keep them in list
                // order.
                return false;
            }
        });
        for (TControl* c : list) {
            const int w = std::max(r.Width(), 0), h = std::max(r.Height(), 0);
            switch (a) {
            case alTop:
                c->SetBounds(r.Left, r.Top, w, c->height_);
                // The limit keeps r from turning inside out when the children are taller than the
                // room; later ones then get a height of zero.
                r.Top = std::min(r.Top + c->height_, r.Bottom);
                break;
            case alBottom:
                c->SetBounds(r.Left, r.Bottom - c->height_, w, c->height_);
                r.Bottom = std::max(r.Bottom - c->height_, r.Top);
                break;
            case alLeft:
                c->SetBounds(r.Left, r.Top, c->width_, h);
                r.Left = std::min(r.Left + c->width_, r.Right);
                break;
            case alRight:
                c->SetBounds(r.Right - c->width_, r.Top, c->width_, h);
                r.Right = std::max(r.Right - c->width_, r.Left);
                break;
            default:
                // r is not reduced here, so several alClient controls all cover the same remaining
                // area.
                c->SetBounds(r.Left, r.Top, w, h);
                break;
            }
        }
    }
}

// Searches direct children only, with p in this control's client coordinates, and returns null
// when no suitable child is hit.
TControl* TWinControl::ControlAtPos(TPoint p, bool AllowDisabled, bool AllowWinControls) const {
    // Windowed children lie above graphic ones; within each kind the later
    // one is on top.
    for (int pass = 0; pass < 2; ++pass) {
        const bool wantWindowed = pass == 0;
        if (wantWindowed && !AllowWinControls) continue;
        for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
            TControl* c = *it;
            if (c->IsWindowed() != wantWindowed) continue;
            if (!c->Visible() || (!AllowDisabled && !c->Enabled())) continue;
            if (PtInRect(c->BoundsRect(), p)) return c;
        }
    }
    return nullptr;
}

int TWinControl::TabOrder() const {
    if (!Parent()) return -1;
    auto& v = Parent()->tabList_;
    auto it = std::find(v.begin(), v.end(), this);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

void TWinControl::SetTabOrder(int v) {
    if (!Parent()) return;
    auto& list = Parent()->tabList_;
    // Removed before clamping, so v counts positions among the others. With A, B, C and A moved to
    // 5, the list is B, C, v becomes 2 and the result is B, C, A.
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    v = std::clamp(v, 0, static_cast<int>(list.size()));
    list.insert(list.begin() + v, this);
}

// A control counts as having a handle once its parent chain ends in a form.
bool TWinControl::HandleAllocated() const {
    return ParentForm() != nullptr;
}

bool TWinControl::Focused() const {
    return TVLFormsCore::Get().focused == this;
}

bool TWinControl::CanFocus() const {
    TCustomForm* form = ParentForm();
    if (!form) return false;
    // One hidden or disabled ancestor is enough to rule out focus.
    for (const TControl* c = this; c; c = c->Parent())
        if (!c->Visible() || !c->Enabled()) return false;
    return true;
}

void TWinControl::SetFocus() {
    TCustomForm* form = ParentForm();
    if (!form || !CanFocus()) throw EVLException("Cannot focus a disabled or invisible window");
    // Inside a form, focus goes through the form's active control; the form itself has nobody to
    // ask and takes the focus directly.
    if (form != this)
        form->SetActiveControl(this);
    else
        TVLFormsCore::Get().SetFocusedControl(this);
}

void TWinControl::GetTabOrderList(std::vector<TWinControl*>& list) const {
    // Depth first: each control is followed by its own descendants before its next sibling, so
    // tabbing runs through a container before leaving it.
    for (TWinControl* c : tabList_) {
        list.push_back(c);
        c->GetTabOrderList(list);
    }
}

TWinControl* TWinControl::FindNextControl(TWinControl* CurControl, bool GoForward,
                                          bool CheckTabStop, bool CheckParent) const {
    std::vector<TWinControl*> list;
    GetTabOrderList(list);
    if (list.empty()) return nullptr;
    const int n = static_cast<int>(list.size());
    int start = -1;
    for (int i = 0; i < n; ++i)
        if (list[static_cast<size_t>(i)] == CurControl) start = i;
    // Without a current control, the start is set one step before the first candidate: with n = 4,
    // forward starts at 3 and tries 0 first, backward starts at 0 and tries 3 first.
    if (start < 0) start = GoForward ? n - 1 : 0;
    int i = start;
    // n steps wrap round the whole list once, so the search ends even when no control qualifies,
    // and null is returned.
    for (int step = 0; step < n; ++step) {
        i = GoForward ? (i + 1) % n : (i + n - 1) % n;
        TWinControl* c = list[static_cast<size_t>(i)];
        if (c == CurControl) continue;
        if (CheckParent && c->Parent() != this) continue;
        if (CheckTabStop && !c->TabStop()) continue;
        if (c->CanFocus()) return c;
    }
    return nullptr;
}

void TWinControl::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
    // If no control qualifies, the focus stays where it is.
    if (TWinControl* c = FindNextControl(CurControl, GoForward, CheckTabStop, false)) c->SetFocus();
}

void TWinControl::SetBorderStyle(TBorderStyle v) {
    if (v == borderStyle_) return;
    borderStyle_ = v;
    Invalidate();
    // The outer size is the same, but the border changes the client area, so the control is told
    // as if it had been resized.
    Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
}

void TWinControl::SetCtl3D(bool v) {
    parentCtl3D_ = false;
    if (v == ctl3D_) return;
    ctl3D_ = v;
    Invalidate();
    // Without a border the 3D setting does not alter the client area, so a redraw is enough.
    if (borderStyle_ != bsNone) Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
}

void TWinControl::SetParentCtl3D(bool v) {
    parentCtl3D_ = v;
    if (v && Parent() && Parent()->ctl3D_ != ctl3D_) {
        ctl3D_ = Parent()->ctl3D_;
        Invalidate();
    }
}

int TWinControl::BorderWidth() const {
    // Forms report no border here whatever their style, so their client area is reduced only by
    // scroll bars.
    if (borderStyle_ == bsNone || dynamic_cast<const TCustomForm*>(this)) return 0;
    return ctl3D_ ? GetSystemMetrics(SM_CXEDGE) : GetSystemMetrics(SM_CXBORDER);
}

TRect TWinControl::ClientRectInWindow() const {
    // The client area in window coordinates. For 100 by 50 with a border of 2 and a vertical bar,
    // 2, 2, 98, 48 loses 17 on the right and becomes 2, 2, 81, 48, a client area of 79 by 46.
    const int b = BorderWidth();
    TRect r{b, b, Width() - b, Height() - b};
    if (vbar_.Visible) r.Right -= kScrollBarSize;
    if (hbar_.Visible) r.Bottom -= kScrollBarSize;
    r.Right = std::max(r.Right, r.Left);
    r.Bottom = std::max(r.Bottom, r.Top);
    return r;
}

TRect TWinControl::ClientRect() const {
    TRect r = ClientRectInWindow();
    return TRect{0, 0, r.Width(), r.Height()};
}

void TWinControl::SetClientSize(int w, int h) {
    TRect c = ClientRect();
    // Grows the outer size by what the client area lacks: 100 wide with a client width of 79,
    // asked for 100, becomes 121.
    SetBounds(Left(), Top(), Width() + (w - c.Width()), Height() + (h - c.Height()));
}

TPoint TWinControl::ClientOrigin() const {
    const int b = BorderWidth();
    TPoint p{Left() + b, Top() + b};
    if (Parent()) {
        TPoint o = Parent()->ClientOrigin();
        p.X += o.X;
        p.Y += o.Y;
    }
    return p;
}

TVLScrollBarState& TWinControl::Bar(int bar) {
    return bar == SB_HORZ ? hbar_ : vbar_;
}

const TVLScrollBarState& TWinControl::ScrollBarState(int bar) const {
    return bar == SB_HORZ ? hbar_ : vbar_;
}

// Applies the fields chosen by fMask in a needed order: range, then page, which is limited by the
// range, then position, which is limited by both. Returns the position actually set, or 0 for an
// unknown bar.
int TWinControl::SetScrollInfo(int BarKind, const TScrollInfo& info, bool Redraw) {
    if (BarKind != SB_HORZ && BarKind != SB_VERT) return 0;
    TVLScrollBarState& b = Bar(BarKind);
    if (info.fMask & SIF_RANGE) {
        b.Min = info.nMin;
        b.Max = std::max(info.nMax, info.nMin);
    }
    if (info.fMask & SIF_PAGE)
        b.Page = static_cast<int>(std::min<UINT>(info.nPage, static_cast<UINT>(b.Max - b.Min + 1)));
    if (info.fMask & SIF_POS) b.Pos = info.nPos;
    // The last position still shows a full page: range 0 to 99 with page 10 gives 99 - 9 = 90, so
    // 95 becomes 90. A page of 0 allows the whole range.
    const int maxPos = b.Max - std::max(b.Page - 1, 0);
    b.Pos = std::clamp(b.Pos, b.Min, std::max(maxPos, b.Min));
    // While the thumb is being dragged, TrackPos belongs to the drag and is left alone.
    if (!b.Tracking) b.TrackPos = b.Pos;
    if (info.fMask & (SIF_RANGE | SIF_PAGE)) {
        // There is something to scroll only if the page is smaller than the range. For 0 to 99 a
        // page of 99 still scrolls, while 100 covers everything and the bar goes away or is
        // disabled.
        const bool scrollable = b.Max > b.Min && b.Page <= b.Max - b.Min;
        bool visible = b.Visible;
        if (scrollable) {
            visible = true;
            b.Enabled = true;
        } else if (info.fMask & SIF_DISABLENOSCROLL) {
            // Shown, but disabled, instead of taken away.
            visible = true;
            b.Enabled = false;
        } else {
            visible = false;
        }
        if (visible != b.Visible) {
            b.Visible = visible;
            ScrollBarsChanged(true);
            // The visibility change has already invalidated the whole control, so the lighter
            // redraw below is not needed.
            return b.Pos;
        }
    }
    (void)Redraw; // the bar is always drawn again; a stale bar helps nobody
    ScrollBarsChanged(false);
    return b.Pos;
}

bool TWinControl::GetScrollInfo(int BarKind, TScrollInfo& info) const {
    if (BarKind != SB_HORZ && BarKind != SB_VERT) return false;
    const TVLScrollBarState& b = ScrollBarState(BarKind);
    // Only the fields named in fMask are written; the caller's other fields keep their values.
    if (info.fMask & SIF_RANGE) {
        info.nMin = b.Min;
        info.nMax = b.Max;
    }
    if (info.fMask & SIF_PAGE) info.nPage = static_cast<UINT>(b.Page);
    if (info.fMask & SIF_POS) info.nPos = b.Pos;
    // Gives the thumb's position during a drag and the settled position otherwise.
    if (info.fMask & SIF_TRACKPOS) info.nTrackPos = b.Tracking ? b.TrackPos : b.Pos;
    return true;
}

int TWinControl::SetScrollPos(int BarKind, int Pos, bool Redraw) {
    // Read before the change, because the caller gets the previous position back and not the new
    // one.
    const int old = GetScrollPos(BarKind);
    TScrollInfo si;
    si.fMask = SIF_POS;
    si.nPos = Pos;
    SetScrollInfo(BarKind, si, Redraw);
    return old;
}

int TWinControl::GetScrollPos(int BarKind) const {
    if (BarKind != SB_HORZ && BarKind != SB_VERT) return 0;
    return ScrollBarState(BarKind).Pos;
}

void TWinControl::SetScrollRange(int BarKind, int Min, int Max, bool Redraw) {
    TScrollInfo si;
    // Setting the range goes through SetScrollInfo, so it can also move the position and show or
    // hide the bar.
    si.fMask = SIF_RANGE;
    si.nMin = Min;
    si.nMax = Max;
    SetScrollInfo(BarKind, si, Redraw);
}

void TWinControl::GetScrollRange(int BarKind, int& Min, int& Max) const {
    const TVLScrollBarState& b = ScrollBarState(BarKind == SB_HORZ ? SB_HORZ : SB_VERT);
    Min = b.Min;
    Max = b.Max;
}

bool TWinControl::ShowScrollBar(int BarKind, bool Show) {
    bool changed = false;
    if (BarKind == SB_HORZ || BarKind == SB_BOTH) {
        changed |= hbar_.Visible != Show;
        hbar_.Visible = Show;
    }
    if (BarKind == SB_VERT || BarKind == SB_BOTH) {
        changed |= vbar_.Visible != Show;
        vbar_.Visible = Show;
    }
    // Reported once for both bars, so SB_BOTH causes a single WM_SIZE.
    if (changed) ScrollBarsChanged(true);
    return true;
}

bool TWinControl::EnableScrollBar(int BarKind, UINT Arrows) {
    // A bar is enabled or disabled as a whole; the state of single arrows is not kept.
    const bool en = Arrows != ESB_DISABLE_BOTH;
    if (BarKind == SB_HORZ || BarKind == SB_BOTH) hbar_.Enabled = en;
    if (BarKind == SB_VERT || BarKind == SB_BOTH) vbar_.Enabled = en;
    ScrollBarsChanged(false);
    return true;
}

bool TWinControl::ScrollBarVisible(int BarKind) const {
    return BarKind == SB_HORZ ? hbar_.Visible : vbar_.Visible;
}

void TWinControl::SetFlatScrollBars(bool v) {
    if (v == flatScrollBars_) return;
    flatScrollBars_ = v;
    ScrollBarsChanged(false);
}

TRect TWinControl::ScrollBarRect(int BarKind) const {
    const int b = BorderWidth();
    // In window coordinates. When both bars show, each stops short of the shared corner: at 100 by
    // 50 with a border of 2, the vertical bar is 81, 2, 98, 31 and the horizontal one 2, 31, 81,
    // 48. A hidden bar gives an empty rectangle.
    const TRect inner{b, b, Width() - b, Height() - b};
    if (BarKind == SB_VERT && vbar_.Visible)
        return TRect{std::max(inner.Right - kScrollBarSize, inner.Left), inner.Top, inner.Right,
                     hbar_.Visible ? std::max(inner.Bottom - kScrollBarSize, inner.Top)
                                   : inner.Bottom};
    if (BarKind == SB_HORZ && hbar_.Visible)
        return TRect{inner.Left, std::max(inner.Bottom - kScrollBarSize, inner.Top),
                     vbar_.Visible ? std::max(inner.Right - kScrollBarSize, inner.Left)
                                   : inner.Right,
                     inner.Bottom};
    return TRect{};
}

void TWinControl::ScrollBarsChanged(bool visibilityChanged) {
    if (visibilityChanged) {
        Invalidate();
        // A bar that appears or goes away changes the client area, which the
        // control learns through WM_SIZE like any other size change.
        Perform(WM_SIZE, 0, MakeLParam(ClientWidth(), ClientHeight()));
        return;
    }
    // Only the bars themselves need drawing again.
    TCustomForm* form = ParentForm();
    if (!form) return;
    const TRect outer = TVLFormsCore::OuterRectInForm(this);
    for (int bar : {SB_HORZ, SB_VERT}) {
        TRect r = ScrollBarRect(bar);
        // ScrollBarRect counts from the control's outer corner, so the outer rectangle and not the
        // client area gives the offset.
        OffsetRect(r, outer.Left, outer.Top);
        TVLFormsCore::Get().InvalidateFormRect(form, r);
    }
}

void TWinControl::Invalidate() {
    TControl::Invalidate();
}

void TWinControl::Update() {
    TControl::Update();
}

LRESULT TWinControl::PerformKey(UINT Msg, uint16_t Key, LPARAM KeyData) {
    return Perform(Msg, Key, KeyData);
}

void TWinControl::WndProc(TMessage& Message) {
    switch (Message.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
        // A local copy, because KeyDown takes the key by reference and a handler may change it;
        // the result is written back to the message afterwards.
        uint16_t key = static_cast<uint16_t>(Message.WParam);
        // The dialog code bit that would let the control keep this key. Tab needs DLGC_WANTTAB,
        // for example; a mask of 0 marks an ordinary key, which goes straight to KeyDown.
        int mask = 0;
        switch (key) {
        case VK_TAB:
            mask = DLGC_WANTTAB;
            break;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
            mask = DLGC_WANTARROWS;
            break;
        case VK_RETURN:
        case VK_EXECUTE:
        case VK_ESCAPE:
        case VK_CANCEL:
            mask = DLGC_WANTALLKEYS;
            break;
        default:
            break;
        }
        // Dialog keys the control does not want go to its form first.
        if (mask != 0 && Perform(CM_WANTSPECIALKEY, key, Message.LParam) == 0 &&
            (Perform(WM_GETDLGCODE, 0, 0) & mask) == 0) {
            TCustomForm* form = ParentForm();
            if (form && form->DialogKey(key, KeyDataToShiftState(Message.LParam))) {
                // The form used the key, so the control gets no KeyDown and the result tells the
                // sender it was handled.
                Message.Result = 1;
                return;
            }
        }
        // The calls above can run code that destroys this control, so it is checked before
        // KeyDown.
        if (!TVLFormsCore::Get().Alive(this)) return;
        KeyDown(key, KeyDataToShiftState(Message.LParam));
        Message.WParam = key;
        return;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
        uint16_t key = static_cast<uint16_t>(Message.WParam);
        KeyUp(key, KeyDataToShiftState(Message.LParam));
        Message.WParam = key;
        return;
    }
    case WM_CHAR: {
        char16_t ch = static_cast<char16_t>(Message.WParam & 0xFFFF);
        KeyPressW(ch);
        Message.WParam = ch;
        return;
    }
    case WM_SETFOCUS:
        DoEnter();
        return;
    case WM_KILLFOCUS:
        DoExit();
        return;
    case WM_GETDLGCODE:
        Message.Result = GetDlgCode();
        return;
    case CM_WANTSPECIALKEY:
        // Zero means that the control claims no special key, which leaves the choice to the dialog
        // code.
        Message.Result = 0;
        return;
    default:
        break;
    }
    TControl::WndProc(Message);
}

void TWinControl::DefaultHandler(TMessage& Message) {
    TControl::DefaultHandler(Message);
}

void TWinControl::KeyDown(uint16_t& Key, TShiftState Shift) {
    if (OnKeyDown) OnKeyDown(this, Key, Shift);
}
void TWinControl::KeyUp(uint16_t& Key, TShiftState Shift) {
    if (OnKeyUp) OnKeyUp(this, Key, Shift);
}
void TWinControl::KeyPress(char& Key) {
    if (OnKeyPress) OnKeyPress(this, Key);
}

namespace {

// The code-page byte of a UTF-16 unit; 0 when the code page has none.
unsigned char CodePageByte(char16_t c) {
    // Units below 0x80 are the same in the code page and skip the conversion.
    return c < 0x80 ? static_cast<unsigned char>(c) : WideCharToAnsi(c);
}

} // namespace

void TWinControl::KeyPressW(char16_t& Key) {
    const unsigned char a = CodePageByte(Key);
    if (Key != 0 && a == 0) return; // no byte for it: an 8-bit control cannot take it
    char c = static_cast<char>(a);
    KeyPress(c);
    // Written back only if the handler changed the byte, so an untouched character keeps its
    // original UTF-16 value. A handler that turns 'a' into 'A' makes Key the wide 'A'.
    if (static_cast<unsigned char>(c) != a) Key = AnsiCharToWide(static_cast<unsigned char>(c));
}

void TWinControl::DoKeyPressEvent(char16_t& Key) {
    // Does the same conversion as KeyPressW but raises the event directly, without going through
    // KeyPress.
    if (!OnKeyPress) return;
    const unsigned char a = CodePageByte(Key);
    if (Key != 0 && a == 0) return;
    char c = static_cast<char>(a);
    OnKeyPress(this, c);
    if (static_cast<unsigned char>(c) != a) Key = AnsiCharToWide(static_cast<unsigned char>(c));
}
void TWinControl::DoEnter() {
    if (OnEnter) OnEnter(this);
}
void TWinControl::DoExit() {
    if (OnExit) OnExit(this);
}

void TWinControl::EnabledChanged() {
    if (!Enabled() && TVLFormsCore::Get().focused == this) {
        if (TCustomForm* f = ParentForm()) {
            // Focus is cleared first and then offered to the next tab stop after this control.
            // CanFocus already refuses this one, as it is disabled. If nothing else qualifies, no
            // control has the focus.
            TVLFormsCore::Get().SetFocusedControl(nullptr);
            if (f != this) f->SelectNext(this, true, true);
        }
    }
    Invalidate();
}

// ---- TCustomControl / TGraphicControl ---------------------------------------------------

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {
    // Added to the existing style, so the flags set by the base classes are kept.
    SetControlStyle(ControlStyle() + TControlStyle{csOpaque});
}
TCustomControl::~TCustomControl() = default;
void TCustomControl::Paint() {}
void TCustomControl::PaintControl(TCanvas&, const TRect&) {
    // The canvas and clip arguments are not passed on; Paint overrides get their canvas from the
    // control.
    Paint();
}

TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}
TGraphicControl::~TGraphicControl() = default;
void TGraphicControl::Paint() {}
void TGraphicControl::PaintControl(TCanvas&, const TRect&) {
    Paint();
}

// ---- screen-wide state --------------------------------------------------------------------

TControl* GetCaptureControl() {
    auto& core = TVLFormsCore::Get();
    return core.capture;
}

void SetCaptureControl(TControl* c) {
    auto& core = TVLFormsCore::Get();
    if (core.capture == c) return;
    TControl* old = core.capture;
    // The new holder is stored before the old one is told, so a handler for WM_CAPTURECHANGED
    // already sees the new state. The old holder may be gone by now, hence the Alive check.
    core.capture = c;
    if (old && core.Alive(old)) old->Perform(WM_CAPTURECHANGED, 0, 0);
}

TControl* DragSourceControl() {
    return TVLFormsCore::Get().dragSource;
}

void CancelDrag() {
    auto& core = TVLFormsCore::Get();
    // Ends the drag without a drop, and does nothing when no drag is running.
    if (core.dragSource) core.DragFinish(false);
}

TWinControl* FocusedControl() {
    return TVLFormsCore::Get().focused;
}
