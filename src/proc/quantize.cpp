/*
 * Turns a bitmap into palette indices: it builds a palette of the requested size and then answers
 * which entry a colour belongs to. The TVLQuantizer constructor does all the building and settles
 * on one of four ways: the source's own or a grey palette, the exact colours if they fit, box
 * cutting, or a small learning network. MapColor only reads the tables that the chosen way left
 * behind, so its results depend on the method stored by the constructor. VLQuantizeToPalette
 * drives both steps for a whole image, bringing other formats to 24-bit rows first. At program
 * start this conversion is registered as the library's quantizer.
 */
#include "proc/quantize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "common/settings.h"
#include "common/vl_math.h"

// ---------------------------------------------------------------------------
// NeuQuant
// ---------------------------------------------------------------------------

struct TVLQuantizer::NeuQuant {
    int n = 0;
    // Per neuron: blue, green, red (scaled by 16 while learning), then index.
    std::vector<int32_t> net; // 4 per neuron
    // Fixed point with 65536 as one. freq is a running share of wins and bias the handicap derived
    // from it; Contest updates both on each sample.
    std::vector<int32_t> freq, bias;
    // Pull strength by distance from the winner, valid for the radius last given to RadPowers.
    std::vector<int32_t> radpower;
    // For each green value, the position in the sorted net where Search starts.
    int32_t netindex[256] = {};

    int32_t* Neuron(int i) { return &net[static_cast<size_t>(i) * 4]; }
    const int32_t* Neuron(int i) const { return &net[static_cast<size_t>(i) * 4]; }

    // Starts the neurons evenly spaced along the grey diagonal in the 16x scale. With 256 neurons,
    // number 16 gets 16 * 4096 / 256 = 256, which is grey level 16. The size must be above zero
    // because it is a divisor.
    void Init(int size) {
        n = size;
        net.assign(static_cast<size_t>(n) * 4, 0);
        freq.assign(static_cast<size_t>(n), 65536 / n);
        bias.assign(static_cast<size_t>(n), 0);
        for (int i = 0; i < n; ++i) {
            int32_t v = i * 4096 / n;
            int32_t* p = Neuron(i);
            p[0] = p[1] = p[2] = v;
        }
    }

    // The contest: the neuron with the smallest biased distance wins; the
    // closest one is made a little less likely to win next time.
    int Contest(int32_t b, int32_t g, int32_t r) {
        int32_t bestd = INT32_MAX, bestbiasd = INT32_MAX;
        int bestpos = -1, bestbiaspos = -1;
        for (int i = 0; i < n; ++i) {
            const int32_t* p = Neuron(i);
            int32_t dist = std::abs(p[0] - b) + std::abs(p[1] - g) + std::abs(p[2] - r);
            if (dist < bestd) {
                bestd = dist;
                bestpos = i;
            }
            // The shift brings bias to the scale of the distances. One win costs 65536, and 65536
            // >> 12 = 16, so the winner looks one 8-bit level further away next time.
            int32_t biasdist = dist - (bias[static_cast<size_t>(i)] >> 12);
            if (biasdist < bestbiasd) {
                bestbiasd = biasdist;
                bestbiaspos = i;
            }
            // A neuron that goes without wins loses 1/1024 of its share per sample and gains bias
            // for it, so idle neurons slowly become easier to choose. Shares under 1024 shift to
            // zero and do not decay.
            int32_t betafreq = freq[static_cast<size_t>(i)] >> 10;
            freq[static_cast<size_t>(i)] -= betafreq;
            bias[static_cast<size_t>(i)] += betafreq << 10;
        }
        // The true closest neuron pays for the win, although the biased winner is the one returned
        // and moved.
        freq[static_cast<size_t>(bestpos)] += 64;
        bias[static_cast<size_t>(bestpos)] -= 65536;
        return bestbiaspos;
    }

    // Moves the winner alpha/1024 of the way to the sample: at 1024 it lands exactly on it, at 512
    // it goes half way. The product is taken in 64 bits.
    void Move(int j, int32_t b, int32_t g, int32_t r, int64_t alpha) {
        int32_t* p = Neuron(j);
        p[0] -= static_cast<int32_t>((int64_t(p[0]) - b) * alpha / 1024);
        p[1] -= static_cast<int32_t>((int64_t(p[1]) - g) * alpha / 1024);
        p[2] -= static_cast<int32_t>((int64_t(p[2]) - r) * alpha / 1024);
    }

    // Neighbours are neurons with nearby numbers, not nearby colours, so this must run before
    // BuildIndex reorders them. The winner itself is left out, since Move has already shifted it.
    // The divisor 262144 is 1024 * 256, the full alpha times the full weight from RadPowers.
    void MoveNeighbours(int rad, int j, int32_t b, int32_t g, int32_t r) {
        auto pull = [&](int idx, int k) {
            int32_t* p = Neuron(idx);
            int64_t a = radpower[static_cast<size_t>(k)];
            p[0] -= static_cast<int32_t>((int64_t(p[0]) - b) * a / 262144);
            p[1] -= static_cast<int32_t>((int64_t(p[1]) - g) * a / 262144);
            p[2] -= static_cast<int32_t>((int64_t(p[2]) - r) * a / 262144);
        };
        for (int k = 1; k < rad; ++k) {
            if (j + k < n) pull(j + k, k);
            if (j - k >= 0) pull(j - k, k);
        }
    }

    // Weights fall off with the square of the distance. With rad 32, k = 16 gives (1024 - 256) *
    // 256 / 1024 = 192, three quarters of alpha. It must be called again after any change of rad
    // or alpha, because MoveNeighbours reads radpower up to rad.
    void RadPowers(int rad, int64_t alpha) {
        radpower.assign(static_cast<size_t>(std::max(rad, 1)), 0);
        if (rad <= 0) return;
        int64_t rad2 = int64_t(rad) * rad;
        for (int k = 0; k < rad; ++k)
            radpower[static_cast<size_t>(k)] =
                static_cast<int32_t>(alpha * (((rad2 - int64_t(k) * k) * 256) / rad2));
    }

    // Trains on about one pixel in f, in a scattered order, while the learning rate and the radius
    // shrink. The source must have 24-bit rows, blue first. An image without pixels gives zero
    // samples and leaves the grey ramp as it is.
    void Learn(TVLBitmap& src, int f) {
        const int w = src.Width(), h = src.Height();
        const int64_t pixels = int64_t(w) * h;
        const int64_t L = pixels * 3;
        const int alphadec = 30 + (f - 1) / 3;
        const int64_t samples = L / (3 * int64_t(f));
        // The rates drop once per hundredth of the samples; the minimum of 1 keeps the modulo
        // below from dividing by zero on small images.
        int64_t delta = samples / 100;
        if (delta < 1) delta = 1;
        int64_t alpha = 1024;
        int64_t R = int64_t(n / 8) * 64;
        // The radius is kept with 6 fraction bits so that it can shrink smoothly. A radius of 1
        // would reach no neighbour, so anything below 2 counts as 0.
        int rad = R < 128 ? 0 : static_cast<int>(R >> 6);
        RadPowers(rad, alpha);
        int64_t step;
        // A prime step that does not divide the pixel count visits each pixel once before
        // repeating any, which avoids sampling only a few columns. L has an extra factor of 3, but
        // that does not affect divisibility by these primes.
        if (L % 499 != 0) step = 499;
        else if (L % 491 != 0) step = 491;
        else if (L % 487 != 0) step = 487;
        else step = 503;

        int64_t pos = 0;
        for (int64_t i = 1; i <= samples; ++i) {
            const uint8_t* px = src.ScanLine(static_cast<int>(pos / w)) + (pos % w) * 3;
            int32_t b = int32_t(px[0]) << 4, g = int32_t(px[1]) << 4, r = int32_t(px[2]) << 4;
            int j = Contest(b, g, r);
            Move(j, b, g, r, alpha);
            if (rad > 0) MoveNeighbours(rad, j, b, g, r);
            // The step can be several times the size of a small image, so wrapping takes a loop:
            // with 100 pixels, 499 wraps to 99.
            pos += step;
            while (pos >= pixels) pos -= pixels;
            if (i % delta == 0) {
                // With 256 neurons and f = 1 the first drop takes alpha from 1024 to 990 and R
                // from 2048 to 1980, so the radius goes from 32 to 30.
                alpha -= alpha / alphadec;
                R -= R / 30;
                rad = R < 128 ? 0 : static_cast<int>(R >> 6);
                RadPowers(rad, alpha);
            }
        }
    }

    // Returns to 8-bit values, rounding to nearest; the clamp is needed because 4095 would round
    // to 256. The neuron's number is stored as its palette index, which survives the sorting in
    // BuildIndex.
    void Finish() {
        for (int i = 0; i < n; ++i) {
            int32_t* p = Neuron(i);
            for (int c = 0; c < 3; ++c) p[c] = std::clamp((p[c] + 8) >> 4, 0, 255);
            p[3] = i;
        }
    }

    // Sorts the network by green and fills the green index for the search.
    void BuildIndex() {
        // Needs the 0..255 values from Finish, as greens are used as subscripts. A green that
        // occurs gets the middle of its run, one between two runs gets the start of the next.
        // Sorted greens 10, 10, 10, 20 give netindex[10] = (0 + 3) >> 1 = 1, entries 11 to 19 = 3,
        // and 3 from there on.
        int previouscol = 0, startpos = 0;
        for (int i = 0; i < n; ++i) {
            int smallpos = i;
            int32_t smallval = Neuron(i)[1];
            for (int j = i + 1; j < n; ++j)
                if (Neuron(j)[1] < smallval) {
                    smallpos = j;
                    smallval = Neuron(j)[1];
                }
            if (i != smallpos)
                for (int c = 0; c < 4; ++c) std::swap(Neuron(i)[c], Neuron(smallpos)[c]);
            if (smallval != previouscol) {
                netindex[previouscol] = (startpos + i) >> 1;
                for (int j = previouscol + 1; j < smallval; ++j) netindex[j] = i;
                previouscol = smallval;
                startpos = i;
            }
        }
        const int maxnetpos = n - 1;
        netindex[previouscol] = (startpos + maxnetpos) >> 1;
        for (int j = previouscol + 1; j < 256; ++j) netindex[j] = maxnetpos;
    }

    // Walks up and down from the green index at the same time, keeping the smallest sum of channel
    // differences. The start value 1000 exceeds the largest possible distance, 3 * 255 = 765, so
    // some neuron is always found. On a tie the first one met stays.
    int Search(int32_t b, int32_t g, int32_t r) const {
        int32_t bestd = 1000;
        int best = -1;
        int i = netindex[g];
        int j = i - 1;
        while (i < n || j >= 0) {
            if (i < n) {
                const int32_t* p = Neuron(i);
                int32_t dist = p[1] - g;
                // Greens only grow in this direction, so once the green gap alone reaches the best
                // distance nothing further can win. The sign is kept for this test and dropped
                // afterwards, since a start at the last neuron may lie below g.
                if (dist >= bestd) {
                    i = n;
                } else {
                    ++i;
                    if (dist < 0) dist = -dist;
                    dist += std::abs(p[0] - b);
                    if (dist < bestd) {
                        dist += std::abs(p[2] - r);
                        if (dist < bestd) {
                            bestd = dist;
                            // The stored number, not the position i, because sorting has moved the
                            // neurons away from their palette entries.
                            best = p[3];
                        }
                    }
                }
            }
            if (j >= 0) {
                const int32_t* p = Neuron(j);
                int32_t dist = g - p[1];
                if (dist >= bestd) {
                    j = -1;
                } else {
                    --j;
                    if (dist < 0) dist = -dist;
                    dist += std::abs(p[0] - b);
                    if (dist < bestd) {
                        dist += std::abs(p[2] - r);
                        if (dist < bestd) {
                            bestd = dist;
                            best = p[3];
                        }
                    }
                }
            }
        }
        return best;
    }
};

// ---------------------------------------------------------------------------
// Box cutting
// ---------------------------------------------------------------------------

struct TVLQuantizer::BoxCut {
    // Score of an axis that cannot be cut. Real scores stay far below it: bins run from 0 to 31,
    // so the summed variance cannot pass 3 * 15.5 * 15.5, about 721.
    static constexpr double kNoCut = 17523.6;

    struct Box {
        // Squared deviation summed over the box's pixels and divided by the pixels of the whole
        // image, so a crowded box weighs more than a sparse one with the same spread.
        double variance = 0;
        double mean[3] = {0, 0, 0};
        int32_t count = 0;
        // Pixel counts per bin along red, green and blue separately, covering only pixels inside
        // the box.
        int32_t hist[3][32] = {};
        int lo[3] = {0, 0, 0};
        int hi[3] = {32, 32, 32}; // exclusive
    };

    std::vector<int32_t> histogram = std::vector<int32_t>(32 * 32 * 32, 0);
    std::vector<Box> boxes;
    // Box number for each 5-bit-per-channel cell; zero where no box covers the cell.
    std::vector<uint8_t> lookup = std::vector<uint8_t>(32768, 0);
    double totalPixels = 1;

    // Five bits per channel with blue lowest, so the cells of one red and green pair are adjacent.
    // MapColor builds the same layout by hand and must change with it.
    static int Cell(int r, int g, int b) { return (r << 10) | (g << 5) | b; }

    // Uses the sum of squares less mean squared times count: one pixel in bin 4 and one in bin 6
    // give 52 - 25 * 2 = 2. The histograms, bounds and count must be current. An empty box gets
    // variance 0, which keeps Build from picking it.
    void Stats(Box& box) const {
        if (box.count == 0) {
            box.variance = 0;
            return;
        }
        double var = 0;
        for (int a = 0; a < 3; ++a) {
            double s1 = 0, s2 = 0;
            for (int j = box.lo[a]; j < box.hi[a]; ++j) {
                s1 += double(j) * box.hist[a][j];
                s2 += double(j) * j * box.hist[a][j];
            }
            box.mean[a] = s1 / box.count;
            var += s2 - box.mean[a] * box.mean[a] * box.count;
        }
        box.variance = var / totalPixels;
    }

    // Goes back to the full 3-D histogram, because a cut along one axis also changes the counts
    // along the other two in a way the per-axis histograms cannot tell.
    void Recount(Box& box) const {
        std::memset(box.hist, 0, sizeof box.hist);
        int32_t count = 0;
        for (int r = box.lo[0]; r < box.hi[0]; ++r)
            for (int g = box.lo[1]; g < box.hi[1]; ++g) {
                const int32_t* row = &histogram[static_cast<size_t>(Cell(r, g, 0))];
                for (int b = box.lo[2]; b < box.hi[2]; ++b) {
                    int32_t n = row[b];
                    if (n == 0) continue;
                    box.hist[0][r] += n;
                    box.hist[1][g] += n;
                    box.hist[2][b] += n;
                    count += n;
                }
            }
        box.count = count;
    }

    // Drops empty bins at both ends of each axis. The trimmed cells hold no pixels, so they need
    // no box.
    static void Shrink(Box& box) {
        for (int a = 0; a < 3; ++a) {
            int lo = box.lo[a], hi = box.hi[a];
            while (lo < hi && box.hist[a][lo] == 0) ++lo;
            while (hi > lo && box.hist[a][hi - 1] == 0) --hi;
            if (lo == hi) { lo = box.lo[a]; hi = lo + 1; } // an empty box keeps one bin
            box.lo[a] = lo;
            box.hi[a] = hi;
        }
    }

    // Cuts `box` along `axis`; false when it cannot be cut there.
    bool Cut(const Box& box, int axis, Box& first, Box& second) const {
        const int lo = box.lo[axis], hi = box.hi[axis];
        // A box one bin wide has nothing to divide.
        if (hi == lo + 1) return false;
        const double mu = box.mean[axis];
        const int32_t N = box.count;
        // Cuts are tried only between the midpoints on either side of the mean. With lo 0, hi 32
        // and mean 10 those are bins 5 to 21.
        const int m1 = Round((lo + mu) / 2);
        const int m2 = Round((mu + hi) / 2);
        int64_t s = 0;
        // Pixels below the first candidate belong to the first half whatever cut is chosen, so
        // they are counted up front.
        for (int j = lo; j < m1 && j < 32; ++j) s += box.hist[axis][j];
        double t = 0;
        int cut = m1;
        int64_t firstCount = N;
        double best = -1;
        for (int e = std::max(m1, lo); e <= m2 && e < hi; ++e) {
            s += box.hist[axis][e];
            // With all pixels on the first side N - s would be zero in the division below, and no
            // later bin could split the box either.
            if (s == N) break;
            t += double(box.hist[axis][e]) * e / N;
            double h = double(s) / double(N - s) * (mu - t) * (mu - t);
            if (h > best) {
                cut = e;
                firstCount = s;
                best = h;
            }
        }
        // firstCount still equals N when no candidate was accepted.
        if (firstCount == 0 || firstCount == N) return false;
        first = box;
        second = box;
        // The cut bin itself goes to the first half, as hi is exclusive.
        first.hi[axis] = cut + 1;
        second.lo[axis] = cut + 1;
        Recount(first);
        // The halves add up to the box, so subtraction gives the second one without scanning its
        // cells.
        for (int a = 0; a < 3; ++a)
            for (int j = 0; j < 32; ++j) second.hist[a][j] = box.hist[a][j] - first.hist[a][j];
        second.count = box.count - first.count;
        Shrink(first);
        Shrink(second);
        Stats(first);
        Stats(second);
        return true;
    }

    // Tries all three axes and keeps the cut that leaves the least total variance; red wins ties,
    // then green. The first half replaces the box and the second is appended, so other boxes keep
    // their numbers. False leaves the list untouched.
    bool Split(size_t index) {
        Box halves[3][2];
        double score[3];
        for (int a = 0; a < 3; ++a)
            score[a] = Cut(boxes[index], a, halves[a][0], halves[a][1])
                           ? halves[a][0].variance + halves[a][1].variance
                           : kNoCut;
        int axis = -1;
        if (score[0] < kNoCut && score[0] <= score[1] && score[0] <= score[2]) axis = 0;
        else if (score[1] < kNoCut && score[1] <= score[0] && score[1] <= score[2]) axis = 1;
        else if (score[2] < kNoCut) axis = 2;
        if (axis < 0) return false;
        boxes[index] = halves[axis][0];
        boxes.push_back(halves[axis][1]);
        return true;
    }

    // Fills the histograms from 24-bit rows, then keeps splitting the box with the largest
    // variance. Box numbers become palette indices, so palette needs room for the given number of
    // colours.
    void Build(TVLBitmap& src, int colors, TVLPaletteEntry* palette) {
        const int w = src.Width(), h = src.Height();
        totalPixels = std::max(1.0, double(w) * h);
        Box first;
        for (int y = 0; y < h; ++y) {
            const uint8_t* p = src.ScanLine(y);
            for (int x = 0; x < w; ++x, p += 3) {
                int r = p[2] >> 3, g = p[1] >> 3, b = p[0] >> 3;
                ++histogram[static_cast<size_t>(Cell(r, g, b))];
                ++first.hist[0][r];
                ++first.hist[1][g];
                ++first.hist[2][b];
            }
        }
        first.count = w * h;
        Stats(first);
        boxes.reserve(256);
        boxes.push_back(first);
        while (static_cast<int>(boxes.size()) < colors) {
            size_t pick = boxes.size();
            double bestVar = 0;
            for (size_t i = 0; i < boxes.size(); ++i)
                if (boxes[i].variance > bestVar) {
                    bestVar = boxes[i].variance;
                    pick = i;
                }
            // No box has any spread left, so the image needs fewer entries than requested.
            if (pick == boxes.size()) break;
            // Zeroing the variance takes an uncuttable box out of the running; otherwise it would
            // be picked again forever.
            if (!Split(pick)) boxes[pick].variance = 0;
        }
        for (size_t i = 0; i < boxes.size(); ++i) {
            const Box& b = boxes[i];
            // The mean is a bin number from 0 to 31, and each bin is 8 levels wide: bin 31 becomes
            // 248.
            palette[i] = TVLPaletteEntry{uint8_t(Round(b.mean[0]) * 8), uint8_t(Round(b.mean[1]) * 8),
                                         uint8_t(Round(b.mean[2]) * 8)};
            for (int r = b.lo[0]; r < b.hi[0]; ++r)
                for (int g = b.lo[1]; g < b.hi[1]; ++g)
                    for (int bl = b.lo[2]; bl < b.hi[2]; ++bl)
                        lookup[static_cast<size_t>(Cell(r, g, bl))] = static_cast<uint8_t>(i);
        }
        // Entries past the boxes (fewer colours than asked for) stay black.
        for (int i = static_cast<int>(boxes.size()); i < colors; ++i) palette[i] = TVLPaletteEntry{};
    }
};

// ---------------------------------------------------------------------------

namespace {

constexpr int kExactSlots = 1024; // a power of two, at least 4x the 256 entries

// Packs a pixel as 0xRRGGBB. The result is never negative, which leaves -1 free to mark an empty
// slot or no previous pixel.
inline int32_t Key(const uint8_t* bgr) { return int32_t(bgr[2]) << 16 | int32_t(bgr[1]) << 8 | bgr[0]; }
// Multiplicative hashing that keeps the top 10 of 32 bits, giving 0..1023. The shift must change
// together with kExactSlots.
inline size_t Slot(int32_t key) { return (static_cast<uint32_t>(key) * 2654435761u) >> 22; }

} // namespace

// One means every pixel is learned from, 30 one in thirty. Negative quality chooses by size:
// 150000 pixels give 1924000 / 148000 + 2 = 15. Otherwise quality 100 gives 1, 50 gives
// Trunc(14.5) + 1 = 15 and 0 gives 30.
int TVLQuantizer::NeuQuantSamplingFactor(int64_t pixels, int quality) {
    if (quality < 0) {
        if (pixels < 2000) return 1;
        return std::clamp(Round((13.0 * double(pixels) - 26000.0) / 148000.0 + 2.0), 1, 30);
    }
    quality = std::min(quality, 100);
    return Trunc((100.0 - quality) / 100.0 * 29.0) + 1;
}

// Tries the cheap and lossless ways before the approximate ones. A non-null palette must have room
// for the validated number of colours, which can differ from the number passed in.
TVLQuantizer::TVLQuantizer(TVLBitmap& source, int colors, TVLPaletteEntry* palette, int method)
    : colors_(ValidColorCount(colors)) {
    palette_.assign(static_cast<size_t>(colors_), TVLPaletteEntry{});
    const TVLPixelFormat fmt = source.PixelFormat();
    const int w = source.Width(), h = source.Height();
    gray_ = fmt != vl8p && source.IsGrayScale();

    auto publish = [&] {
        if (palette != nullptr) std::copy(palette_.begin(), palette_.end(), palette);
    };

    // Only 24-bit colour goes on, because the code further down reads three bytes per pixel.
    // Another format that is neither palette nor grey ends here with its entries at their
    // defaults.
    if (fmt != vl24RGB || gray_) {
        method_ = vlqmOwnPalette;
        if (fmt == vl8p) {
            for (int i = 0; i < colors_ && i < source.PaletteUsed(); ++i) {
                uint32_t c = source.PaletteColor(i);
                palette_[static_cast<size_t>(i)] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)};
            }
        } else if (gray_) {
            for (int i = 0; i < colors_; ++i) {
                // An even ramp that matches the division in MapColor: with 16 colours entry 15 is
                // 240, and 240 * 16 / 256 is 15 again.
                uint8_t g = static_cast<uint8_t>(std::min(255, Trunc(256.0 / colors_ * i)));
                palette_[static_cast<size_t>(i)] = {g, g, g};
            }
        }
        publish();
        return;
    }

    // The exact palette: every colour in order of first appearance, given up
    // at the first colour past the palette's size.
    {
        // An open-addressing table with linear probing. It stays at most a quarter full, so a
        // probe always reaches the key or an empty slot.
        std::vector<int32_t> keys(kExactSlots, -1);
        std::vector<int16_t> index(kExactSlots, -1);
        int found = 0;
        bool fits = true;
        for (int y = 0; y < h && fits; ++y) {
            const uint8_t* p = source.ScanLine(y);
            int32_t last = -1;
            for (int x = 0; x < w; ++x, p += 3) {
                int32_t k = Key(p);
                // Runs of one colour skip the table lookup.
                if (k == last) continue;
                last = k;
                size_t s = Slot(k);
                while (keys[s] != -1 && keys[s] != k) s = (s + 1) & (kExactSlots - 1);
                if (keys[s] == k) continue;
                // Reached only for a colour not seen before, so an image with exactly colors_
                // colours still fits.
                if (found == colors_) {
                    fits = false;
                    break;
                }
                keys[s] = k;
                index[s] = static_cast<int16_t>(found);
                palette_[static_cast<size_t>(found++)] = {p[2], p[1], p[0]};
            }
        }
        if (fits) {
            method_ = vlqmExact;
            // MapColor probes these same tables later, so they are kept along with the palette.
            exactKeys_ = std::move(keys);
            exactIndex_ = std::move(index);
            publish();
            return;
        }
    }

    // A negative method defers to the settings, and a negative setting to the palette size: box
    // cutting below 128 colours, the network from there up. Any value other than vlqmBoxCut runs
    // the network. Both overwrite all entries left by the abandoned exact attempt.
    int algo = method >= 0 ? method : VLSettings().ColorReductionAlgorithm;
    if (algo < 0) algo = colors_ < 128 ? vlqmBoxCut : vlqmNeuQuant;
    if (algo == vlqmBoxCut) {
        method_ = vlqmBoxCut;
        box_ = std::make_unique<BoxCut>();
        box_->Build(source, colors_, palette_.data());
    } else {
        method_ = vlqmNeuQuant;
        samplingFactor_ = NeuQuantSamplingFactor(int64_t(w) * h, VLSettings().ColorReductionQuality);
        neu_ = std::make_unique<NeuQuant>();
        neu_->Init(colors_);
        neu_->Learn(source, samplingFactor_);
        neu_->Finish();
        // The palette has to be copied between Finish and BuildIndex, while neuron i still sits at
        // position i. Neurons hold blue first, palette entries red first.
        for (int i = 0; i < colors_; ++i) {
            const int32_t* p = neu_->Neuron(i);
            palette_[static_cast<size_t>(i)] = {uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0])};
        }
        neu_->BuildIndex();
    }
    publish();
}

// Defined here because destroying the members needs the complete NeuQuant and BoxCut types.
TVLQuantizer::~TVLQuantizer() = default;

// Returns an index into the palette, or -1 when an exact palette lacks the colour. The other
// methods always give some entry.
int TVLQuantizer::MapColor(TVLPaletteEntry c) const {
    switch (method_) {
    case vlqmExact: {
        int32_t k = int32_t(c.r) << 16 | int32_t(c.g) << 8 | c.b;
        size_t s = Slot(k);
        while (exactKeys_[s] != -1) {
            if (exactKeys_[s] == k) return exactIndex_[s];
            s = (s + 1) & (kExactSlots - 1);
        }
        return -1;
    }
    case vlqmBoxCut:
        // A colour whose cell lies in no box gets entry 0; cells that occur in the source always
        // have a box.
        return box_->lookup[static_cast<size_t>(((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3))];
    case vlqmNeuQuant:
        return neu_->Search(c.b, c.g, c.r);
    case vlqmOwnPalette:
        // The image is grey, so red stands for all three channels.
        if (gray_) return c.r * colors_ / 256;
        // With duplicate entries the lowest index wins, and a colour not in the palette becomes 0.
        for (int i = 0; i < colors_; ++i)
            if (palette_[static_cast<size_t>(i)] == c) return i;
        return 0;
    default:
        return 0;
    }
}

// Builds the palette, writes it to dest, then maps the image row by row. An 8-bit dest of the
// right size is reused; otherwise it is allocated anew.
void VLQuantizeToPalette(TVLBitmap& src, TVLBitmap& dest, int colors, int method) {
    const int n = TVLQuantizer::ValidColorCount(colors);
    const int w = src.Width(), h = src.Height();
    // Other formats are read through a 24-bit copy, so the mapping below works
    // on rows of one layout and never asks a pixel for its format. The palette
    // is built from that same copy: the quantizer reads 24-bit rows, and a
    // 32-bit, 16-bit or float source read as such would give it nothing but
    // black. A palette source keeps its own palette, so it is read as it is.
    std::unique_ptr<TVLBitmap> copy;
    if (src.PixelFormat() != vl24RGB) {
        copy = std::make_unique<TVLBitmap>(&src);
        copy->SetPixelFormat(vl24RGB);
    }
    TVLBitmap& rows = copy ? *copy : src;
    std::vector<TVLPaletteEntry> pal(static_cast<size_t>(n));
    TVLQuantizer q(src.PixelFormat() == vl8p ? src : rows, n, pal.data(), method);
    if (dest.PixelFormat() != vl8p || dest.Width() != w || dest.Height() != h) dest.Allocate(w, h, vl8p);
    dest.SetPaletteColors(n);
    for (int i = 0; i < n; ++i)
        dest.SetPaletteColor(i, (uint32_t(pal[size_t(i)].r) << 16) | (uint32_t(pal[size_t(i)].g) << 8) |
                                    pal[size_t(i)].b);
    // The network search costs tens of comparisons per colour; a large image
    // repeats colours, so answers are remembered per colour. The lookup is a
    // pure function of the colour, so this changes no index.
    std::vector<int16_t> memo;
    // The table takes 2^24 two-byte entries, 32 MB, so it is only worth filling from 1048576
    // pixels up, such as 1024 x 1024.
    if (q.Method() == vlqmNeuQuant && int64_t(w) * h >= (int64_t(1) << 20))
        memo.assign(size_t(1) << 24, int16_t(-1));
    for (int y = 0; y < h; ++y) {
        uint8_t* d = dest.ScanLineKeep(y);
        {
            const uint8_t* s = rows.ScanLine(y);
            // Neighbouring pixels often repeat; remember the last answer.
            int32_t lastKey = -1;
            uint8_t lastIndex = 0;
            for (int x = 0; x < w; ++x, s += 3) {
                int32_t k = Key(s);
                if (k != lastKey) {
                    int i;
                    if (!memo.empty()) {
                        int16_t& m = memo[static_cast<size_t>(k)];
                        // Negative means not asked yet. Search returns a neuron number, never a
                        // negative one, so each colour is searched once.
                        if (m < 0) m = static_cast<int16_t>(q.MapColor({s[2], s[1], s[0]}));
                        i = m;
                    } else {
                        i = q.MapColor({s[2], s[1], s[0]});
                    }
                    // An index must fit in a byte, so the -1 for a missing colour is stored as
                    // 255.
                    lastIndex = static_cast<uint8_t>(i < 0 ? 255 : i);
                    lastKey = k;
                }
                d[x] = lastIndex;
            }
        }
        dest.ReleaseRow(y);
    }
    dest.Changed();
}

// Repeated or simultaneous calls register the function once. The registered form carries no
// method, so it uses the default of VLQuantizeToPalette.
void VLInstallQuantizer() {
    static std::once_flag once;
    std::call_once(once, [] {
        VLSetQuantizer([](TVLBitmap& src, TVLBitmap& dest, int colors) { VLQuantizeToPalette(src, dest, colors); });
    });
}

// Every program that links the image processing library converts to vl8p
// through the quantizer, without having to call VLInstallQuantizer first.
// The build asks the linker for VLQuantizerAutoInstall (see the vl_proc
// target), so this file is part of every such program even when nothing else
// in it is called, and the initialiser runs at start.
extern const int VLQuantizerAutoInstall;
// A const at namespace scope is private to its file by default; the extern declaration before it
// gives the name external linkage, without which the linker could not find it.
const int VLQuantizerAutoInstall = [] {
    VLInstallQuantizer();
    return 1;
}();
