// Shared pieces of the framework tests: a probe control that records what
// it receives, and a fixture with a shown headless form.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/forms/controls.h"
#include "platform/forms/dialogs.h"
#include "platform/forms/forms.h"
#include "platform/forms/graphics.h"
#include "platform/forms/stdctrls.h"
#include "platform/forms/winapi.h"
#include "platform/window/headless/headless.h"

// A custom control that fills itself with `Fill` and logs input.
class TProbe : public TCustomControl {
  public:
    explicit TProbe(TComponent* owner) : TCustomControl(owner) { SetTabStop(true); }
    std::vector<std::string> Log;
    std::vector<std::pair<int, int>> Scrolls; // (code, pos) of WM_VSCROLL/WM_HSCROLL
    TColor Fill = clRed;
    int WantedDlgCode = 0;

    // Called with each message before the probe or its base class acts on it; may stay empty.
    std::function<void(const TMessage&)> WndProcSpy;

    // Scroll messages are recorded as they arrive, before the base class handles them. The low
    // word of WParam is the code and the high word the position, so a thumb dragged to 90 gives
    // (SB_THUMBTRACK, 90).
    void WndProc(TMessage& m) override {
        if (WndProcSpy) WndProcSpy(m);
        if (m.Msg == WM_VSCROLL || m.Msg == WM_HSCROLL)
            Scrolls.emplace_back(LoWord(m.WParam), HiWord(m.WParam));
        TCustomControl::WndProc(m);
    }

  protected:
    void Paint() override {
        Canvas()->Brush()->SetColor(Fill);
        Canvas()->FillRect(ClientRect());
    }
    void MouseDown(TMouseButton b, TShiftState s, int x, int y) override {
        // Gives entries such as "down 5,5", or "down2 5,5 R" for a right double click. Logging
        // comes before the base call, so the entry precedes whatever that call adds.
        Log.push_back(std::string(s.Contains(ssDouble) ? "down2 " : "down ") + std::to_string(x) +
                      "," + std::to_string(y) + (b == mbRight ? " R" : ""));
        TCustomControl::MouseDown(b, s, x, y);
    }
    void MouseUp(TMouseButton b, TShiftState s, int x, int y) override {
        Log.push_back("up " + std::to_string(x) + "," + std::to_string(y));
        TCustomControl::MouseUp(b, s, x, y);
    }
    void Click() override {
        Log.push_back("click");
        TCustomControl::Click();
    }
    void DblClick() override {
        Log.push_back("dblclick");
        TCustomControl::DblClick();
    }
    void DoEnter() override {
        Log.push_back("enter");
        TCustomControl::DoEnter();
    }
    void DoExit() override {
        Log.push_back("exit");
        TCustomControl::DoExit();
    }
    int GetDlgCode() const override { return WantedDlgCode; }
};

class FormsTest : public ::testing::Test {
  protected:
    // Headless mode is chosen before the form is created. The form is not shown here: a test adds
    // its controls, then calls form->Show(). A derived fixture must call this first.
    void SetUp() override {
        TVLHeadless::Use();
        TVLHeadless::ClearModalLog();
        SetDialogHook(nullptr);
        form = new TForm(nullptr);
        form->SetBounds(100, 80, 400, 300);
        form->SetCaption("Test form");
    }
    // Deleting the form frees the controls it owns. The rest is state of the whole process, which
    // would otherwise reach the next test.
    void TearDown() override {
        delete form;
        TVLHeadless::SetModifiers({});
        SetDialogHook(nullptr);
        Screen->SetCursor(crDefault);
        Application->SetTitle("");
    }
    // The form owns the new control, so a test must not keep the pointer beyond TearDown.
    template <typename T>
    T* Add(int l, int t, int w, int h) {
        auto* c = new T(form);
        c->SetParent(form);
        c->SetBounds(l, t, w, h);
        return c;
    }
    TForm* form = nullptr;
};
