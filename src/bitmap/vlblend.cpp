// The blend operations: how a source colour combines with a destination
// colour in merging and scaled drawing. Channel rules work on 0..255 values
// with integer division; the HSL, anaglyph and YCbCr rules work on the whole
// colour.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "bitmap/vlpixels.h"
#include "common/vl_math.h"

namespace {

// Source colours are combined with destination colours one pixel at a time, the result replacing
// the destination. VLBlendRow runs a row through VLBlendPixel, which sends operations up to
// vlboStamp to Channel, once each for blue, green and red, and handles the rest itself because
// they swap whole channels, depend on the row or need all three values at once. The HSL operations
// convert both colours with ToHSL, exchange components and return through FromHSL. That dispatch
// relies on the numeric order of the operation constants, so a new per-channel operation must be
// placed no later than vlboStamp.
int Clamp255(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// T[i] = Round(64 - 64 cos(i pi / 255)) of the interpolation operation.
const uint8_t* CosineTable() {
    // Filled once, on first use. The values rise from 0 at i = 0 to 128 at i = 255.
    static const auto table = [] {
        static uint8_t t[256];
        for (int i = 0; i < 256; ++i)
            t[i] = uint8_t(Round(64.0 - 64.0 * std::cos(i * M_PI / 255.0)));
        return t;
    }();
    return table;
}

// Takes s and d in 0..255. The caller narrows the result to a byte, so each rule has to end up in
// that range itself.
int Channel(int op, int s, int d) {
    switch (op) {
    case vlboNormal:
        return s;
    case vlboAdd:
        return Clamp255(s + d);
    case vlboDifference:
        return std::abs(d - s);
    case vlboDivide:
        // A source of 0 divides by 1, leaving the destination as it is.
        return d / std::max(s, 1);
    case vlboMultiply:
        // Dividing by 256 instead of 255 darkens slightly: 255 with 255 gives 254.
        return (s * d) >> 8;
    case vlboOr:
        return d | s;
    case vlboAnd:
        return d & s;
    case vlboXor:
        return d ^ s;
    case vlboLighten:
        return std::max(d, s);
    case vlboDarken:
        return std::min(d, s);
    case vlboAverage:
        return (s + d) >> 1;
    case vlboScreen:
        return Trunc(255.0 - (255.0 - d) * (255.0 - s) / 255.0);
    case vlboNegation:
        return 255 - std::abs(255 - s - d);
    case vlboExclusion:
        return (d + s - (s * d) / 128) & 0xFF;
    case vlboOverlay:
        // The destination picks the half: d = 200, s = 100 gives 255 - ((55 * 155) >> 7) = 189.
        // Hard light uses the same formulas but lets the source pick.
        return d < 128 ? (s * d) >> 7 : 255 - (((255 - d) * (255 - s)) >> 7);
    case vlboHardLight:
        return s < 128 ? (s * d) >> 7 : 255 - (((255 - d) * (255 - s)) >> 7);
    case vlboSoftLight: {
        const double a = s / 255.0, b = d / 255.0;
        const double r = a >= 0.5 ? std::sqrt(b) * (2 * a - 1) + 2 * b * (1 - a)
                                  : b * b * (1 - 2 * a) + 2 * a * b;
        return Clamp255(Trunc(255.0 * r));
    }
    case vlboSoftLight2: {
        const int m = d * s / 256;
        const int sc = 255 - (255 - d) * (255 - s) / 256;
        // Moves from the multiply result towards the screen result as d grows: for s = d = 128, m
        // = 64 and sc = 192, giving 64 + 64 = 128.
        return Clamp255(m + (((sc - m) * d) >> 8));
    }
    case vlboColorDodge:
        // The test for 255 avoids a division by zero; the burn, reflect, glow, freeze and heat
        // rules guard their divisors the same way. With s = 127, d = 64 the result is 16384 / 128
        // = 128.
        return s == 255 ? 255 : std::min(255, d * 256 / (255 - s));
    case vlboColorBurn:
        return s == 0 ? 0 : std::max(0, 255 - 256 * (255 - d) / s);
    case vlboInverseColorDodge:
        return d == 255 ? 255 : std::min(255, s * 256 / (255 - d));
    case vlboInverseColorBurn:
        return d == 0 ? 0 : std::max(0, 255 - 256 * (255 - s) / d);
    case vlboSoftDodge:
        if (s + d > 255) return d == 0 ? 0 : std::max(0, 255 - 128 * (255 - s) / d);
        return s == 255 ? 255 : std::min(255, 128 * d / (255 - s));
    case vlboSoftBurn:
        if (s + d > 255) return s == 0 ? 0 : std::max(0, 255 - 128 * (255 - d) / s);
        return d == 255 ? 255 : std::min(255, 128 * s / (255 - d));
    case vlboReflect:
        return s == 255 ? 255 : std::min(255, d * d / (255 - s));
    case vlboGlow:
        return d == 255 ? 255 : std::min(255, s * s / (255 - d));
    case vlboFreeze:
        return s == 0 ? 0 : std::max(0, 255 - (255 - d) * (255 - d) / s);
    case vlboHeat:
        return d == 0 ? 0 : std::max(0, 255 - (255 - s) * (255 - s) / d);
    case vlboSubtract:
        return Clamp255(s + d - 256);
    case vlboInterpolation:
        // Two full values add up to 128 + 128 = 256, hence the limit.
        return std::min(255, CosineTable()[s] + CosineTable()[d]);
    case vlboStamp: {
        // The sum runs up to 765 and its middle part is kept: s = d = 100 gives 300 - 256 = 44.
        const int v = d + 2 * s;
        return v <= 255 ? 0 : (v < 512 ? v - 256 : 255);
    }
    default:
        return d;
    }
}

struct HSL {
    double h, s, l;
};

// All three results lie in 0..1, hue included. Grays return early with hue and saturation 0, since
// the spread they would be divided by is 0.
HSL ToHSL(const TRGB& c) {
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    HSL o{0, 0, (mx + mn) / 2};
    if (mx == mn) return o;
    const double d = mx - mn;
    o.s = o.l < 0.5 ? d / (mx + mn) : d / (2 - mx - mn);
    if (mx == r)
        o.h = (g - b) / d / 6;
    else if (mx == g)
        o.h = (2 + (b - r) / d) / 6;
    else
        o.h = (4 + (r - g) / d) / 6;
    // Happens when red is largest and blue exceeds green: (255, 0, 128) gives about -0.084, which
    // wraps to 0.916.
    if (o.h < 0) o.h += 1;
    return o;
}

double HueToRGB(double p, double q, double t) {
    // Callers shift the hue by a third either way, so t can leave 0..1 by less than one turn and a
    // single correction is enough.
    if (t < 0) t += 1;
    if (t > 1) t -= 1;
    if (t < 1.0 / 6) return p + (q - p) * 6 * t;
    if (t < 0.5) return q;
    if (t < 2.0 / 3) return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

TRGB FromHSL(const HSL& c) {
    if (c.s == 0) {
        const uint8_t v = ClampByte(Round(c.l * 255));
        return TRGB{v, v, v};
    }
    const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const double p = 2 * c.l - q;
    // TRGB is filled in the order blue, green, red, so the hue minus a third comes first. Pure red
    // (h 0, s 1, l 0.5) has q = 1 and p = 0, and only the last value becomes 255.
    return TRGB{ClampByte(Round(HueToRGB(p, q, c.h - 1.0 / 3) * 255)),
                ClampByte(Round(HueToRGB(p, q, c.h) * 255)),
                ClampByte(Round(HueToRGB(p, q, c.h + 1.0 / 3) * 255))};
}

uint8_t RoundClamp(double v) {
    return ClampByte(Round(v));
}
uint8_t TruncClamp(double v) {
    return ClampByte(Trunc(v));
}

} // namespace

// Changes d in place; an operation outside the known range leaves it alone. destRow matters only
// to the even and odd row operations.
void VLBlendPixel(int op, const TRGB& s, TRGB& d, int destRow) {
    if (op < 0 || op >= VLBlendOperationCount) return;
    if (op <= vlboStamp) {
        d = TRGB{uint8_t(Channel(op, s.b, d.b)), uint8_t(Channel(op, s.g, d.g)),
                 uint8_t(Channel(op, s.r, d.r))};
        return;
    }
    switch (op) {
    case vlboRed:
        d.r = s.r;
        return;
    case vlboGreen:
        d.g = s.g;
        return;
    case vlboBlue:
        d.b = s.b;
        return;
    case vlboHue:
    case vlboSaturation:
    case vlboColor:
    case vlboLuminosity: {
        // Both colours are converted before d is overwritten; the result starts as the destination
        // and takes only the named components from the source.
        const HSL a = ToHSL(s), b = ToHSL(d);
        HSL o = b;
        if (op == vlboHue)
            o.h = a.h;
        else if (op == vlboSaturation)
            o.s = a.s;
        else if (op == vlboColor) {
            o.h = a.h;
            o.s = a.s;
        } else
            o.l = a.l;
        d = FromHSL(o);
        return;
    }
    case vlboGrayAnaglyph: {
        const TVLGrayWeights gw = TVLGrayWeights::Current();
        const uint8_t gs = uint8_t(gw.Gray(s)), gd = uint8_t(gw.Gray(d));
        // Blue and green carry the source's gray and red the destination's, so the two images end
        // up in separate channels.
        d = TRGB{gs, gs, gd};
        return;
    }
    case vlboRedCyanAnaglyph:
        d = TRGB{s.b, s.g, d.r};
        return;
    case vlboDuboisAnaglyph: {
        const double R = 0.4561 * d.r + 0.500484 * d.g + 0.176381 * d.b - 0.0434706 * s.r -
                         0.0879388 * s.g - 0.00155529 * s.b;
        const double G = -0.0400822 * d.r - 0.0378246 * d.g - 0.0157589 * d.b + 0.378476 * s.r +
                         0.73364 * s.g - 0.0184503 * s.b;
        const double B = -0.0152161 * d.r - 0.0205971 * d.g - 0.00546856 * d.b - 0.0721527 * s.r -
                         0.112961 * s.g + 1.2264 * s.b;
        // Written only after all three sums are done, because each of them reads the old d.
        d = TRGB{RoundClamp(B), RoundClamp(G), RoundClamp(R)};
        return;
    }
    case vlboEvenRows:
        if ((destRow & 1) == 0) d = s;
        return;
    case vlboOddRows:
        if ((destRow & 1) != 0) d = s;
        return;
    case vlboLuminosityYCbCr: {
        // Brightness comes from the source, while both colour differences come from the
        // destination.
        const double y = 0.299 * s.r + 0.587 * s.g + 0.114 * s.b;
        const double cb = -0.16874 * d.r - 0.33126 * d.g + 0.5 * d.b + 128;
        const double cr = 0.5 * d.r - 0.41869 * d.g - 0.08131 * d.b + 128;
        d = TRGB{TruncClamp(y + 1.772 * (cb - 128)),
                 TruncClamp(y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128)),
                 TruncClamp(y + 1.402 * (cr - 128))};
        return;
    }
    default:
        return;
    }
}

void VLBlendRow(int op, const TRGB* s, TRGB* d, int count, int destRow) {
    if (op == vlboNormal) {
        // Plain replacement needs no per-pixel dispatch. As std::copy runs forward, d must not
        // start inside the source row.
        std::copy(s, s + count, d);
        return;
    }
    for (int i = 0; i < count; ++i) VLBlendPixel(op, s[i], d[i], destRow);
}
