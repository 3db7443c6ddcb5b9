// The device-context layer: GDI's drawing rules over plain DIB memory.
//
// Shape of the API. A TGdiDib is a block of DIB memory (1, 4, 8, 24 or 32 bits
// per pixel, rows padded to 4 bytes, bottom-up or top-down, a palette for the
// palettized formats); it either owns its memory or wraps caller memory. A
// TGdiDC draws on one selected TGdiDib and carries the drawing state GDI keeps
// in a device context: pen, brush, font, ROP2 mix mode, background mode and
// colour, text colour and alignment, brush origin, polygon fill mode, stretch
// mode, current position, viewport and window origins, a world transform and
// the clip region. The methods are named after the Win32 calls whose rules they
// reproduce, without the HDC argument (`dc.LineTo(x, y)`); `HDC` is a plain
// `TGdiDC*` for code that passes contexts around.
//
// Coordinates. Logical (page) coordinates go through the world transform, then
// device = page - window origin + viewport origin. Device coordinates are
// pixels of the selected DIB counted from the top-left corner, whatever the
// row order of the memory. Points are pixel indexes (a line from (0, 0) starts
// on pixel 0, 0) and map through the transform as they are; boxes are pixel
// corners, right and bottom excluded, and map so that a mirroring transform
// lands their pixels on the mirror images. The last pixel of a line is
// excluded, exactly as GDI does.
//
// Clipping. The effective clip is the surface bounds, intersected with the
// system clip (set by the window layer: the control and the paint rectangle, in
// device coordinates) and with the application clip (SelectClipRgn takes a
// region in device coordinates; IntersectClipRect and ExcludeClipRect take
// logical ones and store them in device coordinates, as GDI does).
//
// Colours. COLORREF values are TColor (0x00BBGGRR); system colours are resolved
// through ColorToRGB. On palettized surfaces a colour maps to the nearest
// palette entry (ties to the lower index); PaletteIndex(i) names entry i. Mix
// modes and ROP3 codes work bitwise on the stored pixel value (the index on
// palettized surfaces, the B,G,R bytes otherwise), as GDI does. On 32-bit
// surfaces the fourth byte takes part in the bitwise modes; colour fills and
// text write it as 0 or leave it.
//
// Text follows the reference point through the world transform and is
// mirrored by a mirroring transform (a flipped page shows its text the right
// way round once its rows are shown the other way); other scales do not
// resize glyphs. Wide pens (width > 1) draw solid whatever their style.
//
// Threads. A TGdiDC and its surface are used by one thread at a time. The font
// cache is shared and locked internally.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/color.h"
#include "common/geometry.h"

class TGdiDC;
class TGdiFont;
using HDC = TGdiDC*;

// ---------------------------------------------------------------------------
// Constants (the Win32 numbering, so values read from streams keep meaning).

// Pen styles.
enum : int {
    PS_SOLID = 0,
    PS_DASH = 1,
    PS_DOT = 2,
    PS_DASHDOT = 3,
    PS_DASHDOTDOT = 4,
    PS_NULL = 5,
    PS_INSIDEFRAME = 6,
    PS_USERSTYLE = 7, // drawn as PS_DOT: there is no user style array here
    PS_ALTERNATE = 8, // every other pixel
};

// Brush styles and hatch styles.
enum : int { BS_SOLID = 0, BS_NULL = 1, BS_HATCHED = 2, BS_PATTERN = 3 };
enum : int {
    HS_HORIZONTAL = 0,
    HS_VERTICAL = 1,
    HS_FDIAGONAL = 2,
    HS_BDIAGONAL = 3,
    HS_CROSS = 4,
    HS_DIAGCROSS = 5,
};

// ROP2 mix modes.
enum : int {
    R2_BLACK = 1,
    R2_NOTMERGEPEN = 2,
    R2_MASKNOTPEN = 3,
    R2_NOTCOPYPEN = 4,
    R2_MASKPENNOT = 5,
    R2_NOT = 6,
    R2_XORPEN = 7,
    R2_NOTMASKPEN = 8,
    R2_MASKPEN = 9,
    R2_NOTXORPEN = 10,
    R2_NOP = 11,
    R2_MERGENOTPEN = 12,
    R2_COPYPEN = 13,
    R2_MERGEPENNOT = 14,
    R2_MERGEPEN = 15,
    R2_WHITE = 16,
};

// ROP3 codes. Any ternary code works; these are the named ones.
using TRop3 = uint32_t;
constexpr TRop3 SRCCOPY = 0x00CC0020;
constexpr TRop3 SRCPAINT = 0x00EE0086;
constexpr TRop3 SRCAND = 0x008800C6;
constexpr TRop3 SRCINVERT = 0x00660046;
constexpr TRop3 SRCERASE = 0x00440328;
constexpr TRop3 NOTSRCCOPY = 0x00330008;
constexpr TRop3 NOTSRCERASE = 0x001100A6;
constexpr TRop3 MERGECOPY = 0x00C000CA;
constexpr TRop3 MERGEPAINT = 0x00BB0226;
constexpr TRop3 PATCOPY = 0x00F00021;
constexpr TRop3 PATPAINT = 0x00FB0A09;
constexpr TRop3 PATINVERT = 0x005A0049;
constexpr TRop3 DSTINVERT = 0x00550009;
constexpr TRop3 BLACKNESS = 0x00000042;
constexpr TRop3 WHITENESS = 0x00FF0062;

// Background modes, polygon fill modes, stretch modes, arc directions.
enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { ALTERNATE = 1, WINDING = 2 };
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
enum : int { AD_COUNTERCLOCKWISE = 1, AD_CLOCKWISE = 2 };

// Text alignment flags.
enum : unsigned {
    TA_NOUPDATECP = 0,
    TA_UPDATECP = 1,
    TA_LEFT = 0,
    TA_RIGHT = 2,
    TA_CENTER = 6,
    TA_TOP = 0,
    TA_BOTTOM = 8,
    TA_BASELINE = 24,
    TA_RTLREADING = 256,
};

// ExtTextOut options.
// ETO_RTLREADING is accepted and has no effect: text is laid out left to right.
enum : unsigned { ETO_OPAQUE = 2, ETO_CLIPPED = 4, ETO_RTLREADING = 0x80 };

// DrawText flags (the subset the framework's controls use).
enum : unsigned {
    DT_TOP = 0,
    DT_LEFT = 0,
    DT_CENTER = 1,
    DT_RIGHT = 2,
    DT_VCENTER = 4,
    DT_BOTTOM = 8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_EXPANDTABS = 0x40,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
    DT_END_ELLIPSIS = 0x8000,
};

// DrawEdge edges and flags.
enum : unsigned {
    BDR_RAISEDOUTER = 1,
    BDR_SUNKENOUTER = 2,
    BDR_RAISEDINNER = 4,
    BDR_SUNKENINNER = 8,
    EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER,
    EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
    EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER,
    EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER,
};
enum : unsigned {
    BF_LEFT = 1,
    BF_TOP = 2,
    BF_RIGHT = 4,
    BF_BOTTOM = 8,
    BF_RECT = 15,
    BF_MIDDLE = 0x800,
    BF_FLAT = 0x4000,
    BF_MONO = 0x8000,
    BF_ADJUST = 0x2000,
};

// GradientFill modes.
enum : unsigned { GRADIENT_FILL_RECT_H = 0, GRADIENT_FILL_RECT_V = 1 };

// Region combine modes and region kinds.
enum : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
enum : int { RGN_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };

// Font weights, character sets, qualities, pitch and family.
enum : int { FW_DONTCARE = 0, FW_THIN = 100, FW_LIGHT = 300, FW_NORMAL = 400, FW_BOLD = 700 };
enum : uint8_t { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1, SYMBOL_CHARSET = 2 };
enum : uint8_t {
    DEFAULT_QUALITY = 0,
    DRAFT_QUALITY = 1,
    PROOF_QUALITY = 2,
    NONANTIALIASED_QUALITY = 3,
    ANTIALIASED_QUALITY = 4,
    CLEARTYPE_QUALITY = 5,
};
enum : uint8_t { DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2 };

constexpr uint32_t CLR_INVALID = 0xFFFFFFFF;

// A colour that names palette entry i of a palettized surface.
constexpr TColor PaletteIndex(int i) {
    return static_cast<TColor>(0x01000000 | (i & 0xFFFF));
}

// ---------------------------------------------------------------------------
// Plain records.

struct TRGBQuad {
    uint8_t rgbBlue = 0;
    uint8_t rgbGreen = 0;
    uint8_t rgbRed = 0;
    uint8_t rgbReserved = 0;
    constexpr bool operator==(const TRGBQuad&) const = default;
};
constexpr TRGBQuad RGBQuad(TColor c) {
    return {static_cast<uint8_t>(GetBValue(c)), static_cast<uint8_t>(GetGValue(c)),
            static_cast<uint8_t>(GetRValue(c)), 0};
}
constexpr TColor QuadToColor(TRGBQuad q) {
    return RGBColor(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// The affine world transform: x' = x*eM11 + y*eM21 + eDx, y' = x*eM12 + y*eM22 + eDy.
// Shapes follow any such transform for their points; rectangles and ellipses
// keep axis alignment, so only scale/flip and translation are meaningful there.
struct TXForm {
    double eM11 = 1, eM12 = 0, eM21 = 0, eM22 = 1, eDx = 0, eDy = 0;
    bool IsIdentity() const {
        return eM11 == 1 && eM12 == 0 && eM21 == 0 && eM22 == 1 && eDx == 0 && eDy == 0;
    }
    // The vertical flip used for drawing bottom-up: pixel row y lands on row
    // height - 1 - y (points map by their pixel index), and a box's rows
    // [t, b) land on [height - b, height - t).
    static TXForm VerticalFlip(int height) { return {1, 0, 0, -1, 0, double(height - 1)}; }
};

struct TLogPen {
    int Style = PS_SOLID;
    int Width = 1; // 0 and 1 are cosmetic one-pixel pens
    TColor Color = clBlack;
};

class TGdiDib;

struct TLogBrush {
    int Style = BS_SOLID;
    TColor Color = clWhite;
    int Hatch = HS_HORIZONTAL;
    // For BS_PATTERN: the pattern bitmap (shared, not copied). A 1-bit pattern
    // draws its 0 bits in the text colour and its 1 bits in the background
    // colour of the DC it is used on, as GDI does.
    std::shared_ptr<const TGdiDib> Pattern;
};

// The wide logical-font record.
struct TLogFontW {
    int32_t lfHeight = 0;     // < 0: em height in pixels; > 0: cell height; 0: default
    int32_t lfWidth = 0;      // 0: natural; else the average character width
    int32_t lfEscapement = 0; // tenths of a degree, counter-clockwise
    int32_t lfOrientation = 0;
    int32_t lfWeight = FW_NORMAL;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = DEFAULT_CHARSET;
    uint8_t lfOutPrecision = 0;
    uint8_t lfClipPrecision = 0;
    uint8_t lfQuality = DEFAULT_QUALITY;
    uint8_t lfPitchAndFamily = DEFAULT_PITCH;
    std::u16string lfFaceName; // at most 31 characters are significant
    bool operator==(const TLogFontW&) const = default;
};

struct TTextMetric {
    int tmHeight = 0;
    int tmAscent = 0;
    int tmDescent = 0;
    int tmInternalLeading = 0;
    int tmExternalLeading = 0;
    int tmAveCharWidth = 0;
    int tmMaxCharWidth = 0;
    int tmWeight = 0;
    int tmOverhang = 0;
    int tmDigitizedAspectX = 96;
    int tmDigitizedAspectY = 96;
    char16_t tmFirstChar = 0x20;
    char16_t tmLastChar = 0xFFFC;
    char16_t tmDefaultChar = 0x1F;
    char16_t tmBreakChar = 0x20;
    uint8_t tmItalic = 0;
    uint8_t tmUnderlined = 0;
    uint8_t tmStruckOut = 0;
    uint8_t tmPitchAndFamily = 0;
    uint8_t tmCharSet = 0;
};

// Glyph metrics as the glyph-outline call reports them with GGO_METRICS: the
// black box (ink bounds) and its origin relative to the pen position, y up.
struct TGlyphMetrics {
    unsigned gmBlackBoxX = 0;
    unsigned gmBlackBoxY = 0;
    TPoint gmptGlyphOrigin;
    int gmCellIncX = 0;
    int gmCellIncY = 0;
};

struct TTriVertex {
    int32_t x = 0;
    int32_t y = 0;
    uint16_t Red = 0; // 0..0xFF00, as the gradient service takes them
    uint16_t Green = 0;
    uint16_t Blue = 0;
    uint16_t Alpha = 0;
};
struct TGradientRect {
    uint32_t UpperLeft = 0;
    uint32_t LowerRight = 1;
};

// Describes caller-supplied DIB bits for StretchDIBits: rows padded to 4
// bytes; a positive height is bottom-up, a negative one top-down.
struct TBitmapInfo {
    int Width = 0;
    int Height = 0;
    int BitCount = 24;
    std::vector<TRGBQuad> Colors;
};

// ---------------------------------------------------------------------------
// DIB memory.

class TGdiDib {
  public:
    // Fresh zeroed memory. Throws EVLException for a bad format or a size that
    // does not fit; the palette of palettized formats starts as the default
    // (black/white for 1 bit, the 16 VGA colours, the 8-bit system palette).
    static std::unique_ptr<TGdiDib> Create(int width, int height, int bitsPerPixel,
                                           bool bottomUp = true);
    // Wraps caller memory (not owned; it must outlive the DIB). `stride` is the
    // distance in bytes between two consecutive rows in memory, positive;
    // `bits` is the lowest address of the block.
    static std::unique_ptr<TGdiDib> Wrap(void* bits, int width, int height, int bitsPerPixel,
                                         int stride, bool bottomUp);

    ~TGdiDib();
    TGdiDib(const TGdiDib&) = delete;
    TGdiDib& operator=(const TGdiDib&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    int BitsPerPixel() const { return bpp_; }
    int Stride() const { return stride_; } // bytes per row, positive
    bool BottomUp() const { return bottomUp_; }
    bool OwnsMemory() const { return owned_ != nullptr; }
    // Lowest address of the memory block.
    uint8_t* Bits() { return bits_; }
    const uint8_t* Bits() const { return bits_; }
    size_t ByteSize() const { return size_t(stride_) * size_t(height_); }
    // Row `y` counted from the top, whatever the row order in memory.
    uint8_t* Row(int y) { return bits_ + size_t(MemRow(y)) * size_t(stride_); }
    const uint8_t* Row(int y) const { return bits_ + size_t(MemRow(y)) * size_t(stride_); }

    // Palette of the 1, 4 and 8-bit formats (2, 16, 256 entries); empty otherwise.
    const std::vector<TRGBQuad>& Palette() const { return palette_; }
    // Copies up to the format's entry count; missing entries keep their value.
    void SetPalette(const std::vector<TRGBQuad>& colors);

    // Pixel value as stored (index or 0x00RRGGBB) and as a colour.
    uint32_t RawPixel(int x, int y) const;
    void SetRawPixel(int x, int y, uint32_t value);
    TColor PixelColor(int x, int y) const;
    // The stored value that represents `c` on this surface (nearest palette
    // entry on palettized formats; PaletteIndex(i) is taken as entry i).
    uint32_t MapColor(TColor c) const;
    // The colour a stored value stands for.
    TColor ValueToColor(uint32_t v) const;

    static std::vector<TRGBQuad> DefaultPalette(int bitsPerPixel);

  private:
    TGdiDib() = default;
    int MemRow(int y) const { return bottomUp_ ? height_ - 1 - y : y; }

    int width_ = 0, height_ = 0, bpp_ = 0, stride_ = 0;
    bool bottomUp_ = true;
    uint8_t* bits_ = nullptr;
    std::unique_ptr<uint8_t[]> owned_;
    std::vector<TRGBQuad> palette_;
};

// ---------------------------------------------------------------------------
// Regions: a list of non-overlapping rectangles in y-x bands.

class TGdiRegion {
  public:
    TGdiRegion() = default;
    explicit TGdiRegion(const TRect& r);
    static TGdiRegion FromRects(const std::vector<TRect>& rects); // the union

    bool IsEmpty() const { return rects_.empty(); }
    const std::vector<TRect>& Rects() const { return rects_; }
    TRect Box() const; // (0,0,0,0) when empty
    int Kind() const;  // NULLREGION, SIMPLEREGION or COMPLEXREGION
    bool Contains(int x, int y) const;
    bool Intersects(const TRect& r) const;
    void Offset(int dx, int dy);
    // this := a (op) b; returns the region kind.
    int Combine(const TGdiRegion& a, const TGdiRegion& b, int mode);
    bool operator==(const TGdiRegion&) const = default;

  private:
    std::vector<TRect> rects_;
};

// ---------------------------------------------------------------------------
// Realised fonts. Created through the cache from a logical font; immutable.

class TGdiFont {
  public:
    // The realised font for `lf` (cached; equal records share one object).
    static std::shared_ptr<TGdiFont> Create(const TLogFontW& lf);
    // The face used when a name is unknown or empty.
    static const char* DefaultFaceName() { return "Liberation Sans"; }
    // Adds a directory to the font configuration (the system fonts and
    // /usr/share/wine/fonts are always there). Call before the first Create.
    static void AddFontDir(const std::string& dir);

    virtual ~TGdiFont() = default;
    virtual const TLogFontW& LogFont() const = 0;
    // The family and file the face name resolved to.
    virtual std::string ResolvedFamily() const = 0;
    virtual std::string ResolvedFile() const = 0;
    virtual const TTextMetric& Metrics() const = 0;
    // Integer advance of one character, unrotated.
    virtual int CharWidth(char32_t c) const = 0;
    virtual TGlyphMetrics GlyphMetrics(char32_t c) const = 0;
};

// ---------------------------------------------------------------------------
// The device context.

class TGdiDC {
  public:
    // A DC with no surface: drawing does nothing until SelectSurface.
    TGdiDC();
    // A DC over `surface` (not owned; must outlive the DC or be deselected).
    explicit TGdiDC(TGdiDib* surface);
    // A DC that owns its surface.
    explicit TGdiDC(std::unique_ptr<TGdiDib> surface);
    ~TGdiDC();
    TGdiDC(const TGdiDC&) = delete;
    TGdiDC& operator=(const TGdiDC&) = delete;

    // Surface. Selecting a new one resets the clip regions to none.
    TGdiDib* Surface() const { return surface_; }
    TGdiDib* SelectSurface(TGdiDib* surface);

    // What the anti-aliased service composites through: the pixel memory, the
    // effective clip in device coordinates and the coordinate mapping.
    uint8_t* Bits() const;
    int Width() const;
    int Height() const;
    int BitsPerPixel() const;
    int Stride() const;
    bool BottomUp() const;
    std::vector<TRect> ClipRects() const; // empty when everything is clipped
    TPoint ViewportOrg() const { return viewportOrg_; }
    TPoint WindowOrg() const { return windowOrg_; }
    const TXForm& WorldTransform() const { return xform_; }
    // Logical point -> device pixel coordinates (rounded).
    TPoint LPtoDP(TPoint p) const;
    TPoint DPtoLP(TPoint p) const;

    // State.
    int SaveDC();                          // returns the new depth (1-based)
    bool RestoreDC(int savedDC);           // a negative value counts back from the top
    TLogPen SelectPen(const TLogPen& pen); // returns the previous
    TLogBrush SelectBrush(const TLogBrush& brush);
    std::shared_ptr<TGdiFont> SelectFont(std::shared_ptr<TGdiFont> font);
    std::shared_ptr<TGdiFont> SelectFont(const TLogFontW& lf);
    const TLogPen& Pen() const { return pen_; }
    const TLogBrush& Brush() const { return brush_; }
    const std::shared_ptr<TGdiFont>& Font() const;
    int SetROP2(int mode);
    int GetROP2() const { return rop2_; }
    int SetBkMode(int mode);
    int GetBkMode() const { return bkMode_; }
    TColor SetBkColor(TColor c);
    TColor GetBkColor() const { return bkColor_; }
    TColor SetTextColor(TColor c);
    TColor GetTextColor() const { return textColor_; }
    unsigned SetTextAlign(unsigned flags);
    unsigned GetTextAlign() const { return textAlign_; }
    int SetPolyFillMode(int mode);
    int GetPolyFillMode() const { return polyFillMode_; }
    int SetStretchBltMode(int mode);
    int GetStretchBltMode() const { return stretchMode_; }
    int SetArcDirection(int dir);
    int GetArcDirection() const { return arcDirection_; }
    // Brush origin in device pixels; hatch and pattern tiles start there.
    TPoint SetBrushOrgEx(int x, int y);
    TPoint GetBrushOrgEx() const { return brushOrg_; }
    TPoint SetViewportOrgEx(int x, int y);
    TPoint SetWindowOrgEx(int x, int y);
    void SetWorldTransform(const TXForm& xf);
    void ModifyWorldTransformIdentity() { xform_ = TXForm{}; }

    // Clipping.
    void SetSystemClip(const TGdiRegion* deviceRegion);              // nullptr: none
    int SelectClipRgn(const TGdiRegion* deviceRegion);               // nullptr: none
    int IntersectClipRect(int left, int top, int right, int bottom); // logical
    int ExcludeClipRect(int left, int top, int right, int bottom);   // logical
    int GetClipBox(TRect& logicalBox) const;
    bool PtVisible(int x, int y) const;
    bool RectVisible(const TRect& r) const;

    // Pixels.
    TColor SetPixel(int x, int y, TColor c); // the colour set, or CLR_INVALID
    TColor GetPixel(int x, int y) const;     // CLR_INVALID outside the clip

    // Lines and shapes; all use the selected pen and brush.
    bool MoveToEx(int x, int y, TPoint* old = nullptr);
    TPoint GetCurrentPositionEx() const { return curPos_; }
    bool LineTo(int x, int y);
    bool Polyline(const TPoint* pts, int count);
    bool PolylineTo(const TPoint* pts, int count);
    bool Polygon(const TPoint* pts, int count);
    bool PolyPolygon(const TPoint* pts, const int* counts, int polygons);
    bool Rectangle(int left, int top, int right, int bottom);
    bool RoundRect(int left, int top, int right, int bottom, int width, int height);
    bool Ellipse(int left, int top, int right, int bottom);
    bool Arc(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
    bool Pie(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
    bool Chord(int left, int top, int right, int bottom, int xStart, int yStart, int xEnd,
               int yEnd);
    // Brush-only fills (FillRect ignores the mix mode, as GDI's does).
    bool FillRect(const TRect& r, const TLogBrush& brush);
    bool FrameRect(const TRect& r, const TLogBrush& brush);
    bool InvertRect(const TRect& r);
    bool FillRgn(const TGdiRegion& logicalRegion, const TLogBrush& brush);
    bool PatBlt(int x, int y, int width, int height, TRop3 rop);
    bool DrawFocusRect(const TRect& r);
    bool DrawEdge(TRect& r, unsigned edge, unsigned flags);

    // Block transfers. The source DC's mapping applies to the source point.
    bool BitBlt(int x, int y, int width, int height, const TGdiDC* src, int xSrc, int ySrc,
                TRop3 rop);
    bool StretchBlt(int x, int y, int width, int height, const TGdiDC* src, int xSrc, int ySrc,
                    int wSrc, int hSrc, TRop3 rop);
    // Source rectangle in DIB coordinates: for a bottom-up DIB ySrc counts
    // from the bottom row, as GDI counts it. Returns the scan lines copied.
    int StretchDIBits(int x, int y, int width, int height, int xSrc, int ySrc, int wSrc, int hSrc,
                      const void* bits, const TBitmapInfo& info, TRop3 rop);
    bool GradientFill(const TTriVertex* vertices, int nVertices, const TGradientRect* rects,
                      int nRects, unsigned mode);

    // Text.
    bool TextOutW(int x, int y, std::u16string_view text);
    bool TextOutA(int x, int y, std::string_view text); // Windows-1252
    // `dx` (optional, text.size() entries) gives the advance of each character.
    bool ExtTextOutW(int x, int y, unsigned options, const TRect* rect, std::u16string_view text,
                     const int* dx = nullptr);
    bool GetTextExtentPoint32W(std::u16string_view text, TSize& size) const;
    bool GetTextMetricsW(TTextMetric& tm) const;
    bool GetCharWidth32W(char32_t first, char32_t last, int* widths) const;
    bool GetGlyphMetrics(char32_t c, TGlyphMetrics& gm) const;
    // Returns the height of the text drawn; with DT_CALCRECT measures into r.
    int DrawTextW(std::u16string_view text, TRect& r, unsigned format);

  private:
    struct State;
    friend struct TGdiDCAccess;

    TGdiDib* surface_ = nullptr;
    std::unique_ptr<TGdiDib> ownedSurface_;
    TLogPen pen_;
    TLogBrush brush_;
    std::shared_ptr<TGdiFont> font_;
    int rop2_ = R2_COPYPEN;
    int bkMode_ = OPAQUE;
    TColor bkColor_ = clWhite;
    TColor textColor_ = clBlack;
    unsigned textAlign_ = TA_LEFT | TA_TOP;
    int polyFillMode_ = ALTERNATE;
    int stretchMode_ = BLACKONWHITE;
    int arcDirection_ = AD_COUNTERCLOCKWISE;
    TPoint brushOrg_;
    TPoint viewportOrg_;
    TPoint windowOrg_;
    TXForm xform_;
    TPoint curPos_;
    std::unique_ptr<TGdiRegion> systemClip_;
    std::unique_ptr<TGdiRegion> appClip_;
    std::vector<std::unique_ptr<State>> saved_;
    mutable std::vector<TRect> clipCache_;
    mutable bool clipValid_ = false;
};
