// Starting the service, and the objects that carry no pixels: matrices, pens,
// brushes, paths, metafile stubs and the text stubs.

#include <cmath>
#include <cstring>
#include <set>

#include "platform/gdiplus/gdiplus_impl.h"

namespace {

// Holds the service's start-up state and builds the matrices, pens, brushes and paths that drawing
// calls read later. One shared state carries the load count, the live tokens and the test hooks:
// GdiplusStartup needs a loaded library, and creating a pen or brush needs a live token, while
// matrices and paths need neither. A path records its commands in order, and its start flag, last
// point and figure start carry the open figure from one call to the next. Each created object
// belongs to the caller until the matching delete call.
struct ServiceState {
    int loaded = 0;
    std::set<uintptr_t> tokens;
    uintptr_t nextToken = 0x5A17;
    int invalidShutdowns = 0;
    GdiplusTestHooks hooks;
};

ServiceState& State() {
    static ServiceState s;
    return s;
}

// Assembles the value byte by byte, lowest first, so neither the alignment of p nor the host's
// byte order matters. The copy keeps the bit pattern: FE FF FF FF reads as -2.
int32_t ReadI32(const uint8_t* p) {
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    int32_t r;
    std::memcpy(&r, &v, 4);
    return r;
}

constexpr double kPi = 3.14159265358979323846;

// Appends cubic Bezier pieces of the elliptical arc centred at (cx, cy) with
// radii (a, b) from parameter t0 over dt (radians, either sign), at most a
// quarter turn per piece. Built from plain points so a zero radius yields a
// flat arc instead of a singular matrix.
void AddEllipseArc(GpPath* path, double cx, double cy, double a, double b, double t0, double dt) {
    // The small subtraction keeps rounding noise from adding a piece to an exact multiple of a
    // quarter turn: a full turn gives 4, and 100 degrees gives 2 pieces of 50. The lower bound of
    // 1 covers a tiny dt, whose ceiling would be 0.
    int pieces = std::max(1, int(std::ceil(std::fabs(dt) / (kPi / 2) - 1e-9)));
    double step = dt / pieces;
    // Length of the control arms relative to the radius, about 0.5523 for a quarter turn. It takes
    // the sign of step, so a backward arc needs no separate case.
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double t = t0;
    for (int i = 0; i < pieces; ++i) {
        double c0 = std::cos(t), s0 = std::sin(t);
        double c1 = std::cos(t + step), s1 = std::sin(t + step);
        GpPath::Op op{GpPath::Op::Curve, {}};
        // The control points lie on the tangents at the two ends of the piece. The start point
        // itself is not stored, so the path's current point must already be there.
        op.p[0] = {REAL(cx + a * (c0 - k * s0)), REAL(cy + b * (s0 + k * c0))};
        op.p[1] = {REAL(cx + a * (c1 + k * s1)), REAL(cy + b * (s1 - k * c1))};
        op.p[2] = {REAL(cx + a * c1), REAL(cy + b * s1)};
        path->ops.push_back(op);
        t += step;
    }
    path->last = path->ops.back().p[2];
}

// The ellipse parameter of the point at polar angle `deg` (clockwise on
// screen) of an ellipse with radii a, b: the service's arc angles name the
// direction of the point, not the parameter.
double ParamOfAngle(double a, double b, double deg) {
    double th = deg * kPi / 180;
    // With a zero radius the formula below would collapse to multiples of a quarter turn, so the
    // angle is used as it is.
    if (a == 0 || b == 0) return th;
    // For a = 2, b = 1 and 45 degrees this gives atan2(2, 1), about 63.4 degrees, whose point
    // (0.89, 0.89) does lie in the 45 degree direction. Results stay within half a turn of zero,
    // so GdipAddPathArc has to unwrap differences.
    return std::atan2(a * std::sin(th), b * std::cos(th));
}

} // namespace

bool GdiplusStarted() {
    return !State().tokens.empty();
}

int32_t GpMetafileHeader::Type() const {
    return ReadI32(Bytes);
}
int32_t GpMetafileHeader::Width() const {
    return ReadI32(Bytes + 16);
}
int32_t GpMetafileHeader::Height() const {
    return ReadI32(Bytes + 20);
}

// --- loading and startup ---

GdiplusTestHooks& GdiplusHooks() {
    return State().hooks;
}
int GdiplusLoadedCount() {
    return State().loaded;
}
int GdiplusActiveStartups() {
    return int(State().tokens.size());
}
int GdiplusInvalidShutdowns() {
    return State().invalidShutdowns;
}

bool GdiplusLoadLibrary() {
    if (State().hooks.FailLoad) return false;
    ++State().loaded;
    return true;
}

void GdiplusFreeLibrary() {
    // Stops at zero: a negative count would pass the zero test in GdiplusStartup. Tokens are not
    // touched, so GdiplusStarted can stay true after the last free.
    if (State().loaded > 0) --State().loaded;
}

GpStatus GdiplusStartup(uintptr_t* token, const GdiplusStartupInput* input, void*) {
    if (!token || !input) return InvalidParameter;
    *token = 0;
    if (input->GdiplusVersion != 1) return UnsupportedGdiplusVersion;
    if (State().loaded == 0) return GdiplusNotInitialized;
    if (State().hooks.FailStartup) return GenericError;
    // Taken only after every check has passed, so a failed start uses up no token and leaves the
    // caller's at zero.
    uintptr_t t = State().nextToken++;
    State().tokens.insert(t);
    *token = t;
    return Ok;
}

void GdiplusShutdown(uintptr_t token) {
    // An unknown or already erased token can't be reported through a void return, so it is counted
    // for GdiplusInvalidShutdowns.
    if (State().tokens.erase(token) == 0) ++State().invalidShutdowns;
}

// --- matrices ---

GpStatus GdipCreateMatrix(GpMatrix** matrix) {
    if (!matrix) return InvalidParameter;
    *matrix = new GpMatrix;
    // The new matrix has no initial values of its own, so this must run before anyone reads it.
    cairo_matrix_init_identity(&(*matrix)->m);
    return Ok;
}

GpStatus GdipCreateMatrix2(REAL m11, REAL m12, REAL m21, REAL m22, REAL dx, REAL dy,
                           GpMatrix** matrix) {
    if (!matrix) return InvalidParameter;
    *matrix = new GpMatrix;
    // Cairo takes xx, yx, xy, yy, x0, y0, which is the service's own element order, so the
    // arguments pass straight through.
    cairo_matrix_init(&(*matrix)->m, m11, m12, m21, m22, dx, dy);
    return Ok;
}

GpStatus GdipDeleteMatrix(GpMatrix* matrix) {
    if (!matrix) return InvalidParameter;
    delete matrix;
    return Ok;
}

// m must have room for six values. They come out in the order GdipCreateMatrix2 takes them.
GpStatus GdipGetMatrixElements(const GpMatrix* matrix, REAL* m) {
    if (!matrix || !m) return InvalidParameter;
    const cairo_matrix_t& c = matrix->m;
    m[0] = REAL(c.xx);
    m[1] = REAL(c.yx);
    m[2] = REAL(c.xy);
    m[3] = REAL(c.yy);
    m[4] = REAL(c.x0);
    m[5] = REAL(c.y0);
    return Ok;
}

// --- pens ---

GpStatus GdipCreatePen1(ARGB color, REAL width, GpUnit unit, GpPen** pen) {
    if (!pen) return InvalidParameter;
    *pen = nullptr;
    if (!GdiplusStarted()) return GdiplusNotInitialized;
    // The unit is checked but not kept: both accepted units give the same pen, whose width Render
    // scales with the world transform.
    if (unit != UnitPixel && unit != UnitWorld) return InvalidParameter;
    if (State().hooks.FailCreatePen) return OutOfMemory;
    *pen = new GpPen{color, width, DashStyleSolid, LineJoinMiter};
    return Ok;
}

GpStatus GdipDeletePen(GpPen* pen) {
    if (!pen) return InvalidParameter;
    delete pen;
    return Ok;
}

GpStatus GdipSetPenWidth(GpPen* pen, REAL width) {
    if (!pen) return InvalidParameter;
    // No range check here: Render raises a width that comes out below one device pixel, zero and
    // negative ones included.
    pen->width = width;
    return Ok;
}

GpStatus GdipSetPenColor(GpPen* pen, ARGB color) {
    if (!pen) return InvalidParameter;
    pen->color = color;
    return Ok;
}

GpStatus GdipSetPenDashStyle(GpPen* pen, GpDashStyle style) {
    // The range test relies on the order of the enum values. DashStyleCustom is accepted, but
    // ApplyStroke has no pattern for it and strokes it solid.
    if (!pen || style < DashStyleSolid || style > DashStyleCustom) return InvalidParameter;
    pen->dash = style;
    return Ok;
}

GpStatus GdipSetPenLineJoin(GpPen* pen, GpLineJoin join) {
    // LineJoinMiterClipped is accepted and stored; ApplyStroke draws it as a plain miter.
    if (!pen || join < LineJoinMiter || join > LineJoinMiterClipped) return InvalidParameter;
    pen->join = join;
    return Ok;
}

GpStatus GdipGetPenColor(GpPen* pen, ARGB* color) {
    if (!pen || !color) return InvalidParameter;
    *color = pen->color;
    return Ok;
}

GpStatus GdipGetPenWidth(GpPen* pen, REAL* width) {
    if (!pen || !width) return InvalidParameter;
    *width = pen->width;
    return Ok;
}

GpStatus GdipGetPenDashStyle(GpPen* pen, GpDashStyle* style) {
    if (!pen || !style) return InvalidParameter;
    *style = pen->dash;
    return Ok;
}

GpStatus GdipGetPenLineJoin(GpPen* pen, GpLineJoin* join) {
    if (!pen || !join) return InvalidParameter;
    *join = pen->join;
    return Ok;
}

// --- brushes ---

GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
    if (!brush) return InvalidParameter;
    *brush = nullptr;
    if (!GdiplusStarted()) return GdiplusNotInitialized;
    if (State().hooks.FailCreateSolidFill) return OutOfMemory;
    auto* b = new GpSolidFill;
    // GdipDeleteBrush and the drawing code choose by this tag, so it must match the type allocated
    // here.
    b->kind = GpBrush::Solid;
    b->fore = color;
    *brush = b;
    return Ok;
}

GpStatus GdipCreateHatchBrush(GpHatchStyle style, ARGB foreColor, ARGB backColor, GpHatch** brush) {
    if (!brush) return InvalidParameter;
    *brush = nullptr;
    if (!GdiplusStarted()) return GdiplusNotInitialized;
    if (style < HatchStyleHorizontal || style > HatchStyleDiagonalCross) return InvalidParameter;
    if (State().hooks.FailCreateHatch) return OutOfMemory;
    auto* b = new GpHatch;
    b->kind = GpBrush::Hatch;
    b->hatch = style;
    b->fore = foreColor;
    b->back = backColor;
    *brush = b;
    return Ok;
}

GpStatus GdipDeleteBrush(GpBrush* brush) {
    if (!brush) return InvalidParameter;
    // The tag selects the concrete type, so that the object is deleted as what its create function
    // allocated.
    if (brush->kind == GpBrush::Hatch)
        delete static_cast<GpHatch*>(brush);
    else
        delete static_cast<GpSolidFill*>(brush);
    return Ok;
}

GpStatus GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color) {
    if (!brush || !color) return InvalidParameter;
    *color = brush->fore;
    return Ok;
}

// --- paths ---

GpStatus GdipCreatePath(GpFillMode fillMode, GpPath** path) {
    if (!path) return InvalidParameter;
    *path = new GpPath;
    (*path)->fillMode = fillMode;
    return Ok;
}

GpStatus GdipDeletePath(GpPath* path) {
    if (!path) return InvalidParameter;
    delete path;
    return Ok;
}

// The fill mode goes back to alternate whatever GdipCreatePath was given. The old last point and
// figure start may stay, because ContinueFigure sets both before a new figure uses them.
GpStatus GdipResetPath(GpPath* path) {
    if (!path) return InvalidParameter;
    path->ops.clear();
    path->startFigure = true;
    path->fillMode = FillModeAlternate;
    return Ok;
}

GpStatus GdipStartPathFigure(GpPath* path) {
    if (!path) return InvalidParameter;
    path->startFigure = true;
    return Ok;
}

GpStatus GdipClosePathFigure(GpPath* path) {
    if (!path) return InvalidParameter;
    // With no open figure nothing is recorded, so closing twice leaves a single Close command.
    if (!path->startFigure && !path->ops.empty()) {
        path->ops.push_back({GpPath::Op::Close, {}});
        path->last = path->figureStart;
    }
    path->startFigure = true;
    return Ok;
}

namespace {

// Continues the current figure at p: a new figure starts with a move, an open
// one is joined to p by a line, as the service joins the pieces of a figure.
void ContinueFigure(GpPath* path, GpPointF p) {
    // A line (0,0)-(10,0) followed by (10,0)-(10,5) gives Move, Line, Line. Had the second begun
    // at (12,0), a joining Line to that point would come between them. The comparison is exact,
    // without tolerance.
    if (path->startFigure) {
        path->ops.push_back({GpPath::Op::Move, {p}});
        path->figureStart = p;
        path->startFigure = false;
    } else if (path->last.X != p.X || path->last.Y != p.Y) {
        path->ops.push_back({GpPath::Op::Line, {p}});
    }
    path->last = p;
}

} // namespace

GpStatus GdipAddPathLine(GpPath* path, REAL x1, REAL y1, REAL x2, REAL y2) {
    if (!path) return InvalidParameter;
    ContinueFigure(path, {x1, y1});
    path->ops.push_back({GpPath::Op::Line, {{x2, y2}}});
    path->last = {x2, y2};
    return Ok;
}

GpStatus GdipAddPathArc(GpPath* path, REAL x, REAL y, REAL width, REAL height, REAL startAngle,
                        REAL sweepAngle) {
    if (!path) return InvalidParameter;
    double a = width / 2.0, b = height / 2.0;
    double cx = x + a, cy = y + b;
    double t0 = ParamOfAngle(a, b, startAngle);
    double dt;
    // A full turn needs its own case, since start and end would map to the same parameter and give
    // no arc. Larger sweeps are cut to one turn.
    if (std::fabs(sweepAngle) >= 360) {
        dt = sweepAngle > 0 ? 2 * kPi : -2 * kPi;
    } else {
        double t1 = ParamOfAngle(a, b, startAngle + sweepAngle);
        dt = t1 - t0;
        // Brings the difference to the side the sweep asks for. On a circle, start 170 and sweep
        // 20 give parameters 170 and -170, a difference of -340, which one added turn makes 20.
        if (sweepAngle > 0)
            while (dt < 0) dt += 2 * kPi;
        else if (sweepAngle < 0)
            while (dt > 0) dt -= 2 * kPi;
        else
            dt = 0;
    }
    // Must come before AddEllipseArc, which stores no start point. In an open figure this also
    // draws the line to the arc, as from the centre of a pie.
    ContinueFigure(path, {REAL(cx + a * std::cos(t0)), REAL(cy + b * std::sin(t0))});
    // A zero sweep adds no curve, but its start point has already joined the figure.
    if (dt != 0) AddEllipseArc(path, cx, cy, a, b, t0, dt);
    return Ok;
}

GpStatus GdipGetPointCount(GpPath* path, int* count) {
    if (!path || !count) return InvalidParameter;
    int n = 0;
    // A curve counts its two control points and its end, a close counts nothing. A full ellipse is
    // one move and four curves, so 13 points.
    for (const auto& op : path->ops)
        n += op.kind == GpPath::Op::Curve ? 3 : op.kind == GpPath::Op::Close ? 0 : 1;
    *count = n;
    return Ok;
}

// --- metafiles: this service renders none, so every load answers no image ---

GpStatus GdipCreateMetafileFromFile(const char16_t* file, GpMetafile** metafile) {
    if (!file || !metafile) return InvalidParameter;
    *metafile = nullptr;
    // The file is not opened; the answer depends only on whether the service is started.
    return GdiplusStarted() ? UnknownImageFormat : GdiplusNotInitialized;
}

GpStatus GdipCreateMetafileFromStream(GpStream* stream, GpMetafile** metafile) {
    if (!stream || !metafile) return InvalidParameter;
    *metafile = nullptr;
    return GdiplusStarted() ? UnknownImageFormat : GdiplusNotInitialized;
}

GpStatus GdipGetMetafileHeaderFromMetafile(GpMetafile* metafile, GpMetafileHeader* header) {
    if (!metafile || !header) return InvalidParameter;
    *header = metafile->header;
    return Ok;
}

// --- text: the pack draws text with the device context ---

GpStatus GdipCreateFontFromDC(HDC, GpFont** font) {
    // Leaves the caller a null handle, which GdipDeleteFont accepts.
    if (font) *font = nullptr;
    return NotImplemented;
}
GpStatus GdipDeleteFont(GpFont* font) {
    // Deleting null does nothing and still answers Ok, unlike the pen, brush, path and matrix
    // deletes, which reject null.
    delete font;
    return Ok;
}
GpStatus GdipCreateStringFormat(int, int, GpStringFormat** format) {
    if (format) *format = nullptr;
    return NotImplemented;
}
GpStatus GdipDeleteStringFormat(GpStringFormat* format) {
    delete format;
    return Ok;
}
GpStatus GdipDrawString(GpGraphics*, const char16_t*, int, const GpFont*, const GpRectF*,
                        const GpStringFormat*, const GpBrush*) {
    return NotImplemented;
}
