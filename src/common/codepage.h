// Conversion between the system code page (Windows-1252 here) and UTF-16,
// and between UTF-16 and UTF-8 for the desktop and file names.
//
// Windows-1252 maps 0x80..0x9F to typographic characters; the five unassigned
// bytes there (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the same-valued control
// characters, as the system's conversion does, so every byte round-trips.
// UTF-16 characters without a Windows-1252 byte become '?'.
#pragma once

#include <string>
#include <string_view>

std::u16string AnsiToWide(std::string_view s);
std::string WideToAnsi(std::u16string_view s);
std::string WideToUtf8(std::u16string_view s);
std::u16string Utf8ToWide(std::string_view s);

// One character.
char16_t AnsiCharToWide(unsigned char c);
// 0 when the character has no byte in the code page.
unsigned char WideCharToAnsi(char16_t c);
