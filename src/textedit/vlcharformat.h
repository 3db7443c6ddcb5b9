// TVLCharFormat: one distinct character format of a memo, 280 bytes as laid
// out in memory, in the object streams and in the memo clipboard data.
//
// Invariant: the layout below is the stored one, byte for byte; FontName is
// a length byte followed by up to 255 8-bit characters (the desktop code
// page). RefCount counts the characters that use the record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct TVLCharFormat {
    int32_t RefCount = 0;     // number of characters using this format
    uint8_t FontName[256] = {};
    int32_t FontHeight = 0;   // negative: character height in pixels
    uint8_t FontStyle = 0;    // bit 0 bold, 1 italic, 2 underline, 3 strike-out
    uint8_t Padding1[3] = {};
    int32_t FontColor = 0;
    int32_t BackColor = 0;
    uint8_t BackStyle = 0;    // brush style of the character background
    uint8_t Alignment = 0;    // paragraph alignment: 0 left, 1 right, 2 centre, 3 justified
    uint8_t Padding2[2] = {};

    std::string Name() const { return std::string(reinterpret_cast<const char*>(FontName + 1), FontName[0]); }
    // Truncates to 255 characters.
    void SetName(const std::string& name) {
        const size_t n = std::min<size_t>(name.size(), 255);
        std::memset(FontName, 0, sizeof FontName);
        FontName[0] = static_cast<uint8_t>(n);
        std::memcpy(FontName + 1, name.data(), n);
    }
    // Equal in every byte after the use count (the format-record rule).
    bool SameFormat(const TVLCharFormat& o) const {
        return std::memcmp(reinterpret_cast<const uint8_t*>(this) + 4, reinterpret_cast<const uint8_t*>(&o) + 4,
                           sizeof(TVLCharFormat) - 4) == 0;
    }
};
static_assert(sizeof(TVLCharFormat) == 280);
static_assert(offsetof(TVLCharFormat, FontName) == 4);
static_assert(offsetof(TVLCharFormat, FontHeight) == 260);
static_assert(offsetof(TVLCharFormat, FontStyle) == 264);
static_assert(offsetof(TVLCharFormat, FontColor) == 268);
static_assert(offsetof(TVLCharFormat, BackColor) == 272);
static_assert(offsetof(TVLCharFormat, BackStyle) == 276);
static_assert(offsetof(TVLCharFormat, Alignment) == 277);
