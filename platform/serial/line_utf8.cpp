#include "platform/serial/line_utf8.h"

#include <cstring>

#include "platform/cp437.h"
#include "platform/host/host_clock.h"

namespace platform {
namespace {

constexpr uint8_t kBadCharacter = '?';
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800, kSurrogateLast = 0xDFFF;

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

}  // namespace

void Utf8Line::Encode(const uint8_t* data, size_t size) { Queue(reinterpret_cast<const char*>(data), size); }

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
  if (d.needed > 0) partialSinceMs_ = HostNowMs();
}

void Utf8Line::Refresh() {
  LineDecorator::Refresh();
  if (decoder_.needed > 0 && HostNowMs() - partialSinceMs_ >= kPartialTimeoutMs) {
    decoder_.needed = 0;
    Deliver(kBadCharacter);
  }
}

}  // namespace platform
