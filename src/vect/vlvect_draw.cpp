// Drawing of the vector objects: the routes (direct and composited), the
// per-object set-up and the geometric kinds. Texts, memos and line labels
// are in vlvect_text.cpp.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "bitmap/vlbitmap.h"
#include "canvas/vlcanvas.h"
#include "canvas/vlgdiplus.h"
#include "common/codepage.h"
#include "common/settings.h"
#include "common/vl_checked.h"
#include "common/vl_limits.h"
#include "common/vl_math.h"
#include "platform/forms/graphics.h"
#include "proc/softshadow.h"
#include "vect/vlvect.h"
#include "vect/vlvect_drawctx.h"

namespace {

// The rectangle is inverted, so the first point given to VLVAddBounds sets all four sides: adding
// (10, 20) gives 10, 20, 10, 20. While nothing has been added, Left stays greater than Right,
// which is how ObjectBounds recognises a measurement that found nothing.
constexpr TRect kEmptyBounds{2000000000, 2000000000, -2000000000, -2000000000};

// Fills row by row through ScanLine, with the byte count taken from the picture's own row length,
// so the same helper serves the 24-bit work pictures and their one-byte alpha planes.
void FillBytes(TVLBitmap* b, uint8_t v) {
    const size_t n = static_cast<size_t>(b->RowLen());
    for (int y = 0; y < b->Height(); ++y) std::memset(b->ScanLine(y), v, n);
}

TRect Ordered(TRect r) {
    return NormalizeRect(r);
}

// The grey of a transparency value, as the alpha pass draws every colour.
TColor Grey(int t) {
    int v = Clamp(t, 0, 255);
    return RGBColor(v, v, v);
}

// A 24-bit copy of the rectangle r (inside the picture) of a picture of any
// format. Row copies for 24-bit pictures, colour by colour otherwise.
std::unique_ptr<TVLBitmap> CopyOut24(TVLBitmap* src, const TRect& r) {
    // Rectangles here include their Right and Bottom pixel, hence the + 1. The row copy does no
    // clipping, so the caller must cut r to the picture first.
    const int w = r.Right - r.Left + 1, h = r.Bottom - r.Top + 1;
    auto part = std::make_unique<TVLBitmap>(w, h, vl24RGB);
    // A null result means that the copy could not be made; callers then leave the target as it
    // was.
    if (part->IsEmpty()) return nullptr;
    const bool rgb = src->PixelFormat() == vl24RGB;
    for (int y = 0; y < h; ++y) {
        uint8_t* d = part->ScanLine(y);
        if (rgb) {
            std::memcpy(d, src->ScanLine(r.Top + y) + int64_t(r.Left) * 3, size_t(w) * 3);
            continue;
        }
        for (int x = 0; x < w; ++x) {
            const TRGB p = src->PixelRGB(r.Left + x, r.Top + y);
            d[x * 3] = p.b;
            d[x * 3 + 1] = p.g;
            d[x * 3 + 2] = p.r;
        }
    }
    return part;
}

// Writes a copy made by CopyOut24 back to (left, top) of its picture, in the
// picture's own format.
void CopyBack24(TVLBitmap& part, TVLBitmap* dst, int left, int top) {
    // The part must fit inside dst at (left, top), which holds when both calls use the same
    // clipped rectangle. Both routines keep the byte order blue, green, red.
    const int w = part.Width(), h = part.Height();
    const bool rgb = dst->PixelFormat() == vl24RGB;
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = part.ScanLine(y);
        if (rgb) {
            std::memcpy(dst->ScanLine(top + y) + int64_t(left) * 3, s, size_t(w) * 3);
            continue;
        }
        for (int x = 0; x < w; ++x)
            dst->SetPixelRGB(left + x, top + y,
                             VLRGBToInt(TRGB{s[x * 3], s[x * 3 + 1], s[x * 3 + 2]}));
    }
    dst->Changed();
}

// Merges a rectangle of the work picture (from srcX, srcY) onto the
// rectangle m of the target through the work picture's alpha. A target with
// an alpha channel takes the merge in its pixels and its alpha. Any other
// target must keep having none (the route of every later object and the
// user's image format depend on it), so the merge runs on an opaque 24-bit
// copy of the rectangle that is written back.
void MergeWork(TVLBitmap* target, TVLBitmap* work, int srcX, int srcY, const TRect& m,
               TVLBlendOperation op) {
    // The rectangle m is expected to lie inside the target already: both routes cut it to the
    // target's size before they come here.
    const int w = m.Right - m.Left + 1, h = m.Bottom - m.Top + 1;
    if (target->HasAlphaChannel()) {
        target->MergeAlpha(work, m.Left, m.Top, w, h, 255, rfNone, op, false, srcX, srcY);
        return;
    }
    // The copy starts at m's corner, so the merge below writes at (0, 0) of the copy, while the
    // source offset into the work picture stays the same as on the alpha route.
    std::unique_ptr<TVLBitmap> part = CopyOut24(target, m);
    if (!part) return;
    part->MergeAlpha(work, 0, 0, w, h, 255, rfNone, op, false, srcX, srcY);
    CopyBack24(*part, target, m.Left, m.Top);
}

} // namespace

// Grows the record's drawn box by one point in target pixels. The composited routes merge nothing
// beyond this box, the pen margin and the shadow margin, so a drawing routine that paints outside
// the object's own rectangle has to report those points or they are cut off.
void VLVAddBounds(TVLVObjectRecord& r, int x, int y) {
    r.DrawnBounds.Left = std::min(r.DrawnBounds.Left, x);
    r.DrawnBounds.Top = std::min(r.DrawnBounds.Top, y);
    r.DrawnBounds.Right = std::max(r.DrawnBounds.Right, x);
    r.DrawnBounds.Bottom = std::max(r.DrawnBounds.Bottom, y);
}

// --- mapping ---

TVLLayer* TVelloraVect::ObjectLayer(const TVLVObjectRecord& r) const {
    // Null stands both for objects that do not live in layers and for a layer index out of range.
    // MapX, MapY and the culling then fall back to the mapping of the whole picture.
    if (!objectsInLayers_) return nullptr;
    if (r.Layer < 0 || r.Layer >= LayerCount()) return nullptr;
    return Layer(r.Layer);
}

// Mapped coordinates are held within VLMaxDrawCoordinate, so a far object at
// a high zoom and supersampling factor cannot overflow the int arithmetic of
// the drawing routines (differences, doubled sizes, pen margins).
int TVelloraVect::MapX(const TVLVObjectRecord& r, int x, int k, bool M) const {
    // M chooses the coordinate system: false keeps object coordinates, for drawing into the image
    // itself, and true goes through the layer or the view to window pixels. The factor k is
    // applied after the mapping, in 64 bits, so the clamp sees the true product. With k = 2, a
    // point at window x 150 lands on 300.
    if (!M) return VLClampDrawCoordinate(int64_t(k) * x);
    if (TVLLayer* l = ObjectLayer(r)) return VLClampDrawCoordinate(int64_t(k) * l->LayerToWindowX(x));
    return VLClampDrawCoordinate(int64_t(k) * BitmapToWindowX(x));
}

int TVelloraVect::MapY(const TVLVObjectRecord& r, int y, int k, bool M) const {
    if (!M) return VLClampDrawCoordinate(int64_t(k) * y);
    if (TVLLayer* l = ObjectLayer(r)) return VLClampDrawCoordinate(int64_t(k) * l->LayerToWindowY(y));
    return VLClampDrawCoordinate(int64_t(k) * BitmapToWindowY(y));
}

// --- view hooks ---

void TVelloraVect::AfterLayerDrawn(int Index, TVLBitmap* Buffer, const TRect* Clip) {
    // The objects of this layer go onto the buffer right after the layer itself, so layers drawn
    // later can cover them. Passing Index makes DrawObject refuse the objects of other layers.
    TVelloraView::AfterLayerDrawn(Index, Buffer, Clip);
    if (objectsInLayers_ && ObjectsCount() > 0)
        DrawObjects(false, Buffer, false, Index, VLV_ALL_OBJECTS, objAntialias_);
}

void TVelloraVect::RenderToBackBuffer(TVLBitmap* Buffer, uint8_t** BufferRows, const TRect* Clip,
                                      bool DrawBackground, bool DrawOverlays) {
    // The count is cleared before the inherited call, because objects kept in layers are drawn
    // during it, through AfterLayerDrawn.
    drawnObjectsCount_ = 0;
    TVelloraView::RenderToBackBuffer(Buffer, BufferRows, Clip, DrawBackground, DrawOverlays);
    if (!(DrawOverlays || DrawBackground || ObjectsCount() > 0)) return;
    // Objects that are not in layers are drawn once, over the finished picture; the layer argument
    // -1 stands for no particular layer.
    if (!objectsInLayers_ && ObjectsCount() > 0)
        DrawObjects(false, Buffer, false, -1, VLV_ALL_OBJECTS, objAntialias_);
    // Grips and previews belong on the screen only: a picture rendered for
    // keeps (flattening, merging, export) has none.
    if (DrawOverlays) DrawEditingOverlays(Buffer);
}

// --- routes ---

void TVelloraVect::EnsureWorkPicture(int w, int h) {
    // The work picture is kept between objects and paints and is reallocated only when its size or
    // format differs. Its old pixels and alpha survive a call that finds it fitting, so each route
    // has to fill both before use.
    if (!work_) work_ = std::make_unique<TVLBitmap>();
    if (work_->Width() != w || work_->Height() != h || work_->PixelFormat() != vl24RGB)
        work_->Allocate(w, h, vl24RGB);
}

// Chooses a route for each object. Which is either VLV_ALL_OBJECTS or one object, ToImage switches
// from window to image coordinates, and Antialias sets the supersampling factor to 2 instead of 1.
// Supersampling is tested first and is left out when GDI+ is in use.
void TVelloraVect::DrawObjects(bool ToImage, TVLBitmap* Target, bool RegionCanvas, int Layer,
                               int32_t Which, bool Antialias) {
    if (!Target || Target->Width() <= 0 || Target->Height() <= 0) return;
    const bool M = !ToImage;
    const bool supersample = SupersampleObjects && ObjectsCount() > 0 && !GdiPlusInUse();
    // Indexes heap_ without a test, so the handle must be known to be live: the loop below checks
    // with IsLiveHandle, the single-object case goes through ResolveHandle.
    auto drawOne = [&](int32_t h) {
        TVLVObjectRecord& r = *heap_[h];
        if (supersample) {
            Supersample(r, h, RegionCanvas, Layer, Target, M, Antialias ? 2 : 1);
            return;
        }
        // Fast drawing takes the direct route whatever the object asks for. Otherwise that route
        // is only for objects that need no shadow, highlighter, blend operation or alpha in the
        // target. Transparency alone does not rule it out, because DrawObject hands it to the pen
        // and brush: a line at 128 is drawn directly, a text at 128 is composited.
        const bool direct =
            FastDrawing() || (!r.SoftShadow.Enabled && !r.Highlight &&
                              (r.Transparency >= 255 || (r.Kind != vlkText && r.Kind != vlkMemo)) &&
                              r.BlendOperation == 0 && !Target->HasAlphaChannel());
        // A highlighter box combines with the pixels under it; on a 24-bit or
        // 8-bit target without alpha that is done in place on the direct
        // route as well, which gives the same pixels as the work picture.
        if (direct ||
            (r.Highlight && r.Kind == vlkBox && !r.SoftShadow.Enabled && r.Transparency >= 255 &&
             r.BlendOperation == 0 && !Target->HasAlphaChannel()))
            DrawObject(r, h, RegionCanvas, true, Layer, false, 1, M, M, Target);
        else
            Composite(r, h, RegionCanvas, Layer, Target, M);
    };
    if (Which == VLV_ALL_OBJECTS) {
        // A copy: an event handler may add or remove objects while drawing.
        std::vector<int32_t> list = objectList_;
        // The copy may still hold handles that a handler has removed meanwhile, so each one is
        // tested just before use. Objects added while drawing are not in the copy and wait for the
        // next call.
        for (int32_t h : list)
            if (IsLiveHandle(h)) drawOne(h);
    } else {
        // A negative result means that there is no such object, and nothing is drawn.
        int32_t h = ResolveHandle(Which);
        if (h >= 0) drawOne(h);
    }
}

// Draws the object twice at the target's size: first in its colours into the work picture, then as
// a grey coverage picture that becomes the work picture's alpha. The shadow is added after that,
// and the touched rectangle is merged in one step with the object's blend operation. Overlapping
// parts of one object, such as an outline over its fill, therefore do not add up their
// transparency.
void TVelloraVect::Composite(TVLVObjectRecord& r, int32_t h, bool RegionCanvas, int Layer,
                             TVLBitmap* Target, bool M) {
    const int W = Target->Width(), H = Target->Height();
    EnsureWorkPicture(W, H);
    // Clears what the previous object left behind; only colour is cleared here, the alpha plane
    // follows after the colour pass.
    FillBytes(work_.get(), 0);

    // The colour pass has to be opaque, since the transparency enters through the alpha plane.
    // Left at 128, it would be applied once while drawing and again in the merge.
    const int savedTransparency = r.Transparency;
    r.Transparency = 255;
    // The destructor puts the transparency back on each way out, including the early returns and
    // an exception from an event handler.
    struct Restore {
        TVLVObjectRecord& r;
        int t;
        ~Restore() { r.Transparency = t; }
    } restore{r, savedTransparency};

    if (r.Highlight && Target->PixelFormat() == vl24RGB) {
        // The highlighter combines with the real pixels: its box (clipped to
        // the target) is copied into the work picture first.
        TRect b = Ordered(TRect{MapX(r, r.X1, 1, M), MapY(r, r.Y1, 1, M), MapX(r, r.X2, 1, M),
                                MapY(r, r.Y2, 1, M)});
        b.Left = std::max(b.Left, 0);
        b.Top = std::max(b.Top, 0);
        b.Right = std::min(b.Right, W - 1);
        b.Bottom = std::min(b.Bottom, H - 1);
        for (int y = b.Top; y <= b.Bottom && b.Left <= b.Right; ++y)
            std::memcpy(work_->ScanLine(y) + b.Left * 3, Target->ScanLine(y) + b.Left * 3,
                        static_cast<size_t>(b.Right - b.Left + 1) * 3);
    }
    // False means that the object is on another layer, invisible, outside the view or without a
    // canvas; the target then stays untouched.
    if (!DrawObject(r, h, RegionCanvas, false, Layer, false, 1, M, M, work_.get())) return;

    // The coverage: the same shape drawn in the grey of the transparency
    // over black, whose red channel becomes the work picture's alpha.
    TVLBitmap* alpha = work_->AlphaChannel();
    // The plane may still hold the coverage of an earlier object.
    FillBytes(alpha, 0);
    // Bounds and pen width are kept from the colour pass, because DrawObject resets and refills
    // both when it runs again for the coverage.
    const TRect drawn = r.DrawnBounds;
    const int drawnPen = r.DrawnPenWidth;
    // A picture object whose pool entry is missing counts as a plain shape here, since there is no
    // picture alpha to fetch.
    const bool picture = r.Kind == vlkBitmap && PoolBitmap(r.BitmapIndex);
    {
        // The block frees this full-size picture before the shadow and the merge begin.
        TVLBitmap cover(W, H, vl24RGB);
        FillBytes(&cover, 0);
        const TColor pc = r.PenColor, bc = r.BrushColor, lc = r.LabelBrushColor,
                     mc = r.MemoBorderColor;
        // The grey is the object's opacity: at a transparency value of 128 each covered pixel
        // becomes 128, 128, 128 and so gets alpha 128. For the pass, the four colours of the
        // record are replaced by it and put back afterwards.
        const TColor g = Grey(savedTransparency);
        if (!picture) {
            r.PenColor = r.BrushColor = r.LabelBrushColor = r.MemoBorderColor = g;
            DrawObject(r, h, RegionCanvas, false, Layer, true, 1, M, M, &cover);
            r.PenColor = pc;
            r.BrushColor = bc;
            r.LabelBrushColor = lc;
            r.MemoBorderColor = mc;
        } else {
            // A picture brings its own alpha, weakened by the object's
            // transparency, which the alpha pass therefore needs back.
            r.Transparency = savedTransparency;
            DrawObject(r, h, RegionCanvas, false, Layer, true, 1, M, M, &cover);
            r.Transparency = 255;
        }
        for (int y = 0; y < H; ++y) {
            const uint8_t* s = cover.ScanLine(y);
            uint8_t* a = alpha->ScanLine(y);
            for (int x = 0; x < W; ++x) {
                // Coverage of 7 or less counts as none. An object whose transparency value is 7 or
                // lower thus disappears on this route.
                uint8_t v = s[x * 3 + 2];
                a[x] = v <= 7 ? 0 : v;
            }
        }
    }
    r.DrawnBounds = drawn;
    r.DrawnPenWidth = drawnPen;

    // The merge rectangle is what the colour pass reported, widened by the pen width, because the
    // bounds follow the axis of a line and not its outer edge. It is then cut to the target, and
    // an empty rest ends the work before the shadow.
    TRect m = Ordered(drawn);
    InflateRect(m, drawnPen, drawnPen);
    m.Left = std::max(m.Left, 0);
    m.Top = std::max(m.Top, 0);
    m.Right = std::min(m.Right, W - 1);
    m.Bottom = std::min(m.Bottom, H - 1);
    if (m.Right < m.Left || m.Bottom < m.Top) return;

    if (r.SoftShadow.Enabled) {
        const TVLVSoftShadow& s = r.SoftShadow;
        uint32_t color = uint32_t(s.ShadowColor[0]) | (uint32_t(s.ShadowColor[1]) << 8) |
                         (uint32_t(s.ShadowColor[2]) << 16);
        // The shadow is built inside the work picture from the rectangle's content and reaches
        // past it. The returned margin widens the merge rectangle on all four sides, cut again to
        // the target, or the soft edge would be missing.
        int margin = AddSoftShadow(*work_, s.OffsetX, s.OffsetY, s.Radius, s.Intensity, color,
                                   m.Left, m.Top, m.Right, m.Bottom);
        m.Left = std::max(m.Left - margin, 0);
        m.Top = std::max(m.Top - margin, 0);
        m.Right = std::min(m.Right + margin, W - 1);
        m.Bottom = std::min(m.Bottom + margin, H - 1);
    }
    MergeWork(Target, work_.get(), m.Left, m.Top, m,
              static_cast<TVLBlendOperation>(r.BlendOperation));
}

// The composited route at s times the size: draw colours and coverage enlarged, then average each
// s x s block down to one pixel and merge. Smooth edges come from blocks that the shape covers
// only in part.
void TVelloraVect::Supersample(TVLVObjectRecord& r, int32_t h, bool RegionCanvas, int Layer,
                               TVLBitmap* Target, bool M, int s) {
    if (s == 1) {
        // Without the factor the route is the composited one.
        Composite(r, h, RegionCanvas, Layer, Target, M);
        return;
    }
    const int W = Target->Width(), H = Target->Height();
    // The enlarged size is computed in 64 bits and must fit an int; if it does not, the object is
    // left out.
    int64_t sw = 0, shh = 0;
    if (!CheckedMul(W, s, sw) || !CheckedMul(H, s, shh) || sw > INT32_MAX || shh > INT32_MAX)
        return;
    EnsureWorkPicture(static_cast<int>(sw), static_cast<int>(shh));
    TVLBitmap* work = work_.get();
    const int WW = work->Width(), WH = work->Height();
    // The pen colour under everything: edges averaged down blend towards the
    // object's own colour rather than towards black.
    {
        const TColor pc = ColorToRGB(r.PenColor);
        for (int y = 0; y < WH; ++y) {
            uint8_t* p = work->ScanLine(y);
            for (int x = 0; x < WW; ++x, p += 3) {
                p[0] = uint8_t(GetBValue(pc));
                p[1] = uint8_t(GetGValue(pc));
                p[2] = uint8_t(GetRValue(pc));
            }
        }
    }
    TVLBitmap* alpha = work->AlphaChannel();
    FillBytes(alpha, 0);
    if (r.Highlight && Target->PixelFormat() == vl24RGB) {
        // The real pixels under a highlighter, scaled up.
        for (int y = 0; y < WH; ++y) {
            // Whole-number division repeats each target pixel over an s x s block: with s = 2,
            // rows 6 and 7 both read row 3. The highlighter then combines with unsmoothed
            // originals.
            const uint8_t* src = Target->ScanLine(y / s);
            uint8_t* d = work->ScanLine(y);
            for (int x = 0; x < WW; ++x) std::memcpy(d + x * 3, src + (x / s) * 3, 3);
        }
    }
    const int savedTransparency = r.Transparency;
    if (!DrawObject(r, h, RegionCanvas, false, Layer, false, s, M, M, work)) return;
    // Saved for the same reason as on the composited route: the coverage pass overwrites them. The
    // values are in enlarged pixels.
    const TRect drawn = r.DrawnBounds;
    const int drawnPen = r.DrawnPenWidth;
    const bool picture = r.Kind == vlkBitmap && PoolBitmap(r.BitmapIndex);
    {
        TVLBitmap cover(WW, WH, vl24RGB);
        FillBytes(&cover, 0);
        const TColor pc = r.PenColor, bc = r.BrushColor, lc = r.LabelBrushColor,
                     mc = r.MemoBorderColor;
        if (!picture)
            r.PenColor = r.BrushColor = r.LabelBrushColor = r.MemoBorderColor =
                Grey(savedTransparency);
        // Shapes carry the transparency in their grey; a picture brings its
        // own alpha weakened by the transparency.
        r.Transparency = picture ? savedTransparency : 255;
        DrawObject(r, h, RegionCanvas, false, Layer, true, s, M, M, &cover);
        r.Transparency = savedTransparency;
        r.PenColor = pc;
        r.BrushColor = bc;
        r.LabelBrushColor = lc;
        r.MemoBorderColor = mc;
        for (int y = 0; y < WH; ++y) {
            const uint8_t* c = cover.ScanLine(y);
            uint8_t* a = alpha->ScanLine(y);
            // The same threshold as on the composited route, so weak coverage vanishes alike on
            // both.
            for (int x = 0; x < WW; ++x) a[x] = c[x * 3 + 2] <= 7 ? 0 : c[x * 3 + 2];
        }
    }
    r.DrawnBounds = drawn;
    r.DrawnPenWidth = drawnPen;

    TRect m = Ordered(drawn);
    InflateRect(m, drawnPen, drawnPen);
    m.Left = std::max(m.Left, 0);
    m.Top = std::max(m.Top, 0);
    m.Right = std::min(m.Right, WW - 1);
    m.Bottom = std::min(m.Bottom, WH - 1);
    if (r.SoftShadow.Enabled) {
        const TVLVSoftShadow& sh = r.SoftShadow;
        uint32_t color = uint32_t(sh.ShadowColor[0]) | (uint32_t(sh.ShadowColor[1]) << 8) |
                         (uint32_t(sh.ShadowColor[2]) << 16);
        // Offsets and radius are multiplied by s, so that the shadow has its intended size after
        // the reduction. Intensity is not a length and stays as it is.
        int margin = AddSoftShadow(*work, sh.OffsetX * s, sh.OffsetY * s, sh.Radius * s,
                                   sh.Intensity, color, m.Left, m.Top, m.Right, m.Bottom);
        m.Left = std::max(m.Left - margin, 0);
        m.Top = std::max(m.Top - margin, 0);
        m.Right = std::min(m.Right + margin, WW - 1);
        m.Bottom = std::min(m.Bottom + margin, WH - 1);
    }
    if (m.Right < m.Left || m.Bottom < m.Top) return;

    // Reduce by s, then merge like the composited route: every pixel of the
    // reduced picture takes the alpha-weighted average colour of its s x s
    // block and the block's mean coverage as its alpha.
    const int tx0 = m.Left / s, ty0 = m.Top / s;
    const int tx1 = std::min(m.Right / s, W - 1), ty1 = std::min(m.Bottom / s, H - 1);
    if (tx1 < tx0 || ty1 < ty0) return;
    TVLBitmap reduced(tx1 - tx0 + 1, ty1 - ty0 + 1, vl24RGB);
    if (reduced.IsEmpty()) return;
    TVLBitmap* reducedAlpha = reduced.AlphaChannel();
    const int n = s * s;
    for (int ty = ty0; ty <= ty1; ++ty) {
        uint8_t* d = reduced.ScanLine(ty - ty0);
        uint8_t* da = reducedAlpha->ScanLine(ty - ty0);
        for (int tx = tx0; tx <= tx1; ++tx) {
            // Each colour is weighted with its alpha, so uncovered pixels have no say in it. In a
            // 2 x 2 block with two red pixels at alpha 255 and two at alpha 0, sa is 510 and the
            // red sum is 255 * 510: the result is pure red with alpha 510 / 4 = 127, not a
            // darkened red.
            int sa = 0, sb = 0, sg = 0, sr = 0;
            for (int j = 0; j < s; ++j) {
                const uint8_t* wp = work->ScanLine(ty * s + j) + tx * s * 3;
                const uint8_t* ap = alpha->ScanLine(ty * s + j) + tx * s;
                for (int i = 0; i < s; ++i) {
                    const int a = ap[i];
                    sa += a;
                    sb += wp[i * 3] * a;
                    sg += wp[i * 3 + 1] * a;
                    sr += wp[i * 3 + 2] * a;
                }
            }
            uint8_t* p = d + (tx - tx0) * 3;
            da[tx - tx0] = static_cast<uint8_t>(sa / n); // coverage 0..255
            // With no coverage in the block there is no weight to divide by, so the colour is set
            // to 0; its alpha is 0 as well.
            p[0] = static_cast<uint8_t>(sa ? sb / sa : 0);
            p[1] = static_cast<uint8_t>(sa ? sg / sa : 0);
            p[2] = static_cast<uint8_t>(sa ? sr / sa : 0);
        }
    }
    MergeWork(Target, &reduced, 0, 0, TRect{tx0, ty0, tx1, ty1},
              static_cast<TVLBlendOperation>(r.BlendOperation));
}

// --- the per-object routine ---

bool TVelloraVect::DrawObject(TVLVObjectRecord& r, int32_t hobj, bool /*RegionCanvas*/, bool Direct,
                              int Layer, bool DrawingAlpha, int k, bool M, bool Cull,
                              TVLBitmap* Target) {
    // Sets up the context and canvas, decides whether the object is drawn at all, and runs one
    // pass in colour or coverage. The routes call it once or twice per object. Layer -1 accepts
    // the object's own layer; any other number must equal it, or the pass is refused with false.
    if (objectsInLayers_) {
        if (Layer == -1) Layer = r.Layer;
        if (Layer != r.Layer) return false;
    }
    TVLVDrawContext c{r};
    c.h = hobj;
    c.target = Target;
    c.k = k;
    c.M = M;
    c.direct = Direct;
    c.drawingAlpha = DrawingAlpha;
    // The zoom factors for sizes such as pen, font and shapes. They contain k, unlike the
    // percentages of the view: at 150 percent and k = 2 they are 3.0. Drawing into the image uses
    // 1.0.
    c.zx = M ? ZoomX() / 100.0 : 1.0;
    c.zy = M ? ZoomY() / 100.0 : 1.0;
    if (k > 1) {
        c.zx *= k;
        c.zy *= k;
    }
    c.x1 = MapX(r, r.X1, k, M);
    c.y1 = MapY(r, r.Y1, k, M);
    c.x2 = MapX(r, r.X2, k, M);
    c.y2 = MapY(r, r.Y2, k, M);
    // The mapped position of the pixel after the last one, needed to find where an enlarged last
    // pixel ends.
    c.x2e = MapX(r, r.X2 + 1, k, M);
    c.y2e = MapY(r, r.Y2 + 1, k, M);
    if (r.Highlight) r.PenWidth = 1;
    // With zoomObjectsWidth_ the smaller zoom axis counts, the result is rounded up and a line
    // never gets thinner than one pixel: width 3 at 150 percent gives ceil(4.5) = 5. Clamping
    // before the cast keeps the value inside the int range.
    c.w = zoomObjectsWidth_
              ? static_cast<int>(std::ceil(std::clamp(std::min(c.zx, c.zy) * r.PenWidth, 1.0,
                                                      double(VLMaxDrawCoordinate))))
              : std::clamp(r.PenWidth, -VLMaxDrawCoordinate, VLMaxDrawCoordinate);
    // An enlarged picture must cover its last pixel entirely. For X2 = 9 at 200 percent and no
    // scroll offset, x2 maps to 18 but x2e to 20, so x2 becomes 19 and ten picture pixels fill 0
    // to 19.
    if (r.Kind == vlkBitmap && zoomObjectsWidth_) {
        if (c.zx != 1) c.x2 = c.x2e - 1;
        if (c.zy != 1) c.y2 = c.y2e - 1;
    }

    // Emptied before the first possible return, so a hidden or skipped object does not keep the
    // bounds of an earlier paint.
    r.DrawnBounds = kEmptyBounds;
    r.DrawnPenWidth = c.w;
    if (!r.Style.Contains(vlvsVisible)) return false;
    // Culling compares with the visible extent of the layer or picture in window coordinates, so
    // it applies only where M is set; DrawObjects passes the same value for both.
    if (Cull) {
        TRect view;
        if (TVLLayer* l = ObjectLayer(r)) {
            view = TRect{l->LayerToWindowX(0), l->LayerToWindowY(0),
                         l->LayerToWindowX(l->Bitmap() ? l->Bitmap()->Width() : 0),
                         l->LayerToWindowY(l->Bitmap() ? l->Bitmap()->Height() : 0)};
        } else {
            view = TRect{BitmapToWindowX(0), BitmapToWindowY(0), BitmapToWindowX(BitmapWidth()),
                         BitmapToWindowY(BitmapHeight())};
        }
        // The box to compare with is already multiplied by k, so the view has to be as well.
        view = TRect{view.Left * k, view.Top * k, view.Right * k, view.Bottom * k};
        TRect box = Ordered(TRect{c.x1, c.y1, c.x2, c.y2});
        if (r.Kind == vlkAngle) {
            // Both arms of an angle reach outside its box: they decide too.
            for (const TPoint& p : r.AnglePoints) {
                if (p.X == VLV_POINT_NOT_SET) continue;
                int px = MapX(r, p.X, k, M), py = MapY(r, p.Y, k, M);
                box = TRect{std::min(box.Left, px), std::min(box.Top, py), std::max(box.Right, px),
                            std::max(box.Bottom, py)};
            }
        } else if (r.Kind == vlkText || r.Kind == vlkLineLabel || r.Kind == vlkMemo) {
            // Texts may grow past their box (auto size, labels): the measured
            // bounds decide.
            TRect b = ObjectBounds(r);
            TRect mb = Ordered(TRect{MapX(r, b.Left, k, M), MapY(r, b.Top, k, M),
                                     MapX(r, b.Right, k, M), MapY(r, b.Bottom, k, M)});
            UnionRect(box, box, mb);
            // The measuring call was given the record itself, so the drawn bounds are emptied
            // again before anything relies on them.
            r.DrawnBounds = kEmptyBounds;
        }
        // Without the pen margin, a thick line whose axis lies just outside the view would vanish
        // although its edge is still visible.
        InflateRect(box, c.w, c.w);
        if (box.Right < view.Left || box.Left > view.Right || box.Bottom < view.Top ||
            box.Top > view.Bottom)
            return false;
    }

    TCanvas* fc = Target->Canvas();
    if (!fc) return false;
    TVLCanvas cv(fc, GdiPlusInUse(), objAntialias_ && !FastDrawing());
    c.cv = &cv;
    // Stored style numbers above the last known pen style are cut to it, and the same is done for
    // the brush below.
    cv.Pen()->SetStyle(static_cast<TPenStyle>(std::min<int>(r.PenStyle, psInsideFrame)));
    cv.Pen()->SetWidth(static_cast<float>(c.w));
    cv.Pen()->SetMode(pmCopy);
    cv.Pen()->SetColor(r.PenColor);
    cv.Pen()->SetTransparency(static_cast<uint8_t>(Clamp(r.Transparency, 0, 255)));
    cv.Brush()->SetTransparency(static_cast<uint8_t>(Clamp(r.Transparency, 0, 255)));
    cv.Brush()->SetColor(r.BrushColor);
    cv.Brush()->SetStyle(static_cast<TBrushStyle>(std::min<int>(r.BrushStyle, bsDiagCross)));
    r.DrawnBounds = kEmptyBounds;
    r.DrawnPenWidth = c.w;

    bool handled = false;
    const TRect destRect{c.x1, c.y1, c.x2, c.y2};
    // The handler can draw the object itself and set handled, which skips DrawKind. It is called
    // in the coverage pass too, with DrawingAlpha telling the passes apart. The object's box joins
    // the bounds either way, so what a handler draws inside it gets merged.
    if (OnBeforeDrawObject) {
        OnBeforeDrawObject(this, hobj, Target, &cv, destRect, DrawingAlpha, handled);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
    }
    if (!handled) {
        DrawKind(c);
        ++drawnObjectsCount_;
    }
    // Called even when the first handler did the drawing. Its own flag is not read.
    if (OnAfterDrawObject) {
        bool h2 = false;
        OnAfterDrawObject(this, hobj, Target, &cv, destRect, DrawingAlpha, h2);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
    }
    return true;
}

// Draws one kind with the prepared canvas and adds the object's box to the drawn bounds. Kinds
// that reach past their box add more points in their own routines. A new kind has to do the same,
// or the composited routes cut it.
void TVelloraVect::DrawKind(TVLVDrawContext& c) {
    TVLVObjectRecord& r = c.r;
    TVLCanvas& cv = *c.cv;
    switch (r.Kind) {
    case vlkNone:
        break;
    case vlkLine:
    case vlkLineLabel: {
        cv.Pen()->SetLineJoin(2);
        cv.DrawLine(c.x1, c.y1, c.x2, c.y2);
        // The size of the end shapes is given at 100 percent and follows the zoom. Each call names
        // the end to decorate first and the opposite end second, which gives the direction.
        const int W = Trunc(r.ShapeWidth * c.zx), L = Trunc(r.ShapeHeight * c.zy);
        DrawEndShape(c, r.LineStartShape, {c.x1, c.y1}, {c.x2, c.y2}, W, L);
        DrawEndShape(c, r.LineEndShape, {c.x2, c.y2}, {c.x1, c.y1}, W, L);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        if (r.Kind == vlkLineLabel) {
            // The label continues from the bounds the line has reached so far, through a local
            // copy that is stored back afterwards.
            TRect b = r.DrawnBounds;
            DrawLineLabel(r, &cv, c.x1, c.y1, c.x2, c.y2, c.zx, c.zy, false, b);
            r.DrawnBounds = b;
            // The label box is kept in object coordinates for hit testing.
            TRect lb = r.LabelBox;
            // The inverse of MapX: first the factor k is divided out, then the window position
            // goes back to the layer or the picture. When drawing into the image only the division
            // applies.
            auto bx = [&](int x) {
                x /= c.k;
                if (!c.M) return x;
                if (TVLLayer* l = ObjectLayer(r)) return l->WindowToLayerX(x);
                return WindowToBitmapX(x);
            };
            auto by = [&](int y) {
                y /= c.k;
                if (!c.M) return y;
                if (TVLLayer* l = ObjectLayer(r)) return l->WindowToLayerY(y);
                return WindowToBitmapY(y);
            };
            r.LabelBox = TRect{bx(lb.Left), by(lb.Top), bx(lb.Right), by(lb.Bottom)};
        }
        break;
    }
    case vlkBox:
        cv.Pen()->SetLineJoin(0);
        if (r.Highlight)
            DrawHighlightBox(c);
        else
            cv.Rectangle(c.x1, c.y1, c.x2 + 1, c.y2 + 1);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        break;
    case vlkEllipse:
        // As with the rectangle above, the right and bottom limits are exclusive in the manner of
        // GDI; the + 1 lets the shape reach x2 and y2 themselves.
        cv.Ellipse(c.x1, c.y1, c.x2 + 1, c.y2 + 1);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        break;
    case vlkArc: {
        const double rx = (c.x2 - c.x1) / 2.0, ry = (c.y2 - c.y1) / 2.0;
        // Turns an angle in radians into a point on the ellipse inside the box. Since y grows
        // downwards, growing angles run clockwise on the screen: in a box of 100 by 50 at the
        // origin, 0 gives (100, 25) and a quarter turn gives (50, 50), the bottom.
        auto at = [&](double a) {
            return TPoint{c.x1 + Trunc(rx + rx * std::cos(a)), c.y1 + Trunc(ry + ry * std::sin(a))};
        };
        TPoint s = at(r.ArcStartAngle), e = at(r.ArcEndAngle);
        cv.Arc(c.x1, c.y1, c.x2 + 1, c.y2 + 1, s.X, s.Y, e.X, e.Y);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        break;
    }
    case vlkBitmap:
        DrawPicture(c);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        break;
    case vlkText:
    case vlkMemo:
        cv.Pen()->SetLineJoin(0);
        // The background picture belongs to the colour pass only; in the coverage pass
        // DrawTextObject alone is responsible for the memo.
        if (r.Kind == vlkMemo && r.MemoHasBackground && !c.drawingAlpha) DrawPicture(c);
        {
            TRect b = r.DrawnBounds;
            DrawTextObject(r, c.h, &cv, c.x1, c.y1, c.x2, c.y2, c.zx, c.zy, c.drawingAlpha, false,
                           &b);
            r.DrawnBounds = b;
        }
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        break;
    case vlkRuler:
        DrawRuler(c);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        break;
    case vlkPolyline:
        cv.Pen()->SetLineJoin(2);
        DrawPolyline(c);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        break;
    case vlkAngle:
        DrawAngle(c);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        break;
    case vlkExtended:
        if (r.Extension)
            r.Extension->Draw(c.target, &cv, c.x1, c.y1, c.x2, c.y2, c.zy, c.zx, c.drawingAlpha);
        VLVAddBounds(r, c.x1, c.y1);
        VLVAddBounds(r, c.x2, c.y2);
        break;
    }
}

// --- lines ---

void TVelloraVect::DrawEndShape(TVLVDrawContext& c, int shape, TPoint E, TPoint O, int W, int L) {
    // Builds a triangle at end E of a line whose other end is O, W wide and L long; numbers other
    // than 1 and 2 draw nothing. Shape 1 has its base across E and its tip towards O, shape 2 its
    // tip at E and its base towards O.
    if (shape != 1 && shape != 2) return;
    double ux, uy;
    const double dx = O.X - E.X, dy = O.Y - E.Y;
    const double len = std::sqrt(dx * dx + dy * dy);
    if (len == 0) {
        ux = 0;
        uy = -1; // a zero-length line points up
    } else if (dx == 0) {
        ux = 0;
        uy = dy > 0 ? 1 : -1;
    } else {
        ux = dx / len;
        uy = dy / len;
    }
    // The unit vector across the line. For E (0, 0), O (100, 0), W = 10 and L = 20, shape 1 gives
    // (0, 5), (0, -5), (20, 0) and shape 2 gives (20, 5), (20, -5), (0, 0).
    const double nx = -uy, ny = ux;
    auto off = [](TPoint p, double ox, double oy) {
        return TPoint{p.X + Trunc(ox), p.Y + Trunc(oy)};
    };
    TPoint pts[3];
    if (shape == 1) {
        pts[0] = off(E, nx * W / 2.0, ny * W / 2.0);
        pts[1] = off(E, -nx * W / 2.0, -ny * W / 2.0);
        pts[2] = off(E, ux * L, uy * L);
    } else {
        TPoint base = off(E, ux * L, uy * L);
        pts[0] = off(base, nx * W / 2.0, ny * W / 2.0);
        pts[1] = off(base, -nx * W / 2.0, -ny * W / 2.0);
        pts[2] = E;
    }
    // Filled with the object's brush (a clear brush leaves the outline).
    c.cv->Polygon(pts, 2);
    // The corners lie beside the line and can leave its box, so they join the bounds.
    for (const TPoint& p : pts) VLVAddBounds(c.r, p.X, p.Y);
}

// --- boxes ---

void TVelloraVect::DrawHighlightBox(TVLVDrawContext& c) {
    // Writes straight into the target's rows without the canvas, so the box has to be cut to the
    // target first.
    TVLBitmap* t = c.target;
    TRect b = Ordered(TRect{c.x1, c.y1, c.x2, c.y2});
    b.Left = std::max(b.Left, 0);
    b.Top = std::max(b.Top, 0);
    b.Right = std::min(b.Right, t->Width() - 1);
    b.Bottom = std::min(b.Bottom, t->Height() - 1);
    if (b.Right < b.Left || b.Bottom < b.Top) return;
    const TColor fill = ColorToRGB(c.r.BrushColor);
    const uint8_t R = GetRValue(fill), G = GetGValue(fill), B = GetBValue(fill);
    if (t->PixelFormat() == vl24RGB) {
        for (int y = b.Top; y <= b.Bottom; ++y) {
            uint8_t* p = t->ScanLine(y) + b.Left * 3;
            for (int x = b.Left; x <= b.Right; ++x, p += 3) {
                // The coverage pass writes the brush colour as it is, because the route has put
                // the grey there. The colour pass combines by AND: a yellow brush 255, 255, 0 over
                // the pixel 200, 100, 50 leaves 200, 100, 0, so dark text stays dark. The target
                // must already hold the real pixels, which the composited routes copy in
                // beforehand.
                if (c.drawingAlpha) {
                    p[0] = B;
                    p[1] = G;
                    p[2] = R;
                } else {
                    p[0] &= B;
                    p[1] &= G;
                    p[2] &= R;
                }
            }
        }
    } else if (t->PixelFormat() == vl8g || t->PixelFormat() == vl8p) {
        for (int y = b.Top; y <= b.Bottom; ++y)
            std::memset(t->ScanLine(y) + b.Left, R, b.Right - b.Left + 1);
    }
}

// --- pictures ---

void TVelloraVect::DrawPicture(TVLVDrawContext& c) {
    // The box is put in order first, so an object dragged from right to left still has its picture
    // drawn inside the same rectangle.
    const TRect b = Ordered(TRect{c.x1, c.y1, c.x2, c.y2});
    StretchPicture(c, b);
    // The border is drawn over the picture: a picture filling its box would
    // otherwise hide the border it was asked for.
    DrawPictureBorder(c, b);
}

// Stretches the pool picture over the box b, which may reach outside the target. A missing or
// empty picture ends the call quietly, and DrawPicture goes on to the border.
void TVelloraVect::StretchPicture(TVLVDrawContext& c, const TRect& b) {
    TVLVObjectRecord& r = c.r;
    TVLBitmap* t = c.target;
    TVLBitmap* pic = PoolBitmap(r.BitmapIndex);
    if (!pic || pic->Width() <= 0 || pic->Height() <= 0) return;
    const int bw = b.Right - b.Left + 1, bh = b.Bottom - b.Top + 1;
    if (bw <= 0 || bh <= 0) return;
    if (t->PixelFormat() != vl24RGB) {
        // Other formats: the picture is stretched into a 24-bit copy of the
        // part of the box inside the target, which is written back.
        const TRect clip{std::max(b.Left, 0), std::max(b.Top, 0), std::min(b.Right, t->Width() - 1),
                         std::min(b.Bottom, t->Height() - 1)};
        if (clip.Right < clip.Left || clip.Bottom < clip.Top) return;
        std::unique_ptr<TVLBitmap> part = CopyOut24(t, clip);
        if (!part) return;
        // The box is shifted by the clip corner but not shortened, so the scale of the picture
        // stays the same when part of it is outside: a box starting at -10 still starts at -10 in
        // the copy. The copy is 24-bit, so the second call does not come back to this branch.
        TVLVDrawContext sub = c;
        sub.target = part.get();
        StretchPicture(sub, TRect{b.Left - clip.Left, b.Top - clip.Top, b.Right - clip.Left,
                                  b.Bottom - clip.Top});
        CopyBack24(*part, t, clip.Left, clip.Top);
        return;
    }
    const TResampleFilter filter = dragged_ ? rfNone : bitmapResampleFilter_;
    if (c.drawingAlpha) {
        // The alpha pass: the picture's own alpha (opaque without one) scaled
        // by the object's transparency, nearest sample, as grey.
        const int trans = Clamp(r.Transparency, 0, 255);
        for (int y = std::max(b.Top, 0); y <= std::min(b.Bottom, t->Height() - 1); ++y) {
            // The 64-bit product cannot overflow for large boxes, and the result stays below the
            // picture's height because the offset is below bh. With a picture of 4 rows in a box
            // of 8, row 5 reads row 2.
            const int sy = static_cast<int>(int64_t(y - b.Top) * pic->Height() / bh);
            uint8_t* d = t->ScanLine(y);
            const uint8_t* a = pic->HasAlphaChannel() ? pic->AlphaChannel()->ScanLine(sy) : nullptr;
            for (int x = std::max(b.Left, 0); x <= std::min(b.Right, t->Width() - 1); ++x) {
                const int sx = static_cast<int>(int64_t(x - b.Left) * pic->Width() / bw);
                // Both opacities multiply: picture alpha 128 at transparency 128 gives 128 * 128 /
                // 255 = 64.
                const uint8_t v = static_cast<uint8_t>((a ? a[sx] : 255) * trans / 255);
                d[x * 3] = d[x * 3 + 1] = d[x * 3 + 2] = v;
            }
        }
        return;
    }
    // On the direct route the picture merges with its own alpha at the
    // object's transparency. On the other routes its colours are copied as
    // they are: the alpha pass puts its alpha (and the transparency) into the
    // work picture's alpha, which must not be applied twice.
    pic->RenderToBitmapEx(t, b.Left, b.Top, bw, bh, 0, 0, pic->Width(), pic->Height(),
                          c.direct && pic->HasAlphaChannel(),
                          c.direct ? Clamp(r.Transparency, 0, 255) : 255, filter, vlboNormal, 1.0);
}

// Draws the border pixel by pixel for picture objects that ask for one; for a memo background it
// does nothing. Going through put keeps each pixel inside the target, so the box may lie partly
// outside.
void TVelloraVect::DrawPictureBorder(TVLVDrawContext& c, const TRect& b) {
    TVLVObjectRecord& r = c.r;
    TVLBitmap* t = c.target;
    if (r.Kind == vlkBitmap && r.BitmapBorder) {
        // The alpha pass covers the border with the object's transparency,
        // as every other shape is covered; the pen colour plays no part.
        const TColor pc = c.drawingAlpha ? Grey(r.Transparency) : ColorToRGB(r.PenColor);
        const uint8_t R = GetRValue(pc), G = GetGValue(pc), B = GetBValue(pc);
        auto put = [&](int x, int y) {
            if (x < 0 || y < 0 || x >= t->Width() || y >= t->Height()) return;
            if (t->PixelFormat() == vl24RGB) {
                uint8_t* p = t->ScanLine(y) + x * 3;
                p[0] = B;
                p[1] = G;
                p[2] = R;
            } else if (t->PixelFormat() == vl8g || t->PixelFormat() == vl8p) {
                t->ScanLine(y)[x] = R;
            }
            // Border pixels are made opaque in a target with alpha, or they would stay invisible
            // over transparent parts.
            if (t->HasAlphaChannel()) t->AlphaChannel()->ScanLine(y)[x] = 255;
        };
        // One frame per pixel of pen width, growing inwards so the border never leaves the box:
        // width 2 on a box from 0 to 9 draws 0 to 9 and 1 to 8. The loop ends once the frames have
        // met in the middle.
        for (int i = 0; i < c.w; ++i) {
            const int l = b.Left + i, tp = b.Top + i, rt = b.Right - i, bt = b.Bottom - i;
            if (rt < l || bt < tp) break;
            for (int x = l; x <= rt; ++x) {
                put(x, tp);
                put(x, bt);
            }
            for (int y = tp; y <= bt; ++y) {
                put(l, y);
                put(rt, y);
            }
        }
    }
}

// --- polylines ---

void TVelloraVect::DrawPolyline(TVLVDrawContext& c) {
    TVLVObjectRecord& r = c.r;
    const int n = r.PolylinePointCount();
    if (n == 0) return;
    const TRect& pb = r.PolylineBounds;
    // A polyline whose points all coincide has no extent in either direction and is not drawn.
    if (pb.Left == pb.Right && pb.Top == pb.Bottom) return;
    // Twice the needed room is reserved, so a line that gains points does not reallocate the cache
    // at every repaint.
    if (static_cast<int>(r.PolylineScreenCache.capacity()) < n)
        r.PolylineScreenCache.reserve(n * 2);
    r.PolylineScreenCache.resize(n);
    for (int i = 0; i < n; ++i) {
        // Two mappings follow one another: from the stored points to object coordinates, then to
        // target pixels like any other coordinate.
        TPoint m = MapPolylinePoint(r, r.PolylinePoints[i]);
        r.PolylineScreenCache[i] = TPoint{MapX(r, m.X, c.k, c.M), MapY(r, m.Y, c.k, c.M)};
    }
    if (r.PolylineClosed)
        c.cv->Polygon(r.PolylineScreenCache.data(), n - 1);
    else
        c.cv->Polyline(r.PolylineScreenCache.data(), n - 1);
    // The cache outlives the call, so its points go back from enlarged to plain target pixels.
    if (c.k > 1)
        for (TPoint& p : r.PolylineScreenCache) p = TPoint{p.X / c.k, p.Y / c.k};
}

// --- rulers ---

namespace {

// Sets up the canvas font for ruler and angle labels. Style and rotation are reset, because an
// earlier label may have left the font turned. The size is at least 1.
void SetMeasureFont(TVLCanvas& cv, const TVLVObjectRecord& r, int points) {
    TFont* f = cv.Font();
    if (!f) return;
    if (r.Font) f->SetName(r.Font->Face());
    f->SetSize(std::max(points, 1));
    f->SetStyle(TFontStyles{});
    f->SetOrientation(0);
    f->SetColor(r.PenColor);
}

} // namespace

// Draws a ruler in one of several forms: type 0 has ticks and numbers, types 1 to 3 have end bars
// and a length label, and from 4 on only the line remains.
void TVelloraVect::DrawRuler(TVLVDrawContext& c) {
    TVLVObjectRecord& r = c.r;
    TVLCanvas& cv = *c.cv;
    if (r.X1 == r.X2 && r.Y1 == r.Y2) return;
    cv.Pen()->SetMode(pmCopy);
    cv.Pen()->SetWidth(static_cast<float>(r.PenWidth));
    cv.Pen()->SetStyle(psSolid);
    cv.Pen()->SetColor(r.PenColor);
    cv.Brush()->SetStyle(bsClear);

    double ux = 1, uy = 1;
    UnitSizes(r.RulerUnit, ux, uy);
    // The length in units comes from object coordinates, so zooming does not change it. Each axis
    // is scaled before the root is taken, because the unit size may differ between x and y. D
    // below is the length in target pixels and serves only the layout.
    const double lx = std::abs(double(r.X2 - r.X1)) * ux, ly = std::abs(double(r.Y2 - r.Y1)) * uy;
    const double l = std::sqrt(lx * lx + ly * ly);
    std::u16string label = RulerLabel(r);

    const double ddx = c.x2 - c.x1, ddy = c.y2 - c.y1;
    const double D = std::sqrt(ddx * ddx + ddy * ddy);
    const int fontHeight = r.Font ? std::abs(r.Font->Height) : 11;
    int size;
    if (r.RulerType == 0) {
        size = std::max(3, Trunc(fontHeight * c.zy));
    } else {
        size = Trunc(fontHeight * c.zy);
        if (OnPresentMeasure) OnPresentMeasure(this, label, l, vlvtLENGTH);
        // A label that would be smaller than 8 is fitted to the line instead: sizes 8 down to 2
        // are tried and the first whose width is at most D is taken. If none fits, 2 remains.
        if (size < 8) {
            int chosen = 2;
            for (int s = 8; s >= 2; --s) {
                SetMeasureFont(cv, r, s);
                if (cv.TextWidth(label) <= D) {
                    chosen = s;
                    break;
                }
            }
            size = chosen;
        }
    }
    SetMeasureFont(cv, r, size);
    cv.DrawLine(c.x1, c.y1, c.x2, c.y2);

    if (r.RulerType == 0) {
        // Tick direction, perpendicular to the line.
        double beta;
        const bool fallsRight = (c.x1 < c.x2) == (c.y1 < c.y2);
        if (c.y1 == c.y2) {
            beta = 270;
        } else if (c.x1 == c.x2) {
            beta = c.y1 < c.y2 ? 0 : 180;
        } else {
            const double alpha = std::acos(std::abs(ddx) / D) * 180 / std::numbers::pi;
            // The angle is perpendicular to the line in coordinates with y downwards. From (0, 0)
            // to (100, 100), alpha is 45 and beta 315, the direction (0.7, -0.7), which is square
            // to (1, 1).
            beta = fallsRight ? 270 + alpha : 270 - alpha;
        }
        const double cb = std::cos(beta * std::numbers::pi / 180),
                     sb = std::sin(beta * std::numbers::pi / 180);
        const double stepDenX = ux * 10 / c.zx, stepDenY = uy * 10 / c.zy;
        if (stepDenX == 0 || stepDenY == 0 || !std::isfinite(stepDenX) || !std::isfinite(stepDenY))
            return;
        // Pixels per tenth of a unit along each axis. If one pixel is 0.01 unit at 100 percent,
        // the divisor is 0.1 and the step 10 pixels, so a numbered tick comes every 100 pixels.
        const double sx = 1 / stepDenX, sy = 1 / stepDenY;
        const double dx = D > 0 ? ddx / D : 0, dy = D > 0 ? ddy / D : 0;
        // A tick every tenth of a unit; when they would lie closer than one
        // pixel (tiny units, a damaged unit scale) the ruler stays a plain
        // line, so no paint can be made to walk millions of ticks.
        const double stepLen = std::sqrt(sx * dx * sx * dx + sy * dy * sy * dy);
        // The comparison is negated on purpose: a step that is not a number fails it too and ends
        // the drawing here.
        if (!(stepLen >= 1.0) || !std::isfinite(stepLen)) return;
        const TRect span = Ordered(TRect{c.x1, c.y1, c.x2, c.y2});
        double Sx = 0, Sy = 0;
        // The loop ends when the offset reaches the length D. As each step is at least a pixel
        // long, the number of turns is limited by the length of the line. Every tenth tick is
        // longest and numbered, the fifth between them is of middle length.
        for (int i = 0;; ++i) {
            const double ox = Sx * dx, oy = Sy * dy;
            const int T =
                i % 10 == 0 ? Trunc(12 * c.zy) : (i % 5 == 0 ? Trunc(8 * c.zy) : Trunc(6 * c.zy));
            const int fx = VLOffsetDrawCoordinate(c.x1, ox), fy = VLOffsetDrawCoordinate(c.y1, oy);
            // Rounding and the last step can carry a tick past the end of the line; such ticks are
            // left out.
            if (fx >= span.Left && fx <= span.Right && fy >= span.Top && fy <= span.Bottom) {
                TPoint S{VLOffsetDrawCoordinate(c.x1, T * cb + ox), VLOffsetDrawCoordinate(c.y1, T * sb + oy)};
                TPoint E{VLOffsetDrawCoordinate(c.x1, -T * cb + ox), VLOffsetDrawCoordinate(c.y1, -T * sb + oy)};
                cv.DrawLine(S.X, S.Y, E.X, E.Y);
                VLVAddBounds(r, S.X, S.Y);
                VLVAddBounds(r, E.X, E.Y);
                if (i % 10 == 0) {
                    std::u16string num = AnsiToWide(std::to_string(i / 10));
                    TSize ext = cv.TextExtent(num);
                    const double Wd = 2.0 * ext.cy + 1;
                    const int J = ext.cx / 2;
                    int X, Y;
                    if (fallsRight) {
                        X = Trunc(S.X + Wd * cb - 2 * J * cb + J * sb);
                        Y = Trunc(S.Y + Wd * sb - J * cb) + 20;
                    } else {
                        X = Trunc(S.X + Wd * cb + J * sb);
                        Y = Trunc(S.Y + Wd * sb + J * cb) + 20;
                    }
                    cv.TextOut(X, Y, WideToAnsi(num));
                    VLVAddBounds(r, X - 15, Y - 15);
                    VLVAddBounds(r, X + 15, Y + 15);
                }
            }
            if (!(Trunc(std::sqrt(ox * ox + oy * oy)) < D)) break;
            Sx += sx;
            Sy += sy;
        }
        return;
    }
    if (r.RulerType >= 4) return;

    // Bars across both ends.
    const double px = D > 0 ? -ddy / D : 0, py = D > 0 ? ddx / D : 0;
    // Half a bar, 9 pixels at 100 percent, square to the line: on a horizontal ruler bx is 0 and
    // by is 9, so the bar is 18 pixels high.
    const int bx = Trunc(9 * c.zx * px), by = Trunc(9 * c.zy * py);
    cv.DrawLine(c.x1 - bx, c.y1 - by, c.x1 + bx, c.y1 + by);
    cv.DrawLine(c.x2 - bx, c.y2 - by, c.x2 + bx, c.y2 + by);
    VLVAddBounds(r, c.x1 - bx, c.y1 - by);
    VLVAddBounds(r, c.x1 + bx, c.y1 + by);
    VLVAddBounds(r, c.x2 - bx, c.y2 - by);
    VLVAddBounds(r, c.x2 + bx, c.y2 + by);

    // The label along the line, turned upright when it would read upside down.
    double dir = std::atan2(-ddy, ddx) * 180 / std::numbers::pi; // counter-clockwise
    if (dir < 0) dir += 360;
    bool turned = false;
    // Directions pointing to the left are turned by half a circle: 200 degrees becomes 20. Exactly
    // 90 and 270 are left alone.
    if (UprightRulerLabels && dir > 90 && dir < 270) {
        dir -= 180;
        turned = true;
    }
    if (r.RulerType == 1) label = u" " + label;
    if (r.RulerType == 3) label = label + u" ";
    // The font takes its rotation in tenths of a degree, so 45 degrees become 450.
    if (TFont* f = cv.Font()) f->SetOrientation(Round(dir * 10));
    const int tw = cv.TextExtent(label).cx;
    const int th = cv.TextExtent(label).cy;
    const double ex = D > 0 ? ddx / D : 1, ey = D > 0 ? ddy / D : 0;
    double along; // distance from the first point where the text starts
    double sgn = 1;
    switch (r.RulerType) {
    case 1:
        // The starting distance has to allow for a turned text, which runs back towards the first
        // point. With D = 100 and tw = 30 a centred label starts at 35, or at 65 when turned, and
        // covers 35 to 65 both times. With turning in use, type 1 keeps the label at the left end
        // and type 3 at the right.
        along = turned ? D : 0;
        sgn = turned ? -1 : 1;
        break;
    case 2:
        along = turned ? (D + tw) / 2.0 : (D - tw) / 2.0;
        break;
    default:
        along = turned ? tw : D - tw;
        break;
    }
    (void)sgn;
    const int X = VLOffsetDrawCoordinate(c.x1, ex * along), Y = VLOffsetDrawCoordinate(c.y1, ey * along);
    cv.TextOut(X, Y, WideToAnsi(label));
    const double rad = dir * std::numbers::pi / 180;
    // The corner of the rotated text opposite its starting point. At 0 degrees this is simply (X +
    // tw, Y + th). Both corners join the bounds with a margin of 15 pixels.
    const int fx = VLOffsetDrawCoordinate(X, tw * std::cos(rad) + th * std::sin(rad));
    const int fy = VLOffsetDrawCoordinate(Y, -tw * std::sin(rad) + th * std::cos(rad));
    VLVAddBounds(r, X - 15, Y - 15);
    VLVAddBounds(r, X + 15, Y + 15);
    VLVAddBounds(r, fx - 15, fy - 15);
    VLVAddBounds(r, fx + 15, fy + 15);
    // The rotation is undone, because OnAfterDrawObject receives the same canvas.
    if (TFont* f = cv.Font()) f->SetOrientation(0);
}

// --- angles ---

void TVelloraVect::DrawAngle(TVLVDrawContext& c) {
    TVLVObjectRecord& r = c.r;
    TVLCanvas& cv = *c.cv;
    cv.Pen()->SetMode(pmCopy);
    cv.Pen()->SetWidth(static_cast<float>(r.PenWidth));
    cv.Pen()->SetStyle(psSolid);
    cv.Pen()->SetColor(r.PenColor);
    cv.Brush()->SetStyle(bsClear);
    const int fontHeight = r.Font ? std::abs(r.Font->Height) : 11;
    SetMeasureFont(cv, r, std::max(3, Trunc(fontHeight * c.zy)));

    const TPoint* A = r.AnglePoints;
    if (A[0].X == VLV_POINT_NOT_SET) return;
    TPoint P[3];
    int placed = 0;
    // Points are placed in order, so the first one not set ends the list. With two points only the
    // first arm is drawn, and the label and arc wait for the third.
    for (int i = 0; i < 3; ++i) {
        if (A[i].X == VLV_POINT_NOT_SET) break;
        P[i] = TPoint{MapX(r, A[i].X, c.k, c.M), MapY(r, A[i].Y, c.k, c.M)};
        placed = i + 1;
    }
    if (placed >= 2) cv.Polyline(P, placed - 1);
    for (int i = 0; i < placed; ++i) VLVAddBounds(r, P[i].X, P[i].Y);
    if (placed < 3) return;

    // Measured from the object's own points and not from the mapped ones, so rounding at a low
    // zoom does not change the number.
    double angle = AngleDegrees(A);
    bool complement = false;
    // Shows the inner angle instead of a reflex one: 270 becomes 90. The flag is needed later,
    // since the arc must then run from the third point to the first to stay on the same side as
    // the number.
    if (AngleComplementAbove180 && angle >= 180) {
        angle = 360 - angle;
        complement = true;
    }
    std::u16string label = FormatMeasure(angle) + u"\u00B0";
    cv.TextOut(P[1].X, P[1].Y, WideToAnsi(label));
    TSize ext = cv.TextExtent(label);
    VLVAddBounds(r, P[1].X + ext.cx, P[1].Y + ext.cy);

    // The arc's radius is a quarter of the shorter arm on the screen. Very short arms give 0 and
    // no arc.
    const int rho =
        std::min(Trunc(std::hypot(double(P[2].X - P[1].X), double(P[2].Y - P[1].Y))) / 4,
                 Trunc(std::hypot(double(P[0].X - P[1].X), double(P[0].Y - P[1].Y))) / 4);
    if (rho > 0) {
        // The arc may run round the far side of the vertex, outside the
        // points' rectangle: its box joins the bounds, so a merge of the
        // composited route never cuts it.
        VLVAddBounds(r, P[1].X - rho, P[1].Y - rho);
        VLVAddBounds(r, P[1].X + rho, P[1].Y + rho);
        if (complement)
            cv.Arc(P[1].X - rho, P[1].Y - rho, P[1].X + rho, P[1].Y + rho, P[2].X, P[2].Y, P[0].X,
                   P[0].Y);
        else
            cv.Arc(P[1].X - rho, P[1].Y - rho, P[1].X + rho, P[1].Y + rho, P[0].X, P[0].Y, P[2].X,
                   P[2].Y);
    }
}

// Angle at the middle point A[1], from the law of cosines, which by itself only reaches 180. The
// sign of the cross product d decides on which side the third point lies and extends the result to
// 360. For (10, 0), (0, 0), (0, 10) theta is 90, d is -100 and the result is 270.
double TVelloraVect::AngleDegrees(const TPoint A[3]) {
    auto dist = [](TPoint a, TPoint b) {
        double d = std::hypot(double(a.X - b.X), double(a.Y - b.Y));
        // Coinciding points count as distance 1, so the division below never has a zero divisor.
        return d == 0 ? 1.0 : d;
    };
    const double a = dist(A[1], A[2]), b = dist(A[0], A[1]), cc = dist(A[0], A[2]);
    // Rounding can push the quotient slightly past 1 or -1, where acos would return no number.
    const double cosv = Clamp((a * a + b * b - cc * cc) / (2 * a * b), -1.0, 1.0);
    const double theta = std::acos(cosv) * 180 / std::numbers::pi;
    const int64_t d =
        int64_t(A[1].X - A[0].X) * (A[2].Y - A[0].Y) - int64_t(A[1].Y - A[0].Y) * (A[2].X - A[0].X);
    const bool opposite = int64_t(A[1].X - A[0].X) * (A[2].X - A[0].X) < 0 ||
                          int64_t(A[1].Y - A[0].Y) * (A[2].Y - A[0].Y) < 0;
    return (d < 0 || (d == 0 && opposite)) ? 360 - theta : theta;
}

std::u16string TVelloraVect::RulerLabel(const TVLVObjectRecord& r) const {
    double ux = 1, uy = 1;
    UnitSizes(r.RulerUnit, ux, uy);
    const double lx = std::abs(double(r.X2 - r.X1)) * ux, ly = std::abs(double(r.Y2 - r.Y1)) * uy;
    // A unit number beyond the last known one uses the first name, which keeps the index inside
    // the table.
    const int ui = r.RulerUnit <= vluMILES ? r.RulerUnit : 0;
    return FormatMeasure(std::sqrt(lx * lx + ly * ly)) + u" " +
           AnsiToWide(VLSettings().UnitName[ui]);
}

// --- bounds and permanent drawing ---

TRect TVelloraVect::ObjectBounds(TVLVObjectRecord& r) {
    // The bounds are in object coordinates at 100 percent. Text kinds are run through their
    // drawing routines on a canvas that only measures, and the result can enlarge the object's own
    // box but not shrink it.
    TRect b = Ordered(TRect{r.X1, r.Y1, r.X2, r.Y2});
    if (r.Kind == vlkText || r.Kind == vlkMemo || r.Kind == vlkLineLabel) {
        TVLEmptyCanvas cv;
        TRect m = kEmptyBounds;
        if (r.Kind == vlkLineLabel)
            DrawLineLabel(r, &cv, r.X1, r.Y1, r.X2, r.Y2, 1, 1, true, m);
        else
            DrawTextObject(r, -1, &cv, r.X1, r.Y1, r.X2, r.Y2, 1, 1, false, true, &m);
        if (m.Left <= m.Right && m.Top <= m.Bottom)
            b = TRect{std::min(b.Left, m.Left), std::min(b.Top, m.Top), std::max(b.Right, m.Right),
                      std::max(b.Bottom, m.Bottom)};
    }
    return b;
}

// Draws objects permanently into the picture, or into the bitmap of their layer. The objects
// themselves stay in the list. Which may name one object, all of them or the selection.
void TVelloraVect::CopyObjectsToImage(int32_t Which, bool Antialias, bool AdaptPixelFormat) {
    std::vector<int32_t> which;
    if (Which == VLV_ALL_OBJECTS)
        which = objectList_;
    else if (Which == VLV_SELECTED_OBJECTS)
        which = selection_;
    else {
        int32_t h = ResolveHandle(Which);
        if (h >= 0) which.push_back(h);
    }
    auto drawInto = [&](TVLBitmap* bmp, int layer, int32_t h) {
        if (!bmp) return;
        // The route is chosen by these two members, so they are set for this one drawing and put
        // back: quality follows Antialias, and fast drawing is off so that shadows, blending and
        // highlighters are kept in the image.
        const bool savedSS = SupersampleObjects, savedFast = fastDraw_;
        SupersampleObjects = Antialias;
        fastDraw_ = false;
        if (AdaptPixelFormat && bmp->PixelFormat() != vl24RGB) bmp->SetPixelFormat(vl24RGB);
        // An empty bitmap gets just enough room for all objects. The extent's Right and Bottom are
        // included pixels, hence the + 1.
        if (bmp->Width() == 0 || bmp->Height() == 0) {
            TRect e = ObjectsExtent();
            bmp->Allocate(e.Right + 1, e.Bottom + 1,
                          bmp->PixelFormat() == vlNone ? vl24RGB : bmp->PixelFormat());
        }
        // Drawing to the image means object coordinates without zoom or culling, so parts outside
        // the current view are drawn as well.
        DrawObjects(true, bmp, true, layer, h, Antialias);
        SupersampleObjects = savedSS;
        fastDraw_ = savedFast;
    };
    for (int32_t h : which) {
        // The list is a copy, and drawing an earlier object may have run a handler that removed
        // this one.
        if (!IsLiveHandle(h)) continue;
        if (objectsInLayers_) {
            // Each object is offered to every layer; DrawObject refuses those whose index is not
            // the object's own.
            for (int i = 0; i < LayerCount(); ++i) drawInto(Layer(i)->Bitmap(), i, h);
        } else {
            drawInto(VLBitmap(), -1, h);
        }
    }
    RepaintObjects();
    ImageChanged();
}
