// The framework's pens, brushes, fonts, canvases, bitmaps and pictures.
#include "platform/forms/graphics.h"

#include <cstring>

#include "common/codepage.h"
#include "common/vl_checked.h"
#include "common/vl_exception.h"
#include "platform/forms/streams.h"

// ---------------------------------------------------------------------------
// Helpers.

int PenModeToRop2(TPenMode m) {
    // The enum value is the index, so the order here must follow TPenMode's declaration.
    // Rop2ToPenMode searches the same table, which keeps both directions in step.
    static const int table[16] = {R2_BLACK,       R2_WHITE,      R2_NOP,         R2_NOT,
                                  R2_COPYPEN,     R2_NOTCOPYPEN, R2_MERGEPENNOT, R2_MASKPENNOT,
                                  R2_MERGENOTPEN, R2_MASKNOTPEN, R2_MERGEPEN,    R2_NOTMERGEPEN,
                                  R2_MASKPEN,     R2_NOTMASKPEN, R2_XORPEN,      R2_NOTXORPEN};
    int i = int(m);
    return (i >= 0 && i < 16) ? table[i] : R2_COPYPEN;
}

// Inverts PenModeToRop2 by trying all sixteen modes; a code that none of them yields becomes
// pmCopy.
TPenMode Rop2ToPenMode(int rop2) {
    for (int i = 0; i < 16; ++i)
        if (PenModeToRop2(TPenMode(i)) == rop2) return TPenMode(i);
    return pmCopy;
}

// Computes a * b / c with a 64-bit product, so the multiplication cannot overflow; a zero divisor
// gives -1. For 8 * 96 / 72 the quotient is 10 with remainder 48, and 2 * 48 >= 72 moves it to 11.
// For -11 * 72 / 96 it is -8 with remainder -24, and 48 < 96 leaves it at -8.
int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    int64_t p = int64_t(a) * b;
    int64_t q = p / c, r = p % c;
    // Round to nearest, halves away from zero.
    if (2 * (r < 0 ? -r : r) >= (c < 0 ? -int64_t(c) : int64_t(c)))
        q += ((p < 0) != (c < 0)) ? -1 : 1;
    return int(q);
}

// ---------------------------------------------------------------------------
// TPen

void TPen::SetColor(TColor c) {
    // Returning early on an equal value spares the owning canvas a needless reselect of its pen.
    if (c == color_) return;
    color_ = c;
    Changed();
}
void TPen::SetWidth(int w) {
    if (w < 0) w = 0;
    if (w == width_) return;
    width_ = w;
    Changed();
}
void TPen::SetStyle(TPenStyle s) {
    if (s == style_) return;
    style_ = s;
    Changed();
}
void TPen::SetMode(TPenMode m) {
    if (m == mode_) return;
    mode_ = m;
    Changed();
}
// Copies only the drawing attributes. This pen keeps its own OnChange, so the canvas that owns it
// still learns of the change.
void TPen::Assign(const TPen& o) {
    color_ = o.color_;
    width_ = o.width_;
    style_ = o.style_;
    mode_ = o.mode_;
    Changed();
}
TLogPen TPen::LogPen() const {
    static const int styles[9] = {PS_SOLID,       PS_DASH,       PS_DOT,
                                  PS_DASHDOT,     PS_DASHDOTDOT, PS_NULL,
                                  PS_INSIDEFRAME, PS_USERSTYLE,  PS_ALTERNATE};
    TLogPen p;
    // A style outside the table is clamped to its nearer end: -1 gives PS_SOLID and 12 gives
    // PS_ALTERNATE.
    p.Style = styles[std::clamp(int(style_), 0, 8)];
    p.Width = width_;
    p.Color = ColorToRGB(color_);
    return p;
}

// ---------------------------------------------------------------------------
// TBrush

TBrush::TBrush() = default;
TBrush::~TBrush() = default;

void TBrush::SetColor(TColor c) {
    // Setting a colour turns a clear brush solid, so even the colour it already has counts as a
    // change while the style is bsClear.
    if (c == color_ && style_ != bsClear) return;
    color_ = c;
    if (style_ == bsClear) style_ = bsSolid;
    Changed();
}
void TBrush::SetStyle(TBrushStyle s) {
    if (s == style_) return;
    style_ = s;
    Changed();
}
// There is no equality test here, so setting the same bitmap again still notifies and makes a
// canvas take a fresh snapshot of its pixels.
void TBrush::SetBitmap(TBitmap* b) {
    bitmap_ = b;
    Changed();
}
void TBrush::Assign(const TBrush& o) {
    color_ = o.color_;
    style_ = o.style_;
    bitmap_ = o.bitmap_;
    Changed();
}
// Builds the description that a device context selects. A non-empty bitmap wins over the style, so
// the style matters only without one.
TLogBrush TBrush::LogBrush() const {
    TLogBrush b;
    b.Color = ColorToRGB(color_);
    if (bitmap_ && bitmap_->Dib() && !bitmap_->Empty()) {
        // A snapshot: later changes to the bitmap do not reach a selected brush.
        const TGdiDib* src = bitmap_->Dib();
        auto copy =
            TGdiDib::Create(src->Width(), src->Height(), src->BitsPerPixel(), src->BottomUp());
        // The copy has the source's size, depth and row order, so one block copy carries every row
        // over.
        std::memcpy(copy->Bits(), src->Bits(), src->ByteSize());
        copy->SetPalette(src->Palette());
        b.Style = BS_PATTERN;
        b.Pattern = std::move(copy);
        return b;
    }
    switch (style_) {
    case bsSolid:
        b.Style = BS_SOLID;
        break;
    case bsClear:
        b.Style = BS_NULL;
        break;
    default:
        b.Style = BS_HATCHED;
        // Hatch codes count from zero in the order of the styles that start at bsHorizontal, so
        // bsHorizontal gives 0 and the style after it gives 1.
        b.Hatch = int(style_) - int(bsHorizontal);
        break;
    }
    return b;
}

// ---------------------------------------------------------------------------
// TFont

TFont::TFont() : name_(u"Tahoma") {}

void TFont::SetName(const std::u16string& n) {
    // An empty name is ignored, so the font keeps the face it had.
    if (n.empty() || n == name_) return;
    name_ = n;
    // The cached font was built from the old fields. Any setter that changes something LogFont()
    // reads has to drop it, or Handle() would go on returning the old font.
    handle_.reset();
    Changed();
}
void TFont::SetName(const std::string& n) {
    SetName(Utf8ToWide(n));
}
int TFont::Size() const {
    // Negative heights stand for character height, so the sign flips to give positive points: at
    // 96 pixels per inch a height of -11 is size 8. A positive height comes out as a negative
    // size.
    return -MulDiv(height_, 72, ppi_);
}
void TFont::SetSize(int points) {
    SetHeight(-MulDiv(points, ppi_, 72));
}
void TFont::SetHeight(int h) {
    if (h == height_) return;
    height_ = h;
    handle_.reset();
    Changed();
}
void TFont::SetStyle(TFontStyles s) {
    if (s == style_) return;
    style_ = s;
    handle_.reset();
    Changed();
}
void TFont::SetColor(TColor c) {
    if (c == color_) return;
    color_ = c;
    // The colour is not part of LogFont(), so the cached handle stays valid; a canvas applies the
    // colour separately in SelectState.
    Changed();
}
void TFont::SetCharset(TFontCharset c) {
    if (c == charset_) return;
    charset_ = c;
    handle_.reset();
    Changed();
}
void TFont::SetPitch(TFontPitch p) {
    if (p == pitch_) return;
    pitch_ = p;
    handle_.reset();
    Changed();
}
void TFont::SetOrientation(int o) {
    if (o == orientation_) return;
    orientation_ = o;
    handle_.reset();
    Changed();
}
void TFont::SetQuality(TFontQuality q) {
    if (q == quality_) return;
    quality_ = q;
    handle_.reset();
    Changed();
}
void TFont::SetPixelsPerInch(int ppi) {
    // Changes only the conversion between points and pixels. The height stays, so Size() may
    // report a new value while the font looks the same. Set it before SetSize for the points to
    // use it.
    if (ppi > 0) ppi_ = ppi;
}
void TFont::Assign(const TFont& o) {
    name_ = o.name_;
    height_ = o.height_;
    style_ = o.style_;
    color_ = o.color_;
    charset_ = o.charset_;
    pitch_ = o.pitch_;
    orientation_ = o.orientation_;
    quality_ = o.quality_;
    ppi_ = o.ppi_;
    // All the fields behind the handle were just copied, so both fonts can share it. A later
    // setter on either one resets only its own reference.
    handle_ = o.handle_;
    Changed();
}
TLogFontW TFont::LogFont() const {
    TLogFontW lf;
    lf.lfHeight = height_;
    lf.lfEscapement = orientation_;
    lf.lfOrientation = orientation_;
    lf.lfWeight = style_.Contains(fsBold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = style_.Contains(fsItalic);
    lf.lfUnderline = style_.Contains(fsUnderline);
    lf.lfStrikeOut = style_.Contains(fsStrikeOut);
    lf.lfCharSet = charset_;
    lf.lfQuality = uint8_t(quality_);
    lf.lfPitchAndFamily = pitch_ == fpFixed      ? FIXED_PITCH
                          : pitch_ == fpVariable ? VARIABLE_PITCH
                                                 : DEFAULT_PITCH;
    lf.lfFaceName = name_;
    return lf;
}
// Takes over a logical font in one step with a single notification. Colour and pixels per inch
// have no counterpart there and stay as they are.
void TFont::SetLogFont(const TLogFontW& lf) {
    if (!lf.lfFaceName.empty()) name_ = lf.lfFaceName;
    height_ = lf.lfHeight;
    TFontStyles s;
    // Weights collapse to two values: 600 becomes fsBold and LogFont() then writes FW_BOLD, while
    // 500 becomes FW_NORMAL.
    if (lf.lfWeight >= 600) s += fsBold;
    if (lf.lfItalic) s += fsItalic;
    if (lf.lfUnderline) s += fsUnderline;
    if (lf.lfStrikeOut) s += fsStrikeOut;
    style_ = s;
    charset_ = lf.lfCharSet;
    pitch_ = (lf.lfPitchAndFamily & 3) == FIXED_PITCH      ? fpFixed
             : (lf.lfPitchAndFamily & 3) == VARIABLE_PITCH ? fpVariable
                                                           : fpDefault;
    quality_ = lf.lfQuality <= CLEARTYPE_QUALITY ? TFontQuality(lf.lfQuality) : fqDefault;
    orientation_ = lf.lfEscapement;
    handle_.reset();
    Changed();
}
// Creates the font on first use after a change and caches it; the shared pointer lets a caller
// keep the font after this object drops it.
std::shared_ptr<TGdiFont> TFont::Handle() const {
    if (!handle_) handle_ = TGdiFont::Create(LogFont());
    return handle_;
}

// ---------------------------------------------------------------------------
// TCanvas

TCanvas::TCanvas() {
    // The callbacks only set flags, so several changes in a row cost one selection at the next
    // Handle() call. They capture this, so a canvas must stay at its address.
    pen_.OnChange = [this](TGraphicsObject*) { penDirty_ = true; };
    brush_.OnChange = [this](TGraphicsObject*) { brushDirty_ = true; };
    font_.OnChange = [this](TGraphicsObject*) { fontDirty_ = true; };
}

TCanvas::~TCanvas() = default;

void TCanvas::SetHandle(TGdiDC* dc) {
    if (dc == dc_) return;
    dc_ = dc;
    // The new device context has none of this canvas's tools selected, so all three must be sent
    // again.
    penDirty_ = brushDirty_ = fontDirty_ = true;
}

void TCanvas::ResetHandle() {
    dc_ = nullptr;
    penDirty_ = brushDirty_ = fontDirty_ = true;
}

// Sends only the changed tools to the device context. Without a context the flags stay set, and
// the work is done once there is one.
void TCanvas::SelectState() {
    if (!dc_) return;
    if (penDirty_) {
        dc_->SelectPen(pen_.LogPen());
        dc_->SetROP2(PenModeToRop2(pen_.Mode()));
        penDirty_ = false;
    }
    if (brushDirty_) {
        dc_->SelectBrush(brush_.LogBrush());
        // Only a solid brush paints text backgrounds and hatch gaps; every
        // other style leaves them transparent, as the framework sets it up.
        if (brush_.Style() == bsSolid) {
            dc_->SetBkColor(ColorToRGB(brush_.Color()));
            dc_->SetBkMode(OPAQUE);
        } else {
            // For the other styles the background colour is the inverse of the brush colour, so
            // 0x0000FF gives 0xFFFF00.
            dc_->SetBkColor(~ColorToRGB(brush_.Color()) & 0xFFFFFF);
            dc_->SetBkMode(TRANSPARENT);
        }
        brushDirty_ = false;
    }
    if (fontDirty_) {
        dc_->SelectFont(font_.Handle());
        dc_->SetTextColor(ColorToRGB(font_.Color()));
        fontDirty_ = false;
    }
}

// Every drawing method gets its context here, which binds it on demand and brings the tools up to
// date. CreateHandle may yield nullptr, so callers have to check the result.
TGdiDC* TCanvas::Handle() {
    if (!dc_) {
        dc_ = CreateHandle();
        penDirty_ = brushDirty_ = fontDirty_ = true;
    }
    SelectState();
    return dc_;
}

void TCanvas::Changing() {
    if (OnChanging) OnChanging(this);
}
void TCanvas::Changed() {
    if (OnChange) OnChange(this);
}

// Does not create a context, so an unbound canvas reports the origin.
TPoint TCanvas::PenPos() const {
    return dc_ ? dc_->GetCurrentPositionEx() : TPoint{};
}
void TCanvas::SetPenPos(TPoint p) {
    if (TGdiDC* dc = Handle()) dc->MoveToEx(p.X, p.Y);
}

TRect TCanvas::ClipRect() {
    TRect r;
    if (TGdiDC* dc = Handle()) dc->GetClipBox(r);
    return r;
}

void TCanvas::MoveTo(int x, int y) {
    if (TGdiDC* dc = Handle()) dc->MoveToEx(x, y);
}

// Wraps one drawing call in the change events. Its return leaves the calling method, so nothing
// fires without a context. Handle() selects the tools before Changing() runs, so a pen changed in
// an OnChanging handler is used only from the next call on.
#define VL_DRAW(call)                                                                              \
    do {                                                                                           \
        TGdiDC* dc = Handle();                                                                     \
        if (!dc) return;                                                                           \
        Changing();                                                                                \
        dc->call;                                                                                  \
        Changed();                                                                                 \
    } while (0)

void TCanvas::LineTo(int x, int y) {
    VL_DRAW(LineTo(x, y));
}
void TCanvas::Polyline(const TPoint* pts, int count) {
    if (!pts || count < 2) return;
    VL_DRAW(Polyline(pts, count));
}
void TCanvas::Polygon(const TPoint* pts, int count) {
    if (!pts || count < 2) return;
    VL_DRAW(Polygon(pts, count));
}
void TCanvas::Rectangle(int x1, int y1, int x2, int y2) {
    VL_DRAW(Rectangle(x1, y1, x2, y2));
}
void TCanvas::RoundRect(int x1, int y1, int x2, int y2, int x3, int y3) {
    VL_DRAW(RoundRect(x1, y1, x2, y2, x3, y3));
}
void TCanvas::Ellipse(int x1, int y1, int x2, int y2) {
    VL_DRAW(Ellipse(x1, y1, x2, y2));
}
void TCanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    VL_DRAW(Arc(x1, y1, x2, y2, x3, y3, x4, y4));
}
void TCanvas::Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    VL_DRAW(Pie(x1, y1, x2, y2, x3, y3, x4, y4));
}
void TCanvas::Chord(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
    VL_DRAW(Chord(x1, y1, x2, y2, x3, y3, x4, y4));
}
void TCanvas::FillRect(const TRect& r) {
    // The brush is passed explicitly, so a bitmap brush is copied again on each call and shows the
    // bitmap's current pixels.
    VL_DRAW(FillRect(r, brush_.LogBrush()));
}
void TCanvas::FrameRect(const TRect& r) {
    TLogBrush b;
    // Only the colour is taken from the brush; its style and bitmap do not affect the frame.
    b.Color = ColorToRGB(brush_.Color());
    VL_DRAW(FrameRect(r, b));
}
void TCanvas::DrawFocusRect(const TRect& r) {
    VL_DRAW(DrawFocusRect(r));
}
TColor TCanvas::Pixel(int x, int y) {
    TGdiDC* dc = Handle();
    return dc ? dc->GetPixel(x, y) : TColor(CLR_INVALID);
}
void TCanvas::SetPixel(int x, int y, TColor c) {
    VL_DRAW(SetPixel(x, y, ColorToRGB(c)));
}

// Does not use VL_DRAW because several calls must lie between one pair of change events. Text 30
// pixels wide drawn at x = 10 leaves the pen at x = 40 with y unchanged.
void TCanvas::TextOut(int x, int y, const std::u16string& text) {
    TGdiDC* dc = Handle();
    if (!dc) return;
    Changing();
    dc->ExtTextOutW(x, y, textFlags_, nullptr, text);
    // The pen position moves to the end of the text, as the framework does.
    TSize sz;
    dc->GetTextExtentPoint32W(text, sz);
    dc->MoveToEx(x + sz.cx, y);
    Changed();
}
void TCanvas::TextOut(int x, int y, const std::string& ansiText) {
    TextOut(x, y, AnsiToWide(ansiText));
}

void TCanvas::TextRect(const TRect& r, int x, int y, const std::u16string& text) {
    TGdiDC* dc = Handle();
    if (!dc) return;
    Changing();
    unsigned options = ETO_CLIPPED | textFlags_;
    // With ETO_OPAQUE the whole rectangle is filled, not just the area behind the characters; a
    // clear brush leaves what was there. Unlike TextOut, this does not move the pen.
    if (brush_.Style() != bsClear) options |= ETO_OPAQUE;
    dc->ExtTextOutW(x, y, options, &r, text);
    Changed();
}

TSize TCanvas::TextExtent(const std::u16string& text) {
    TSize sz{0, 0};
    // Empty text is answered without binding a device context.
    if (text.empty()) return sz;
    if (TGdiDC* dc = Handle()) dc->GetTextExtentPoint32W(text, sz);
    return sz;
}
TSize TCanvas::TextExtent(const std::string& ansiText) {
    return TextExtent(AnsiToWide(ansiText));
}

void TCanvas::CopyRect(const TRect& dest, TCanvas* source, const TRect& src) {
    if (!source) return;
    // Going through Handle() binds a source that has not been drawn on yet. Differing rectangle
    // sizes stretch the image, and only the destination raises change events.
    TGdiDC* sdc = source->Handle();
    TGdiDC* dc = Handle();
    if (!dc || !sdc) return;
    Changing();
    dc->StretchBlt(dest.Left, dest.Top, dest.Width(), dest.Height(), sdc, src.Left, src.Top,
                   src.Width(), src.Height(), copyMode_);
    Changed();
}

void TCanvas::Draw(int x, int y, TGraphic* g) {
    if (!g || g->Empty()) return;
    g->Draw(this, Bounds(x, y, g->Width(), g->Height()));
}

void TCanvas::StretchDraw(const TRect& r, TGraphic* g) {
    if (!g || g->Empty()) return;
    g->Draw(this, r);
}

// ---------------------------------------------------------------------------
// TBitmap

class TBitmap::TBitmapCanvas : public TCanvas {
  public:
    // The bitmap owns this canvas, so the plain back pointer does not extend any lifetime.
    explicit TBitmapCanvas(TBitmap* owner) : owner_(owner) {}

  protected:
    // The bitmap keeps one context and only swaps the surface under it, so the pointer handed out
    // here survives resizing and loading.
    TGdiDC* CreateHandle() override { return owner_->DC(); }

  private:
    TBitmap* owner_;
};

namespace {

// Also serves as the check for supported formats: the constructor and SetPixelFormat call it just
// for the exception, before they change anything.
int BppOf(TPixelFormat pf) {
    switch (pf) {
    case pf1bit:
        return 1;
    case pf4bit:
        return 4;
    case pf8bit:
        return 8;
    case pf24bit:
        return 24;
    case pfDevice:
    case pf32bit:
        return 32;
    default:
        throw EVLException("Unsupported bitmap pixel format");
    }
}

} // namespace

TBitmap::TBitmap() = default;
TBitmap::TBitmap(int w, int h, TPixelFormat pf) {
    BppOf(pf);
    // pfDevice is stored as pf32bit, so the format read back differs from the one asked for.
    pf_ = pf == pfDevice ? pf32bit : pf;
    SetSize(w, h);
}
TBitmap::~TBitmap() = default;

int TBitmap::BitsPerPixel() const {
    return BppOf(pf_);
}

// Replaces the surface with one of the given size and depth and carries over the overlapping
// pixels. Zero width or height leaves no surface at all, while the size and format are still
// recorded.
void TBitmap::Realloc(int w, int h, TPixelFormat pf) {
    if (w < 0 || h < 0) throw EVLException("Invalid bitmap size");
    int bpp = BppOf(pf);
    // A palette of the wrong length cannot serve the new depth. Going from 8 to 4 bits finds 256
    // entries instead of 16, so the default palette takes over.
    if (pf != pf_ && (bpp <= 8) && (int(palette_.size()) != (1 << bpp))) palette_.clear();
    if (bpp <= 8 && palette_.empty()) palette_ = TGdiDib::DefaultPalette(bpp);
    if (bpp > 8) palette_.clear();
    std::unique_ptr<TGdiDib> nd;
    if (w > 0 && h > 0) {
        nd = TGdiDib::Create(w, h, bpp, true);
        // The palette must be in place before the copy below, since MapColor looks for each
        // colour's index in it.
        if (bpp <= 8) nd->SetPalette(palette_);
        if (dib_) {
            int cw = std::min(w, dib_->Width()), ch = std::min(h, dib_->Height());
            if (dib_->BitsPerPixel() == bpp) {
                int64_t bytes = 0;
                // Rounds up to whole bytes rather than to the padded row: 10 pixels at 1 bit need
                // 2 bytes, although the row occupies 4.
                CheckedRowBytes(cw, bpp, 8, bytes);
                for (int y = 0; y < ch; ++y) std::memcpy(nd->Row(y), dib_->Row(y), size_t(bytes));
            } else {
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < cw; ++x)
                        nd->SetRawPixel(x, y, nd->MapColor(dib_->PixelColor(x, y)));
            }
        }
    }
    dib_ = std::move(nd);
    width_ = w;
    height_ = h;
    pf_ = pf;
    // The context still refers to the surface just released, so it must get the new one before
    // anything draws through it.
    if (dc_) dc_->SelectSurface(dib_.get());
    Changed();
}

void TBitmap::SetSize(int w, int h) {
    // An equal size still allocates when the bitmap should have a surface but has none.
    if (w == width_ && h == height_ && (dib_ || w == 0 || h == 0)) return;
    Realloc(w, h, pf_);
}

void TBitmap::SetPixelFormat(TPixelFormat pf) {
    BppOf(pf);
    if (pf == pfDevice) pf = pf32bit;
    if (pf == pf_) return;
    Realloc(width_, height_, pf);
}

// Row 0 is the top row, although the surface is stored bottom-up. The pointer is valid only until
// the surface is replaced by a resize, format change, Assign or load.
uint8_t* TBitmap::ScanLine(int row) {
    if (!dib_ || row < 0 || row >= height_) throw EVLException("Scan line index out of range");
    return dib_->Row(row);
}
const uint8_t* TBitmap::ScanLine(int row) const {
    if (!dib_ || row < 0 || row >= height_) throw EVLException("Scan line index out of range");
    return dib_->Row(row);
}

// Rows are padded to 32 bits: 3 pixels at 24 bits are 9 bytes, stored as 12.
int TBitmap::RowBytes() const {
    int64_t rb = 0;
    CheckedRowBytes(width_, BitsPerPixel(), 32, rb);
    return int(rb);
}

std::vector<TRGBQuad> TBitmap::Palette() const {
    return dib_ ? dib_->Palette() : palette_;
}

// Overwrites entries from the start and ignores any surplus. Three colours on a 4-bit bitmap leave
// the other 13 entries as they were. Deeper formats have no palette, so the call does nothing
// there.
void TBitmap::SetPalette(const std::vector<TRGBQuad>& colors) {
    if (BitsPerPixel() > 8) return;
    size_t n = size_t(1) << BitsPerPixel();
    if (palette_.size() != n) palette_ = TGdiDib::DefaultPalette(BitsPerPixel());
    for (size_t i = 0; i < std::min(n, colors.size()); ++i) palette_[i] = colors[i];
    if (dib_) dib_->SetPalette(palette_);
    Changed();
}

// May be created while there is no surface; whatever replaces the surface later selects it into
// this same context.
TGdiDC* TBitmap::DC() {
    if (!dc_) dc_ = std::make_unique<TGdiDC>(dib_.get());
    return dc_.get();
}

TCanvas* TBitmap::Canvas() {
    if (!canvas_) canvas_ = std::make_unique<TBitmapCanvas>(this);
    return canvas_.get();
}

TColor TBitmap::TransparentColor() const {
    // clDefault means automatic: the bottom-left pixel is the transparent colour, so editing that
    // pixel changes what Draw leaves out.
    if (transparentColor_ != clDefault) return transparentColor_;
    if (!dib_) return clDefault;
    return dib_->PixelColor(0, height_ - 1);
}

void TBitmap::Assign(const TBitmap& o) {
    if (&o == this) return;
    pf_ = o.pf_;
    palette_ = o.palette_;
    width_ = o.width_;
    height_ = o.height_;
    transparent_ = o.transparent_;
    transparentColor_ = o.transparentColor_;
    std::unique_ptr<TGdiDib> nd;
    if (o.dib_) {
        nd = TGdiDib::Create(o.width_, o.height_, o.BitsPerPixel(), true);
        // Surfaces held by a bitmap are all created bottom-up, so equal size and depth mean an
        // equal layout and the bytes can be copied whole.
        std::memcpy(nd->Bits(), o.dib_->Bits(), o.dib_->ByteSize());
        nd->SetPalette(o.dib_->Palette());
    }
    dib_ = std::move(nd);
    if (dc_) dc_->SelectSurface(dib_.get());
    Changed();
}

void TBitmap::Draw(TCanvas* canvas, const TRect& r) {
    if (!canvas || !dib_) return;
    TGdiDC* dc = canvas->Handle();
    if (!dc) return;
    if (!transparent_) {
        dc->StretchBlt(r.Left, r.Top, r.Width(), r.Height(), DC(), 0, 0, width_, height_,
                       canvas->CopyMode());
        return;
    }
    // Transparent drawing skips the pixels of the transparent colour, sampled
    // at the destination's resolution.
    TColor key = ColorToRGB(TransparentColor()) & 0xFFFFFF;
    int w = r.Width(), h = r.Height();
    // A zero or negative extent draws nothing here, whereas the opaque path above passes it on to
    // StretchBlt. The copy mode also applies only there.
    if (w <= 0 || h <= 0) return;
    for (int y = 0; y < h; ++y) {
        // Samples at the centre of each destination pixel. Stretching 2 rows to 4 gives 2/8, 6/8,
        // 10/8 and 14/8, hence rows 0, 0, 1, 1. The result stays below height_, and 64-bit
        // arithmetic keeps the product from overflowing.
        int sy = int((2 * int64_t(y) + 1) * height_ / (2 * int64_t(h)));
        for (int x = 0; x < w; ++x) {
            int sx = int((2 * int64_t(x) + 1) * width_ / (2 * int64_t(w)));
            TColor c = dib_->PixelColor(sx, sy);
            if (c != key) dc->SetPixel(r.Left + x, r.Top + y, c);
        }
    }
}

std::unique_ptr<TGraphic> TBitmap::Clone() const {
    auto b = std::make_unique<TBitmap>();
    b->Assign(*this);
    return b;
}

// BMP files: BITMAPFILEHEADER (14 bytes), then BITMAPINFOHEADER (40 bytes or
// a longer version whose extra fields are skipped), the colour table and the
// rows, bottom-up unless the height is negative.
void TBitmap::SaveToStream(TStream& s) const {
    int bpp = BitsPerPixel();
    int rb = RowBytes();
    uint32_t colors = bpp <= 8 ? (1u << bpp) : 0;
    // Pixels start after both headers and the full colour table: 54 at 24 bits, 54 + 16 * 4 = 118
    // at 4 bits.
    uint32_t offBits = 14 + 40 + colors * 4;
    uint32_t imageSize = uint32_t(rb) * uint32_t(height_);
    s.WriteU8('B');
    s.WriteU8('M');
    s.WriteU32(offBits + imageSize);
    s.WriteU16(0);
    s.WriteU16(0);
    s.WriteU32(offBits);
    s.WriteU32(40);
    s.WriteI32(width_);
    s.WriteI32(height_);
    s.WriteU16(1);
    s.WriteU16(uint16_t(bpp));
    s.WriteU32(0);
    s.WriteU32(imageSize);
    s.WriteI32(3780);
    s.WriteI32(3780);
    s.WriteU32(colors);
    s.WriteU32(0);
    std::vector<TRGBQuad> pal = Palette();
    for (uint32_t i = 0; i < colors; ++i) {
        // The table must have exactly the announced number of entries, or the pixel offset would
        // be wrong; a short palette is filled up with default entries.
        TRGBQuad q = i < pal.size() ? pal[i] : TRGBQuad{};
        s.WriteU8(q.rgbBlue);
        s.WriteU8(q.rgbGreen);
        s.WriteU8(q.rgbRed);
        s.WriteU8(0);
    }
    // The positive height written above promises bottom-up rows, so the last row goes first,
    // padding included.
    for (int y = height_ - 1; y >= 0; --y) s.WriteBuffer(dib_->Row(y), rb);
}

void TBitmap::LoadFromStream(TStream& s) {
    auto fail = [](const char* why) { throw EVLException(std::string("Invalid bitmap: ") + why); };
    // Offsets in the header count from the start of the bitmap, which need not be the start of the
    // stream.
    int64_t start = s.Position();
    if (s.Remaining() < 14 + 40) fail("stream too short");
    uint8_t b0 = s.ReadU8(), b1 = s.ReadU8();
    if (b0 != 'B' || b1 != 'M') fail("signature missing");
    s.ReadU32();
    s.ReadU32();
    uint32_t offBits = s.ReadU32();
    uint32_t hdr = s.ReadU32();
    if (hdr < 40 || hdr > 1024) fail("unsupported header");
    int32_t w = s.ReadI32(), h = s.ReadI32();
    uint16_t planes = s.ReadU16(), bpp = s.ReadU16();
    uint32_t compression = s.ReadU32();
    s.ReadU32();
    s.ReadI32();
    s.ReadI32();
    uint32_t clrUsed = s.ReadU32();
    s.ReadU32();
    if (planes != 1) fail("bad plane count");
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) fail("unsupported bit depth");
    if (compression != 0 && !(compression == 3 && bpp == 32))
        fail("compressed bitmaps are not supported");
    // INT32_MIN has no positive counterpart, so it must be refused before the height is negated
    // below.
    if (w <= 0 || h == 0 || h == INT32_MIN || w > (1 << 24)) fail("bad size");
    bool topDown = h < 0;
    int height = topDown ? -h : h;
    if (height > (1 << 24)) fail("bad size");
    if (hdr > 40) {
        if (s.Remaining() < int64_t(hdr - 40)) fail("stream too short");
        s.Seek(hdr - 40, soCurrent);
    }
    uint32_t maxColors = bpp <= 8 ? (1u << bpp) : 0;
    // A count of zero means a full table, so 8 bits with clrUsed 0 reads 256 entries. With 16 it
    // reads 16, and the rest of pal keeps its initial values.
    uint32_t colors = bpp <= 8 ? (clrUsed ? clrUsed : maxColors) : 0;
    if (colors > maxColors) fail("bad colour count");
    if (s.Remaining() < int64_t(colors) * 4) fail("stream too short");
    std::vector<TRGBQuad> pal(maxColors);
    for (uint32_t i = 0; i < colors; ++i) {
        pal[i].rgbBlue = s.ReadU8();
        pal[i].rgbGreen = s.ReadU8();
        pal[i].rgbRed = s.ReadU8();
        s.ReadU8();
    }
    int64_t rb = 0, total = 0;
    // The size is worked out and compared with the stream before any surface is allocated, so a
    // header that claims more pixels than the stream holds fails early. A 3 by 2 image at 24 bits
    // needs 2 * 12 = 24 bytes.
    if (!CheckedRowBytes(w, bpp, 32, rb) || !CheckedImageBytes(rb, height, total)) fail("bad size");
    int64_t dataPos = start + offBits;
    if (offBits < 14 || dataPos > s.Size() || s.Size() - dataPos < total)
        fail("pixel data missing");
    // Read into a fresh bitmap so a bad stream leaves this one as it was.
    TPixelFormat pf = bpp == 1    ? pf1bit
                      : bpp == 4  ? pf4bit
                      : bpp == 8  ? pf8bit
                      : bpp == 24 ? pf24bit
                                  : pf32bit;
    auto nd = TGdiDib::Create(w, height, bpp, true);
    if (bpp <= 8) nd->SetPalette(pal);
    // Pixel data may start some way after the colour table, so the stated offset decides, not the
    // current position.
    s.SetPosition(dataPos);
    // Puts file rows in top-down numbering: in a bottom-up file of 3 rows the first one read goes
    // to row 2. The file's own order is not kept, so saving writes bottom-up.
    for (int i = 0; i < height; ++i) s.ReadBuffer(nd->Row(topDown ? i : height - 1 - i), rb);
    dib_ = std::move(nd);
    width_ = w;
    height_ = height;
    pf_ = pf;
    palette_ = bpp <= 8 ? pal : std::vector<TRGBQuad>{};
    if (dc_) dc_->SelectSurface(dib_.get());
    Changed();
}

void TBitmap::LoadFromFile(const std::string& path) {
    TFileStream f(path, fmOpenRead);
    LoadFromStream(f);
}

void TBitmap::SaveToFile(const std::string& path) const {
    TFileStream f(path, fmCreate);
    SaveToStream(f);
}

// ---------------------------------------------------------------------------
// TPicture

TPicture::TPicture() = default;
TPicture::~TPicture() = default;

void TPicture::SetGraphic(std::unique_ptr<TGraphic> g) {
    // Frees the previous graphic before OnChange runs, so pointers obtained earlier, such as from
    // Bitmap(), are invalid by then.
    graphic_ = std::move(g);
    if (OnChange) OnChange(this);
}

void TPicture::SetGraphicCopy(const TGraphic* g) {
    // The clone is made before SetGraphic releases the old graphic, so passing the picture's own
    // graphic works. A null pointer empties the picture.
    SetGraphic(g ? g->Clone() : nullptr);
}

// Always returns a bitmap that the picture owns. Any other kind of graphic is discarded and
// replaced by an empty bitmap, so merely asking can lose the content and raise OnChange.
TBitmap* TPicture::Bitmap() {
    if (auto* b = dynamic_cast<TBitmap*>(graphic_.get())) return b;
    graphic_ = std::make_unique<TBitmap>();
    if (OnChange) OnChange(this);
    return static_cast<TBitmap*>(graphic_.get());
}

// The graphic is cloned, so later edits to either picture do not reach the other, and an empty
// source empties this one.
void TPicture::Assign(const TPicture& o) {
    if (&o == this) return;
    SetGraphicCopy(o.graphic_.get());
}
