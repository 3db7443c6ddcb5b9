// Arithmetic words of the pack.
//
// Round is round-half-to-even (banker's rounding), as the pack's Pascal
// heritage defines it; Trunc and Div truncate toward zero. Use these, never a
// bare cast, wherever one of those words is meant: a cast truncates, and
// std::round rounds halves away from zero, and both differ from Round on
// exactly the values that tests pin down.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// Round half to even. Values outside the int64 range saturate rather than
// invoke undefined behaviour.
inline int64_t Round64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2233720368547748e18) return std::numeric_limits<int64_t>::min();
    double f = std::floor(v);
    double diff = v - f;
    int64_t r = static_cast<int64_t>(f);
    if (diff > 0.5 || (diff == 0.5 && (r & 1) != 0)) ++r;
    return r;
}

// Round half to even to int, saturating at the int range.
inline int Round(double v) {
    int64_t r = Round64(v);
    if (r > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (r < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// Truncation toward zero, saturating at the int range (NaN gives 0).
inline int64_t Trunc64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547748e18) return std::numeric_limits<int64_t>::max();
    if (v <= -9.2233720368547748e18) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(v);
}

inline int Trunc(double v) {
    int64_t r = Trunc64(v);
    if (r > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (r < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(r);
}

// Integer division truncating toward zero (C++ already does; the name keeps
// the pack's formulas readable). Division by zero is the caller's fault and
// is not hidden here.
template <typename T>
constexpr T Div(T a, T b) { return a / b; }

// Pascal's mod: the remainder takes the sign of the dividend, as in C++.
template <typename T>
constexpr T Mod(T a, T b) { return a % b; }

// Frac: the fractional part, with the sign of the argument.
inline double Frac(double v) { return v - std::trunc(v); }

template <typename T>
constexpr T Clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline uint8_t ClampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
