// What the sysop's terminal may be sent: the renderer's own sequences (cursor
// position, colours, erase, cursor shape and visibility) and printable UTF-8.
// A byte of the caller's that came through as it is (a control character, an
// escape sequence of its own) makes the text fail this check.
#pragma once

#include <cstdint>
#include <string_view>

namespace fuzz {

inline bool RendererSequence(std::string_view text, size_t& i) {
  // At ESC: "[", digits, ";" and "?" and one space, then one final byte of the renderer's.
  if (i + 1 >= text.size() || text[i + 1] != '[') return false;
  size_t j = i + 2;
  while (j < text.size() && ((text[j] >= '0' && text[j] <= '9') || text[j] == ';' || text[j] == '?')) ++j;
  if (j < text.size() && text[j] == ' ') {
    ++j;
    if (j >= text.size() || text[j] != 'q') return false;
  } else if (j >= text.size() || std::string_view("HmJhl").find(text[j]) == std::string_view::npos) {
    return false;
  }
  i = j + 1;
  return true;
}

inline bool OnlyRenderedText(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    uint8_t b = uint8_t(text[i]);
    if (b == 0x1B) {
      if (!RendererSequence(text, i)) return false;
      continue;
    }
    if (b < 0x20 || b == 0x7F) return false;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // A whole UTF-8 character, and none of the C1 controls U+0080..U+009F.
    int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    if (length == 0 || i + size_t(length) > text.size()) return false;
    uint32_t code = b & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
      uint8_t c = uint8_t(text[i + size_t(k)]);
      if ((c & 0xC0) != 0x80) return false;
      code = code << 6 | (c & 0x3F);
    }
    if (code >= 0x80 && code <= 0x9F) return false;
    i += size_t(length);
  }
  return true;
}

}  // namespace fuzz
