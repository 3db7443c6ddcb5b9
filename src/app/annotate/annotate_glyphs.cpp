// The tool bar's pictures: 16 x 16 line drawings made at start-up, so the
// program carries no image files. The bottom-left pixel keeps the
// background colour, which the tool-bar buttons draw transparent.
#include "app/annotate/annotate_glyphs.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "platform/forms/graphics.h"

namespace {

constexpr TColor kGlyphBackground = clFuchsia;

std::vector<TPoint> EllipsePoints(double cx, double cy, double rx, double ry, double from,
                                  double to, int steps) {
    std::vector<TPoint> p;
    for (int i = 0; i <= steps; ++i) {
        const double a = from + (to - from) * i / steps;
        p.emplace_back(int(std::lround(cx + rx * std::cos(a))), int(std::lround(cy + ry * std::sin(a))));
    }
    return p;
}

void Dotted(TCanvas& c, const std::vector<TPoint>& pts) {
    // Every other pixel along the outline, as a selection is shown.
    int n = 0;
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const TPoint a = pts[i], b = pts[i + 1];
        const int steps = std::max(std::abs(b.X - a.X), std::abs(b.Y - a.Y));
        for (int s = 0; s < steps; ++s, ++n)
            if (n % 3 != 2)
                c.SetPixel(a.X + (b.X - a.X) * s / std::max(steps, 1),
                           a.Y + (b.Y - a.Y) * s / std::max(steps, 1), clBlack);
    }
}

} // namespace

TColor AnnotateGlyphBackground() {
    return kGlyphBackground;
}

void DrawAnnotateGlyph(TBitmap& Glyph, char Key) {
    Glyph.SetPixelFormat(pf24bit);
    Glyph.SetSize(kAnnotateGlyphSize, kAnnotateGlyphSize);
    TCanvas& c = *Glyph.Canvas();
    c.Brush()->SetColor(kGlyphBackground);
    c.Brush()->SetStyle(bsSolid);
    c.FillRect(TRect(0, 0, kAnnotateGlyphSize, kAnnotateGlyphSize));
    c.Pen()->SetColor(clBlack);
    c.Pen()->SetWidth(1);
    c.Pen()->SetStyle(psSolid);
    c.Brush()->SetStyle(bsClear);
    constexpr double pi = std::numbers::pi;
    switch (Key) {
    case 'V': // the arrow pointer
        c.Brush()->SetColor(clWhite);
        c.Polygon(std::vector<TPoint>{{4, 1}, {4, 13}, {7, 10}, {10, 14}, {12, 13}, {9, 9}, {13, 9}});
        break;
    case 'T':
        c.Brush()->SetColor(clBlack);
        c.FillRect(TRect(3, 2, 13, 4));
        c.FillRect(TRect(7, 2, 9, 14));
        break;
    case 'M': // a page of lines
        c.Brush()->SetColor(clWhite);
        c.Rectangle(2, 1, 14, 15);
        for (int y = 4; y <= 11; y += 3) {
            c.MoveTo(4, y);
            c.LineTo(12, y);
        }
        break;
    case 'L':
        c.Pen()->SetWidth(2);
        c.MoveTo(2, 13);
        c.LineTo(13, 2);
        break;
    case 'B':
        c.Pen()->SetColor(clRed);
        c.Rectangle(2, 3, 14, 13);
        break;
    case 'E':
        c.Pen()->SetColor(clRed);
        c.Ellipse(1, 3, 15, 13);
        break;
    case 'C':
        c.Pen()->SetColor(clRed);
        c.Polyline(EllipsePoints(8, 11, 6, 7, pi, 2 * pi, 12));
        break;
    case 'R': // a rule with ticks
        c.MoveTo(1, 10);
        c.LineTo(15, 10);
        for (int x = 2; x <= 14; x += 3) {
            c.MoveTo(x, 10);
            c.LineTo(x, x % 2 ? 6 : 8);
        }
        break;
    case 'N': // a line with its label
        c.MoveTo(1, 14);
        c.LineTo(9, 6);
        c.Brush()->SetColor(clYellow);
        c.Rectangle(7, 1, 15, 7);
        break;
    case 'P':
        c.Pen()->SetColor(clRed);
        c.Polyline(std::vector<TPoint>{{1, 12}, {5, 3}, {9, 11}, {14, 2}});
        break;
    case 'A': // two arms and the arc between them
        c.Polyline(std::vector<TPoint>{{14, 2}, {2, 13}, {15, 13}});
        c.Polyline(EllipsePoints(2, 13, 7, 7, -0.75, 0, 4));
        break;
    case 'D': // a measured distance between two arrow heads
        c.MoveTo(1, 8);
        c.LineTo(15, 8);
        c.Polyline(std::vector<TPoint>{{4, 5}, {1, 8}, {4, 11}});
        c.Polyline(std::vector<TPoint>{{11, 5}, {14, 8}, {11, 11}});
        break;
    case 'K': // an open polygon with its length mark
        c.Pen()->SetColor(clBlue);
        c.Polyline(std::vector<TPoint>{{1, 13}, {5, 4}, {10, 10}, {14, 2}});
        c.Pen()->SetColor(clBlack);
        c.MoveTo(1, 15);
        c.LineTo(15, 15);
        break;
    case 'Q': // a hatched area
        c.Brush()->SetColor(clBlue);
        c.Brush()->SetStyle(bsBDiagonal);
        c.Polygon(std::vector<TPoint>{{2, 13}, {4, 2}, {13, 4}, {14, 13}});
        break;
    case 'S':
        Dotted(c, {{2, 3}, {13, 3}, {13, 12}, {2, 12}, {2, 3}});
        break;
    case 'O':
        Dotted(c, EllipsePoints(8, 8, 6, 5, 0, 2 * pi, 24));
        break;
    case 'F': // a free-hand loop
        Dotted(c, {{3, 10}, {2, 5}, {6, 2}, {11, 3}, {14, 7}, {11, 12}, {7, 11}, {5, 14}});
        break;
    case 'W': // the wand and its spark
        c.Pen()->SetWidth(2);
        c.MoveTo(2, 14);
        c.LineTo(9, 7);
        c.Pen()->SetWidth(1);
        c.Pen()->SetColor(clRed);
        for (TPoint d : {TPoint(1, 0), TPoint(0, 1), TPoint(1, 1), TPoint(1, -1)}) {
            c.MoveTo(12 - 3 * d.X, 4 - 3 * d.Y);
            c.LineTo(12 + 3 * d.X + 1, 4 + 3 * d.Y);
        }
        break;
    case 'Z': // the magnifier
        c.Brush()->SetColor(clWhite);
        c.Ellipse(1, 1, 11, 11);
        c.Pen()->SetWidth(2);
        c.MoveTo(10, 10);
        c.LineTo(14, 14);
        break;
    default:
        break;
    }
    // The transparent colour is read from the bottom-left pixel.
    Glyph.Canvas()->SetPixel(0, kAnnotateGlyphSize - 1, kGlyphBackground);
}
