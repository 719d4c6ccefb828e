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
// The byte that stands for a character of text: ASCII as it is (its control
// characters too, which UnicodeToCp437 takes for no glyph), else the byte of
// its glyph; -1 when code page 437 has none.
inline int TextCharacterToCp437(char32_t codePoint) {
  return codePoint < 0x80 ? int(codePoint) : UnicodeToCp437(codePoint);
}

void AppendUtf8(std::string& out, char32_t codePoint);
// The UTF-8 text of a byte's glyph.
std::string Cp437ToUtf8(uint8_t ch);

}  // namespace platform
