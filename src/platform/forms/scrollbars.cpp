// Non-client painting (borders, standard and flat scroll bars) and the mouse
// handling of scroll bars: arrows and page areas with auto-repeat, thumb
// tracking, and the WM_HSCROLL / WM_VSCROLL messages they send.
#include <algorithm>

#include "platform/forms/forms_core.h"

namespace {

// Full length of an arrow button in pixels. It also serves as the thumb length when a bar has no
// page size.
constexpr int kArrow = 17;
// Keeps the thumb large enough to grab, however long the range is.
constexpr int kMinThumb = 8;
// The first wait is longer than the later ones, so a short click makes one step, while holding the
// button steps about twenty times a second.
constexpr uint32_t kFirstRepeatMs = 400;
constexpr uint32_t kRepeatMs = 50;

// Computes a * b / c with halves rounded away from zero. The product is 64-bit, so pixel sizes
// times large ranges do not overflow. MulDivRound(7, 1, 2) is 4 and MulDivRound(-7, 1, 2) is -4; a
// zero divisor gives 0.
int MulDivRound(int a, int b, int c) {
    if (c == 0) return 0;
    const int64_t p = static_cast<int64_t>(a) * b;
    const int64_t h = (p >= 0) == (c >= 0) ? c / 2 : -c / 2;
    return static_cast<int>((p + h) / c);
}

// Lets the layout and tracking code handle both orientations as one dimension. Span turns a
// stretch from a to b along the bar back into a rectangle of the bar's full thickness.
struct TAxis {
    bool vertical;
    int Start(const TRect& r) const { return vertical ? r.Top : r.Left; }
    int End(const TRect& r) const { return vertical ? r.Bottom : r.Right; }
    int Coord(TPoint p) const { return vertical ? p.Y : p.X; }
    TRect Span(const TRect& bar, int a, int b) const {
        return vertical ? TRect{bar.Left, a, bar.Right, b} : TRect{a, bar.Top, b, bar.Bottom};
    }
};

// Lengths are in pixels and span is in scroll positions. Positions run from Min to maxPos, so a
// span of zero or less means there is nothing to scroll.
struct TThumbMath {
    int trackStart = 0, trackLen = 0, thumbLen = 0, span = 0, maxPos = 0;
};

// Needs both arrow rectangles filled in already. With Min 0, Max 99, Page 10 and a 200-pixel
// track, the thumb is 20 pixels long, maxPos is 90 and span is 90.
TThumbMath ThumbMath(const TVLScrollBarState& s, const TVLBarParts& p, TAxis ax) {
    TThumbMath m;
    m.trackStart = ax.End(p.arrow1);
    m.trackLen = std::max(ax.Start(p.arrow2) - m.trackStart, 0);
    const int range = s.Max - s.Min + 1;
    m.thumbLen = s.Page > 0 ? MulDivRound(s.Page, m.trackLen, std::max(range, 1)) : kArrow;
    // The minimum can make the thumb longer than a very short track; callers compare the two
    // before they use it.
    m.thumbLen = std::max(m.thumbLen, kMinThumb);
    // The last page ends at Max, so the top position stops Page - 1 short of it. Page 0 and page 1
    // both allow Max itself.
    m.maxPos = s.Max - std::max(s.Page - 1, 0);
    m.span = m.maxPos - s.Min;
    return m;
}

void FillSolid(TGdiDC& dc, const TRect& r, TColor c) {
    TLogBrush b;
    b.Style = BS_SOLID;
    b.Color = c;
    dc.FillRect(r, b);
}

void FrameSolid(TGdiDC& dc, const TRect& r, TColor c) {
    TLogBrush b;
    b.Style = BS_SOLID;
    b.Color = c;
    dc.FrameRect(r, b);
}

// A small filled triangle pointing up (0), down (1), left (2) or right (3).
void Glyph(TGdiDC& dc, const TRect& r, int dir, TColor c, int offset) {
    const int cx = (r.Left + r.Right) / 2 + offset, cy = (r.Top + r.Bottom) / 2 + offset;
    // Four one-pixel slices, with right and bottom exclusive. The up arrow's rows are 1, 3, 5 and
    // 7 pixels wide; the down arrow's are 7, 5, 3 and 1.
    for (int i = 0; i < 4; ++i) {
        switch (dir) {
        case 0:
            FillSolid(dc, TRect{cx - i, cy - 2 + i, cx + i + 1, cy - 1 + i}, c);
            break;
        case 1:
            FillSolid(dc, TRect{cx - 3 + i, cy - 1 + i, cx + 4 - i, cy + i}, c);
            break;
        case 2:
            FillSolid(dc, TRect{cx - 2 + i, cy - i, cx - 1 + i, cy + i + 1}, c);
            break;
        default:
            FillSolid(dc, TRect{cx - 1 + i, cy - 3 + i, cx + i, cy + 4 - i}, c);
            break;
        }
    }
}

// The classic scroll-bar track: a one-pixel checkerboard of the button face
// and the highlight colour.
void FillTrack(TGdiDC& dc, const TRect& r) {
    // Built on the first call and then shared by all bars. One byte holds a row of eight pixels,
    // and alternating 0xAA with 0x55 shifts every second row by a pixel.
    static const std::shared_ptr<const TGdiDib> checker = [] {
        std::shared_ptr<TGdiDib> d = TGdiDib::Create(8, 8, 1, false);
        for (int y = 0; y < 8; ++y) d->Row(y)[0] = (y & 1) ? 0x55 : 0xAA;
        return std::shared_ptr<const TGdiDib>(d);
    }();
    TLogBrush b;
    b.Style = BS_PATTERN;
    b.Pattern = checker;
    // A one-bit pattern has no colours of its own and takes the DC's text and background colours.
    // Both are put back afterwards so that later drawing is not affected.
    const TColor oldText = dc.SetTextColor(ColorToRGB(clBtnFace));
    const TColor oldBk = dc.SetBkColor(ColorToRGB(clBtnHighlight));
    dc.FillRect(r, b);
    dc.SetTextColor(oldText);
    dc.SetBkColor(oldBk);
}

void Button(TGdiDC& dc, const TRect& r, bool flat, bool pressed) {
    FillSolid(dc, r, clBtnFace);
    TRect e = r;
    if (pressed || flat)
        FrameSolid(dc, e, clBtnShadow);
    else
        dc.DrawEdge(e, EDGE_RAISED, BF_RECT);
}

} // namespace

// The one source of bar geometry: painting, hit testing and dragging all use it and so agree. An
// empty bar comes back with valid false. A bar that cannot scroll is valid but gets only its
// arrows, with no thumb or page areas.
TVLBarParts ComputeBarParts(const TWinControl* c, int bar) {
    TVLBarParts p;
    p.bar = c->ScrollBarRect(bar);
    if (p.bar.IsEmpty()) return p;
    const TAxis ax{bar == SB_VERT};
    const int len = ax.End(p.bar) - ax.Start(p.bar);
    // A short bar shares its length between the arrows: 20 pixels give two arrows of 10 and no
    // track.
    const int arrow = std::min(kArrow, len / 2);
    p.arrow1 = ax.Span(p.bar, ax.Start(p.bar), ax.Start(p.bar) + arrow);
    p.arrow2 = ax.Span(p.bar, ax.End(p.bar) - arrow, ax.End(p.bar));
    const TVLScrollBarState& s = c->ScrollBarState(bar);
    const TThumbMath m = ThumbMath(s, p, ax);
    const bool scrollable = s.Enabled && c->Enabled() && m.span > 0;
    if (scrollable && m.thumbLen <= m.trackLen) {
        // During a drag the thumb follows TrackPos, so it stays with the mouse even if the control
        // has not taken over the new position.
        const int pos = s.Tracking ? s.TrackPos : s.Pos;
        // Scales positions to the free part of the track. With a 200-pixel track, a 20-pixel thumb
        // and a span of 90, position 45 puts the thumb 45 * 180 / 90 = 90 pixels in.
        const int off = MulDivRound(pos - s.Min, m.trackLen - m.thumbLen, m.span);
        p.thumb = ax.Span(p.bar, m.trackStart + off, m.trackStart + off + m.thumbLen);
        p.page1 = ax.Span(p.bar, m.trackStart, ax.Start(p.thumb));
        p.page2 = ax.Span(p.bar, ax.End(p.thumb), m.trackStart + m.trackLen);
    }
    p.valid = true;
    return p;
}

// The point is in the control's outer coordinates, as the bar rectangles are, not in client
// coordinates.
TVLScrollBarTracker::Part BarPartAt(const TWinControl* c, int bar, TPoint pt) {
    TVLBarParts p = ComputeBarParts(c, bar);
    if (!p.valid) return TVLScrollBarTracker::tpNone;
    if (PtInRect(p.arrow1, pt)) return TVLScrollBarTracker::tpArrow1;
    if (PtInRect(p.arrow2, pt)) return TVLScrollBarTracker::tpArrow2;
    if (PtInRect(p.thumb, pt)) return TVLScrollBarTracker::tpThumb;
    if (PtInRect(p.page1, pt)) return TVLScrollBarTracker::tpPage1;
    if (PtInRect(p.page2, pt)) return TVLScrollBarTracker::tpPage2;
    return TVLScrollBarTracker::tpNone;
}

TVLScrollBarTracker::TVLScrollBarTracker(TWinControl* c, int b, Part pt, TPoint outerPt)
    : control(c), bar(b), part(pt), mouse(outerPt) {
    auto& core = TVLFormsCore::Get();
    if (part == tpThumb) {
        TVLScrollBarState& s = control->Bar(bar);
        // Measured before Tracking is set, while the thumb is still placed by Pos. The grab offset
        // keeps the point first pressed under the mouse, so the thumb does not jump when the drag
        // starts.
        TVLBarParts p = ComputeBarParts(control, bar);
        const TAxis ax{bar == SB_VERT};
        grabOffset = ax.Coord(outerPt) - ax.Start(p.thumb);
        s.Tracking = true;
        s.TrackPos = s.Pos;
        control->ScrollBarsChanged(false);
        return;
    }
    // Arrows and page areas act at once and then on the timer. The step runs the control's own
    // handler, after which control may be null, hence the test before the repaint.
    StepOnce();
    core.SetTimer(this, 1, kFirstRepeatMs, [this] { Repeat(); });
    if (control) control->ScrollBarsChanged(false);
}

TVLScrollBarTracker::~TVLScrollBarTracker() {
    // The timer callback captures this object, so it must not outlive it.
    TVLFormsCore::Get().KillTimers(this);
}

// Packs code and position as LoWord and HiWord unpack them. Callers test control again afterwards
// before they touch it.
void TVLScrollBarTracker::SendScroll(int code, int pos) {
    if (!control) return;
    const WPARAM wp = static_cast<WPARAM>(static_cast<uint16_t>(code)) |
                      (static_cast<WPARAM>(static_cast<uint16_t>(pos)) << 16);
    control->Perform(bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL, wp, 0);
}

void TVLScrollBarTracker::StepOnce() {
    if (!control) return;
    // Arrows repeat while the mouse stays on them; page areas while the
    // thumb has not yet reached the mouse.
    if (BarPartAt(control, bar, mouse) != part) return;
    switch (part) {
    case tpArrow1:
        SendScroll(SB_LINEUP, 0);
        break;
    case tpArrow2:
        SendScroll(SB_LINEDOWN, 0);
        break;
    case tpPage1:
        SendScroll(SB_PAGEUP, 0);
        break;
    case tpPage2:
        SendScroll(SB_PAGEDOWN, 0);
        break;
    default:
        break;
    }
}

void TVLScrollBarTracker::Repeat() {
    if (!control) return;
    StepOnce();
    // Re-arms even when StepOnce did nothing, so stepping resumes when the mouse comes back to the
    // pressed part.
    TVLFormsCore::Get().SetTimer(this, 1, kRepeatMs, [this] { Repeat(); });
}

void TVLScrollBarTracker::Move(TPoint outerPt) {
    // Stored for every part: the next Repeat tests this point, and the pressed look is painted
    // from it.
    mouse = outerPt;
    if (!control || part != tpThumb) {
        if (control) control->ScrollBarsChanged(false);
        return;
    }
    TVLScrollBarState& s = control->Bar(bar);
    TVLBarParts p = ComputeBarParts(control, bar);
    const TAxis ax{bar == SB_VERT};
    const TThumbMath m = ThumbMath(s, p, ax);
    const int room = m.trackLen - m.thumbLen;
    if (room <= 0 || m.span <= 0) return;
    // The reverse of the placement in ComputeBarParts. With 180 free pixels and a span of 90, a
    // thumb dragged 60 pixels in gives 60 * 90 / 180 = 30. The clamp holds drags past either end
    // of the track.
    const int coord = ax.Coord(outerPt) - grabOffset - m.trackStart;
    const int pos = std::clamp(s.Min + MulDivRound(coord, m.span, room), s.Min, m.maxPos);
    // Small moves often land on the same position; they send no further SB_THUMBTRACK.
    if (pos == s.TrackPos) return;
    s.TrackPos = pos;
    control->ScrollBarsChanged(false);
    SendScroll(SB_THUMBTRACK, pos);
}

void TVLScrollBarTracker::Up() {
    if (!control) return;
    if (part == tpThumb) {
        // The final position goes out while Tracking is still on. Only then does the thumb return
        // to Pos, so it settles where the control's handler put it.
        const int pos = control->Bar(bar).TrackPos;
        SendScroll(SB_THUMBPOSITION, pos);
        if (!control) return;
        TVLScrollBarState& s = control->Bar(bar);
        s.Tracking = false;
        s.TrackPos = s.Pos;
    }
    SendScroll(SB_ENDSCROLL, 0);
    if (control) control->ScrollBarsChanged(false);
}

void TWinControl::PaintNonClient(TGdiDC& dc) {
    const int b = BorderWidth();
    TRect outer{0, 0, Width(), Height()};
    if (b == 2) {
        TRect e = outer;
        dc.DrawEdge(e, EDGE_SUNKEN, BF_RECT);
    } else if (b == 1) {
        FrameSolid(dc, outer, clWindowFrame);
    }
    auto& core = TVLFormsCore::Get();
    for (int bar : {SB_HORZ, SB_VERT}) {
        TVLBarParts p = ComputeBarParts(this, bar);
        if (!p.valid) continue;
        const TVLScrollBarState& s = ScrollBarState(bar);
        const bool enabled = s.Enabled && Enabled() && s.Max > s.Min;
        const bool vertical = bar == SB_VERT;
        // The core holds one tracker, so this is set only for the bar being pressed now and null
        // for the others.
        const TVLScrollBarTracker* t =
            core.tracker && core.tracker->control == this && core.tracker->bar == bar
                ? core.tracker.get()
                : nullptr;
        if (flatScrollBars_)
            FillSolid(dc, p.bar, clBtnFace);
        else
            FillTrack(dc, p.bar);
        if (t &&
            (t->part == TVLScrollBarTracker::tpPage1 || t->part == TVLScrollBarTracker::tpPage2)) {
            const TRect& pr = t->part == TVLScrollBarTracker::tpPage1 ? p.page1 : p.page2;
            // The held page area goes dark only while the mouse is over it, so the mark vanishes
            // once the thumb reaches the mouse.
            if (PtInRect(pr, t->mouse)) FillSolid(dc, pr, cl3DDkShadow);
        }
        for (int i = 0; i < 2; ++i) {
            const TRect& ar = i == 0 ? p.arrow1 : p.arrow2;
            const bool pressed = t &&
                                 t->part == (i == 0 ? TVLScrollBarTracker::tpArrow1
                                                    : TVLScrollBarTracker::tpArrow2) &&
                                 PtInRect(ar, t->mouse);
            Button(dc, ar, flatScrollBars_, pressed);
            // Maps to Glyph's directions: 0 and 1 for a vertical bar, 2 and 3 for a horizontal
            // one.
            const int dir = vertical ? i : 2 + i;
            const int shift = pressed ? 1 : 0;
            if (enabled) {
                Glyph(dc, ar, dir, clBtnText, shift);
            } else {
                // The light copy, one pixel down and right, has to come first; the grey one over
                // it gives the embossed disabled look.
                Glyph(dc, ar, dir, clBtnHighlight, 1);
                Glyph(dc, ar, dir, clGrayText, 0);
            }
        }
        if (!p.thumb.IsEmpty()) Button(dc, p.thumb, flatScrollBars_, false);
    }
    if (hbar_.Visible && vbar_.Visible) {
        TRect h = ScrollBarRect(SB_HORZ), v = ScrollBarRect(SB_VERT);
        // The square where the two bars meet belongs to neither, so it takes its sides from the
        // vertical bar and its top and bottom from the horizontal one.
        FillSolid(dc, TRect{v.Left, h.Top, v.Right, h.Bottom}, clBtnFace);
    }
}
