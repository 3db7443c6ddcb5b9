// The anti-aliased drawing service: a flat, handle-based API for lines,
// shapes, paths, transforms and images over device-context or bitmap memory.
//
// Invariants:
// - Geometry and coverage come from Cairo; compositing onto the target's own
//   pixel format (24-bit BGR, 32-bit BGRA, 16-bit 555) is done by pixman, a
//   row band at a time, so a long thin shape never composites its whole
//   bounding box. Palettized device contexts (1, 4, 8 bits) are composited
//   through a private 32-bit copy of the touched pixels and stored back as the
//   nearest palette entries. Pixels are premultiplied inside; a 32-bit
//   target's fourth byte is treated as premultiplied alpha.
// - Integer coordinates are pixel centres (the default pixel-offset mode): a
//   one-pixel line at y = 10 covers row 10 exactly; a rectangle from 10 to 19
//   fills the pixels 10..18 without anti-aliasing and, anti-aliased, half of
//   the border pixels 10 and 19. Images are placed by their pixel edges, so an
//   unscaled image lands pixel on pixel.
// - A graphics over a device context takes the context's viewport and window
//   origins and its page transform when it is created, and reads the
//   context's pixels and clip rectangles at each drawing call. Later origin
//   changes do not move its drawing.
// - Every call answers a GpStatus; handles are owned by the caller and freed
//   with the matching Delete/Dispose call. Nothing here is thread-safe; one
//   thread uses one graphics at a time.
// - The service must be started (GdiplusStartup) before objects are created;
//   GdiplusLoadLibrary stands for finding the service at run time and fails on
//   request of the test hooks, so callers' fallback paths can be exercised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/geometry.h"
#include "platform/gdi/gdi.h"

using REAL = float;
using ARGB = uint32_t;

enum GpStatus : int {
    Ok = 0,
    GenericError = 1,
    InvalidParameter = 2,
    OutOfMemory = 3,
    ObjectBusy = 4,
    InsufficientBuffer = 5,
    NotImplemented = 6,
    Win32Error = 7,
    WrongState = 8,
    Aborted = 9,
    FileNotFound = 10,
    ValueOverflow = 11,
    AccessDenied = 12,
    UnknownImageFormat = 13,
    FontFamilyNotFound = 14,
    FontStyleNotFound = 15,
    NotTrueTypeFont = 16,
    UnsupportedGdiplusVersion = 17,
    GdiplusNotInitialized = 18,
};

enum GpSmoothingMode : int {
    SmoothingModeInvalid = -1,
    SmoothingModeDefault = 0,
    SmoothingModeHighSpeed = 1,
    SmoothingModeHighQuality = 2,
    SmoothingModeNone = 3,
    SmoothingModeAntiAlias = 4,
    SmoothingModeAntiAlias8x4 = 4,
    SmoothingModeAntiAlias8x8 = 5,
};

enum GpUnit : int { UnitWorld = 0, UnitDisplay = 1, UnitPixel = 2, UnitPoint = 3 };

enum GpDashStyle : int {
    DashStyleSolid = 0,
    DashStyleDash = 1,
    DashStyleDot = 2,
    DashStyleDashDot = 3,
    DashStyleDashDotDot = 4,
    DashStyleCustom = 5,
};

enum GpLineJoin : int {
    LineJoinMiter = 0,
    LineJoinBevel = 1,
    LineJoinRound = 2,
    LineJoinMiterClipped = 3,
};

enum GpFillMode : int { FillModeAlternate = 0, FillModeWinding = 1 };

enum GpHatchStyle : int {
    HatchStyleHorizontal = 0,
    HatchStyleVertical = 1,
    HatchStyleForwardDiagonal = 2,
    HatchStyleBackwardDiagonal = 3,
    HatchStyleCross = 4,
    HatchStyleDiagonalCross = 5,
};

enum GpCompositingMode : int { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };

enum GpCompositingQuality : int {
    CompositingQualityInvalid = -1,
    CompositingQualityDefault = 0,
    CompositingQualityHighSpeed = 1,
    CompositingQualityHighQuality = 2,
    CompositingQualityGammaCorrected = 3,
    CompositingQualityAssumeLinear = 4,
};

enum GpInterpolationMode : int {
    InterpolationModeInvalid = -1,
    InterpolationModeDefault = 0,
    InterpolationModeLowQuality = 1,
    InterpolationModeHighQuality = 2,
    InterpolationModeBilinear = 3,
    InterpolationModeBicubic = 4,
    InterpolationModeNearestNeighbor = 5,
    InterpolationModeHighQualityBilinear = 6,
    InterpolationModeHighQualityBicubic = 7,
};

enum GpMatrixOrder : int { MatrixOrderPrepend = 0, MatrixOrderAppend = 1 };

enum GpTextRenderingHint : int { TextRenderingHintSystemDefault = 0 };

// Pixel formats of bitmaps made from memory (the service's own codes).
using PixelFormat = int;
constexpr PixelFormat PixelFormat16bppRGB555 = 0x00021005;
constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;

struct GpGraphics;
struct GpPen;
struct GpPath;
struct GpMatrix;
struct GpFont;
struct GpStringFormat;
struct GpFontFamily;

struct GpPointF {
    REAL X = 0;
    REAL Y = 0;
};
struct GpRectF {
    REAL X = 0;
    REAL Y = 0;
    REAL Width = 0;
    REAL Height = 0;
};

// A stream the service reads a metafile from; the caller adapts its own
// stream class to it and keeps ownership.
class GpStream {
  public:
    virtual ~GpStream() = default;
    // Reads up to `count` bytes; answers the number read.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Size() = 0;
};

// The 140-byte metafile header of the flat API, kept as raw bytes; the
// accessors read its fields.
struct GpMetafileHeader {
    uint8_t Bytes[140] = {};
    int32_t Type() const;
    int32_t Width() const;
    int32_t Height() const;
};

// Brushes and images come in kinds that the flat API passes around through
// their base handle, so the kinds are visible as derived types. Their fields
// belong to the service; callers only pass the pointers on.
struct GpBrush {
    enum Kind { Solid, Hatch } kind = Solid;
    ARGB fore = 0xFF000000;
    ARGB back = 0;
    GpHatchStyle hatch = HatchStyleHorizontal;
};
struct GpSolidFill : GpBrush {};
struct GpHatch : GpBrush {};

struct GpImage {
    enum Kind { Bitmap, Metafile } kind;
    explicit GpImage(Kind k) : kind(k) {}
    virtual ~GpImage() = default;
};

struct GpBitmap : GpImage {
    GpBitmap() : GpImage(Bitmap) {}
    int width = 0;
    int height = 0;
    int stride = 0;
    PixelFormat format = PixelFormat32bppARGB;
    uint8_t* bits = nullptr; // top row
    std::unique_ptr<uint8_t[]> owned;
};

struct GpMetafile : GpImage {
    GpMetafile() : GpImage(Metafile) {}
    GpMetafileHeader header;
};

struct GdiplusStartupInput {
    uint32_t GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    bool SuppressBackgroundThread = false;
    bool SuppressExternalCodecs = false;
};

// --- finding and starting the service ---

// Stands for loading the service's library by name; false when the test
// hooks ask for a missing library.
bool GdiplusLoadLibrary();
void GdiplusFreeLibrary();
GpStatus GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void* output);
void GdiplusShutdown(uintptr_t token);

// Test hooks: each flag makes the named call fail as the real service can.
struct GdiplusTestHooks {
    bool FailLoad = false;
    bool FailStartup = false;
    bool FailCreateGraphics = false;
    bool FailCreatePen = false;
    bool FailCreateSolidFill = false;
    bool FailCreateHatch = false;
    // Not a failure: the solid-colour kernels keep to their SSE2/SSSE3 blocks
    // even on a processor with AVX2, so tests can compare both with the
    // reference.
    bool NoWideBlend = false;
};
GdiplusTestHooks& GdiplusHooks();
// Diagnostics for tests: library loads not yet freed, startups not yet shut
// down, and shutdowns refused because the token was never issued or was
// already shut down.
int GdiplusLoadedCount();
int GdiplusActiveStartups();
int GdiplusInvalidShutdowns();

// --- graphics ---

// A graphics over raw pixel memory, for callers that have no device context
// (and for tests of the service itself). Bits point at row 0 as stored;
// BottomUp says row 0 in memory is the bottom row of the picture. Stride is
// the positive distance between stored rows. An empty clip list means the
// whole surface.
struct GpSurface {
    uint8_t* Bits = nullptr;
    int Width = 0;
    int Height = 0;
    int BitsPerPixel = 0;
    ptrdiff_t Stride = 0;
    bool BottomUp = false;
    std::vector<TRect> ClipRects;
    TPoint Origin;
};
GpStatus GdipCreateFromSurface(const GpSurface& surface, GpGraphics** graphics);

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
// The device handle is accepted for the API's shape; this service has one kind
// of device, so it is ignored.
GpStatus GdipCreateFromHDC2(HDC hdc, void* device, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipGetDC(GpGraphics* graphics, HDC* hdc);
GpStatus GdipReleaseDC(GpGraphics* graphics, HDC hdc);
GpStatus GdipFlush(GpGraphics* graphics, int intention);
GpStatus GdipSetSmoothingMode(GpGraphics* graphics, GpSmoothingMode mode);
GpStatus GdipGetSmoothingMode(GpGraphics* graphics, GpSmoothingMode* mode);
GpStatus GdipSetCompositingMode(GpGraphics* graphics, GpCompositingMode mode);
GpStatus GdipGetCompositingMode(GpGraphics* graphics, GpCompositingMode* mode);
GpStatus GdipSetCompositingQuality(GpGraphics* graphics, GpCompositingQuality quality);
GpStatus GdipGetCompositingQuality(GpGraphics* graphics, GpCompositingQuality* quality);
GpStatus GdipSetInterpolationMode(GpGraphics* graphics, GpInterpolationMode mode);
GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, GpTextRenderingHint hint);
GpStatus GdipGetNearestColor(GpGraphics* graphics, ARGB* argb);
// Palettes are not used by this service; answers null.
void* GdipCreateHalftonePalette();

// --- world transform ---

GpStatus GdipCreateMatrix(GpMatrix** matrix);
GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy,
                           GpMatrix** matrix);
GpStatus GdipDeleteMatrix(GpMatrix* matrix);
GpStatus GdipGetMatrixElements(const GpMatrix* matrix, REAL* m /* 6 values */);
GpStatus GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
GpStatus GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
GpStatus GdipResetWorldTransform(GpGraphics* graphics);
GpStatus GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, GpMatrixOrder order);
GpStatus GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, GpMatrixOrder order);
GpStatus GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, GpMatrixOrder order);

// --- pens and brushes ---

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen);
GpStatus GdipDeletePen(GpPen* pen);
GpStatus GdipSetPenWidth(GpPen* pen, REAL width);
GpStatus GdipSetPenColor(GpPen* pen, ARGB color);
GpStatus GdipSetPenDashStyle(GpPen* pen, GpDashStyle style);
GpStatus GdipSetPenLineJoin(GpPen* pen, GpLineJoin join);
GpStatus GdipGetPenColor(GpPen* pen, ARGB* color);
GpStatus GdipGetPenWidth(GpPen* pen, REAL* width);
GpStatus GdipGetPenDashStyle(GpPen* pen, GpDashStyle* style);
GpStatus GdipGetPenLineJoin(GpPen* pen, GpLineJoin* join);

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
GpStatus GdipCreateHatchBrush(GpHatchStyle style, ARGB foreColor, ARGB backColor, GpHatch** brush);
GpStatus GdipDeleteBrush(GpBrush* brush);
GpStatus GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color);

// --- drawing ---

GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const TPoint* points, int count);
GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width,
                           REAL height);
GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width,
                           REAL height);
GpStatus GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width,
                         REAL height);
GpStatus GdipDrawPie(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height,
                     REAL startAngle, REAL sweepAngle);
GpStatus GdipFillPie(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height,
                     REAL startAngle, REAL sweepAngle);
GpStatus GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height,
                     REAL startAngle, REAL sweepAngle);
GpStatus GdipDrawPolygonI(GpGraphics* graphics, GpPen* pen, const TPoint* points, int count);
GpStatus GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const TPoint* points, int count,
                          GpFillMode fillMode);

// --- paths ---

GpStatus GdipCreatePath(GpFillMode fillMode, GpPath** path);
GpStatus GdipDeletePath(GpPath* path);
GpStatus GdipResetPath(GpPath* path);
GpStatus GdipStartPathFigure(GpPath* path);
GpStatus GdipClosePathFigure(GpPath* path);
GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                        REAL sweepAngle);
GpStatus GdipGetPointCount(GpPath* path, int* count);
GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);

// --- images ---

// With scan0 null the bitmap owns zeroed memory of the given format;
// otherwise it refers to the caller's memory, which must outlive it.
GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format,
                                   uint8_t* scan0, GpBitmap** bitmap);
// A bitmap holding a copy of a 24 or 32-bit DIB's pixels (palette ignored).
GpStatus GdipCreateBitmapFromHBITMAP(const TGdiDib* dib, void* palette, GpBitmap** bitmap);
GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
GpStatus GdipGetImageWidth(GpImage* image, uint32_t* width);
GpStatus GdipGetImageHeight(GpImage* image, uint32_t* height);
GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, int x, int y, ARGB* color);
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y);
GpStatus GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width,
                           REAL height);

// Metafiles are not rendered by this service: loading answers no image.
GpStatus GdipCreateMetafileFromFile(const char16_t* file, GpMetafile** metafile);
GpStatus GdipCreateMetafileFromStream(GpStream* stream, GpMetafile** metafile);
GpStatus GdipGetMetafileHeaderFromMetafile(GpMetafile* metafile, GpMetafileHeader* header);

// --- text (the pack draws text with the device context; these answer
// NotImplemented and exist so callers can be written against the full API) ---

GpStatus GdipCreateFontFromDC(HDC hdc, GpFont** font);
GpStatus GdipDeleteFont(GpFont* font);
GpStatus GdipCreateStringFormat(int formatAttributes, int language, GpStringFormat** format);
GpStatus GdipDeleteStringFormat(GpStringFormat* format);
GpStatus GdipDrawString(GpGraphics* graphics, const char16_t* text, int length, const GpFont* font,
                        const GpRectF* layoutRect, const GpStringFormat* format,
                        const GpBrush* brush);
