// Text output and measurement on a device context.
//
// Layout is GDI's: characters are placed at integer advances (or the caller's
// dx array) along the baseline, with no kerning and no shaping. The reference
// point is aligned by the text-alignment flags in the text's own frame and the
// whole line turns about it by the font's escapement (counter-clockwise on
// screen). Anti-aliased glyphs blend the text colour by coverage on 24 and
// 32-bit surfaces; palettized surfaces take the text colour where coverage is
// at least half. Text ignores the mix mode, as GDI's does.
#include <algorithm>
#include <cmath>

#include "common/codepage.h"
#include "platform/gdi/gdi_fontimpl.h"
#include "platform/gdi/gdi_internal.h"

using namespace gdi_detail;

namespace {

constexpr double kPi = 3.14159265358979323846;

std::u32string CodePoints(std::u16string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000) {
            out.push_back(char32_t(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00)));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

const TGdiFontImpl& Impl(const TGdiDC& dc) {
    return static_cast<const TGdiFontImpl&>(*dc.Font());
}

// Fills the convex quadrilateral (device coordinates, pixel centres at +0.5)
// through the sink.
void FillQuad(const TSpanSink& sink, const double (&px)[4], const double (&py)[4],
              const TPaint& p) {
    double miny = *std::min_element(py, py + 4), maxy = *std::max_element(py, py + 4);
    TRect lim = sink.Bounds();
    int ya = std::max(int(std::max(std::floor(miny), -1e9)), lim.Top);
    int yb = std::min(int(std::min(std::ceil(maxy), 1e9)), lim.Bottom);
    for (int y = ya; y <= yb; ++y) {
        double cy = y + 0.5;
        double lo = 1e18, hi = -1e18;
        for (int i = 0; i < 4; ++i) {
            double ax = px[i], ay = py[i], bx = px[(i + 1) % 4], by = py[(i + 1) % 4];
            if ((cy < ay) == (cy < by)) continue;
            double x = ax + (cy - ay) / (by - ay) * (bx - ax);
            lo = std::min(lo, x);
            hi = std::max(hi, x);
        }
        if (lo > hi) continue;
        double xa = std::max(std::ceil(lo - 0.5), double(lim.Left));
        double xb = std::min(std::ceil(hi - 0.5), double(lim.Right));
        if (xa < xb) sink.Span(y, int(xa), int(xb), p);
    }
}

// Draws a glyph's coverage with its top-left pixel at device (gx, gy),
// mirrored when the world transform flips an axis.
void DrawCoverage(TGdiDib& dib, const TSpanSink& sink, const TGlyph& g, int gx, int gy,
                  TColor color, bool mono, bool mirrorX, bool mirrorY) {
    TColor rgb = ColorToRGB(color) & 0xFFFFFF;
    uint32_t val = dib.MapColor(color);
    int bpp = dib.BitsPerPixel();
    int tr = GetRValue(rgb), tg = GetGValue(rgb), tb = GetBValue(rgb);
    for (const TRect& c : sink.Clip()) {
        int y0 = std::max(gy, c.Top), y1 = std::min(gy + g.h, c.Bottom);
        int x0 = std::max(gx, c.Left), x1 = std::min(gx + g.w, c.Right);
        for (int y = y0; y < y1; ++y) {
            int gr = mirrorY ? g.h - 1 - (y - gy) : y - gy;
            const uint8_t* cov = g.coverage.data() + size_t(gr) * g.w;
            uint8_t* row = dib.Row(y);
            for (int x = x0; x < x1; ++x) {
                int a = cov[mirrorX ? g.w - 1 - (x - gx) : x - gx];
                if (a == 0) continue;
                if (bpp <= 8 || mono || a == 255) {
                    if (a >= 128) dib.SetRawPixel(x, y, val);
                    continue;
                }
                uint8_t* p = row + (bpp == 24 ? x * 3 : x * 4);
                p[0] = uint8_t((tb * a + p[0] * (255 - a) + 127) / 255);
                p[1] = uint8_t((tg * a + p[1] * (255 - a) + 127) / 255);
                p[2] = uint8_t((tr * a + p[2] * (255 - a) + 127) / 255);
            }
        }
    }
}

// Runs of a glyph rasterised straight from its outline (large glyphs).
struct TRunTarget {
    TGdiDib* dib;
    const std::vector<TRect>* clip;
    uint32_t val;
    int r, g, b;
    bool mono;
};

void BlendRun(int y, int x, int len, int a, void* user) {
    auto* t = static_cast<TRunTarget*>(user);
    if (a == 0) return;
    int bpp = t->dib->BitsPerPixel();
    for (const TRect& c : *t->clip) {
        if (y < c.Top || y >= c.Bottom) continue;
        int x0 = std::max(x, c.Left), x1 = std::min(x + len, c.Right);
        uint8_t* row = x0 < x1 ? t->dib->Row(y) : nullptr;
        for (int px = x0; px < x1; ++px) {
            if (bpp <= 8 || t->mono || a == 255) {
                if (a >= 128) t->dib->SetRawPixel(px, y, t->val);
                continue;
            }
            uint8_t* p = row + (bpp == 24 ? px * 3 : px * 4);
            p[0] = uint8_t((t->b * a + p[0] * (255 - a) + 127) / 255);
            p[1] = uint8_t((t->g * a + p[1] * (255 - a) + 127) / 255);
            p[2] = uint8_t((t->r * a + p[2] * (255 - a) + 127) / 255);
        }
    }
}

} // namespace

bool TGdiDC::GetTextMetricsW(TTextMetric& tm) const {
    tm = Font()->Metrics();
    return true;
}

bool TGdiDC::GetTextExtentPoint32W(std::u16string_view text, TSize& size) const {
    if (text.empty()) {
        size = {0, 0};
        return true;
    }
    const TGdiFontImpl& f = Impl(*this);
    int w = 0;
    {
        std::lock_guard<std::mutex> lock(FontMutex());
        for (char32_t c : CodePoints(text)) w += f.Glyph(c).advance;
    }
    size = {w, f.Metrics().tmHeight};
    return true;
}

bool TGdiDC::GetCharWidth32W(char32_t first, char32_t last, int* widths) const {
    if (!widths || last < first) return false;
    const TGdiFontImpl& f = Impl(*this);
    std::lock_guard<std::mutex> lock(FontMutex());
    for (char32_t c = first; c <= last; ++c) widths[c - first] = f.Glyph(c).advance;
    return true;
}

bool TGdiDC::GetGlyphMetrics(char32_t c, TGlyphMetrics& gm) const {
    gm = Font()->GlyphMetrics(c);
    return true;
}

bool TGdiDC::TextOutW(int x, int y, std::u16string_view text) {
    return ExtTextOutW(x, y, 0, nullptr, text, nullptr);
}

bool TGdiDC::TextOutA(int x, int y, std::string_view text) {
    return ExtTextOutW(x, y, 0, nullptr, AnsiToWide(text), nullptr);
}

bool TGdiDC::ExtTextOutW(int x, int y, unsigned options, const TRect* rect,
                         std::u16string_view text, const int* dx) {
    if (!surface_) return false;
    const TGdiFontImpl& f = Impl(*this);
    const TTextMetric& tm = f.Metrics();
    auto baseSink = TGdiDCAccess::Sink(*this);
    std::vector<TRect> clip = baseSink.Clip();
    TRect drect;
    if (rect) drect = TGdiDCAccess::Box(*this, rect->Left, rect->Top, rect->Right, rect->Bottom);
    if (rect && (options & ETO_OPAQUE)) {
        TPaint bg = TGdiDCAccess::SolidPaint(*this, bkColor_, 0xF0);
        for (int yy = drect.Top; yy < drect.Bottom; ++yy)
            baseSink.Span(yy, drect.Left, drect.Right, bg);
    }
    if (rect && (options & ETO_CLIPPED)) {
        std::vector<TRect> c2;
        for (const TRect& c : clip) {
            TRect t;
            if (IntersectRect(t, c, drect)) c2.push_back(t);
        }
        clip = std::move(c2);
    }
    TSpanSink sink(surface_, clip);
    std::u32string cps = CodePoints(text);

    // Advances and total width.
    std::vector<int> adv(cps.size());
    {
        std::lock_guard<std::mutex> lock(FontMutex());
        for (size_t i = 0; i < cps.size(); ++i) adv[i] = f.Glyph(cps[i]).advance;
    }
    if (dx) {
        // dx follows the UTF-16 units; a surrogate pair takes the sum of its two.
        size_t k = 0;
        for (size_t i = 0; i < cps.size(); ++i) {
            int a = dx[k++];
            if (cps[i] >= 0x10000 && k < text.size()) a += dx[k++];
            adv[i] = a;
        }
    }
    int width = 0;
    for (int a : adv) width += a;

    bool updateCP = (textAlign_ & TA_UPDATECP) != 0;
    TPoint ref = updateCP ? curPos_ : TPoint{x, y};
    unsigned h = textAlign_ & 6, v = textAlign_ & 24;
    int hx = h == TA_RIGHT ? -width : h == TA_CENTER ? -(width / 2) : 0;
    int vy = v == TA_BASELINE ? 0 : v == TA_BOTTOM ? -tm.tmDescent : tm.tmAscent;
    if (updateCP) {
        if (h == TA_RIGHT)
            curPos_.X -= width;
        else if (h == TA_LEFT)
            curPos_.X += width;
    }

    // The reference point is the corner where the cell begins, so it maps as
    // a corner (a flipped page turns it around the pixel edge, not centre).
    double rx, ry;
    TGdiDCAccess::CornerD(*this, ref.X, ref.Y, rx, ry);
    double ang = f.LogFont().lfEscapement / 10.0 * kPi / 180.0;
    double ux = std::cos(ang), uy = -std::sin(ang); // along the baseline
    double vx = std::sin(ang), vyy = std::cos(ang); // down, across the line
    if (f.LogFont().lfEscapement % 3600 == 0) {
        ux = 1;
        uy = 0;
        vx = 0;
        vyy = 1;
    }
    // A mirroring world transform (the vertical flip of bottom-up drawing)
    // mirrors the text with the page, as it does every other shape, so the
    // text reads right once the rows are shown the other way round.
    const bool mirrorX = xform_.eM11 < 0, mirrorY = xform_.eM22 < 0;
    if (mirrorX) {
        ux = -ux;
        vx = -vx;
    }
    if (mirrorY) {
        uy = -uy;
        vyy = -vyy;
    }
    // Start of the baseline, in continuous device coordinates of pixel
    // corners: the reference point is the corner where the cell begins.
    double bx = rx + ux * hx + vx * vy, by = ry + uy * hx + vyy * vy;
    auto quad = [&](double a0, double a1, double d0, double d1, const TPaint& p) {
        // The box [a0, a1] along the baseline x [d0, d1] across it (down positive).
        double qx[4] = {bx + ux * a0 + vx * d0, bx + ux * a1 + vx * d0, bx + ux * a1 + vx * d1,
                        bx + ux * a0 + vx * d1};
        double qy[4] = {by + uy * a0 + vyy * d0, by + uy * a1 + vyy * d0, by + uy * a1 + vyy * d1,
                        by + uy * a0 + vyy * d1};
        FillQuad(sink, qx, qy, p);
    };
    if (bkMode_ == OPAQUE && !cps.empty()) {
        TPaint bg = TGdiDCAccess::SolidPaint(*this, bkColor_, 0xF0);
        quad(0, width, -tm.tmAscent, tm.tmDescent, bg);
    }
    {
        std::lock_guard<std::mutex> lock(FontMutex());
        int pen = 0;
        for (size_t i = 0; i < cps.size(); ++i) {
            const TGlyph& g = f.RotatedGlyph(cps[i]);
            double ox = bx + ux * pen, oy = by + uy * pen;
            int px = int(std::floor(ox + 0.5)), py = int(std::floor(oy + 0.5));
            if (g.big) {
                TColor rgb = ColorToRGB(textColor_) & 0xFFFFFF;
                TRunTarget target{surface_,       &sink.Clip(),   surface_->MapColor(textColor_),
                                  GetRValue(rgb), GetGValue(rgb), GetBValue(rgb),
                                  f.Monochrome()};
                f.DrawDirect(cps[i], px, py, mirrorX, mirrorY, sink.Bounds(), BlendRun, &target);
                pen += adv[i];
                continue;
            }
            int gx = mirrorX ? px - g.left - g.w : px + g.left;
            int gy = mirrorY ? py + g.top - g.h : py - g.top;
            if (g.w > 0 && g.h > 0)
                DrawCoverage(*surface_, sink, g, gx, gy, textColor_, f.Monochrome(), mirrorX,
                             mirrorY);
            pen += adv[i];
        }
    }
    TPaint fg = TGdiDCAccess::SolidPaint(*this, textColor_, 0xF0);
    int th = f.LineThickness();
    if (f.LogFont().lfUnderline && width > 0) {
        int pos = std::min(f.UnderlinePos(), std::max(1, tm.tmDescent - th + 1));
        quad(0, width, pos, pos + th, fg);
    }
    if (f.LogFont().lfStrikeOut && width > 0) {
        int pos = f.StrikeoutPos();
        quad(0, width, -pos, -pos + th, fg);
    }
    return true;
}

int TGdiDC::DrawTextW(std::u16string_view text, TRect& r, unsigned format) {
    const TGdiFontImpl& f = Impl(*this);
    int lineH = f.Metrics().tmHeight;
    // Prefix characters: "&x" underlines nothing here but drops the '&'; "&&" is '&'.
    std::u16string s;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!(format & DT_NOPREFIX) && text[i] == u'&') {
            if (i + 1 < text.size() && text[i + 1] == u'&') {
                s.push_back(u'&');
                ++i;
            }
            continue;
        }
        s.push_back(text[i] == u'\t' && (format & DT_EXPANDTABS) ? u' ' : text[i]);
    }
    auto widthOf = [&](std::u16string_view t) {
        TSize sz;
        GetTextExtentPoint32W(t, sz);
        return sz.cx;
    };
    std::vector<std::u16string> lines;
    if (format & DT_SINGLELINE) {
        std::u16string one;
        for (char16_t c : s)
            if (c != u'\r' && c != u'\n') one.push_back(c);
        lines.push_back(one);
    } else {
        size_t start = 0;
        while (start <= s.size()) {
            size_t nl = s.find(u'\n', start);
            std::u16string para =
                s.substr(start, nl == std::u16string::npos ? std::u16string::npos : nl - start);
            if (!para.empty() && para.back() == u'\r') para.pop_back();
            if ((format & DT_WORDBREAK) && r.Width() > 0) {
                // Greedy breaking at spaces; a word longer than the line stays whole.
                std::u16string cur;
                size_t i = 0;
                while (i < para.size()) {
                    size_t j = para.find(u' ', i);
                    std::u16string word =
                        para.substr(i, j == std::u16string::npos ? std::u16string::npos : j - i);
                    std::u16string trial = cur.empty() ? word : cur + u' ' + word;
                    if (!cur.empty() && widthOf(trial) > r.Width()) {
                        lines.push_back(cur);
                        cur = word;
                    } else {
                        cur = trial;
                    }
                    if (j == std::u16string::npos) break;
                    i = j + 1;
                }
                lines.push_back(cur);
            } else {
                lines.push_back(para);
            }
            if (nl == std::u16string::npos) break;
            start = nl + 1;
        }
    }
    if (format & DT_END_ELLIPSIS) {
        // A line wider than the box loses characters from its end to make
        // room for "...".
        for (std::u16string& l : lines) {
            if (widthOf(l) <= r.Width()) continue;
            while (!l.empty() && widthOf(l + u"...") > r.Width()) l.pop_back();
            l += u"...";
        }
    }
    int total = lineH * int(lines.size());
    if (format & DT_CALCRECT) {
        int w = 0;
        for (auto& l : lines) w = std::max(w, widthOf(l));
        r.Right = r.Left + w;
        r.Bottom = r.Top + total;
        return total;
    }
    int top = r.Top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = r.Top + (r.Height() - lineH) / 2;
        else if (format & DT_BOTTOM)
            top = r.Bottom - lineH;
    }
    unsigned oldAlign = SetTextAlign(TA_LEFT | TA_TOP);
    for (size_t i = 0; i < lines.size(); ++i) {
        int w = widthOf(lines[i]);
        int x = r.Left;
        if (format & DT_CENTER)
            x = r.Left + (r.Width() - w) / 2;
        else if (format & DT_RIGHT)
            x = r.Right - w;
        ExtTextOutW(x, top + int(i) * lineH, (format & DT_NOCLIP) ? 0u : unsigned(ETO_CLIPPED), &r,
                    lines[i]);
    }
    SetTextAlign(oldAlign);
    return total;
}
