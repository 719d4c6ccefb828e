// UTF-8 read a byte at a time: a caller's terminal of today, the text a BBS
// of today writes into its drop files, a sysop's command line. The decoder is
// a small state machine that resumes across split input and holds one
// character's bytes at the most.
//
// Malformed UTF-8 gives kMalformedUtf8 where a character would be: a stray
// continuation byte, a byte no character starts with (C0, C1, F5-FF), a
// sequence cut short by a byte that cannot continue it, an overlong form, a
// surrogate, a code point past U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// No code point; code page 437 has no character for it either.
constexpr char32_t kMalformedUtf8 = 0xFFFFFFFF;

struct Utf8Decoder {
  char32_t codePoint = 0;
  int needed = 0;      // continuation bytes still to come
  char32_t least = 0;  // the smallest code point of this length (overlong check)

  bool Pending() const { return needed > 0; }
};

// Takes one byte; writes the characters it completes to `out` and returns how
// many: none (a character under way), one, or two when the byte cut a
// sequence short (kMalformedUtf8 for that, then what the byte itself gives).
size_t DecodeUtf8Byte(Utf8Decoder& decoder, uint8_t byte, char32_t out[2]);

// The code points of a whole text; nothing when it is not UTF-8 (malformed,
// or cut short at its end).
std::optional<std::u32string> Utf8CodePoints(std::string_view text);

}  // namespace platform
