// Overflow-checked size arithmetic, in one place.
//
// Every byte count the pack derives from widths, heights, row lengths and
// counts read from outside goes through these helpers. They answer false
// instead of wrapping, so an allocation or a read is refused before it can be
// sized wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

// a * b into out; false on overflow or a negative operand.
inline bool CheckedMul(int64_t a, int64_t b, int64_t& out) {
    if (a < 0 || b < 0) return false;
    return !__builtin_mul_overflow(a, b, &out);
}

inline bool CheckedAdd(int64_t a, int64_t b, int64_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

inline bool CheckedMulSize(size_t a, size_t b, size_t& out) {
    return !__builtin_mul_overflow(a, b, &out);
}

inline bool CheckedAddSize(size_t a, size_t b, size_t& out) {
    return !__builtin_add_overflow(a, b, &out);
}

// Bytes in one row of `width` pixels of `bitsPerPixel` bits, padded to a
// multiple of `alignBits` bits (8, 16, 32 or 64). False when the result does
// not fit or an argument is out of range.
inline bool CheckedRowBytes(int64_t width, int bitsPerPixel, int alignBits, int64_t& out) {
    if (width < 0 || bitsPerPixel <= 0 || alignBits <= 0 || (alignBits % 8) != 0) return false;
    int64_t bits;
    if (!CheckedMul(width, bitsPerPixel, bits)) return false;
    int64_t padded;
    if (!CheckedAdd(bits, alignBits - 1, padded)) return false;
    out = (padded / alignBits) * (alignBits / 8);
    return true;
}

// Total bytes of `rows` rows of `rowBytes` bytes, limited to `limit`.
inline bool CheckedImageBytes(int64_t rowBytes, int64_t rows, int64_t& out,
                              int64_t limit = std::numeric_limits<int64_t>::max()) {
    if (!CheckedMul(rowBytes, rows, out)) return false;
    return out <= limit;
}
