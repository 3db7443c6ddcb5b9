#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "common/settings.h"
#include "proc/magicwand.h"

namespace {

// A vl24RGB picture from rows of characters: '#' is red, '.' black, and
// 'a'..'z' gray levels 10 apart (for tolerance cases).
std::unique_ptr<TVLBitmap> Picture(const std::vector<std::string>& rows) {
    const int w = static_cast<int>(rows[0].size()), h = static_cast<int>(rows.size());
    auto b = std::make_unique<TVLBitmap>(w, h, vl24RGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const char c = rows[size_t(y)][size_t(x)];
            TRGB v{0, 0, 0};
            if (c == '#') v = TRGB{0, 0, 200};
            if (c >= 'a' && c <= 'z') {
                const uint8_t g = static_cast<uint8_t>(10 * (c - 'a'));
                v = TRGB{g, g, g};
            }
            b->SetPixel24(x, y, v);
        }
    return b;
}

std::vector<std::string> Marked(TVLMask& m) {
    std::vector<std::string> rows;
    for (int y = 0; y < m.Height(); ++y) {
        std::string r;
        for (int x = 0; x < m.Width(); ++x) r += m.GetPixel(x, y) ? '#' : '.';
        rows.push_back(r);
    }
    return rows;
}

std::vector<std::string> Fill(const std::vector<std::string>& pic, int x, int y, int tol,
                              bool maxFilter = false) {
    auto b = Picture(pic);
    TVLMask m(b->Width(), b->Height(), 1);
    MagicWandFill(*b, x, y, 1, m, tol, maxFilter);
    return Marked(m);
}

// The outline polygon filled back into a mask.
std::vector<std::string> OutlineFilled(const std::vector<std::string>& pic, int x, int y,
                                       bool maxFilter = false) {
    auto b = Picture(pic);
    int count = 0;
    std::vector<TPoint> pts = MagicWandOutline(*b, x, y, 0, maxFilter, count);
    EXPECT_EQ(count, static_cast<int>(pts.size()));
    EXPECT_GE(count, 4);
    if (count > 0) {
        EXPECT_EQ(pts.front(), pts.back()); // closed
        for (int i = 1; i < count; ++i) {
            const TPoint a = pts[size_t(i) - 1], c = pts[size_t(i)];
            EXPECT_TRUE(a.X == c.X || a.Y == c.Y) << "diagonal step at " << i;
        }
    }
    TVLMask m(b->Width(), b->Height(), 1);
    m.FillPolygon(1, pts.data(), count);
    return Marked(m);
}

} // namespace

TEST(MagicWand, RingKeepsItsHoleOut) {
    const std::vector<std::string> pic = {".......", ".#####.", ".#...#.", ".#...#.",
                                          ".#...#.", ".#####.", "......."};
    // Seeded outside: the hole has the same colour but is not connected.
    const std::vector<std::string> outside = {"#######", "#.....#", "#.....#", "#.....#",
                                              "#.....#", "#.....#", "#######"};
    EXPECT_EQ(Fill(pic, 0, 0, 0), outside);
    const std::vector<std::string> ring = {".......", ".#####.", ".#...#.", ".#...#.",
                                           ".#...#.", ".#####.", "......."};
    EXPECT_EQ(Fill(pic, 3, 1, 0), ring);
}

TEST(MagicWand, CornerTouchIsNotConnected) {
    const std::vector<std::string> pic = {"##..", "##..", "..##", "..##"};
    EXPECT_EQ(Fill(pic, 0, 0, 0), (std::vector<std::string>{"##..", "##..", "....", "...."}));
    EXPECT_EQ(Fill(pic, 3, 3, 0), (std::vector<std::string>{"....", "....", "..##", "..##"}));
    const std::vector<std::string> outline = OutlineFilled(pic, 3, 3);
    EXPECT_EQ(outline, (std::vector<std::string>{"....", "....", "..##", "..##"}));
}

TEST(MagicWand, ToleranceIncludesItsEdgeValue) {
    // Seed 'k' = 100; 'j'/'l' differ by 10, 'i'/'m' by 20.
    const std::vector<std::string> pic = {"imjklmi"};
    EXPECT_EQ(Fill(pic, 3, 0, 10), (std::vector<std::string>{"..###.."}));
    EXPECT_EQ(Fill(pic, 3, 0, 20), (std::vector<std::string>{"#######"}));
    EXPECT_EQ(Fill(pic, 3, 0, 0), (std::vector<std::string>{"...#..."}));
    EXPECT_EQ(Fill(pic, 3, 0, 9), (std::vector<std::string>{"...#..."}));

    // Each channel is compared on its own.
    TVLBitmap b(3, 1, vl24RGB);
    b.SetPixel24(0, 0, TRGB{100, 100, 111});
    b.SetPixel24(1, 0, TRGB{100, 100, 100});
    b.SetPixel24(2, 0, TRGB{90, 110, 100});
    TVLMask m(3, 1, 1);
    MagicWandFill(b, 1, 0, 1, m, 10, false);
    EXPECT_EQ(Marked(m), (std::vector<std::string>{".##"}));
}

TEST(MagicWand, GlobalModeMarksEveryPart) {
    const std::vector<std::string> pic = {"#..#", "....", "..#.", "#..."};
    auto b = Picture(pic);
    TVLMask m(4, 4, 1);
    MagicWandColor(*b, 0, 0, 1, m, 0);
    EXPECT_EQ(Marked(m), pic);
    EXPECT_EQ(m.X1, 0);
    EXPECT_EQ(m.Y1, 0);
    EXPECT_EQ(m.X2, 3);
    EXPECT_EQ(m.Y2, 3);
    // Tolerance 255 takes everything; the connected fill takes one part.
    TVLMask all(4, 4, 1);
    MagicWandColor(*b, 1, 1, 1, all, 255);
    EXPECT_EQ(Marked(all), (std::vector<std::string>(4, "####")));
    EXPECT_EQ(Fill(pic, 0, 0, 0), (std::vector<std::string>{"#...", "....", "....", "...."}));
    // Outside the image nothing happens; the mask is never cleared first.
    TVLMask keep(4, 4, 1);
    keep.SetPixel(1, 1, 1);
    MagicWandColor(*b, 4, 0, 1, keep, 0);
    MagicWandFill(*b, -1, 0, 1, keep, 0, false);
    MagicWandFill(*b, 0, 0, 1, keep, 0, false);
    EXPECT_EQ(Marked(keep), (std::vector<std::string>{"#...", ".#..", "....", "...."}));
}

TEST(MagicWand, MaxFilterGrowsWithinTheImage) {
    const std::vector<std::string> pic = {"#.....", "......", "....#.", "......"};
    EXPECT_EQ(Fill(pic, 0, 0, 0, true),
              (std::vector<std::string>{"##....", "##....", "......", "......"}));
    EXPECT_EQ(Fill(pic, 4, 2, 0, true),
              (std::vector<std::string>{"......", "...###", "...###", "...###"}));
    // 8-bit masks receive the fill value.
    auto b = Picture(pic);
    TVLMask soft(6, 4, 8);
    MagicWandFill(*b, 4, 2, 77, soft, 0, true);
    EXPECT_EQ(soft.GetPixel(5, 3), 77);
    EXPECT_EQ(soft.GetPixel(2, 2), 0);
}

TEST(MagicWand, LargeAreaAcrossWordBoundaries) {
    // A snake through a 150-wide picture: runs cross 64-bit words and the
    // stack has to turn back on itself.
    std::vector<std::string> pic(9, std::string(150, '.'));
    for (int y = 0; y < 9; y += 2) pic[size_t(y)] = std::string(150, '#');
    for (int y = 1; y < 9; y += 2) pic[size_t(y)][y % 4 == 1 ? 149 : 0] = '#';
    pic[3][70] = '#'; // a second link between two rows closes a loop
    EXPECT_EQ(Fill(pic, 75, 8, 0), pic);
}

TEST(MagicWand, OutlineOfSinglePixel) {
    const std::vector<std::string> pic = {".....", "..#..", ".....", "....."};
    auto b = Picture(pic);
    int count = -1;
    const std::vector<TPoint> pts = MagicWandOutline(*b, 2, 1, 0, false, count);
    // The pixel's square from its top-left corner round to it again; the
    // corners after the first come twice from the diagonal steps of the trace.
    const std::vector<TPoint> want = {{2, 1}, {3, 1}, {3, 1}, {3, 2},
                                      {3, 2}, {2, 2}, {2, 2}, {2, 1}};
    EXPECT_EQ(pts, want);
    EXPECT_EQ(count, 8);

    int none = -1;
    EXPECT_TRUE(MagicWandOutline(*b, 5, 0, 0, false, none).empty());
    EXPECT_EQ(none, 0);
}

TEST(MagicWand, OutlineOfLShapeAndOfAreaWithHole) {
    const std::vector<std::string> l = {"....", ".#..", ".##.", "...."};
    EXPECT_EQ(OutlineFilled(l, 1, 1), l);
    const std::vector<std::string> big = {"......", ".#....", ".#....", ".####.", "......"};
    EXPECT_EQ(OutlineFilled(big, 1, 1), big);

    // Only the outer boundary is traced: filling the outline covers the hole.
    const std::vector<std::string> holed = {"......", ".####.", ".#..#.", ".####.", "......"};
    EXPECT_EQ(OutlineFilled(holed, 1, 1),
              (std::vector<std::string>{"......", ".####.", ".####.", ".####.", "......"}));

    // The growth of the max filter stops at the area's box.
    const std::vector<std::string> dot = {"...", ".#.", "..."};
    EXPECT_EQ(OutlineFilled(dot, 1, 1, true), dot);
}

TEST(MagicWand, FastSimilarityMatchesPlainPath) {
    // Smooth colour ramps with noise, 100 wide so rows end inside a word.
    TVLBitmap b(100, 40, vl24RGB);
    uint32_t state = 12345;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 100; ++x) {
            state = state * 1103515245u + 12345u;
            const int n = static_cast<int>((state >> 16) & 15);
            b.SetPixel24(x, y, TRGB{uint8_t(x + n), uint8_t(2 * y + n), uint8_t(x + y + n)});
        }
    const bool saved = VLFastPathsDisabled();
    for (int tol : {0, 7, 20, 300}) {
        SCOPED_TRACE(tol);
        TVLMask fast(100, 40, 1), plain(100, 40, 1), fastAll(100, 40, 1), plainAll(100, 40, 1);
        VLSetFastPathsDisabled(false);
        MagicWandFill(b, 50, 20, 1, fast, tol, false);
        MagicWandColor(b, 50, 20, 1, fastAll, tol);
        VLSetFastPathsDisabled(true);
        MagicWandFill(b, 50, 20, 1, plain, tol, false);
        MagicWandColor(b, 50, 20, 1, plainAll, tol);
        EXPECT_EQ(Marked(fast), Marked(plain));
        EXPECT_EQ(Marked(fastAll), Marked(plainAll));
    }
    VLSetFastPathsDisabled(saved);
}

TEST(MagicWand, OtherFormatsReadThroughPixelRGB) {
    TVLBitmap g(5, 3, vl8g);
    const uint8_t v[3][5] = {{10, 12, 90, 11, 10}, {10, 90, 90, 10, 13}, {15, 10, 90, 90, 90}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) g.SetPixel8(x, y, v[y][x]);
    TVLMask m(5, 3, 1);
    MagicWandFill(g, 0, 0, 1, m, 5, false);
    EXPECT_EQ(Marked(m), (std::vector<std::string>{"##...", "#....", "##..."}));
    TVLMask all(5, 3, 1);
    MagicWandColor(g, 0, 0, 1, all, 5);
    EXPECT_EQ(Marked(all), (std::vector<std::string>{"##.##", "#..##", "##..."}));
}

// The searches keep their image-sized scratch planes between calls and clear
// only what they wrote: a run of searches over one picture, large and small
// areas, with and without growth and outlines, gives what each search gives
// from fresh planes (the plain path takes no kept planes).
TEST(MagicWand, KeptScratchPlanesStartEverySearchClean) {
    const int w = 130, h = 8300; // planes large enough to be kept
    TVLBitmap b(w, h, vl24RGB);
    uint32_t state = 99;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            const uint8_t block = uint8_t(((x / 9) * 37 + (y / 13) * 91) & 0xFF);
            const uint8_t n = uint8_t((state >> 16) & 7);
            b.SetPixel24(x, y, TRGB{uint8_t(block + n), block, uint8_t(block ^ n)});
        }
    struct Search {
        int x, y, tol;
        bool grow;
    };
    const Search searches[] = {{5, 5, 255, false}, {60, 4000, 6, false}, {129, 8299, 10, true},
                               {0, 0, 0, false},   {70, 10, 255, true},  {64, 100, 3, false}};
    const bool saved = VLFastPathsDisabled();
    for (const Search& s : searches) {
        SCOPED_TRACE(testing::Message() << s.x << "," << s.y << " tol " << s.tol);
        TVLMask fast(w, h, 1), plain(w, h, 1);
        int fastCount = 0, plainCount = 0;
        VLSetFastPathsDisabled(false);
        MagicWandFill(b, s.x, s.y, 1, fast, s.tol, s.grow);
        const std::vector<TPoint> fastOutline =
            MagicWandOutline(b, s.x, s.y, s.tol, s.grow, fastCount);
        VLSetFastPathsDisabled(true);
        MagicWandFill(b, s.x, s.y, 1, plain, s.tol, s.grow);
        const std::vector<TPoint> plainOutline =
            MagicWandOutline(b, s.x, s.y, s.tol, s.grow, plainCount);
        EXPECT_EQ(Marked(fast), Marked(plain));
        EXPECT_EQ(fastCount, plainCount);
        ASSERT_EQ(fastOutline.size(), plainOutline.size());
        for (size_t i = 0; i < fastOutline.size(); ++i) {
            EXPECT_EQ(fastOutline[i].X, plainOutline[i].X);
            EXPECT_EQ(fastOutline[i].Y, plainOutline[i].Y);
        }
    }
    VLSetFastPathsDisabled(saved);
}

// The area of the scanline fill against a plain breadth-first search of the
// 4-connected similar pixels, on ragged pictures of many small patches
// (many short runs, areas that turn back on themselves, chunks of the
// similarity rows met from either side), with both mask depths, on the fast
// and the plain path, and with growth. Widths leave part of a word and of a
// chunk of similarity bits at the end of the rows.
TEST(MagicWand, RaggedAreasMatchAPlainSearch) {
    auto reference = [](TVLBitmap& b, int x0, int y0, int tol) {
        const int w = b.Width(), h = b.Height();
        std::vector<uint8_t> in(size_t(w) * h, 0);
        const TRGB seed = b.PixelRGB(x0, y0);
        auto similar = [&](int x, int y) {
            const TRGB c = b.PixelRGB(x, y);
            return std::abs(c.r - seed.r) <= tol && std::abs(c.g - seed.g) <= tol &&
                   std::abs(c.b - seed.b) <= tol;
        };
        std::vector<TPoint> queue{TPoint{x0, y0}};
        in[size_t(y0) * w + x0] = 1;
        for (size_t i = 0; i < queue.size(); ++i) {
            const TPoint p = queue[i];
            const TPoint next[4] = {{p.X - 1, p.Y}, {p.X + 1, p.Y}, {p.X, p.Y - 1}, {p.X, p.Y + 1}};
            for (const TPoint& q : next) {
                if (q.X < 0 || q.Y < 0 || q.X >= w || q.Y >= h) continue;
                uint8_t& seen = in[size_t(q.Y) * w + q.X];
                if (seen || !similar(q.X, q.Y)) continue;
                seen = 1;
                queue.push_back(q);
            }
        }
        return in;
    };
    const bool saved = VLFastPathsDisabled();
    for (int w : {70, 300, 531}) {
        const int h = 97;
        TVLBitmap b(w, h, vl24RGB);
        uint32_t state = uint32_t(w) * 7919u;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                state = state * 1103515245u + 12345u;
                // Patches of 1-4 pixels in two colours close to each other
                // and one far off, so the similar pixels form a ragged maze.
                const int pick = int((state >> 16) % 7);
                const uint8_t v = pick < 3 ? 100 : pick < 6 ? 112 : 200;
                b.SetPixel24(x, y, TRGB{v, uint8_t(v / 2), uint8_t(255 - v)});
            }
        for (int tol : {0, 12, 150}) {
            for (bool plainPath : {false, true}) {
                VLSetFastPathsDisabled(plainPath);
                SCOPED_TRACE(testing::Message()
                             << "width " << w << " tol " << tol << " plain " << plainPath);
                const int x0 = w / 2, y0 = h / 2;
                const std::vector<uint8_t> want = reference(b, x0, y0, tol);
                TVLMask one(w, h, 1), eight(w, h, 8);
                MagicWandFill(b, x0, y0, 1, one, tol, false);
                MagicWandFill(b, x0, y0, 255, eight, tol, false);
                int wrong = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const bool on = want[size_t(y) * w + x] != 0;
                        wrong += (one.GetPixel(x, y) != 0) != on;
                        wrong += (eight.GetPixel(x, y) == 255) != on;
                    }
                EXPECT_EQ(wrong, 0);
                // Growth: every grown pixel touches the area (3 x 3).
                TVLMask grown(w, h, 1);
                MagicWandFill(b, x0, y0, 1, grown, tol, true);
                int wrongGrown = 0;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        bool near = false;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const int xx = x + dx, yy = y + dy;
                                near = near || (xx >= 0 && yy >= 0 && xx < w && yy < h &&
                                                want[size_t(yy) * w + xx] != 0);
                            }
                        wrongGrown += (grown.GetPixel(x, y) != 0) != near;
                    }
                EXPECT_EQ(wrongGrown, 0);
            }
        }
    }
    VLSetFastPathsDisabled(saved);
}
