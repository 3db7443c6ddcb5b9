// TVLBitmap storage: allocation in the three locations, row addressing,
// copies of whole bitmaps, moving storage, the alpha channel and resizing.

#include "bitmap/vlbitmap.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/vlblock.h"
#include "bitmap/vlmask.h"
#include "common/settings.h"
#include "common/tempfile.h"
#include "common/vl_checked.h"
#include "common/vl_math.h"
#include "platform/forms/graphics.h"

namespace {

// Bits per pixel, channels and bytes per channel of each format, by value.
constexpr TVLPixelFormatInfo kFormats[VLPixelFormatCount] = {
    {0, 0, 0, "vlNone"},   {1, 1, 0, "vl1g"},      {8, 1, 1, "vl8p"},     {8, 1, 1, "vl8g"},
    {16, 1, 2, "vl16g"},   {24, 3, 1, "vl24RGB"},  {32, 1, 4, "vl32f"},   {32, 4, 1, "vlCMYK"},
    {48, 3, 2, "vlRGB48"}, {24, 3, 1, "vlCIELab"}, {32, 4, 1, "vl32RGB"},
};

// Requests at or above this size skip the heap and come zero-filled.
constexpr int64_t kHybridThreshold = 1048576;
// Segments smaller than this are not worth trying once more than four are needed.
constexpr int64_t kMinSegmentBytes = 10485760;
// The single block is over-allocated by this much so its start can be
// aligned to 64 bytes and kernels may read a little past the last row.
constexpr int64_t kBlockSlack = 128;

// The single memory block and the segments come from here. Kind 0 is the
// heap (malloc), kind 1 zero-filled memory, kind 2 (hybrid) the heap below
// kHybridThreshold and zero-filled above. Blocks of 2 MiB and more are
// huge-page mappings whatever the kind (always zero-filled, see vlblock.h);
// every block is released with VLReleaseBlock.
int64_t gBlockLimit = 0;

// Returns null for a size of zero or less and for one above the test limit, so the caller can move
// on to its next fallback. In the hybrid kind a refused heap request is not final: it drops to the
// zero-filled request below.
uint8_t* RequestBlock(int64_t size, int allocator) {
    if (size <= 0 || static_cast<uint64_t>(size) > SIZE_MAX) return nullptr;
    if (gBlockLimit > 0 && size > gBlockLimit) return nullptr;
    switch (allocator) {
    case 0:
        return VLRequestBlock(size, false);
    case 1:
        return VLRequestBlock(size, true);
    default:
        if (size < kHybridThreshold) {
            if (auto* p = VLRequestBlock(size, false)) return p;
        }
        return VLRequestBlock(size, true);
    }
}

// Rounds up to the next multiple of 64: 0x1009 becomes 0x1040, and an aligned address stays put.
// The start moves by at most 63 bytes, so of the 128 slack bytes at least 65 remain behind the
// last row.
uint8_t* Align64(uint8_t* p) {
    auto v = reinterpret_cast<uintptr_t>(p);
    return reinterpret_cast<uint8_t*>((v + 63) & ~uintptr_t(63));
}

// vl8p and vl8g share pf8bit, so the framework bitmap itself does not record which of the two it
// holds; SyncWithFramework tells them apart by the palette. vl16g also maps to 8 bits, because
// AllocateFramework turns it into vl8g.
TPixelFormat FrameworkFormatFor(TVLPixelFormat f) {
    switch (f) {
    case vl1g:
        return pf1bit;
    case vl8p:
    case vl8g:
    case vl16g:
        return pf8bit;
    case vl32RGB:
        return pf32bit;
    default:
        return pf24bit;
    }
}

// The palette that marks an 8-bit framework bitmap as gray. AllocateFramework installs it and
// IsGrayRamp recognises it, so the two must agree entry for entry, or a vl8g image would come back
// from SyncWithFramework as vl8p.
std::vector<TRGBQuad> GrayRampQuads() {
    std::vector<TRGBQuad> q(256);
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        q[size_t(i)] = TRGBQuad{v, v, v, 0};
    }
    return q;
}

// Needs exactly 256 entries with blue, green and red equal to the index; the reserved byte is not
// looked at. A palette image that happens to carry this ramp therefore also counts as gray.
bool IsGrayRamp(const std::vector<TRGBQuad>& q) {
    if (q.size() != 256) return false;
    for (int i = 0; i < 256; ++i) {
        const TRGBQuad& e = q[size_t(i)];
        if (e.rgbBlue != i || e.rgbGreen != i || e.rgbRed != i) return false;
    }
    return true;
}

// Restores a bitmap's access mode when a copy ends, also on an exception.
struct AccessGuard {
    // The guard holds a plain pointer, so the bitmap has to outlive it.
    TVLBitmap* bmp;
    TVLAccess saved;
    AccessGuard(TVLBitmap* b, TVLAccess mode) : bmp(b), saved(b->AccessMode()) {
        b->SetAccessMode(mode);
    }
    ~AccessGuard() { bmp->SetAccessMode(saved); }
};

} // namespace

// Zero or a negative value lifts the limit. It is compared with the padded request: with a limit
// of 1000 an image of 900 bytes is refused as a single block, since 900 + 128 = 1028. A spare
// block that is reused never reaches this check.
void VLSetBlockLimitForTests(int64_t bytes) {
    gBlockLimit = bytes;
}

// An index outside the table yields the vlNone entry, whose zero bits per pixel lead to a row
// length of 0 and so to an empty bitmap.
const TVLPixelFormatInfo& VLPixelFormatInfo(int pixelFormat) {
    if (pixelFormat < 0 || pixelFormat >= VLPixelFormatCount) return kFormats[0];
    return kFormats[pixelFormat];
}

const char* VLPixelFormatName(TVLPixelFormat f) {
    return VLPixelFormatInfo(f).Name;
}

// Bytes from one row to the next, padding included: 10 pixels of 24 bits take 30 bytes, and 32
// with an alignment of 32 bits. 0 means there is nothing to store and -1 that the length
// overflowed, so callers test for a result above zero. An alignment of 8 gives the pixel bytes
// without padding.
int64_t VLRowLength(int64_t width, int bitsPerPixel, int alignBits) {
    if (bitsPerPixel == 0 || width == 0) return 0;
    int64_t out = 0;
    if (!CheckedRowBytes(width, bitsPerPixel, alignBits, out)) return -1;
    return out;
}

// ColorToRGB first resolves symbolic colours such as clWindow. The result is built blue first,
// because TRGB has the byte order of a 24-bit pixel in memory.
TRGB VLTColorToRGB(TColor c) {
    const TColor rgb = ColorToRGB(c);
    return TRGB{uint8_t(GetBValue(rgb)), uint8_t(GetGValue(rgb)), uint8_t(GetRValue(rgb))};
}

// totalram counts units of mem_unit bytes, hence the product. 0 stands for unknown: the
// constructor then takes a fixed threshold and AllocateFramework skips its size check.
int64_t VLPhysicalMemory() {
    struct sysinfo info {};
    if (sysinfo(&info) != 0) return 0;
    return static_cast<int64_t>(info.totalram) * static_cast<int64_t>(info.mem_unit);
}

// ---------------------------------------------------------------------------
// Construction and destruction
// ---------------------------------------------------------------------------

TVLBitmap::TVLBitmap()
    : fileBuffer_(std::make_unique<TVLFileBuffer>()), imageProfile_(std::make_unique<TVLICC>()),
      displayProfile_(std::make_unique<TVLICC>()) {
    // A setting of -1 means not configured. The threshold then follows the machine: with 8.8 GB of
    // memory it is about 8 GB, and CreateStorage puts larger images in a file.
    const int64_t global = VLSettings().GlobalMinFileSize;
    if (global != -1) {
        minFileSize_ = global;
    } else {
        const int64_t total = VLPhysicalMemory();
        minFileSize_ = total > 0 ? Trunc64(double(total) / 1.1) : 33554432;
    }
    displayProfile_->SetDefault();
}

// A constructor cannot report a refused allocation, so the caller checks IsEmpty() afterwards. The
// flag is cleared at the end because Allocate goes through Changed(), and a new bitmap should not
// count as modified.
TVLBitmap::TVLBitmap(int width, int height, TVLPixelFormat f) : TVLBitmap() {
    Allocate(width, height, f);
    modified_ = false;
}

TVLBitmap::TVLBitmap(TVLBitmap* source) : TVLBitmap() {
    Assign(source);
    modified_ = false;
}

// Right and Bottom belong to the rectangle: (2, 3, 5, 9) gives 4 by 7 pixels. An empty or null
// source, or a refused allocation, leaves the new bitmap empty. The palette is copied after
// Allocate, which resets it to black.
TVLBitmap::TVLBitmap(TVLBitmap* source, const TRect& r) : TVLBitmap() {
    if (source && !source->IsEmpty()) {
        const int w = r.Right - r.Left + 1;
        const int h = r.Bottom - r.Top + 1;
        if (Allocate(w, h, source->PixelFormat())) {
            source->CopyPaletteTo(this);
            source->CopyRect(this, r.Left, r.Top, 0, 0, w, h);
            // AlphaChannel() creates the new bitmap's channel here, opaque and already of the
            // cut-out size; the copy then replaces its values with the source's.
            if (source->HasAlphaChannel() && AlphaChannel())
                source->alphaBitmap_->CopyRect(alphaBitmap_.get(), r.Left, r.Top, 0, 0, w, h);
        }
    }
    modified_ = false;
}

TVLBitmap::TVLBitmap(TBitmap* source, const TRect& r) : TVLBitmap() {
    if (source && !source->Empty()) {
        const int w = r.Right - r.Left + 1;
        const int h = r.Bottom - r.Top + 1;
        const int bits = source->BitsPerPixel();
        // A 32-bit source ends as vl24RGB, so its fourth byte is not carried over. Depths from 2
        // to 8 bits become vl8p.
        const TVLPixelFormat f = bits == 1 ? vl1g : bits <= 8 ? vl8p : vl24RGB;
        TVLBitmap temp;
        if (bits == 1 || bits == 24) {
            // Read in place: the framework bitmap is only looked at.
            temp.EncapsulateTBitmap(source, false);
        } else {
            // Palette images (whatever their palette) and 32-bit pixels are
            // read into memory first; the caller's bitmap is never changed.
            temp.AssignTBitmap(source);
            // Needed for 32-bit sources, which AssignTBitmap reads as vl32RGB, because CopyRect
            // below is meant to work between two bitmaps of the same format.
            if (temp.PixelFormat() != f) temp.SetPixelFormat(f);
        }
        if (!temp.IsEmpty() && Allocate(w, h, f)) {
            temp.CopyPaletteTo(this);
            temp.CopyRect(this, r.Left, r.Top, 0, 0, w, h);
        }
    }
    modified_ = false;
}

// A region copy writes its pixels and its alpha values back to the bitmap it was cut from, so that
// parent must still exist at this point. The write-back reads this bitmap's rows and therefore
// comes before the storage is released.
TVLBitmap::~TVLBitmap() {
    // Canvases may still flush into the bitmap: they go first.
    RegionCanvas.reset();
    vlCanvas_.reset();
    if (ParentBitmap && !IsEmpty()) {
        WriteBackToParent();
        if (alphaBitmap_ && ParentBitmap->HasAlphaChannel())
            alphaBitmap_->CopyRect(ParentBitmap->AlphaChannel(), 0, 0, ParentRect.Left,
                                   ParentRect.Top, Width(), Height());
    }
    FreeStorage(true);
    // FreeStorage parks the memory block as a spare instead of releasing it, so without this call
    // the block would leak.
    ReleaseSpareBlock();
}

// A region copy goes back to the bitmap it was taken from. In the parent's own
// format it is copied as it is. Otherwise (the copy was converted to 24 bits
// for drawing) only the pixels that differ from the parent's, seen the same
// way, are converted back and written: what was not drawn on keeps its exact
// value (16-bit samples, the fourth byte, palette indexes), and what was
// drawn takes the parent's format (a palette parent its nearest entry).
void TVLBitmap::WriteBackToParent() {
    TVLBitmap* parent = ParentBitmap;
    const int w = Width(), h = Height();
    const int px = ParentRect.Left, py = ParentRect.Top;
    if (parent->IsEmpty()) return;
    const TVLPixelFormat pf = parent->PixelFormat();
    if (PixelFormat() == pf || PixelFormat() != vl24RGB) {
        CopyRect(parent, 0, 0, px, py, w, h);
        return;
    }
    // The parent's region goes through the same conversion to 24 bits as the copy did, so a pixel
    // nobody drew on compares equal below. The -1 is there because the rectangle includes its
    // right and bottom edges.
    TVLBitmap seen(parent, TRect(px, py, px + w - 1, py + h - 1));
    if (seen.IsEmpty()) return;
    seen.SetPixelFormat(vl24RGB);
    // The drawn copy in the parent's format.
    TVLBitmap back;
    if (pf == vl8p) {
        if (!back.Allocate(w, h, vl8p)) return;
        parent->CopyPaletteTo(&back);
        const int n = std::clamp(parent->PaletteUsed(), 0, 256);
        std::vector<TRGB> pal(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) pal[size_t(i)] = VLIntToRGB(parent->PaletteColor(i));
        // Keys have 24 bits, so this start value matches none of them and the first pixel is
        // looked up. After that the last answer is reused, which spares the palette search in runs
        // of one colour, also from one row to the next.
        uint32_t lastKey = UINT32_MAX;
        uint8_t lastIndex = 0;
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = ScanLine(y);
            uint8_t* d = back.ScanLine(y);
            for (int x = 0; x < w; ++x, s += 3) {
                const uint32_t key = uint32_t(s[2]) << 16 | uint32_t(s[1]) << 8 | s[0];
                if (key != lastKey) {
                    int best = 0, bestDist = INT32_MAX;
                    // Nearest entry by squared distance, stopping at an exact match; on a tie the
                    // lower index wins. For a pixel (10, 10, 10), black is at distance 300 and
                    // (16, 16, 16) at 108, so the latter is taken. With no palette entries the
                    // index stays 0.
                    for (int i = 0; i < n && bestDist > 0; ++i) {
                        const TRGB& e = pal[size_t(i)];
                        const int db = e.b - s[0], dg = e.g - s[1], dr = e.r - s[2];
                        const int dist = db * db + dg * dg + dr * dr;
                        if (dist < bestDist) {
                            bestDist = dist;
                            best = i;
                        }
                    }
                    lastKey = key;
                    lastIndex = uint8_t(best);
                }
                d[x] = lastIndex;
            }
        }
    } else {
        back.Assign(this);
        back.RemoveAlphaChannel(false);
        // Set after Assign, which has just copied this bitmap's own value, so that the conversion
        // follows the parent's rule.
        back.BWConversion = parent->BWConversion;
        back.SetPixelFormat(pf);
        // If the conversion did not take place the parent is left as it was, rather than receiving
        // rows in a foreign layout.
        if (back.PixelFormat() != pf) return;
    }
    // Runs of changed pixels, row by row.
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = ScanLine(y);
        const std::vector<uint8_t> drawn(row, row + int64_t(w) * 3);
        const uint8_t* o = seen.ScanLine(y);
        int x = 0;
        while (x < w) {
            while (x < w && std::memcmp(&drawn[size_t(x) * 3], o + x * 3, 3) == 0) ++x;
            const int start = x;
            while (x < w && std::memcmp(&drawn[size_t(x) * 3], o + x * 3, 3) != 0) ++x;
            // The first inner loop skips equal pixels and the second extends the run of changed
            // ones. If pixels 3 to 5 were drawn on, start is 3 and x is 6, and three pixels go to
            // column px + 3 of the parent. An unchanged tail ends with x equal to start and copies
            // nothing.
            if (x > start) back.CopyRect(parent, start, y, px + start, py + y, x - start, 1);
        }
    }
}

std::unique_ptr<TVLBitmap> TVLBitmap::Create() {
    return std::make_unique<TVLBitmap>();
}

// ---------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------

bool TVLBitmap::IsVirtual() {
    // Either source of rows makes the bitmap virtual: it then holds no pixels of its own, just a
    // buffer for one row. When both are set, row access asks the Provider.
    return Provider != nullptr || static_cast<bool>(PixelCallback);
}

void TVLBitmap::ReleaseSpareBlock() {
    VLReleaseBlock(spareRaw_);
    spareRaw_ = nullptr;
    spareSize_ = 0;
}

// Releases the pixels wherever they lie but leaves width, height and format as they are; the
// caller must set those or allocate again. freeAlpha also drops the alpha channel, and
// keepFramework spares the bitmap's own TBitmap so that its address survives a reallocation.
void TVLBitmap::FreeStorage(bool freeAlpha, bool keepFramework) {
    if (fileBuffer_) {
        fileBuffer_->Close();
    }
    // These pointers led into the file buffer that was just closed, so they must not be used or
    // released again.
    currentRowView_ = nullptr;
    extraRowViews_.clear();
    extraRowIndexes_.clear();
    // Memory marked as shared belongs to someone else: it is neither parked nor released, and the
    // bitmap just forgets its pointers below.
    if (rawMemory_ && !memoryShared_) {
        // Keep the block: an allocation of the same size takes it back
        // without touching fresh pages (Allocate of an unchanged size is free).
        ReleaseSpareBlock();
        spareRaw_ = rawMemory_;
        spareSize_ = rawSize_;
    }
    rawMemory_ = nullptr;
    alignedMemory_ = nullptr;
    rawSize_ = 0;
    memoryShared_ = false;
    for (uint8_t* s : segments_) VLReleaseBlock(s);
    segments_.clear();
    rowsPerSegment_ = 0;
    if (frameworkBitmap_ && !frameworkBitmapShared_ && !keepFramework) {
        delete frameworkBitmap_;
        frameworkBitmap_ = nullptr;
    }
    // A shared framework bitmap is not deleted, and its pointer stays set; the owner remains
    // responsible for it.
    if (!frameworkBitmapShared_ && !keepFramework) frameworkBitmap_ = nullptr;
    frameworkRows_.clear();
    if (freeAlpha) alphaBitmap_.reset();
}

// Has to run after each change of format, width or row alignment, since the row addresses are
// computed from rowLen_. An overflow leaves -1 there and vlNone leaves 0.
void TVLBitmap::ComputeRowLen() {
    const TVLPixelFormatInfo& info = VLPixelFormatInfo(pixelFormat_);
    bitCount_ = info.BitsPerPixel;
    channelCount_ = info.Channels;
    rowLen_ = VLRowLength(width_, bitCount_, rowAlignment_);
}

// The spare block is taken back only if its padded size matches exactly: 1000 bytes of pixels ask
// for 1128. A reused block still holds old pixels, so the memory must not be assumed to be zero.
// rawMemory_ is the pointer to release, alignedMemory_ the one to compute rows from.
bool TVLBitmap::AllocateMemory(int64_t size) {
    int64_t total;
    if (!CheckedAdd(size, kBlockSlack, total)) return false;
    uint8_t* block = nullptr;
    if (spareRaw_ && spareSize_ == total) {
        block = spareRaw_;
        spareRaw_ = nullptr;
        spareSize_ = 0;
    } else {
        // A spare of another size goes first, so that old and new block are not held at the same
        // time.
        ReleaseSpareBlock();
        block = RequestBlock(total, allocator_);
    }
    if (!block) return false;
    rawMemory_ = block;
    rawSize_ = total;
    alignedMemory_ = Align64(block);
    return true;
}

// Splits the rows over several equal blocks when one large block cannot be had, and doubles the
// number of blocks after each failure. It gives up on overflow, when the pieces become too small,
// or once there are at least as many pieces as rows.
bool TVLBitmap::AllocateSegments() {
    ReleaseSpareBlock();
    const int64_t h = height_;
    for (int64_t count = 4;; count *= 2) {
        // Rounded up, and the number of blocks then follows from it. For 10 rows and a count of 4
        // this gives 3 rows per block and n = 4 blocks; the last holds one row but is still
        // allocated at full size.
        const int64_t rows = (h + count - 1) / count;
        int64_t bytes;
        if (!CheckedMul(rows, rowLen_, bytes)) return false;
        // The first attempt with four blocks is made whatever their size; the minimum applies from
        // eight blocks on.
        if (bytes < kMinSegmentBytes && count > 4) return false;
        std::vector<uint8_t*> segs;
        bool ok = true;
        const int64_t n = (h + rows - 1) / rows;
        for (int64_t i = 0; i < n; ++i) {
            uint8_t* p = RequestBlock(bytes, 1);
            if (!p) {
                ok = false;
                break;
            }
            segs.push_back(p);
        }
        if (ok) {
            segments_ = std::move(segs);
            rowsPerSegment_ = static_cast<int>(rows);
            return true;
        }
        // A partly successful round is undone completely before the next one, so its blocks do not
        // take memory away from the smaller requests.
        for (uint8_t* p : segs) VLReleaseBlock(p);
        if (count >= h) return false;
    }
}

bool TVLBitmap::AllocateFile(int64_t size) {
    if (!fileBuffer_) fileBuffer_ = std::make_unique<TVLFileBuffer>();
    return fileBuffer_->Create("IMG", size);
}

// Builds storage for the width, height, format and location already set in the fields. The
// location is a wish: size limits and failed requests may change location_. On false the caller
// has to reset the size itself, as Allocate and Assign do.
bool TVLBitmap::CreateStorage() {
    if (width_ <= 0 || height_ <= 0 || pixelFormat_ == vlNone) return false;
    vlCanvas_.reset();
    // 256 entries of three bytes, all black. Any palette to be kept must therefore be copied after
    // the storage is created, not before.
    if (pixelFormat_ == vl8p) {
        palette_.assign(768, 0);
        paletteUsed_ = 256;
    }
    ComputeRowLen();
    if (rowLen_ <= 0) return false;
    // A virtual bitmap needs no more than a buffer for one row, so neither a location nor the
    // total size matters.
    if (IsVirtual()) {
        virtualRowBuffer_.assign(static_cast<size_t>(rowLen_), 0);
        return true;
    }
    int64_t size;
    if (!CheckedMul(rowLen_, height_, size)) return false;

    // The size decides in both directions: a file image at or below minFileSize_ is kept in memory
    // and a memory image above it goes to a file. vlTBitmap is not redirected.
    if (location_ == vlFile && size <= minFileSize_)
        location_ = vlMemory;
    else if (location_ == vlMemory && size > minFileSize_)
        location_ = vlFile;

    if (location_ == vlFile && !AllocateFile(size)) location_ = vlMemory;

    if (location_ == vlMemory) {
        if (!AllocateMemory(size)) {
            const TVLVelloraGlobalSettings& s = VLSettings();
            // The order of retreat is one block, then segments, then a file, the last two only
            // where the settings allow them. Segments leave location_ at vlMemory; ScanLine
            // recognises them by segments_ not being empty.
            if (!(s.AllowSegmentedMemory && AllocateSegments())) {
                if (!s.AllowFileFallback) return false;
                location_ = vlFile;
                if (!AllocateFile(size)) return false;
            }
        }
    } else if (location_ == vlTBitmap) {
        if (!AllocateFramework()) return false;
    }
    full_ = false;
    return true;
}

// Creates or resizes the TBitmap behind the image and returns false instead of throwing. An
// existing one, shared or not, is resized in place and keeps its address.
bool TVLBitmap::AllocateFramework() {
    // Framework bitmaps keep their rows on 4-byte boundaries whatever the
    // source of an Assign used; a wider alignment would make RowLen claim
    // more bytes than a framework row holds.
    rowAlignment_ = 32;
    ComputeRowLen();
    const int64_t phys = VLPhysicalMemory();
    int64_t size = 0;
    if (!CheckedMul(rowLen_, height_, size)) return false;
    if (phys > 0 && phys < size) return false;
    try {
        switch (pixelFormat_) {
        case vl32f:
        case vlCMYK:
        case vlRGB48:
        case vlCIELab:
            // Caught at the end of this same try block, so a format the framework cannot hold
            // reaches the caller as a plain false.
            throw EVLException(std::string(VLPixelFormatName(pixelFormat_)) +
                               " pixel format not allowed when Location=vlTBitmap Please set "
                               "TVelloraView.LegacyBitmap=false.");
        default:
            break;
        }
        if (pixelFormat_ == vl16g) {
            // Framework bitmaps have no 16-bit gray: keep the high bytes.
            pixelFormat_ = vl8g;
            ComputeRowLen();
        }
        if (!frameworkBitmapShared_ || !frameworkBitmap_) {
            if (!frameworkBitmap_) frameworkBitmap_ = new TBitmap();
        }
        // Shrunk to one pixel first, so that the change of format does not have to deal with the
        // old picture.
        frameworkBitmap_->SetSize(1, 1);
        frameworkBitmap_->SetPixelFormat(FrameworkFormatFor(pixelFormat_));
        frameworkBitmap_->SetSize(width_, height_);
        // Without the gray palette the next SyncWithFramework would take the image for vl8p.
        if (pixelFormat_ == vl8g) frameworkBitmap_->SetPalette(GrayRampQuads());
    } catch (const std::exception&) {
        return false;
    }
    RebuildFrameworkRows();
    return true;
}

// Caches one pointer per row. The pointers hold until the framework bitmap gets new storage, so
// each place that resizes or replaces it must call this again.
void TVLBitmap::RebuildFrameworkRows() {
    frameworkRows_.clear();
    if (!frameworkBitmap_ || frameworkBitmap_->Empty()) return;
    const int h = frameworkBitmap_->Height();
    frameworkRows_.resize(size_t(h));
    for (int r = 0; r < h; ++r) frameworkRows_[size_t(r)] = frameworkBitmap_->ScanLine(r);
}

// The alpha channel always has the image's size (drawing reads both with the
// image's bounds). When the image changed size under it, it keeps what it had
// and is opaque where the image grew.
void TVLBitmap::FitAlphaToImage() {
    if (!alphaBitmap_) return;
    const int w = width_, h = height_;
    TVLBitmap* a = alphaBitmap_.get();
    if (a->Width() == w && a->Height() == h && (a->IsEmpty() || a->PixelFormat() == vl8g)) return;
    if (w <= 0 || h <= 0) {
        alphaBitmap_.reset();
        return;
    }
    const int aw = a->Width(), ah = a->Height();
    // A channel that is empty or not vl8g has no values worth keeping and is replaced by an opaque
    // one.
    if (a->IsEmpty() || a->PixelFormat() != vl8g) {
        if (a->Allocate(w, h, vl8g)) a->Fill(255);
    } else {
        // Growing from 4 by 3 to 6 by 5 keeps the old values, then sets columns 4 and 5 and after
        // that rows 3 and 4 to 255. The new area holds no defined values before these fills.
        a->ResizeDimension(w, h);
        if (w > aw) a->FillRect(aw, 0, w - 1, h - 1, 255);
        if (h > ah) a->FillRect(0, ah, w - 1, h - 1, 255);
        a->SyncFull();
    }
    // If the resize failed the channel is dropped, since one of the wrong size would break the
    // rule that it matches the image.
    if (a->Width() != w || a->Height() != h) alphaBitmap_.reset();
}

// With location vlTBitmap the framework bitmap is the truth about size and format, because it can
// be changed from outside through VclBitmap() or Canvas(). This brings the cached fields and row
// pointers up to date and is called at the start of most accessors; for other locations it returns
// at once.
void TVLBitmap::SyncWithFramework() {
    if (location_ != vlTBitmap || !frameworkBitmap_ || IsVirtual()) return;
    TBitmap* fb = frameworkBitmap_;
    TVLPixelFormat f;
    switch (fb->BitsPerPixel()) {
    case 1:
        f = vl1g;
        break;
    case 8:
        // An alpha channel is gray by definition; any other 8-bit bitmap counts as gray only with
        // the exact gray ramp.
        f = (isAlphaChannel_ || IsGrayRamp(fb->Palette())) ? vl8g : vl8p;
        break;
    case 32:
        f = vl32RGB;
        break;
    default:
        f = vl24RGB;
        break;
    }
    const int w = fb->Width(), h = fb->Height();
    bool changed = w != width_ || h != height_ || f != pixelFormat_;
    if (changed) {
        width_ = w;
        height_ = h;
        pixelFormat_ = f;
        ComputeRowLen();
        // Someone resized the framework bitmap: the alpha channel follows.
        FitAlphaToImage();
    }
    // Catches storage that was replaced at unchanged size: the cached pointer of row 0 then
    // differs from the current one. Height is above zero here, as an empty bitmap was excluded
    // first.
    const bool moved = !fb->Empty() &&
                       (frameworkRows_.size() != size_t(h) || frameworkRows_[0] != fb->ScanLine(0));
    if (changed || moved) {
        RebuildFrameworkRows();
        if (f == vl8p) {
            const std::vector<TRGBQuad> q = fb->Palette();
            palette_.assign(768, 0);
            paletteUsed_ = 256;
            for (size_t i = 0; i < q.size() && i < 256; ++i) {
                palette_[i * 3] = q[i].rgbBlue;
                palette_[i * 3 + 1] = q[i].rgbGreen;
                palette_[i * 3 + 2] = q[i].rgbRed;
            }
        }
    }
}

// Gives the bitmap a new shape with undefined pixels and returns false, with the bitmap empty,
// when no storage could be had. Changed() is raised in both cases, but not when the early return
// finds nothing to do.
bool TVLBitmap::Allocate(int width, int height, TVLPixelFormat f) {
    SyncWithFramework();
    // The same shape keeps its storage, pixels and alpha channel. needsAllocation_ overrules this
    // after changes the shape does not show, such as a new row alignment.
    if (!needsAllocation_ && width == width_ && height == height_ && f == pixelFormat_ &&
        !IsEmpty())
        return true;
    // A framework bitmap of our own is reused, so its address (and its
    // canvas) stays the same across allocations.
    const bool keepFramework = location_ == vlTBitmap;
    // The alpha channel goes too, as it belonged to the old pixels; callers that want to keep it,
    // like ResizeDimension, set it aside first.
    FreeStorage(true, keepFramework);
    width_ = width;
    height_ = height;
    pixelFormat_ = f;
    const bool ok = CreateStorage();
    if (!ok) {
        width_ = 0;
        height_ = 0;
        rowLen_ = 0;
        FreeStorage(true, keepFramework);
        // The framework bitmap is the source of truth for the size: empty it.
        if (keepFramework && frameworkBitmap_) frameworkBitmap_->SetSize(0, 0);
        // A failed request keeps no idle block around.
        ReleaseSpareBlock();
    }
    needsAllocation_ = false;
    Changed();
    return ok;
}

// Setting the width to 0 already releases the storage through ResizeDimension. The pixel format
// stays, so the bitmap can be given a size again.
void TVLBitmap::FreeImage() {
    SetWidth(0);
    SetHeight(0);
}

// Judges by the shape and not by the storage pointers, which is why a virtual bitmap with a size
// is not empty.
bool TVLBitmap::IsEmpty() {
    SyncWithFramework();
    return width_ == 0 || height_ == 0 || rowLen_ == 0 || bitCount_ == 0;
}

// Values other than these four are ignored. The current rows keep their layout: the flag makes the
// next Allocate lay them out anew even if the size is the same.
void TVLBitmap::SetRowAlignment(int bits) {
    if (bits != 8 && bits != 16 && bits != 32 && bits != 64) return;
    if (bits == rowAlignment_) return;
    rowAlignment_ = bits;
    needsAllocation_ = true;
}

// ---------------------------------------------------------------------------
// Accessors
// ---------------------------------------------------------------------------

int TVLBitmap::BitCount() {
    // This accessor and the ones below sync first, so a framework bitmap resized from outside is
    // seen. Code that reads the fields directly relies on such a call having come before.
    SyncWithFramework();
    return bitCount_;
}
int TVLBitmap::Height() {
    SyncWithFramework();
    return height_;
}
int TVLBitmap::Width() {
    SyncWithFramework();
    return width_;
}
TVLPixelFormat TVLBitmap::PixelFormat() {
    SyncWithFramework();
    return pixelFormat_;
}
int64_t TVLBitmap::RowLen() {
    SyncWithFramework();
    return rowLen_;
}
int TVLBitmap::ChannelCount() {
    SyncWithFramework();
    return channelCount_;
}

uint8_t* TVLBitmap::PaletteBuffer() {
    return palette_.empty() ? nullptr : palette_.data();
}

// The palette is stored as blue, green, red, and the result is 0xRRGGBB: bytes 0x10, 0x20, 0x30
// give 0x302010. An index out of range returns 0, which cannot be told from black.
uint32_t TVLBitmap::PaletteColor(int index) {
    if (index < 0 || index >= paletteUsed_ || size_t(index) * 3 + 2 >= palette_.size()) return 0;
    const uint8_t* e = &palette_[size_t(index) * 3];
    return (uint32_t(e[2]) << 16) | (uint32_t(e[1]) << 8) | e[0];
}

void TVLBitmap::SetPaletteColor(int index, uint32_t color) {
    if (index < 0 || index >= paletteUsed_ || size_t(index) * 3 + 2 >= palette_.size()) return;
    uint8_t* e = &palette_[size_t(index) * 3];
    e[0] = uint8_t(color & 0xFF);
    e[1] = uint8_t((color >> 8) & 0xFF);
    e[2] = uint8_t((color >> 16) & 0xFF);
    if (location_ == vlTBitmap) PushPaletteToFramework();
}

int TVLBitmap::PaletteUsed() {
    return paletteUsed_;
}
int TVLBitmap::PaletteColors() {
    return paletteColors_;
}
void TVLBitmap::SetPaletteColors(int value) {
    paletteColors_ = value;
}

// The count is limited to 256. With a null pointer the entries are created but stay black.
void TVLBitmap::SetPaletteEntries(const uint8_t* bgr, int count) {
    count = std::clamp(count, 0, 256);
    paletteUsed_ = count;
    palette_.assign(size_t(std::max(count, 0)) * 3, 0);
    if (count > 0 && bgr) std::memcpy(palette_.data(), bgr, size_t(count) * 3);
}

// Does nothing for a destination that is not a TVLBitmap or is this bitmap itself. A destination
// backed by a framework bitmap has its colour table updated as well, or its canvas would go on
// using the old colours.
void TVLBitmap::CopyPaletteTo(TVLBaseBitmap* dest) {
    auto* d = dynamic_cast<TVLBitmap*>(dest);
    if (!d || d == this) return;
    d->palette_ = palette_;
    d->paletteUsed_ = paletteUsed_;
    d->paletteColors_ = paletteColors_;
    if (d->location_ == vlTBitmap) d->PushPaletteToFramework();
}

// Sends all 256 entries, black beyond paletteUsed_. The loop relies on palette_ holding three
// bytes for each used entry. If the framework refuses the palette, the bitmap's own copy stays
// valid.
void TVLBitmap::PushPaletteToFramework() {
    if (location_ != vlTBitmap || !frameworkBitmap_ || pixelFormat_ != vl8p) return;
    std::vector<TRGBQuad> q(256);
    for (int i = 0; i < paletteUsed_ && i < 256; ++i)
        q[size_t(i)] = TRGBQuad{palette_[size_t(i) * 3], palette_[size_t(i) * 3 + 1],
                                palette_[size_t(i) * 3 + 2], 0};
    try {
        frameworkBitmap_->SetPalette(q);
    } catch (const std::exception&) {
    }
}

// hasChannelOffset_ sums up the four values, so it is recomputed from all of them: setting one
// back to 0 must not clear the flag while another is still in use.
void TVLBitmap::SetChannelOffset(int index, int value) {
    if (index >= 0 && index < 4) channelOffset_[index] = value;
    hasChannelOffset_ = channelOffset_[0] != 0 || channelOffset_[1] != 0 ||
                        channelOffset_[2] != 0 || channelOffset_[3] != 0;
}

// Setting the flag also raises OnChange, even if it was already set; clearing it is silent.
void TVLBitmap::SetModified(bool v) {
    if (v)
        Changed();
    else
        modified_ = false;
}

void TVLBitmap::Changed() {
    modified_ = true;
    if (OnChange) OnChange(this);
}

// Made on first use and null if no factory is installed. CreateStorage discards it, so a caller
// must not hold on to the pointer across an allocation.
TVLCanvas* TVLBitmap::VLCanvas() {
    if (!vlCanvas_ && VLCanvasFactory) vlCanvas_ = VLCanvasFactory(*this);
    return vlCanvas_.get();
}

// Row access reads the plain Provider pointer; the owned one just keeps the object alive. Passing
// null removes the provider, and the bitmap is no longer virtual unless a PixelCallback is set.
void TVLBitmap::SetOwnedProvider(std::unique_ptr<TVLVirtualBitmapProvider> p) {
    ownedProvider_ = std::move(p);
    Provider = ownedProvider_.get();
}

// Declares the shape of a virtual bitmap without creating storage. Negative sizes become 0. The
// rows themselves come from the Provider or the PixelCallback, which is set separately.
void TVLBitmap::SetVirtualFormat(int width, int height, TVLPixelFormat f, int rowAlignment) {
    FreeStorage(true);
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    pixelFormat_ = f;
    rowAlignment_ = rowAlignment;
    ComputeRowLen();
    virtualRowBuffer_.assign(size_t(std::max<int64_t>(rowLen_, 0)), 0);
    needsAllocation_ = false;
}

// Holds at least one byte, so the pointer is not null even for an empty shape. There is one buffer
// per bitmap: the next virtual row overwrites the one before.
uint8_t* TVLBitmap::VirtualRowBuffer() {
    if (virtualRowBuffer_.size() < size_t(std::max<int64_t>(rowLen_, 1)))
        virtualRowBuffer_.assign(size_t(std::max<int64_t>(rowLen_, 1)), 0);
    return virtualRowBuffer_.data();
}

// ---------------------------------------------------------------------------
// Row access
// ---------------------------------------------------------------------------

uint8_t* TVLBitmap::ScanLine(int row) {
    // With flipped rows and a height of 10, row 0 is stored row 9. For memory and file storage the
    // row is not checked, so the caller must keep it between 0 and height - 1.
    if (flipRows_) row = height_ - 1 - row;
    if (IsVirtual()) {
        uint8_t* buf = VirtualRowBuffer();
        const int bytesPerPixel = bitCount_ / 8;
        if (Provider) {
            // The row is copied with its padding, so the provider must supply rowLen_ bytes. If it
            // returns null, the buffer keeps what it held.
            if (const uint8_t* src = Provider->GetRow(this, row, 0, width_))
                std::memcpy(buf, src, size_t(rowLen_));
        } else {
            for (int x = 0; x < width_; ++x)
                PixelCallback(this, x, buf + int64_t(x) * bytesPerPixel, row);
        }
        return buf;
    }
    switch (location_) {
    case vlTBitmap:
        // The framework bitmap may have been given new storage since the last row, which would
        // leave the cached row pointers dangling.
        SyncWithFramework();
        return (row >= 0 && size_t(row) < frameworkRows_.size()) ? frameworkRows_[size_t(row)]
                                                                 : nullptr;
    case vlFile:
        // A file bitmap has one current row: this call invalidates the pointer returned by the
        // previous one. Code that needs two rows at once uses ScanLineKeep. The access mode set on
        // the bitmap decides whether the view can be read, written or both.
        if (currentRowView_) fileBuffer_->Release(currentRowView_);
        currentRowView_ =
            fileBuffer_->Fetch(int64_t(row) * rowLen_, rowLen_, accessMode_.Contains(vlaRead),
                               accessMode_.Contains(vlaWrite));
        return currentRowView_;
    case vlMemory:
    default:
        // Segments hold the rows from the top down. With 3 rows per segment, row 7 is row 1 of
        // segment 2.
        if (!segments_.empty())
            return segments_[size_t(row / rowsPerSegment_)] +
                   int64_t(row % rowsPerSegment_) * rowLen_;
        if (!alignedMemory_) return nullptr;
        // The single block is stored bottom row first: with 4 rows of 32 bytes, row 0 starts at
        // byte 96 and row 3 at byte 0.
        return alignedMemory_ + int64_t(height_ - 1 - row) * rowLen_;
    }
}

// Like ScanLine, but for a file bitmap the row stays valid until ReleaseRow or ReleaseAllRows,
// whatever other rows are fetched. For a virtual bitmap it gives no such promise, since its rows
// share one buffer.
uint8_t* TVLBitmap::ScanLineKeep(int row) {
    if (location_ != vlFile || IsVirtual()) return ScanLine(row);
    if (flipRows_) row = height_ - 1 - row;
    // A row already held is returned again without a second fetch. Holds are not counted, so a
    // single ReleaseRow ends them.
    for (size_t i = 0; i < extraRowIndexes_.size(); ++i)
        if (extraRowIndexes_[i] == row) return extraRowViews_[i];
    uint8_t* p = fileBuffer_->Fetch(int64_t(row) * rowLen_, rowLen_, accessMode_.Contains(vlaRead),
                                    accessMode_.Contains(vlaWrite));
    if (p) {
        extraRowViews_.push_back(p);
        extraRowIndexes_.push_back(row);
    }
    return p;
}

// Takes the same row number that was given to ScanLineKeep and flips it the same way, as the list
// stores flipped numbers. A row that is not held is ignored, and so are bitmaps outside a file.
void TVLBitmap::ReleaseRow(int row) {
    if (location_ != vlFile) return;
    if (flipRows_) row = height_ - 1 - row;
    for (size_t i = 0; i < extraRowIndexes_.size(); ++i) {
        if (extraRowIndexes_[i] == row) {
            fileBuffer_->Release(extraRowViews_[i]);
            extraRowViews_.erase(extraRowViews_.begin() + std::ptrdiff_t(i));
            extraRowIndexes_.erase(extraRowIndexes_.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

// Ends the current row as well as the held ones, so each row pointer obtained before becomes
// invalid. The lists are emptied along with the views to avoid releasing them twice.
void TVLBitmap::ReleaseAllRows() {
    if (location_ != vlFile || !fileBuffer_) return;
    fileBuffer_->ReleaseAll();
    currentRowView_ = nullptr;
    extraRowViews_.clear();
    extraRowIndexes_.clear();
}

// Address of the pixel at row and col. count matters just for virtual bitmaps, where it says how
// many pixels to produce; with stored pixels the rest of the row follows anyway.
uint8_t* TVLBitmap::PixelAddress(int row, int col, int count) {
    if (IsVirtual()) {
        if (Provider)
            return Provider->GetRow(this, flipRows_ ? height_ - 1 - row : row, col, count);
        uint8_t* buf = VirtualRowBuffer();
        const int bpp = bitCount_ / 8;
        // Cut off at the right edge: with a width of 100, col 95 and count 10, five pixels are
        // produced. The buffer then starts with pixel col, not with pixel 0.
        const int n = std::clamp(count, 0, std::max(width_ - col, 0));
        for (int i = 0; i < n; ++i) PixelCallback(this, col + i, buf + int64_t(i) * bpp, row);
        return buf;
    }
    uint8_t* p = ScanLine(row);
    if (!p) return nullptr;
    return p + int64_t(col) * (bitCount_ / 8);
}

// ---------------------------------------------------------------------------
// Moving storage
// ---------------------------------------------------------------------------

void TVLBitmap::SwapStorage(TVLBitmap& o) {
    using std::swap;
    // What is listed here describes the pixels and where they live. Fields that are not listed
    // stay with their object, among them flipRows_, minFileSize_, the alpha marker, the saved
    // states and the spare block. A new field tied to the storage has to be added, or MoveTo would
    // separate it from its pixels.
    swap(fileBuffer_, o.fileBuffer_);
    swap(currentRowView_, o.currentRowView_);
    swap(palette_, o.palette_);
    swap(paletteUsed_, o.paletteUsed_);
    swap(paletteColors_, o.paletteColors_);
    swap(alphaBitmap_, o.alphaBitmap_);
    swap(rawMemory_, o.rawMemory_);
    swap(alignedMemory_, o.alignedMemory_);
    swap(rawSize_, o.rawSize_);
    swap(frameworkBitmap_, o.frameworkBitmap_);
    swap(frameworkRows_, o.frameworkRows_);
    swap(extraRowViews_, o.extraRowViews_);
    swap(extraRowIndexes_, o.extraRowIndexes_);
    swap(width_, o.width_);
    swap(height_, o.height_);
    swap(bitCount_, o.bitCount_);
    swap(channelCount_, o.channelCount_);
    swap(rowLen_, o.rowLen_);
    swap(pixelFormat_, o.pixelFormat_);
    swap(location_, o.location_);
    swap(full_, o.full_);
    swap(frameworkBitmapShared_, o.frameworkBitmapShared_);
    swap(memoryShared_, o.memoryShared_);
    swap(segments_, o.segments_);
    swap(rowsPerSegment_, o.rowsPerSegment_);
    swap(PixelCallback, o.PixelCallback);
    swap(Provider, o.Provider);
    swap(ownedProvider_, o.ownedProvider_);
    swap(virtualRowBuffer_, o.virtualRowBuffer_);
    swap(vlCanvas_, o.vlCanvas_);
    swap(OnChange, o.OnChange);
    swap(rowAlignment_, o.rowAlignment_);
    swap(allocator_, o.allocator_);
    swap(imageProfile_, o.imageProfile_);
}

// Hands the storage over without copying a pixel and leaves this bitmap empty with format vlNone.
// OnChange, the profile and the location travel along, so callers that go on using this bitmap
// save and restore what they need.
void TVLBitmap::MoveTo(TVLBitmap* dest) {
    if (!dest || dest == this) return;
    dest->FreeStorage(true);
    dest->ReleaseSpareBlock();
    // Give everything to dest, then take dest's leftovers back and drop them.
    SwapStorage(*dest);
    // After the swap this bitmap holds what dest had left, so it is dest's remains that are freed
    // here.
    FreeStorage(true);
    fileBuffer_ = std::make_unique<TVLFileBuffer>();
    palette_.clear();
    paletteUsed_ = 0;
    paletteColors_ = 256;
    width_ = height_ = bitCount_ = channelCount_ = 0;
    rowLen_ = 0;
    pixelFormat_ = vlNone;
    full_ = false;
    frameworkBitmapShared_ = false;
    frameworkBitmap_ = nullptr;
    PixelCallback = nullptr;
    Provider = nullptr;
    ownedProvider_.reset();
    virtualRowBuffer_.clear();
    vlCanvas_.reset();
    OnChange = nullptr;
    if (!imageProfile_) imageProfile_ = std::make_unique<TVLICC>();
    imageProfile_->SetDefault();
    needsAllocation_ = true;
    // The pixels that just arrived are valid, so an Allocate of the same shape must keep them; the
    // source on the other hand has to allocate afresh.
    dest->needsAllocation_ = false;
}

void TVLBitmap::PushState() {
    auto snapshot = std::make_unique<TVLBitmap>();
    // A copy keeps this bitmap's own storage, location and event in place;
    // the snapshot holds the same pixels.
    snapshot->location_ = location_ == vlTBitmap ? vlFile : location_;
    // Set before Assign, because CreateStorage compares the size with it: a snapshot meant for a
    // file but no larger than this stays in memory.
    snapshot->minFileSize_ = minFileSize_;
    snapshot->Assign(this);
    savedStates_.push_back(std::move(snapshot));
}

// Returns to the latest PushState and removes it from the stack; with an empty stack nothing
// happens.
void TVLBitmap::PopState() {
    if (savedStates_.empty()) return;
    std::unique_ptr<TVLBitmap> snapshot = std::move(savedStates_.back());
    savedStates_.pop_back();
    // Copied instead of moved, so the framework bitmap stays in use and pointers others hold to it
    // remain good.
    if (location_ == vlTBitmap) {
        Assign(snapshot.get());
        return;
    }
    // MoveTo replaces the event with the snapshot's, so the handler is set aside and put back
    // before Changed() reports the restored picture.
    auto onChange = std::move(OnChange);
    auto canvas = vlCanvas_;
    snapshot->MoveTo(this);
    OnChange = std::move(onChange);
    Changed();
}

// ---------------------------------------------------------------------------
// Copies of whole bitmaps
// ---------------------------------------------------------------------------

void TVLBitmap::CopyRowsFrom(TVLBitmap& src) {
    // Copies the rows and columns both bitmaps have in common, as raw bytes; both must already
    // have storage in the same format. The guards set reading for the source and writing for this
    // bitmap, which matters for the way file rows are fetched.
    AccessGuard srcMode(&src, TVLAccess{vlaRead});
    AccessGuard ownMode(this, TVLAccess{vlaWrite});
    const int h = std::min(Height(), src.Height());
    // Rows lie in the file at row * rowLen_, so equal row lengths and the same flip put each row
    // at the same offset on both sides.
    if (location_ == vlFile && src.location_ == vlFile && rowLen_ == src.rowLen_ &&
        flipRows_ == src.flipRows_) {
        // File to file: move the bytes in 1 MiB blocks without paging rows.
        ReleaseAllRows();
        src.ReleaseAllRows();
        std::vector<uint8_t> chunk(1048576);
        const int64_t total = int64_t(h) * rowLen_;
        for (int64_t off = 0; off < total; off += int64_t(chunk.size())) {
            const int64_t n = std::min<int64_t>(int64_t(chunk.size()), total - off);
            if (!src.fileBuffer_->ReadAt(off, chunk.data(), n)) break;
            fileBuffer_->WriteAt(off, chunk.data(), n);
        }
        return;
    }
    // The shorter row decides when the widths differ: from 300 to 240 bytes, 240 are copied and
    // the rest of the source row is cut off.
    const int64_t n = std::min(RowLen(), src.RowLen());
    // The heights must match too, because the block starts with the bottom row: with different
    // heights the same offset would mean a different row.
    if (!VLFastPathsDisabled() && alignedMemory_ && src.alignedMemory_ && rowLen_ == src.rowLen_ &&
        height_ == src.height_ && flipRows_ == src.flipRows_) {
        // Two single blocks of the same shape: the rows lie in the same order
        // at the same offsets, so one copy moves them all.
        std::memcpy(alignedMemory_, src.alignedMemory_, size_t(rowLen_ * height_));
        return;
    }
    for (int r = 0; r < h; ++r) {
        const uint8_t* s = src.ScanLine(r);
        uint8_t* d = ScanLine(r);
        if (s && d) std::memcpy(d, s, size_t(n));
    }
    if (location_ == vlFile) ReleaseAllRows();
    if (src.location_ == vlFile) src.ReleaseAllRows();
}

// Makes a full copy: pixels, alpha channel, palette, profile and display settings. This bitmap
// keeps its own location as far as the size rules allow. A source of another class, or the bitmap
// itself, is ignored.
void TVLBitmap::Assign(TVLBaseBitmap* source) {
    auto* src = dynamic_cast<TVLBitmap*>(source);
    if (!src || src == this) return;
    if (location_ == vlTBitmap && src->PixelFormat() == vl16g) {
        // The framework bitmap becomes 8-bit gray: copy the high bytes, not
        // the raw 16-bit rows.
        TVLBitmap gray(src);
        gray.SetPixelFormat(vl8g);
        Assign(&gray);
        return;
    }
    needsAllocation_ = true;
    // Read before the storage is created, since CreateStorage clears this bitmap's own flag, and
    // restored after the rows are copied.
    const bool srcFull = src->Full();
    if (location_ == vlTBitmap) {
        if (src->IsEmpty()) return;
        width_ = src->Width();
        height_ = src->Height();
        pixelFormat_ = src->PixelFormat();
        rowAlignment_ = src->rowAlignment_;
        flipRows_ = src->flipRows_;
        if (!AllocateFramework()) {
            width_ = height_ = 0;
            rowLen_ = 0;
            return;
        }
    } else {
        FreeStorage(true);
        width_ = src->Width();
        height_ = src->Height();
        pixelFormat_ = src->PixelFormat();
        rowAlignment_ = src->rowAlignment_;
        flipRows_ = src->flipRows_;
        if (!CreateStorage()) {
            width_ = height_ = 0;
            rowLen_ = 0;
        }
    }
    if (!IsEmpty()) CopyRowsFrom(*src);
    // The pixels are the source's, so what it knows about them holds here.
    full_ = srcFull;
    if (!isAlphaChannel_) {
        if (src->HasAlphaChannel()) {
            // The first call creates the channel with this image's size and location; Assign then
            // gives it the source's values. An alpha channel itself skips this, as it cannot have
            // one of its own.
            if (TVLBitmap* a = AlphaChannel()) a->Assign(src->alphaBitmap_.get());
        } else {
            RemoveAlphaChannel(false);
        }
    }
    // Has to follow the allocation, which leaves a vl8p palette black.
    src->CopyPaletteTo(this);
    BWConversion = src->BWConversion;
    MinValue = src->MinValue;
    MaxValue = src->MaxValue;
    for (int i = 0; i < 4; ++i) channelOffset_[i] = src->channelOffset_[i];
    hasChannelOffset_ = src->hasChannelOffset_;
    Contrast = src->Contrast;
    imageProfile_->Assign(*src->imageProfile_);
    if (Params && src->Params) Params->AssignFrom(*src->Params);
    Changed();
}

// Replaces the picture but keeps this bitmap's alpha channel and its own display settings, unlike
// Assign. An empty source changes nothing.
void TVLBitmap::AssignImage(TVLBaseBitmap* source) {
    auto* src = dynamic_cast<TVLBitmap*>(source);
    if (!src || src == this || src->IsEmpty()) return;
    needsAllocation_ = true;
    const bool srcFull = src->Full();
    if (location_ == vlTBitmap) {
        width_ = src->Width();
        height_ = src->Height();
        pixelFormat_ = src->PixelFormat();
        rowAlignment_ = src->rowAlignment_;
        flipRows_ = src->flipRows_;
        if (!AllocateFramework()) {
            width_ = height_ = 0;
            rowLen_ = 0;
            FitAlphaToImage();
            return;
        }
        full_ = false;
    } else {
        FreeStorage(false);
        width_ = src->Width();
        height_ = src->Height();
        pixelFormat_ = src->PixelFormat();
        rowAlignment_ = src->rowAlignment_;
        flipRows_ = src->flipRows_;
        if (!CreateStorage()) {
            width_ = height_ = 0;
            rowLen_ = 0;
        }
        full_ = srcFull;
    }
    if (!IsEmpty()) CopyRowsFrom(*src);
    src->CopyPaletteTo(this);
    imageProfile_->Assign(*src->imageProfile_);
    // The alpha channel is kept, not copied, so it takes the new size.
    FitAlphaToImage();
    Changed();
}

// ---------------------------------------------------------------------------
// Location
// ---------------------------------------------------------------------------

void TVLBitmap::SetLocation(TVLLocation value) {
    // Moves the pixels to another kind of storage by parking them in a temporary bitmap,
    // allocating at the new place and copying the rows. A virtual bitmap has no storage to move.
    if (IsVirtual() || value == location_) return;
    needsAllocation_ = true;
    if (IsEmpty()) {
        FreeStorage(true);
        location_ = value;
        if (value != vlTBitmap) frameworkBitmapShared_ = false;
        return;
    }
    const int w = Width(), h = Height();
    const TVLPixelFormat f = PixelFormat();
    const TVLLocation old = location_;
    const bool wasAlpha = isAlphaChannel_;
    // MoveTo takes the handler away with the storage. It is put back at the end, so the Allocate
    // in between does not raise the event for pixels that have not been copied yet.
    auto onChange = OnChange;

    TVLBitmap temp;
    MoveTo(&temp);
    location_ = value;
    // A shared framework bitmap stays with its owner; a new one is made here.
    const bool ok = Allocate(w, h, f);
    // For example, asking for vlFile with an image no larger than minFileSize_ makes CreateStorage
    // choose vlMemory again.
    if (!ok || location_ == old) {
        // The allocation rules kept (or could not leave) the old location:
        // the storage simply goes back, nothing is lost.
        temp.MoveTo(this);
        OnChange = onChange;
        needsAllocation_ = true;
        return;
    }
    CopyRowsFrom(temp);
    palette_ = temp.palette_;
    paletteUsed_ = temp.paletteUsed_;
    paletteColors_ = temp.paletteColors_;
    PushPaletteToFramework();
    full_ = temp.full_;
    alphaBitmap_ = std::move(temp.alphaBitmap_);
    isAlphaChannel_ = wasAlpha;
    imageProfile_ = std::move(temp.imageProfile_);
    if (!imageProfile_) imageProfile_ = std::make_unique<TVLICC>();
    OnChange = onChange;
    needsAllocation_ = true;
}

// ---------------------------------------------------------------------------
// Framework bitmap
// ---------------------------------------------------------------------------

void TVLBitmap::EncapsulateTBitmap(TBitmap* bitmap, bool freeOld) {
    // Adopts the caller's bitmap without copying: rows and drawing go straight to its pixels. It
    // is marked as shared, so it is not deleted here and must live as long as this bitmap uses it.
    if (!bitmap) return;
    if (freeOld) FreeStorage(true);
    TVLPixelFormat f = pixelFormat_;
    switch (bitmap->BitsPerPixel()) {
    case 1:
        f = vl1g;
        break;
    case 8:
        f = vl8p;
        break;
    case 24:
        f = vl24RGB;
        break;
    case 32:
        f = vl32RGB;
        break;
    default:
        break;
    }
    // The bitmap is already in use with the same shape, so canvas and row pointers stay. vl8p is
    // accepted for vl8g because the depth alone cannot tell the two apart.
    if (bitmap == frameworkBitmap_ && location_ == vlTBitmap && bitmap->Width() == width_ &&
        bitmap->Height() == height_ && (f == pixelFormat_ || (f == vl8p && pixelFormat_ == vl8g)))
        return;
    if (frameworkBitmap_ && frameworkBitmap_ != bitmap && !frameworkBitmapShared_)
        delete frameworkBitmap_;
    frameworkBitmap_ = bitmap;
    width_ = bitmap->Width();
    height_ = bitmap->Height();
    pixelFormat_ = f;
    if (f == vl8p) {
        const std::vector<TRGBQuad> q = bitmap->Palette();
        palette_.assign(768, 0);
        paletteUsed_ = 256;
        for (size_t i = 0; i < q.size() && i < 256; ++i) {
            palette_[i * 3] = q[i].rgbBlue;
            palette_[i * 3 + 1] = q[i].rgbGreen;
            palette_[i * 3 + 2] = q[i].rgbRed;
        }
    }
    rowAlignment_ = 32;
    ComputeRowLen();
    location_ = vlTBitmap;
    frameworkBitmapShared_ = true;
    vlCanvas_.reset();
    RebuildFrameworkRows();
    needsAllocation_ = false;
    // An alpha channel kept from the old storage follows the adopted size.
    FitAlphaToImage();
}

// Moves the image into a framework bitmap on first use, and it stays there afterwards. The pointer
// still belongs to this bitmap or to the owner of a shared one, so the caller does not delete it.
TBitmap* TVLBitmap::VclBitmap() {
    if (location_ != vlTBitmap) SetLocation(vlTBitmap);
    // An empty image has nothing to move, so SetLocation creates no framework bitmap; an empty one
    // is made here for the caller to size.
    if (location_ == vlTBitmap && !frameworkBitmap_) {
        frameworkBitmap_ = new TBitmap();
        frameworkBitmapShared_ = false;
    }
    SyncWithFramework();
    if (frameworkBitmap_ && !frameworkBitmap_->Empty()) {
        // Drawing coordinates follow row indexes: with FlipRows, canvas row y
        // lands on framework row Height - 1 - y.
        if (TGdiDC* dc = frameworkBitmap_->DC()) {
            if (flipRows_)
                dc->SetWorldTransform(
                    TXForm{1, 0, 0, -1, 0, double(frameworkBitmap_->Height() - 1)});
            else
                dc->ModifyWorldTransformIdentity();
        }
    }
    return frameworkBitmap_;
}

TCanvas* TVLBitmap::Canvas() {
    TBitmap* fb = VclBitmap();
    return fb ? fb->Canvas() : nullptr;
}

void TVLBitmap::AssignTBitmap(TBitmap* source) {
    if (!source || source == frameworkBitmap_) return;
    if (location_ == vlTBitmap) {
        const int bits = source->BitsPerPixel();
        if (bits != 1 && bits != 24 && bits != 32) source->SetPixelFormat(pf24bit);
        if (!frameworkBitmap_) {
            frameworkBitmap_ = new TBitmap();
            frameworkBitmapShared_ = false;
        }
        frameworkBitmap_->Assign(*source);
        full_ = false;
        SyncWithFramework();
        RebuildFrameworkRows();
        Changed();
        return;
    }
    const int w = source->Width(), h = source->Height();
    const int bits = source->BitsPerPixel();
    TVLPixelFormat f = vlNone;
    switch (bits) {
    case 1: {
        // A 1-bit source stays vl1g only if entry 0 is black and entry 1 white. With other colours
        // it becomes vl8p with two palette entries, so the colours are kept.
        const std::vector<TRGBQuad> q = source->Palette();
        const bool mono =
            q.size() >= 2 && q[0] == TRGBQuad{0, 0, 0, 0} && q[1] == TRGBQuad{255, 255, 255, 0};
        f = mono ? vl1g : vl8p;
        break;
    }
    case 4:
    case 8:
        f = vl8p;
        break;
    case 24:
        f = vl24RGB;
        break;
    case 32:
        f = vl32RGB;
        break;
    default:
        return;
    }
    if (!Allocate(w, h, f)) return;
    // Filled in after Allocate, which has just set the palette to black. Entries the source does
    // not supply stay black.
    if (f == vl8p) {
        const std::vector<TRGBQuad> q = source->Palette();
        const int n = bits == 1 ? 2 : bits == 4 ? 16 : 256;
        palette_.assign(768, 0);
        paletteUsed_ = n;
        for (int i = 0; i < n && size_t(i) < q.size(); ++i) {
            palette_[size_t(i) * 3] = q[size_t(i)].rgbBlue;
            palette_[size_t(i) * 3 + 1] = q[size_t(i)].rgbGreen;
            palette_[size_t(i) * 3 + 2] = q[size_t(i)].rgbRed;
        }
    }
    AccessGuard mode(this, TVLAccess{vlaWrite});
    for (int y = 0; y < h; ++y) {
        const uint8_t* s = source->ScanLine(y);
        uint8_t* d = ScanLine(y);
        if (bits == 4) {
            // Two pixels per byte, the high half first: 0x5A gives index 5 and then 10.
            for (int x = 0; x < w; ++x) d[x] = (x & 1) ? (s[x >> 1] & 0x0F) : (s[x >> 1] >> 4);
        } else if (bits == 1 && f == vl8p) {
            // Eight pixels per byte, the leftmost in the top bit: pixel 10 is bit 5 of byte 1. The
            // result, 0 or 1, is the palette index.
            for (int x = 0; x < w; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
        } else {
            // The two sides may pad their rows differently, so the shorter length limits the copy.
            std::memcpy(d, s, size_t(std::min<int64_t>(rowLen_, source->RowBytes())));
        }
    }
    if (location_ == vlFile) ReleaseAllRows();
    full_ = false;
    Changed();
}

// ---------------------------------------------------------------------------
// Alpha channel
// ---------------------------------------------------------------------------

TVLBitmap* TVLBitmap::AlphaChannel() {
    // Creates the channel on first request, opaque and of the image's size, so merely asking for
    // it adds one; HasAlphaChannel is the way to test. An alpha channel has none itself, which
    // also ends the recursion in Assign.
    if (isAlphaChannel_) return nullptr;
    if (!alphaBitmap_) {
        auto a = std::make_unique<TVLBitmap>();
        a->isAlphaChannel_ = true;
        a->location_ = location_ == vlTBitmap ? vlMemory : location_;
        a->minFileSize_ = minFileSize_;
        if (a->Allocate(Width(), Height(), vl8g)) a->Fill(255);
        a->modified_ = false;
        alphaBitmap_ = std::move(a);
    }
    return alphaBitmap_.get();
}

// With merge, the picture is blended onto the background colour before the channel goes, but only
// for vl24RGB; other formats just lose the channel. Without a channel nothing happens and
// Changed() is not raised.
void TVLBitmap::RemoveAlphaChannel(bool merge, TColor backgroundColor) {
    if (isAlphaChannel_ || !alphaBitmap_) return;
    if (merge && PixelFormat() == vl24RGB && !alphaBitmap_->IsEmpty()) {
        const TRGB bg = VLTColorToRGB(backgroundColor);
        const int w = std::min(Width(), alphaBitmap_->Width());
        const int h = std::min(Height(), alphaBitmap_->Height());
        for (int y = 0; y < h; ++y) {
            const uint8_t* a = alphaBitmap_->ScanLine(y);
            auto* p = reinterpret_cast<TRGB*>(ScanLine(y));
            for (int x = 0; x < w; ++x) {
                // b + (c - b) * a / 256, floored (an arithmetic shift).
                const int al = a[x] * 1024;
                // With background 100, pixel 200 and alpha 128: 100 * 131072 >> 18 is 50, giving
                // 150. A pixel of 50 gives -25 and so 75. Alpha 255 yields 199, since the divisor
                // is 256. The largest product, 255 * 261120, fits an int.
                p[x].b = uint8_t(bg.b + (((p[x].b - bg.b) * al) >> 18));
                p[x].g = uint8_t(bg.g + (((p[x].g - bg.g) * al) >> 18));
                p[x].r = uint8_t(bg.r + (((p[x].r - bg.r) * al) >> 18));
            }
        }
        if (location_ == vlFile) ReleaseAllRows();
    }
    alphaBitmap_.reset();
    Changed();
}

// Takes ownership; null removes the channel. The size is not checked here, so the caller supplies
// one that matches the image. The marker is set so that the new channel does not grow an alpha
// channel of its own.
void TVLBitmap::ReplaceAlphaChannel(std::unique_ptr<TVLBitmap> bitmap) {
    if (isAlphaChannel_) return;
    alphaBitmap_ = std::move(bitmap);
    if (alphaBitmap_) alphaBitmap_->isAlphaChannel_ = true;
}

// The image is left without a channel. The returned bitmap keeps its alpha marker and so still
// refuses to have a channel itself.
std::unique_ptr<TVLBitmap> TVLBitmap::DetachAlphaChannel() {
    return std::move(alphaBitmap_);
}

void TVLBitmap::SyncFull() {
    full_ = false;
    if (IsEmpty()) return;
    // Aligned to 8 bits to leave out the padding, which may hold anything: of a 32-byte row with
    // 10 pixels of 24 bits, 30 bytes are compared. The first byte other than 255 ends the scan
    // with full_ still false.
    const int64_t n = VLRowLength(width_, bitCount_, 8);
    AccessGuard mode(this, TVLAccess{vlaRead});
    for (int y = 0; y < height_; ++y) {
        const uint8_t* p = ScanLine(y);
        for (int64_t i = 0; i < n; ++i)
            if (p[i] != 255) return;
    }
    full_ = true;
}

// An empty bitmap counts as all zero. Padding is left out, as in SyncFull.
bool TVLBitmap::IsAllZero() {
    if (IsEmpty()) return true;
    const int64_t n = VLRowLength(width_, bitCount_, 8);
    AccessGuard mode(this, TVLAccess{vlaRead});
    for (int y = 0; y < height_; ++y) {
        const uint8_t* p = ScanLine(y);
        for (int64_t i = 0; i < n; ++i)
            if (p[i] != 0) return false;
    }
    return true;
}

// Copies the fourth byte of each vl32RGB pixel into the alpha channel, creating it if needed. The
// flag for a fully opaque channel is recomputed at the end, since the rows were written directly.
void TVLBitmap::AlphaFromFourthByte() {
    if (PixelFormat() != vl32RGB) return;
    TVLBitmap* a = AlphaChannel();
    if (!a || a->IsEmpty()) return;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* s = ScanLineKeep(y);
        uint8_t* d = a->ScanLine(y);
        for (int x = 0; x < width_; ++x) d[x] = s[x * 4 + 3];
        ReleaseRow(y);
    }
    if (a->location_ == vlFile) a->ReleaseAllRows();
    a->SyncFull();
}

// The way back from AlphaFromFourthByte; here a missing channel is not created and the fourth
// bytes stay as they are.
void TVLBitmap::AlphaToFourthByte() {
    if (PixelFormat() != vl32RGB || !alphaBitmap_) return;
    TVLBitmap* a = alphaBitmap_.get();
    for (int y = 0; y < height_; ++y) {
        const uint8_t* s = a->ScanLineKeep(y);
        uint8_t* d = ScanLine(y);
        for (int x = 0; x < width_; ++x) d[x * 4 + 3] = s[x];
        a->ReleaseRow(y);
    }
    if (location_ == vlFile) ReleaseAllRows();
}

// ---------------------------------------------------------------------------
// Size
// ---------------------------------------------------------------------------

void TVLBitmap::ResizeDimension(int newWidth, int newHeight) {
    // The channel takes the new size first, by this same method, so it matches the image on each
    // of the paths below.
    if (alphaBitmap_) alphaBitmap_->ResizeDimension(newWidth, newHeight);
    if (IsVirtual()) {
        width_ = newWidth;
        height_ = newHeight;
        ComputeRowLen();
        return;
    }
    if (location_ == vlTBitmap) {
        if (!frameworkBitmap_) {
            frameworkBitmap_ = new TBitmap();
            frameworkBitmapShared_ = false;
            try {
                frameworkBitmap_->SetPixelFormat(FrameworkFormatFor(pixelFormat_));
            } catch (const std::exception&) {
            }
        }
        // The framework bitmap carries out the resize itself; size and row pointers are then read
        // back from it rather than assumed.
        frameworkBitmap_->SetSize(std::max(newWidth, 0), std::max(newHeight, 0));
        width_ = frameworkBitmap_->Width();
        height_ = frameworkBitmap_->Height();
        ComputeRowLen();
        RebuildFrameworkRows();
        Changed();
        return;
    }
    if (newWidth <= 0 || newHeight <= 0) {
        // Nothing is left to keep: the storage and the alpha channel go, the
        // format stays.
        FreeStorage(true);
        width_ = std::max(newWidth, 0);
        height_ = std::max(newHeight, 0);
        rowLen_ = 0;
        needsAllocation_ = true;
        Changed();
        return;
    }
    // There are no pixels to carry over, so the size is just recorded. This lets a caller set
    // width and height one after the other on an empty bitmap.
    if (pixelFormat_ == vlNone || IsEmpty()) {
        width_ = newWidth;
        height_ = newHeight;
        return;
    }
    // Set aside because MoveTo would take the channel along and Allocate would free it; it already
    // has the new size.
    std::unique_ptr<TVLBitmap> alpha = std::move(alphaBitmap_);
    auto onChange = OnChange;
    TVLBitmap temp;
    MoveTo(&temp);
    OnChange = onChange;
    // MoveTo has left this bitmap with default settings, so what shapes the storage must be back
    // before Allocate runs.
    rowAlignment_ = temp.rowAlignment_;
    allocator_ = temp.allocator_;
    palette_ = temp.palette_;
    paletteUsed_ = temp.paletteUsed_;
    paletteColors_ = temp.paletteColors_;
    imageProfile_ = std::move(temp.imageProfile_);
    if (!imageProfile_) imageProfile_ = std::make_unique<TVLICC>();
    location_ = temp.location_;
    if (Allocate(newWidth, newHeight, temp.pixelFormat_)) {
        // Copied a second time because Allocate has just cleared the palette of a vl8p image.
        palette_ = temp.palette_;
        paletteUsed_ = temp.paletteUsed_;
        CopyRowsFrom(temp);
    }
    alphaBitmap_ = std::move(alpha);
    full_ = false;
}

void TVLBitmap::SetWidth(int value) {
    SyncWithFramework();
    if (value == width_) return;
    ResizeDimension(value, height_);
}

void TVLBitmap::SetHeight(int value) {
    SyncWithFramework();
    if (value == height_) return;
    ResizeDimension(width_, value);
}

// Moves a block through a temporary copy, so source and target may overlap. The source is filled
// before the block is written: moving four columns from 0 to 2 fills 0 to 3, then writes 2 to 5,
// and the fill remains in 0 and 1.
void TVLBitmap::MoveBlock(int srcX, int srcY, int w, int h, int dstX, int dstY, double fill) {
    if (w <= 0 || h <= 0 || (srcX == dstX && srcY == dstY)) return;
    TVLBitmap temp(w, h, PixelFormat());
    CopyRect(&temp, srcX, srcY, 0, 0, w, h);
    FillRect(srcX, srcY, srcX + w - 1, srcY + h - 1, fill);
    temp.CopyRect(this, 0, 0, dstX, dstY, w, h);
}

// Changes the size of the sheet, not the scale of the picture. Alignment 1 centres, 2 keeps the
// right or bottom side, and other values keep the left or top. Each direction is handled
// separately, so one may grow while the other shrinks.
void TVLBitmap::Resize(int newWidth, int newHeight, double backgroundValue, int alphaFillValue,
                       int horizontalAlign, int verticalAlign) {
    if (IsVirtual()) {
        width_ = newWidth;
        height_ = newHeight;
        ComputeRowLen();
        return;
    }
    const int oldW = Width(), oldH = Height();
    auto shift = [](int align, int delta) {
        return align == 1 ? delta / 2 : align == 2 ? delta : 0;
    };
    // Shrinking: bring the kept part to the top-left corner first.
    const int sx = newWidth < oldW ? shift(horizontalAlign, oldW - newWidth) : 0;
    // Going from 100 to 60 pixels, centred, the shift is 20: the block from 20 on moves to 0 and
    // the cut then keeps the old pixels 20 to 79. This must come first, as the resize always cuts
    // at the right and the bottom.
    const int sy = newHeight < oldH ? shift(verticalAlign, oldH - newHeight) : 0;
    if (sx != 0 || sy != 0) {
        MoveBlock(sx, sy, oldW - sx, oldH - sy, 0, 0, backgroundValue);
        if (alphaBitmap_)
            alphaBitmap_->MoveBlock(sx, sy, oldW - sx, oldH - sy, 0, 0, alphaFillValue);
    }
    SetWidth(newWidth);
    SetHeight(newHeight);
    if (IsEmpty()) return;
    const int keptW = std::min(oldW, newWidth), keptH = std::min(oldH, newHeight);
    // The new area is filled before the picture moves into it. Going from 60 to 100, centred,
    // pixels 60 to 99 are filled, then the 60 old ones move by 20 to 20 to 79 and MoveBlock fills
    // what they leave behind.
    auto grow = [&](TVLBitmap* b, double fill) {
        if (newWidth > oldW) b->FillRect(oldW, 0, newWidth - 1, newHeight - 1, fill);
        if (newHeight > oldH) b->FillRect(0, oldH, newWidth - 1, newHeight - 1, fill);
        const int dx = newWidth > oldW ? shift(horizontalAlign, newWidth - oldW) : 0;
        const int dy = newHeight > oldH ? shift(verticalAlign, newHeight - oldH) : 0;
        b->MoveBlock(0, 0, keptW, keptH, dx, dy, fill);
    };
    grow(this, backgroundValue);
    if (alphaBitmap_) {
        grow(alphaBitmap_.get(), alphaFillValue);
        alphaBitmap_->SyncFull();
    }
    Changed();
}

// ---------------------------------------------------------------------------
// Adjustments
// ---------------------------------------------------------------------------

void TVLBitmap::ComputeMinMax() {
    const TVLPixelFormat f = PixelFormat();
    // Other formats leave MinValue and MaxValue untouched. For the four handled here the range
    // starts reversed, so the first sample sets both ends; an image without rows keeps the
    // reversed range.
    if (f != vl8g && f != vl24RGB && f != vl16g && f != vl32f) return;
    if (f == vl8g || f == vl24RGB) {
        MinValue = 255;
        MaxValue = -255;
    } else if (f == vl16g) {
        MinValue = 65535;
        MaxValue = -65535;
    } else {
        MinValue = 100000000;
        MaxValue = -100000000;
    }
    AccessGuard mode(this, TVLAccess{vlaRead});
    const int w = width_;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* p = ScanLine(y);
        double lo = MinValue, hi = MaxValue;
        if (f == vl8g || f == vl24RGB) {
            // The three channels of a 24-bit image share one range, so its samples are scanned
            // like a gray row three times as wide.
            const int n = f == vl8g ? w : w * 3;
            int l = 255, h = -255;
            for (int i = 0; i < n; ++i) {
                l = std::min<int>(l, p[i]);
                h = std::max<int>(h, p[i]);
            }
            lo = std::min<double>(lo, l);
            hi = std::max<double>(hi, h);
        } else if (f == vl16g) {
            for (int i = 0; i < w; ++i) {
                uint16_t v;
                std::memcpy(&v, p + i * 2, 2);
                lo = std::min<double>(lo, v);
                hi = std::max<double>(hi, v);
            }
        } else {
            for (int i = 0; i < w; ++i) {
                float v;
                // Copied bytewise, as a row pointer of bytes need not be aligned for a float. A
                // NaN sample compares false on both sides and so leaves the range alone.
                std::memcpy(&v, p + i * 4, 4);
                lo = std::min<double>(lo, v);
                hi = std::max<double>(hi, v);
            }
        }
        MinValue = lo;
        MaxValue = hi;
    }
}
