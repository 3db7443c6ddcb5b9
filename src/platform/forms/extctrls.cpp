/*
 * Provides a timer run by the forms core and a panel with bevels and a caption. A change to the
 * timer goes through one routine that drops the current registration and makes a new one if the
 * timer may run. The panel takes both its child layout and its painting from the same bevel
 * fields, so a bevel change realigns the children and repaints, while a caption alignment change
 * only repaints.
 */
#include "platform/forms/extctrls.h"

#include <algorithm>

#include "platform/forms/forms_core.h"
#include "platform/forms/graphics.h"

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {
    UpdateTimer();
}

TTimer::~TTimer() {
    // The registered callback captures this object, so it has to be gone before the object is.
    TVLFormsCore::Get().KillTimers(this);
}

void TTimer::SetEnabled(bool v) {
    if (v == enabled_) return;
    enabled_ = v;
    UpdateTimer();
}

void TTimer::SetInterval(uint32_t ms) {
    if (ms == interval_) return;
    interval_ = ms;
    UpdateTimer();
}

void TTimer::UpdateTimer() {
    auto& core = TVLFormsCore::Get();
    // Killing first keeps one registration per timer and restarts the count.
    core.KillTimers(this);
    // A timer of a component being designed never runs.
    if (!enabled_ || interval_ == 0 || ComponentState().Contains(csDesigning)) return;
    core.SetTimer(this, 1, interval_, [this] { Timer(); });
}

void TTimer::Timer() {
    if (OnTimer) OnTimer(this);
}

// ---- Frame3D ---------------------------------------------------------------------

void Frame3D(TCanvas* c, TRect& r, TColor top, TColor bottom, int width) {
    // Stops early once the rectangle is used up. Two rings in a 10 by 10 rectangle at 0,0 leave
    // 2,2 to 8,8. The bottom colour is drawn last, so it takes the top right and bottom left
    // corners.
    for (int i = 0; i < width && r.Width() > 0 && r.Height() > 0; ++i) {
        c->Brush()->SetStyle(bsSolid);
        c->Brush()->SetColor(top);
        c->FillRect(TRect{r.Left, r.Top, r.Right, r.Top + 1});
        c->FillRect(TRect{r.Left, r.Top, r.Left + 1, r.Bottom});
        c->Brush()->SetColor(bottom);
        c->FillRect(TRect{r.Left, r.Bottom - 1, r.Right, r.Bottom});
        c->FillRect(TRect{r.Right - 1, r.Top, r.Right, r.Bottom});
        InflateRect(r, -1, -1);
    }
}

// ---- TPanel ---------------------------------------------------------------------

namespace {
// The widest bevel a panel draws; beyond it a bevel would only hide the
// children.
constexpr int kMaxBevelWidth = 64;
} // namespace

TPanel::TPanel(TComponent* AOwner) : TCustomControl(AOwner) {
    SetControlStyle(ControlStyle() + TControlStyle{csAcceptsControls, csSetCaption, csOpaque});
    SetBounds(0, 0, 185, 41);
    SetColor(clBtnFace);
}

TPanel::~TPanel() = default;

void TPanel::SetBevelOuter(TBevelCut v) {
    if (v == bevelOuter_) return;
    bevelOuter_ = v;
    Realign();
    Invalidate();
}

void TPanel::SetBevelInner(TBevelCut v) {
    if (v == bevelInner_) return;
    bevelInner_ = v;
    Realign();
    Invalidate();
}

void TPanel::SetBevelWidth(int v) {
    // Clamped before the comparison, so setting 0 on a panel with width 1 changes nothing.
    v = std::clamp(v, 1, kMaxBevelWidth);
    if (v == bevelWidth_) return;
    bevelWidth_ = v;
    Realign();
    Invalidate();
}

void TPanel::SetAlignment(TAlignment a) {
    if (a == alignment_) return;
    alignment_ = a;
    Invalidate();
}

int TPanel::BevelsWidth() const {
    // bvSpace counts like a drawn bevel: a raised outer and a blank inner one of width 3 inset the
    // children by 6.
    return (bevelOuter_ != bvNone ? bevelWidth_ : 0) + (bevelInner_ != bvNone ? bevelWidth_ : 0);
}

void TPanel::AdjustClientRect(TRect& r) const {
    InflateRect(r, -BevelsWidth(), -BevelsWidth());
}

void TPanel::Paint() {
    TCanvas* c = Canvas();
    TRect r = ClientRect();
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(Color());
    c->FillRect(r);
    auto bevel = [&](TBevelCut cut) {
        if (cut == bvNone) return;
        if (cut == bvSpace) {
            InflateRect(r, -bevelWidth_, -bevelWidth_);
            return;
        }
        const bool raised = cut == bvRaised;
        Frame3D(c, r, raised ? clBtnHighlight : clBtnShadow, raised ? clBtnShadow : clBtnHighlight,
                bevelWidth_);
    };
    // Each call shrinks r, so the inner bevel starts where the outer one ended and the caption is
    // placed in what remains.
    bevel(bevelOuter_);
    bevel(bevelInner_);
    if (Caption().empty()) return;
    c->Brush()->SetStyle(bsClear);
    c->Font()->Assign(*Font());
    const TSize ts = c->TextExtent(Caption());
    // With the default size and bevel, r runs from 1 to 184, so a text 43 pixels wide starts at 1
    // + (183 - 43) / 2 = 71.
    int x = r.Left + (r.Width() - ts.cx) / 2;
    if (alignment_ == taLeftJustify) x = r.Left + 2;
    if (alignment_ == taRightJustify) x = r.Right - 2 - ts.cx;
    c->TextOut(x, r.Top + (r.Height() - ts.cy) / 2, Caption());
}
