// TGdiDC: state, coordinate mapping, clipping, pixels, lines and shapes.
//
// Rules kept from GDI, since the pack's non-anti-aliased drawing is written
// against them:
// - Points are pixel centres, boxes are pixel corners: Rectangle(l, t, r, b)
//   covers columns l .. r-1 and rows t .. b-1; with a clear pen it fills one
//   pixel less on the right and bottom (l .. r-2, t .. b-2).
// - A cosmetic line walks from its first point and stops before its last; on
//   a tie the walk takes the pixel further right / further down.
// - Styled cosmetic pens repeat 18/6 (dash), 3/3 (dot), 9/6/3/6 (dash-dot) and
//   9/3/3/3/3/3 (dash-dot-dot) pixels; gaps take the background colour in
//   opaque mode; on curved outlines the pattern runs counter-clockwise from
//   the rightmost point (from the start radial on arcs). Pens wider than one
//   pixel draw solid, with round caps and joins, centred on the outline
//   (inside the box for an inside-frame pen).
// - Ellipses contain the pixels whose centres fall inside the ellipse
//   inscribed in the box; the one-pixel outline is the set of those pixels
//   with a 4-neighbour outside.
// - Shapes are filled first, then outlined; both use the mix mode.
#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/gdi/gdi_internal.h"

using namespace gdi_detail;

// Draws lines, shapes and brush fills into a bitmap surface in software. Drawing calls map logical
// coordinates to device pixels, turn the pen or brush into a paint carrying a raster code, and
// write through a sink made from the context. Filled, curved and wide shapes are gathered in a
// pixel mask first, while thin straight lines are walked pixel by pixel with a running dash
// position. The clip is the surface cut by the system and application regions, cached until
// clipValid_ is cleared. The struct below is one SaveDC level, and RestoreDC copies it back field
// by field.
struct TGdiDC::State {
    TLogPen pen;
    TLogBrush brush;
    std::shared_ptr<TGdiFont> font;
    int rop2, bkMode;
    TColor bkColor, textColor;
    unsigned textAlign;
    int polyFillMode, stretchMode, arcDirection;
    TPoint brushOrg, viewportOrg, windowOrg;
    TXForm xform;
    TPoint curPos;
    // Null when no application clip was set, which is different from an empty region: null leaves
    // the surface unrestricted, empty hides everything.
    std::unique_ptr<TGdiRegion> appClip;
};

namespace {

constexpr double kPi = 3.14159265358979323846;

// 8 x 8 hatch tiles, one byte per row, bit 7 = column 0.
const uint8_t kHatch[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF}, // horizontal: row 7
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, // vertical: column 7
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, // forward diagonal: x == y
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // backward diagonal: x + y == 7
    {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0xFF}, // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // diagonal cross
};

// Run lengths in pixels, drawn and gap in turn, starting with a drawn run. Each table needs an
// even number of entries, because TStyle::On tells drawn from gap by the parity of the index and
// the cycle must end on a gap.
const int kDash[] = {18, 6};
const int kDot[] = {3, 3};
const int kDashDot[] = {9, 6, 3, 6};
const int kDashDotDot[] = {9, 3, 3, 3, 3, 3};
const int kAlternate[] = {1, 1};

// Dash state of a line. A null seg means solid; then total stays 0, so code that reduces pos
// modulo total has to guard against dividing by zero.
struct TStyle {
    const int* seg = nullptr;
    int n = 0;
    int total = 0;
    int pos = 0; // position within the pattern, carried along a polyline
    bool On() const {
        // Solid pens leave here, before the modulo below would divide by a zero total.
        if (!seg) return true;
        // Takes whole runs off the position until it falls inside one; even runs are drawn. For
        // dash-dot {9, 6, 3, 6} at position 16: 16 - 9 = 7, 7 - 6 = 1, and 1 lies in run 2, so the
        // pixel is drawn.
        int p = pos % total, i = 0;
        while (p >= seg[i]) p -= seg[i++];
        return (i & 1) == 0;
    }
};

// Maps a pen style to its run table. Styles without a case, such as solid, null and inside-frame,
// return an empty TStyle, and callers test seg to learn whether the pen is dashed at all.
TStyle StyleFor(int penStyle) {
    TStyle s;
    auto set = [&](const int* a, int n) {
        s.seg = a;
        s.n = n;
        for (int i = 0; i < n; ++i) s.total += a[i];
    };
    switch (penStyle) {
    case PS_DASH:
        set(kDash, 2);
        break;
    case PS_DOT:
    // A user style takes the dot pattern; no custom run lengths are read here.
    case PS_USERSTYLE:
        set(kDot, 2);
        break;
    case PS_ALTERNATE:
        set(kAlternate, 2);
        break;
    case PS_DASHDOT:
        set(kDashDot, 4);
        break;
    case PS_DASHDOTDOT:
        set(kDashDotDot, 6);
        break;
    default:
        break;
    }
    return s;
}

// Division rounded toward minus infinity. C++ division truncates toward zero, which would make
// lines running up or left round differently from lines running down or right: -1 / 8 gives 0, but
// FloorDiv(-1, 8) gives -1. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Walks the cosmetic line from (x0, y0) to (x1, y1), last pixel excluded,
// but only the steps whose major coordinate lies in [lo, hi) (the clip box
// along the major axis); `skip` learns how many leading steps were left out,
// so a dash pattern stays in phase.
template <class F>
void WalkLine(int x0, int y0, int x1, int y1, const TRect& box, int& skip, F&& plot) {
    // The axis with the larger extent takes one step per pixel and the other coordinate is
    // computed from the step number. On an exact diagonal x counts as the major axis. Equal end
    // points give n = 0, so nothing is plotted and the divisions below are never reached with a
    // zero divisor.
    int dx = x1 - x0, dy = y1 - y0;
    int adx = std::abs(dx), ady = std::abs(dy);
    bool xMajor = adx >= ady;
    int n = xMajor ? adx : ady;
    int start = xMajor ? x0 : y0, step = (xMajor ? dx : dy) > 0 ? 1 : -1;
    int lo = xMajor ? box.Left : box.Top, hi = xMajor ? box.Right : box.Bottom;
    // Steps k with lo <= start + step * k < hi.
    int64_t ka, kb;
    // The first step is inclusive and the end exclusive. Walking up from 2 into [5, 9) gives steps
    // 3 to 6. Walking down from 10 into [0, 8) gives ka = 10 - 7 = 3, which lands on 7, the first
    // coordinate inside. The 64-bit type keeps far-off coordinates from overflowing the
    // differences.
    if (step > 0) {
        ka = int64_t(lo) - start;
        kb = int64_t(hi) - start;
    } else {
        ka = int64_t(start) - (hi - 1);
        kb = int64_t(start) - lo + 1;
    }
    int64_t k0 = std::max<int64_t>(0, ka), k1 = std::min<int64_t>(n, kb);
    // Has to be set before the first plot call, because the callbacks read it by reference to work
    // out their dash position. It is capped at n for lines that lie wholly before the box.
    skip = int(std::min<int64_t>(n, std::max<int64_t>(0, k0)));
    for (int64_t k = k0; k < k1; ++k) {
        // The minor coordinate: minor0 + d * k / n, ties rounded toward larger values.
        if (xMajor) {
            // Adding half the divisor before flooring rounds to nearest, with ties going to the
            // larger value. From (0, 0) to (4, 2), step 1 gives (4 + 4) / 8 = 1, so the tie at 0.5
            // goes down the screen. The pixels are (0,0), (1,1), (2,1) and (3,2). Each step is
            // computed afresh, so clipping the start cannot shift the line.
            int64_t y = y0 + FloorDiv(2 * int64_t(dy) * k + adx, 2 * int64_t(adx));
            plot(int(x0 + step * k), int(y));
        } else {
            int64_t x = x0 + FloorDiv(2 * int64_t(dx) * k + ady, 2 * int64_t(ady));
            plot(int(x), int(y0 + step * k));
        }
    }
}

// Pixels whose centres lie inside the ellipse inscribed in the box (corner
// coordinates, may be fractional after a pen inflation).
TMask EllipseMask(double l, double t, double r, double b) {
    // The frame is the box rounded outward, so a fractional box still has room for every pixel
    // centre it may contain.
    int x0 = int(std::floor(l)), y0 = int(std::floor(t));
    int x1 = int(std::ceil(r)), y1 = int(std::ceil(b));
    TMask m(x0, y0, x1 - x0, y1 - y0);
    double a = (r - l) / 2, bb = (b - t) / 2;
    // An empty or inverted box gives a mask with no pixel set, and the divisions by the half axes
    // below are avoided.
    if (a <= 0 || bb <= 0) return m;
    double cx = (l + r) / 2, cy = (t + b) / 2;
    // The columns are read back from the mask, not taken from the box, so the loops follow the
    // frame the mask really has.
    x0 = m.x0;
    x1 = m.Right();
    for (int y = m.y0; y < m.Bottom(); ++y) {
        // Solves the ellipse equation for each row at the pixel centre, hence the 0.5. In a 4 x 4
        // box, row 0 has ny = -0.75 and a half width of about 1.32, which gives columns 1 to 2;
        // row 1 has about 1.94 and gives columns 0 to 3. Only the four corner pixels are left out.
        double ny = (y + 0.5 - cy) / bb;
        double q = 1 - ny * ny;
        if (q < 0) continue;
        // The 1e-9 below widens the span a little, so a centre lying exactly on the ellipse is not
        // lost to floating-point rounding.
        double half = a * std::sqrt(q);
        // Centres in [cx - half, cx + half].
        int xa = int(std::ceil(cx - half - 0.5 - 1e-9));
        int xb = int(std::floor(cx + half - 0.5 + 1e-9));
        for (int x = std::max(xa, x0); x <= std::min(xb, x1 - 1); ++x) m.Set(x, y);
    }
    return m;
}

// Sets the whole mask; callers pass corner coordinates, so column r and row b stay outside.
TMask RectMask(int l, int t, int r, int b) {
    TMask m(l, t, r - l, b - t);
    std::fill(m.m.begin(), m.m.end(), uint8_t(1));
    return m;
}

// Builds a rounded rectangle from four small ellipses, one in each corner. A pixel in a corner
// quarter is decided by that corner's ellipse; all others inside the box are set. With zero corner
// sizes no pixel counts as a corner, so the result is a plain rectangle.
TMask RoundRectMask(double l, double t, double r, double b, double ew, double eh) {
    int x0 = int(std::floor(l)), y0 = int(std::floor(t));
    int x1 = int(std::ceil(r)), y1 = int(std::ceil(b));
    TMask m(x0, y0, x1 - x0, y1 - y0);
    // Corner ellipses larger than the box are cut down to it; at full width and height the shape
    // becomes the inscribed ellipse.
    ew = std::min(ew, r - l);
    eh = std::min(eh, b - t);
    if (r <= l || b <= t) return m;
    TMask corners[4] = {EllipseMask(l, t, l + ew, t + eh), EllipseMask(r - ew, t, r, t + eh),
                        EllipseMask(l, b - eh, l + ew, b), EllipseMask(r - ew, b - eh, r, b)};
    // The middle lines make left and right, and top and bottom, exclude each other, so a pixel is
    // tested against at most one corner ellipse.
    double mx = (l + r) / 2, my = (t + b) / 2;
    for (int y = m.y0; y < m.Bottom(); ++y)
        for (int x = m.x0; x < m.Right(); ++x) {
            double px = x + 0.5, py = y + 0.5;
            if (px < l || px > r || py < t || py > b) continue;
            bool left = px < l + ew / 2 && px<mx, right = px> r - ew / 2 && px >= mx;
            bool top = py < t + eh / 2 && py<my, bottom = py> b - eh / 2 && py >= my;
            bool in = true;
            if (top && left)
                in = corners[0].Get(x, y);
            else if (top && right)
                in = corners[1].Get(x, y);
            else if (bottom && left)
                in = corners[2].Get(x, y);
            else if (bottom && right)
                in = corners[3].Get(x, y);
            if (in) m.Set(x, y);
        }
    return m;
}

// Counter-clockwise angle on screen (y down) of the point relative to the centre.
double ScreenAngle(double px, double py, double cx, double cy) {
    // The y difference is negated because rows grow downward while angles grow counter-clockwise.
    // A point right of the centre gives 0 and one straight above gives pi / 2. Negative results
    // are lifted, so the angle is not below zero.
    double a = std::atan2(-(py - cy), px - cx);
    return a < 0 ? a + 2 * kPi : a;
}

// Is angle `a` on the arc going from `s` to `e` in the given direction?
bool OnArc(double a, double s, double e, bool ccw) {
    // A clockwise arc from s to e covers the same points as a counter-clockwise arc from e to s,
    // so after the swap only one direction has to be handled.
    if (!ccw) std::swap(s, e);
    // Adding two full turns keeps the fmod argument positive, so arcs that cross angle 0 work.
    // From 350 to 10 degrees the sweep is 20; a point at 355 has distance 5 and is on the arc,
    // while one at 300 has distance 310 and is not.
    double sweep = std::fmod(e - s + 4 * kPi, 2 * kPi);
    if (sweep < 1e-12) return true; // equal radials: the whole ellipse
    double d = std::fmod(a - s + 4 * kPi, 2 * kPi);
    return d <= sweep + 1e-12;
}

} // namespace

// Turns a logical brush into a paint holding values already converted for the surface. False means
// there is nothing to paint with: no surface, a missing or empty pattern bitmap, or a style
// without a case, such as the null brush. Callers treat that as leaving the pixels alone, except
// PatBlt with a code that needs no pattern.
bool TGdiDCAccess::BrushPaint(const TGdiDC& dc, const TLogBrush& b, uint8_t code, TPaint& out) {
    if (!dc.surface_) return false;
    out = TPaint();
    out.code = code;
    out.org = dc.brushOrg_;
    switch (b.Style) {
    case BS_SOLID:
        out.solid = Value(dc, b.Color);
        return true;
    case BS_HATCHED: {
        out.tiled = true;
        out.tileW = out.tileH = 8;
        out.tile.resize(64);
        out.opaque.resize(64);
        uint32_t fg = Value(dc, b.Color), bg = Value(dc, dc.bkColor_);
        // An out-of-range hatch number is pulled to the nearest valid one, so the table is not
        // read past its ends.
        int h = std::clamp(b.Hatch, 0, 5);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                bool on = (kHatch[h][y] >> (7 - x)) & 1;
                out.tile[y * 8 + x] = on ? fg : bg;
                // In transparent mode the pixels between hatch lines are marked as not opaque;
                // their tile value is still filled in with the background colour.
                out.opaque[y * 8 + x] = on || dc.bkMode_ == OPAQUE;
            }
        return true;
    }
    case BS_PATTERN: {
        const TGdiDib* p = b.Pattern.get();
        if (!p || p->Width() <= 0 || p->Height() <= 0) return false;
        out.tiled = true;
        out.tileW = p->Width();
        out.tileH = p->Height();
        out.tile.resize(size_t(out.tileW) * size_t(out.tileH));
        out.opaque.assign(out.tile.size(), 1);
        // For one-bit patterns a 0 bit takes the text colour and a 1 bit the background colour, as
        // GDI does, and the bitmap's own palette is ignored. Deeper patterns go through their own
        // colours.
        uint32_t v0 = Value(dc, dc.textColor_), v1 = Value(dc, dc.bkColor_);
        for (int y = 0; y < out.tileH; ++y)
            for (int x = 0; x < out.tileW; ++x) {
                uint32_t raw = p->RawPixel(x, y);
                out.tile[size_t(y) * out.tileW + x] =
                    p->BitsPerPixel() == 1 ? (raw ? v1 : v0) : Value(dc, p->ValueToColor(raw));
            }
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Construction and state.

TGdiDC::TGdiDC() = default;
// The surface is borrowed here and must outlive its use by the context; the constructor taking a
// unique_ptr keeps it alive itself.
TGdiDC::TGdiDC(TGdiDib* surface) : surface_(surface) {}
// surface_ has to be initialised before ownedSurface_, since the move empties the argument.
// Members are initialised in the order the class declares them, so that declaration order matters.
TGdiDC::TGdiDC(std::unique_ptr<TGdiDib> surface)
    : surface_(surface.get()), ownedSurface_(std::move(surface)) {}
// Defined in this file because destroying the saved levels needs State to be a complete type.
TGdiDC::~TGdiDC() = default;

TGdiDib* TGdiDC::SelectSurface(TGdiDib* s) {
    TGdiDib* old = surface_;
    surface_ = s;
    // A surface owned by the context is freed once a different one is selected; selecting the same
    // one again keeps it. The new surface is not taken over by the context.
    if (ownedSurface_ && ownedSurface_.get() != s) ownedSurface_.reset();
    // Both clips are dropped because they are in device pixels of the previous surface.
    systemClip_.reset();
    appClip_.reset();
    clipValid_ = false;
    return old;
}

// This and the getters below answer null, zero or false when no surface is selected, so they may
// be called on an empty context.
uint8_t* TGdiDC::Bits() const {
    return surface_ ? surface_->Bits() : nullptr;
}
int TGdiDC::Width() const {
    return surface_ ? surface_->Width() : 0;
}
int TGdiDC::Height() const {
    return surface_ ? surface_->Height() : 0;
}
int TGdiDC::BitsPerPixel() const {
    return surface_ ? surface_->BitsPerPixel() : 0;
}
int TGdiDC::Stride() const {
    return surface_ ? surface_->Stride() : 0;
}
bool TGdiDC::BottomUp() const {
    return surface_ ? surface_->BottomUp() : false;
}

// Rebuilds the clip only when clipValid_ is false. Any code that changes the surface, systemClip_
// or appClip_ has to clear that flag, or drawing goes on with the old rectangles. Without a
// surface, or with an empty one, the list is empty.
std::vector<TRect> TGdiDC::ClipRects() const {
    if (clipValid_) return clipCache_;
    clipCache_.clear();
    if (surface_ && surface_->Width() > 0 && surface_->Height() > 0) {
        TGdiRegion r(TRect{0, 0, surface_->Width(), surface_->Height()});
        if (systemClip_) r.Combine(r, *systemClip_, RGN_AND);
        if (appClip_) r.Combine(r, *appClip_, RGN_AND);
        clipCache_ = r.Rects();
    }
    clipValid_ = true;
    return clipCache_;
}

TPoint TGdiDC::LPtoDP(TPoint p) const {
    return TGdiDCAccess::Point(*this, p.X, p.Y);
}

// Undoes the mapping in reverse order: first the viewport and window origins, then the translation
// of the world transform, then its 2 x 2 part by the inverse matrix. The result is rounded to
// whole units, so a round trip through a scaling transform may not return the exact starting
// point.
TPoint TGdiDC::DPtoLP(TPoint p) const {
    double x = p.X - viewportOrg_.X + windowOrg_.X;
    double y = p.Y - viewportOrg_.Y + windowOrg_.Y;
    x -= xform_.eDx;
    y -= xform_.eDy;
    double det = xform_.eM11 * xform_.eM22 - xform_.eM12 * xform_.eM21;
    // A transform that flattens the plane has no inverse; the device point is returned unchanged.
    if (det == 0) return p;
    double lx = (x * xform_.eM22 - y * xform_.eM21) / det;
    double ly = (y * xform_.eM11 - x * xform_.eM12) / det;
    return {int(std::lround(lx)), int(std::lround(ly))};
}

// Pushes a copy of the state and returns the new depth, so the first level is 1. The system clip
// is not part of it and keeps its current value across RestoreDC.
int TGdiDC::SaveDC() {
    auto s = std::make_unique<State>();
    s->pen = pen_;
    s->brush = brush_;
    s->font = font_;
    s->rop2 = rop2_;
    s->bkMode = bkMode_;
    s->bkColor = bkColor_;
    s->textColor = textColor_;
    s->textAlign = textAlign_;
    s->polyFillMode = polyFillMode_;
    s->stretchMode = stretchMode_;
    s->arcDirection = arcDirection_;
    s->brushOrg = brushOrg_;
    s->viewportOrg = viewportOrg_;
    s->windowOrg = windowOrg_;
    s->xform = xform_;
    s->curPos = curPos_;
    // The region is copied, since later clip calls modify appClip_ in place and would otherwise
    // change the saved level too.
    if (appClip_) s->appClip = std::make_unique<TGdiRegion>(*appClip_);
    saved_.push_back(std::move(s));
    return int(saved_.size());
}

bool TGdiDC::RestoreDC(int saved) {
    int depth = int(saved_.size());
    // Negative numbers count back from the newest level, positive ones name a level. With three
    // levels saved, -1 gives 3 + (-1) + 1 = 3, the latest, and 1 goes back to the first, throwing
    // away levels 3 and 2. Zero and numbers outside the stack fail without changing anything.
    int target = saved < 0 ? depth + saved + 1 : saved;
    if (target < 1 || target > depth) return false;
    while (int(saved_.size()) > target) saved_.pop_back();
    State& s = *saved_.back();
    pen_ = s.pen;
    brush_ = s.brush;
    font_ = s.font;
    rop2_ = s.rop2;
    bkMode_ = s.bkMode;
    bkColor_ = s.bkColor;
    textColor_ = s.textColor;
    textAlign_ = s.textAlign;
    polyFillMode_ = s.polyFillMode;
    stretchMode_ = s.stretchMode;
    arcDirection_ = s.arcDirection;
    brushOrg_ = s.brushOrg;
    viewportOrg_ = s.viewportOrg;
    windowOrg_ = s.windowOrg;
    xform_ = s.xform;
    curPos_ = s.curPos;
    // The region can be moved out because this level is popped just below; s must not be used
    // after that pop.
    appClip_ = std::move(s.appClip);
    // The restored application clip may differ from the one in the cache.
    clipValid_ = false;
    saved_.pop_back();
    return true;
}

TLogPen TGdiDC::SelectPen(const TLogPen& p) {
    return std::exchange(pen_, p);
}
TLogBrush TGdiDC::SelectBrush(const TLogBrush& b) {
    return std::exchange(brush_, b);
}
std::shared_ptr<TGdiFont> TGdiDC::SelectFont(std::shared_ptr<TGdiFont> f) {
    // Font() is used in place of font_ so that, with nothing selected yet, the stock font is
    // created and handed back, and the caller can select it again later.
    auto old = Font();
    font_ = std::move(f);
    return old;
}
std::shared_ptr<TGdiFont> TGdiDC::SelectFont(const TLogFontW& lf) {
    return SelectFont(TGdiFont::Create(lf));
}
// Creates the stock font on first use, which is why a const method writes to font_. A fresh
// context that never draws text therefore makes no font.
const std::shared_ptr<TGdiFont>& TGdiDC::Font() const {
    if (!font_) {
        // The stock font of a fresh context.
        TLogFontW lf;
        lf.lfHeight = -11;
        const_cast<TGdiDC*>(this)->font_ = TGdiFont::Create(lf);
    }
    return font_;
}
// Like the other setters with a range check, this returns the previous value, or 0 for a bad
// argument, in which case the state stays as it was. Zero is not a valid mode, so the two outcomes
// can be told apart.
int TGdiDC::SetROP2(int m) {
    if (m < R2_BLACK || m > R2_WHITE) return 0;
    return std::exchange(rop2_, m);
}
int TGdiDC::SetBkMode(int m) {
    if (m != TRANSPARENT && m != OPAQUE) return 0;
    return std::exchange(bkMode_, m);
}
TColor TGdiDC::SetBkColor(TColor c) {
    return std::exchange(bkColor_, c);
}
TColor TGdiDC::SetTextColor(TColor c) {
    return std::exchange(textColor_, c);
}
unsigned TGdiDC::SetTextAlign(unsigned f) {
    return std::exchange(textAlign_, f);
}
int TGdiDC::SetPolyFillMode(int m) {
    if (m != ALTERNATE && m != WINDING) return 0;
    return std::exchange(polyFillMode_, m);
}
int TGdiDC::SetStretchBltMode(int m) {
    if (m < BLACKONWHITE || m > HALFTONE) return 0;
    return std::exchange(stretchMode_, m);
}
int TGdiDC::SetArcDirection(int d) {
    if (d != AD_CLOCKWISE && d != AD_COUNTERCLOCKWISE) return 0;
    return std::exchange(arcDirection_, d);
}
TPoint TGdiDC::SetBrushOrgEx(int x, int y) {
    return std::exchange(brushOrg_, TPoint{x, y});
}
TPoint TGdiDC::SetViewportOrgEx(int x, int y) {
    return std::exchange(viewportOrg_, TPoint{x, y});
}
TPoint TGdiDC::SetWindowOrgEx(int x, int y) {
    return std::exchange(windowOrg_, TPoint{x, y});
}
// The clip cache stays valid, since clip regions are held in device pixels; a later transform does
// not move a clip that is already set.
void TGdiDC::SetWorldTransform(const TXForm& xf) {
    xform_ = xf;
}

// ---------------------------------------------------------------------------
// Clipping.

void TGdiDC::SetSystemClip(const TGdiRegion* r) {
    // The region is copied, so the caller keeps its own. Null lifts this restriction.
    systemClip_ = r ? std::make_unique<TGdiRegion>(*r) : nullptr;
    clipValid_ = false;
}

int TGdiDC::SelectClipRgn(const TGdiRegion* r) {
    // The region is taken as device coordinates, without mapping, unlike the boxes given to
    // IntersectClipRect and ExcludeClipRect. Null removes the application clip.
    appClip_ = r ? std::make_unique<TGdiRegion>(*r) : nullptr;
    clipValid_ = false;
    // The result describes the combined clip, not just the region passed in, so a valid region
    // lying outside the surface still reports NULLREGION.
    auto rects = ClipRects();
    return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int TGdiDC::IntersectClipRect(int l, int t, int r, int b) {
    TGdiRegion box(TGdiDCAccess::Box(*this, l, t, r, b));
    if (!appClip_) {
        // With no clip set the box alone is enough, because ClipRects cuts it to the surface and
        // the system clip anyway.
        appClip_ = std::make_unique<TGdiRegion>(box);
    } else {
        appClip_->Combine(*appClip_, box, RGN_AND);
    }
    clipValid_ = false;
    auto rects = ClipRects();
    return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int TGdiDC::ExcludeClipRect(int l, int t, int r, int b) {
    TGdiRegion box(TGdiDCAccess::Box(*this, l, t, r, b));
    if (!appClip_) {
        // No clip yet means "everything": start from the surface.
        appClip_ = std::make_unique<TGdiRegion>(TRect{0, 0, Width(), Height()});
    }
    appClip_->Combine(*appClip_, box, RGN_DIFF);
    clipValid_ = false;
    auto rects = ClipRects();
    return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

int TGdiDC::GetClipBox(TRect& box) const {
    auto rects = ClipRects();
    if (rects.empty()) {
        box = TRect{};
        return NULLREGION;
    }
    // The right and bottom edges are exclusive, so the last covered pixel is mapped and 1 is added
    // afterwards. A clip of 0,0 to 100,50 without a transform maps (0,0) and (99,49) and comes
    // back as 0,0 to 100,50. Normalising in between handles transforms that mirror an axis.
    TRect b = TGdiRegion::FromRects(rects).Box();
    // Back to logical coordinates: map both corners as box corners.
    TPoint a = DPtoLP({b.Left, b.Top}), c = DPtoLP({b.Right - 1, b.Bottom - 1});
    box = NormalizeRect(TRect{a.X, a.Y, c.X, c.Y});
    box.Right += 1;
    box.Bottom += 1;
    return rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool TGdiDC::PtVisible(int x, int y) const {
    // The logical point is mapped first, since the clip is in device pixels.
    TPoint d = LPtoDP({x, y});
    return TGdiDCAccess::Sink(*this).Visible(d.X, d.Y);
}

bool TGdiDC::RectVisible(const TRect& r) const {
    TRect d = TGdiDCAccess::Box(*this, r.Left, r.Top, r.Right, r.Bottom);
    TRect t;
    for (const TRect& c : ClipRects())
        if (IntersectRect(t, c, d)) return true;
    return false;
}

// ---------------------------------------------------------------------------
// Pixels.

TColor TGdiDC::SetPixel(int x, int y, TColor c) {
    TPoint d = LPtoDP({x, y});
    auto sink = TGdiDCAccess::Sink(*this);
    // The write below goes straight to the surface and bypasses the sink, so this test is what
    // keeps it inside the clip.
    if (!sink.Visible(d.X, d.Y)) return TColor(CLR_INVALID);
    uint32_t v = surface_->MapColor(c);
    surface_->SetRawPixel(d.X, d.Y, v);
    // Returns the colour as stored, which can differ from the requested one when the surface has
    // few colours.
    return surface_->ValueToColor(v);
}

TColor TGdiDC::GetPixel(int x, int y) const {
    TPoint d = LPtoDP({x, y});
    if (!TGdiDCAccess::Sink(*this).Visible(d.X, d.Y)) return TColor(CLR_INVALID);
    return surface_->PixelColor(d.X, d.Y);
}

// ---------------------------------------------------------------------------
// Lines.

namespace {

// What a one-pixel line needs while it is drawn. style.pos changes as pixels are walked, so the
// same object has to be passed by reference to all segments of a figure for its dashes to run on.
struct TLineCtx {
    TSpanSink sink;
    TPaint pen;
    TPaint gap;
    bool drawGaps = false;
    bool wide = false;
    int width = 1;
    TStyle style;
};

TLineCtx MakeLineCtx(const TGdiDC& dc) {
    TLineCtx c{TGdiDCAccess::Sink(dc), {}, {}, false, false, 1, {}};
    const TLogPen& p = dc.Pen();
    uint8_t code = TGdiDCAccess::PenCode(dc);
    c.pen = TGdiDCAccess::SolidPaint(dc, p.Color, code);
    c.width = std::max(1, p.Width);
    c.wide = c.width > 1;
    // Only thin pens get a dash table; wide ones keep the empty style and come out solid.
    if (!c.wide) {
        c.style = StyleFor(p.Style);
        if (c.style.seg && TGdiDCAccess::BkMode(dc) == OPAQUE) {
            c.drawGaps = true;
            // Gaps use the pen's mix code too, so in opaque mode both colours combine with the
            // destination alike.
            c.gap = TGdiDCAccess::SolidPaint(dc, dc.GetBkColor(), code);
        }
    }
    return c;
}

// The walk of CosmeticSegment without the pixels of `skip` (already drawn
// by the same shape), so a mix mode reaches each pixel once.
void CosmeticSegmentExcept(TLineCtx& c, TPoint a, TPoint b, const TMask& skip) {
    int steps = std::max(std::abs(b.X - a.X), std::abs(b.Y - a.Y));
    int skipped = 0, walked = 0;
    int startPos = c.style.pos;
    WalkLine(a.X, a.Y, b.X, b.Y, c.sink.Bounds(), skipped, [&](int x, int y) {
        // The position is advanced before the skip test, so a pixel left out still uses up its
        // place in the dash pattern.
        c.style.pos = startPos + skipped + walked++;
        if (skip.Get(x, y)) return;
        if (c.style.On())
            c.sink.Pixel(x, y, c.pen);
        else if (c.drawGaps)
            c.sink.Pixel(x, y, c.gap);
    });
    int total = c.style.total > 0 ? c.style.total : 1;
    c.style.pos = int((int64_t(startPos) + steps) % total);
}

// Draws one segment and leaves style.pos where the next one has to start. The last pixel is not
// drawn, so at a joint the following segment draws it and a mix mode reaches it once.
void CosmeticSegment(TLineCtx& c, TPoint a, TPoint b) {
    int steps = std::max(std::abs(b.X - a.X), std::abs(b.Y - a.Y));
    int skip = 0, walked = 0;
    int startPos = c.style.pos;
    WalkLine(a.X, a.Y, b.X, b.Y, c.sink.Bounds(), skip, [&](int x, int y) {
        // The walk reports only steps inside the clip bounds, so the leading steps left out are
        // added back. A partly hidden line then shows the same dashes as a fully visible one.
        c.style.pos = startPos + skip + walked++;
        if (c.style.On())
            c.sink.Pixel(x, y, c.pen);
        else if (c.drawGaps)
            c.sink.Pixel(x, y, c.gap);
    });
    // Keep the pattern position small; it only matters modulo its length.
    int total = c.style.total > 0 ? c.style.total : 1;
    // The full length counts, including clipped steps. Ten steps with a 3/3 dot pen starting at 0
    // end at 10 % 6 = 4, so the next segment begins inside a gap. The 64-bit sum avoids overflow
    // on very long lines.
    c.style.pos = int((int64_t(startPos) + steps) % total);
}

// A one-pixel styled outline of a curved shape: the ring's pixels taken in
// counter-clockwise order around the centre from angle `start`, with the
// dash pattern running along them.
void StyledRing(TLineCtx& c, const TMask& ring, double cx, double cy, double start, bool ccw) {
    std::vector<std::pair<double, TPoint>> px;
    for (int y = ring.y0; y < ring.Bottom(); ++y)
        for (int x = ring.x0; x < ring.Right(); ++x)
            if (ring.Get(x, y)) {
                // Angles are measured from `start`; the added turns keep fmod from returning
                // negative values. For a clockwise walk the angle is mirrored, so the same
                // ascending sort puts the pixels in the right order.
                double a = std::atan2(-(y + 0.5 - cy), x + 0.5 - cx) - start;
                a = std::fmod(a + 8 * kPi, 2 * kPi);
                if (!ccw) a = std::fmod(2 * kPi - a, 2 * kPi);
                px.push_back({a, {x, y}});
            }
    std::sort(px.begin(), px.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& p : px) {
        if (c.style.On())
            c.sink.Pixel(p.second.X, p.second.Y, c.pen);
        else if (c.drawGaps)
            c.sink.Pixel(p.second.X, p.second.Y, c.gap);
        // Advances for gaps in transparent mode as well, and the position stays in the context, so
        // the straight edges of a pie or chord continue the pattern.
        ++c.style.pos;
    }
}

// Round-capped thick segments, united into one mask so a mix mode touches
// every pixel once.
void AddCapsule(TMask& m, double ax, double ay, double bx, double by, int width) {
    double r = width / 2.0;
    // An even width has no middle pixel, so the sampling point moves by half a pixel. A horizontal
    // line on row 0 with width 2 covers rows 0 and 1, at distance 0.5 each; width 3 needs no shift
    // and covers rows -1 to 1.
    double off = (width % 2 == 0) ? -0.5 : 0.0;
    double vx = bx - ax, vy = by - ay, len2 = vx * vx + vy * vy;
    // The scan is limited both to the segment's surroundings and to the mask's frame, so pixels
    // outside the mask are never tested.
    int x0 = std::max(m.x0, int(std::floor(std::min(ax, bx) - r - 1)));
    int x1 = std::min(m.Right() - 1, int(std::ceil(std::max(ax, bx) + r + 1)));
    int y0 = std::max(m.y0, int(std::floor(std::min(ay, by) - r - 1)));
    int y1 = std::min(m.Bottom() - 1, int(std::ceil(std::max(ay, by) + r + 1)));
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            double px = x + off - ax, py = y + off - ay;
            // t is the nearest position along the segment. Clamping it to 0..1 measures beyond the
            // ends from the end point itself, which makes the caps round. A zero-length segment
            // uses t = 0 and gives a round dot.
            double t = len2 > 0 ? std::clamp((px * vx + py * vy) / len2, 0.0, 1.0) : 0.0;
            double dx = px - t * vx, dy = py - t * vy;
            if (dx * dx + dy * dy < r * r - 1e-9) m.Set(x, y);
        }
}

// The joints become round without extra work, because neighbouring capsules share an end point.
// The list must not be empty, as the bounds would keep their huge starting values.
TMask WidePolylineMask(const std::vector<std::pair<double, double>>& pts, int width) {
    double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
    for (auto& p : pts) {
        minx = std::min(minx, p.first);
        maxx = std::max(maxx, p.first);
        miny = std::min(miny, p.second);
        maxy = std::max(maxy, p.second);
    }
    // Room for half the pen plus rounding on every side, so the caps are not cut off by the frame.
    int pad = width / 2 + 2;
    int x0 = int(std::floor(minx)) - pad, y0 = int(std::floor(miny)) - pad;
    TMask m(x0, y0, int(std::ceil(maxx)) + pad - x0 + 1, int(std::ceil(maxy)) + pad - y0 + 1);
    if (pts.size() == 1)
        AddCapsule(m, pts[0].first, pts[0].second, pts[0].first, pts[0].second, width);
    for (size_t i = 0; i + 1 < pts.size(); ++i)
        AddCapsule(m, pts[i].first, pts[i].second, pts[i + 1].first, pts[i + 1].second, width);
    return m;
}

// Draws a polyline of logical points with the DC's pen.
void StrokePolyline(const TGdiDC& dc, const TPoint* pts, int count, bool close) {
    if (count < 1 || dc.Pen().Style == PS_NULL || !dc.Surface()) return;
    TLineCtx c = MakeLineCtx(dc);
    if (!c.sink.Active()) return;
    TMaskLimitScope limit(c.sink);
    if (c.wide) {
        std::vector<std::pair<double, double>> dp;
        for (int i = 0; i < count; ++i) {
            double x, y;
            // Wide lines keep the fractions of the mapped points; thin ones below use whole
            // pixels.
            TGdiDCAccess::PointD(dc, pts[i].X, pts[i].Y, x, y);
            dp.push_back({x, y});
        }
        if (close && count > 1) dp.push_back(dp.front());
        // A single point draws nothing, for wide and thin pens alike.
        if (dp.size() < 2) return;
        // The whole line goes out as one mask, so places where it crosses itself are mixed only
        // once. Thin lines below are drawn segment by segment and do reach a crossing again.
        WidePolylineMask(dp, c.width).Emit(c.sink, c.pen);
        return;
    }
    std::vector<TPoint> dp;
    for (int i = 0; i < count; ++i) dp.push_back(TGdiDCAccess::Point(dc, pts[i].X, pts[i].Y));
    // Closing repeats the first point; that final segment draws the last vertex, and its own
    // undrawn end is the pixel the first segment began with.
    if (close && count > 1) dp.push_back(dp.front());
    for (size_t i = 0; i + 1 < dp.size(); ++i) CosmeticSegment(c, dp[i], dp[i + 1]);
}

} // namespace

bool TGdiDC::MoveToEx(int x, int y, TPoint* old) {
    if (old) *old = curPos_;
    curPos_ = {x, y};
    return true;
}

bool TGdiDC::LineTo(int x, int y) {
    TPoint pts[2] = {curPos_, {x, y}};
    StrokePolyline(*this, pts, 2, false);
    // The position moves even when the pen is null or everything is clipped.
    curPos_ = {x, y};
    return true;
}

bool TGdiDC::Polyline(const TPoint* pts, int count) {
    if (!pts || count < 2) return false;
    StrokePolyline(*this, pts, count, false);
    return true;
}

bool TGdiDC::PolylineTo(const TPoint* pts, int count) {
    if (!pts || count < 1) return false;
    // The current position becomes the first vertex, so one point is enough here while Polyline
    // needs two.
    std::vector<TPoint> all{curPos_};
    all.insert(all.end(), pts, pts + count);
    StrokePolyline(*this, all.data(), int(all.size()), false);
    curPos_ = pts[count - 1];
    return true;
}

// ---------------------------------------------------------------------------
// Polygons.

namespace {

// Fills the polygons (device coordinates, points are pixel centres): pixel
// (x, y) is inside when the point (x, y) is, with left and top edges
// included and right and bottom edges excluded.
TMask PolygonMask(const std::vector<std::vector<std::pair<double, double>>>& polys, bool winding) {
    double minx = 1e18, miny = 1e18, maxx = -1e18, maxy = -1e18;
    for (auto& poly : polys)
        for (auto& p : poly) {
            minx = std::min(minx, p.first);
            maxx = std::max(maxx, p.first);
            miny = std::min(miny, p.second);
            maxy = std::max(maxy, p.second);
        }
    // No points at all leave the starting bounds crossed over, and the result is an empty mask.
    if (minx > maxx) return TMask();
    int x0 = int(std::floor(minx)), y0 = int(std::floor(miny));
    int x1 = int(std::ceil(maxx)), y1 = int(std::ceil(maxy));
    TMask m(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    std::vector<std::pair<double, int>> xs;
    for (int y = m.y0; y < m.Bottom(); ++y) {
        xs.clear();
        for (auto& poly : polys) {
            size_t n = poly.size();
            for (size_t i = 0; i < n; ++i) {
                auto a = poly[i], b = poly[(i + 1) % n];
                // Horizontal edges never cross a row in one point; the edges next to them supply
                // the crossings.
                if (a.second == b.second) continue;
                int dir = a.second < b.second ? 1 : -1;
                if (dir < 0) std::swap(a, b);
                // Each edge owns its top row but not its bottom one. With edges from 0 to 4 and 4
                // to 8, row 4 is counted for the second edge only; counting it twice would flip
                // inside and outside for the rest of the row.
                if (y < a.second || y >= b.second) continue;
                double t = (y - a.second) / (b.second - a.second);
                xs.push_back({a.first + t * (b.first - a.first), dir});
            }
        }
        std::sort(xs.begin(), xs.end());
        int wind = 0;
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            wind += xs[i].second;
            // Between neighbouring crossings, winding mode fills while the sum of edge directions
            // is not zero, and alternate mode fills every second gap. For two nested squares drawn
            // in the same direction, winding fills the inner one and alternate leaves a hole.
            bool in = winding ? wind != 0 : (i % 2) == 0;
            if (!in) continue;
            // Rounding both ends up includes the left edge and excludes the right: crossings at
            // 2.0 and 5.0 fill columns 2, 3 and 4. The small offset stops a crossing computed as
            // 2.0000000001 from losing column 2.
            double fa = std::ceil(xs[i].first - 1e-9), fb = std::ceil(xs[i + 1].first - 1e-9);
            // Clamped while still a double, since converting a value outside the range of int is
            // undefined.
            int xa = int(std::max<double>(fa, m.x0)), xb = int(std::min<double>(fb, m.Right()));
            for (int x = xa; x < xb; ++x) m.Set(x, y);
        }
    }
    return m;
}

void FillMask(const TGdiDC& dc, const TMask& m) {
    TPaint p;
    // The brush is mixed with the same code as the pen, not simply copied. A brush that yields no
    // paint leaves the interior untouched.
    if (!TGdiDCAccess::BrushPaint(dc, dc.Brush(), TGdiDCAccess::PenCode(dc), p)) return;
    m.Emit(TGdiDCAccess::Sink(dc), p);
}

} // namespace

// All polygons are filled together in one mask, so an inner one can form a hole, and then each is
// outlined as a closed figure of its own, with its dashes starting anew.
bool TGdiDC::PolyPolygon(const TPoint* pts, const int* counts, int polygons) {
    if (!pts || !counts || polygons < 1) return false;
    std::vector<std::vector<std::pair<double, double>>> polys;
    int k = 0;
    for (int i = 0; i < polygons; ++i) {
        // Checked while collecting, before anything is drawn, so a bad count leaves the surface
        // unchanged.
        if (counts[i] < 2) return false;
        std::vector<std::pair<double, double>> poly;
        for (int j = 0; j < counts[i]; ++j, ++k) {
            double x, y;
            TGdiDCAccess::PointD(*this, pts[k].X, pts[k].Y, x, y);
            poly.push_back({x, y});
        }
        polys.push_back(std::move(poly));
    }
    if (brush_.Style != BS_NULL) {
        TMaskLimitScope limit(TGdiDCAccess::Sink(*this));
        FillMask(*this, PolygonMask(polys, polyFillMode_ == WINDING));
    }
    k = 0;
    for (int i = 0; i < polygons; ++i) {
        StrokePolyline(*this, pts + k, counts[i], true);
        k += counts[i];
    }
    return true;
}

bool TGdiDC::Polygon(const TPoint* pts, int count) {
    if (count < 2) return false;
    return PolyPolygon(pts, &count, 1);
}

// ---------------------------------------------------------------------------
// Box shapes.

namespace {

enum class TBoxShape { Rect, Round, Ellipse };

TMask ShapeMask(TBoxShape s, double l, double t, double r, double b, double ew, double eh) {
    switch (s) {
    case TBoxShape::Rect: {
        // Rounded before the mask is made, since RectMask works in whole pixels while the other
        // shapes accept fractions.
        int il = int(std::lround(l)), it = int(std::lround(t));
        return RectMask(il, it, int(std::lround(r)), int(std::lround(b)));
    }
    case TBoxShape::Round:
        return RoundRectMask(l, t, r, b, ew, eh);
    default:
        return EllipseMask(l, t, r, b);
    }
}

// Fill and outline of a box shape, GDI's way.
void DrawBoxShape(const TGdiDC& dc, TBoxShape shape, TRect box, int ew, int eh) {
    if (!dc.Surface()) return;
    TMaskLimitScope limit(TGdiDCAccess::Sink(dc));
    const TLogPen& pen = dc.Pen();
    bool noPen = pen.Style == PS_NULL;
    if (noPen) {
        // A clear pen leaves one pixel less on the right and bottom.
        box.Right -= 1;
        box.Bottom -= 1;
    }
    // After the reduction for a null pen, a box one pixel wide or high has nothing left to draw.
    if (box.Right <= box.Left || box.Bottom <= box.Top) return;
    int w = std::max(1, pen.Width);
    double l = box.Left, t = box.Top, r = box.Right, b = box.Bottom;
    TMask outer, inner;
    if (noPen) {
        inner = ShapeMask(shape, l, t, r, b, ew, eh);
    } else if (w == 1) {
        outer = ShapeMask(shape, l, t, r, b, ew, eh);
        // For a thin pen the outline is the boundary of the shape, and the interior is what
        // remains without it. Fill and outline share no pixel, so a mix mode never hits one twice.
        TMask ring = outer.Boundary();
        inner = outer;
        inner.Subtract(ring);
        outer = ring;
    } else {
        // Integer halves place the band around the outline. For width 4, lo is 2 and hi is 1: a
        // box from 10 to 20 grows to 8..21, the hole is 12..17, and each side of the frame is 4
        // pixels wide. An inside-frame pen does not grow the box.
        double lo = pen.Style == PS_INSIDEFRAME ? 0 : w / 2;
        double hi = pen.Style == PS_INSIDEFRAME ? 0 : (w - 1) / 2;
        double ol = l - lo, ot = t - lo, orr = r + hi, ob = b + hi;
        outer = ShapeMask(shape, ol, ot, orr, ob, ew + lo + hi, eh + lo + hi);
        // When the two sides of the frame meet or overlap there is no hole; inner stays empty and
        // the pen covers the whole shape.
        if (orr - ol > 2 * w && ob - ot > 2 * w)
            inner =
                ShapeMask(shape, ol + w, ot + w, orr - w, ob - w,
                          std::max(0.0, ew + lo + hi - 2 * w), std::max(0.0, eh + lo + hi - 2 * w));
        outer.Subtract(inner);
    }
    // Null, thin and wide pens all leave the interior in `inner`, without the pen's pixels.
    FillMask(dc, inner);
    if (noPen) return;
    auto sink = TGdiDCAccess::Sink(dc);
    TPaint pp = TGdiDCAccess::SolidPaint(dc, pen.Color, TGdiDCAccess::PenCode(dc));
    // A styled frame walks the outline so the dashes run around it; a frame
    // too thin to walk without coming back over itself is drawn whole, so
    // every pixel is touched once and an inverting band still erases.
    if (w == 1 && shape == TBoxShape::Rect && StyleFor(pen.Style).seg && box.Width() > 2 &&
        box.Height() > 2) {
        TLineCtx c = MakeLineCtx(dc);
        TPoint p[5] = {{box.Left, box.Top},
                       {box.Right - 1, box.Top},
                       {box.Right - 1, box.Bottom - 1},
                       {box.Left, box.Bottom - 1},
                       {box.Left, box.Top}};
        // Each side leaves its end corner to the next one, so the corners are drawn once. A 5 x 4
        // box takes 4 + 3 + 4 + 3 = 14 steps, exactly its number of frame pixels.
        for (int i = 0; i < 4; ++i) CosmeticSegment(c, p[i], p[i + 1]);
        return;
    }
    // Reached by dashed round shapes and by rectangles too thin for the walk above. Their ring
    // pixels are sorted by angle around the centre and visited once each.
    if (w == 1 && StyleFor(pen.Style).seg) {
        TLineCtx c = MakeLineCtx(dc);
        StyledRing(c, outer, (box.Left + box.Right) / 2.0, (box.Top + box.Bottom) / 2.0, 0, true);
        return;
    }
    outer.Emit(sink, pp);
}

// The point on the ellipse inscribed in the box at the radial through (x, y),
// in point coordinates.
TPoint RadialPoint(const TRect& box, double px, double py) {
    double cx = (box.Left + box.Right) / 2.0, cy = (box.Top + box.Bottom) / 2.0;
    // The half axes are half a pixel short so that the result lies on a pixel centre inside the
    // box. In a box from 0 to 10, a radial pointing straight right gives 5 + 4.5 - 0.5 = 9, the
    // last column.
    double a = box.Width() / 2.0 - 0.5, b = box.Height() / 2.0 - 0.5;
    double ang = ScreenAngle(px + 0.5, py + 0.5, cx, cy);
    return {int(std::lround(cx + a * std::cos(ang) - 0.5)),
            int(std::lround(cy - b * std::sin(ang) - 0.5))};
}

enum class TArcKind { Arc, Pie, Chord };

// Draws arcs, pies and chords from one elliptical region. The box is already in device
// coordinates, but the two radial points are still logical and are mapped here. The fill comes
// first, then the ring is trimmed to the sweep, and last the straight edges are added.
void DrawArcShape(const TGdiDC& dc, TArcKind kind, TRect box, int xs, int ys, int xe, int ye) {
    if (!dc.Surface() || box.IsEmpty()) return;
    TMaskLimitScope limit(TGdiDCAccess::Sink(dc));
    double sx, sy, ex, ey;
    TGdiDCAccess::PointD(dc, xs, ys, sx, sy);
    TGdiDCAccess::PointD(dc, xe, ye, ex, ey);
    // A flipped transform turns the sense of rotation around.
    const TXForm& xf = dc.WorldTransform();
    bool ccw = dc.GetArcDirection() == AD_COUNTERCLOCKWISE;
    // A negative determinant means the transform mirrors the picture, so the logical direction
    // appears reversed on the device.
    if (xf.eM11 * xf.eM22 - xf.eM12 * xf.eM21 < 0) ccw = !ccw;
    double cx = (box.Left + box.Right) / 2.0, cy = (box.Top + box.Bottom) / 2.0;
    double as = ScreenAngle(sx + 0.5, sy + 0.5, cx, cy),
           ae = ScreenAngle(ex + 0.5, ey + 0.5, cx, cy);
    const TLogPen& pen = dc.Pen();
    bool noPen = pen.Style == PS_NULL;
    // Only the fill uses this reduced box; the angles and end points keep the full one.
    TRect fb = box;
    if (noPen) {
        fb.Right -= 1;
        fb.Bottom -= 1;
    }
    TMask region = EllipseMask(fb.Left, fb.Top, fb.Right, fb.Bottom);
    int w = std::max(1, pen.Width);
    TMask ring;
    if (w == 1 || noPen) {
        ring = region.Boundary();
    } else {
        // A wide pen is centred on the outline, or inside the box for an
        // inside-frame pen, as for the closed shapes.
        double lo = pen.Style == PS_INSIDEFRAME ? 0 : w / 2;
        double hi = pen.Style == PS_INSIDEFRAME ? 0 : (w - 1) / 2;
        ring = EllipseMask(box.Left - lo, box.Top - lo, box.Right + hi, box.Bottom + hi);
        ring.Subtract(EllipseMask(box.Left - lo + w, box.Top - lo + w, box.Right + hi - w,
                                  box.Bottom + hi - w));
    }
    // Tests a pixel centre against the sweep. The pie's fill and the ring's trimming both use it,
    // so they agree about where the sector ends.
    auto inSector = [&](int x, int y) {
        return OnArc(ScreenAngle(x + 0.5, y + 0.5, cx, cy), as, ae, ccw);
    };
    TPoint ps = RadialPoint(box, sx, sy), pe = RadialPoint(box, ex, ey);
    if (kind != TArcKind::Arc && dc.Brush().Style != BS_NULL) {
        TMask fill = region;
        // Takes out the whole ring, before it is trimmed to the arc, so the fill keeps the same
        // distance from the outline everywhere.
        if (!noPen) fill.Subtract(ring);
        // For a chord: which side of the chord holds the middle of the arc.
        double sweep = std::fmod((ccw ? ae - as : as - ae) + 4 * kPi, 2 * kPi);
        if (sweep < 1e-12) sweep = 2 * kPi;
        // The middle of the arc is found counter-clockwise: from the start angle, or from the end
        // angle if the arc runs clockwise, because the same points then run counter-clockwise from
        // there.
        double mid = (ccw ? as : ae) + sweep / 2;
        double mx = cx + std::cos(mid) - 0.5, my = cy - std::sin(mid) - 0.5;
        double vx = pe.X - ps.X, vy = pe.Y - ps.Y;
        // The sign of this cross product tells on which side of the line from ps to pe the arc's
        // middle lies. Pixels whose own product has the opposite sign are removed, which works for
        // chords smaller and larger than half the ellipse.
        double side = vx * (my - ps.Y) - vy * (mx - ps.X);
        for (int y = fill.y0; y < fill.Bottom(); ++y)
            for (int x = fill.x0; x < fill.Right(); ++x) {
                if (!fill.Get(x, y)) continue;
                bool keep;
                if (kind == TArcKind::Pie) {
                    keep = inSector(x, y);
                } else {
                    double here = vx * (y - ps.Y) - vy * (x - ps.X);
                    // With both ends on the same pixel there is no chord line to test against, so
                    // the whole region is kept.
                    keep = (ps == pe) || here * side >= 0;
                }
                if (!keep) fill.Set(x, y, false);
            }
        FillMask(dc, fill);
    }
    if (noPen) return;
    auto sink = TGdiDCAccess::Sink(dc);
    TPaint pp = TGdiDCAccess::SolidPaint(dc, pen.Color, TGdiDCAccess::PenCode(dc));
    // From here on the ring holds only the pixels of the arc. The straight edges below skip
    // exactly these, so this has to come before them.
    for (int y = ring.y0; y < ring.Bottom(); ++y)
        for (int x = ring.x0; x < ring.Right(); ++x)
            if (ring.Get(x, y) && !inSector(x, y)) ring.Set(x, y, false);
    // The centre of a box with an even size falls between two pixels, and the upper left one is
    // taken: for 0 to 10, 5 - 0.5 = 4.5 becomes 4.
    TPoint ctr{int(std::floor(cx - 0.5 + 1e-9)), int(std::floor(cy - 0.5 + 1e-9))};
    if (w > 1) {
        // Wide radials join the ring in one mask, so a mix mode touches each
        // pixel once.
        std::vector<std::pair<double, double>> line;
        if (kind == TArcKind::Pie)
            line = {{ps.X, ps.Y}, {ctr.X, ctr.Y}, {pe.X, pe.Y}};
        else if (kind == TArcKind::Chord)
            line = {{ps.X, ps.Y}, {pe.X, pe.Y}};
        if (!line.empty()) ring.Unite(WidePolylineMask(line, w));
        ring.Emit(sink, pp);
        return;
    }
    TLineCtx c = MakeLineCtx(dc);
    c.wide = false;
    if (c.style.seg)
        StyledRing(c, ring, cx, cy, as, ccw);
    else
        ring.Emit(sink, pp);
    if (kind == TArcKind::Arc) return;
    if (kind == TArcKind::Pie) {
        // Drawn inward and then outward; the centre pixel is left out by the first edge and drawn
        // by the second, so it is mixed once.
        CosmeticSegmentExcept(c, ps, ctr, ring);
        CosmeticSegmentExcept(c, ctr, pe, ring);
    } else {
        CosmeticSegmentExcept(c, ps, pe, ring);
    }
}

} // namespace

bool TGdiDC::Rectangle(int l, int t, int r, int b) {
    DrawBoxShape(*this, TBoxShape::Rect, TGdiDCAccess::Box(*this, l, t, r, b), 0, 0);
    return true;
}

bool TGdiDC::RoundRect(int l, int t, int r, int b, int w, int h) {
    // Only the size of the corner ellipse counts, so negative values are accepted.
    DrawBoxShape(*this, TBoxShape::Round, TGdiDCAccess::Box(*this, l, t, r, b), std::abs(w),
                 std::abs(h));
    return true;
}

bool TGdiDC::Ellipse(int l, int t, int r, int b) {
    DrawBoxShape(*this, TBoxShape::Ellipse, TGdiDCAccess::Box(*this, l, t, r, b), 0, 0);
    return true;
}

bool TGdiDC::Arc(int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    DrawArcShape(*this, TArcKind::Arc, TGdiDCAccess::Box(*this, l, t, r, b), xs, ys, xe, ye);
    return true;
}

bool TGdiDC::Pie(int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    DrawArcShape(*this, TArcKind::Pie, TGdiDCAccess::Box(*this, l, t, r, b), xs, ys, xe, ye);
    return true;
}

bool TGdiDC::Chord(int l, int t, int r, int b, int xs, int ys, int xe, int ye) {
    DrawArcShape(*this, TArcKind::Chord, TGdiDCAccess::Box(*this, l, t, r, b), xs, ys, xe, ye);
    return true;
}

// ---------------------------------------------------------------------------
// Brush fills.

namespace {

void FillDeviceRect(const TGdiDC& dc, const TRect& d, const TPaint& p) {
    auto sink = TGdiDCAccess::Sink(dc);
    TRect a;
    // Cutting to the clip bounds first keeps the loop short even for a rectangle far larger than
    // the surface.
    if (!IntersectRect(a, d, sink.Bounds())) return;
    for (int y = a.Top; y < a.Bottom; ++y) sink.Span(y, a.Left, a.Right, p);
}

} // namespace

bool TGdiDC::FillRect(const TRect& r, const TLogBrush& brush) {
    TPaint p;
    // 0xF0 copies the pattern, so this fill ignores the current mix mode, unlike the interiors of
    // shapes.
    if (!TGdiDCAccess::BrushPaint(*this, brush, 0xF0, p)) return false;
    TRect d = TGdiDCAccess::Box(*this, r.Left, r.Top, r.Right, r.Bottom);
    if (r.Right <= r.Left || r.Bottom <= r.Top) return true; // GDI fills nothing
    FillDeviceRect(*this, d, p);
    return true;
}

bool TGdiDC::FrameRect(const TRect& r, const TLogBrush& brush) {
    if (r.Right <= r.Left || r.Bottom <= r.Top) return false;
    TLogBrush solid = brush;
    if (solid.Style == BS_NULL) return false;
    // Four strips, one logical unit thick. The side strips leave out the first and last row, which
    // the top and bottom strips already cover; in a rectangle one or two units high they come out
    // empty and FillRect skips them.
    FillRect({r.Left, r.Top, r.Right, r.Top + 1}, solid);
    FillRect({r.Left, r.Bottom - 1, r.Right, r.Bottom}, solid);
    FillRect({r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1}, solid);
    FillRect({r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1}, solid);
    return true;
}

bool TGdiDC::InvertRect(const TRect& r) {
    // The operation only inverts the destination, so a second call with the same rectangle
    // restores it, and it works whatever brush is selected.
    return PatBlt(r.Left, r.Top, r.Width(), r.Height(), DSTINVERT);
}

bool TGdiDC::FillRgn(const TGdiRegion& rgn, const TLogBrush& brush) {
    // The region's rectangles go through FillRect, so they are read as logical coordinates here.
    for (const TRect& r : rgn.Rects()) FillRect(r, brush);
    return true;
}

bool TGdiDC::PatBlt(int x, int y, int w, int h, TRop3 rop) {
    if (!surface_) return false;
    uint8_t code = Rop3Code(rop);
    TPaint p;
    if (!TGdiDCAccess::BrushPaint(*this, brush_, code, p)) {
        if (UsesPattern(code)) return true; // nothing to paint with
        // The operation does not use the pattern, so a brush without paint does not matter: an
        // empty paint carrying just the code is enough.
        p = TPaint();
        p.code = code;
    }
    TRect d = TGdiDCAccess::Box(*this, x, y, x + w, y + h);
    FillDeviceRect(*this, d, p);
    return true;
}

bool TGdiDC::DrawFocusRect(const TRect& r) {
    if (!surface_ || r.IsEmpty()) return false;
    // Every other pixel of the one-pixel frame is inverted, on a checker tied
    // to device coordinates, so drawing it twice restores the pixels.
    TRect d = TGdiDCAccess::Box(*this, r.Left, r.Top, r.Right, r.Bottom);
    TPaint inv;
    // Raster code 0x55 inverts the destination and needs no colour.
    inv.code = 0x55;
    auto sink = TGdiDCAccess::Sink(*this);
    TRect lim = sink.Bounds();
    auto dot = [&](int x, int y) {
        if (((x + y) & 1) == 0) sink.Pixel(x, y, inv);
    };
    for (int x = std::max(d.Left, lim.Left); x < std::min(d.Right, lim.Right); ++x) {
        dot(x, d.Top);
        // In a frame one pixel high both rows are the same; inverting it a second time would undo
        // the first. The test on the width below does the same for a single column.
        if (d.Bottom - 1 > d.Top) dot(x, d.Bottom - 1);
    }
    // Starts one row down and ends one row early, because the corners already belong to the
    // horizontal edges.
    for (int y = std::max(d.Top + 1, lim.Top); y < std::min(d.Bottom - 1, lim.Bottom); ++y) {
        dot(d.Left, y);
        if (d.Right - 1 > d.Left) dot(d.Right - 1, y);
    }
    return true;
}

bool TGdiDC::DrawEdge(TRect& r, unsigned edge, unsigned flags) {
    if (!surface_) return false;
    TRect rc = r;
    auto line = [&](int l, int t, int rr, int b, TColor c) {
        TLogBrush br;
        br.Color = c;
        FillRect({l, t, rr, b}, br);
    };
    // Outer then inner border; each has a light (top-left) and a dark
    // (bottom-right) colour. The dark sides own the two far corners.
    struct TBorder {
        unsigned raised, sunken;
        TColor raisedLight, raisedDark, sunkenLight, sunkenDark;
    };
    const TBorder borders[2] = {
        {BDR_RAISEDOUTER, BDR_SUNKENOUTER, cl3DLight, cl3DDkShadow, clBtnShadow, clBtnHighlight},
        {BDR_RAISEDINNER, BDR_SUNKENINNER, clBtnHighlight, clBtnShadow, cl3DDkShadow, cl3DLight},
    };
    for (const TBorder& bd : borders) {
        TColor tl, br;
        // If both the raised and the sunken flag of a border are set, raised wins. A border with
        // neither is skipped and takes up no space.
        if (edge & bd.raised) {
            tl = bd.raisedLight;
            br = bd.raisedDark;
        } else if (edge & bd.sunken) {
            tl = bd.sunkenLight;
            br = bd.sunkenDark;
        } else {
            continue;
        }
        if (flags & (BF_FLAT | BF_MONO)) {
            // Flat and mono edges use one colour for all four sides, and mono takes precedence
            // when both flags are set.
            tl = br = (flags & BF_MONO) ? clWindowFrame : clBtnShadow;
        }
        // A rectangle used up by the outer border has no room for the inner one.
        if (rc.Width() <= 0 || rc.Height() <= 0) break;
        if (flags & BF_TOP) line(rc.Left, rc.Top, rc.Right - 1, rc.Top + 1, tl);
        if (flags & BF_LEFT) line(rc.Left, rc.Top, rc.Left + 1, rc.Bottom - 1, tl);
        if (flags & BF_BOTTOM) line(rc.Left, rc.Bottom - 1, rc.Right, rc.Bottom, br);
        if (flags & BF_RIGHT) line(rc.Right - 1, rc.Top, rc.Right, rc.Bottom, br);
        // Only the sides that were asked for move inward, so the inner border and the middle reach
        // right to the edge where no line was drawn. With all four sides and both borders, a 10 x
        // 10 rectangle leaves 2..8 for the middle.
        if (flags & BF_LEFT) rc.Left += 1;
        if (flags & BF_TOP) rc.Top += 1;
        if (flags & BF_RIGHT) rc.Right -= 1;
        if (flags & BF_BOTTOM) rc.Bottom -= 1;
    }
    if ((flags & BF_MIDDLE) && !rc.IsEmpty()) line(rc.Left, rc.Top, rc.Right, rc.Bottom, clBtnFace);
    // Hands the remaining interior back to the caller; without this flag r is not changed.
    if (flags & BF_ADJUST) r = rc;
    return true;
}
