/*
 * Decodes a JPEG held in memory into a TVLBitmap and encodes one back through libjpeg. The library
 * reports fatal errors by callback, so JpegErrorExit stores the text and jumps back into the
 * running step, a small function with its own setjmp that answers false. Reading goes through
 * ReadHeader, the size checks, StartDecompress, allocation and ReadLines in that order, on one
 * shared TJpegRead. Writing copies the pixels into plain rows first and then runs WriteAll.
 */
#include "io/vljpeg.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>

#include "bitmap/vlbitmap.h"
#include "common/settings.h"
#include "common/vl_checked.h"
#include "io/vlformats.h"

namespace {

struct TJpegError {
    // Must stay the first member: JpegErrorExit gets a jpeg_error_mgr pointer from the library and
    // casts it to the whole struct.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {0};
};

// libjpeg requires error_exit not to return. The text is formatted before the jump. Each step has
// to arm the jump again, because a jmp_buf is dead once the function that set it has returned.
[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<TJpegError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, e->message);
    longjmp(e->jump, 1);
}

void JpegSilence(j_common_ptr, int) {}

// Warnings of the decoder that mean the data is cut short or damaged: the
// library would go on and fill the rest with grey, which would pass bad input
// off as a picture. They end the decoding as errors do. Other warnings (an
// unknown JFIF revision, say) leave the pixels intact and stay silent.
void JpegWarnOrFail(j_common_ptr cinfo, int level) {
    if (level >= 0) return; // trace messages
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_EXTRANEOUS_DATA:
    case JWRN_NOT_SEQUENTIAL:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_BOGUS_PROGRESSION:
    case JWRN_TOO_MUCH_DATA:
        JpegErrorExit(cinfo);
    default:
        break;
    }
}

struct TJpegRead {
    jpeg_decompress_struct cinfo;
    TJpegError err;
};

bool ReadHeader(TJpegRead& r, const uint8_t* data, size_t size) {
    if (setjmp(r.err.jump)) return false;
    // The library reads from data in place, so the buffer has to stay alive until ReadLines is
    // done.
    jpeg_mem_src(&r.cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&r.cinfo, TRUE);
    return true;
}

bool StartDecompress(TJpegRead& r) {
    if (setjmp(r.err.jump)) return false;
    // The output space has to be set before jpeg_start_decompress and fixes output_components: 1
    // for gray, 4 for CMYK, 3 for the rest. YCCK goes to CMYK because the library has no
    // conversion from it to BGR.
    if (r.cinfo.jpeg_color_space == JCS_GRAYSCALE)
        r.cinfo.out_color_space = JCS_GRAYSCALE;
    else if (r.cinfo.jpeg_color_space == JCS_CMYK || r.cinfo.jpeg_color_space == JCS_YCCK)
        r.cinfo.out_color_space = JCS_CMYK;
    else
        r.cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&r.cinfo);
    return true;
}

// Rows go straight into the bitmap: its layout (blue, green, red; gray;
// CMYK bytes) is the decoder's.
bool ReadLines(TJpegRead& r, TVLBitmap& bmp) {
    if (setjmp(r.err.jump)) return false;
    while (r.cinfo.output_scanline < r.cinfo.output_height) {
        JSAMPROW row = bmp.ScanLine(static_cast<int>(r.cinfo.output_scanline));
        jpeg_read_scanlines(&r.cinfo, &row, 1);
    }
    // Reads on to the end marker, so a file that stops right after its last row still fails here,
    // through JWRN_JPEG_EOF.
    jpeg_finish_decompress(&r.cinfo);
    return true;
}

struct TJpegWrite {
    jpeg_compress_struct cinfo;
    TJpegError err;
};

bool WriteAll(TJpegWrite& w, unsigned char** buf, unsigned long* len, int width, int height,
              bool gray, int quality, uint8_t** rows) {
    if (setjmp(w.err.jump)) return false;
    jpeg_mem_dest(&w.cinfo, buf, len);
    w.cinfo.image_width = static_cast<JDIMENSION>(width);
    w.cinfo.image_height = static_cast<JDIMENSION>(height);
    w.cinfo.input_components = gray ? 1 : 3;
    w.cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // The defaults depend on in_color_space and set a quality of their own, so this goes after the
    // former and before jpeg_set_quality.
    jpeg_set_defaults(&w.cinfo);
    jpeg_set_quality(&w.cinfo, quality, TRUE);
    jpeg_start_compress(&w.cinfo, TRUE);
    while (w.cinfo.next_scanline < w.cinfo.image_height) {
        JSAMPROW row = rows[w.cinfo.next_scanline];
        jpeg_write_scanlines(&w.cinfo, &row, 1);
    }
    jpeg_finish_compress(&w.cinfo);
    return true;
}

void SetError(std::string* error, const std::string& m) {
    if (error != nullptr) *error = m;
}

} // namespace

bool VLIsJPEG(const uint8_t* data, size_t size) {
    return data != nullptr && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

bool VLReadJPEG(const uint8_t* data, size_t size, TVLBitmap& bmp, std::string* error) {
    if (!VLIsJPEG(data, size)) {
        SetError(error, "not a JPEG file");
        return false;
    }
    auto r = std::make_unique<TJpegRead>();
    // jpeg_std_error fills in the whole table, so the two handlers are replaced after it. err must
    // be set before jpeg_create_decompress, which keeps this pointer and can already report
    // errors.
    r->cinfo.err = jpeg_std_error(&r->err.mgr);
    r->err.mgr.error_exit = JpegErrorExit;
    r->err.mgr.emit_message = JpegWarnOrFail;
    jpeg_create_decompress(&r->cinfo);
    struct Free {
        TJpegRead& r;
        ~Free() { jpeg_destroy_decompress(&r.cinfo); }
    } freeLater{*r};
    if (!ReadHeader(*r, data, size)) {
        SetError(error, std::string("corrupt JPEG: ") + r->err.message);
        return false;
    }
    const JDIMENSION fw = r->cinfo.image_width, fh = r->cinfo.image_height;
    if (fw == 0 || fh == 0 || fw > 65535 || fh > 65535) {
        SetError(error, "corrupt JPEG: bad size");
        return false;
    }
    if (!VLImagePixelsAllowed(fw, fh)) {
        SetError(error, "JPEG image of " + std::to_string(fw) + " x " + std::to_string(fh) +
                            " pixels is larger than the limit of " +
                            std::to_string(VLSettings().MaxImagePixels) + " pixels");
        return false;
    }
    // The decoder's own buffers (a progressive file keeps every coefficient
    // of the picture) stay within a few bytes per allowed pixel; beyond that
    // it fails instead of growing.
    const int64_t limit = VLSettings().MaxImagePixels;
    // The cap at 2^40 keeps the product from overflowing. A limit of 100,000,000 pixels gives
    // 400,000,000 + 16,777,216 bytes; a limit of 0 or less leaves the library's default.
    if (limit > 0)
        r->cinfo.mem->max_memory_to_use =
            static_cast<long>(std::min<int64_t>(limit, int64_t(1) << 40) * 4 + (int64_t(16) << 20));
    if (!StartDecompress(*r)) {
        SetError(error, std::string("corrupt JPEG: ") + r->err.message);
        return false;
    }
    const int w = static_cast<int>(r->cinfo.output_width),
              h = static_cast<int>(r->cinfo.output_height);
    const int comps = r->cinfo.output_components;
    const TVLPixelFormat f = comps == 1 ? vl8g : (comps == 4 ? vlCMYK : vl24RGB);
    // Decoded into a separate bitmap: ReadLines can fail halfway, and bmp must not be touched
    // before MoveTo.
    auto fresh = std::make_unique<TVLBitmap>();
    if (!fresh->Allocate(w, h, f)) {
        SetError(error, "out of memory for the JPEG image");
        return false;
    }
    if (!ReadLines(*r, *fresh)) {
        SetError(error, std::string("corrupt JPEG: ") + r->err.message);
        return false;
    }
    fresh->SetModified(false);
    fresh->MoveTo(&bmp);
    return true;
}

bool VLWriteJPEG(TVLBitmap& source, std::vector<uint8_t>& out, int quality, std::string* error) {
    if (source.IsEmpty()) {
        SetError(error, "empty image");
        return false;
    }
    TVLBitmap* bmp = &source;
    std::unique_ptr<TVLBitmap> converted;
    const bool gray = bmp->PixelFormat() == vl8g;
    if (!gray && bmp->PixelFormat() != vl24RGB) {
        converted = std::make_unique<TVLBitmap>(bmp);
        converted->SetPixelFormat(vl24RGB);
        bmp = converted.get();
    }
    const int w = bmp->Width(), h = bmp->Height();
    const size_t rowBytes = static_cast<size_t>(w) * (gray ? 1 : 3);
    // Rows are copied without padding, so a colour row 5 pixels wide takes 15 bytes. WriteAll then
    // needs only these plain pointers and calls no bitmap method inside its setjmp frame.
    std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(h));
    std::vector<uint8_t*> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y) {
        rows[static_cast<size_t>(y)] = pixels.data() + rowBytes * y;
        std::memcpy(rows[static_cast<size_t>(y)], bmp->ScanLine(y), rowBytes);
    }
    auto wr = std::make_unique<TJpegWrite>();
    wr->cinfo.err = jpeg_std_error(&wr->err.mgr);
    wr->err.mgr.error_exit = JpegErrorExit;
    wr->err.mgr.emit_message = JpegSilence;
    jpeg_create_compress(&wr->cinfo);
    // Given a null buffer, jpeg_mem_dest allocates one and grows it as needed. It belongs to the
    // caller: jpeg_destroy_compress does not free it.
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    // Quality is clamped, so 0 becomes 1 and 150 becomes 100.
    const bool ok = WriteAll(*wr, &buf, &len, w, h, gray,
                             quality < 1 ? 1 : (quality > 100 ? 100 : quality), rows.data());
    jpeg_destroy_compress(&wr->cinfo);
    if (ok && buf != nullptr) out.assign(buf, buf + len);
    std::free(buf);
    if (!ok) SetError(error, std::string("cannot write JPEG: ") + wr->err.message);
    return ok;
}
