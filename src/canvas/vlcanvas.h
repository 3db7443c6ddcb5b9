// TVLCanvas, TVLPen, TVLBrush: the pack's drawing surface over a framework
// canvas, anti-aliased through the drawing service when it is in use.
//
// Invariants:
// - Whether a canvas uses the service is decided once, at construction:
//   UsesGDIPlus() is the constructor's request and GdiPlusInUse() at that
//   moment. Without the service every operation falls back to the framework
//   canvas (GDI rules: right and bottom edges excluded).
// - Text is always drawn by the framework canvas's device context.
// - TVLPen and TVLBrush mirror a framework pen and brush (not owned) and keep
//   the matching service pen and brush (owned) up to date with every setter.
// - In service mode integer coordinates are pixel centres: FillRect of
//   (10, 10, 20, 20) covers the pixels 10 to 18.
// - Translate moves the service's world transform and the device context's
//   viewport origin together, so text and shapes share one origin.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "canvas/vlgdiplus.h"
#include "common/color.h"
#include "common/geometry.h"
#include "platform/forms/graphics.h"
#include "platform/gdiplus/gdiplus.h"

class TStream;
class TVLBitmap;
class TVLMetafile;

// A service ARGB value from a framework colour (system colours resolved) and a
// transparency byte used as alpha.
ARGB VLColorToARGB(TColor color, uint8_t transparency);

class TVLPen {
  public:
    // Takes colour, width, style and mode from the framework pen (not owned);
    // without one: white, width 1, solid, copy mode. With useGDIPlus the
    // service pen is created, or EVLException is raised.
    explicit TVLPen(TPen* frameworkPen, bool useGDIPlus = GdiPlusInUse());
    ~TVLPen();
    TVLPen(const TVLPen&) = delete;
    TVLPen& operator=(const TVLPen&) = delete;

    GpPen* GdipPen() const { return gdipPen_; }
    TPen* FrameworkPen() const { return frameworkPen_; }
    TColor Color() const { return color_; }
    uint8_t Transparency() const { return transparency_; }
    float Width() const { return width_; }
    TPenStyle Style() const { return style_; }
    TPenMode Mode() const { return mode_; }
    uint8_t LineJoin() const { return lineJoin_; }

    void SetColor(TColor value);
    void SetTransparency(uint8_t value);
    void SetWidth(float value);
    void SetStyle(TPenStyle value);
    void SetMode(TPenMode value);
    // 0 miter, 1 bevel, 2 round, 3 miter-clipped.
    void SetLineJoin(uint8_t value);
    // Gives the framework pen the device-context pen record `value` (the
    // service pen and the stored values are untouched).
    void SetHandle(const TLogPen& value);

  private:
    void CreateGdipPen();
    ARGB GdipColor() const;

    GpPen* gdipPen_ = nullptr;
    TPen* frameworkPen_ = nullptr;
    TColor color_ = clWhite;
    uint8_t transparency_ = 255;
    float width_ = 1;
    TPenStyle style_ = psSolid;
    TPenMode mode_ = pmCopy;
    uint8_t lineJoin_ = 0;
    bool useGDIPlus_ = false;
};

class TVLBrush {
  public:
    // Takes colour and style from the framework brush (not owned); without
    // one: white and solid. With useGDIPlus the service brush is created, or
    // EVLException is raised.
    explicit TVLBrush(TBrush* frameworkBrush, bool useGDIPlus = GdiPlusInUse());
    ~TVLBrush();
    TVLBrush(const TVLBrush&) = delete;
    TVLBrush& operator=(const TVLBrush&) = delete;

    // Null for styles the service has no brush for (and without the service).
    GpBrush* GdipBrush() const { return gdipBrush_; }
    TBrush* FrameworkBrush() const { return frameworkBrush_; }
    TColor Color() const { return color_; }
    uint8_t Transparency() const { return transparency_; }
    TColor BackColor() const { return backColor_; }
    uint8_t BackTransparency() const { return backTransparency_; }
    TBrushStyle Style() const { return style_; }

    void SetColor(TColor value);
    void SetTransparency(uint8_t value);
    void SetStyle(TBrushStyle value);
    // The background of hatch brushes.
    void SetBackColor(TColor value);
    void SetBackTransparency(uint8_t value);

  private:
    void CreateGdipBrush();

    GpBrush* gdipBrush_ = nullptr;
    TBrush* frameworkBrush_ = nullptr;
    TColor color_ = clWhite;
    uint8_t transparency_ = 255;
    TColor backColor_ = 0;
    uint8_t backTransparency_ = 0;
    TBrushStyle style_ = bsSolid;
    bool useGDIPlus_ = false;
};

class TVLCanvas {
  public:
    // Draws on `canvas` (not owned). `device`, when given, supplies the device
    // handle the service graphics is made for. Raises EVLException "Cannot
    // create TVLCanvas. GdipCreateFromHDC failed." when the service is in use
    // and refuses the graphics.
    TVLCanvas(TCanvas* canvas, HDC device, bool useGDIPlus, bool antiAlias);
    TVLCanvas(TCanvas* canvas, bool useGDIPlus = true, bool antiAlias = true)
        : TVLCanvas(canvas, nullptr, useGDIPlus, antiAlias) {}
    virtual ~TVLCanvas();
    TVLCanvas(const TVLCanvas&) = delete;
    TVLCanvas& operator=(const TVLCanvas&) = delete;

    GpGraphics* Graphics() const { return graphics_; }
    TCanvas* Canvas() const { return canvas_; }
    TVLPen* Pen() const { return pen_.get(); }
    TVLBrush* Brush() const { return brush_.get(); }
    int PenPosX() const { return penPosX_; }
    int PenPosY() const { return penPosY_; }
    bool UsesGDIPlus() const { return usesGDIPlus_; }
    // The framework canvas's device context.
    HDC Handle() const;
    TFont* Font() const;

    // An image the canvas keeps for its drawing; owned, disposed with it.
    GpImage* Image() const { return image_; }
    void SetImage(GpImage* image);

    // Called first in the destructor.
    std::function<void(TVLCanvas*)> OnDestroy;
    // The region copy a region canvas draws into (not owned by the canvas
    // itself; its OnDestroy hook frees it).
    TVLBitmap* Bitmap = nullptr;

    // The canvas's smoothing value is the service's smoothing mode + 1: 2 for
    // high speed, 5 for anti-aliased.
    void SetSmoothingMode(int value);

    void SetPenPos(TPoint p);
    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    void DrawLine(int x1, int y1, int x2, int y2);
    // The first lastIndex + 1 points.
    void Polyline(const TPoint* points, int lastIndex);
    void Polyline(std::span<const TPoint> points, int lastIndex) {
        Polyline(points.data(), std::min<int>(lastIndex, int(points.size()) - 1));
    }
    void Polygon(const TPoint* points, int lastIndex);
    void Polygon(std::span<const TPoint> points, int lastIndex) {
        Polygon(points.data(), std::min<int>(lastIndex, int(points.size()) - 1));
    }

    void FillRect(const TRect& r);
    void Rectangle(int x1, int y1, int x2, int y2);
    void Rectangle(const TRect& r);
    void Ellipse(int x1, int y1, int x2, int y2);
    void Ellipse(const TRect& r);
    void RoundRect(int x1, int y1, int x2, int y2, int cornerWidth, int cornerHeight);
    void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

    // Text, always through the device context. TextOut takes 8-bit
    // (Windows-1252) text; the others wide text.
    void TextOut(int x, int y, const std::string& text);
    void TextOut(int x, int y, const std::u16string& text);
    int TextWidth(const std::u16string& text);
    int TextHeight(const std::u16string& text);
    TSize TextExtent(const std::u16string& text);
    // Clipped to r; opaque unless the brush style is clear.
    void TextRect(const TRect& r, int x, int y, const std::u16string& text);
    // Clipped to r, never opaque.
    void TextRectTransparent(const TRect& r, int x, int y, const std::u16string& text);

    // Service compositing mode (0 source-over, 1 source-copy) and quality;
    // nothing without the service.
    void SetCompositing(int mode, int quality);
    void Translate(double dx, double dy);
    // Resets the service transform only; the viewport offset stays.
    void ResetTransform();
    void DrawMetafile(TVLMetafile* metafile, int x, int y, int width, int height);

  private:
    GpGraphics* graphics_ = nullptr;
    TCanvas* canvas_ = nullptr;
    std::unique_ptr<TVLPen> pen_;
    int penPosX_ = 0;
    int penPosY_ = 0;
    std::unique_ptr<TVLBrush> brush_;
    bool usesGDIPlus_ = false;
    GpImage* image_ = nullptr;
};

// Holds the private bitmap of TVLEmptyCanvas. It is a base listed before
// TVLCanvas so the bitmap is made before the canvas and freed after it.
struct TVLEmptyCanvasBitmap {
    std::unique_ptr<TBitmap> EmptyBitmap;
};

// A canvas over a private 24-bit framework bitmap (1 x 1 until the caller
// resizes it), anti-aliased: for measuring text and drawing where there is no
// real target.
class TVLEmptyCanvas : private TVLEmptyCanvasBitmap, public TVLCanvas {
  public:
    TVLEmptyCanvas();
    ~TVLEmptyCanvas() override;

    TBitmap* PrivateBitmap() const { return EmptyBitmap.get(); }
};

// A metafile loaded for drawing. The service renders no metafiles, so Image()
// is null and Width/Height are 0 unless a future service provides them.
class TVLMetafile {
  public:
    explicit TVLMetafile(const std::u16string& fileName);
    // The stream is read, not owned.
    explicit TVLMetafile(TStream* stream);
    ~TVLMetafile();
    TVLMetafile(const TVLMetafile&) = delete;
    TVLMetafile& operator=(const TVLMetafile&) = delete;

    GpMetafile* Image() const { return image_; }
    const GpMetafileHeader& Header() const { return header_; }
    int Width() const { return header_.Width(); }
    int Height() const { return header_.Height(); }
    // True for the two Windows-metafile header types (1 and 2).
    bool IsWmf() const;

  private:
    void ReadHeader();
    GpMetafile* image_ = nullptr;
    GpMetafileHeader header_;
};

// --- attachment to TVLBitmap ---

// The bitmap's own canvas (TVLBitmap::VLCanvas), created on first use over the
// bitmap's framework canvas with the service and anti-aliasing requested.
TVLCanvas* VLCanvasOf(TVLBitmap& bitmap);

// A canvas over a detached copy of the inclusive rectangle r of bitmap, in
// bitmap coordinates. With alphaSurface the copy is a zeroed 32-bit surface
// drawn with source-copy compositing, merged onto bitmap by its alpha when the
// canvas is freed; otherwise a 24-bit copy written back as it is. The caller
// owns the canvas.
std::unique_ptr<TVLCanvas> CreateRegionCanvas(TVLBitmap* bitmap, const TRect& r, bool antiAlias,
                                              bool alphaSurface, bool useGDIPlus);
