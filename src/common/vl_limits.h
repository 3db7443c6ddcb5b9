// Ranges of the values that files, streams and the clipboard hand to drawing.
//
// A reader refuses (or, where it says so, clamps) every coordinate, width and
// radius outside these ranges, so the drawing code can do its arithmetic in
// int (zoomed, offset, doubled for supersampling) without overflow. They lie
// far beyond anything the pack or its users write: an object placed 16
// million pixels away, a pen 4096 pixels wide, a glyph 8192 pixels high.
#pragma once

#include <cmath>
#include <cstdint>

// Object coordinates and points, either sign.
constexpr int32_t VLMaxCoordinate = 1 << 24;
// Pen widths, line-end shape sizes.
constexpr int32_t VLMaxPenWidth = 4096;
// Shadow radius and offsets.
constexpr double VLMaxShadowRadius = 1024;
constexpr int32_t VLMaxShadowOffset = 4096;
// Font and character heights (either sign: negative heights are em heights)
// and font widths. The font code clamps to it as well, whoever asks.
constexpr int32_t VLMaxFontHeight = 8192;

inline bool VLCoordinateInRange(int64_t v) { return v >= -VLMaxCoordinate && v <= VLMaxCoordinate; }
inline bool VLCoordinateInRange(double v) {
    return std::isfinite(v) && v >= -VLMaxCoordinate && v <= VLMaxCoordinate;
}
inline bool VLFontHeightInRange(int64_t v) { return v >= -VLMaxFontHeight && v <= VLMaxFontHeight; }

// Window coordinates the drawing routines compute with: a mapped coordinate
// beyond it is drawn at it (far outside any drawing area), which keeps sums
// and differences of a few of them within int.
constexpr int32_t VLMaxDrawCoordinate = 1 << 28;
inline int VLClampDrawCoordinate(int64_t v) {
    return static_cast<int>(v < -VLMaxDrawCoordinate ? -VLMaxDrawCoordinate
                                                     : (v > VLMaxDrawCoordinate ? VLMaxDrawCoordinate : v));
}

// base + offset as a drawing coordinate: the offset (a distance worked out in
// floating point, perhaps far too large) is truncated and the sum clamped, so
// neither can overflow.
inline int VLOffsetDrawCoordinate(int base, double offset) {
    if (!(offset == offset)) return VLClampDrawCoordinate(base);
    const double o = offset < -1e12 ? -1e12 : (offset > 1e12 ? 1e12 : offset);
    return VLClampDrawCoordinate(int64_t(base) + static_cast<int64_t>(o));
}
