#include "proc/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/settings.h"
#include "common/threadpool.h"
#include "common/vl_math.h"
#include "proc/rotate_fast.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A packed copy of a bitmap's pixels: rows of exactly ceil(w * bits / 8)
// bytes. Rotations read and write planes so that every storage location
// (memory, paged file, framework bitmap) is touched once, row by row.
struct Plane {
    int w = 0, h = 0, bits = 0;
    size_t stride = 0;
    std::vector<uint8_t> data;

    Plane() = default;
    Plane(int width, int height, int bitsPerPixel) { Reset(width, height, bitsPerPixel); }
    void Reset(int width, int height, int bitsPerPixel) {
        w = width;
        h = height;
        bits = bitsPerPixel;
        stride = (static_cast<size_t>(w) * static_cast<size_t>(bits) + 7) / 8;
        data.assign(stride * static_cast<size_t>(h), 0);
    }
    uint8_t* Row(int y) { return data.data() + stride * static_cast<size_t>(y); }
    const uint8_t* Row(int y) const { return data.data() + stride * static_cast<size_t>(y); }
    int Bytes() const { return bits / 8; }
    bool Bit(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void SetBit(int x, int y, bool v) {
        uint8_t& b = Row(y)[x >> 3];
        uint8_t m = static_cast<uint8_t>(0x80 >> (x & 7));
        b = v ? uint8_t(b | m) : uint8_t(b & ~m);
    }
    // Fills every pixel with `pixel` (Bytes() bytes) or, below 8 bits, with 0.
    void Fill(const std::vector<uint8_t>& pixel) {
        if (bits < 8 || pixel.empty()) {
            std::fill(data.begin(), data.end(), 0);
            return;
        }
        const int n = Bytes();
        uint8_t* r0 = Row(0);
        for (int x = 0; x < w; ++x) std::memcpy(r0 + x * n, pixel.data(), static_cast<size_t>(n));
        for (int y = 1; y < h; ++y) std::memcpy(Row(y), r0, stride);
    }
};

Plane ReadPlane(TVLBitmap& b) {
    Plane p(b.Width(), b.Height(), b.BitCount());
    for (int y = 0; y < p.h; ++y) std::memcpy(p.Row(y), b.ScanLine(y), p.stride);
    return p;
}

// Writes `p` into a fresh bitmap of the same format (and palette) as `like`.
std::unique_ptr<TVLBitmap> WritePlane(const Plane& p, TVLBitmap& like, TVLPixelFormat fmt) {
    auto out = std::make_unique<TVLBitmap>();
    out->SetLocation(vlMemory);
    if (!out->Allocate(std::max(p.w, 1), std::max(p.h, 1), fmt)) throw EOutOfMemory();
    if (fmt == vl8p) like.CopyPaletteTo(out.get());
    for (int y = 0; y < p.h; ++y) std::memcpy(out->ScanLine(y), p.Row(y), p.stride);
    return out;
}

// The bytes of one background pixel in the given format.
std::vector<uint8_t> BackgroundPixel(TVLBitmap& b, TVLPixelFormat fmt, TColor color) {
    TRGB c = VLTColorToRGB(color);
    const TVLVelloraGlobalSettings& s = VLSettings();
    int gray = (s.GrayWeightRed * c.r + s.GrayWeightGreen * c.g + s.GrayWeightBlue * c.b) / 100;
    switch (fmt) {
    case vl8g: return {uint8_t(gray)};
    case vl8p: {
        for (int i = 0; i < b.PaletteUsed(); ++i)
            if (b.PaletteColor(i) == VLRGBToInt(c)) return {uint8_t(i)};
        return {0};
    }
    case vl16g: { uint16_t v = uint16_t(gray * 257); return {uint8_t(v), uint8_t(v >> 8)}; }
    case vl24RGB: return {c.b, c.g, c.r};
    case vl32RGB: return {c.b, c.g, c.r, 0};
    case vl32f: {
        float f = gray / 255.0f;
        std::vector<uint8_t> v(4);
        std::memcpy(v.data(), &f, 4);
        return v;
    }
    case vlCMYK: return {c.r, c.g, c.b, 255}; // inverted ink: no black, inks from the colour
    case vlRGB48: {
        uint16_t r = uint16_t(c.r * 257), g = uint16_t(c.g * 257), bl = uint16_t(c.b * 257);
        return {uint8_t(r), uint8_t(r >> 8), uint8_t(g), uint8_t(g >> 8), uint8_t(bl), uint8_t(bl >> 8)};
    }
    case vlCIELab: return {uint8_t(gray), 0, 0};
    default: return {};
    }
}

// --- quarter turns ------------------------------------------------------------

// turns: +1 a quarter counter-clockwise, -1 clockwise, 2 half round.
Plane QuarterTurn(const Plane& s, int turns) {
    turns = ((turns % 4) + 4) % 4;
    if (turns == 0) return s;
    const bool swap = turns != 2;
    Plane d(swap ? s.h : s.w, swap ? s.w : s.h, s.bits);
    // Source coordinates of destination pixel (x, y).
    auto source = [&](int x, int y, int& sx, int& sy) {
        if (turns == 1) { sx = s.w - 1 - y; sy = x; }       // counter-clockwise
        else if (turns == 3) { sx = y; sy = s.h - 1 - x; }  // clockwise
        else { sx = s.w - 1 - x; sy = s.h - 1 - y; }
    };
    if (s.bits < 8) {
        for (int y = 0; y < d.h; ++y)
            for (int x = 0; x < d.w; ++x) {
                int sx, sy;
                source(x, y, sx, sy);
                d.SetBit(x, y, s.Bit(sx, sy));
            }
        return d;
    }
    const int n = s.Bytes();
    // Tiles keep both the rows read and the rows written in cache.
    constexpr int T = 64;
    for (int ty = 0; ty < d.h; ty += T)
        for (int tx = 0; tx < d.w; tx += T)
            for (int y = ty; y < std::min(ty + T, d.h); ++y) {
                uint8_t* out = d.Row(y);
                for (int x = tx; x < std::min(tx + T, d.w); ++x) {
                    int sx, sy;
                    source(x, y, sx, sy);
                    std::memcpy(out + x * n, s.Row(sy) + sx * n, static_cast<size_t>(n));
                }
            }
    return d;
}

// --- plain rotation -----------------------------------------------------------

Plane PlainRotate(const Plane& s, double angle, const std::vector<uint8_t>& bg) {
    if (angle == std::floor(angle) && std::fmod(angle, 90.0) == 0) {
        int k = static_cast<int>(std::fmod(angle, 360.0));
        if (k == 90 || k == -270) return QuarterTurn(s, 1);
        if (k == 180 || k == -180) return QuarterTurn(s, 2);
        if (k == 270 || k == -90) return QuarterTurn(s, -1);
        return s;
    }
    const double th = angle * kPi / 180.0, co = std::cos(th), si = std::sin(th);
    TSize size = VLPlainRotatedSize(s.w, s.h, angle);
    Plane d(size.cx, size.cy, s.bits);
    d.Fill(bg);
    const double cx = (s.w - 1) / 2.0, cy = (s.h - 1) / 2.0;
    const double cx2 = (d.w - 1) / 2.0, cy2 = (d.h - 1) / 2.0;
    std::vector<int> X0(static_cast<size_t>(d.w)), Y0(static_cast<size_t>(d.w));
    for (int i = 0; i < d.w; ++i) {
        X0[size_t(i)] = Round((i - cx2) * co + cx);
        Y0[size_t(i)] = Round((i - cx2) * si + cy);
    }
    const int n = s.Bytes();
    for (int j = 0; j < d.h; ++j) {
        const int a = Round((j - cy2) * si), b = Round((j - cy2) * co);
        uint8_t* out = d.Row(j);
        for (int i = 0; i < d.w; ++i) {
            const int sx = X0[size_t(i)] - a, sy = Y0[size_t(i)] + b;
            if (sx < 0 || sy < 0 || sx >= s.w || sy >= s.h) continue;
            if (s.bits < 8) d.SetBit(i, j, s.Bit(sx, sy));
            else std::memcpy(out + i * n, s.Row(sy) + sx * n, static_cast<size_t>(n));
        }
    }
    return d;
}

// --- three-shear rotation -----------------------------------------------------

// One blended line: `count` source pixels of `ch` channels at `src` (stepping
// `srcStep` bytes) go to target positions shift + k of a line of `targetLen`
// pixels at `dst` (stepping `dstStep`). The blend of the previous pixel p and
// the current c is (p * E + c * (4096 - E) + 2048) div 4096, rounded once, so
// a shear by 0 copies the line unchanged.
void ShearLine(const uint8_t* src, ptrdiff_t srcStep, int count, uint8_t* dst, ptrdiff_t dstStep,
               int targetLen, int shift, int E, int ch, const uint8_t* bg) {
    const int F = 4096 - E;
    int prev[3] = {bg[0], ch > 1 ? bg[1] : 0, ch > 2 ? bg[2] : 0};
    auto blend = [&](int p, int c) { return ClampByte(static_cast<int>(Div(p * E + c * F + 2048, 4096))); };
    for (int k = 0; k < count; ++k) {
        const uint8_t* c = src + k * srcStep;
        const int t = shift + k;
        if (t >= 0 && t < targetLen) {
            uint8_t* o = dst + t * dstStep;
            for (int q = 0; q < ch; ++q) o[q] = blend(prev[q], c[q]);
        }
        for (int q = 0; q < ch; ++q) prev[q] = c[q];
    }
    const int t = shift + count;
    if (E > 0 && t >= 0 && t < targetLen) {
        uint8_t* o = dst + t * dstStep;
        for (int q = 0; q < ch; ++q) o[q] = blend(prev[q], bg[q]);
    }
}

Plane ShearRotate(const Plane& in, double angle, const std::vector<uint8_t>& bg) {
    const int ch = in.Bytes();
    TVLShearSizes z = VLShearSizes(in.w, in.h, angle);
    Plane s = QuarterTurn(in, z.QuarterTurns);
    if (z.Angle == 0) return s;
    const double th = z.Angle * kPi / 180.0;
    const double t = std::fabs(std::sin(th / 2) / std::cos(th / 2)), sn = std::fabs(std::sin(th));
    const int W = s.w, H = s.h;
    const bool pos = th > 0;

    Plane p1(z.W1, H, s.bits);
    p1.Fill(bg);
    for (int i = 0; i < H; ++i) {
        const double o = (pos ? i : H - i) * t;
        const int n = Round(o);
        const int E = Trunc((o - n) * 4096);
        ShearLine(s.Row(i), ch, W, p1.Row(i), ch, z.W1, n, E, ch, bg.data());
    }

    Plane p2(z.W1, z.H2, s.bits);
    p2.Fill(bg);
    for (int x = 0; x < z.W1; ++x) {
        const double o = (pos ? z.W1 - x : x) * sn;
        const int n = Round(o);
        const int E = Round((o - n) * 4096);
        ShearLine(p1.Row(0) + x * ch, static_cast<ptrdiff_t>(p1.stride), H, p2.Row(0) + x * ch,
                  static_cast<ptrdiff_t>(p2.stride), z.H2, n - z.L1, E, ch, bg.data());
    }

    Plane p3(z.W3, z.H2, s.bits);
    p3.Fill(bg);
    for (int y = 0; y < z.H2; ++y) {
        const double o = (pos ? y : z.H2 - y) * t;
        const int n = Round(o);
        const int E = Round((o - n) * 4096);
        ShearLine(p2.Row(y), ch, z.W1, p3.Row(y), ch, z.W3, n - z.L2, E, ch, bg.data());
    }
    return p3;
}

// --- interpolating rotation ---------------------------------------------------

// floor() for values well inside the int range, without a library call on
// processors that lack a rounding instruction; exact for every such value.
inline double FastFloor(double v) {
    const double t = static_cast<double>(static_cast<int64_t>(v));
    return t > v ? t - 1.0 : t;
}

// Round half to even for |v| < 2^51: adding and subtracting 1.5 * 2^52 makes
// the processor round in its default mode, which is half to even. The same
// result as Round() for the sums of the bicubic filter.
inline int RoundEvenSmall(double v) {
    constexpr double kMagic = 6755399441055744.0;
    // Without fast-math the compiler keeps both operations (they are not an
    // identity in IEEE arithmetic).
    const double t = v + kMagic;
    return static_cast<int>(t - kMagic);
}

// Rows of a picture, read or written in place.
struct RowSet {
    int w = 0, h = 0;
    std::vector<uint8_t*> rows;
};

// Row addresses that stay valid together: a bitmap in memory or over a
// framework bitmap hands them out directly; a file-backed one is copied into
// `keep` first.
RowSet RowsOf(TVLBitmap& b, Plane& keep) {
    RowSet r;
    r.w = b.Width();
    r.h = b.Height();
    r.rows.resize(static_cast<size_t>(r.h));
    if (b.Location() == vlFile) {
        keep = ReadPlane(b);
        for (int y = 0; y < r.h; ++y) r.rows[size_t(y)] = keep.Row(y);
    } else {
        for (int y = 0; y < r.h; ++y) r.rows[size_t(y)] = b.ScanLine(y);
    }
    return r;
}

// The geometry of one interpolating rotation. Destination pixel (i, j)
// samples the source at
//   sx = (i - cx') cos + cx - (j - cy') sin,  sy = (i - cx') sin + cy + (j - cy') cos.
struct Interpolation {
    const RowSet* s = nullptr;
    RowSet* d = nullptr;
    double co = 0, si = 0, cx = 0, cy = 0, cx2 = 0, cy2 = 0;
    const uint8_t* bg = nullptr;
    bool alpha = false;

    Interpolation(const RowSet& src, RowSet& dst, double angle, const uint8_t* background, bool isAlpha)
        : s(&src), d(&dst), bg(background), alpha(isAlpha) {
        const double th = angle * kPi / 180.0;
        co = std::cos(th);
        si = std::sin(th);
        cx = (src.w - 1) / 2.0;
        cy = (src.h - 1) / 2.0;
        cx2 = (dst.w - 1) / 2.0;
        cy2 = (dst.h - 1) / 2.0;
    }
};

// The neighbourhood of a sample at floor (x0, y0): Q == 2 reads x0 .. x0 + 1,
// Q == 3 reads x0 - 1 .. x0 + 2 (likewise for rows).
template <int Q> constexpr int kBefore = Q == 2 ? 0 : 1;
template <int Q> constexpr int kAfter = Q == 2 ? 1 : 2;

// One destination pixel by the plain rules. Samples whose whole neighbourhood
// lies inside the source read the rows directly; the others go through
// `sample`, which applies the edge rules: for the image a sample within one
// pixel outside repeats the edge and beyond that is the background; for an
// alpha channel anything outside is 0. Both routes evaluate the same
// expressions in the same order, so they give the same bytes.
template <int CH, int Q> void InterpolatePixel(const Interpolation& g, int i, int j, uint8_t* o) {
    const RowSet& s = *g.s;
    const int W = s.w, H = s.h;
    const uint8_t* bg = g.bg;
    auto sample = [&](int x, int y) -> const uint8_t* {
        if (g.alpha) {
            if (x < 0 || y < 0 || x >= W || y >= H) return bg;
            return s.rows[size_t(y)] + x * CH;
        }
        if (x < -1 || y < -1 || x > W || y > H) return bg;
        x = std::clamp(x, 0, W - 1);
        y = std::clamp(y, 0, H - 1);
        return s.rows[size_t(y)] + x * CH;
    };
    constexpr int lo = kBefore<Q>, hi = kAfter<Q>;
    const double dy = j - g.cy2;
    const double dx = i - g.cx2;
    const double sx = dx * g.co + g.cx - dy * g.si;
    const double sy = dx * g.si + g.cy + dy * g.co;
    const double flx = FastFloor(sx), fly = FastFloor(sy);
    const double fx = sx - flx, fy = sy - fly;
    const int x0 = static_cast<int>(flx), y0 = static_cast<int>(fly);
    // Every sample outside: the weights sum to one, so the result is the
    // background exactly, as the sampled route would give it.
    const bool allOut = g.alpha ? (x0 + hi < 0 || x0 - lo >= W || y0 + hi < 0 || y0 - lo >= H)
                                : (x0 + hi < -1 || x0 - lo > W || y0 + hi < -1 || y0 - lo > H);
    if (allOut) {
        for (int q = 0; q < CH; ++q) o[q] = bg[q];
        return;
    }
    const bool inside = x0 >= lo && y0 >= lo && x0 < W - hi && y0 < H - hi;
    if constexpr (Q == 2) {
        const uint8_t *p00, *p10, *p01, *p11;
        if (inside) {
            p00 = s.rows[size_t(y0)] + x0 * CH;
            p10 = p00 + CH;
            p01 = s.rows[size_t(y0 + 1)] + x0 * CH;
            p11 = p01 + CH;
        } else {
            p00 = sample(x0, y0);
            p10 = sample(x0 + 1, y0);
            p01 = sample(x0, y0 + 1);
            p11 = sample(x0 + 1, y0 + 1);
        }
        for (int q = 0; q < CH; ++q) {
            const double top = p00[q] + (p10[q] - p00[q]) * fx;
            const double bottom = p01[q] + (p11[q] - p01[q]) * fx;
            // Both ends lie in 0..255, so the cast truncates as Trunc does.
            o[q] = static_cast<uint8_t>(static_cast<int>(top + (bottom - top) * fy));
        }
    } else {
        const double wx[4] = {-fx * (1 - fx) * (1 - fx), 1 - 2 * fx * fx + fx * fx * fx,
                              fx * (1 + fx - fx * fx), -fx * fx * (1 - fx)};
        const double wy[4] = {-fy * (1 - fy) * (1 - fy), 1 - 2 * fy * fy + fy * fy * fy,
                              fy * (1 + fy - fy * fy), -fy * fy * (1 - fy)};
        double acc[CH] = {};
        for (int r = 0; r < 4; ++r) {
            double rowAcc[CH] = {};
            const uint8_t* row = inside ? s.rows[size_t(y0 - 1 + r)] + (x0 - 1) * CH : nullptr;
            for (int c = 0; c < 4; ++c) {
                const uint8_t* p = inside ? row + c * CH : sample(x0 - 1 + c, y0 - 1 + r);
                for (int q = 0; q < CH; ++q) rowAcc[q] += wx[c] * p[q];
            }
            for (int q = 0; q < CH; ++q) acc[q] += wy[r] * rowAcc[q];
        }
        for (int q = 0; q < CH; ++q) {
            const double v = std::clamp(acc[q], -1.0, 256.0);
            o[q] = ClampByte(RoundEvenSmall(v));
        }
    }
}

// The plain path: every pixel of rows j0 .. j1 - 1 by the rules above.
template <int CH, int Q> void InterpolateRowsReference(const Interpolation& g, int j0, int j1) {
    for (int j = j0; j < j1; ++j) {
        uint8_t* out = g.d->rows[size_t(j)];
        for (int i = 0; i < g.d->w; ++i) InterpolatePixel<CH, Q>(g, i, j, out + i * CH);
    }
}

// The indexes i in i0 .. i1 - 1 with lo <= f(i) <= hi, as [first, last + 1)
// (an empty span starts and ends at the same index inside i0 .. i1). `f` is monotone in i
// (rising or falling), so they form one interval, found by bisection.
template <class F> std::pair<int, int> MonotoneSpan(int i0, int i1, bool rising, int lo, int hi, F f) {
    if (i0 >= i1 || lo > hi) return {i0, i0};
    auto firstTrue = [i0, i1](auto pred) {
        int a = i0, b = i1;
        while (a < b) {
            const int m = a + (b - a) / 2;
            if (pred(m)) b = m;
            else a = m + 1;
        }
        return a;
    };
    int a, b;
    if (rising) {
        a = firstTrue([&](int i) { return f(i) >= lo; });
        b = firstTrue([&](int i) { return f(i) > hi; });
    } else {
        a = firstTrue([&](int i) { return f(i) <= hi; });
        b = firstTrue([&](int i) { return f(i) < lo; });
    }
    return {a, std::max(a, b)};
}

// The common part of two spans; an empty result starts at `a`'s start.
std::pair<int, int> Intersect(std::pair<int, int> a, std::pair<int, int> b) {
    const int first = std::max(a.first, b.first), last = std::min(a.second, b.second);
    return first < last ? std::pair<int, int>{first, last} : std::pair<int, int>{a.first, a.first};
}

// Destination tiles of the fast path: a tile's source pixels lie in a small
// parallelogram, so they stay in the caches (and the page tables in the TLB)
// while the tile's rows are computed. Whole rows at a steep angle would walk
// thousands of source rows each.
constexpr int kTileRows = 64;
constexpr int kTileColumns = 256;

// The fast path. Along a row, floor(sx) and floor(sy) are monotone in i (the
// positions are sums of a per-column and a per-row term, and rounding keeps
// order), so the pixels whose neighbourhood touches the source form one
// interval, and those with room for the vector kernels a smaller one inside
// it. Pixels outside the first get the background (what the plain rules give
// them), the thin bands between the two go through InterpolatePixel, and the
// interior goes to the kernel. colX and colY hold the per-column terms.
template <int CH, int Q>
void InterpolateRowsFast(const Interpolation& g, const double* colX, const double* colY, int j0, int j1) {
    const int W = g.s->w, H = g.s->h, n = g.d->w;
    constexpr int lo = kBefore<Q>, hi = kAfter<Q>;
    // floor(sx) and floor(sy) for which the neighbourhood touches the source.
    const int touchX0 = g.alpha ? -hi : -1 - hi, touchX1 = g.alpha ? W - 1 + lo : W + lo;
    const int touchY0 = g.alpha ? -hi : -1 - hi, touchY1 = g.alpha ? H - 1 + lo : H + lo;
    // And those the vector kernels take.
    const bool kernels = CH == 3 && VLRotateKernelsUsable();
    const int fastX0 = lo, fastX1 = W - (Q == 2 ? kBilinearRightMargin : kBicubicRightMargin);
    const int fastY0 = lo, fastY1 = H - 1 - hi;
    const bool xRises = g.co >= 0, yRises = g.si >= 0;
    const uint8_t* const* srcRows = g.s->rows.data();
    // The spans of row j within columns c0 .. c1 - 1.
    struct Spans {
        std::pair<int, int> touch, fast;
        double rowX = 0, rowY = 0;
    };
    auto spans = [&](int j, int c0, int c1) {
        Spans r;
        const double dy = j - g.cy2;
        r.rowX = dy * g.si;
        r.rowY = dy * g.co;
        auto x0 = [&](int i) { return static_cast<int>(FastFloor(colX[i] - r.rowX)); };
        auto y0 = [&](int i) { return static_cast<int>(FastFloor(colY[i] + r.rowY)); };
        r.touch = Intersect(MonotoneSpan(c0, c1, xRises, touchX0, touchX1, x0),
                            MonotoneSpan(c0, c1, yRises, touchY0, touchY1, y0));
        r.fast = {r.touch.first, r.touch.first};
        if (kernels && r.touch.first < r.touch.second) {
            r.fast = Intersect(r.touch, Intersect(MonotoneSpan(c0, c1, xRises, fastX0, fastX1, x0),
                                                  MonotoneSpan(c0, c1, yRises, fastY0, fastY1, y0)));
        }
        return r;
    };
    // Writes row j's columns c0 .. c1 - 1; `kernel(rowX, rowY, i0, i1, out)`
    // fills the fast span.
    auto emit = [&](int j, int c0, int c1, const Spans& r, auto&& kernel) {
        uint8_t* out = g.d->rows[size_t(j)];
        for (int i = c0; i < r.touch.first; ++i)
            for (int q = 0; q < CH; ++q) out[i * CH + q] = g.bg[q];
        for (int i = r.touch.first; i < r.fast.first; ++i) InterpolatePixel<CH, Q>(g, i, j, out + i * CH);
        if (r.fast.first < r.fast.second) kernel(r.rowX, r.rowY, r.fast.first, r.fast.second, out);
        for (int i = r.fast.second; i < r.touch.second; ++i) InterpolatePixel<CH, Q>(g, i, j, out + i * CH);
        for (int i = r.touch.second; i < c1; ++i)
            for (int q = 0; q < CH; ++q) out[i * CH + q] = g.bg[q];
    };
    auto direct = [&](double rowX, double rowY, int i0, int i1, uint8_t* out) {
        // Bicubic rows with kernels go through the boxes below instead.
        if constexpr (CH == 3 && Q == 2) VLRotateBilinearSpan3(srcRows, colX, colY, rowX, rowY, i0, i1, out);
    };
    if constexpr (CH == 3 && Q == 3) {
        if (kernels) {
            // Bicubic tiles small enough for their source box of doubles to
            // stay in the cache; the box is converted once per tile.
            constexpr int kBoxRows = 32, kBoxColumns = 64;
            std::vector<double> boxData;
            Spans rows[kBoxRows];
            for (int tj = j0; tj < j1; tj += kBoxRows)
                for (int c0 = 0; c0 < n; c0 += kBoxColumns) {
                    const int c1 = std::min(c0 + kBoxColumns, n), jEnd = std::min(tj + kBoxRows, j1);
                    int minX = W, maxX = -1, minY = H, maxY = -1;
                    for (int j = tj; j < jEnd; ++j) {
                        Spans& r = rows[j - tj];
                        r = spans(j, c0, c1);
                        if (r.fast.first >= r.fast.second) continue;
                        // Positions are monotone along the row: the ends bound the span.
                        for (int i : {r.fast.first, r.fast.second - 1}) {
                            const int x = static_cast<int>(FastFloor(colX[i] - r.rowX));
                            const int y = static_cast<int>(FastFloor(colY[i] + r.rowY));
                            minX = std::min(minX, x);
                            maxX = std::max(maxX, x);
                            minY = std::min(minY, y);
                            maxY = std::max(maxY, y);
                        }
                    }
                    TVLRotateBox box;
                    if (maxX >= 0) {
                        box.x0 = minX - 1;
                        box.y0 = minY - 1;
                        box.stride = maxX - minX + 4;
                        boxData.resize(size_t(box.stride) * size_t(maxY - minY + 4) * 4);
                        box.data = boxData.data();
                        VLRotateWidenBox3(srcRows, maxX + 3, maxY + 3, box);
                    }
                    auto boxed = [&](double rowX, double rowY, int i0, int i1, uint8_t* out) {
                        VLRotateBicubicBoxSpan3(box, colX, colY, rowX, rowY, i0, i1, out);
                    };
                    for (int j = tj; j < jEnd; ++j) emit(j, c0, c1, rows[j - tj], boxed);
                }
            return;
        }
    }
    for (int tj = j0; tj < j1; tj += kTileRows)
        for (int c0 = 0; c0 < n; c0 += kTileColumns)
            for (int j = tj; j < std::min(tj + kTileRows, j1); ++j) {
                const int c1 = std::min(c0 + kTileColumns, n);
                emit(j, c0, c1, spans(j, c0, c1), direct);
            }
}

// Rotates `src` by interpolation into a new bitmap of `fmt` (vl24RGB or, for
// an alpha channel, vl8g). Rows are independent, so large pictures are split
// over the worker threads on the fast path; the plain path runs them in order.
// The bitmap a rotation writes: `into` when given, else a new memory
// bitmap held by `owned`.
TVLBitmap* ResultBitmap(TVLBitmap* into, std::unique_ptr<TVLBitmap>& owned) {
    if (into != nullptr) return into;
    owned = std::make_unique<TVLBitmap>();
    owned->SetLocation(vlMemory);
    return owned.get();
}

// The result goes into a new bitmap, or into `into` (returning null), which
// keeps its storage when it already has the result's size and format.
std::unique_ptr<TVLBitmap> InterpolateRotate(TVLBitmap& src, TVLPixelFormat fmt, double angle, int quality,
                                             const std::vector<uint8_t>& bg, bool alpha,
                                             TVLBitmap* into = nullptr) {
    Plane keep;
    const RowSet s = RowsOf(src, keep);
    TSize size = VLInterpolatedRotatedSize(s.w, s.h, angle);
    std::unique_ptr<TVLBitmap> owned;
    TVLBitmap* out = ResultBitmap(into, owned);
    if (!out->Allocate(std::max(size.cx, 1), std::max(size.cy, 1), fmt)) throw EOutOfMemory();
    Plane keepOut;
    RowSet d = RowsOf(*out, keepOut);
    const Interpolation g(s, d, angle, bg.data(), alpha);
    const int ch = fmt == vl24RGB ? 3 : 1;

    if (VLFastPathsDisabled()) {
        if (ch == 3) {
            if (quality == 2) InterpolateRowsReference<3, 2>(g, 0, d.h);
            else InterpolateRowsReference<3, 3>(g, 0, d.h);
        } else {
            if (quality == 2) InterpolateRowsReference<1, 2>(g, 0, d.h);
            else InterpolateRowsReference<1, 3>(g, 0, d.h);
        }
        return owned;
    }

    // The per-column terms, computed once for all rows.
    std::vector<double> colX(static_cast<size_t>(d.w)), colY(static_cast<size_t>(d.w));
    for (int i = 0; i < d.w; ++i) {
        const double dx = i - g.cx2;
        colX[size_t(i)] = dx * g.co + g.cx;
        colY[size_t(i)] = dx * g.si + g.cy;
    }
    auto run = [&](int j0, int j1) {
        const double* cX = colX.data();
        const double* cY = colY.data();
        if (ch == 3) {
            if (quality == 2) InterpolateRowsFast<3, 2>(g, cX, cY, j0, j1);
            else InterpolateRowsFast<3, 3>(g, cX, cY, j0, j1);
        } else {
            if (quality == 2) InterpolateRowsFast<1, 2>(g, cX, cY, j0, j1);
            else InterpolateRowsFast<1, 3>(g, cX, cY, j0, j1);
        }
    };
    const int64_t pixels = int64_t(d.w) * d.h;
    const int threads = std::min(VLSettings().MaxResampleThreads, VLSettings().ProcessorCoreCount());
    if (threads > 1 && pixels >= VLSettings().MinPixelsForThreads) {
        const int blocks = threads * 4;
        TVLThreadPool::Instance().Run(blocks, threads, [&](int b) {
            run(static_cast<int>(int64_t(d.h) * b / blocks), static_cast<int>(int64_t(d.h) * (b + 1) / blocks));
        });
    } else {
        run(0, d.h);
    }
    return owned;
}

// The quarter turns of 24-bit pictures: 8 x 8 pixel blocks transposed in
// registers where the processor can (rotate_fast.h), four-byte loads and
// stores in place of three-byte copies for the rest. Along a destination
// row each four-byte store's fourth byte (and each block's eight bytes past
// it) lands on pixels that are written right after (blocks and pixels of a
// tile go left to right, the tiles of a band too), so only the last pixel of
// a row is stored with three bytes; a load's fourth byte is read past the
// pixel only where that stays inside the source row.
template <int TY, int TX> void QuarterTurnRows3(const RowSet& s, RowSet& d, int turns) {
    auto load4 = [](const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    };
    // counter-clockwise: (x, y) <- (w - 1 - y, x); clockwise: (x, y) <- (y, h - 1 - x)
    std::vector<const uint8_t*> byX(static_cast<size_t>(d.w));
    for (int x = 0; x < d.w; ++x) byX[size_t(x)] = s.rows[size_t(turns == 1 ? x : s.h - 1 - x)];
    auto columnOf = [&](int y) { return turns == 1 ? s.w - 1 - y : y; };
    // Pixels x0 .. xEnd - 1 of destination rows y0 .. y1 - 1, one at a time.
    auto pixels = [&](int y0, int y1, int x0, int xEnd) {
        const int xFast = std::min(xEnd, d.w - 1); // the row's last pixel: 3 bytes
        for (int y = y0; y < y1; ++y) {
            uint8_t* out = d.rows[size_t(y)];
            const int col = columnOf(y);
            const size_t off = static_cast<size_t>(col) * 3;
            int x = x0;
            if (col < s.w - 1) {
                for (; x < xFast; ++x) {
                    const uint32_t v = load4(byX[size_t(x)] + off);
                    std::memcpy(out + size_t(x) * 3, &v, 4);
                }
            }
            for (; x < xEnd; ++x) std::memcpy(out + size_t(x) * 3, byX[size_t(x)] + off, 3);
        }
    };
    const bool blocks = !VLFastPathsDisabled() && VLRotateKernelsUsable();
    // Turning counter-clockwise, destination rows from the last up read the
    // source columns left to right: every source row is then read rising,
    // as it lies in memory, and the destination's bottom-up rows are written
    // rising too. Turning clockwise, the source rows already come rising
    // along a destination row, and the rows go top-down.
    const bool upwards = turns == 1;
    const int tileRows = (d.h + TY - 1) / TY;
    for (int t = 0; t < tileRows; ++t) {
        const int ty = (upwards ? tileRows - 1 - t : t) * TY;
        const int yEnd = std::min(ty + TY, d.h);
        for (int tx = 0; tx < d.w; tx += TX) {
            const int xEnd = std::min(tx + TX, d.w);
            const int xBlocks = blocks ? (xEnd - tx) / 8 : 0;
            const int xRest = tx + 8 * xBlocks;
            // Destination rows y .. y + 7 are source columns col .. col + 7,
            // in falling order when turning counter-clockwise.
            auto group = [&](int y) {
                const int col = turns == 1 ? columnOf(y + 7) : columnOf(y);
                if (col + 11 > s.w) {
                    pixels(y, y + 8, tx, xEnd);
                    return;
                }
                uint8_t* o[8];
                for (int k = 0; k < 8; ++k) o[k] = d.rows[size_t(turns == 1 ? y + 7 - k : y + k)];
                const bool wideLast = int64_t(xRest - 8) * 3 + 32 <= int64_t(d.w) * 3;
                VLTransposeBlocks3(byX.data(), col, o, tx, xBlocks, wideLast);
                pixels(y, y + 8, xRest, xEnd);
            };
            const int groups = xBlocks > 0 ? (yEnd - ty) / 8 : 0;
            const int yRest = ty + 8 * groups;
            if (upwards) {
                pixels(yRest, yEnd, tx, xEnd);
                for (int g = groups - 1; g >= 0; --g) group(ty + 8 * g);
            } else {
                for (int g = 0; g < groups; ++g) group(ty + 8 * g);
                pixels(yRest, yEnd, tx, xEnd);
            }
        }
    }
}

// Copies one N-byte pixel per destination position of a quarter turn, in
// tiles so that both the rows read and the rows written stay in the caches.
template <int N> void QuarterTurnRows(const RowSet& s, RowSet& d, int turns) {
    constexpr int T = 64;
    for (int ty = 0; ty < d.h; ty += T)
        for (int tx = 0; tx < d.w; tx += T) {
            const int yEnd = std::min(ty + T, d.h), xEnd = std::min(tx + T, d.w);
            for (int y = ty; y < yEnd; ++y) {
                uint8_t* out = d.rows[size_t(y)];
                if (turns == 1) { // counter-clockwise: (x, y) <- (w - 1 - y, x)
                    const size_t off = static_cast<size_t>(s.w - 1 - y) * N;
                    for (int x = tx; x < xEnd; ++x) std::memcpy(out + x * N, s.rows[size_t(x)] + off, N);
                } else if (turns == 3) { // clockwise: (x, y) <- (y, h - 1 - x)
                    const size_t off = static_cast<size_t>(y) * N;
                    for (int x = tx; x < xEnd; ++x)
                        std::memcpy(out + x * N, s.rows[size_t(s.h - 1 - x)] + off, N);
                } else { // half round: (x, y) <- (w - 1 - x, h - 1 - y)
                    const uint8_t* in = s.rows[size_t(s.h - 1 - y)];
                    for (int x = tx; x < xEnd; ++x) std::memcpy(out + x * N, in + size_t(s.w - 1 - x) * N, N);
                }
            }
        }
}

// The fast quarter turn of a picture of 8 bits per pixel or more: straight
// from the bitmap's rows into the result's, without the packed copies the
// plain path works on. Same bytes as QuarterTurn.
// Into a new bitmap, or into `into` (returning null) as InterpolateRotate.
std::unique_ptr<TVLBitmap> QuarterTurnBitmap(TVLBitmap& src, TVLPixelFormat fmt, int turns, TVLBitmap& like,
                                             TVLBitmap* into = nullptr) {
    Plane keep;
    const RowSet s = RowsOf(src, keep);
    turns = ((turns % 4) + 4) % 4;
    const bool swap = turns % 2 != 0;
    std::unique_ptr<TVLBitmap> owned;
    TVLBitmap* out = ResultBitmap(into, owned);
    if (!out->Allocate(swap ? s.h : s.w, swap ? s.w : s.h, fmt)) throw EOutOfMemory();
    if (fmt == vl8p) like.CopyPaletteTo(out);
    Plane keepOut;
    RowSet d = RowsOf(*out, keepOut);
    const int n = src.BitCount() / 8;
    if (turns == 0) {
        for (int y = 0; y < d.h; ++y) std::memcpy(d.rows[size_t(y)], s.rows[size_t(y)], size_t(s.w) * size_t(n));
        return owned;
    }
    switch (n) {
    case 1: QuarterTurnRows<1>(s, d, turns); break;
    case 2: QuarterTurnRows<2>(s, d, turns); break;
    case 3:
        if (turns == 1 || turns == 3) QuarterTurnRows3<128, 128>(s, d, turns);
        else QuarterTurnRows<3>(s, d, turns);
        break;
    case 4: QuarterTurnRows<4>(s, d, turns); break;
    case 6: QuarterTurnRows<6>(s, d, turns); break;
    case 8: QuarterTurnRows<8>(s, d, turns); break;
    default: {
        // Any other pixel size goes the plain way.
        Plane turned = QuarterTurn(ReadPlane(src), turns);
        for (int y = 0; y < d.h; ++y) std::memcpy(d.rows[size_t(y)], turned.Row(y), turned.stride);
    }
    }
    return owned;
}

// The quarter turns of a whole multiple of 90 degrees, as the plain rotation
// counts them (+1 counter-clockwise).
int QuarterTurnsOf(double angle) {
    const int k = static_cast<int>(std::fmod(angle, 360.0));
    if (k == 90 || k == -270) return 1;
    if (k == 180 || k == -180) return 2;
    if (k == 270 || k == -90) return -1;
    return 0;
}

bool IsWholeQuarter(double angle) { return angle == std::floor(angle) && std::fmod(angle, 90.0) == 0; }

} // namespace

TSize VLPlainRotatedSize(int width, int height, double angle) {
    const double th = angle * kPi / 180.0, c = std::fabs(std::cos(th)), s = std::fabs(std::sin(th));
    return {Round(c * width + s * height), Round(s * width + c * height)};
}

TSize VLInterpolatedRotatedSize(int width, int height, double angle) {
    const double th = angle * kPi / 180.0, c = std::fabs(std::cos(th)), s = std::fabs(std::sin(th));
    return {Round(c * (width - 1) + s * (height - 1)), Round(s * (width - 1) + c * (height - 1))};
}

TVLShearSizes VLShearSizes(int width, int height, double angle) {
    TVLShearSizes z;
    double a = static_cast<double>(Trunc64(angle * 1000) % 360000) / 1000.0;
    while (a > 45) { a -= 90; ++z.QuarterTurns; }
    while (a < -45) { a += 90; --z.QuarterTurns; }
    z.Angle = a;
    int W = width, H = height;
    if (z.QuarterTurns % 2 != 0) std::swap(W, H);
    if (a == 0) {
        z.W1 = z.W3 = W;
        z.H2 = z.U = H;
        return z;
    }
    const double th = a * kPi / 180.0;
    const double t = std::fabs(std::sin(th / 2) / std::cos(th / 2)), s = std::fabs(std::sin(th));
    z.W1 = Round(H * t + W + 1);
    z.L1 = Round((z.W1 - W) * s);
    z.U = Round(s * z.W1 + H + 1);
    z.L2 = Round(t * (z.U - H - z.L1));
    z.H2 = Round(z.U - 2.0 * z.L1);
    z.W3 = Round(t * z.H2 + z.W1 + 1 - 2.0 * z.L2);
    return z;
}

void VLRotateBitmapTo(TVLBitmap& source, TVLBitmap& dest, double angle, int quality,
                      TColor background) {
    if (&source == &dest) {
        VLRotateBitmap(dest, angle, quality, background);
        return;
    }
    if (source.IsEmpty() || source.Width() <= 0 || source.Height() <= 0) {
        dest.Assign(&source);
        return;
    }
    const TVLPixelFormat fmt = source.PixelFormat();
    // The two direct paths write the result's rows themselves, so they can
    // write them into dest; everything else turns a copy.
    const bool direct = !source.HasAlphaChannel() && !VLFastPathsDisabled() &&
                        dest.Location() != vlTBitmap && dest.Location() != vlFile &&
                        !dest.HasAlphaChannel() && !dest.IsVirtual() && fmt != vl8p;
    if (direct && IsWholeQuarter(angle) && source.BitCount() >= 8) {
        int turns = 0;
        bool quarter = true;
        if (quality == 0 || fmt != vl24RGB) {
            turns = QuarterTurnsOf(angle);
        } else {
            const TVLShearSizes z = VLShearSizes(source.Width(), source.Height(), angle);
            quarter = z.Angle == 0;
            turns = z.QuarterTurns;
        }
        if (quarter) {
            QuarterTurnBitmap(source, fmt, turns, source, &dest);
            dest.Changed();
            return;
        }
    }
    if (direct && quality >= 2 && fmt == vl24RGB && !IsWholeQuarter(angle)) {
        const std::vector<uint8_t> bg = BackgroundPixel(source, fmt, background);
        InterpolateRotate(source, fmt, angle, quality, bg, false, &dest);
        dest.Changed();
        return;
    }
    dest.Assign(&source);
    VLRotateBitmap(dest, angle, quality, background);
}

void VLRotateBitmap(TVLBitmap& bitmap, double angle, int quality, TColor background) {
    if (bitmap.IsEmpty() || bitmap.Width() <= 0 || bitmap.Height() <= 0) return;
    const TVLPixelFormat fmt = bitmap.PixelFormat();
    const bool hasAlpha = bitmap.HasAlphaChannel();
    const bool interpolate = quality >= 2 && fmt == vl24RGB && !IsWholeQuarter(angle);
    // Every quality turns a picture of whole bytes per pixel by quarters
    // without resampling, so the fast path moves the pixels directly. The
    // quarters are counted as the path the plain code takes counts them.
    bool quarterFast = false;
    int turns = 0;
    if (IsWholeQuarter(angle) && bitmap.BitCount() >= 8 && !VLFastPathsDisabled()) {
        if (quality == 0 || fmt != vl24RGB) {
            quarterFast = true;
            turns = QuarterTurnsOf(angle);
        } else {
            const TVLShearSizes z = VLShearSizes(bitmap.Width(), bitmap.Height(), angle);
            quarterFast = z.Angle == 0;
            turns = z.QuarterTurns;
        }
    }
    Plane image, alpha;
    if (!interpolate && !quarterFast) {
        image = ReadPlane(bitmap);
        if (hasAlpha) alpha = ReadPlane(*bitmap.AlphaChannel());
    }
    const std::vector<uint8_t> bg = BackgroundPixel(bitmap, fmt, background);
    const std::vector<uint8_t> zero(1, 0);

    Plane outImage, outAlpha;
    if (interpolate || quarterFast) {
        // computed below, straight into the result's rows
    } else if (quality == 0 || (fmt != vl24RGB && fmt != vl1g)) {
        outImage = PlainRotate(image, angle, bg);
        if (hasAlpha) outAlpha = PlainRotate(alpha, angle, zero);
    } else if (IsWholeQuarter(angle) || quality == 1 || fmt == vl1g) {
        if (fmt == vl1g) {
            // One-bit images rotate by nearest pixel, white or black behind.
            TRGB c = VLTColorToRGB(background);
            outImage = PlainRotate(image, angle, {});
            if (c.r != 0 && c.g != 0 && c.b != 0) {
                Plane mask = PlainRotate(Plane(image.w, image.h, 8), angle, {255});
                for (int y = 0; y < outImage.h; ++y)
                    for (int x = 0; x < outImage.w; ++x)
                        if (mask.Row(y)[x] == 255) outImage.SetBit(x, y, true);
            }
            if (hasAlpha) outAlpha = PlainRotate(alpha, angle, zero);
        } else {
            outImage = ShearRotate(image, angle, bg);
            if (hasAlpha) outAlpha = ShearRotate(alpha, angle, zero);
        }
    }

    std::unique_ptr<TVLBitmap> result, resultAlpha;
    if (quarterFast) {
        result = QuarterTurnBitmap(bitmap, fmt, turns, bitmap);
        if (hasAlpha) resultAlpha = QuarterTurnBitmap(*bitmap.AlphaChannel(), vl8g, turns, bitmap);
    } else if (interpolate) {
        result = InterpolateRotate(bitmap, fmt, angle, quality, bg, false);
        if (hasAlpha) resultAlpha = InterpolateRotate(*bitmap.AlphaChannel(), vl8g, angle, quality, zero, true);
    } else {
        result = WritePlane(outImage, bitmap, fmt);
        if (hasAlpha) resultAlpha = WritePlane(outAlpha, bitmap, vl8g);
    }

    // The result is complete: only now does the bitmap change.
    if (bitmap.Location() == vlTBitmap) {
        bitmap.AssignImage(result.get());
    } else {
        bitmap.RemoveAlphaChannel(false);
        result->MoveTo(&bitmap);
    }
    if (hasAlpha) {
        resultAlpha->SetIsAlphaChannel(true);
        bitmap.ReplaceAlphaChannel(std::move(resultAlpha));
        bitmap.AlphaChannel()->SyncFull();
    }
    bitmap.Changed();
}

TRect VLTransparentBounds(TVLBitmap& bitmap) {
    const int w = bitmap.Width(), h = bitmap.Height();
    if (!bitmap.HasAlphaChannel()) return {0, 0, w - 1, h - 1};
    TVLBitmap& a = *bitmap.AlphaChannel();
    int left = w, right = -1, top = h, bottom = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = a.ScanLine(y);
        int first = -1, last = -1;
        for (int x = 0; x < w; ++x)
            if (row[x] != 0) { first = x; break; }
        if (first < 0) continue;
        for (int x = w - 1; x >= first; --x)
            if (row[x] != 0) { last = x; break; }
        left = std::min(left, first);
        right = std::max(right, last);
        if (top == h) top = y;
        bottom = y;
    }
    return {left, top, right, bottom};
}

bool VLCropTransparentBorder(TVLBitmap& bitmap) {
    if (bitmap.IsEmpty()) return false;
    TRect r = VLTransparentBounds(bitmap);
    if (r.Right < 0 || r.Bottom < 0) return false;
    if (r.Left == 0 && r.Top == 0 && r.Right == bitmap.Width() - 1 && r.Bottom == bitmap.Height() - 1)
        return true;
    TVLBitmap cropped(&bitmap, r);
    if (bitmap.Location() == vlTBitmap) {
        std::unique_ptr<TVLBitmap> alpha = cropped.HasAlphaChannel() ? cropped.DetachAlphaChannel() : nullptr;
        bitmap.AssignImage(&cropped);
        if (alpha) bitmap.ReplaceAlphaChannel(std::move(alpha));
    } else {
        std::unique_ptr<TVLBitmap> alpha = cropped.HasAlphaChannel() ? cropped.DetachAlphaChannel() : nullptr;
        bitmap.RemoveAlphaChannel(false);
        cropped.MoveTo(&bitmap);
        if (alpha) bitmap.ReplaceAlphaChannel(std::move(alpha));
    }
    bitmap.Changed();
    return true;
}
