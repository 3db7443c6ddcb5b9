// The 1:1 blended row of drawing into 24 bits and its vector twins, for
// 24-bit and 32-bit sources. See vlscaled_fast.h for the arithmetic they
// share.
#include "bitmap/vlscaled_fast.h"

#include <immintrin.h>

#include <array>
#include <cstddef>

namespace {

inline uint8_t Step(uint8_t s, uint8_t d, int w) {
    return static_cast<uint8_t>((d * (256 - w) + s * w) >> 8);
}

// Byte k of three consecutive 16-byte blocks belongs to pixel (16 i + k) / 3:
// the shuffles that spread 16 pixel weights over the 48 bytes of 16 pixels.
alignas(16) constexpr uint8_t kSpread[3][16] = {
    {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5},
    {5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10},
    {10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15}};

// The shuffles that pack 16 pixels of 4 bytes (four blocks q0..q3) into the
// 48 bytes of 16 pixels of 3: block j takes its bytes from q[j] (first row of
// kPack[j]) and q[j + 1] (second row); 0x80 gives a zero to be or-ed over.
constexpr std::array<std::array<std::array<uint8_t, 16>, 2>, 3> PackTable() {
    std::array<std::array<std::array<uint8_t, 16>, 2>, 3> t{};
    for (int j = 0; j < 3; ++j)
        for (int half = 0; half < 2; ++half)
            for (int k = 0; k < 16; ++k) {
                const int byte = 16 * j + k, pixel = byte / 3, channel = byte % 3;
                t[j][half][k] =
                    pixel / 4 == j + half ? static_cast<uint8_t>(pixel % 4 * 4 + channel) : 0x80;
            }
    return t;
}
alignas(16) constexpr auto kPack = PackTable();

// The weights of 16 pixels from x on.
inline void Weights16(const uint8_t* alpha, int x, const uint8_t* weights, uint8_t* w) {
    if (alpha == nullptr) {
        for (int i = 0; i < 16; ++i) w[i] = weights[255];
    } else {
        for (int i = 0; i < 16; ++i) w[i] = weights[alpha[x + i]];
    }
}

// The source bytes of 16 pixels as three blocks of 3-byte pixels.
template <int Bpp>
__attribute__((target("ssse3"))) inline void Source48(const uint8_t* sp, __m128i* out) {
    auto load = [](const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    if constexpr (Bpp == 3) {
        for (int j = 0; j < 3; ++j) out[j] = load(sp + 16 * j);
    } else {
        const __m128i q[4] = {load(sp), load(sp + 16), load(sp + 32), load(sp + 48)};
        for (int j = 0; j < 3; ++j) {
            const __m128i a = load(kPack[size_t(j)][0].data());
            const __m128i b = load(kPack[size_t(j)][1].data());
            out[j] = _mm_or_si128(_mm_shuffle_epi8(q[j], a), _mm_shuffle_epi8(q[j + 1], b));
        }
    }
}

// The weights of 16 pixels spread over their 48 destination bytes.
__attribute__((target("ssse3"))) inline void SpreadWeights(const uint8_t* alpha, int x,
                                                           const uint8_t* weights, __m128i* out) {
    alignas(16) uint8_t w[16];
    Weights16(alpha, x, weights, w);
    const __m128i wv = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
    for (int j = 0; j < 3; ++j)
        out[j] = _mm_shuffle_epi8(wv, _mm_load_si128(reinterpret_cast<const __m128i*>(kSpread[j])));
}

__attribute__((target("ssse3"))) inline __m128i Blend8(__m128i s, __m128i d, __m128i w,
                                                       __m128i zero, __m128i k256) {
    const __m128i sl = _mm_unpacklo_epi8(s, zero), sh = _mm_unpackhi_epi8(s, zero);
    const __m128i dl = _mm_unpacklo_epi8(d, zero), dh = _mm_unpackhi_epi8(d, zero);
    const __m128i wl = _mm_unpacklo_epi8(w, zero), wh = _mm_unpackhi_epi8(w, zero);
    // d (256 - w) + s w <= 255 * 256: no lane wraps.
    const __m128i lo = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(dl, _mm_sub_epi16(k256, wl)), _mm_mullo_epi16(sl, wl)), 8);
    const __m128i hi = _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(dh, _mm_sub_epi16(k256, wh)), _mm_mullo_epi16(sh, wh)), 8);
    return _mm_packus_epi16(lo, hi);
}

// Returns the number of pixels done (a multiple of 16).
template <int Bpp>
__attribute__((target("ssse3"))) int RowSSSE3(const uint8_t* s, const uint8_t* alpha, uint8_t* d,
                                              int n, const uint8_t* weights) {
    const __m128i zero = _mm_setzero_si128(), k256 = _mm_set1_epi16(256);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i w[3], sv[3];
        SpreadWeights(alpha, x, weights, w);
        Source48<Bpp>(s + static_cast<size_t>(x) * Bpp, sv);
        uint8_t* dp = d + static_cast<size_t>(x) * 3;
        for (int j = 0; j < 3; ++j) {
            __m128i* q = reinterpret_cast<__m128i*>(dp + 16 * j);
            _mm_storeu_si128(q, Blend8(sv[j], _mm_loadu_si128(q), w[j], zero, k256));
        }
    }
    return x;
}

__attribute__((target("avx2"))) inline __m256i Blend16(__m128i s8, const uint8_t* dp, __m128i w,
                                                       __m256i k256) {
    const __m256i s = _mm256_cvtepu8_epi16(s8);
    const __m256i d = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(dp)));
    const __m256i wv = _mm256_cvtepu8_epi16(w);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d, _mm256_sub_epi16(k256, wv)),
                                              _mm256_mullo_epi16(s, wv)),
                             8);
}

template <int Bpp>
__attribute__((target("avx2"))) int RowAVX2(const uint8_t* s, const uint8_t* alpha, uint8_t* d,
                                            int n, const uint8_t* weights) {
    const __m256i k256 = _mm256_set1_epi16(256);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        __m128i w[3], sv[3];
        SpreadWeights(alpha, x, weights, w);
        Source48<Bpp>(s + static_cast<size_t>(x) * Bpp, sv);
        uint8_t* dp = d + static_cast<size_t>(x) * 3;
        // All three blocks are read before the first store.
        const __m256i b0 = Blend16(sv[0], dp, w[0], k256);
        const __m256i b1 = Blend16(sv[1], dp + 16, w[1], k256);
        const __m256i b2 = Blend16(sv[2], dp + 32, w[2], k256);
        // packus works per 128-bit lane: reorder the quarters to b0 then b1.
        const __m256i p01 = _mm256_permute4x64_epi64(_mm256_packus_epi16(b0, b1), 0xD8);
        const __m256i p2 = _mm256_permute4x64_epi64(_mm256_packus_epi16(b2, b2), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dp), p01);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dp + 32), _mm256_castsi256_si128(p2));
    }
    return x;
}

// Destination pixel i takes source pixel map[i].
void GatherRowRef(const uint8_t* s, const int* map, uint8_t* d, int n) {
    for (int i = 0; i < n; ++i) {
        const uint8_t* p = s + static_cast<size_t>(map[i]) * 3;
        d[3 * i] = p[0];
        d[3 * i + 1] = p[1];
        d[3 * i + 2] = p[2];
    }
}

// Byte k of block j of 64 pixels' 192 bytes belongs to pixel (64 j + k) / 3.
constexpr std::array<std::array<uint8_t, 64>, 3> Spread64Table() {
    std::array<std::array<uint8_t, 64>, 3> t{};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 64; ++k)
            t[size_t(j)][size_t(k)] = static_cast<uint8_t>((64 * j + k) / 3);
    return t;
}
alignas(64) constexpr auto kSpread64 = Spread64Table();

// 64 bytes of source s and destination d by weights w, in 16-bit lanes (the
// unpacking and packing both work within 128-bit lanes, so the bytes keep
// their places).
__attribute__((target("avx512f,avx512bw"))) inline __m512i Blend64(__m512i s, __m512i d, __m512i w,
                                                                   __m512i k256) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i sl = _mm512_unpacklo_epi8(s, zero), sh = _mm512_unpackhi_epi8(s, zero);
    const __m512i dl = _mm512_unpacklo_epi8(d, zero), dh = _mm512_unpackhi_epi8(d, zero);
    const __m512i wl = _mm512_unpacklo_epi8(w, zero), wh = _mm512_unpackhi_epi8(w, zero);
    const __m512i lo =
        _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(dl, _mm512_sub_epi16(k256, wl)),
                                           _mm512_mullo_epi16(sl, wl)),
                          8);
    const __m512i hi =
        _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(dh, _mm512_sub_epi16(k256, wh)),
                                           _mm512_mullo_epi16(sh, wh)),
                          8);
    return _mm512_packus_epi16(lo, hi);
}

// 64 pixels of a 24-bit source a step (returns the pixels done, a multiple
// of 64). The weight table is looked up 64 alphas at once: two 128-entry
// byte permutes, one per half of the table, and the alpha's top bit picks
// between them. The arithmetic is the one of the rows above, in 16-bit
// lanes, so the bytes are the same.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int
RowAVX512(const uint8_t* s, const uint8_t* alpha, uint8_t* d, int n, const uint8_t* weights) {
    const __m512i t0 = _mm512_loadu_si512(weights), t1 = _mm512_loadu_si512(weights + 64);
    const __m512i t2 = _mm512_loadu_si512(weights + 128), t3 = _mm512_loadu_si512(weights + 192);
    const __m512i spread[3] = {_mm512_load_si512(kSpread64[0].data()),
                               _mm512_load_si512(kSpread64[1].data()),
                               _mm512_load_si512(kSpread64[2].data())};
    const __m512i k256 = _mm512_set1_epi16(256);
    const __m512i opaque = _mm512_set1_epi8(static_cast<char>(weights[255]));
    int x = 0;
    for (; x + 64 <= n; x += 64) {
        __m512i w = opaque;
        if (alpha != nullptr) {
            const __m512i a = _mm512_loadu_si512(alpha + x);
            w = _mm512_mask_blend_epi8(_mm512_movepi8_mask(a), _mm512_permutex2var_epi8(t0, a, t1),
                                       _mm512_permutex2var_epi8(t2, a, t3));
        }
        const uint8_t* sp = s + static_cast<size_t>(x) * 3;
        uint8_t* dp = d + static_cast<size_t>(x) * 3;
        for (int j = 0; j < 3; ++j) {
            // The masked permute: the plain one starts from an undefined
            // register, which the compiler takes for uninitialised.
            const __m512i wj = _mm512_maskz_permutexvar_epi8(~__mmask64(0), spread[j], w);
            __m512i* q = reinterpret_cast<__m512i*>(dp + 64 * j);
            _mm512_storeu_si512(
                q, Blend64(_mm512_loadu_si512(sp + 64 * j), _mm512_loadu_si512(q), wj, k256));
        }
    }
    return x;
}

template <int Bpp>
void RefRow(const uint8_t* s, const uint8_t* alpha, uint8_t* d, int n, const uint8_t* weights) {
    for (int x = 0; x < n; ++x) {
        const int w = weights[alpha != nullptr ? alpha[x] : 255];
        const uint8_t* p = s + static_cast<size_t>(x) * Bpp;
        uint8_t* q = d + static_cast<size_t>(x) * 3;
        q[0] = Step(p[0], q[0], w);
        q[1] = Step(p[1], q[1], w);
        q[2] = Step(p[2], q[2], w);
    }
}

// The kernels by level: 0 the plain row, 1 SSSE3, 2 AVX2, 3 AVX-512 (24-bit
// sources; 32-bit ones take the AVX2 row). The best the machine has up to
// maxLevel does the long part of the row, the next ones the rest.
template <int Bpp>
void Row(const uint8_t* s, const uint8_t* alpha, uint8_t* d, int n, const uint8_t* weights,
         int maxLevel) {
    static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vbmi");
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    int x = 0;
    if (Bpp == 3 && avx512 && maxLevel >= 3) x = RowAVX512(s, alpha, d, n, weights);
    const uint8_t* sx = s + static_cast<size_t>(x) * Bpp;
    const uint8_t* ax = alpha != nullptr ? alpha + x : nullptr;
    uint8_t* dx = d + static_cast<size_t>(x) * 3;
    if (avx2 && maxLevel >= 2)
        x += RowAVX2<Bpp>(sx, ax, dx, n - x, weights);
    else if (ssse3 && maxLevel >= 1)
        x += RowSSSE3<Bpp>(sx, ax, dx, n - x, weights);
    RefRow<Bpp>(s + static_cast<size_t>(x) * Bpp, alpha != nullptr ? alpha + x : nullptr,
                d + static_cast<size_t>(x) * 3, n - x, weights);
}

// 16 pixels a step: one gather of the 4 bytes at each source pixel (its
// three and the next pixel's first), then a byte permute packs the 16
// pixels' 48 bytes. A step whose pixels include the row's last column (whose
// fourth byte lies past the row) is left to the plain row, as is the tail.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) int
GatherRowAVX512(const uint8_t* s, int width, const int* map, uint8_t* d, int n) {
    alignas(64) static constexpr uint8_t kPack48[64] = {
        0,  1,  2,  4,  5,  6,  8,  9,  10, 12, 13, 14, 16, 17, 18, 20, 21, 22, 24, 25, 26, 28,
        29, 30, 32, 33, 34, 36, 37, 38, 40, 41, 42, 44, 45, 46, 48, 49, 50, 52, 53, 54, 56, 57,
        58, 60, 61, 62, 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0};
    const __m512i pack = _mm512_load_si512(kPack48);
    const __m512i three = _mm512_set1_epi32(3);
    const __m512i lastSafe = _mm512_set1_epi32(width - 2);
    int x = 0;
    for (; x + 16 <= n; x += 16) {
        const __m512i m = _mm512_loadu_si512(map + x);
        uint8_t* q = d + static_cast<size_t>(x) * 3;
        if (_mm512_cmpgt_epi32_mask(m, lastSafe) != 0) {
            GatherRowRef(s, map + x, q, 16);
            continue;
        }
        // The masked gather, for the reason of the masked permute above.
        const __m512i v = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), ~__mmask16(0),
                                                      _mm512_mullo_epi32(m, three), s, 1);
        _mm512_mask_storeu_epi8(q, 0xFFFFFFFFFFFFULL,
                                _mm512_maskz_permutexvar_epi8(~__mmask64(0), pack, v));
    }
    return x;
}

} // namespace

void VLGatherRow24Ref(const uint8_t* s, int width, const int* map, uint8_t* d, int n) {
    (void)width;
    GatherRowRef(s, map, d, n);
}

void VLGatherRow24Fast(const uint8_t* s, int width, const int* map, uint8_t* d, int n) {
    static const bool avx512 = __builtin_cpu_supports("avx512f") &&
                               __builtin_cpu_supports("avx512bw") &&
                               __builtin_cpu_supports("avx512vbmi");
    // Byte offsets of the gather are 32-bit.
    const int x =
        avx512 && width >= 2 && width < (1 << 29) ? GatherRowAVX512(s, width, map, d, n) : 0;
    GatherRowRef(s, map + x, d + static_cast<size_t>(x) * 3, n - x);
}

void VLBlendRow24Ref(const uint8_t* s, int srcBytes, const uint8_t* alpha, uint8_t* d, int n,
                     const uint8_t* weights) {
    srcBytes == 4 ? RefRow<4>(s, alpha, d, n, weights) : RefRow<3>(s, alpha, d, n, weights);
}

void VLBlendRow24Fast(const uint8_t* s, int srcBytes, const uint8_t* alpha, uint8_t* d, int n,
                      const uint8_t* weights) {
    srcBytes == 4 ? Row<4>(s, alpha, d, n, weights, 3) : Row<3>(s, alpha, d, n, weights, 3);
}

void VLBlendRow24AVX2(const uint8_t* s, int srcBytes, const uint8_t* alpha, uint8_t* d, int n,
                      const uint8_t* weights) {
    srcBytes == 4 ? Row<4>(s, alpha, d, n, weights, 2) : Row<3>(s, alpha, d, n, weights, 2);
}

void VLBlendRow24SSSE3(const uint8_t* s, int srcBytes, const uint8_t* alpha, uint8_t* d, int n,
                       const uint8_t* weights) {
    srcBytes == 4 ? Row<4>(s, alpha, d, n, weights, 1) : Row<3>(s, alpha, d, n, weights, 1);
}
