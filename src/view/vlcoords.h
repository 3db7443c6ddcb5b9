// TVLCoordTable: the lookup tables of one axis of the view.
//
// ZoomedToBitmap maps every zoomed coordinate (0 .. zoomed size + drawn size)
// to the bitmap column (or row) drawn there; BitmapToZoomed maps every bitmap
// column to its first zoomed coordinate. Two windows into them follow the
// current view offset: the window table (indexed by window coordinate minus
// the image origin) and the bitmap table (indexed by bitmap coordinate minus
// the source origin). Drawing and hit testing read the same tables, so they
// agree pixel for pixel.
//
// Invariants: either both arrays are empty (no tables) or
// ZoomedToBitmap.size() == N + 2 and BitmapToZoomed.size() == K + 2 with
// N = zoomed size + drawn size and K = Trunc((N + 1) * 100 / zoom); every
// ZoomedToBitmap entry lies in [0, max(bitmap size - 1, 0)]. The window
// starts always index inside the arrays, and WindowLength/BitmapLength are
// cut so that the windows never read past the arrays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TVLCoordTable {
  public:
    // Rebuilds the tables when the key (zoom, drawn size, bitmap size)
    // differs from the last build. Returns true when a rebuild happened.
    bool Build(double Zoom, int ZoomedSize, int DrawnSize, int BitmapSize);
    void Clear();
    bool Exists() const { return !zoomedToBitmap_.empty(); }

    // The snapped view offset: the first zoomed coordinate of the bitmap
    // column that contains v (v itself outside the tables).
    int Snap(int v, int ZoomedSize) const;
    // Places the two windows for the snapped offset sx and the source origin.
    void Position(int SnappedOffset, int SourceOrigin);

    int WindowLength() const { return windowLength_; }
    int BitmapLength() const { return bitmapLength_; }
    // Window table entry a (0 <= a < WindowLength()).
    int WindowAt(int a) const { return zoomedToBitmap_[static_cast<size_t>(winStart_ + a)]; }
    // Bitmap table entry d (0 <= d < BitmapLength()).
    int BitmapAt(int d) const { return bitmapToZoomed_[static_cast<size_t>(bmpStart_ + d)]; }
    // The window table as a contiguous array of WindowLength() entries, or
    // nullptr without tables: the scaled drawing reads it directly.
    const int32_t* WindowTable() const {
        return windowLength_ > 0 ? zoomedToBitmap_.data() + winStart_ : nullptr;
    }

    const std::vector<int32_t>& ZoomedToBitmap() const { return zoomedToBitmap_; }
    const std::vector<int32_t>& BitmapToZoomed() const { return bitmapToZoomed_; }
    int Builds() const { return builds_; }
    // Whether the tables were built for this zoom and bitmap size.
    bool BuiltFor(double Zoom, int BitmapSize) const {
        return Exists() && keyZoom_ == Zoom && keyBitmap_ == BitmapSize;
    }

  private:
    std::vector<int32_t> zoomedToBitmap_;
    std::vector<int32_t> bitmapToZoomed_;
    int fullWindowLength_ = 0;
    int fullBitmapLength_ = 0;
    int windowLength_ = 0;
    int bitmapLength_ = 0;
    int winStart_ = 0;
    int bmpStart_ = 0;
    int builds_ = 0;
    // Key of the last build; impossible values force the first build.
    double keyZoom_ = -1;
    int keyDrawn_ = -1;
    int keyBitmap_ = -1;
    int keyZoomed_ = -1;
};
