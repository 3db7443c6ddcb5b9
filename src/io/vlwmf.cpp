// Windows metafiles through libwmf: the records are played by the library's
// gd device layer onto a true-colour surface, which the library writes out as
// a PNG in memory; that is read into the pack's bitmap.

#include "io/vlwmf.h"

#include <libwmf/api.h>
#include <libwmf/gd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bitmap/vlbitmap.h"
#include "common/vl_exception.h"
#include "io/vlpng.h"
#include "platform/forms/streams.h"

namespace {

uint32_t LeU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t LeU16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Everything the library allocates goes through here, so one metafile can
// never take more than this, whatever its records ask for. The limit covers
// the drawing surface (4 bytes a pixel) and the library's own tables.
constexpr size_t kMemoryLimit = size_t(VLWMFMaxPixels) * 4 + (size_t(64) << 20);

struct TAllocator {
    size_t used = 0;
};

// Each block carries its size in front, so free and realloc can account it.
constexpr size_t kHead = 16;

void* Alloc(void* context, size_t size) {
    auto* a = static_cast<TAllocator*>(context);
    if (size > kMemoryLimit - a->used || size > kMemoryLimit - kHead) return nullptr;
    auto* p = static_cast<uint8_t*>(std::malloc(size + kHead));
    if (!p) return nullptr;
    std::memcpy(p, &size, sizeof size);
    a->used += size;
    return p + kHead;
}

void Free(void* context, void* mem) {
    if (!mem) return;
    auto* a = static_cast<TAllocator*>(context);
    uint8_t* p = static_cast<uint8_t*>(mem) - kHead;
    size_t size;
    std::memcpy(&size, p, sizeof size);
    a->used -= size;
    std::free(p);
}

void* Realloc(void* context, void* mem, size_t size) {
    if (!mem) return Alloc(context, size);
    auto* a = static_cast<TAllocator*>(context);
    uint8_t* p = static_cast<uint8_t*>(mem) - kHead;
    size_t old;
    std::memcpy(&old, p, sizeof old);
    if (size > old && (size - old > kMemoryLimit - a->used || size > kMemoryLimit - kHead))
        return nullptr;
    auto* q = static_cast<uint8_t*>(std::realloc(p, size + kHead));
    if (!q) return nullptr;
    std::memcpy(q, &size, sizeof size);
    a->used = a->used - old + size;
    return q + kHead;
}

const char* Reason(wmf_error_t e) {
    switch (e) {
    case wmf_E_InsMem:
        return "the metafile needs more memory than a picture may take";
    case wmf_E_EOF:
        return "the metafile is cut short";
    case wmf_E_BadFormat:
    case wmf_E_BadFile:
        return "the metafile is damaged";
    default:
        return "the metafile cannot be played";
    }
}

// The library's session, destroyed on every way out.
class TSession {
  public:
    explicit TSession(TAllocator& alloc) {
        wmfAPI_Options options;
        std::memset(&options, 0, sizeof options);
        options.function = wmf_gd_function;
        options.context = &alloc;
        options.malloc = Alloc;
        options.realloc = Realloc;
        options.free = Free;
        const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_ALLOC | WMF_OPT_IGNORE_NONFATAL |
                                    WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        err_ = wmf_api_create(&api_, flags, &options);
        if (err_ != wmf_E_None) api_ = nullptr;
    }
    ~TSession() {
        if (!api_) return;
        if (open_) wmf_mem_close(api_);
        wmf_api_destroy(api_);
    }
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    wmfAPI* Api() const { return api_; }
    wmf_error_t Error() const { return api_ ? api_->err : err_; }
    bool Open(const uint8_t* data, size_t size) {
        // The library reads the buffer only; its interface is not const.
        err_ = wmf_mem_open(api_, const_cast<unsigned char*>(data), long(size));
        open_ = err_ == wmf_E_None;
        return open_;
    }

  private:
    wmfAPI* api_ = nullptr;
    wmf_error_t err_ = wmf_E_None;
    bool open_ = false;
};

// A FILE that writes into memory, for the library's file output.
class TMemoryFile {
  public:
    TMemoryFile() = default;
    ~TMemoryFile() {
        if (file_) std::fclose(file_);
        std::free(buffer_);
    }
    TMemoryFile(const TMemoryFile&) = delete;
    TMemoryFile& operator=(const TMemoryFile&) = delete;
    bool Open() {
        file_ = open_memstream(&buffer_, &size_);
        return file_ != nullptr;
    }
    FILE* File() const { return file_; }
    std::vector<uint8_t> Bytes() {
        if (!file_ || std::fflush(file_) != 0 || !buffer_) return {};
        return std::vector<uint8_t>(buffer_, buffer_ + size_);
    }

  private:
    FILE* file_ = nullptr;
    char* buffer_ = nullptr;
    size_t size_ = 0;
};

bool Fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

} // namespace

bool VLIsWMF(const uint8_t* data, size_t size) {
    if (!data) return false;
    if (size >= 4 && LeU32(data) == 0x9AC6CDD7u) return true;
    // A metafile header: type 1 (memory) or 2 (disk), 9 words, version 1 or 3.
    if (size < 18) return false;
    const uint16_t type = LeU16(data), words = LeU16(data + 2), version = LeU16(data + 4);
    return (type == 1 || type == 2) && words == 9 && (version == 0x0100 || version == 0x0300);
}

bool VLIsEMF(const uint8_t* data, size_t size) {
    return data && size >= 44 && LeU32(data) == 1 && std::memcmp(data + 40, " EMF", 4) == 0;
}

bool VLReadWMF(const uint8_t* data, size_t size, TVLBitmap& out, std::string* error) {
    if (VLIsEMF(data, size))
        return Fail(error, "enhanced metafiles (EMF) cannot be read; only Windows metafiles (WMF) "
                           "are supported");
    if (!VLIsWMF(data, size)) return Fail(error, "not a Windows metafile");
    if (size > size_t(INT32_MAX)) return Fail(error, "the metafile is too large");

    TAllocator alloc;
    TSession s(alloc);
    if (!s.Api()) return Fail(error, "the metafile library cannot start");
    if (!s.Open(data, size)) return Fail(error, Reason(s.Error()));
    wmfD_Rect bbox;
    std::memset(&bbox, 0, sizeof bbox);
    if (wmf_scan(s.Api(), 0, &bbox) != wmf_E_None) return Fail(error, Reason(s.Error()));
    unsigned int w = 0, h = 0;
    if (wmf_display_size(s.Api(), &w, &h, VLWMFDpi, VLWMFDpi) != wmf_E_None)
        return Fail(error, Reason(s.Error()));
    // The extent a metafile claims is checked before anything is drawn.
    if (w == 0 || h == 0) return Fail(error, "the metafile has no extent");
    if (w > unsigned(VLWMFMaxSide) || h > unsigned(VLWMFMaxSide) ||
        int64_t(w) * int64_t(h) > VLWMFMaxPixels)
        return Fail(error, "the metafile's picture (" + std::to_string(w) + " x " +
                               std::to_string(h) + ") is larger than a picture may be");
    if (!std::isfinite(bbox.TL.x) || !std::isfinite(bbox.TL.y) || !std::isfinite(bbox.BR.x) ||
        !std::isfinite(bbox.BR.y))
        return Fail(error, "the metafile is damaged");

    // The scan gives the extent of what is drawn; a placeable metafile names
    // its frame, which is the picture (what lies around the drawing stays
    // clear). The library's device units are points.
    if (LeU32(data) == 0x9AC6CDD7u && size >= 22) {
        const int16_t l = int16_t(LeU16(data + 6)), t = int16_t(LeU16(data + 8));
        const int16_t r = int16_t(LeU16(data + 10)), b = int16_t(LeU16(data + 12));
        const uint16_t inch = LeU16(data + 14);
        if (inch != 0 && r > l && b > t) {
            const double k = 72.0 / inch;
            bbox.TL.x = float(std::min(l, r) * k);
            bbox.TL.y = float(std::min(t, b) * k);
            bbox.BR.x = float(std::max(l, r) * k);
            bbox.BR.y = float(std::max(t, b) * k);
        }
    }
    // The surface is written out as a PNG into memory: the library then
    // frees its drawing surface itself, which it does not when the surface
    // is handed out.
    wmf_gd_t* dd = WMF_GD_GetData(s.Api());
    TMemoryFile png;
    if (!png.Open()) return Fail(error, "not enough memory for the picture");
    dd->type = wmf_gd_png;
    dd->flags = (dd->flags & ~(unsigned long)WMF_GD_OUTPUT_MEMORY) | WMF_GD_OUTPUT_FILE;
    dd->file = png.File();
    dd->bbox = bbox;
    dd->width = w;
    dd->height = h;
    const wmf_error_t played = wmf_play(s.Api(), 0, &bbox);
    dd->file = nullptr; // the file stays ours
    if (played != wmf_E_None) return Fail(error, Reason(s.Error()));
    const std::vector<uint8_t> bytes = png.Bytes();
    TVLBitmap fresh;
    std::string why;
    if (bytes.empty() || !VLReadPNG(bytes.data(), bytes.size(), fresh, &why) ||
        fresh.Width() != int(w) || fresh.Height() != int(h))
        return Fail(error, "the metafile cannot be played");
    if (fresh.PixelFormat() != vl24RGB) fresh.SetPixelFormat(vl24RGB);
    // The surface starts opaque white; an alpha channel says nothing then.
    if (fresh.HasAlphaChannel()) {
        fresh.AlphaChannel()->SyncFull();
        if (fresh.AlphaChannel()->Full()) fresh.RemoveAlphaChannel(false);
    }
    fresh.MoveTo(&out);
    return true;
}

void VLReadWMFStream(TStream& stream, TVLBitmap& out) {
    const int64_t n = stream.Remaining();
    if (n <= 0) throw EVLException("Cannot read the metafile: the stream is empty");
    if (n > int64_t(INT32_MAX)) throw EVLException("Cannot read the metafile: it is too large");
    std::vector<uint8_t> data(static_cast<size_t>(n));
    stream.ReadBuffer(data.data(), n);
    std::string error;
    if (!VLReadWMF(data.data(), data.size(), out, &error))
        throw EVLException("Cannot read the metafile: " + error);
}
