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
    // A point (a pixel centre) to device coordinates, continuous.
    static void PointD(const TGdiDC& dc, double x, double y, double& ox, double& oy) {
        World(dc, x + 0.5, y + 0.5, ox, oy);
        ox += dc.viewportOrg_.X - dc.windowOrg_.X - 0.5;
        oy += dc.viewportOrg_.Y - dc.windowOrg_.Y - 0.5;
    }
    static TPoint Point(const TGdiDC& dc, int x, int y) {
        double ox, oy;
        PointD(dc, x, y, ox, oy);
        return {int(std::lround(ox)), int(std::lround(oy))};
    }
    // A box (corner coordinates) to device coordinates, normalised.
    static TRect Box(const TGdiDC& dc, int l, int t, int r, int b) {
        double x0, y0, x1, y1;
        World(dc, l, t, x0, y0);
        World(dc, r, b, x1, y1);
        int dx = dc.viewportOrg_.X - dc.windowOrg_.X, dy = dc.viewportOrg_.Y - dc.windowOrg_.Y;
        TRect rc{int(std::lround(x0)) + dx, int(std::lround(y0)) + dy, int(std::lround(x1)) + dx,
                 int(std::lround(y1)) + dy};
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
