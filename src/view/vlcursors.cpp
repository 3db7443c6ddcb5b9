/*
 * Draws the view's cursors as ARGB images and enters them in the screen's cursor table. A table
 * pairs each cursor id with a resource name, and the name alone selects the drawing, so ids that
 * share a name share an image. Strokes are collected by a small painter, which gives its image
 * away as the last step of a drawing. Registration runs in two stages: names that do not load as a
 * resource yet are drawn and registered, then each id is assigned the loaded cursor of its name.
 */
#include "view/vlcursors.h"

#include <cmath>
#include <cstdlib>

#include "platform/forms/forms.h"

namespace {

constexpr int kSize = 32;
// The top byte is alpha: both colours are opaque, while the 0 that fills a new image is fully
// transparent.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;

// A small painter over a 32 x 32 ARGB image: every stroke is drawn black
// over a one-pixel white halo so the cursor reads on any background.
class Painter {
  public:
    Painter() {
        img_.Width = img_.Height = kSize;
        img_.Pixels.assign(kSize * kSize, 0);
    }
    void Hot(int x, int y) {
        img_.HotX = x;
        img_.HotY = y;
    }
    void Line(int x0, int y0, int x1, int y1) {
        Walk(x0, y0, x1, y1, [&](int x, int y) { Halo(x, y); });
        Walk(x0, y0, x1, y1, [&](int x, int y) { Set(x, y, kBlack); });
    }
    // Samples the circle every 3 degrees and plots single points, without joining them. At radius
    // 8 neighbouring samples lie about 0.42 pixel apart, so the ring closes; from a radius of
    // about 20 gaps would appear.
    void Circle(int cx, int cy, int r) {
        for (int pass = 0; pass < 2; ++pass)
            for (int a = 0; a < 360; a += 3) {
                const double t = a * M_PI / 180.0;
                const int x = cx + int(std::lround(r * std::cos(t)));
                const int y = cy + int(std::lround(r * std::sin(t)));
                if (pass == 0)
                    Halo(x, y);
                else
                    Set(x, y, kBlack);
            }
    }
    // The corners bound the white inside and the black frame lies one pixel further out: Box(6,
    // 14, 22, 24) blackens columns 5..23 and rows 13..25 before whitening the inside. It
    // overwrites earlier strokes, so a box comes before the lines that touch it.
    void Box(int x0, int y0, int x1, int y1) {
        for (int y = y0 - 1; y <= y1 + 1; ++y)
            for (int x = x0 - 1; x <= x1 + 1; ++x) Set(x, y, kBlack);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, kWhite);
    }
    void Arrow(int x0, int y0, int x1, int y1) {
        Line(x0, y0, x1, y1);
        // Each head stroke runs 5 pixels back from the tip, 2.5 * 0.3 = 0.75 radians to either
        // side of the shaft. Arrow(15, 15, 27, 15) has angle 0 and gets strokes from (27, 15) to
        // (23, 12) and (23, 18).
        const double a = std::atan2(double(y1 - y0), double(x1 - x0));
        for (double d : {2.5, -2.5}) {
            const int hx = x1 - int(std::lround(5 * std::cos(a + d * 0.3)));
            const int hy = y1 - int(std::lround(5 * std::sin(a + d * 0.3)));
            Line(x1, y1, hx, hy);
        }
    }
    // Moves the pixels out, so nothing may be drawn with this painter afterwards.
    TVLCursorImage Take() { return std::move(img_); }

  private:
    template <typename F>
    static void Walk(int x0, int y0, int x1, int y1, F f) {
        // Bresenham's walk with both end points included; a line of zero length calls f once. dy
        // is kept negative so that one error term serves both axes: (0, 0) to (2, 1) visits (0,
        // 0), (1, 1) and (2, 1).
        int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
        int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            f(x0, y0);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }
    // Whitens the 3 x 3 block around a pixel but leaves black pixels alone; otherwise the halo of
    // a later stroke would cut through the strokes it crosses.
    void Halo(int x, int y) {
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i)
                if (Get(x + i, y + j) != kBlack) Set(x + i, y + j, kWhite);
    }
    uint32_t Get(int x, int y) const {
        return (x < 0 || y < 0 || x >= kSize || y >= kSize) ? 0
                                                            : img_.Pixels[size_t(y * kSize + x)];
    }
    void Set(int x, int y, uint32_t c) {
        // Points off the image are dropped, so halos and shapes may run over the edge.
        if (x < 0 || y < 0 || x >= kSize || y >= kSize) return;
        img_.Pixels[size_t(y * kSize + x)] = c;
    }
    TVLCursorImage img_;
};

// With gap 0 the arms meet in the hot spot. With gap 2 they end at 13 and 17, and their halos
// leave just the pixel (15, 15) transparent.
void Cross(Painter& p, int gap) {
    p.Line(15, 3, 15, 15 - gap);
    p.Line(15, 15 + gap, 15, 27);
    p.Line(3, 15, 15 - gap, 15);
    p.Line(15 + gap, 15, 27, 15);
    p.Hot(15, 15);
}

void Sign(Painter& p, bool plus) {
    p.Line(22, 26, 28, 26);
    if (plus) p.Line(25, 23, 25, 29);
}

struct Entry {
    int Id;
    const char* Name;
};

// The table of ids and resource names. 1796 shares its image with 1795, and
// 1806 with 1805, as their names say.
constexpr Entry kEntries[] = {
    {1778, "ZOOMMENO"}, {1779, "ZOOMPIU"}, {1780, "CROCE"},   {1781, "GOMMA"},   {1782, "MANO"},
    {1783, "PENNA"},    {1784, "CROCE1"},  {1785, "CROCE3"},  {1786, "MOVE2"},   {1787, "MOVEY"},
    {1788, "MOVE1"},    {1789, "MOVEX"},   {1790, "MOVE"},    {1791, "CROCE3+"}, {1792, "CROCE3-"},
    {1793, "CROCE2"},   {1794, "CROCE2+"}, {1795, "CROCE2-"}, {1796, "CROCE2-"}, {1797, "1795"},
    {1798, "1796"},     {1799, "1797"},    {1800, "1798"},    {1801, "1799"},    {1802, "1800"},
    {1803, "1801"},     {1804, "1802"},    {1805, "1803"},    {1806, "1803"},    {1807, "1805"},
    {1808, "1806"},     {1809, "1807"},    {1810, "1808"},    {1811, "ROT1"},    {1812, "ROT2"},
    {1813, "ROT3"},     {1814, "ROT4"},
};

} // namespace

std::string VLViewCursorResourceName(int Id) {
    for (const Entry& e : kEntries)
        if (e.Id == Id) return e.Name;
    return {};
}

TVLCursorImage VLMakeViewCursorImage(const std::string& n) {
    Painter p;
    if (n == "ZOOMPIU" || n == "ZOOMMENO") {
        p.Circle(12, 12, 8);
        p.Line(18, 18, 27, 27);
        p.Line(8, 12, 16, 12);
        if (n == "ZOOMPIU") p.Line(12, 8, 12, 16);
        p.Hot(12, 12);
    } else if (n == "GOMMA") {
        p.Box(6, 14, 22, 24);
        p.Hot(6, 24);
    } else if (n == "MANO") {
        p.Box(9, 10, 22, 24);
        // Three fingers, at x = 10, 14 and 18, which run down into the frame of the palm.
        for (int x = 10; x <= 21; x += 4) p.Line(x, 4, x, 10);
        p.Hot(15, 15);
    } else if (n == "PENNA") {
        p.Line(2, 29, 24, 7);
        p.Line(5, 29, 26, 8);
        p.Hot(2, 29);
    } else if (n == "MOVEX") {
        p.Arrow(15, 15, 3, 15);
        p.Arrow(15, 15, 27, 15);
        p.Hot(15, 15);
    } else if (n == "MOVEY") {
        p.Arrow(15, 15, 15, 3);
        p.Arrow(15, 15, 15, 27);
        p.Hot(15, 15);
    } else if (n == "MOVE1") {
        p.Arrow(15, 15, 25, 5);
        p.Arrow(15, 15, 5, 25);
        p.Hot(15, 15);
    } else if (n == "MOVE2") {
        p.Arrow(15, 15, 5, 5);
        p.Arrow(15, 15, 25, 25);
        p.Hot(15, 15);
    } else if (n == "MOVE") {
        p.Arrow(15, 15, 3, 15);
        p.Arrow(15, 15, 27, 15);
        p.Arrow(15, 15, 15, 3);
        p.Arrow(15, 15, 15, 27);
        p.Hot(15, 15);
    } else if (n.rfind("ROT", 0) == 0) {
        // A quarter arc with an arrow head, turned by quadrant.
        const int q = n.back() - '1';
        // The sign pair picks the quadrant around (15, 15): ROT1 gives (-1, -1), ROT2 (1, -1),
        // ROT3 (1, 1) and ROT4 (-1, 1).
        const int sx = (q == 1 || q == 2) ? 1 : -1, sy = (q >= 2) ? 1 : -1;
        for (int a = 0; a < 90; a += 6) {
            const double t0 = a * M_PI / 180.0, t1 = (a + 6) * M_PI / 180.0;
            p.Line(15 + sx * int(std::lround(10 * std::cos(t0))),
                   15 + sy * int(std::lround(10 * std::sin(t0))),
                   15 + sx * int(std::lround(10 * std::cos(t1))),
                   15 + sy * int(std::lround(10 * std::sin(t1))));
        }
        // The arc's 0 degree end is (15 + sx * 10, 15), and the arrow head sits there: for ROT2 it
        // runs from (25, 11) to (25, 15).
        p.Arrow(15 + sx * 10, 15 + sy * 4, 15 + sx * 10, 15);
        p.Hot(15, 15);
    } else {
        // Every other name is a cross: CROCE* and the numbered ones, with a
        // plus or minus mark for the "+" and "-" forms.
        const int gap = (n == "CROCE3" || n == "CROCE3+" || n == "CROCE3-") ? 2 : 0;
        Cross(p, gap);
        if (!n.empty() && n.back() == '+') Sign(p, true);
        if (!n.empty() && n.back() == '-') Sign(p, false);
    }
    return p.Take();
}

void VLRegisterViewCursors() {
    static bool registered = false;
    if (!registered) {
        // The flag limits the drawing to the first call. A name that already loads keeps the image
        // it has.
        registered = true;
        for (const Entry& e : kEntries)
            if (!LoadCursorResource(e.Name))
                RegisterCursorResource(e.Name, VLMakeViewCursorImage(e.Name));
    }
    // Runs on each call, so calling again fills these table entries anew.
    for (const Entry& e : kEntries) Screen->SetCursors(e.Id, LoadCursorResource(e.Name));
}
