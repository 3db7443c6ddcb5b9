/*
 * Builds a shadow by blurring and shifting the alpha channel in place, then merging it with a copy
 * of the alpha taken beforehand. The final loop compares old and new alpha at each pixel to tell
 * the drawing from its shadow, so the copy must precede the blur. One margin sizes both working
 * rectangles: half of it bounds the blur and the move, the whole of it bounds the merge.
 */
#include "proc/softshadow.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/vl_math.h"
#include "proc/blur.h"
#include "proc/filter3x3.h"

// Offsets (3, -4) with radius 2 give 2 * 4 + 10 = 18. Radius 0 counts as 2, and the result is at
// least 1.
int32_t VLSoftShadowMargin(int offsetX, int offsetY, double radius) {
    const double r = radius == 0 ? 2.0 : radius;
    const int64_t off = std::max<int64_t>(std::llabs(offsetX), std::llabs(offsetY));
    const int64_t m = 2 * off + Trunc(5 * r);
    return static_cast<int32_t>(std::clamp<int64_t>(m, 1, INT32_MAX));
}

int32_t AddSoftShadow(TVLBitmap& bitmap, int offsetX, int offsetY, double radius, int intensity,
                      uint32_t shadowColor, int left, int top, int right, int bottom) {
    const int32_t margin = VLSoftShadowMargin(offsetX, offsetY, radius);
    const int half = margin / 2;
    if (bitmap.IsEmpty() || bitmap.IsVirtual()) return margin;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0) return margin;

    TVLBitmap* alpha = bitmap.AlphaChannel();
    alpha->SetFull(false);
    // Rows paged from a file: flush earlier views before rows are kept below.
    bitmap.ReleaseAllRows();
    alpha->ReleaseAllRows();
    // A0: the alpha before anything changes.
    std::vector<uint8_t> a0(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) std::copy_n(alpha->ScanLine(y), w, a0.data() + size_t(y) * w);

    // Sums are made in 64 bits, so a rectangle near the int limits cannot overflow before it is
    // clamped to the bitmap.
    auto clampX = [&](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, w - 1)); };
    auto clampY = [&](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, h - 1)); };
    const int bx1 = clampX(int64_t(left) - half), by1 = clampY(int64_t(top) - half);
    const int bx2 = clampX(int64_t(right) + half), by2 = clampY(int64_t(bottom) + half);

    if (radius == 0)
        ApplyFilter3x3(*alpha, FilterPresets()[1], bx1, by1, bx2, by2);
    else
        GaussianBlurRect(*alpha, bx1, by1, bx2, by2, radius);

    // The whole rectangle is lifted out and zeroed before anything is pasted, because source and
    // target rows may overlap.
    if ((offsetX != 0 || offsetY != 0) && bx2 >= bx1 && by2 >= by1) {
        const int rw = bx2 - bx1 + 1, rh = by2 - by1 + 1;
        std::vector<uint8_t> moved(static_cast<size_t>(rw) * static_cast<size_t>(rh));
        for (int y = 0; y < rh; ++y) {
            uint8_t* row = alpha->ScanLine(by1 + y) + bx1;
            std::copy_n(row, rw, moved.data() + size_t(y) * rw);
            std::fill_n(row, rw, uint8_t(0));
        }
        for (int y = 0; y < rh; ++y) {
            const int64_t ty = int64_t(by1) + offsetY + y;
            if (ty < 0 || ty >= h) continue;
            // Clips the row to the bitmap: with bx1 = 0, offsetX = -5 and rw = 20, from is 5 and
            // the remaining 15 pixels land at column 0.
            const int64_t tx0 = int64_t(bx1) + offsetX;
            const int64_t from = std::max<int64_t>(0, -tx0);
            const int64_t to = std::min<int64_t>(rw, w - tx0);
            if (to <= from) continue;
            std::copy_n(moved.data() + size_t(y) * rw + from, to - from,
                        alpha->ScanLine(static_cast<int>(ty)) + tx0 + from);
        }
    }

    // The full margin also covers the blurred rectangle after its move, so original alpha zeroed
    // or overwritten there is merged back.
    const int cx1 = clampX(int64_t(left) - margin), cy1 = clampY(int64_t(top) - margin);
    const int cx2 = clampX(int64_t(right) + margin), cy2 = clampY(int64_t(bottom) + margin);
    intensity = std::clamp(intensity, 0, 100);
    // Divisor for the shadow's alpha: intensity 100 gives 1, 50 gives 2, 0 gives 3.
    const double d = 3 - 2.0 * intensity / 100;
    const uint8_t shadow[3] = {uint8_t(shadowColor & 0xFF), uint8_t((shadowColor >> 8) & 0xFF),
                               uint8_t((shadowColor >> 16) & 0xFF)};
    const TVLPixelFormat f = bitmap.PixelFormat();
    if (f != vl24RGB && f != vl1g) return margin;
    alpha->ReleaseAllRows();
    for (int y = cy1; y <= cy2; ++y) {
        uint8_t* px = bitmap.ScanLineKeep(y);
        uint8_t* al = alpha->ScanLineKeep(y);
        const uint8_t* orig = a0.data() + size_t(y) * w;
        for (int x = cx1; x <= cx2; ++x) {
            const int a0v = orig[x], a = al[x];
            // One bit per pixel, leftmost in the high bit: x = 10 clears mask 0x20 of byte 1.
            // Shadow pixels keep their blurred alpha, others regain the original.
            if (f == vl1g) {
                if (a0v == 0 && a != 0)
                    px[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7)));
                else
                    al[x] = static_cast<uint8_t>(a0v);
                continue;
            }
            uint8_t* c = px + size_t(x) * 3;
            if (a0v == 0 && a != 0) {
                c[0] = shadow[0];
                c[1] = shadow[1];
                c[2] = shadow[2];
                if (d != 1) al[x] = static_cast<uint8_t>(Trunc(a / d));
            } else if (a0v == 255 || a0v == 0) {
                al[x] = static_cast<uint8_t>(a0v);
            } else {
                // Partly covered pixel: the shadow is mixed in by n, then the drawing's own colour
                // is laid over by r. Alpha becomes the union of both, so 128 and 128 give 191.
                const double n = a / 255.0, r = a0v / 255.0;
                for (int i = 0; i < 3; ++i) {
                    const int s = Trunc(n * shadow[i] + (1 - n) * c[i]);
                    c[i] = static_cast<uint8_t>(Trunc(r * c[i] + (1 - r) * s));
                }
                al[x] = static_cast<uint8_t>(Trunc((r + n * (1 - r)) * 255));
            }
        }
        bitmap.ReleaseRow(y);
        alpha->ReleaseRow(y);
    }
    return margin;
}
