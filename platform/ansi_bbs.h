// The ANSI-BBS screen as ANSI.SYS reads what a door sends: ESC [, up to five
// numbers of up to five digits each apart by ";" ("=" and "?" passed over),
// and a final byte; "m" sets the PC text attribute. The kit's local screen
// and the VT layer of a caller's line (serial/line_vt) both read the door's
// bytes this way, each acting on a screen of its own, so what is a sequence,
// what its numbers are and which colours it gives are one grammar.
#pragma once

#include <cstdint>

namespace platform {

// The ANSI colour digit of each PC colour 0..7 (black, blue, green, cyan, red,
// magenta, brown, light grey), and the PC colour of each ANSI one.
inline constexpr char kAnsiColourDigits[9] = "04261537";
inline constexpr uint8_t kPcColourOfAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The bits of a PC text attribute a rendition sets.
inline constexpr uint8_t kAttributeForeground = 0x0F;
inline constexpr uint8_t kAttributeBackground = 0xF0;  // background and blink
inline constexpr uint8_t kAttributeIntensity = 0x08;
inline constexpr uint8_t kAttributeBlink = 0x80;

inline constexpr uint8_t kAttributeReset = 0x07;  // light grey on black, what ESC [ 0 m gives
// The attribute with its colours swapped, as reverse video shows it.
inline uint8_t AttributeReversed(uint8_t attribute) { return uint8_t((attribute << 4) | (attribute >> 4)); }

// A sequence being read, from its ESC on. Each screen's state begins with it.
struct AnsiSequence {
  static constexpr int kParams = 5;
  static constexpr int kParamDigits = 5;
  static constexpr int kReplaySize = 10;

  enum Phase : uint8_t { kText = 0, kEscape = 1, kBracket = 2, kSemicolon = 3, kNumber = 4 };
  uint8_t phase = kText;
  char paramText[kParams][kParamDigits] = {};
  uint8_t paramLength[kParams] = {};
  uint8_t paramIndex = 1;  // 1..5, the entry being collected
  // The sequence from its "[" on, shown as text if it turns out to be none.
  uint8_t replay[kReplaySize] = {};
  uint8_t replayCount = 0;
};

// What a byte after ESC made of the sequence: more to come; none after all
// (the bytes kept in replay are shown as plain characters); or its final
// byte (read the numbers, act, and reset).
enum class AnsiStep : uint8_t { kMore, kAbandoned, kFinal };

inline void StartAnsiSequence(AnsiSequence& s) {
  s.phase = AnsiSequence::kEscape;
  s.replayCount = 0;
}

inline void ResetAnsiSequence(AnsiSequence& s) {
  s.phase = AnsiSequence::kText;
  s.paramIndex = 1;
  for (uint8_t& length : s.paramLength) length = 0;
  s.replayCount = 0;
}

// One byte after ESC, kept for a replay. The module is inline: the local
// screen reads every byte and number of the door's colour codes through it.
inline AnsiStep FeedAnsiSequence(AnsiSequence& s, uint8_t b) {
  if (s.replayCount < AnsiSequence::kReplaySize) s.replay[s.replayCount++] = b;
  if (s.phase == AnsiSequence::kEscape) {
    if (b != '[') return AnsiStep::kAbandoned;
    s.phase = AnsiSequence::kBracket;
    return AnsiStep::kMore;
  }
  if (b >= '0' && b <= '9') {
    int k = s.paramIndex - 1;
    if (s.paramLength[k] < AnsiSequence::kParamDigits) s.paramText[k][s.paramLength[k]++] = char(b);
    s.phase = AnsiSequence::kNumber;
    return AnsiStep::kMore;
  }
  if (b == '=' || b == '?') return AnsiStep::kMore;  // private-mode marks: on to the final byte
  if (b == ';') {
    if (s.phase == AnsiSequence::kSemicolon) return AnsiStep::kAbandoned;
    s.phase = AnsiSequence::kSemicolon;
    return ++s.paramIndex > AnsiSequence::kParams ? AnsiStep::kAbandoned : AnsiStep::kMore;
  }
  return AnsiStep::kFinal;
}

// The numbers of a sequence ended by `final`. One left out, or too big for 16
// bits, is 1 and marked defaulted; then, as ANSI.SYS has it, J and K with the
// first left out erase the whole (2), and a cursor move by 0 moves by 1.
struct AnsiParameters {
  int value[AnsiSequence::kParams];
  bool defaulted[AnsiSequence::kParams];
};
inline AnsiParameters ReadAnsiParameters(const AnsiSequence& s, uint8_t final) {
  AnsiParameters p{};
  for (int k = 0; k < AnsiSequence::kParams; ++k) {
    int value = 0;
    for (int i = 0; i < s.paramLength[k]; ++i) value = value * 10 + (s.paramText[k][i] - '0');
    p.defaulted[k] = s.paramLength[k] == 0 || value > INT16_MAX;
    p.value[k] = p.defaulted[k] ? 1 : value;
  }
  if (p.defaulted[0] && (final == 'J' || final == 'K')) p.value[0] = 2;
  if (p.value[0] == 0 && final >= 'A' && final <= 'D') p.value[0] = 1;
  return p;
}

// The rendition's flags beside the attribute it makes: reverse swaps the
// colours, bold and blink hold their bits, until ESC [ 0 m.
struct AnsiRendition {
  bool reverse = false, bold = false, blink = false;
};
// One number of ESC [ ... m applied to `attribute` (ESC [ 4 m is bold, as on
// ANSI.SYS; 8 is black on black).
inline void ApplyAnsiRendition(AnsiRendition& r, uint8_t& attr, int value) {
  if (r.reverse) attr = AttributeReversed(attr);
  if (value == 0) {
    attr = kAttributeReset;
    r = AnsiRendition{};
  } else if (value == 1 || value == 4) {
    r.bold = true;
  } else if (value == 5 || value == 6) {
    r.blink = true;
  } else if (value == 7) {
    r.reverse = true;
  } else if (value == 8) {
    attr = 0;  // hidden text: black on black
  } else if (value == 27) {
    r.reverse = false;
  } else if (value >= 30 && value <= 37) {
    attr = uint8_t((attr & kAttributeBackground) | kPcColourOfAnsi[value - 30]);
  } else if (value >= 40 && value <= 47) {
    attr = uint8_t((attr & kAttributeForeground) | (kPcColourOfAnsi[value - 40] << 4));
  }
  if (r.reverse) attr = AttributeReversed(attr);
  if (r.bold) attr |= kAttributeIntensity;
  if (r.blink) attr |= kAttributeBlink;
}

}  // namespace platform
