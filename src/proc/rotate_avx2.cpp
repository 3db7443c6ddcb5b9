// AVX2 interior kernels of the interpolating rotation (see rotate_fast.h).
//
// Positions, fractions and cubic weights are computed four pixels at once,
// one pixel per lane; the filters then run one pixel at a time with the three
// channels of a sample in the lanes of one register (the bicubic one reading
// samples already widened to doubles from a box). Either way each lane
// performs exactly the double operations of the plain path in the same
// order. The functions are compiled for AVX2 without FMA on purpose: a fused
// multiply-add rounds once where the plain path rounds twice, so the compiler
// must never be allowed to contract a multiply and an add.
#include "proc/rotate_fast.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The four bytes at `p` as 32-bit lanes: a B, G, R sample and the next
// byte, which is not used.
__attribute__((target("avx2"))) inline __m128i Bytes4(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(v));
}

// The sample at `p` as doubles (B, G, R, and the next byte, which is not
// used). Reads four bytes.
__attribute__((target("avx2"))) inline __m256d Load3(const uint8_t* p) {
    return _mm256_cvtepi32_pd(Bytes4(p));
}

// Stores the low three 32-bit lanes (each 0..255) as three bytes.
__attribute__((target("avx2"))) inline void Store3(uint8_t* out, __m128i v) {
    const __m128i b = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
    const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(b));
    std::memcpy(out, &w, 3);
}

} // namespace

bool VLRotateKernelsUsable() {
    return __builtin_cpu_supports("avx2");
}

namespace {

// The cubic convolution weights of the fractions in `f`, one pixel per lane:
// -f (1 - f)^2, 1 - 2 f^2 + f^3, f (1 + f - f^2), -f^2 (1 - f), each grouped
// left to right as written, like the plain path.
__attribute__((target("avx2"))) inline void CubicWeights(__m256d f, __m256d w[4]) {
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    const __m256d nf = _mm256_xor_pd(f, _mm256_set1_pd(-0.0)); // -f, exact
    const __m256d omf = _mm256_sub_pd(one, f);
    w[0] = _mm256_mul_pd(_mm256_mul_pd(nf, omf), omf);
    w[1] = _mm256_add_pd(_mm256_sub_pd(one, _mm256_mul_pd(_mm256_mul_pd(two, f), f)),
                         _mm256_mul_pd(_mm256_mul_pd(f, f), f));
    w[2] = _mm256_mul_pd(f, _mm256_sub_pd(_mm256_add_pd(one, f), _mm256_mul_pd(f, f)));
    w[3] = _mm256_mul_pd(_mm256_mul_pd(nf, f), omf);
}

// Lane L of `v` in all four lanes.
template <int L>
__attribute__((target("avx2"))) inline __m256d Lane(__m256d v) {
    return _mm256_permute4x64_pd(v, L * 0x55);
}

// The bilinear filter of one pixel: the samples at (x, y), (x + 1, y),
// (x, y + 1) and (x + 1, y + 1), the fractions in all lanes of fx and fy.
__attribute__((target("avx2"))) inline void
BilinearPixel(const uint8_t* const* srcRows, int x, int y, __m256d fx, __m256d fy, uint8_t* out) {
    const size_t off = static_cast<size_t>(x) * 3;
    const uint8_t* a = srcRows[y] + off;
    const uint8_t* b = srcRows[y + 1] + off;
    const __m128i p00 = Bytes4(a), p10 = Bytes4(a + 3), p01 = Bytes4(b), p11 = Bytes4(b + 3);
    // top = p00 + (p10 - p00) * fx: the difference is taken in integers and
    // converted, as the plain path does.
    const __m256d top = _mm256_add_pd(
        _mm256_cvtepi32_pd(p00), _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(p10, p00)), fx));
    const __m256d bottom = _mm256_add_pd(
        _mm256_cvtepi32_pd(p01), _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(p11, p01)), fx));
    const __m256d v = _mm256_add_pd(top, _mm256_mul_pd(_mm256_sub_pd(bottom, top), fy));
    Store3(out, _mm256_cvttpd_epi32(v));
}

} // namespace

__attribute__((target("avx2"))) void VLRotateBilinearSpan3(const uint8_t* const* srcRows,
                                                           const double* colX, const double* colY,
                                                           double rowX, double rowY, int i0, int i1,
                                                           uint8_t* out) {
    const __m256d vrowX = _mm256_set1_pd(rowX), vrowY = _mm256_set1_pd(rowY);
    int i = i0;
    // Positions and fractions four pixels at a time, one per lane.
    for (; i + 4 <= i1; i += 4) {
        const __m256d sx = _mm256_sub_pd(_mm256_loadu_pd(colX + i), vrowX);
        const __m256d sy = _mm256_add_pd(_mm256_loadu_pd(colY + i), vrowY);
        const __m256d flx = _mm256_floor_pd(sx), fly = _mm256_floor_pd(sy);
        const __m256d fx = _mm256_sub_pd(sx, flx), fy = _mm256_sub_pd(sy, fly);
        // The floors are whole numbers well inside the int range: exact.
        alignas(16) int xs[4], ys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), _mm256_cvttpd_epi32(flx));
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), _mm256_cvttpd_epi32(fly));
        uint8_t* o = out + static_cast<size_t>(i) * 3;
        BilinearPixel(srcRows, xs[0], ys[0], Lane<0>(fx), Lane<0>(fy), o);
        BilinearPixel(srcRows, xs[1], ys[1], Lane<1>(fx), Lane<1>(fy), o + 3);
        BilinearPixel(srcRows, xs[2], ys[2], Lane<2>(fx), Lane<2>(fy), o + 6);
        BilinearPixel(srcRows, xs[3], ys[3], Lane<3>(fx), Lane<3>(fy), o + 9);
    }
    for (; i < i1; ++i) {
        const double sx = colX[i] - rowX, sy = colY[i] + rowY;
        const double flx = std::floor(sx), fly = std::floor(sy);
        BilinearPixel(srcRows, static_cast<int>(flx), static_cast<int>(fly),
                      _mm256_set1_pd(sx - flx), _mm256_set1_pd(sy - fly),
                      out + static_cast<size_t>(i) * 3);
    }
}

namespace {

// The bicubic filter of the pixel in lane L of a group, with the weights in
// lane L of wx and wy. `at(k, c)` gives the sample of row k, column c of the
// neighbourhood as doubles.
template <int L, class At>
__attribute__((target("avx2"))) inline void BicubicPixel(At at, const __m256d wx[4],
                                                         const __m256d wy[4], uint8_t* out) {
    const __m256d w0 = Lane<L>(wx[0]), w1 = Lane<L>(wx[1]), w2 = Lane<L>(wx[2]),
                  w3 = Lane<L>(wx[3]);
    __m256d acc = _mm256_setzero_pd();
    for (int k = 0; k < 4; ++k) {
        // The plain path starts its sums at 0; starting at the first product
        // instead can only change the sign of a zero sum, which neither later
        // sums nor the final rounding can see.
        __m256d row = _mm256_mul_pd(w0, at(k, 0));
        row = _mm256_add_pd(row, _mm256_mul_pd(w1, at(k, 1)));
        row = _mm256_add_pd(row, _mm256_mul_pd(w2, at(k, 2)));
        row = _mm256_add_pd(row, _mm256_mul_pd(w3, at(k, 3)));
        const __m256d t = _mm256_mul_pd(Lane<L>(wy[k]), row);
        acc = k == 0 ? t : _mm256_add_pd(acc, t);
    }
    // Round half to even, then limit to 0..255, as Round and ClampByte do.
    acc = _mm256_round_pd(acc, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    acc = _mm256_min_pd(_mm256_max_pd(acc, _mm256_setzero_pd()), _mm256_set1_pd(255.0));
    Store3(out, _mm256_cvtpd_epi32(acc));
}

// The bicubic span with neighbourhoods read through `source(x, y)`, which
// returns an accessor for the neighbourhood whose top-left sample is (x, y).
template <class Source>
__attribute__((target("avx2"))) inline void BicubicSpan(Source source, const double* colX,
                                                        const double* colY, double rowX,
                                                        double rowY, int i0, int i1, uint8_t* out) {
    const __m256d vrowX = _mm256_set1_pd(rowX), vrowY = _mm256_set1_pd(rowY);
    int i = i0;
    // Positions, fractions and weights four pixels at a time, one per lane;
    // the filter then runs pixel by pixel with the channels in lanes.
    for (; i + 4 <= i1; i += 4) {
        const __m256d sx = _mm256_sub_pd(_mm256_loadu_pd(colX + i), vrowX);
        const __m256d sy = _mm256_add_pd(_mm256_loadu_pd(colY + i), vrowY);
        const __m256d flx = _mm256_floor_pd(sx), fly = _mm256_floor_pd(sy);
        __m256d wx[4], wy[4];
        CubicWeights(_mm256_sub_pd(sx, flx), wx);
        CubicWeights(_mm256_sub_pd(sy, fly), wy);
        // The floors are whole numbers well inside the int range: exact.
        alignas(16) int xs[4], ys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), _mm256_cvttpd_epi32(flx));
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), _mm256_cvttpd_epi32(fly));
        uint8_t* o = out + static_cast<size_t>(i) * 3;
        BicubicPixel<0>(source(xs[0] - 1, ys[0] - 1), wx, wy, o);
        BicubicPixel<1>(source(xs[1] - 1, ys[1] - 1), wx, wy, o + 3);
        BicubicPixel<2>(source(xs[2] - 1, ys[2] - 1), wx, wy, o + 6);
        BicubicPixel<3>(source(xs[3] - 1, ys[3] - 1), wx, wy, o + 9);
    }
    // The last pixels, one at a time in lane 0.
    for (; i < i1; ++i) {
        const double sx = colX[i] - rowX, sy = colY[i] + rowY;
        const double flx = std::floor(sx), fly = std::floor(sy);
        __m256d wx[4], wy[4];
        CubicWeights(_mm256_set1_pd(sx - flx), wx);
        CubicWeights(_mm256_set1_pd(sy - fly), wy);
        BicubicPixel<0>(source(static_cast<int>(flx) - 1, static_cast<int>(fly) - 1), wx, wy,
                        out + static_cast<size_t>(i) * 3);
    }
}

} // namespace

__attribute__((target("avx2"))) void VLRotateWidenBox3(const uint8_t* const* srcRows, int x1,
                                                       int y1, const TVLRotateBox& box) {
    for (int y = box.y0; y < y1; ++y) {
        const uint8_t* in = srcRows[y];
        double* o = box.data + static_cast<size_t>(y - box.y0) * box.stride * 4;
        for (int x = box.x0; x < x1; ++x)
            _mm256_storeu_pd(o + (x - box.x0) * 4, Load3(in + size_t(x) * 3));
    }
}

__attribute__((target("avx2"))) void VLRotateBicubicBoxSpan3(const TVLRotateBox& box,
                                                             const double* colX, const double* colY,
                                                             double rowX, double rowY, int i0,
                                                             int i1, uint8_t* out) {
    const size_t rowStep = static_cast<size_t>(box.stride) * 4;
    auto source = [&box, rowStep](int x, int y) {
        const double* p = box.data + static_cast<size_t>(y - box.y0) * rowStep +
                          static_cast<size_t>(x - box.x0) * 4;
        return [ p, rowStep ](int k, int c) __attribute__((always_inline, target("avx2"))) {
            return _mm256_loadu_pd(p + k * rowStep + c * 4);
        };
    };
    BicubicSpan(source, colX, colY, rowX, rowY, i0, i1, out);
}

namespace {

// Eight source pixels (24 bytes, read as 32) spread to one pixel per 32-bit
// lane: lane 0 takes bytes 0 .. 15, lane 1 bytes 12 .. 27, and each lane's
// shuffle puts its four pixels in B G R 0 order.
__attribute__((target("avx2"))) inline __m256i Spread8(const uint8_t* p, __m256i lanes,
                                                       __m256i spread) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(v, lanes), spread);
}

// The inverse: eight pixels of one lane each packed into 24 bytes.
__attribute__((target("avx2"))) inline __m256i Pack8(__m256i v, __m256i pack, __m256i join) {
    return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, pack), join);
}

} // namespace

__attribute__((target("avx2"))) void VLTransposeBlocks3(const uint8_t* const* rows, int col,
                                                        uint8_t* const* dst, int x0, int blocks,
                                                        bool wideLast) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6);
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0,
                                            1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i pack = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0,
                                          1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m256i join = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const size_t in = size_t(col) * 3;
    for (int b = 0; b < blocks; ++b) {
        const int x = x0 + 8 * b;
        const uint8_t* const* r = rows + x;
        // Row j of the block: source row rows[x + j], pixels col .. col + 7.
        const __m256i a0 = Spread8(r[0] + in, lanes, spread);
        const __m256i a1 = Spread8(r[1] + in, lanes, spread);
        const __m256i a2 = Spread8(r[2] + in, lanes, spread);
        const __m256i a3 = Spread8(r[3] + in, lanes, spread);
        const __m256i a4 = Spread8(r[4] + in, lanes, spread);
        const __m256i a5 = Spread8(r[5] + in, lanes, spread);
        const __m256i a6 = Spread8(r[6] + in, lanes, spread);
        const __m256i a7 = Spread8(r[7] + in, lanes, spread);
        // The 8 x 8 transpose of 32-bit lanes: pairs, quads, then halves.
        const __m256i t0 = _mm256_unpacklo_epi32(a0, a1), t1 = _mm256_unpackhi_epi32(a0, a1);
        const __m256i t2 = _mm256_unpacklo_epi32(a2, a3), t3 = _mm256_unpackhi_epi32(a2, a3);
        const __m256i t4 = _mm256_unpacklo_epi32(a4, a5), t5 = _mm256_unpackhi_epi32(a4, a5);
        const __m256i t6 = _mm256_unpacklo_epi32(a6, a7), t7 = _mm256_unpackhi_epi32(a6, a7);
        const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
        const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
        const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
        const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
        const __m256i c[8] = {
            _mm256_permute2x128_si256(u0, u4, 0x20), _mm256_permute2x128_si256(u1, u5, 0x20),
            _mm256_permute2x128_si256(u2, u6, 0x20), _mm256_permute2x128_si256(u3, u7, 0x20),
            _mm256_permute2x128_si256(u0, u4, 0x31), _mm256_permute2x128_si256(u1, u5, 0x31),
            _mm256_permute2x128_si256(u2, u6, 0x31), _mm256_permute2x128_si256(u3, u7, 0x31)};
        const size_t out = size_t(x) * 3;
        if (b + 1 < blocks || wideLast) {
            for (int k = 0; k < 8; ++k)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst[k] + out),
                                    Pack8(c[k], pack, join));
        } else {
            for (int k = 0; k < 8; ++k) {
                const __m256i v = Pack8(c[k], pack, join);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst[k] + out),
                                 _mm256_castsi256_si128(v));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst[k] + out + 16),
                                 _mm256_extracti128_si256(v, 1));
            }
        }
    }
}
