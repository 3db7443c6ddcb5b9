// The raw bitmap stream "TVLBITMAPRAW": header, palette, rows, alpha rows.
//
// The reader trusts nothing it reads: every field is range-checked and every
// byte count is compared with what is left before anything is allocated. The
// image is read into a fresh bitmap and moved in only when all of it arrived,
// so a refused stream leaves the target exactly as it was.

#include <algorithm>
#include <cstring>

#include "bitmap/vlbitmap.h"
#include "common/vl_checked.h"
#include "platform/forms/streams.h"

namespace {

// A bitmap is serialised to, and restored from, either a memory area or a stream, with RawIO
// hiding which of the two is in use. SaveRawToStream and LoadRawFromStream go through the same
// field sequence, and RawStreamSize adds up the same fields, so a change to the format has to be
// made in all three. For memory, RawIO advances a private position and hands it to the caller's
// offset only in Commit, which runs on success; a stream moves its own position, and the loader
// rewinds it on failure.
constexpr char kMagic[12] = {'T', 'V', 'L', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};
// Rows of the alpha channel are stored at the default alignment, which is
// the one a loaded alpha channel gets.
constexpr int kAlphaAlignment = 32;

// A byte sink or source over either a caller's memory area or a stream.
class RawIO {
  public:
    // Without an offset pointer, memory access starts at 0 and Commit has nothing to report.
    RawIO(uint8_t* wbuf, const uint8_t* rbuf, int64_t* offset, int64_t size, TStream* stream)
        : wbuf_(wbuf), rbuf_(rbuf), offset_(offset), size_(size), stream_(stream) {
        pos_ = offset_ ? *offset_ : 0;
    }
    // For memory the starting offset must lie within 0..size_; the later bounds tests rely on
    // this, since size_ - pos_ must not be negative.
    bool Valid() const { return stream_ || ((wbuf_ || rbuf_) && pos_ >= 0 && pos_ <= size_); }
    int64_t Remaining() {
        if (!(wbuf_ || rbuf_)) return stream_->Remaining();
        return size_ - pos_;
    }
    bool Read(void* dst, int64_t n) {
        if (n < 0) return false;
        if (!(wbuf_ || rbuf_)) {
            return stream_->Read(dst, n) == n;
        }
        // Compared by subtraction, because pos_ + n could overflow for a large n.
        if (n > size_ - pos_) return false;
        std::memcpy(dst, rbuf_ + pos_, size_t(n));
        pos_ += n;
        return true;
    }
    bool Write(const void* src, int64_t n) {
        if (n < 0) return false;
        if (!(wbuf_ || rbuf_)) return stream_->Write(src, n) == n;
        if (n > size_ - pos_) return false;
        std::memcpy(wbuf_ + pos_, src, size_t(n));
        pos_ += n;
        return true;
    }
    // Builds the value from the low byte up, then copies its bits into T, so the same code serves
    // integers and doubles. The bytes 20 01 00 00 (hex) give 0x120 = 288.
    template <typename T>
    bool ReadLE(T& v) {
        uint8_t b[sizeof(T)];
        if (!Read(b, sizeof(T))) return false;
        uint64_t u = 0;
        for (size_t i = 0; i < sizeof(T); ++i) u |= uint64_t(b[i]) << (8 * i);
        std::memcpy(&v, &u, sizeof(T)); // little-endian host assumed by the pack
        return true;
    }
    template <typename T>
    bool WriteLE(T v) {
        uint64_t u = 0;
        std::memcpy(&u, &v, sizeof(T));
        uint8_t b[sizeof(T)];
        for (size_t i = 0; i < sizeof(T); ++i) b[i] = uint8_t(u >> (8 * i));
        return Write(b, sizeof(T));
    }
    // Makes the stream at least `n` bytes longer than the position.
    void PreSize(int64_t n) {
        // A memory area has a fixed size, so only streams are grown.
        if (wbuf_ || !stream_) return;
        const int64_t pos = stream_->Position();
        int64_t end;
        if (CheckedAdd(pos, n, end) && stream_->Size() < end) {
            stream_->SetSize(end);
            // The position is put back after resizing, so the next write continues where the last
            // one ended.
            stream_->SetPosition(pos);
        }
    }
    void Commit() {
        if (offset_) *offset_ = pos_;
    }

  private:
    uint8_t* wbuf_;
    const uint8_t* rbuf_;
    int64_t* offset_;
    int64_t size_;
    TStream* stream_;
    int64_t pos_ = 0;
};

} // namespace

// The fixed fields add up to 76 bytes, the last of them being the alpha flag. A 10x10 24-bit image
// with 32-byte rows and no palette takes 76 + 320 = 396 bytes; an alpha channel adds 12 * 10 bytes
// of rows and one byte for its full flag, making 517.
int64_t TVLBitmap::RawStreamSize() {
    int64_t size =
        12 + 4 + 4 + int64_t(paletteUsed_) * 3 + 4 + 4 + 1 + 1 + 4 + 8 + 8 + 16 + 1 + 4 + 4 + 1;
    int64_t rows = 0;
    if (!IsEmpty()) CheckedMul(RowLen(), Height(), rows);
    size += rows;
    if (alphaBitmap_ && !IsEmpty()) size += VLRowLength(Width(), 8, kAlphaAlignment) * Height() + 1;
    return size;
}

// A buffer takes precedence over a stream when both are given. Exceptions become a false result.
// On failure the caller's offset is unchanged, but bytes already written to the buffer or stream
// stay there.
bool TVLBitmap::SaveRawToStream(uint8_t* buffer, int64_t* offset, int64_t bufferSize,
                                TStream* stream, bool preSize) {
    if (!buffer && !stream) return false;
    RawIO io(buffer, nullptr, offset, bufferSize, buffer ? nullptr : stream);
    if (!io.Valid()) return false;
    try {
        const int w = IsEmpty() ? 0 : Width();
        const int h = IsEmpty() ? 0 : Height();
        const int64_t rowLen = IsEmpty() ? 0 : RowLen();
        bool ok =
            io.Write(kMagic, 12) && io.WriteLE<int32_t>(0) && io.WriteLE<int32_t>(paletteUsed_);
        if (ok && paletteUsed_ > 0) {
            // Exactly PaletteUsed entries, whatever the buffer holds.
            std::vector<uint8_t> pal(size_t(paletteUsed_) * 3, 0);
            // A palette buffer shorter than paletteUsed_ entries is padded with zeros, and a
            // longer one is cut, so the byte count matches the count written above.
            std::memcpy(pal.data(), palette_.data(), std::min(pal.size(), palette_.size()));
            ok = io.Write(pal.data(), int64_t(pal.size()));
        }
        ok = ok && io.WriteLE<int32_t>(w) && io.WriteLE<int32_t>(h) &&
             io.WriteLE<uint8_t>(uint8_t(PixelFormat())) && io.WriteLE<uint8_t>(full_ ? 1 : 0) &&
             io.WriteLE<int32_t>(paletteColors_) && io.WriteLE<double>(MinValue) &&
             io.WriteLE<double>(MaxValue);
        for (int i = 0; ok && i < 4; ++i) ok = io.WriteLE<int32_t>(channelOffset_[i]);
        ok = ok && io.WriteLE<uint8_t>(hasChannelOffset_ ? 1 : 0) &&
             io.WriteLE<int32_t>(Contrast) && io.WriteLE<int32_t>(rowAlignment_);
        if (!ok) return false;
        // Grows the stream once for all the rows instead of row by row.
        if (preSize) io.PreSize(rowLen * h);
        {
            TVLAccess saved = accessMode_;
            // Rows are only read here, so the access mode is narrowed for the loop and the
            // caller's mode is put back afterwards.
            accessMode_ = TVLAccess{vlaRead};
            for (int y = 0; ok && y < h; ++y) ok = io.Write(ScanLine(y), rowLen);
            accessMode_ = saved;
            if (location_ == vlFile) ReleaseAllRows();
        }
        // An empty image has no alpha rows to carry, so it says it has none.
        const bool withAlpha = alphaBitmap_ && h > 0;
        ok = ok && io.WriteLE<uint8_t>(withAlpha ? 1 : 0);
        if (ok && withAlpha) {
            TVLBitmap* a = alphaBitmap_.get();
            const int64_t alen = VLRowLength(w, 8, kAlphaAlignment);
            if (preSize) io.PreSize(alen * h);
            std::vector<uint8_t> row(size_t(std::max<int64_t>(alen, 0)), 0);
            const int ah = a->IsEmpty() ? 0 : a->Height();
            // The alpha channel may differ in size from the image: rows are cut or zero-padded to
            // alen, and rows it lacks are written as zeros, so the loader always finds h full
            // rows.
            const int64_t copy = std::min<int64_t>(alen, a->IsEmpty() ? 0 : a->RowLen());
            for (int y = 0; ok && y < h; ++y) {
                std::fill(row.begin(), row.end(), uint8_t(0));
                if (y < ah) std::memcpy(row.data(), a->ScanLine(y), size_t(copy));
                ok = io.Write(row.data(), alen);
            }
            ok = ok && io.WriteLE<uint8_t>(a->full_ ? 1 : 0);
        }
        if (ok) io.Commit();
        return ok;
    } catch (const std::exception&) {
        return false;
    }
}

bool TVLBitmap::LoadRawFromStream(const uint8_t* buffer, int64_t* offset, int64_t bufferSize,
                                  TStream* stream) {
    if (!buffer && !stream) return false;
    RawIO io(nullptr, buffer, offset, bufferSize, buffer ? nullptr : stream);
    if (!io.Valid()) return false;
    const int64_t startPos = (!buffer && stream) ? stream->Position() : 0;
    // Puts a stream back where it was before the first read. Memory needs no such step, since the
    // caller's offset is written only by Commit.
    auto fail = [&]() {
        if (!buffer && stream) stream->SetPosition(startPos);
        return false;
    };
    try {
        char magic[12];
        if (!io.Read(magic, 12) || std::memcmp(magic, kMagic, 12) != 0) return fail();
        int32_t version = 0, palCount = 0;
        if (!io.ReadLE(version) || version < 0) return fail();
        // The limit of 256 entries also keeps the read within pal, which holds 256 * 3 = 768
        // bytes.
        if (!io.ReadLE(palCount) || palCount < 0 || palCount > 256) return fail();
        uint8_t pal[768];
        if (palCount > 0 &&
            (io.Remaining() < int64_t(palCount) * 3 || !io.Read(pal, int64_t(palCount) * 3)))
            return fail();
        int32_t w = 0, h = 0, paletteColors = 0, contrast = 0, alignment = 0;
        uint8_t format = 0, full = 0, hasOffset = 0;
        double minV = 0, maxV = 0;
        int32_t offsets[4] = {0, 0, 0, 0};
        bool ok = io.ReadLE(w) && io.ReadLE(h) && io.ReadLE(format) && io.ReadLE(full) &&
                  io.ReadLE(paletteColors) && io.ReadLE(minV) && io.ReadLE(maxV);
        for (int i = 0; ok && i < 4; ++i) ok = io.ReadLE(offsets[i]);
        ok = ok && io.ReadLE(hasOffset) && io.ReadLE(contrast) && io.ReadLE(alignment);
        if (!ok) return fail();
        // The stored alignment determines the row length and is handed to the new bitmap, so only
        // these four values are accepted.
        if (alignment != 8 && alignment != 16 && alignment != 32 && alignment != 64) return fail();
        // Format 0 is accepted only in this branch; the test after it requires at least 1 for an
        // image with rows.
        if (w == 0 && h == 0 && format < VLPixelFormatCount) {
            // An empty image (a freed layer, say): no rows. Streams written
            // before empty images were read back may still say they carry an
            // alpha channel; it has no rows either, only its full flag.
            uint8_t hasAlpha = 0, afull = 0;
            if (!io.ReadLE(hasAlpha) || hasAlpha > 1) return fail();
            // The flag is read only to move past it, so that the committed position lies behind
            // the whole record.
            if (hasAlpha && !io.ReadLE(afull)) return fail();
            // The target is changed only after the last read, so a truncated record still leaves
            // it untouched.
            FreeImage();
            RemoveAlphaChannel(false);
            palette_.assign(size_t(palCount) * 3, 0);
            if (palCount > 0) std::memcpy(palette_.data(), pal, size_t(palCount) * 3);
            paletteUsed_ = palCount;
            paletteColors_ = paletteColors;
            MinValue = minV;
            MaxValue = maxV;
            for (int i = 0; i < 4; ++i) channelOffset_[i] = offsets[i];
            hasChannelOffset_ = hasOffset != 0;
            Contrast = contrast;
            full_ = false;
            io.Commit();
            modified_ = false;
            return true;
        }
        if (w <= 0 || h <= 0 || format < 1 || format >= VLPixelFormatCount) return fail();
        const auto f = static_cast<TVLPixelFormat>(format);
        const int64_t rowLen = VLRowLength(w, VLBitsPerPixel(f), alignment);
        int64_t bytes = 0;
        // Checks the row data against what is left before allocating, so a header that claims a
        // huge image in a short stream is refused without requesting the memory.
        if (rowLen <= 0 || !CheckedImageBytes(rowLen, h, bytes) || bytes > io.Remaining())
            return fail();

        // Formats a framework bitmap cannot hold are refused up front, so a
        // bitmap in framework location is never emptied by a load.
        if (location_ == vlTBitmap && (f == vl32f || f == vlCMYK || f == vlRGB48 || f == vlCIELab))
            return fail();

        TVLBitmap fresh;
        fresh.minFileSize_ = minFileSize_;
        // A target in framework location is loaded through a file-located bitmap first and
        // receives the pixels by Assign at the end.
        fresh.location_ = location_ == vlTBitmap ? vlFile : location_;
        fresh.allocator_ = allocator_;
        fresh.isAlphaChannel_ = isAlphaChannel_;
        // Must come before Allocate: the rows are read as rowLen bytes each, so the bitmap has to
        // use the same alignment as the stream.
        fresh.SetRowAlignment(alignment);
        if (!fresh.Allocate(w, h, f)) return fail();
        fresh.paletteColors_ = paletteColors;
        fresh.MinValue = minV;
        fresh.MaxValue = maxV;
        for (int i = 0; i < 4; ++i) fresh.channelOffset_[i] = offsets[i];
        fresh.hasChannelOffset_ = hasOffset != 0;
        fresh.Contrast = contrast;
        // An 8-bit palette image always gets 256 entries, so every possible pixel value has one;
        // paletteUsed_ still records the stored count.
        fresh.palette_.assign(size_t(std::max(palCount, f == vl8p ? 256 : 0)) * 3, 0);
        if (palCount > 0) std::memcpy(fresh.palette_.data(), pal, size_t(palCount) * 3);
        fresh.paletteUsed_ = palCount;
        {
            fresh.accessMode_ = TVLAccess{vlaWrite};
            for (int y = 0; ok && y < h; ++y) ok = io.Read(fresh.ScanLine(y), rowLen);
            fresh.accessMode_ = vlaReadWrite;
            if (fresh.location_ == vlFile) fresh.ReleaseAllRows();
        }
        uint8_t hasAlpha = 0;
        if (!ok || !io.ReadLE(hasAlpha) || hasAlpha > 1) return fail();
        if (hasAlpha && !isAlphaChannel_) {
            const int64_t alen = VLRowLength(w, 8, kAlphaAlignment);
            int64_t abytes = 0;
            if (!CheckedImageBytes(alen, h, abytes) || abytes > io.Remaining()) return fail();
            TVLBitmap* a = fresh.AlphaChannel();
            // Each alpha row is filled with alen bytes, so a channel with another row length
            // cannot take the data.
            if (!a || a->IsEmpty() || a->RowLen() != alen) return fail();
            a->accessMode_ = TVLAccess{vlaWrite};
            for (int y = 0; ok && y < h; ++y) ok = io.Read(a->ScanLine(y), alen);
            a->accessMode_ = vlaReadWrite;
            if (a->location_ == vlFile) a->ReleaseAllRows();
            uint8_t afull = 0;
            if (!ok || !io.ReadLE(afull)) return fail();
            a->full_ = afull != 0;
        } else if (hasAlpha) {
            return fail(); // an alpha channel cannot carry an alpha channel
        }
        fresh.full_ = full != 0;

        // Everything arrived: the fresh image replaces the current one.
        if (location_ == vlTBitmap) {
            // A framework bitmap holds no 16-bit gray: keep the high bytes.
            if (f == vl16g) fresh.SetPixelFormat(vl8g);
            Assign(&fresh);
            // Takes over the loaded alpha channel when the target has none after Assign.
            if (!alphaBitmap_ && fresh.alphaBitmap_) alphaBitmap_ = std::move(fresh.alphaBitmap_);
            full_ = fresh.full_;
            paletteColors_ = fresh.paletteColors_;
            paletteUsed_ = fresh.paletteUsed_;
        } else {
            // The change handler and the colour profile belong to the target, not to the stream,
            // so they are set aside during the move and put back.
            auto onChange = std::move(OnChange);
            auto profile = std::move(imageProfile_);
            fresh.MoveTo(this);
            OnChange = std::move(onChange);
            imageProfile_ = std::move(profile);
            // These values are read from fresh after the move, so MoveTo must leave them in place
            // there.
            MinValue = fresh.MinValue;
            MaxValue = fresh.MaxValue;
            for (int i = 0; i < 4; ++i) channelOffset_[i] = fresh.channelOffset_[i];
            hasChannelOffset_ = fresh.hasChannelOffset_;
            Contrast = fresh.Contrast;
        }
        io.Commit();
        // The content now matches the stream it came from, so it does not count as modified.
        modified_ = false;
        return true;
    } catch (const std::exception&) {
        return fail();
    }
}
