// Code page 437, the PC's character set, and its Unicode equivalents: the
// glyphs a PC shows for every byte, the control range 01h-1Fh and 7Fh included
// (☺ ☻ ♥ ... ▲ ▼ and ⌂), since video memory has no control characters.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The glyph of a byte as the PC's character generator draws it (00h is a blank).
char32_t Cp437ToUnicode(uint8_t ch);
// The byte whose glyph is this code point, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t codePoint);

void AppendUtf8(std::string& out, char32_t codePoint);
// The UTF-8 text of a byte's glyph.
std::string Cp437ToUtf8(uint8_t ch);

}  // namespace platform
