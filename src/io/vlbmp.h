// Windows bitmap files (BMP) to and from TVLBitmap: enough for the pictures
// of old object streams. Reading takes uncompressed 1, 4, 8, 24 and 32 bits
// per pixel, bottom-up or top-down; writing produces 24-bit (or 8-bit
// palette and 1-bit) files. Every length and offset in a header is checked
// against the data before it is used; failures answer false and leave the
// target untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TVLBitmap;

// The total size a BMP file header announces (its bfSize), or 0 when the
// 14 bytes are not a BMP file header.
uint32_t VLBMPFileSize(const uint8_t* header14);

bool VLReadBMP(const uint8_t* data, size_t size, TVLBitmap& bmp, std::string* error = nullptr);
bool VLWriteBMP(TVLBitmap& bmp, std::vector<uint8_t>& out, std::string* error = nullptr);
