/*
 * Keeps a pixel selection as a 1-bit or 8-bit image, fills polygons into it, moves it, and hands
 * its outline or inverted area to drawing callbacks. Storage is created zeroed when first needed
 * and holds its rows bottom-up, so pixel access goes through RowAddress. The inclusive bounds
 * X1..Y2 may be larger than the real selection, and they limit what Translate and the drawing
 * methods look at. Code that writes through Bits, RowAddress or FillSpan must therefore update
 * them itself, with IncludeInBounds or RecomputeBounds. DrawOutline first samples the mask at
 * display size into a 1-bit cache and then looks for edge cells there.
 */
#include "bitmap/vlmask.h"

#include <algorithm>
#include <cstring>

#include "common/vl_checked.h"
#include "common/settings.h"
#include "common/vl_exception.h"

namespace {

// Bit of column x within its byte: bit 7 is the leftmost pixel.
inline uint8_t BitOf(int x) {
    // Column 10 has 10 & 7 = 2, which gives 0x20, the third pixel from the left in byte 1.
    return static_cast<uint8_t>(0x80u >> (x & 7));
}

// The mask value written for a polygon or span value: 1-bit masks select on
// exactly 1 and clear otherwise; 8-bit masks store the low byte.
inline bool SelectsBit(int value) {
    return value == 1;
}

// Rounds k * dx / dy to the nearest integer, an exact half toward zero. This
// is where the incremental edge walk of the scanline fill lands after k rows,
// written in closed form so an edge can start anywhere (clipped polygons).
inline int64_t EdgeOffset(int64_t k, int64_t dx, int64_t dy) {
    // k and dx each reach 2^32 for extreme coordinates, so the product is
    // formed in 128 bits.
    const __int128 num = static_cast<__int128>(k) * dx;
    // Division truncates toward zero and the remainder takes the sign of num, so its magnitude
    // tells whether to step one further away from zero. With k = 1, dx = 3 and dy = 2 the quotient
    // is 1 and the remainder 1; twice that is not above 2, so 1.5 becomes 1. With dx = -5 and dy =
    // 3, -1 remainder -2 becomes -2. dy must be positive.
    __int128 q = num / dy;
    const __int128 r = num - q * dy;
    if (2 * (r < 0 ? -r : r) > dy) q += (num < 0 ? -1 : 1);
    return static_cast<int64_t>(q);
}

// A polygon side stored from its upper end (X0, Y0) downward, so Dy is positive. It covers rows Y0
// to YEnd - 1; leaving out the last row keeps a vertex shared by two sides from being counted
// twice.
struct Edge {
    int64_t X0;
    int64_t Dx;
    int64_t Y0;
    int64_t YEnd;
    int64_t Dy;
    int64_t X; // crossing on the current row
};

} // namespace

// Writes the fields one after another in little-endian order, whatever the host byte order or
// struct padding. The fixed fields take 40 bytes and the colour entries follow them.
std::vector<uint8_t> TVLMaskDrawHeader::ToBytes() const {
    std::vector<uint8_t> out;
    out.reserve(48);
    auto put = [&](uint64_t v, int bytes) {
        // The lowest byte goes first: 300 in four bytes becomes 2C 01 00 00.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(HeaderSize, 4);
    put(static_cast<uint32_t>(Width), 4);
    put(static_cast<uint32_t>(Height), 4);
    put(Planes, 2);
    put(BitCount, 2);
    put(Compression, 4);
    put(ImageSize, 4);
    put(static_cast<uint32_t>(XPelsPerMeter), 4);
    put(static_cast<uint32_t>(YPelsPerMeter), 4);
    put(ColorsUsed, 4);
    put(ColorsImportant, 4);
    for (const auto& c : Colors)
        for (uint8_t b : c) out.push_back(b);
    return out;
}

TVLMask::TVLMask(int width, int height, int bitsPerPixel) {
    Allocate(width, height, bitsPerPixel);
}

TVLMask::~TVLMask() = default;
// A moved vector hands over its heap block, so the row pointers in ScaledRows_ still point into
// the ScaledBits_ that moved with them. A member-by-member copy would leave them pointing into the
// other mask's buffer.
TVLMask::TVLMask(TVLMask&&) noexcept = default;
TVLMask& TVLMask::operator=(TVLMask&&) noexcept = default;

// The upper bounds restart at 0 and the lower ones at EmptyBound, so the first ExtendBounds
// replaces both through min and max. That needs EmptyBound to be no smaller than any column or
// row.
void TVLMask::EmptyBounds() {
    X1 = EmptyBound;
    Y1 = EmptyBound;
    X2 = 0;
    Y2 = 0;
}

// Bounds are inclusive and only grow here. The point is not checked against the mask size, so
// callers clip it first.
void TVLMask::ExtendBounds(int x, int y) {
    X1 = std::min(X1, x);
    Y1 = std::min(Y1, y);
    X2 = std::max(X2, x);
    Y2 = std::max(Y2, y);
}

// ScaledRows_ points into ScaledBits_, so both must go together. Zeroing the size makes the next
// BuildScaledCache set everything up again.
void TVLMask::ReleaseCache() {
    ScaledBits_.clear();
    ScaledBits_.shrink_to_fit();
    ScaledRows_.clear();
    ScaledRows_.shrink_to_fit();
    ScaledWidth_ = 0;
    ScaledHeight_ = 0;
    ScaledRowLength_ = 0;
}

// Any depth other than 8 becomes 1. The sizes are checked before a member changes, so a throw
// leaves the mask as it was. The pixels themselves are not allocated here but by EnsureBits.
void TVLMask::Allocate(int width, int height, int bitsPerPixel) {
    if (width < 0 || height < 0) throw EVLException("Invalid mask size");
    const int bpp = bitsPerPixel == 8 ? 8 : 1;
    int64_t rowLength = 0, total = 0;
    if (!CheckedRowBytes(width, bpp, 32, rowLength) || !CheckedImageBytes(rowLength, height, total))
        throw EVLException("Mask too large");
    Bits_.clear();
    Bits_.shrink_to_fit();
    ReleaseCache();
    Width_ = width;
    Height_ = height;
    BitsPerPixel_ = bpp;
    RowLength_ = rowLength;
    EmptyBounds();
    Full = false;
}

// Does nothing once storage exists, so it is cheap to call before each access. The size product
// cannot overflow, because Allocate and Resize passed it through the checked helpers before
// storing the dimensions.
void TVLMask::EnsureBits() {
    if (!Bits_.empty() || Width_ == 0 || Height_ == 0) return;
    Bits_.assign(static_cast<size_t>(RowLength_) * static_cast<size_t>(Height_), 0);
}

// Returns null only for a mask without area. Writing through the pointer changes neither the
// bounds nor Full.
uint8_t* TVLMask::Bits() {
    EnsureBits();
    return Bits_.empty() ? nullptr : Bits_.data();
}

// Row 0 lies last in storage: with a height of 10, y = 0 is found 9 row lengths in and y = 9 at
// the start. The pointer is good only until Allocate, Resize or Release replaces the storage.
uint8_t* TVLMask::RowAddress(int y) {
    if (y < 0 || y >= Height_) return nullptr;
    EnsureBits();
    if (Bits_.empty()) return nullptr;
    return Bits_.data() + static_cast<size_t>(Height_ - 1 - y) * static_cast<size_t>(RowLength_);
}

// Keeps the top left part of the selection. As in Allocate, both checks come before any change, so
// a failed resize leaves the mask intact.
void TVLMask::Resize(int width, int height) {
    if (width == Width_ && height == Height_) return;
    if (width < 0 || height < 0) throw EVLException("Invalid mask size");
    int64_t rowLength = 0, total = 0;
    if (!CheckedRowBytes(width, BitsPerPixel_, 32, rowLength) ||
        !CheckedImageBytes(rowLength, height, total))
        throw EVLException("Mask too large");
    if (!Bits_.empty()) {
        // Starting from zeros leaves any added columns and rows unselected.
        std::vector<uint8_t> fresh(static_cast<size_t>(total), 0);
        // Rows are matched from the top, so each side computes its offset from its own height;
        // copying the block as a whole would anchor the picture at the bottom.
        const int rows = std::min(Height_, height);
        const size_t bytes = static_cast<size_t>(std::min(RowLength_, rowLength));
        for (int y = 0; y < rows; ++y) {
            const uint8_t* from = Bits_.data() + static_cast<size_t>(Height_ - 1 - y) *
                                                     static_cast<size_t>(RowLength_);
            uint8_t* to =
                fresh.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(rowLength);
            std::memcpy(to, from, bytes);
            // Whole bytes are copied, so a narrower 1-bit mask would keep the
            // cut pixels in its padding and show them again when it grows back.
            // Clear everything right of the new width.
            if (width < Width_) {
                // For a new width of 10 at 1 bit, one byte is full and two bits remain. The mask
                // 0xFF00 >> 2 has the low byte 0xC0, which keeps columns 8 and 9; the bytes after
                // it are zeroed.
                const int64_t usedBits = static_cast<int64_t>(width) * BitsPerPixel_;
                const size_t fullBytes = static_cast<size_t>(usedBits / 8);
                if (fullBytes < bytes) {
                    const int rest = static_cast<int>(usedBits % 8);
                    size_t from_byte = fullBytes;
                    if (rest != 0) {
                        to[fullBytes] &= static_cast<uint8_t>(0xFF00u >> rest);
                        ++from_byte;
                    }
                    if (from_byte < bytes) std::memset(to + from_byte, 0, bytes - from_byte);
                }
            }
        }
        Bits_.swap(fresh);
    }
    // The cached cells were sampled from the old picture, and the cache is rebuilt by the next
    // DrawOutline.
    ReleaseCache();
    Width_ = width;
    Height_ = height;
    RowLength_ = rowLength;
    if (!IsEmpty()) {
        // Also done for a single-column or single-row selection (X1 = X2),
        // which would otherwise keep bounds outside the smaller mask.
        const int mx = std::max(width - 1, 0), my = std::max(height - 1, 0);
        // The max with 0 above keeps a zero width or height from producing a bound of -1. A
        // selection that lay wholly outside the new size ends up with bounds on the last column or
        // row, though no selected pixel is left there.
        X1 = std::min(X1, mx);
        X2 = std::min(X2, mx);
        Y1 = std::min(Y1, my);
        Y2 = std::min(Y2, my);
    }
}

// The depth is kept, so a later Resize from this zero-sized state builds a mask of the same kind.
void TVLMask::Release() {
    Bits_.clear();
    Bits_.shrink_to_fit();
    ReleaseCache();
    Width_ = 0;
    Height_ = 0;
    RowLength_ = 0;
    EmptyBounds();
    Full = false;
}

// Pixels outside the mask are ignored. Any nonzero value sets the bit of a 1-bit mask, unlike
// FillSpan, which selects only on 1. Writing 0 leaves the bounds alone, as the removed pixel need
// not have been the outermost one.
void TVLMask::SetPixel(int x, int y, int value) {
    if (x < 0 || y < 0 || x >= Width_ || y >= Height_) return;
    uint8_t* row = RowAddress(y);
    if (value != 0) ExtendBounds(x, y);
    if (BitsPerPixel_ == 1) {
        if (value != 0)
            row[x >> 3] |= BitOf(x);
        else
            row[x >> 3] &= static_cast<uint8_t>(~BitOf(x));
    } else {
        row[x] = static_cast<uint8_t>(value);
    }
}

// A 1-bit mask returns the bit in place, 128 for column 0 and 1 for column 7, so compare the
// result with zero and never with 1. Outside the mask the result is 0.
int TVLMask::GetPixel(int x, int y) {
    if (x < 0 || y < 0 || x >= Width_ || y >= Height_) return 0;
    const uint8_t* row = RowAddress(y);
    if (BitsPerPixel_ == 1) return row[x >> 3] & BitOf(x);
    return row[x];
}

// HasBits is asked first, so that a query on a mask without storage does not make GetPixel
// allocate it.
bool TVLMask::IsSelected(int x, int y) {
    return HasBits() && GetPixel(x, y) != 0;
}

// Writes columns x1 to x2, both included, and returns how many pixels were covered after clipping,
// whether or not their value changed. The bounds are not touched; FillPolygon looks after them
// itself.
int TVLMask::FillSpan(int value, int x1, int y, int x2) {
    // A span on a row outside the mask is clipped away rather than moved onto
    // the nearest row, so polygons reaching past the mask do not smear.
    if (y < 0 || y >= Height_ || Width_ == 0) return 0;
    x1 = std::max(x1, 0);
    x2 = std::min(x2, Width_ - 1);
    if (x2 < x1) return 0;
    uint8_t* row = RowAddress(y);
    const int count = x2 - x1 + 1;
    if (BitsPerPixel_ == 8) {
        std::memset(row + x1, static_cast<uint8_t>(value), static_cast<size_t>(count));
        return count;
    }
    const bool set = SelectsBit(value);
    const int b1 = x1 >> 3, b2 = x2 >> 3;
    // The head mask keeps the bits from x1 rightward and the tail mask those up to x2. For columns
    // 3 to 10, head is 0x1F (columns 3 to 7 of byte 0) and tail is 0xE0 (columns 8 to 10 of byte
    // 1).
    const uint8_t head = static_cast<uint8_t>(0xFFu >> (x1 & 7));
    const uint8_t tail = static_cast<uint8_t>(0xFF00u >> ((x2 & 7) + 1));
    if (b1 == b2) {
        // Both ends share a byte, so only the overlap may change: columns 2 to 5 give 0x3F & 0xFC
        // = 0x3C.
        const uint8_t m = head & tail;
        row[b1] = set ? (row[b1] | m) : (row[b1] & static_cast<uint8_t>(~m));
        return count;
    }
    row[b1] = set ? (row[b1] | head) : (row[b1] & static_cast<uint8_t>(~head));
    if (b2 > b1 + 1) std::memset(row + b1 + 1, set ? 0xFF : 0x00, static_cast<size_t>(b2 - b1 - 1));
    row[b2] = set ? (row[b2] | tail) : (row[b2] & static_cast<uint8_t>(~tail));
    return count;
}

// The value is stored as a raw byte. In a 1-bit mask it is a pattern of eight pixels, so selecting
// everything takes 0xFF and not 1. Row padding is overwritten too, which is why the scans below
// mask it off.
void TVLMask::Fill(uint8_t value) {
    EnsureBits();
    if (Bits_.empty()) return;
    std::memset(Bits_.data(), value, Bits_.size());
    // Filling selects pixels, so the bounds grow to the whole mask; a zero
    // fill leaves them (they may be loose), as removing pixels always does.
    if (value != 0) {
        X1 = 0;
        Y1 = 0;
        X2 = Width_ - 1;
        Y2 = Height_ - 1;
    }
}

// Storage is kept for reuse. The bounds must be reset separately, since a zero fill leaves them as
// they are.
void TVLMask::Clear() {
    if (HasBits()) Fill(0);
    EmptyBounds();
    Full = false;
}

// Two opposite corners are enough to take in the whole rectangle. Inverted rectangles are ignored,
// while one that lies outside is clamped onto the nearest edge and may loosen the bounds.
void TVLMask::IncludeInBounds(int x1, int y1, int x2, int y2) {
    if (Width_ == 0 || Height_ == 0 || x2 < x1 || y2 < y1) return;
    ExtendBounds(std::clamp(x1, 0, Width_ - 1), std::clamp(y1, 0, Height_ - 1));
    ExtendBounds(std::clamp(x2, 0, Width_ - 1), std::clamp(y2, 0, Height_ - 1));
}

// Finds the first and last selected column of each row, which gives tight bounds whatever they
// were before. This reads the whole mask, so it costs far more than extending the bounds while
// drawing.
void TVLMask::RecomputeBounds() {
    EmptyBounds();
    if (!HasBits()) return;
    for (int y = 0; y < Height_; ++y) {
        const uint8_t* row = RowAddress(y);
        int first = -1, last = -1;
        if (BitsPerPixel_ == 8) {
            for (int x = 0; x < Width_; ++x)
                if (row[x]) {
                    if (first < 0) first = x;
                    last = x;
                }
        } else {
            const int fullBytes = Width_ >> 3;
            const int rest = Width_ & 7;
            const int nBytes = fullBytes + (rest ? 1 : 0);
            for (int b = 0; b < nBytes; ++b) {
                uint8_t v = row[b];
                // Bits past the width are padding and may be set, for instance by Fill. A width of
                // 10 keeps only 0xC0 of the second byte.
                if (b == fullBytes) v &= static_cast<uint8_t>(0xFF00u >> rest);
                if (!v) continue;
                // The byte is widened to 32 bits, which adds 24 leading zeros that are subtracted
                // again. For 0x18 in byte 1, first is 8 + 27 - 24 = 11 and last is 8 + 7 - 3 = 12.
                // Zero bytes were skipped above because both builtins are undefined for 0.
                if (first < 0) first = b * 8 + __builtin_clz(static_cast<unsigned>(v)) - 24;
                last = b * 8 + 7 - __builtin_ctz(static_cast<unsigned>(v));
            }
        }
        if (first >= 0) {
            ExtendBounds(first, y);
            ExtendBounds(last, y);
        }
    }
}

// Full is cleared first, so each early return leaves it false; it becomes true only after every
// pixel has passed. An 8-bit pixel counts only at 255, and a mask without area is never full.
void TVLMask::UpdateFull() {
    Full = false;
    if (Width_ == 0 || Height_ == 0) return;
    EnsureBits();
    for (int y = 0; y < Height_; ++y) {
        const uint8_t* row = RowAddress(y);
        if (BitsPerPixel_ == 8) {
            for (int x = 0; x < Width_; ++x)
                if (row[x] != 255) return;
        } else {
            const int fullBytes = Width_ >> 3;
            for (int b = 0; b < fullBytes; ++b)
                if (row[b] != 0xFF) return;
            const int rest = Width_ & 7;
            if (rest) {
                // Only the real pixels of the last byte are compared, since padding bits may hold
                // anything.
                const uint8_t m = static_cast<uint8_t>(0xFF00u >> rest);
                if ((row[fullBytes] & m) != m) return;
            }
        }
    }
    Full = true;
}

// A point with both coordinates equal to SelectionBreak ends one polygon, and the end of the list
// ends the last; i == count is tested first so the array is not read past its end. Two breaks in a
// row yield no polygon. Each polygon is filled on its own, so overlapping ones add up instead of
// cancelling out. Full needs the finished picture, so it is computed once after the loop.
void TVLMask::FillPolygons(int value, const TPoint* points, int count) {
    int start = 0;
    for (int i = 0; i <= count; ++i) {
        const bool brk =
            i == count || (points[i].X == SelectionBreak && points[i].Y == SelectionBreak);
        if (!brk) continue;
        if (i > start) FillPolygon(value, points + start, i - start);
        start = i + 1;
    }
    UpdateFull();
}

// Scanline fill with left and top edges included and right and bottom edges excluded. The square
// (2,2), (6,2), (6,5), (2,5) fills columns 2 to 5 on rows 2 to 4, 12 pixels. Full is left to the
// caller.
void TVLMask::FillPolygon(int value, const TPoint* points, int n) {
    if (n <= 0 || points == nullptr || Width_ == 0 || Height_ == 0) return;
    // Kept because the bounds are widened from the vertices before it is known whether the polygon
    // covers any pixel of the mask.
    const int32_t oldX1 = X1, oldY1 = Y1, oldX2 = X2, oldY2 = Y2;
    if (value != 0) {
        // Vertices extend the bounds with exclusive right and bottom edges.
        for (int i = 0; i < n; ++i) {
            const int x = points[i].X, y = points[i].Y;
            X1 = std::min(X1, x);
            if (X2 < x) X2 = x - 1;
            Y1 = std::min(Y1, y);
            if (Y2 < y) Y2 = y - 1;
        }
        X1 = std::clamp(X1, 0, Width_ - 1);
        X2 = std::clamp(X2, 0, Width_ - 1);
        Y1 = std::clamp(Y1, 0, Height_ - 1);
        Y2 = std::clamp(Y2, 0, Height_ - 1);
    }

    std::vector<Edge> edges;
    edges.reserve(static_cast<size_t>(n));
    int64_t yMin = INT64_MAX, yMax = INT64_MIN;
    for (int i = 0; i < n; ++i) {
        const TPoint a = points[i], b = points[(i + 1) % n];
        yMin = std::min<int64_t>(yMin, a.Y);
        yMax = std::max<int64_t>(yMax, a.Y);
        // A horizontal side crosses no row, and its Dy of 0 would be a divisor in EdgeOffset. The
        // neighbouring sides already limit the span.
        if (a.Y == b.Y) continue;
        const TPoint lo = a.Y < b.Y ? a : b, hi = a.Y < b.Y ? b : a;
        // The differences are formed in 64 bits because two int coordinates can lie further apart
        // than an int can hold.
        edges.push_back(Edge{lo.X, int64_t(hi.X) - lo.X, lo.Y, hi.Y, int64_t(hi.Y) - lo.Y, lo.X});
    }
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& a, const Edge& b) { return a.Y0 < b.Y0; });

    // Rows outside the mask write nothing, so the walk starts at the first
    // visible row; edges that began above it join at their position there.
    const int64_t yFirst = std::max<int64_t>(yMin, 0);
    const int64_t yLast = std::min<int64_t>(yMax, Height_ - 1);
    // These pointers refer to elements of edges, so that vector must not grow or be sorted again
    // during the walk.
    std::vector<Edge*> active;
    size_t next = 0;
    int64_t written = 0;
    for (int64_t y = yFirst; y <= yLast; ++y) {
        // Finished edges leave before new ones join, so where one side ends and the next begins
        // only the lower one counts on that row.
        std::erase_if(active, [y](const Edge* e) { return e->YEnd <= y; });
        while (next < edges.size() && edges[next].Y0 <= y) {
            // Sides that ended above the first visible row are passed over without joining.
            if (edges[next].YEnd > y) active.push_back(&edges[next]);
            ++next;
        }
        for (Edge* e : active) e->X = e->X0 + EdgeOffset(y - e->Y0, e->Dx, e->Dy);
        // Crossings are paired in x order each row, so a polygon that crosses
        // itself (a lasso) still fills by the even-odd rule. Equal crossings
        // keep the steeper-left order of insertion.
        std::stable_sort(active.begin(), active.end(), [](const Edge* a, const Edge* b) {
            // Slopes Dx / Dy are compared by cross-multiplying, which is valid because both Dy are
            // positive. At an equal crossing the edge heading further left comes first. The
            // products can exceed 64 bits.
            if (a->X != b->X) return a->X < b->X;
            return static_cast<__int128>(a->Dx) * b->Dy < static_cast<__int128>(b->Dx) * a->Dy;
        });
        for (size_t i = 0; i + 1 < active.size(); i += 2) {
            // The right crossing is exclusive, hence the - 1; two equal crossings give an empty
            // span that is skipped. Clipping is done in 64 bits before the casts to int, which
            // distant vertices would not survive.
            const int64_t xa = active[i]->X, xb = active[i + 1]->X - 1;
            if (xb < xa || xb < 0 || xa >= Width_) continue;
            written +=
                FillSpan(value, static_cast<int>(std::max<int64_t>(xa, 0)), static_cast<int>(y),
                         static_cast<int>(std::min<int64_t>(xb, Width_ - 1)));
        }
    }
    // No pixel was covered, for example by a polygon off the mask or without area, so the widened
    // bounds would be wrong.
    if (written == 0) {
        X1 = oldX1;
        Y1 = oldY1;
        X2 = oldX2;
        Y2 = oldY2;
    }
}

// Moves the selection by dx, dy. With cut, whatever leaves the mask is lost. Without it the move
// is shortened to keep the bounds inside, and the caller reads the distance really used from dx
// and dy.
void TVLMask::Translate(int& dx, int& dy, bool cut) {
    // Empty bounds do not prove an empty mask, since pixels may have been written through Bits or
    // FillSpan, so the storage is scanned before giving up.
    if (IsEmpty()) {
        RecomputeBounds();
        if (IsEmpty()) return;
    }
    if (cut) {
        // With X1 = 10, X2 = 20 and dx = -15, X1 becomes 15, so only columns 15 to 20 survive and
        // land on 0 to 5.
        if (int64_t(X1) + dx < 0) X1 = -dx;
        if (int64_t(X2) + dx >= Width_) X2 = Width_ - dx - 1;
        if (int64_t(Y1) + dy < 0) Y1 = -dy;
        if (int64_t(Y2) + dy >= Height_) Y2 = Height_ - dy - 1;
    } else {
        // The same move without cutting shortens dx to -10, and all eleven columns land on 0 to
        // 10.
        if (int64_t(X1) + dx < 0) dx = -X1;
        if (int64_t(X2) + dx >= Width_) dx = Width_ - X2 - 1;
        if (int64_t(Y1) + dy < 0) dy = -Y1;
        if (int64_t(Y2) + dy >= Height_) dy = Height_ - Y2 - 1;
    }
    if (dx == 0 && dy == 0) return;
    EnsureBits();
    // Bounds are clamped here too, so a loose bound can never index outside.
    const int rx1 = std::max(X1, 0), ry1 = std::max(Y1, 0);
    const int rx2 = std::min(X2, Width_ - 1), ry2 = std::min(Y2, Height_ - 1);
    // Trimming can cross the bounds when the whole selection leaves the mask: at width 100,
    // columns 10 to 20 moved by 95 leave X2 = 4 below X1 = 10.
    if (rx2 < rx1 || ry2 < ry1) {
        Clear();
        return;
    }
    if (BitsPerPixel_ == 1) {
        // The region is read from a copy of the storage (one bit per pixel,
        // like the mask itself) and written back at its new place.
        const std::vector<uint8_t> copy(Bits_);
        std::memset(Bits_.data(), 0, Bits_.size());
        for (int y = ry1; y <= ry2; ++y) {
            const int ty = y + dy;
            if (ty < 0 || ty >= Height_) continue;
            const uint8_t* from = copy.data() + static_cast<size_t>(Height_ - 1 - y) *
                                                    static_cast<size_t>(RowLength_);
            uint8_t* to = RowAddress(ty);
            for (int x = rx1; x <= rx2; ++x) {
                if ((x & 7) == 0 && x + 7 <= rx2 && from[x >> 3] == 0) {
                    x += 7; // a clear byte: skip its eight pixels
                    continue;
                }
                const int tx = x + dx;
                if (tx >= 0 && tx < Width_ && (from[x >> 3] & BitOf(x))) to[tx >> 3] |= BitOf(tx);
            }
        }
    } else {
        // Read from a copy for the same reason as in the 1-bit branch. Here whole values move, so
        // partial selection levels are preserved.
        std::vector<uint8_t> copy(Bits_);
        std::memset(Bits_.data(), 0, Bits_.size());
        for (int y = ry1; y <= ry2; ++y) {
            const int ty = y + dy;
            if (ty < 0 || ty >= Height_) continue;
            const uint8_t* from = copy.data() + static_cast<size_t>(Height_ - 1 - y) *
                                                    static_cast<size_t>(RowLength_);
            uint8_t* to = RowAddress(ty);
            for (int x = rx1; x <= rx2; ++x) {
                const int tx = x + dx;
                if (tx >= 0 && tx < Width_) to[tx] = from[x];
            }
        }
    }
    // The bounds follow from the region actually copied. They are as loose as before, since the
    // pixels are not scanned again.
    X1 = std::clamp(rx1 + dx, 0, Width_ - 1);
    X2 = std::clamp(rx2 + dx, 0, Width_ - 1);
    Y1 = std::clamp(ry1 + dy, 0, Height_ - 1);
    Y2 = std::clamp(ry2 + dy, 0, Height_ - 1);
}

// ---------------------------------------------------------------------------
// Display operations
// ---------------------------------------------------------------------------

namespace {

// Steps from destination to mask in 14-bit fixed point. A step of 0 (a
// source far smaller than the destination) would divide by zero when the
// visible area is derived from the bounds, so it is raised to 1.
inline int64_t FixedStep(int s, int d) {
    // 16384 stands for one mask pixel per display pixel. Showing 50 columns on 100 gives 8192,
    // half a mask pixel per step. The divisor d must be positive, which DrawOutline checks.
    const int64_t v = static_cast<int64_t>(static_cast<double>(s) / d * 16384.0);
    return std::max<int64_t>(v, 1);
}

inline int PositiveMod8(int64_t v) {
    // The % operator keeps the sign of v, so -3 % 8 is -3; adding 8 turns it into 5. Without this
    // the dashes would stop alternating at negative coordinates.
    return static_cast<int>(((v % 8) + 8) % 8);
}

} // namespace

// Leaves a cleared cache of dw by dh cells, one bit each whatever the mask depth. With an
// unchanged size the buffer is only zeroed. Otherwise the row pointers must be set again, because
// assign may move the buffer.
void TVLMask::BuildScaledCache(int dw, int dh) {
    if (dw != ScaledWidth_ || dh != ScaledHeight_ || ScaledBits_.empty()) {
        int64_t rowLength = 0, total = 0;
        if (!CheckedRowBytes(dw, 1, 32, rowLength) || !CheckedImageBytes(rowLength, dh, total))
            throw EVLException("Display size too large");
        ScaledBits_.assign(static_cast<size_t>(total), 0);
        ScaledRowLength_ = rowLength;
        ScaledWidth_ = dw;
        ScaledHeight_ = dh;
        ScaledRows_.resize(static_cast<size_t>(dh));
        for (int r = 0; r < dh; ++r)
            ScaledRows_[size_t(r)] = ScaledBits_.data() + static_cast<size_t>(dh - 1 - r) *
                                                              static_cast<size_t>(rowLength);
    } else {
        std::memset(ScaledBits_.data(), 0, ScaledBits_.size());
    }
}

// Plots the selected cells that have an unselected neighbour, in display coordinates. An empty
// selection or rectangle returns early and leaves windowRect untouched; past that check it is set
// even if nothing is visible or plot is empty.
void TVLMask::DrawOutline(const TVLMaskPlotProc& plot, const TRect& dest, const TRect& src,
                          TColor color1, TColor color2, int phase, TRect& windowRect) {
    const int dl = dest.Left, dt = dest.Top, dw = dest.Width(), dh = dest.Height();
    const int sl = src.Left, st = src.Top, sw = src.Width(), sh = src.Height();
    if (IsEmpty() || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || Width_ == 0 || Height_ == 0)
        return;
    EnsureBits();
    const int64_t xs = FixedStep(sw, dw), ys = FixedStep(sh, dh);

    // The area that can hold selected pixels.
    const int64_t c0 = std::max<int64_t>(0, (int64_t(X1 - sl) * 16384) / xs);
    // The division inverts the column mapping but truncates, so one cell is added on this side.
    // With a step of 8192, sl = 0 and X2 = 19 this is 40 + 1 = 41, while column 19 is last shown
    // by cell 39. The spare cells stay clear.
    const int64_t c1 = std::min<int64_t>((int64_t(X2 - sl + 1) * 16384) / xs + 1, dw - 1);
    const int64_t r0 = std::max<int64_t>(0, (int64_t(Y1 - st) * 16384) / ys);
    const int64_t r1 = std::min<int64_t>((int64_t(Y2 - st + 1) * 16384) / ys + 1, dh - 1);
    windowRect = TRect(static_cast<int>(dl + c0 + 1), static_cast<int>(dt + r0 + 1),
                       static_cast<int>(dl + c1 - 1), static_cast<int>(dt + r1 - 1));
    if (c1 < c0 || r1 < r0) return;

    BuildScaledCache(dw, dh);
    // Both paths need the cache just cleared, as they mostly set bits with OR. They must plot the
    // same cells, so a change to the edge rules belongs in both.
    if (!VLFastPathsDisabled()) {
        DrawOutlineWords(plot, dest, src, color1, color2, phase, c0, c1, r0, r1, xs, ys);
        return;
    }
    auto maskCol = [&](int64_t c) { return sl + ((c * xs) >> 14); };
    auto maskRow = [&](int64_t r) {
        return std::clamp<int64_t>(st + ((r * ys) >> 14), 0, Height_ - 1);
    };

    // Sample the part of the mask inside its bounds; cells outside the area
    // stay clear, which is what they would show anyway.
    for (int64_t r = r0; r <= r1; ++r) {
        const int64_t mr = maskRow(r);
        if (mr < Y1 || mr > Y2) continue;
        const uint8_t* row = RowAddress(static_cast<int>(mr));
        uint8_t* out = ScaledRows_[size_t(r)];
        for (int64_t c = c0; c <= c1; ++c) {
            const int64_t mc = maskCol(c);
            if (mc < X1 || mc > X2 || mc < 0 || mc >= Width_) continue;
            const bool sel = BitsPerPixel_ == 1 ? (row[mc >> 3] & BitOf(static_cast<int>(mc))) != 0
                                                : row[mc] != 0;
            if (sel) out[c >> 3] |= BitOf(static_cast<int>(c));
        }
    }

    // Only the row is clamped, so a row beyond the display repeats the nearest one. Columns need
    // no clamp, because the neighbour test runs only for 0 < c < c1.
    auto cached = [&](int64_t c, int64_t r) {
        r = std::clamp<int64_t>(r, 0, dh - 1);
        return (ScaledRows_[size_t(r)][c >> 3] & BitOf(static_cast<int>(c))) != 0;
    };
    for (int64_t r = r0; r <= r1; ++r) {
        for (int64_t c = c0; c <= c1; ++c) {
            if (!cached(c, r)) continue;
            bool edge;
            // Cells on the border of the area have no complete set of neighbours and follow the
            // bounds instead. Column 0 is outlined only if the selection starts there, not when it
            // continues out of view to the left. Columns are tested before rows, so corners follow
            // the column rule.
            if (c == 0) {
                edge = X1 >= maskCol(c);
            } else if (c == c1) {
                // The last column is also outlined when the source spans the full mask width,
                // since the selection cannot continue beyond it.
                edge = X2 <= maskCol(c) || sw == Width_;
            } else if (r == 0) {
                edge = Y1 >= maskRow(r);
            } else if (r == r1) {
                edge = Y2 <= maskRow(r) || sh == Height_;
            } else {
                edge = !cached(c - 1, r - 1) || !cached(c, r - 1) || !cached(c + 1, r - 1) ||
                       !cached(c - 1, r) || !cached(c + 1, r) || !cached(c - 1, r + 1) ||
                       !cached(c, r + 1) || !cached(c + 1, r + 1);
            }
            if (!edge) continue;
            const int64_t x = dl + c, y = dt + r;
            // Colours alternate every four pixels along x + y: sums 0 to 3 modulo 8 take color2
            // and 4 to 7 take color1. Raising phase by one between calls shifts the dashes by one
            // pixel.
            if (plot)
                plot(static_cast<int>(x), static_cast<int>(y),
                     PositiveMod8(x + y + phase) < 4 ? color2 : color1);
        }
    }
}

// The same outline 64 pixels at a time: the cache rows are sampled with one
// column table (or copied bit-shifted at 1:1), and a cell is an outline cell
// when it is set and not all eight neighbours are, found by shifting and
// AND-ing whole words. The rules of the area's first and last rows and
// columns are applied to those cells afterwards.
void TVLMask::DrawOutlineWords(const TVLMaskPlotProc& plot, const TRect& dest, const TRect& src,
                               TColor color1, TColor color2, int phase, int64_t c0, int64_t c1,
                               int64_t r0, int64_t r1, int64_t xs, int64_t ys) {
    const int dl = dest.Left, dt = dest.Top, dh = dest.Height();
    const int sl = src.Left, st = src.Top, sw = src.Width(), sh = src.Height();
    auto maskCol = [&](int64_t c) { return sl + ((c * xs) >> 14); };
    auto maskRow = [&](int64_t r) {
        return std::clamp<int64_t>(st + ((r * ys) >> 14), 0, Height_ - 1);
    };
    // The cache columns whose mask column lies inside the bounds.
    int64_t ca = c1 + 1, cb = c0 - 1;
    // Maps each cell to its mask column, or to -1 outside the bounds. The column mapping never
    // decreases, so the usable cells form one run from ca to cb; if there are none, ca stays above
    // cb and sampling is skipped.
    std::vector<int32_t> colMap(size_t(c1 - c0 + 1));
    for (int64_t c = c0; c <= c1; ++c) {
        const int64_t mc = maskCol(c);
        const bool in = mc >= X1 && mc <= X2 && mc >= 0 && mc < Width_;
        colMap[size_t(c - c0)] = in ? int32_t(mc) : -1;
        if (in) {
            ca = std::min(ca, c);
            cb = std::max(cb, c);
        }
    }
    // Only the horizontal scale matters here, because rows are looked up one by one through
    // maskRow in either case.
    const bool oneToOne = xs == 16384;
    for (int64_t r = r0; r <= r1 && ca <= cb; ++r) {
        const int64_t mr = maskRow(r);
        if (mr < Y1 || mr > Y2) continue;
        const uint8_t* row = RowAddress(static_cast<int>(mr));
        uint8_t* out = ScaledRows_[size_t(r)];
        if (oneToOne && BitsPerPixel_ == 1) {
            // Cache column c shows mask column sl + c.
            for (int64_t c = ca; c <= cb;) {
                if ((c & 7) == 0 && c + 7 <= cb) {
                    const int64_t m = sl + c, j = m >> 3, s = m & 7;
                    // Eight cells come from two neighbouring mask bytes. With sl = 3 and c = 8, m
                    // is 11, so the cells are row[1] << 3 joined with row[2] >> 5. All eight lie
                    // within ca..cb, so the whole cache byte may be assigned.
                    uint8_t v = static_cast<uint8_t>(row[j] << s);
                    if (s != 0 && m + 7 < Width_) v |= static_cast<uint8_t>(row[j + 1] >> (8 - s));
                    out[c >> 3] = v;
                    c += 8;
                    continue;
                }
                const int64_t mc = sl + c;
                if (row[mc >> 3] & BitOf(static_cast<int>(mc))) out[c >> 3] |= BitOf(int(c));
                ++c;
            }
        } else {
            for (int64_t c = ca; c <= cb; ++c) {
                const int32_t mc = colMap[size_t(c - c0)];
                if (mc < 0) continue;
                const bool sel =
                    BitsPerPixel_ == 1 ? (row[mc >> 3] & BitOf(mc)) != 0 : row[mc] != 0;
                if (sel) out[c >> 3] |= BitOf(static_cast<int>(c));
            }
        }
    }

    // Whole 64-bit words of a cache row, bit 63 the leftmost cell.
    const int64_t words = (ScaledRowLength_ + 7) / 8;
    auto load = [&](int64_t r, int64_t k) -> uint64_t {
        r = std::clamp<int64_t>(r, 0, dh - 1);
        const uint8_t* p = ScaledRows_[size_t(r)];
        uint64_t v = 0;
        const int64_t base = k * 8;
        if (base + 8 <= ScaledRowLength_) {
            std::memcpy(&v, p + base, 8);
            return __builtin_bswap64(v); // the first byte holds the leftmost cells
        }
        // The last word is built byte by byte, with zeros for what lies past the row, so nothing
        // is read beyond it and the real cells stay in the high bits.
        for (int b = 0; b < 8; ++b) {
            v <<= 8;
            if (base + b < ScaledRowLength_) v |= p[base + b];
        }
        return v;
    };
    const int64_t k0 = c0 / 64, k1 = c1 / 64;
    // Word k is kept at index k + 1. The extra entries at both ends stay zero, so the neighbour
    // shifts can reach past the first and last word.
    std::vector<uint64_t> up(size_t(words + 2)), cur(size_t(words + 2)), down(size_t(words + 2));
    auto fill = [&](std::vector<uint64_t>& v, int64_t r) {
        for (int64_t k = std::max<int64_t>(k0 - 1, 0); k <= std::min(k1 + 1, words - 1); ++k)
            v[size_t(k + 1)] = load(r, k);
    };
    // Each cell's left (right) neighbour moved into the cell's own bit.
    auto leftOf = [](const std::vector<uint64_t>& v, int64_t k) {
        // Bit 63 has its left neighbour in the word before, whose lowest bit is carried in.
        return (v[size_t(k + 1)] >> 1) | (v[size_t(k)] << 63);
    };
    auto rightOf = [](const std::vector<uint64_t>& v, int64_t k) {
        return (v[size_t(k + 1)] << 1) | (v[size_t(k + 2)] >> 63);
    };
    // The four border rules of the cell-by-cell path, worked out once because they do not depend
    // on the row.
    const bool firstColEdge = X1 >= maskCol(0);
    const bool lastColEdge = X2 <= maskCol(c1) || sw == Width_;
    const bool firstRowEdge = Y1 >= maskRow(0);
    const bool lastRowEdge = Y2 <= maskRow(r1) || sh == Height_;
    // For r0 = 0 this asks for row -1, which load clamps to row 0, just as the cell-by-cell path
    // does.
    fill(up, r0 - 1);
    fill(cur, r0);
    for (int64_t r = r0; r <= r1; ++r) {
        fill(down, r + 1);
        for (int64_t k = k0; k <= k1; ++k) {
            const uint64_t c = cur[size_t(k + 1)];
            if (c == 0) continue;
            const uint64_t u = up[size_t(k + 1)] & leftOf(up, k) & rightOf(up, k);
            const uint64_t d = down[size_t(k + 1)] & leftOf(down, k) & rightOf(down, k);
            // A bit survives the inner AND only if all eight neighbours are set, so removing those
            // bits from c leaves the cells with at least one clear neighbour.
            uint64_t edge = c & ~(u & d & leftOf(cur, k) & rightOf(cur, k));
            // On the first and last row the rule decides for the whole word: all set cells or
            // none. Row 0 takes precedence if both are the same row.
            if (r == 0 || r == r1) edge = (r == 0 ? firstRowEdge : lastRowEdge) ? c : 0;
            // Only the area's columns.
            const int64_t lo = std::max(c0, k * 64), hi = std::min(c1, k * 64 + 63);
            // For c0 = 70, c1 = 100 and word 1, the shifts are 6 and 27, which leaves the 31 bits
            // of columns 70 to 100.
            uint64_t keep = ~uint64_t(0) >> (lo - k * 64);
            keep &= ~uint64_t(0) << (k * 64 + 63 - hi);
            edge &= keep;
            // The first and last columns follow their own rules.
            auto column = [&](int64_t col, bool rule) {
                if (col < k * 64 || col > k * 64 + 63) return;
                const uint64_t bit = uint64_t(1) << (63 - (col - k * 64));
                edge = (edge & ~bit) | (rule ? (c & bit) : 0);
            };
            // Columns are applied after the row rule and column 0 last, which gives corners the
            // same precedence as the cell-by-cell path.
            if (c1 != 0) column(c1, lastColEdge);
            column(0, firstColEdge);
            while (edge) {
                // Takes the leftmost remaining cell first, so cells are plotted from left to right
                // within each row.
                const int z = __builtin_clzll(edge);
                edge &= ~(uint64_t(1) << (63 - z));
                const int64_t x = dl + k * 64 + z, y = dt + r;
                if (plot)
                    plot(static_cast<int>(x), static_cast<int>(y),
                         PositiveMod8(x + y + phase) < 4 ? color2 : color1);
            }
        }
        // The window moves down one row: cur becomes up, down becomes cur, and the old up buffer
        // is refilled on the next pass, so each row is loaded only once.
        up.swap(cur);
        cur.swap(down);
    }
}

// Reports the selected pixels as horizontal runs, with both end columns included, for 1-bit masks
// only. It reads the mask directly and does not use the outline cache.
void TVLMask::DrawInverted(const TVLMaskSpanProc& invertSpan, const TRect& dest, const TRect& src) {
    const int dl = dest.Left, dt = dest.Top, dw = dest.Width(), dh = dest.Height();
    const int sl = src.Left, st = src.Top, sw = src.Width(), sh = src.Height();
    if (BitsPerPixel_ != 1 || IsEmpty() || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 ||
        !invertSpan || Width_ == 0 || Height_ == 0)
        return;
    DrawHeader_.Width = Width_;
    DrawHeader_.Height = Height_;
    EnsureBits();
    // Nearest-pixel stretch: destination column j shows source column
    // sl + j * sw / dw. Source pixels outside the mask are not selected.
    for (int i = 0; i < dh; ++i) {
        // An exact integer ratio is used instead of the 14-bit step of the outline: 50 source rows
        // on 100 display rows map i = 5 to row 2.
        const int64_t mr = st + (int64_t(i) * sh) / dh;
        if (mr < 0 || mr >= Height_ || mr < Y1 || mr > Y2) continue;
        const uint8_t* row = RowAddress(static_cast<int>(mr));
        int runStart = -1;
        // The extra pass at j = dw always counts as unselected, so a run reaching the right edge
        // is closed too. If cells 3 to 6 are selected, the run is reported at j = 7 as dl + 3 to
        // dl + 6.
        for (int j = 0; j <= dw; ++j) {
            bool sel = false;
            if (j < dw) {
                const int64_t mc = sl + (int64_t(j) * sw) / dw;
                sel = mc >= 0 && mc < Width_ && (row[mc >> 3] & BitOf(static_cast<int>(mc)));
            }
            if (sel && runStart < 0) runStart = j;
            if (!sel && runStart >= 0) {
                invertSpan(dl + runStart, dt + i, dl + j - 1);
                runStart = -1;
            }
        }
    }
}
