// The framework's shared state and machinery (internal to platform/forms and
// platform/window): live-control registry, invalidation and painting, mouse
// routing with capture and double clicks, drag and drop, focus, timers,
// posted messages and the caret.
//
// Everything runs on the UI thread. Any control pointer kept here is cleared
// in ControlDestroyed, so a control freed inside a handler never leaves a
// dangling pointer behind.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/forms.h"
#include "platform/forms/winapi.h"
#include "platform/gdi/gdi.h"
#include "platform/forms/graphics.h"

struct TVLCanvasBinding {
    // The DC is declared first so the canvas that borrows it goes first.
    TGdiDC dc;
    TCanvas canvas;
    uint64_t generation = 0;
    TGdiDib* surface = nullptr;
    bool inPaint = false;
    TRect visibleClient; // form coordinates, for presentation marks
    TCustomForm* form = nullptr;
};

struct TVLTimer {
    const void* key = nullptr; // the control or TTimer
    uintptr_t id = 0;
    uint32_t interval = 0;
    uint64_t due = 0;
    uint64_t seq = 0;
    std::function<void()> fire;
};

enum TVLHitArea { haNone, haClient, haBorder, haHScroll, haVScroll, haSizeGrip };

struct TVLHit {
    TControl* control = nullptr;
    TVLHitArea area = haNone;
};

class TVLScrollBarTracker;

class TVLFormsCore {
  public:
    static TVLFormsCore& Get();

    // Registry.
    void ControlCreated(TControl* c);
    void ControlDestroyed(TControl* c);
    bool Alive(const TControl* c) const { return alive_.count(c) != 0; }

    // Painting.
    void InvalidateFormRect(TCustomForm* form, const TRect& r);
    void PaintForm(TCustomForm* form);
    void PaintAll();
    void PresentAll();
    // The rectangle of a control in its form's client coordinates (outer),
    // and the part of it that its ancestors leave visible.
    static TRect OuterRectInForm(const TControl* c);
    static TRect ClientRectInForm(const TControl* c);
    static TRect VisibleClientInForm(const TControl* c);
    void BindCanvas(TControl* c, TVLCanvasBinding& b, const TRect* paintClip);
    // Points every canvas drawing on the form's frame buffer at nothing, so
    // a canvas kept across a resize or the window's end cannot reach freed
    // pixels; the next Canvas() call binds it again.
    void DetachCanvases(TCustomForm* form);

    // Mouse.
    TVLHit HitTest(TCustomForm* form, TPoint formPt) const;
    TControl* capture = nullptr;      // explicit capture (SetCaptureControl)
    TControl* pressTarget = nullptr;  // implicit capture while buttons are down
    TControl* mouseControl = nullptr; // under the mouse (enter/leave)
    // The control a touch gesture began on: every message up to GID_END
    // goes to it, wherever the fingers move meanwhile.
    TControl* gestureTarget = nullptr;
    TCustomForm* mouseForm = nullptr;
    TPoint mouseFormPos;
    bool buttons[3] = {false, false, false};
    uint64_t lastClickTime = 0;
    TPoint lastClickPos;
    int lastClickButton = -1;
    TControl* lastClickControl = nullptr;
    void UpdateCursor();
    HCURSOR shownCursor = nullptr;
    TCursor shownCursorId = crDefault;

    // Drag and drop.
    TControl* dragSource = nullptr;
    bool dragActive = false; // false while waiting for the threshold
    TPoint dragStart;        // screen
    int dragThreshold = 4;
    TControl* dragTarget = nullptr;
    bool dragAccept = false;
    void BeginDrag(TControl* source, bool immediate, int threshold);
    void DragMove(TPoint screenPt);
    void DragFinish(bool drop);

    // Focus.
    TWinControl* focused = nullptr;
    TCustomForm* activeForm = nullptr;
    void SetFocusedControl(TWinControl* c);
    void ActivateForm(TCustomForm* form);

    // Keys.
    uint8_t keyState[256] = {};
    void SetKeyDown(uint16_t vk, bool down);

    // Timers.
    std::vector<TVLTimer> timers;
    uint64_t timerSeq = 0;
    void SetTimer(const void* key, uintptr_t id, uint32_t interval, std::function<void()> fire);
    void KillTimer(const void* key, uintptr_t id);
    void KillTimers(const void* key);
    // Fires the earliest timer due at or before `now`; false when none is due.
    bool FireOneDue(uint64_t now);
    // Milliseconds to the next due timer (-1 none).
    int64_t NextDueIn(uint64_t now) const;

    // Posted messages.
    struct TPosted {
        TControl* target;
        TMessage msg;
    };
    std::deque<TPosted> posted;
    bool DeliverPosted();

    // Caret.
    TVLCaretState caret;
    void CaretChanged(const TRect& oldFormRect);
    TRect CaretFormRect() const;

    // Scroll-bar tracking in a non-client area.
    std::unique_ptr<TVLScrollBarTracker> tracker;

    // Runs f and routes an exception to Application->ShowException.
    static void Guard(const std::function<void()>& f);

    uint64_t Now() const;

  private:
    void PaintTree(TControl* c, const TRect& paint, const TRect& parentClip);
    std::unordered_set<const TControl*> alive_;
};

// Non-client scroll bar geometry and tracking.
struct TVLBarParts {
    TRect bar, arrow1, arrow2, thumb, page1, page2;
    bool valid = false;
};
TVLBarParts ComputeBarParts(const TWinControl* c, int bar);

class TVLScrollBarTracker {
  public:
    enum Part { tpNone, tpArrow1, tpArrow2, tpPage1, tpPage2, tpThumb };
    TVLScrollBarTracker(TWinControl* c, int bar, Part part, TPoint outerPt);
    ~TVLScrollBarTracker();
    void Move(TPoint outerPt);
    void Up();
    void Repeat();
    TWinControl* control;
    int bar;
    Part part;
    TPoint mouse;
    int grabOffset = 0;
    bool pressedInside = true;

  private:
    void SendScroll(int code, int pos);
    void StepOnce();
};

TVLScrollBarTracker::Part BarPartAt(const TWinControl* c, int bar, TPoint outerPt);
