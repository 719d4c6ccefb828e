// In-band colour codes in the texts the door and the kit write:
//   pipe codes  "|nn", nn 00..59 decimal (foreground, blink, background, the BBS's colours)
//   at-codes    "@Xbf", b and f hexadecimal (background and foreground)
// DoorWrite replaces them before a text is shown and sent. With ANSI off the
// same codes are removed, so a text reads cleanly on a plain terminal.
// Anything that is not a valid code stays in the text as it is.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// The BBS's four colour strings live in its configuration record: counted
// strings of up to 10 characters, 11 bytes apart.
constexpr std::size_t kCodeColorsOffset = 1920;
constexpr std::size_t kCodeColorSlot = 11;
constexpr std::size_t kCodeColorMax = 10;
// Colour string number 1..4, as stored.
ShortString CodeColor(int number);

void TranslatePipeCodes(ShortString& text);
ShortString TranslatePipeCodes(const ShortString& text);
void TranslateAtCodes(ShortString& text);
ShortString TranslateAtCodes(const ShortString& text);

// One row of the at-code table: the two code characters exactly as they must
// be written, and either the sequence sent for them or the number (1..4) of
// the BBS colour string sent instead.
struct AtCodeEntry {
  char code[3];
  const char* sequence;
  uint8_t codeColor = 0;
};
constexpr std::size_t kAtCodeCount = 149;
extern const AtCodeEntry AtCodeTable[kAtCodeCount];

}  // namespace kit
