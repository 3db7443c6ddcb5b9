// Pixel access by colour, conversion between pixel formats, rectangle copies,
// fills and the alpha merge of TVLBitmap.
//
// Conversions pick one row kernel per call (a template instantiated for the
// source and destination sample types) and run it row by row; nothing is
// decided per pixel. Pairs without a direct rule go through vl24RGB.

#include "bitmap/vlpixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bitmap/vlpixels_fast.h"
#include "bitmap/vlresample.h"
#include "common/settings.h"
#include "common/threadpool.h"
#include "common/vl_math.h"
#include "platform/forms/graphics.h"

// ---------------------------------------------------------------------------
// Colour rules
// ---------------------------------------------------------------------------

const uint8_t VLDitherMatrix[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
    {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
    {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21},
};

// Takes a copy of the configured weights. The conversions fetch it once before their loops, so one
// image is converted with one set of weights.
TVLGrayWeights TVLGrayWeights::Current() {
    const TVLVelloraGlobalSettings& s = VLSettings();
    return TVLGrayWeights{s.GrayWeightRed, s.GrayWeightGreen, s.GrayWeightBlue};
}

// k is the brightest channel and the other parts are the channels relative to it, so a larger k
// means a lighter colour. Red 200, green 100, blue 50 gives 255, 127, 63 with k = 200. Black is
// handled apart because k would be a zero divisor.
TCMYK VLRGBToCMYK(const TRGB& c) {
    const int k = std::max({c.r, c.g, c.b});
    if (k == 0) return TCMYK{255, 255, 255, 0};
    return TCMYK{uint8_t(c.r * 255 / k), uint8_t(c.g * 255 / k), uint8_t(c.b * 255 / k),
                 uint8_t(k)};
}

// Scales the parts back by k. Both directions truncate, so a channel can come back one lower: 100
// beside a brightest 200 was stored as 127, and 127 * 200 / 255 is 99.
TRGB VLCMYKToRGB(const TCMYK& c) {
    return TRGB{uint8_t(c.y * c.k / 255), uint8_t(c.m * c.k / 255), uint8_t(c.c * c.k / 255)};
}

namespace {

// The sRGB decoding curve for a channel in 0..1: a straight line near black and a power curve
// above it.
double Linearise(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
// The Lab cube root, replaced near zero by a line that meets it at the threshold: both sides give
// about 0.2069 at 0.008856.
double LabF(double t) {
    return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0;
}
// Tests the cube against LabF's own threshold, so a value goes back through the branch it came
// from.
double LabFInv(double t) {
    const double t3 = t * t * t;
    return t3 > 0.008856 ? t3 : (t - 16.0 / 116.0) / 7.787;
}
// The reverse of Linearise, ending in a byte. A Lab colour can lie outside what RGB can show,
// which gives channels below 0 or above 1: negative ones take the linear branch, so pow gets no
// negative base, and the clamp limits the result.
uint8_t Compand(double v) {
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return ClampByte(Round(v * 255.0));
}

} // namespace

// Goes from bytes to linear light, then to XYZ, then to Lab. Dividing x and z by the white point
// brings the three values close together for a gray, which puts a and b near zero.
TCIELab VLRGBToLab(const TRGB& c) {
    const double r = Linearise(c.r / 255.0), g = Linearise(c.g / 255.0), b = Linearise(c.b / 255.0);
    const double x = (0.412453 * r + 0.35758 * g + 0.180423 * b) / 0.95047;
    const double y = 0.212671 * r + 0.71516 * g + 0.072169 * b;
    const double z = (0.019334 * r + 0.119193 * g + 0.950227 * b) / 1.08883;
    const double fx = LabF(x), fy = LabF(y), fz = LabF(z);
    const double L = y > 0.008856 ? 116.0 * fy - 16.0 : 903.3 * y;
    const double a = 500.0 * (fx - fy), bb = 200.0 * (fy - fz);
    // L runs from 0 to 100 and is stretched over a byte by 2.55, while a and b are stored as
    // signed whole numbers. VLLabToRGB divides L by the same factor, so the two must change
    // together.
    return TCIELab{uint8_t(Trunc(L * 2.55)), int8_t(Trunc(a)), int8_t(Trunc(bb))};
}

TRGB VLLabToRGB(const TCIELab& c) {
    const double L = c.l * 100.0 / 255.0;
    const double fy = (L + 16.0) / 116.0;
    const double fx = fy + c.a / 500.0;
    const double fz = fy - c.b / 200.0;
    const double x = LabFInv(fx) * 0.95047, y = LabFInv(fy), z = LabFInv(fz) * 1.08883;
    const double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    const double g = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    const double b = 0.0557 * x - 0.204 * y + 1.057 * z;
    // TRGB is built blue first, here and throughout these conversions, which is also the byte
    // order of a 24-bit pixel.
    return TRGB{Compand(b), Compand(g), Compand(r)};
}

// Truncates rather than rounds, so 0.5 gives 127. Nothing is clamped: the low byte of the scaled
// value is kept, so the input is expected in 0..1.
uint8_t VLFloatToByte(float v) {
    return uint8_t(Trunc64(double(v) * 255.0) & 0xFF);
}

namespace {

// The 16-bit counterpart of VLFloatToByte, with the same truncation and the same expected range:
// 0.5 gives 32767.
uint16_t FloatToWord(float v) {
    return uint16_t(Trunc64(double(v) * 65535.0) & 0xFFFF);
}

// Copying the bytes avoids a cast to T*, which would need p to be aligned for T; a 16-bit or float
// sample inside a byte row carries no such promise in the type. T must be trivially copyable.
template <typename T>
T Load(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}
template <typename T>
void Store(uint8_t* p, const T& v) {
    std::memcpy(p, &v, sizeof(T));
}

bool IsWhite(const TRGB& c) {
    return c.r == 255 && c.g == 255 && c.b == 255;
}

// Restores an access mode at scope end.
struct ModeGuard {
    TVLBitmap* b;
    TVLAccess saved;
    // saved is initialised from the bitmap before the body sets the new mode, and the destructor
    // puts it back on every way out, early returns included. Guards on one bitmap therefore nest,
    // and the bitmap must outlive its guard.
    ModeGuard(TVLBitmap* bmp, TVLAccess m) : b(bmp), saved(bmp->AccessMode()) {
        b->SetAccessMode(m);
    }
    ~ModeGuard() { b->SetAccessMode(saved); }
};

} // namespace

// ---------------------------------------------------------------------------
// Pixel access
// ---------------------------------------------------------------------------

bool TVLBitmap::Pixel1(int x, int y) {
    // Bit 7 is the leftmost pixel of a byte: x = 10 tests mask 0x20 of byte 1.
    return (ScanLine(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TVLBitmap::SetPixel1(int x, int y, bool white) {
    uint8_t* p = ScanLine(y) + (x >> 3);
    const uint8_t m = uint8_t(0x80 >> (x & 7));
    *p = white ? uint8_t(*p | m) : uint8_t(*p & ~m);
    // full_ says that the whole bitmap is white. A single write can disprove that but cannot prove
    // it, so the pixel setters clear the flag and do not set it.
    if (!white) full_ = false;
}

uint8_t TVLBitmap::Pixel8(int x, int y) {
    // A virtual bitmap with a callback has its pixel asked for instead of read from storage. v
    // starts at 0, which is the result if the callback writes nothing.
    if (IsVirtual() && PixelCallback) {
        uint8_t v = 0;
        PixelCallback(this, x, &v, y);
        return v;
    }
    return PixelAddress(y, x)[0];
}
void TVLBitmap::SetPixel8(int x, int y, uint8_t v) {
    PixelAddress(y, x)[0] = v;
    if (v != 255) full_ = false;
}
uint16_t TVLBitmap::Pixel16(int x, int y) {
    return Load<uint16_t>(PixelAddress(y, x));
}
void TVLBitmap::SetPixel16(int x, int y, uint16_t v) {
    Store(PixelAddress(y, x), v);
    if (v != 65535) full_ = false;
}
float TVLBitmap::PixelFloat(int x, int y) {
    return Load<float>(PixelAddress(y, x));
}
void TVLBitmap::SetPixelFloat(int x, int y, float v) {
    Store(PixelAddress(y, x), v);
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // clears the flag.
    if (!(v >= 1.0f)) full_ = false;
}
TCMYK TVLBitmap::PixelCMYK(int x, int y) {
    return Load<TCMYK>(PixelAddress(y, x));
}
void TVLBitmap::SetPixelCMYK(int x, int y, TCMYK v) {
    Store(PixelAddress(y, x), v);
}
TRGB TVLBitmap::Pixel24(int x, int y) {
    return Load<TRGB>(PixelAddress(y, x));
}
void TVLBitmap::SetPixel24(int x, int y, TRGB v) {
    Store(PixelAddress(y, x), v);
    if (!IsWhite(v)) full_ = false;
}
TRGBA TVLBitmap::Pixel32(int x, int y) {
    return Load<TRGBA>(PixelAddress(y, x));
}
void TVLBitmap::SetPixel32(int x, int y, TRGBA v) {
    Store(PixelAddress(y, x), v);
    // The fourth byte does not count here: a white pixel leaves full_ alone whatever its alpha.
    if (!(v.r == 255 && v.g == 255 && v.b == 255)) full_ = false;
}
TRGB48 TVLBitmap::Pixel48(int x, int y) {
    return Load<TRGB48>(PixelAddress(y, x));
}
void TVLBitmap::SetPixel48(int x, int y, TRGB48 v) {
    Store(PixelAddress(y, x), v);
    if (!(v.r == 65535 && v.g == 65535 && v.b == 65535)) full_ = false;
}

// Brings a pixel of any handled format to 24-bit colour: gray formats repeat their value in the
// three channels and 16-bit samples keep their high byte. The format is examined on every call, so
// whole-image conversions use row kernels instead.
TRGB TVLBitmap::PixelRGB(int x, int y) {
    switch (PixelFormat()) {
    case vl1g: {
        const uint8_t v = Pixel1(x, y) ? 255 : 0;
        return TRGB{v, v, v};
    }
    case vl8p: {
        const uint8_t i = Pixel8(x, y);
        // The palette holds three bytes per entry, so the last byte of entry i is at i * 3 + 2. An
        // index past the end gives the default colour instead of reading outside the vector.
        if (size_t(i) * 3 + 2 < palette_.size())
            return TRGB{palette_[i * 3u], palette_[i * 3u + 1], palette_[i * 3u + 2]};
        return TRGB{};
    }
    case vl8g: {
        const uint8_t v = Pixel8(x, y);
        return TRGB{v, v, v};
    }
    case vl16g: {
        const uint8_t v = uint8_t(Pixel16(x, y) >> 8);
        return TRGB{v, v, v};
    }
    case vl24RGB:
        return Pixel24(x, y);
    case vl32f: {
        const uint8_t v = VLFloatToByte(PixelFloat(x, y));
        return TRGB{v, v, v};
    }
    case vlCMYK:
        return VLCMYKToRGB(PixelCMYK(x, y));
    case vlRGB48: {
        const TRGB48 c = Pixel48(x, y);
        return TRGB{uint8_t(c.b >> 8), uint8_t(c.g >> 8), uint8_t(c.r >> 8)};
    }
    case vlCIELab:
        return VLLabToRGB(Load<TCIELab>(PixelAddress(y, x)));
    case vl32RGB: {
        const TRGBA c = Pixel32(x, y);
        return TRGB{c.b, c.g, c.r};
    }
    default:
        return TRGB{};
    }
}

// The counterpart of PixelRGB. Gray formats receive the weighted gray of the colour. There is no
// case for vl8p, since that would need a palette search, so a palette bitmap is left unchanged.
void TVLBitmap::SetPixelRGB(int x, int y, uint32_t color) {
    const TRGB c = VLIntToRGB(color);
    switch (PixelFormat()) {
    case vl1g:
        // No threshold is applied here: any colour other than 0 sets the bit.
        SetPixel1(x, y, color != 0);
        break;
    case vl8g:
        SetPixel8(x, y, uint8_t(TVLGrayWeights::Current().Gray(c)));
        break;
    case vl16g:
        // Multiplying by 257 repeats the byte in both halves of the word: 0x80 becomes 0x8080 and
        // 255 becomes exactly 65535. Taking the high byte later gives the old value back.
        SetPixel16(x, y, uint16_t(TVLGrayWeights::Current().Gray(c) * 257));
        break;
    case vl24RGB:
        SetPixel24(x, y, c);
        break;
    case vl32f:
        SetPixelFloat(x, y, float(TVLGrayWeights::Current().Gray(c) / 255.0));
        break;
    case vlCMYK:
        SetPixelCMYK(x, y, VLRGBToCMYK(c));
        break;
    case vlRGB48:
        SetPixel48(x, y, TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)});
        break;
    case vlCIELab:
        Store(PixelAddress(y, x), VLRGBToLab(c));
        break;
    case vl32RGB:
        SetPixel32(x, y, TRGBA{c.b, c.g, c.r, 255});
        break;
    default:
        break;
    }
}

// An alpha channel bitmap answers from its own pixels, any other bitmap from its attached channel.
// With no usable channel the pixel counts as opaque, 255.
uint8_t TVLBitmap::Alpha(int x, int y) {
    if (isAlphaChannel_) return Pixel8(x, y);
    TVLBitmap* a = AlphaChannel();
    return a && !a->IsEmpty() ? a->Pixel8(x, y) : 255;
}

void TVLBitmap::SetAlpha(int x, int y, uint8_t value) {
    TVLBitmap* a = isAlphaChannel_ ? this : AlphaChannel();
    if (!a || a->IsEmpty()) return;
    a->SetPixel8(x, y, value);
    // SetPixel8 has cleared the flag of the channel; the bitmap that owns the channel has its own
    // flag, which must follow.
    if (value != 255) full_ = false;
    Changed();
}

bool TVLBitmap::IsGrayScale() {
    const TVLPixelFormat f = PixelFormat();
    if (f == vl8p) {
        // Only entries in use are compared, and the size test ends the loop early if the palette
        // holds fewer than paletteUsed_ says. The pixels are not read, so an unused coloured index
        // within that range still makes the answer false.
        for (int i = 0; i < paletteUsed_ && size_t(i) * 3 + 2 < palette_.size(); ++i) {
            const uint8_t* e = &palette_[size_t(i) * 3];
            if (e[0] != e[1] || e[1] != e[2]) return false;
        }
        return true;
    }
    if (f != vl24RGB && f != vl32RGB && f != vlRGB48) return true;
    // The scan needs no write access. The guard gives the earlier mode back on the early returns
    // as well.
    ModeGuard mode(this, TVLAccess{vlaRead});
    const int w = width_;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* p = ScanLine(y);
        for (int x = 0; x < w; ++x) {
            if (f == vlRGB48) {
                const TRGB48 c = Load<TRGB48>(p + x * 6);
                if (c.r != c.g || c.g != c.b) return false;
            } else {
                const uint8_t* q = p + x * (f == vl24RGB ? 3 : 4);
                // The first pixel with differing channels settles the answer, so a truly gray
                // image is the slow case: it is read to the end.
                if (q[0] != q[1] || q[1] != q[2]) return false;
            }
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Conversion
// ---------------------------------------------------------------------------

namespace {

// Runs `kernel(srcRow, dstRow, y)` for every row; source read-only,
// destination write-only, so file-backed rows are neither read nor written
// back needlessly.
template <typename K>
void EachRow(TVLBitmap& src, TVLBitmap& dst, K kernel) {
    // Guards are destroyed when the function ends, after the last rows have been released, so both
    // bitmaps finish the work in the modes set here.
    ModeGuard sm(&src, TVLAccess{vlaRead});
    ModeGuard dm(&dst, TVLAccess{vlaWrite});
    const int h = std::min(src.Height(), dst.Height());
    for (int y = 0; y < h; ++y) {
        // The source row is held while the destination row is fetched, since the kernel needs both
        // at once; it is given back after the kernel has run.
        const uint8_t* s = src.ScanLineKeep(y);
        uint8_t* d = dst.ScanLine(y);
        kernel(s, d, y);
        src.ReleaseRow(y);
    }
    dst.ReleaseAllRows();
}

// A per-pixel rule over typed samples, looped once per row.
template <typename S, typename D, typename F>
void MapPixels(TVLBitmap& src, TVLBitmap& dst, F f) {
    // The sample types give the pixel step within a row, so S and D must have exactly the size of
    // a pixel in the two formats. The rule f receives x and y as well, although most rules here
    // ignore them.
    const int w = std::min(src.Width(), dst.Width());
    EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int y) {
        for (int x = 0; x < w; ++x) {
            const S in = Load<S>(s + size_t(x) * sizeof(S));
            D out = f(in, x, y);
            Store(d + size_t(x) * sizeof(D), out);
        }
    });
}

// Runs kernel(s, d, y) for every row, split into bands on the workers when
// both bitmaps keep their rows in memory (rows paged from a file are only
// valid one at a time) and the image is large enough; the thread settings
// limit it, and without fast paths it is EachRow.
template <typename K>
void EachRowOnWorkers(TVLBitmap& src, TVLBitmap& dst, K kernel) {
    const int h = std::min(src.Height(), dst.Height());
    const int64_t pixels = int64_t(std::min(src.Width(), dst.Width())) * h;
    // Both the configured limit and the number of cores cap the thread count, so a setting above
    // the core count has no effect.
    const int threads =
        std::min(VLSettings().MaxResampleThreads, VLSettings().ProcessorCoreCount());
    if (VLFastPathsDisabled() || src.Location() == vlFile || dst.Location() == vlFile) {
        EachRow(src, dst, kernel);
        return;
    }
    const bool parallel = threads > 1 && pixels >= VLSettings().MinPixelsForThreads;
    // Four bands per thread let a thread that finishes early take more work. The limit of h keeps
    // every band at one row or more.
    const int blocks = parallel ? std::min(h, threads * 4) : 1;
    // The end of band b is computed by the same formula as the start of band b + 1, so the bands
    // meet without gap or overlap. With 100 rows in 8 blocks, band 3 covers rows 37..49. The
    // product is 64-bit so that tall images do not overflow it.
    auto bandRows = [&](int b, int& y0, int& y1) {
        y0 = static_cast<int>(int64_t(h) * b / blocks);
        y1 = static_cast<int>(int64_t(h) * (b + 1) / blocks);
    };
    // Two rows are needed to measure the step, which is why a one-row image takes the other way.
    if (src.HasSingleBlock() && dst.HasSingleBlock() && h > 1) {
        // One block each: rows lie a fixed step apart, so the bands find
        // their rows without a table built for every call. The rows are
        // walked in the order the source lies in memory (a single block is
        // stored bottom-up, so from the last row up): the reads then form one
        // rising stream that the prefetchers follow from row to row, where
        // walking from the top would jump back two rows at every row's end.
        const uint8_t* in0 = src.ScanLine(0);
        uint8_t* out0 = dst.ScanLine(0);
        // The steps are signed, and negative for rows stored bottom-up. Source and destination are
        // measured separately, as their row lengths and directions may differ.
        const ptrdiff_t inStep = src.ScanLine(1) - in0, outStep = dst.ScanLine(1) - out0;
        auto band = [&](int b) {
            int y0, y1;
            bandRows(b, y0, y1);
            if (inStep > 0) {
                for (int y = y0; y < y1; ++y) kernel(in0 + y * inStep, out0 + y * outStep, y);
            } else {
                // Only the order of the rows changes; the kernel still gets the true y. A kernel
                // used here must not depend on the order in which rows arrive, which the threads
                // would not keep either.
                for (int y = y1 - 1; y >= y0; --y)
                    kernel(in0 + y * inStep, out0 + y * outStep, y);
            }
        };
        if (parallel) {
            TVLThreadPool::Instance().Run(blocks, threads, band);
        } else {
            // Without threads blocks is 1, so band 0 covers all the rows.
            band(0);
        }
        return;
    }
    if (!parallel) {
        EachRow(src, dst, kernel);
        return;
    }
    ModeGuard sm(&src, TVLAccess{vlaRead});
    ModeGuard dm(&dst, TVLAccess{vlaWrite});
    // The row addresses are gathered on the calling thread before the workers start, so the
    // workers use plain pointers and make no calls on the bitmaps. This relies on both bitmaps
    // being in memory, where many rows stay valid together.
    std::vector<const uint8_t*> in(static_cast<size_t>(h));
    std::vector<uint8_t*> out(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        in[size_t(y)] = src.ScanLineKeep(y);
        out[size_t(y)] = dst.ScanLine(y);
    }
    TVLThreadPool::Instance().Run(blocks, threads, [&](int b) {
        int y0, y1;
        bandRows(b, y0, y1);
        for (int y = y0; y < y1; ++y) kernel(in[size_t(y)], out[size_t(y)], y);
    });
    src.ReleaseAllRows();
    dst.ReleaseAllRows();
}

// Destinations of at least this many bytes are written with streaming stores.
constexpr int64_t kStreamBytes = int64_t(8) << 20;

// 24-bit colour to 8-bit gray by the weights, with the vector row when it
// gives the same bytes.
void GrayRows(TVLBitmap& src, TVLBitmap& dst, const TVLGrayWeights& gw) {
    const int w = std::min(src.Width(), dst.Width());
    // The vector row may replace the reference row only for weights where it gives the same bytes;
    // otherwise the reference runs, row by row on the calling thread.
    if (VLFastPathsDisabled() || !VLGrayRowFastUsable(gw)) {
        EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int) { VLGrayRowRef(s, d, w, gw); });
        return;
    }
    // A destination this large leaves the caches before anything reads it
    // again; its rows are written past them.
    const bool stream = int64_t(w) * dst.Height() >= kStreamBytes;
    // Rows depend on nothing but their own source row, which is what lets them be split among
    // threads in any order.
    EachRowOnWorkers(src, dst, [&](const uint8_t* s, uint8_t* d, int) {
        VLGrayRowFast(s, d, w, gw, stream);
    });
}

// Writes the vl1g row from per-pixel white decisions.
template <typename F>
void MapToBits(TVLBitmap& src, TVLBitmap& dst, F isWhite) {
    const int w = std::min(src.Width(), dst.Width());
    EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int y) {
        // Only white pixels are written below, by OR, so the row has to start black. A width of 10
        // clears 2 bytes.
        std::memset(d, 0, size_t((w + 7) / 8));
        for (int x = 0; x < w; ++x)
            if (isWhite(s, x, y)) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    });
}

struct Gray8 {
    uint8_t v;
};
struct Gray16 {
    uint16_t v;
};

// 8-bit gray of pixel x of a row, for the black-and-white rule.
int RowGray(TVLPixelFormat f, const uint8_t* s, int x, const TVLGrayWeights& gw,
            const std::vector<uint8_t>& pal) {
    switch (f) {
    case vl8p: {
        const size_t i = s[x];
        // The palette is stored blue, green, red while Gray takes red first, so the offsets run
        // backwards. An index outside the palette counts as black.
        return i * 3 + 2 < pal.size() ? gw.Gray(pal[i * 3 + 2], pal[i * 3 + 1], pal[i * 3]) : 0;
    }
    case vl8g:
        return s[x];
    case vl16g:
        return Load<uint16_t>(s + x * 2) >> 8;
    case vl24RGB:
        return gw.Gray(s[x * 3 + 2], s[x * 3 + 1], s[x * 3]);
    case vl32f:
        return VLFloatToByte(Load<float>(s + x * 4));
    case vlRGB48: {
        const TRGB48 c = Load<TRGB48>(s + x * 6);
        return gw.Gray(c.r / 256, c.g / 256, c.b / 256);
    }
    default:
        // Formats without a rule here come out as 0; ConvertFrom must send them through 24 bits
        // before asking for black and white.
        return 0;
    }
}

// The colour of pixel x for the mean of the threshold rule.
TRGB RowColour(TVLPixelFormat f, const uint8_t* s, int x, const std::vector<uint8_t>& pal) {
    // Gray formats set g and leave the switch by break, to be spread over three equal channels at
    // the end; colour formats return directly.
    int g;
    switch (f) {
    case vl8p: {
        const size_t i = s[x];
        return i * 3 + 2 < pal.size() ? TRGB{pal[i * 3], pal[i * 3 + 1], pal[i * 3 + 2]} : TRGB{};
    }
    case vl24RGB:
        return TRGB{s[x * 3], s[x * 3 + 1], s[x * 3 + 2]};
    case vl8g:
        g = s[x];
        break;
    case vl16g:
        g = Load<uint16_t>(s + x * 2) >> 8;
        break;
    case vl32f:
        g = VLFloatToByte(Load<float>(s + x * 4));
        break;
    default:
        g = 0;
        break;
    }
    return TRGB{uint8_t(g), uint8_t(g), uint8_t(g)};
}

// BWConversion of the destination selects the rule. 0 dithers in one pass; any other value
// compares with a threshold and needs two passes, the first to find the mean colour.
void ToBlackWhite(TVLBitmap& src, TVLBitmap& dst, const std::vector<uint8_t>& pal) {
    const TVLGrayWeights gw = TVLGrayWeights::Current();
    const TVLPixelFormat f = src.PixelFormat();
    if (dst.BWConversion == 0) {
        MapToBits(src, dst, [&](const uint8_t* s, int x, int y) {
            // The gray is reduced to 0..63, the range of the matrix, and compared with the entry
            // for the pixel's place in its 8 x 8 tile. Gray 128 becomes 32, so the 32 entries
            // 0..31 turn white, half of the tile.
            return VLDitherMatrix[x & 7][y & 7] < (RowGray(f, s, x, gw, pal) >> 2);
        });
        return;
    }
    // Threshold: the gray of the mean colour.
    uint64_t sr = 0, sg = 0, sb = 0;
    const int w = src.Width(), h = src.Height();
    {
        // The block ends this guard before MapToBits sets access modes of its own for the second
        // pass.
        ModeGuard sm(&src, TVLAccess{vlaRead});
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = src.ScanLine(y);
            for (int x = 0; x < w; ++x) {
                const TRGB c = RowColour(f, s, x, pal);
                sr += c.r;
                sg += c.g;
                sb += c.b;
            }
        }
    }
    const uint64_t n = uint64_t(w) * uint64_t(h);
    // The mean is taken per channel and then weighted. An image without pixels gets 0 instead of a
    // division by zero. As the test below accepts equality, a 24-bit image of one single colour
    // turns wholly white.
    const int t = n ? gw.Gray(int(sr / n), int(sg / n), int(sb / n)) : 0;
    MapToBits(src, dst,
              [&](const uint8_t* s, int x, int) { return RowGray(f, s, x, gw, pal) >= t; });
}

void GrayRampPalette(TVLBitmap& dst) {
    uint8_t pal[768];
    // Entry i is gray i, so gray bytes can serve as palette indexes without being changed. The
    // conversions from gray to vl8p rely on this.
    for (int i = 0; i < 256; ++i) pal[i * 3] = pal[i * 3 + 1] = pal[i * 3 + 2] = uint8_t(i);
    dst.SetPaletteEntries(pal, 256);
}

// Fixed colour cube used when no quantizer is installed: 6 x 7 x 6 levels.
void CubeQuantize(TVLBitmap& src, TVLBitmap& dst, int) {
    // The loops produce 6 * 7 * 6 = 252 entries; the other four stay zero and are not handed over.
    // n counts blue fastest, then green, then red, and the index computed per pixel must follow
    // the same nesting.
    uint8_t pal[768] = {};
    int n = 0;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b, ++n) {
                pal[n * 3] = uint8_t(b * 51);
                pal[n * 3 + 1] = uint8_t(Round(g * 42.5));
                pal[n * 3 + 2] = uint8_t(r * 51);
            }
    dst.SetPaletteEntries(pal, n);
    const int w = std::min(src.Width(), dst.Width());
    EachRow(src, dst, [&](const uint8_t* s, uint8_t* d, int) {
        for (int x = 0; x < w; ++x) {
            // Each channel is rounded to its nearest level: blue 200 gives (200 + 25) / 51 = 4,
            // green 100 gives 727 / 255 = 2 and red 255 gives 5. The index is then 5 * 42 + 2 * 6
            // + 4 = 226, whose entry is blue 204, green 85, red 255.
            const int b = (s[x * 3] + 25) / 51, g = (s[x * 3 + 1] * 6 + 127) / 255,
                      r = (s[x * 3 + 2] + 25) / 51;
            d[x] = uint8_t(r * 42 + g * 6 + b);
        }
    });
}

// Being local to the function, the object is built on first use, so a quantizer can be installed
// even while other static objects are still being initialised.
TVLQuantizeFn& Quantizer() {
    static TVLQuantizeFn fn;
    return fn;
}

} // namespace

void VLSetQuantizer(TVLQuantizeFn fn) {
    Quantizer() = std::move(fn);
}

// Converts the pixels of src (any format) into this bitmap's storage, which
// is already allocated with the same size and the target format.
void TVLBitmap::ConvertFrom(TVLBitmap& src) {
    // The outer switch goes by source format and the inner one by target format, and each branch
    // returns by itself. Rows are matched up to the smaller of the two sizes, so a wrong
    // allocation loses pixels rather than overrunning them.
    const TVLPixelFormat sf = src.PixelFormat(), df = pixelFormat_;
    const TVLGrayWeights gw = TVLGrayWeights::Current();
    const std::vector<uint8_t>& pal = src.palette_;
    // A palette index without an entry gives the default colour, as in PixelRGB.
    auto entry = [&](uint8_t i) {
        const size_t k = size_t(i) * 3;
        return k + 2 < pal.size() ? TRGB{pal[k], pal[k + 1], pal[k + 2]} : TRGB{};
    };
    // Converts in two steps through a temporary 24-bit bitmap. Every source format handled below
    // has a direct rule to vl24RGB, so the first step cannot come back here, and the vl24RGB case
    // does not use this helper, so the second cannot either. If the temporary cannot be allocated,
    // the pixels of this bitmap are left unconverted.
    auto via24 = [&]() {
        TVLBitmap temp;
        temp.minFileSize_ = minFileSize_;
        temp.BWConversion = BWConversion;
        if (!temp.Allocate(src.Width(), src.Height(), vl24RGB)) return;
        temp.ConvertFrom(src);
        ConvertFrom(temp);
    };
    // The display-range rule of gray sources converted to colour.
    const bool range =
        (sf == vl8g || sf == vl16g) && df == vl24RGB && src.MaxValue - src.MinValue != 0;
    // The limits are truncated for the clamp while the division uses the exact span.
    const int lo = Trunc(src.MinValue), hi = Trunc(src.MaxValue);
    const double span = src.MaxValue - src.MinValue;
    // Stretches lo..hi over 0..255: with a range of 50..150, 100 becomes 127, values up to 50
    // become 0 and values from 150 become 255. Call it only when range is true, since span is zero
    // otherwise.
    auto ranged = [&](int v) {
        const uint8_t g = uint8_t(Trunc((Clamp(v, lo, hi) - lo) / span * 255.0));
        return TRGB{g, g, g};
    };

    switch (sf) {
    case vl1g: {
        const int w = std::min(src.Width(), Width());
        auto bit = [](const uint8_t* s, int x) { return (s[x >> 3] & (0x80 >> (x & 7))) != 0; };
        switch (df) {
        case vl1g:
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                // Rounding up copies the last, partly used byte too: a width of 10 copies 2 bytes.
                std::memcpy(d, s, size_t((w + 7) / 8));
            });
            return;
        case vl8p: {
            uint8_t bw[6] = {0, 0, 0, 255, 255, 255};
            // Indexes 0 and 1 become black and white. A palette that is already long enough is not
            // cleared, so its later entries stay, though no pixel written here refers to them.
            if (palette_.size() < 768) palette_.assign(768, 0);
            std::memcpy(palette_.data(), bw, 6);
            paletteUsed_ = 256;
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                for (int x = 0; x < w; ++x) d[x] = bit(s, x) ? 1 : 0;
            });
            return;
        }
        case vl8g:
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                for (int x = 0; x < w; ++x) d[x] = bit(s, x) ? 255 : 0;
            });
            return;
        case vl16g:
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                for (int x = 0; x < w; ++x) Store<uint16_t>(d + x * 2, bit(s, x) ? 65535 : 0);
            });
            return;
        case vl24RGB:
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                for (int x = 0; x < w; ++x) std::memset(d + x * 3, bit(s, x) ? 255 : 0, 3);
            });
            return;
        case vl32f:
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                for (int x = 0; x < w; ++x) Store<float>(d + x * 4, bit(s, x) ? 1.0f : 0.0f);
            });
            return;
        case vlRGB48:
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                // Six bytes of 255 are three 16-bit channels of 65535, so one memset serves the
                // wide format as well.
                for (int x = 0; x < w; ++x) std::memset(d + x * 6, bit(s, x) ? 255 : 0, 6);
            });
            return;
        case vl32RGB:
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                for (int x = 0; x < w; ++x) {
                    const uint8_t v = bit(s, x) ? 255 : 0;
                    d[x * 4] = d[x * 4 + 1] = d[x * 4 + 2] = v;
                    // A source without alpha gives an opaque fourth byte; the other conversions to
                    // vl32RGB do the same.
                    d[x * 4 + 3] = 255;
                }
            });
            return;
        default:
            via24();
            return;
        }
    }
    case vl8p:
        switch (df) {
        case vl1g:
            ToBlackWhite(src, *this, pal);
            return;
        case vl8p:
            // Indexes mean nothing without their palette, so it travels along with the copied
            // bytes.
            src.CopyPaletteTo(this);
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                std::memcpy(d, s, size_t(std::min(src.Width(), Width())));
            });
            return;
        case vl8g:
            MapPixels<uint8_t, uint8_t>(
                src, *this, [&](uint8_t i, int, int) { return uint8_t(gw.Gray(entry(i))); });
            return;
        case vl16g:
            // VLGray16 is not given the configured weights; among the gray targets those are used
            // for the 8-bit one, and for black and white.
            MapPixels<uint8_t, uint16_t>(
                src, *this, [&](uint8_t i, int, int) { return uint16_t(VLGray16(entry(i))); });
            return;
        case vl24RGB:
            MapPixels<uint8_t, TRGB>(src, *this, [&](uint8_t i, int, int) { return entry(i); });
            return;
        case vl32f:
            MapPixels<uint8_t, float>(src, *this,
                                      [&](uint8_t i, int, int) { return VLGrayFloat(entry(i)); });
            return;
        case vlRGB48:
            MapPixels<uint8_t, TRGB48>(src, *this, [&](uint8_t i, int, int) {
                const TRGB c = entry(i);
                return TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
            });
            return;
        case vl32RGB:
            MapPixels<uint8_t, TRGBA>(src, *this, [&](uint8_t i, int, int) {
                const TRGB c = entry(i);
                return TRGBA{c.b, c.g, c.r, 255};
            });
            return;
        default:
            via24();
            return;
        }
    case vl8g:
        switch (df) {
        case vl1g:
            ToBlackWhite(src, *this, pal);
            return;
        case vl8p:
            // With the ramp in place a palette index equals the gray value, so the plain gray copy
            // below serves both targets.
            GrayRampPalette(*this);
            [[fallthrough]];
        case vl8g:
            EachRow(src, *this, [&](const uint8_t* s, uint8_t* d, int) {
                std::memcpy(d, s, size_t(std::min(src.Width(), Width())));
            });
            return;
        case vl16g:
            MapPixels<uint8_t, uint16_t>(src, *this,
                                         [](uint8_t v, int, int) { return uint16_t(v * 257); });
            return;
        case vl24RGB:
            if (range) {
                MapPixels<uint8_t, TRGB>(src, *this,
                                         [&](uint8_t v, int, int) { return ranged(v); });
                // The range is now part of the colours. Clearing it keeps it from being applied a
                // second time, and SetPixelFormat carries the cleared values over to the converted
                // bitmap. VLConvertPixels saves the source's values around the call for this
                // reason.
                src.MinValue = src.MaxValue = 0;
            } else {
                MapPixels<uint8_t, TRGB>(src, *this, [](uint8_t v, int, int) {
                    return TRGB{v, v, v};
                });
            }
            return;
        case vl32f:
            MapPixels<uint8_t, float>(src, *this,
                                      [](uint8_t v, int, int) { return float(v / 255.0); });
            return;
        case vlRGB48:
            MapPixels<uint8_t, TRGB48>(src, *this, [](uint8_t v, int, int) {
                const uint16_t w = uint16_t(v * 257);
                return TRGB48{w, w, w};
            });
            return;
        case vl32RGB:
            MapPixels<uint8_t, TRGBA>(src, *this, [](uint8_t v, int, int) {
                return TRGBA{v, v, v, 255};
            });
            return;
        default:
            via24();
            return;
        }
    case vl16g:
        switch (df) {
        case vl1g:
            ToBlackWhite(src, *this, pal);
            return;
        case vl8p:
            GrayRampPalette(*this);
            [[fallthrough]];
        case vl8g:
            // Keeps the high byte, so 0x1234 becomes 0x12. An 8-bit value widened by 257 comes
            // back unchanged.
            MapPixels<uint16_t, uint8_t>(src, *this,
                                         [](uint16_t v, int, int) { return uint8_t(v >> 8); });
            return;
        case vl16g:
            MapPixels<uint16_t, uint16_t>(src, *this, [](uint16_t v, int, int) { return v; });
            return;
        case vl24RGB:
            if (range) {
                MapPixels<uint16_t, TRGB>(src, *this,
                                          [&](uint16_t v, int, int) { return ranged(v); });
                // Cleared for the same reason as in the 8-bit case. Targets reached through via24
                // get the range too, since their first step passes here.
                src.MinValue = src.MaxValue = 0;
            } else {
                MapPixels<uint16_t, TRGB>(src, *this, [](uint16_t v, int, int) {
                    const uint8_t g = uint8_t(v >> 8);
                    return TRGB{g, g, g};
                });
            }
            return;
        case vl32f:
            MapPixels<uint16_t, float>(src, *this,
                                       [](uint16_t v, int, int) { return float(v / 65535.0); });
            return;
        case vlRGB48:
            MapPixels<uint16_t, TRGB48>(src, *this, [](uint16_t v, int, int) {
                return TRGB48{v, v, v};
            });
            return;
        case vl32RGB:
            MapPixels<uint16_t, TRGBA>(src, *this, [](uint16_t v, int, int) {
                const uint8_t g = uint8_t(v >> 8);
                return TRGBA{g, g, g, 255};
            });
            return;
        default:
            via24();
            return;
        }
    case vl24RGB:
        switch (df) {
        case vl1g:
            ToBlackWhite(src, *this, pal);
            return;
        case vl8p:
            // An installed quantizer takes over the whole job. The fixed cube ignores the wanted
            // number of colours and uses its 252 entries.
            if (Quantizer())
                Quantizer()(src, *this, src.PaletteColors());
            else
                CubeQuantize(src, *this, src.PaletteColors());
            return;
        case vl8g:
            // This pair goes through the row runner that can use worker threads; the MapPixels
            // rules run on the calling thread.
            GrayRows(src, *this, gw);
            return;
        case vl16g:
            MapPixels<TRGB, uint16_t>(src, *this,
                                      [](TRGB c, int, int) { return uint16_t(VLGray16(c)); });
            return;
        case vl24RGB:
            MapPixels<TRGB, TRGB>(src, *this, [](TRGB c, int, int) { return c; });
            return;
        case vl32f:
            MapPixels<TRGB, float>(src, *this, [](TRGB c, int, int) { return VLGrayFloat(c); });
            return;
        case vlCMYK:
            MapPixels<TRGB, TCMYK>(src, *this, [](TRGB c, int, int) { return VLRGBToCMYK(c); });
            return;
        case vlRGB48:
            MapPixels<TRGB, TRGB48>(src, *this, [](TRGB c, int, int) {
                return TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)};
            });
            return;
        case vlCIELab:
            MapPixels<TRGB, TCIELab>(src, *this, [](TRGB c, int, int) { return VLRGBToLab(c); });
            return;
        case vl32RGB:
            MapPixels<TRGB, TRGBA>(src, *this, [](TRGB c, int, int) {
                return TRGBA{c.b, c.g, c.r, 255};
            });
            return;
        default:
            // No detour through 24 bits here, unlike the other sources: the source is already
            // 24-bit, so via24 would call itself without end.
            return;
        }
    case vl32f:
        switch (df) {
        case vl1g:
            ToBlackWhite(src, *this, pal);
            return;
        case vl8p:
            // Same arrangement as for the integer grays: ramp first, then the gray bytes are used
            // as indexes.
            GrayRampPalette(*this);
            [[fallthrough]];
        case vl8g:
            MapPixels<float, uint8_t>(src, *this,
                                      [](float v, int, int) { return VLFloatToByte(v); });
            return;
        case vl16g:
            MapPixels<float, uint16_t>(src, *this,
                                       [](float v, int, int) { return FloatToWord(v); });
            return;
        case vl24RGB:
            MapPixels<float, TRGB>(src, *this, [](float v, int, int) {
                const uint8_t g = VLFloatToByte(v);
                return TRGB{g, g, g};
            });
            return;
        case vl32f:
            MapPixels<float, float>(src, *this, [](float v, int, int) { return v; });
            return;
        case vlRGB48:
            MapPixels<float, TRGB48>(src, *this, [](float v, int, int) {
                const uint16_t w = FloatToWord(v);
                return TRGB48{w, w, w};
            });
            return;
        case vl32RGB:
            MapPixels<float, TRGBA>(src, *this, [](float v, int, int) {
                const uint8_t g = VLFloatToByte(v);
                return TRGBA{g, g, g, 255};
            });
            return;
        default:
            via24();
            return;
        }
    case vlCMYK:
        switch (df) {
        case vl24RGB:
            MapPixels<TCMYK, TRGB>(src, *this, [](TCMYK c, int, int) { return VLCMYKToRGB(c); });
            return;
        case vl32RGB:
            MapPixels<TCMYK, TRGBA>(src, *this, [](TCMYK c, int, int) {
                const TRGB r = VLCMYKToRGB(c);
                return TRGBA{r.b, r.g, r.r, 255};
            });
            return;
        case vlCMYK:
            MapPixels<TCMYK, TCMYK>(src, *this, [](TCMYK c, int, int) { return c; });
            return;
        default:
            via24();
            return;
        }
    case vlRGB48:
        switch (df) {
        case vl1g:
            // The threshold rule needs the mean colour, and RowColour has no case for this format,
            // so that rule runs on a 24-bit copy. Dithering needs just the gray, which RowGray can
            // take from 48 bits directly.
            if (BWConversion == 1)
                via24();
            else
                ToBlackWhite(src, *this, pal);
            return;
        case vl8g:
            MapPixels<TRGB48, uint8_t>(src, *this, [&](TRGB48 c, int, int) {
                // Dividing by 256 brings the channels to byte range, so the configured weights see
                // the same scale as for 24-bit colour.
                return uint8_t(gw.Gray(c.r / 256, c.g / 256, c.b / 256));
            });
            return;
        case vl16g:
            MapPixels<TRGB48, uint16_t>(src, *this,
                                        [](TRGB48 c, int, int) { return uint16_t(VLGray16(c)); });
            return;
        case vl24RGB:
            MapPixels<TRGB48, TRGB>(src, *this, [](TRGB48 c, int, int) {
                return TRGB{uint8_t(c.b >> 8), uint8_t(c.g >> 8), uint8_t(c.r >> 8)};
            });
            return;
        case vl32f:
            MapPixels<TRGB48, float>(src, *this, [](TRGB48 c, int, int) {
                return float((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 256.0 / 255.0);
            });
            return;
        case vl32RGB:
            MapPixels<TRGB48, TRGBA>(src, *this, [](TRGB48 c, int, int) {
                return TRGBA{uint8_t(c.b >> 8), uint8_t(c.g >> 8), uint8_t(c.r >> 8), 255};
            });
            return;
        case vlRGB48:
            MapPixels<TRGB48, TRGB48>(src, *this, [](TRGB48 c, int, int) { return c; });
            return;
        default:
            via24();
            return;
        }
    case vlCIELab:
        switch (df) {
        case vl24RGB:
            MapPixels<TCIELab, TRGB>(src, *this, [](TCIELab c, int, int) { return VLLabToRGB(c); });
            return;
        case vl32RGB:
            MapPixels<TCIELab, TRGBA>(src, *this, [](TCIELab c, int, int) {
                const TRGB r = VLLabToRGB(c);
                return TRGBA{r.b, r.g, r.r, 255};
            });
            return;
        case vlCIELab:
            MapPixels<TCIELab, TCIELab>(src, *this, [](TCIELab c, int, int) { return c; });
            return;
        default:
            via24();
            return;
        }
    case vl32RGB:
        switch (df) {
        case vl24RGB:
            MapPixels<TRGBA, TRGB>(src, *this, [](TRGBA c, int, int) {
                // The fourth byte is dropped. Targets reached through via24 pass this rule first,
                // so they lose it as well; a caller that needs the alpha must save it beforehand,
                // as MergeAlpha does.
                return TRGB{c.b, c.g, c.r};
            });
            return;
        case vl32RGB:
            MapPixels<TRGBA, TRGBA>(src, *this, [](TRGBA c, int, int) { return c; });
            return;
        default:
            via24();
            return;
        }
    default:
        return;
    }
}

void TVLBitmap::SetPixelFormat(TVLPixelFormat f) {
    if (IsVirtual()) {
        // A virtual bitmap has no stored pixels to convert, so only the declared format and the
        // row length that follows from it change.
        pixelFormat_ = f;
        ComputeRowLen();
        return;
    }
    if (f == PixelFormat()) return;
    if (location_ == vlTBitmap) {
        // Only what a framework bitmap can hold: convert a memory copy and
        // take it back into the framework bitmap.
        if (f == vl32f || f == vlCMYK || f == vlRGB48 || f == vlCIELab || f == vlNone) return;
        if (IsEmpty()) {
            if (f == vl1g || f == vl24RGB) {
                // An empty framework bitmap has nothing to convert. For the two formats handled
                // here the setting is passed on, so that the framework side and this object agree
                // before pixels arrive.
                pixelFormat_ = f;
                if (frameworkBitmap_)
                    frameworkBitmap_->SetPixelFormat(f == vl1g ? pf1bit : pf24bit);
                SyncWithFramework();
            }
            return;
        }
        TVLBitmap copy;
        copy.location_ = vlMemory;
        // The highest possible limit keeps the working copy from being large enough for file
        // storage.
        copy.minFileSize_ = INT64_MAX;
        copy.Assign(this);
        copy.BWConversion = BWConversion;
        copy.SetPixelFormat(f);
        // The alpha channel is set aside before Assign takes over the contents of copy, and put
        // back afterwards, so this bitmap keeps the channel object it had.
        std::unique_ptr<TVLBitmap> alpha = std::move(alphaBitmap_);
        // Read after the conversion, because a display range that was worked into the colours has
        // been cleared by then.
        const double lo = copy.MinValue, hi = copy.MaxValue;
        Assign(&copy);
        alphaBitmap_ = std::move(alpha);
        MinValue = lo;
        MaxValue = hi;
        return;
    }
    TVLBitmap temp;
    temp.minFileSize_ = minFileSize_;
    const bool wasAlpha = isAlphaChannel_;
    auto onChange = OnChange;
    // Size and format are noted before MoveTo hands the contents to temp, since afterwards they
    // can no longer be taken from this object.
    const int w = width_, h = height_;
    const TVLPixelFormat old = pixelFormat_;
    MoveTo(&temp);
    // From here on, the settings that belong to the bitmap rather than to its old pixels are put
    // back, before Allocate builds the new storage with them.
    OnChange = onChange;
    isAlphaChannel_ = wasAlpha;
    rowAlignment_ = temp.rowAlignment_;
    allocator_ = temp.allocator_;
    paletteColors_ = temp.paletteColors_;
    location_ = temp.location_;
    std::swap(imageProfile_, temp.imageProfile_);
    if (w > 0 && h > 0) {
        Allocate(w, h, f);
        if (old != vlNone && !IsEmpty()) {
            // The conversion reads the display range from its source, so temp needs it. Afterwards
            // the values come back either unchanged or cleared, depending on whether the rule
            // applied them.
            temp.MinValue = MinValue;
            temp.MaxValue = MaxValue;
            ConvertFrom(temp);
            MinValue = temp.MinValue;
            MaxValue = temp.MaxValue;
        }
    } else {
        // Without a size there is nothing to allocate, but the new format must still hold for a
        // later allocation.
        pixelFormat_ = f;
        ComputeRowLen();
    }
    // The channel is taken back after the colour storage has been rebuilt; its pixels are not
    // touched by the format change.
    if (temp.alphaBitmap_) alphaBitmap_ = std::move(temp.alphaBitmap_);
    PushPaletteToFramework();
    Changed();
}

// Fills an existing bitmap of the same size, keeping its format. Every unsuitable pair, including
// differing sizes, returns without a change or a message, so callers must check beforehand if they
// need to know.
void VLConvertPixels(TVLBitmap& src, TVLBitmap& dst) {
    if (&src == &dst || src.IsEmpty() || dst.IsEmpty() || src.IsVirtual() || dst.IsVirtual())
        return;
    if (src.Width() != dst.Width() || src.Height() != dst.Height()) return;
    // The conversion may clear the source's display range (gray shown
    // through a range becomes plain colour); the source keeps its own.
    const double lo = src.MinValue, hi = src.MaxValue;
    dst.ConvertFrom(src);
    // dst takes the range as the conversion left it: cleared if it was worked into the colours,
    // otherwise still needed to show dst the way src is shown.
    dst.MinValue = src.MinValue;
    dst.MaxValue = src.MaxValue;
    src.MinValue = lo;
    src.MaxValue = hi;
    dst.Changed();
}

// An empty set means no restriction. With convert false the method just answers whether the
// current format will do; false is returned in no other case.
bool TVLBitmap::ConvertToSupported(TVLPixelFormatSet formats, bool convert) {
    const TVLPixelFormat cur = PixelFormat();
    if (formats.Empty() || formats.Contains(cur)) return true;
    if (!convert) return false;
    // Indexed by the numeric value of the current format, so the rows must stay in the order of
    // the enumeration. Within a row the earlier format is preferred.
    static const std::vector<TVLPixelFormat> pref[VLPixelFormatCount] = {
        {},
        {vl8g, vl16g, vl32f, vl24RGB},
        {vl24RGB, vlCMYK, vlRGB48, vlCIELab},
        {vl16g, vl32f, vl24RGB, vlCMYK, vlRGB48},
        {vl32f, vl8g, vlRGB48, vl24RGB, vlCMYK},
        {vlCMYK, vlCIELab, vlRGB48, vl8p, vl16g, vl8g},
        {vl16g, vl8g, vl24RGB, vlRGB48, vlCIELab},
        {vl24RGB, vlRGB48, vlCIELab, vl8g},
        {vl24RGB, vlCMYK, vlCIELab, vl16g},
        {vl24RGB, vlCMYK, vlRGB48, vl8g},
        {vl24RGB, vlCMYK, vlRGB48, vl8g},
    };
    for (TVLPixelFormat t : pref[cur]) {
        if (formats.Contains(t)) {
            SetPixelFormat(t);
            return true;
        }
    }
    // Reached when no preferred format is allowed: the highest-numbered allowed format is taken.
    // The loop stops before 0, so that value is not chosen.
    for (int v = VLPixelFormatCount - 1; v >= 1; --v) {
        if (formats.Contains(TVLPixelFormat(v))) {
            SetPixelFormat(TVLPixelFormat(v));
            return true;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Rectangles and fills
// ---------------------------------------------------------------------------

namespace {

// Clips a copy of w x h pixels from (sx, sy) in a source of sw x sh to (dx, dy)
// in a destination of dw x dh. False when nothing is left.
bool ClipCopy(int& sx, int& sy, int& dx, int& dy, int& w, int& h, int sw, int sh, int dw, int dh) {
    // What lies left of the destination is skipped in the source too: dx = -5, sx = 0, w = 20
    // becomes dx = 0, sx = 5, w = 15.
    if (dx < 0) {
        sx -= dx;
        w += dx;
        dx = 0;
    }
    if (dy < 0) {
        sy -= dy;
        h += dy;
        dy = 0;
    }
    // The mirror case: a source start left of the image moves the destination right. dx can only
    // grow here, so the clipping done above still holds.
    if (sx < 0) {
        dx -= sx;
        w += sx;
        sx = 0;
    }
    if (sy < 0) {
        dy -= sy;
        h += sy;
        sy = 0;
    }
    // The starts are tested before the sizes are cut, and w or h may already be negative from the
    // steps above, which the final test catches.
    if (sx >= sw || sy >= sh || dx >= dw || dy >= dh) return false;
    w = std::min({w, sw - sx, dw - dx});
    h = std::min({h, sh - sy, dh - dy});
    return w > 0 && h > 0;
}

// Copies `n` bits from bit offset `so` of s to bit offset `dof` of d.
// Byte-aligned runs go through memcpy; the bit loop is the reference.
void CopyBits(const uint8_t* s, int64_t so, uint8_t* d, int64_t dof, int64_t n) {
    if ((so & 7) == 0 && (dof & 7) == 0 && !VLFastPathsDisabled()) {
        std::memcpy(d + (dof >> 3), s + (so >> 3), size_t(n >> 3));
        // The offsets move by the whole bytes before n is cut to its remainder. For n = 20, two
        // bytes are copied, both offsets advance by 16 and the loop handles the last 4 bits.
        so += n & ~int64_t(7);
        dof += n & ~int64_t(7);
        n &= 7;
    }
    for (int64_t i = 0; i < n; ++i) {
        const bool b = (s[(so + i) >> 3] & (0x80 >> ((so + i) & 7))) != 0;
        uint8_t& t = d[(dof + i) >> 3];
        const uint8_t m = uint8_t(0x80 >> ((dof + i) & 7));
        // Clearing matters as much as setting, since the destination holds older pixels. Bits
        // outside the run keep their value, so neighbours in the same byte survive.
        t = b ? uint8_t(t | m) : uint8_t(t & ~m);
    }
}

} // namespace

// Copies the clipped rectangle for the pairs it knows: a virtual source into 24 bits, 1-bit into
// 1-bit or 24-bit, and equal formats. Other pairs return without copying and without a change
// notice.
void TVLBitmap::CopyRect(TVLBitmap* dest, int srcX, int srcY, int dstX, int dstY, int width,
                         int height) {
    if (!dest || IsEmpty() || dest->IsEmpty()) return;
    if (!ClipCopy(srcX, srcY, dstX, dstY, width, height, Width(), Height(), dest->Width(),
                  dest->Height()))
        return;
    const TVLPixelFormat sf = PixelFormat(), df = dest->PixelFormat();
    ModeGuard sm(this, TVLAccess{vlaRead});
    if (IsVirtual() && PixelCallback && df == vl24RGB) {
        for (int y = 0; y < height; ++y) {
            uint8_t* d = dest->ScanLine(dstY + y) + int64_t(dstX) * 3;
            // The callback writes straight into the destination row, with coordinates counted in
            // the source.
            for (int x = 0; x < width; ++x) PixelCallback(this, srcX + x, d + x * 3, srcY + y);
        }
    } else if (sf == vl1g && df == vl1g) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = ScanLineKeep(srcY + y);
            CopyBits(s, srcX, dest->ScanLine(dstY + y), dstX, width);
            ReleaseRow(srcY + y);
        }
    } else if (sf == vl1g && df == vl24RGB) {
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = ScanLineKeep(srcY + y);
            uint8_t* d = dest->ScanLine(dstY + y) + int64_t(dstX) * 3;
            for (int x = 0; x < width; ++x) {
                const int sx = srcX + x;
                std::memset(d + x * 3, (s[sx >> 3] & (0x80 >> (sx & 7))) ? 255 : 0, 3);
            }
            ReleaseRow(srcY + y);
        }
    } else if (sf == df) {
        // One-bit pairs were handled above, so bpp is at least 1 here for the remaining formats
        // with whole bytes.
        const int bpp = BitCount() / 8;
        for (int y = 0; y < height; ++y) {
            const uint8_t* s = PixelAddress(srcY + y, srcX, width);
            if (dest == this || location_ == vlFile) {
                // The source row must survive fetching the destination row.
                std::vector<uint8_t> row(s, s + int64_t(width) * bpp);
                std::memcpy(dest->PixelAddress(dstY + y, dstX, width), row.data(), row.size());
            } else {
                std::memcpy(dest->PixelAddress(dstY + y, dstX, width), s, size_t(width) * bpp);
            }
        }
    } else {
        return;
    }
    if (dest->location_ == vlFile) dest->ReleaseAllRows();
    if (location_ == vlFile && dest != this) ReleaseAllRows();
    // The copied pixels are not inspected, so the flag is given up even if they were white. That
    // is harmless for a flag that only promises something when set.
    dest->full_ = false;
    dest->Changed();
}

// Merges alpha instead of replacing it: the larger value wins, so a copy cannot make the
// destination more transparent. The sizes clipped against are those of the channels, not of the
// colour bitmaps.
void TVLBitmap::CopyAlphaRect(TVLBitmap* dest, int srcX, int srcY, int dstX, int dstY, int width,
                              int height) {
    if (!dest) return;
    TVLBitmap* sa = isAlphaChannel_ ? this : AlphaChannel();
    TVLBitmap* da = dest->isAlphaChannel_ ? dest : dest->AlphaChannel();
    if (!sa || !da || sa->IsEmpty() || da->IsEmpty()) return;
    if (!ClipCopy(srcX, srcY, dstX, dstY, width, height, sa->Width(), sa->Height(), da->Width(),
                  da->Height()))
        return;
    for (int y = 0; y < height; ++y) {
        // The source part is copied out first, so that fetching the destination row cannot disturb
        // it when both channels are the same bitmap or are paged.
        std::vector<uint8_t> row(sa->ScanLine(srcY + y) + srcX,
                                 sa->ScanLine(srcY + y) + srcX + width);
        uint8_t* d = da->ScanLine(dstY + y) + dstX;
        for (int x = 0; x < width; ++x) d[x] = std::max(d[x], row[size_t(x)]);
    }
    if (da->location_ == vlFile) da->ReleaseAllRows();
    da->full_ = false;
    dest->Changed();
}

namespace {

// The fill pattern of one pixel in the bitmap's format, for a fill value.
std::vector<uint8_t> FillPattern(TVLPixelFormat f, double value, bool& full) {
    // Returns the bytes of one pixel, so the length of the result is the pixel size; an unhandled
    // format gives an empty pattern. full reports whether the value is the white of that format.
    std::vector<uint8_t> p;
    auto put = [&](const auto& v) {
        p.resize(sizeof(v));
        std::memcpy(p.data(), &v, sizeof(v));
    };
    const int64_t t = Trunc64(value);
    // Colour formats take a framework colour, so a system colour is resolved
    // like anywhere else in the pack. A 32-bit fill keeps its high byte as the
    // fourth byte: there the value is a colour with alpha, not a TColor.
    const uint32_t tc = uint32_t(t);
    // In a framework colour the top bit marks a system colour that must be looked up. In a vl32RGB
    // value the same bit belongs to the alpha, so it must not be read that way.
    const bool isSystem = (tc & 0x80000000u) != 0 && f != vl32RGB;
    const TRGB c = VLTColorToRGB(isSystem ? ColorToRGB(TColor(tc)) : TColor(tc & 0x00FFFFFF));
    switch (f) {
    case vl1g:
        // A whole byte stands for eight equal pixels, which lets FillRect set complete rows with
        // memset.
        put(uint8_t(t != 0 ? 255 : 0));
        full = value != 0;
        break;
    case vl8p:
    case vl8g:
        put(uint8_t(t & 0xFF));
        full = (t & 0xFF) == 255;
        break;
    case vl16g:
        put(uint16_t(t & 0xFFFF));
        full = (t & 0xFFFF) == 65535;
        break;
    case vl24RGB:
        put(c);
        full = IsWhite(c);
        break;
    case vl32f:
        // Float bitmaps take the value as given; the truncated t would turn 0.5 into 0.
        put(float(value));
        full = value == 1;
        break;
    case vlCMYK:
        put(VLRGBToCMYK(c));
        full = IsWhite(c);
        break;
    case vlRGB48:
        put(TRGB48{uint16_t(c.r * 257), uint16_t(c.g * 257), uint16_t(c.b * 257)});
        full = IsWhite(c);
        break;
    case vlCIELab:
        put(VLRGBToLab(c));
        full = IsWhite(c);
        break;
    case vl32RGB:
        put(TRGBA{c.b, c.g, c.r, uint8_t((uint32_t(t) >> 24) & 0xFF)});
        full = IsWhite(c);
        break;
    default:
        full = false;
        break;
    }
    return p;
}

// count must be at least 1, which FillRect ensures by returning early on an empty rectangle.
void FillSpan(uint8_t* d, const std::vector<uint8_t>& pat, int count) {
    if (pat.size() == 1) {
        std::memset(d, pat[0], size_t(count));
        return;
    }
    if (count <= 0) return;
    std::memcpy(d, pat.data(), pat.size());
    // Doubling copies fill a row in log steps.
    size_t done = pat.size(), total = pat.size() * size_t(count);
    while (done < total) {
        // The part already written is the source of the next copy, so the two cannot overlap. Ten
        // 3-byte pixels grow as 3, 6, 12, 24 and 30 bytes, the last step cut to what is left.
        const size_t n = std::min(done, total - done);
        std::memcpy(d + done, d, n);
        done += n;
    }
}

} // namespace

void TVLBitmap::Fill(double value) {
    if (IsEmpty()) return;
    // FillRect can clear full_ but does not set it, as it may cover just a part. Here the whole
    // area is known to be filled, so the flag is then set from the pattern.
    FillRect(0, 0, width_ - 1, height_ - 1, value);
    bool full = false;
    FillPattern(pixelFormat_, value, full);
    full_ = full;
}

// Both corners are inclusive. The rectangle is cut to the bitmap, and one that lies outside or is
// reversed changes nothing.
void TVLBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
    if (IsEmpty()) return;
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, Width() - 1);
    y2 = std::min(y2, Height() - 1);
    if (x1 > x2 || y1 > y2) return;
    bool full = false;
    const TVLPixelFormat f = PixelFormat();
    const std::vector<uint8_t> pat = FillPattern(f, value, full);
    const bool whole = x1 == 0 && x2 == width_ - 1;
    // Rows filled over their whole width do not need their old content, so they are opened for
    // writing alone. A partial row must be read, or the pixels beside the rectangle would be lost.
    ModeGuard mode(this, whole ? TVLAccess{vlaWrite} : vlaReadWrite);
    for (int y = y1; y <= y2; ++y) {
        uint8_t* row = ScanLine(y);
        if (f == vl1g) {
            if (whole) {
                // Covers the padding at the end of the row too, which the width alone would leave
                // out.
                std::memset(row, pat[0], size_t(rowLen_));
            } else {
                for (int x = x1; x <= x2; ++x) {
                    const uint8_t m = uint8_t(0x80 >> (x & 7));
                    row[x >> 3] = pat[0] ? uint8_t(row[x >> 3] | m) : uint8_t(row[x >> 3] & ~m);
                }
            }
        } else {
            FillSpan(row + int64_t(x1) * (bitCount_ / 8), pat, x2 - x1 + 1);
        }
    }
    if (location_ == vlFile) ReleaseAllRows();
    if (!full) full_ = false;
    Changed();
}

void TVLBitmap::FillARGB(uint32_t argb) {
    // The alpha is split off because its place depends on the format: 0x80FF0000 becomes the
    // framework colour 0x0000FF, red, plus alpha 128.
    const uint32_t rgb = argb & 0x00FFFFFF;
    // 0x00RRGGBB to a framework colour (0x00BBGGRR).
    const TColor c = TColor(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
    // vl32RGB keeps the alpha in the fourth byte of the pixel. Fill takes a double, which holds
    // every 32-bit integer exactly, so no bit is lost on the way.
    if (PixelFormat() == vl32RGB)
        Fill(double(uint32_t(c) | (argb & 0xFF000000u)));
    else
        Fill(double(c));
    // Other bitmaps get the alpha in their attached channel. A bitmap that is itself a channel has
    // none to fill.
    if (!isAlphaChannel_) {
        if (TVLBitmap* a = AlphaChannel()) a->Fill(double(argb >> 24));
    }
}

// ---------------------------------------------------------------------------
// Merging
// ---------------------------------------------------------------------------

void TVLBitmap::MergeAlpha(TVLBitmap* source, int dstX, int dstY, int width, int height,
                           int transparency, TResampleFilter filter, TVLBlendOperation op,
                           bool resize, int srcX, int srcY, double opacity) {
    if (!source || source->IsEmpty() || IsEmpty()) return;
    // -1 stands for the size of the source. Without resize, width and height merely select a part
    // of it.
    if (width == -1) width = source->Width();
    if (height == -1) height = source->Height();
    std::unique_ptr<TVLBitmap> resampled;
    TVLBitmap* src = source;
    if (resize && (width != source->Width() || height != source->Height()) && width > 0 &&
        height > 0) {
        resampled = std::make_unique<TVLBitmap>();
        if (!resampled->Allocate(width, height, source->PixelFormat())) return;
        if (source->PixelFormat() == vl32RGB) {
            // The resampler works on 24-bit colour and an alpha channel; the
            // fourth byte is the alpha here, so it becomes the channel that is
            // resampled beside the colour.
            TVLBitmap withAlpha(source);
            withAlpha.AlphaFromFourthByte();
            // The order matters: the conversion to 24 bits drops the fourth byte, so the alpha
            // must have been moved to a channel before it.
            withAlpha.SetPixelFormat(vl24RGB);
            if (!withAlpha.HasAlphaChannel()) return;
            ResampleEx(&withAlpha, resampled.get(), filter);
        } else {
            ResampleEx(source, resampled.get(), filter);
        }
        src = resampled.get();
    }
    const TVLPixelFormat sf = src->PixelFormat();
    if (sf != vl24RGB && sf != vl32RGB) return;
    // Clip against both bitmaps: a negative offset moves the source start,
    // and the source is never read outside its rows.
    if (!ClipCopy(srcX, srcY, dstX, dstY, width, height, src->Width(), src->Height(), Width(),
                  Height()))
        return;
    // A 24-bit source has its alpha in a separate channel, a 32-bit one in its fourth byte. salpha
    // is therefore null for 32-bit sources, which the loop uses to choose.
    TVLBitmap* salpha = sf == vl24RGB ? src->AlphaChannel() : nullptr;
    TVLBitmap* dalpha = AlphaChannel();
    if (!dalpha || dalpha->IsEmpty() || (sf == vl24RGB && (!salpha || salpha->IsEmpty()))) return;
    const bool direct = PixelFormat() == vl24RGB;
    const int sbpp = sf == vl24RGB ? 3 : 4;
    // The source row is copied out so that it stays valid while destination rows are fetched, and
    // stays unchanged if both are the same bitmap. Four bytes per pixel fit either source format.
    std::vector<uint8_t> srow(size_t(width) * 4);
    std::vector<uint8_t> sarow(static_cast<size_t>(width));
    for (int y = 0; y < height; ++y) {
        const int dy = dstY + y;
        std::memcpy(srow.data(), src->ScanLine(srcY + y) + int64_t(srcX) * sbpp,
                    size_t(width) * sbpp);
        if (salpha) std::memcpy(sarow.data(), salpha->ScanLine(srcY + y) + srcX, size_t(width));
        uint8_t* arow = dalpha->ScanLine(dy) + dstX;
        uint8_t* drow = direct ? ScanLine(dy) + int64_t(dstX) * 3 : nullptr;
        for (int x = 0; x < width; ++x) {
            const uint8_t* sp = &srow[size_t(x) * sbpp];
            const TRGB s{sp[0], sp[1], sp[2]};
            const int sa = salpha ? sarow[size_t(x)] : sp[3];
            const TRGB d = direct ? TRGB{drow[x * 3], drow[x * 3 + 1], drow[x * 3 + 2]}
                                  : PixelRGB(dstX + x, dy);
            TRGB a = d;
            // a starts as the destination colour and the operation changes it in place; d keeps
            // the old colour, which is needed for the mixing below.
            VLBlendPixel(op, s, a, dy);
            // transparency is a ceiling on the source alpha, not a factor: with 128, alpha 200
            // becomes 128 but alpha 100 stays 100.
            const double e = std::min(sa, transparency);
            const double g = opacity * e / 255.0;
            // g is the share of the blended colour and hh what the destination still contributes.
            // Source alpha 128 at opacity 1 over an opaque pixel gives about 0.502 and 0.498,
            // together an alpha of 255. Over a fully transparent pixel hh is 0, so the result is
            // the blended colour alone with alpha 128.
            const double hh = (1.0 - g) * arow[x] / 255.0;
            const double i = g + hh;
            TRGB out = a;
            // The colours are divided by the combined alpha. When both sides are fully transparent
            // it is 0, and the blended colour is kept without dividing.
            if (i != 0) {
                out.b = ClampByte(Round((g * a.b + hh * d.b) / i));
                out.g = ClampByte(Round((g * a.g + hh * d.g) / i));
                out.r = ClampByte(Round((g * a.r + hh * d.r) / i));
            }
            arow[x] = ClampByte(Round(i * 255.0));
            if (direct) {
                drow[x * 3] = out.b;
                drow[x * 3 + 1] = out.g;
                drow[x * 3 + 2] = out.r;
            } else {
                // Formats other than 24-bit go through the general pixel access for reading and
                // writing, which is slower but covers their conversion.
                SetPixelRGB(dstX + x, dy, VLRGBToInt(out));
            }
        }
        // Released after every row, so a channel kept in a file does not hold all its rows while a
        // tall image is merged.
        if (dalpha->location_ == vlFile) dalpha->ReleaseAllRows();
    }
    if (location_ == vlFile) ReleaseAllRows();
    dalpha->full_ = false;
    Changed();
}
