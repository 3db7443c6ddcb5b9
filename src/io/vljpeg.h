// JPEG to and from TVLBitmap (libjpeg-turbo).
//
// Reading gives vl8g for gray files, vlCMYK for CMYK files (bytes as stored,
// 255 = no ink) and vl24RGB otherwise. Writing takes vl8g as gray and every
// other format as 24-bit colour; the alpha channel is not stored. Failures
// answer false with a message; the target bitmap is replaced only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class TVLBitmap;

// True when the bytes start with a JPEG start-of-image marker.
bool VLIsJPEG(const uint8_t* data, size_t size);

bool VLReadJPEG(const uint8_t* data, size_t size, TVLBitmap& bmp, std::string* error = nullptr);
// quality 1..100
bool VLWriteJPEG(TVLBitmap& bmp, std::vector<uint8_t>& out, int quality = 90,
                 std::string* error = nullptr);
