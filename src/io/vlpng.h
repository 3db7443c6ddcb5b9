// PNG to and from TVLBitmap (libpng).
//
// Reading maps the file's layout to the closest pixel format without losing
// samples: 1-bit gray -> vl1g, other gray -> vl8g (16-bit -> vl16g), palette
// -> vl8p, RGB -> vl24RGB (16-bit -> vlRGB48); an alpha channel or a
// transparency chunk becomes the bitmap's alpha channel (8 bits). Writing does
// the reverse; formats PNG cannot hold (vlCMYK, vlCIELab, vl32f, vl32RGB) are
// written as 24-bit colour. Every failure answers false with a message; the
// target bitmap is replaced only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TVLBitmap;

// True when the bytes start with the PNG signature.
bool VLIsPNG(const uint8_t* data, size_t size);

bool VLReadPNG(const uint8_t* data, size_t size, TVLBitmap& bmp, std::string* error = nullptr);
bool VLWritePNG(TVLBitmap& bmp, std::vector<uint8_t>& out, std::string* error = nullptr);
