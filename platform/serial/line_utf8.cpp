#include "platform/serial/line_utf8.h"

#include <time.h>

#include <array>
#include <string>

#include "platform/console/cp437.h"

namespace platform {
namespace {

constexpr uint8_t kBadCharacter = '?';
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800, kSurrogateLast = 0xDFFF;

// The control codes a terminal acts on: they keep their meaning on the wire.
constexpr bool PassesAsIs(uint8_t b) {
  switch (b) {
    case 0x00: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0C: case 0x0D: case 0x1B:
      return true;
    default:
      return b >= 0x20 && b < 0x80;
  }
}

// What each byte the door sends becomes on the wire.
const std::array<std::string, 256>& WireForms() {
  static const std::array<std::string, 256> forms = [] {
    std::array<std::string, 256> table;
    for (int b = 0; b < 256; ++b)
      table[size_t(b)] = PassesAsIs(uint8_t(b)) ? std::string(1, char(b)) : Cp437ToUtf8(uint8_t(b));
    return table;
  }();
  return forms;
}

long long MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void Utf8Line::Encode(const uint8_t* data, size_t size) {
  const auto& forms = WireForms();
  std::string wire;
  wire.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) wire += forms[data[i]];
  Queue(wire.data(), wire.size());
}

void Utf8Line::Decode(const uint8_t* raw, size_t size) {
  for (size_t i = 0; i < size; ++i) DecodeByte(raw[i]);
  if (decoder_.needed > 0) partialSinceMs_ = MonotonicMs();
}

void Utf8Line::Finish() {
  char32_t cp = decoder_.codePoint;
  bool valid = cp >= decoder_.least && cp <= kLastCodePoint && (cp < kSurrogateFirst || cp > kSurrogateLast);
  int byte = valid ? UnicodeToCp437(cp) : -1;
  Deliver(byte < 0 ? kBadCharacter : uint8_t(byte));
}

void Utf8Line::DecodeByte(uint8_t b) {
  Utf8Decoder& d = decoder_;
  if (d.needed > 0) {
    if ((b & 0xC0) == 0x80) {
      d.codePoint = (d.codePoint << 6) | (b & 0x3F);
      if (--d.needed == 0) Finish();
      return;
    }
    // Cut short: the lead byte stands for a bad character, b starts afresh.
    d.needed = 0;
    Deliver(kBadCharacter);
  }
  if (b < 0x80) {
    Deliver(b);
  } else if (b >= 0xC2 && b <= 0xDF) {
    d = Utf8Decoder{char32_t(b & 0x1F), 1, 0x80};
  } else if (b >= 0xE0 && b <= 0xEF) {
    d = Utf8Decoder{char32_t(b & 0x0F), 2, 0x800};
  } else if (b >= 0xF0 && b <= 0xF4) {
    d = Utf8Decoder{char32_t(b & 0x07), 3, 0x10000};
  } else {
    Deliver(kBadCharacter);  // a stray continuation byte, C0, C1 or F5-FF: no UTF-8 starts so
  }
}

void Utf8Line::Refresh() {
  LineDecorator::Refresh();
  if (decoder_.needed > 0 && MonotonicMs() - partialSinceMs_ >= kPartialTimeoutMs) {
    decoder_.needed = 0;
    Deliver(kBadCharacter);
  }
}

}  // namespace platform
