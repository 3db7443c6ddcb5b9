// The measuring modes of the layer (miArea, miLineLen, miDragLen) and their
// label: a small box drawn straight onto the window next to the mouse, with
// the window pixels under it kept so that it can be taken away again. The
// mouse code erases the label at the start of every move and draws it again
// at its end; a paint of the view overwrites the window, so the kept pixels
// are dropped after every paint.
#include <algorithm>
#include <bit>
#include <cmath>

#include "bitmap/vlmask.h"
#include "common/codepage.h"
#include "common/settings.h"
#include "platform/forms/graphics.h"
#include "platform/gdi/gdi.h"
#include "vect/vlvect.h"
#include "view/vlselection.h"

namespace {

// The marker entry of the selection polygon list: the next entry starts a
// further polygon.
bool IsMarker(const TPoint& p) {
    return p.X == kVLSelectionBreak;
}

double SegmentLength(const TPoint& a, const TPoint& b, double ux, double uy) {
    const double dx = (double(b.X) - a.X) * ux, dy = (double(b.Y) - a.Y) * uy;
    return std::sqrt(dx * dx + dy * dy);
}

// "²" in the 8-bit code page of the labels.
constexpr char16_t kSquared = u'\u00B2';

} // namespace

void TVelloraVect::EnsureMeasureHintTools() {
    if (!measureHintFont_) {
        measureHintFont_ = std::make_unique<TFont>();
        measureHintFont_->SetColor(clBlack);
        measureHintFont_->SetStyle(TFontStyles{fsBold});
    }
    if (!measureHintBrush_) {
        measureHintBrush_ = std::make_unique<TBrush>();
        measureHintBrush_->SetColor(static_cast<TColor>(0x0060FFFF));
        measureHintBrush_->SetStyle(bsSolid);
    }
}

// --- measures ---

double TVelloraVect::SelectionArea() {
    double ux = 1, uy = 1;
    UnitSizes(mUnit_, ux, uy);
    const std::vector<TPoint>& P = SelectionPoints();
    const size_t n = P.size();
    if (n > 2) {
        // The shoelace sum of every polygon of the list, each closed back to
        // its own first entry.
        double sum = 0;
        size_t start = 0;
        for (size_t i = 0; i < n; ++i) {
            if (IsMarker(P[i])) {
                start = i + 1;
                continue;
            }
            const bool last = i + 1 == n || IsMarker(P[i + 1]);
            const TPoint& a = P[i];
            const TPoint& b = last ? P[start] : P[i + 1];
            sum += (double(a.X) - b.X) * (double(b.Y) + a.Y) * ux * uy;
        }
        return std::abs(sum / 2);
    }
    TVLMask* m = SelectionMask();
    if (!m || m->IsEmpty() || m->BitsPerPixel() != 1) return 0;
    // The set pixels inside the mask's bounds, counted a byte at a time.
    const int x1 = std::max(m->X1, 0), x2 = std::min(m->X2, m->Width() - 1);
    const int y1 = std::max(m->Y1, 0), y2 = std::min(m->Y2, m->Height() - 1);
    if (x2 < x1 || y2 < y1) return 0;
    const int b1 = x1 / 8, b2 = x2 / 8;
    const uint8_t first = uint8_t(0xFF >> (x1 % 8));
    const uint8_t lastMask = uint8_t(0xFF << (7 - x2 % 8));
    int64_t count = 0;
    for (int y = y1; y <= y2; ++y) {
        const uint8_t* row = m->RowAddress(y);
        if (!row) continue;
        if (b1 == b2) {
            count += std::popcount(uint8_t(row[b1] & first & lastMask));
            continue;
        }
        count += std::popcount(uint8_t(row[b1] & first));
        for (int b = b1 + 1; b < b2; ++b) count += std::popcount(row[b]);
        count += std::popcount(uint8_t(row[b2] & lastMask));
    }
    return double(count) * ux * uy;
}

double TVelloraVect::SelectionLineLength() {
    double ux = 1, uy = 1;
    UnitSizes(mUnit_, ux, uy);
    const std::vector<TPoint>& P = SelectionPoints();
    const size_t n = P.size();
    double len = 0;
    size_t start = 0;
    if (n >= 2) {
        for (size_t i = 0; i + 1 < n; ++i) {
            if (IsMarker(P[i])) {
                start = i + 1;
                continue;
            }
            if (IsMarker(P[i + 1])) {
                // The polygon ends here: its closing segment.
                len += SegmentLength(P[i], P[start], ux, uy);
                continue;
            }
            len += SegmentLength(P[i], P[i + 1], ux, uy);
        }
        if (IsMarker(P[n - 1])) start = n;
    }
    // A list that ends with a marker has had its last polygon closed above;
    // only an unclosed last polygon gets its closing segment (and the segment
    // to the mouse) here.
    const bool lastOpen = n > 0 && start < n;
    if (lastOpen && !DrawingPolygon() && n > 2) len += SegmentLength(P[start], P[n - 1], ux, uy);
    if (lastOpen && LineLenIncludesCursor && DrawingPolygon()) {
        TPoint c;
        if (const TVLLayer* l = CurrentLayer())
            c = TPoint(l->WindowToLayerX(lastMouse_.X), l->WindowToLayerY(lastMouse_.Y));
        else
            c = TPoint(WindowToBitmapX(lastMouse_.X), WindowToBitmapY(lastMouse_.Y));
        len += SegmentLength(P[n - 1], c, ux, uy);
    }
    return len;
}

double TVelloraVect::DragLength(int X, int Y) const {
    double ux = 1, uy = 1;
    UnitSizes(mUnit_, ux, uy);
    const double zx = ZoomX() > 0 ? ZoomX() : 100, zy = ZoomY() > 0 ? ZoomY() : 100;
    // The +1 on both axes measures the pixels covered, so a click that does
    // not move measures the diagonal of one pixel.
    const double dx = (double(X) - pressPoint_.X + 1) * ux * 100 / zx;
    const double dy = (double(Y) - pressPoint_.Y + 1) * uy * 100 / zy;
    return std::sqrt(dx * dx + dy * dy);
}

void TVelloraVect::MeasureDragLenAt(int X, int Y) {
    const double v = DragLength(std::max(X, 0), std::max(Y, 0));
    if (v != 0) lastMeasured_ = v;
}

// --- the label ---

void TVelloraVect::EraseMeasureLabel() {
    if (!labelActive_ || !labelSaved_ || labelSaved_->Width() < 2) return;
    const int w = labelSaved_->Width(), h = labelSaved_->Height();
    Canvas()->CopyRect(TRect(labelPos_.X, labelPos_.Y, labelPos_.X + w, labelPos_.Y + h),
                       labelSaved_->Canvas(), TRect(0, 0, w, h));
    labelSaved_->SetWidth(1);
}

TRect TVelloraVect::MeasureHintRect() const {
    if (!labelActive_ || !labelSaved_ || labelSaved_->Width() < 2) return TRect();
    return TRect(labelPos_.X, labelPos_.Y, labelPos_.X + labelSaved_->Width(),
                 labelPos_.Y + labelSaved_->Height());
}

void TVelloraVect::DrawMeasureLabel(int X, int Y) {
    if (!labelActive_) return;
    if (X == VLV_POINT_NOT_SET) X = labelPos_.X;
    if (Y == VLV_POINT_NOT_SET) Y = labelPos_.Y;
    X = std::max(X, 0);
    Y = std::max(Y, 0);

    const TVLMouseInteractVt vt = mouseInteractVt_;
    std::u16string text;
    const bool area = vt.Contains(miArea);
    if (area || vt.Contains(miLineLen) || vt.Contains(miDragLen)) {
        double v = area                     ? SelectionArea()
                   : vt.Contains(miLineLen) ? SelectionLineLength()
                                            : DragLength(X, Y);
        // An empty selection never wipes out a value already shown.
        if (v == 0) v = lastMeasured_;
        lastMeasured_ = v;
        const int ui = mUnit_ <= vluMILES ? mUnit_ : 0;
        text = FormatMeasure(v) + u" " + AnsiToWide(VLSettings().UnitName[ui]);
        if (area) text += kSquared;
        if (OnMeasureHint) OnMeasureHint(this, text, v);
        if (OnPresentMeasure) OnPresentMeasure(this, text, v, area ? vlvtAREA : vlvtLENGTH);
    }

    EnsureMeasureHintTools();
    TCanvas* c = Canvas();
    // The window canvas is shared with the rest of the control: its tools
    // are put back afterwards.
    TPen savedPen;
    savedPen.Assign(*c->Pen());
    TBrush savedBrush;
    savedBrush.Assign(*c->Brush());
    TFont savedFont;
    savedFont.Assign(*c->Font());
    c->Font()->Assign(*measureHintFont_);
    c->Brush()->Assign(*measureHintBrush_);
    const int tw = c->TextWidth(text);
    // The height of the font, also for an empty text.
    int th = 0;
    if (TGdiDC* dc = c->Handle()) {
        TTextMetric tm;
        if (dc->GetTextMetricsW(tm)) th = tm.tmHeight;
    }
    // Never past the right or bottom edge of the client area.
    X = std::min(X, ClientWidth() - tw - 13);
    Y = std::min(Y, ClientHeight() - th - 13);
    const int W = tw + 12, H = th + 12;
    if (!labelSaved_) labelSaved_ = std::make_unique<TBitmap>();
    labelSaved_->SetPixelFormat(pf24bit);
    labelSaved_->SetSize(W, H);
    labelSaved_->Canvas()->CopyRect(TRect(0, 0, W, H), c, TRect(X, Y, X + W, Y + H));
    labelPos_ = TPoint(X, Y);

    c->FillRect(TRect(X + 6, Y + 6, X + W, Y + H));
    c->Pen()->SetWidth(1);
    c->Pen()->SetMode(pmCopy);
    c->Pen()->SetStyle(psSolid);
    c->Pen()->SetColor(MeasureHintLight);
    c->MoveTo(X + 6, Y + th + 11);
    c->LineTo(X + 6, Y + 6);
    c->LineTo(X + tw + 11, Y + 6);
    c->Pen()->SetColor(MeasureHintShadow);
    c->MoveTo(X + 6, Y + th + 11);
    c->LineTo(X + tw + 11, Y + th + 11);
    c->LineTo(X + tw + 11, Y + 6);
    c->TextOut(X + 9, Y + 9, text);

    c->Pen()->Assign(savedPen);
    c->Brush()->Assign(savedBrush);
    c->Font()->Assign(savedFont);
}

void TVelloraVect::ActivateMeasureLabel(bool Active) {
    if (Active && !labelActive_) RecomputeUnitSizes();
    labelActive_ = Active;
}

void TVelloraVect::ResetMeasuredValue() {
    lastMeasured_ = 0;
}

double TVelloraVect::LastMeasuredValue() const {
    return lastMeasured_;
}

void TVelloraVect::DropMeasureLabelBackground() {
    const TRect shown = MeasureHintRect();
    if (labelSaved_) labelSaved_->SetWidth(1);
    // A paint of part of the window leaves the rest of the label standing,
    // and what is saved next would hold those pixels: the window under the
    // whole label is painted again (from the back buffer as it is). The
    // paint asked for that way asks for nothing more, so a label that can
    // never be painted whole (one partly hidden) cannot start an endless
    // round of paints.
    const bool asked = labelRepaintAsked_;
    labelRepaintAsked_ = false;
    TRect inClient;
    if (asked || !IntersectRect(inClient, shown, ClientRect())) return;
    TRect both;
    IntersectRect(both, Canvas()->ClipRect(), inClient);
    if (both == inClient) return;
    labelRepaintAsked_ = true;
    TControl::InvalidateRect(inClient);
}

void TVelloraVect::MeasureDisplayChanged() {
    EraseMeasureLabel();
    DrawMeasureLabel(VLV_POINT_NOT_SET, VLV_POINT_NOT_SET);
    // Rulers and angles print their measures with the same units and
    // digits.
    if (ObjectsCount() > 0) RepaintObjects();
}
