// The sysop's status bar: two rows at the top of the local screen, never sent
// to the caller. Ten pages: 1-4 the caller's data from the door record, 5-8
// help for the hot keys, 9 the about page, 10 removes the bar. While the bar
// is on, the console window (where the door's own local output goes) starts
// at row 3, so the two never overwrite each other.
//
// The bar is drawn with the console driver at absolute positions set through
// the video BIOS, in the kit's status colours, with carets ("^") switching
// between the normal and the highlight colour.
#pragma once

#include <cstdint>

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// Page 1..9 draws that page and remembers it; 10 removes the bar; anything
// else does nothing.
void StatusBarShow(uint8_t page);
// Line 1 on screen row 1, line 2 on row 2, reserving the rows if the bar was off.
void StatusBarDraw(const ShortString& line1, const ShortString& line2);
// One text at the cursor with caret toggles, then the rest of the row cleared.
void StatusBarWriteLine(const ShortString& text);
// A text in its own colours at column 1..80 of row 1 or 2, carets shown as
// they are; on a monochrome screen the colours are mapped to ones it can show.
void StatusBarPut(uint8_t colour, uint8_t background, uint8_t column, uint8_t row, const ShortString& text);
// Frees rows 1 and 2 again (nothing when the bar is off).
void StatusBarRemove();

// The local cursor (relative to the console window) and text attribute: one
// saved set, the bar's operations never nest.
void SaveLocalCursor();
void RestoreLocalCursor();
// An absolute 1-based screen position through the video BIOS, whatever the window.
void SetScreenCursor(uint8_t column, uint8_t row);

// The caller's flags on the bar: a diamond (code page 437 character 4)
// between the brackets of "Vip [ ]" and "Chat [ ]" on page 1 and of
// "Kill User [ ]" on page 2.
struct StatusMarker {
  uint8_t colour, column, row;
};
inline constexpr StatusMarker kVipMarker{138, 78, 1};   // blinking light green
inline constexpr StatusMarker kChatMarker{140, 78, 2};  // blinking light red
inline constexpr StatusMarker kKillMarker{140, 62, 2};
inline constexpr char kMarkerDiamond[] = "\x04";

// The local text colours as the kit sets them: a foreground above 15 blinks
// with its low four bits as the colour; a background is taken modulo 8.
void SetLocalColours(uint8_t colour, uint8_t background);

struct StatusBarState {
  uint8_t savedColumn = 1;
  uint8_t savedRow = 1;
  uint8_t savedAttr = 0x07;
};
StatusBarState& StatusBar();
// Back to the program-start state (tests).
void ResetStatusBar();

}  // namespace kit
