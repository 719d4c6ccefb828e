/*
 * Turns the digits collected for an escape sequence into numbers, and folds one rendition number
 * at a time into a PC text attribute. The attribute and its flags belong to the caller and carry
 * over from one number to the next, so the order of the numbers matters.
 */
#include "platform/ansi_bbs.h"

#include <cstdint>

namespace platform {
namespace {

constexpr uint8_t kLightGreyOnBlack = 0x07;

uint8_t SwapNibbles(uint8_t attribute) { return uint8_t((attribute << 4) | (attribute >> 4)); }

}  // namespace

void ResetAnsiSequence(AnsiSequence& s) {
  s.phase = AnsiSequence::kText;
  s.paramIndex = 1;
  // The digits themselves can stay, as only paramLength says how many are read.
  for (uint8_t& length : s.paramLength) length = 0;
  s.replayCount = 0;
}

AnsiParameters ReadAnsiParameters(const AnsiSequence& s, uint8_t final) {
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

void ApplyAnsiRendition(AnsiRendition& r, uint8_t& attr, int value) {
  // Colours are set on the unswapped attribute, then swapped again below: with reverse on, 70h and
  // value 31 go 07h, 04h, 40h.
  if (r.reverse) attr = SwapNibbles(attr);
  if (value == 0) {
    attr = kLightGreyOnBlack;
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
  if (r.reverse) attr = SwapNibbles(attr);
  // A new colour overwrites its whole nibble, so these bits are put back from the flags.
  if (r.bold) attr |= kAttributeIntensity;
  if (r.blink) attr |= kAttributeBlink;
}

}  // namespace platform
