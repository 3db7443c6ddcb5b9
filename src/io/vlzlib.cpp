/*
 * Wraps zlib's deflate and inflate in one-call functions over byte vectors and TStreams, and
 * reports failures as EVLZlibError. Both decompressors share one inflate loop that asks a callback
 * for input. The callback fills a z_stream owned by the calling function, which can therefore see
 * how much input was left over once the loop ends.
 */
#include "io/vlzlib.h"

#include <zlib.h>

#include "platform/forms/streams.h"

void VLZlibCompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    z_stream z{};
    if (deflateInit(&z, Z_DEFAULT_COMPRESSION) != Z_OK) throw EVLZlibError("Compression error");
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    uint8_t buf[16384];
    int rc;
    // All input is handed over at once with Z_FINISH, so the loop only drains output: 40000
    // compressed bytes leave as 16384, 16384 and 7232.
    do {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = deflate(&z, Z_FINISH);
        if (rc == Z_STREAM_ERROR) {
            deflateEnd(&z);
            throw EVLZlibError("Compression error");
        }
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    } while (rc != Z_STREAM_END);
    deflateEnd(&z);
}

void VLZlibCompressTo(TStream& stream, const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    VLZlibCompress(data, size, out);
    stream.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

namespace {

template <typename Source>
std::vector<uint8_t> Inflate(Source&& nextInput, size_t maxOutput, z_stream& z) {
    if (inflateInit(&z) != Z_OK) throw EVLZlibError("Decompression error");
    std::vector<uint8_t> out;
    uint8_t buf[16384];
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        // Input is fetched only when the last piece is used up, so unread bytes are never
        // overwritten.
        if (z.avail_in == 0 && !nextInput()) {
            inflateEnd(&z);
            throw EVLZlibError("Decompression error: the compressed data ends early");
        }
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            throw EVLZlibError("Decompression error: the compressed data is damaged");
        }
        const size_t got = sizeof buf - z.avail_out;
        // Tested before appending, so out never grows past maxOutput; a result of exactly
        // maxOutput bytes is accepted.
        if (out.size() + got > maxOutput) {
            inflateEnd(&z);
            throw EVLZlibError("Decompression error: the data is larger than allowed");
        }
        out.insert(out.end(), buf, buf + got);
    }
    inflateEnd(&z);
    return out;
}

} // namespace

std::vector<uint8_t> VLZlibDecompressFrom(TStream& stream, size_t maxOutput) {
    z_stream z{};
    uint8_t in[16384];
    auto next = [&]() {
        int64_t n = stream.Read(in, sizeof in);
        if (n <= 0) return false;
        z.next_in = in;
        z.avail_in = static_cast<uInt>(n);
        return true;
    };
    std::vector<uint8_t> out = Inflate(next, maxOutput, z);
    // Give back what the decompressor read past the end of its stream.
    if (z.avail_in > 0) stream.Seek(-static_cast<int64_t>(z.avail_in), soCurrent);
    return out;
}

std::vector<uint8_t> VLZlibDecompress(const uint8_t* data, size_t size, size_t maxOutput) {
    z_stream z{};
    bool given = false;
    auto next = [&]() {
        // The block can be supplied only once; a second request means the data is cut short, and
        // Inflate throws.
        if (given) return false;
        given = true;
        z.next_in = const_cast<Bytef*>(data);
        z.avail_in = static_cast<uInt>(size);
        return size > 0;
    };
    return Inflate(next, maxOutput, z);
}
