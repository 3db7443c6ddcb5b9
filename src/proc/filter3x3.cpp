/*
 * Keeps a list of 3x3 kernels and convolves a rectangle of 8-bit pixels with a given one. The list
 * is built on the first FilterPresets call, whose constructor goes through Register like later
 * additions. ApplyFilter3x3 gathers the bitmap's rows into one contiguous plane, lets
 * VLApplyFilter3x3Plane convolve that in place, then copies only the clamped rectangle back to the
 * bitmap.
 */
#include "proc/filter3x3.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bitmap/vlbitmap.h"

TVLFilterPresets::TVLFilterPresets() {
    struct Preset {
        const char* Name;
        Filter3x3 F;
    };
    // The order here fixes each preset's index, from 0 for "None". Weights need not add up to the
    // divisor: "Low Pass 1" turns a flat 100 into 90, and "Edges" turns any flat area into 0.
    static const Preset kPresets[] = {
        {"None", {{0, 0, 0, 0, 1, 0, 0, 0, 0}, 0}},
        {"Blur", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 9}},
        {"Edges", {{1, 1, 1, 1, -8, 1, 1, 1, 1}, 1}},
        {"Emboss", {{-1, 0, 1, -1, 1, 1, -1, 0, 1}, 1}},
        {"High Pass 1", {{0, -1, 0, -1, 5, -1, 0, -1, 0}, 1}},
        {"High Pass 2", {{-1, -1, -1, -1, 9, -1, -1, -1, -1}, 1}},
        {"High Pass 3", {{1, -2, 1, -2, 5, -2, 1, -2, 1}, 1}},
        {"Low Pass 1", {{1, 1, 1, 1, 1, 1, 1, 1, 1}, 10}},
        {"Low Pass 2", {{1, 2, 1, 2, 4, 2, 1, 2, 1}, 16}},
    };
    for (const Preset& p : kPresets) Register(p.F, p.Name);
}

// Filter and name go into parallel vectors under one index, so they must be added together. Growth
// can move the entries, so don't hold a reference from the list across this call.
int TVLFilterPresets::Register(const Filter3x3& filter, const std::string& name) {
    filters_.push_back(filter);
    names_.push_back(name);
    return Count() - 1;
}

TVLFilterPresets& FilterPresets() {
    static TVLFilterPresets presets;
    return presets;
}

void VLApplyFilter3x3Plane(uint8_t* pixels, int width, int height, ptrdiff_t rowStride,
                           const Filter3x3& filter, int x1, int y1, int x2, int y2) {
    if (width <= 0 || height <= 0 || pixels == nullptr) return;
    // The rectangle is clamped on every side: a negative left or top edge
    // would otherwise read and write outside the image.
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, width);
    y2 = std::min(y2, height);
    if (x2 <= x1 || y2 <= y1) return;
    // A negative divisor is kept, and every quotient then ends up limited to 0.
    const int64_t divisor = filter.Divisor == 0 ? 1 : filter.Divisor;
    // Products of every weight with every byte value, so the convolution is
    // nine lookups per pixel. 64-bit entries keep extreme weights exact.
    std::vector<int64_t> table(9 * 256);
    for (int k = 0; k < 9; ++k)
        for (int v = 0; v < 256; ++v) table[size_t(k) * 256 + v] = int64_t(filter.Weights[k]) * v;
    // Results go to a work area first so every output sees the original
    // neighbours.
    const int w = x2 - x1, h = y2 - y1;
    std::vector<uint8_t> work(static_cast<size_t>(w) * static_cast<size_t>(h));
    // The row offset is computed signed, so a negative stride works when pixels points at row 0.
    auto row = [&](int y) { return pixels + static_cast<ptrdiff_t>(y) * rowStride; };
    for (int y = y1; y < y2; ++y) {
        // Neighbours are clamped to the image, not the rectangle, so pixels just outside the
        // rectangle still count.
        const uint8_t* rr[3] = {row(std::max(y - 1, 0)), row(y), row(std::min(y + 1, height - 1))};
        uint8_t* out = work.data() + static_cast<size_t>(y - y1) * w;
        for (int x = x1; x < x2; ++x) {
            const int cx[3] = {std::max(x - 1, 0), x, std::min(x + 1, width - 1)};
            int64_t sum = 0;
            // Weight k pairs with row k / 3 and column k % 3: k = 5 is the right-hand neighbour on
            // the same row.
            for (int k = 0; k < 9; ++k) sum += table[size_t(k) * 256 + rr[k / 3][cx[k % 3]]];
            // The sign is dropped before dividing. With "Edges", a 20 among 10s sums to 80 - 160 =
            // -80 and gives 80, not 0.
            const int64_t q = (sum < 0 ? -sum : sum) / divisor;
            out[x - x1] = static_cast<uint8_t>(std::clamp<int64_t>(q, 0, 255));
        }
    }
    // Runs only after the whole rectangle is computed, because writing earlier would feed results
    // into later sums.
    for (int y = y1; y < y2; ++y)
        std::copy_n(work.data() + static_cast<size_t>(y - y1) * w, w, row(y) + x1);
}

void ApplyFilter3x3(TVLBitmap& bitmap, const Filter3x3& filter, int x1, int y1, int x2, int y2) {
    if (bitmap.PixelFormat() != vl8g || bitmap.IsEmpty() || bitmap.IsVirtual()) return;
    const int width = bitmap.Width(), height = bitmap.Height();
    if (width <= 0 || height <= 0) return;
    // Copy the rows into one plane so the filter works on any storage.
    const int64_t rowStride = width;
    std::vector<uint8_t> plane(static_cast<size_t>(rowStride) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        std::copy_n(bitmap.ScanLine(y), width, plane.data() + size_t(y) * rowStride);
    VLApplyFilter3x3Plane(plane.data(), width, height, rowStride, filter, x1, y1, x2, y2);
    // Repeats the clamping done on the plane, as the callee's copies of the edges are its own. An
    // empty row range simply skips the loop; an empty column range needs the test.
    const int cy1 = std::max(y1, 0), cy2 = std::min(y2, height);
    const int cx1 = std::max(x1, 0), cx2 = std::min(x2, width);
    if (cx2 <= cx1) return;
    for (int y = cy1; y < cy2; ++y)
        std::copy_n(plane.data() + size_t(y) * rowStride + cx1, cx2 - cx1,
                    bitmap.ScanLine(y) + cx1);
}
