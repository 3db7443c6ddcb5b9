// The framework's drawing objects: TPen, TBrush, TFont, TCanvas, TGraphic,
// TBitmap and TPicture, over the device-context layer in platform/gdi.
//
// TPen, TBrush and TFont are small value-holding objects; a setter that
// changes a value raises OnChange, and a canvas listens to its own three so
// the next drawing call selects the new state into its DC. TFont keeps Size
// (points) and Height (pixels, negative = em height) tied at PixelsPerInch,
// 96 by default: Height = -MulDiv(Size, PixelsPerInch, 72), and Size =
// -MulDiv(Height, 72, PixelsPerInch) (rounded to nearest, halves away from
// zero, as the framework's MulDiv does).
//
// A TCanvas draws through a TGdiDC that it either borrows (SetHandle: the
// window layer's paint DC, not owned) or that its TBitmap owns. Handle()
// returns the DC with the canvas's pen, brush and font selected into it.
//
// A TBitmap owns one TGdiDib in one of the pixel formats pf1bit..pf32bit,
// bottom-up as device-independent sections are stored; ScanLine(row) is the
// address of row `row` counted from the top. Changing the size or format keeps
// the pixels that still fit (top-left anchored) and zeroes the rest.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/tset.h"
#include "platform/gdi/gdi.h"

class TStream;

// ---------------------------------------------------------------------------
// Enumerations, in the framework's order.

enum TPenStyle {
    psSolid,
    psDash,
    psDot,
    psDashDot,
    psDashDotDot,
    psClear,
    psInsideFrame,
    psUserStyle,
    psAlternate
};
enum TPenMode {
    pmBlack,
    pmWhite,
    pmNop,
    pmNot,
    pmCopy,
    pmNotCopy,
    pmMergePenNot,
    pmMaskPenNot,
    pmMergeNotPen,
    pmMaskNotPen,
    pmMerge,
    pmNotMerge,
    pmMask,
    pmNotMask,
    pmXor,
    pmNotXor
};
enum TBrushStyle {
    bsSolid,
    bsClear,
    bsHorizontal,
    bsVertical,
    bsFDiagonal,
    bsBDiagonal,
    bsCross,
    bsDiagCross
};
enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
enum TFontPitch { fpDefault, fpVariable, fpFixed };
enum TFontQuality {
    fqDefault,
    fqDraft,
    fqProof,
    fqNonAntialiased,
    fqAntialiased,
    fqClearType,
    fqClearTypeNatural
};
using TFontCharset = uint8_t;
using TCopyMode = TRop3;
constexpr TCopyMode cmBlackness = BLACKNESS;
constexpr TCopyMode cmDstInvert = DSTINVERT;
constexpr TCopyMode cmMergeCopy = MERGECOPY;
constexpr TCopyMode cmMergePaint = MERGEPAINT;
constexpr TCopyMode cmNotSrcCopy = NOTSRCCOPY;
constexpr TCopyMode cmNotSrcErase = NOTSRCERASE;
constexpr TCopyMode cmPatCopy = PATCOPY;
constexpr TCopyMode cmPatInvert = PATINVERT;
constexpr TCopyMode cmPatPaint = PATPAINT;
constexpr TCopyMode cmSrcAnd = SRCAND;
constexpr TCopyMode cmSrcCopy = SRCCOPY;
constexpr TCopyMode cmSrcErase = SRCERASE;
constexpr TCopyMode cmSrcInvert = SRCINVERT;
constexpr TCopyMode cmSrcPaint = SRCPAINT;
constexpr TCopyMode cmWhiteness = WHITENESS;

enum TCanvasOrientation { coLeftToRight, coRightToLeft };
enum TPixelFormat {
    pfDevice,
    pf1bit,
    pf4bit,
    pf8bit,
    pf15bit,
    pf16bit,
    pf24bit,
    pf32bit,
    pfCustom
};
// Every bitmap here is a device-independent section; the handle type is kept
// so callers that switch it keep working, and changes nothing.
enum TBitmapHandleType { bmDIB, bmDDB };

// The ROP2 code of a pen mode, and the pen mode of a ROP2 code.
int PenModeToRop2(TPenMode m);
TPenMode Rop2ToPenMode(int rop2);

// The framework's MulDiv: a * b / c rounded to nearest, halves away from zero.
int MulDiv(int a, int b, int c);

// ---------------------------------------------------------------------------

class TGraphicsObject {
  public:
    virtual ~TGraphicsObject() = default;
    std::function<void(TGraphicsObject* sender)> OnChange;

  protected:
    void Changed() {
        if (OnChange) OnChange(this);
    }
};

class TPen : public TGraphicsObject {
  public:
    TColor Color() const { return color_; }
    void SetColor(TColor c);
    int Width() const { return width_; }
    void SetWidth(int w);
    TPenStyle Style() const { return style_; }
    void SetStyle(TPenStyle s);
    TPenMode Mode() const { return mode_; }
    void SetMode(TPenMode m);
    void Assign(const TPen& other);
    // The device-context record of this pen (colour resolved).
    TLogPen LogPen() const;

  private:
    TColor color_ = clBlack;
    int width_ = 1;
    TPenStyle style_ = psSolid;
    TPenMode mode_ = pmCopy;
};

class TBitmap;

class TBrush : public TGraphicsObject {
  public:
    TBrush();
    ~TBrush() override;
    TColor Color() const { return color_; }
    void SetColor(TColor c); // a clear brush turns solid, as the framework does
    TBrushStyle Style() const { return style_; }
    void SetStyle(TBrushStyle s);
    // Pattern bitmap (not owned). While set it decides the fill; the brush
    // takes a snapshot of its pixels when selected.
    TBitmap* Bitmap() const { return bitmap_; }
    void SetBitmap(TBitmap* b);
    void Assign(const TBrush& other);
    TLogBrush LogBrush() const;

  private:
    TColor color_ = clWhite;
    TBrushStyle style_ = bsSolid;
    TBitmap* bitmap_ = nullptr;
};

class TFont : public TGraphicsObject {
  public:
    TFont();
    const std::u16string& Name() const { return name_; }
    void SetName(const std::u16string& n);
    void SetName(const std::string& utf8Name);
    int Size() const;
    void SetSize(int points);
    int Height() const { return height_; }
    void SetHeight(int h);
    TFontStyles Style() const { return style_; }
    void SetStyle(TFontStyles s);
    TColor Color() const { return color_; }
    void SetColor(TColor c);
    TFontCharset Charset() const { return charset_; }
    void SetCharset(TFontCharset c);
    TFontPitch Pitch() const { return pitch_; }
    void SetPitch(TFontPitch p);
    int Orientation() const { return orientation_; } // tenths of a degree
    void SetOrientation(int o);
    TFontQuality Quality() const { return quality_; }
    void SetQuality(TFontQuality q);
    int PixelsPerInch() const { return ppi_; }
    void SetPixelsPerInch(int ppi);
    void Assign(const TFont& other);
    // The logical-font record this font selects.
    TLogFontW LogFont() const;
    // Takes name, height, style, charset, pitch, quality and orientation from
    // a logical-font record (the colour stays).
    void SetLogFont(const TLogFontW& lf);
    std::shared_ptr<TGdiFont> Handle() const;

  private:
    std::u16string name_;
    int height_ = -11;
    TFontStyles style_;
    TColor color_ = clWindowText;
    TFontCharset charset_ = DEFAULT_CHARSET;
    TFontPitch pitch_ = fpDefault;
    int orientation_ = 0;
    TFontQuality quality_ = fqDefault;
    int ppi_ = 96;
    mutable std::shared_ptr<TGdiFont> handle_;
};

// ---------------------------------------------------------------------------

class TCanvas {
  public:
    TCanvas();
    virtual ~TCanvas();
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;

    // The DC with pen, brush and font selected; nullptr when the canvas has
    // none (drawing on such a canvas does nothing).
    TGdiDC* Handle();
    // Borrows a DC (not owned); nullptr detaches.
    void SetHandle(TGdiDC* dc);
    bool HandleAllocated() const { return dc_ != nullptr; }

    TPen* Pen() { return &pen_; }
    TBrush* Brush() { return &brush_; }
    TFont* Font() { return &font_; }
    void SetPen(const TPen& p) { pen_.Assign(p); }
    void SetBrush(const TBrush& b) { brush_.Assign(b); }
    void SetFont(const TFont& f) { font_.Assign(f); }
    TPoint PenPos() const;
    void SetPenPos(TPoint p);
    TCopyMode CopyMode() const { return copyMode_; }
    void SetCopyMode(TCopyMode m) { copyMode_ = m; }
    // Extra ExtTextOut options for TextRect (ETO_RTLREADING and the like).
    unsigned TextFlags() const { return textFlags_; }
    void SetTextFlags(unsigned f) { textFlags_ = f; }
    // The clip box in logical coordinates.
    TRect ClipRect();
    // Canvases here always run left to right.
    TCanvasOrientation CanvasOrientation() const { return coLeftToRight; }
    // Selects pen, brush and font again at the next drawing call, for code
    // that changed the DC's state directly.
    void Refresh() { penDirty_ = brushDirty_ = fontDirty_ = true; }

    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void Polyline(const std::vector<TPoint>& pts) { Polyline(pts.data(), int(pts.size())); }
    void Polygon(const std::vector<TPoint>& pts) { Polygon(pts.data(), int(pts.size())); }
    void Polyline(const TPoint* pts, int count);
    void Polygon(const TPoint* pts, int count);
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
    void RoundRect(int x1, int y1, int x2, int y2, int x3, int y3);
    void Ellipse(int x1, int y1, int x2, int y2);
    void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
    void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
    void Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
    void Chord(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
    void FillRect(const TRect& r);  // with the brush
    void FrameRect(const TRect& r); // with the brush colour
    void DrawFocusRect(const TRect& r);
    TColor Pixel(int x, int y);
    void SetPixel(int x, int y, TColor c);

    // Text (wide; the 8-bit forms convert from Windows-1252).
    void TextOut(int x, int y, const std::u16string& text);
    void TextOut(int x, int y, const std::string& ansiText);
    void TextRect(const TRect& r, int x, int y, const std::u16string& text);
    TSize TextExtent(const std::u16string& text);
    TSize TextExtent(const std::string& ansiText);
    int TextWidth(const std::u16string& text) { return TextExtent(text).cx; }
    int TextWidth(const std::string& ansiText) { return TextExtent(ansiText).cx; }
    int TextHeight(const std::u16string& text) { return TextExtent(text).cy; }
    int TextHeight(const std::string& ansiText) { return TextExtent(ansiText).cy; }

    // Copies and graphics.
    void CopyRect(const TRect& dest, TCanvas* source, const TRect& src);
    void Draw(int x, int y, class TGraphic* g);
    void StretchDraw(const TRect& r, class TGraphic* g);

    // Hooks around every drawing call (the window layer marks the touched
    // area for presentation in OnChange).
    std::function<void(TCanvas*)> OnChanging;
    std::function<void(TCanvas*)> OnChange;

  protected:
    // Lets a subclass create its DC lazily (a bitmap's canvas).
    virtual TGdiDC* CreateHandle() { return nullptr; }
    void Changing();
    void Changed();
    // Forgets the borrowed DC without touching it.
    void ResetHandle();

  private:
    void SelectState();

    TGdiDC* dc_ = nullptr;
    TPen pen_;
    TBrush brush_;
    TFont font_;
    TCopyMode copyMode_ = cmSrcCopy;
    unsigned textFlags_ = 0;
    bool penDirty_ = true, brushDirty_ = true, fontDirty_ = true;
};

// ---------------------------------------------------------------------------

class TGraphic {
  public:
    virtual ~TGraphic() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual bool Empty() const = 0;
    virtual void SetWidth(int w) = 0;
    virtual void SetHeight(int h) = 0;
    // Draws into `canvas` stretched to `r`.
    virtual void Draw(TCanvas* canvas, const TRect& r) = 0;
    virtual void LoadFromStream(TStream& s) = 0;
    virtual void SaveToStream(TStream& s) const = 0;
    virtual std::unique_ptr<TGraphic> Clone() const = 0;
    bool Transparent() const { return transparent_; }
    void SetTransparent(bool t) { transparent_ = t; }
    std::function<void(TGraphic*)> OnChange;

  protected:
    void Changed() {
        if (OnChange) OnChange(this);
    }
    bool transparent_ = false;
};

class TBitmap : public TGraphic {
  public:
    TBitmap();
    TBitmap(int width, int height, TPixelFormat pf = pf24bit);
    ~TBitmap() override;

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return width_ == 0 || height_ == 0; }
    void SetWidth(int w) override { SetSize(w, height_); }
    void SetHeight(int h) override { SetSize(width_, h); }
    void SetSize(int w, int h);
    TPixelFormat PixelFormat() const { return pf_; }
    // pfDevice means pf32bit here; pf15bit/pf16bit/pfCustom are refused with
    // an EVLException.
    void SetPixelFormat(TPixelFormat pf);
    int BitsPerPixel() const;
    // Address of row `row` counted from the top; throws EVLException for a
    // row out of range, as the framework does.
    uint8_t* ScanLine(int row);
    const uint8_t* ScanLine(int row) const;
    int RowBytes() const; // stride, 4-byte padded
    // Palette of the 1/4/8-bit formats, as B,G,R,0 quads.
    std::vector<TRGBQuad> Palette() const;
    void SetPalette(const std::vector<TRGBQuad>& colors);

    TCanvas* Canvas();
    // The DIB (nullptr while empty) and a DC over it (created on demand).
    TGdiDib* Dib() { return dib_.get(); }
    const TGdiDib* Dib() const { return dib_.get(); }
    TGdiDC* DC();

    TBitmapHandleType HandleType() const { return handleType_; }
    void SetHandleType(TBitmapHandleType t) { handleType_ = t; }

    TColor TransparentColor() const; // bottom-left pixel unless set
    void SetTransparentColor(TColor c) { transparentColor_ = c; }

    void Assign(const TBitmap& other);
    void Draw(TCanvas* canvas, const TRect& r) override;
    // BMP file format (BITMAPFILEHEADER + BITMAPINFOHEADER), 1/4/8/24/32 bits.
    void LoadFromStream(TStream& s) override;
    void SaveToStream(TStream& s) const override;
    void LoadFromFile(const std::string& path);
    void SaveToFile(const std::string& path) const;
    std::unique_ptr<TGraphic> Clone() const override;

  private:
    class TBitmapCanvas;
    void Realloc(int w, int h, TPixelFormat pf);

    int width_ = 0, height_ = 0;
    TPixelFormat pf_ = pf24bit;
    std::unique_ptr<TGdiDib> dib_;
    std::vector<TRGBQuad> palette_; // kept while empty too
    std::unique_ptr<TGdiDC> dc_;
    std::unique_ptr<TBitmapCanvas> canvas_;
    TColor transparentColor_ = clDefault;
    TBitmapHandleType handleType_ = bmDIB;
};

class TPicture {
  public:
    TPicture();
    ~TPicture();
    // The held graphic (nullptr when empty).
    TGraphic* Graphic() const { return graphic_.get(); }
    void SetGraphic(std::unique_ptr<TGraphic> g);
    void SetGraphicCopy(const TGraphic* g);
    // The held bitmap, created empty when the picture holds something else
    // or nothing (the framework's Picture.Bitmap).
    TBitmap* Bitmap();
    int Width() const { return graphic_ ? graphic_->Width() : 0; }
    int Height() const { return graphic_ ? graphic_->Height() : 0; }
    void Assign(const TPicture& other);
    void Clear() { graphic_.reset(); }
    std::function<void(TPicture*)> OnChange;

  private:
    std::unique_ptr<TGraphic> graphic_;
};
