// TVLCanvas, TVLPen and TVLBrush.
//
// Every drawing operation has two forms: the service form, which follows the
// service's pixel-centre geometry and draws anti-aliased with the pen's and
// brush's transparency, and the framework form, which is the framework
// canvas's own call with GDI's rules. Which one runs was fixed when the canvas
// was made.

#include "canvas/vlcanvas.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/vl_exception.h"
#include "common/vl_math.h"
#include "platform/forms/streams.h"

namespace {

// Drawing through the service writes straight into the device context's
// memory, past the framework canvas; announcing it through the canvas's
// change hooks lets a window canvas mark the area for presentation.
class ChangeScope {
  public:
    // Fires OnChanging at construction and leaves OnChange to the destructor, so the lifetime of a
    // scope has to enclose the drawing calls it announces. Either hook may be unset.
    explicit ChangeScope(TCanvas* c) : c_(c) {
        if (c_->OnChanging) c_->OnChanging(c_);
    }
    // Runs on every way out of the enclosing block, so each scope that was opened also reports its
    // end.
    ~ChangeScope() {
        if (c_->OnChange) c_->OnChange(c_);
    }
    // A copy would fire OnChange a second time for a single OnChanging.
    ChangeScope(const ChangeScope&) = delete;
    ChangeScope& operator=(const ChangeScope&) = delete;

  private:
    // Not owned; the canvas has to outlive the scope.
    TCanvas* c_;
};

// Left <= Right and Top <= Bottom, by swapping.
TRect Normalized(TRect r) {
    // Callers subtract edges to get sizes, which would come out negative for a box dragged from
    // right to left: (10, 5, 2, 9) becomes (2, 5, 10, 9).
    if (r.Left > r.Right) std::swap(r.Left, r.Right);
    if (r.Top > r.Bottom) std::swap(r.Top, r.Bottom);
    return r;
}

// Installs the bitmap's canvas factory with the canvas code itself, so any
// program that draws on a TVLCanvas gets TVLBitmap::VLCanvas working.
const bool kFactoryInstalled = [] {
    TVLBitmap::VLCanvasFactory = [](TVLBitmap& bitmap) -> std::shared_ptr<TVLCanvas> {
        TCanvas* canvas = bitmap.Canvas();
        // Returning null here spares the caller the exception that the TVLCanvas constructor
        // throws for a null canvas.
        if (!canvas) return nullptr;
        return std::make_shared<TVLCanvas>(canvas, nullptr, true, true);
    };
    // The value only gives the initializer something to return; the assignment above is the effect
    // wanted from it.
    return true;
}();

} // namespace

// Swaps the channel order: a TColor keeps red in its lowest byte, an ARGB keeps blue there.
// ColorToRGB first turns a system colour into a real one. The transparency argument is used
// directly as alpha, so 255 is opaque and 0 invisible. TColor 0x00FF8040 with transparency 0x80
// gives 0x804080FF.
ARGB VLColorToARGB(TColor color, uint8_t transparency) {
    TColor c = ColorToRGB(color);
    return uint32_t(transparency) << 24 | uint32_t(GetRValue(c)) << 16 |
           uint32_t(GetGValue(c)) << 8 | uint32_t(GetBValue(c));
}

// --- TVLPen ---

TVLPen::TVLPen(TPen* frameworkPen, bool useGDIPlus)
    : frameworkPen_(frameworkPen), useGDIPlus_(useGDIPlus) {
    // The framework pen's state is copied once, here. Afterwards the setters push values outward
    // to it, and nothing in this class reads them back.
    if (frameworkPen) {
        color_ = frameworkPen->Color();
        width_ = float(frameworkPen->Width());
        style_ = frameworkPen->Style();
        mode_ = frameworkPen->Mode();
    }
    // Has to come last, because the service pen is built from the colour, width and style copied
    // above.
    if (useGDIPlus_) CreateGdipPen();
}

// Only the service pen belongs to this object; the framework pen is left alone.
TVLPen::~TVLPen() {
    if (gdipPen_) GdipDeletePen(gdipPen_);
}

// A clear pen is expressed as alpha 0 while transparency_ keeps its value, so switching back to a
// visible style restores the earlier transparency.
ARGB TVLPen::GdipColor() const {
    return VLColorToARGB(color_, style_ == psClear ? 0 : transparency_);
}

namespace {

// Clear and inside-frame pens stroke solid (a clear pen has alpha 0); the
// five line styles map onto the five dash styles; anything else passes on.
GpDashStyle DashOf(TPenStyle s) {
    switch (s) {
    case psClear:
    case psInsideFrame:
        return DashStyleSolid;
    default:
        // The cast relies on both enumerations counting solid, dash, dot, dash-dot and
        // dash-dot-dot from 0: psDot is 2 and so is DashStyleDot. psClear would land on the custom
        // dash style, which is why it is caught above.
        return GpDashStyle(int(s));
    }
}

} // namespace

// Builds the service pen anew from the stored fields. The old pointer is cleared before creation,
// so a failure that throws leaves null and the destructor cannot delete the same pen twice.
void TVLPen::CreateGdipPen() {
    if (gdipPen_) {
        GdipDeletePen(gdipPen_);
        gdipPen_ = nullptr;
    }
    GdipCreatePen1(GdipColor(), width_, UnitPixel, &gdipPen_);
    if (!gdipPen_) throw EVLException("Cannot create TVLPen. GdipCreatePen1 failed.");
    // A newly created pen starts with the service's default dash and join, so both stored settings
    // have to be applied again.
    GdipSetPenDashStyle(gdipPen_, DashOf(style_));
    GdipSetPenLineJoin(gdipPen_, GpLineJoin(lineJoin_));
}

void TVLPen::SetColor(TColor value) {
    color_ = value;
    // Going through GdipColor keeps the current transparency, and keeps a clear pen invisible
    // whatever colour it is given.
    if (gdipPen_) GdipSetPenColor(gdipPen_, GdipColor());
    if (frameworkPen_) frameworkPen_->SetColor(value);
}

// The framework pen is given no counterpart, so without a service pen the value is only stored.
void TVLPen::SetTransparency(uint8_t value) {
    transparency_ = value;
    if (gdipPen_) GdipSetPenColor(gdipPen_, GdipColor());
}

void TVLPen::SetWidth(float value) {
    width_ = value;
    if (gdipPen_) GdipSetPenWidth(gdipPen_, value);
    // The framework pen takes whole widths, so the fraction is dropped: 2.7 becomes 2 there, while
    // the service pen keeps 2.7.
    if (frameworkPen_) frameworkPen_->SetWidth(Trunc(value));
}

void TVLPen::SetStyle(TPenStyle value) {
    style_ = value;
    if (gdipPen_) {
        // The colour has to be sent again along with the dash, because entering or leaving psClear
        // changes the alpha. style_ must already hold the new value, since both GdipColor and
        // later rebuilds read it.
        GdipSetPenColor(gdipPen_, GdipColor());
        GdipSetPenDashStyle(gdipPen_, DashOf(value));
    }
    if (frameworkPen_) frameworkPen_->SetStyle(value);
}

// The mode reaches the framework pen only; service strokes do not take it into account.
void TVLPen::SetMode(TPenMode value) {
    mode_ = value;
    if (frameworkPen_) frameworkPen_->SetMode(value);
}

// The reverse of SetMode: the join goes to the service pen only, and framework drawing does not
// see it.
void TVLPen::SetLineJoin(uint8_t value) {
    lineJoin_ = value;
    if (gdipPen_) GdipSetPenLineJoin(gdipPen_, GpLineJoin(value));
}

void TVLPen::SetHandle(const TLogPen& value) {
    if (!frameworkPen_) return;
    frameworkPen_->SetColor(value.Color);
    frameworkPen_->SetWidth(value.Width);
    // Styles outside the range PS_SOLID to PS_INSIDEFRAME fall back to solid, because the cast
    // below would otherwise produce a value that names no TPenStyle.
    frameworkPen_->SetStyle(value.Style >= PS_SOLID && value.Style <= PS_INSIDEFRAME
                                ? TPenStyle(value.Style)
                                : psSolid);
}

// --- TVLBrush ---

TVLBrush::TVLBrush(TBrush* frameworkBrush, bool useGDIPlus)
    : frameworkBrush_(frameworkBrush), useGDIPlus_(useGDIPlus) {
    if (frameworkBrush) {
        color_ = frameworkBrush->Color();
        style_ = frameworkBrush->Style();
    }
    // Comes after the copies above, since the style decides which kind of service brush is made.
    if (useGDIPlus_) CreateGdipBrush();
}

TVLBrush::~TVLBrush() {
    if (gdipBrush_) GdipDeleteBrush(gdipBrush_);
}

// Changing the style can change the kind of brush object, so the brush is replaced rather than
// edited. Each setter that calls this therefore invalidates a pointer obtained earlier from
// GdipBrush(); fetch it anew for each drawing call.
void TVLBrush::CreateGdipBrush() {
    if (gdipBrush_) {
        GdipDeleteBrush(gdipBrush_);
        gdipBrush_ = nullptr;
    }
    switch (style_) {
    case bsSolid:
    // A clear brush is a solid fill with alpha 0, not a missing brush, so the drawing methods
    // still issue their fill call for it.
    case bsClear: {
        GpSolidFill* fill = nullptr;
        GdipCreateSolidFill(VLColorToARGB(color_, style_ == bsClear ? 0 : transparency_), &fill);
        if (!fill) throw EVLException("Cannot create TVLBrush. GdipCreateSolidFill failed.");
        gdipBrush_ = fill;
        break;
    }
    case bsHorizontal:
    case bsVertical:
    case bsFDiagonal:
    case bsBDiagonal:
    case bsCross:
    case bsDiagCross: {
        GpHatch* hatch = nullptr;
        // The six hatch styles follow solid and clear, so subtracting 2 lines them up with the
        // service's hatches, which start at 0: bsCross is 6 and becomes 4, HatchStyleCross. The
        // lines and the gaps between them each have their own colour and alpha.
        GdipCreateHatchBrush(GpHatchStyle(int(style_) - 2), VLColorToARGB(color_, transparency_),
                             VLColorToARGB(backColor_, backTransparency_), &hatch);
        if (!hatch) throw EVLException("Cannot create TVLBrush. GdipCreateHatchBrush failed.");
        gdipBrush_ = hatch;
        break;
    }
    default:
        break; // no service brush: fills draw nothing
    }
}

void TVLBrush::SetColor(TColor value) {
    color_ = value;
    // Rebuilds from the fields, so the new value has to be stored first. The same order holds in
    // the other setters.
    if (useGDIPlus_) CreateGdipBrush();
    if (frameworkBrush_) frameworkBrush_->SetColor(value);
}

void TVLBrush::SetTransparency(uint8_t value) {
    transparency_ = value;
    if (useGDIPlus_) CreateGdipBrush();
}

void TVLBrush::SetStyle(TBrushStyle value) {
    style_ = value;
    if (useGDIPlus_) CreateGdipBrush();
    if (frameworkBrush_) frameworkBrush_->SetStyle(value);
}

// Only hatch brushes read the back colour; for a solid brush the rebuild yields an equal one. The
// framework brush is not told.
void TVLBrush::SetBackColor(TColor value) {
    backColor_ = value;
    if (useGDIPlus_) CreateGdipBrush();
}

void TVLBrush::SetBackTransparency(uint8_t value) {
    backTransparency_ = value;
    if (useGDIPlus_) CreateGdipBrush();
}

// --- TVLCanvas ---

TVLCanvas::TVLCanvas(TCanvas* canvas, HDC device, bool useGDIPlus, bool antiAlias)
    : canvas_(canvas) {
    if (!canvas) throw EVLException("Cannot create TVLCanvas without a canvas.");
    // Settled before the pen and brush are made, because both take it. When the service is not in
    // use, a canvas that asked for it falls back to the framework form.
    usesGDIPlus_ = useGDIPlus && GdiPlusInUse();
    pen_ = std::make_unique<TVLPen>(canvas->Pen(), usesGDIPlus_);
    brush_ = std::make_unique<TVLBrush>(canvas->Brush(), usesGDIPlus_);
    if (usesGDIPlus_) {
        HDC dc = canvas->Handle();
        if (device)
            GdipCreateFromHDC2(dc, device, &graphics_);
        else
            GdipCreateFromHDC(dc, &graphics_);
        // Success is judged by the pointer, not by the returned status, so graphics_ is non-null
        // for the whole life of a canvas in service form.
        if (!graphics_) {
            brush_.reset();
            pen_.reset();
            throw EVLException("Cannot create TVLCanvas. GdipCreateFromHDC failed.");
        }
    }
    // SetSmoothingMode counts one above the service's enumeration: 5 becomes 4, anti-aliased, and
    // 2 becomes 1, high speed.
    SetSmoothingMode(antiAlias ? 5 : 2);
}

TVLCanvas::~TVLCanvas() {
    // The hook runs first, while the pen, brush and graphics can still be used by the handler.
    if (OnDestroy) OnDestroy(this);
    brush_.reset();
    pen_.reset();
    if (image_) GdipDisposeImage(image_);
    if (graphics_) GdipDeleteGraphics(graphics_);
}

HDC TVLCanvas::Handle() const {
    return canvas_->Handle();
}

TFont* TVLCanvas::Font() const {
    return canvas_->Font();
}

// Takes ownership: the previous image is disposed of, unless the same pointer is set again.
// Passing null just releases the current one.
void TVLCanvas::SetImage(GpImage* image) {
    if (image_ && image_ != image) GdipDisposeImage(image_);
    image_ = image;
}

void TVLCanvas::SetSmoothingMode(int value) {
    if (usesGDIPlus_) GdipSetSmoothingMode(graphics_, GpSmoothingMode(value - 1));
}

// The service has no current position of its own, so this class keeps one for LineTo; the
// framework canvas is informed only when it does the drawing.
void TVLCanvas::SetPenPos(TPoint p) {
    penPosX_ = p.X;
    penPosY_ = p.Y;
    if (!usesGDIPlus_) canvas_->SetPenPos(p);
}

void TVLCanvas::MoveTo(int x, int y) {
    penPosX_ = x;
    penPosY_ = y;
    if (!usesGDIPlus_) canvas_->MoveTo(x, y);
}

void TVLCanvas::LineTo(int x, int y) {
    if (usesGDIPlus_) {
        ChangeScope scope(canvas_);
        GdipDrawLine(graphics_, pen_->GdipPen(), REAL(penPosX_), REAL(penPosY_), REAL(x), REAL(y));
        // The end becomes the start of the next segment: MoveTo(0, 0), LineTo(10, 0), LineTo(10,
        // 10) draws two connected lines.
        penPosX_ = x;
        penPosY_ = y;
    } else {
        canvas_->LineTo(x, y);
    }
}

void TVLCanvas::DrawLine(int x1, int y1, int x2, int y2) {
    if (usesGDIPlus_) {
        ChangeScope scope(canvas_);
        GdipDrawLine(graphics_, pen_->GdipPen(), REAL(x1), REAL(y1), REAL(x2), REAL(y2));
    } else {
        // A two-point polygon paints both end pixels, which a framework line
        // would leave out at its end.
        canvas_->Polygon({TPoint(x1, y1), TPoint(x2, y2)});
    }
}

void TVLCanvas::Polyline(const TPoint* points, int lastIndex) {
    // lastIndex is the highest valid index, not a count: 2 means three points, and -1 means none,
    // for which nothing is drawn.
    if (!points || lastIndex < 0) return;
    std::vector<TPoint> pts(points, points + lastIndex + 1);
    if (usesGDIPlus_) {
        ChangeScope scope(canvas_);
        GdipDrawLinesI(graphics_, pen_->GdipPen(), pts.data(), int(pts.size()));
    } else {
        canvas_->Polyline(pts);
    }
}

void TVLCanvas::Polygon(const TPoint* points, int lastIndex) {
    if (!points || lastIndex < 0) return;
    std::vector<TPoint> pts(points, points + lastIndex + 1);
    if (usesGDIPlus_) {
        ChangeScope scope(canvas_);
        // The outline goes down before the fill, so the fill lies on top where they overlap.
        // Rectangle, RoundRect and Ellipse work the other way round.
        GdipDrawPolygonI(graphics_, pen_->GdipPen(), pts.data(), int(pts.size()));
        // The brush pointer is null for styles that have no service brush; the shape is then only
        // outlined.
        if (brush_->GdipBrush())
            GdipFillPolygonI(graphics_, brush_->GdipBrush(), pts.data(), int(pts.size()),
                             FillModeAlternate);
    } else {
        canvas_->Polygon(pts);
    }
}

void TVLCanvas::FillRect(const TRect& rect) {
    if (usesGDIPlus_) {
        TRect r = Normalized(rect);
        ChangeScope scope(canvas_);
        // Right and Bottom are exclusive while the service measures between pixel centres, hence
        // the extra 1: (0, 0, 10, 10) becomes a 9 by 9 area from the centre of pixel 0 to the
        // centre of pixel 9.
        if (brush_->GdipBrush())
            GdipFillRectangle(graphics_, brush_->GdipBrush(), REAL(r.Left), REAL(r.Top),
                              REAL(r.Right - r.Left - 1), REAL(r.Bottom - r.Top - 1));
    } else {
        canvas_->FillRect(rect);
    }
}

void TVLCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    Rectangle(TRect(x1, y1, x2, y2));
}

void TVLCanvas::Rectangle(const TRect& rect) {
    if (usesGDIPlus_) {
        TRect r = Normalized(rect);
        // Filling first lets the pen cover the edge of the fill. FillRect opens and closes its own
        // change scope, so the hooks fire as two successive pairs, not nested ones.
        FillRect(r);
        ChangeScope scope(canvas_);
        GdipDrawRectangle(graphics_, pen_->GdipPen(), REAL(r.Left), REAL(r.Top),
                          REAL(r.Right - r.Left - 1), REAL(r.Bottom - r.Top - 1));
    } else {
        canvas_->Rectangle(rect);
    }
}

void TVLCanvas::RoundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight) {
    if (!usesGDIPlus_) {
        canvas_->RoundRect(x1, y1, x2, y2, cornerWidth, cornerHeight);
        return;
    }
    TRect r = Normalized(TRect(x1, y1, x2, y2));
    int w = r.Width(), h = r.Height();
    // Corners are limited to the box, so a large corner size rounds the whole side instead of
    // reaching past it.
    const int cw = std::min(cornerWidth, w), ch = std::min(cornerHeight, h);
    // A corner of exactly 20 is drawn with arcs of 21 on the three later
    // corners, pulled in by one pixel, as the system's round rectangles are.
    int aw = cw, ah = ch;
    // The larger arc and the smaller w cancel out at the far edge. For a box 100 wide at 0, w
    // becomes 99 and the right arcs start at 99 - 20 - 1 = 78; with width 21 they end at 99, just
    // as a corner of 10 does (89 + 10).
    if (cw == 20) {
        aw = 21;
        --w;
    }
    if (ch == 20) {
        ah = 21;
        --h;
    }
    const REAL l = REAL(r.Left), t = REAL(r.Top);
    GpPath* path = nullptr;
    GdipCreatePath(FillModeAlternate, &path);
    if (!path) return;
    // The arcs run clockwise from the top left. The path joins each arc to the next with a
    // straight line, which supplies three sides; closing the figure adds the left one.
    GdipAddPathArc(path, l, t, REAL(cw), REAL(ch), 180, 90);
    GdipAddPathArc(path, l + w - cw - 1, t, REAL(aw), REAL(ah), 270, 90);
    GdipAddPathArc(path, l + w - cw - 1, t + h - ch - 1, REAL(aw), REAL(ah), 0, 90);
    GdipAddPathArc(path, l, t + h - ch - 1, REAL(aw), REAL(ah), 90, 90);
    GdipClosePathFigure(path);
    {
        ChangeScope scope(canvas_);
        if (brush_->GdipBrush()) GdipFillPath(graphics_, brush_->GdipBrush(), path);
        GdipDrawPath(graphics_, pen_->GdipPen(), path);
    }
    GdipDeletePath(path);
}

void TVLCanvas::Ellipse(int x1, int y1, int x2, int y2) {
    Ellipse(TRect(x1, y1, x2, y2));
}

void TVLCanvas::Ellipse(const TRect& rect) {
    if (!usesGDIPlus_) {
        canvas_->Ellipse(rect);
        return;
    }
    int L = rect.Left, T = rect.Top, R = rect.Right, B = rect.Bottom;
    // Widen tiny boxes by the pen so a thick pen's ellipse keeps its size. A
    // half width that rounds to 0 (pens below one pixel) leaves the box as it
    // is.
    const float width = pen_->Width();
    const int e = width != 1 ? Round(double(width) / 2) : 0;
    if (e != 0) {
        // Acts only on boxes that are small compared with e. With a pen of 4, e is 2: for edges 10
        // and 11 the right edge moves to 12, and the L == R - e test below then moves the left
        // edge to 8. Edges 10 and 50 stay as they are.
        auto widen = [e](int& lo, int& hi) {
            if (lo > hi) lo += e;
            if (lo <= hi && e >= hi - lo - 1) hi = lo + e;
            if (lo > hi && e >= lo - hi - 1) hi = lo - e;
        };
        widen(L, R);
        widen(T, B);
        if (L == R - e) L -= e;
        if (T == B - e) T -= e;
        if (T == B) {
            T -= e + 1;
            B -= e + 1;
        }
        if (L > R) {
            L -= e;
            R -= e - 1;
        }
    }
    ChangeScope scope(canvas_);
    // Taken after the widening, with the same exclusive right and bottom edges as in FillRect.
    const REAL w = REAL(R - L - 1), h = REAL(B - T - 1);
    if (brush_->GdipBrush())
        GdipFillEllipse(graphics_, brush_->GdipBrush(), REAL(L), REAL(T), w, h);
    GdipDrawEllipse(graphics_, pen_->GdipPen(), REAL(L), REAL(T), w, h);
}

void TVLCanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    if (!usesGDIPlus_) {
        canvas_->Arc(x1, y1, x2, y2, x3, y3, x4, y4);
        return;
    }
    const int cx = Div(x1 + x2, 2), cy = Div(y1 + y2, 2);
    // Polar angles counter-clockwise on screen (y grows downwards).
    auto polar = [&](int x, int y) {
        // cy - y turns the axis so that up is positive. atan2 gives -180 to 180, and negative
        // angles are shifted to end up in 0 to 360. A point on the centre itself counts as angle
        // 0.
        double a = std::atan2(double(cy - y), double(x - cx)) * 180 / 3.14159265358979323846;
        return a < 0 ? a + 360 : a;
    };
    const double a3 = polar(x3, y3), a4 = polar(x4, y4);
    // The framework arc runs counter-clockwise from the start radial (x3, y3)
    // to the end radial (x4, y4); the service draws the same arc clockwise
    // from (x4, y4).
    double sweep = std::fmod(a4 - a3 + 720.0, 360.0);
    // Start and end on the same radial mean the full ellipse, not an empty arc.
    if (sweep == 0) sweep = 360;
    ChangeScope scope(canvas_);
    GdipDrawArc(graphics_, pen_->GdipPen(), REAL(x1), REAL(y1), REAL(x2 - x1 + 1),
                REAL(y2 - y1 + 1), REAL(-a4), REAL(sweep));
}

// --- text ---

void TVLCanvas::TextOut(int x, int y, const std::string& text) {
    // Text goes through the framework canvas in both forms, so the service's smoothing and the
    // transparency of the pen and brush do not apply to it.
    canvas_->TextOut(x, y, text);
}

void TVLCanvas::TextOut(int x, int y, const std::u16string& text) {
    canvas_->TextOut(x, y, text);
}

TSize TVLCanvas::TextExtent(const std::u16string& text) {
    TSize size;
    if (text.empty()) return size;
    HDC dc = canvas_->Handle();
    // A failed measurement returns a fresh size, so that nothing the call may have written to the
    // local one gets out.
    if (!dc || !dc->GetTextExtentPoint32W(text, size)) return TSize();
    return size;
}

int TVLCanvas::TextWidth(const std::u16string& text) {
    return TextExtent(text).cx;
}

int TVLCanvas::TextHeight(const std::u16string& text) {
    return TextExtent(text).cy;
}

void TVLCanvas::TextRect(const TRect& r, int x, int y, const std::u16string& text) {
    HDC dc = canvas_->Handle();
    if (!dc) return;
    unsigned options = ETO_CLIPPED | canvas_->TextFlags();
    // Unless the brush is clear, the whole rectangle is painted with the background before the
    // text, not just the area behind the glyphs.
    if (canvas_->Brush()->Style() != bsClear) options |= ETO_OPAQUE;
    // Canvases here are always left-to-right, so right-to-left reading never
    // moves the start point.
    ChangeScope scope(canvas_);
    dc->ExtTextOutW(x, y, options, &r, text);
}

void TVLCanvas::TextRectTransparent(const TRect& r, int x, int y, const std::u16string& text) {
    HDC dc = canvas_->Handle();
    if (!dc) return;
    // The opaque flag is masked out last, so it stays off even if TextFlags contains it.
    unsigned options = (ETO_CLIPPED | canvas_->TextFlags()) & ~unsigned(ETO_OPAQUE);
    ChangeScope scope(canvas_);
    // Dropping the flag only stops the rectangle from being filled; in opaque background mode the
    // cells behind the glyphs would still be painted. The old mode is put back because the device
    // context is shared with other drawing.
    int oldMode = dc->SetBkMode(TRANSPARENT);
    dc->ExtTextOutW(x, y, options, &r, text);
    dc->SetBkMode(oldMode);
}

// --- compositing and transforms ---

void TVLCanvas::SetCompositing(int mode, int quality) {
    if (!usesGDIPlus_) return;
    GdipSetCompositingMode(graphics_, GpCompositingMode(mode));
    GdipSetCompositingQuality(graphics_, GpCompositingQuality(quality));
}

void TVLCanvas::Translate(double dx, double dy) {
    if (usesGDIPlus_)
        GdipTranslateWorldTransform(graphics_, REAL(dx), REAL(dy), MatrixOrderPrepend);
    if (HDC dc = canvas_->Handle()) {
        TPoint vp = dc->ViewportOrg();
        dc->SetViewportOrgEx(vp.X + Trunc(dx), vp.Y + Trunc(dy));
    }
}

void TVLCanvas::ResetTransform() {
    if (usesGDIPlus_) GdipResetWorldTransform(graphics_);
}

void TVLCanvas::DrawMetafile(TVLMetafile* metafile, int x, int y, int width, int height) {
    // Draws nothing in framework form or when the metafile failed to load. Otherwise the picture
    // is stretched to the given size, without keeping its proportions.
    if (!usesGDIPlus_ || !metafile || !metafile->Image()) return;
    ChangeScope scope(canvas_);
    GdipDrawImageRect(graphics_, metafile->Image(), REAL(x), REAL(y), REAL(width), REAL(height));
}

// --- TVLEmptyCanvas ---

TVLEmptyCanvas::TVLEmptyCanvas()
    : TVLEmptyCanvasBitmap{std::make_unique<TBitmap>(1, 1, pf24bit)},
      TVLCanvas(EmptyBitmap->Canvas(), nullptr, true, true) {}

// The constructor needs the bitmap base before TVLCanvas, so destruction runs in reverse and
// releases the service graphics while the bitmap's canvas still exists.
TVLEmptyCanvas::~TVLEmptyCanvas() = default;

// --- TVLMetafile ---

namespace {

// Presents a pack stream to the service (referenced, not owned).
class StreamAdapter : public GpStream {
  public:
    explicit StreamAdapter(TStream* s) : s_(s) {}
    int64_t Read(void* buffer, int64_t count) override { return s_->Read(buffer, count); }
    int64_t Size() override { return s_->Size(); }

  private:
    TStream* s_;
};

} // namespace

// Loading does not throw here on failure: image_ stays null and the header stays at its defaults,
// so callers have to test Image().
TVLMetafile::TVLMetafile(const std::u16string& fileName) {
    if (GdiPlusLoaded()) GdipCreateMetafileFromFile(fileName.c_str(), &image_);
    ReadHeader();
}

TVLMetafile::TVLMetafile(TStream* stream) {
    if (GdiPlusLoaded() && stream) {
        StreamAdapter adapter(stream);
        GdipCreateMetafileFromStream(&adapter, &image_);
    }
    ReadHeader();
}

void TVLMetafile::ReadHeader() {
    // Reset first, so that without an image no stale or undefined values remain for IsWmf to read.
    header_ = GpMetafileHeader{};
    if (image_) GdipGetMetafileHeaderFromMetafile(image_, &header_);
}

TVLMetafile::~TVLMetafile() {
    if (image_) GdipDisposeImage(image_);
}

bool TVLMetafile::IsWmf() const {
    // In the service's numbering 1 is a plain WMF and 2 a placeable one; the EMF kinds start at 3.
    return header_.Type() == 1 || header_.Type() == 2;
}
