// The mask operations that work on a TVLBitmap: the inverted display into a
// bitmap, the outer marking and the copy through the mask. They live apart
// from the mask's storage code so the mask links without the bitmap.
#include <algorithm>
#include <cstring>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "common/vl_math.h"

namespace {

// x >> 3 picks the byte and the shift brings the pixel's bit down to bit 0: x = 10 reads byte 1
// shifted right by 5. There is no range check, so callers test x against the mask first.
inline bool MaskBit(const uint8_t* row, int x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

} // namespace

// The span form does the scaling and this overload supplies the callback that writes pixels. Other
// formats and virtual bitmaps are left as they are, since the callback needs three colour bytes
// per pixel in a stored row.
void TVLMask::DrawInverted(TVLBitmap& target, const TRect& dest, const TRect& src) {
    const TVLPixelFormat f = target.PixelFormat();
    if ((f != vl24RGB && f != vl32RGB) || target.IsVirtual()) return;
    const int bpp = f == vl24RGB ? 3 : 4;
    const int tw = target.Width(), th = target.Height();
    DrawInverted(
        [&](int x1, int y, int x2) {
            if (y < 0 || y >= th) return;
            // A span wholly outside the columns ends up reversed and is dropped: -5..-1 becomes
            // 0..-1.
            x1 = std::max(x1, 0);
            x2 = std::min(x2, tw - 1);
            if (x2 < x1) return;
            uint8_t* p = target.ScanLine(y) + static_cast<size_t>(x1) * bpp;
            for (int x = x1; x <= x2; ++x, p += bpp) {
                // A white source under the invert raster operation flips the
                // colour bytes; the fourth byte of a 32-bit pixel stays.
                p[0] = static_cast<uint8_t>(~p[0]);
                p[1] = static_cast<uint8_t>(~p[1]);
                p[2] = static_cast<uint8_t>(~p[2]);
            }
        },
        dest, src);
}

// Each destination pixel looks up one mask pixel, and those found unselected are changed. An empty
// mask returns at once, so nothing is marked then, rather than everything.
void TVLMask::MarkOuter(TVLBitmap& bitmap, const TRect& dest, const TRect& src, TColor color,
                        int alpha) {
    int dl = dest.Left, dt = dest.Top, dw = dest.Width(), dh = dest.Height();
    int64_t sl = src.Left, st = src.Top;
    const int sw = src.Width(), sh = src.Height();
    if (IsEmpty() || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || Width_ == 0 || Height_ == 0)
        return;
    if (bitmap.PixelFormat() != vl24RGB || bitmap.IsVirtual()) return;
    EnsureBits();
    // Steps are fixed point with 14 fraction bits. 100 mask columns shown on 200 pixels give 8192,
    // so destination column 3 reads mask column 3 * 8192 >> 14 = 1. The lower limit of 1 keeps a
    // huge enlargement from getting a zero step.
    const int64_t xs =
        std::max<int64_t>(static_cast<int64_t>(static_cast<double>(sw) / dw * 16384.0), 1);
    const int64_t ys =
        std::max<int64_t>(static_cast<int64_t>(static_cast<double>(sh) / dh * 16384.0), 1);
    // A destination origin left of or above the bitmap is clipped away; the
    // source origin moves by the matching amount.
    if (dl < 0) {
        // The source moves before dl is reset, as it needs the old value: dl = -10 with step 8192
        // skips 5 mask columns.
        sl += (int64_t(-dl) * xs) >> 14;
        dw += dl;
        dl = 0;
    }
    if (dt < 0) {
        st += (int64_t(-dt) * ys) >> 14;
        dh += dt;
        dt = 0;
    }
    const int bw = bitmap.Width(), bh = bitmap.Height();
    const int cols = std::min(dw, bw - dl), rows = std::min(dh, bh - dt);
    if (cols <= 0 || rows <= 0) return;
    const TRGB c = VLTColorToRGB(color);
    const uint8_t tint[3] = {c.b, c.g, c.r};
    const int a = std::min(alpha, 255);
    const double fa = a / 255.0;
    for (int i = 0; i < rows; ++i) {
        const int64_t mr = st + ((int64_t(i) * ys) >> 14);
        if (mr < 0 || mr >= Height_) continue;
        // The bounds may be loose but hold every selected pixel, so outside them a pixel counts as
        // unselected without its bits being read.
        const bool rowInBounds = mr >= Y1 && mr <= Y2;
        const uint8_t* mrow = RowAddress(static_cast<int>(mr));
        uint8_t* p = bitmap.ScanLine(dt + i) + static_cast<size_t>(dl) * 3;
        for (int j = 0; j < cols; ++j, p += 3) {
            const int64_t mc = sl + ((int64_t(j) * xs) >> 14);
            if (mc < 0 || mc >= Width_) continue;
            bool selected = false;
            if (rowInBounds && mc >= X1 && mc <= X2)
                selected = BitsPerPixel_ == 1 ? MaskBit(mrow, static_cast<int>(mc)) : mrow[mc] != 0;
            if (selected) continue;
            if (a < 0) {
                if ((i & 1) == (j & 1)) p[0] = p[1] = p[2] = 97;
            } else {
                // tint lies in the blue, green, red order of the pixel bytes. With alpha 128, tint
                // 200 over 100 gives 150; alpha 0 leaves the pixel and 255 replaces it.
                for (int k = 0; k < 3; ++k)
                    p[k] = static_cast<uint8_t>(Trunc(fa * tint[k] + (1 - fa) * p[k]));
            }
        }
    }
}

void TVLMask::CopyThroughMask(TVLBitmap& destination, TVLBitmap& source) {
    if (IsEmpty() || !HasBits() || destination.IsEmpty() || source.IsEmpty() ||
        destination.IsVirtual() || source.IsVirtual())
        return;
    const TVLPixelFormat f = destination.PixelFormat();
    if (source.PixelFormat() != f) return;
    if (BitsPerPixel_ == 8 && f != vl24RGB && f != vl8g && f != vl8p && f != vl1g) return;
    const int x1 = std::max(X1, 0), y1 = std::max(Y1, 0);
    // The region ends where the source runs out: Y1 = 10, Y2 = 50 and a source 20 rows high give
    // 10 + min(40, 19) = 29. The columns follow the same rule.
    const int yLast = std::min(
        {Y1 + std::min(Y2 - Y1, source.Height() - 1), destination.Height() - 1, Height_ - 1});
    const int xLast =
        std::min({X1 + std::min(X2 - X1, source.Width() - 1), destination.Width() - 1, Width_ - 1});
    if (xLast < x1 || yLast < y1) return;
    const int bytes = VLBitsPerPixel(f) / 8; // 0 for vl1g
    // Rows paged from a file: flush earlier views before rows are kept below.
    source.ReleaseAllRows();
    destination.ReleaseAllRows();
    for (int y = y1; y <= yLast; ++y) {
        const uint8_t* m = RowAddress(y);
        const uint8_t* s = source.ScanLineKeep(y - Y1);
        uint8_t* d = destination.ScanLineKeep(y);
        for (int x = x1; x <= xLast; ++x) {
            const int sx = x - X1;
            if (BitsPerPixel_ == 1) {
                if (!MaskBit(m, x)) continue;
                if (f == vl1g) {
                    const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
                    const bool on = (s[sx >> 3] >> (7 - (sx & 7))) & 1;
                    d[x >> 3] = on ? (d[x >> 3] | bit) : (d[x >> 3] & static_cast<uint8_t>(~bit));
                } else {
                    std::memcpy(d + size_t(x) * bytes, s + size_t(sx) * bytes, size_t(bytes));
                }
                continue;
            }
            const int v = m[x];
            if (v == 0) continue;
            // One bit cannot hold a mixture, so any non-zero degree copies the source bit whole.
            if (f == vl1g) {
                const uint8_t bit = static_cast<uint8_t>(0x80u >> (x & 7));
                const bool on = (s[sx >> 3] >> (7 - (sx & 7))) & 1;
                d[x >> 3] = on ? (d[x >> 3] | bit) : (d[x >> 3] & static_cast<uint8_t>(~bit));
            } else if (f == vl24RGB) {
                // A partly selected pixel moves toward the source by v / 256
                // (v * 1024 >> 18), rounding toward minus infinity.
                uint8_t* dp = d + size_t(x) * 3;
                const uint8_t* sp = s + size_t(sx) * 3;
                // v = 128 takes 100 toward 200 by 50, to 150.
                for (int k = 0; k < 3; ++k)
                    dp[k] = static_cast<uint8_t>(dp[k] + (((sp[k] - dp[k]) * v * 1024) >> 18));
            } else {
                d[x] = static_cast<uint8_t>(d[x] + (((s[sx] - d[x]) * v) >> 8));
            }
        }
        source.ReleaseRow(y - Y1);
        destination.ReleaseRow(y);
    }
}
