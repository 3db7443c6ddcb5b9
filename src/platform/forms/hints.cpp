#include "platform/forms/hints.h"

#include <algorithm>

#include "platform/forms/forms.h"
#include "platform/forms/forms_core.h"
#include "platform/forms/graphics.h"

namespace {

constexpr uintptr_t kShowTimer = 1;
constexpr uintptr_t kHideTimer = 2;
// The pointer's own height: the hint goes below it.
constexpr int kCursorOffset = 20;
constexpr int kMargin = 3;

} // namespace

// The state behind the application's hint: the control waiting for its hint
// and the window showing one. Both are checked against the live-control
// registry, so a control freed meanwhile is never touched.
class TVLHintManager {
  public:
    static TVLHintManager& Get() {
        static auto* m = new TVLHintManager();
        return *m;
    }

    void Enter(TControl* c) {
        auto& core = TVLFormsCore::Get();
        // The hint text comes from the control, or from the nearest parent
        // that has one.
        TControl* owner = c;
        while (owner && owner->Hint().empty()) owner = owner->Parent();
        Application->SetHint(owner ? owner->Hint() : std::string());
        if (window_ && core.Alive(window_) && c == window_) return;
        Hide();
        if (!owner || !owner->ShowHint() || !Application->ShowHint()) return;
        pending_ = owner;
        core.SetTimer(this, kShowTimer, Application->HintPause(), [this] { ShowNow(); });
    }

    void Leave(TControl* c) {
        // The framework sends the leave before the enter of the next
        // control, which starts its own hint.
        if (window_ && c == window_) return;
        Cancel();
        Application->SetHint(std::string());
    }

    void Cancel() {
        pending_ = nullptr;
        Hide();
    }

    THintWindow* Shown() const {
        if (window_ && TVLFormsCore::Get().Alive(window_) && window_->Visible()) return window_;
        return nullptr;
    }

    void Forget(THintWindow* w) {
        if (window_ == w) window_ = nullptr;
    }

  private:
    void Hide() {
        auto& core = TVLFormsCore::Get();
        core.KillTimer(this, kShowTimer);
        core.KillTimer(this, kHideTimer);
        if (window_ && core.Alive(window_)) window_->Hide();
    }

    void ShowNow() {
        auto& core = TVLFormsCore::Get();
        core.KillTimer(this, kShowTimer);
        TControl* c = pending_;
        pending_ = nullptr;
        if (!c || !core.Alive(c) || !c->Showing() || c->Hint().empty()) return;
        TCustomForm* form = c->ParentForm();
        if (!form || core.mouseForm != form) return;
        if (window_ && (!core.Alive(window_) || window_->Parent() != form)) {
            if (core.Alive(window_)) delete window_;
            window_ = nullptr;
        }
        if (!window_) {
            window_ = new THintWindow(form);
            window_->SetParent(form);
        }
        window_->control_ = c;
        const TPoint m = core.mouseFormPos;
        window_->ActivateHint({m.X, m.Y + kCursorOffset}, c->Hint());
        core.SetTimer(this, kHideTimer, Application->HintHidePause(), [this] { Hide(); });
    }

    TControl* pending_ = nullptr;
    THintWindow* window_ = nullptr;
};

THintWindow::THintWindow(TComponent* AOwner) : TCustomControl(AOwner) {
    SetVisible(false);
    SetColor(clInfoBk);
    SetControlStyle(ControlStyle() - TControlStyle{csCaptureMouse, csClickEvents});
    // Disabled controls are passed over by hit testing, so the mouse reaches
    // whatever lies under the hint.
    SetEnabled(false);
}

THintWindow::~THintWindow() {
    TVLHintManager::Get().Forget(this);
}

TRect THintWindow::CalcHintRect(const std::string& text) {
    TBitmap measure(1, 1);
    measure.Canvas()->Font()->Assign(*Font());
    const TSize ts = measure.Canvas()->TextExtent(text);
    return TRect{0, 0, ts.cx + 2 * kMargin + 2, ts.cy + 2};
}

void THintWindow::ActivateHint(TPoint at, const std::string& text) {
    SetCaption(text);
    const TRect need = CalcHintRect(text);
    int x = at.X, y = at.Y;
    if (TWinControl* p = Parent()) {
        x = std::max(0, std::min(x, p->ClientWidth() - need.Width()));
        y = std::max(0, std::min(y, p->ClientHeight() - need.Height()));
    }
    SetBounds(x, y, need.Width(), need.Height());
    BringToFront();
    Show();
    Invalidate();
}

void THintWindow::Paint() {
    TCanvas* c = Canvas();
    const TRect r = ClientRect();
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(clInfoBk);
    c->FillRect(r);
    c->Brush()->SetColor(clInfoText);
    c->FrameRect(r);
    c->Brush()->SetStyle(bsClear);
    c->Font()->Assign(*Font());
    c->Font()->SetColor(clInfoText);
    c->TextOut(kMargin + 1, 1, Caption());
}

void VLHintMouseEnter(TControl* c) {
    TVLHintManager::Get().Enter(c);
}

void VLHintMouseLeave(TControl* c) {
    TVLHintManager::Get().Leave(c);
}

void VLHintCancel() {
    TVLHintManager::Get().Cancel();
}

// ---- the application's side ------------------------------------------------------

void TApplication::SetShowHint(bool v) {
    showHint_ = v;
    if (!v) CancelHint();
}

void TApplication::SetHint(const std::string& s) {
    if (s == hint_) return;
    hint_ = s;
    if (OnHint) OnHint(this);
}

THintWindow* TApplication::HintWindow() const {
    return TVLHintManager::Get().Shown();
}

void TApplication::CancelHint() {
    TVLHintManager::Get().Cancel();
}
