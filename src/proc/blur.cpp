// GaussianBlur and GaussianBlurRect on TVLBitmap: the bitmap's rows are
// handed to the plane blur (blur_kernel.cpp), which picks the fast path or
// the reference one.
#include <algorithm>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "proc/blur.h"

namespace {

// Row addresses that stay valid for the whole blur, whatever the location.
// Rows paged from a file are flushed first, so no older view of a row
// (the last ScanLine) is written back over the result later.
std::vector<uint8_t*> KeepRows(TVLBitmap& bitmap, int y1, int y2, ptrdiff_t byteOffset) {
    bitmap.ReleaseAllRows();
    std::vector<uint8_t*> rows;
    rows.reserve(static_cast<size_t>(y2 - y1 + 1));
    for (int y = y1; y <= y2; ++y) rows.push_back(bitmap.ScanLineKeep(y) + byteOffset);
    return rows;
}

} // namespace

void GaussianBlur(TVLBitmap& bitmap, double radius, void* sender,
                  const TVLProgressEvent& onProgress) {
    const TVLPixelFormat f = bitmap.PixelFormat();
    // A virtual bitmap computes its rows on demand; there is nothing to blur in place.
    if ((f != vl8g && f != vl24RGB) || !(radius > 0) || bitmap.IsEmpty() || bitmap.IsVirtual())
        return;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0) return;
    const TVLGaussKernel k = VLBuildGaussKernel(radius);
    std::vector<uint8_t*> rows = KeepRows(bitmap, 0, h - 1, 0);
    TVLBlurProgress progress;
    if (onProgress) progress = [&](int pct) { onProgress(sender, pct); };
    VLGaussianBlurPlanes(rows.data(), w, h, f == vl24RGB ? 3 : 1, k, progress);
    bitmap.ReleaseAllRows();
}

void GaussianBlurRect(TVLBitmap& bitmap, int x1, int y1, int x2, int y2, double radius) {
    if (bitmap.PixelFormat() != vl8g || bitmap.IsEmpty() || bitmap.IsVirtual()) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (w <= 0 || h <= 0) return;
    x1 = std::clamp(x1, 0, w - 1);
    x2 = std::clamp(x2, 0, w - 1);
    y1 = std::clamp(y1, 0, h - 1);
    y2 = std::clamp(y2, 0, h - 1);
    if (!(radius > 0) || x2 < x1 || y2 < y1) return;
    const TVLGaussKernel k = VLBuildGaussKernel(radius);
    std::vector<uint8_t*> rows = KeepRows(bitmap, y1, y2, x1);
    VLGaussianBlurPlanes(rows.data(), x2 - x1 + 1, y2 - y1 + 1, 1, k);
    bitmap.ReleaseAllRows();
}
