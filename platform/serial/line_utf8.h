// UTF-8 from a caller on a plain UTF-8 terminal (the `utf8` option of a COM
// port), on top of the line (and of telnet, when both are on: the bytes on
// the wire are UTF-8 inside telnet).
//
// From the caller, UTF-8 becomes code page 437: a character the PC has not
// got becomes "?", and so does malformed UTF-8 (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate). A character split
// across reads decodes whole; one cut short with nothing after it is given up
// as "?" after kPartialTimeoutMs, so the door never waits on half a key.
//
// Towards the caller the bytes pass as they come: such a terminal keeps VT
// rules, so the VT layer (line_vt) lies on top of this one and sends every
// character as its glyph's UTF-8 already.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/serial/line_decorator.h"
#include "platform/utf8.h"

namespace platform {

class Utf8Line : public LineDecorator {
 public:
  explicit Utf8Line(std::unique_ptr<HostLine> inner) : LineDecorator(std::move(inner)) {}

  void Refresh() override;

  static constexpr int kPartialTimeoutMs = 100;

 protected:
  void Encode(const uint8_t* data, size_t size) override;
  void Decode(const uint8_t* raw, size_t size) override;

 private:
  Utf8Decoder decoder_;
  long long partialSinceMs_ = 0;
};

}  // namespace platform
