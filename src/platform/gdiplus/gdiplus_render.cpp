// Graphics objects and drawing: Cairo turns each shape into coverage, pixman
// composites the coverage onto the target in its own pixel format.
//
// A shape is handled in horizontal bands. Its device-space outline is
// flattened once; for every band the flattened segments give the columns the
// shape can touch there, Cairo renders the band's coverage into a small A8
// mask, and pixman composites exactly that mask rectangle, clip rectangle by
// clip rectangle. A long diagonal line therefore composites a thin staircase
// of rectangles rather than its whole bounding box. Shapes whose bounding box
// is small are done in one band.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include <immintrin.h>

#include "common/settings.h"
#include "common/vlblock.h"
#include "common/vl_checked.h"
#include "platform/gdiplus/gdiplus_blend.h"
#include "platform/gdiplus/gdiplus_impl.h"

namespace {

using namespace gdiplus_blend;

// Bounding boxes up to this many pixels are rendered as one band.
constexpr int64_t kSingleBandArea = 65536;
// Larger shapes are cut into bands of about this many pixels of their own
// (see the band height below), with masks of at most kMaxMaskBytes.
constexpr int64_t kBandArea = 16384;
constexpr int64_t kMaxMaskBytes = 1 << 20;
// Shapes of at most this many flattened segments composite row spans found
// from the segments instead of whole band rows, in one band of at most
// kMaxSpanMaskBytes.
constexpr size_t kRowSpanSegments = 8;
constexpr int64_t kMaxSpanMaskBytes = int64_t(1) << 23;
constexpr double kMiterLimit = 10;
// How far, in device pixels, a straight stroke's outline is widened beyond
// its exact rectangle when its row spans are found (the rasteriser rounds
// the outline to 1/256 pixel).
constexpr double kOutlineSlack = 0.0625;
// Rows that share one span in span mode: 1 << kSpanRowsLog2.
constexpr int kSpanRowsLog2 = 3;
constexpr int kSpanRows = 1 << kSpanRowsLog2;

pixman_format_code_t PixmanFormatForBpp(int bpp) {
    switch (bpp) {
    case 32:
        return PIXMAN_a8r8g8b8;
    case 24:
        return PIXMAN_r8g8b8;
    case 16:
        return PIXMAN_x1r5g5b5;
    default:
        return pixman_format_code_t(0);
    }
}

pixman_color_t PremultipliedColor(ARGB c) {
    uint32_t a = c >> 24, r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    auto pm = [a](uint32_t v) { return uint16_t(((v * a + 127) / 255) * 257); };
    return pixman_color_t{pm(r), pm(g), pm(b), uint16_t(a * 257)};
}

uint32_t PremultipliedPixel(ARGB c) {
    uint32_t a = c >> 24;
    auto pm = [a](uint32_t v) { return (v * a + 127) / 255; };
    return a << 24 | pm((c >> 16) & 0xFF) << 16 | pm((c >> 8) & 0xFF) << 8 | pm(c & 0xFF);
}

// The 8 x 8 hatch patterns, one byte per row, bit 7 = leftmost pixel. The
// tiles are anchored at the device origin of the graphics.
constexpr uint8_t kHatchRows[6][8] = {
    {0xFF, 0, 0, 0, 0, 0, 0, 0},                      // horizontal
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // backward diagonal
    {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // diagonal cross
};

// A pixman source for a brush; owns what it created.
class BrushSource {
  public:
    explicit BrushSource(const GpBrush* brush) {
        if (brush->kind == GpBrush::Hatch) {
            uint32_t fore = PremultipliedPixel(brush->fore), back = PremultipliedPixel(brush->back);
            const uint8_t* rows = kHatchRows[std::clamp<int>(brush->hatch, 0, 5)];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    tile_[y * 8 + x] = (rows[y] & (0x80 >> x)) ? fore : back;
            image_ = pixman_image_create_bits(PIXMAN_a8r8g8b8, 8, 8, tile_, 32);
            pixman_image_set_repeat(image_, PIXMAN_REPEAT_NORMAL);
        } else {
            pixman_color_t c = PremultipliedColor(brush->fore);
            image_ = pixman_image_create_solid_fill(&c);
        }
    }
    explicit BrushSource(ARGB color) {
        pixman_color_t c = PremultipliedColor(color);
        image_ = pixman_image_create_solid_fill(&c);
    }
    ~BrushSource() {
        if (image_) pixman_image_unref(image_);
    }
    BrushSource(const BrushSource&) = delete;
    BrushSource& operator=(const BrushSource&) = delete;
    pixman_image_t* Image() const { return image_; }

  private:
    pixman_image_t* image_ = nullptr;
    uint32_t tile_[64] = {};
};

// The shared path-building context: a 1 x 1 surface whose context only
// collects paths and measures them.
cairo_t* ScratchContext() {
    thread_local struct Scratch {
        cairo_surface_t* surface = nullptr;
        cairo_t* cr = nullptr;
        ~Scratch() { Reset(); }
        void Reset() {
            if (cr) cairo_destroy(cr);
            if (surface) cairo_surface_destroy(surface);
            cr = nullptr;
            surface = nullptr;
        }
    } scratch;
    // A context in an error state stays there; start a fresh one instead of
    // letting one bad call silence every later drawing.
    if (scratch.cr && cairo_status(scratch.cr) != CAIRO_STATUS_SUCCESS) scratch.Reset();
    if (!scratch.cr) {
        scratch.surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
        scratch.cr = cairo_create(scratch.surface);
    }
    return scratch.cr;
}

// A flattened outline segment with its row range and inverse slope ready.
struct Segment {
    double x0, y0, x1, y1;
    double ylo, yhi, dxdy;
    Segment(double ax, double ay, double bx, double by)
        : x0(ax), y0(ay), x1(bx), y1(by), ylo(std::min(ay, by)), yhi(std::max(ay, by)),
          dxdy(ay == by ? 0 : (bx - ax) / (by - ay)) {}
};

// The segments of a flattened path. A fill closes every figure, so with
// closeFigures the closing edge of an open figure counts too.
std::vector<Segment> FlattenedSegments(cairo_path_t* flat, bool closeFigures) {
    std::vector<Segment> segs;
    double cx = 0, cy = 0, sx = 0, sy = 0;
    bool open = false;
    auto closeOpen = [&] {
        if (closeFigures && open && (cx != sx || cy != sy)) segs.emplace_back(cx, cy, sx, sy);
        open = false;
    };
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t* d = &flat->data[i];
        switch (d->header.type) {
        case CAIRO_PATH_MOVE_TO:
            closeOpen();
            cx = sx = d[1].point.x;
            cy = sy = d[1].point.y;
            break;
        case CAIRO_PATH_LINE_TO:
            segs.emplace_back(cx, cy, d[1].point.x, d[1].point.y);
            cx = d[1].point.x;
            cy = d[1].point.y;
            open = true;
            break;
        case CAIRO_PATH_CLOSE_PATH:
            segs.emplace_back(cx, cy, sx, sy);
            cx = sx;
            cy = sy;
            open = false;
            break;
        case CAIRO_PATH_CURVE_TO: // not present in a flattened path
            break;
        }
    }
    closeOpen();
    return segs;
}

// What a path's own points tell: the box around them, whether anything is
// drawn (a path of moves alone draws nothing) and whether it has curves.
struct PathPoints {
    double x1 = std::numeric_limits<double>::max(), y1 = std::numeric_limits<double>::max();
    double x2 = std::numeric_limits<double>::lowest(), y2 = std::numeric_limits<double>::lowest();
    bool drawn = false, curves = false;
};

PathPoints ScanPath(const cairo_path_t* path) {
    PathPoints r;
    for (int i = 0; i < path->num_data; i += path->data[i].header.length) {
        const cairo_path_data_t* d = &path->data[i];
        r.drawn = r.drawn || d->header.type != CAIRO_PATH_MOVE_TO;
        r.curves = r.curves || d->header.type == CAIRO_PATH_CURVE_TO;
        for (int k = 1; k < d->header.length; ++k) {
            r.x1 = std::min(r.x1, d[k].point.x);
            r.y1 = std::min(r.y1, d[k].point.y);
            r.x2 = std::max(r.x2, d[k].point.x);
            r.y2 = std::max(r.y2, d[k].point.y);
        }
    }
    return r;
}

// The columns the segments reach between the rows lo and hi.
bool SegmentsXRange(const std::vector<Segment>& segs, double lo, double hi, double& xmin,
                    double& xmax) {
    double mn = std::numeric_limits<double>::max();
    double mx = std::numeric_limits<double>::lowest();
    for (const Segment& s : segs) {
        if (s.yhi < lo || s.ylo > hi) continue;
        double xa, xb;
        if (s.y1 == s.y0) {
            xa = s.x0;
            xb = s.x1;
        } else {
            xa = s.x0 + (std::clamp(lo, s.ylo, s.yhi) - s.y0) * s.dxdy;
            xb = s.x0 + (std::clamp(hi, s.ylo, s.yhi) - s.y0) * s.dxdy;
        }
        if (xa > xb) std::swap(xa, xb);
        mn = std::min(mn, xa);
        mx = std::max(mx, xb);
    }
    xmin = mn;
    xmax = mx;
    return mn <= mx;
}

// A device coordinate as an int. Outline coordinates can be anything a
// caller passed (huge, infinite); they are limited well inside int first.
inline int ToPixel(double v) {
    if (!(v > -1e9)) return -1000000000;
    if (!(v < 1e9)) return 1000000000;
    return int(v);
}

// floor and ceil of a device coordinate as an int, limited as ToPixel does.
// (The generic x86-64 build has no rounding instruction; the library calls
// cost more than the rest of a span.)
inline int FloorPixel(double v) {
    const int i = ToPixel(v);
    return i - (double(i) > v);
}
inline int CeilPixel(double v) {
    const int i = ToPixel(v);
    return i + (double(i) < v);
}

// A point in device space.
struct DevPoint {
    double x, y;
};

// A rectangle in device space (a straight stroke's outline) ready for the
// question which columns it reaches between two rows. Its left side, as a
// function of y, runs from the top corner to the leftmost and on to the
// bottom one, so within rows lo..hi its smallest x is the leftmost corner's
// when that corner lies between them, else the smaller of the two ends; the
// right side likewise. A rectangle square to the axes has the same columns
// in every row it reaches.
class RectColumns {
  public:
    // The corners in order around the rectangle.
    explicit RectColumns(const DevPoint* c) {
        auto at = [&](auto better) {
            int k = 0;
            for (int i = 1; i < 4; ++i)
                if (better(c[i], c[k])) k = i;
            return k;
        };
        const int t = at([](DevPoint a, DevPoint b) { return a.y < b.y; });
        const int b = at([](DevPoint a, DevPoint b) { return a.y > b.y; });
        const int l = at([](DevPoint a, DevPoint b) { return a.x < b.x; });
        const int r = at([](DevPoint a, DevPoint b) { return a.x > b.x; });
        top_ = c[t].y;
        bottom_ = c[b].y;
        square_ = t == l || t == r || b == l || b == r;
        left_ = Side(c[t], c[l], c[b]);
        right_ = Side(c[t], c[r], c[b]);
    }

    bool XRange(double lo, double hi, double& xmin, double& xmax) const {
        lo = std::max(lo, top_);
        hi = std::min(hi, bottom_);
        if (lo > hi) return false;
        if (square_) {
            xmin = left_.x;
            xmax = right_.x;
            return true;
        }
        xmin = left_.Extreme(lo, hi, [](double a, double b) { return std::min(a, b); });
        xmax = right_.Extreme(lo, hi, [](double a, double b) { return std::max(a, b); });
        return true;
    }

  private:
    // One side: from the top corner to the side's corner (x, y), then to the
    // bottom corner.
    struct Chain {
        double topX = 0, topY = 0, x = 0, y = 0, upper = 0, lower = 0; // slopes dx/dy
        double At(double v) const {
            return v <= y ? topX + (v - topY) * upper : x + (v - y) * lower;
        }
        template <typename Pick>
        double Extreme(double lo, double hi, Pick pick) const {
            if (lo <= y && y <= hi) return x;
            return pick(At(lo), At(hi));
        }
    };
    static Chain Side(DevPoint t, DevPoint m, DevPoint b) {
        auto slope = [](DevPoint p, DevPoint q) {
            return q.y == p.y ? 0.0 : (q.x - p.x) / (q.y - p.y);
        };
        return Chain{t.x, t.y, m.x, m.y, slope(t, m), slope(m, b)};
    }

    double top_ = 0, bottom_ = 0;
    bool square_ = false;
    Chain left_, right_;
};

TRect Intersect(const TRect& a, const TRect& b) {
    TRect r{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
            std::min(a.Bottom, b.Bottom)};
    if (r.Left >= r.Right || r.Top >= r.Bottom) return {};
    return r;
}

// Straight <-> premultiplied for the rectangle of a 32-bit straight-alpha
// target, around each composite onto it.
void PremultiplyRect(const GpTarget& t, const TRect& r, bool premultiply) {
    for (int y = r.Top; y < r.Bottom; ++y) {
        uint8_t* p = t.top + y * t.pitch + r.Left * 4;
        for (int x = r.Left; x < r.Right; ++x, p += 4) {
            unsigned a = p[3];
            for (int c = 0; c < 3; ++c) {
                if (premultiply)
                    p[c] = uint8_t((p[c] * a + 127) / 255);
                else
                    p[c] = a ? uint8_t(std::min(255u, (p[c] * 255 + a / 2) / a)) : 0;
            }
        }
    }
}

// The entry points are flattened so the lane kernels are inlined with the
// instruction set each was chosen for.
void OverSolid24Plain(uint8_t* t, ptrdiff_t pitch, uint8_t* m, int ms, int x0, int y0, int w, int h,
                      const SolidLanes& k) {
    OverSolidRowsImpl<3, false>(t, pitch, m, ms, x0, y0, w, h, k);
}
__attribute__((target("ssse3"), flatten)) void OverSolid24Ssse3(uint8_t* t, ptrdiff_t pitch,
                                                                uint8_t* m, int ms, int x0, int y0,
                                                                int w, int h, const SolidLanes& k) {
    OverSolidRowsImpl<3, true>(t, pitch, m, ms, x0, y0, w, h, k);
}
__attribute__((flatten)) void OverSolid32Sse2(uint8_t* t, ptrdiff_t pitch, uint8_t* m, int ms,
                                              int x0, int y0, int w, int h, const SolidLanes& k) {
    OverSolidRowsImpl<4, true>(t, pitch, m, ms, x0, y0, w, h, k);
}
void OverSpans24Plain(const SpanJob& j, const SolidLanes& k) {
    OverSolidSpansImpl<3, false>(j, k);
}
__attribute__((target("ssse3"), flatten)) void OverSpans24Ssse3(const SpanJob& j,
                                                                const SolidLanes& k) {
    OverSolidSpansImpl<3, true>(j, k);
}
__attribute__((flatten)) void OverSpans32Sse2(const SpanJob& j, const SolidLanes& k) {
    OverSolidSpansImpl<4, true>(j, k);
}

bool HasSsse3() {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}

// AVX2 unless the test hooks ask for the narrower kernels.
bool UseAvx2() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2 && !GdiplusHooks().NoWideBlend;
}

// The row kernels for a destination depth on this machine.
OverSolidRowsFn PickOverSolidRows(int bpp) {
    if (bpp == 32) return UseAvx2() ? OverSolid32Avx2 : OverSolid32Sse2;
    return UseAvx2() ? OverSolid24Avx2 : HasSsse3() ? OverSolid24Ssse3 : OverSolid24Plain;
}
OverSolidSpansFn PickOverSolidSpans(int bpp) {
    if (bpp == 32) return UseAvx2() ? OverSpans32Avx2 : OverSpans32Sse2;
    return UseAvx2() ? OverSpans24Avx2 : HasSsse3() ? OverSpans24Ssse3 : OverSpans24Plain;
}

// Composites onto a palettized rectangle through a private 32-bit copy: the
// covered pixels are expanded to colours, composited, and stored back as the
// nearest palette entries. Pixels without coverage are left as stored.
void CompositePalettized(const GpTarget& t, const TRect& r, pixman_image_t* source,
                         pixman_image_t* mask, int mx, int my, bool sourceCopy) {
    const int w = r.Width(), h = r.Height();
    std::vector<uint32_t> buf(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            TColor c = t.dib->PixelColor(r.Left + x, r.Top + y);
            buf[size_t(y) * w + x] = 0xFF000000u | uint32_t(GetRValue(c)) << 16 |
                                     uint32_t(GetGValue(c)) << 8 | uint32_t(GetBValue(c));
        }
    pixman_image_t* tmp = pixman_image_create_bits(PIXMAN_x8r8g8b8, w, h, buf.data(), w * 4);
    if (sourceCopy) {
        pixman_image_composite32(PIXMAN_OP_OUT_REVERSE, mask, nullptr, tmp, mx, my, 0, 0, 0, 0, w,
                                 h);
        pixman_image_composite32(PIXMAN_OP_ADD, source, mask, tmp, r.Left, r.Top, mx, my, 0, 0, w,
                                 h);
    } else {
        pixman_image_composite32(PIXMAN_OP_OVER, source, mask, tmp, r.Left, r.Top, mx, my, 0, 0, w,
                                 h);
    }
    pixman_image_unref(tmp);
    const uint8_t* maskBits = reinterpret_cast<const uint8_t*>(pixman_image_get_data(mask));
    const int maskStride = pixman_image_get_stride(mask);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (maskBits[size_t(my + y) * maskStride + mx + x] == 0) continue;
            uint32_t v = buf[size_t(y) * w + x];
            TColor c = RGBColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
            t.dib->SetRawPixel(r.Left + x, r.Top + y, t.dib->MapColor(c));
        }
}

struct StrokeStyle {
    double width = 1; // user units, already raised to one device pixel
    GpDashStyle dash = DashStyleSolid;
    GpLineJoin join = LineJoinMiter;
};

void ApplyStroke(cairo_t* cr, const StrokeStyle& s) {
    cairo_set_line_width(cr, s.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    cairo_set_miter_limit(cr, kMiterLimit);
    switch (s.join) {
    case LineJoinBevel:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_BEVEL);
        break;
    case LineJoinRound:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        break;
    default:
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        break;
    }
    // Dash lengths are multiples of the pen width.
    static const double dash[] = {3, 1}, dot[] = {1, 1}, dashDot[] = {3, 1, 1, 1},
                        dashDotDot[] = {3, 1, 1, 1, 1, 1};
    const double* pattern = nullptr;
    int n = 0;
    switch (s.dash) {
    case DashStyleDash:
        pattern = dash, n = 2;
        break;
    case DashStyleDot:
        pattern = dot, n = 2;
        break;
    case DashStyleDashDot:
        pattern = dashDot, n = 4;
        break;
    case DashStyleDashDotDot:
        pattern = dashDotDot, n = 6;
        break;
    default:
        break;
    }
    double scaled[6];
    for (int i = 0; i < n; ++i) scaled[i] = pattern[i] * s.width;
    cairo_set_dash(cr, scaled, n, 0);
}

double MaxScale(const cairo_matrix_t& m) {
    double a = m.xx * m.xx + m.xy * m.xy + m.yx * m.yx + m.yy * m.yy;
    double d = m.xx * m.yy - m.xy * m.yx;
    double disc = std::max(0.0, a * a - 4 * d * d);
    return std::sqrt((a + std::sqrt(disc)) / 2);
}

// What a shape is drawn with: a pixman source whose coordinates are device
// coordinates, and either a pen's stroke or a fill rule.
struct Paint {
    pixman_image_t* source = nullptr;
    // Set for a solid colour: the premultiplied a8r8g8b8 pixel.
    bool solid = false;
    uint32_t solidPixel = 0;
    bool stroke = false;
    StrokeStyle strokeStyle;
    GpFillMode fillMode = FillModeAlternate;
};

template <typename Build>
GpStatus Render(const GpGraphics* g, const cairo_matrix_t& dev, const Paint& paint, Build build) {
    GpTarget t;
    if (!g->Acquire(t)) return Ok;
    pixman_format_code_t format = PixmanFormatForBpp(t.bpp);
    if (format == 0 && !t.dib) return NotImplemented;
    const double det = dev.xx * dev.yy - dev.xy * dev.yx;
    if (det == 0 || !std::isfinite(det) || !std::isfinite(dev.x0) || !std::isfinite(dev.y0))
        return Ok; // everything collapses, or the transform is unusable

    // The outline in device coordinates. Its box comes from its own points
    // (a curve stays inside its control points), and a path of straight
    // lines is its own flattening: only a path with curves is flattened, and
    // only when its bands need the flattened segments. (Cairo flattens a
    // curved path again for every question asked of it.)
    cairo_t* cr = ScratchContext();
    cairo_new_path(cr);
    cairo_set_matrix(cr, &dev);
    build(cr);
    cairo_identity_matrix(cr);
    cairo_path_t* path = cairo_copy_path(cr);
    const PathPoints points = ScanPath(path);
    if (!points.drawn || !std::isfinite(points.x1) || !std::isfinite(points.y1) ||
        !std::isfinite(points.x2) || !std::isfinite(points.y2)) {
        cairo_new_path(cr);
        cairo_path_destroy(path);
        return Ok;
    }
    const double ex1 = points.x1, ey1 = points.y1, ex2 = points.x2, ey2 = points.y2;
    std::vector<Segment> segs;
    bool flattened = !points.curves;
    if (flattened) segs = FlattenedSegments(path, !paint.stroke);
    auto flatten = [&] {
        if (flattened) return;
        cairo_path_t* flat = cairo_copy_path_flat(cr);
        segs = FlattenedSegments(flat, !paint.stroke);
        cairo_path_destroy(flat);
        flattened = true;
    };

    // How far coverage can reach beyond the outline.
    double reach = 1;
    StrokeStyle stroke = paint.strokeStyle;
    if (paint.stroke) {
        double scale = MaxScale(dev);
        double det = std::sqrt(std::fabs(dev.xx * dev.yy - dev.xy * dev.yx));
        // Pens thinner than one device pixel draw one pixel wide.
        if (stroke.width * det < 1) stroke.width = 1 / det;
        double half = stroke.width * scale / 2;
        bool joins = points.curves || segs.size() > 1;
        reach = half * (joins && stroke.join != LineJoinRound && stroke.join != LineJoinBevel
                            ? kMiterLimit
                            : 1) +
                1;
    }

    TRect clipBox{};
    for (const TRect& c : t.clips) {
        TRect u;
        UnionRect(u, clipBox, c);
        clipBox = u;
    }
    TRect box = Intersect(TRect(ToPixel(std::floor(ex1 - reach)), ToPixel(std::floor(ey1 - reach)),
                                ToPixel(std::ceil(ex2 + reach)), ToPixel(std::ceil(ey2 + reach))),
                          clipBox);
    if (box.IsEmpty()) {
        cairo_path_destroy(path);
        return Ok;
    }

    const int boxW = box.Width(), boxH = box.Height();
    const bool fastSolid = paint.solid && g->compositing == CompositingModeSourceOver &&
                           !t.straightAlpha && (t.bpp == 24 || t.bpp == 32) && !t.dib &&
                           !VLFastPathsDisabled();
    const OverSolidRowsFn overSolid = fastSolid ? PickOverSolidRows(t.bpp) : nullptr;
    const OverSolidSpansFn overSpans = fastSolid ? PickOverSolidSpans(t.bpp) : nullptr;
    const SolidLanes solidLanes(paint.solidPixel);
    // Span mode: a solid shape of a few segments (a line, a rectangle) on a
    // 24-bit target. Its row spans are known from the segments, so only those
    // are composited and afterwards cleared again; the mask needs no clearing
    // of its own and the shape is rendered in one band with one Cairo call.
    const bool spanMode = fastSolid && flattened && segs.size() <= kRowSpanSegments &&
                          int64_t(boxW) * boxH <= kMaxSpanMaskBytes;
    const bool oneBand = spanMode || int64_t(boxW) * boxH <= kSingleBandArea;
    // Bands find their columns from the flattened segments.
    if (!oneBand) flatten();
    cairo_new_path(cr);
    // A band of a slanted thin shape spans about bandH * boxW / boxH columns;
    // choosing bandH so that this band area is about kBandArea keeps both the
    // number of bands and the empty mask bytes per band small.
    const int bandH = oneBand ? boxH
                              : std::clamp<int>(int(std::sqrt(double(kBandArea) * boxH / boxW)), 8,
                                                std::min<int>(boxH, int(kMaxMaskBytes / boxW) + 1));
    const int maskStride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, boxW);
    // The mask memory is kept between shapes. Span mode relies on it being
    // zero and leaves it zero; the other modes clear what they use first and
    // record how far the memory may hold coverage. It is taken in whole 2 MB
    // pieces and asked for as huge pages: a long slanted line touches a row
    // or two of every 4 KB page of a mask as large as its box, and the
    // address translations of all those pages would crowd out the target's.
    thread_local struct MaskStore {
        uint8_t* bytes = nullptr;
        size_t size = 0;
        size_t dirty = 0; // bytes at the start that may be non-zero
        ~MaskStore() { VLReleaseBlock(bytes); }
        // At least n bytes, all zero when they are new.
        bool Reserve(size_t n) {
            if (n <= size) return true;
            constexpr size_t kHuge = size_t(VLHugeBlockBytes);
            const size_t want = (std::max(n, size * 2) + kHuge - 1) & ~(kHuge - 1);
            uint8_t* fresh = VLRequestBlock(int64_t(want), true);
            if (!fresh) return false;
            VLReleaseBlock(bytes);
            bytes = fresh;
            size = want;
            dirty = 0;
            return true;
        }
    } store;
    const size_t maskBytes = size_t(maskStride) * size_t(bandH);
    if (!store.Reserve(maskBytes)) {
        cairo_path_destroy(path);
        return OutOfMemory;
    }
    if (spanMode && store.dirty > 0) {
        std::memset(store.bytes, 0, std::min(store.dirty, store.size));
        store.dirty = 0;
    } else if (!spanMode) {
        store.dirty = std::max(store.dirty, maskBytes);
    }
    uint8_t* const maskBits = store.bytes;
    cairo_surface_t* maskSurface =
        cairo_image_surface_create_for_data(maskBits, CAIRO_FORMAT_A8, boxW, bandH, maskStride);
    cairo_t* mcr = cairo_create(maskSurface);
    cairo_set_antialias(mcr, (g->smoothing == SmoothingModeAntiAlias ||
                              g->smoothing == SmoothingModeHighQuality ||
                              g->smoothing == SmoothingModeAntiAlias8x8)
                                 ? CAIRO_ANTIALIAS_GRAY
                                 : CAIRO_ANTIALIAS_NONE);
    // pixman's images of the mask and the target, for the routes that
    // composite through pixman (the solid-colour kernels read both directly).
    pixman_image_t* mask =
        fastSolid ? nullptr
                  : pixman_image_create_bits(PIXMAN_a8, boxW, bandH,
                                             reinterpret_cast<uint32_t*>(maskBits), maskStride);
    pixman_image_t* dest =
        t.dib || fastSolid
            ? nullptr
            : pixman_image_create_bits(format, t.width, t.height,
                                       reinterpret_cast<uint32_t*>(t.top), int(t.pitch));
    // Span mode: columns per group of kSpanRows band rows (kept between
    // shapes, like the mask).
    thread_local std::vector<std::pair<int, int>> spans;
    // A single straight stroke under a transform without rotation or shear
    // covers exactly the rectangle around its segment (butt caps; dashes are
    // pieces of it), widened here by a little for the rasteriser's fixed
    // point: in span mode its rows need only the columns of that rectangle.
    std::optional<RectColumns> outline;
    if (spanMode && paint.stroke && segs.size() == 1 && dev.xy == 0 && dev.yx == 0 &&
        std::fabs(dev.xx) == std::fabs(dev.yy)) {
        const Segment& c = segs[0];
        const double dx = c.x1 - c.x0, dy = c.y1 - c.y0, len = std::hypot(dx, dy);
        if (len > 0 && std::isfinite(len)) {
            const double hw = stroke.width * std::fabs(dev.xx) / 2 + kOutlineSlack;
            const double ux = dx / len, uy = dy / len;
            const double nx = -uy * hw, ny = ux * hw;
            // The ends move out a little too.
            const double ex = ux * kOutlineSlack, ey = uy * kOutlineSlack;
            const double ax = c.x0 - ex, ay = c.y0 - ey, bx = c.x1 + ex, by = c.y1 + ey;
            const DevPoint corners[4] = {
                {ax + nx, ay + ny}, {bx + nx, by + ny}, {bx - nx, by - ny}, {ax - nx, ay - ny}};
            outline.emplace(corners);
        }
    }

    for (int y0 = box.Top; y0 < box.Bottom; y0 += bandH) {
        const int y1 = std::min(y0 + bandH, box.Bottom);
        TRect band{box.Left, y0, box.Right, y1};
        if (!oneBand) {
            double xmin, xmax;
            if (!SegmentsXRange(segs, y0 - reach, y1 + reach, xmin, xmax)) continue;
            band = Intersect(band, TRect(ToPixel(std::floor(xmin - reach)), y0,
                                         ToPixel(std::ceil(xmax + reach)), y1));
            if (band.IsEmpty()) continue;
        }
        bool visible = false;
        for (const TRect& c : t.clips) visible = visible || !Intersect(band, c).IsEmpty();
        if (!visible) continue;

        const int bw = band.Width(), bh = band.Height();
        if (!spanMode)
            for (int r = 0; r < bh; ++r) std::memset(maskBits + size_t(r) * maskStride, 0, bw);
        cairo_surface_mark_dirty(maskSurface);
        // A band narrower or lower than the mask is clipped to its own
        // rectangle; a band that is the whole mask needs no clip, and as the
        // only band no saved state either.
        const bool wholeMask = bw == boxW && bh == bandH && bh == boxH;
        if (!wholeMask) {
            cairo_save(mcr);
            cairo_rectangle(mcr, 0, 0, bw, bh);
            cairo_clip(mcr);
        }
        cairo_translate(mcr, -band.Left, -band.Top);
        cairo_new_path(mcr);
        cairo_append_path(mcr, path);
        if (paint.stroke) {
            cairo_matrix_t m = dev;
            cairo_matrix_t shift;
            cairo_matrix_init_translate(&shift, -band.Left, -band.Top);
            cairo_matrix_multiply(&m, &dev, &shift);
            cairo_set_matrix(mcr, &m);
            ApplyStroke(mcr, stroke);
            cairo_stroke(mcr);
        } else {
            cairo_set_fill_rule(mcr, paint.fillMode == FillModeWinding ? CAIRO_FILL_RULE_WINDING
                                                                       : CAIRO_FILL_RULE_EVEN_ODD);
            cairo_fill(mcr);
        }
        if (!wholeMask) cairo_restore(mcr);
        cairo_surface_flush(maskSurface);

        if (spanMode) {
            // Every column a row's coverage can reach: the segments' columns
            // near the row, widened by the reach; for a single straight
            // stroke, the columns of its outline rectangle in the row.
            // The columns are found for groups of kSpanRows rows at once and
            // shared by the group: a slightly wider span costs the kernel
            // little (empty mask is skipped eight pixels at a time), the
            // outline arithmetic per row much more.
            spans.resize(size_t((bh + kSpanRows - 1) >> kSpanRowsLog2));
            for (int y = y0; y < y1; y += kSpanRows) {
                std::pair<int, int>& span = spans[size_t((y - y0) >> kSpanRowsLog2)];
                span = {0, 0};
                const int ye = std::min(y1, y + kSpanRows);
                double xmin, xmax;
                int xl, xr;
                if (outline) {
                    if (!outline->XRange(y - kOutlineSlack, ye + kOutlineSlack, xmin, xmax))
                        continue;
                    xl = std::max(band.Left, FloorPixel(xmin) - 1);
                    xr = std::min(band.Right, CeilPixel(xmax) + 1);
                } else {
                    if (!SegmentsXRange(segs, y - reach, ye + reach, xmin, xmax)) continue;
                    xl = std::max(band.Left, FloorPixel(xmin - reach));
                    xr = std::min(band.Right, CeilPixel(xmax + reach));
                }
                if (xl < xr) span = {xl, xr};
            }
        }

        bool cleared = false; // span mode: the kernel left the mask zero
        for (const TRect& c : t.clips) {
            TRect r = Intersect(band, c);
            if (r.IsEmpty()) continue;
            const int mx = r.Left - band.Left, my = r.Top - band.Top;
            if (t.dib) {
                CompositePalettized(t, r, paint.source, mask, mx, my,
                                    g->compositing == CompositingModeSourceCopy);
                continue;
            }
            if (t.straightAlpha) PremultiplyRect(t, r, true);
            if (spanMode) {
                // The kernel clears the mask behind it when this clip
                // rectangle holds the whole band; otherwise the band's spans
                // are cleared after the last clip rectangle.
                const bool whole = t.clips.size() == 1 && r == band;
                cleared = whole;
                overSpans(SpanJob{t.top, t.pitch, maskBits, maskStride, band.Left, y0, spans.data(),
                                  r.Top, r.Bottom, r.Left, r.Right, std::min(r.Right, band.Right),
                                  whole, kSpanRowsLog2},
                          solidLanes);
            } else if (fastSolid) {
                overSolid(t.top, t.pitch, maskBits + size_t(my) * maskStride + mx, maskStride,
                          r.Left, r.Top, r.Width(), r.Height(), solidLanes);
            } else if (g->compositing == CompositingModeSourceCopy) {
                // Source-copy with partial coverage: dest = dest * (1 - m) + src * m.
                pixman_image_composite32(PIXMAN_OP_OUT_REVERSE, mask, nullptr, dest, mx, my, 0, 0,
                                         r.Left, r.Top, r.Width(), r.Height());
                pixman_image_composite32(PIXMAN_OP_ADD, paint.source, mask, dest, r.Left, r.Top, mx,
                                         my, r.Left, r.Top, r.Width(), r.Height());
            } else {
                pixman_image_composite32(PIXMAN_OP_OVER, paint.source, mask, dest, r.Left, r.Top,
                                         mx, my, r.Left, r.Top, r.Width(), r.Height());
            }
            if (t.straightAlpha) PremultiplyRect(t, r, false);
        }

        if (spanMode && !cleared)
            for (int y = 0; y < bh; ++y) {
                const auto [sl, sr] = spans[size_t(y >> kSpanRowsLog2)];
                if (sl < sr)
                    std::memset(maskBits + size_t(y) * maskStride + (sl - band.Left), 0,
                                size_t(sr - sl));
            }
    }

    if (dest) pixman_image_unref(dest);
    if (mask) pixman_image_unref(mask);
    cairo_destroy(mcr);
    cairo_surface_destroy(maskSurface);
    cairo_path_destroy(path);
    return Ok;
}

// World coordinates to device coordinates for shapes: integer coordinates are
// pixel centres, so everything moves half a pixel right and down.
cairo_matrix_t ShapeMatrix(const GpGraphics* g) {
    cairo_matrix_t offset, paged, dev;
    cairo_matrix_init_translate(&offset, g->origin.X + 0.5, g->origin.Y + 0.5);
    cairo_matrix_multiply(&paged, &g->world, &g->page);
    cairo_matrix_multiply(&dev, &paged, &offset);
    return dev;
}

// Images are placed by their pixel edges: an unscaled image lands pixel on
// pixel.
cairo_matrix_t ImageMatrix(const GpGraphics* g) {
    cairo_matrix_t offset, paged, dev;
    cairo_matrix_init_translate(&offset, g->origin.X, g->origin.Y);
    cairo_matrix_multiply(&paged, &g->world, &g->page);
    cairo_matrix_multiply(&dev, &paged, &offset);
    return dev;
}

Paint PenPaint(const GpPen* pen, pixman_image_t* source) {
    Paint p;
    p.source = source;
    p.stroke = true;
    p.strokeStyle.width = pen->width;
    p.strokeStyle.dash = pen->dash;
    p.strokeStyle.join = pen->join;
    return p;
}

Paint FillPaint(pixman_image_t* source, GpFillMode mode = FillModeAlternate) {
    Paint p;
    p.source = source;
    p.fillMode = mode;
    return p;
}

GpStatus StrokeShape(GpGraphics* g, GpPen* pen, auto build) {
    if (!g || !pen) return InvalidParameter;
    if ((pen->color >> 24) == 0) return Ok;
    BrushSource src(pen->color);
    Paint paint = PenPaint(pen, src.Image());
    paint.solid = true;
    paint.solidPixel = PremultipliedPixel(pen->color);
    return Render(g, ShapeMatrix(g), paint, build);
}

GpStatus FillShape(GpGraphics* g, GpBrush* brush, GpFillMode mode, auto build) {
    if (!g || !brush) return InvalidParameter;
    if (brush->kind == GpBrush::Solid && (brush->fore >> 24) == 0) return Ok;
    BrushSource src(brush);
    Paint paint = FillPaint(src.Image(), mode);
    paint.solid = brush->kind == GpBrush::Solid;
    paint.solidPixel = PremultipliedPixel(brush->fore);
    return Render(g, ShapeMatrix(g), paint, build);
}

void AddPathTo(cairo_t* cr, const GpPath* path) {
    for (const GpPath::Op& op : path->ops) {
        switch (op.kind) {
        case GpPath::Op::Move:
            cairo_move_to(cr, op.p[0].X, op.p[0].Y);
            break;
        case GpPath::Op::Line:
            cairo_line_to(cr, op.p[0].X, op.p[0].Y);
            break;
        case GpPath::Op::Curve:
            cairo_curve_to(cr, op.p[0].X, op.p[0].Y, op.p[1].X, op.p[1].Y, op.p[2].X, op.p[2].Y);
            break;
        case GpPath::Op::Close:
            cairo_close_path(cr);
            break;
        }
    }
}

// Builds an ellipse or arc outline through a temporary path, so every curved
// shape shares one arc construction.
void AddArcTo(cairo_t* cr, REAL x, REAL y, REAL w, REAL h, REAL start, REAL sweep, bool pie,
              bool close) {
    GpPath path;
    if (pie) {
        GpPath::Op op{GpPath::Op::Move, {{x + w / 2, y + h / 2}}};
        path.ops.push_back(op);
        path.last = path.figureStart = op.p[0];
        path.startFigure = false;
    }
    GdipAddPathArc(&path, x, y, w, h, start, sweep);
    if (close) GdipClosePathFigure(&path);
    AddPathTo(cr, &path);
}

bool MulTransform(GpGraphics* g, const cairo_matrix_t& m, GpMatrixOrder order) {
    cairo_matrix_t r;
    // Prepend: the new transform applies to points first.
    if (order == MatrixOrderPrepend)
        cairo_matrix_multiply(&r, &m, &g->world);
    else
        cairo_matrix_multiply(&r, &g->world, &m);
    g->world = r;
    return true;
}

GpGraphics* NewGraphics() {
    auto* g = new GpGraphics;
    cairo_matrix_init_identity(&g->world);
    cairo_matrix_init_identity(&g->page);
    return g;
}

} // namespace

bool GpGraphics::Acquire(GpTarget& t) const {
    if (hdc) {
        uint8_t* bits = hdc->Bits();
        if (!bits || hdc->Width() <= 0 || hdc->Height() <= 0) return false;
        t.width = hdc->Width();
        t.height = hdc->Height();
        t.bpp = hdc->BitsPerPixel();
        if (t.bpp < 16) t.dib = hdc->Surface();
        ptrdiff_t stride = hdc->Stride();
        t.top = hdc->BottomUp() ? bits + (t.height - 1) * stride : bits;
        t.pitch = hdc->BottomUp() ? -stride : stride;
        TRect whole{0, 0, t.width, t.height};
        for (const TRect& r : hdc->ClipRects()) {
            TRect c = Intersect(r, whole);
            if (!c.IsEmpty()) t.clips.push_back(c);
        }
    } else if (bitmap) {
        t.width = bitmap->width;
        t.height = bitmap->height;
        t.top = bitmap->bits;
        t.pitch = bitmap->stride;
        t.bpp = bitmap->format == PixelFormat24bppRGB      ? 24
                : bitmap->format == PixelFormat16bppRGB555 ? 16
                                                           : 32;
        t.straightAlpha = bitmap->format == PixelFormat32bppARGB;
        t.clips.push_back({0, 0, t.width, t.height});
    } else if (hasSurface) {
        const GpSurface& s = surface;
        if (!s.Bits || s.Width <= 0 || s.Height <= 0) return false;
        t.width = s.Width;
        t.height = s.Height;
        t.bpp = s.BitsPerPixel;
        t.top = s.BottomUp ? s.Bits + (s.Height - 1) * s.Stride : s.Bits;
        t.pitch = s.BottomUp ? -s.Stride : s.Stride;
        TRect whole{0, 0, t.width, t.height};
        if (s.ClipRects.empty()) t.clips.push_back(whole);
        for (const TRect& r : s.ClipRects) {
            TRect c = Intersect(r, whole);
            if (!c.IsEmpty()) t.clips.push_back(c);
        }
    } else {
        return false;
    }
    // pixman needs rows on 4-byte boundaries (palettized targets go through
    // a private 32-bit copy instead).
    if (t.bpp >= 16 && ((t.pitch % 4) != 0 || (reinterpret_cast<uintptr_t>(t.top) % 4) != 0))
        return false;
    if (t.bpp < 16 && !t.dib) return false;
    return !t.clips.empty();
}

// --- graphics ---

GpStatus GdipCreateFromSurface(const GpSurface& surface, GpGraphics** graphics) {
    if (!graphics) return InvalidParameter;
    *graphics = nullptr;
    if (!GdiplusStarted()) return GdiplusNotInitialized;
    if (GdiplusHooks().FailCreateGraphics) return GenericError;
    if (surface.Stride < 0 || (surface.Stride % 4) != 0) return InvalidParameter;
    GpGraphics* g = NewGraphics();
    g->hasSurface = true;
    g->surface = surface;
    g->origin = surface.Origin;
    *graphics = g;
    return Ok;
}

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics) {
    if (!graphics) return InvalidParameter;
    *graphics = nullptr;
    if (!hdc) return InvalidParameter;
    if (!GdiplusStarted()) return GdiplusNotInitialized;
    if (GdiplusHooks().FailCreateGraphics) return GenericError;
    GpGraphics* g = NewGraphics();
    g->hdc = hdc;
    TPoint vp = hdc->ViewportOrg(), wo = hdc->WindowOrg();
    g->origin = {vp.X - wo.X, vp.Y - wo.Y};
    const TXForm& xf = hdc->WorldTransform();
    cairo_matrix_init(&g->page, xf.eM11, xf.eM12, xf.eM21, xf.eM22, xf.eDx, xf.eDy);
    *graphics = g;
    return Ok;
}

GpStatus GdipCreateFromHDC2(HDC hdc, void*, GpGraphics** graphics) {
    return GdipCreateFromHDC(hdc, graphics);
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics) {
    if (!graphics) return InvalidParameter;
    delete graphics;
    return Ok;
}

GpStatus GdipGetDC(GpGraphics* graphics, HDC* hdc) {
    if (!graphics || !hdc) return InvalidParameter;
    *hdc = graphics->hdc;
    return graphics->hdc ? Ok : NotImplemented;
}

GpStatus GdipReleaseDC(GpGraphics* graphics, HDC hdc) {
    if (!graphics || hdc != graphics->hdc) return InvalidParameter;
    return Ok;
}

GpStatus GdipFlush(GpGraphics* graphics, int) {
    return graphics ? Ok : InvalidParameter;
}

GpStatus GdipSetSmoothingMode(GpGraphics* graphics, GpSmoothingMode mode) {
    if (!graphics || mode < SmoothingModeDefault || mode > SmoothingModeAntiAlias8x8)
        return InvalidParameter;
    graphics->smoothing = mode;
    return Ok;
}

GpStatus GdipGetSmoothingMode(GpGraphics* graphics, GpSmoothingMode* mode) {
    if (!graphics || !mode) return InvalidParameter;
    *mode = graphics->smoothing;
    return Ok;
}

GpStatus GdipSetCompositingMode(GpGraphics* graphics, GpCompositingMode mode) {
    if (!graphics || (mode != CompositingModeSourceOver && mode != CompositingModeSourceCopy))
        return InvalidParameter;
    graphics->compositing = mode;
    return Ok;
}

GpStatus GdipGetCompositingMode(GpGraphics* graphics, GpCompositingMode* mode) {
    if (!graphics || !mode) return InvalidParameter;
    *mode = graphics->compositing;
    return Ok;
}

GpStatus GdipSetCompositingQuality(GpGraphics* graphics, GpCompositingQuality quality) {
    if (!graphics || quality < CompositingQualityDefault ||
        quality > CompositingQualityAssumeLinear)
        return InvalidParameter;
    graphics->quality = quality;
    return Ok;
}

GpStatus GdipGetCompositingQuality(GpGraphics* graphics, GpCompositingQuality* quality) {
    if (!graphics || !quality) return InvalidParameter;
    *quality = graphics->quality;
    return Ok;
}

GpStatus GdipSetInterpolationMode(GpGraphics* graphics, GpInterpolationMode mode) {
    if (!graphics || mode < InterpolationModeDefault || mode > InterpolationModeHighQualityBicubic)
        return InvalidParameter;
    graphics->interpolation = mode;
    return Ok;
}

GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, GpTextRenderingHint) {
    return graphics ? Ok : InvalidParameter;
}

GpStatus GdipGetNearestColor(GpGraphics* graphics, ARGB* argb) {
    return graphics && argb ? Ok : InvalidParameter;
}

void* GdipCreateHalftonePalette() {
    return nullptr;
}

// --- world transform ---

GpStatus GdipSetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
    if (!graphics || !matrix) return InvalidParameter;
    graphics->world = matrix->m;
    return Ok;
}

GpStatus GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix) {
    if (!graphics || !matrix) return InvalidParameter;
    matrix->m = graphics->world;
    return Ok;
}

GpStatus GdipResetWorldTransform(GpGraphics* graphics) {
    if (!graphics) return InvalidParameter;
    cairo_matrix_init_identity(&graphics->world);
    return Ok;
}

GpStatus GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, GpMatrixOrder order) {
    if (!graphics) return InvalidParameter;
    cairo_matrix_t m;
    cairo_matrix_init_translate(&m, dx, dy);
    MulTransform(graphics, m, order);
    return Ok;
}

GpStatus GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, GpMatrixOrder order) {
    if (!graphics) return InvalidParameter;
    cairo_matrix_t m;
    cairo_matrix_init_rotate(&m, angle * 3.14159265358979323846 / 180);
    MulTransform(graphics, m, order);
    return Ok;
}

GpStatus GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, GpMatrixOrder order) {
    if (!graphics) return InvalidParameter;
    cairo_matrix_t m;
    cairo_matrix_init_scale(&m, sx, sy);
    MulTransform(graphics, m, order);
    return Ok;
}

// --- drawing ---

GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2) {
    return StrokeShape(graphics, pen, [&](cairo_t* cr) {
        cairo_move_to(cr, x1, y1);
        cairo_line_to(cr, x2, y2);
    });
}

GpStatus GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const TPoint* points, int count) {
    if (!points || count < 2) return InvalidParameter;
    return StrokeShape(graphics, pen, [&](cairo_t* cr) {
        cairo_move_to(cr, points[0].X, points[0].Y);
        for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].X, points[i].Y);
    });
}

GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width,
                           REAL height) {
    if (width < 0 || height < 0) return Ok;
    return StrokeShape(graphics, pen,
                       [&](cairo_t* cr) { cairo_rectangle(cr, x, y, width, height); });
}

GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width,
                           REAL height) {
    if (width <= 0 || height <= 0) return Ok;
    return FillShape(graphics, brush, FillModeAlternate,
                     [&](cairo_t* cr) { cairo_rectangle(cr, x, y, width, height); });
}

GpStatus GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width,
                         REAL height) {
    return StrokeShape(graphics, pen, [&](cairo_t* cr) {
        AddArcTo(cr, x, y, width, height, 0, 360, false, true);
    });
}

GpStatus GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width,
                         REAL height) {
    if (width <= 0 || height <= 0) return Ok;
    return FillShape(graphics, brush, FillModeAlternate,
                     [&](cairo_t* cr) { AddArcTo(cr, x, y, width, height, 0, 360, false, true); });
}

GpStatus GdipDrawPie(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height,
                     REAL startAngle, REAL sweepAngle) {
    return StrokeShape(graphics, pen, [&](cairo_t* cr) {
        AddArcTo(cr, x, y, width, height, startAngle, sweepAngle, true, true);
    });
}

GpStatus GdipFillPie(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height,
                     REAL startAngle, REAL sweepAngle) {
    if (width <= 0 || height <= 0) return Ok;
    return FillShape(graphics, brush, FillModeAlternate, [&](cairo_t* cr) {
        AddArcTo(cr, x, y, width, height, startAngle, sweepAngle, true, true);
    });
}

GpStatus GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height,
                     REAL startAngle, REAL sweepAngle) {
    return StrokeShape(graphics, pen, [&](cairo_t* cr) {
        AddArcTo(cr, x, y, width, height, startAngle, sweepAngle, false, false);
    });
}

GpStatus GdipDrawPolygonI(GpGraphics* graphics, GpPen* pen, const TPoint* points, int count) {
    if (!points || count < 2) return InvalidParameter;
    return StrokeShape(graphics, pen, [&](cairo_t* cr) {
        cairo_move_to(cr, points[0].X, points[0].Y);
        for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].X, points[i].Y);
        cairo_close_path(cr);
    });
}

GpStatus GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const TPoint* points, int count,
                          GpFillMode fillMode) {
    if (!points || count < 3) return count >= 0 && points ? Ok : InvalidParameter;
    return FillShape(graphics, brush, fillMode, [&](cairo_t* cr) {
        cairo_move_to(cr, points[0].X, points[0].Y);
        for (int i = 1; i < count; ++i) cairo_line_to(cr, points[i].X, points[i].Y);
        cairo_close_path(cr);
    });
}

GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path) {
    if (!path) return InvalidParameter;
    return StrokeShape(graphics, pen, [&](cairo_t* cr) { AddPathTo(cr, path); });
}

GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path) {
    if (!path) return InvalidParameter;
    // Filling closes every figure implicitly, as the even-odd fill does.
    return FillShape(graphics, brush, path->fillMode, [&](cairo_t* cr) { AddPathTo(cr, path); });
}

// --- images ---

GpStatus GdipCreateBitmapFromScan0(int width, int height, int stride, PixelFormat format,
                                   uint8_t* scan0, GpBitmap** bitmap) {
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    if (!GdiplusStarted()) return GdiplusNotInitialized;
    int bpp;
    switch (format) {
    case PixelFormat16bppRGB555:
        bpp = 16;
        break;
    case PixelFormat24bppRGB:
        bpp = 24;
        break;
    case PixelFormat32bppRGB:
    case PixelFormat32bppARGB:
    case PixelFormat32bppPARGB:
        bpp = 32;
        break;
    default:
        return InvalidParameter;
    }
    if (width <= 0 || height <= 0 || width > (1 << 24) || height > (1 << 24))
        return InvalidParameter;
    int64_t minStride = (int64_t(width) * bpp + 31) / 32 * 4;
    auto* b = new GpBitmap;
    b->width = width;
    b->height = height;
    b->format = format;
    if (scan0) {
        if (stride < minStride || stride % 4 != 0) {
            delete b;
            return InvalidParameter;
        }
        b->stride = stride;
        b->bits = scan0;
    } else {
        size_t bytes;
        if (!CheckedMulSize(size_t(minStride), size_t(height), bytes) ||
            bytes > (size_t(1) << 31)) {
            delete b;
            return OutOfMemory;
        }
        b->stride = int(minStride);
        b->owned.reset(new uint8_t[bytes]());
        b->bits = b->owned.get();
    }
    *bitmap = b;
    return Ok;
}

GpStatus GdipCreateBitmapFromHBITMAP(const TGdiDib* dib, void*, GpBitmap** bitmap) {
    if (!bitmap || !dib) return InvalidParameter;
    *bitmap = nullptr;
    bool rgb32 = dib->BitsPerPixel() == 32;
    GpStatus s = GdipCreateBitmapFromScan0(dib->Width(), dib->Height(), 0,
                                           rgb32 ? PixelFormat32bppRGB : PixelFormat24bppRGB,
                                           nullptr, bitmap);
    if (s != Ok) return s;
    GpBitmap* b = *bitmap;
    for (int y = 0; y < b->height; ++y) {
        uint8_t* d = b->bits + size_t(y) * b->stride;
        if (dib->BitsPerPixel() == 24 || rgb32) {
            std::memcpy(d, dib->Row(y), size_t(b->width) * (rgb32 ? 4 : 3));
            continue;
        }
        for (int x = 0; x < b->width; ++x) {
            TColor c = dib->PixelColor(x, y);
            d[3 * x] = uint8_t(GetBValue(c));
            d[3 * x + 1] = uint8_t(GetGValue(c));
            d[3 * x + 2] = uint8_t(GetRValue(c));
        }
    }
    return Ok;
}

GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
    if (!image || !graphics) return InvalidParameter;
    *graphics = nullptr;
    if (image->kind != GpImage::Bitmap) return NotImplemented;
    if (GdiplusHooks().FailCreateGraphics) return GenericError;
    GpGraphics* g = NewGraphics();
    g->bitmap = static_cast<GpBitmap*>(image);
    *graphics = g;
    return Ok;
}

GpStatus GdipGetImageWidth(GpImage* image, uint32_t* width) {
    if (!image || !width) return InvalidParameter;
    *width = image->kind == GpImage::Bitmap
                 ? uint32_t(static_cast<GpBitmap*>(image)->width)
                 : uint32_t(std::max(0, static_cast<GpMetafile*>(image)->header.Width()));
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, uint32_t* height) {
    if (!image || !height) return InvalidParameter;
    *height = image->kind == GpImage::Bitmap
                  ? uint32_t(static_cast<GpBitmap*>(image)->height)
                  : uint32_t(std::max(0, static_cast<GpMetafile*>(image)->header.Height()));
    return Ok;
}

GpStatus GdipBitmapGetPixel(GpBitmap* b, int x, int y, ARGB* color) {
    if (!b || !color || x < 0 || y < 0 || x >= b->width || y >= b->height) return InvalidParameter;
    const uint8_t* p = b->bits + size_t(y) * b->stride;
    switch (b->format) {
    case PixelFormat24bppRGB:
        p += 3 * x;
        *color = 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        return Ok;
    case PixelFormat16bppRGB555: {
        p += 2 * x;
        unsigned v = p[0] | p[1] << 8;
        auto e = [](unsigned c) { return (c << 3) | (c >> 2); };
        *color = 0xFF000000u | e((v >> 10) & 31) << 16 | e((v >> 5) & 31) << 8 | e(v & 31);
        return Ok;
    }
    default: {
        p += 4 * x;
        uint32_t a = b->format == PixelFormat32bppRGB ? 255 : p[3];
        uint32_t r = p[2], g = p[1], bl = p[0];
        if (b->format == PixelFormat32bppPARGB && a != 0 && a != 255) {
            r = std::min(255u, (r * 255 + a / 2) / a);
            g = std::min(255u, (g * 255 + a / 2) / a);
            bl = std::min(255u, (bl * 255 + a / 2) / a);
        }
        *color = a << 24 | r << 16 | g << 8 | bl;
        return Ok;
    }
    }
}

GpStatus GdipDisposeImage(GpImage* image) {
    if (!image) return InvalidParameter;
    delete image;
    return Ok;
}

GpStatus GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width,
                           REAL height) {
    if (!graphics || !image) return InvalidParameter;
    if (image->kind != GpImage::Bitmap) return NotImplemented;
    auto* b = static_cast<GpBitmap*>(image);
    if (width == 0 || height == 0) return Ok;

    // Straight alpha is premultiplied into a private copy; the other formats
    // are read in place.
    std::unique_ptr<uint32_t[]> copy;
    pixman_image_t* src;
    if (b->format == PixelFormat32bppARGB) {
        size_t pixels;
        if (!CheckedMulSize(size_t(b->width), size_t(b->height), pixels) ||
            pixels > (size_t(1) << 29))
            return OutOfMemory;
        copy.reset(new (std::nothrow) uint32_t[pixels]);
        if (!copy) return OutOfMemory;
        for (int yy = 0; yy < b->height; ++yy) {
            const uint8_t* p = b->bits + size_t(yy) * b->stride;
            for (int xx = 0; xx < b->width; ++xx, p += 4)
                copy[size_t(yy) * b->width + xx] = PremultipliedPixel(
                    uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
        }
        src = pixman_image_create_bits(PIXMAN_a8r8g8b8, b->width, b->height, copy.get(),
                                       b->width * 4);
    } else {
        pixman_format_code_t f = b->format == PixelFormat24bppRGB      ? PIXMAN_r8g8b8
                                 : b->format == PixelFormat16bppRGB555 ? PIXMAN_x1r5g5b5
                                 : b->format == PixelFormat32bppRGB    ? PIXMAN_x8r8g8b8
                                                                       : PIXMAN_a8r8g8b8;
        src = pixman_image_create_bits(f, b->width, b->height, reinterpret_cast<uint32_t*>(b->bits),
                                       b->stride);
    }

    // Source pixels -> world -> device; pixman wants the inverse.
    cairo_matrix_t dev = ImageMatrix(graphics), place, s2d;
    cairo_matrix_init(&place, double(width) / b->width, 0, 0, double(height) / b->height, x, y);
    cairo_matrix_multiply(&s2d, &place, &dev);
    cairo_matrix_t d2s = s2d;
    if (cairo_matrix_invert(&d2s) != CAIRO_STATUS_SUCCESS) {
        pixman_image_unref(src);
        return Ok;
    }
    pixman_transform_t pt;
    pixman_transform_init_identity(&pt);
    pt.matrix[0][0] = pixman_double_to_fixed(d2s.xx);
    pt.matrix[0][1] = pixman_double_to_fixed(d2s.xy);
    pt.matrix[0][2] = pixman_double_to_fixed(d2s.x0);
    pt.matrix[1][0] = pixman_double_to_fixed(d2s.yx);
    pt.matrix[1][1] = pixman_double_to_fixed(d2s.yy);
    pt.matrix[1][2] = pixman_double_to_fixed(d2s.y0);
    pixman_image_set_transform(src, &pt);
    pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
    pixman_image_set_filter(src,
                            graphics->interpolation == InterpolationModeNearestNeighbor
                                ? PIXMAN_FILTER_NEAREST
                                : PIXMAN_FILTER_BILINEAR,
                            nullptr, 0);

    GpStatus s = Render(graphics, dev, FillPaint(src),
                        [&](cairo_t* cr) { cairo_rectangle(cr, x, y, width, height); });
    pixman_image_unref(src);
    return s;
}

GpStatus GdipDrawImage(GpGraphics* graphics, GpImage* image, REAL x, REAL y) {
    if (!graphics || !image) return InvalidParameter;
    if (image->kind != GpImage::Bitmap) return NotImplemented;
    auto* b = static_cast<GpBitmap*>(image);
    return GdipDrawImageRect(graphics, image, x, y, REAL(b->width), REAL(b->height));
}
