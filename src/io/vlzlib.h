// zlib (RFC 1950) streams for the pack's compressed sections.
//
// Compression writes a whole buffer as one zlib stream at the default level.
// Decompression reads a zlib stream from a TStream at its position, leaves
// the position right after the stream's last byte (unused input is given
// back), and refuses output beyond a caller's limit, so a damaged or hostile
// stream cannot make it allocate without bound.
#pragma once

#include <cstdint>
#include <vector>

#include "common/vl_exception.h"

class TStream;

class EVLZlibError : public EVLException {
public:
    using EVLException::EVLException;
};

// Appends the zlib stream of data to `out`.
void VLZlibCompress(const uint8_t* data, size_t size, std::vector<uint8_t>& out);
// Writes the zlib stream of data to the stream.
void VLZlibCompressTo(TStream& stream, const uint8_t* data, size_t size);

// Inflates the zlib stream starting at the stream's position. Throws
// EVLZlibError when the data is damaged, ends early, or would inflate to more
// than maxOutput bytes.
std::vector<uint8_t> VLZlibDecompressFrom(TStream& stream, size_t maxOutput);
// The same over a memory block; the whole block must be one zlib stream.
std::vector<uint8_t> VLZlibDecompress(const uint8_t* data, size_t size, size_t maxOutput);
