// TVLTextControl: the memo editor. A small rich-text control whose every
// character carries one of a shared list of character formats, laid out with
// word wrap, margins, line spacing and four paragraph alignments.
//
// Invariants:
// - Text.size() is the text length; CharFormatIndex has one entry per
//   character, each a valid index into CharFormats (after Prepare).
// - Each format record's RefCount is the number of characters using it;
//   records with a count of 0 stay until CompactFormats.
// - 0 <= CaretIndex <= TextLength(); the selection is SelStart <= i < SelEnd
//   and is empty when SelStart >= SelEnd.
// - Layout results (per-character size, x and line top) are valid from 0 up
//   to the first invalidated index; every edit invalidates from the first
//   changed character.
//
// The same LayoutAndDraw draws memo objects of the vector layer through a
// windowless control (VLDrawMemo below).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/color.h"
#include "common/geometry.h"
#include "platform/forms/controls.h"
#include "platform/forms/graphics.h"
#include "textedit/vlcharformat.h"

class TVLCanvas;
class TGdiFont;

// The registered clipboard format of memo text with its formats.
unsigned VLTextMemoClipboardFormat();

class TVLTextControl : public TCustomControl {
public:
    explicit TVLTextControl(TComponent* AOwner);
    ~TVLTextControl() override;

    // --- content (handed over by the layer while editing) ---
    std::u16string Text;
    std::vector<int32_t> CharFormatIndex;
    std::vector<TVLCharFormat> CharFormats;
    TVLCharFormat CurrentFormat;

    int CaretIndex = 0;
    int SelStart = 0;
    int SelEnd = 0;
    TPoint MouseAnchor;
    bool InsertMode = true;
    int MaxLength = 0;

    // The control's own font is the memo font (Prepare and UniformFormat read it).
    TFont* Font() { return TControl::Font(); }
    TBrush* CharBrush() { return charBrush_.get(); }
    TBrush* FillBrush() { return fillBrush_.get(); }
    TPen* BorderPen() { return borderPen_.get(); }
    uint8_t DefaultAlignment = 0;
    bool UniformFormat = false;
    // Text and character backgrounds in the canvas's font and brush colours
    // instead of the per-character ones (the coverage pass of a memo).
    bool SingleColour = false;
    bool AutoHeight = false;
    int LineSpacing = 0;
    int FixedLineHeight = 0;
    double Margins[4] = {0, 0, 0, 0}; // left, top, right, bottom in per cent
    double ZoomFactor = 1.0;
    TBitmap* BackgroundBitmap = nullptr; // not owned
    bool CollectWrappedText = false;
    std::u16string WrappedText;
    TNotifyEvent OnCursorMoved;

    // Caret geometry in client pixels, from the last layout.
    int CaretX = 0, CaretY = 0, CaretHeight = 0;

    int TextLength() const { return static_cast<int>(Text.size()); }
    bool HasSelection() const { return SelStart < SelEnd; }

    void Prepare();
    void CompactFormats();
    void LayoutAndDraw(TVLCanvas* canvas, int left, int top, int width, int height);
    // Invalidates every layout result and the window.
    void Update() override;

    // --- editing ---
    void InsertChar(char16_t c);
    void DeleteChar(int i);
    void DeleteSelection();
    void Copy();
    void Paste();
    void SetAlignment(uint8_t a);
    void ApplyFont(TFont* font);
    void SetBackColor(TColor c);
    void ToggleStyle(int bit);
    void GrowFont();
    void ShrinkFont();

    // The caret moves of the keys (the selection rule of Shift moves applied).
    void MoveCaret(int newIndex, bool shift);
    int WordLeft(int from) const;
    int WordRight(int from) const;
    int LineStart(int from) const;
    int LineEnd(int from) const;
    int LineUp() const;
    int LineDown() const;
    int IndexAtPoint(int x, int y) const;

    // Laid-out position of a character (x, line top); -1 before layout.
    int CharX(int i) const { return i >= 0 && i < TextLength() ? cache_[size_t(i)].x : -1; }
    int CharTop(int i) const { return i >= 0 && i < TextLength() ? cache_[size_t(i)].top : -1; }

    // --- framework handling (public so the layer can forward keys) ---
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void KeyPress(char& Key) override;
    // Typed characters arrive here as UTF-16 units and are stored as they
    // are; KeyPress converts a code-page byte to its UTF-16 character first.
    void KeyPressW(char16_t& Key) override;
    // Answers the system's cut, copy and paste messages as their shortcuts.
    void WndProc(TMessage& Message) override;

protected:
    void Paint() override;
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void DblClick() override;
    void DoExit() override;
    int GetDlgCode() const override;

private:
    struct CharInfo {
        int w = 0, h = 0, asc = 0, desc = 0;
        int x = -1, top = -1;
        bool measured = false;
    };
    struct Line {
        int start = 0, end = 0; // characters start..end-1
        int top = 0, height = 0, ascent = 0, descent = 0;
        int offset = 0;
    };

    void Invalidate(int from);
    // Inserts one typed character (codes below 32 and 127 are not text).
    void TypeChar(char16_t c);
    // Lays the text out again (without drawing) when an edit left any
    // character without a position, so caret moves see current lines.
    void EnsureLayout();
    void GiveFormat(int i, const TVLCharFormat& f);
    void ReleaseFormat(int i);
    const TVLCharFormat& FormatOf(int i) const;
    TVLCharFormat FormatFromFont() const;
    std::shared_ptr<TGdiFont> FontFor(const TVLCharFormat& f, double zoom) const;
    void Measure(int i);
    void UpdateCurrentFormatFromCaret();
    void ApplyToSelection(const std::function<void(TVLCharFormat&)>& change);
    void PrepareBackground();

    std::unique_ptr<TFont> font_;
    std::unique_ptr<TBrush> charBrush_;
    std::unique_ptr<TBrush> fillBrush_;
    std::unique_ptr<TPen> borderPen_;
    std::vector<CharInfo> cache_;
    std::unique_ptr<TBitmap> offscreen_;
    mutable std::vector<std::pair<std::string, std::shared_ptr<TGdiFont>>> fonts_;
    int lastWidth_ = 0, lastHeight_ = 0; // the box of the last layout, at 100 %
    // The format every character is drawn with under UniformFormat, taken from
    // Font and CharBrush once per layout rather than once per character.
    TVLCharFormat uniform_;
};

// What the vector layer hands over to draw one memo object.
struct TVLMemoDrawArgs {
    std::u16string* Text = nullptr;              // shared with the object, may be updated
    std::vector<TVLCharFormat>* Formats = nullptr;
    std::vector<int32_t>* FormatIndex = nullptr;
    double Zoom = 1.0;
    double Margins[4] = {0, 0, 0, 0};
    std::string FontName;
    int FontHeight = 0;
    uint8_t FontStyle = 0;   // bit 0 bold, 1 italic, 2 underline, 3 strike-out
    TColor FontColor = clBlack;
    TColor BackColor = clWhite;
    TBrushStyle BackStyle = bsClear;
    uint8_t Alignment = 0;
    TColor FillColor = clWhite;
    TBrushStyle FillStyle = bsClear;
    bool DrawingAlpha = false;
    bool SingleFont = true;
    bool AutoSize = false;
    int LineSpacing = 0;
    TColor BorderColor = clBlack;
    TPenStyle BorderStyle = psClear;
    int LineHeight = 0;
    bool BeingCreated = false;
    int X = 0, Y = 0;          // target top-left
    int Width = 0, Height = 0; // in image units
};

// Lays out and paints a memo on the canvas through a windowless control, and
// gives back the (possibly re-merged) formats and indexes. Returns the
// plain laid-out text.
std::u16string VLDrawMemo(TVLCanvas* canvas, TVLMemoDrawArgs& args);
