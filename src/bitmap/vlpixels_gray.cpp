// 24-bit colour to 8-bit gray with vector instructions, byte-exact to the
// plain formula.
//
// A pixel's sum Wb B + Wg G + Wr R is formed by pmaddubsw, which multiplies
// unsigned bytes with signed byte weights and adds neighbours into signed
// 16-bit lanes: the pixel's bytes are spread to B G R 0 and the weights to
// Wb Wg Wr 0, giving (Wb B + Wg G) and (Wr R) per pixel, which phaddw adds.
// With weights 0..100 summing to at most 100 no lane saturates, the sum x
// stays below 2^15 and x div 100 below 256; x div 100 is then exactly (x * 41944) >> 22
// (41944 = ceil(2^22 / 100), the error 96 x / 2^22 < 1 / 100 for x < 2^15),
// done as a high-half multiply and a shift of 6.
#include <immintrin.h>

#include "bitmap/vlpixels_fast.h"

namespace {

constexpr int kMagic = 41944; // ceil(2^22 / 100)

bool WeightsFit(const TVLGrayWeights& gw) {
    // A sum above 100 lets a gray exceed 255, which the plain row keeps to
    // its low byte and packing would saturate.
    return gw.r >= 0 && gw.g >= 0 && gw.b >= 0 && gw.r + gw.g + gw.b <= 100;
}

__attribute__((target("ssse3"))) inline __m128i Gray8(__m128i a, __m128i b, __m128i w,
                                                      __m128i spreadA, __m128i spreadB) {
    const __m128i ma = _mm_maddubs_epi16(_mm_shuffle_epi8(a, spreadA), w);
    const __m128i mb = _mm_maddubs_epi16(_mm_shuffle_epi8(b, spreadB), w);
    const __m128i sum = _mm_hadd_epi16(ma, mb);
    return _mm_srli_epi16(_mm_mulhi_epu16(sum, _mm_set1_epi16(kMagic)), 6);
}

__attribute__((target("ssse3"))) int GrayRowSSSE3(const uint8_t* s, uint8_t* d, int n,
                                                  const TVLGrayWeights& gw) {
    const __m128i w =
        _mm_setr_epi8(char(gw.b), char(gw.g), char(gw.r), 0, char(gw.b), char(gw.g), char(gw.r), 0,
                      char(gw.b), char(gw.g), char(gw.r), 0, char(gw.b), char(gw.g), char(gw.r), 0);
    // Pixels 0..3 from bytes 0..11 of the first load, 4..7 from bytes 4..15
    // of a load 8 bytes further on: 24 bytes read for 8 pixels, none beyond.
    const __m128i spreadA = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i spreadB = _mm_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    int x = 0;
    for (; x + 8 <= n; x += 8) {
        const uint8_t* p = s + size_t(x) * 3;
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i g = Gray8(a, b, w, spreadA, spreadB);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(g, g));
    }
    return x;
}

// Two 16-byte loads as the low and high lanes of one register.
__attribute__((target("avx2"))) inline __m256i Load2(const uint8_t* lo, const uint8_t* hi) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lo))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi)), 1);
}

template <bool Stream>
__attribute__((target("avx2"))) int GrayRowAVX2(const uint8_t* s, uint8_t* d, int n,
                                                const TVLGrayWeights& gw) {
    const __m256i w = _mm256_setr_epi8(
        char(gw.b), char(gw.g), char(gw.r), 0, char(gw.b), char(gw.g), char(gw.r), 0, char(gw.b),
        char(gw.g), char(gw.r), 0, char(gw.b), char(gw.g), char(gw.r), 0, char(gw.b), char(gw.g),
        char(gw.r), 0, char(gw.b), char(gw.g), char(gw.r), 0, char(gw.b), char(gw.g), char(gw.r), 0,
        char(gw.b), char(gw.g), char(gw.r), 0);
    const __m256i spreadA = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                             0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i spreadB =
        _mm256_setr_epi8(4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1, 4, 5, 6, -1, 7,
                         8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
    const __m256i magic = _mm256_set1_epi16(kMagic);
    int x = 0;
    // 16 pixels (48 bytes): each 128-bit lane does 8 of them as above.
    for (; x + 16 <= n; x += 16) {
        const uint8_t* p = s + size_t(x) * 3;
        const __m256i a = Load2(p, p + 24);
        const __m256i b = Load2(p + 8, p + 32);
        const __m256i ma = _mm256_maddubs_epi16(_mm256_shuffle_epi8(a, spreadA), w);
        const __m256i mb = _mm256_maddubs_epi16(_mm256_shuffle_epi8(b, spreadB), w);
        const __m256i sum = _mm256_hadd_epi16(ma, mb);
        const __m256i g = _mm256_srli_epi16(_mm256_mulhi_epu16(sum, magic), 6);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(g, g), 0x08);
        if constexpr (Stream)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + x), _mm256_castsi256_si128(packed));
        else
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm256_castsi256_si128(packed));
    }
    return x;
}

// 32 grays from the 96 bytes of 32 pixels, given as two registers of 48
// bytes each (their upper 16 bytes are ignored).
template <bool Stream>
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni"))) inline void
Gray32AVX512(__m512i a, __m512i b, __m512i w, __m512i spreadIdx, __m512i orderIdx, __m512i magic,
             uint8_t* out) {
    // (The zero-masked forms throughout: GCC 12's unmasked ones start from
    // an undefined register and trip its uninitialised-value warning.)
    const __m512i zero = _mm512_setzero_si512();
    const __m512i sa =
        _mm512_dpbusd_epi32(zero, _mm512_maskz_permutexvar_epi8(~__mmask64(0), spreadIdx, a), w);
    const __m512i sb =
        _mm512_dpbusd_epi32(zero, _mm512_maskz_permutexvar_epi8(~__mmask64(0), spreadIdx, b), w);
    const __m512i sum = _mm512_packs_epi32(sa, sb);
    const __m512i g = _mm512_srli_epi16(_mm512_mulhi_epu16(sum, magic), 6);
    const __m512i gray = _mm512_maskz_permutexvar_epi8(~__mmask64(0), orderIdx, g);
    const __m256i low = _mm512_maskz_extracti64x4_epi64(0xF, gray, 0);
    if constexpr (Stream)
        _mm256_stream_si256(reinterpret_cast<__m256i*>(out), low);
    else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), low);
}

// 32 pixels (96 bytes) per step with byte permutes and byte dot products,
// where the processor has them: one permute per 16 pixels spreads B G R
// into the four bytes B G R x of a 32-bit lane, and vpdpbusd adds
// Wb B + Wg G + Wr R + 0 x into that lane in one instruction. The sums and
// the division are those of the rows above.
template <bool Stream>
__attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vnni"))) int
GrayRowAVX512(const uint8_t* s, uint8_t* d, int n, const TVLGrayWeights& gw) {
    // The tables are fixed; only the weights vary, spread as Wb Wg Wr 0.
    static constexpr auto kTables = [] {
        struct {
            alignas(64) uint8_t spread[64];
            alignas(64) uint8_t order[64];
        } t{};
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 4; ++c) t.spread[4 * i + c] = uint8_t(c < 3 ? 3 * i + c : 3 * i);
        // After packing the 32-bit sums of pixels 0..15 (A) and 16..31 (B)
        // to words, 128-bit lane k holds A[4k..4k+3] then B[4k..4k+3]; the
        // low byte of each word is the gray, gathered here into pixel order.
        for (int j = 0; j < 64; ++j) {
            const int q = j & 15, half = (j >> 4) & 1;
            t.order[j] = uint8_t(2 * (8 * (q / 4) + 4 * half + q % 4));
        }
        return t;
    }();
    const __m512i w =
        _mm512_set1_epi32(int((uint32_t(uint8_t(gw.b))) | (uint32_t(uint8_t(gw.g)) << 8) |
                              (uint32_t(uint8_t(gw.r)) << 16)));
    const __m512i spreadIdx = _mm512_load_si512(kTables.spread);
    const __m512i orderIdx = _mm512_load_si512(kTables.order);
    const __m512i magic = _mm512_set1_epi16(kMagic);
    constexpr __mmask64 k48 = (__mmask64(1) << 48) - 1;
    int x = 0;
    // Whole 64-byte loads while the 16 bytes they read past the 96 of the
    // step still belong to the row (6 more pixels); the last steps mask
    // their loads to the 48 bytes they use.
    for (; x + 38 <= n; x += 32) {
        const uint8_t* p = s + size_t(x) * 3;
        Gray32AVX512<Stream>(_mm512_loadu_si512(p), _mm512_loadu_si512(p + 48), w, spreadIdx,
                             orderIdx, magic, d + x);
    }
    for (; x + 32 <= n; x += 32) {
        const uint8_t* p = s + size_t(x) * 3;
        Gray32AVX512<Stream>(_mm512_maskz_loadu_epi8(k48, p), _mm512_maskz_loadu_epi8(k48, p + 48),
                             w, spreadIdx, orderIdx, magic, d + x);
    }
    return x;
}

} // namespace

void VLGrayRowRef(const uint8_t* s, uint8_t* d, int n, const TVLGrayWeights& gw) {
    for (int x = 0; x < n; ++x) {
        const uint8_t* p = s + size_t(x) * 3;
        d[x] = uint8_t(gw.Gray(p[2], p[1], p[0]));
    }
}

bool VLGrayRowFastUsable(const TVLGrayWeights& gw) {
    return WeightsFit(gw) && __builtin_cpu_supports("ssse3");
}

namespace {

bool HasAVX512() {
    static const bool has = __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vbmi") &&
                            __builtin_cpu_supports("avx512vnni");
    return has;
}

bool HasAVX2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// The widest rows the processor has; returns the pixels done.
template <bool Stream>
int WideRows(const uint8_t* s, uint8_t* d, int n, const TVLGrayWeights& gw) {
    int x = HasAVX512() ? GrayRowAVX512<Stream>(s, d, n, gw) : 0;
    if (HasAVX2()) x += GrayRowAVX2<Stream>(s + size_t(x) * 3, d + x, n - x, gw);
    return x;
}

// Any row: the wide rows, then the narrower ones for what is left.
int AllRows(const uint8_t* s, uint8_t* d, int n, const TVLGrayWeights& gw) {
    int x = WideRows<false>(s, d, n, gw);
    x += GrayRowSSSE3(s + size_t(x) * 3, d + x, n - x, gw);
    VLGrayRowRef(s + size_t(x) * 3, d + x, n - x, gw);
    return n;
}

} // namespace

void VLGrayRowFast(const uint8_t* s, uint8_t* d, int n, const TVLGrayWeights& gw,
                   bool streamStores) {
    if (!streamStores || !HasAVX2() || n < 64) {
        AllRows(s, d, n, gw);
        return;
    }
    // The streaming stores need their destination aligned: the pixels up
    // to the next 32-byte boundary go the ordinary way first.
    const int head = int((32 - (reinterpret_cast<uintptr_t>(d) & 31)) & 31);
    int x = AllRows(s, d, head, gw);
    x += WideRows<true>(s + size_t(x) * 3, d + x, n - x, gw);
    // Streaming stores are not ordered with the stores that publish the
    // rows to other threads; the fence puts them in order.
    _mm_sfence();
    AllRows(s + size_t(x) * 3, d + x, n - x, gw);
}
