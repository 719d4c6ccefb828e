/*
 * Collects each character's payload bits as its bytes arrive and judges the value only once the
 * last byte is in. Utf8CodePoints runs a whole text through that same decoder and gives up at the
 * first malformed character.
 */
#include "platform/utf8.h"

namespace platform {
namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800, kSurrogateLast = 0xDFFF;

char32_t Finished(const Utf8Decoder& d) {
  char32_t cp = d.codePoint;
  // E0 80 80 collects code point 0, below the least of 0x800 for three bytes, so it fails here as
  // overlong.
  bool valid = cp >= d.least && cp <= kLastCodePoint && (cp < kSurrogateFirst || cp > kSurrogateLast);
  return valid ? cp : kMalformedUtf8;
}

}  // namespace

size_t DecodeUtf8Byte(Utf8Decoder& d, uint8_t b, char32_t out[2]) {
  size_t n = 0;
  if (d.needed > 0) {
    if ((b & 0xC0) == 0x80) {
      d.codePoint = (d.codePoint << 6) | (b & 0x3F);
      if (--d.needed == 0) out[n++] = Finished(d);
      return n;
    }
    // Cut short: the lead byte stands for a malformed character, b starts afresh.
    d.needed = 0;
    out[n++] = kMalformedUtf8;
  }
  if (b < 0x80) {
    out[n++] = b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    // For C2 A9 the lead leaves 2, and 2 << 6 | 0x29 gives 0xA9.
    d = Utf8Decoder{char32_t(b & 0x1F), 1, 0x80};
  } else if (b >= 0xE0 && b <= 0xEF) {
    d = Utf8Decoder{char32_t(b & 0x0F), 2, 0x800};
  } else if (b >= 0xF0 && b <= 0xF4) {
    d = Utf8Decoder{char32_t(b & 0x07), 3, 0x10000};
  } else {
    out[n++] = kMalformedUtf8;  // a stray continuation byte, C0, C1 or F5-FF: no UTF-8 starts so
  }
  return n;
}

std::optional<std::u32string> Utf8CodePoints(std::string_view text) {
  Utf8Decoder d;
  std::u32string points;
  for (char ch : text) {
    char32_t out[2];
    size_t n = DecodeUtf8Byte(d, uint8_t(ch), out);
    for (size_t k = 0; k < n; ++k) {
      if (out[k] == kMalformedUtf8) return std::nullopt;
      points += out[k];
    }
  }
  // A text ending inside a character has produced no malformed mark yet.
  if (d.Pending()) return std::nullopt;
  return points;
}

}  // namespace platform
