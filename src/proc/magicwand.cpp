// Magic-wand searches.
//
// The image is read once per touched row into a bit row of "similar" pixels
// (vl24RGB straight from its bytes, every other format through PixelRGB), so
// the fill itself only works on bits: runs are found with bit scans and
// marked a word at a time. Visited bits are kept the same way. The mask is
// written a run at a time.
#include "proc/magicwand.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "bitmap/vlbitmap.h"
#include "bitmap/vlmask.h"
#include "common/settings.h"

namespace {

using Word = uint64_t;

// A bit set of width x height bits, 64 columns per word, least significant
// bit leftmost (internal; the scans below want ctz).
// Image-sized scratch blocks, kept between calls on this thread. A block is
// handed out all zero and must be all zero again when it is given back (its
// user clears the rows it wrote), so a search of a small area costs nothing
// in proportion to the image: no clearing and no fresh pages. Small blocks
// and blocks beyond the few kept go straight back to the allocator.
class ScratchPool {
  public:
    static Word* Take(size_t n) {
        ScratchPool& pool = Local();
        // The plain path always starts from fresh zero pages.
        for (size_t i = 0; !VLFastPathsDisabled() && i < pool.free_.size(); ++i)
            if (pool.free_[i].second == n) {
                Word* p = pool.free_[i].first;
                pool.free_.erase(pool.free_.begin() + static_cast<ptrdiff_t>(i));
                return p;
            }
        auto* p = static_cast<Word*>(std::calloc(n ? n : 1, sizeof(Word)));
        if (!p) throw EOutOfMemory();
        return p;
    }
    static void Give(Word* p, size_t n) {
        ScratchPool& pool = Local();
        if (n < kMinWords || VLFastPathsDisabled()) {
            std::free(p);
            return;
        }
        if (pool.free_.size() == kKept) {
            std::free(pool.free_.front().first);
            pool.free_.erase(pool.free_.begin());
        }
        pool.free_.emplace_back(p, n);
    }
    ~ScratchPool() {
        for (auto& b : free_) std::free(b.first);
    }

  private:
    static constexpr size_t kMinWords = 8192; // 64 KiB
    static constexpr size_t kKept = 4;
    static ScratchPool& Local() {
        thread_local ScratchPool pool;
        return pool;
    }
    std::vector<std::pair<Word*, size_t>> free_;
};

// Zero-filled words from the scratch pool. The owner states which words it
// may have made non-zero (ranges of words, grown as it writes); they are
// cleared when the block goes back.
class ZeroedWords {
  public:
    explicit ZeroedWords(size_t n) : p_(ScratchPool::Take(n)), n_(n) {}
    ~ZeroedWords() { Release(); }
    ZeroedWords(const ZeroedWords&) = delete;
    ZeroedWords& operator=(const ZeroedWords&) = delete;
    ZeroedWords(ZeroedWords&& o) noexcept
        : p_(o.p_), n_(o.n_), dirtyBegin_(o.dirtyBegin_), dirtyEnd_(o.dirtyEnd_) {
        o.p_ = nullptr;
        o.n_ = 0;
        o.dirtyBegin_ = o.dirtyEnd_ = 0;
    }
    ZeroedWords& operator=(ZeroedWords&& o) noexcept {
        if (this != &o) {
            Release();
            std::swap(p_, o.p_);
            std::swap(n_, o.n_);
            std::swap(dirtyBegin_, o.dirtyBegin_);
            std::swap(dirtyEnd_, o.dirtyEnd_);
        }
        return *this;
    }
    Word* data() { return p_; }
    const Word* data() const { return p_; }
    // Words begin .. end - 1 may be written.
    void Touch(size_t begin, size_t end) {
        if (dirtyEnd_ <= dirtyBegin_) {
            dirtyBegin_ = begin;
            dirtyEnd_ = end;
        } else {
            dirtyBegin_ = std::min(dirtyBegin_, begin);
            dirtyEnd_ = std::max(dirtyEnd_, end);
        }
    }

  private:
    void Release() {
        if (p_ == nullptr) return;
        if (dirtyEnd_ > dirtyBegin_) std::fill(p_ + dirtyBegin_, p_ + dirtyEnd_, Word(0));
        ScratchPool::Give(p_, n_);
        p_ = nullptr;
        n_ = 0;
        dirtyBegin_ = dirtyEnd_ = 0;
    }

    Word* p_;
    size_t n_;
    size_t dirtyBegin_ = 0, dirtyEnd_ = 0;
};

class BitPlane {
  public:
    BitPlane(int width, int height)
        : width_(width), words_((width + 63) / 64),
          bits_(static_cast<size_t>(words_) * static_cast<size_t>(height)) {}
    BitPlane(BitPlane&&) noexcept = default;
    BitPlane& operator=(BitPlane&&) noexcept = default;
    // The writable row y (its words are cleared when the plane goes).
    Word* Row(int y) {
        const size_t at = static_cast<size_t>(y) * words_;
        bits_.Touch(at, at + static_cast<size_t>(words_));
        return bits_.data() + at;
    }
    const Word* Row(int y) const { return bits_.data() + static_cast<size_t>(y) * words_; }
    int WordsPerRow() const { return words_; }
    int Width() const { return width_; }

  private:
    int width_;
    int words_;
    ZeroedWords bits_;
};

inline bool TestBit(const Word* row, int x) {
    return (row[x >> 6] >> (x & 63)) & 1;
}

// Sets bits x1..x2 (inclusive).
inline void SetBits(Word* row, int x1, int x2) {
    const int w1 = x1 >> 6, w2 = x2 >> 6;
    const Word m1 = ~Word(0) << (x1 & 63);
    const Word m2 = ~Word(0) >> (63 - (x2 & 63));
    if (w1 == w2) {
        row[w1] |= m1 & m2;
        return;
    }
    row[w1] |= m1;
    for (int w = w1 + 1; w < w2; ++w) row[w] = ~Word(0);
    row[w2] |= m2;
}

// Scans over a row of bits delivered word by word by `word(i)`; the fill's
// "may be filled" bits are made on demand, so only the words the fill
// touches are ever computed.

// First x in [x, limit] whose bit is set, or limit + 1.
template <typename WordFn>
inline int NextSetW(WordFn word, int x, int limit) {
    while (x <= limit) {
        const Word v = word(x >> 6) >> (x & 63);
        if (v) return std::min(x + __builtin_ctzll(v), limit + 1);
        x = (x | 63) + 1;
    }
    return limit + 1;
}

// First x in [x, limit] whose bit is clear, or limit + 1.
template <typename WordFn>
inline int NextClearW(WordFn word, int x, int limit) {
    while (x <= limit) {
        const Word v = ~word(x >> 6) >> (x & 63);
        if (v) return std::min(x + __builtin_ctzll(v), limit + 1);
        x = (x | 63) + 1;
    }
    return limit + 1;
}

// Last x in [limit, x] whose bit is clear, or limit - 1.
template <typename WordFn>
inline int PrevClearW(WordFn word, int x, int limit) {
    while (x >= limit) {
        const Word v = ~word(x >> 6) << (63 - (x & 63));
        if (v) return std::max(x - __builtin_clzll(v), limit - 1);
        x = (x & ~63) - 1;
    }
    return limit - 1;
}

inline int NextSet(const Word* bits, int x, int limit) {
    return NextSetW([bits](int i) { return bits[i]; }, x, limit);
}
inline int NextClear(const Word* bits, int x, int limit) {
    return NextClearW([bits](int i) { return bits[i]; }, x, limit);
}

// Similarity bits of n (at most 64) vl24RGB pixels, plain form.
Word SimilarBits24Ref(const uint8_t* p, int n, TRGB seed, int t) {
    Word out = 0;
    for (int k = 0; k < n; ++k, p += 3) {
        // Non-negative exactly when every channel is within tolerance.
        const int d = (t - std::abs(p[0] - seed.b)) | (t - std::abs(p[1] - seed.g)) |
                      (t - std::abs(p[2] - seed.r));
        out |= Word(d >= 0) << k;
    }
    return out;
}

// Byte shuffles that gather byte c of every pixel of 16 packed pixels from
// three 16-byte loads (source register r): index 0x80 gives zero.
struct Shuffles24 {
    alignas(16) uint8_t M[3][3][16]; // [channel][register][lane]
    constexpr Shuffles24() : M{} {
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 16; ++k) {
                    const int src = 3 * k + c;
                    M[c][r][k] = (src / 16 == r) ? static_cast<uint8_t>(src % 16) : 0x80;
                }
    }
};
constexpr Shuffles24 kShuffles24;

// The seed colour laid out for the byte compare: pattern r holds, for a
// 16-byte register starting at channel r, the lowest and highest similar
// value of each byte (seed -+ tolerance, saturated).
struct SeedPattern {
    alignas(16) uint8_t Lo[3][16];
    alignas(16) uint8_t Hi[3][16];
    SeedPattern(TRGB seed, int t) {
        const int tol = std::clamp(t, 0, 255);
        const uint8_t sb[3] = {seed.b, seed.g, seed.r};
        for (int ph = 0; ph < 3; ++ph)
            for (int k = 0; k < 16; ++k) {
                const int v = sb[(k + ph) % 3];
                Lo[ph][k] = static_cast<uint8_t>(std::max(v - tol, 0));
                Hi[ph][k] = static_cast<uint8_t>(std::min(v + tol, 255));
            }
    }
};

// 16 bytes repeated in both halves of a 256-bit register.
__attribute__((target("avx2"))) inline __m256i Broadcast16(const uint8_t* v) {
    return _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i*)v));
}

// The same with AVX2, 32 pixels a step: each 256-bit register holds the
// same 16-byte slice of two groups of 16 pixels (48 bytes apart), so the
// in-lane byte shuffles that gather the three channel results of a pixel
// work on both halves at once. A byte is similar when clamping it to
// [Lo, Hi] leaves it unchanged.
__attribute__((target("avx2"))) inline Word SimilarWord24Simd(const uint8_t* p, int n,
                                                              const __m256i* lo, const __m256i* hi,
                                                              const __m256i (*m)[3], TRGB seed,
                                                              int t) {
    const int whole = n / 32 * 32;
    Word out = 0;
    for (int k = 0; k < whole; k += 32) {
        const uint8_t* q = p + size_t(k) * 3;
        __m256i v[3];
        for (int r = 0; r < 3; ++r) {
            // Slice r of pixels k..k+15 and of pixels k+16..k+31; byte 16 r
            // (and 48 + 16 r) is channel r.
            const __m256i x = _mm256_loadu2_m128i((const __m128i*)(q + 48 + 16 * r),
                                                  (const __m128i*)(q + 16 * r));
            v[r] = _mm256_cmpeq_epi8(_mm256_max_epu8(_mm256_min_epu8(x, hi[r]), lo[r]), x);
        }
        __m256i all = _mm256_set1_epi8(-1);
        for (int ch = 0; ch < 3; ++ch) {
            const __m256i plane =
                _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(v[0], m[ch][0]),
                                                _mm256_shuffle_epi8(v[1], m[ch][1])),
                                _mm256_shuffle_epi8(v[2], m[ch][2]));
            all = _mm256_and_si256(all, plane);
        }
        out |= Word(static_cast<uint32_t>(_mm256_movemask_epi8(all))) << k;
    }
    if (whole < n) out |= SimilarBits24Ref(p + size_t(whole) * 3, n - whole, seed, t) << whole;
    return out;
}

// `words` words of similarity bits for the pixels from p on, n pixels in
// all (the last word may be short); the patterns are set up once for them.
__attribute__((target("avx2"))) void SimilarBits24Simd(const uint8_t* p, int n, int words,
                                                       Word* out, const SeedPattern& sp, TRGB seed,
                                                       int t) {
    const __m256i lo[3] = {Broadcast16(sp.Lo[0]), Broadcast16(sp.Lo[1]), Broadcast16(sp.Lo[2])};
    const __m256i hi[3] = {Broadcast16(sp.Hi[0]), Broadcast16(sp.Hi[1]), Broadcast16(sp.Hi[2])};
    __m256i m[3][3];
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) m[c][r] = Broadcast16(kShuffles24.M[c][r]);
    for (int i = 0; i < words; ++i, p += 64 * 3, n -= 64) {
        const int count = std::min(n, 64);
        out[i] = SimilarWord24Simd(p, count, lo, hi, m, seed, t);
    }
}

// Similarity of pixels to the seed colour, computed in chunks of 256 pixels
// on first use, so a small area costs little and a large one reads each
// pixel once.
class Similarity {
  public:
    static constexpr int kChunkWords = 4;

    Similarity(TVLBitmap& bitmap, TRGB seed, int tolerance)
        : bitmap_(bitmap), seed_(seed), tol_(tolerance), width_(bitmap.Width()),
          words_((bitmap.Width() + 63) / 64), chunks_((words_ + kChunkWords - 1) / kChunkWords),
          bits_(static_cast<size_t>(words_) * static_cast<size_t>(bitmap.Height())),
          chunkDone_((static_cast<size_t>(chunks_) * static_cast<size_t>(bitmap.Height()) + 7) / 8),
          rows_(static_cast<size_t>(bitmap.Height())),
          is24_(bitmap.PixelFormat() == vl24RGB && !bitmap.IsVirtual()),
          simd_(!VLFastPathsDisabled() && __builtin_cpu_supports("avx2")),
          pattern_(seed, tolerance) {
        // Rows paged from a file: flush the views handed out before, so the
        // rows kept here read what was last written.
        if (is24_) bitmap_.ReleaseAllRows();
    }
    ~Similarity() {
        if (is24_) bitmap_.ReleaseAllRows();
    }
    Similarity(const Similarity&) = delete;
    Similarity& operator=(const Similarity&) = delete;

    int WordsPerRow() const { return words_; }

    // The similar bits of row y; word i is valid once chunk i / kChunkWords
    // of the row is done (ChunksDone(y)), which Ensure makes sure of.
    const Word* Bits(int y) const { return bits_.data() + static_cast<size_t>(y) * words_; }
    const uint8_t* ChunksDone(int y) const {
        return reinterpret_cast<const uint8_t*>(chunkDone_.data()) +
               static_cast<size_t>(y) * chunks_;
    }
    void ComputeChunk(int y, int c) {
        Word* out = bits_.data() + static_cast<size_t>(y) * words_;
        const int last = std::min((c + 1) * kChunkWords, words_);
        bits_.Touch(static_cast<size_t>(y) * words_ + c * kChunkWords,
                    static_cast<size_t>(y) * words_ + last);
        const int first = c * kChunkWords;
        if (is24_ && simd_ && tol_ >= 0) {
            // The whole chunk in one call, the compare patterns set up once.
            const int x0 = first * 64, n = std::min(last * 64, width_) - x0;
            SimilarBits24Simd(RowBytes(y) + size_t(x0) * 3, n, last - first, out + first, pattern_,
                              seed_, tol_);
        } else {
            for (int i = first; i < last; ++i) out[i] = Compute(y, i);
        }
        const size_t at = static_cast<size_t>(y) * chunks_ + c;
        chunkDone_.Touch(at / 8, at / 8 + 1);
        reinterpret_cast<uint8_t*>(chunkDone_.data())[at] = 1;
    }
    // Every chunk of row y.
    const Word* Row(int y) {
        const uint8_t* done = ChunksDone(y);
        for (int c = 0; c < chunks_; ++c)
            if (!done[c]) ComputeChunk(y, c);
        return Bits(y);
    }

  private:
    // The bytes of row y of a vl24RGB picture, asked for once per row.
    const uint8_t* RowBytes(int y) {
        Word& row = rows_.data()[size_t(y)];
        if (row == 0) {
            rows_.Touch(size_t(y), size_t(y) + 1);
            row = reinterpret_cast<uintptr_t>(bitmap_.ScanLineKeep(y));
        }
        return reinterpret_cast<const uint8_t*>(row);
    }
    Word Compute(int y, int i) {
        const int x0 = i * 64, n = std::min(64, width_ - x0);
        Word out = 0;
        if (is24_) {
            // A negative tolerance selects nothing; the byte compare would
            // otherwise clamp it to 0.
            if (tol_ < 0) return 0;
            out = SimilarBits24Ref(RowBytes(y) + size_t(x0) * 3, n, seed_, tol_);
        } else {
            for (int k = 0; k < n; ++k) {
                const TRGB c = bitmap_.PixelRGB(x0 + k, y);
                const bool close = std::abs(c.r - seed_.r) <= tol_ &&
                                   std::abs(c.g - seed_.g) <= tol_ &&
                                   std::abs(c.b - seed_.b) <= tol_;
                out |= Word(close) << k;
            }
        }
        return out;
    }

    TVLBitmap& bitmap_;
    TRGB seed_;
    int tol_;
    int width_;
    int words_;
    int chunks_;
    ZeroedWords bits_;      // the similar bits, valid where the chunk is done
    ZeroedWords chunkDone_; // one byte a chunk: 1 once computed
    ZeroedWords rows_;      // the address of each row read, 0 before
    bool is24_;
    bool simd_;
    SeedPattern pattern_;
};

struct Segment {
    int Y, XL, XR, DY;
};

// The fill's stack of segments. Its storage is kept on the thread between
// searches, so a search of a small area allocates nothing; pushes are a
// store and an increment, growing only when the storage is full.
class SegmentStack {
  public:
    // The thread's kept storage is taken over (a stack made while another
    // one lives starts empty) and handed back at the end, unless it grew
    // very large for one search.
    SegmentStack() : store_(std::move(Kept())) {}
    ~SegmentStack() {
        if (store_.size() <= kKeptSegments) Kept() = std::move(store_);
    }
    SegmentStack(const SegmentStack&) = delete;
    SegmentStack& operator=(const SegmentStack&) = delete;

    bool Empty() const { return n_ == 0; }
    void Push(int y, int xl, int xr, int dy) {
        if (n_ == store_.size()) store_.resize(std::max<size_t>(64, store_.size() * 2));
        store_[n_++] = Segment{y, xl, xr, dy};
    }
    Segment Pop() { return store_[--n_]; }

  private:
    static constexpr size_t kKeptSegments = size_t(1) << 16;
    static std::vector<Segment>& Kept() {
        thread_local std::vector<Segment> kept;
        return kept;
    }
    std::vector<Segment> store_;
    size_t n_ = 0;
};

struct FillResult {
    BitPlane Visited;
    int MinX, MinY, MaxX, MaxY;
};

// The 4-connected area of similar pixels around (x0, y0) by the scanline
// seed fill with a segment stack. `avail` is similar and not yet visited.
FillResult ConnectedArea(TVLBitmap& bitmap, int x0, int y0, int tolerance) {
    const int w = bitmap.Width(), h = bitmap.Height();
    Similarity sim(bitmap, bitmap.PixelRGB(x0, y0), tolerance);
    FillResult res{BitPlane(w, h), x0, y0, x0, y0};
    bool any = false;
    auto fillRun = [&](int y, int a, int b) {
        SetBits(res.Visited.Row(y), a, b);
        if (!any) {
            res.MinX = a;
            res.MaxX = b;
            res.MinY = res.MaxY = y;
            any = true;
        } else {
            res.MinX = std::min(res.MinX, a);
            res.MaxX = std::max(res.MaxX, b);
            res.MinY = std::min(res.MinY, y);
            res.MaxY = std::max(res.MaxY, y);
        }
    };

    SegmentStack stack;
    stack.Push(y0, x0, x0, 1);
    stack.Push(y0 + 1, x0, x0, -1);
    while (!stack.Empty()) {
        const Segment s = stack.Pop();
        const int y = s.Y + s.DY;
        if (y < 0 || y >= h) continue;
        const Word* visited = res.Visited.Row(y);
        const Word* similar = sim.Bits(y);
        const uint8_t* done = sim.ChunksDone(y);
        // May be filled: similar and not yet visited.
        auto avail = [&sim, similar, visited, done, y](int i) {
            if (!done[i / Similarity::kChunkWords])
                sim.ComputeChunk(y, i / Similarity::kChunkWords);
            return similar[i] & ~visited[i];
        };
        int x = s.XL;
        int l;
        if ((avail(x >> 6) >> (x & 63)) & 1) {
            l = PrevClearW(avail, x, 0) + 1;
            fillRun(y, l, x);
            if (l < s.XL) stack.Push(y, l, s.XL - 1, -s.DY);
            x = s.XL + 1;
        } else {
            // Nothing at XL: skip to the next fillable pixel up to XR.
            x = NextSetW(avail, x + 1, s.XR);
            l = x;
            if (x > s.XR) continue;
        }
        for (;;) {
            const int end = NextClearW(avail, x, w - 1); // first pixel that cannot be filled
            if (end > x) fillRun(y, x, end - 1);
            x = end;
            stack.Push(y, l, x - 1, s.DY);
            if (x > s.XR + 1) stack.Push(y, s.XR + 1, x - 1, -s.DY);
            x = NextSetW(avail, x + 1, s.XR);
            l = x;
            if (x > s.XR) break;
        }
    }
    return res;
}

// Calls fn(a, b) for every run of set bits within columns 0..width-1.
template <typename Fn>
void ForEachRun(const Word* row, int width, Fn fn) {
    int x = NextSet(row, 0, width - 1);
    while (x < width) {
        const int end = NextClear(row, x, width - 1);
        fn(x, end - 1);
        x = NextSet(row, end, width - 1);
    }
}

// Writes run a..b of row y into the mask as SetPixel would: 1-bit masks set
// for any non-zero value, 8-bit masks store the value; the bounds grow.
void MarkRun(TVLMask& mask, int y, int a, int b, int value) {
    mask.SetPixel(a, y, value);
    mask.SetPixel(b, y, value);
    const int spanValue = mask.BitsPerPixel() == 1 ? (value != 0 ? 1 : 0) : value;
    mask.FillSpan(spanValue, a, y, b);
}

// Bit order of a byte reversed: our words keep the leftmost pixel in the
// lowest bit, the mask in the highest.
struct ReverseTable {
    uint8_t T[256];
    constexpr ReverseTable() : T{} {
        for (int v = 0; v < 256; ++v) {
            int r = 0;
            for (int b = 0; b < 8; ++b)
                if (v & (1 << b)) r |= 0x80 >> b;
            T[v] = static_cast<uint8_t>(r);
        }
    }
};
constexpr ReverseTable kReverse;

// Marks the set bits of one row (columns 0..width-1, every set bit within
// first..last) in the mask row y. A 1-bit mask takes whole bytes at once;
// an 8-bit mask takes runs. Bounds are the caller's.
void MarkRow(TVLMask& mask, int y, const Word* bits, int width, int first, int last, int value) {
    if (mask.BitsPerPixel() != 1) {
        ForEachRun(bits, width, [&](int a, int b) { mask.FillSpan(value, a, y, b); });
        return;
    }
    uint8_t* row = mask.RowAddress(y);
    if (row == nullptr) return;
    // Only the words of columns first..last can hold bits.
    const int bytes = std::min((std::min(width, mask.Width()) + 7) / 8, (last / 64 + 1) * 8);
    for (int j = std::max(first, 0) / 64 * 8; j < bytes; ++j) {
        // A whole empty word skips its eight bytes at once.
        if ((j & 7) == 0 && bits[j >> 3] == 0) {
            j += 7;
            continue;
        }
        const uint8_t v = static_cast<uint8_t>(bits[j >> 3] >> (8 * (j & 7)));
        if (!v) continue;
        const uint8_t m = kReverse.T[v];
        row[j] = value != 0 ? (row[j] | m) : (row[j] & static_cast<uint8_t>(~m));
    }
}

// The 3x3 dilation of rows y-1..y+1 of `src` (columns 0..width-1) into out.
void DilateRow(const BitPlane& src, int y, int rowFirst, int rowLast, int width,
               std::vector<Word>& out) {
    const int nw = src.WordsPerRow();
    std::fill(out.begin(), out.end(), 0);
    for (int yy = std::max(y - 1, rowFirst); yy <= std::min(y + 1, rowLast); ++yy) {
        const Word* r = src.Row(yy);
        for (int i = 0; i < nw; ++i) out[size_t(i)] |= r[i];
    }
    Word carry = 0;
    std::vector<Word> v(out);
    for (int i = 0; i < nw; ++i) {
        const Word next = i + 1 < nw ? v[size_t(i) + 1] : 0;
        out[size_t(i)] =
            v[size_t(i)] | (v[size_t(i)] << 1) | carry | (v[size_t(i)] >> 1) | (next << 63);
        carry = v[size_t(i)] >> 63;
    }
    // Nothing beyond the last column.
    if (width & 63) out[size_t(nw) - 1] &= ~Word(0) >> (64 - (width & 63));
}

} // namespace

void MagicWandFill(TVLBitmap& bitmap, int x, int y, int fillValue, TVLMask& mask, int tolerance,
                   bool maxFilter) {
    if (bitmap.IsEmpty()) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    FillResult area = ConnectedArea(bitmap, x, y, tolerance);
    if (!maxFilter) {
        for (int yy = area.MinY; yy <= area.MaxY; ++yy)
            MarkRow(mask, yy, area.Visited.Row(yy), w, area.MinX, area.MaxX, fillValue);
        if (fillValue != 0) mask.IncludeInBounds(area.MinX, area.MinY, area.MaxX, area.MaxY);
        return;
    }
    std::vector<Word> grown(static_cast<size_t>(area.Visited.WordsPerRow()));
    const int y1 = std::max(area.MinY - 1, 0), y2 = std::min(area.MaxY + 1, h - 1);
    for (int yy = y1; yy <= y2; ++yy) {
        DilateRow(area.Visited, yy, 0, h - 1, w, grown);
        MarkRow(mask, yy, grown.data(), w, area.MinX - 1, area.MaxX + 1, fillValue);
    }
    if (fillValue != 0)
        mask.IncludeInBounds(std::max(area.MinX - 1, 0), y1, std::min(area.MaxX + 1, w - 1), y2);
}

void MagicWandColor(TVLBitmap& bitmap, int x, int y, int fillValue, TVLMask& mask, int tolerance) {
    if (bitmap.IsEmpty()) return;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    Similarity sim(bitmap, bitmap.PixelRGB(x, y), tolerance);
    for (int yy = 0; yy < h; ++yy)
        ForEachRun(sim.Row(yy), w, [&](int a, int b) { MarkRun(mask, yy, a, b, fillValue); });
}

namespace {

// The outline trace works on a grid four times finer than the area's box,
// with a border of two cells: region pixel (i, j) covers the cells
// 4i+2..4i+5 x 4j+2..4j+5. A cell is "region" inside a covered block,
// "boundary" when it is not region but one of its four neighbours is, and
// "traced" once the trace has passed it. The grid is never stored: cell
// values come from the region bit plane, and traced cells are kept in a hash
// set, so memory follows the area's bit plane and the outline's length
// rather than 16 bytes per pixel of the box.
class OutlineGrid {
  public:
    OutlineGrid(const BitPlane& region, int bw, int bh) : region_(region), bw_(bw), bh_(bh) {}

    bool IsRegion(int64_t k, int64_t s) const {
        if (k < 2 || s < 2) return false;
        const int64_t i = (k - 2) >> 2, j = (s - 2) >> 2;
        if (i >= bw_ || j >= bh_) return false;
        return TestBit(region_.Row(static_cast<int>(j)), static_cast<int>(i));
    }
    bool IsBoundaryCell(int64_t k, int64_t s) const {
        if (IsRegion(k, s)) return false;
        return IsRegion(k - 1, s) || IsRegion(k + 1, s) || IsRegion(k, s - 1) || IsRegion(k, s + 1);
    }
    // Value 3 of the trace: boundary and not traced yet.
    bool Open(int64_t k, int64_t s) const {
        return IsBoundaryCell(k, s) && traced_.count(Key(k, s)) == 0;
    }
    void Mark(int64_t k, int64_t s) { traced_.insert(Key(k, s)); }

  private:
    static uint64_t Key(int64_t k, int64_t s) {
        return (static_cast<uint64_t>(s) << 32) | static_cast<uint32_t>(k);
    }
    const BitPlane& region_;
    int bw_, bh_;
    std::unordered_set<uint64_t> traced_;
};

constexpr int kStepX[8] = {1, 0, -1, 0, 1, -1, -1, 1};
constexpr int kStepY[8] = {0, -1, 0, 1, -1, -1, 1, 1};
constexpr int kStepCode[8] = {0, 2, 4, 6, 1, 3, 5, 7};
constexpr int kCodeX[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int kCodeY[8] = {0, -1, -1, -1, 0, 1, 1, 1};

} // namespace

std::vector<TPoint> MagicWandOutline(TVLBitmap& bitmap, int x, int y, int tolerance, bool maxFilter,
                                     int& count) {
    count = 0;
    std::vector<TPoint> points;
    if (bitmap.IsEmpty()) return points;
    const int w = bitmap.Width(), h = bitmap.Height();
    if (x < 0 || y < 0 || x >= w || y >= h) return points;

    int bw, bh, minX, minY;
    BitPlane region(1, 1);
    {
        FillResult area = ConnectedArea(bitmap, x, y, tolerance);
        minX = area.MinX;
        minY = area.MinY;
        bw = area.MaxX - area.MinX + 1;
        bh = area.MaxY - area.MinY + 1;
        // The area's bits, moved to the box origin.
        BitPlane exact(bw, bh);
        for (int j = 0; j < bh; ++j)
            ForEachRun(area.Visited.Row(minY + j), w,
                       [&](int a, int b) { SetBits(exact.Row(j), a - minX, b - minX); });
        if (maxFilter) {
            // The growth is limited to the box, not to the image.
            BitPlane grown(bw, bh);
            std::vector<Word> row(static_cast<size_t>(grown.WordsPerRow()));
            for (int j = 0; j < bh; ++j) {
                DilateRow(exact, j, 0, bh - 1, bw, row);
                std::copy(row.begin(), row.end(), grown.Row(j));
            }
            region = std::move(grown);
        } else {
            region = std::move(exact);
        }
    }
    OutlineGrid grid(region, bw, bh);

    // Start cell: the boundary cell closest to (smallest boundary column,
    // smallest boundary row), the first in row-major order on a tie. Every
    // boundary cell lies on the edge ring of a region block; the box is
    // exact, so the smallest column and row are both 1.
    const int64_t kmin = 1, smin = 1;
    int64_t best = INT64_MAX, bestK = 0, bestS = 0;
    for (int j = 0; j < bh; ++j) {
        const int64_t rowBound = 4 * int64_t(j) * 4 * int64_t(j); // no ring cell of row j is nearer
        if (rowBound > best) break;
        ForEachRun(region.Row(j), bw, [&](int a, int b) {
            for (int i = a; i <= b; ++i) {
                if (16 * int64_t(i) * i > best) break;
                // The ring of block (i, j), excluding its corners.
                for (int e = 0; e < 4; ++e) {
                    const int64_t cells[4][2] = {{4 * i + 2 + e, 4 * j + 1},
                                                 {4 * i + 1, 4 * j + 2 + e},
                                                 {4 * i + 6, 4 * j + 2 + e},
                                                 {4 * i + 2 + e, 4 * j + 6}};
                    for (const auto& c : cells) {
                        if (!grid.IsBoundaryCell(c[0], c[1])) continue;
                        const int64_t d =
                            (c[0] - kmin) * (c[0] - kmin) + (c[1] - smin) * (c[1] - smin);
                        if (d < best ||
                            (d == best && (c[1] < bestS || (c[1] == bestS && c[0] < bestK)))) {
                            best = d;
                            bestK = c[0];
                            bestS = c[1];
                        }
                    }
                }
            }
        });
    }
    if (best == INT64_MAX) return points; // cannot happen: the seed is in the area

    // Trace with 8-connected steps, preferring the current direction.
    std::vector<uint8_t> chain;
    int64_t k = bestK, s = bestS;
    grid.Mark(k, s);
    int dir = 4;
    for (;;) {
        if (grid.Open(k + kStepX[dir], s + kStepY[dir])) {
            k += kStepX[dir];
            s += kStepY[dir];
            grid.Mark(k, s);
            chain.push_back(static_cast<uint8_t>(kStepCode[dir]));
        }
        int found = -1;
        for (int o = 0; o < 8; ++o)
            if (grid.Open(k + kStepX[o], s + kStepY[o])) {
                found = o;
                break;
            }
        if (found < 0) break;
        k += kStepX[found];
        s += kStepY[found];
        grid.Mark(k, s);
        chain.push_back(static_cast<uint8_t>(kStepCode[found]));
        dir = found;
    }
    for (int o = 0; o < 8; ++o)
        if (bestK - k == kStepX[o] && bestS - s == kStepY[o]) {
            chain.push_back(static_cast<uint8_t>(kStepCode[o]));
            break;
        }

    // Points in quarter pixels at every change of direction. The start point
    // opens the polygon, so the outline is closed: it ends where it began.
    int64_t px = bestK + 4 * int64_t(minX) - 1, py = bestS + 4 * int64_t(minY) - 1;
    std::vector<TPoint> quarter;
    quarter.push_back({static_cast<int>(px), static_cast<int>(py)});
    int prev = chain.empty() ? -1 : chain[0];
    for (uint8_t c : chain) {
        if (c != prev) quarter.push_back({static_cast<int>(px), static_cast<int>(py)});
        prev = c;
        px += kCodeX[c];
        py += kCodeY[c];
    }
    points.reserve(quarter.size());
    for (const TPoint& q : quarter) points.push_back({q.X / 4, q.Y / 4});
    count = static_cast<int>(points.size());
    return points;
}
