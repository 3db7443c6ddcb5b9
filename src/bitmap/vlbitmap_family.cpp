// The smaller members of the bitmap family: TVLDibbitmap and TVLWorkBitmap.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "bitmap/vlbitmap.h"
#include "common/vlblock.h"
#include "common/settings.h"
#include "common/vl_checked.h"

// ---------------------------------------------------------------------------
// TVLDibbitmap
// ---------------------------------------------------------------------------

uint8_t* TVLDibbitmap::ScanLine(int row) {
    if (bits_.empty()) return nullptr;
    // Rows are stored bottom-up: with a height of 10, row 0 starts at 9 * rowLen_. The row is not
    // range-checked, so callers must stay within 0..height_ - 1.
    return bits_.data() + int64_t(height_ - 1 - row) * rowLen_;
}

void TVLDibbitmap::SetWidth(int) {
    throw EVLException("Cannot resize TVLDibBitmap");
}
void TVLDibbitmap::SetHeight(int) {
    throw EVLException("Cannot resize TVLDibBitmap");
}

// Accepts only 1-bit and 24-bit images. The size and format fields change only after the buffer
// was obtained, so a refused call leaves them as they were.
bool TVLDibbitmap::Allocate(int width, int height, TVLPixelFormat f) {
    if (f != vl1g && f != vl24RGB) return false;
    if (width <= 0 || height <= 0) return false;
    const int bits = f == vl1g ? 1 : 24;
    int64_t rowLen = 0, size = 0;
    if (!CheckedRowBytes(width, bits, 32, rowLen) || !CheckedImageBytes(rowLen, height, size))
        return false;
    try {
        bits_.assign(size_t(size), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    width_ = width;
    height_ = height;
    bitCount_ = bits;
    rowLen_ = rowLen;
    pixelFormat_ = f;
    return true;
}

// Makes a deep copy of pixels and layout. A source of another bitmap class, a null source or the
// object itself is silently ignored.
void TVLDibbitmap::Assign(TVLBaseBitmap* source) {
    auto* src = dynamic_cast<TVLDibbitmap*>(source);
    if (!src || src == this) return;
    bits_ = src->bits_;
    width_ = src->width_;
    height_ = src->height_;
    bitCount_ = src->bitCount_;
    rowLen_ = src->rowLen_;
    pixelFormat_ = src->pixelFormat_;
}

// ---------------------------------------------------------------------------
// TVLWorkBitmap
// ---------------------------------------------------------------------------

TVLWorkBitmap::TVLWorkBitmap(int width, int height, int bitsPerPixel)
    : width_(width), height_(height), bitsPerPixel_(bitsPerPixel) {
    // The extra 128 bytes leave room for moving the start up to a 64-byte boundary.
    int64_t size = 0, total = 0;
    if (width <= 0 || height <= 0 || bitsPerPixel <= 0 ||
        !CheckedRowBytes(width, bitsPerPixel, 32, rowLen_) ||
        !CheckedImageBytes(rowLen_, height, size) || !CheckedAdd(size, 128, total) ||
        uint64_t(total) > SIZE_MAX)
        throw EOutOfMemory();
    // The same hybrid rule as TVLBitmap: heap below 1 MiB, zero-filled above.
    raw_ = VLRequestBlock(total, total >= 1048576);
    if (raw_) {
        // Rounds up to a multiple of 64: 0x1010 becomes 0x1040. raw_ must be kept as well, because
        // it is the pointer that gets released.
        aligned_ =
            reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw_) + 63) & ~uintptr_t(63));
        return;
    }
    if (VLSettings().AllowSegmentedMemory) {
        // Retries with twice as many, smaller segments until all of them can be had. For 1000
        // rows, the first try is 4 segments of 250, the next 8 of 125. After the first try it
        // gives up once a segment would fall below 10 MiB.
        for (int64_t count = 4;; count *= 2) {
            const int64_t rows = (height + count - 1) / count;
            const int64_t bytes = rows * rowLen_;
            if (bytes < 10485760 && count > 4) break;
            bool ok = true;
            for (int64_t i = 0; i < (height + rows - 1) / rows; ++i) {
                uint8_t* p = VLRequestBlock(bytes, true);
                if (!p) {
                    ok = false;
                    break;
                }
                segments_.push_back(p);
            }
            if (ok) {
                rowsPerSegment_ = int(rows);
                return;
            }
            // A partly successful round is released in full, so the next one starts with no
            // segments.
            for (uint8_t* p : segments_) VLReleaseBlock(p);
            segments_.clear();
            if (count >= height) break;
        }
    }
    throw EOutOfMemory();
}

TVLWorkBitmap::~TVLWorkBitmap() {
    VLReleaseBlock(raw_);
    for (uint8_t* p : segments_) VLReleaseBlock(p);
}

// Segmented rows run top-down and a single block runs bottom-up, so callers must ask for each row
// instead of stepping from one pointer. With 250 rows per segment, row 600 is row 100 of segment
// 2.
uint8_t* TVLWorkBitmap::ScanLine(int row) {
    if (!segments_.empty())
        return segments_[size_t(row / rowsPerSegment_)] + int64_t(row % rowsPerSegment_) * rowLen_;
    return aligned_ + int64_t(height_ - 1 - row) * rowLen_;
}
