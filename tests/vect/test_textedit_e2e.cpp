// In-place editing started and ended the way a user does it: F2, a double
// click, creating a text or memo with the mouse, a click elsewhere, Esc on
// the layer; every step through real mouse and key messages.
#include <string>
#include <vector>

#include "platform/forms/messages.h"
#include "textedit/vledit.h"
#include "textedit/vltextc.h"
#include "vect_view_fixture.h"

namespace {

using Vt = TVLMouseInteractVt;

// Fixture that logs the view's three edit events as strings in firing order, so one comparison
// checks which events fired, how often and in what order. Tests clear the log just before the step
// they examine; otherwise events from their own preparation would be compared too.
class TextEditByUser : public VectView {
  protected:
    void SetUp() override {
        VectView::SetUp();
        v->OnDeactivateTextEdit = [this](TObject*) { events.push_back("deactivate"); };
        v->OnActivateTextEdit = [this](TObject*) { events.push_back("activate"); };
        v->OnVectorialChanged = [this](TObject*) { events.push_back("changed"); };
    }
    // Presses apart in time never make a double click.
    void Gap() { TVLHeadless::AdvanceTime(600); }
    // Prepares the template object's kind and font first, because Add creates the new object from
    // that template. The log is emptied last, so the caller starts without the events of the
    // creation. Returns the handle of the new object, which may also be a box.
    int32_t AddText(TVLVObjectKind kind, int x1, int y1, int x2, int y2, int fontHeight = -12) {
        v->SetObjKind(VLV_TEMPLATE_OBJECT, kind);
        // Works on a copy of the template's font, so the new height takes effect only through
        // SetObjLogFont.
        TVLVLogFont f = *v->ObjLogFont(VLV_TEMPLATE_OBJECT);
        f.Height = fontHeight;
        v->SetObjLogFont(VLV_TEMPLATE_OBJECT, f, clBlack);
        const int32_t h = Add(kind, x1, y1, x2, y2);
        events.clear();
        return h;
    }
    std::vector<std::string> events;
};

using Events = std::vector<std::string>;

} // namespace

TEST_F(TextEditByUser, F2OnATextAt200PercentOpensAnEditTwiceItsSize) {
    const int32_t h = AddText(vlkText, 10, 10, 110, 30); // 100 x 20
    v->SetObjText(h, u"Label");
    v->SelectObj(h, false);
    v->SetZoom(200);
    v->SetViewOffsets(0, 0);
    v->Update();
    v->SetFocus();
    // Selecting, zooming and focusing are done by now; from here only F2 can add to the log.
    events.clear();
    TVLHeadless::PressKey(VK_F2);
    ASSERT_TRUE(v->IsEditingText());
    TVLEdit* e = v->TextEditor();
    EXPECT_TRUE(e->Focused());
    // At 200 percent the 100 x 20 object needs a 200 x 40 editor, and the font height of -12
    // becomes -24.
    EXPECT_EQ(e->BoundsRect(), Bounds(v->BitmapToWindowX(10), v->BitmapToWindowY(10), 200, 40));
    EXPECT_EQ(e->Font()->Height(), -24);
    EXPECT_EQ(events, (Events{"activate"}));
    // Typing into an auto-sized text widens it as the text grows.
    v->SetObjTextAutoSize(h, true);
    // The first character is typed before the width is read, so the growth measured below comes
    // from typing and not from switching auto size on.
    TVLHeadless::TypeText(" ");
    const int before = v->ObjRight(h);
    TVLHeadless::TypeText("and more");
    EXPECT_GT(v->ObjRight(h), before);
    EXPECT_EQ(e->Left() + e->Width(), v->BitmapToWindowX(v->ObjRight(h)));
}

TEST_F(TextEditByUser, F2OpensTheMemoEditorForAMemoAndNothingForABox) {
    const int32_t box = AddText(vlkBox, 10, 10, 60, 60);
    const int32_t memo = AddText(vlkMemo, 80, 10, 200, 80);
    v->SetFocus();
    v->SelectObj(box, false);
    TVLHeadless::PressKey(VK_F2);
    EXPECT_FALSE(v->IsEditingText());
    // Leaves the memo as the only selected object when F2 arrives.
    v->DeselectAllObjs();
    v->SelectObj(memo, false);
    TVLHeadless::PressKey(VK_F2);
    ASSERT_TRUE(v->IsEditingText());
    EXPECT_TRUE(v->MemoEditor()->Visible());
    EXPECT_TRUE(v->MemoEditor()->Focused());
    v->SetFocus();
    EXPECT_TRUE(v->MemoEditor()->Focused()); // the focus goes on to the editor
}

TEST_F(TextEditByUser, ADoubleClickOnATextOpensItsEditor) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    const int32_t h = AddText(vlkText, 20, 20, 120, 40);
    v->SetObjText(h, u"double");
    Gap();
    // The point lies inside the text's box, 20..120 by 20..40.
    TVLHeadless::DoubleClick(v, 60, 30);
    ASSERT_TRUE(v->IsEditingText());
    EXPECT_EQ(v->TextEditedObject(), h);
    EXPECT_TRUE(v->TextEditor()->Focused());
    EXPECT_EQ(v->TextEditor()->TextW(), u"double");
}

TEST_F(TextEditByUser, CreatingATextOpensTheEditorAndEnterStoresWhatWasTyped) {
    for (auto [mode, kind] : {std::pair{miPutText, vlkText}, std::pair{miPutMemo, vlkMemo}}) {
        SCOPED_TRACE(kind);
        v->RemoveAllObjects();
        v->SetMouseInteractVt(Vt{mode});
        Gap();
        // Cleared after the removal and the mode change, so the list compared below holds only
        // what the drag caused.
        events.clear();
        TVLHeadless::Drag(v, {30, 30}, v, {150, 70}, 4, true);
        ASSERT_TRUE(v->IsEditingText());
        // Read while the edit is open; the handle is still needed once the editor has closed.
        const int32_t h = v->TextEditedObject();
        EXPECT_EQ(v->ObjKind(h), kind);
        EXPECT_EQ(events, (Events{"activate"})); // the change waits for the end of the edit
        // The three escaped bytes are the euro sign in UTF-8, so the UTF-16 comparison below also
        // covers the conversion.
        TVLHeadless::TypeText("new \xE2\x82\xAC");
        events.clear();
        TVLHeadless::PressKey(kind == vlkText ? VK_RETURN : VK_ESCAPE);
        EXPECT_FALSE(v->IsEditingText());
        EXPECT_EQ(v->ObjText(h), u"new €");
        // The expected sequences differ: a text ended with Enter reports two changes, a memo ended
        // with Esc only one.
        if (kind == vlkText)
            EXPECT_EQ(events, (Events{"deactivate", "changed", "changed"}));
        else
            EXPECT_EQ(events, (Events{"deactivate", "changed"}));
    }
}

TEST_F(TextEditByUser, AClickElsewhereStoresTheTextAndFiresBothEvents) {
    v->SetMouseInteractVt(Vt{miObjectSelect});
    for (TVLVObjectKind kind : {vlkText, vlkMemo}) {
        SCOPED_TRACE(kind);
        const int32_t h = AddText(kind, 20, 20, 120, 60);
        v->SetTextEditedObject(h);
        v->ActivateTextEdit();
        TVLHeadless::TypeText("typed");
        events.clear();
        Gap();
        // Well outside the object, which ends at x = 120 and y = 60.
        TVLHeadless::Click(v, 200, 150);
        EXPECT_FALSE(v->IsEditingText());
        EXPECT_EQ(v->ObjText(h), u"typed");
        EXPECT_EQ(events, (Events{"deactivate", "changed"}));
        // The object is drawn again in full: its text shows on the layer.
        TVLHeadless::ProcessMessages();
        // Counts dark pixels strictly inside the box, so an outline on its edge cannot pass for
        // text.
        int ink = 0;
        for (int y = 21; y < 60; ++y)
            for (int x = 21; x < 120; ++x) ink += GetRValue(Pixel(x, y)) < 128;
        EXPECT_GT(ink, 10);
        v->RemoveAllObjects();
    }
}

TEST_F(TextEditByUser, EscOnTheLayerEndsTheEdit) {
    const int32_t h = AddText(vlkText, 20, 20, 120, 40);
    v->SetTextEditedObject(h);
    v->ActivateTextEdit();
    TVLHeadless::TypeText("kept");
    // The layer holds the focus only when the editor cannot take it: hide
    // the editor's focus by sending the key straight to the layer.
    events.clear();
    v->PerformKey(WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_FALSE(v->IsEditingText());
    // Esc keeps the typed text instead of cancelling it, and the change is reported once.
    EXPECT_EQ(v->ObjText(h), u"kept");
    EXPECT_EQ(events, (Events{"deactivate", "changed"}));
}

TEST_F(TextEditByUser, TheWheelZoomsTheViewAndTheMemoEditorFollows) {
    const int32_t h = AddText(vlkMemo, 20, 20, 120, 60);
    v->SetObjText(h, u"zoomed");
    v->SetTextEditedObject(h);
    v->ActivateTextEdit();
    TVLTextControl* m = v->MemoEditor();
    const double before = v->Zoom();
    TVLHeadless::Wheel(v, 120, 200, 150);
    // Without a real zoom change the checks below could pass with an editor that never moved.
    ASSERT_NE(v->Zoom(), before);
    EXPECT_TRUE(v->IsEditingText());
    // The memo editor reaches one pixel past the mapped right and bottom edges, unlike the text
    // editor, whose size is exactly the scaled one.
    EXPECT_EQ(m->BoundsRect(), TRect(v->BitmapToWindowX(20), v->BitmapToWindowY(20),
                                     v->BitmapToWindowX(120) + 1, v->BitmapToWindowY(60) + 1));
    // Zoom is a percentage and ZoomFactor a ratio: 200 corresponds to 2.
    EXPECT_DOUBLE_EQ(m->ZoomFactor, v->Zoom() / 100);
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_EQ(v->ObjText(h), u"zoomed");
}
