#include "platform/serial/line_utf8.h"

#include <time.h>

#include <array>
#include <cstring>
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

// What each byte the door sends becomes on the wire: one to three bytes.
struct WireForm {
  uint8_t size = 0;
  char bytes[3] = {};
};

const std::array<WireForm, 256>& WireForms() {
  static const std::array<WireForm, 256> forms = [] {
    std::array<WireForm, 256> table;
    for (int b = 0; b < 256; ++b) {
      std::string wire = PassesAsIs(uint8_t(b)) ? std::string(1, char(b)) : Cp437ToUtf8(uint8_t(b));
      table[size_t(b)].size = uint8_t(wire.size());
      wire.copy(table[size_t(b)].bytes, sizeof table[size_t(b)].bytes);
    }
    return table;
  }();
  return forms;
}

// How many bytes from `data` on are ASCII: eight at a time while it can.
size_t AsciiRun(const uint8_t* data, size_t size) {
  size_t n = 0;
  for (uint64_t word; n + sizeof word <= size; n += sizeof word) {
    std::memcpy(&word, data + n, sizeof word);
    if (word & 0x8080808080808080ull) break;
  }
  while (n < size && data[n] < 0x80) ++n;
  return n;
}

long long MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void Utf8Line::Encode(const uint8_t* data, size_t size) {
  const auto& forms = WireForms();
  std::string wire(size * 3, '\0');
  char* out = wire.data();
  for (size_t i = 0; i < size; ++i) {
    const WireForm& form = forms[data[i]];
    std::memcpy(out, form.bytes, sizeof form.bytes);
    out += form.size;
  }
  Queue(wire.data(), size_t(out - wire.data()));
}

namespace {

// The byte of code page 437 for the code point the decoder has completed.
uint8_t Finished(const Utf8Decoder& d) {
  char32_t cp = d.codePoint;
  bool valid = cp >= d.least && cp <= kLastCodePoint && (cp < kSurrogateFirst || cp > kSurrogateLast);
  int byte = valid ? UnicodeToCp437(cp) : -1;
  return byte < 0 ? kBadCharacter : uint8_t(byte);
}

// Takes one byte from the caller; writes what it completes (none, one or
// two bytes) to `out` and returns how many.
size_t DecodeByte(Utf8Decoder& d, uint8_t b, uint8_t* out) {
  size_t n = 0;
  if (d.needed > 0) {
    if ((b & 0xC0) == 0x80) {
      d.codePoint = (d.codePoint << 6) | (b & 0x3F);
      if (--d.needed == 0) out[n++] = Finished(d);
      return n;
    }
    // Cut short: the lead byte stands for a bad character, b starts afresh.
    d.needed = 0;
    out[n++] = kBadCharacter;
  }
  if (b < 0x80) {
    out[n++] = b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    d = Utf8Decoder{char32_t(b & 0x1F), 1, 0x80};
  } else if (b >= 0xE0 && b <= 0xEF) {
    d = Utf8Decoder{char32_t(b & 0x0F), 2, 0x800};
  } else if (b >= 0xF0 && b <= 0xF4) {
    d = Utf8Decoder{char32_t(b & 0x07), 3, 0x10000};
  } else {
    out[n++] = kBadCharacter;  // a stray continuation byte, C0, C1 or F5-FF: no UTF-8 starts so
  }
  return n;
}

}  // namespace

void Utf8Line::Decode(const uint8_t* raw, size_t size) {
  // The decoder works on a copy of its state and hands on what it decodes in
  // batches: one step per byte, no call into the line for each.
  Utf8Decoder d = decoder_;
  uint8_t out[256 + 2];
  size_t n = 0;
  size_t i = 0;
  while (i < size) {
    if (d.needed == 0) {
      // Plain ASCII, most of what a caller types, goes on as it is.
      size_t run = AsciiRun(raw + i, size - i);
      if (run > 0) {
        Deliver(out, n);
        n = 0;
        Deliver(raw + i, run);
        i += run;
        if (i == size) break;
      }
    }
    n += DecodeByte(d, raw[i++], out + n);
    if (n >= 256) {
      Deliver(out, n);
      n = 0;
    }
  }
  Deliver(out, n);
  decoder_ = d;
  if (d.needed > 0) partialSinceMs_ = MonotonicMs();
}

void Utf8Line::Refresh() {
  LineDecorator::Refresh();
  if (decoder_.needed > 0 && MonotonicMs() - partialSinceMs_ >= kPartialTimeoutMs) {
    decoder_.needed = 0;
    Deliver(kBadCharacter);
  }
}

}  // namespace platform
