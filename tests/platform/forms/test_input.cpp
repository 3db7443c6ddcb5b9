/*
 * Drives forms controls with synthetic mouse, keyboard, wheel and gesture input and checks which
 * events reach which control, and in what order. Each test places its controls, hooks handlers
 * that write into locals or fixture fields, shows the form, sends input through TVLHeadless and
 * then compares the record. The drag tests share a fixture with a list as source and a probe as
 * target; the others start from the plain fixture. Timing matters: simulated time moves on by
 * explicit AdvanceTime calls, which separate single clicks from double clicks and let timers run
 * out.
 */
#include "forms_fixture.h"
#include "platform/forms/wsbackend.h"

namespace {

// What the drop target heard. The three vectors grow together, one entry per drag-over call, so
// the same index describes the same call. The drop fields keep their defaults until a drop comes;
// (-1, -1) cannot be mistaken for a drop at the target's corner.
struct TDragRecord {
    std::vector<TDragState> states;
    std::vector<TObject*> sources;
    std::vector<TPoint> overPoints;
    int drops = 0;
    TPoint dropAt{-1, -1};
    TObject* dropSource = nullptr;
};

// Sets up a list that starts drags by itself and a target that records them. GoogleTest builds a
// new fixture object for each test, so the counters and the record start from their initial
// values.
class DragTest : public FormsTest {
  protected:
    void SetUp() override {
        // The base setup has to run first, since adding controls and showing the form below depend
        // on it.
        FormsTest::SetUp();
        list = Add<TListBox>(10, 10, 120, 200);
        list->SetDragMode(dmAutomatic);
        for (const char* s :
             {"This is Text ONE", "Text TWO", "Text THREE", "Some more text", "etc."})
            list->Items()->Add(s);
        target = Add<TProbe>(150, 10, 200, 200);
        target->OnDragOver = [this](TObject*, TObject* src, int x, int y, TDragState st,
                                    bool& accept) {
            rec.states.push_back(st);
            rec.sources.push_back(src);
            rec.overPoints.push_back({x, y});
            // The answer is worked out anew on each call, so a test can flip `accepts` in the
            // middle of a drag and see the effect at the next move. Only a list box is welcome as
            // source.
            accept = accepts && dynamic_cast<TListBox*>(src) != nullptr;
        };
        target->OnDragDrop = [this](TObject*, TObject* src, int x, int y) {
            ++rec.drops;
            rec.dropAt = {x, y};
            rec.dropSource = src;
            // Reads the text through the list's selection, not from the drag itself; this works
            // because the press that starts the drag also selects the item under it.
            rec.droppedText = list->Items()->Strings(list->ItemIndex());
        };
        // Counts the end of every drag, dropped or cancelled. The tests expect a null target when
        // nothing took the drop.
        list->OnEndDrag = [this](TObject*, TObject* t, int, int) {
            ++endDrags;
            endTarget = t;
        };
        form->Show();
    }
    // The centre of item `i` of the list, in the list's client coordinates.
    TPoint Item(int i) const { return {20, i * list->ItemHeight() + list->ItemHeight() / 2}; }

    // Adds the dropped text to the plain record; the handlers set in SetUp fill it.
    struct : TDragRecord {
        std::string droppedText;
    } rec;
    TListBox* list = nullptr;
    TProbe* target = nullptr;
    bool accepts = true;
    int endDrags = 0;
    TObject* endTarget = nullptr;
};

} // namespace

TEST_F(DragTest, ListItemDroppedOnTargetReachesItsHandlers) {
    TVLHeadless::Drag(list, Item(1), target, {100, 50}, 5);
    EXPECT_EQ(list->ItemIndex(), 1);
    // Stops here if there are too few entries, because the checks below index into the vector.
    ASSERT_GE(rec.states.size(), 3u);
    EXPECT_EQ(rec.states.front(), dsDragEnter);
    EXPECT_EQ(rec.states[1], dsDragMove);
    // The target hears the leave before the drop.
    EXPECT_EQ(rec.states.back(), dsDragLeave);
    for (TObject* s : rec.sources) EXPECT_EQ(s, list);
    EXPECT_EQ(rec.drops, 1);
    EXPECT_EQ(rec.dropAt, TPoint(100, 50)); // target client coordinates
    EXPECT_EQ(rec.dropSource, list);
    EXPECT_EQ(rec.droppedText, "Text TWO");
    EXPECT_EQ(endDrags, 1);
    EXPECT_EQ(endTarget, target);
    EXPECT_FALSE(list->Dragging());
}

TEST_F(DragTest, DragCursorShowsAcceptOrRefuse) {
    // The button stays down after the helper returns, so the cursor can be checked while the drag
    // is still going on.
    TVLHeadless::Drag(list, Item(0), target, {30, 30}, 3, /*release=*/false);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crDrag);
    accepts = false;
    TVLHeadless::MouseMove(target, 40, 40);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crNoDrop);
    TVLHeadless::MouseMove(list, 5, 5); // the list has no drag-over handler
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crNoDrop);
    // Released over the list, which accepts nothing, so the drag ends without a drop and the
    // cursor goes back to the arrow.
    TVLHeadless::MouseUp(list, mbLeft, 5, 5);
    EXPECT_EQ(rec.drops, 0);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crArrow);
}

TEST_F(DragTest, RefusingTargetGetsNoDrop) {
    accepts = false;
    TVLHeadless::Drag(list, Item(2), target, {60, 60}, 4);
    EXPECT_FALSE(rec.states.empty());
    EXPECT_EQ(rec.drops, 0);
    // A refused drag still ends exactly once, but with no target.
    EXPECT_EQ(endDrags, 1);
    EXPECT_EQ(endTarget, nullptr);
}

TEST_F(DragTest, EscapeCancelsTheDrag) {
    TVLHeadless::Drag(list, Item(1), target, {50, 50}, 3, /*release=*/false);
    ASSERT_TRUE(list->Dragging());
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_FALSE(list->Dragging());
    EXPECT_EQ(rec.states.back(), dsDragLeave);
    // The button was still down when Escape ended the drag. Its late release must neither drop nor
    // report a second end.
    TVLHeadless::MouseUp(target, mbLeft, 50, 50);
    EXPECT_EQ(rec.drops, 0);
    EXPECT_EQ(endDrags, 1);
    EXPECT_EQ(endTarget, nullptr);
}

TEST_F(DragTest, RightButtonOrLosingTheWindowCancelsTheDrag) {
    TVLHeadless::Drag(list, Item(1), target, {50, 50}, 3, /*release=*/false);
    TVLHeadless::MouseDown(target, mbRight, 50, 50);
    EXPECT_FALSE(list->Dragging());
    TVLHeadless::MouseUp(target, mbRight, 50, 50);
    // Both buttons are let go before the next drag, so that it starts from a fresh left press.
    TVLHeadless::MouseUp(target, mbLeft, 50, 50);
    // Without this wait the next press on the list could count as the second half of a double
    // click.
    TVLHeadless::AdvanceTime(GetDoubleClickTime() + 1);
    TVLHeadless::Drag(list, Item(1), target, {50, 50}, 3, /*release=*/false);
    ASSERT_TRUE(list->Dragging());
    TVLInput::FocusWindow(form, false);
    EXPECT_FALSE(list->Dragging());
    TVLHeadless::MouseUp(target, mbLeft, 50, 50);
    EXPECT_EQ(rec.drops, 0);
    // One end for each of the two cancelled drags; the left releases that follow add none.
    EXPECT_EQ(endDrags, 2);
}

TEST_F(DragTest, DragStartsOnlyPastTheThreshold) {
    const TPoint p = Item(3);
    TVLHeadless::MouseMove(list, p.X, p.Y);
    TVLHeadless::MouseDown(list, mbLeft, p.X, p.Y);
    EXPECT_EQ(list->ItemIndex(), 3);
    EXPECT_TRUE(list->Dragging()); // pending: waiting for the threshold
    // Dragging() is already true while the drag is pending, so the cursor has to tell the two
    // stages apart: 3 pixels from the press leave the arrow, 4 start the drag.
    TVLHeadless::MouseMove(list, p.X + 3, p.Y);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crArrow);
    TVLHeadless::MouseMove(list, p.X + 4, p.Y);
    EXPECT_NE(TVLHeadless::CurrentCursor(), crArrow);
    TVLHeadless::MouseUp(list, mbLeft, p.X + 4, p.Y);
    // A press and release without passing the threshold is a plain click.
    TVLHeadless::Click(list, Item(0).X, Item(0).Y);
    EXPECT_EQ(list->ItemIndex(), 0);
    EXPECT_TRUE(rec.states.empty());
    // One end from the drag released over the list and one from the plain click, whose pending
    // drag ends too although it never passed the threshold.
    EXPECT_EQ(endDrags, 2);
}

TEST_F(FormsTest, FocusFollowsTabOrder) {
    auto* a = Add<TProbe>(0, 0, 50, 50);
    auto* b = Add<TProbe>(60, 0, 50, 50);
    auto* c = Add<TProbe>(120, 0, 50, 50);
    auto* skip = Add<TProbe>(180, 0, 50, 50);
    skip->SetTabStop(false);
    // Moving c to the front pushes a from 0 to 1 and b from 1 to 2.
    c->SetTabOrder(0); // c, a, b, skip
    EXPECT_EQ(c->TabOrder(), 0);
    EXPECT_EQ(a->TabOrder(), 1);
    form->Show();
    EXPECT_TRUE(c->Focused());
    TVLHeadless::PressKey(VK_TAB);
    EXPECT_TRUE(a->Focused());
    TVLHeadless::PressKey(VK_TAB);
    EXPECT_TRUE(b->Focused());
    TVLHeadless::PressKey(VK_TAB); // skips the control without tab stop, wraps
    EXPECT_TRUE(c->Focused());
    // Backwards from c wraps to the end of the order, passes over `skip` again and lands on b.
    TVLHeadless::PressKey(VK_TAB, {ssShift});
    EXPECT_TRUE(b->Focused());
    EXPECT_EQ(c->Log, (std::vector<std::string>{"enter", "exit", "enter", "exit"}));
    // A control that wants Tab keeps it.
    b->WantedDlgCode = DLGC_WANTTAB;
    TVLHeadless::PressKey(VK_TAB);
    EXPECT_TRUE(b->Focused());
    // A missing tab stop only keeps the Tab key away; focus set by code still works until the
    // control is hidden.
    skip->SetFocus();
    EXPECT_TRUE(skip->Focused());
    skip->SetVisible(false);
    EXPECT_FALSE(skip->Focused());
    EXPECT_FALSE(skip->CanFocus());
    EXPECT_THROW(skip->SetFocus(), EVLException);
}

TEST_F(FormsTest, DoubleClickOrder) {
    auto* p = Add<TProbe>(10, 10, 100, 100);
    form->Show();
    // Showing the form gives the probe focus, which it logs as "enter"; clearing leaves only mouse
    // entries to compare.
    p->Log.clear();
    TVLHeadless::DoubleClick(p, 20, 30);
    EXPECT_EQ(p->Log, (std::vector<std::string>{"down 20,30", "click", "up 20,30", "dblclick",
                                                "down2 20,30", "up 20,30"}));
    // Once the double-click time is over, a press is a single press again.
    p->Log.clear();
    // This press follows the double click with no time advanced in between, yet it is expected as
    // a plain "down": a third press starts a new count.
    TVLHeadless::Click(p, 20, 30);
    TVLHeadless::AdvanceTime(GetDoubleClickTime() + 1);
    TVLHeadless::Click(p, 20, 30);
    EXPECT_EQ(p->Log, (std::vector<std::string>{"down 20,30", "click", "up 20,30", "down 20,30",
                                                "click", "up 20,30"}));
}

TEST_F(FormsTest, WheelDeltaAndDirection) {
    auto* p = Add<TProbe>(10, 10, 100, 100);
    std::vector<int> deltas;
    std::vector<TPoint> positions;
    int ups = 0, downs = 0;
    // Leaves the handled flag alone, so the up and down handlers are expected to run as well.
    p->OnMouseWheel = [&](TObject*, TShiftState, int d, TPoint pos, bool&) {
        deltas.push_back(d);
        positions.push_back(pos);
    };
    p->OnMouseWheelUp = [&](TObject*, TShiftState, TPoint, bool& h) {
        ++ups;
        h = true;
    };
    p->OnMouseWheelDown = [&](TObject*, TShiftState, TPoint, bool& h) {
        ++downs;
        h = true;
    };
    form->Show();
    TVLHeadless::Wheel(p, 120, 5, 6);
    TVLHeadless::Wheel(p, -240, 5, 6);
    TVLHeadless::HWheel(p, 120, 5, 6); // horizontal goes to default handling only
    EXPECT_EQ(deltas, (std::vector<int>{120, -240}));
    EXPECT_EQ(ups, 1);
    // A delta of -240 is twice the usual 120 step, but it arrives as one message and calls the
    // down handler once.
    EXPECT_EQ(downs, 1);
    // The position is in screen coordinates: form at (100, 80), control at (10, 10).
    EXPECT_EQ(positions[0], TPoint(115, 96));
}

TEST_F(FormsTest, WheelNotTakenGoesToTheParent) {
    auto* outer = Add<TProbe>(0, 0, 200, 200);
    auto* inner = new TProbe(form);
    // The wheel climbs from a control to its parent, so `inner` must sit inside `outer`. It has no
    // wheel handler and leaves the message untaken.
    inner->SetParent(outer);
    inner->SetBounds(10, 10, 50, 50);
    int outerDeltas = 0;
    outer->OnMouseWheel = [&](TObject*, TShiftState, int d, TPoint, bool& h) {
        outerDeltas += d;
        h = true;
    };
    form->Show();
    TVLHeadless::Wheel(inner, -120, 5, 5);
    EXPECT_EQ(outerDeltas, -120);
}

TEST_F(FormsTest, MouseIsCapturedWhileAButtonIsDown) {
    auto* a = Add<TProbe>(0, 0, 100, 100);
    auto* b = Add<TProbe>(200, 0, 100, 100);
    std::vector<TPoint> moves;
    a->OnMouseMove = [&](TObject*, TShiftState s, int x, int y) {
        // Keeps only moves made with the left button held, which are the ones capture is about.
        if (s.Contains(ssLeft)) moves.push_back({x, y});
    };
    form->Show();
    TVLHeadless::MouseDown(a, mbLeft, 10, 10);
    TVLHeadless::MouseMove(b, 5, 5); // over b, but a has the mouse
    TVLHeadless::MouseUp(b, mbLeft, 5, 5);
    ASSERT_EQ(moves.size(), 1u);
    // Positions stay relative to the capturing control: b starts at x = 200, so its point (5, 5)
    // is (205, 5) for a.
    EXPECT_EQ(moves[0], TPoint(205, 5));
    EXPECT_EQ(a->Log.back(), "up 205,5");
    EXPECT_TRUE(b->Log.empty());
    // No click: the release was outside a.
    EXPECT_EQ(std::count(a->Log.begin(), a->Log.end(), "click"), 0);
}

TEST_F(FormsTest, MouseEnterAndLeave) {
    auto* a = Add<TProbe>(0, 0, 100, 100);
    std::vector<std::string> ev;
    a->OnMouseEnter = [&](TObject*) { ev.push_back("enter"); };
    a->OnMouseLeave = [&](TObject*) { ev.push_back("leave"); };
    form->Show();
    TVLHeadless::MouseMove(a, 5, 5);
    // A second move inside the same control must not raise another enter.
    TVLHeadless::MouseMove(a, 6, 6);
    TVLHeadless::MouseMove(form, 300, 200);
    TVLHeadless::MouseMove(a, 5, 5);
    // The pointer leaves the window while over a, so a has to hear a leave although no other
    // control was entered.
    TVLHeadless::MouseLeave(form);
    EXPECT_EQ(ev, (std::vector<std::string>{"enter", "leave", "enter", "leave"}));
}

TEST_F(FormsTest, TypedTextArrivesAsUtf16AndEightBitHandlersGetTheCodePageByte) {
    struct TWide : TProbe {
        using TProbe::TProbe;
        std::u16string Wide;
        void KeyPressW(char16_t& k) override {
            // Stored before the inherited call, because k is passed by reference and may be
            // changed there. Each call brings one UTF-16 unit, so the last typed character takes
            // two calls, as a surrogate pair.
            Wide.push_back(k);
            TProbe::KeyPressW(k);
        }
    };
    auto* w = Add<TWide>(0, 0, 50, 50);
    std::string bytes;
    w->OnKeyPress = [&](TObject*, char& c) { bytes.push_back(c); };
    form->Show();
    ASSERT_TRUE(w->Focused());
    // e-acute, the euro sign, a CJK character and one beyond the basic plane.
    TVLHeadless::TypeText("\xC3\xA9\xE2\x82\xAC\xE6\x97\xA5\xF0\x9F\x98\x80");
    EXPECT_EQ(w->Wide, u"é€日😀");
    // The euro is 0x80 in the code page, not the control character U+0080;
    // what the code page lacks never reaches the 8-bit handler.
    EXPECT_EQ(bytes, "\xE9\x80");
    // A message sent by hand carries a UTF-16 unit as well.
    w->Wide.clear();
    bytes.clear();
    w->PerformKey(WM_CHAR, 0x20AC, 0);
    EXPECT_EQ(w->Wide, u"€");
    EXPECT_EQ(bytes, "\x80");
}

TEST_F(FormsTest, KeysCarryVirtualCodesKeyDataAndCharacters) {
    auto* p = Add<TProbe>(0, 0, 100, 100);
    struct TKeySeen {
        uint16_t key;
        TShiftState shift;
    };
    std::vector<TKeySeen> downs;
    std::vector<LPARAM> data;
    std::string chars;
    p->OnKeyDown = [&](TObject*, uint16_t& k, TShiftState s) { downs.push_back({k, s}); };
    p->OnKeyPress = [&](TObject*, char& c) { chars.push_back(c); };
    TMessage last;
    form->Show();
    ASSERT_TRUE(p->Focused());
    TVLHeadless::PressKey('A');
    TVLHeadless::PressKey('A', {ssShift});
    TVLHeadless::PressKey(VK_F2);
    TVLHeadless::PressKey(VK_BACK);
    TVLHeadless::PressKey(VK_RETURN);
    TVLHeadless::PressKey('C', {ssCtrl});
    TVLHeadless::TypeText("\xC3\xA9!"); // e-acute (0xE9 in the system code page), '!'
    // F2 adds nothing here, as it has no character. Backspace, Return and Ctrl+C arrive as the
    // control characters 0x08, 0x0D and 0x03.
    EXPECT_EQ(chars, std::string("aA\x08\x0D\x03\xE9!"));
    ASSERT_GE(downs.size(), 6u);
    EXPECT_EQ(downs[0].key, 'A');
    // Shift is a key press of its own, so the second 'A' sits at index 2.
    EXPECT_EQ(downs[1].key, VK_SHIFT);
    EXPECT_EQ(downs[2].key, 'A');
    EXPECT_TRUE(downs[2].shift.Contains(ssShift));
    EXPECT_EQ(downs[3].key, VK_F2);
    // Auto-repeat: later downs have the previous-state bit set.
    p->WndProcSpy = [&](const TMessage& m) {
        if (m.Msg == WM_KEYDOWN || m.Msg == WM_KEYUP) data.push_back(m.LParam);
    };
    TVLHeadless::HoldKey(VK_DOWN, 3);
    // Three downs and one release: index 0 is the first press, 1 and 2 are repeats, 3 is the key
    // going up.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_FALSE(KeyDataWasDown(data[0]));
    EXPECT_TRUE(KeyDataWasDown(data[1]));
    EXPECT_EQ(KeyDataRepeatCount(data[1]), 1);
    EXPECT_TRUE(KeyDataReleasing(data[3]));
    EXPECT_FALSE(GetKeyState(VK_DOWN) & 0x8000);
    (void)last;
}

TEST_F(FormsTest, SystemKeysKeyPreviewAndGestures) {
    auto* p = Add<TProbe>(0, 0, 100, 100);
    std::vector<UINT> msgs;
    TGestureInfo gi;
    p->WndProcSpy = [&](const TMessage& m) {
        if (m.Msg == WM_KEYDOWN || m.Msg == WM_SYSKEYDOWN) msgs.push_back(m.Msg);
        if (m.Msg == WM_GESTURE) {
            // ASSERT_TRUE returns from the enclosing function, here the lambda alone, and compiles
            // only because that returns void.
            ASSERT_TRUE(GetGestureInfo(m.LParam, gi));
        }
    };
    std::vector<uint16_t> formKeys;
    form->SetKeyPreview(true);
    form->OnKeyDown = [&](TObject*, uint16_t& k, TShiftState) {
        formKeys.push_back(k);
        // Setting the key to 0 marks it as used up, so the focused control gets no message for it.
        if (k == VK_F5) k = 0; // the form keeps F5 for itself
    };
    form->Show();
    TVLHeadless::PressKey('X', {ssAlt});
    TVLHeadless::PressKey(VK_F5);
    // Shows that the preview lets other keys through: F6 is the one WM_KEYDOWN the control sees.
    TVLHeadless::PressKey(VK_F6);
    // Alt makes system keys; F5 never reaches the control.
    EXPECT_EQ(msgs, (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSKEYDOWN, WM_KEYDOWN}));
    EXPECT_EQ(formKeys, (std::vector<uint16_t>{VK_MENU, 'X', VK_F5, VK_F6}));
    TVLHeadless::Gesture(p, GID_ZOOM, GF_BEGIN, 30, 40, 250);
    EXPECT_EQ(gi.dwID, static_cast<uint32_t>(GID_ZOOM));
    EXPECT_EQ(gi.dwFlags, static_cast<uint32_t>(GF_BEGIN));
    EXPECT_EQ(gi.ullArguments, 250u);
    EXPECT_EQ(gi.hwndTarget, p);
    EXPECT_EQ(TPoint(gi.ptsLocationX, gi.ptsLocationY), p->ClientToScreen({30, 40}));
}

TEST_F(FormsTest, ControlFreedInsideItsOwnHandlerIsSafe) {
    auto* p = Add<TProbe>(0, 0, 100, 100);
    auto* q = Add<TProbe>(0, 120, 100, 100);
    // The click is raised before the button-up is handled, so the rest of the release has to cope
    // with p being gone. Neither pointer may be used once its handler has run.
    p->OnClick = [&](TObject*) { delete p; };
    // Goes a step earlier: q disappears during the press, so the matching release finds no
    // control.
    q->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int, int) { delete q; };
    form->Show();
    // Both are queued for p before it is deleted. Advancing 50 ms would let a 10 ms timer fire
    // several times if it had outlived its control.
    SetTimer(p, 1, 10);
    PostMessage(p, WM_USER, 0, 0);
    TVLHeadless::Click(p, 5, 5);
    TVLHeadless::Click(q, 5, 5);
    TVLHeadless::AdvanceTime(50); // its timer and posted message went with it
    EXPECT_EQ(form->ControlCount(), 0);
    // The point where p used to be now belongs to the form, which must still take input.
    TVLHeadless::Click(form, 5, 5);
}
