// A small program for the real-window smoke test: a form with two labels, a
// list box that drags its items and a target control that accepts them and
// reports wheel notches. Every event it receives is printed on stdout, one
// line each, so the script driving it can check what arrived.
#include <cstdio>

#include "platform/forms/controls.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/forms.h"
#include "platform/forms/graphics.h"
#include "platform/forms/stdctrls.h"

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class TTarget : public TCustomControl {
  public:
    using TCustomControl::TCustomControl;
    TColor Fill = clWindow;

  protected:
    void Paint() override {
        Canvas()->Brush()->SetColor(Fill);
        Canvas()->FillRect(ClientRect());
        Canvas()->Brush()->SetStyle(bsClear);
        Canvas()->TextOut(4, 4, std::string("Drop here"));
    }
};

class TSmokeForm : public TForm {
  public:
    explicit TSmokeForm(TComponent* owner) : TForm(owner) {
        SetCaption("VL window smoke");
        SetBounds(200, 112, 480, 320);
        Font()->SetName(std::string("Tahoma"));
        Font()->SetHeight(-11);
        auto* l1 = new TLabel(this);
        l1->SetParent(this);
        l1->SetBounds(12, 8, 300, 13);
        l1->SetCaption("Drag an item onto the box on the right");
        auto* l2 = new TLabel(this);
        l2->SetParent(this);
        l2->SetBounds(170, 150, 60, 13);
        l2->SetCaption("Drag here->");
        list = new TListBox(this);
        list->SetParent(this);
        list->SetBounds(12, 32, 145, 270);
        list->SetDragMode(dmAutomatic);
        list->SetItemHeight(13);
        for (const char* s :
             {"This is Text ONE", "Text TWO", "Text THREE", "Some more text", "etc."})
            list->Items()->Add(s);
        target = new TTarget(this);
        target->SetParent(this);
        target->SetBounds(240, 32, 220, 270);
        target->SetBorderStyle(bsSingle);
        target->OnDragOver = [](TObject*, TObject* src, int x, int y, TDragState st, bool& accept) {
            accept = dynamic_cast<TListBox*>(src) != nullptr;
            static const char* names[] = {"enter", "leave", "move"};
            if (st != dsDragMove)
                Say(std::string("dragover ") + names[st] + " " + std::to_string(x) + " " +
                    std::to_string(y));
        };
        target->OnDragDrop = [this](TObject*, TObject* src, int x, int y) {
            auto* lb = dynamic_cast<TListBox*>(src);
            Say("drop " + std::to_string(x) + " " + std::to_string(y) + " " +
                lb->Items()->Strings(lb->ItemIndex()));
            target->Fill = clYellow;
            target->Invalidate();
        };
        target->OnMouseWheel = [](TObject*, TShiftState, int delta, TPoint, bool& handled) {
            Say("wheel " + std::to_string(delta));
            handled = true;
        };
        // E raises an exception from a handler: the error box must show and
        // the program must go on afterwards.
        SetKeyPreview(true);
        OnKeyDown = [](TObject*, uint16_t& key, TShiftState) {
            if (key == 'E') throw EVLException("Smoke test error");
        };
        // The script ends the program; this is only a safety net.
        auto* t = new TTimer(this);
        t->SetInterval(60000);
        t->OnTimer = [](TObject*) { Application->Terminate(); };
        OnShow = [this](TObject*) {
            // Client positions the script aims at, in form client coordinates.
            TPoint item = list->ClientToForm({30, 13 + 6});
            TPoint drop = target->ClientToForm({100, 50});
            Say("ready item " + std::to_string(item.X) + " " + std::to_string(item.Y) + " drop " +
                std::to_string(drop.X) + " " + std::to_string(drop.Y));
        };
    }
    TListBox* list;
    TTarget* target;
};

} // namespace

int main() {
    Application->Initialize();
    Application->SetTitle("VL smoke app");
    TSmokeForm* form = nullptr;
    Application->CreateForm(form);
    Application->OnIdle = [](TObject*, bool&) {
        // Report each error box once it is on the screen, for the script.
        static int shown = 0;
        int boxes = 0;
        for (int i = 0; i < Screen->FormCount(); ++i)
            if (Screen->Forms(i)->Modal() && Screen->Forms(i)->Visible()) ++boxes;
        if (boxes > shown) Say("errorbox " + Screen->Forms(Screen->FormCount() - 1)->Caption());
        shown = boxes;
    };
    Application->Run();
    Say("exit");
    return 0;
}
