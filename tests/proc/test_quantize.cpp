/*
 * Checks how a bitmap is reduced to a palette of at most 256 colours, and how a colour is then
 * mapped to a palette index. Constructing a TVLQuantizer fills the caller's array, so the tests
 * read the palette, the chosen method and MapColor only after that. Small synthetic bitmaps steer
 * the choice between an exact palette, a grey ramp, box cutting and NeuQuant. The later tests go
 * through VLQuantizeToPalette and SetPixelFormat and compare the 8-bit result with the source
 * pixels.
 */
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "proc/quantize.h"

namespace {

std::unique_ptr<TVLBitmap> Rgb(int w, int h) {
    auto b = std::make_unique<TVLBitmap>();
    b->SetLocation(vlMemory);
    EXPECT_TRUE(b->Allocate(w, h, vl24RGB));
    return b;
}

// A deterministic colourful image: smooth gradients plus noise.
std::unique_ptr<TVLBitmap> Photo(int w, int h) {
    auto b = Rgb(w, h);
    // The fixed seed makes std::mt19937 give the same sequence on each run, so the checks on the
    // resulting palettes are repeatable.
    std::mt19937 rng(42);
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b->ScanLine(y);
        for (int x = 0; x < w; ++x, p += 3) {
            // The mask lets bright values wrap instead of saturating: at w = 64, x = 63 the
            // gradient gives 251, and noise of 15 makes 266, which is stored as 10. The image thus
            // has a few hard jumps besides its smooth parts.
            p[0] = static_cast<uint8_t>((x * 255 / w + rng() % 16) & 255);
            p[1] = static_cast<uint8_t>((y * 255 / h + rng() % 16) & 255);
            p[2] = static_cast<uint8_t>(((x + y) * 128 / (w + h) + rng() % 32) & 255);
        }
    }
    return b;
}

// Sum of the three channel differences, 0 to 765. Scan lines store blue first, hence the reversed
// indices against the entry's r, g, b.
int Distance(TVLPaletteEntry a, const uint8_t* bgr) {
    return std::abs(a.r - bgr[2]) + std::abs(a.g - bgr[1]) + std::abs(a.b - bgr[0]);
}

} // namespace

TEST(Quantizer, ExactPaletteInOrderOfFirstAppearance) {
    auto b = Rgb(20, 10);
    // The factors run from 199 down to 0, so the colours appear in descending order and a palette
    // sorted by value would fail. 199 * 0x010203 still fits 24 bits, so all 200 colours are
    // distinct.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) b->SetPixelRGB(x, y, static_cast<uint32_t>((199 - (y * 20 + x)) * 0x010203));
    std::vector<TVLPaletteEntry> pal(256);
    TVLQuantizer q(*b, 256, pal.data());
    EXPECT_EQ(q.Method(), vlqmExact);
    for (int i = 0; i < 200; ++i) {
        TRGB c = b->PixelRGB(i % 20, i / 20);
        EXPECT_EQ(pal[size_t(i)], (TVLPaletteEntry{c.r, c.g, c.b}));
        EXPECT_EQ(q.MapColor({c.r, c.g, c.b}), i);
    }
    // This colour is no multiple of 0x010203, so it is not in the image; an exact palette reports
    // that with -1 and not with the nearest entry.
    EXPECT_EQ(q.MapColor({1, 2, 200}), -1);
}

TEST(Quantizer, GrayImageGetsTheRamp) {
    auto b = Rgb(16, 16);
    // The 256 greys would also fit an exact palette of 256, yet the expected method is the own
    // palette, so the grey case has to win over the exact one.
    for (int i = 0; i < 256; ++i) b->SetPixelRGB(i % 16, i / 16, static_cast<uint32_t>(i * 0x010101));
    std::vector<TVLPaletteEntry> pal(256);
    TVLQuantizer q(*b, 256, pal.data());
    EXPECT_EQ(q.Method(), vlqmOwnPalette);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(pal[size_t(i)], (TVLPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i)}));
        EXPECT_EQ(q.MapColor({uint8_t(i), uint8_t(i), uint8_t(i)}), i);
    }
}

TEST(Quantizer, AutomaticChoiceAndSamplingFactor) {
    auto b = Photo(64, 48);
    std::vector<TVLPaletteEntry> pal(256);
    EXPECT_EQ(TVLQuantizer(*b, 16, pal.data()).Method(), vlqmBoxCut);
    EXPECT_EQ(TVLQuantizer(*b, 256, pal.data()).Method(), vlqmNeuQuant);
    // With -1 the factor follows the first argument: 1999 gives 1, 100000 gives 11 and 1000000
    // gives 30. A second argument of 100 or 0 decides by itself, giving 1 or 30 for the same first
    // argument of 5.
    EXPECT_EQ(TVLQuantizer::NeuQuantSamplingFactor(1999, -1), 1);
    EXPECT_EQ(TVLQuantizer::NeuQuantSamplingFactor(1000000, -1), 30);
    EXPECT_EQ(TVLQuantizer::NeuQuantSamplingFactor(100000, -1), 11);
    EXPECT_EQ(TVLQuantizer::NeuQuantSamplingFactor(5, 100), 1);
    EXPECT_EQ(TVLQuantizer::NeuQuantSamplingFactor(5, 0), 30);
}

TEST(Quantizer, BadCountsAreClampedAndNeverDivideByZero) {
    auto b = Photo(32, 32);
    // 256 entries are enough for both calls, because a request for 100000 colours is cut to 256
    // before the array is filled.
    std::vector<TVLPaletteEntry> pal(256);
    for (int method : {vlqmNeuQuant, vlqmBoxCut}) {
        TVLQuantizer zero(*b, 0, pal.data(), method);
        EXPECT_EQ(zero.Colors(), 1);
        EXPECT_EQ(zero.MapColor({10, 20, 30}), 0);
        TVLQuantizer many(*b, 100000, pal.data(), method);
        EXPECT_EQ(many.Colors(), 256);
    }
}

TEST(Quantizer, BoxCuttingEntriesAreMultiplesOf8AndEveryPixelMapsIntoItsBox) {
    auto b = Photo(80, 60);
    std::vector<TVLPaletteEntry> pal(16);
    TVLQuantizer q(*b, 16, pal.data(), vlqmBoxCut);
    std::set<int> used;
    for (const TVLPaletteEntry& e : pal) {
        EXPECT_EQ(e.r % 8, 0);
        EXPECT_EQ(e.g % 8, 0);
        EXPECT_EQ(e.b % 8, 0);
    }
    for (int y = 0; y < b->Height(); ++y) {
        const uint8_t* p = b->ScanLine(y);
        for (int x = 0; x < b->Width(); ++x, p += 3) {
            int i = q.MapColor({p[2], p[1], p[0]});
            // These two assertions end the test before a bad index could be used on the 16-entry
            // palette below.
            ASSERT_GE(i, 0);
            ASSERT_LT(i, 16);
            used.insert(i);
            // A box's mean lies inside its bounds, so no pixel is far from its entry.
            EXPECT_LT(Distance(pal[size_t(i)], p), 3 * 64);
        }
    }
    EXPECT_EQ(used.size(), 16u) << "every box holds pixels";
}

TEST(Quantizer, NeuQuantMapsToTheNearestEntryAndConversionFillsAPalette) {
    auto b = Photo(60, 40);
    std::vector<TVLPaletteEntry> pal(64);
    TVLQuantizer q(*b, 64, pal.data(), vlqmNeuQuant);
    for (int y = 0; y < b->Height(); y += 3) {
        const uint8_t* p = b->ScanLine(y);
        for (int x = 0; x < b->Width(); ++x, p += 3) {
            int i = q.MapColor({p[2], p[1], p[0]});
            ASSERT_GE(i, 0);
            // Larger than the greatest possible distance of 765, so the first entry replaces it.
            int best = 1 << 30;
            for (const TVLPaletteEntry& e : pal) best = std::min(best, Distance(e, p));
            // Distances are compared, not indices, because two entries can be equally near and
            // either one is a correct answer.
            EXPECT_EQ(Distance(pal[size_t(i)], p), best) << x << "," << y;
        }
    }
    TVLBitmap dest;
    VLQuantizeToPalette(*b, dest, 64, vlqmNeuQuant);
    EXPECT_EQ(dest.PixelFormat(), vl8p);
    EXPECT_EQ(dest.Width(), 60);
    const uint8_t* p = b->ScanLine(5);
    int idx = dest.ScanLine(5)[7];
    // The conversion builds its own quantizer from the same image, count and method, so agreement
    // with q also requires that the training is repeatable. The pixel is (7, 5), whose blue byte
    // is at offset 21.
    EXPECT_EQ(idx, q.MapColor({p[7 * 3 + 2], p[7 * 3 + 1], p[7 * 3]}));
}

TEST(Quantizer, ConversionOfAGrayBitmapMapsEachPixelToItsRampEntry) {
    TVLBitmap g(16, 16, vl8g);
    for (int i = 0; i < 256; ++i) g.ScanLine(i / 16)[i % 16] = static_cast<uint8_t>(i);
    TVLBitmap dest;
    VLQuantizeToPalette(g, dest, 256);
    ASSERT_EQ(dest.PixelFormat(), vl8p);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(dest.ScanLine(i / 16)[i % 16], i);
    EXPECT_EQ(dest.PaletteColor(200), 0xC8C8C8u);
}

namespace {

// 200 distinct colours, each on a run of pixels, in a known order.
std::unique_ptr<TVLBitmap> TwoHundredColours() {
    // 40 x 20 pixels in runs of four give 200 colours, and since 40 is divisible by 4 no run
    // crosses a row end. The red byte c * 7 wraps past 255, but the blue byte is c itself and
    // keeps the colours distinct.
    auto b = Rgb(40, 20);
    for (int y = 0; y < 20; ++y) {
        uint8_t* p = b->ScanLine(y);
        for (int x = 0; x < 40; ++x, p += 3) {
            const int c = (y * 40 + x) / 4; // 0..199
            p[0] = static_cast<uint8_t>(c);
            p[1] = static_cast<uint8_t>(255 - c);
            p[2] = static_cast<uint8_t>(c * 7);
        }
    }
    return b;
}

} // namespace

// The pack's pixel-format conversion reaches the quantizer without the program
// installing it: a plain conversion keeps every one of 200 colours.
TEST(Quantizer, PlainConversionToPaletteUsesTheInstalledQuantizer) {
    auto b = TwoHundredColours();
    // A copy is needed because the conversion below replaces the pixels of b in place.
    TVLBitmap ref(b.get());
    b->SetPixelFormat(vl8p);
    ASSERT_EQ(b->PixelFormat(), vl8p);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x) {
            const uint8_t* s = ref.ScanLine(y) + x * 3;
            const uint32_t want = uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
            const int i = b->ScanLine(y)[x];
            ASSERT_EQ(i, (y * 40 + x) / 4) << x << "," << y << ": order of first appearance";
            ASSERT_EQ(b->PaletteColor(i), want) << x << "," << y;
        }
}

// Sources of other formats give the quantizer their colours, not black.
TEST(Quantizer, OtherFormatsAreQuantizedFromTheirColours) {
    auto rgb = TwoHundredColours();
    for (TVLPixelFormat f : {vl32RGB, vlRGB48}) {
        // Each format starts from a new copy, so rgb stays 24-bit and serves as the reference:
        // both the change to f and the quantizing must bring the 8-bit channels through exactly.
        TVLBitmap src(rgb.get());
        src.SetPixelFormat(f);
        TVLBitmap dest;
        VLQuantizeToPalette(src, dest, 256);
        ASSERT_EQ(dest.PixelFormat(), vl8p);
        for (int y = 0; y < 20; y += 3)
            for (int x = 0; x < 40; x += 5) {
                const uint8_t* s = rgb->ScanLine(y) + x * 3;
                const uint32_t want = uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
                EXPECT_EQ(dest.PaletteColor(dest.ScanLine(y)[x]), want) << VLPixelFormatName(f) << " " << x << "," << y;
            }
    }
}
