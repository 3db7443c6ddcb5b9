/*
 * Runs the forms layer on top of a window backend: raw mouse, key, text and window events come in
 * through TVLInput, are matched to a control and delivered to it as window messages with Perform.
 * One shared TVLFormsCore holds what those steps have in common, such as capture, focus, drag
 * state, caret, timers and posted messages. Invalid rectangles gather per form, PaintAll draws
 * them into the form's frame buffer, and PresentAll then hands dirty buffers to the backend.
 * Handlers may free controls at almost any point, so ControlDestroyed clears the shared pointers
 * and code that calls out checks Alive before it goes on.
 */
#include "platform/forms/forms_core.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "common/codepage.h"
#include "platform/forms/framebuffer.h"
#include "platform/forms/wsbackend.h"

namespace {

// Keeps one pending rectangle per form, in form coordinates. The map is allocated once and not
// freed, so a form destroyed during program exit can still remove its entry.
std::unordered_map<const TCustomForm*, TRect>& InvalidMap() {
    static auto* m = new std::unordered_map<const TCustomForm*, TRect>();
    return *m;
}

// One binding lent to each control without a canvas of its own, for the length of its paint.
// Nothing set on it may be relied on afterwards, as the next such control rebinds it.
TVLCanvasBinding& SharedPaintBinding() {
    static auto* b = new TVLCanvasBinding();
    return *b;
}

// Controls of these two kinds keep a binding between paints; PaintTree lends the shared one to the
// others.
bool HasOwnCanvas(const TControl* c) {
    return dynamic_cast<const TCustomControl*>(c) || dynamic_cast<const TGraphicControl*>(c);
}

// Builds the mask from the tracked button and key state, so that state must be updated before a
// message is made. The left button held with Shift gives MK_LBUTTON | MK_SHIFT, which is 1 | 4 =
// 5.
WPARAM MouseKeys() {
    auto& core = TVLFormsCore::Get();
    WPARAM k = 0;
    if (core.buttons[mbLeft]) k |= MK_LBUTTON;
    if (core.buttons[mbRight]) k |= MK_RBUTTON;
    if (core.buttons[mbMiddle]) k |= MK_MBUTTON;
    // Bit 0x80 of a key's state means held; the low bit is the toggle kept by SetKeyDown.
    if (core.keyState[VK_SHIFT] & 0x80) k |= MK_SHIFT;
    if (core.keyState[VK_CONTROL] & 0x80) k |= MK_CONTROL;
    return k;
}

LPARAM PointParam(TPoint p) {
    return MakeLParam(p.X, p.Y);
}

TPoint ScreenOfFormPoint(const TCustomForm* form, TPoint p) {
    TPoint o = form->ClientOrigin();
    return {p.X + o.X, p.Y + o.Y};
}

// The form a modal loop runs for, if any: other forms get no input.
bool BlockedByModal(TCustomForm* form) {
    // The search runs from the last form down, so with nested modal forms the visible one with the
    // highest index decides. That form itself is not blocked.
    for (int i = Screen->FormCount() - 1; i >= 0; --i) {
        TCustomForm* f = Screen->Forms(i);
        if (f->Modal() && f->Visible()) return f != form;
    }
    return false;
}

} // namespace

// The instance is not deleted, so controls destroyed at program exit can still unregister.
TVLFormsCore& TVLFormsCore::Get() {
    static auto* core = new TVLFormsCore();
    return *core;
}

// Without a backend the clock reads 0, so a timer of 500 set then falls due at 500.
uint64_t TVLFormsCore::Now() const {
    TVLWindowBackend* b = Application->Backend();
    return b ? b->Now() : 0;
}

// An exception ends only the guarded step; the caller carries on after it. Only types derived from
// std::exception are caught, anything else passes through.
void TVLFormsCore::Guard(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        Application->ShowException(e);
    }
}

// ---- registry ----------------------------------------------------------------------

void TVLFormsCore::ControlCreated(TControl* c) {
    alive_.insert(c);
}

// Must run for each control that goes away: the fields below are raw pointers that later input,
// paint and focus steps would follow.
void TVLFormsCore::ControlDestroyed(TControl* c) {
    alive_.erase(c);
    if (capture == c) capture = nullptr;
    if (pressTarget == c) pressTarget = nullptr;
    if (mouseControl == c) mouseControl = nullptr;
    if (gestureTarget == c) gestureTarget = nullptr;
    if (lastClickControl == c) lastClickControl = nullptr;
    // The old answer belonged to this target, so it goes with it.
    if (dragTarget == c) {
        dragTarget = nullptr;
        dragAccept = false;
    }
    // With no source left, the drag ends silently, without the DoEndDrag call that DragFinish
    // would make.
    if (dragSource == c) {
        dragSource = nullptr;
        dragActive = false;
    }
    if (focused == c) focused = nullptr;
    if (activeForm == c) activeForm = nullptr;
    for (int i = 0; i < Screen->FormCount(); ++i)
        if (Screen->Forms(i)->activeControl_ == c) Screen->Forms(i)->activeControl_ = nullptr;
    if (mouseForm == c) mouseForm = nullptr;
    if (caret.Owner == c) caret = TVLCaretState{};
    // The tracker may be running the very handler that freed its control;
    // it is dropped by the input path once that returns.
    if (tracker && tracker->control == c) {
        tracker->control = nullptr;
        // The tracker's timers are keyed by its own address, so the KillTimers(c) below would not
        // find them.
        KillTimers(tracker.get());
    }
    KillTimers(c);
    // Messages still queued for c are dropped; a new control allocated at the same address would
    // otherwise receive them.
    posted.erase(std::remove_if(posted.begin(), posted.end(),
                                [c](const TPosted& p) { return p.target == c; }),
                 posted.end());
    if (auto* f = dynamic_cast<TCustomForm*>(c)) InvalidMap().erase(f);
    if (auto& b = SharedPaintBinding(); b.form == c) b.form = nullptr;
}

// ---- geometry ----------------------------------------------------------------------

TRect TVLFormsCore::OuterRectInForm(const TControl* c) {
    if (dynamic_cast<const TCustomForm*>(c)) return TRect{0, 0, c->Width(), c->Height()};
    TRect r = c->BoundsRect();
    if (c->Parent()) {
        TRect pc = ClientRectInForm(c->Parent());
        OffsetRect(r, pc.Left, pc.Top);
    }
    return r;
}

// A form counts its whole width and height as client area. A control that is not windowed has no
// border or scroll bars, so its client and outer rectangles are the same.
TRect TVLFormsCore::ClientRectInForm(const TControl* c) {
    if (dynamic_cast<const TCustomForm*>(c)) return TRect{0, 0, c->Width(), c->Height()};
    TRect outer = OuterRectInForm(c);
    if (auto* w = dynamic_cast<const TWinControl*>(c)) {
        TRect cr = w->ClientRectInWindow();
        OffsetRect(cr, outer.Left, outer.Top);
        return cr;
    }
    return outer;
}

// Clips the client area by the control's own outline and then by the client area of each ancestor,
// giving an empty rectangle as soon as nothing is left. Siblings lying on top and the Visible flag
// are not considered here; BindCanvas tests Showing itself.
TRect TVLFormsCore::VisibleClientInForm(const TControl* c) {
    TRect r = ClientRectInForm(c);
    TRect outer = OuterRectInForm(c);
    IntersectRect(r, r, outer);
    for (const TControl* p = c->Parent(); p; p = p->Parent()) {
        if (!IntersectRect(r, r, ClientRectInForm(p))) return TRect{};
    }
    return r;
}

// ---- painting ----------------------------------------------------------------------

void TVLFormsCore::DetachCanvases(TCustomForm* form) {
    auto detach = [](TVLCanvasBinding& b) {
        b.dc.SelectSurface(nullptr);
        b.surface = nullptr;
        b.generation = 0;
    };
    for (const TControl* c : alive_)
        if (c->binding_ && c->binding_->form == form) detach(*c->binding_);
    if (SharedPaintBinding().form == form) detach(SharedPaintBinding());
}

void TVLFormsCore::InvalidateFormRect(TCustomForm* form, const TRect& r) {
    // Returning before the map is touched keeps out entries with nothing to paint.
    if (!form || r.IsEmpty()) return;
    TRect& inv = InvalidMap()[form];
    TRect u;
    // Only the bounding rectangle is kept, so distant areas also repaint what lies between them:
    // (0,0,10,10) and (90,90,100,100) become (0,0,100,100).
    UnionRect(u, inv, r);
    inv = u;
}

// Points a binding at the form's current bitmap, clipped to what is visible of the control and
// with its origin at the client corner. PaintTree passes paintClip; a null paintClip means drawing
// outside a paint. Without a bitmap the canvas loses its handle.
void TVLFormsCore::BindCanvas(TControl* c, TVLCanvasBinding& b, const TRect* paintClip) {
    TCustomForm* form = c->ParentForm();
    TVLFrameBuffer* frame = form ? form->FrameBuffer() : nullptr;
    TGdiDib* dib = frame ? frame->Dib() : nullptr;
    if (!dib) {
        b.form = nullptr;
        b.canvas.SetHandle(nullptr);
        return;
    }
    // The generation is compared as well as the pointer, because an equal address does not prove
    // that the buffer behind it is unchanged.
    if (b.surface != dib || b.generation != frame->Generation()) {
        b.dc.SelectSurface(dib);
        b.surface = dib;
        b.generation = frame->Generation();
    }
    TRect vis = VisibleClientInForm(c);
    if (paintClip) IntersectRect(vis, vis, *paintClip);
    // A control that is not showing gets an empty clip: it may still draw, but no pixel changes.
    if (!c->Showing()) vis = TRect{};
    TGdiRegion region(vis);
    // Outside a paint this is skipped, so the clip, window origin and transform chosen by the
    // drawing code survive a rebind.
    if (paintClip) {
        // A paint starts from a clean state, as a fresh paint DC would.
        b.dc.SelectClipRgn(nullptr);
        b.dc.SetWindowOrgEx(0, 0);
        b.dc.ModifyWorldTransformIdentity();
    }
    b.dc.SetSystemClip(&region);
    TRect client = ClientRectInForm(c);
    // The system clip is in form coordinates, while the control draws from its own 0,0; the
    // viewport origin maps one to the other.
    b.dc.SetViewportOrgEx(client.Left, client.Top);
    b.visibleClient = vis;
    b.form = form;
    if (b.canvas.Handle() != &b.dc || !b.canvas.HandleAllocated()) b.canvas.SetHandle(&b.dc);
    TVLCanvasBinding* pb = &b;
    // Drawing outside a paint marks the visible client area dirty so that PresentAll shows it.
    // During a paint it does nothing, as PaintForm adds the painted rectangle at the end. The
    // lambda keeps the binding's address, so a binding must not move in memory while its canvas is
    // in use.
    b.canvas.OnChange = [pb](TCanvas*) {
        auto& core = TVLFormsCore::Get();
        if (pb->inPaint || !pb->form || !core.Alive(pb->form)) return;
        if (TVLFrameBuffer* fb = pb->form->FrameBuffer()) fb->AddDirty(pb->visibleClient);
    };
}

// Paints one control and then its children: border first, client area next, children on top. The
// paint argument is the invalid area and stays the same all the way down, while parentClip shrinks
// to the client area of each level.
void TVLFormsCore::PaintTree(TControl* c, const TRect& paint, const TRect& parentClip) {
    TVLFormsCore& core = *this;
    if (!c->Visible()) return;
    TCustomForm* form = c->ParentForm();
    TVLFrameBuffer* frame = form->FrameBuffer();
    const bool isForm = dynamic_cast<TCustomForm*>(c) != nullptr;
    TRect outer = TVLFormsCore::OuterRectInForm(c);
    TRect visOuter;
    if (!IntersectRect(visOuter, outer, parentClip) || !IntersectRect(visOuter, visOuter, paint))
        return;
    auto* w = dynamic_cast<TWinControl*>(c);
    // The form's own frame is not drawn here, only that of windowed controls inside it.
    if (w && !isForm) {
        TGdiDC dc(frame->Dib());
        TGdiRegion region(visOuter);
        dc.SetSystemClip(&region);
        dc.SetViewportOrgEx(outer.Left, outer.Top);
        TVLFormsCore::Guard([&] { w->PaintNonClient(dc); });
        if (!core.Alive(c)) return;
    }
    TRect client = TVLFormsCore::ClientRectInForm(c);
    TRect visClient;
    if (IntersectRect(visClient, client, visOuter)) {
        TVLCanvasBinding* b;
        if (HasOwnCanvas(c)) {
            if (!c->binding_) c->binding_ = std::make_unique<TVLCanvasBinding>();
            b = c->binding_.get();
        } else {
            b = &SharedPaintBinding();
        }
        core.BindCanvas(c, *b, &visClient);
        // Font, brush and pen are set again for each paint, since the canvas still holds what the
        // last drawing left in it, on the shared binding even that of another control.
        b->canvas.Font()->Assign(*c->Font());
        b->canvas.Brush()->SetColor(c->Color());
        b->canvas.Brush()->SetStyle(bsSolid);
        b->canvas.Pen()->SetColor(clBlack);
        b->canvas.Pen()->SetStyle(psSolid);
        b->canvas.Pen()->SetMode(pmCopy);
        b->canvas.Pen()->SetWidth(1);
        // PaintControl gets its rectangle in client coordinates: with the client corner at
        // (12,22), a visible part of (20,30,50,60) becomes (8,8,38,38).
        TRect local = visClient;
        OffsetRect(local, -client.Left, -client.Top);
        b->inPaint = true;
        TVLFormsCore::Guard([&] { c->PaintControl(b->canvas, local); });
        // The test must come before b is used again, because a control freed by its own handler
        // takes its binding with it.
        if (!core.Alive(c)) return;
        b->inPaint = false;
    }
    if (w) {
        TRect childClip;
        // The clip for children leaves out the invalid area, because each child is tested against
        // paint on its own.
        if (!IntersectRect(childClip, client, parentClip)) return;
        // Graphic children first: windowed ones lie above them.
        std::vector<TControl*> kids(w->controls_);
        // The loop runs over a copy of the child list, since a paint handler may add or free
        // controls; Alive skips those freed in the meantime. Pass 0 takes the graphic children,
        // pass 1 the windowed ones.
        for (int pass = 0; pass < 2; ++pass)
            for (TControl* k : kids)
                if (core.Alive(k) && k->IsWindowed() == (pass == 1)) PaintTree(k, paint, childClip);
    }
}

void TVLFormsCore::PaintForm(TCustomForm* form) {
    if (!form || !form->FrameBuffer() || !form->NativeWindow()) return;
    auto it = InvalidMap().find(form);
    if (it == InvalidMap().end()) return;
    TRect r = it->second;
    // The entry is removed before painting, so an area that a paint handler invalidates starts a
    // new entry and waits for the next PaintForm instead of being lost.
    InvalidMap().erase(it);
    TVLFrameBuffer* frame = form->FrameBuffer();
    if (!IntersectRect(r, r, frame->Bounds())) return;
    PaintTree(form, r, frame->Bounds());
    // A handler may have freed the form or its buffer, so both are looked up again.
    if (Alive(form) && form->FrameBuffer()) form->FrameBuffer()->AddDirty(r);
}

void TVLFormsCore::PaintAll() {
    for (int i = 0; i < Screen->FormCount(); ++i) PaintForm(Screen->Forms(i));
}

// Turns the caret's bounds from its owner's client coordinates into form coordinates, cut to the
// visible part. An empty result means there is nothing to show: no owner, hidden, or in the dark
// phase of the blink.
TRect TVLFormsCore::CaretFormRect() const {
    if (!caret.Owner || caret.HideLevel > 0 || !caret.BlinkOn) return TRect{};
    TRect r = caret.Bounds;
    TRect client = ClientRectInForm(caret.Owner);
    OffsetRect(r, client.Left, client.Top);
    TRect vis = VisibleClientInForm(caret.Owner);
    if (!IntersectRect(r, r, vis)) return TRect{};
    return r;
}

// The caret is handed to Present and not drawn by PaintTree, so moving or blinking it needs both
// its old and its new place marked dirty. The caller must take the old rectangle before it changes
// the caret.
void TVLFormsCore::CaretChanged(const TRect& oldFormRect) {
    if (!caret.Owner) return;
    if (TCustomForm* f = caret.Owner->ParentForm(); f && f->FrameBuffer()) {
        f->FrameBuffer()->AddDirty(oldFormRect);
        f->FrameBuffer()->AddDirty(CaretFormRect());
    }
}

void TVLFormsCore::PresentAll() {
    TVLWindowBackend* backend = Application->Backend();
    if (!backend) return;
    for (int i = 0; i < Screen->FormCount(); ++i) {
        TCustomForm* f = Screen->Forms(i);
        TVLFrameBuffer* fb = f->FrameBuffer();
        // A form without a native window keeps its dirty area until it has one.
        if (!fb || !f->NativeWindow() || fb->Dirty().IsEmpty()) continue;
        TRect caretRect;
        if (caret.Owner && caret.Owner->ParentForm() == f) caretRect = CaretFormRect();
        backend->Present(f->NativeWindow(), *fb, caretRect);
        fb->ClearDirty();
    }
}

// ---- hit testing and cursor ----------------------------------------------------------

TVLHit TVLFormsCore::HitTest(TCustomForm* form, TPoint pt) const {
    TVLHit hit;
    if (!form) return hit;
    TControl* c = form;
    for (;;) {
        auto* w = dynamic_cast<TWinControl*>(c);
        if (!w) return {c, haClient};
        if (w != form) {
            TRect outer = OuterRectInForm(w);
            TPoint local{pt.X - outer.Left, pt.Y - outer.Top};
            if (PtInRect(w->ScrollBarRect(SB_VERT), local)) return {w, haVScroll};
            if (PtInRect(w->ScrollBarRect(SB_HORZ), local)) return {w, haHScroll};
            if (!PtInRect(w->ClientRectInWindow(), local)) {
                // The corner between the bars counts as the grip only when both are visible. If
                // the horizontal bar ends at x 84 and the vertical one at y 84, the local point
                // (90,90) is the grip.
                if (w->ScrollBarVisible(SB_HORZ) && w->ScrollBarVisible(SB_VERT) &&
                    local.X >= w->ScrollBarRect(SB_HORZ).Right &&
                    local.Y >= w->ScrollBarRect(SB_VERT).Bottom)
                    return {w, haSizeGrip};
                return {w, haBorder};
            }
        }
        TRect client = ClientRectInForm(w);
        TControl* child = w->ControlAtPos({pt.X - client.Left, pt.Y - client.Top}, false);
        if (!child) return {w, haClient};
        c = child;
    }
}

// Picks the cursor in a fixed order: one set on Screen, then the drag cursor, then the first
// control up the parent chain that sets its own. If none applies, the arrow is shown.
void TVLFormsCore::UpdateCursor() {
    TVLWindowBackend* backend = Application->Backend();
    TCursor id = crDefault;
    if (Screen->Cursor() != crDefault) {
        id = Screen->Cursor();
    } else if (dragSource && dragActive) {
        id = dragAccept ? dragSource->DragCursor() : crNoDrop;
    } else {
        // A control that holds the mouse keeps its cursor even when the pointer is elsewhere.
        TControl* c = capture ? capture : pressTarget ? pressTarget : mouseControl;
        if (c && !capture && !pressTarget && mouseForm) {
            TVLHit h = HitTest(mouseForm, mouseFormPos);
            // Over a border or scroll bar the control's cursor does not apply, so the arrow is
            // used.
            if (h.area != haClient) c = nullptr;
        }
        for (; c; c = c->Parent())
            if (c->Cursor() != crDefault) {
                id = c->Cursor();
                break;
            }
    }
    if (id == crDefault) id = crArrow;
    shownCursorId = id;
    HCURSOR h = Screen->Cursors(id);
    // The backend is called only when the handle changes, as this runs after each mouse move.
    if (h != shownCursor) {
        shownCursor = h;
        if (backend) backend->SetCursor(h);
    }
}

// ---- drag and drop --------------------------------------------------------------------

void TVLFormsCore::BeginDrag(TControl* source, bool immediate, int threshold) {
    if (dragSource || !source) return;
    dragSource = source;
    dragActive = false;
    dragTarget = nullptr;
    dragAccept = false;
    TPoint p;
    ::GetCursorPos(p);
    dragStart = p;
    dragThreshold = threshold < 0 ? GetSystemMetrics(SM_CXDRAG) : threshold;
    if (immediate) {
        dragActive = true;
        DragMove(p);
    }
    UpdateCursor();
}

// Finds the control under the pointer and sends it the drag, with a leave to the old target and an
// enter to the new one when they differ. With no form under the mouse, or one blocked by a modal
// form, there is no target.
void TVLFormsCore::DragMove(TPoint screenPt) {
    if (!dragSource) return;
    TControl* src = dragSource;
    TControl* target = nullptr;
    TPoint formPt;
    if (mouseForm && !BlockedByModal(mouseForm)) {
        TPoint o = mouseForm->ClientOrigin();
        formPt = {screenPt.X - o.X, screenPt.Y - o.Y};
        if (PtInRect(TRect{0, 0, mouseForm->Width(), mouseForm->Height()}, formPt))
            target = HitTest(mouseForm, formPt).control;
    }
    // Acceptance starts as false on each move, so a target must agree again each time.
    bool accept = false;
    if (target != dragTarget) {
        if (TControl* old = dragTarget) {
            TPoint lp = old->ScreenToClient(screenPt);
            bool a = false;
            old->DragOver(src, lp.X, lp.Y, dsDragLeave, a);
        }
        // The leave handler may have ended the drag, and then no new target may be set.
        if (!dragSource) return;
        dragTarget = target;
        if (target && Alive(target)) {
            TPoint lp = target->ScreenToClient(screenPt);
            target->DragOver(src, lp.X, lp.Y, dsDragEnter, accept);
        }
    } else if (target) {
        TPoint lp = target->ScreenToClient(screenPt);
        target->DragOver(src, lp.X, lp.Y, dsDragMove, accept);
    }
    // dragTarget is read again because the handler may have freed it, which sets it to null.
    dragAccept = dragTarget && accept;
    UpdateCursor();
}

// Ends the drag whether or not it became active. A drag that never passed its threshold sends
// nothing to a target, but the source still gets DoEndDrag with no target.
void TVLFormsCore::DragFinish(bool drop) {
    TControl* src = dragSource;
    if (!src) return;
    TControl* target = dragTarget;
    const bool accept = dragAccept;
    const bool wasActive = dragActive;
    // The shared state is cleared before handlers run, so a nested DragFinish returns at once and
    // a handler may begin a new drag.
    dragSource = nullptr;
    dragActive = false;
    dragTarget = nullptr;
    dragAccept = false;
    if (capture == src) capture = nullptr;
    TPoint sp;
    ::GetCursorPos(sp);
    TPoint lp;
    TObject* endTarget = nullptr;
    if (wasActive && target && Alive(target)) {
        lp = target->ScreenToClient(sp);
        // The target hears the drag leave before the drop, as the framework
        // tells it.
        bool a = false;
        target->DragOver(src, lp.X, lp.Y, dsDragLeave, a);
        // The leave handler may free the target, so it is checked again before the drop.
        if (drop && accept && Alive(target)) {
            target->DragDrop(src, lp.X, lp.Y);
            endTarget = target;
        }
    }
    if (Alive(src)) {
        if (endTarget)
            src->DoEndDrag(endTarget, lp.X, lp.Y);
        else
            src->DoEndDrag(nullptr, 0, 0);
    }
    UpdateCursor();
}

// ---- focus ------------------------------------------------------------------------------

void TVLFormsCore::SetFocusedControl(TWinControl* c) {
    if (c == focused) return;
    TWinControl* old = focused;
    focused = c;
    if (c) {
        if (TCustomForm* f = c->ParentForm(); f && f != c) f->activeControl_ = c;
    }
    if (old && Alive(old)) {
        // The caret goes before the control hears WM_KILLFOCUS.
        if (caret.Owner == old) ::DestroyCaret();
        old->Perform(WM_KILLFOCUS, 0, 0);
    }
    // If the WM_KILLFOCUS handler moved the focus elsewhere, c is no longer the focused control
    // and must not be told that it is.
    if (c && focused == c && Alive(c)) c->Perform(WM_SETFOCUS, 0, 0);
    TVLWindowBackend* backend = Application->Backend();
    // Tests focused and not c, since nested focus changes may have ended differently.
    if (backend) backend->SetTextInput(focused != nullptr);
}

void TVLFormsCore::ActivateForm(TCustomForm* form) {
    if (form == activeForm) return;
    TCustomForm* old = activeForm;
    if (old && Alive(old)) {
        // The focus is taken away while the old form is still the active one, so WM_KILLFOCUS
        // comes before OnDeactivate.
        if (focused && focused->ParentForm() == old) SetFocusedControl(nullptr);
        if (old->OnDeactivate) old->OnDeactivate(old);
    }
    activeForm = form;
    Screen->activeForm_ = form;
    if (!form) return;
    if (form->OnActivate) form->OnActivate(form);
    TWinControl* c = form->activeControl_;
    // The form's last active control is preferred; if it is gone or cannot take focus, another is
    // searched for, and failing that the form itself gets the focus.
    if (!c || !Alive(c) || !c->CanFocus()) c = form->FindNextControl(nullptr, true, true, false);
    SetFocusedControl(c ? c : form);
}

void TVLFormsCore::SetKeyDown(uint16_t vk, bool down) {
    auto set = [&](uint16_t k) {
        if (k > 255) return;
        if (down) {
            // Auto-repeat must not flip the toggle, so it changes only when the key was up. From
            // 0x00 a press gives 0x81, a repeat leaves 0x81, the release gives 0x01, and the next
            // press gives 0x80.
            if (!(keyState[k] & 0x80)) keyState[k] ^= 1; // toggle on each press
            keyState[k] |= 0x80;
        } else {
            keyState[k] &= static_cast<uint8_t>(~0x80);
        }
    };
    set(vk);
    // The sided keys also update the common code, which MouseKeys, Key and ShiftState read.
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) set(VK_SHIFT);
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) set(VK_CONTROL);
    if (vk == VK_LMENU || vk == VK_RMENU) set(VK_MENU);
}

// ---- timers ------------------------------------------------------------------------------

void TVLFormsCore::SetTimer(const void* key, uintptr_t id, uint32_t interval,
                            std::function<void()> fire) {
    const uint64_t now = Now();
    // An interval of 0 becomes 1; otherwise FireOneDue would find the timer due again at the same
    // time value.
    interval = std::max<uint32_t>(interval, 1);
    // Key and id together name a timer, so setting an existing one restarts it in place instead of
    // adding a second.
    for (auto& t : timers)
        if (t.key == key && t.id == id) {
            t.interval = interval;
            t.due = now + interval;
            t.fire = std::move(fire);
            return;
        }
    timers.push_back(TVLTimer{key, id, interval, now + interval, ++timerSeq, std::move(fire)});
}

void TVLFormsCore::KillTimer(const void* key, uintptr_t id) {
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const TVLTimer& t) { return t.key == key && t.id == id; }),
                 timers.end());
}

// Drops each timer an owner has set, whatever its id, so no callback runs after the owner is gone.
void TVLFormsCore::KillTimers(const void* key) {
    timers.erase(std::remove_if(timers.begin(), timers.end(),
                                [&](const TVLTimer& t) { return t.key == key; }),
                 timers.end());
}

// Runs at most one timer, the one due earliest, and returns whether there was one. With due 100,
// interval 50 and now 230, the timer fires once and is next due at 280.
bool TVLFormsCore::FireOneDue(uint64_t now) {
    TVLTimer* best = nullptr;
    for (auto& t : timers)
        if (t.due <= now &&
            (!best || t.due < best->due || (t.due == best->due && t.seq < best->seq)))
            best = &t;
    if (!best) return false;
    // Like window timers, a late timer fires once and counts its next
    // interval from now.
    best->due = now + best->interval;
    // The new number puts the timer behind others due at the same time, so timers with equal due
    // times take turns.
    best->seq = ++timerSeq;
    // The callback is copied because it may set or kill timers, which can move or destroy the
    // entry that best points to.
    std::function<void()> fire = best->fire;
    Guard(fire);
    return true;
}

int64_t TVLFormsCore::NextDueIn(uint64_t now) const {
    int64_t best = -1;
    for (const auto& t : timers) {
        // Comparing first keeps the unsigned subtraction from wrapping when a timer is overdue.
        // The result is 0 for an overdue timer and stays -1 when there are no timers.
        int64_t d = t.due <= now ? 0 : static_cast<int64_t>(t.due - now);
        if (best < 0 || d < best) best = d;
    }
    return best;
}

bool TVLFormsCore::DeliverPosted() {
    if (posted.empty()) return false;
    TPosted p = posted.front();
    // The message leaves the queue before it is handled, since the handler may post more or free
    // controls, and both change the queue.
    posted.pop_front();
    if (Alive(p.target)) Guard([&] { p.target->Perform(p.msg.Msg, p.msg.WParam, p.msg.LParam); });
    // True means that an entry was taken, even if its target was already gone.
    return true;
}

// ---- input routing ------------------------------------------------------------------------

void TVLInput::MouseMove(TCustomForm* form, int x, int y) {
    auto& core = TVLFormsCore::Get();
    TVLFormsCore::Guard([&] {
        // Stored even when a modal form blocks this one, because UpdateCursor below reads them.
        core.mouseForm = form;
        core.mouseFormPos = {x, y};
        if (!form || BlockedByModal(form)) return;
        const TPoint screen = ScreenOfFormPoint(form, {x, y});
        if (core.dragSource) {
            if (!core.dragActive) {
                // Movement along either axis is enough. With a threshold of 4 and a start at
                // (100,100), (103,103) does not start the drag but (104,100) does.
                if (std::abs(screen.X - core.dragStart.X) >= core.dragThreshold ||
                    std::abs(screen.Y - core.dragStart.Y) >= core.dragThreshold)
                    core.dragActive = true;
                else
                    return;
            }
            core.DragMove(screen);
            return;
        }
        if (core.tracker && core.tracker->control) {
            TRect outer = TVLFormsCore::OuterRectInForm(core.tracker->control);
            if (core.tracker->control) core.tracker->Move({x - outer.Left, y - outer.Top});
            // Move may run a handler that frees the control. ControlDestroyed then only clears the
            // pointer, and the tracker is deleted here, after its own method has returned.
            if (!core.tracker->control) core.tracker.reset();
            return;
        }
        TVLHit hit = core.HitTest(form, {x, y});
        if (hit.control != core.mouseControl) {
            TControl* old = core.mouseControl;
            // Stored before the leave message, so a handler that looks already finds the new
            // control.
            core.mouseControl = hit.control;
            if (old && core.Alive(old)) old->Perform(CM_MOUSELEAVE, 0, 0);
            if (hit.control && core.Alive(hit.control)) hit.control->Perform(CM_MOUSEENTER, 0, 0);
        }
        // Capture comes first, then the control that took the press, so both get moves from
        // outside their bounds. Otherwise only a client area gets them, not a border or scroll
        // bar.
        TControl* target = core.capture           ? core.capture
                           : core.pressTarget     ? core.pressTarget
                           : hit.area == haClient ? hit.control
                                                  : nullptr;
        if (target && core.Alive(target))
            target->Perform(WM_MOUSEMOVE, MouseKeys(), PointParam(target->FormToClient({x, y})));
    });
    // Outside the guard, so the cursor is right even after an early return or an exception.
    core.UpdateCursor();
}

// The backend's click count is ignored; double clicks are worked out below from time, place and
// target.
void TVLInput::MouseButton(TCustomForm* form, TMouseButton button, bool down, int x, int y,
                           int /*clicks*/) {
    auto& core = TVLFormsCore::Get();
    TVLFormsCore::Guard([&] {
        core.mouseForm = form;
        core.mouseFormPos = {x, y};
        const int b = static_cast<int>(button);
        const uint16_t vk = button == mbLeft    ? VK_LBUTTON
                            : button == mbRight ? VK_RBUTTON
                                                : VK_MBUTTON;
        // Recorded before any early return, so the tracked state follows the real buttons even
        // when the press itself is refused.
        core.buttons[b] = down;
        core.SetKeyDown(vk, down);
        if (!form) return;
        // Only presses are refused. A release goes on, so a press target set before the modal form
        // appeared is still cleared.
        if (down && BlockedByModal(form)) {
            MessageBeep(0);
            return;
        }
        const TPoint screen = ScreenOfFormPoint(form, {x, y});
        // Read after the update above, so on a release it is false only when the last button goes
        // up.
        const bool anyDown = core.buttons[0] || core.buttons[1] || core.buttons[2];
        if (down) {
            if (core.activeForm != form) core.ActivateForm(form);
            // Another button during a drag cancels it, as Esc does.
            if (core.dragSource) {
                if (core.dragActive && button != mbLeft) core.DragFinish(false);
                // A press during a drag reaches no control, whether or not it cancelled the drag.
                return;
            }
            TVLHit hit = core.HitTest(form, {x, y});
            if ((hit.area == haHScroll || hit.area == haVScroll) && !core.capture) {
                auto* w = static_cast<TWinControl*>(hit.control);
                const int bar = hit.area == haHScroll ? SB_HORZ : SB_VERT;
                if (button == mbLeft && w->Enabled() && w->ScrollBarState(bar).Enabled) {
                    TRect outer = TVLFormsCore::OuterRectInForm(w);
                    TPoint local{x - outer.Left, y - outer.Top};
                    auto part = BarPartAt(w, bar, local);
                    if (part != TVLScrollBarTracker::tpNone)
                        core.tracker = std::make_unique<TVLScrollBarTracker>(w, bar, part, local);
                }
                // A press on a scroll bar ends here even for a disabled bar or another button, so
                // the control gets no button message.
                return;
            }
            if (hit.area != haClient && !core.capture && !core.pressTarget) return;
            TControl* target = core.capture       ? core.capture
                               : core.pressTarget ? core.pressTarget
                                                  : hit.control;
            if (!target) return;
            const uint64_t now = core.Now();
            const int dx = std::abs(x - core.lastClickPos.X),
                      dy = std::abs(y - core.lastClickPos.Y);
            // A second press counts as double only with the same button, on the same control, soon
            // enough and near enough. With both metrics at 4 and a first press at (50,50), (52,49)
            // qualifies and (53,50) does not.
            const bool dbl = core.lastClickButton == b && core.lastClickControl == target &&
                             now - core.lastClickTime <= GetDoubleClickTime() &&
                             dx <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 &&
                             dy <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 &&
                             target->ControlStyle().Contains(csDoubleClicks);
            if (dbl) {
                // Forgetting the button makes a third quick press a new single click and not
                // another double.
                core.lastClickButton = -1;
            } else {
                core.lastClickButton = b;
                core.lastClickControl = target;
                core.lastClickTime = now;
                core.lastClickPos = {x, y};
            }
            // Set before the message, so that moves and releases keep going to this control until
            // the last button is up.
            if (!core.capture) core.pressTarget = target;
            static const UINT downMsg[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
            static const UINT dblMsg[3] = {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK};
            target->Perform(dbl ? dblMsg[b] : downMsg[b], MouseKeys(),
                            PointParam(target->FormToClient({x, y})));
            // A drag that starts without threshold begins under the mouse.
            (void)screen;
            return;
        }
        // Release.
        if (core.dragSource) {
            if (button == mbLeft) {
                // One more move brings target and acceptance up to date for the point of release.
                // Only the left button ends the drag.
                if (core.dragActive) core.DragMove(screen);
                core.DragFinish(core.dragActive);
            }
            if (!anyDown) core.pressTarget = nullptr;
            return;
        }
        if (core.tracker) {
            if (button == mbLeft) {
                // Taken out of the core first, so handlers run by Up find no scroll in progress;
                // the tracker is deleted at the end of this block.
                auto t = std::move(core.tracker);
                t->Up();
            }
            return;
        }
        TVLHit hit = core.HitTest(form, {x, y});
        TControl* target = core.capture           ? core.capture
                           : core.pressTarget     ? core.pressTarget
                           : hit.area == haClient ? hit.control
                                                  : nullptr;
        // Cleared only after the target was chosen, so the last release still reaches the control
        // that was pressed.
        if (!anyDown) core.pressTarget = nullptr;
        if (!target || !core.Alive(target)) return;
        static const UINT upMsg[3] = {WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
        target->Perform(upMsg[b], MouseKeys(), PointParam(target->FormToClient({x, y})));
        // Ends a capture after the last button goes up, unless the handler freed the control or
        // gave the capture to another.
        if (core.Alive(target) && button == mbLeft && core.capture == target &&
            target->ControlStyle().Contains(csCaptureMouse) && !anyDown)
            SetCaptureControl(nullptr);
    });
    core.UpdateCursor();
}

// The wheel goes to the windowed control under the pointer, not to the focused one, unless a
// control has the capture. Over a graphic control its nearest windowed parent gets it.
void TVLInput::MouseWheel(TCustomForm* form, int delta, bool horizontal, int x, int y) {
    auto& core = TVLFormsCore::Get();
    TVLFormsCore::Guard([&] {
        if (!form || BlockedByModal(form)) return;
        core.mouseForm = form;
        core.mouseFormPos = {x, y};
        TControl* target = core.capture;
        if (!target) {
            target = core.HitTest(form, {x, y}).control;
            while (target && !target->IsWindowed()) target = target->Parent();
        }
        if (!target) return;
        const TPoint screen = ScreenOfFormPoint(form, {x, y});
        // The low word holds the keys, the high word the signed delta. A delta of -120 with Ctrl
        // held gives 0xFF88 and 8, so 0xFF880008; the cast to uint16_t keeps the sign from
        // spreading above bit 31.
        const WPARAM wp =
            (MouseKeys() & 0xFFFF) |
            (static_cast<WPARAM>(static_cast<uint16_t>(static_cast<int16_t>(delta))) << 16);
        // Wheel messages carry screen coordinates, unlike the move and button messages, which use
        // client coordinates.
        target->Perform(horizontal ? WM_MOUSEHWHEEL : WM_MOUSEWHEEL, wp, PointParam(screen));
    });
}

void TVLInput::MouseLeaveWindow(TCustomForm* form) {
    auto& core = TVLFormsCore::Get();
    TVLFormsCore::Guard([&] {
        // With two windows, the leave of the old one may come after the move into the new one and
        // must not undo it.
        if (core.mouseForm != form) return;
        if (TControl* old = core.mouseControl) {
            core.mouseControl = nullptr;
            if (core.Alive(old)) old->Perform(CM_MOUSELEAVE, 0, 0);
        }
        // While a button, capture or drag holds the mouse, the form is kept, as DragMove still
        // needs it.
        if (!core.capture && !core.pressTarget && !core.dragSource) core.mouseForm = nullptr;
    });
}

void TVLInput::Key(TCustomForm* form, uint16_t vk, bool down, bool repeat, int scanCode,
                   bool extended) {
    auto& core = TVLFormsCore::Get();
    TVLFormsCore::Guard([&] {
        // Read before SetKeyDown changes it, to tell a repeat from a first press.
        const bool wasDown = (core.keyState[vk & 0xFF] & 0x80) != 0;
        core.SetKeyDown(vk, down);
        if (!form || BlockedByModal(form)) return;
        if (down && vk == VK_ESCAPE && core.dragSource) {
            core.DragFinish(false);
            return;
        }
        // Messages carry the common code for Shift, Ctrl and Alt, not the left or right one.
        uint16_t key = vk;
        if (key == VK_LSHIFT || key == VK_RSHIFT) key = VK_SHIFT;
        if (key == VK_LCONTROL || key == VK_RCONTROL) key = VK_CONTROL;
        if (key == VK_LMENU || key == VK_RMENU) key = VK_MENU;
        const bool alt = (core.keyState[VK_MENU] & 0x80) != 0;
        const LPARAM kd =
            MakeKeyData(1, scanCode, extended, alt, down ? (repeat || wasDown) : true, !down);
        // If the focus is in another form or nowhere, the form itself gets the key.
        TWinControl* target = core.focused && core.focused->ParentForm() == form
                                  ? core.focused
                                  : static_cast<TWinControl*>(form);
        const bool sys = alt || key == VK_F10;
        if (down) {
            // With KeyPreview the form sees the key before the control. A handler that sets it to
            // 0 swallows the key together with the character it would make.
            if (form->KeyPreview() && target != form) {
                uint16_t k = key;
                form->KeyDown(k, KeyDataToShiftState(kd));
                if (k == 0) return;
            }
            LRESULT r = target->Perform(sys ? WM_SYSKEYDOWN : WM_KEYDOWN, key, kd);
            // The character a key makes, as the desktop translates it.
            int ch = 0;
            // Only control characters are made here; printable ones arrive through Text. A nonzero
            // result from the key message suppresses Tab, Return and Escape, but not Backspace.
            // Ctrl+C gives 67 - 65 + 1 = 3.
            const bool ctrl = (core.keyState[VK_CONTROL] & 0x80) != 0;
            if (key == VK_BACK)
                ch = 8;
            else if (key == VK_TAB && r == 0)
                ch = 9;
            else if (key == VK_RETURN && r == 0)
                ch = 13;
            else if (key == VK_ESCAPE && r == 0)
                ch = 27;
            else if (ctrl && !alt && key >= 'A' && key <= 'Z')
                ch = key - 'A' + 1;
            if (ch) {
                // The focus is looked up again, since the key-down handler may have moved it.
                TWinControl* t2 = core.focused && core.focused->ParentForm() == form
                                      ? core.focused
                                      : static_cast<TWinControl*>(form);
                char c = static_cast<char>(ch);
                if (form->KeyPreview() && t2 != form) form->KeyPress(c);
                if (c != 0 && core.Alive(t2))
                    t2->Perform(WM_CHAR, static_cast<unsigned char>(c), kd);
            }
        } else {
            if (form->KeyPreview() && target != form) {
                uint16_t k = key;
                form->KeyUp(k, KeyDataToShiftState(kd));
                if (k == 0) return;
            }
            target->Perform(sys ? WM_SYSKEYUP : WM_KEYUP, key, kd);
        }
    });
}

void TVLInput::Text(TCustomForm* form, const std::string& utf8) {
    auto& core = TVLFormsCore::Get();
    TVLFormsCore::Guard([&] {
        if (!form || BlockedByModal(form)) return;
        // The desktop's UTF-8 is converted once; every UTF-16 unit goes out
        // as it is, so no character is narrowed to the code page on the way.
        const std::u16string w = Utf8ToWide(utf8);
        // A character outside the basic plane goes out as two WM_CHAR messages, one for each half
        // of its surrogate pair.
        for (char16_t c : w) {
            // Control characters are skipped, because Key already sends those it makes.
            if (c < 32 || c == 127) continue;
            // Looked up for each character, as the previous one may have moved the focus.
            TWinControl* target = core.focused && core.focused->ParentForm() == form
                                      ? core.focused
                                      : static_cast<TWinControl*>(form);
            if (form->KeyPreview() && target != form) {
                // The form's preview is an 8-bit handler: it sees the
                // characters its code page holds.
                const unsigned char a = c < 0x80 ? static_cast<unsigned char>(c) : WideCharToAnsi(c);
                // When a is 0 there is nothing to show the preview, and the unit still goes to the
                // control.
                if (a != 0) {
                    char k = static_cast<char>(a);
                    form->KeyPress(k);
                    if (k == 0) continue;
                    // Converted back only if the handler replaced the character, so an untouched
                    // one keeps its original UTF-16 value.
                    if (static_cast<unsigned char>(k) != a)
                        c = AnsiCharToWide(static_cast<unsigned char>(k));
                }
            }
            if (!core.Alive(target)) continue;
            target->Perform(WM_CHAR, c, MakeKeyData(1, 0, false, false, false, false));
        }
    });
}

void TVLInput::FocusWindow(TCustomForm* form, bool focused) {
    auto& core = TVLFormsCore::Get();
    TVLFormsCore::Guard([&] {
        if (focused) {
            core.ActivateForm(form);
        } else if (core.activeForm == form) {
            // Losing the window cancels what the mouse was doing in it.
            if (core.dragSource) core.DragFinish(false);
            if (core.tracker) {
                auto t = std::move(core.tracker);
                t->Up();
            }
            // activeControl_ stays set, so the control gets the focus back when the form is
            // activated again.
            if (core.focused && core.focused->ParentForm() == form) core.SetFocusedControl(nullptr);
            core.activeForm = nullptr;
            if (form->OnDeactivate) form->OnDeactivate(form);
        }
    });
}

void TVLInput::CloseRequest(TCustomForm* form) {
    TVLFormsCore::Guard([&] {
        if (form && !BlockedByModal(form)) form->Close();
    });
}

// Marks the whole form invalid; the drawing waits for the next PaintForm.
void TVLInput::Exposed(TCustomForm* form) {
    if (!form) return;
    TVLFormsCore::Get().InvalidateFormRect(form, TRect{0, 0, form->Width(), form->Height()});
}

void TVLInput::Resized(TCustomForm* form, int width, int height) {
    TVLFormsCore::Guard([&] {
        // A report of the size the form already has does nothing, so SetBounds is not run again
        // for it.
        if (form && (form->Width() != width || form->Height() != height))
            form->SetBounds(form->Left(), form->Top(), width, height);
    });
}

void TVLInput::Moved(TCustomForm* form, int x, int y) {
    if (!form) return;
    // Stored directly and not through SetBounds, because the window is already at this place.
    form->left_ = x;
    form->top_ = y;
}

// The control hit at GID_BEGIN keeps the gesture until GID_END, even when the fingers move off it.
// If none is held in this form, the one under the point is used.
void TVLInput::Gesture(TCustomForm* form, int gestureId, int flags, int x, int y,
                       uint64_t arguments) {
    auto& core = TVLFormsCore::Get();
    TVLFormsCore::Guard([&] {
        if (!form || BlockedByModal(form)) return;
        TControl* target = nullptr;
        const bool held = core.gestureTarget && core.gestureTarget->ParentForm() == form;
        if (gestureId != GID_BEGIN && held) {
            target = core.gestureTarget;
        } else {
            target = core.HitTest(form, {x, y}).control;
            while (target && !target->IsWindowed()) target = target->Parent();
        }
        if (gestureId == GID_BEGIN) core.gestureTarget = target;
        // Cleared before the message is sent; the local target still receives the end of the
        // gesture.
        if (gestureId == GID_END) core.gestureTarget = nullptr;
        if (!target) return;
        const TPoint screen = ScreenOfFormPoint(form, {x, y});
        // The record lives on this stack frame, so its address is valid only while Perform runs. A
        // handler must copy it and must not keep or post the handle.
        TGestureInfo info;
        info.dwFlags = static_cast<uint32_t>(flags);
        info.dwID = static_cast<uint32_t>(gestureId);
        info.hwndTarget = target;
        info.ptsLocationX = static_cast<int16_t>(screen.X);
        info.ptsLocationY = static_cast<int16_t>(screen.Y);
        info.ullArguments = arguments;
        // The message carries the record's address as its gesture handle;
        // GetGestureInfo copies it out while the message is handled.
        target->Perform(WM_GESTURE, static_cast<WPARAM>(gestureId),
                        reinterpret_cast<LPARAM>(&info));
    });
}

// Any nonzero handle is taken as the address of a record, so only the value from a WM_GESTURE
// being handled may be passed.
bool GetGestureInfo(LPARAM handle, TGestureInfo& info) {
    if (handle == 0) return false;
    info = *reinterpret_cast<const TGestureInfo*>(handle);
    return true;
}

// There is nothing to free, as the record belongs to Gesture; the result only tells whether the
// handle was nonzero.
bool CloseGestureInfoHandle(LPARAM handle) {
    return handle != 0;
}

// The mouse key mask has no bit for Alt, so Alt is added from the key state.
TShiftState TVLInput::ShiftState() {
    auto& core = TVLFormsCore::Get();
    TShiftState s = KeysToShiftState(MouseKeys());
    if (core.keyState[VK_MENU] & 0x80) s.Include(ssAlt);
    return s;
}
