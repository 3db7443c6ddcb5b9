/*
 * Checks the numeric, colour, set, rectangle and code page helpers against exact values at their
 * edges: ties, negative numbers, overflow, shared borders and characters the code page cannot
 * hold. The tests share no variables and need no order. Rounding and missing characters loop over
 * a local table and stream the row's value, so a failure names its row.
 */
#include <gtest/gtest.h>

#include "common/codepage.h"
#include "common/color.h"
#include "common/geometry.h"
#include "common/tset.h"
#include "common/vl_checked.h"
#include "common/vl_math.h"

// A tie goes to the even neighbour, so 1.5 and 2.5 both give 2. 1e20 does not fit an int and is
// clamped to 2147483647.
TEST(Round, HalvesGoToEven) {
    struct Case { double in; int out; };
    const Case cases[] = {{0.5, 0}, {1.5, 2}, {2.5, 2}, {-0.5, 0}, {-1.5, -2}, {-2.5, -2},
                          {2.4999, 2}, {2.5001, 3}, {-2.5001, -3}, {1e20, 2147483647}};
    for (const Case& c : cases) EXPECT_EQ(Round(c.in), c.out) << c.in;
}

TEST(Trunc, TowardZero) {
    EXPECT_EQ(Trunc(2.9), 2);
    EXPECT_EQ(Trunc(-2.9), -2);
    // -3.5 loses its fraction and gives -3; rounding down would give -4.
    EXPECT_EQ(Div(-7, 2), -3);
    EXPECT_EQ(Trunc(std::nan("")), 0);
}

TEST(Color, SystemColoursResolveThroughTheTable) {
    EXPECT_EQ(ColorToRGB(clWindow), RGBColor(255, 255, 255));
    EXPECT_EQ(ColorToRGB(clWindowText), 0);
    EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
    // The top byte 0x02 is dropped and the low 24 bits remain.
    EXPECT_EQ(ColorToRGB(static_cast<TColor>(0x02123456)), 0x123456);
    EXPECT_EQ(ColorToRGB(clNone), clNone);
}

TEST(TSet, IncludeExcludeAndAlgebra) {
    enum E { a, b, c };
    TSet<E> s{a, c};
    EXPECT_TRUE(s.Contains(a));
    EXPECT_FALSE(s.Contains(b));
    s += b;
    s -= a;
    EXPECT_EQ(s, (TSet<E>{b, c}));
    EXPECT_TRUE((TSet<E>{b}).SubsetOf(s));
}

TEST(Geometry, IntersectAndPtInRectExcludeRightBottom) {
    TRect r;
    EXPECT_TRUE(IntersectRect(r, Rect(0, 0, 10, 10), Rect(5, 5, 20, 20)));
    EXPECT_EQ(r, Rect(5, 5, 10, 10));
    // The rectangles share only the edge x = 10, which belongs to the second one alone, so nothing
    // intersects.
    EXPECT_FALSE(IntersectRect(r, Rect(0, 0, 10, 10), Rect(10, 0, 20, 10)));
    EXPECT_FALSE(PtInRect(Rect(0, 0, 10, 10), Point(10, 5)));
    EXPECT_TRUE(PtInRect(Rect(0, 0, 10, 10), Point(9, 9)));
}

TEST(Checked, RowBytesAndOverflow) {
    int64_t out = 0;
    // 3 pixels of 24 bits are 72 bits; rounded up to a multiple of 32 that is 96 bits, or 12
    // bytes.
    ASSERT_TRUE(CheckedRowBytes(3, 24, 32, out));
    EXPECT_EQ(out, 12);
    ASSERT_TRUE(CheckedRowBytes(9, 1, 8, out));
    EXPECT_EQ(out, 2);
    EXPECT_FALSE(CheckedRowBytes(INT64_MAX / 2, 24, 32, out));
    // -5 would fit, yet a negative factor is refused.
    EXPECT_FALSE(CheckedMul(-1, 5, out));
}

TEST(CodePage, Windows1252RoundTrips) {
    // Covers the bytes Windows-1252 leaves unassigned, such as 0x81, which must survive too.
    for (int b = 1; b < 256; ++b) {
        std::string s(1, static_cast<char>(b));
        EXPECT_EQ(WideToAnsi(AnsiToWide(s)), s) << b;
    }
    EXPECT_EQ(AnsiToWide("\x80"), u"\u20AC");
    EXPECT_EQ(WideToAnsi(u"\u4E00"), "?");
    EXPECT_EQ(Utf8ToWide(WideToUtf8(u"Text \u20AC \U0001F600")), u"Text \u20AC \U0001F600");
}

// Each character the code page lacks becomes one '?', whatever its length in
// UTF-16.
TEST(CodePage, EachMissingCharacterBecomesOneQuestionMark) {
    constexpr char16_t kHigh = 0xD83D, kLow = 0xDE00;
    struct Case {
        std::u16string wide;
        std::string ansi;
    };
    const Case cases[] = {
        {u"a\u4E00b", "a?b"},            // in the basic plane, not in the code page
        {u"a\U0001F600b", "a?b"},        // a surrogate pair
        {u"\U0001F600\U0001F600", "??"}, // two pairs in a row
        {{u'a', kHigh, u'b'}, "a?b"},    // a lone high surrogate
        {{u'a', kLow, u'b'}, "a?b"},     // a lone low surrogate
        {{u'a', kHigh}, "a?"},           // a high surrogate at the end
        {{kLow, kHigh}, "??"},           // low before high is no pair
        {u"\u20AC", "\x80"},             // the euro sign
    };
    for (const Case& c : cases) EXPECT_EQ(WideToAnsi(c.wide), c.ansi) << c.ansi;
}
