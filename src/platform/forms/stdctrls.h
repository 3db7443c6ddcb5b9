// The standard controls: TLabel, TListBox and TEdit.
#pragma once

#include <string>

#include "platform/forms/controls.h"

enum TAlignment { taLeftJustify = 0, taRightJustify, taCenter };

// A caption drawn in the control's font on its parent's background (or its
// own Color when not Transparent). AutoSize (default true) sizes the label to
// its text.
class TLabel : public TGraphicControl {
  public:
    explicit TLabel(TComponent* AOwner);
    ~TLabel() override;

    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool v);
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool v);
    TAlignment Alignment() const { return alignment_; }
    void SetAlignment(TAlignment a);
    void SetText(const std::string& s) override;

  protected:
    void Paint() override;
    void FontChanged() override;

  private:
    void AdjustSize();
    bool autoSize_ = true;
    bool transparent_ = false;
    TAlignment alignment_ = taLeftJustify;
};

// A single-selection list of 8-bit strings with a fixed ItemHeight.
// Mouse: a press selects the item under it (and, with dmAutomatic, starts a
// drag once the mouse has moved past the drag threshold); keys: Up, Down,
// PageUp, PageDown, Home, End move the selection. A vertical scroll bar
// appears when the items do not fit.
class TListBox : public TWinControl {
  public:
    explicit TListBox(TComponent* AOwner);
    ~TListBox() override;

    TStrings* Items() { return &items_; }
    const TStrings* Items() const { return &items_; }
    // -1: nothing selected.
    int ItemIndex() const { return itemIndex_; }
    void SetItemIndex(int index);
    int ItemHeight() const { return itemHeight_; }
    void SetItemHeight(int h);
    int TopIndex() const { return topIndex_; }
    void SetTopIndex(int index);
    // The item at a client point, -1 for none; with Existing false, the
    // position past the last item gives Count.
    int ItemAtPos(TPoint pos, bool Existing) const;
    TRect ItemRect(int index) const;

    TNotifyEvent OnChange; // selection changed by the user

    void WndProc(TMessage& Message) override;

  protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    int GetDlgCode() const override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }
    void PaintControl(TCanvas& canvas, const TRect& clientPaintRect) override;
    void Resize() override;
    bool DoMouseWheel(TShiftState Shift, int WheelDelta, TPoint MousePos) override;
    void DoEnter() override;
    void DoExit() override;

  private:
    void ItemsChanged();
    void UpdateScrollBar();
    int VisibleItemCount() const;
    void SelectByUser(int index);
    void MakeVisible(int index);

    TStrings items_;
    int itemIndex_ = -1;
    int itemHeight_ = 13;
    int topIndex_ = 0;
};

// A single-line text field: caret, selection by mouse and Shift+keys,
// clipboard (Ctrl+C/X/V, Ctrl+Insert, Shift+Insert/Delete), one-step undo
// (Ctrl+Z), border (Ctl3D sunken edge or flat 1-pixel frame) and AutoSize to
// the font's height.
//
// The text is kept in UTF-16 (TextW); typed characters arrive as UTF-16
// units and the clipboard is read and written as Unicode text, so every
// character survives. Text() is the 8-bit view of it in the system code page
// (characters the code page lacks read as '?' there). Positions (SelStart,
// CaretPos, MaxLength) count UTF-16 units; the caret never stops between the
// two halves of a surrogate pair.
class TEdit : public TWinControl {
  public:
    explicit TEdit(TComponent* AOwner);
    ~TEdit() override;

    void SetText(const std::string& s) override;
    const std::u16string& TextW() const { return wtext_; }
    void SetTextW(const std::u16string& s);
    bool AutoSize() const { return autoSize_; }
    void SetAutoSize(bool v);
    int MaxLength() const { return maxLength_; }
    void SetMaxLength(int v) { maxLength_ = v; }
    bool ReadOnly() const { return readOnly_; }
    void SetReadOnly(bool v) { readOnly_ = v; }

    int SelStart() const;
    void SetSelStart(int v);
    int SelLength() const;
    void SetSelLength(int v);
    std::string SelText() const;
    void SetSelText(const std::string& s);
    std::u16string SelTextW() const;
    void SetSelTextW(const std::u16string& s);
    void SelectAll();
    void ClearSelection();
    void CopyToClipboard();
    void CutToClipboard();
    void PasteFromClipboard();
    bool CanUndo() const { return hasUndo_; }
    void Undo();
    // Caret position (index between characters).
    int CaretPos() const { return caret_; }
    // Width in pixels of a text in the edit's font.
    int TextPixelWidth(const std::u16string& s) const;

    TNotifyEvent OnChange;

    void WndProc(TMessage& Message) override;

  protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void DblClick() override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPressW(char16_t& Key) override;
    int GetDlgCode() const override { return DLGC_WANTARROWS | DLGC_WANTCHARS; }
    void PaintControl(TCanvas& canvas, const TRect& clientPaintRect) override;
    void DoEnter() override;
    void DoExit() override;
    void FontChanged() override;

  private:
    void ReplaceSelection(const std::u16string& s, bool saveUndo);
    // Stores the text and its 8-bit view.
    void StoreText(const std::u16string& s);
    void MoveCaret(int pos, bool extend);
    // pos moved off the second half of a surrogate pair (towards `forward`).
    int Snap(int pos, bool forward) const;
    int CharAtX(int x) const;
    int TextX(int index) const;
    void UpdateCaret();
    void AdjustHeight();
    void ScrollToCaret();

    std::u16string wtext_;
    bool autoSize_ = true;
    int maxLength_ = 0;
    bool readOnly_ = false;
    int caret_ = 0;
    int anchor_ = 0;
    int scrollX_ = 0;
    bool selecting_ = false;
    bool hasUndo_ = false;
    std::u16string undoText_;
    int undoCaret_ = 0;
};
