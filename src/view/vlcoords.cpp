#include "view/vlcoords.h"

#include <algorithm>

#include "common/vl_math.h"

void TVLCoordTable::Clear() {
    zoomedToBitmap_.clear();
    zoomedToBitmap_.shrink_to_fit();
    bitmapToZoomed_.clear();
    bitmapToZoomed_.shrink_to_fit();
    fullWindowLength_ = fullBitmapLength_ = 0;
    windowLength_ = bitmapLength_ = 0;
    winStart_ = bmpStart_ = 0;
}

bool TVLCoordTable::Build(double Zoom, int ZoomedSize, int DrawnSize, int BitmapSize) {
    if (Zoom == keyZoom_ && DrawnSize == keyDrawn_ && BitmapSize == keyBitmap_ &&
        ZoomedSize == keyZoomed_)
        return false;
    Clear();
    keyZoom_ = Zoom;
    keyDrawn_ = DrawnSize;
    keyBitmap_ = BitmapSize;
    keyZoomed_ = ZoomedSize;
    if (DrawnSize <= 0 || BitmapSize <= 0 || ZoomedSize < 0 || !(Zoom > 0)) return true;

    // The view bounds the zoom so that these sizes stay far below the int
    // range; the 64-bit arithmetic here only guards against misuse.
    const int64_t n = int64_t(ZoomedSize) + DrawnSize;
    const int64_t k = Trunc64(double(n + 1) * 100.0 / Zoom);
    zoomedToBitmap_.assign(static_cast<size_t>(n + 2), 0);
    bitmapToZoomed_.assign(static_cast<size_t>(k + 2), 0);
    const int lastColumn = std::max(BitmapSize - 1, 0);
    const double z = Zoom / 100.0;

    if (Zoom > 100) {
        // Magnifying: walk the zoomed coordinates downward so each bitmap
        // column ends up with its first zoomed coordinate.
        for (int64_t j = n; j >= 0; --j) {
            int64_t c = Trunc64(double(j) * 100.0 / Zoom);
            if (c >= 0 && c < int64_t(bitmapToZoomed_.size()))
                bitmapToZoomed_[size_t(c)] = int32_t(j);
            zoomedToBitmap_[size_t(j)] = int32_t(std::min<int64_t>(c, lastColumn));
        }
    } else {
        // Reducing: walk the bitmap columns downward so each zoomed
        // coordinate keeps the first column that maps to it.
        for (int64_t c = k; c >= 0; --c) {
            int64_t zc = Trunc64(double(c) * z);
            bitmapToZoomed_[size_t(c)] = int32_t(zc);
            if (zc >= 0 && zc < int64_t(zoomedToBitmap_.size()))
                zoomedToBitmap_[size_t(zc)] = int32_t(std::min<int64_t>(c, lastColumn));
        }
    }
    fullWindowLength_ = DrawnSize;
    fullBitmapLength_ = Trunc(double(DrawnSize) * 100.0 / Zoom);
    windowLength_ = fullWindowLength_;
    bitmapLength_ = fullBitmapLength_;
    ++builds_;
    return true;
}

int TVLCoordTable::Snap(int v, int ZoomedSize) const {
    int vv = std::max(v, 0);
    if (vv < ZoomedSize && Exists() && size_t(vv) < zoomedToBitmap_.size()) {
        size_t c = size_t(zoomedToBitmap_[size_t(vv)]);
        if (c < bitmapToZoomed_.size()) return bitmapToZoomed_[c];
    }
    return vv;
}

void TVLCoordTable::Position(int SnappedOffset, int SourceOrigin) {
    if (!Exists()) {
        windowLength_ = bitmapLength_ = 0;
        winStart_ = bmpStart_ = 0;
        return;
    }
    const int zn = int(zoomedToBitmap_.size());
    const int bn = int(bitmapToZoomed_.size());
    winStart_ = Clamp(SnappedOffset, 0, zn - 1);
    int c = std::max(0, zoomedToBitmap_[size_t(winStart_)] - SourceOrigin);
    bmpStart_ = Clamp(c, 0, bn - 1);
    // Cut the windows at the ends of the arrays; entries past them would
    // otherwise be read for offsets near the largest one.
    windowLength_ = std::min(fullWindowLength_, zn - winStart_);
    bitmapLength_ = std::min(fullBitmapLength_, bn - bmpStart_);
}
