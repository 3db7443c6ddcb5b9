// Small helpers for the device-context tests: tiny surfaces, pixel readers
// and an ASCII picture of a region, so a failing pixel test shows the shape.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/vl_exception.h"
#include "platform/gdi/gdi.h"

struct TTestSurface {
    std::unique_ptr<TGdiDib> dib;
    std::unique_ptr<TGdiDC> dc;

    TTestSurface(int w, int h, int bpp = 24, TColor fill = clWhite) {
        dib = TGdiDib::Create(w, h, bpp);
        dc = std::make_unique<TGdiDC>(dib.get());
        TLogBrush b;
        b.Color = fill;
        dc->FillRect({0, 0, w, h}, b);
    }
    TColor At(int x, int y) const { return dib->PixelColor(x, y); }
    // One character per pixel: '#' where the pixel equals `ink`, '.' where it
    // equals `paper`, '?' otherwise; rows separated by '|'.
    std::string Picture(const TRect& r, TColor ink, TColor paper = clWhite) const {
        std::string s;
        for (int y = r.Top; y < r.Bottom; ++y) {
            if (y > r.Top) s += '|';
            for (int x = r.Left; x < r.Right; ++x) {
                TColor c = At(x, y);
                s += c == ink ? '#' : c == paper ? '.' : '?';
            }
        }
        return s;
    }
    int Count(TColor c) const {
        int n = 0;
        for (int y = 0; y < dib->Height(); ++y)
            for (int x = 0; x < dib->Width(); ++x) n += At(x, y) == c;
        return n;
    }
};

inline TLogBrush SolidBrush(TColor c) {
    TLogBrush b;
    b.Color = c;
    return b;
}
inline TLogBrush ClearBrush() {
    TLogBrush b;
    b.Style = BS_NULL;
    return b;
}
inline TLogPen MakePen(int style, int width, TColor c) {
    TLogPen p;
    p.Style = style;
    p.Width = width;
    p.Color = c;
    return p;
}
