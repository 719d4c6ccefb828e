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

void ResetAnsiSequence(AnsiSequence& s);

// One byte after ESC, kept for a replay. Inline: the local screen reads every
// byte of the door's colour codes through it.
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
AnsiParameters ReadAnsiParameters(const AnsiSequence& s, uint8_t final);

// The rendition's flags beside the attribute it makes: reverse swaps the
// colours, bold and blink hold their bits, until ESC [ 0 m.
struct AnsiRendition {
  bool reverse = false, bold = false, blink = false;
};
// One number of ESC [ ... m applied to `attribute` (ESC [ 4 m is bold, as on
// ANSI.SYS; 8 is black on black).
void ApplyAnsiRendition(AnsiRendition& r, uint8_t& attribute, int value);

}  // namespace platform
