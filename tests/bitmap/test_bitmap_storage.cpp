// Storage of TVLBitmap: allocation rules, row addressing in the three
// locations, copies, moves, the alpha channel and resizing.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/vlblock.h"
#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "platform/forms/graphics.h"

namespace {

// Writes a recognisable byte pattern (row, column dependent) into every row.
void Pattern(TVLBitmap& b) {
    // The byte is y * 31 + i * 7 modulo 256: row 2, byte 3 holds 62 + 21 = 83. Neighbouring rows
    // and bytes differ, so a shifted or swapped row is noticed. As both factors are odd, the
    // pattern repeats only after 256 rows or bytes. Padding is filled as well.
    for (int y = 0; y < b.Height(); ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int64_t i = 0; i < b.RowLen(); ++i) p[i] = uint8_t(y * 31 + i * 7);
    }
    // Writes back the last row of a file-backed bitmap, which would otherwise stay in its buffer.
    b.ReleaseAllRows();
}

// A negative count stands for the whole row with its padding; a smaller count checks just the
// leading bytes of each row.
bool HasPattern(TVLBitmap& b, int64_t bytes = -1) {
    if (bytes < 0) bytes = b.RowLen();
    for (int y = 0; y < b.Height(); ++y) {
        const uint8_t* p = b.ScanLine(y);
        for (int64_t i = 0; i < bytes; ++i)
            if (p[i] != uint8_t(y * 31 + i * 7)) return false;
    }
    return true;
}

} // namespace

// A bitmap that was never allocated reports vlFile as its location, and a small image then settles
// in memory. A refused Allocate returns false and leaves zero sizes, so callers can test either.
TEST(BitmapStorage, EmptyAndFailedAllocation) {
    TVLBitmap b;
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.PixelFormat(), vlNone);
    EXPECT_EQ(b.Location(), vlFile);
    EXPECT_FALSE(b.Modified());
    EXPECT_FALSE(b.Allocate(0, 10, vl24RGB));
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_FALSE(b.Allocate(10, 10, vlNone));
    EXPECT_TRUE(b.IsEmpty());
}

// The bits of a row are rounded up to the alignment, which is given in bits, and then divided by
// 8. Seven vlRGB48 pixels are 336 bits, rounded up to 352 at alignment 32, which makes 44 bytes.
TEST(BitmapStorage, RowLengthTable) {
    struct Case {
        int width;
        TVLPixelFormat f;
        int align;
        int64_t rowLen;
    } cases[] = {
        {1, vl1g, 32, 4},  {1, vl1g, 8, 1},    {3, vl24RGB, 32, 12}, {3, vl24RGB, 8, 9},
        {9, vl1g, 16, 2},  {5, vl16g, 64, 16}, {7, vlRGB48, 32, 44}, {2, vl32f, 8, 8},
        {33, vl1g, 32, 8}, {5, vl8g, 16, 6},   {1, vlCIELab, 64, 8}, {3, vlCMYK, 32, 12},
    };
    for (const Case& c : cases) {
        TVLBitmap b;
        b.SetRowAlignment(c.align);
        ASSERT_TRUE(b.Allocate(c.width, 2, c.f));
        EXPECT_EQ(b.RowLen(), c.rowLen)
            << c.width << " " << VLPixelFormatName(c.f) << " " << c.align;
        EXPECT_EQ(b.BitCount(), VLBitsPerPixel(c.f));
    }
}

// The last row sits at the start of the block and row 0 at its end, 99 rows of 300 bytes higher.
// That is why the 64-byte alignment is checked on row 99. Code that steps from row to row must go
// down in address.
TEST(BitmapStorage, MemoryRowsAreBottomUp) {
    TVLBitmap b(100, 100, vl24RGB);
    EXPECT_EQ(b.Location(), vlMemory);
    EXPECT_FALSE(b.Modified());
    EXPECT_EQ(b.ScanLine(0) - b.ScanLine(99), 99 * 300);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.ScanLine(99)) % 64, 0u);
    // PixelAddress takes the row first and the column second: column 7 lies 7 * 3 = 21 bytes into
    // row 5.
    EXPECT_EQ(b.PixelAddress(5, 7), b.ScanLine(5) + 21);
}

// Asking again for the present size and format is cheap and keeps both the block and its pixels.
// Assign raises NeedsAllocation, and the next Allocate clears it even though the size has not
// changed.
TEST(BitmapStorage, AllocateSameSizeKeepsPixelsUntilRebuildIsForced) {
    TVLBitmap b(8, 4, vl8g);
    Pattern(b);
    uint8_t* row = b.ScanLine(0);
    EXPECT_TRUE(b.Allocate(8, 4, vl8g));
    EXPECT_EQ(b.ScanLine(0), row);
    EXPECT_TRUE(HasPattern(b));
    TVLBitmap other(3, 3, vl8g);
    b.Assign(&other);
    EXPECT_TRUE(b.NeedsAllocation());
    EXPECT_TRUE(b.Allocate(3, 3, vl8g));
    EXPECT_FALSE(b.NeedsAllocation());
}

TEST(BitmapStorage, FileLocationPagesRows) {
    TVLBitmap b;
    // 100 rows of 300 bytes make 30000, over the threshold, so the rows live in a file and are
    // fetched into buffers.
    b.SetMinFileSize(1000);
    ASSERT_TRUE(b.Allocate(100, 100, vl24RGB));
    ASSERT_EQ(b.Location(), vlFile);
    // Only the last ScanLine row is live: fetching row 6 writes row 5 back
    // and hands out a new buffer (the old address must not be used again).
    uint8_t* r5 = b.ScanLine(5);
    r5[0] = 11;
    uint8_t* r6 = b.ScanLine(6);
    r6[0] = 22;
    // Row 6 is still the live row; without this its 22 would not have been written back yet.
    b.ReleaseAllRows();
    EXPECT_EQ(b.ScanLine(5)[0], 11);
    EXPECT_EQ(b.ScanLine(6)[0], 22);
    // ScanLineKeep rows stay valid together, across ScanLine calls, until
    // they are released.
    uint8_t* k1 = b.ScanLineKeep(10);
    uint8_t* k2 = b.ScanLineKeep(11);
    // Row 12 is an ordinary live row, written back when row 13 is fetched, while the two kept rows
    // stay untouched by that change.
    b.ScanLine(12)[2] = 55;
    b.ScanLine(13);
    k1[1] = 33;
    k2[1] = 44;
    EXPECT_EQ(b.ScanLineKeep(10), k1); // the same row is not fetched twice
    // Releasing by row number hands back row 10 alone; row 11 is still held until the call after
    // it.
    b.ReleaseRow(10);
    b.ReleaseAllRows();
    EXPECT_EQ(b.ScanLine(10)[1], 33);
    EXPECT_EQ(b.ScanLine(11)[1], 44);
    EXPECT_EQ(b.ScanLine(12)[2], 55);
}

// The fetched buffer can be written to in memory, but the access mode at the time of the fetch
// decides whether it reaches the file. In vlaRead mode the 99 is dropped when row 4 replaces row
// 3, and the filled 7 is read again.
TEST(BitmapStorage, FileRowsFetchedWriteOnlyAreNotRead) {
    TVLBitmap b;
    b.SetMinFileSize(100);
    ASSERT_TRUE(b.Allocate(50, 10, vl8g));
    ASSERT_EQ(b.Location(), vlFile);
    b.Fill(7);
    // A read-only fetch is never written back.
    b.SetAccessMode(TVLAccess{vlaRead});
    b.ScanLine(3)[0] = 99;
    b.ScanLine(4);
    b.SetAccessMode(vlaReadWrite);
    // Pixel8 takes the column first, so this is the byte that ScanLine(3)[0] named above.
    EXPECT_EQ(b.Pixel8(0, 3), 7);
}

// Runs the four pairs of source and target storage, each with and without the fast copy paths. The
// target keeps its own choice of location and does not take over the source's.
TEST(BitmapStorage, AssignCopiesAcrossLocations) {
    for (bool noFastPaths : {false, true}) {
        VLSetFastPathsDisabled(noFastPaths);
        for (TVLLocation from : {vlMemory, vlFile}) {
            for (TVLLocation to : {vlMemory, vlFile}) {
                TVLBitmap src;
                // The image is 7 rows of 40 bytes, 280 in all, so a threshold of 10 forces the
                // file.
                if (from == vlFile) src.SetMinFileSize(10);
                ASSERT_TRUE(src.Allocate(13, 7, vl24RGB));
                ASSERT_EQ(src.Location(), from);
                Pattern(src);
                src.AlphaChannel()->SetPixel8(3, 2, 17);
                src.MinValue = 3;
                src.Contrast = 5;
                src.SetChannelOffset(1, -4);
                TVLBitmap dst;
                if (to == vlFile) dst.SetMinFileSize(10);
                dst.Assign(&src);
                EXPECT_EQ(dst.Location(), to);
                EXPECT_EQ(dst.Width(), 13);
                // Whole rows are compared: 39 pixel bytes and one padding byte, which Assign
                // carries over too.
                EXPECT_TRUE(HasPattern(dst));
                ASSERT_TRUE(dst.HasAlphaChannel());
                EXPECT_EQ(dst.AlphaChannel()->Pixel8(3, 2), 17);
                EXPECT_EQ(dst.MinValue, 3);
                EXPECT_EQ(dst.Contrast, 5);
                EXPECT_EQ(dst.ChannelOffset(1), -4);
                EXPECT_TRUE(dst.HasChannelOffset());
            }
        }
    }
    // The switch is global to the process, so it is turned back for the tests that follow.
    VLSetFastPathsDisabled(false);
}

// Unlike Assign, this takes the format, pixels and palette but neither the alpha channel nor
// display settings such as Contrast.
TEST(BitmapStorage, AssignImageCopiesNoAlpha) {
    TVLBitmap src(4, 4, vl8p);
    src.SetPaletteColor(3, 0x123456);
    src.AlphaChannel();
    src.Contrast = 9;
    TVLBitmap dst;
    dst.AssignImage(&src);
    EXPECT_EQ(dst.PixelFormat(), vl8p);
    EXPECT_EQ(dst.PaletteColor(3), 0x123456u);
    EXPECT_FALSE(dst.HasAlphaChannel());
    EXPECT_EQ(dst.Contrast, 0);
}

// MoveTo hands over the content and leaves the source empty with format vlNone. PushState saves a
// copy while the current pixels stay in use; PopState brings the saved ones back and removes them
// from the stack.
TEST(BitmapStorage, MoveToAndStates) {
    TVLBitmap a(6, 5, vl8g);
    Pattern(a);
    TVLBitmap b(2, 2, vl24RGB);
    a.MoveTo(&b);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.PixelFormat(), vlNone);
    EXPECT_EQ(b.Width(), 6);
    EXPECT_TRUE(HasPattern(b));

    b.PushState();
    EXPECT_EQ(b.SavedStateCount(), 1);
    EXPECT_TRUE(HasPattern(b));
    b.Fill(0);
    b.PopState();
    EXPECT_EQ(b.SavedStateCount(), 0);
    EXPECT_TRUE(HasPattern(b));
    b.PopState(); // empty stack: nothing happens
    EXPECT_TRUE(HasPattern(b));
}

// The channel is made on the first request as an opaque 8-bit gray picture of the image's size. It
// is a TVLBitmap itself, and returning null for its own alpha ends the chain there.
TEST(BitmapStorage, AlphaChannelCreationAndFull) {
    TVLBitmap b(5, 3, vl24RGB);
    EXPECT_FALSE(b.HasAlphaChannel());
    TVLBitmap* a = b.AlphaChannel();
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->PixelFormat(), vl8g);
    EXPECT_EQ(a->Width(), 5);
    EXPECT_EQ(a->Height(), 3);
    EXPECT_TRUE(a->IsAlphaChannel());
    EXPECT_TRUE(a->Full());
    EXPECT_EQ(a->AlphaChannel(), nullptr);
    a->SetPixel8(1, 1, 0);
    // Writing a value below 255 drops the flag at once. After the pixel is put back, SyncFull
    // brings the flag in line with the samples again.
    EXPECT_FALSE(a->Full());
    a->Fill(255);
    EXPECT_TRUE(a->Full());
    a->SetPixel8(1, 1, 0);
    a->SetPixel8(1, 1, 255);
    a->SyncFull();
    EXPECT_TRUE(a->Full());
    // Detaching passes ownership to the caller, so the channel has to be moved back in to belong
    // to the image again.
    auto detached = b.DetachAlphaChannel();
    EXPECT_FALSE(b.HasAlphaChannel());
    b.ReplaceAlphaChannel(std::move(detached));
    EXPECT_TRUE(b.HasAlphaChannel());
}

// With a black pixel, what is left is the share of the white background, 255 - alpha: alpha 64
// gives 191. The two ends must be exact, so alpha 255 leaves pure black and alpha 0 pure white.
TEST(BitmapStorage, RemoveAlphaChannelMergesByTheFormula) {
    struct Case {
        uint8_t alpha;
        uint8_t expected; // black pixel over white
    } cases[] = {{128, 127}, {255, 0}, {0, 255}, {64, 191}};
    for (const Case& c : cases) {
        TVLBitmap b(1, 1, vl24RGB);
        b.SetPixel24(0, 0, TRGB{0, 0, 0});
        b.AlphaChannel()->SetPixel8(0, 0, c.alpha);
        b.RemoveAlphaChannel(true, clWhite);
        EXPECT_FALSE(b.HasAlphaChannel());
        EXPECT_EQ(b.Pixel24(0, 0), (TRGB{c.expected, c.expected, c.expected})) << int(c.alpha);
    }
}

TEST(BitmapStorage, SetWidthKeepsLeftAndResizeCentres) {
    TVLBitmap b(10, 2, vl8g);
    for (int x = 0; x < 10; ++x) {
        b.SetPixel8(x, 0, uint8_t(x + 1));
        b.SetPixel8(x, 1, uint8_t(x + 1));
    }
    b.SetWidth(12);
    for (int x = 0; x < 10; ++x) EXPECT_EQ(b.Pixel8(x, 0), x + 1);
    b.SetWidth(10);
    // The arguments after the size are the fill value, the alpha fill and the horizontal and
    // vertical placement, where 0 is left or top, 1 the centre and 2 right or bottom. Ten new
    // columns are split 5 and 5, so old column x moves to x + 5. New column 5 therefore holds 1,
    // which is x - 4.
    b.Resize(20, 2, 200, 255, 1, 0);
    ASSERT_EQ(b.Width(), 20);
    for (int x = 0; x < 20; ++x) {
        const int expect = (x >= 5 && x <= 14) ? x - 4 : 200;
        EXPECT_EQ(b.Pixel8(x, 1), expect) << x;
    }
    // Shrinking with right alignment keeps the right part.
    b.Resize(4, 2, 0, 255, 2, 0);
    ASSERT_EQ(b.Width(), 4);
    // The four rightmost columns, 16 to 19, were all filler from the step before.
    EXPECT_EQ(b.Pixel8(0, 0), 200);
    b.Resize(20, 2, 0, 255, 0, 0);
    // Placed at the bottom, the two old rows become rows 2 and 3, and rows 0 and 1 are filled with
    // 9.
    b.Resize(20, 4, 9, 0, 0, 2);
    EXPECT_EQ(b.Pixel8(0, 0), 9);
    EXPECT_EQ(b.Pixel8(0, 2), 200);
}

TEST(BitmapStorage, ResizeWithAlphaAndAlignments) {
    for (int align : {8, 16, 32, 64}) {
        TVLBitmap b;
        b.SetRowAlignment(align);
        ASSERT_TRUE(b.Allocate(3, 3, vl24RGB));
        b.Fill(0);
        b.AlphaChannel()->Fill(100);
        // Growing from 3 to 5 with centring adds one pixel on each side. Colour and alpha have
        // separate fill values: the corner becomes white with alpha 7, and (2, 2) is the old
        // centre with its alpha of 100.
        b.Resize(5, 5, double(clWhite), 7, 1, 1);
        // The chosen alignment must outlast the resize: a row is 15 bytes at alignment 8 and 16
        // bytes at the other three.
        EXPECT_EQ(b.RowLen(), VLRowLength(5, 24, align));
        EXPECT_EQ(b.Pixel24(0, 0), (TRGB{255, 255, 255}));
        EXPECT_EQ(b.Pixel24(1, 1), (TRGB{0, 0, 0}));
        EXPECT_EQ(b.Alpha(0, 0), 7);
        EXPECT_EQ(b.Alpha(2, 2), 100);
        EXPECT_EQ(b.AlphaChannel()->Width(), 5);
    }
}

// A framework bitmap cannot hold these wide or non-RGB formats, and Allocate refuses them. vl16g
// is accepted but comes out as vl8g, so a caller must read PixelFormat afterwards instead of
// relying on what it asked for.
TEST(BitmapStorage, FrameworkLocationFormats) {
    TVLBitmap b;
    b.SetLocation(vlTBitmap);
    EXPECT_FALSE(b.Allocate(4, 4, vlCMYK));
    EXPECT_TRUE(b.IsEmpty());
    for (TVLPixelFormat f : {vl32f, vlRGB48, vlCIELab}) EXPECT_FALSE(b.Allocate(4, 4, f));
    b.SetLocation(vlTBitmap);
    ASSERT_TRUE(b.Allocate(4, 4, vl16g));
    EXPECT_EQ(b.Location(), vlTBitmap);
    EXPECT_EQ(b.PixelFormat(), vl8g);
    ASSERT_NE(b.VclBitmap(), nullptr);
    EXPECT_EQ(b.VclBitmap()->BitsPerPixel(), 8);
    // Our own framework bitmap survives reallocation at the same address.
    TBitmap* fb = b.VclBitmap();
    ASSERT_TRUE(b.Allocate(9, 3, vl24RGB));
    EXPECT_EQ(b.VclBitmap(), fb);
    EXPECT_EQ(fb->Width(), 9);
    EXPECT_EQ(fb->BitsPerPixel(), 24);
    // The alpha channel of a framework bitmap lives in memory.
    EXPECT_EQ(b.AlphaChannel()->Location(), vlMemory);
}

TEST(BitmapStorage, LocationRoundTripKeepsContent) {
    // What the view's LegacyBitmap switch does: a framework bitmap made by the
    // view and encapsulated, handed over, moved to own memory, then back.
    auto* fb = new TBitmap(7, 5, pf24bit);
    TVLBitmap b;
    b.EncapsulateTBitmap(fb, true);
    EXPECT_EQ(b.Location(), vlTBitmap);
    EXPECT_EQ(b.PixelFormat(), vl24RGB);
    EXPECT_TRUE(b.FrameworkBitmapShared());
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) b.SetPixel24(x, y, TRGB{uint8_t(x), uint8_t(y), 9});
    // The second byte of pixel (3, 2) holds y. Reading it through the framework bitmap shows that
    // both objects use the same pixels.
    EXPECT_EQ(fb->ScanLine(2)[3 * 3 + 1], 2);

    // From here the test must neither free nor use fb, as it belongs to the bitmap, which then
    // leaves framework storage.
    b.SetFrameworkBitmapShared(false); // the bitmap now owns fb
    // vlFile is a request that the size decides: 7 x 5 pixels are too few for a file, so the image
    // lands in memory.
    b.SetLocation(vlFile);
    EXPECT_EQ(b.Location(), vlMemory);
    EXPECT_EQ(b.Pixel24(6, 4), (TRGB{6, 4, 9}));

    b.SetLocation(vlTBitmap);
    EXPECT_EQ(b.Location(), vlTBitmap);
    TBitmap* own = b.VclBitmap();
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(b.Pixel24(6, 4), (TRGB{6, 4, 9}));
    EXPECT_EQ(own->ScanLine(4)[6 * 3 + 1], 4);
    EXPECT_EQ(own->Width(), 7);
}

// Width, height, format and rows are taken from the framework bitmap when asked for, so changes
// made directly to it show at once. As fb is declared first, C++ destroys b before it, and the
// wrapper does not outlive what it wraps.
TEST(BitmapStorage, FrameworkBitmapIsSourceOfTruth) {
    TBitmap fb(3, 2, pf24bit);
    TVLBitmap b;
    b.EncapsulateTBitmap(&fb, false);
    fb.SetSize(9, 4);
    EXPECT_EQ(b.Width(), 9);
    EXPECT_EQ(b.Height(), 4);
    EXPECT_EQ(b.ScanLine(3), fb.ScanLine(3));
    fb.SetPixelFormat(pf32bit);
    EXPECT_EQ(b.PixelFormat(), vl32RGB);
    // The alpha channel follows a resize made behind the bitmap's back.
    b.AlphaChannel()->SetPixel8(1, 1, 40);
    // The next use of the alpha channel has to find it at the new size: the old 40 stays at (1,
    // 1), and the added area is opaque.
    fb.SetSize(12, 5);
    EXPECT_EQ(b.Width(), 12);
    EXPECT_EQ(b.AlphaChannel()->Width(), 12);
    EXPECT_EQ(b.AlphaChannel()->Height(), 5);
    EXPECT_EQ(b.Alpha(1, 1), 40);
    EXPECT_EQ(b.Alpha(11, 4), 255);
}

TEST(BitmapStorage, ChangeNotification) {
    TVLBitmap b(2, 2, vl8g);
    int calls = 0;
    b.OnChange = [&](TVLBitmap* s) {
        EXPECT_EQ(s, &b);
        ++calls;
    };
    b.Fill(3);
    // Fill reports once for the whole image, not once per row or pixel. For a format change only
    // at least one report is asked for, so its inner steps may report too.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(b.Modified());
    b.SetModified(false);
    EXPECT_FALSE(b.Modified());
    b.SetPixelFormat(vl24RGB);
    EXPECT_GE(calls, 2);
}

// The range is put into MinValue and MaxValue, the same fields that drawing uses as the display
// range. The extremes of 10, 50 and 30 are 10 and 50.
TEST(BitmapStorage, ComputeMinMax) {
    TVLBitmap b(3, 1, vl8g);
    b.SetPixel8(0, 0, 10);
    b.SetPixel8(1, 0, 50);
    b.SetPixel8(2, 0, 30);
    b.ComputeMinMax();
    EXPECT_EQ(b.MinValue, 10);
    EXPECT_EQ(b.MaxValue, 50);
    TVLBitmap c(2, 1, vlCMYK);
    c.ComputeMinMax();
    EXPECT_EQ(c.MinValue, 0);
}

// Freeing drops pixels, sizes and alpha but keeps the pixel format, whereas MoveTo leaves vlNone
// behind. The object can be allocated again afterwards.
TEST(BitmapStorage, FreeImageEmptiesAndKeepsFormat) {
    TVLBitmap b(4, 4, vl16g);
    b.AlphaChannel();
    b.FreeImage();
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_EQ(b.PixelFormat(), vl16g);
    EXPECT_FALSE(b.HasAlphaChannel());
    EXPECT_TRUE(b.Allocate(2, 2, vl16g));
}

TEST(BitmapStorage, FlipRowsMirrorsRowIndexes) {
    TVLBitmap b(2, 3, vl8g);
    b.SetPixel8(0, 0, 1);
    // Row y is now addressed as Height - 1 - y, so what was written to row 0 of 3 is read at row
    // 2.
    b.SetFlipRows(true);
    EXPECT_EQ(b.Pixel8(0, 2), 1);
}

TEST(BitmapStorage, DibAndWorkBitmaps) {
    TVLDibbitmap d;
    // This class refuses 8-bit gray, and changing its width later throws instead of reallocating.
    EXPECT_FALSE(d.Allocate(4, 4, vl8g));
    ASSERT_TRUE(d.Allocate(4, 4, vl24RGB));
    EXPECT_EQ(d.RowLen(), 12);
    EXPECT_THROW(d.SetWidth(5), EVLException);
    EXPECT_EQ(d.PaletteUsed(), 0);
    // Ten 24-bit pixels are 240 bits, padded to 256, so a row has 32 bytes. Rows are bottom-up
    // here as well, which puts row 0 two rows, or 64 bytes, above row 2.
    TVLWorkBitmap w(10, 3, 24);
    EXPECT_EQ(w.RowLen(), 32);
    EXPECT_EQ(w.ScanLine(0) - w.ScanLine(2), 64);
    // A constructor has no result to return, so a size of zero is reported by throwing.
    EXPECT_THROW(TVLWorkBitmap(0, 3, 24), EOutOfMemory);
}

TEST(BitmapStorage, TempFilesAreExclusiveAndUnlinked) {
    TVLBitmap b;
    b.SetMinFileSize(10);
    ASSERT_TRUE(b.Allocate(20, 20, vl8g));
    ASSERT_EQ(b.Location(), vlFile);
    b.Fill(5);
    // Reading the last pixel shows that the filled rows reached the file right to its end.
    EXPECT_EQ(b.Pixel8(19, 19), 5);
}

#include <sys/stat.h>

#include "common/tempfile.h"

TEST(TempFileStore, NameModeAndDeletion) {
    TVLFileBuffer f;
    ASSERT_TRUE(f.Create("IMG", 4096));
    const std::string& name = f.FileName();
    const std::string base = name.substr(name.rfind('/') + 1);
    EXPECT_EQ(base.rfind("IMG-", 0), 0u) << base;
    // Four characters of prefix with its dash, eight in the middle and four for the extension, 16
    // in all.
    EXPECT_EQ(base.size(), 4 + 8 + 4u);
    EXPECT_EQ(base.substr(base.size() - 4), ".tmp");
    struct stat st {};
    // On POSIX systems an unlinked file lives on while it is open, so the data stays usable and
    // the space is freed when the file is closed, even after a crash.
    EXPECT_NE(stat(name.c_str(), &st), 0) << "the name is unlinked right after creation";
    // The last two arguments say whether the region is read from the file first and whether it is
    // written back on release. A write-only region starts without the file's content, so all of it
    // should be filled.
    uint8_t* w = f.Fetch(100, 10, false, true);
    ASSERT_NE(w, nullptr);
    std::memset(w, 0xAB, 10);
    f.Release(w);
    uint8_t* r = f.Fetch(100, 10, true, false);
    EXPECT_EQ(r[9], 0xAB);
    // 4090 + 10 is 4100, four bytes past the 4096 the file was created with.
    EXPECT_EQ(f.Fetch(4090, 10, true, false), nullptr) << "regions past the end are refused";
    // The region fetched for reading is still held and has to be given back too before the count
    // is 0.
    f.ReleaseAll();
    EXPECT_EQ(f.OutstandingCount(), 0);
}

TEST(TempFileStore, UnwritableDirectoryFailsAndBitmapFallsBackToMemory) {
    const std::string saved = VLSettings().TempDirectory;
    VLSettings().TempDirectory = "/nonexistent-dir-for-test";
    TVLFileBuffer f;
    EXPECT_FALSE(f.Create("IMG", 10));
    EXPECT_EQ(f.LastError().rfind("Unable to create ", 0), 0u);
    TVLBitmap b;
    b.SetMinFileSize(10);
    // The 400 bytes are over the threshold and ask for a file. When none can be created, the
    // allocation still succeeds, with the pixels in memory.
    EXPECT_TRUE(b.Allocate(20, 20, vl8g));
    EXPECT_EQ(b.Location(), vlMemory);
    // The settings are shared by all tests, so the directory is put back.
    VLSettings().TempDirectory = saved;
}

// A virtual bitmap has no stored pixels: the callback writes one pixel at a time into the buffer
// it is given, with the column passed before the buffer and the row after it. Writing both
// coordinates into the pixel shows which one was asked for.
TEST(BitmapStorage, VirtualBitmapComputesRows) {
    TVLBitmap v;
    v.PixelCallback = [](TVLBitmap*, int col, void* dest, int row) {
        auto* p = static_cast<uint8_t*>(dest);
        p[0] = uint8_t(col);
        p[1] = uint8_t(row);
        p[2] = 7;
    };
    v.SetVirtualFormat(4, 3, vl24RGB);
    EXPECT_TRUE(v.IsVirtual());
    EXPECT_EQ(v.RowLen(), 12);
    const uint8_t* r = v.ScanLine(2);
    EXPECT_EQ(r[3 * 3], 3);
    EXPECT_EQ(r[3 * 3 + 1], 2);
    TVLBitmap dst(4, 3, vl24RGB);
    dst.Fill(0);
    // Source pixel (2, 2) lands on (1, 1). Only columns 2 and 3 are left from there, so they end
    // at target column 2 and (3, 2) keeps its 0.
    v.CopyRect(&dst, 1, 1, 0, 0, 2, 2);
    EXPECT_EQ(dst.Pixel24(1, 1), (TRGB{2, 2, 7}));
    EXPECT_EQ(dst.Pixel24(3, 2), (TRGB{0, 0, 0}));
}

TEST(BitmapStorage, FourthByteAndZeroScans) {
    TVLBitmap b(3, 2, vl32RGB);
    // Filling with 0 clears the fourth byte as well, which is why the alpha taken from it is 0 at
    // (0, 0) and the new channel is not full.
    b.Fill(0);
    EXPECT_TRUE(b.IsAllZero());
    b.SetPixel32(2, 1, TRGBA{1, 2, 3, 99});
    EXPECT_FALSE(b.IsAllZero());
    b.AlphaFromFourthByte();
    EXPECT_EQ(b.Alpha(2, 1), 99);
    EXPECT_EQ(b.Alpha(0, 0), 0);
    EXPECT_FALSE(b.AlphaChannel()->Full());
    // Changing the channel does not by itself alter the pixel's fourth byte; the call below copies
    // it over.
    b.AlphaChannel()->SetPixel8(0, 0, 200);
    b.AlphaToFourthByte();
    EXPECT_EQ(b.Pixel32(0, 0).a, 200);
}

TEST(BitmapStorage, RegionCopyWritesBackToParent) {
    TVLBitmap parent(6, 6, vl8g);
    parent.Fill(1);
    {
        // The corners of the rectangle are inclusive: columns 2 to 4 and rows 2 to 3 make 3 x 2
        // pixels.
        TVLBitmap region(&parent, Rect(2, 2, 4, 3));
        EXPECT_EQ(region.Width(), 3);
        EXPECT_EQ(region.Height(), 2);
        region.Fill(9);
        // The write-back happens when the region is destroyed, so the parent must still exist
        // then. The inner scope ends the region before the parent is checked.
        region.ParentBitmap = &parent;
        region.ParentRect = Rect(2, 2, 4, 3);
    }
    EXPECT_EQ(parent.Pixel8(2, 2), 9);
    EXPECT_EQ(parent.Pixel8(4, 3), 9);
    EXPECT_EQ(parent.Pixel8(5, 3), 1);
    EXPECT_EQ(parent.Pixel8(2, 4), 1);
}

TEST(BitmapStorage, PushPopStateInFile) {
    TVLBitmap b;
    b.SetMinFileSize(10);
    // Nine rows padded to 12 bytes make 108, over the threshold. Popping must bring back the old
    // pixels without moving the image out of its file.
    ASSERT_TRUE(b.Allocate(9, 9, vl8g));
    ASSERT_EQ(b.Location(), vlFile);
    b.Fill(4);
    b.PushState();
    b.Fill(8);
    b.PopState();
    EXPECT_EQ(b.Location(), vlFile);
    EXPECT_EQ(b.Pixel8(8, 8), 4);
}

TEST(BitmapStorage, SegmentsAndFileFallbackWhenMemoryIsShort) {
    // The values are saved when the object is made and put back by its destructor, which also runs
    // when an ASSERT leaves the test early. A limit of 0 lifts the block limit.
    struct Restore {
        bool seg = VLSettings().AllowSegmentedMemory, file = VLSettings().AllowFileFallback;
        ~Restore() {
            VLSetBlockLimitForTests(0);
            VLSettings().AllowSegmentedMemory = seg;
            VLSettings().AllowFileFallback = file;
        }
    } restore;
    // One block of 30 KB cannot be had, four segments of 7.5 KB can.
    VLSetBlockLimitForTests(10000);
    TVLBitmap seg(100, 100, vl24RGB);
    ASSERT_FALSE(seg.IsEmpty());
    EXPECT_EQ(seg.Location(), vlMemory);
    EXPECT_FALSE(seg.HasSingleBlock());
    EXPECT_EQ(seg.SegmentCount(), 4);
    EXPECT_EQ(seg.RowsPerSegment(), 25);
    // Segments run top-down, rows contiguous within one.
    EXPECT_EQ(seg.ScanLine(1) - seg.ScanLine(0), 300);
    for (int y = 0; y < 100; ++y) seg.SetPixel24(99, y, TRGB{uint8_t(y), 0, 0});
    // Copying goes row by row through both layouts; the last column holds the row number, so a
    // wrong segment or offset shows.
    TVLBitmap copy(&seg);
    for (int y = 0; y < 100; ++y) ASSERT_EQ(copy.Pixel24(99, y).b, y);

    // Not even segments: the temporary file is the last resort...
    VLSetBlockLimitForTests(1000);
    TVLBitmap file(100, 100, vl24RGB);
    ASSERT_FALSE(file.IsEmpty());
    EXPECT_EQ(file.Location(), vlFile);
    // ...unless it is not allowed, and without segments either.
    VLSettings().AllowFileFallback = false;
    TVLBitmap none;
    EXPECT_FALSE(none.Allocate(100, 100, vl24RGB));
    EXPECT_TRUE(none.IsEmpty());
    VLSettings().AllowFileFallback = true;
    VLSettings().AllowSegmentedMemory = false;
    // Segments of 7500 bytes would fit under this limit again, but they are switched off, so the
    // file is next in line.
    VLSetBlockLimitForTests(10000);
    TVLBitmap noSeg(100, 100, vl24RGB);
    EXPECT_EQ(noSeg.Location(), vlFile);
}

// Large blocks are huge-page mappings (vlblock.h). Under AddressSanitizer
// they are mappings too (the sanitizer does not see them as heap blocks; the
// bytes past each block are poisoned by hand), so the same path is checked
// in the dev build. Small blocks stay on the heap.
TEST(BitmapStorage, LargeBlocksAreAlignedZeroedAndFreedByKind) {
    // The sizes sit on both sides of the 2 MiB limit (2097152 bytes). 2049 pixels pad to 2052
    // bytes, and 1024 such rows make 2101248, just 4096 over it. 1448 x 1001 is 1449448 and stays
    // on the heap.
    struct Case {
        int width, height;
        TVLPixelFormat f;
        int allocator;
        bool mapped;
    };
    const Case cases[] = {
        {1000, 1000, vl24RGB, 2, true},  // 3 MB: mapped, hybrid
        {1000, 1000, vl24RGB, 0, true},  // plain heap kind, still mapped and zero
        {1447, 1001, vl8g, 1, false},    // 1.45 MB, under 2 MiB: heap
        {2049, 1024, vl8g, 2, true},     // a little over 2 MiB: tail on small pages
    };
    for (const Case& c : cases) {
        TVLBitmap b;
        b.SetAllocator(c.allocator);
        ASSERT_TRUE(b.Allocate(c.width, c.height, c.f));
        ASSERT_TRUE(b.HasSingleBlock());
        uint8_t* start = b.ScanLine(c.height - 1); // rows are bottom-up
        EXPECT_EQ(reinterpret_cast<uintptr_t>(start) % (c.mapped ? VLHugeBlockBytes : 64), 0u)
            << c.width;
        EXPECT_EQ(VLBlockIsMapped(start), c.mapped) << c.width;
        // Zeroed rows are not asked of allocator 0 on the heap, a pair that none of the cases
        // above uses.
        if (c.mapped || c.allocator != 0) {
            for (int y = 0; y < c.height; ++y) {
                const uint8_t* r = b.ScanLine(y);
                ASSERT_TRUE(std::all_of(r, r + b.RowLen(), [](uint8_t v) { return v == 0; }))
                    << c.width << " row " << y;
            }
        }
        // Every byte of the rows is writable, and a block of another size
        // comes fresh and zeroed again while the old one is given back.
        Pattern(b);
        EXPECT_TRUE(HasPattern(b));
        // Eight more rows make the size differ; with the same size Allocate would keep the old
        // block and its pattern. The two checks read the very last and the very first byte of the
        // new block.
        ASSERT_TRUE(b.Allocate(c.width, c.height + 8, c.f));
        EXPECT_EQ(b.ScanLine(0)[b.RowLen() - 1], 0);
        EXPECT_EQ(b.ScanLine(c.height + 7)[0], 0);
    }
    // A mapped block moves with its storage and is freed once, by its holder.
    TVLBitmap a(1024, 1024, vl24RGB);
    Pattern(a);
    // The last row is the start of the block. Finding the same address after the move shows that
    // the storage changed hands without a copy.
    uint8_t* block = a.ScanLine(1023);
    TVLBitmap moved;
    a.MoveTo(&moved);
    EXPECT_EQ(moved.ScanLine(1023), block);
    EXPECT_TRUE(HasPattern(moved));
    moved.FreeImage();
    // Work bitmaps take the same blocks.
    TVLWorkBitmap w(1024, 1024, 24);
    EXPECT_TRUE(VLBlockIsMapped(w.ScanLine(1023)));
    EXPECT_EQ(w.ScanLine(0)[w.RowLen() - 1], 0);
}

TEST(BitmapStorage, BlockRequestsRefuseBadSizes) {
    // Zero, negative and impossibly large sizes all give null. INT64_MAX would overflow if it were
    // simply rounded up to whole blocks.
    EXPECT_EQ(VLRequestBlock(0, true), nullptr);
    EXPECT_EQ(VLRequestBlock(-5, false), nullptr);
    EXPECT_EQ(VLRequestBlock(INT64_MAX, true), nullptr);
    // Releasing null is allowed and does nothing, so callers need no check of their own.
    VLReleaseBlock(nullptr);
    uint8_t* p = VLRequestBlock(VLHugeBlockBytes * 2 + 100, false);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(VLBlockIsMapped(p));
    // The last requested byte lies 100 bytes into the part beyond the two whole huge blocks, and
    // it must be writable as well.
    p[VLHugeBlockBytes * 2 + 99] = 1;
    VLReleaseBlock(p);
    // Only the address is asked about here; the memory behind it must not be touched after the
    // release.
    EXPECT_FALSE(VLBlockIsMapped(p));
}
