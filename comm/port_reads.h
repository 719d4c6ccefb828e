// Timed and structured reception on the port routines: one character with a
// time-out, look-ahead with a time-out, strings that end at a length or at one
// of a set of delimiters, and the wait for a given text. Built only on the
// routine table, PortWaitDone and the tick timer, so they work on either
// driver; where the port's receive buffer belongs to its record (the UART
// driver), the string reads first look into it for a complete string.
//
// Time-outs are BIOS ticks. Results go to PortResult(): 12922 nothing to take,
// 12923 time-out, 12924 a string ran out after taking some, 12925 a string
// reached 255 characters, 12926 abort, 18904 a string read with neither a
// length nor delimiters, 18910 a delimiter scan on a port without its own
// receive buffer. Characters already taken stay in the string.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "comm/port.h"
#include "platform/short_string.h"

namespace comm {

// A set of byte values, one bit each: value v is bit v % 8 of byte v / 8.
// All zero means no delimiters. Passed by value: operations fold their own copy.
struct CharSet {
  std::array<uint8_t, 32> bits{};

  CharSet() = default;
  // The set of the bytes of `chars`.
  explicit CharSet(std::string_view chars) {
    for (char c : chars) Add(uint8_t(c));
  }
  void Add(uint8_t v) { bits[v / 8] |= uint8_t(1u << (v % 8)); }
  bool Contains(uint8_t v) const { return (bits[v / 8] & (1u << (v % 8))) != 0; }
  bool Empty() const {
    for (uint8_t b : bits)
      if (b != 0) return false;
    return true;
  }
};

// The set with each letter's other case added (64..96 gain +32, 96..128 gain
// -32, judged on the set as given).
CharSet FoldCase(const CharSet& set);

void PortGetCharTimeout(const PortPtr& port, uint8_t& ch, uint16_t ticks);
void PortPeekCharTimeout(const PortPtr& port, uint8_t& ch, uint16_t n, uint16_t ticks);
// Takes what has arrived; never waits. len 0: no length limit.
void PortGetString(const PortPtr& port, platform::ShortString& s, uint8_t len, CharSet delims);
void PortGetStringTimeout(const PortPtr& port, platform::ShortString& s, uint8_t len,
                          CharSet delims, uint16_t ticks);
void PortWaitForString(const PortPtr& port, const platform::ShortString& text, uint16_t ticks);
// True when the port's own receive buffer already holds a complete string.
bool DelimiterWaiting(const PortPtr& port, uint8_t len, CharSet delims);

}  // namespace comm
