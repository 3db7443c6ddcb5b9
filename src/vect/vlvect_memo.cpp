// Memo objects are drawn by the memo editor's layout engine: this file hands
// a memo record over to it and takes the re-laid-out text and formats back.

#include "common/codepage.h"
#include "textedit/vltextc.h"
#include "vect/vlvect.h"

// Sets the layer class's static painter hook to a lambda that captures nothing, so one function
// serves every layer: it gathers a record's settings into a TVLMemoDrawArgs and hands that to
// VLDrawMemo.
void VLVInstallMemoPainter() {
    // A painter that is already set is kept, which makes repeated calls harmless.
    if (TVelloraVect::MemoPainter) return;
    TVelloraVect::MemoPainter = [](TVLVObjectRecord& r, TVLCanvas* canvas, int x, int y, int width, int height,
                                   double zoomY, bool drawingAlpha, bool beingCreated) {
        if (!r.Text || r.Text->empty()) return;
        TVLMemoDrawArgs a;
        // Text, Formats and FormatIndex point into the record itself, not at copies, which is how
        // the engine's changes reach it; the record must stay in place until VLDrawMemo returns.
        a.Text = &*r.Text;
        a.Formats = &r.MemoCharFormats;
        a.FormatIndex = &r.MemoCharFormatIndex;
        a.Zoom = zoomY;
        a.Margins[0] = r.MemoMarginLeft;
        a.Margins[1] = r.MemoMarginTop;
        a.Margins[2] = r.MemoMarginRight;
        a.Margins[3] = r.MemoMarginBottom;
        if (r.Font) {
            a.FontName = WideToAnsi(r.Font->Face());
            a.FontHeight = r.Font->Height;
            // The style is a bit set: a weight of 700 or more gives 1, italic 2, underline 4,
            // strikeout 8, so a bold underlined font becomes 5.
            a.FontStyle = static_cast<uint8_t>((r.Font->Weight >= 700 ? 1 : 0) | (r.Font->Italic ? 2 : 0) |
                                               (r.Font->Underline ? 4 : 0) | (r.Font->StrikeOut ? 8 : 0));
        } else {
            a.FontName = "Arial";
            a.FontHeight = -13;
        }
        a.FontColor = r.PenColor;
        a.BackColor = r.BrushColor;
        a.BackStyle = static_cast<TBrushStyle>(r.MemoBackgroundStyle);
        a.Alignment = r.TextAlign;
        // BrushColor serves as both BackColor and FillColor; only the two styles,
        // MemoBackgroundStyle and BrushStyle, come from different fields.
        a.FillColor = r.BrushColor;
        a.FillStyle = static_cast<TBrushStyle>(r.BrushStyle);
        a.DrawingAlpha = drawingAlpha;
        a.SingleFont = r.MemoSingleFont;
        a.AutoSize = r.TextAutoSize;
        a.LineSpacing = r.MemoLineSpacing;
        a.BorderColor = r.MemoBorderColor;
        a.BorderStyle = static_cast<TPenStyle>(r.MemoBorderStyle);
        a.LineHeight = r.MemoLineHeight;
        a.BeingCreated = beingCreated;
        a.X = x;
        a.Y = y;
        a.Width = width;
        a.Height = height;
        VLDrawMemo(canvas, a);
    };
}
