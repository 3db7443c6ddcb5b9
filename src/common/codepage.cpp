/*
 * Converts strings between UTF-16 and two byte encodings, Windows-1252 and UTF-8. The Windows-1252
 * pair works one character at a time through a shared 32-entry table, which is read by index in
 * one direction and searched in the other. The UTF-8 pair goes through a 32-bit code point,
 * joining surrogate pairs on the way out and splitting them on the way in. Malformed input does
 * not stop a conversion: a replacement character goes into the result and the loop carries on.
 */
#include "common/codepage.h"

namespace {

// Indexed by byte minus 0x80, so entry 0 is the character of byte 0x80. The order of the entries
// is the mapping itself, and both directions depend on it.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

char16_t AnsiCharToWide(unsigned char c) {
    if (c >= 0x80 && c < 0xA0) return kHigh1252[c - 0x80];
    return static_cast<char16_t>(c);
}

// Characters 0x80 to 0x9F fail the direct test and are looked up in the table: U+0081 is found at
// index 1 and gives 0x81, while U+0080 is not in the table and gives 0.
unsigned char WideCharToAnsi(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh1252[i] == c) return static_cast<unsigned char>(0x80 + i);
    return 0;
}

std::u16string AnsiToWide(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (char ch : s) out.push_back(AnsiCharToWide(static_cast<unsigned char>(ch)));
    return out;
}

std::string WideToAnsi(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t ch = s[i];
        // A surrogate pair is one character, and the code page has none
        // outside the basic plane: it becomes a single '?'.
        if (ch >= 0xD800 && ch < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] < 0xE000)
            ++i;
        unsigned char b = WideCharToAnsi(ch);
        // A zero byte means either a real NUL or a character without a byte. Testing ch as well
        // keeps embedded NULs as they are and turns only the second case into '?'.
        out.push_back(static_cast<char>(b == 0 && ch != 0 ? '?' : b));
    }
    return out;
}

std::string WideToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600, written below as F0 9F 98 80.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD; // a lone surrogate
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::u16string Utf8ToWide(std::string_view s) {
    std::u16string out;
    // Enough for the whole result: a sequence of up to three bytes gives one unit, four bytes give
    // at most two, and a rejected byte gives one.
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        int extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else { out.push_back(0xFFFD); ++i; continue; }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        }
        // Only the lead byte is dropped, so whatever broke the sequence is decoded afresh: E2 41
        // gives U+FFFD and then 'A'.
        if (!ok) { out.push_back(0xFFFD); ++i; continue; }
        i += extra + 1;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}
