// Scaled drawing: the request clipping of RenderToBitmapFull, the filtered
// path (resample the visible rectangle, then draw it 1:1), the fast 1:1 copy
// and the nearest-neighbour loops per source format.
#include "bitmap/vlscaled.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bitmap/vlmask.h"
#include "bitmap/vlresample.h"
#include "bitmap/vlscaled_fast.h"
#include "common/settings.h"
#include "common/vl_math.h"

int VLContrastFactor(int contrast) {
    if (contrast >= 0) return Trunc((1.0 + contrast / 10.0) * 65536.0);
    // Negated as a double: -INT_MIN does not fit an int (a stream may hold it).
    return Trunc((1.0 - std::sqrt(-static_cast<double>(contrast)) / 10.0) * 65536.0);
}

namespace {

// Restores a bitmap's access mode when the drawing ends, also on errors.
struct TAccessGuard {
    TVLBitmap* bmp;
    TVLAccess saved;
    TAccessGuard(TVLBitmap* b, TVLAccess mode) : bmp(b), saved(b->AccessMode()) {
        bmp->SetAccessMode(mode);
    }
    ~TAccessGuard() { bmp->SetAccessMode(saved); }
};

inline int RangeByte(double v, double m, double M, double span) {
    const double c = std::min(std::max(v, m), M);
    return ClampByte(Trunc((c - m) / span * 255.0));
}

// The adjustments of colour loops on one pixel: offsets and contrast, then
// the display range (on `raw` samples when given), then the blend operation.
inline void AdjustColour(const TVLRenderLoopArgs& a, TRGB& c) {
    const int k = a.ContrastK;
    auto ch = [&](uint8_t v, int off) {
        // 64-bit throughout: offsets and the factor come from streams too.
        const int64_t d = (static_cast<int64_t>(k) * (int64_t(v) + off - 128)) / 65536 + 128;
        return ClampByte(static_cast<int>(std::clamp<int64_t>(d, -1, 256)));
    };
    c.r = ch(c.r, a.Offset[0]);
    c.g = ch(c.g, a.Offset[1]);
    c.b = ch(c.b, a.Offset[2]);
    if (a.Range) {
        const double m = Trunc(a.RangeMin), M = Trunc(a.RangeMax), span = a.RangeMax - a.RangeMin;
        c.r = static_cast<uint8_t>(RangeByte(c.r, m, M, span));
        c.g = static_cast<uint8_t>(RangeByte(c.g, m, M, span));
        c.b = static_cast<uint8_t>(RangeByte(c.b, m, M, span));
    }
}

inline bool InMask(const TVLRenderLoopArgs& a, int sx, int sy) {
    return a.Mask == nullptr || a.Mask->GetPixel(sx, sy) != 0;
}

// Writes colour c into destination pixel d: the blend operation (when set),
// then either a plain store or the weighted step toward it.
template <bool Blended>
inline void Put(const TVLRenderLoopArgs& a, uint8_t* d, TRGB c, int y, int weight) {
    TRGB& dp = *reinterpret_cast<TRGB*>(d);
    if (a.Operation != vlboNormal) {
        TRGB t = dp;
        VLBlendPixel(a.Operation, c, t, y);
        c = t;
    }
    if constexpr (!Blended) {
        dp = c;
    } else {
        // floor(J * (c - d) / 256): an arithmetic shift floors negatives.
        dp.b = static_cast<uint8_t>(dp.b + ((weight * (c.b - dp.b)) >> 8));
        dp.g = static_cast<uint8_t>(dp.g + ((weight * (c.g - dp.g)) >> 8));
        dp.r = static_cast<uint8_t>(dp.r + ((weight * (c.r - dp.r)) >> 8));
    }
}

// The shared walk of every loop. Fetch(rowPtr, sx, sy, mask-inside) gives the
// colour of a source pixel; RowCopyAllowed marks the formats that may copy the
// previous destination row.
template <bool Blended, bool RowCopyAllowed, typename RowFn, typename Fetch>
void Walk(TVLRenderLoopArgs& a, TVLBitmap* /*src*/, RowFn rowOf, Fetch fetch) {
    int prevSrcRow = -1;
    const double opacity = a.Opacity;
    for (int y = a.FirstRow; y <= a.LastRow; ++y) {
        const int sy = a.RowMap[y - a.YDst];
        uint8_t* d = a.Rows[y];
        if constexpr (RowCopyAllowed) {
            if (a.RowCopy && y > a.FirstRow && sy == prevSrcRow) {
                std::memcpy(d, a.Rows[y - 1], static_cast<size_t>(a.DestRowLen));
                continue;
            }
        }
        prevSrcRow = sy;
        const uint8_t* alphaRow = nullptr;
        if constexpr (Blended) {
            if (a.Alpha != nullptr) alphaRow = a.Alpha->ScanLine(sy);
        }
        const uint8_t* s = rowOf(sy);
        for (int x = a.FirstCol; x <= a.LastCol; ++x) {
            const int sx = a.ColumnMap[x - a.XDst];
            const TRGB c = fetch(s, sx, sy);
            int weight = 256;
            if constexpr (Blended) {
                const int alpha = alphaRow != nullptr ? alphaRow[sx] : 255;
                // Out-of-range opacity or transparency is limited, so the
                // step never overshoots the byte range.
                weight = Clamp(Trunc(opacity * std::min(a.Transparency, alpha)), 0, 255);
            }
            Put<Blended>(a, d + static_cast<size_t>(x) * 3, c, y, weight);
        }
    }
}

// The rows of a loop that works a whole row at a time: a row whose source
// row repeats the previous one is copied from the row above when RowCopy is
// set, as in Walk; row(y, sy, d) draws the others.
template <typename RowFn>
void EachRow(TVLRenderLoopArgs& a, RowFn row) {
    int prevSrcRow = -1;
    for (int y = a.FirstRow; y <= a.LastRow; ++y) {
        const int sy = a.RowMap[y - a.YDst];
        uint8_t* d = a.Rows[y];
        if (a.RowCopy && y > a.FirstRow && sy == prevSrcRow) {
            std::memcpy(d, a.Rows[y - 1], static_cast<size_t>(a.DestRowLen));
            continue;
        }
        prevSrcRow = sy;
        row(y, sy, d);
    }
}

// Opaque 24-bit rows without any adjustment: the common zoom path.
void Plain24(TVLRenderLoopArgs& a, TVLBitmap* src) {
    const int* map = a.ColumnMap - a.XDst;
    const int w = src->Width(), n = a.LastCol - a.FirstCol + 1;
    EachRow(a, [&](int, int sy, uint8_t* d) {
        VLGatherRow24Fast(src->ScanLine(sy), w, map + a.FirstCol,
                          d + static_cast<size_t>(a.FirstCol) * 3, n);
    });
}

// Blended 24-bit and 32-bit drawing at 1:1 (each destination row takes one
// run of consecutive source columns) with no operation, adjustment or mask:
// the rows of Walk<true, true>, one vector row per destination row. The weight
// of each alpha value is computed once with the reference expression.
// Returns false, drawing nothing, where the columns are not one run.
bool BlendedOneToOne(TVLRenderLoopArgs& a, TVLBitmap* src, int bytesPerPixel) {
    const int* map = a.ColumnMap - a.XDst;
    const int sx0 = map[a.FirstCol];
    for (int x = a.FirstCol + 1; x <= a.LastCol; ++x)
        if (map[x] != sx0 + (x - a.FirstCol)) return false;
    uint8_t weights[256];
    for (int v = 0; v < 256; ++v)
        weights[v] =
            static_cast<uint8_t>(Clamp(Trunc(a.Opacity * std::min(a.Transparency, v)), 0, 255));
    const int n = a.LastCol - a.FirstCol + 1;
    EachRow(a, [&](int, int sy, uint8_t* d) {
        const uint8_t* alphaRow = a.Alpha != nullptr ? a.Alpha->ScanLine(sy) + sx0 : nullptr;
        const uint8_t* s = src->ScanLine(sy) + static_cast<size_t>(sx0) * bytesPerPixel;
        VLBlendRow24Fast(s, bytesPerPixel, alphaRow, d + static_cast<size_t>(a.FirstCol) * 3, n,
                         weights);
    });
    return true;
}

// Blended 24-bit and 32-bit drawing through any column table, with no
// operation, adjustment or mask: each row's source pixels and alphas are
// first picked through the table into a run, which the 1:1 vector row then
// blends, with the weights of Walk<true, true> (see BlendedOneToOne).
void BlendedScaled(TVLRenderLoopArgs& a, TVLBitmap* src, int bytesPerPixel) {
    const int n = a.LastCol - a.FirstCol + 1;
    const int* cols = a.ColumnMap - a.XDst + a.FirstCol;
    uint8_t weights[256];
    for (int v = 0; v < 256; ++v)
        weights[v] =
            static_cast<uint8_t>(Clamp(Trunc(a.Opacity * std::min(a.Transparency, v)), 0, 255));
    std::vector<uint8_t> picked(static_cast<size_t>(n) * 3), alphas(a.Alpha ? size_t(n) : 0);
    const int w = src->Width();
    EachRow(a, [&](int, int sy, uint8_t* d) {
        const uint8_t* alphaRow = nullptr;
        if (a.Alpha != nullptr) {
            const uint8_t* ar = a.Alpha->ScanLine(sy);
            for (int i = 0; i < n; ++i) alphas[size_t(i)] = ar[cols[i]];
            alphaRow = alphas.data();
        }
        const uint8_t* s = src->ScanLine(sy);
        if (bytesPerPixel == 3) {
            VLGatherRow24Fast(s, w, cols, picked.data(), n);
        } else {
            for (int i = 0; i < n; ++i)
                std::memcpy(&picked[size_t(i) * 3], s + static_cast<size_t>(cols[i]) * 4, 3);
        }
        VLBlendRow24Fast(picked.data(), 3, alphaRow, d + static_cast<size_t>(a.FirstCol) * 3, n,
                         weights);
    });
}

template <bool Blended>
void Loop24(TVLRenderLoopArgs& a, TVLBitmap* src, int bytesPerPixel) {
    auto rowOf = [src](int sy) { return static_cast<const uint8_t*>(src->ScanLine(sy)); };
    if (!a.Adjust && a.Mask == nullptr) {
        Walk<Blended, true>(a, src, rowOf, [bytesPerPixel](const uint8_t* s, int sx, int) {
            const uint8_t* p = s + static_cast<size_t>(sx) * bytesPerPixel;
            return TRGB{p[0], p[1], p[2]};
        });
        return;
    }
    const TVLRenderLoopArgs& ca = a;
    Walk<Blended, true>(a, src, rowOf, [&ca, bytesPerPixel](const uint8_t* s, int sx, int sy) {
        const uint8_t* p = s + static_cast<size_t>(sx) * bytesPerPixel;
        TRGB c{p[0], p[1], p[2]};
        if (InMask(ca, sx, sy)) AdjustColour(ca, c);
        return c;
    });
}

template <bool Blended>
void Loop48(TVLRenderLoopArgs& a, TVLBitmap* src) {
    auto rowOf = [src](int sy) { return static_cast<const uint8_t*>(src->ScanLine(sy)); };
    const TVLRenderLoopArgs& ca = a;
    Walk<Blended, false>(a, src, rowOf, [&ca](const uint8_t* s, int sx, int sy) {
        TRGB48 w;
        std::memcpy(&w, s + static_cast<size_t>(sx) * 6, 6);
        TRGB c{static_cast<uint8_t>(w.b >> 8), static_cast<uint8_t>(w.g >> 8),
               static_cast<uint8_t>(w.r >> 8)};
        if (!ca.Adjust || !InMask(ca, sx, sy)) return c;
        if (ca.Range) {
            // The range is in 16-bit sample units: apply it to the raw words
            // after the 8-bit contrast of the high bytes.
            TVLRenderLoopArgs noRange = ca;
            noRange.Range = false;
            AdjustColour(noRange, c);
            const double m = Trunc(ca.RangeMin), M = Trunc(ca.RangeMax);
            const double span = ca.RangeMax - ca.RangeMin;
            c.r = static_cast<uint8_t>(RangeByte((c.r << 8) | (w.r & 0xFF), m, M, span));
            c.g = static_cast<uint8_t>(RangeByte((c.g << 8) | (w.g & 0xFF), m, M, span));
            c.b = static_cast<uint8_t>(RangeByte((c.b << 8) | (w.b & 0xFF), m, M, span));
        } else {
            AdjustColour(ca, c);
        }
        return c;
    });
}

template <bool Blended>
void Loop1g(TVLRenderLoopArgs& a, TVLBitmap* src) {
    auto rowOf = [src](int sy) { return static_cast<const uint8_t*>(src->ScanLine(sy)); };
    Walk<Blended, true>(a, src, rowOf, [](const uint8_t* s, int sx, int) {
        const uint8_t v = (s[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0;
        return TRGB{v, v, v};
    });
}

// Gray formats: the display range on the raw value, then gray to colour.
template <bool Blended, typename Sample>
void LoopGray(TVLRenderLoopArgs& a, TVLBitmap* src) {
    auto rowOf = [src](int sy) { return static_cast<const uint8_t*>(src->ScanLine(sy)); };
    const TVLRenderLoopArgs& ca = a;
    const bool isFloat = std::is_same_v<Sample, float>;
    const double m = isFloat ? ca.RangeMin : Trunc(ca.RangeMin);
    const double M = isFloat ? ca.RangeMax : Trunc(ca.RangeMax);
    const double span = ca.RangeMax - ca.RangeMin;
    Walk<Blended, false>(a, src, rowOf, [&, m, M, span](const uint8_t* s, int sx, int sy) {
        Sample v;
        std::memcpy(&v, s + static_cast<size_t>(sx) * sizeof(Sample), sizeof(Sample));
        uint8_t g;
        if (ca.Range && InMask(ca, sx, sy)) {
            g = static_cast<uint8_t>(RangeByte(static_cast<double>(v), m, M, span));
        } else if constexpr (std::is_same_v<Sample, uint8_t>) {
            g = v;
        } else if constexpr (std::is_same_v<Sample, uint16_t>) {
            g = static_cast<uint8_t>(v >> 8);
        } else {
            g = ClampByte(Trunc(static_cast<double>(v) * 255.0));
        }
        return TRGB{g, g, g};
    });
}

template <bool Blended>
void Loop8p(TVLRenderLoopArgs& a, TVLBitmap* src) {
    TRGB pal[256] = {};
    const uint8_t* pb = src->PaletteBuffer();
    const int used = std::min(256, src->PaletteUsed());
    for (int i = 0; pb != nullptr && i < used; ++i)
        pal[i] = TRGB{pb[3 * i], pb[3 * i + 1], pb[3 * i + 2]};
    auto rowOf = [src](int sy) { return static_cast<const uint8_t*>(src->ScanLine(sy)); };
    Walk<Blended, false>(a, src, rowOf,
                         [&pal](const uint8_t* s, int sx, int) { return pal[s[sx]]; });
}

// CMYK and CIELab go through the bitmap's own colour rules one pixel at a
// time; PixelRGB fetches rows itself, so no row pointer is held.
template <bool Blended>
void LoopByPixel(TVLRenderLoopArgs& a, TVLBitmap* src) {
    auto rowOf = [](int) { return static_cast<const uint8_t*>(nullptr); };
    Walk<Blended, false>(a, src, rowOf,
                         [src](const uint8_t*, int sx, int sy) { return src->PixelRGB(sx, sy); });
}

// Virtual bitmaps: one computed span per row covering every mapped column.
template <bool Blended>
void LoopVirtual(TVLRenderLoopArgs& a, TVLBitmap* src) {
    int lo = src->Width(), hi = -1;
    for (int x = a.FirstCol; x <= a.LastCol; ++x) {
        lo = std::min(lo, a.ColumnMap[x - a.XDst]);
        hi = std::max(hi, a.ColumnMap[x - a.XDst]);
    }
    if (hi < lo) return;
    const bool gray = src->PixelFormat() == vl8g;
    const int bpp = gray ? 1 : 3;
    auto rowOf = [src, lo, hi](int sy) {
        return static_cast<const uint8_t*>(src->PixelAddress(sy, lo, hi - lo + 1));
    };
    const TVLRenderLoopArgs& ca = a;
    Walk<Blended, false>(a, src, rowOf, [&ca, lo, bpp, gray](const uint8_t* s, int sx, int sy) {
        const uint8_t* p = s + static_cast<size_t>(sx - lo) * bpp;
        TRGB c = gray ? TRGB{p[0], p[0], p[0]} : TRGB{p[0], p[1], p[2]};
        if (ca.Adjust && InMask(ca, sx, sy)) AdjustColour(ca, c);
        return c;
    });
}

} // namespace

// ---------------------------------------------------------------------------
// The per-format slots
// ---------------------------------------------------------------------------

void TVLBitmap::RenderOpaque24RGB(TVLRenderLoopArgs& a) {
    if (!VLFastPathsDisabled() && !a.Adjust && a.Mask == nullptr && a.Operation == vlboNormal)
        Plain24(a, this);
    else
        Loop24<false>(a, this, 3);
}
void TVLBitmap::RenderBlended24RGB(TVLRenderLoopArgs& a) {
    if (!VLFastPathsDisabled() && !a.Adjust && a.Mask == nullptr && a.Operation == vlboNormal) {
        if (!BlendedOneToOne(a, this, 3)) BlendedScaled(a, this, 3);
        return;
    }
    Loop24<true>(a, this, 3);
}
void TVLBitmap::RenderOpaque32RGB(TVLRenderLoopArgs& a) {
    Loop24<false>(a, this, 4);
}
void TVLBitmap::RenderBlended32RGB(TVLRenderLoopArgs& a) {
    if (!VLFastPathsDisabled() && !a.Adjust && a.Mask == nullptr && a.Operation == vlboNormal) {
        if (!BlendedOneToOne(a, this, 4)) BlendedScaled(a, this, 4);
        return;
    }
    Loop24<true>(a, this, 4);
}
void TVLBitmap::RenderOpaque1g(TVLRenderLoopArgs& a) {
    Loop1g<false>(a, this);
}
void TVLBitmap::RenderBlended1g(TVLRenderLoopArgs& a) {
    Loop1g<true>(a, this);
}
void TVLBitmap::RenderOpaque8g(TVLRenderLoopArgs& a) {
    LoopGray<false, uint8_t>(a, this);
}
void TVLBitmap::RenderBlended8g(TVLRenderLoopArgs& a) {
    LoopGray<true, uint8_t>(a, this);
}
void TVLBitmap::RenderOpaque8p(TVLRenderLoopArgs& a) {
    Loop8p<false>(a, this);
}
void TVLBitmap::RenderBlended8p(TVLRenderLoopArgs& a) {
    Loop8p<true>(a, this);
}
void TVLBitmap::RenderOpaque16g(TVLRenderLoopArgs& a) {
    LoopGray<false, uint16_t>(a, this);
}
void TVLBitmap::RenderBlended16g(TVLRenderLoopArgs& a) {
    LoopGray<true, uint16_t>(a, this);
}
void TVLBitmap::RenderOpaque32f(TVLRenderLoopArgs& a) {
    LoopGray<false, float>(a, this);
}
void TVLBitmap::RenderBlended32f(TVLRenderLoopArgs& a) {
    LoopGray<true, float>(a, this);
}
void TVLBitmap::RenderOpaqueCMYK(TVLRenderLoopArgs& a) {
    LoopByPixel<false>(a, this);
}
void TVLBitmap::RenderBlendedCMYK(TVLRenderLoopArgs& a) {
    LoopByPixel<true>(a, this);
}
void TVLBitmap::RenderOpaqueCIELab(TVLRenderLoopArgs& a) {
    LoopByPixel<false>(a, this);
}
void TVLBitmap::RenderBlendedCIELab(TVLRenderLoopArgs& a) {
    LoopByPixel<true>(a, this);
}
void TVLBitmap::RenderOpaqueRGB48(TVLRenderLoopArgs& a) {
    Loop48<false>(a, this);
}
void TVLBitmap::RenderBlendedRGB48(TVLRenderLoopArgs& a) {
    Loop48<true>(a, this);
}
void TVLBitmap::RenderOpaqueVirtual(TVLRenderLoopArgs& a) {
    LoopVirtual<false>(a, this);
}
void TVLBitmap::RenderBlendedVirtual(TVLRenderLoopArgs& a) {
    LoopVirtual<true>(a, this);
}

// ---------------------------------------------------------------------------
// RenderToBitmapFull
// ---------------------------------------------------------------------------

void TVLBitmap::RenderToBitmapFull(TVLBitmap* dest, std::vector<uint8_t*>& rowsCache,
                                   std::vector<int>& columnMap, std::vector<int>& rowMap,
                                   const TRect* clipRect, int xDst, int yDst, int widthDst,
                                   int heightDst, int xSrc, int ySrc, int widthSrc, int heightSrc,
                                   bool enableAlpha, bool rowCopy, int transparency,
                                   TResampleFilter filter, bool freeCaches, TVLBlendOperation op,
                                   double opacity) {
    if (dest == nullptr || dest == this) return;
    TAccessGuard guard(this, TVLAccess{vlaRead});

    // The destination is a 24-bit picture; anything else is not drawn on.
    if (dest->PixelFormat() != vl24RGB || dest->IsEmpty() || IsEmpty()) return;
    if (widthDst <= 0 || heightDst <= 0 || widthSrc <= 0 || heightSrc <= 0) return;
    const int dw = dest->Width(), dh = dest->Height();
    const int sw = Width(), sh = Height();
    if (yDst > dh - 1 || xDst > dw - 1) return;

    const double ry = static_cast<double>(heightSrc) / heightDst;
    const double rx = static_cast<double>(widthSrc) / widthDst;
    if (yDst < 0) {
        const int k = -yDst, s = Round(k * ry);
        heightDst -= k;
        heightSrc -= s;
        ySrc += s;
        yDst = 0;
    }
    if (xDst < 0) {
        const int k = -xDst, s = Round(k * rx);
        widthDst -= k;
        widthSrc -= s;
        xSrc += s;
        xDst = 0;
    }
    if (dh < yDst + heightDst) {
        const int o = yDst + heightDst - dh;
        heightSrc -= Trunc(o * ry);
        heightDst = dh - yDst;
    }
    if (dw < xDst + widthDst) {
        const int o = xDst + widthDst - dw;
        widthSrc -= Trunc(o * rx);
        widthDst = dw - xDst;
    }
    xDst = Clamp(xDst, 0, dw - 1);
    yDst = Clamp(yDst, 0, dh - 1);
    widthDst = Clamp(widthDst, 0, dw);
    heightDst = Clamp(heightDst, 0, dh);
    xSrc = Clamp(xSrc, 0, sw - 1);
    ySrc = Clamp(ySrc, 0, sh - 1);
    widthSrc = Clamp(widthSrc, 0, sw);
    heightSrc = Clamp(heightSrc, 0, sh);
    if (widthDst <= 0 || heightDst <= 0 || widthSrc <= 0 || heightSrc <= 0) return;

    const bool hasAlpha = HasAlphaChannel();
    const bool alphaInUse = enableAlpha && hasAlpha && !AlphaChannel()->Full();

    // Filtered path: resample only the visible source rectangle, then draw
    // the result 1:1.
    if (filter != rfNone && (widthDst != widthSrc || heightDst != heightSrc)) {
        const bool projection = filter == rfProjectBW || filter == rfProjectWB;
        std::unique_ptr<TVLBitmap> result = std::make_unique<TVLBitmap>();
        bool shownFirst = false; // the adjustments are in the result's pixels already
        try {
            if (PixelFormat() == vl1g && widthSrc >= widthDst && !alphaInUse && !projection) {
                result->Allocate(widthDst, heightDst, vl24RGB);
                Reduce1BitArea(this, xSrc, ySrc, widthSrc, heightSrc, result.get());
            } else {
                TVLBitmap part(this, TRect(xSrc, ySrc, xSrc + widthSrc - 1, ySrc + heightSrc - 1));
                if (!(enableAlpha && hasAlpha))
                    part.RemoveAlphaChannel(false);
                else
                    part.AlphaChannel()->SetFull(AlphaChannel()->Full());
                const TVLPixelFormat pf = part.PixelFormat();
                // The display range of float and 48-bit pictures is in their
                // own sample units, which the 8-bit resampled result no longer
                // has: the part is shown through its own loop first (offsets,
                // contrast, range and selection mask as drawn unfiltered), and
                // that is what gets resampled.
                const bool showFirst = (pf == vl32f || pf == vlRGB48) && MaxValue - MinValue != 0;
                if (showFirst) {
                    TVLBitmap shown(widthSrc, heightSrc, vl24RGB);
                    RenderToBitmapEx(&shown, 0, 0, widthSrc, heightSrc, xSrc, ySrc, widthSrc,
                                     heightSrc, false, 255, rfNone, vlboNormal, 1.0);
                    if (part.HasAlphaChannel()) shown.ReplaceAlphaChannel(part.DetachAlphaChannel());
                    result->Allocate(widthDst, heightDst, vl24RGB);
                    ResampleEx(&shown, result.get(), filter);
                } else if (pf == vl1g) {
                    result->Allocate(widthDst, heightDst, projection ? vl1g : vl24RGB);
                    Resample1BitEx(&part, result.get(), filter);
                } else {
                    // Gray and 48-bit parts are resampled in their own format,
                    // where the interpolating filters have their exact paths
                    // (the resampler gives other formats 24 bits).
                    const bool own = pf == vl8g || pf == vl16g || pf == vlRGB48;
                    result->Allocate(widthDst, heightDst, own ? pf : vl24RGB);
                    ResampleEx(&part, result.get(), filter);
                }
                shownFirst = showFirst;
            }
            if (!shownFirst) {
                result->MinValue = MinValue;
                result->MaxValue = MaxValue;
                result->Contrast = Contrast;
                for (int i = 0; i < 4; ++i) result->SetChannelOffset(i, ChannelOffset(i));
            }
        } catch (...) {
            return; // errors while drawing are not the caller's concern
        }
        std::vector<int> noCols, noRows;
        result->RenderToBitmapFull(dest, rowsCache, noCols, noRows, clipRect, xDst, yDst, widthDst,
                                   heightDst, 0, 0, widthDst, heightDst, enableAlpha, rowCopy,
                                   transparency, rfNone, true, op, opacity);
        return;
    }

    // Unfiltered path. Rows of a file-backed destination are kept for the
    // whole call and written back at its end; their addresses are never
    // handed back.
    const bool destPaged = dest->Location() == vlFile;
    if (destPaged || rowsCache.size() != static_cast<size_t>(dh)) {
        rowsCache.assign(static_cast<size_t>(dh), nullptr);
        if (!destPaged)
            for (int y = 0; y < dh; ++y) rowsCache[static_cast<size_t>(y)] = dest->ScanLine(y);
    }

    const int sy16 = Trunc(static_cast<double>(heightSrc) / heightDst * 16384.0);
    const int sx16 = Trunc(static_cast<double>(widthSrc) / widthDst * 16384.0);

    int lastCol = std::min(xDst + widthDst - 1, dw - 1);
    int lastRow = std::min(yDst + heightDst - 1, dh - 1);
    int firstCol = xDst, firstRow = yDst;
    if (clipRect != nullptr) {
        firstCol = std::max(clipRect->Left, xDst);
        lastCol = std::min(clipRect->Right, lastCol);
        firstRow = std::max(clipRect->Top, yDst);
        lastRow = std::min(clipRect->Bottom, lastRow);
    }
    firstCol = std::max(firstCol, 0);
    firstRow = std::max(firstRow, 0);
    lastCol = std::min(lastCol, dw - 1);
    lastRow = std::min(lastRow, dh - 1);
    if (firstCol > lastCol || firstRow > lastRow) {
        if (freeCaches) {
            rowsCache.clear();
        }
        return;
    }

    auto fetchRow = [&](int y) {
        uint8_t*& r = rowsCache[static_cast<size_t>(y)];
        if (r == nullptr) r = dest->ScanLineKeep(y);
        return r;
    };
    auto finish = [&](bool builtMaps) {
        if (destPaged) {
            dest->ReleaseAllRows();
            rowsCache.clear();
        } else if (freeCaches) {
            rowsCache.clear();
        }
        if (freeCaches && builtMaps) {
            columnMap.clear();
            rowMap.clear();
        }
        dest->Changed();
    };

    const bool fastCopy = sx16 == VLScaledOneStep && sy16 == VLScaledOneStep &&
                          PixelFormat() == vl24RGB && !IsVirtual() && transparency >= 255 &&
                          opacity >= 1.0 && !alphaInUse && !HasChannelOffset() && Contrast == 0 &&
                          op == vlboNormal && MinValue == 0 && MaxValue == 0;
    if (fastCopy) {
        // Columns and rows beyond the source are not copied.
        const int c0 = firstCol - xDst + xSrc;
        const int n = std::min(lastCol - firstCol + 1, sw - c0);
        try {
            for (int y = firstRow; y <= lastRow && n > 0; ++y) {
                const int sy = y - yDst + ySrc;
                if (sy >= sh) break;
                std::memcpy(fetchRow(y) + static_cast<size_t>(firstCol) * 3,
                            ScanLine(sy) + static_cast<size_t>(c0) * 3, static_cast<size_t>(n) * 3);
            }
        } catch (...) {
        }
        finish(false);
        return;
    }

    const bool buildCols = columnMap.empty();
    const bool buildRows = rowMap.empty();
    if (buildCols) {
        columnMap.resize(static_cast<size_t>(lastCol - xDst + 1));
        for (int x = xDst; x <= lastCol; ++x)
            columnMap[static_cast<size_t>(x - xDst)] =
                Clamp(Trunc((x - xDst) * rx + xSrc), 0, sw - 1);
    }
    if (buildRows) {
        rowMap.resize(static_cast<size_t>(lastRow - yDst + 1));
        for (int y = yDst; y <= lastRow; ++y)
            rowMap[static_cast<size_t>(y - yDst)] = Clamp(Trunc((y - yDst) * ry + ySrc), 0, sh - 1);
    }
    // Caller tables may be shorter than the area or point outside the
    // source: the columns and rows from there on are not drawn.
    lastCol = std::min(lastCol, xDst + static_cast<int>(columnMap.size()) - 1);
    lastRow = std::min(lastRow, yDst + static_cast<int>(rowMap.size()) - 1);
    for (int x = firstCol; x <= lastCol; ++x) {
        const int s = columnMap[static_cast<size_t>(x - xDst)];
        if (s < 0 || s >= sw) {
            lastCol = x - 1;
            break;
        }
    }
    for (int y = firstRow; y <= lastRow; ++y) {
        const int s = rowMap[static_cast<size_t>(y - yDst)];
        if (s < 0 || s >= sh) {
            lastRow = y - 1;
            break;
        }
    }
    if (firstCol > lastCol || firstRow > lastRow) {
        finish(buildCols || buildRows);
        return;
    }

    for (int y = firstRow; y <= lastRow; ++y) fetchRow(y);

    TVLRenderLoopArgs a;
    a.Dest = dest;
    a.Rows = rowsCache.data();
    a.ColumnMap = columnMap.data();
    a.RowMap = rowMap.data();
    a.XDst = xDst;
    a.YDst = yDst;
    a.FirstCol = firstCol;
    a.LastCol = lastCol;
    a.FirstRow = firstRow;
    a.LastRow = lastRow;
    a.RowCopy = rowCopy;
    a.DestRowLen = dest->RowLen();
    a.Transparency = transparency;
    a.Opacity = opacity;
    a.Alpha = alphaInUse ? AlphaChannel() : nullptr;
    a.Operation = op;
    a.Range = MaxValue - MinValue != 0;
    a.RangeMin = MinValue;
    a.RangeMax = MaxValue;
    a.ContrastK = VLContrastFactor(Contrast);
    a.Offset[0] = ChannelOffset(0);
    a.Offset[1] = ChannelOffset(1);
    a.Offset[2] = ChannelOffset(2);
    a.Adjust = HasChannelOffset() || Contrast != 0 || a.Range;
    if (SelectionMask != nullptr && !SelectionMask->IsEmpty()) a.Mask = SelectionMask.get();

    const bool opaque = transparency >= 255 && opacity >= 1.0 && !alphaInUse;
    try {
        if (IsVirtual()) {
            opaque ? RenderOpaqueVirtual(a) : RenderBlendedVirtual(a);
        } else {
            switch (PixelFormat()) {
            case vl24RGB:
                opaque ? RenderOpaque24RGB(a) : RenderBlended24RGB(a);
                break;
            case vl32RGB:
                opaque ? RenderOpaque32RGB(a) : RenderBlended32RGB(a);
                break;
            case vl1g:
                opaque ? RenderOpaque1g(a) : RenderBlended1g(a);
                break;
            case vl8g:
                opaque ? RenderOpaque8g(a) : RenderBlended8g(a);
                break;
            case vl8p:
                opaque ? RenderOpaque8p(a) : RenderBlended8p(a);
                break;
            case vl16g:
                opaque ? RenderOpaque16g(a) : RenderBlended16g(a);
                break;
            case vl32f:
                opaque ? RenderOpaque32f(a) : RenderBlended32f(a);
                break;
            case vlCMYK:
                opaque ? RenderOpaqueCMYK(a) : RenderBlendedCMYK(a);
                break;
            case vlCIELab:
                opaque ? RenderOpaqueCIELab(a) : RenderBlendedCIELab(a);
                break;
            case vlRGB48:
                opaque ? RenderOpaqueRGB48(a) : RenderBlendedRGB48(a);
                break;
            default:
                break;
            }
        }
    } catch (...) {
        // Errors inside the loops are swallowed: a failed paint shows less.
    }
    finish(buildCols || buildRows);
}

void TVLBitmap::RenderToBitmapEx(TVLBitmap* dest, int xDst, int yDst, int widthDst, int heightDst,
                                 int xSrc, int ySrc, int widthSrc, int heightSrc, bool enableAlpha,
                                 int transparency, TResampleFilter filter, TVLBlendOperation op,
                                 double opacity) {
    std::vector<uint8_t*> rows;
    std::vector<int> cols, rowsMap;
    RenderToBitmapFull(dest, rows, cols, rowsMap, nullptr, xDst, yDst, widthDst, heightDst, xSrc,
                       ySrc, widthSrc, heightSrc, enableAlpha, false, transparency, filter, true,
                       op, opacity);
}

void TVLBitmap::RenderToTBitmapEx(TBitmap* dest, int xDst, int yDst, int widthDst, int heightDst,
                                  int xSrc, int ySrc, int widthSrc, int heightSrc, bool enableAlpha,
                                  int transparency, TResampleFilter filter, TVLBlendOperation op,
                                  double opacity) {
    if (dest == nullptr) return;
    TVLBitmap wrapper;
    wrapper.EncapsulateTBitmap(dest, false);
    std::vector<uint8_t*> rows;
    std::vector<int> cols, rowsMap;
    RenderToBitmapFull(&wrapper, rows, cols, rowsMap, nullptr, xDst, yDst, widthDst, heightDst,
                       xSrc, ySrc, widthSrc, heightSrc, enableAlpha, false, transparency, filter,
                       true, op, opacity);
}
