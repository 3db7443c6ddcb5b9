// In-place editing of text and memo objects.
//
// The layer owns two hidden editors for its whole life: a TVLEdit for text
// objects and a TVLTextControl for memos. An edit opens over the object's box
// in window pixels (font scaled with the zoom), follows zoom and scroll while
// it is open, and writes the text back when it ends. The text stays UTF-16
// from the record through the editor and back, so every character the user
// types or pastes survives.
//
// While a memo is edited its text, format indexes and format list are
// edited in the memo editor; the record gets them back at the end (and with
// every save while the edit is open).
// The object being edited is drawn as a frame only; the editor shows it.
#include "vect/vlvect.h"

#include <algorithm>
#include <cstdint>

#include "bitmap/vlbitmap.h"
#include "common/vl_math.h"
#include "platform/forms/graphics.h"
#include "textedit/vledit.h"
#include "textedit/vltextc.h"

namespace {

TFontStyles StylesOf(const TVLVLogFont& f) {
    TFontStyles st;
    if (f.Weight >= 700) st.Include(fsBold);
    if (f.Italic) st.Include(fsItalic);
    if (f.Underline) st.Include(fsUnderline);
    if (f.StrikeOut) st.Include(fsStrikeOut);
    return st;
}

TBrushStyle BrushStyleOf(uint8_t s) {
    return static_cast<TBrushStyle>(std::min<int>(s, bsDiagCross));
}

// Box coordinates may come from a file: sums and spans are taken in 64 bits
// and saturated to the 32-bit range.
int32_t Saturated(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// An editor far outside the window is kept within a range the framework's
// window arithmetic can take; it is out of sight either way.
int InReach(int windowCoordinate) {
    constexpr int kFar = 1 << 20;
    return std::clamp(windowCoordinate, -kFar, kFar);
}

} // namespace

void TVelloraVect::CreateTextEditors() {
    // Both editors are made once, hidden and without a parent; an edit gives
    // them the layer as parent.
    textEditor_ = std::make_unique<TVLEdit>(nullptr);
    textEditor_->SetVisible(false);
    textEditor_->SetAutoSize(false);
    textEditor_->SetBorderStyle(bsNone);
    textEditor_->SetCtl3D(false);
    textEditor_->SetParentFont(false);
    memoEditor_ = std::make_unique<TVLTextControl>(nullptr);
    memoEditor_->SetVisible(false);
    memoEditor_->SetParentFont(false);
}

void TVelloraVect::DestroyTextEditors() {
    textEditor_.reset();
    memoEditor_.reset();
}

TNotifyEvent TVelloraVect::OnTextEditCursorMoved() const {
    return memoEditor_ ? memoEditor_->OnCursorMoved : TNotifyEvent();
}

void TVelloraVect::SetOnTextEditCursorMoved(TNotifyEvent e) {
    if (memoEditor_) memoEditor_->OnCursorMoved = std::move(e);
}

void TVelloraVect::ActivateTextEdit() {
    const int32_t h = textEditHandle_;
    if (h < 0) return;
    if (editorHandle_ == h) return; // already open over this object
    if (editorHandle_ >= 0) {
        // An edit still open over another object ends first, storing its text.
        textEditHandle_ = editorHandle_;
        DeactivateTextEdit();
        textEditHandle_ = h;
    }
    TVLVObjectRecord* r = IsLiveHandle(h) ? heap_[size_t(h)].get() : nullptr;
    // Only live, editable texts and memos open an editor; anything else
    // drops the handle, so the object is never left drawn as a bare frame.
    if (!r || !r->TextEditable || (r->Kind != vlkText && r->Kind != vlkMemo)) {
        textEditHandle_ = -1;
        return;
    }
    if (r->Kind == vlkText) {
        TVLEdit* e = textEditor_.get();
        e->OnKeyDown = nullptr;
        e->OnChange = nullptr;
        if (e->Parent() != this) e->SetParent(this);
        e->SetAutoSize(false);
        e->SetBorderStyle(bsNone);
        e->SetCtl3D(false);
        // Loading the text is not typing: the handlers are connected after it.
        textBeforeEdit_ = r->Text ? *r->Text : std::u16string();
        e->SetTextW(textBeforeEdit_);
        e->SetSelStart(static_cast<int>(textBeforeEdit_.size()));
        editorHandle_ = h;
        PlaceTextEditor();
        e->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) {
            TextEditorKeyDown(Key, Shift);
        };
        e->OnChange = [this](TObject*) { TextEditorChange(); };
        e->Show();
        if (e->CanFocus()) e->SetFocus();
        if (OnActivateTextEdit) OnActivateTextEdit(this);
        if (OnTextEdit) OnTextEdit(this, h, e);
        return;
    }

    TVLTextControl* m = memoEditor_.get();
    m->OnKeyDown = nullptr;
    m->BackgroundBitmap = BackBuffer() ? BackBuffer()->VclBitmap() : nullptr;
    if (m->Parent() != this) m->SetParent(this);
    // The editor works on its own copy of the memo's content; the object
    // keeps its text, so reading it during the edit shows the text as it
    // was, and it takes the edited one back at the end.
    m->Text = r->Text ? *r->Text : std::u16string();
    m->CharFormatIndex = r->MemoCharFormatIndex;
    m->CharFormats = r->MemoCharFormats;
    editorHandle_ = h;
    PlaceTextEditor();
    m->Prepare();
    // Typing goes on at the end of the text, as in the single-line edit, in
    // the format of the last character.
    m->MoveCaret(m->TextLength(), false);
    m->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState Shift) {
        MemoEditorKeyDown(Key, Shift);
    };
    m->Show();
    if (m->CanFocus()) m->SetFocus();
    if (OnActivateTextEdit) OnActivateTextEdit(this);
    if (OnTextEdit) OnTextEdit(this, h, m);
}

void TVelloraVect::PlaceTextEditor() {
    const int32_t h = editorHandle_;
    if (h < 0 || !IsLiveHandle(h)) return;
    TVLVObjectRecord& r = *heap_[size_t(h)];
    const int ax = InReach(MapX(r, r.X1, 1, true)), bx = InReach(MapX(r, r.X2, 1, true));
    const int ay = InReach(MapY(r, r.Y1, 1, true)), by = InReach(MapY(r, r.Y2, 1, true));
    const int x1s = std::min(ax, bx), y1s = std::min(ay, by);
    const int w = std::max(ax, bx) - x1s;
    const int hgt = std::max(ay, by) - y1s;
    const std::u16string face = r.Font ? r.Font->Face() : std::u16string(u"Arial");
    const TFontStyles styles = r.Font ? StylesOf(*r.Font) : TFontStyles{};
    const int fontHeight = r.Font ? r.Font->Height : 0;

    if (r.Kind == vlkText) {
        TVLEdit* e = textEditor_.get();
        e->SetBounds(x1s, y1s, w, hgt);
        e->SetColor(r.BrushStyle != VLV_BRUSH_SOLID ? Background() : r.BrushColor);
        TFont* f = e->Font();
        f->SetColor(r.PenColor);
        f->SetName(face);
        f->SetStyle(styles);
        f->SetHeight(fontHeight != 0 ? Trunc(fontHeight * ZoomY() / 100.0) : hgt);
        return;
    }
    if (r.Kind != vlkMemo) return;
    TVLTextControl* m = memoEditor_.get();
    // Growth of an auto-height memo since the last placement goes into the
    // box first (at the zoom it happened at), so the new placement keeps it.
    if (KeepMemoGrowth(r, memoPlacedZoomY_)) {
        PlaceTextEditor();
        return;
    }
    memoPlacedHeight_ = hgt + 1;
    memoPlacedZoomY_ = ZoomY() / 100.0;
    m->SetBounds(x1s, y1s, w + 1, memoPlacedHeight_);
    m->Margins[0] = r.MemoMarginLeft;
    m->Margins[1] = r.MemoMarginTop;
    m->Margins[2] = r.MemoMarginRight;
    m->Margins[3] = r.MemoMarginBottom;
    // The memo editor applies the zoom itself: its font keeps the object's
    // height.
    m->Font()->SetName(face);
    m->Font()->SetStyle(styles);
    m->Font()->SetColor(r.PenColor);
    m->Font()->SetHeight(fontHeight);
    m->CharBrush()->SetColor(r.BrushColor);
    m->CharBrush()->SetStyle(BrushStyleOf(r.MemoBackgroundStyle));
    m->DefaultAlignment = r.TextAlign;
    m->FillBrush()->SetColor(r.BrushColor);
    m->FillBrush()->SetStyle(BrushStyleOf(r.BrushStyle));
    m->UniformFormat = r.MemoSingleFont;
    m->AutoHeight = r.TextAutoSize;
    m->LineSpacing = r.MemoLineSpacing;
    m->BorderPen()->SetColor(r.MemoBorderColor);
    m->BorderPen()->SetStyle(
        static_cast<TPenStyle>(std::min<int>(r.MemoBorderStyle, psInsideFrame)));
    m->FixedLineHeight = r.MemoLineHeight;
    m->ZoomFactor = ZoomY() / 100.0;
    if (BackBuffer()) m->BackgroundBitmap = BackBuffer()->VclBitmap();
    m->Update();
}

bool TVelloraVect::KeepMemoGrowth(TVLVObjectRecord& r, double Zoom) {
    // An auto-height memo keeps the height the editor grew to; the placement
    // alone (one pixel more than the box spans) changes nothing.
    TVLTextControl* m = memoEditor_.get();
    if (!r.TextAutoSize || !m->Visible() || m->ClientHeight() <= memoPlacedHeight_ || Zoom <= 0)
        return false;
    const int64_t grown = Trunc64((m->ClientHeight() - 1) / Zoom);
    if (r.Y2 >= r.Y1)
        r.Y2 = Saturated(r.Y1 + grown);
    else
        r.Y1 = Saturated(r.Y2 + grown);
    memoPlacedHeight_ = m->ClientHeight();
    return true;
}

void TVelloraVect::TextEditorChange() {
    const int32_t h = editorHandle_;
    if (h < 0 || !IsLiveHandle(h)) return;
    TVLVObjectRecord& r = *heap_[size_t(h)];
    if (!r.TextAutoSize) return;
    // The box grows with the text, one "M" ahead of it, so the next
    // character always has room before the repaint catches up.
    TVLEdit* e = textEditor_.get();
    const int w = e->TextPixelWidth(e->TextW());
    const int m = e->TextPixelWidth(u"M");
    e->SetWidth(w);
    r.X2 = Saturated(int64_t(r.X1) + Trunc64((double(w) + m) / (ZoomX() / 100.0)));
    Update();
}

void TVelloraVect::TextEditorKeyDown(uint16_t& Key, TShiftState Shift) {
    if (OnTextKeyDown) OnTextKeyDown(textEditor_.get(), Key, Shift);
    if (Key == VK_RETURN) {
        Key = 0;
        EndInteraction();
        DoVectorialChanged();
    } else if (Key == VK_ESCAPE) {
        Key = 0;
        // Esc gives the object back the text it had when the edit opened.
        textEditor_->SetTextW(textBeforeEdit_);
        EndInteraction();
    }
}

void TVelloraVect::MemoEditorKeyDown(uint16_t& Key, TShiftState Shift) {
    if (OnTextKeyDown) OnTextKeyDown(memoEditor_.get(), Key, Shift);
    if (Key == VK_ESCAPE) {
        Key = 0;
        EndInteraction();
    }
}

void TVelloraVect::DeactivateTextEdit(bool Closing) {
    const bool textOpen = textEditor_ && textEditor_->Visible();
    const bool memoOpen = memoEditor_ && memoEditor_->Visible();
    if (!textOpen && !memoOpen) return;
    const int32_t h = editorHandle_;
    editorHandle_ = -1;
    TVLVObjectRecord* r = h >= 0 && IsLiveHandle(h) ? heap_[size_t(h)].get() : nullptr;

    if (textOpen) {
        TVLEdit* e = textEditor_.get();
        e->OnKeyDown = nullptr;
        e->OnChange = nullptr;
        if (r) {
            r->Text = e->TextW();
            if (!Closing && r->TextAutoSize)
                r->X2 = Saturated(int64_t(r->X1) +
                                  Trunc64(e->TextPixelWidth(e->TextW()) / (ZoomX() / 100.0)));
        }
        e->Hide();
    }
    if (memoOpen) {
        TVLTextControl* m = memoEditor_.get();
        m->OnKeyDown = nullptr;
        m->CompactFormats();
        if (r) {
            if (!Closing) KeepMemoGrowth(*r, ZoomY() / 100.0);
            r->Text = std::move(m->Text);
            r->MemoCharFormats = std::move(m->CharFormats);
            r->MemoCharFormatIndex = std::move(m->CharFormatIndex);
        }
        m->Text.clear();
        m->CharFormats.clear();
        m->CharFormatIndex.clear();
        m->Prepare();
        m->Hide();
    }
    // Events are not raised from the destructor: the program's handlers may
    // reach parts of it that are already gone.
    if (Closing) return;
    if (OnDeactivateTextEdit) OnDeactivateTextEdit(this);
    if (CanFocus()) SetFocus();
    DoVectorialChanged();
}

void TVelloraVect::StoreEditedText() {
    const int32_t h = editorHandle_;
    if (h < 0 || !IsLiveHandle(h)) return;
    TVLVObjectRecord& r = *heap_[size_t(h)];
    if (r.Kind == vlkText && textEditor_->Visible()) {
        r.Text = textEditor_->TextW();
    } else if (r.Kind == vlkMemo && memoEditor_->Visible()) {
        TVLTextControl* m = memoEditor_.get();
        m->CompactFormats();
        r.Text = m->Text;
        r.MemoCharFormats = m->CharFormats;
        r.MemoCharFormatIndex = m->CharFormatIndex;
    }
}

void TVelloraVect::Update() {
    TVelloraView::Update();
    if (editorHandle_ >= 0) PlaceTextEditor();
}

void TVelloraVect::DoViewChange(int Change) {
    TVelloraView::DoViewChange(Change);
    if (editorHandle_ >= 0) PlaceTextEditor();
}

void TVelloraVect::DoEnter() {
    TVelloraView::DoEnter();
    if (editorHandle_ < 0) return;
    TWinControl* editor = textEditor_ && textEditor_->Visible()
                              ? static_cast<TWinControl*>(textEditor_.get())
                          : memoEditor_ && memoEditor_->Visible() ? memoEditor_.get()
                                                                  : nullptr;
    if (editor && editor->CanFocus()) editor->SetFocus();
}
