/*
 * Implements a text label, a list box and a single-line edit on the framework's base controls.
 * Input handlers do not draw: they change a selection, scroll position or text through a few
 * central methods, which keep the values in range and invalidate, and painting later reads that
 * state. In the list box, scrolling meets in SetTopIndex and user selection in SelectByUser. In
 * the edit, typing, deleting and pasting meet in ReplaceSelection, and the UTF-16 text is the
 * master from which the base class's ANSI text is made. Label and edit measure text through a
 * shared helper that needs no window.
 */
#include "platform/forms/stdctrls.h"

#include <algorithm>

#include "common/codepage.h"
#include "platform/forms/clipbrd.h"
#include "platform/forms/forms_core.h"
#include "platform/forms/graphics.h"

namespace {

// Text metrics straight from the realised font, so a control can size itself
// before it has a window.
struct TTextMeasure {
    // May be null when the font cannot be created; the measurements then fall back to 13 pixels
    // high and 6 per character, so layout still works.
    std::shared_ptr<TGdiFont> font;
    explicit TTextMeasure(const TFont& f) : font(TGdiFont::Create(f.LogFont())) {}
    int Height() const { return font ? font->Metrics().tmHeight : 13; }
    int Width(const std::string& ansi) const {
        if (!font) return static_cast<int>(ansi.size()) * 6;
        int w = 0;
        // The unsigned type keeps bytes from 0x80 up positive for the code-page conversion.
        for (unsigned char c : ansi) w += font->CharWidth(AnsiCharToWide(c));
        return w;
    }
    // A surrogate pair measures as the one character it encodes.
    int Width(std::u16string_view s) const {
        if (!font) return static_cast<int>(s.size()) * 6;
        int w = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            char32_t c = s[i];
            // Only a complete pair is joined: 0xD83D 0xDE00 becomes 0x1F600. A lone half is
            // measured as it stands.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                s[i + 1] < 0xE000) {
                c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
                ++i;
            }
            w += font->CharWidth(c);
        }
        return w;
    }
};

bool IsWordChar(char c) {
    // isalnum is undefined for negative values, which a plain char above 0x7F can be.
    const unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || u >= 0xC0;
}

// Letters and digits of any script count as word characters; the Latin-1
// range keeps the code page's rule (letters from 0xC0 on).
bool IsWordCharW(char16_t c) {
    // Both halves of a surrogate pair lie above 0xC0 and count as word characters, so a word scan
    // does not stop in the middle of a pair.
    if (c < 0x80) return IsWordChar(static_cast<char>(c));
    return c >= 0xC0;
}

bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c < 0xE000;
}

} // namespace

// ---- TLabel ------------------------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) {
    SetBounds(0, 0, 65, 17);
    SetParentColor(true);
}

TLabel::~TLabel() = default;

// Switching it off keeps the present size, because AdjustSize then returns at once.
void TLabel::SetAutoSize(bool v) {
    autoSize_ = v;
    AdjustSize();
}

void TLabel::SetTransparent(bool v) {
    if (v == transparent_) return;
    transparent_ = v;
    Invalidate();
}

void TLabel::SetAlignment(TAlignment a) {
    if (a == alignment_) return;
    alignment_ = a;
    Invalidate();
}

void TLabel::SetText(const std::string& s) {
    // The base must store the text first, since AdjustSize measures Caption().
    TGraphicControl::SetText(s);
    AdjustSize();
}

void TLabel::FontChanged() {
    AdjustSize();
    Invalidate();
}

void TLabel::AdjustSize() {
    if (!autoSize_) return;
    TTextMeasure m(*Font());
    // The top-left corner stays put, so a growing caption extends to the right.
    SetBounds(Left(), Top(), m.Width(Caption()), m.Height());
}

void TLabel::Paint() {
    TCanvas* c = Canvas();
    const TRect r = ClientRect();
    if (!transparent_) {
        c->Brush()->SetColor(Color());
        c->Brush()->SetStyle(bsSolid);
        c->FillRect(r);
    }
    c->Brush()->SetStyle(bsClear);
    // Assigned afresh on each paint, so the colours set below for a disabled label do not last
    // into the next one.
    c->Font()->Assign(*Font());
    const int w = c->TextWidth(Caption());
    int x = 0;
    // With 100 pixels of width and 40 of text, right alignment starts at 60 and centring at 30.
    if (alignment_ == taRightJustify) x = r.Width() - w;
    if (alignment_ == taCenter) x = (r.Width() - w) / 2;
    // The light copy goes first, one pixel down and right; the shadow-coloured text over it gives
    // the embossed look.
    if (!Enabled()) {
        c->Font()->SetColor(clBtnHighlight);
        c->TextOut(x + 1, 1, Caption());
        c->Font()->SetColor(clBtnShadow);
    }
    c->TextOut(x, 0, Caption());
}

// ---- TListBox ---------------------------------------------------------------------------

TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner) {
    // SelectByUser calls Click itself when the selection changes. With the automatic click left
    // on, one press could be reported twice.
    SetControlStyle(ControlStyle() - TControlStyle{csClickEvents});
    SetColor(clWindow);
    SetTabStop(true);
    SetBorderStyle(bsSingle);
    SetBounds(0, 0, 121, 97);
    items_.OnChange = [this](TObject*) { ItemsChanged(); };
}

TListBox::~TListBox() {
    // Detached first, so that tearing down the items cannot call back into a list box that is
    // already being destroyed.
    items_.OnChange = nullptr;
}

void TListBox::ItemsChanged() {
    // The selection is a bare number: it is dropped when it falls past the end, but it does not
    // follow its item when earlier ones are inserted or removed.
    if (itemIndex_ >= items_.Count()) itemIndex_ = -1;
    topIndex_ = std::clamp(topIndex_, 0, std::max(items_.Count() - 1, 0));
    UpdateScrollBar();
    Invalidate();
}

// Counts whole rows only, 95 pixels at 16 per row being 5, and never less than 1, so paging always
// has a usable size.
int TListBox::VisibleItemCount() const {
    return std::max(ClientHeight() / std::max(itemHeight_, 1), 1);
}

void TListBox::UpdateScrollBar() {
    TScrollInfo si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    // The range is inclusive, so it ends at the last index; an empty list uses 0 to 0.
    si.nMax = std::max(items_.Count() - 1, 0);
    si.nPage = static_cast<UINT>(VisibleItemCount());
    si.nPos = topIndex_;
    SetScrollInfo(SB_VERT, si, true);
    // After items are removed or the box grows, the old top could leave blank rows below the last
    // item. With 20 items and 5 visible the top is held to 15.
    const int maxTop = std::max(items_.Count() - VisibleItemCount(), 0);
    if (topIndex_ > maxTop) {
        topIndex_ = maxTop;
        SetScrollPos(SB_VERT, topIndex_, true);
    }
}

void TListBox::Resize() {
    UpdateScrollBar();
    TWinControl::Resize();
}

// An index out of range clears the selection. No event is fired here; SelectByUser adds those for
// changes the user makes.
void TListBox::SetItemIndex(int index) {
    if (index < -1 || index >= items_.Count()) index = -1;
    if (index == itemIndex_) return;
    itemIndex_ = index;
    if (index >= 0) MakeVisible(index);
    Invalidate();
}

void TListBox::SetItemHeight(int h) {
    if (h <= 0 || h == itemHeight_) return;
    itemHeight_ = h;
    UpdateScrollBar();
    Invalidate();
}

void TListBox::SetTopIndex(int index) {
    const int maxTop = std::max(items_.Count() - VisibleItemCount(), 0);
    // Because of this clamp, callers may pass values past either end, such as topIndex_ - 1 or the
    // item count.
    index = std::clamp(index, 0, maxTop);
    if (index == topIndex_) return;
    topIndex_ = index;
    SetScrollPos(SB_VERT, topIndex_, true);
    Invalidate();
}

// Scrolls no further than needed: with 5 rows and top 0, index 7 moves the top to 3, so it appears
// in the last full row.
void TListBox::MakeVisible(int index) {
    if (index < topIndex_)
        SetTopIndex(index);
    else if (index >= topIndex_ + VisibleItemCount())
        SetTopIndex(index - VisibleItemCount() + 1);
}

// A miss gives -1 when Existing is set and the item count otherwise. A partly visible bottom row
// counts as a hit.
int TListBox::ItemAtPos(TPoint pos, bool Existing) const {
    if (!PtInRect(ClientRect(), pos)) return Existing ? -1 : items_.Count();
    const int i = topIndex_ + pos.Y / std::max(itemHeight_, 1);
    if (i >= items_.Count()) return Existing ? -1 : items_.Count();
    return i;
}

TRect TListBox::ItemRect(int index) const {
    // Not clipped to the client area: an item above the top row gets a negative Top.
    return Bounds(0, (index - topIndex_) * itemHeight_, ClientWidth(), itemHeight_);
}

void TListBox::SelectByUser(int index) {
    // Misses (-1) and a press on the item already selected end here, without any event.
    if (index < 0 || index >= items_.Count() || index == itemIndex_) return;
    SetItemIndex(index);
    // The framework reports a selection the user made as a click.
    Click();
    if (OnChange && TVLFormsCore::Get().Alive(this)) OnChange(this);
}

void TListBox::WndProc(TMessage& Message) {
    switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (DragMode() == dmAutomatic) {
            // The press selects the item under it, then the drag waits for
            // the mouse to pass the drag threshold.
            if (CanFocus() && !Focused()) SetFocus();
            SelectByUser(ItemAtPos({GetXLParam(Message.LParam), GetYLParam(Message.LParam)}, true));
            // The selection handlers may have destroyed the list box, so it is asked for before
            // the drag starts. The return also keeps the press from the inherited handling and
            // thus from MouseDown.
            if (TVLFormsCore::Get().Alive(this)) BeginDrag(false);
            return;
        }
        break;
    case WM_VSCROLL: {
        const int code = LoWord(Message.WParam), pos = HiWord(Message.WParam);
        switch (code) {
        case SB_LINEUP:
            SetTopIndex(topIndex_ - 1);
            break;
        case SB_LINEDOWN:
            SetTopIndex(topIndex_ + 1);
            break;
        case SB_PAGEUP:
            SetTopIndex(topIndex_ - VisibleItemCount());
            break;
        case SB_PAGEDOWN:
            SetTopIndex(topIndex_ + VisibleItemCount());
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            SetTopIndex(pos);
            break;
        case SB_TOP:
            SetTopIndex(0);
            break;
        case SB_BOTTOM:
            // Past the end on purpose; SetTopIndex brings it back to the last full page.
            SetTopIndex(items_.Count());
            break;
        default:
            break;
        }
        return;
    }
    default:
        break;
    }
    TWinControl::WndProc(Message);
}

void TListBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == mbLeft) {
        if (CanFocus() && !Focused()) SetFocus();
        SelectByUser(ItemAtPos({X, Y}, true));
    }
    if (TVLFormsCore::Get().Alive(this)) TWinControl::MouseDown(Button, Shift, X, Y);
}

void TListBox::MouseMove(TShiftState Shift, int X, int Y) {
    // The selection follows the mouse while the left button is held.
    if (Shift.Contains(ssLeft) && items_.Count() > 0) {
        // The mouse may be outside the client area during a drag, so the point is pulled inside
        // before the hit test, and a miss below the last item then selects that last item.
        const int y = std::clamp(Y, 0, std::max(ClientHeight() - 1, 0));
        int i = ItemAtPos({std::clamp(X, 0, std::max(ClientWidth() - 1, 0)), y}, false);
        i = std::min(i, items_.Count() - 1);
        // Above the box, take the item just over the top row. Selecting it also scrolls it into
        // view, so the list moves up one row per mouse move.
        if (Y < 0) i = std::max(topIndex_ - 1, 0);
        SelectByUser(i);
    }
    TWinControl::MouseMove(Shift, X, Y);
}

void TListBox::KeyDown(uint16_t& Key, TShiftState Shift) {
    // The base goes first, so a handler can set Key to 0 and suppress the default action.
    TWinControl::KeyDown(Key, Shift);
    if (Key == 0 || items_.Count() == 0) return;
    int i = itemIndex_;
    switch (Key) {
    case VK_UP:
        // With nothing selected Up picks the first item; Down does the same, since -1 + 1 is 0.
        i = i < 0 ? 0 : i - 1;
        break;
    case VK_DOWN:
        i = i + 1;
        break;
    case VK_PRIOR:
        // Moves one row less than a page, so one row of the old view stays as context. Going below
        // 0 is fine, as the final clamp corrects it.
        i = i - (VisibleItemCount() - 1);
        break;
    case VK_NEXT:
        i = (i < 0 ? 0 : i) + (VisibleItemCount() - 1);
        break;
    case VK_HOME:
        i = 0;
        break;
    case VK_END:
        i = items_.Count() - 1;
        break;
    default:
        return;
    }
    SelectByUser(std::clamp(i, 0, items_.Count() - 1));
}

bool TListBox::DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) {
    if (TWinControl::DoMouseWheel(Shift, WheelDelta, MousePos)) return true;
    // Three lines per notch, the desktop's default.
    SetTopIndex(topIndex_ - WheelDelta / WHEEL_DELTA * 3);
    return true;
}

void TListBox::DoEnter() {
    // The focus rectangle depends on focus, so entering and leaving both need a repaint.
    Invalidate();
    TWinControl::DoEnter();
}

void TListBox::DoExit() {
    Invalidate();
    TWinControl::DoExit();
}

void TListBox::PaintControl(TCanvas& c, const TRect& paint) {
    const TRect client = ClientRect();
    c.Brush()->SetStyle(bsSolid);
    c.Brush()->SetColor(Color());
    c.FillRect(paint);
    // One row more than the whole ones, to cover a partly visible row at the bottom.
    const int first = topIndex_,
              last = std::min(items_.Count(), topIndex_ + VisibleItemCount() + 1);
    for (int i = first; i < last; ++i) {
        TRect r = ItemRect(i);
        if (r.Top >= client.Bottom) break;
        const bool sel = i == itemIndex_;
        c.Brush()->SetColor(sel ? clHighlight : Color());
        c.FillRect(r);
        // Reset for each row; otherwise the highlight colour of the selected row would carry over
        // to those after it.
        c.Font()->Assign(*Font());
        if (sel) c.Font()->SetColor(clHighlightText);
        c.Brush()->SetStyle(bsClear);
        c.TextOut(r.Left + 2, r.Top, items_.Strings(i));
        c.Brush()->SetStyle(bsSolid);
        if (sel && Focused()) c.DrawFocusRect(r);
    }
}

// ---- TEdit -----------------------------------------------------------------------------

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
    SetColor(clWindow);
    SetTabStop(true);
    SetBorderStyle(bsSingle);
    SetBounds(0, 0, 121, 21);
    SetCursor(crIBeam);
    // Comes after the border style is set, because the border decides how much height is added.
    AdjustHeight();
}

TEdit::~TEdit() {
    // The caret records its owner, so one still owned by this edit must go before the edit does;
    // another control's caret is left alone.
    if (GetCaretState().Owner == this) DestroyCaret();
}

void TEdit::SetText(const std::string& s) {
    SetTextW(AnsiToWide(s));
}

void TEdit::StoreText(const std::u16string& s) {
    // Sets both copies of the text together. The ANSI one can lose characters outside the code
    // page, so the editing code reads wtext_. Caret and events are left to the callers.
    wtext_ = s;
    TWinControl::SetText(WideToAnsi(wtext_));
}

void TEdit::SetTextW(const std::u16string& s) {
    std::u16string t = s;
    // The limit counts UTF-16 units, and 0 means no limit.
    if (maxLength_ > 0 && static_cast<int>(t.size()) > maxLength_) {
        t.resize(static_cast<size_t>(maxLength_));
        // A cut never leaves half of a surrogate pair behind.
        if (!t.empty() && t.back() >= 0xD800 && t.back() < 0xDC00) t.pop_back();
    }
    const bool changed = t != wtext_;
    // Offsets and undo text belong to the old contents, so they are reset even when the new text
    // is the same; OnChange fires only for a real difference.
    caret_ = anchor_ = 0;
    scrollX_ = 0;
    hasUndo_ = false;
    StoreText(t);
    UpdateCaret();
    if (changed && OnChange) OnChange(this);
}

void TEdit::SetAutoSize(bool v) {
    autoSize_ = v;
    AdjustHeight();
}

void TEdit::FontChanged() {
    AdjustHeight();
    Invalidate();
}

void TEdit::AdjustHeight() {
    if (!autoSize_) return;
    TTextMeasure m(*Font());
    // The framework's edit height: text height plus room for the border.
    const int extra = BorderStyle() == bsNone ? 2 : (Ctl3D() ? 8 : 6);
    // A 13-pixel font with a 3D border gives 13 + 8 = 21.
    SetBounds(Left(), Top(), Width(), m.Height() + extra);
}

int TEdit::TextPixelWidth(const std::u16string& s) const {
    return TTextMeasure(*Font()).Width(std::u16string_view(s));
}

int TEdit::SelStart() const {
    // caret_ is the moving end and anchor_ the fixed one; either can be the larger, so selections
    // made backwards work too.
    return std::min(caret_, anchor_);
}
int TEdit::SelLength() const {
    return std::abs(caret_ - anchor_);
}

int TEdit::Snap(int pos, bool forward) const {
    pos = std::clamp(pos, 0, static_cast<int>(wtext_.size()));
    // A position in front of a low surrogate is inside a pair. In a text of one letter and one
    // pair, position 2 becomes 3 going forward and 1 going back.
    if (pos > 0 && pos < static_cast<int>(wtext_.size()) &&
        IsLowSurrogate(wtext_[static_cast<size_t>(pos)]))
        pos += forward ? 1 : -1;
    return pos;
}

void TEdit::SetSelStart(int v) {
    // Collapses the selection, so set SelStart before SelLength.
    caret_ = anchor_ = Snap(v, false);
    ScrollToCaret();
    Invalidate();
}

void TEdit::SetSelLength(int v) {
    anchor_ = SelStart();
    caret_ = Snap(anchor_ + std::max(v, 0), true);
    ScrollToCaret();
    Invalidate();
}

std::u16string TEdit::SelTextW() const {
    return wtext_.substr(static_cast<size_t>(SelStart()), static_cast<size_t>(SelLength()));
}

std::string TEdit::SelText() const {
    return WideToAnsi(SelTextW());
}

void TEdit::SetSelText(const std::string& s) {
    ReplaceSelection(AnsiToWide(s), true);
}

void TEdit::SetSelTextW(const std::u16string& s) {
    ReplaceSelection(s, true);
}

void TEdit::SelectAll() {
    anchor_ = 0;
    caret_ = static_cast<int>(wtext_.size());
    ScrollToCaret();
    Invalidate();
}

void TEdit::ClearSelection() {
    if (SelLength() > 0) ReplaceSelection(u"", true);
}

void TEdit::CopyToClipboard() {
    // Copying without a selection leaves the clipboard as it was.
    if (SelLength() > 0) Clipboard()->SetAsUnicodeText(SelTextW());
}

void TEdit::CutToClipboard() {
    if (readOnly_) return;
    CopyToClipboard();
    ClearSelection();
}

void TEdit::PasteFromClipboard() {
    if (readOnly_) return;
    std::u16string t = Clipboard()->AsUnicodeText();
    // One line only: the paste stops at the first line break.
    if (auto p = t.find_first_of(u"\r\n"); p != std::u16string::npos) t.resize(p);
    ReplaceSelection(t, true);
}

void TEdit::Undo() {
    if (!hasUndo_) return;
    // Undo swaps with the text before the last change, so a second Undo
    // redoes it, as the desktop's edit does.
    std::u16string cur = wtext_;
    // The caret is swapped together with the text, so a redo also returns it to where it was.
    const int curCaret = caret_;
    StoreText(undoText_);
    undoText_ = cur;
    caret_ = anchor_ = Snap(undoCaret_, false);
    undoCaret_ = curCaret;
    ScrollToCaret();
    Invalidate();
    if (OnChange) OnChange(this);
}

void TEdit::ReplaceSelection(const std::u16string& s, bool saveUndo) {
    std::u16string t = wtext_;
    const int a = SelStart(), n = SelLength();
    std::u16string ins = s;
    if (maxLength_ > 0) {
        // Selected text is about to go, so its length counts as free: a full edit with a limit of
        // 10 and 3 characters selected has room for 3.
        const int room = maxLength_ - (static_cast<int>(t.size()) - n);
        if (room <= 0)
            ins.clear();
        else if (static_cast<int>(ins.size()) > room) {
            ins.resize(static_cast<size_t>(room));
            if (!ins.empty() && ins.back() >= 0xD800 && ins.back() < 0xDC00) ins.pop_back();
        }
    }
    // Nothing would change, so the undo text stays as it is and no OnChange is sent.
    if (ins.empty() && n == 0) return;
    if (saveUndo) {
        // One level only: each saved edit replaces the previous undo text.
        undoText_ = t;
        undoCaret_ = caret_;
        hasUndo_ = true;
    }
    t.replace(static_cast<size_t>(a), static_cast<size_t>(n), ins);
    StoreText(t);
    caret_ = anchor_ = a + static_cast<int>(ins.size());
    ScrollToCaret();
    Invalidate();
    // Last, so the handler sees text, caret and scroll position already in step.
    if (OnChange) OnChange(this);
}

int TEdit::TextX(int index) const {
    TTextMeasure m(*Font());
    const size_t n = static_cast<size_t>(std::clamp(index, 0, static_cast<int>(wtext_.size())));
    // The text starts one pixel inside the client area; scrollX_ shifts it left.
    return 1 + m.Width(std::u16string_view(wtext_).substr(0, n)) - scrollX_;
}

int TEdit::CharAtX(int x) const {
    TTextMeasure m(*Font());
    const std::u16string_view t = wtext_;
    int pos = 1 - scrollX_;
    for (size_t i = 0; i < t.size();) {
        const size_t len = i + 1 < t.size() && IsLowSurrogate(t[i + 1]) ? 2 : 1;
        const int w = m.Width(t.substr(i, len));
        // The half of the character that was hit decides. A first character 10 pixels wide spans 1
        // to 11, so x = 5 gives position 0 and x = 6 gives position 1. Pairs are passed as one
        // step.
        if (x < pos + w / 2) return static_cast<int>(i);
        pos += w;
        i += len;
    }
    return static_cast<int>(t.size());
}

void TEdit::ScrollToCaret() {
    // Adding scrollX_ back gives the caret's place in the unscrolled text.
    const int x = TextX(caret_) + scrollX_;
    const int w = std::max(ClientWidth() - 2, 1);
    // Scrolls just far enough: in a 100-pixel client w is 98, so a caret at 150 sets the scroll to
    // 52 and shows at 98.
    if (x - scrollX_ > w) scrollX_ = x - w;
    if (x - scrollX_ < 1) scrollX_ = std::max(x - 1, 0);
    UpdateCaret();
}

void TEdit::UpdateCaret() {
    // Without focus the caret may belong to another control, so it is not touched.
    if (!Focused()) return;
    TTextMeasure m(*Font());
    if (GetCaretState().Owner != this) {
        CreateCaret(this, 1, m.Height());
        ShowCaret(this);
    }
    // The same centring as in PaintControl; the two must match or the caret would sit off the
    // text.
    const int y = std::max((ClientHeight() - m.Height()) / 2, 0);
    SetCaretPos(TextX(caret_), y);
}

void TEdit::MoveCaret(int pos, bool extend) {
    // Snapping in the direction of travel carries the caret across a surrogate pair instead of
    // back to where it came from.
    caret_ = Snap(pos, pos >= caret_);
    if (!extend) anchor_ = caret_;
    ScrollToCaret();
    Invalidate();
}

void TEdit::WndProc(TMessage& Message) {
    TWinControl::WndProc(Message);
}

void TEdit::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
    // The press of a double click keeps the word DblClick selected.
    if (Button == mbLeft && !Shift.Contains(ssDouble)) {
        if (CanFocus() && !Focused()) SetFocus();
        MoveCaret(CharAtX(X), Shift.Contains(ssShift));
        selecting_ = true;
        // Capture keeps the moves and the release coming here when the mouse leaves the edit
        // during a selection.
        SetMouseCapture(true);
    }
    TWinControl::MouseDown(Button, Shift, X, Y);
}

void TEdit::MouseMove(TShiftState Shift, int X, int Y) {
    if (selecting_) MoveCaret(CharAtX(X), true);
    TWinControl::MouseMove(Shift, X, Y);
}

void TEdit::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
    if (Button == mbLeft && selecting_) {
        selecting_ = false;
        SetMouseCapture(false);
    }
    TWinControl::MouseUp(Button, Shift, X, Y);
}

void TEdit::DblClick() {
    // A double click selects the word under the caret.
    const std::u16string& t = wtext_;
    // Grows outward from the caret in both directions: in "foo bar" with the caret at 5 it selects
    // 4 to 7. With no word character on either side the selection is empty.
    int a = std::min(caret_, static_cast<int>(t.size()));
    int b = a;
    while (a > 0 && IsWordCharW(t[static_cast<size_t>(a - 1)])) --a;
    while (b < static_cast<int>(t.size()) && IsWordCharW(t[static_cast<size_t>(b)])) ++b;
    anchor_ = a;
    caret_ = b;
    ScrollToCaret();
    Invalidate();
    TWinControl::DblClick();
}

void TEdit::KeyDown(uint16_t& Key, TShiftState Shift) {
    TWinControl::KeyDown(Key, Shift);
    const bool ext = Shift.Contains(ssShift), ctrl = Shift.Contains(ssCtrl);
    const std::u16string& t = wtext_;
    switch (Key) {
    case VK_LEFT: {
        int p = caret_;
        // Without Shift the arrow first collapses a selection to its left edge. Ctrl skips
        // separators and then the word, which ends at a word's start.
        if (!ext && SelLength() > 0)
            p = SelStart();
        else if (ctrl) {
            while (p > 0 && !IsWordCharW(t[static_cast<size_t>(p - 1)])) --p;
            while (p > 0 && IsWordCharW(t[static_cast<size_t>(p - 1)])) --p;
        } else {
            p = Snap(p - 1, false);
        }
        MoveCaret(p, ext);
        break;
    }
    case VK_RIGHT: {
        int p = caret_;
        if (!ext && SelLength() > 0)
            p = SelStart() + SelLength();
        else if (ctrl) {
            // Skips the rest of the word and then the separators, so from 0 in "foo  bar" the
            // caret lands at 5.
            const int n = static_cast<int>(t.size());
            while (p < n && IsWordCharW(t[static_cast<size_t>(p)])) ++p;
            while (p < n && !IsWordCharW(t[static_cast<size_t>(p)])) ++p;
        } else {
            p = Snap(p + 1, true);
        }
        MoveCaret(p, ext);
        break;
    }
    case VK_HOME:
        MoveCaret(0, ext);
        break;
    case VK_END:
        MoveCaret(static_cast<int>(t.size()), ext);
        break;
    case VK_DELETE:
        if (readOnly_) break;
        // Shift+Delete is the older key for cut, as Ctrl+Insert and Shift+Insert below are for
        // copy and paste.
        if (ext) {
            CutToClipboard();
        } else if (SelLength() > 0) {
            ClearSelection();
        } else if (caret_ < static_cast<int>(t.size())) {
            // Selects the next character, both halves if it is a pair, and lets ReplaceSelection
            // remove it with undo.
            anchor_ = Snap(caret_ + 1, true);
            ReplaceSelection(u"", true);
        }
        break;
    case VK_INSERT:
        if (ctrl)
            CopyToClipboard();
        else if (ext)
            PasteFromClipboard();
        break;
    default:
        break;
    }
}

void TEdit::KeyPressW(char16_t& Key) {
    // Runs before the switch, so a handler can change the character or drop it by setting it to 0.
    DoKeyPressEvent(Key);
    switch (Key) {
    case 0:
        return;
    // Control characters arrive as letter numbers: 1 is Ctrl+A, 3 Ctrl+C, 22 Ctrl+V, 24 Ctrl+X, 26
    // Ctrl+Z, and 8 is Backspace.
    case 1:
        SelectAll();
        return;
    case 3:
        CopyToClipboard();
        return;
    case 22:
        PasteFromClipboard();
        return;
    case 24:
        CutToClipboard();
        return;
    case 26:
        Undo();
        return;
    case 8:
        if (readOnly_) return;
        // Backspace selects the character before the caret and deletes that. At the start of the
        // text nothing is selected and ReplaceSelection returns without a change.
        if (SelLength() == 0 && caret_ > 0) anchor_ = Snap(caret_ - 1, false);
        ReplaceSelection(u"", true);
        return;
    default:
        // Drops the remaining control characters, Enter and Escape among them, so they do not end
        // up in the text.
        if (Key < 32 || Key == 127 || readOnly_) return;
        ReplaceSelection(std::u16string(1, Key), true);
    }
}

void TEdit::DoEnter() {
    UpdateCaret();
    Invalidate();
    TWinControl::DoEnter();
}

void TEdit::DoExit() {
    if (GetCaretState().Owner == this) DestroyCaret();
    Invalidate();
    TWinControl::DoExit();
}

void TEdit::PaintControl(TCanvas& c, const TRect& paint) {
    c.Brush()->SetStyle(bsSolid);
    c.Brush()->SetColor(Enabled() ? Color() : clBtnFace);
    c.FillRect(paint);
    TTextMeasure m(*Font());
    const int y = std::max((ClientHeight() - m.Height()) / 2, 0);
    const std::u16string& t = wtext_;
    const int a = SelStart(), n = SelLength();
    c.Font()->Assign(*Font());
    if (!Enabled()) c.Font()->SetColor(clGrayText);
    c.Brush()->SetStyle(bsClear);
    // The whole text is drawn first and the selected part again over it. Both are placed by TextX,
    // so the characters line up.
    c.TextOut(TextX(0), y, t);
    // The selection is kept but not shown while the edit lacks focus, which is why entering and
    // leaving invalidate.
    if (n > 0 && Focused()) {
        TRect sel{TextX(a), y, TextX(a + n), y + m.Height()};
        c.Brush()->SetStyle(bsSolid);
        c.Brush()->SetColor(clHighlight);
        c.FillRect(sel);
        c.Font()->SetColor(clHighlightText);
        c.Brush()->SetStyle(bsClear);
        c.TextOut(sel.Left, y, t.substr(static_cast<size_t>(a), static_cast<size_t>(n)));
    }
}
