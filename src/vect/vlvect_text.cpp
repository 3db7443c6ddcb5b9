// Drawing of the text-bearing objects: single texts (straight or along a
// curve), memos (through the memo layout engine) and line labels.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "canvas/vlcanvas.h"
#include "common/codepage.h"
#include "common/vl_math.h"
#include "platform/forms/graphics.h"
#include "platform/gdi/gdi.h"
#include "textedit/vltextc.h"
#include "vect/vlvect.h"
#include "vect/vlvect_drawctx.h"

// Turns the text of object records into canvas output at zoomed coordinates and reports the
// covered area through a rectangle that is only widened. The object drawing splits into four
// paths: an edit frame, memo layout, text in a box, and text stepped along a curve. Line labels
// have their own routine, which also stores the computed box in the record. Outside the memo path,
// the font is realised before any text is measured, because the extents that place the text depend
// on it. Measure-only calls skip painting but still realise the font on the canvas.
TLogFontW VLVRealisedLogFont(const TVLVObjectRecord& r, int height);

namespace {

// Realises the object's font at a height on the canvas, in the pen colour.
void RealiseFont(TVLCanvas* cv, const TVLVObjectRecord& r, int height) {
    TFont* f = cv->Font();
    if (!f) return;
    TLogFontW lf = VLVRealisedLogFont(r, height);
    // GDI keeps the tilt of the line and the tilt of its characters as separate values; they are
    // made equal so that the glyphs turn with their baseline.
    lf.lfOrientation = lf.lfEscapement;
    f->SetLogFont(lf);
    f->SetOrientation(lf.lfEscapement);
    f->SetColor(r.PenColor);
}

// Widens the rectangle just enough to hold one point, so opposite corners may come in either
// order. The caller must start it with meaningful values, since nothing here resets it. A null
// rectangle means no bounds are wanted.
void Grow(TRect* b, int x, int y) {
    if (!b) return;
    b->Left = std::min(b->Left, x);
    b->Top = std::min(b->Top, y);
    b->Right = std::max(b->Right, x);
    b->Bottom = std::max(b->Bottom, y);
}

// The font stores its angle in tenths of a degree: 900 becomes 90 degrees, or pi/2. A record
// without a font counts as level text.
double EscapementRadians(const TVLVObjectRecord& r) {
    return r.Font ? r.Font->Escapement / 10.0 * std::numbers::pi / 180.0 : 0.0;
}

} // namespace

// The corners arrive zoomed, while the record keeps its own unzoomed ones. Some exits leave Bounds
// untouched: the edit frame, a record without text, an empty or measure-only memo, and empty text
// on a curve.
void TVelloraVect::DrawTextObject(TVLVObjectRecord& r, int32_t hobj, TVLCanvas* cv, int x1, int y1,
                                  int x2, int y2, double zx, double zy, bool DrawingAlpha,
                                  bool MeasureOnly, TRect* Bounds) {
    // The object being edited shows only a frame (the editor shows the
    // text), also while it has no text yet, as a new object has.
    const bool editing = hobj >= 0 && hobj == textEditHandle_;
    if (editing && !MeasureOnly) {
        cv->Brush()->SetStyle(bsClear);
        cv->Rectangle(x1 - 1, y1 - 1, x2 + 1, y2 + 1);
        return;
    }
    if (!r.Text) return;
    const std::u16string& text = *r.Text;

    if (r.Kind == vlkMemo) {
        if (MeasureOnly || editing || text.empty()) return;
        // The canvas text colour is the memo's single colour: the alpha pass
        // draws every character in it (it is the transparency grey then).
        if (TFont* f = cv->Font()) f->SetColor(r.PenColor);
        // The position comes from the zoomed corners, but the size comes from the record's
        // unzoomed ones, with the zoom handed over separately. Both ends count: X1 = 10 and X2 =
        // 109 give a width of 100.
        const int mx = std::min(x1, x2), my = std::min(y1, y2);
        const int mw = std::abs(r.X2 - r.X1) + 1, mh = std::abs(r.Y2 - r.Y1) + 1;
        // An assigned MemoPainter replaces the built-in layout completely, and memoPlainText_ then
        // keeps its earlier value.
        if (MemoPainter) {
            MemoPainter(r, cv, mx, my, mw, mh, zy, DrawingAlpha, hobj == CreatingMemoHandle);
        } else {
            // The memo editor's layout engine lays the text out and paints it;
            // the record shares its text and formats with it and takes back
            // what the layout merged.
            TVLMemoDrawArgs a;
            a.Text = &*r.Text;
            a.Formats = &r.MemoCharFormats;
            a.FormatIndex = &r.MemoCharFormatIndex;
            a.Zoom = zy;
            a.Margins[0] = r.MemoMarginLeft;
            a.Margins[1] = r.MemoMarginTop;
            a.Margins[2] = r.MemoMarginRight;
            a.Margins[3] = r.MemoMarginBottom;
            a.FontName = r.Font ? WideToAnsi(r.Font->Face()) : std::string("Arial");
            a.FontHeight = r.Font ? r.Font->Height : -11;
            // Styles are looked up by handle, so a record drawn without a live handle gets no
            // style flags.
            a.FontStyle = hobj >= 0 && IsLiveHandle(hobj) ? ObjFontStyles(hobj) : 0;
            a.FontColor = r.PenColor;
            a.BackColor = r.BrushColor;
            // Style numbers above the last one accepted here are drawn as that last style; the
            // background, fill and border styles are all capped this way before the cast.
            a.BackStyle =
                static_cast<TBrushStyle>(std::min<int>(r.MemoBackgroundStyle, bsDiagCross));
            a.Alignment = r.TextAlign;
            a.FillColor = r.BrushColor;
            a.FillStyle = static_cast<TBrushStyle>(std::min<int>(r.BrushStyle, bsDiagCross));
            a.DrawingAlpha = DrawingAlpha;
            a.SingleFont = r.MemoSingleFont;
            a.AutoSize = r.TextAutoSize;
            a.LineSpacing = r.MemoLineSpacing;
            a.BorderColor = r.MemoBorderColor;
            a.BorderStyle = static_cast<TPenStyle>(std::min<int>(r.MemoBorderStyle, psInsideFrame));
            a.LineHeight = r.MemoLineHeight;
            a.BeingCreated = hobj == CreatingMemoHandle;
            a.X = mx;
            a.Y = my;
            a.Width = mw;
            a.Height = mh;
            memoPlainText_ = VLDrawMemo(cv, a);
        }
        Grow(Bounds, x1, y1);
        Grow(Bounds, x2, y2);
        return;
    }

    const int fontHeight = r.Font ? r.Font->Height : 0;
    const double a = EscapementRadians(r);
    const double ca = std::cos(a), sa = std::sin(a);

    if (r.CurvePointCount() == 0) {
        // Without a font height the text takes the height of the box. Truncation can reach 0,
        // which GDI reads as "use a default size", so -1 is used instead: a height of -11 at zoom
        // 0.05 gives -0.55, then 0, then -1.
        int zh = fontHeight != 0 ? Trunc(zy * fontHeight) : (y2 - y1);
        if (zh == 0) zh = -1;
        RealiseFont(cv, r, zh);
        const TSize ext = cv->TextExtent(text);
        const double tw = ext.cx, th = ext.cy;

        int right = x2, bottom = y2;
        // An auto-sized box is the upright rectangle around the turned text. Text 100 wide and 20
        // high at 90 degrees gets a box 20 wide and 100 high.
        if (r.TextAutoSize) {
            right = Trunc(x1 + std::abs(ca * tw) + std::abs(sa * th));
            bottom = Trunc(y1 + std::abs(sa * tw) + std::abs(ca * th));
        }
        // Centres the turned text vertically by placing the midpoint between its start corner and
        // the opposite corner at mid-height. At 90 degrees, text 100 long in a box 100 high gives
        // (100 + 100) / 2 = 100, so it starts at the bottom and runs upwards.
        const int dy = Trunc(sa * tw + (bottom - y1 - ca * th)) / 2;
        const bool framed = r.PenStyle != VLV_PEN_CLEAR && zoomObjectsWidth_;
        // Keeps the text off the frame line: zoom 2 and pen width 1 give 4 pixels. It is 0 when
        // the pen is clear or object widths are not zoomed.
        const int clearance = framed ? Round(zx * (r.PenWidth + 1)) : 0;
        int dx = 0;
        switch (r.TextAlign) {
        case 0:
            // Each quadrant has a different leftmost corner of the turned text, and dx moves that
            // corner to the box's left edge. At 180 degrees the text runs left from its start, so
            // text 100 wide needs dx = 100. An angle outside 0 to 2 pi matches no branch and
            // leaves dx at 0.
            if (a >= 0 && a < std::numbers::pi / 2)
                dx = 0;
            else if (a >= 0 && a < std::numbers::pi)
                dx = Trunc(-tw * ca);
            else if (a >= 0 && a < 3 * std::numbers::pi / 2)
                dx = Trunc(-tw * ca - th * sa);
            else if (a >= 0 && a < 2 * std::numbers::pi)
                dx = Trunc(-th * sa);
            // Truncation makes this hold only when the cosine is exactly -1, a true half turn; at
            // 179.9 degrees it truncates to 0 and the test fails.
            if (r.TextMirror180 && Trunc(sa) == 0 && Trunc(ca) == -1) dx = right - x1 - dx;
            dx += clearance;
            break;
        case 1:
            // The counterpart for right alignment: the rightmost corner of the turned text is
            // brought to the box's right edge, quadrant by quadrant.
            if (a < std::numbers::pi / 2)
                dx = Trunc(right - x1 - tw * ca - th * sa);
            else if (a < std::numbers::pi)
                dx = Trunc(right - x1 - th * sa);
            else if (a < 3 * std::numbers::pi / 2)
                dx = Trunc(right - x1);
            else
                dx = Trunc(right - x1 - tw * ca);
            dx -= clearance;
            break;
        default:
            dx = Trunc(right - x1 - tw * ca - th * sa) / 2;
            break;
        }
        // The frame's clearance moves the text inside its box; a box fitted
        // exactly to the text would then cut its end off. The drawn box grows
        // by the clearance on the far side instead (the stored box stays as
        // fitted), so the whole fitted text shows inside its frame. It never
        // grows by more: a text wider than its box is cut at the grown box
        // rather than dragging the frame along its whole length.
        if (clearance > 0 && r.TextAlign == 0 && !r.TextAutoSize && a == 0)
            right = std::max(right, std::min(x1 + dx + ext.cx + clearance, right + clearance));
        // Text 100 wide in a box 100 wide with clearance 4 arrives with dx = -4. The box grows by
        // min(8, 4) = 4 and dx becomes 4, so the text spans 4 to 104 and ends at the new right
        // edge.
        if (clearance > 0 && r.TextAlign == 1 && !r.TextAutoSize && a == 0 && dx < clearance) {
            right += std::min(clearance - dx, clearance);
            dx = clearance;
        }

        if (!MeasureOnly) {
            if (r.BrushStyle != VLV_BRUSH_CLEAR || r.PenStyle != VLV_PEN_CLEAR)
                cv->Rectangle(x1, y1, right + 1, bottom + 1);
            // The box is already painted, so the text must not fill its own background over it.
            cv->Brush()->SetStyle(bsClear);
            cv->TextRect(TRect{x1, y1, right, bottom}, x1 + dx, y1 + dy, text);
        }
        Grow(Bounds, x1, y1);
        Grow(Bounds, right, bottom);
        return;
    }

    // Along a curve.
    const int n = static_cast<int>(text.size());
    if (n < 1) return;
    const double W = std::abs(x2 - x1), H = std::abs(y2 - y1);
    const int left = std::min(x1, x2), top = std::min(y1, y2);
    TGdiDC* dc = cv->Handle();
    // Each character is centred on its path point with its baseline there. The previous alignment
    // is kept because it belongs to the device context and must be put back afterwards.
    unsigned savedAlign = dc ? dc->SetTextAlign(TA_BASELINE | TA_CENTER) : 0;
    const int zh = fontHeight != 0 ? Trunc(zy * fontHeight) : static_cast<int>(H);
    RealiseFont(cv, r, zh == 0 ? -1 : zh);

    std::vector<TDPoint> path(r.CurvePoints.size());
    // Curve points are fractions of the box: X = 0.5 in a box 200 wide lies at 100.
    for (size_t i = 0; i < path.size(); ++i)
        path[i] = TDPoint{W * r.CurvePoints[i].X, H * r.CurvePoints[i].Y};
    double L = 0;
    for (size_t i = 1; i < path.size(); ++i)
        L += std::hypot(path[i].X - path[i - 1].X, path[i].Y - path[i - 1].Y);
    // Every character gets the same whole-pixel step whatever its width: a path of 205 with 10
    // characters gives 20.
    const int s = Trunc(L / n);
    const std::string ansi = WideToAnsi(text);
    int esc = r.Font ? r.Font->Escapement : 0;
    TDPoint cur = path[0];
    double rem = 0;
    int next = 0;
    auto drawChar = [&](TDPoint p, TDPoint q, int idx) {
        int e;
        // -10 means the character follows the path; any other value is a fixed angle in tenths of
        // a degree.
        if (r.CurveCharAngle != -10) {
            e = r.CurveCharAngle;
        } else {
            const double dx = q.X - p.X, dy = q.Y - p.Y;
            if (std::abs(dx) < 0.01) {
                e = dy > 0 ? 2700 : 900;
            } else {
                // Canvas y grows downwards, hence the minus sign. The arctangent covers only
                // rightward directions, so leftward ones get half a turn added: from (0,0) to
                // (-10,0) gives 1800.
                double t = std::atan(-dy / dx);
                if (p.X > q.X) t += std::numbers::pi;
                e = Trunc(t * 1800 / std::numbers::pi + 0.5);
            }
        }
        if (e != esc) {
            esc = e;
            if (TFont* f = cv->Font()) f->SetOrientation(e);
        }
        const int px = left + Trunc(p.X), py = top + Trunc(p.Y);
        if (!MeasureOnly) cv->TextOut(px, py, ansi.substr(static_cast<size_t>(idx), 1));
        TGlyphMetrics gm;
        int bw = 0, bh = 0;
        if (dc && dc->GetGlyphMetrics(AnsiCharToWide(static_cast<unsigned char>(ansi[idx])), gm)) {
            bw = static_cast<int>(gm.gmBlackBoxX);
            bh = static_cast<int>(gm.gmBlackBoxY);
        }
        Grow(Bounds, px, py);
        Grow(Bounds, px - bw, py - bh);
        Grow(Bounds, px + bw, py + bh);
    };
    if (s <= 0) {
        // A path shorter than the text: every character at the first point
        // when the first segment has a length, none otherwise.
        if (path.size() >= 2 && (path[1].X != path[0].X || path[1].Y != path[0].Y))
            for (int i = 0; i < n; ++i) drawChar(path[0], path[1], i);
    } else {
        for (size_t i = 1; i < path.size() && next < n; ++i) {
            const TDPoint e = path[i];
            rem += std::hypot(e.X - cur.X, e.Y - cur.Y);
            // rem carries unused length into the next segment. With two segments of 50 and a step
            // of 20, characters land at 0 and 20, then at 50, 66.7 and 83.3, because the 10 left
            // over is spread across the second segment. The check on next is needed because the
            // step is truncated: length 19 with 10 characters gives step 1 and room for 19.
            while (s <= rem && next < n) {
                if (rem != 0) {
                    TDPoint np{cur.X + (e.X - cur.X) * s / rem, cur.Y + (e.Y - cur.Y) * s / rem};
                    drawChar(cur, np, next);
                    cur = np;
                }
                ++next;
                rem -= s;
            }
            cur = e;
        }
    }
    if (dc) dc->SetTextAlign(savedAlign);
    // Leaves the canvas font level, so the last character's tilt does not carry over to later
    // drawing.
    if (TFont* f = cv->Font()) f->SetOrientation(0);
}

void TVelloraVect::DrawLineLabel(TVLVObjectRecord& r, TVLCanvas* cv, int x1, int y1, int x2, int y2,
                                 double /*zx*/, double zy, bool MeasureOnly, TRect& Bounds) {
    if (!r.Text) return;
    const std::u16string& text = *r.Text;
    // A is the line end that carries the label and O the other end; any LabelPosition but 1
    // selects the first point.
    const TPoint A = r.LabelPosition == 1 ? TPoint{x2, y2} : TPoint{x1, y1};
    const TPoint O = r.LabelPosition == 1 ? TPoint{x1, y1} : TPoint{x2, y2};
    const int fontHeight = r.Font ? r.Font->Height : 0;
    RealiseFont(cv, r, Trunc(fontHeight * zy));
    const TSize ext = cv->TextExtent(text);
    const int tw = ext.cx, th = ext.cy;
    const double a = EscapementRadians(r), ca = std::cos(a), sa = std::sin(a);

    // The box extends away from the line. For a line from x = 50 to x = 200 labelled at its first
    // point, a text 40 wide occupies 10 to 50. Shape 1 also moves away vertically, while the other
    // shapes are centred on the end's height.
    const int left = A.X < O.X ? A.X - tw : A.X;
    int top;
    if (r.LabelShape == 1)
        top = A.Y < O.Y ? A.Y - th : A.Y;
    else
        top = A.Y - th / 2;
    const int right = left + tw, bottom = top + th;
    const int dy = Trunc(bottom - top - ca * th + sa * tw) / 2;
    int dx;
    switch (r.TextAlign) {
    case 0:
        dx = std::abs(Trunc(sa * th));
        break;
    case 1:
        dx = Trunc(right - left - ca * tw);
        break;
    default:
        dx = Trunc(right - left - ca * tw - sa * th) / 2;
        break;
    }
    if (!MeasureOnly) {
        cv->Brush()->SetColor(r.LabelBrushColor);
        cv->Brush()->SetStyle(
            static_cast<TBrushStyle>(std::min<int>(r.LabelBrushStyle, bsDiagCross)));
        // Shape 0 has no outline but still gets its brush fill.
        cv->Pen()->SetStyle(r.LabelShape != 0 ? psSolid : psClear);
        cv->Pen()->SetColor(r.PenColor);
        if (r.LabelShape == 2)
            cv->RoundRect(left, top, right + 1, bottom + 1, 10, 10);
        else if (r.LabelShape == 3)
            cv->Ellipse(left, top - th, right + 1, bottom + th + 1);
        else
            cv->Rectangle(left, top, right + 1, bottom + 1);
        cv->Brush()->SetStyle(bsClear);
        cv->TextRect(TRect{left, top, right, bottom}, left + dx, top + dy, text);
    }
    // Stored in zoomed canvas coordinates, also when only measuring. It is the text's rectangle
    // even for the ellipse, whose extra text height above and below goes into Bounds alone.
    r.LabelBox = TRect{left, top, right, bottom};
    if (r.LabelShape == 3) {
        Grow(&Bounds, left, top - th);
        Grow(&Bounds, right, bottom + th);
    }
    Grow(&Bounds, left, top);
    Grow(&Bounds, right + 1, bottom + 1);
}
