// In-place editing of text and memo objects, driven through real key
// messages on the headless backend: where the editor opens, how it follows
// zoom and scroll, what typing does to the object, how an edit ends and in
// which order the events come.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/codepage.h"
#include "platform/forms/forms.h"
#include "platform/forms/streams.h"
#include "platform/window/headless/headless.h"
#include "textedit/vledit.h"
#include "textedit/vltextc.h"
#include "vect/vlvect.h"

namespace {

// A white ground lets the tests count dark pixels as drawing.
void FillWhite(TVLBitmap* b) {
    for (int y = 0; y < b->Height(); ++y)
        for (int x = 0; x < b->Width(); ++x) b->SetPixel24(x, y, TRGB{255, 255, 255});
}

// Each test gets a 400 x 300 form with a layer of the same size showing a 300 x 200 white picture.
// The handlers write the layer's events as strings into one list, so a test can compare both which
// events came and in what order.
class TextEdit : public ::testing::Test {
  protected:
    void SetUp() override {
        TVLHeadless::Use();
        form = std::make_unique<TForm>(nullptr);
        form->SetClientSize(400, 300);
        // The form owns the layer, so TearDown only forgets the pointer and lets the form delete
        // it.
        v = new TVelloraVect(form.get());
        v->SetParent(form.get());
        v->SetBounds(0, 0, 400, 300);
        form->Show();
        TVLBitmap* img = v->VLBitmap();
        img->Allocate(300, 200, vl24RGB);
        FillWhite(img);
        v->Update();
        v->OnActivateTextEdit = [this](TObject*) { events.push_back("activate"); };
        v->OnTextEdit = [this](TObject*, int32_t h, TObject* editor) {
            events.push_back("edit " + std::to_string(h));
            editorSeen = editor;
        };
        v->OnDeactivateTextEdit = [this](TObject*) { events.push_back("deactivate"); };
        v->OnVectorialChanged = [this](TObject*) { events.push_back("changed"); };
        // The key comes by reference and could be changed here. The handler leaves it alone, so
        // the editor still acts on it after it is logged.
        v->OnTextKeyDown = [this](TObject*, uint16_t& k, TShiftState) {
            events.push_back("key " + std::to_string(k));
        };
    }
    void TearDown() override {
        v = nullptr;
        form.reset();
    }

    // A new object from the template, its font the given height in Arial.
    int32_t Add(TVLVObjectKind kind, int x1, int y1, int x2, int y2, int fontHeight = -12) {
        v->SetObjKind(VLV_TEMPLATE_OBJECT, kind);
        v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(x1, y1, x2, y2));
        v->SetObjPenColor(VLV_TEMPLATE_OBJECT, clBlack);
        // Starts from the template's current font and replaces only the height, so the face stays
        // as it was.
        TVLVLogFont f = *v->ObjLogFont(VLV_TEMPLATE_OBJECT);
        f.Height = fontHeight;
        v->SetObjLogFont(VLV_TEMPLATE_OBJECT, f, clBlack);
        const int32_t h = v->AddNewObject(false);
        // Drops events raised by the setup, so that a test's list starts with its own steps.
        events.clear();
        return h;
    }
    // What the interaction code does to start an edit.
    void Open(int32_t h) {
        // The object must be named first, since ActivateTextEdit takes no handle. If the object
        // cannot be edited, TextEditedObject is -1 again afterwards.
        v->SetTextEditedObject(h);
        v->ActivateTextEdit();
    }
    // The zoom is in percent. Offsets go back to 0 so positions depend on the zoom alone, and
    // pending messages are run so that repaints are done before a test measures anything.
    void SetZoom(double z) {
        v->SetZoom(z);
        v->SetViewOffsets(0, 0);
        v->Update();
        TVLHeadless::ProcessMessages();
    }

    std::unique_ptr<TForm> form;
    TVelloraVect* v = nullptr;
    std::vector<std::string> events;
    TObject* editorSeen = nullptr;
};

using Events = std::vector<std::string>;

} // namespace

TEST_F(TextEdit, TheEditOpensOverTheBoxInWindowPixelsWithTheFontScaled) {
    SetZoom(200);
    const int32_t h = Add(vlkText, 10, 10, 110, 30); // 100 x 20
    v->SetObjText(h, u"Label");
    events.clear();
    Open(h);
    TVLEdit* e = v->TextEditor();
    ASSERT_TRUE(v->IsEditingText());
    EXPECT_TRUE(e->Visible());
    EXPECT_TRUE(e->Focused());
    EXPECT_EQ(e->Parent(), v);
    // Bounds takes a width and a height: at 200 percent the 100 x 20 box becomes 200 x 40, and the
    // font height goes from -12 to -24.
    EXPECT_EQ(e->BoundsRect(), Bounds(v->BitmapToWindowX(10), v->BitmapToWindowY(10), 200, 40));
    EXPECT_EQ(e->Font()->Height(), -24);
    EXPECT_EQ(e->TextW(), u"Label");
    EXPECT_EQ(events, (Events{"activate", "edit " + std::to_string(h)}));
    EXPECT_EQ(editorSeen, e);
    // The edit shows the text in the object's pen colour on its own pixels.
    TVLHeadless::ProcessMessages();
    int ink = 0;
    for (int y = 0; y < e->Height(); ++y)
        for (int x = 0; x < e->Width(); ++x) ink += TVLHeadless::PixelAt(e, x, y) == clBlack;
    // The limit is low on purpose, since the exact number of black pixels depends on how the font
    // is drawn.
    EXPECT_GT(ink, 20);
    // The layer draws only the frame, one pixel outside the box.
    EXPECT_EQ(TVLHeadless::PixelAt(v, e->Left() - 1, e->Top() + 20), clBlack);
}

TEST_F(TextEdit, TheEditShowsTheObjectsColours) {
    v->SetBackground(clYellow);
    // With a clear brush the editor takes the layer's background, with a solid one the brush
    // colour. The brush is red in both cases, so yellow in the first proves that it is ignored
    // there.
    struct Case {
        uint8_t brushStyle;
        TColor background;
    } cases[] = {{VLV_BRUSH_CLEAR, clYellow}, {VLV_BRUSH_SOLID, clRed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.brushStyle));
        const int32_t h = Add(vlkText, 10, 10, 110, 40);
        v->SetObjBrushColor(h, clRed);
        v->SetObjBrushStyle(h, c.brushStyle);
        v->SetObjPenColor(h, clBlue);
        v->SetObjText(h, u"WWW");
        Open(h);
        TVLEdit* e = v->TextEditor();
        TVLHeadless::ProcessMessages();
        // This spot near the top right corner lies away from the three letters, so it shows plain
        // background.
        EXPECT_EQ(TVLHeadless::PixelAt(e, e->Width() - 2, 1), c.background);
        // The text is drawn in the pen colour (anti-aliased: bluish pixels).
        int blue = 0;
        for (int y = 0; y < e->Height(); ++y)
            for (int x = 0; x < e->Width(); ++x) {
                const TColor p = TVLHeadless::PixelAt(e, x, y);
                // Both backgrounds have a red value of 255, so the limit of 96 on red keeps them
                // out of the count and only pixels near the pen colour remain.
                blue += GetBValue(p) > 128 && GetRValue(p) < 96 && GetGValue(p) < 96;
            }
        EXPECT_GT(blue, 10);
        // Ends the edit so that the next case opens its own object from a closed state.
        TVLHeadless::PressKey(VK_RETURN);
    }
}

TEST_F(TextEdit, AFontWithoutHeightTakesTheBoxHeight) {
    SetZoom(150);
    const int32_t h = Add(vlkText, 0, 0, 100, 20, 0);
    Open(h);
    // A font height of 0 means the editor uses its own height instead: 20 pixels at 150 percent
    // give 30.
    EXPECT_EQ(v->TextEditor()->Font()->Height(), v->TextEditor()->Height());
    EXPECT_EQ(v->TextEditor()->Height(), 30);
}

TEST_F(TextEdit, TypingWidensAnAutoSizedTextAndEnterStoresIt) {
    // The box starts only 2 pixels wide, so the very first letter already has to widen it.
    const int32_t h = Add(vlkText, 20, 20, 22, 40);
    v->SetObjTextAutoSize(h, true);
    events.clear();
    Open(h);
    TVLEdit* e = v->TextEditor();
    std::vector<int> rights;
    for (const char* s : {"W", "i", "d", "e", "r"}) {
        TVLHeadless::TypeText(s);
        rights.push_back(v->ObjRight(h));
        // The repaint puts the edit over the grown box each time.
        EXPECT_EQ(e->Left() + e->Width(), v->BitmapToWindowX(v->ObjRight(h)));
    }
    for (size_t i = 1; i < rights.size(); ++i) EXPECT_GT(rights[i], rights[i - 1]);
    const int w = e->TextPixelWidth(u"Wider");
    // While typing goes on, the box keeps room for one more "M" behind the text. Enter takes that
    // room away, and the right edge ends at 20 + w.
    EXPECT_EQ(rights.back(), 20 + w + e->TextPixelWidth(u"M"));
    events.clear();
    TVLHeadless::PressKey(VK_RETURN);
    EXPECT_FALSE(v->IsEditingText());
    EXPECT_EQ(v->TextEditedObject(), -1);
    EXPECT_FALSE(e->Visible());
    EXPECT_TRUE(v->Focused());
    EXPECT_EQ(v->ObjText(h), u"Wider");
    // Ending the edit fits the box to the text itself.
    EXPECT_EQ(v->ObjRight(h), 20 + w);
    // The key is reported before the edit ends, and the changes come after the deactivation.
    EXPECT_EQ(events, (Events{"key 13", "deactivate", "changed", "changed"}));
}

TEST_F(TextEdit, AutoSizeFollowsTheZoom) {
    SetZoom(200);
    const int32_t h = Add(vlkText, 20, 20, 22, 40);
    v->SetObjTextAutoSize(h, true);
    Open(h);
    TVLHeadless::TypeText("abc");
    TVLEdit* e = v->TextEditor();
    const int w = e->TextPixelWidth(u"abc");
    // The editor measures in window pixels, so at 200 percent its widths are halved for the box.
    // The sum is halved once: widths of 21 and 15 give 18, whereas halving each one first would
    // give 17.
    EXPECT_EQ(v->ObjRight(h), 20 + (w + e->TextPixelWidth(u"M")) / 2);
    TVLHeadless::PressKey(VK_RETURN);
    EXPECT_EQ(v->ObjRight(h), 20 + w / 2);
}

TEST_F(TextEdit, EscRestoresTheTextAsItWas) {
    const int32_t h = Add(vlkText, 20, 20, 120, 40);
    v->SetObjText(h, u"before");
    v->SetObjTextAutoSize(h, true);
    // A right edge set by hand shows what Esc does to the box: it is fitted to the restored text
    // and does not return to 200.
    v->SetObjRight(h, 200);
    events.clear();
    Open(h);
    TVLHeadless::TypeText(" and after");
    // The caret then steps back before the last letter, "x" goes in, and two backspaces take out
    // "x" and the "e" before it, leaving "before and aftr". Esc must therefore undo more than an
    // appended piece.
    TVLHeadless::PressKey(VK_LEFT);
    TVLHeadless::TypeText("x");
    TVLHeadless::PressKey(VK_BACK);
    TVLHeadless::PressKey(VK_BACK);
    events.clear();
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_FALSE(v->IsEditingText());
    EXPECT_EQ(v->ObjText(h), u"before");
    EXPECT_EQ(v->ObjRight(h), 20 + v->TextEditor()->TextPixelWidth(u"before"));
    // One change is reported here, against two when Enter stores an auto-sized text.
    EXPECT_EQ(events, (Events{"key 27", "deactivate", "changed"}));
}

TEST_F(TextEdit, NonLatinTextSurvivesTheEditASaveAndALoad) {
    const std::u16string expected = u"Grüße €, 日本語, emoji 😀";
    for (TVLVObjectKind kind : {vlkText, vlkMemo}) {
        SCOPED_TRACE(kind);
        v->RemoveAllObjects();
        const int32_t h = Add(kind, 10, 10, 290, 60);
        Open(h);
        // Typed: Latin-1, the euro sign (0x80 in the code page) and more.
        TVLHeadless::TypeText("Gr\xC3\xBC\xC3\x9F"
                              "e \xE2\x82\xAC, ");
        // Pasted from another program: CJK and a character beyond the BMP.
        TVLHeadless::SetDesktopClipboardText(
            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E, emoji \xF0\x9F\x98\x80");
        TVLHeadless::PressKey('V', {ssCtrl});
        // Enter ends a text edit; a memo takes it as a line break, Esc ends it.
        TVLHeadless::PressKey(kind == vlkText ? VK_RETURN : VK_ESCAPE);
        ASSERT_FALSE(v->IsEditingText());
        ASSERT_EQ(v->ObjText(h), expected);

        TMemoryStream saved;
        v->SaveObjectsToStream(&saved);
        // The second layer has no owner and is not put on a form, so loading and saving have to
        // work without a window.
        TVelloraVect other(nullptr);
        // Saving leaves the stream at its end, so it is rewound before the load.
        saved.SetPosition(0);
        ASSERT_TRUE(other.LoadObjectsFromStream(&saved, false));
        ASSERT_EQ(other.ObjectsCount(), 1);
        EXPECT_EQ(other.ObjText(other.GetObjFromIndex(0)), expected);
        TMemoryStream again;
        other.SaveObjectsToStream(&again);
        // Equal bytes from the second save show that the load lost nothing that the format stores,
        // beyond the text compared above.
        EXPECT_EQ(again.Data(), saved.Data());

        // A second edit of the text changes nothing when it is ended.
        Open(h);
        TVLHeadless::PressKey(kind == vlkText ? VK_RETURN : VK_ESCAPE);
        EXPECT_EQ(v->ObjText(h), expected);
    }
}

TEST(TextEditOnADialog, EnterAndEscReachTheEditorBeforeTheFormsButtons) {
    // A form whose default and cancel buttons take Enter and Esc.
    struct TDialog : TForm {
        using TForm::TForm;
        int Taken = 0;
        bool DialogKey(uint16_t Key, TShiftState Shift) override {
            // The comma operator counts the key and then returns true, which marks it as handled.
            // A key that got this far would not do its work in the editor, so Taken must still be
            // 0 at the end.
            if (Key == VK_RETURN || Key == VK_ESCAPE) return ++Taken, true;
            return TForm::DialogKey(Key, Shift);
        }
    };
    TVLHeadless::Use();
    auto form = std::make_unique<TDialog>(nullptr);
    form->SetClientSize(300, 200);
    auto* v = new TVelloraVect(form.get());
    v->SetParent(form.get());
    v->SetBounds(0, 0, 300, 200);
    form->Show();
    v->VLBitmap()->Allocate(200, 100, vl24RGB);
    v->Update();
    // Both objects come from the template, which is set to the next kind and box before each is
    // added.
    v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkText);
    v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(10, 10, 150, 30));
    const int32_t text = v->AddNewObject(false);
    v->SetObjKind(VLV_TEMPLATE_OBJECT, vlkMemo);
    v->SetObjRect(VLV_TEMPLATE_OBJECT, TRect(10, 40, 150, 90));
    const int32_t memo = v->AddNewObject(false);
    v->SetTextEditedObject(text);
    v->ActivateTextEdit();
    TVLHeadless::TypeText("a");
    TVLHeadless::PressKey(VK_RETURN);
    EXPECT_FALSE(v->IsEditingText());
    EXPECT_EQ(v->ObjText(text), u"a");
    v->SetTextEditedObject(memo);
    v->ActivateTextEdit();
    TVLHeadless::TypeText("b");
    TVLHeadless::PressKey(VK_RETURN);
    TVLHeadless::TypeText("c");
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_FALSE(v->IsEditingText());
    // Enter becomes a line break in the memo, and Esc ends its edit with the text kept.
    EXPECT_EQ(v->ObjText(memo), u"b\nc");
    EXPECT_EQ(form->Taken, 0);
}

TEST_F(TextEdit, ASaveWhileAnEditIsOpenKeepsWhatWasTyped) {
    for (TVLVObjectKind kind : {vlkText, vlkMemo}) {
        SCOPED_TRACE(kind);
        v->RemoveAllObjects();
        const int32_t h = Add(kind, 10, 10, 290, 60);
        v->SetObjText(h, u"old");
        Open(h);
        // The text lands behind "old", so the editor must open with the caret at the end.
        TVLHeadless::TypeText(" + new");
        TMemoryStream saved;
        v->SaveObjectsToStream(&saved);
        EXPECT_TRUE(v->IsEditingText()); // the edit stays open
        TVelloraVect other(nullptr);
        saved.SetPosition(0);
        ASSERT_TRUE(other.LoadObjectsFromStream(&saved, false));
        EXPECT_EQ(other.ObjText(other.GetObjFromIndex(0)), u"old + new");
        TVLHeadless::TypeText("!");
        TVLHeadless::PressKey(VK_ESCAPE);
        // The save in between does not change what Esc does: a text object goes back to the text
        // it had when the edit opened, while a memo keeps everything typed, including the "!"
        // added after the save.
        EXPECT_EQ(v->ObjText(h), kind == vlkText ? u"old" : u"old + new!");
    }
}

TEST_F(TextEdit, TabIsSwallowedAndArrowsStayInTheEdit) {
    const int32_t h = Add(vlkText, 10, 10, 200, 40);
    v->SetObjText(h, u"ab");
    Open(h);
    TVLEdit* e = v->TextEditor();
    TVLHeadless::PressKey(VK_TAB);
    // Home puts the caret at 0 and Right moves it to 1. Had Tab left the editor or typed a
    // character, the focus or text check below would fail.
    TVLHeadless::PressKey(VK_HOME);
    TVLHeadless::PressKey(VK_RIGHT);
    EXPECT_TRUE(e->Focused());
    EXPECT_EQ(e->TextW(), u"ab");
    EXPECT_EQ(e->CaretPos(), 1);
}

TEST_F(TextEdit, NotEditableObjectsOpenNoEditor) {
    const int32_t text = Add(vlkText, 10, 10, 100, 30);
    v->SetObjTextEditable(text, false);
    const int32_t box = Add(vlkBox, 10, 50, 100, 80);
    // Three reasons to refuse: a text whose editing is turned off, a kind that holds no text, and
    // a handle that belongs to no object. In each case not even the activate event may come.
    for (int32_t h : {text, box, int32_t(77)}) {
        SCOPED_TRACE(h);
        Open(h);
        EXPECT_EQ(v->TextEditedObject(), -1);
        EXPECT_FALSE(v->TextEditor()->Visible());
        EXPECT_FALSE(v->MemoEditor()->Visible());
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(TextEdit, MemoEditorTakesTheMemoAndGivesItBack) {
    const int32_t h = Add(vlkMemo, 20, 20, 170, 80);
    v->SetObjText(h, u"memo");
    v->SetObjMemoSingleFont(h, true);
    v->SetObjMemoMarginLeft(h, 5);
    v->SetObjMemoLineSpacing(h, 2);
    events.clear();
    Open(h);
    TVLTextControl* m = v->MemoEditor();
    ASSERT_TRUE(m->Visible());
    EXPECT_TRUE(m->Focused());
    EXPECT_EQ(events, (Events{"activate", "edit " + std::to_string(h)}));
    EXPECT_EQ(editorSeen, m);
    // A memo's box includes its right and bottom edges, so the size is 170 - 20 + 1 = 151 by 80 -
    // 20 + 1 = 61. The plain text editor above has no such extra pixel.
    EXPECT_EQ(m->BoundsRect(), Bounds(v->BitmapToWindowX(20), v->BitmapToWindowY(20), 151, 61));
    EXPECT_EQ(m->Text, u"memo");
    EXPECT_EQ(m->Margins[0], 5);
    EXPECT_EQ(m->LineSpacing, 2);
    EXPECT_TRUE(m->UniformFormat);
    EXPECT_EQ(m->Font()->Height(), -12);
    // The object keeps its text while the editor works on it.
    EXPECT_EQ(v->ObjText(h), u"memo");
    TVLHeadless::PressKey(VK_END, {ssCtrl});
    TVLHeadless::PressKey(VK_RETURN); // a line break in a memo
    EXPECT_TRUE(v->IsEditingText());
    TVLHeadless::TypeText("\xE2\x82\xAC 2");
    events.clear();
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_FALSE(v->IsEditingText());
    EXPECT_FALSE(m->Visible());
    EXPECT_EQ(v->ObjText(h), u"memo\n€ 2");
    const TVLVObjectRecord& r = *v->GetObjectRecord(h);
    // One format index belongs to each character, the line break included: 4 for "memo", 1 for the
    // break and 3 for the rest make 8. Each index must also point inside the format table.
    EXPECT_EQ(r.MemoCharFormatIndex.size(), 8u);
    for (int32_t i : r.MemoCharFormatIndex) EXPECT_LT(size_t(i), r.MemoCharFormats.size());
    // The editor is emptied when the edit ends, so nothing of this memo is left in it for the next
    // one.
    EXPECT_TRUE(m->Text.empty());
    EXPECT_TRUE(m->CharFormats.empty());
    EXPECT_EQ(events, (Events{"key 27", "deactivate", "changed"}));
}

TEST_F(TextEdit, ZoomAndScrollMoveTheMemoEditorWithTheObject) {
    const int32_t h = Add(vlkMemo, 20, 20, 120, 60);
    Open(h);
    TVLTextControl* m = v->MemoEditor();
    for (double zoom : {100.0, 200.0, 300.0, 50.0}) {
        SCOPED_TRACE(zoom);
        SetZoom(zoom);
        const int x1 = v->BitmapToWindowX(20), y1 = v->BitmapToWindowY(20);
        // The added 1 stays one window pixel at all zooms: at 200 percent the editor is 100 * 2 +
        // 1 = 201 pixels wide.
        EXPECT_EQ(m->BoundsRect(),
                  TRect(x1, y1, v->BitmapToWindowX(120) + 1, v->BitmapToWindowY(60) + 1));
        EXPECT_DOUBLE_EQ(m->ZoomFactor, zoom / 100);
    }
    SetZoom(300);
    // No messages are run after this call, so the editor has to move at once. Offsets are in
    // window pixels: 20 * 3 - 30 = 30 for the left edge.
    v->SetViewOffsets(30, 40);
    EXPECT_EQ(m->Left(), v->BitmapToWindowX(20));
    EXPECT_EQ(m->Top(), v->BitmapToWindowY(20));
    EXPECT_EQ(m->Left(), 60 - 30);
    EXPECT_TRUE(v->IsEditingText());
}

TEST_F(TextEdit, AnAutoHeightMemoKeepsTheHeightItGrewTo) {
    const int32_t h = Add(vlkMemo, 20, 20, 170, 40);
    v->SetObjTextAutoSize(h, true);
    // Opening and closing without typing leaves the box as it is.
    Open(h);
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_EQ(v->ObjBottom(h), 40);
    Open(h);
    for (int i = 0; i < 6; ++i) {
        TVLHeadless::TypeText("line");
        TVLHeadless::PressKey(VK_RETURN);
    }
    const int grown = v->MemoEditor()->Height();
    // The box began at 40 - 20 + 1 = 21 pixels, so anything above that is growth.
    EXPECT_GT(grown, 21);
    TVLHeadless::PressKey(VK_ESCAPE);
    // Turns the inclusive height back into an edge: a height of 90 would put the bottom at 109.
    EXPECT_EQ(v->ObjBottom(h), 20 + grown - 1);
    // Reopened, the editor spans the taller box.
    Open(h);
    EXPECT_EQ(v->MemoEditor()->Height(), grown);
    // Growth survives a zoom in the middle of the edit: the box takes it
    // before the editor is placed at the new zoom.
    TVLHeadless::TypeText("more");
    TVLHeadless::PressKey(VK_RETURN);
    const int taller = v->MemoEditor()->Height();
    ASSERT_GT(taller, grown);
    // Calls the layer directly, not the fixture's SetZoom, so the checks below run before any
    // message is processed. The height was measured at 100 percent, so it can be compared with the
    // box without scaling.
    v->SetZoom(200);
    EXPECT_EQ(v->ObjBottom(h), 20 + taller - 1);
    EXPECT_EQ(v->MemoEditor()->Height(),
              v->BitmapToWindowY(v->ObjBottom(h)) - v->BitmapToWindowY(20) + 1);
    // The layout at the new zoom may round the editor a pixel taller.
    TVLHeadless::ProcessMessages();
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_NEAR(v->ObjBottom(h), 20 + taller - 1, 1);
}

TEST_F(TextEdit, OpeningAnotherObjectEndsTheEditStillOpen) {
    const int32_t text = Add(vlkText, 10, 10, 200, 40);
    const int32_t memo = Add(vlkMemo, 10, 60, 200, 120);
    Open(text);
    TVLHeadless::TypeText("first");
    events.clear();
    Open(memo); // the caller moves on without ending the text's edit
    EXPECT_EQ(v->ObjText(text), u"first");
    EXPECT_FALSE(v->TextEditor()->Visible());
    EXPECT_TRUE(v->MemoEditor()->Visible());
    // The text's edit is closed and stored completely before the memo's begins, so its two events
    // come first.
    EXPECT_EQ(events,
              (Events{"deactivate", "changed", "activate", "edit " + std::to_string(memo)}));
    TVLHeadless::TypeText("second");
    Open(memo); // asking again for the open object changes nothing
    TVLHeadless::PressKey(VK_ESCAPE);
    EXPECT_EQ(v->ObjText(memo), u"second");
    EXPECT_EQ(v->ObjText(text), u"first");
}

TEST_F(TextEdit, FocusOnTheLayerGoesOnToTheOpenEditor) {
    const int32_t h = Add(vlkText, 10, 10, 200, 40);
    Open(h);
    auto* other = new TVelloraVect(form.get());
    other->SetParent(form.get());
    other->SetBounds(0, 0, 10, 10);
    // Another control on the same form takes the focus away from the editor without ending the
    // edit. Focusing the layer afterwards must lead back into the editor, not stop at the layer.
    other->SetFocus();
    ASSERT_FALSE(v->TextEditor()->Focused());
    v->SetFocus();
    EXPECT_TRUE(v->TextEditor()->Focused());
}

TEST_F(TextEdit, RemovingObjectsEndsTheEditAndStoresTheText) {
    const int32_t h = Add(vlkText, 10, 10, 200, 40);
    const int32_t box = Add(vlkBox, 10, 50, 100, 80);
    Open(h);
    TVLHeadless::TypeText("kept");
    // Removing an object other than the edited one also ends the edit, and the typed text is
    // stored first.
    v->RemoveObject(box);
    EXPECT_FALSE(v->IsEditingText());
    EXPECT_FALSE(v->TextEditor()->Visible());
    EXPECT_EQ(v->ObjText(h), u"kept");
    // Removing the edited object itself leaves nothing open either.
    Open(h);
    v->RemoveObject(h);
    EXPECT_FALSE(v->IsEditingText());
    EXPECT_FALSE(v->TextEditor()->Visible());
}

TEST_F(TextEdit, DestroyingTheLayerDuringAnEditRaisesNoEvents) {
    const int32_t h = Add(vlkMemo, 10, 10, 200, 80);
    Open(h);
    TVLHeadless::TypeText("typed");
    events.clear();
    auto* layer = v;
    // The fixture's pointer is cleared before the delete, so nothing can reach the destroyed layer
    // through it.
    v = nullptr;
    delete layer;
    EXPECT_TRUE(events.empty());
    // Runs messages still queued from the edit, which must cope with the layer and its editor
    // being gone.
    TVLHeadless::ProcessMessages();
}

TEST_F(TextEdit, TheEditedObjectIsDrawnAsAFrameEvenWithoutText) {
    auto target = std::make_unique<TVLBitmap>(200, 120, vl24RGB);
    FillWhite(target.get());
    const int32_t text = Add(vlkText, 20, 20, 100, 40); // a new text has no text yet
    const int32_t memo = Add(vlkMemo, 20, 60, 100, 100);
    // This memo has text, so finding no ink inside its frame shows that the text of the edited
    // object is left out of the drawing.
    v->SetObjText(memo, u"MMMM MMMM");
    for (int32_t h : {text, memo}) {
        SCOPED_TRACE(h);
        FillWhite(target.get());
        v->SetTextEditedObject(h);
        v->DrawObjects(true, target.get(), false, -1, h, false);
        const int top = v->ObjTop(h), bottom = v->ObjBottom(h);
        const int mid = (top + bottom) / 2;
        // The frame's left side lies at 19, one pixel outside the box, and its right side at 100.
        // The count below stays within 21 to 98, so the frame is not taken for text.
        EXPECT_EQ(target->Pixel24(19, mid).r, 0);
        EXPECT_EQ(target->Pixel24(100, mid).r, 0);
        int ink = 0;
        for (int y = top + 1; y < bottom; ++y)
            for (int x = 21; x < 99; ++x) ink += target->Pixel24(x, y).r < 128;
        EXPECT_EQ(ink, 0);
        v->SetTextEditedObject(-1);
    }
}

TEST_F(TextEdit, AnObjectFarOutsideTheWindowStillOpensItsEditor) {
    const int32_t h = Add(vlkText, 0, 0, 10, 20);
    // These coordinates are close to the largest 32-bit value, 2147483647. The editor's position
    // is limited to 1 << 20, or 1048576, yet the edit opens, takes text and stores it as usual.
    v->SetObjRect(h, TRect(2000000000, 2000000000, 2000000100, 2000000020));
    Open(h);
    ASSERT_TRUE(v->IsEditingText());
    EXPECT_EQ(v->TextEditor()->Left(), 1 << 20);
    TVLHeadless::TypeText("far");
    TVLHeadless::PressKey(VK_RETURN);
    EXPECT_EQ(v->ObjText(h), u"far");
}

TEST_F(TextEdit, CursorMovedEventsOfTheMemoEditorGoThroughTheLayer) {
    int moved = 0;
    v->SetOnTextEditCursorMoved([&](TObject*) { ++moved; });
    EXPECT_TRUE(static_cast<bool>(v->OnTextEditCursorMoved()));
    // The handler set on the layer has to arrive at the memo editor, which is where the caret
    // moves.
    EXPECT_TRUE(static_cast<bool>(v->MemoEditor()->OnCursorMoved));
    const int32_t h = Add(vlkMemo, 20, 20, 170, 80);
    v->SetObjText(h, u"some words");
    Open(h);
    TVLHeadless::Click(v->MemoEditor(), 30, 8);
    // Exactly one event means that opening the editor reported none and the click reported one.
    EXPECT_EQ(moved, 1);
    EXPECT_TRUE(v->IsEditingText()); // a press inside the editor does not end the edit
}
