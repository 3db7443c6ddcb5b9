// Internal access to a device context for the parts of the layer that live in
// separate files (shapes, blits, text).
#pragma once

#include <cmath>

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_raster.h"

struct TGdiDCAccess {
    static gdi_detail::TSpanSink Sink(const TGdiDC& dc) {
        return gdi_detail::TSpanSink(dc.surface_, dc.ClipRects());
    }
    // Page coordinates after the world transform, before the origins.
    static void World(const TGdiDC& dc, double x, double y, double& ox, double& oy) {
        const TXForm& f = dc.xform_;
        ox = x * f.eM11 + y * f.eM21 + f.eDx;
        oy = x * f.eM12 + y * f.eM22 + f.eDy;
    }
    // A point (pixel indexes: integer coordinates name pixels) to device
    // coordinates, continuous.
    static void PointD(const TGdiDC& dc, double x, double y, double& ox, double& oy) {
        World(dc, x, y, ox, oy);
        ox += dc.viewportOrg_.X - dc.windowOrg_.X;
        oy += dc.viewportOrg_.Y - dc.windowOrg_.Y;
    }
    static TPoint Point(const TGdiDC& dc, int x, int y) {
        double ox, oy;
        PointD(dc, x, y, ox, oy);
        return {int(std::lround(ox)), int(std::lround(oy))};
    }
    // A corner (the line before pixel x / row y) to device coordinates. A
    // mirrored axis maps pixel index i to m - i, so the corner before pixel i
    // becomes the corner after pixel m - i: one more.
    static void CornerD(const TGdiDC& dc, double x, double y, double& ox, double& oy) {
        PointD(dc, x, y, ox, oy);
        if (dc.xform_.eM11 < 0) ox += 1;
        if (dc.xform_.eM22 < 0) oy += 1;
    }
    // A box (corner coordinates, right and bottom excluded) to device
    // coordinates, normalised: the pixels [l, r) x [t, b) land on their
    // mirror images under a flip.
    static TRect Box(const TGdiDC& dc, int l, int t, int r, int b) {
        double x0, y0, x1, y1;
        CornerD(dc, l, t, x0, y0);
        CornerD(dc, r, b, x1, y1);
        TRect rc{int(std::lround(x0)), int(std::lround(y0)), int(std::lround(x1)),
                 int(std::lround(y1))};
        return NormalizeRect(rc);
    }
    static uint32_t Value(const TGdiDC& dc, TColor c) {
        return dc.surface_ ? dc.surface_->MapColor(c) : 0;
    }
    static gdi_detail::TPaint SolidPaint(const TGdiDC& dc, TColor c, uint8_t code) {
        gdi_detail::TPaint p;
        p.code = code;
        p.solid = Value(dc, c);
        return p;
    }
    // The paint of a brush, or false for a clear brush.
    static bool BrushPaint(const TGdiDC& dc, const TLogBrush& b, uint8_t code,
                           gdi_detail::TPaint& out);
    static uint8_t PenCode(const TGdiDC& dc) { return gdi_detail::Rop2ToRop3(dc.rop2_); }
    static TPoint& CurPos(TGdiDC& dc) { return dc.curPos_; }
    static int BkMode(const TGdiDC& dc) { return dc.bkMode_; }
};
