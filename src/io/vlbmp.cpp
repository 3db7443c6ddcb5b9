/*
 * Converts between BMP bytes held in memory and a bitmap. The reader checks the headers first,
 * then the palette, and only then allocates and decodes row by row into a local bitmap. The writer
 * settles the file size, then appends header, palette and rows to a byte vector. Both take the
 * padded row length from CheckedRowBytes, and both report failure through Fail.
 */
#include "io/vlbmp.h"

#include <cstring>

#include "bitmap/vlbitmap.h"
#include "common/vl_checked.h"

namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before its shift, because p[3] << 24 in int could reach the
// sign bit. Assembling bytes also works at unaligned offsets and on any host byte order.
uint32_t Get32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void Put16(std::vector<uint8_t>& o, uint16_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& o, uint32_t v) {
    for (int i = 0; i < 4; ++i) o.push_back(uint8_t(v >> (8 * i)));
}

// Always returns false, so a caller can set the message and leave in one statement; a null `error`
// just drops the text.
bool Fail(std::string* error, const char* why) {
    if (error) *error = why;
    return false;
}

} // namespace

// Reads the first six bytes, so the caller must have at least those available.
uint32_t VLBMPFileSize(const uint8_t* h) {
    if (h[0] != 'B' || h[1] != 'M') return 0;
    return Get32(h + 2);
}

bool VLReadBMP(const uint8_t* data, size_t size, TVLBitmap& bmp, std::string* error) {
    if (size < 14 + 40 || data[0] != 'B' || data[1] != 'M') return Fail(error, "not a BMP file");
    const uint32_t offBits = Get32(data + 10);
    const uint8_t* ih = data + 14;
    const uint32_t ihSize = Get32(ih);
    if (ihSize < 40 || 14 + uint64_t(ihSize) > size) return Fail(error, "bad BMP info header");
    const int32_t w = static_cast<int32_t>(Get32(ih + 4));
    const int32_t hRaw = static_cast<int32_t>(Get32(ih + 8));
    const uint16_t bits = Get16(ih + 14);
    const uint32_t compression = Get32(ih + 16);
    uint32_t colorsUsed = Get32(ih + 32);
    // INT32_MIN is refused because the negation below, which gives top-down files a positive
    // height, would overflow on it.
    if (w <= 0 || hRaw == 0 || hRaw == INT32_MIN) return Fail(error, "bad BMP size");
    const bool topDown = hRaw < 0;
    const int32_t h = topDown ? -hRaw : hRaw;
    if (compression != 0 && !(compression == 3 && bits == 32)) return Fail(error, "compressed BMP not supported");
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return Fail(error, "unsupported BMP depth");
    int64_t rowBytes;
    if (!CheckedRowBytes(w, bits, 32, rowBytes)) return Fail(error, "BMP too large");
    int64_t need;
    // The offBits > size test must come first: size - offBits is unsigned and would wrap.
    if (!CheckedImageBytes(rowBytes, h, need) || offBits > size || int64_t(size - offBits) < need)
        return Fail(error, "BMP data truncated");
    std::vector<uint32_t> palette;
    if (bits <= 8) {
        // Zero or an oversized count means the full table, for example 16 entries at 4 bits.
        if (colorsUsed == 0 || colorsUsed > (1u << bits)) colorsUsed = 1u << bits;
        const uint64_t palAt = 14 + uint64_t(ihSize);
        // The palette must end before the pixel data; since offBits is already known to lie within
        // the data, this bounds the reads below too.
        if (palAt + uint64_t(colorsUsed) * 4 > offBits) return Fail(error, "BMP palette truncated");
        for (uint32_t i = 0; i < colorsUsed; ++i) {
            const uint8_t* q = data + palAt + i * 4;
            palette.push_back((uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0]);
        }
    }
    // Decoding into a local keeps `bmp` unchanged on every failure return.
    TVLBitmap out;
    out.SetLocation(vlMemory);
    // Only a pure black and white pair, in either order, stays at one bit per pixel; other 1-bit
    // files become palette indexes, one byte each.
    const bool mono = bits == 1 && palette.size() == 2 &&
                      ((palette[0] == 0 && palette[1] == 0xFFFFFF) || (palette[0] == 0xFFFFFF && palette[1] == 0));
    const TVLPixelFormat fmt = bits > 8 ? vl24RGB : (mono ? vl1g : vl8p);
    if (!out.Allocate(w, h, fmt)) return Fail(error, "out of memory");
    if (fmt == vl8p) {
        out.SetPaletteColors(static_cast<int>(palette.size()));
        for (size_t i = 0; i < palette.size(); ++i) out.SetPaletteColor(static_cast<int>(i), palette[i]);
    }
    const bool invertMono = mono && palette[0] == 0xFFFFFF;
    for (int32_t y = 0; y < h; ++y) {
        // Bottom-up files store the last row first: with h = 3, y = 0 reads stored row 2.
        const uint8_t* src = data + offBits + rowBytes * (topDown ? y : h - 1 - y);
        uint8_t* dst = out.ScanLine(y);
        if (fmt == vl1g) {
            const size_t n = (static_cast<size_t>(w) + 7) / 8;
            for (size_t i = 0; i < n; ++i) dst[i] = invertMono ? uint8_t(~src[i]) : src[i];
        } else if (fmt == vl24RGB) {
            const int step = bits / 8;
            // At 32 bits the step is 4, so the fourth byte of each pixel is skipped.
            for (int32_t x = 0; x < w; ++x) std::memcpy(dst + x * 3, src + x * step, 3);
        } else {
            for (int32_t x = 0; x < w; ++x) {
                int idx;
                // Leftmost pixels sit in the high bits: at 4 bits, byte 0xA3 gives index 10, then
                // 3.
                if (bits == 8) idx = src[x];
                else if (bits == 4) idx = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
                else idx = (src[x >> 3] >> (7 - (x & 7))) & 1;
                // An index beyond a short palette falls back to entry 0.
                dst[x] = static_cast<uint8_t>(idx < static_cast<int>(palette.size()) ? idx : 0);
            }
        }
    }
    out.MoveTo(&bmp);
    return true;
}

bool VLWriteBMP(TVLBitmap& bmp, std::vector<uint8_t>& out, std::string* error) {
    const int w = bmp.Width(), h = bmp.Height();
    if (w <= 0 || h <= 0) return Fail(error, "empty image");
    const TVLPixelFormat f = bmp.PixelFormat();
    const int bits = f == vl1g ? 1 : (f == vl8p ? 8 : 24);
    int64_t rowBytes;
    if (!CheckedRowBytes(w, bits, 32, rowBytes)) return Fail(error, "image too large");
    const uint32_t paletteEntries = bits == 24 ? 0 : (bits == 1 ? 2 : 256);
    // Gives 54 for 24-bit, 62 for 1-bit and 1078 for 8-bit files.
    const uint32_t offBits = 14 + 40 + paletteEntries * 4;
    const uint64_t total = offBits + uint64_t(rowBytes) * h;
    // The size fields in the file are 32 bits wide, so the 64-bit total is checked before it is
    // narrowed.
    if (total > 0xFFFFFFFFu) return Fail(error, "image too large");
    out.clear();
    out.reserve(static_cast<size_t>(total));
    out.push_back('B');
    out.push_back('M');
    Put32(out, static_cast<uint32_t>(total));
    Put32(out, 0);
    Put32(out, offBits);
    Put32(out, 40);
    Put32(out, static_cast<uint32_t>(w));
    // A positive height marks the rows as bottom-up, which the loop from h - 1 down to 0 must
    // match.
    Put32(out, static_cast<uint32_t>(h));
    Put16(out, 1);
    Put16(out, static_cast<uint16_t>(bits));
    Put32(out, 0);
    Put32(out, static_cast<uint32_t>(uint64_t(rowBytes) * h));
    Put32(out, 3780);
    Put32(out, 3780);
    Put32(out, paletteEntries);
    Put32(out, 0);
    for (uint32_t i = 0; i < paletteEntries; ++i) {
        // Bit 0 is black and bit 1 white, so VLReadBMP takes such a file back without inverting;
        // unused 8-bit entries are black.
        uint32_t c = bits == 1 ? (i ? 0xFFFFFFu : 0u) : (int(i) < bmp.PaletteUsed() ? bmp.PaletteColor(int(i)) : 0u);
        out.push_back(uint8_t(c));
        out.push_back(uint8_t(c >> 8));
        out.push_back(uint8_t(c >> 16));
        out.push_back(0);
    }
    // Holds one padded row: 5 pixels at 24 bits fill 15 of 16 bytes, and the last stays zero.
    std::vector<uint8_t> row(static_cast<size_t>(rowBytes), 0);
    for (int y = h - 1; y >= 0; --y) {
        std::fill(row.begin(), row.end(), 0);
        if (bits == 24) {
            if (f == vl24RGB) {
                std::memcpy(row.data(), bmp.ScanLine(y), static_cast<size_t>(w) * 3);
            } else {
                for (int x = 0; x < w; ++x) {
                    TRGB c = bmp.PixelRGB(x, y);
                    row[size_t(x) * 3] = c.b;
                    row[size_t(x) * 3 + 1] = c.g;
                    row[size_t(x) * 3 + 2] = c.r;
                }
            }
        } else {
            std::memcpy(row.data(), bmp.ScanLine(y), bits == 1 ? (size_t(w) + 7) / 8 : size_t(w));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return true;
}
