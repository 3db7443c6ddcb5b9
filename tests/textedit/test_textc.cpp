/*
 * Drives the memo editor without a window and checks its line layout, caret and selection keys,
 * character formats, clipboard transfer and zoomed drawing. Most tests build an `Editor`, which
 * sets the font and text and prepares the control, then send keys or messages and read the
 * control's fields back. Positions mean something only after a layout, which the constructor runs
 * when given a positive width and `Layout` runs on demand. The clipboard outlives each `Editor`,
 * so the paste tests fill it first, or copy or cut into it earlier in the same test.
 */
#include <gtest/gtest.h>

#include "bitmap/vlbitmap.h"
#include "canvas/vlcanvas.h"
#include "platform/forms/clipbrd.h"
#include "platform/forms/messages.h"
#include "platform/gdi/gdi.h"
#include "textedit/vltextc.h"

namespace {

// A windowless editor in a fixed-pitch font, so every character is `Cell()`
// wide and line breaks can be worked out by hand.
struct Editor {
    TVLTextControl c{nullptr};
    explicit Editor(const std::u16string& text, int width = 0, int height = 200) {
        // The qualified call picks the base control's font accessor; a plain `c.Font()` would look
        // the name up in the derived class first. Face and height must stay equal to those in
        // `Cell()`, or the widths worked out by hand no longer match the layout.
        c.TControl::Font()->SetName(std::string("Courier New"));
        c.TControl::Font()->SetHeight(-13);
        c.Text = text;
        c.Prepare();
        // A width of 0 skips the layout, so a test can change a setting such as the alignment
        // first and call `Layout` itself.
        if (width > 0) Layout(width, height);
    }
    // No canvas is passed, because the tests want only the positions that `CharX` and `CharTop`
    // report afterwards.
    void Layout(int width, int height = 200) { c.LayoutAndDraw(nullptr, 0, 0, width, height); }
    int Cell() {
        TLogFontW lf;
        lf.lfFaceName = u"Courier New";
        lf.lfHeight = -13;
        return TGdiFont::Create(lf)->CharWidth(u'a');
    }
    void Key(uint16_t k, TShiftState s = {}) { c.KeyDown(k, s); }
    void Type(const std::string& s) {
        for (char ch : s) c.KeyPress(ch);
    }
    // The index of the first character of each line.
    std::vector<int> LineStarts() {
        std::vector<int> out;
        // Chosen to differ from the top of the first character, so that index 0 opens the first
        // line. A break character counts to the line it ends: in "ab\ncd" index 2 shares the top
        // of "ab" and the next line starts at 3.
        int top = -2;
        for (int i = 0; i < c.TextLength(); ++i)
            if (c.CharTop(i) != top) {
                out.push_back(i);
                top = c.CharTop(i);
            }
        return out;
    }
};

} // namespace

TEST(MemoLayout, LinesBreakAfterTheLastSpaceAndLongWordsAtTheOverflow) {
    Editor probe(u"");
    const int w = probe.Cell();
    ASSERT_GT(w, 0);
    // Usable width 9 cells + 3: nine characters fit, the tenth would not.
    const int W = 2 + 9 * w + 3;
    struct Case { std::u16string text; std::vector<int> starts; };
    // With nine cells usable, "aaa bbb ccc" overflows inside "ccc" and goes back to the space at
    // 7, so the next line starts at 8. Twelve letters without a space are cut at 9 instead. In the
    // last case "cc dd ee" is eight characters and needs no further break.
    const Case cases[] = {
        {u"aaa bbb ccc", {0, 8}},
        {u"aaaaaaaaaaaa", {0, 9}},
        {u"ab\ncd", {0, 3}},
        {u"aaa bbb cc dd ee", {0, 8}},
    };
    for (const Case& k : cases) {
        Editor e(k.text, W);
        EXPECT_EQ(e.LineStarts(), k.starts) << std::string(k.text.begin(), k.text.end());
    }
}

TEST(MemoLayout, ABoxNarrowerThanOneCharacterStillMakesProgress) {
    // A width of 3 leaves 1 usable pixel, less than a cell. Each line must still take one
    // character, or the layout would never get past index 0. The height of 1000 leaves room for
    // all six lines.
    Editor e(u"abcdef", 3, 1000);
    EXPECT_EQ(e.LineStarts(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

TEST(MemoLayout, AlignmentOffsetsAndJustifyStretchesAllButTheLastLine) {
    Editor probe(u"");
    const int w = probe.Cell();
    const int W = 2 + 20 * w;
    const int wu = W - 2;
    for (uint8_t a : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        // Built without a width, so that the alignment is set before the first layout.
        Editor e(u"abc");
        e.c.SetAlignment(a);
        e.Layout(W);
        const int ox = 1;
        // Alignment 0 is left, 1 right and 2 centred. With 8-pixel cells the usable width is 160
        // and "abc" takes 24: right gives 160 - 24 - 1 = 135, centred gives 136 / 2 = 68, each
        // plus the left inset of 1.
        const int expected = a == 0 ? 0 : (a == 1 ? wu - 3 * w - 1 : (wu - 3 * w) / 2);
        EXPECT_EQ(e.c.CharX(0), ox + expected) << int(a);
    }
    // Two lines of one justified paragraph: the first is stretched to the
    // usable width, the last keeps its natural spacing.
    Editor j(u"aa bb cc dd ee ff gg hh ii jj kk");
    j.c.SetAlignment(3);
    j.Layout(W);
    std::vector<int> starts = j.LineStarts();
    ASSERT_GE(starts.size(), 2u);
    // `starts[1] - 1` is the space at which the line broke, so the last visible letter is one
    // before it. Its right edge must lie beyond the place it would have at plain cell spacing.
    const int lastOfFirst = starts[1] - 2; // before the trailing space
    EXPECT_GT(j.c.CharX(lastOfFirst) + w, 1 + (lastOfFirst + 1) * w) << "first line stretched";
    const int s = starts.back();
    EXPECT_EQ(j.c.CharX(s + 1) - j.c.CharX(s), w) << "last line natural";
}

TEST(MemoEditing, InsertAndOverwriteWithHome) {
    Editor e(u"", 300);
    e.Type("ab");
    e.Key(VK_HOME);
    e.Type("X");
    EXPECT_EQ(e.c.Text, u"Xab");
    // Insert switches to overwriting. The caret stands at 1 after the X, so Y replaces the "a"
    // instead of pushing it right, and the caret ends at 2.
    e.Key(VK_INSERT);
    e.Type("Y");
    EXPECT_EQ(e.c.Text, u"XYb");
    EXPECT_EQ(e.c.CaretIndex, 2);
}

TEST(MemoEditing, TypedCharactersAreConvertedNeverWidened) {
    Editor e(u"", 300);
    // Code-page bytes: 0x80 is the euro sign, 0x9F the capital Y diaeresis.
    for (char k : {'\x80', '\x9F', '\xE9'}) e.c.KeyPress(k);
    // UTF-16 units as typed text delivers them, a surrogate pair included.
    for (char16_t k : std::u16string(u"日😀")) e.c.KeyPressW(k);
    // Widening the bytes as they are would give the control characters U+0080 and U+009F in place
    // of the first two letters.
    EXPECT_EQ(e.c.Text, u"€Ÿé日😀");
    // Overwriting: a pair replaces one character, not two.
    e.Key(VK_HOME);
    // The caret is before the euro sign. The two halves of the pair arrive in separate calls, and
    // together they may replace that one character only; the Y after it must survive.
    e.Key(VK_INSERT);
    for (char16_t k : std::u16string(u"😀")) e.c.KeyPressW(k);
    EXPECT_EQ(e.c.Text, u"😀Ÿé日😀");
}

TEST(MemoEditing, CaretKeysOnAnEmptyTextStayAtZero) {
    Editor e(u"", 300);
    for (uint16_t k : {VK_LEFT, VK_RIGHT, VK_HOME, VK_END, VK_UP, VK_DOWN, VK_BACK, VK_DELETE}) {
        e.Key(k);
        e.Key(k, TShiftState{ssCtrl});
        // Shift with a move that goes nowhere must not leave an empty selection behind.
        e.Key(k, TShiftState{ssShift});
        EXPECT_EQ(e.c.CaretIndex, 0);
        EXPECT_FALSE(e.c.HasSelection());
    }
    Editor t(u"one two", 300);
    t.Key(VK_RIGHT, TShiftState{ssCtrl});
    t.Key(VK_RIGHT, TShiftState{ssCtrl});
    EXPECT_EQ(t.c.CaretIndex, 7) << "Ctrl+Right reaches the end";
    // From the end at 7, Ctrl+Left goes back to the start of "two", which is index 4.
    t.Key(VK_LEFT, TShiftState{ssCtrl});
    EXPECT_EQ(t.c.CaretIndex, 4);
}

TEST(MemoEditing, ShiftSelectionBoldAndTheNextTypedCharacter) {
    Editor e(u"ab", 300);
    e.Key(VK_RIGHT, TShiftState{ssShift});
    e.Key(VK_RIGHT, TShiftState{ssShift});
    EXPECT_EQ(e.c.SelStart, 0);
    EXPECT_EQ(e.c.SelEnd, 2);
    e.Key('B', TShiftState{ssCtrl});
    // A character's format is found in two steps: `CharFormatIndex` gives its entry in
    // `CharFormats`. In `FontStyle`, bit 1 is bold and bit 2 italic.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(e.c.CharFormats[size_t(e.c.CharFormatIndex[size_t(i)])].FontStyle & 1, 1);
    // Leave the selection (a plain move clears it) and come back to the end:
    // the typed character takes the format before the caret, now bold.
    e.Key(VK_LEFT);
    e.Key(VK_RIGHT);
    EXPECT_FALSE(e.c.HasSelection());
    e.Type("c");
    ASSERT_EQ(e.c.Text, u"abc");
    EXPECT_EQ(e.c.CharFormats[size_t(e.c.CharFormatIndex[2])].FontStyle & 1, 1);
    // The use counts add up to the text length.
    int total = 0;
    for (const TVLCharFormat& f : e.c.CharFormats) total += f.RefCount;
    EXPECT_EQ(total, 3);
    // All three characters are bold by now, so compacting must leave a single entry.
    e.c.CompactFormats();
    EXPECT_EQ(e.c.CharFormats.size(), 1u);
}

TEST(MemoEditing, CentreOnlyTheCaretParagraph) {
    Editor e(u"ab\ncd\nef", 300);
    // Index 4 lies in the middle paragraph, which covers indexes 3 to 5. Alignment is kept per
    // character, so both "c" and "d" must turn to 2 while the neighbours at 0 and 6 stay at 0.
    e.c.CaretIndex = 4;
    e.Key('E', TShiftState{ssCtrl});
    auto align = [&](int i) { return e.c.CharFormats[size_t(e.c.CharFormatIndex[size_t(i)])].Alignment; };
    EXPECT_EQ(align(0), 0);
    EXPECT_EQ(align(3), 2);
    EXPECT_EQ(align(4), 2);
    EXPECT_EQ(align(6), 0);
}

TEST(MemoClipboard, PrivateFormatKeepsFormatsAndPlainTextGetsCarriageReturns) {
    Editor a(u"x\ny", 300);
    a.c.SelStart = 0;
    a.c.SelEnd = 3;
    a.c.ToggleStyle(1); // italic
    a.c.Copy();
    Clipboard()->Open();
    EXPECT_EQ(Clipboard()->AsUnicodeText(), u"x\r\ny");
    std::vector<uint8_t> block = Clipboard()->GetBuffer(VLTextMemoClipboardFormat());
    Clipboard()->Close();
    // Each character takes 282 bytes, 2 for its UTF-16 unit and 280 for its format record, and a
    // 2-byte terminator follows the text: 848 bytes for three. The line break counts as one
    // character here, since only the plain text gets carriage returns.
    EXPECT_EQ(block.size(), 3u * 282 + 2);
    Editor b(u"", 300);
    b.c.Paste();
    EXPECT_EQ(b.c.Text, u"x\ny");
    EXPECT_EQ(b.c.CharFormats[size_t(b.c.CharFormatIndex[2])].FontStyle & 2, 2);

    // Plain text only: carriage returns vanish.
    Clipboard()->Open();
    // Drops the private block copied above, so that the paste has only plain text to work from.
    Clipboard()->Clear();
    Clipboard()->SetAsUnicodeText(u"p\r\nq");
    Clipboard()->Close();
    Editor p(u"", 300);
    p.c.Paste();
    EXPECT_EQ(p.c.Text, u"p\nq");
}

TEST(MemoClipboard, MalformedPrivateBlocksPasteNothing) {
    // A complete block for one character is 2 + 2 + 280 = 284 bytes. The last case is one byte
    // short of that and has no zero terminator either.
    const std::vector<std::vector<uint8_t>> bad = {
        {},
        {'a', 0},                         // no terminator
        {'a', 0, 0, 0},                   // terminator but no record
        std::vector<uint8_t>(2 + 2 + 279, 0x41),
    };
    for (const auto& block : bad) {
        Clipboard()->Open();
        Clipboard()->Clear();
        Clipboard()->SetBuffer(VLTextMemoClipboardFormat(), block);
        Clipboard()->Close();
        Editor e(u"keep", 300);
        // The caret is at the end with nothing selected, so anything pasted would show up after
        // "keep".
        e.c.CaretIndex = 4;
        e.c.Paste();
        EXPECT_EQ(e.c.Text, u"keep") << block.size();
    }
}

TEST(MemoDrawing, LinePositionsScaleWithTheZoom) {
    auto draw = [](double zoom, std::vector<int>& tops) {
        TVLBitmap target(200, 200, vl24RGB);
        target.Fill(0xFFFFFF);
        std::u16string text = u"line one\nline two";
        std::vector<TVLCharFormat> formats;
        std::vector<int32_t> index;
        TVLMemoDrawArgs a;
        a.Text = &text;
        a.Formats = &formats;
        a.FormatIndex = &index;
        a.Zoom = zoom;
        a.FontName = "Arial";
        a.FontHeight = -12;
        a.FontColor = clBlack;
        a.Width = 90;
        a.Height = 80;
        TVLCanvas canvas(target.Canvas(), false, false);
        std::u16string wrapped = VLDrawMemo(&canvas, a);
        EXPECT_EQ(text, u"line one\nline two") << "the text comes back";
        // Every drawn line gets a line feed of its own, and the one already in the text is kept,
        // which is why two stand between the lines and one at the end.
        EXPECT_EQ(wrapped, u"line one\n\nline two\n");
        // Dark rows of the drawing.
        tops.clear();
        // Only the first row of each run of dark rows is recorded, giving one entry per text line.
        // The tall letters in each line bridge the gap below the dot of the "i", which would
        // otherwise split a run.
        bool inInk = false;
        for (int y = 0; y < 200; ++y) {
            bool ink = false;
            for (int x = 0; x < 200 && !ink; ++x) ink = target.PixelRGB(x, y).g < 128;
            if (ink && !inInk) tops.push_back(y);
            inInk = ink;
        }
    };
    std::vector<int> at100, at200;
    draw(1.0, at100);
    draw(2.0, at200);
    ASSERT_EQ(at100.size(), 2u);
    ASSERT_EQ(at200.size(), 2u);
    // The distance between the lines is compared, not their tops, so a fixed inset cancels out.
    // Two pixels are allowed for rounding.
    EXPECT_NEAR(at200[1] - at200[0], 2 * (at100[1] - at100[0]), 2);
}

TEST(MemoClipboard, TypingAfterAPasteContinuesInThePastedStyle) {
    Editor a(u"b", 300);
    a.c.SelStart = 0;
    a.c.SelEnd = 1;
    a.c.ToggleStyle(0); // bold
    a.c.Copy();
    Editor e(u"", 300);
    e.c.Paste();
    e.Type("c");
    ASSERT_EQ(e.c.Text, u"bc");
    // The typed "c" is at index 1, right after the pasted bold "b".
    EXPECT_EQ(e.c.CharFormats[size_t(e.c.CharFormatIndex[1])].FontStyle & 1, 1);
}

TEST(MemoClipboard, TheSystemCutCopyAndPasteMessagesActAsTheirShortcuts) {
    Editor a(u"cut me", 300);
    a.c.SelStart = 0;
    a.c.SelEnd = 4;
    a.c.Perform(WM_COPY);
    Clipboard()->Open();
    EXPECT_EQ(Clipboard()->AsUnicodeText(), u"cut ");
    Clipboard()->Close();
    EXPECT_EQ(a.c.Text, u"cut me");

    a.c.SelStart = 4;
    a.c.SelEnd = 6;
    a.c.Perform(WM_CUT);
    EXPECT_EQ(a.c.Text, u"cut ");
    Clipboard()->Open();
    EXPECT_EQ(Clipboard()->AsUnicodeText(), u"me");
    Clipboard()->Close();

    // Paste replaces the selection, as Ctrl+V does.
    Editor b(u"xyz", 300);
    b.c.SelStart = 1;
    b.c.SelEnd = 2;
    // The caret is set by hand to the end of the selected "y".
    b.c.CaretIndex = 2;
    // The clipboard still holds "me" from the cut above, so "y" gives way to it: x + me + z.
    b.c.Perform(WM_PASTE);
    EXPECT_EQ(b.c.Text, u"xmez");
}
