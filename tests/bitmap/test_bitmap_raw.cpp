// The raw bitmap stream: round trips in every format, and a table of
// corrupted streams that must all be refused without touching the target.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "platform/forms/streams.h"

namespace {

// A linear congruential generator runs on from row to row, so the same seed with the same row
// length gives the same bytes. It writes RowLen bytes, padding included, because SameRows compares
// the padding too.
void Noise(TVLBitmap& b, uint32_t seed) {
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int64_t i = 0; i < b.RowLen(); ++i) {
            seed = seed * 1103515245u + 12345u;
            // Bits 16 to 23 are taken because the low bits of such a generator repeat after very
            // few steps.
            p[i] = uint8_t(seed >> 16);
        }
    }
    // In a file-backed bitmap the last fetched row is still only in its buffer, and releasing it
    // writes it back.
    b.ReleaseAllRows();
}

// Equal row lengths are required first, which keeps the memcmp inside b's rows. Two images with
// equal pixels but different row alignment can therefore count as different.
bool SameRows(TVLBitmap& a, TVLBitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.RowLen() != b.RowLen())
        return false;
    std::vector<uint8_t> row;
    for (int y = 0; y < a.Height(); ++y) {
        const uint8_t* p = a.ScanLine(y);
        // The row of a is copied out, so no pointer into a is held while b fetches its own row.
        row.assign(p, p + a.RowLen());
        if (std::memcmp(row.data(), b.ScanLine(y), row.size()) != 0) return false;
    }
    return true;
}

// The offsets below hold only for what is built here: a vl8p image with a 256-entry palette, 3 x 2
// pixels and the default row alignment. Changing any of these means working out the offsets again.
std::vector<uint8_t> SmallStream(bool alpha) {
    TVLBitmap b(3, 2, vl8p);
    Noise(b, 7);
    for (int i = 0; i < 256; ++i) b.SetPaletteColor(i, uint32_t(i * 0x010203));
    // Asking for the alpha channel creates it, so this one call is what makes the stream carry
    // alpha.
    if (alpha) b.AlphaChannel()->SetPixel8(1, 1, 9);
    TMemoryStream s;
    EXPECT_TRUE(b.SaveRawToStream(s));
    return s.Data();
}

// Header offsets of a stream with a palette of 256 entries.
constexpr size_t kPalCount = 16, kWidth = 20 + 768, kHeight = kWidth + 4, kFormat = kHeight + 4,
                 kAlign = kFormat + 1 + 1 + 4 + 8 + 8 + 16 + 1 + 4;

// Overwrites four bytes in the machine's own byte order. The copy goes through memcpy because
// fields may lie at odd offsets: kWidth is 788, kFormat 796 and kAlign 839. The caller must keep
// at + 4 within the vector, as nothing is checked here.
void PutI32(std::vector<uint8_t>& v, size_t at, int32_t x) {
    std::memcpy(&v[at], &x, 4);
}

} // namespace

// Each field gets a value of its own before saving, so a field that is dropped or read from the
// wrong place shows up in the checks after loading. The loop starts at 1 because format 0 is one
// the reader refuses.
TEST(BitmapRaw, RoundTripEveryFormatWithAndWithoutAlpha) {
    for (int f = 1; f < VLPixelFormatCount; ++f) {
        for (bool alpha : {false, true}) {
            for (int align : {8, 32}) {
                TVLBitmap src;
                // The alignment has to be set before Allocate, which lays out the rows by it. Five
                // 24-bit pixels take 15 bytes at alignment 8 and 16 bytes at 32, so both unpadded
                // and padded rows are tried.
                src.SetRowAlignment(align);
                ASSERT_TRUE(src.Allocate(5, 3, TVLPixelFormat(f)));
                Noise(src, uint32_t(f * 100 + align));
                if (TVLPixelFormat(f) == vl8p) src.SetPaletteColor(4, 0x00ABCDEF);
                if (alpha) src.AlphaChannel()->SetPixel8(4, 2, 77);
                src.MinValue = 1.5;
                src.MaxValue = 9.25;
                src.SetChannelOffset(2, -3);
                src.Contrast = 12;
                // This count is a field apart from the number of palette entries: after loading,
                // PaletteColors is 64 while PaletteUsed of a vl8p image is still 256.
                src.SetPaletteColors(64);
                // Set by hand over noise, so the flag has to travel as it was set and not be
                // worked out from the pixels.
                src.SetFull(true);
                TMemoryStream s;
                ASSERT_TRUE(src.SaveRawToStream(s));
                EXPECT_EQ(s.Size(), src.RawStreamSize());
                s.SetPosition(0);
                TVLBitmap dst;
                // Starts out true so that the check for false below shows that loading clears it.
                dst.SetModified(true);
                ASSERT_TRUE(dst.LoadRawFromStream(s)) << VLPixelFormatName(TVLPixelFormat(f));
                // The reader must stop exactly behind its own data, or whatever follows the image
                // in a longer stream would be misread.
                EXPECT_EQ(s.Position(), s.Size());
                EXPECT_EQ(dst.PixelFormat(), TVLPixelFormat(f));
                EXPECT_EQ(dst.RowAlignment(), align);
                EXPECT_TRUE(SameRows(src, dst));
                EXPECT_EQ(dst.HasAlphaChannel(), alpha);
                if (alpha) {
                    EXPECT_EQ(dst.AlphaChannel()->Pixel8(4, 2), 77);
                }
                EXPECT_EQ(dst.MinValue, 1.5);
                EXPECT_EQ(dst.MaxValue, 9.25);
                EXPECT_EQ(dst.ChannelOffset(2), -3);
                EXPECT_TRUE(dst.HasChannelOffset());
                EXPECT_EQ(dst.Contrast, 12);
                EXPECT_EQ(dst.PaletteColors(), 64);
                EXPECT_TRUE(dst.Full());
                EXPECT_FALSE(dst.Modified());
                if (TVLPixelFormat(f) == vl8p) {
                    EXPECT_EQ(dst.PaletteUsed(), 256);
                    EXPECT_EQ(dst.PaletteColor(4), 0x00ABCDEFu);
                }
            }
        }
    }
}

// The memory-area form takes a start offset and moves it past the data. Its size argument counts
// from the start of the buffer, not from the offset: here it is RawStreamSize() + 5 with the
// offset at 5, so a good save ends exactly at the buffer's size.
TEST(BitmapRaw, BufferModeAndPreSize) {
    TVLBitmap src(4, 4, vl24RGB);
    Noise(src, 3);
    std::vector<uint8_t> buf(size_t(src.RawStreamSize()) + 5);
    int64_t off = 5;
    ASSERT_TRUE(src.SaveRawToStream(buf.data(), &off, int64_t(buf.size()), nullptr));
    EXPECT_EQ(off, int64_t(buf.size()));
    // The pixels alone need 4 rows of 12 bytes, 48 in all, so 40 cannot be enough. A refused save
    // leaves the offset where it was.
    std::vector<uint8_t> tooSmall(40);
    int64_t small = 0;
    EXPECT_FALSE(src.SaveRawToStream(tooSmall.data(), &small, 40, nullptr));
    EXPECT_EQ(small, 0);
    TVLBitmap dst;
    int64_t roff = 5;
    ASSERT_TRUE(dst.LoadRawFromStream(buf.data(), &roff, int64_t(buf.size()), nullptr));
    EXPECT_TRUE(SameRows(src, dst));

    TMemoryStream s;
    // With the second argument set, the stream must still end up at the exact image size, with no
    // spare bytes behind it.
    ASSERT_TRUE(src.SaveRawToStream(s, true));
    EXPECT_EQ(s.Size(), src.RawStreamSize());
}

TEST(BitmapRaw, FileBackedRoundTrip) {
    TVLBitmap src;
    // Rows of 60 bytes times 10 make 600 bytes, well over the threshold of 50, so the pixels go to
    // a temporary file.
    src.SetMinFileSize(50);
    ASSERT_TRUE(src.Allocate(20, 10, vl24RGB));
    ASSERT_EQ(src.Location(), vlFile);
    Noise(src, 11);
    TMemoryStream s;
    ASSERT_TRUE(src.SaveRawToStream(s));
    s.SetPosition(0);
    TVLBitmap dst;
    // The target decides its own storage while loading, so its threshold must be set before the
    // load.
    dst.SetMinFileSize(50);
    ASSERT_TRUE(dst.LoadRawFromStream(s));
    EXPECT_EQ(dst.Location(), vlFile);
    EXPECT_TRUE(SameRows(src, dst));
}

// Collects damaged streams by name first, then feeds each of them to both reader forms against the
// same small target.
TEST(BitmapRaw, CorruptedStreamsAreRefusedWithoutChange) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> bad;
    for (bool alpha : {false, true}) {
        const std::vector<uint8_t> good = SmallStream(alpha);
        // Every truncation point.
        for (size_t n = 0; n < good.size(); ++n)
            bad.emplace_back("truncated at " + std::to_string(n) + (alpha ? " (alpha)" : ""),
                             std::vector<uint8_t>(good.begin(), good.begin() + long(n)));
    }
    // The edits start from the stream with alpha, because the last of them changes the alpha flag
    // and needs the rows before it in place.
    const std::vector<uint8_t> good = SmallStream(true);
    // Each edit works on a fresh copy of the good stream, so an entry holds one kind of damage and
    // its name tells which.
    auto with = [&](const std::string& what, auto edit) {
        std::vector<uint8_t> v = good;
        edit(v);
        bad.emplace_back(what, v);
    };
    with("wrong magic", [](auto& v) { v[3] = 'x'; });
    with("negative version", [](auto& v) { PutI32(v, 12, -1); });
    with("palette count 257", [](auto& v) { PutI32(v, kPalCount, 257); });
    with("palette count negative", [](auto& v) { PutI32(v, kPalCount, -1); });
    with("width 0", [](auto& v) { PutI32(v, kWidth, 0); });
    with("width negative", [](auto& v) { PutI32(v, kWidth, -5); });
    with("height 0", [](auto& v) { PutI32(v, kHeight, 0); });
    // The product is about 4.6e18 bytes at 8 bits per pixel. That still fits a signed 64-bit
    // number, but the same size counted in bits does not.
    with("huge size", [](auto& v) {
        PutI32(v, kWidth, 0x7FFFFFFF);
        PutI32(v, kHeight, 0x7FFFFFFF);
    });
    // The size is plausible in itself, but two rows of 1000 bytes are far more than the stream
    // holds.
    with("width past the data", [](auto& v) { PutI32(v, kWidth, 1000); });
    with("format 0", [](auto& v) { v[kFormat] = 0; });
    with("format 11", [](auto& v) { v[kFormat] = 11; });
    with("format 255", [](auto& v) { v[kFormat] = 255; });
    with("alignment 7", [](auto& v) { PutI32(v, kAlign, 7); });
    with("alignment 0", [](auto& v) { PutI32(v, kAlign, 0); });
    with("alignment 128", [](auto& v) { PutI32(v, kAlign, 128); });
    // Past the 4-byte alignment field come two pixel rows of 4 bytes each, 3 pixels padded to 32
    // bits, which puts the flag at 839 + 4 + 8 = 851.
    with("has alpha 2", [](auto& v) { v[kAlign + 4 + 2 * 4] = 2; });

    for (const auto& [what, bytes] : bad) {
        TVLBitmap target(2, 2, vl8g);
        target.Fill(42);
        // Fill marks the bitmap as modified, so the flag is cleared to let the check below see a
        // change made by the reader.
        target.SetModified(false);
        TMemoryStream s(bytes);
        EXPECT_FALSE(target.LoadRawFromStream(s)) << what;
        // A refused load must put the stream back where it began, so that a caller can try another
        // reader on the same data.
        EXPECT_EQ(s.Position(), 0) << what;
        EXPECT_EQ(target.Width(), 2) << what;
        EXPECT_EQ(target.PixelFormat(), vl8g) << what;
        EXPECT_EQ(target.Pixel8(1, 1), 42) << what;
        EXPECT_FALSE(target.HasAlphaChannel()) << what;
        EXPECT_FALSE(target.Modified()) << what;
        // The same bytes through the memory-area form.
        int64_t off = 0;
        EXPECT_FALSE(target.LoadRawFromStream(bytes.data(), &off, int64_t(bytes.size()), nullptr))
            << what;
        EXPECT_EQ(off, 0) << what;
        EXPECT_EQ(target.Pixel8(0, 0), 42) << what;
    }
}

// An empty image (never allocated, or freed with its alpha channel) is written
// in a form the reader takes back: the target becomes empty and keeps the
// palette fields of the stream.
TEST(BitmapRaw, EmptyImagesRoundTrip) {
    TVLBitmap never;
    TVLBitmap freed(5, 4, vl24RGB);
    freed.AlphaChannel()->Fill(7);
    freed.FreeImage();
    freed.AlphaChannel(); // an alpha channel left on an empty image
    for (TVLBitmap* src : {&never, &freed}) {
        ASSERT_TRUE(src->IsEmpty());
        src->SetPaletteColors(16);
        TMemoryStream s;
        ASSERT_TRUE(src->SaveRawToStream(s));
        EXPECT_EQ(s.Size(), src->RawStreamSize());
        // The target starts with pixels and an alpha channel, so the load has to remove both
        // rather than just leave an empty bitmap alone.
        TVLBitmap dst(3, 3, vl8g);
        dst.AlphaChannel();
        s.SetPosition(0);
        ASSERT_TRUE(dst.LoadRawFromStream(s));
        EXPECT_TRUE(dst.IsEmpty());
        EXPECT_FALSE(dst.HasAlphaChannel());
        EXPECT_EQ(dst.PaletteColors(), 16);
        EXPECT_EQ(s.Position(), s.Size());
    }
}

// Streams of empty images written before they could be read back said "has
// alpha" and gave the alpha's full flag with no rows; they are read too. A cut
// or out-of-range tail is still refused.
TEST(BitmapRaw, OldAndDamagedEmptyImageStreams) {
    // The variants are all made by editing the tail of one real stream, which works because its
    // last byte is the alpha flag.
    TVLBitmap empty;
    TMemoryStream s;
    ASSERT_TRUE(empty.SaveRawToStream(s));
    std::vector<uint8_t> plain = s.Data();
    ASSERT_EQ(plain.back(), 0); // has alpha: no
    std::vector<uint8_t> old = plain;
    // The older form is the flag set to 1 followed by one more byte, the full flag, and no rows.
    old.back() = 1;
    old.push_back(1);
    // Here the alpha flag itself is missing.
    std::vector<uint8_t> cut(plain.begin(), plain.end() - 1);
    std::vector<uint8_t> badFlag = plain;
    badFlag.back() = 2;
    std::vector<uint8_t> oldCut = old;
    // The flag announces alpha, but the full flag that should follow is gone.
    oldCut.pop_back();
    const struct {
        const char* name;
        const std::vector<uint8_t>* bytes;
        bool ok;
    } cases[] = {{"plain", &plain, true},      {"old", &old, true},        {"cut", &cut, false},
                 {"bad flag", &badFlag, false}, {"old cut", &oldCut, false}};
    for (const auto& c : cases) {
        TVLBitmap dst(2, 2, vl24RGB);
        // A marker pixel that must survive each refused stream.
        dst.SetPixelRGB(1, 1, 0x123456);
        int64_t off = 0;
        EXPECT_EQ(dst.LoadRawFromStream(c.bytes->data(), &off, int64_t(c.bytes->size()), nullptr), c.ok)
            << c.name;
        if (c.ok) {
            EXPECT_TRUE(dst.IsEmpty()) << c.name;
            EXPECT_EQ(off, int64_t(c.bytes->size())) << c.name;
        } else {
            ASSERT_EQ(dst.Width(), 2) << c.name;
            EXPECT_EQ(dst.PixelRGB(1, 1), VLIntToRGB(0x123456)) << c.name;
        }
    }
}
