#include "forms_fixture.h"
#include "platform/forms/clipbrd.h"
#include "platform/forms/extctrls.h"
#include "platform/forms/framebuffer.h"

TEST_F(FormsTest, TimersFireOnTheVirtualClockInOrder) {
    std::vector<std::pair<uint64_t, char>> fired;
    auto* a = new TTimer(form);
    a->SetInterval(30);
    a->OnTimer = [&](TObject*) { fired.emplace_back(TVLHeadless::Now(), 'a'); };
    auto* b = new TTimer(form);
    b->SetInterval(50);
    b->OnTimer = [&](TObject*) { fired.emplace_back(TVLHeadless::Now(), 'b'); };
    auto* off = new TTimer(form);
    off->SetInterval(10);
    off->SetEnabled(false);
    off->OnTimer = [&](TObject*) { fired.emplace_back(TVLHeadless::Now(), 'x'); };
    const uint64_t t0 = TVLHeadless::Now();
    TVLHeadless::ProcessMessages();
    EXPECT_TRUE(fired.empty()); // time stands still until a test moves it
    TVLHeadless::AdvanceTime(100);
    std::vector<std::pair<uint64_t, char>> want = {
        {t0 + 30, 'a'}, {t0 + 50, 'b'}, {t0 + 60, 'a'}, {t0 + 90, 'a'}, {t0 + 100, 'b'}};
    EXPECT_EQ(fired, want);
    // Window timers on a control arrive as WM_TIMER with their id.
    auto* p = Add<TProbe>(0, 0, 10, 10);
    std::vector<WPARAM> ids;
    p->WndProcSpy = [&](const TMessage& m) {
        if (m.Msg == WM_TIMER) ids.push_back(m.WParam);
    };
    SetTimer(p, 7, 20);
    TVLHeadless::AdvanceTime(45);
    KillTimer(p, 7);
    TVLHeadless::AdvanceTime(100);
    EXPECT_EQ(ids, (std::vector<WPARAM>{7, 7}));
}

TEST_F(FormsTest, ExceptionInHandlerShowsErrorBoxAndLoopGoesOn) {
    Application->SetTitle("Drag Drop Demo");
    auto* p = Add<TProbe>(0, 0, 50, 50);
    int clicks = 0;
    p->OnClick = [&](TObject*) {
        if (++clicks == 1) throw EVLException("List index out of bounds (-1)");
    };
    auto* t = new TTimer(form);
    t->SetInterval(10);
    int ticks = 0;
    t->OnTimer = [&](TObject*) {
        if (++ticks == 1) throw EVLException("Timer failed");
    };
    form->Show();
    TVLHeadless::Click(p, 5, 5);
    ASSERT_EQ(TVLHeadless::ModalLog().size(), 1u);
    // The framework ends a message with a period unless it ends in
    // punctuation already (')' counts).
    EXPECT_EQ(TVLHeadless::ModalLog()[0], "Drag Drop Demo: List index out of bounds (-1)");
    TVLHeadless::AdvanceTime(GetDoubleClickTime() + 1);
    TVLHeadless::Click(p, 5, 5);
    EXPECT_EQ(clicks, 2);
    const int ticksBefore = ticks;
    TVLHeadless::AdvanceTime(25);
    EXPECT_EQ(ticks, ticksBefore + 2);
    ASSERT_EQ(TVLHeadless::ModalLog().size(), 2u);
    EXPECT_EQ(TVLHeadless::ModalLog()[1], "Drag Drop Demo: Timer failed.");
    // With a hook, the hook sees the error instead.
    std::string seen;
    SetDialogHook([&](TVLDialogRequest& r) {
        if (r.kind == TVLDialogRequest::dkError) seen = r.text;
        return mrOk;
    });
    clicks = 0;
    TVLHeadless::AdvanceTime(GetDoubleClickTime() + 1);
    TVLHeadless::Click(p, 5, 5);
    EXPECT_EQ(seen, "List index out of bounds (-1)");
}

TEST_F(FormsTest, ErrorBoxIsARealModalForm) {
    // Without a hook the box runs modally; the headless default presses OK
    // and logs it. A second form stays usable afterwards.
    Application->ShowException(EVLException("Something failed"));
    ASSERT_EQ(TVLHeadless::ModalLog().size(), 1u);
    EXPECT_EQ(TVLHeadless::ModalLog()[0], "Error: Something failed.");
    EXPECT_EQ(MessageDlg("Sure?", mtConfirmation, true), mrOk);
}

namespace {

class ScrollTest : public FormsTest {
  protected:
    void SetUp() override {
        FormsTest::SetUp();
        p = Add<TProbe>(10, 10, 117, 217); // 100 x 200 client beside a 17-pixel bar
        form->Show();
        TScrollInfo si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = 0;
        si.nMax = 99;
        si.nPage = 10;
        si.nPos = 0;
        p->SetScrollInfo(SB_VERT, si, true);
        // Like a real control, move the bar where the messages say.
        p->OnResize = [this](TObject*) { ++resizes; };
        p->WndProcSpy = [this](const TMessage& m) {
            if (m.Msg != WM_VSCROLL) return;
            int pos = p->GetScrollPos(SB_VERT);
            switch (LoWord(m.WParam)) {
            case SB_LINEDOWN:
                ++pos;
                break;
            case SB_LINEUP:
                --pos;
                break;
            case SB_PAGEDOWN:
                pos += 10;
                break;
            case SB_PAGEUP:
                pos -= 10;
                break;
            case SB_THUMBTRACK:
            case SB_THUMBPOSITION:
                pos = HiWord(m.WParam);
                break;
            default:
                break;
            }
            p->SetScrollPos(SB_VERT, pos, true);
        };
    }
    // Points on the bar in the control's client coordinates (the bar lies
    // right of the client area).
    TPoint DownArrow() const { return {108, 210}; }
    TPoint UpArrow() const { return {108, 5}; }
    TProbe* p = nullptr;
    int resizes = 0;
};

} // namespace

TEST_F(ScrollTest, BarChangesTheClientAreaAndPaintsDisabledWhenAsked) {
    EXPECT_TRUE(p->ScrollBarVisible(SB_VERT));
    EXPECT_EQ(p->ClientWidth(), 100);
    p->ShowScrollBar(SB_VERT, false);
    EXPECT_EQ(p->ClientWidth(), 117);
    EXPECT_EQ(resizes, 1);
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = 9;
    si.nPage = 20;
    p->SetScrollInfo(SB_VERT, si, true);  // brings the bar back, disabled
    EXPECT_TRUE(p->ScrollBarVisible(SB_VERT));
    EXPECT_EQ(resizes, 2);
    EXPECT_FALSE(p->ScrollBarState(SB_VERT).Enabled);
    // A disabled bar ignores clicks.
    TVLHeadless::Click(p, DownArrow().X, DownArrow().Y);
    EXPECT_TRUE(p->Scrolls.empty());
    si.fMask = SIF_RANGE | SIF_PAGE;
    p->SetScrollInfo(SB_VERT, si, true);
    EXPECT_FALSE(p->ScrollBarVisible(SB_VERT));
}

TEST_F(ScrollTest, BarIsDrawnInTheNonClientArea) {
    // Up arrow: a button with a dark glyph at its centre; the track is the
    // classic checkerboard of button face and highlight.
    EXPECT_EQ(TVLHeadless::PixelAt(p, 108, 6), ColorToRGB(clBtnText));
    EXPECT_EQ(TVLHeadless::PixelAt(p, 104, 12), ColorToRGB(clBtnFace));
    const TColor t1 = TVLHeadless::PixelAt(p, 104, 100), t2 = TVLHeadless::PixelAt(p, 105, 100);
    EXPECT_NE(t1, t2);
    EXPECT_TRUE((t1 == ColorToRGB(clBtnFace) && t2 == ColorToRGB(clBtnHighlight)) ||
                (t2 == ColorToRGB(clBtnFace) && t1 == ColorToRGB(clBtnHighlight)));
    // The client area stays the control's own.
    EXPECT_EQ(TVLHeadless::PixelAt(p, 99, 100), clRed);
    // Flat bars: a plain track and flat buttons with a one-pixel frame.
    p->SetFlatScrollBars(true);
    EXPECT_EQ(TVLHeadless::PixelAt(p, 104, 100), ColorToRGB(clBtnFace));
    EXPECT_EQ(TVLHeadless::PixelAt(p, 105, 100), ColorToRGB(clBtnFace));
    EXPECT_EQ(TVLHeadless::PixelAt(p, 100, 0), ColorToRGB(clBtnShadow));
    p->SetFlatScrollBars(false);  // raised buttons: light outer, highlight inner edge
    EXPECT_EQ(TVLHeadless::PixelAt(p, 100, 0), ColorToRGB(cl3DLight));
    EXPECT_EQ(TVLHeadless::PixelAt(p, 101, 1), ColorToRGB(clBtnHighlight));
    // A disabled bar greys its glyphs.
    p->EnableScrollBar(SB_VERT, ESB_DISABLE_BOTH);
    EXPECT_EQ(TVLHeadless::PixelAt(p, 108, 6), ColorToRGB(clGrayText));
}

TEST_F(ScrollTest, ArrowClicksAndAutoRepeat) {
    TVLHeadless::Click(p, DownArrow().X, DownArrow().Y);
    EXPECT_EQ(p->Scrolls, (std::vector<std::pair<int, int>>{{SB_LINEDOWN, 0}, {SB_ENDSCROLL, 0}}));
    EXPECT_EQ(p->GetScrollPos(SB_VERT), 1);
    p->Scrolls.clear();
    TVLHeadless::MouseDown(p, mbLeft, UpArrow().X, UpArrow().Y);
    TVLHeadless::AdvanceTime(399);
    EXPECT_EQ(p->Scrolls.size(), 1u); // first repeat after 400 ms
    TVLHeadless::AdvanceTime(1);
    EXPECT_EQ(p->Scrolls.size(), 2u);
    TVLHeadless::MouseUp(p, mbLeft, UpArrow().X, UpArrow().Y);
    EXPECT_EQ(p->Scrolls.back().first, SB_ENDSCROLL);
    EXPECT_EQ(p->GetScrollPos(SB_VERT), 0); // clamped at the top
    // No scroll message reaches the client-area handlers.
    EXPECT_TRUE(std::none_of(p->Log.begin(), p->Log.end(),
                             [](const std::string& s) { return s.rfind("down", 0) == 0; }));
}

TEST_F(ScrollTest, PageAreasAndThumbDrag) {
    TVLHeadless::Click(p, 108, 150); // below the thumb
    EXPECT_EQ(p->Scrolls.front().first, SB_PAGEDOWN);
    EXPECT_EQ(p->GetScrollPos(SB_VERT), 10);
    p->Scrolls.clear();
    TVLHeadless::Click(p, 108, 20); // above the thumb
    EXPECT_EQ(p->Scrolls.front().first, SB_PAGEUP);
    EXPECT_EQ(p->GetScrollPos(SB_VERT), 0);
    p->Scrolls.clear();
    // Thumb at the top of the track (17..200): grab it and drag to the end.
    TVLHeadless::MouseDown(p, mbLeft, 108, 20);
    TVLHeadless::MouseMove(p, 108, 100);
    TScrollInfo si;
    si.fMask = SIF_TRACKPOS;
    p->GetScrollInfo(SB_VERT, si);
    EXPECT_GT(si.nTrackPos, 0);
    TVLHeadless::MouseMove(p, 108, 400);
    TVLHeadless::MouseUp(p, mbLeft, 108, 400);
    ASSERT_GE(p->Scrolls.size(), 4u);
    EXPECT_EQ(p->Scrolls[0].first, SB_THUMBTRACK);
    const auto n = p->Scrolls.size();
    EXPECT_EQ(p->Scrolls[n - 3], std::make_pair(SB_THUMBTRACK, 90));
    EXPECT_EQ(p->Scrolls[n - 2], std::make_pair(SB_THUMBPOSITION, 90));
    EXPECT_EQ(p->Scrolls[n - 1].first, SB_ENDSCROLL);
    EXPECT_EQ(p->GetScrollPos(SB_VERT), 90);
}

TEST_F(FormsTest, ControlsPaintClippedIntoTheFrameBuffer) {
    auto* a = Add<TProbe>(10, 10, 60, 40);
    auto* b = Add<TProbe>(50, 20, 60, 40); // overlaps a, created later: on top
    b->Fill = clBlue;
    auto* framed = Add<TProbe>(200, 10, 50, 50);
    framed->Fill = clLime;
    framed->SetBorderStyle(bsSingle); // Ctl3D: 2-pixel sunken edge
    form->SetColor(clWhite);
    form->Show();
    EXPECT_EQ(TVLHeadless::PixelAt(a, 0, 0), clRed);
    EXPECT_EQ(TVLHeadless::PixelAt(a, 59, 39), clBlue); // under b
    EXPECT_EQ(TVLHeadless::PixelAt(form, 9, 9), clWhite);
    EXPECT_EQ(TVLHeadless::PixelAt(b, 59, 39), clBlue);
    EXPECT_EQ(TVLHeadless::PixelAt(form, 110, 60), clWhite);
    EXPECT_EQ(framed->ClientWidth(), 46);
    EXPECT_EQ(TVLHeadless::PixelAt(framed, 0, 0), clLime);
    EXPECT_EQ(TVLHeadless::PixelAt(framed, 45, 45), clLime);
    EXPECT_NE(TVLHeadless::PixelAt(form, 200, 10), clLime);
    EXPECT_NE(TVLHeadless::PixelAt(form, 201, 11), clLime);
    framed->SetCtl3D(false); // 1-pixel frame
    EXPECT_EQ(framed->ClientWidth(), 48);
    EXPECT_EQ(TVLHeadless::PixelAt(form, 200, 10), clBlack);
    EXPECT_EQ(TVLHeadless::PixelAt(form, 201, 11), clLime);
}

TEST_F(FormsTest, CanvasDrawingOutsidePaintStaysAndIsClipped) {
    auto* a = Add<TProbe>(10, 10, 50, 50);
    form->SetColor(clWhite);
    form->Show();
    TVLHeadless::ProcessMessages();
    TCanvas* c = a->Canvas();
    c->Brush()->SetColor(clYellow);
    c->FillRect(Rect(-20, 20, 100, 30)); // wider than the control
    EXPECT_FALSE(form->FrameBuffer()->Dirty().IsEmpty());
    EXPECT_EQ(TVLHeadless::PixelAt(a, 0, 25), clYellow);
    EXPECT_EQ(TVLHeadless::PixelAt(a, 49, 25), clYellow);
    EXPECT_EQ(TVLHeadless::PixelAt(form, 9, 35), clWhite);
    EXPECT_EQ(TVLHeadless::PixelAt(form, 60, 35), clWhite);
    EXPECT_EQ(c->Pixel(3, 25), clYellow); // reading back through the canvas
    TBitmap copy(10, 10, pf24bit);
    copy.Canvas()->CopyRect(Rect(0, 0, 10, 10), c, Rect(0, 20, 10, 30));
    EXPECT_EQ(copy.Canvas()->Pixel(9, 9), clYellow);
    // A repaint replaces it.
    a->Invalidate();
    EXPECT_EQ(TVLHeadless::PixelAt(a, 0, 25), clRed);
    // A canvas kept across a resize of the window must not reach the old,
    // freed pixels (the sanitizers watch this); fetched again, it draws on
    // the new buffer.
    form->SetBounds(100, 80, 500, 350);
    c->FillRect(Rect(0, 0, 5, 5));
    TVLHeadless::ProcessMessages();
    ASSERT_EQ(a->Canvas(), c);
    c->Brush()->SetColor(clYellow);
    c->FillRect(Rect(0, 0, 5, 5));
    EXPECT_EQ(TVLHeadless::PixelAt(a, 2, 2), clYellow);
}

TEST_F(FormsTest, ListBoxSelectsByClickKeysAndScrollsByWheel) {
    auto* list = Add<TListBox>(0, 0, 100, 4 + 13 * 5); // five rows visible
    for (int i = 0; i < 20; ++i) list->Items()->Add("Item " + std::to_string(i));
    int clicks = 0;
    list->OnClick = [&](TObject*) { ++clicks; };
    form->Show();
    EXPECT_TRUE(list->ScrollBarVisible(SB_VERT));
    TVLHeadless::Click(list, 10, 13 * 2 + 3);
    EXPECT_EQ(list->ItemIndex(), 2);
    EXPECT_TRUE(list->Focused());
    TVLHeadless::PressKey(VK_DOWN);
    TVLHeadless::PressKey(VK_DOWN);
    EXPECT_EQ(list->ItemIndex(), 4);
    TVLHeadless::PressKey(VK_END);
    EXPECT_EQ(list->ItemIndex(), 19);
    EXPECT_EQ(list->TopIndex(), 15);
    EXPECT_EQ(clicks, 4);
    TVLHeadless::Wheel(list, 120, 10, 10);
    EXPECT_EQ(list->TopIndex(), 12);
    EXPECT_THROW(list->Items()->Strings(-1), EListError);
    try {
        list->Items()->Strings(20);
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "List index out of bounds (20)");
    }
    // The selected row is drawn highlighted.
    list->SetTopIndex(19); // already as low as it goes
    EXPECT_EQ(list->TopIndex(), 15);
    EXPECT_EQ(TVLHeadless::PixelAt(list, 75, 4 * 13 + 1), ColorToRGB(clHighlight));
    EXPECT_EQ(TVLHeadless::PixelAt(list, 75, 3 * 13 + 1), ColorToRGB(clWindow));
}

TEST_F(FormsTest, EditTypingSelectionClipboardAndUndo) {
    auto* e = Add<TEdit>(10, 10, 150, 21);
    int changes = 0;
    e->OnChange = [&](TObject*) { ++changes; };
    form->Show();
    ASSERT_TRUE(e->Focused());
    TVLHeadless::TypeText("hello world");
    EXPECT_EQ(e->Text(), "hello world");
    EXPECT_EQ(e->CaretPos(), 11);
    TVLHeadless::PressKey(VK_BACK);
    EXPECT_EQ(e->Text(), "hello worl");
    TVLHeadless::PressKey(VK_HOME, {ssShift});
    EXPECT_EQ(e->SelLength(), 10);
    TVLHeadless::PressKey(VK_RIGHT, {ssShift, ssCtrl});
    EXPECT_EQ(e->SelText(), "worl");
    TVLHeadless::PressKey('C', {ssCtrl});
    EXPECT_EQ(TVLHeadless::DesktopClipboardText(), "worl");
    TVLHeadless::PressKey(VK_END);
    TVLHeadless::PressKey('V', {ssCtrl});
    EXPECT_EQ(e->Text(), "hello worlworl");
    TVLHeadless::PressKey('Z', {ssCtrl});
    EXPECT_EQ(e->Text(), "hello worl");
    EXPECT_GT(changes, 0);
    // The caret lives while the edit has the focus.
    EXPECT_EQ(GetCaretState().Owner, e);
    EXPECT_EQ(GetCaretState().HideLevel, 0);
    auto* other = Add<TProbe>(200, 10, 20, 20);
    other->SetFocus();
    EXPECT_EQ(GetCaretState().Owner, nullptr);
    // AutoSize follows the font height; switching it off keeps the height.
    e->SetAutoSize(false);
    e->SetHeight(40);
    EXPECT_EQ(e->Height(), 40);
}

TEST_F(FormsTest, EditKeepsEveryCharacterInUtf16) {
    auto* e = Add<TEdit>(10, 10, 300, 21);
    form->Show();
    ASSERT_TRUE(e->Focused());
    // "Grüße €, 日本語 😀" typed as the desktop delivers it (UTF-8).
    TVLHeadless::TypeText("Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E "
                          "\xF0\x9F\x98\x80");
    EXPECT_EQ(e->TextW(), u"Grüße €, 日本語 😀");
    // The 8-bit view holds what the code page can: the euro is 0x80 there.
    EXPECT_EQ(e->Text().substr(0, 13), "Gr\xFC\xDF" "e \x80, ??? ");
    // The caret and Backspace take a surrogate pair as one character.
    EXPECT_EQ(e->CaretPos(), 15);
    TVLHeadless::PressKey(VK_LEFT);
    EXPECT_EQ(e->CaretPos(), 13);
    TVLHeadless::PressKey(VK_RIGHT);
    TVLHeadless::PressKey(VK_BACK);
    EXPECT_EQ(e->TextW(), u"Grüße €, 日本語 ");
    // Copy gives the desktop the characters themselves, paste takes them.
    TVLHeadless::PressKey(VK_HOME, {ssShift});
    TVLHeadless::PressKey('C', {ssCtrl});
    EXPECT_EQ(TVLHeadless::DesktopClipboardText(),
              "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC, \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E ");
    TVLHeadless::SetDesktopClipboardText("\xCE\xB1\xCE\xB2\xF0\x9F\x98\x80\r\nsecond line");
    TVLHeadless::PressKey('V', {ssCtrl});
    EXPECT_EQ(e->TextW(), u"αβ😀"); // the selection replaced, up to the line break
    TVLHeadless::PressKey('Z', {ssCtrl});
    EXPECT_EQ(e->TextW(), u"Grüße €, 日本語 ");
    // MaxLength counts UTF-16 units and never keeps half a pair.
    e->SetMaxLength(3);
    e->SetTextW(u"ab😀");
    EXPECT_EQ(e->TextW(), u"ab");
}

TEST_F(FormsTest, CaretBlinksOnTheVirtualClock) {
    auto* p = Add<TProbe>(10, 10, 50, 50);
    form->Show();
    ASSERT_TRUE(CreateCaret(p, 2, 12));
    EXPECT_EQ(GetCaretState().HideLevel, 1); // created hidden
    ShowCaret(p);
    SetCaretPos(5, 6);
    EXPECT_TRUE(GetCaretState().BlinkOn);
    EXPECT_EQ(GetCaretState().Bounds, Bounds(5, 6, 2, 12));
    TVLHeadless::AdvanceTime(GetCaretBlinkTime());
    EXPECT_FALSE(GetCaretState().BlinkOn);
    TVLHeadless::AdvanceTime(GetCaretBlinkTime());
    EXPECT_TRUE(GetCaretState().BlinkOn);
    DestroyCaret();
    EXPECT_EQ(GetCaretState().Owner, nullptr);
}

TEST(Clipboard, RegisteredFormatsAndDesktopText) {
    TVLHeadless::Use();
    const UINT f = RegisterClipboardFormat("VELLORA VECT");
    EXPECT_GE(f, 0xC000u);
    EXPECT_EQ(RegisterClipboardFormat("VELLORA VECT"), f);
    EXPECT_NE(RegisterClipboardFormat("VELLORA TEXTMEMO"), f);
    EXPECT_EQ(GetClipboardFormatName(f), "VELLORA VECT");
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr)); // already open
    EmptyClipboard();
    EXPECT_TRUE(SetClipboardData(f, {1, 2, 3}));
    CloseClipboard();
    EXPECT_TRUE(IsClipboardFormatAvailable(f));
    std::vector<uint8_t> d;
    EXPECT_FALSE(GetClipboardData(f, d)); // closed
    EXPECT_EQ(Clipboard()->GetBuffer(f), (std::vector<uint8_t>{1, 2, 3}));
    // Text goes to the desktop as UTF-8 and comes back as UTF-16.
    Clipboard()->SetAsUnicodeText(u"caf\u00e9 \u20ac");
    EXPECT_EQ(TVLHeadless::DesktopClipboardText(), "caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_FALSE(IsClipboardFormatAvailable(f)); // emptied by the text
    TVLHeadless::SetDesktopClipboardText("from \xC3\xA9lsewhere\nline 2");
    EXPECT_EQ(Clipboard()->AsUnicodeText(), u"from \u00e9lsewhere\r\nline 2");
    EXPECT_EQ(Clipboard()->AsText(), "from \xE9lsewhere\r\nline 2");
    // Line ends go out as the desktop writes them.
    Clipboard()->SetAsText("a\r\nb");
    EXPECT_EQ(TVLHeadless::DesktopClipboardText(), "a\nb");
}

TEST_F(FormsTest, DialogsAnswerThroughTheHook) {
    TFontDialog fd(nullptr);
    TColorDialog cd(nullptr);
    SetDialogHook([](TVLDialogRequest& r) {
        if (r.kind == TVLDialogRequest::dkFont) r.font->SetSize(14);
        if (r.kind == TVLDialogRequest::dkColor) *r.color = clTeal;
        return mrOk;
    });
    EXPECT_TRUE(fd.Execute());
    EXPECT_EQ(fd.Font()->Size(), 14);
    EXPECT_TRUE(cd.Execute());
    EXPECT_EQ(cd.Color(), clTeal);
    SetDialogHook([](TVLDialogRequest&) { return mrCancel; });
    fd.Font()->SetSize(8);
    EXPECT_FALSE(fd.Execute());
    EXPECT_EQ(fd.Font()->Size(), 8);
    // Without a hook the headless run takes the dialogs' default, Cancel.
    SetDialogHook(nullptr);
    EXPECT_FALSE(cd.Execute());
    EXPECT_EQ(TVLHeadless::ModalLog().back(), "Color");
}

TEST_F(FormsTest, ScreenCursorOverridesControlCursor) {
    auto* p = Add<TProbe>(0, 0, 50, 50);
    p->SetCursor(crCross);
    form->Show();
    TVLHeadless::MouseMove(p, 5, 5);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crCross);
    Screen->SetCursor(crHourGlass);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crHourGlass);
    Screen->SetCursor(crDefault);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crCross);
    TVLCursorImage img;
    img.Width = img.Height = 2;
    img.Pixels.assign(4, 0xFF000000u);
    RegisterCursorResource("CROCE3", img);
    ASSERT_NE(LoadCursorResource("CROCE3"), nullptr);
    EXPECT_EQ(LoadCursorResource("NOPE"), nullptr);
    Screen->SetCursors(1785, LoadCursorResource("CROCE3"));
    p->SetCursor(1785);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), 1785);
    EXPECT_EQ(Screen->Cursors(1785), LoadCursorResource("CROCE3"));
    TVLHeadless::MouseMove(form, 300, 200);
    EXPECT_EQ(TVLHeadless::CurrentCursor(), crArrow);
}

TEST(Components, OwnerFreesOwnedAndLoadingEndsWithLoaded) {
    struct TLoadProbe : TComponent {
        using TComponent::TComponent;
        bool loaded = false;
        bool wasLoading = false;
        void Loaded() override { loaded = true; }
    };
    struct TMyForm : TForm {
        explicit TMyForm(TComponent* o) : TForm(o) {
            child = new TLoadProbe(this);
            child->wasLoading = child->ComponentState().Contains(csLoading);
        }
        TLoadProbe* child;
    };
    TVLHeadless::Use();
    TMyForm* f = nullptr;
    Application->CreateForm(f);
    EXPECT_TRUE(f->child->wasLoading);
    EXPECT_TRUE(f->child->loaded);
    EXPECT_FALSE(f->child->ComponentState().Contains(csLoading));
    EXPECT_EQ(f->Owner(), Application.operator->());
    delete f->child; // leaves the owner's list
    EXPECT_EQ(f->ComponentCount(), 0);
    delete f;
}

TEST_F(FormsTest, LabelDrawsItsCaptionInTheFormFont) {
    form->SetColor(clWhite);
    form->Font()->SetName(std::string("Tahoma"));
    form->Font()->SetHeight(-11);
    auto* under = Add<TProbe>(100, 0, 100, 40);
    auto* l = new TLabel(form);
    l->SetParent(form);
    l->SetBounds(10, 10, 10, 10);
    l->SetCaption("Drag here->");
    auto* t = new TLabel(form);
    t->SetParent(form);
    t->SetBounds(110, 10, 10, 10);
    t->SetTransparent(true);
    t->SetCaption("Over");
    form->Show();
    // AutoSize: the label takes its text's extent in the inherited font.
    EXPECT_EQ(l->Font()->Height(), -11);
    EXPECT_GT(l->Width(), 40);
    EXPECT_EQ(l->Height(), 13);
    int ink = 0, other = 0;
    for (int y = 0; y < l->Height(); ++y)
        for (int x = 0; x < l->Width(); ++x) {
            const TColor c = TVLHeadless::PixelAt(l, x, y);
            if (c == clWhite) continue;
            if (GetRValue(c) == GetGValue(c) && GetGValue(c) == GetBValue(c))
                ++ink;
            else
                ++other;
        }
    EXPECT_GT(ink, 20); // grey-level text pixels on the white form
    EXPECT_EQ(other, 0);
    // A transparent label shows what lies under it between its letters.
    EXPECT_EQ(TVLHeadless::PixelAt(t, 0, 0), clRed);
    (void)under;
}

TEST_F(FormsTest, EditSelectsWithTheMouse) {
    auto* e = Add<TEdit>(10, 10, 200, 21);
    e->SetText("one two three");
    form->Show();
    TVLHeadless::Click(e, 2, 5);
    EXPECT_EQ(e->CaretPos(), 0);
    TVLHeadless::AdvanceTime(GetDoubleClickTime() + 1);
    TVLHeadless::Drag(e, {2, 5}, e, {190, 5}, 4);
    EXPECT_EQ(e->SelLength(), 13);
    TVLHeadless::AdvanceTime(GetDoubleClickTime() + 1);
    // A double click selects the word under the mouse.
    TVLHeadless::DoubleClick(e, 5, 5); // inside "one"
    EXPECT_EQ(e->SelText(), "one");
    // Flat look: a 1-pixel frame, and the auto height shrinks with it.
    const int h3d = e->Height();
    e->SetCtl3D(false);
    e->SetAutoSize(true);
    EXPECT_EQ(e->Height(), h3d - 2);
    EXPECT_EQ(e->ClientWidth(), 198);
}

TEST(Application, RunEndsWhenTheMainFormClosesAndFreesTheForms) {
    TVLHeadless::Use();
    struct TMain : TForm {
        explicit TMain(TComponent* o) : TForm(o) {
            auto* t = new TTimer(this);
            t->SetInterval(100);
            t->OnTimer = [this](TObject*) { Close(); };
            OnDestroyed = nullptr;
        }
        ~TMain() override {
            if (OnDestroyed) OnDestroyed();
        }
        std::function<void()> OnDestroyed;
    };
    TMain* f = nullptr;
    Application->CreateForm(f);
    ASSERT_EQ(Application->MainForm(), f);
    bool destroyed = false;
    f->OnDestroyed = [&] { destroyed = true; };
    const uint64_t t0 = TVLHeadless::Now();
    Application->Run();  // waiting is time passing on the virtual clock
    EXPECT_TRUE(destroyed);
    EXPECT_GE(TVLHeadless::Now(), t0 + 100);
    EXPECT_EQ(Application->MainForm(), nullptr);
    EXPECT_FALSE(Application->Terminated());
}
