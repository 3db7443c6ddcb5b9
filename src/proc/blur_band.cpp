// The banded blur's driver: bands of rows on the workers, each with its own
// ring of row results (see blur_band.h).
#include "proc/blur_band.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "common/settings.h"
#include "common/threadpool.h"
#include "proc/blur_fast.h"

namespace {

// Row results are kept kRound samples longer than needed at most, so every
// kernel reads and writes whole vectors.
constexpr int kRound = 64;

int RoundUp(int n) {
    return (n + kRound - 1) / kRound * kRound;
}

// The source rows a band reads outside its own rows, copied before any band
// writes: AboveCount rows from AboveLo, BelowCount rows from BelowLo, n bytes
// each.
struct OuterRows {
    std::vector<uint8_t> Above, Below;
    int AboveLo = 0, BelowLo = 0, AboveCount = 0, BelowCount = 0;
};

struct Band {
    uint8_t* const* Rows;
    int Width, Height, Channels, R;
    BandKernels Kernels;
    PairWeights Weights;
};

// Output rows y0 .. y1 - 1 of the band; source rows outside it come from
// `outer`. finished(rows) is called after every row.
template <typename Finished>
void RunBand(const Band& b, int y0, int y1, const OuterRows& outer, const Finished& finished) {
    const int n = b.Width * b.Channels;
    const int nPad = RoundUp(n);
    const int r = b.R;
    const int lead = r * b.Channels;
    // Two output rows at a time need rows y - r .. y + r + 1.
    const int ringRows = 2 * r + 2;
    // Every lane of both is written before it is read.
    const auto wide = std::make_unique_for_overwrite<uint16_t[]>(size_t(lead) + nPad + lead);
    const auto ring = std::make_unique_for_overwrite<uint16_t[]>(size_t(ringRows) * nPad);
    std::vector<const uint16_t*> lines(static_cast<size_t>(2 * r + 2));
    const int last = b.Height - 1;
    int next = std::max(0, y0 - r); // next source row to blur horizontally
    auto source = [&](int i) -> const uint8_t* {
        if (i < y0) return outer.Above.data() + size_t(i - outer.AboveLo) * n;
        if (i >= y1) return outer.Below.data() + size_t(i - outer.BelowLo) * n;
        return b.Rows[i];
    };
    auto blurUpTo = [&](int want) {
        for (want = std::min(last, want); next <= want; ++next) {
            const uint8_t* ahead = next < std::min(last, y1 - 1 + r) ? source(next + 1) : nullptr;
            b.Kernels.Row(source(next), ahead, n, nPad, b.Channels, wide.get(), b.Weights,
                          ring.get() + size_t(next % ringRows) * nPad);
        }
    };
    auto line = [&](int i) {
        return ring.get() + size_t(std::clamp(i, 0, last) % ringRows) * nPad;
    };
    int y = y0;
    // Two rows at a time: the second row's lines are the first one's moved by one.
    for (; y + 1 < y1; y += 2) {
        blurUpTo(y + 1 + r);
        for (int t = -r; t <= r + 1; ++t) lines[size_t(t + r)] = line(y + t);
        b.Kernels.Column2(lines.data(), n, b.Weights, b.Rows[y], b.Rows[y + 1]);
        finished(2);
    }
    for (; y < y1; ++y) {
        blurUpTo(y + r);
        for (int t = -r; t <= r; ++t) lines[size_t(t + r)] = line(y + t);
        b.Kernels.Column(lines.data(), n, b.Weights, b.Rows[y]);
        finished(1);
    }
}

} // namespace

BandKernels VLBandKernels(int r) {
    const BandKernels k = VLBandKernelsAVX512(r);
    return k.Row ? k : VLBandKernelsAVX2(r);
}

bool VLBlurBandsUsable(const TVLGaussKernel& k) {
    if (k.R < 1 || k.R > kMaxBandHalfWidth) return false;
    for (int t = 0; t <= k.R; ++t) {
        if (k.Weight(t) != k.Weight(-t)) return false;
        if (k.Weight(t) < 0 || k.Weight(t) > 32767) return false;
    }
    return VLBandKernels(k.R).Row != nullptr;
}

void VLGaussianBlurBands(uint8_t* const* rows, int width, int height, int channels,
                         const TVLGaussKernel& k, const TVLBlurProgress& progress) {
    VLGaussianBlurBandsWith(VLBandKernels(k.R), rows, width, height, channels, k, progress);
}

void VLGaussianBlurBandsWith(const BandKernels& kernels, uint8_t* const* rows, int width,
                             int height, int channels, const TVLGaussKernel& k,
                             const TVLBlurProgress& progress) {
    if (width <= 0 || height <= 0 || channels <= 0) return;
    Band b{rows, width, height, channels, k.R, kernels, {}};
    for (int p = 0; 2 * p <= k.R; ++p) {
        const int32_t lo = k.Weight(2 * p);
        const int32_t hi = 2 * p + 1 <= k.R ? k.Weight(2 * p + 1) : 0;
        b.Weights.W[p] = static_cast<int32_t>((uint32_t(hi) << 16) | (uint32_t(lo) & 0xFFFF));
    }
    const int n = width * channels;
    const int r = k.R;

    // Progress: the plain path reports Trunc(i * 100 / (W + H)) after row or
    // column i of its two passes; here output rows are counted and scaled to
    // the same range, raised on the calling thread only.
    const int64_t total = int64_t(width) + height;
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int64_t> done{0};
    int reported = -1;
    auto report = [&](int64_t rowsDone) {
        if (!progress || std::this_thread::get_id() != caller) return;
        const int64_t units = std::max<int64_t>(1, rowsDone * total / height);
        const int pct = static_cast<int>((units - 1) * 100 / total);
        if (pct > reported) {
            reported = pct;
            progress(pct);
        }
    };
    if (progress) {
        reported = 0;
        progress(0);
    }
    auto finished = [&](int64_t units) { report(done.fetch_add(units) + units); };

    // Bands: one per worker and a few more for balance on a busy machine,
    // but tall enough that the 2r rows a band blurs twice stay a small part.
    const int threads = VLBlurThreadCount(width, height);
    int bands = 1;
    if (threads > 1) bands = std::clamp(height / (8 * (r + 1)), 1, 2 * threads);
    auto bandLo = [&](int i) { return static_cast<int>(int64_t(height) * i / bands); };
    std::vector<OuterRows> outer(static_cast<size_t>(bands));
    auto copyOuter = [&](int i) {
        const int y0 = bandLo(i), y1 = bandLo(i + 1);
        OuterRows& o = outer[size_t(i)];
        o.AboveLo = std::max(0, y0 - r);
        o.AboveCount = y0 - o.AboveLo;
        o.BelowLo = y1;
        o.BelowCount = std::min(height, y1 + r) - y1;
        o.Above.resize(size_t(o.AboveCount) * n);
        o.Below.resize(size_t(o.BelowCount) * n);
        for (int j = 0; j < o.AboveCount; ++j)
            std::memcpy(o.Above.data() + size_t(j) * n, rows[o.AboveLo + j], size_t(n));
        for (int j = 0; j < o.BelowCount; ++j)
            std::memcpy(o.Below.data() + size_t(j) * n, rows[o.BelowLo + j], size_t(n));
    };
    // Every band first takes copies not yet taken, then waits until all are
    // done (only for copies other running blocks have taken), then blurs:
    // one round of the workers, and the copies are shared by whoever is
    // there, so a worker that wakes late does not hold the others up twice.
    // A copy that fails (out of memory) still counts as done, so nobody
    // waits for ever; no band writes then, and Run rethrows the failure.
    std::atomic<int> copyNext{bands > 1 ? 0 : bands}, copiesDone{bands > 1 ? 0 : bands};
    std::atomic<bool> copyFailed{false};
    auto copyAll = [&] {
        for (int i; (i = copyNext.fetch_add(1)) < bands;) {
            try {
                copyOuter(i);
            } catch (...) {
                copyFailed = true;
                copiesDone.fetch_add(1, std::memory_order_release);
                throw;
            }
            copiesDone.fetch_add(1, std::memory_order_release);
        }
        while (copiesDone.load(std::memory_order_acquire) < bands) std::this_thread::yield();
        return !copyFailed;
    };
    TVLThreadPool::Instance().Run(bands, threads, [&](int i) {
        if (copyAll()) RunBand(b, bandLo(i), bandLo(i + 1), outer[size_t(i)], finished);
    });
    report(done.load());
}
