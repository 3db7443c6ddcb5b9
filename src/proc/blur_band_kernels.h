// Internal: the line kernels of the banded blur, written once over a vector
// type V and compiled per instruction set (blur_band_avx2.cpp,
// blur_band_avx512.cpp include this inside their own target region and
// namespace).
//
// The kernel is symmetric (w[-t] = w[t]), so an output is
//   w[0] L[0] + sum over t = 1..r of w[t] (L[-t] + L[t]),
// where L[t] is the sample t taps away. The sums S[t] = L[-t] + L[t] are at
// most 510 and fit 16-bit lanes; S[2p] and S[2p + 1] are interleaved and one
// multiply-add of 16-bit pairs gives w[2p] S[2p] + w[2p + 1] S[2p + 1] in a
// 32-bit lane. The products and the sum are exact integers below 2^31, so
// this equals the reference's tap-by-tap sum; the rounding (add 0x8000,
// shift by 16) is the same. Interleaving works within 128-bit lanes and the
// final pack undoes it, so the results come out in sample order.
//
// V provides: type T (a vector of V::kLanes 16-bit lanes), Load(const
// uint16_t*), Widen(const uint8_t*) (kLanes bytes to 16 bits), Zero(), Add16, Set32, UnpackLo16,
// UnpackHi16, MAddAcc(acc, x, w) (acc + the pair products of x and w), Finish (bias, shift, pack 32
// -> 16 bits, limit to 255), Store16(uint16_t*, T) and StoreBytes(uint8_t*, T a, T b) (2 * kLanes
// bytes, a's first).
//
// Not a standalone header: the including file opens the namespace and the
// target region, includes <immintrin.h> and defines V before including it.

// The taps of one vector of outputs; tap(t) is the vector of samples t taps
// away (t in -R..R).
template <int R, typename Tap>
inline typename V::T TapsOf(const Tap& tap, const typename V::T* w) {
    using T = typename V::T;
    const T zero = V::Zero();
    T lo = zero, hi = zero;
#pragma GCC unroll 64
    for (int p = 0; p < (R + 2) / 2; ++p) {
        const int ta = 2 * p, tb = 2 * p + 1;
        const T a = ta == 0 ? tap(0) : V::Add16(tap(-ta), tap(ta));
        const T b = tb <= R ? V::Add16(tap(-tb), tap(tb)) : zero;
        lo = V::MAddAcc(lo, V::UnpackLo16(a, b), w[p]);
        hi = V::MAddAcc(hi, V::UnpackHi16(a, b), w[p]);
    }
    return V::Finish(lo, hi);
}

// The taps of a widened row: Step is the distance between taps in lanes
// (1 or 3, the channel count), so that every load has a constant offset; 0
// takes it from `step`.
template <int R, int Step>
void RowTaps(const uint16_t* in, int n16, int step, const uint8_t* ahead, int fetchUpTo,
             const typename V::T* w, uint16_t* out) {
    const int s = Step ? Step : step;
    for (int j = 0; j < n16; j += V::kLanes) {
        // One cache line of the next row for every 64 samples of this one.
        if ((j & 63) == 0 && j < fetchUpTo)
            _mm_prefetch(reinterpret_cast<const char*>(ahead + j), _MM_HINT_T0);
        const uint16_t* c = in + j;
        V::Store16(out + j, TapsOf<R>([&](int t) { return V::Load(c + t * s); }, w));
    }
}

// One row of n samples: src is widened into `wide` (room for R * step lanes
// before sample 0, which sits at wide + R * step, and n16 - n + R * step
// after the last one), padded with the replicated edge pixels; out receives
// n16 16-bit results, n16 a multiple of kLanes. The n bytes at `ahead` (the
// next row to come, or null) are fetched into the cache meanwhile, so that
// the widening of the next row does not wait for memory.
template <int R>
void RowPass(const uint8_t* src, const uint8_t* ahead, int n, int n16, int step, uint16_t* wide,
             const PairWeights& pw, uint16_t* out) {
    using T = typename V::T;
    const int lead = R * step;
    uint16_t* in = wide + lead;
    int i = 0;
    for (; i + V::kLanes <= n; i += V::kLanes) V::Store16(in + i, V::Widen(src + i));
    for (; i < n; ++i) in[i] = src[i];
    for (int j = 1; j <= lead; ++j) in[-j] = src[(step - j % step) % step];
    for (int j = 0, tail = n16 - n + lead; j < tail; ++j) in[n + j] = src[n - step + j % step];
    T w[kMaxBandPairs];
    for (int p = 0; p < (R + 2) / 2; ++p) w[p] = V::Set32(pw.W[p]);
    const int fetchUpTo = ahead ? n : 0;
    if (step == 1)
        RowTaps<R, 1>(in, n16, step, ahead, fetchUpTo, w, out);
    else if (step == 3)
        RowTaps<R, 3>(in, n16, step, ahead, fetchUpTo, w, out);
    else
        RowTaps<R, 0>(in, n16, step, ahead, fetchUpTo, w, out);
}

// One output row from the 2R + 1 row results lines[0..2R] (line R is the
// row's own): n bytes into out. Lines hold at least n rounded up to
// 2 * kLanes samples.
template <int R>
void ColumnPass(const uint16_t* const* lines, int n, const PairWeights& pw, uint8_t* out) {
    using T = typename V::T;
    T w[kMaxBandPairs];
    for (int p = 0; p < (R + 2) / 2; ++p) w[p] = V::Set32(pw.W[p]);
    const uint16_t* const* mid = lines + R;
    constexpr int kStep = 2 * V::kLanes;
    int j = 0;
    for (; j < n; j += kStep) {
        const T a = TapsOf<R>([&](int t) { return V::Load(mid[t] + j); }, w);
        const T b = TapsOf<R>([&](int t) { return V::Load(mid[t] + j + V::kLanes); }, w);
        if (j + kStep <= n) {
            V::StoreBytes(out + j, a, b);
        } else {
            alignas(64) uint8_t tmp[kStep];
            V::StoreBytes(tmp, a, b);
            std::memcpy(out + j, tmp, size_t(n - j));
        }
    }
}

// Output rows y and y + 1 from the row results of rows y - R .. y + R + 1
// (lines[0..2R+1]): every vector loaded serves both rows.
template <int R>
void ColumnPass2(const uint16_t* const* lines, int n, const PairWeights& pw, uint8_t* out0,
                 uint8_t* out1) {
    using T = typename V::T;
    T w[kMaxBandPairs];
    for (int p = 0; p < (R + 2) / 2; ++p) w[p] = V::Set32(pw.W[p]);
    for (int j = 0; j < n; j += V::kLanes) {
        T v[2 * R + 2];
#pragma GCC unroll 64
        for (int i = 0; i < 2 * R + 2; ++i) v[i] = V::Load(lines[i] + j);
        const T a = TapsOf<R>([&](int t) { return v[R + t]; }, w);
        const T b = TapsOf<R>([&](int t) { return v[R + 1 + t]; }, w);
        if (j + V::kLanes <= n) {
            V::StoreHalfBytes(out0 + j, a);
            V::StoreHalfBytes(out1 + j, b);
        } else {
            alignas(64) uint8_t tmp[2 * V::kLanes];
            V::StoreBytes(tmp, a, b);
            std::memcpy(out0 + j, tmp, size_t(n - j));
            std::memcpy(out1 + j, tmp + V::kLanes, size_t(n - j));
        }
    }
}

template <int R>
constexpr BandKernels KernelsFor() {
    return {&RowPass<R>, &ColumnPass<R>, &ColumnPass2<R>};
}

template <int... Rs>
constexpr BandKernels KernelTable(int r, std::integer_sequence<int, Rs...>) {
    BandKernels k{};
    ((r == Rs + 1 ? (k = KernelsFor<Rs + 1>(), 0) : 0), ...);
    return k;
}

inline BandKernels KernelsForHalfWidth(int r) {
    return KernelTable(r, std::make_integer_sequence<int, kMaxBandHalfWidth>());
}
