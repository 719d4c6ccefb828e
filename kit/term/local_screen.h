// The local screen: the kit's own ANSI interpreter that shows on the sysop's
// screen what the caller is sent, the translation of a PC text attribute into
// an ANSI colour sequence, the beep and the cursor shape.
//
// The interpreter drives the console text driver (platform/console/crt.h): its colour
// state is the driver's current attribute, and its coordinates are relative
// to the driver's window, which the status bar may shrink.
#pragma once

#include <cstdint>

#include "platform/ansi_bbs.h"
#include "platform/console/crt.h"
#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// "\e[0;3d", "\e[0;1;3d", "\e[5;3d" or "\e[5;1;3d" for an attribute 0..15 or
// 128..143, without the final "m". The blink form has no reset part, so an
// intensity or background set before stays on the caller's terminal.
ShortString ForegroundSgr(uint8_t attribute);
// "\e[4d" for a colour 0..7, without the final "m".
ShortString BackgroundSgr(uint8_t colour);

// The module's state: the interpreter's, one instance for the whole program
// (a sequence split across two texts is put together again), and the cursor
// shape last chosen.
struct LocalScreenState : platform::AnsiSequence {
  platform::AnsiRendition rendition;
  uint8_t savedColumn = 1, savedRow = 1;

  char cursorShape = 'U';  // the last shape chosen other than hidden
};
// Every character shown goes through it: a plain global, read inline.
extern constinit LocalScreenState localScreen;
inline LocalScreenState& LocalScreen() { return localScreen; }
// Back to the program-start state: the rendition flags, the saved cursor
// position and the cursor shape letter too.
void ResetLocalAnsi();

// A control character, or a byte inside or at the start of a sequence: what
// LocalAnsiChar does not show at once.
void LocalAnsiControl(uint8_t ch);

// One byte of what the caller is sent, shown on the local screen. Text
// outside a sequence, which is nearly all a display file holds, goes straight
// to the driver (nothing is kept for a replay between sequences); inline, as
// every character shown passes here.
inline void LocalAnsiChar(uint8_t ch) {
  constexpr uint8_t kBel = 7, kLf = 10, kFf = 12, kEsc = 27;
  if (LocalScreen().phase == LocalScreenState::kText && ch != kEsc && ch != kLf && ch != kFf && ch != kBel) {
    platform::crt::WriteChar(ch);
    return;
  }
  LocalAnsiControl(ch);
}

// Two falling tones on the PC speaker.
void Beep();

// "B" block, "U" underline, "H" half, "N" hidden (either case); any other
// letter does nothing. ShowCursor brings back the last shape but hidden.
void SetCursorShape(char letter);
void HideCursor();
void ShowCursor();
// The remembered shape letter (start value "U").
char CursorShapeLetter();

}  // namespace kit
