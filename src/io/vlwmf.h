// Windows metafiles (WMF, with or without the placeable header) read into a
// picture: the records are played through the system's metafile library onto
// a white true-colour surface, which becomes a vl24RGB bitmap. A placeable
// metafile's frame is the picture, at VLWMFDpi; a plain one is framed by
// what it draws.
//
// Enhanced metafiles (EMF, EMF+) are not read: VLReadWMF refuses them with a
// message that says so, as it refuses anything that is not a WMF, a metafile
// the library cannot play, and a picture larger than VLWMFMaxPixels. A refused
// file leaves the target bitmap exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class TVLBitmap;
class TStream;

// The largest picture a metafile may be played into, in pixels, and the
// largest side. A metafile of a few bytes can claim any extent; it is never
// given more than this.
constexpr int64_t VLWMFMaxPixels = int64_t(64) * 1024 * 1024;
constexpr int VLWMFMaxSide = 32768;

// The resolution at which metafile units become pixels.
constexpr double VLWMFDpi = 96.0;

// Whether the bytes start like a Windows metafile (placeable key, or a
// memory or disk metafile header of version 1 or 3).
bool VLIsWMF(const uint8_t* data, size_t size);
// Whether the bytes start like an enhanced metafile (EMR_HEADER with the
// " EMF" signature).
bool VLIsEMF(const uint8_t* data, size_t size);

// Plays the metafile into `out`. On failure returns false, sets *error (when
// given) and leaves `out` unchanged.
bool VLReadWMF(const uint8_t* data, size_t size, TVLBitmap& out, std::string* error);

// The registry's read handler for WMF: reads the stream from its position to
// its end; throws EVLException with the reason when the metafile is refused.
void VLReadWMFStream(TStream& stream, TVLBitmap& out);
