/*
 * Checks the 3 x 3 filter and its preset table on a small gray ramp whose results can be worked
 * out by hand. Presets are looked up by name or index in the table behind FilterPresets(), then
 * ApplyFilter3x3 changes a bitmap in place and single pixels are compared. That table is shared by
 * the tests, and the last one adds an entry to it, so the others rely only on the first nine
 * positions.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "proc/filter3x3.h"

namespace {

// 4 x 3 gray fixture:
//   10  20  30  40
//   50  60  70  80
//   90 100 110 120
std::unique_ptr<TVLBitmap> Fixture() {
    auto b = std::make_unique<TVLBitmap>(4, 3, vl8g);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) b->SetPixel8(x, y, static_cast<uint8_t>(10 + 10 * x + 40 * y));
    return b;
}

// Returns the first entry whose name matches, or -1 when there is none, so callers must check
// before indexing.
int PresetIndex(const char* name) {
    for (int i = 0; i < FilterPresets().Count(); ++i)
        if (FilterPresets().Name(i) == name) return i;
    return -1;
}

} // namespace

TEST(Filter3x3, PresetTable) {
    const char* names[] = {"None",        "Blur",        "Edges",      "Emboss",    "High Pass 1",
                           "High Pass 2", "High Pass 3", "Low Pass 1", "Low Pass 2"};
    // A lower bound, because a preset registered earlier in the same process makes the table
    // longer.
    ASSERT_GE(FilterPresets().Count(), 9);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(FilterPresets().Name(i), names[i]);
    EXPECT_EQ(FilterPresets()[1].Divisor, 9);
    // Weights run row by row: index 0 is the top-left neighbour, index 4 the pixel itself.
    EXPECT_EQ(FilterPresets()[3].Weights[0], -1);
    EXPECT_EQ(FilterPresets()[8].Weights[4], 4);
    EXPECT_EQ(FilterPresets()[8].Divisor, 16);
}

TEST(Filter3x3, PresetsOnFixture) {
    struct Probe {
        const char* Preset;
        int X, Y;
        int Want;
    };
    // Edge pixels use replicated neighbours; negative sums count by their size.
    const Probe probes[] = {
        {"None", 2, 1, 70},         {"Blur", 1, 1, 60}, // 540 / 9
        {"Blur", 0, 0, 26},                             // (10+10+20)*2 + 50+50+60 = 240, / 9
        {"Emboss", 1, 1, 120},                          // -10+30-50+60+70-90+110
        {"High Pass 1", 0, 0, 40},                      // |50 - 10 - 10 - 20 - 50|
        {"High Pass 2", 3, 2, 255},                     // 9*120 - 810 = 270, limited to 255
        {"Low Pass 2", 1, 1, 60}, // (10+2*20+30+2*50+4*60+2*70+90+2*100+110) / 16 = 960 / 16
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.Preset);
        // The filter overwrites its input, so each probe needs a fresh picture.
        auto b = Fixture();
        const int idx = PresetIndex(p.Preset);
        // Stops here on an unknown name, before -1 is used as an index.
        ASSERT_GE(idx, 0);
        ApplyFilter3x3(*b, FilterPresets()[idx], 0, 0, 4, 3);
        EXPECT_EQ(b->Pixel8(p.X, p.Y), p.Want);
    }
}

TEST(Filter3x3, EdgesOnUniformAreaIsZero) {
    TVLBitmap b(5, 4, vl8g);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) b.SetPixel8(x, y, 77);
    // Replicated neighbours are 77 as well, so the weights must cancel at the border just as they
    // do inside.
    ApplyFilter3x3(b, FilterPresets()[2], 0, 0, 5, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(b.Pixel8(x, y), 0);
}

TEST(Filter3x3, RectangleIsExclusiveAndClamped) {
    auto b = Fixture();
    ApplyFilter3x3(*b, FilterPresets()[1], 1, 1, 3, 2);
    // Only (1,1) and (2,1) change; X2 and Y2 themselves are not filtered.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            int want = 10 + 10 * x + 40 * y;
            if (y == 1 && x == 1) want = 60;
            if (y == 1 && x == 2) want = 70;
            // Blur keeps the ramp's inner values, so a spill shows at the border: filtering (3,1)
            // would give 690 / 9 = 76 instead of 80.
            EXPECT_EQ(b->Pixel8(x, y), want) << x << "," << y;
        }

    // A rectangle reaching outside on every side is clamped to the image.
    auto c = Fixture();
    ApplyFilter3x3(*c, FilterPresets()[1], -3, -2, 99, 99);
    // 240 / 9 is 26.67; the fraction is dropped.
    EXPECT_EQ(c->Pixel8(0, 0), 26);
    EXPECT_EQ(c->Pixel8(1, 1), 60);

    // Other formats do nothing.
    TVLBitmap rgb(2, 2, vl24RGB);
    rgb.SetPixel24(0, 0, TRGB{1, 2, 3});
    ApplyFilter3x3(rgb, FilterPresets()[2], 0, 0, 2, 2);
    EXPECT_EQ(rgb.Pixel24(0, 0), (TRGB{1, 2, 3}));
}

TEST(Filter3x3, RegisterAppendsAndZeroDivisorCountsAsOne) {
    Filter3x3 f{{0, 0, 0, 0, 2, 0, 0, 0, 0}, 0};
    // Read before registering, since the new entry's index must equal the old count.
    const int before = FilterPresets().Count();
    const int idx = FilterPresets().Register(f, "Double");
    EXPECT_EQ(idx, before);
    EXPECT_EQ(FilterPresets().Name(idx), "Double");
    auto b = Fixture();
    ApplyFilter3x3(*b, FilterPresets()[idx], 0, 0, 4, 3);
    // Only the centre weight 2 counts, so with a divisor of one 10 becomes 20.
    EXPECT_EQ(b->Pixel8(0, 0), 20);
    EXPECT_EQ(b->Pixel8(3, 2), 240);
    EXPECT_EQ(b->Pixel8(2, 2), 220);
}
