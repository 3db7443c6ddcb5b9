// The vector rows of 1:1 blended drawing of 24-bit and 32-bit sources against the reference step
// d + floor(w (s - d) / 256), and whole drawings through the fast rows
// against the reference loop (VLSetFastPathsDisabled).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlscaled_fast.h"
#include "common/settings.h"

namespace {

struct FastPathsGuard {
    bool saved = VLFastPathsDisabled();
    ~FastPathsGuard() { VLSetFastPathsDisabled(saved); }
};

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& x : v) x = static_cast<uint8_t>(rng());
    return v;
}

// The step of the reference loop, written as it is there.
void StepRow(const uint8_t* s, int bpp, const uint8_t* alpha, uint8_t* d, int n,
             const uint8_t* weights) {
    for (int i = 0; i < 3 * n; ++i) {
        const int w = weights[alpha != nullptr ? alpha[i / 3] : 255];
        const int sv = s[i / 3 * bpp + i % 3];
        d[i] = static_cast<uint8_t>(d[i] + ((w * (sv - d[i])) >> 8));
    }
}

using RowFn = void (*)(const uint8_t*, int, const uint8_t*, uint8_t*, int, const uint8_t*);

std::unique_ptr<TVLBitmap> RandomImage(int w, int h, TVLPixelFormat pf, uint32_t seed) {
    auto b = std::make_unique<TVLBitmap>(w, h, pf);
    const int bpp = pf == vl32RGB ? 4 : 3;
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * bpp; ++i) b->ScanLine(y)[i] = static_cast<uint8_t>(rng());
    return b;
}

std::vector<uint8_t> Bytes24(TVLBitmap& b) {
    std::vector<uint8_t> out;
    for (int y = 0; y < b.Height(); ++y)
        out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + static_cast<size_t>(b.Width()) * 3);
    return out;
}

} // namespace

TEST(ScaledFast, EveryRowGivesTheStepForEveryByteAndWeight) {
    // Every (s, d, w): s runs along the row, d and w are the same for all of
    // it, and the row is long enough for the vector body and a tail.
    const int n = 256 + 13;
    std::vector<uint8_t> s(3 * n), alpha(n, 255);
    for (int i = 0; i < 3 * n; ++i) s[size_t(i)] = static_cast<uint8_t>(i / 3 + i % 3 * 85);
    for (RowFn row : {&VLBlendRow24Ref, &VLBlendRow24Fast, &VLBlendRow24AVX2, &VLBlendRow24SSSE3}) {
        // 24-bit sources here; the 32-bit unpacking is covered below.
        int bad = 0;
        for (int w = 0; w < 256 && bad == 0; ++w) {
            uint8_t weights[256] = {};
            weights[255] = static_cast<uint8_t>(w);
            for (int d = 0; d < 256 && bad == 0; ++d) {
                std::vector<uint8_t> want(3 * n, uint8_t(d)), got(3 * n, uint8_t(d));
                StepRow(s.data(), 3, alpha.data(), want.data(), n, weights);
                row(s.data(), 3, w % 2 ? alpha.data() : nullptr, got.data(), n, weights);
                if (got != want) {
                    ++bad;
                    ADD_FAILURE() << "w=" << w << " d=" << d;
                }
            }
        }
    }
}

TEST(ScaledFast, RowsMatchTheStepForEveryLengthAndAlpha) {
    const int maxN = 70;
    const std::vector<uint8_t> s = Noise(4 * maxN, 1), base = Noise(3 * maxN + 8, 2);
    std::vector<uint8_t> alpha = Noise(maxN + 8, 3);
    for (int i = 0; i < maxN; i += 4) alpha[size_t(i)] = uint8_t(i % 3 == 0 ? 0 : 255);
    alpha[5] = 128;
    struct Weighting {
        double opacity;
        int transparency;
    } const weightings[] = {{0.0, 255}, {0.5, 255}, {1.0, 255}, {0.37, 200}, {1.0, 128}, {1.0, 0}};
    for (const Weighting& wt : weightings) {
        uint8_t weights[256];
        for (int v = 0; v < 256; ++v)
            weights[v] = static_cast<uint8_t>(wt.opacity * std::min(wt.transparency, v));
        for (RowFn row :
             {&VLBlendRow24Ref, &VLBlendRow24Fast, &VLBlendRow24AVX2, &VLBlendRow24SSSE3})
            for (int bpp : {3, 4})
                for (bool withAlpha : {false, true})
                    for (int n = 0; n <= maxN; ++n) {
                        // Bytes after the row stay as they were.
                        std::vector<uint8_t> want = base, got = base;
                        const uint8_t* a = withAlpha ? alpha.data() : nullptr;
                        StepRow(s.data(), bpp, a, want.data(), n, weights);
                        row(s.data(), bpp, a, got.data(), n, weights);
                        EXPECT_EQ(got, want)
                            << "opacity " << wt.opacity << " transparency " << wt.transparency
                            << " alpha " << withAlpha << " bytes " << bpp << " n=" << n;
                    }
    }
}

// Rows long enough for the 64-pixel kernel, then the 16-pixel one, then the
// plain tail, at every offset of source, alpha and destination, with weights
// from both halves of the table and both ends of the byte range.
TEST(ScaledFast, LongRowsMatchTheStepAtEveryOffset) {
    const int maxN = 64 * 3 + 16 + 7;
    std::vector<uint8_t> s = Noise(4 * maxN + 8, 4), base = Noise(3 * maxN + 16, 5);
    std::vector<uint8_t> alpha = Noise(maxN + 8, 6);
    for (int i = 0; i < 24; ++i) {
        s[size_t(i)] = uint8_t(i % 2 ? 255 : 0);
        base[size_t(i)] = uint8_t(i % 3 ? 0 : 255);
        alpha[size_t(i)] = uint8_t(i % 2 ? 255 : i % 4 ? 128 : 0);
    }
    uint8_t weights[256];
    for (int v = 0; v < 256; ++v) weights[v] = static_cast<uint8_t>(v ^ 0x5A);
    for (RowFn row : {&VLBlendRow24Fast, &VLBlendRow24AVX2, &VLBlendRow24SSSE3})
        for (int bpp : {3, 4})
            for (int off = 0; off < 4; ++off)
                for (bool withAlpha : {false, true})
                    for (int n : {63, 64, 65, 79, 80, 81, 127, 128, 143, 150, maxN - off}) {
                        std::vector<uint8_t> want = base, got = base;
                        const uint8_t* a = withAlpha ? alpha.data() + off : nullptr;
                        StepRow(s.data() + off, bpp, a, want.data() + off, n, weights);
                        row(s.data() + off, bpp, a, got.data() + off, n, weights);
                        ASSERT_EQ(got, want) << "bytes " << bpp << " offset " << off << " alpha "
                                             << withAlpha << " n=" << n;
                    }
}

// The nearest-neighbour row gives the plain row's bytes for every length,
// destination offset and kind of column table: enlarging (repeats),
// reducing (skips), mirrored, and tables that reach the row's last column,
// whose fourth byte lies past the row (the row here ends its allocation).
TEST(ScaledFast, GatherRowsMatchThePlainRow) {
    for (int width : {1, 2, 3, 17, 64, 301}) {
        const std::vector<uint8_t> row = Noise(size_t(width) * 3, uint32_t(width));
        std::vector<std::vector<int>> maps;
        const int maxN = 150;
        for (double step : {0.4, 1.0, 2.5}) {
            std::vector<int> m(maxN);
            for (int i = 0; i < maxN; ++i) m[size_t(i)] = std::min(width - 1, int(i * step));
            maps.push_back(m);
        }
        std::vector<int> mirrored(maxN), last(maxN, width - 1), random(maxN);
        std::mt19937 rng(7);
        for (int i = 0; i < maxN; ++i) {
            mirrored[size_t(i)] = std::max(0, width - 1 - i);
            random[size_t(i)] = int(rng() % unsigned(width));
        }
        maps.push_back(mirrored);
        maps.push_back(last);
        maps.push_back(random);
        for (size_t k = 0; k < maps.size(); ++k)
            for (int off = 0; off < 3; ++off)
                for (int n = 0; n <= maxN - off; n += (n < 70 ? 1 : 13)) {
                    std::vector<uint8_t> want(3 * maxN + 8, 0xA5), got = want;
                    VLGatherRow24Ref(row.data(), width, maps[k].data() + off, want.data() + 3 * off,
                                     n);
                    VLGatherRow24Fast(row.data(), width, maps[k].data() + off, got.data() + 3 * off,
                                      n);
                    ASSERT_EQ(got, want)
                        << "width " << width << " table " << k << " offset " << off << " n=" << n;
                }
    }
}

TEST(ScaledFast, BlendedDrawsEqualTheReferenceLoop) {
    FastPathsGuard guard;
    struct Case {
        int sw, sh, dw, dh; // source and destination sizes
        int xd, yd, wd, hd; // destination rectangle
        int xs, ys, ws, hs; // source rectangle
        int clip[4];        // clip rectangle (left, top, right, bottom), or all -1
    } const cases[] = {
        {1, 1, 4, 3, 1, 1, 1, 1, 0, 0, 1, 1, {-1, -1, -1, -1}},
        {17, 5, 20, 6, 0, 0, 17, 5, 0, 0, 17, 5, {-1, -1, -1, -1}},
        // Clipped at the top left and at the right edge.
        {33, 9, 40, 12, -5, -2, 33, 9, 0, 0, 33, 9, {-1, -1, -1, -1}},
        {61, 7, 50, 9, 3, 1, 55, 6, 2, 1, 55, 6, {-1, -1, -1, -1}},
        {100, 4, 37, 4, 10, 0, 100, 4, 0, 0, 100, 4, {-1, -1, -1, -1}},
        // A clip rectangle inside the drawing: the rows start mid-source.
        {70, 12, 80, 14, 2, 1, 70, 12, 0, 0, 70, 12, {9, 3, 60, 10}},
        // Scaled 2:1 and 1:2: the 1:1 rows must decline these.
        {45, 20, 60, 30, 0, 0, 45, 20, 0, 0, 90, 40, {-1, -1, -1, -1}},
        {31, 11, 40, 20, 1, 2, 40, 20, 3, 1, 20, 10, {-1, -1, -1, -1}},
        // Rows long enough for the vector kernels of scaled drawing, enlarged
        // and reduced, one clipped.
        {150, 6, 200, 8, 0, 0, 190, 7, 0, 0, 150, 6, {-1, -1, -1, -1}},
        {300, 5, 120, 5, 1, 0, 110, 5, 0, 0, 300, 5, {7, 1, 100, 3}},
    };
    uint32_t seed = 40;
    for (const Case& c : cases)
        for (double opacity : {0.0, 0.5, 1.0, 0.81})
            for (int transparency : {255, 128})
                for (int alphaKind = 0; alphaKind < 3; ++alphaKind)
                    for (TVLBlendOperation op : {vlboNormal, vlboMultiply})
                        for (bool rowCopy : {false, true}) {
                            const TVLPixelFormat pf = seed % 2 ? vl32RGB : vl24RGB;
                            auto src = RandomImage(c.sw, c.sh, pf, seed++);
                            if (alphaKind > 0) {
                                // Alpha 128 throughout, or a mix of 0, 128, 255 and noise.
                                TVLBitmap* a = src->AlphaChannel();
                                std::mt19937 rng(seed++);
                                for (int y = 0; y < c.sh; ++y)
                                    for (int x = 0; x < c.sw; ++x) {
                                        const uint8_t pick[] = {0, 128, 255,
                                                                static_cast<uint8_t>(rng())};
                                        a->ScanLine(y)[x] = alphaKind == 1 ? 128 : pick[rng() % 4];
                                    }
                                a->SetFull(false);
                            }
                            auto base = RandomImage(c.dw, c.dh, vl24RGB, seed++);
                            TVLBitmap fast(base.get()), ref(base.get());
                            const TRect clip(c.clip[0], c.clip[1], c.clip[2], c.clip[3]);
                            for (bool disabled : {false, true}) {
                                VLSetFastPathsDisabled(disabled);
                                std::vector<uint8_t*> rows;
                                std::vector<int> cols, rowMap;
                                src->RenderToBitmapFull(disabled ? &ref : &fast, rows, cols, rowMap,
                                                        c.clip[0] < 0 ? nullptr : &clip, c.xd, c.yd,
                                                        c.wd, c.hd, c.xs, c.ys, c.ws, c.hs,
                                                        alphaKind > 0, rowCopy, transparency,
                                                        rfNone, true, op, opacity);
                            }
                            EXPECT_EQ(Bytes24(fast), Bytes24(ref))
                                << c.sw << "x" << c.sh << " format " << pf << " at " << c.xd << ","
                                << c.yd << " opacity " << opacity << " transparency "
                                << transparency << " alpha " << alphaKind << " op " << op
                                << " rowCopy " << rowCopy;
                        }
}
