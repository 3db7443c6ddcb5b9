// The mask's display operations on a framework canvas.
#include "bitmap/vlmask.h"
#include "platform/forms/graphics.h"

// Adapts the plot form to a canvas. With no canvas it returns before windowRect is written, so the
// caller's rectangle keeps its old value.
void TVLMask::DrawOutline(TCanvas* canvas, const TRect& dest, const TRect& src, TColor color1,
                          TColor color2, int phase, TRect& windowRect) {
    if (canvas == nullptr) return;
    canvas->Pen()->SetStyle(psSolid);
    canvas->Pen()->SetMode(pmCopy);
    DrawOutline([canvas](int x, int y, TColor c) { canvas->SetPixel(x, y, c); }, dest, src, color1,
                color2, phase, windowRect);
}

void TVLMask::DrawInverted(TCanvas* canvas, const TRect& dest, const TRect& src) {
    const int dw = dest.Width(), dh = dest.Height(), sw = src.Width(), sh = src.Height();
    if (canvas == nullptr || BitsPerPixel_ != 1 || IsEmpty() || dw <= 0 || dh <= 0 || sw <= 0 ||
        sh <= 0 || Width_ == 0 || Height_ == 0)
        return;
    TGdiDC* dc = canvas->Handle();
    if (dc == nullptr) return;
    DrawHeader_.Width = Width_;
    DrawHeader_.Height = Height_;
    TBitmapInfo info;
    info.Width = DrawHeader_.Width;
    info.Height = DrawHeader_.Height; // positive: bottom-up rows, as stored
    info.BitCount = 1;
    for (const auto& c : DrawHeader_.Colors) {
        TRGBQuad q;
        q.rgbBlue = c[0];
        q.rgbGreen = c[1];
        q.rgbRed = c[2];
        info.Colors.push_back(q);
    }
    // Bottom-up rows: the source rectangle's first row counts from the bottom.
    dc->StretchDIBits(dest.Left, dest.Top, dw, dh, src.Left, Height_ - sh - src.Top, sw, sh, Bits(),
                      info, SRCINVERT);
}
