// AVX2 interior kernels of the interpolating rotation (see rotate_fast.h).
//
// Positions, fractions and cubic weights are computed four pixels at a time
// (one pixel per lane); the filter itself then runs one pixel at a time with
// the three channels of a sample in the lanes of one register. Both layouts
// perform, per lane, exactly the double operations of the plain path in the
// same order. The functions are compiled for AVX2 without FMA on purpose: a
// fused multiply-add rounds once where the plain path rounds twice, so the
// compiler must never be allowed to contract a multiply and an add.
#include "proc/rotate_fast.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Byte shuffles that spread the three bytes of sample `c` (of consecutive
// B, G, R samples) over the low three 32-bit lanes; the fourth lane is zero.
#define VL_SAMPLE_MASK(c)                                                                          \
    _mm_setr_epi8(3 * (c), -1, -1, -1, 3 * (c) + 1, -1, -1, -1, 3 * (c) + 2, -1, -1, -1, -1, -1,   \
                  -1, -1)

__attribute__((target("avx2"))) inline __m256d Sample(__m128i bytes, __m128i mask) {
    return _mm256_cvtepi32_pd(_mm_shuffle_epi8(bytes, mask));
}

// Stores the low three 32-bit lanes (each 0..255) as three bytes.
__attribute__((target("avx2"))) inline void Store3(uint8_t* out, __m128i v) {
    const __m128i b = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
    const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(b));
    std::memcpy(out, &w, 3);
}

// The cubic convolution weights of the fractions in `f`, one pixel per lane:
// -f (1 - f)^2, 1 - 2 f^2 + f^3, f (1 + f - f^2), -f^2 (1 - f), each grouped
// left to right as written, like the plain path.
__attribute__((target("avx2"))) inline void Weights(__m256d f, double (*w)[4]) {
    const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0);
    const __m256d nf = _mm256_xor_pd(f, _mm256_set1_pd(-0.0)); // -f, exact
    const __m256d omf = _mm256_sub_pd(one, f);
    _mm256_store_pd(w[0], _mm256_mul_pd(_mm256_mul_pd(nf, omf), omf));
    _mm256_store_pd(w[1], _mm256_add_pd(_mm256_sub_pd(one, _mm256_mul_pd(_mm256_mul_pd(two, f), f)),
                                        _mm256_mul_pd(_mm256_mul_pd(f, f), f)));
    _mm256_store_pd(w[2],
                    _mm256_mul_pd(f, _mm256_sub_pd(_mm256_add_pd(one, f), _mm256_mul_pd(f, f))));
    _mm256_store_pd(w[3], _mm256_mul_pd(_mm256_mul_pd(nf, f), omf));
}

} // namespace

bool VLRotateKernelsUsable() { return __builtin_cpu_supports("avx2"); }

__attribute__((target("avx2"))) void VLRotateBilinearSpan3(const uint8_t* const* srcRows,
                                                           const double* colX, const double* colY,
                                                           double rowX, double rowY, int i0, int i1,
                                                           uint8_t* out) {
    const __m128i m0 = VL_SAMPLE_MASK(0), m1 = VL_SAMPLE_MASK(1);
    const __m256d vrowX = _mm256_set1_pd(rowX), vrowY = _mm256_set1_pd(rowY);
    alignas(32) double fxs[4], fys[4];
    alignas(16) int xs[4], ys[4];
    for (int g = i0; g < i1; g += 4) {
        const __m256d sx = _mm256_sub_pd(_mm256_loadu_pd(colX + g), vrowX);
        const __m256d sy = _mm256_add_pd(_mm256_loadu_pd(colY + g), vrowY);
        const __m256d flx = _mm256_floor_pd(sx), fly = _mm256_floor_pd(sy);
        _mm256_store_pd(fxs, _mm256_sub_pd(sx, flx));
        _mm256_store_pd(fys, _mm256_sub_pd(sy, fly));
        // The floors are whole numbers well inside the int range: exact.
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), _mm256_cvttpd_epi32(flx));
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), _mm256_cvttpd_epi32(fly));
        const int n = std::min(4, i1 - g);
        for (int l = 0; l < n; ++l) {
            const size_t off = static_cast<size_t>(xs[l]) * 3;
            const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(srcRows[ys[l]] + off));
            const __m128i b =
                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(srcRows[ys[l] + 1] + off));
            const __m128i p00 = _mm_shuffle_epi8(a, m0), p10 = _mm_shuffle_epi8(a, m1);
            const __m128i p01 = _mm_shuffle_epi8(b, m0), p11 = _mm_shuffle_epi8(b, m1);
            const __m256d fx = _mm256_broadcast_sd(fxs + l), fy = _mm256_broadcast_sd(fys + l);
            // top = p00 + (p10 - p00) * fx: the difference is taken in integers
            // and converted, as the plain path does.
            const __m256d top = _mm256_add_pd(
                _mm256_cvtepi32_pd(p00), _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(p10, p00)), fx));
            const __m256d bottom = _mm256_add_pd(
                _mm256_cvtepi32_pd(p01), _mm256_mul_pd(_mm256_cvtepi32_pd(_mm_sub_epi32(p11, p01)), fx));
            const __m256d v = _mm256_add_pd(top, _mm256_mul_pd(_mm256_sub_pd(bottom, top), fy));
            Store3(out + static_cast<size_t>(g + l) * 3, _mm256_cvttpd_epi32(v));
        }
    }
}

// The four cubic convolution weights of one fraction, with the grouping of
// the plain path.
__attribute__((target("avx2"))) inline void ScalarWeights(double f, double w[4]) {
    w[0] = -f * (1 - f) * (1 - f);
    w[1] = 1 - 2 * f * f + f * f * f;
    w[2] = f * (1 + f - f * f);
    w[3] = -f * f * (1 - f);
}

__attribute__((target("avx2"))) void VLRotateBicubicSpan3(const uint8_t* const* srcRows,
                                                          const double* colX, const double* colY,
                                                          double rowX, double rowY, int i0, int i1,
                                                          uint8_t* out) {
    const __m128i m0 = VL_SAMPLE_MASK(0), m1 = VL_SAMPLE_MASK(1), m2 = VL_SAMPLE_MASK(2),
                  m3 = VL_SAMPLE_MASK(3);
    const __m256d lo = _mm256_setzero_pd(), hi = _mm256_set1_pd(255.0);
    for (int i = i0; i < i1; ++i) {
        const double sx = colX[i] - rowX, sy = colY[i] + rowY;
        const double flx = std::floor(sx), fly = std::floor(sy);
        double wx[4], wy[4];
        ScalarWeights(sx - flx, wx);
        ScalarWeights(sy - fly, wy);
        const uint8_t* const* rows = srcRows + (static_cast<int>(fly) - 1);
        const size_t off = static_cast<size_t>(static_cast<int>(flx) - 1) * 3;
        const __m256d w0 = _mm256_set1_pd(wx[0]), w1 = _mm256_set1_pd(wx[1]);
        const __m256d w2 = _mm256_set1_pd(wx[2]), w3 = _mm256_set1_pd(wx[3]);
        __m256d acc = _mm256_setzero_pd();
        for (int k = 0; k < 4; ++k) {
            // Twelve bytes are used; the right margin keeps the sixteenth
            // inside the row.
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + off));
            // The plain path starts its sums at 0; starting at the first
            // product instead can only change the sign of a zero sum, which
            // neither later sums nor the final rounding can see.
            __m256d row = _mm256_mul_pd(w0, Sample(v, m0));
            row = _mm256_add_pd(row, _mm256_mul_pd(w1, Sample(v, m1)));
            row = _mm256_add_pd(row, _mm256_mul_pd(w2, Sample(v, m2)));
            row = _mm256_add_pd(row, _mm256_mul_pd(w3, Sample(v, m3)));
            const __m256d t = _mm256_mul_pd(_mm256_set1_pd(wy[k]), row);
            acc = k == 0 ? t : _mm256_add_pd(acc, t);
        }
        // Round half to even, then limit to 0..255, as Round and ClampByte do.
        acc = _mm256_round_pd(acc, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        acc = _mm256_min_pd(_mm256_max_pd(acc, lo), hi);
        Store3(out + static_cast<size_t>(i) * 3, _mm256_cvtpd_epi32(acc));
    }
}
