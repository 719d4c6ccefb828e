#include "platform/serial/line_utf8.h"

#include <cstring>

#include "platform/cp437.h"
#include "platform/host/host_clock.h"

namespace platform {
namespace {

constexpr uint8_t kBadCharacter = '?';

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

// Takes one byte from the caller; writes what it completes (none, one or
// two bytes) to `out` and returns how many: a character the PC has not got,
// and malformed UTF-8, become "?".
size_t DecodeByte(Utf8Decoder& d, uint8_t b, uint8_t* out) {
  char32_t points[2];
  size_t n = DecodeUtf8Byte(d, b, points);
  for (size_t k = 0; k < n; ++k) {
    int byte = TextCharacterToCp437(points[k]);
    out[k] = byte < 0 ? kBadCharacter : uint8_t(byte);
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
