// The caller's keys as the caller's terminal sends them: plain bytes, DEL for
// Backspace, and escape sequences for the cursor and editing keys (the ANSI
// ones, the VT220 ESC [ n ~ ones, the SS3 ones of application-cursor mode),
// each turned into the one-byte code a local key gives.
//
// A state machine fed one byte at a time: it resumes across split input and
// holds no more than a few bytes of a sequence. Whatever follows ESC [ or
// ESC O is read whole, parameters and intermediates up to the final byte, so
// a key the door has no use for (F5, Shift-Up, PgDn) gives no key and none of
// its bytes lands in an answer. ESC followed by any other byte gives that byte
// (a Meta key, or a terminal's Alt); ESC and nothing after it is the Esc key,
// which only the key wait can tell: it calls CallerKeyTimeOut when nothing
// more came in time.
#pragma once

#include <cstdint>

namespace kit {

struct CallerKeyDecoder {
  enum Phase : uint8_t { kIdle, kEscape, kSequence };
  static constexpr int kParamBytes = 4;  // the longest mapped parameter text is one byte

  uint8_t phase = kIdle;
  uint8_t introducer = 0;      // '[' (CSI) or 'O' (SS3)
  uint8_t params[kParamBytes] = {};
  uint8_t paramCount = 0;      // kParamBytes + 1 once the text outgrew the buffer
  // A byte 20h-2Fh came, or the second "[" of the Linux console's F1..F5
  // (ESC [ [ A..E): no key of ours has one.
  bool intermediate = false;

  bool Pending() const { return phase != kIdle; }
};

// What one byte (or the end of a wait) gave: a key, or 0 for none. The
// decoder may hold the start of a sequence at the same time: after ESC ESC
// the first was the Esc key and the second starts afresh.
struct CallerKeyStep {
  uint8_t key = 0;
  bool fromSequence = false;  // the key is a mapped escape sequence
};

CallerKeyStep FeedCallerKey(CallerKeyDecoder& decoder, uint8_t byte);
// Nothing more came within the wait: a lone ESC is the Esc key; a sequence
// cut short is dropped.
CallerKeyStep CallerKeyTimeOut(CallerKeyDecoder& decoder);

}  // namespace kit
