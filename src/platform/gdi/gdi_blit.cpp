// Block transfers: BitBlt, StretchBlt (colour-on-colour and halftone),
// StretchDIBits and the rectangle gradient fill.
//
// A transfer walks the destination rows inside the clip. For each row the
// source values are first gathered (sampled or averaged, and converted to the
// destination's storage), then combined with pattern and destination by the
// ternary code in one pass templated on the destination storage.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include <immintrin.h>

#include "common/settings.h"
#include "common/vl_checked.h"
#include "platform/gdi/gdi_internal.h"

using namespace gdi_detail;

namespace {

// Converts stored values of one surface into stored values of another.
class TValueConverter {
  public:
    TValueConverter(const TGdiDib& src, const TGdiDib& dst) : src_(src), dst_(dst) {
        int sb = src.BitsPerPixel(), db = dst.BitsPerPixel();
        if (sb > 8 && db > 8) {
            direct_ = true;
            mask_ = db == 24 ? 0xFFFFFFu : 0xFFFFFFFFu;
            if (sb == 32 && db == 32)
                mask_ = 0xFFFFFFFFu;
            else
                mask_ = 0xFFFFFFu;
        } else if (sb == db && src.Palette() == dst.Palette()) {
            direct_ = true;
            mask_ = 0xFFFFFFFFu;
        } else if (sb <= 8) {
            lut_.resize(size_t(1) << sb);
            for (size_t i = 0; i < lut_.size(); ++i)
                lut_[i] = dst.MapColor(src.ValueToColor(uint32_t(i)));
        }
    }
    uint32_t operator()(uint32_t v) {
        if (direct_) return v & mask_;
        if (!lut_.empty()) return v < lut_.size() ? lut_[v] : 0;
        auto it = cache_.find(v);
        if (it != cache_.end()) return it->second;
        uint32_t r = dst_.MapColor(src_.ValueToColor(v));
        if (cache_.size() < 4096) cache_.emplace(v, r);
        return r;
    }

  private:
    const TGdiDib& src_;
    const TGdiDib& dst_;
    bool direct_ = false;
    uint32_t mask_ = 0xFFFFFFFFu;
    std::vector<uint32_t> lut_;
    std::unordered_map<uint32_t, uint32_t> cache_;
};

template <int BPP>
void CombineRow(uint8_t* row, int y, int x0, int x1, const uint32_t* s, uint8_t code,
                const TPaint* pat) {
    constexpr uint32_t mask = BPP == 32 ? 0xFFFFFFFFu : BPP == 24 ? 0xFFFFFFu : (1u << BPP) - 1;
    if (code == 0xCC) {
        for (int x = x0; x < x1; ++x) PutPx<BPP>(row, x, s[x - x0] & mask);
        return;
    }
    for (int x = x0; x < x1; ++x) {
        uint32_t p = 0;
        if (pat) {
            bool on;
            p = pat->tiled ? pat->At(x, y, on) : pat->solid;
        }
        uint32_t d = GetPx<BPP>(row, x);
        PutPx<BPP>(row, x, Ternary(code, p, s[x - x0], d) & mask);
    }
}

void CombineRowAny(TGdiDib& dib, int y, int x0, int x1, const uint32_t* s, uint8_t code,
                   const TPaint* pat) {
    uint8_t* row = dib.Row(y);
    switch (dib.BitsPerPixel()) {
    case 1:
        CombineRow<1>(row, y, x0, x1, s, code, pat);
        break;
    case 4:
        CombineRow<4>(row, y, x0, x1, s, code, pat);
        break;
    case 8:
        CombineRow<8>(row, y, x0, x1, s, code, pat);
        break;
    case 24:
        CombineRow<24>(row, y, x0, x1, s, code, pat);
        break;
    default:
        CombineRow<32>(row, y, x0, x1, s, code, pat);
        break;
    }
}

// Source column (or row) index of destination index i, centre sampling.
inline int NearestIndex(int i, int dn, int sn) {
    return int((2 * int64_t(i) + 1) * sn / (2 * int64_t(dn)));
}

struct TWeight {
    int index;
    double w;
};

// Box-filter weights of destination index i over source indices (area
// averaging); a destination pixel larger than a source pixel takes the
// source pixels it overlaps, in proportion.
std::vector<TWeight> BoxWeights(int i, int dn, int sn) {
    double a = double(i) * sn / dn, b = double(i + 1) * sn / dn;
    std::vector<TWeight> out;
    for (int k = int(std::floor(a)); k < int(std::ceil(b)); ++k) {
        double lo = std::max(a, double(k)), hi = std::min(b, double(k + 1));
        if (hi > lo) out.push_back({k, (hi - lo) / (b - a)});
    }
    return out;
}

// One row of 24-bit pixels into 32-bit storage; the fourth byte is written
// 0, as the reference conversion does (a 24-bit source has no alpha).
void Row24To32Plain(const uint8_t* s, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i, s += 3, d += 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0;
    }
}

// Sixteen pixels a step: three 16-byte loads are realigned into four groups
// of four pixels, each spread to 32 bits with its fourth byte cleared by the
// shuffle. Loads never reach past the 48 bytes of the step. Long rows (a
// window's frame buffer) are written with streaming stores once the
// destination is 16-byte aligned: the rows are not read back here, and
// skipping the cache halves the memory traffic of the copy.
template <bool Stream>
__attribute__((target("ssse3"))) void Row24To32SSSE3(const uint8_t* s, uint8_t* d, int n) {
    const __m128i spread =
        _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    int i = 0;
    if (Stream) {
        const int lead = std::min(n, int((16 - (reinterpret_cast<uintptr_t>(d) & 15)) & 15) / 4);
        if ((reinterpret_cast<uintptr_t>(d) & 3) == 0 && lead > 0) {
            Row24To32Plain(s, d, lead);
            i = lead;
            s += size_t(lead) * 3;
            d += size_t(lead) * 4;
        }
        if ((reinterpret_cast<uintptr_t>(d) & 15) != 0) return Row24To32SSSE3<false>(s, d, n - i);
    }
    auto put = [](uint8_t* p, __m128i v) {
        if (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    };
    for (; i + 16 <= n; i += 16, s += 48, d += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
        put(d, _mm_shuffle_epi8(a, spread));
        put(d + 16, _mm_shuffle_epi8(_mm_alignr_epi8(b, a, 12), spread));
        put(d + 32, _mm_shuffle_epi8(_mm_alignr_epi8(c, b, 8), spread));
        put(d + 48, _mm_shuffle_epi8(_mm_srli_si128(c, 4), spread));
    }
    if (Stream) _mm_sfence();
    Row24To32Plain(s, d, n - i);
}

using TRow24To32 = void (*)(const uint8_t*, uint8_t*, int);

// The row converter for this machine, chosen once per transfer.
TRow24To32 PickRow24To32() {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3 ? Row24To32SSSE3<true> : Row24To32Plain;
}

struct TTransfer {
    TGdiDC* dst;
    TRect dbox; // device, normalised
    bool mirrorX, mirrorY;
    const TGdiDib* src; // nullptr for no source
    TRect sbox;         // source pixels, normalised (may reach outside)
    uint8_t code;
    bool halftone;
};

// The fast twin of the plain copy below for the common case of an unscaled,
// unmirrored source copy between 8, 24 and 32-bit surfaces of matching
// storage: whole rows are moved with memcpy or a tight 24 <-> 32 loop. False
// when the case does not apply; the reference path then does the work.
bool FastCopy(const TTransfer& t, const TSpanSink& sink) {
    if (VLFastPathsDisabled() || !t.src || t.code != 0xCC || t.mirrorX || t.mirrorY) return false;
    TGdiDib& dib = *t.dst->Surface();
    int sb = t.src->BitsPerPixel(), db = dib.BitsPerPixel();
    if (t.dbox.Width() != t.sbox.Width() || t.dbox.Height() != t.sbox.Height()) return false;
    bool same = sb == db && (sb >= 24 || (sb == 8 && t.src->Palette() == dib.Palette()));
    bool rgb = (sb == 24 && db == 32) || (sb == 32 && db == 24);
    if (!same && !rgb) return false;
    int dx = t.sbox.Left - t.dbox.Left, dy = t.sbox.Top - t.dbox.Top;
    TRect srcBounds{0, 0, t.src->Width(), t.src->Height()};
    OffsetRect(srcBounds, -dx, -dy); // where valid source pixels land
    // Copying a surface onto itself downwards must read each row before it
    // is overwritten: walk bottom-up then.
    bool reverse = t.src == &dib && dy < 0;
    const TRow24To32 to32 = PickRow24To32();
    std::vector<TRect> clip = sink.Clip();
    if (reverse) std::reverse(clip.begin(), clip.end());
    for (const TRect& c : clip) {
        TRect a, area;
        if (!IntersectRect(a, c, t.dbox) || !IntersectRect(area, a, srcBounds)) continue;
        int n = area.Width();
        for (int k = 0; k < area.Height(); ++k) {
            int y = reverse ? area.Bottom - 1 - k : area.Top + k;
            const uint8_t* s = t.src->Row(y + dy) + size_t(area.Left + dx) * (sb / 8);
            uint8_t* d = dib.Row(y) + size_t(area.Left) * (db / 8);
            if (same) {
                std::memmove(d, s, size_t(n) * (sb / 8));
            } else if (sb == 24) {
                to32(s, d, n);
            } else {
                for (int i = 0; i < n; ++i, s += 4, d += 3) {
                    d[0] = s[0];
                    d[1] = s[1];
                    d[2] = s[2];
                }
            }
        }
    }
    return true;
}

void RunTransfer(const TTransfer& t) {
    TGdiDib& dib = *t.dst->Surface();
    auto sink = TGdiDCAccess::Sink(*t.dst);
    TPaint pat;
    const TPaint* patp = nullptr;
    if (UsesPattern(t.code) && TGdiDCAccess::BrushPaint(*t.dst, t.dst->Brush(), t.code, pat))
        patp = &pat;
    int dw = t.dbox.Width(), dh = t.dbox.Height();
    int sw = t.sbox.Width(), sh = t.sbox.Height();
    if (dw <= 0 || dh <= 0) return;
    if (t.src && (sw <= 0 || sh <= 0)) return;
    if (FastCopy(t, sink)) return;
    std::unique_ptr<TValueConverter> conv;
    if (t.src) conv = std::make_unique<TValueConverter>(*t.src, dib);
    std::vector<uint32_t> vals;
    std::vector<uint8_t> valid;
    std::vector<std::vector<TWeight>> colW;
    bool scaled = t.src && (dw != sw || dh != sh);
    bool average = scaled && t.halftone;
    // Column weights only for the columns that can show.
    int colLo = 0;
    if (average) {
        TRect vis;
        if (!IntersectRect(vis, sink.Bounds(), t.dbox)) return;
        int a = vis.Left - t.dbox.Left, b = vis.Right - 1 - t.dbox.Left;
        if (t.mirrorX) {
            a = dw - 1 - a;
            b = dw - 1 - b;
            std::swap(a, b);
        }
        colLo = a;
        colW.resize(size_t(b - a + 1));
        for (int i = a; i <= b; ++i) colW[size_t(i - a)] = BoxWeights(i, dw, sw);
    }
    bool reverse = t.src == &dib && t.dbox.Top > t.sbox.Top;
    std::vector<TRect> clip = sink.Clip();
    if (reverse) std::reverse(clip.begin(), clip.end());
    for (const TRect& c : clip) {
        TRect area;
        if (!IntersectRect(area, c, t.dbox)) continue;
        for (int yk = 0; yk < area.Height(); ++yk) {
            int y = reverse ? area.Bottom - 1 - yk : area.Top + yk;
            int n = area.Width();
            vals.assign(size_t(n), 0);
            valid.assign(size_t(n), 1);
            if (t.src) {
                int iy = y - t.dbox.Top;
                if (t.mirrorY) iy = dh - 1 - iy;
                std::vector<TWeight> rowW;
                int sy = 0;
                if (average)
                    rowW = BoxWeights(iy, dh, sh);
                else
                    sy = t.sbox.Top + (scaled ? NearestIndex(iy, dh, sh) : iy);
                for (int k = 0; k < n; ++k) {
                    int ix = area.Left + k - t.dbox.Left;
                    if (t.mirrorX) ix = dw - 1 - ix;
                    if (!average) {
                        int sx = t.sbox.Left + (scaled ? NearestIndex(ix, dw, sw) : ix);
                        if (sx < 0 || sy < 0 || sx >= t.src->Width() || sy >= t.src->Height()) {
                            valid[size_t(k)] = 0;
                            continue;
                        }
                        vals[size_t(k)] = (*conv)(t.src->RawPixel(sx, sy));
                        continue;
                    }
                    double r = 0, g = 0, b = 0, wsum = 0;
                    for (const TWeight& wy : rowW) {
                        int syy = t.sbox.Top + wy.index;
                        if (syy < 0 || syy >= t.src->Height()) continue;
                        for (const TWeight& wx : colW[size_t(ix - colLo)]) {
                            int sxx = t.sbox.Left + wx.index;
                            if (sxx < 0 || sxx >= t.src->Width()) continue;
                            TColor col = t.src->PixelColor(sxx, syy);
                            double w = wx.w * wy.w;
                            r += GetRValue(col) * w;
                            g += GetGValue(col) * w;
                            b += GetBValue(col) * w;
                            wsum += w;
                        }
                    }
                    if (wsum <= 0) {
                        valid[size_t(k)] = 0;
                        continue;
                    }
                    auto ch = [&](double v) { return int(std::floor(v / wsum + 0.5)); };
                    vals[size_t(k)] = dib.MapColor(RGBColor(ch(r), ch(g), ch(b)));
                }
            }
            // Write runs of valid source pixels.
            int k = 0;
            while (k < n) {
                while (k < n && !valid[size_t(k)]) ++k;
                int s = k;
                while (k < n && valid[size_t(k)]) ++k;
                if (k > s)
                    CombineRowAny(dib, y, area.Left + s, area.Left + k, vals.data() + s, t.code,
                                  patp);
            }
        }
    }
}

// A negative extent mirrors; the block then runs from x back to x + w + 1,
// so x itself stays inside it.
TRect NormBox(int x, int y, int w, int h, bool& mx, bool& my) {
    mx = w < 0;
    my = h < 0;
    if (w < 0) {
        x += w + 1;
        w = -w;
    }
    if (h < 0) {
        y += h + 1;
        h = -h;
    }
    return {x, y, x + w, y + h};
}

} // namespace

bool TGdiDC::BitBlt(int x, int y, int w, int h, const TGdiDC* src, int xs, int ys, TRop3 rop) {
    return StretchBlt(x, y, w, h, src, xs, ys, w, h, rop);
}

bool TGdiDC::StretchBlt(int x, int y, int w, int h, const TGdiDC* src, int xs, int ys, int ws,
                        int hs, TRop3 rop) {
    if (!surface_) return false;
    uint8_t code = Rop3Code(rop);
    bool needSrc = UsesSource(code);
    if (needSrc && (!src || !src->Surface())) return false;
    bool mx, my, smx, smy;
    TRect db = NormBox(x, y, w, h, mx, my);
    TRect sb = NormBox(xs, ys, ws, hs, smx, smy);
    TTransfer t{};
    t.dst = this;
    t.dbox = TGdiDCAccess::Box(*this, db.Left, db.Top, db.Right, db.Bottom);
    t.mirrorX = mx != smx;
    t.mirrorY = my != smy;
    t.code = code;
    t.halftone = stretchMode_ == HALFTONE;
    if (needSrc) {
        t.src = src->Surface();
        t.sbox = TGdiDCAccess::Box(*src, sb.Left, sb.Top, sb.Right, sb.Bottom);
    } else {
        t.src = nullptr;
    }
    RunTransfer(t);
    return true;
}

int TGdiDC::StretchDIBits(int x, int y, int w, int h, int xs, int ys, int ws, int hs,
                          const void* bits, const TBitmapInfo& info, TRop3 rop) {
    if (!surface_ || !bits) return 0;
    int bpp = info.BitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return 0;
    if (info.Width <= 0 || info.Height == 0) return 0;
    int64_t stride = 0;
    if (!CheckedRowBytes(info.Width, bpp, 32, stride) || stride > INT32_MAX) return 0;
    bool bottomUp = info.Height > 0;
    int height = bottomUp ? info.Height : -info.Height;
    std::unique_ptr<TGdiDib> dib =
        TGdiDib::Wrap(const_cast<void*>(bits), info.Width, height, bpp, int(stride), bottomUp);
    if (bpp <= 8) {
        std::vector<TRGBQuad> pal = info.Colors;
        pal.resize(size_t(1) << bpp); // missing entries are black
        dib->SetPalette(pal);
    }
    // A bottom-up image counts ySrc from its last (bottom) row.
    bool smx, smy;
    TRect sb = NormBox(xs, ys, ws, hs, smx, smy);
    if (bottomUp) sb = {sb.Left, height - sb.Bottom, sb.Right, height - sb.Top};
    bool mx, my;
    TRect db = NormBox(x, y, w, h, mx, my);
    TTransfer t{};
    t.dst = this;
    t.dbox = TGdiDCAccess::Box(*this, db.Left, db.Top, db.Right, db.Bottom);
    t.mirrorX = mx != smx;
    t.mirrorY = my != smy;
    t.code = Rop3Code(rop);
    t.halftone = stretchMode_ == HALFTONE;
    t.src = UsesSource(t.code) ? dib.get() : nullptr;
    t.sbox = sb;
    RunTransfer(t);
    return std::abs(hs);
}

bool TGdiDC::GradientFill(const TTriVertex* v, int nv, const TGradientRect* rects, int nr,
                          unsigned mode) {
    if (!surface_ || !v || !rects || (mode != GRADIENT_FILL_RECT_H && mode != GRADIENT_FILL_RECT_V))
        return false;
    auto sink = TGdiDCAccess::Sink(*this);
    for (int i = 0; i < nr; ++i) {
        if (rects[i].UpperLeft >= unsigned(nv) || rects[i].LowerRight >= unsigned(nv)) return false;
        TTriVertex a = v[rects[i].UpperLeft], b = v[rects[i].LowerRight];
        bool horiz = mode == GRADIENT_FILL_RECT_H;
        if ((horiz && a.x > b.x) || (!horiz && a.y > b.y)) std::swap(a, b);
        TRect d = TGdiDCAccess::Box(*this, std::min(a.x, b.x), std::min(a.y, b.y),
                                    std::max(a.x, b.x), std::max(a.y, b.y));
        int n = horiz ? d.Width() : d.Height();
        if (n <= 0) continue;
        auto mix = [n](int c0, int c1, int k) { return (c0 + int64_t(c1 - c0) * k / n) >> 8; };
        TRect vis;
        if (!IntersectRect(vis, d, sink.Bounds())) continue;
        for (int y = vis.Top; y < vis.Bottom; ++y) {
            if (horiz) {
                for (int x = vis.Left; x < vis.Right; ++x) {
                    int k = x - d.Left;
                    TPaint p = TGdiDCAccess::SolidPaint(*this,
                                                        RGBColor(int(mix(a.Red, b.Red, k)),
                                                                 int(mix(a.Green, b.Green, k)),
                                                                 int(mix(a.Blue, b.Blue, k))),
                                                        0xF0);
                    sink.Pixel(x, y, p);
                }
            } else {
                int k = y - d.Top;
                TPaint p = TGdiDCAccess::SolidPaint(*this,
                                                    RGBColor(int(mix(a.Red, b.Red, k)),
                                                             int(mix(a.Green, b.Green, k)),
                                                             int(mix(a.Blue, b.Blue, k))),
                                                    0xF0);
                sink.Span(y, vis.Left, vis.Right, p);
            }
        }
    }
    return true;
}
