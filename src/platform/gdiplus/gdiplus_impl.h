// Internal object layouts of the drawing service. Only the service's own
// translation units include this header; callers see opaque handles.
#pragma once

#include <cairo.h>
#include <pixman.h>

#include <memory>
#include <vector>

#include "platform/gdiplus/gdiplus.h"

struct GpMatrix {
    // x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0 (the service's m11 = xx,
    // m12 = yx, m21 = xy, m22 = yy, dx = x0, dy = y0).
    cairo_matrix_t m;
};

struct GpPen {
    ARGB color = 0xFF000000;
    REAL width = 1;
    GpDashStyle dash = DashStyleSolid;
    GpLineJoin join = LineJoinMiter;
};

// A path: figures of move/line/curve/close commands in world coordinates.
struct GpPath {
    struct Op {
        enum Kind { Move, Line, Curve, Close } kind;
        GpPointF p[3];
    };
    GpFillMode fillMode = FillModeAlternate;
    std::vector<Op> ops;
    // True when the next added segment begins a new figure.
    bool startFigure = true;
    GpPointF last;
    GpPointF figureStart;
};

struct GpFont {};
struct GpStringFormat {};

// The pixels a graphics draws on, as found at one drawing call.
struct GpTarget {
    uint8_t* top = nullptr; // row 0 (the top row)
    ptrdiff_t pitch = 0;    // bytes from one row down to the next; negative bottom-up
    int width = 0;
    int height = 0;
    int bpp = 0;
    bool straightAlpha = false; // 32-bit memory holding straight (not premultiplied) alpha
    TGdiDib* dib = nullptr;     // for palettized targets: the colours of the stored values
    std::vector<TRect> clips;   // device coordinates, inside the surface, never empty rects
};

struct GpGraphics {
    HDC hdc = nullptr;
    GpBitmap* bitmap = nullptr; // not owned
    bool hasSurface = false;
    GpSurface surface;
    TPoint origin; // device offset of page (0, 0), fixed at creation
    // The device context's own page transform at creation (a vertical flip
    // for bitmaps drawn bottom-up), applied before the origin offset.
    cairo_matrix_t page;
    cairo_matrix_t world;
    GpSmoothingMode smoothing = SmoothingModeNone;
    GpCompositingMode compositing = CompositingModeSourceOver;
    GpCompositingQuality quality = CompositingQualityDefault;
    GpInterpolationMode interpolation = InterpolationModeBilinear;

    // Fills t from the current state of the device context or memory;
    // false when there is nothing to draw on.
    bool Acquire(GpTarget& t) const;
};

bool GdiplusStarted();
