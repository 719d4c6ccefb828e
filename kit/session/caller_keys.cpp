#include "kit/session/caller_keys.h"

#include <string_view>

#include "kit/session/key_input.h"

namespace kit {
namespace {

constexpr uint8_t kEscByte = 27;
constexpr uint8_t kDel = 127;

// ECMA-48's byte classes inside a control sequence.
constexpr bool IsParameterByte(uint8_t b) { return b >= 0x30 && b <= 0x3F; }
constexpr bool IsIntermediateByte(uint8_t b) { return b >= 0x20 && b <= 0x2F; }
constexpr bool IsFinalByte(uint8_t b) { return b >= 0x40 && b <= 0x7E; }

// The sequences a terminal of today sends for the keys the door knows: the
// ANSI cursor keys (and ANSI-BBS's ESC [ K for End), xterm's Home and End of
// normal cursor mode, the VT220 editing keys with rxvt's Home and End, and
// the SS3 forms of application-cursor mode.
struct SequenceKey {
  uint8_t introducer;
  std::string_view params;
  uint8_t final;
  uint8_t code;
};
// clang-format off
constexpr SequenceKey kSequenceKeys[] = {
    // intro params final  key
    {'[', "",  'A', key::kUp},
    {'[', "",  'B', key::kDown},
    {'[', "",  'C', key::kRight},
    {'[', "",  'D', key::kLeft},
    {'[', "",  'H', key::kHome},
    {'[', "",  'K', key::kEnd},
    {'[', "",  'F', key::kEnd},
    {'[', "1", '~', key::kHome},
    {'[', "2", '~', key::kInsert},
    {'[', "3", '~', key::kDelete},
    {'[', "4", '~', key::kEnd},
    {'[', "7", '~', key::kHome},
    {'[', "8", '~', key::kEnd},
    {'O', "",  'A', key::kUp},
    {'O', "",  'B', key::kDown},
    {'O', "",  'C', key::kRight},
    {'O', "",  'D', key::kLeft},
    {'O', "",  'H', key::kHome},
    {'O', "",  'F', key::kEnd},
};
// clang-format on

// A byte outside a sequence: DEL is the Backspace key of xterm, PuTTY and
// every terminal of today, never a character of an answer.
constexpr uint8_t PlainKey(uint8_t b) { return b == kDel ? key::kBackspace : b; }

// The key code an escape sequence gives, or 0: introducer '[' or 'O', the
// parameter text and the final byte (a letter counts in either case).
uint8_t SequenceKeyCode(uint8_t introducer, const uint8_t* params, int paramCount, uint8_t final) {
  if (final >= 'a' && final <= 'z') final = uint8_t(final - 'a' + 'A');
  if (paramCount > CallerKeyDecoder::kParamBytes) return 0;
  std::string_view text(reinterpret_cast<const char*>(params), size_t(paramCount));
  for (const SequenceKey& k : kSequenceKeys)
    if (k.introducer == introducer && k.final == final && k.params == text) return k.code;
  return 0;
}

void Reset(CallerKeyDecoder& d) { d = CallerKeyDecoder{}; }

CallerKeyStep Key(uint8_t code, bool fromSequence = false) { return CallerKeyStep{code, fromSequence}; }

CallerKeyStep AfterEscape(CallerKeyDecoder& d, uint8_t b) {
  if (b == '[' || b == 'O') {
    d.phase = CallerKeyDecoder::kSequence;
    d.introducer = b;
    return Key(0);
  }
  // ESC ESC: the first was pressed on its own, the second may begin a key.
  if (b == kEscByte) return Key(key::kEsc);
  Reset(d);
  return Key(PlainKey(b));
}

CallerKeyStep InSequence(CallerKeyDecoder& d, uint8_t b) {
  if (IsFinalByte(b)) {
    if (b == '[' && d.introducer == '[' && d.paramCount == 0 && !d.intermediate) {
      d.intermediate = true;  // the Linux console's ESC [ [ letter
      return Key(0);
    }
    uint8_t code = d.intermediate ? 0 : SequenceKeyCode(d.introducer, d.params, d.paramCount, b);
    Reset(d);
    return Key(code, code != 0);
  }
  if (IsParameterByte(b)) {
    if (d.paramCount < CallerKeyDecoder::kParamBytes) d.params[d.paramCount] = b;
    if (d.paramCount <= CallerKeyDecoder::kParamBytes) ++d.paramCount;
    return Key(0);
  }
  if (IsIntermediateByte(b)) {
    d.intermediate = true;
    return Key(0);
  }
  // A control character or a byte above 7Eh cannot be inside a sequence: the
  // sequence was cut off (the caller's terminal hung, a line hit), and this
  // byte is a key of its own.
  Reset(d);
  return FeedCallerKey(d, b);
}

}  // namespace

[[gnu::hot]] CallerKeyStep FeedCallerKey(CallerKeyDecoder& d, uint8_t b) {
  switch (d.phase) {
    case CallerKeyDecoder::kIdle:
      if (b == kEscByte) {
        d.phase = CallerKeyDecoder::kEscape;
        return Key(0);
      }
      return Key(PlainKey(b));
    case CallerKeyDecoder::kEscape:
      return AfterEscape(d, b);
    default:
      return InSequence(d, b);
  }
}

CallerKeyStep CallerKeyTimeOut(CallerKeyDecoder& d) {
  bool lone = d.phase == CallerKeyDecoder::kEscape;
  Reset(d);
  return Key(lone ? key::kEsc : 0);
}

}  // namespace kit
