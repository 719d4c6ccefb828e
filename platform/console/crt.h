// The console text driver the door writes its local screen with, in the
// manner of a DOS run-time library's Crt unit: a text window with a current
// attribute, writes with wrap and scroll, CR, LF, BS, BEL, clear window, clear
// to end of line, cursor position; direct video writes or BIOS writes (-D);
// text mode switching; the keyboard; the speaker.
//
// Coordinates are 1-based. Window corners are absolute screen positions;
// GotoXY/WhereX/WhereY are relative to the window. A GotoXY outside the window
// is ignored and the cursor stays where it was; positions are bytes, so 257
// is 1. The current position is the BIOS cursor (0040:0050), shared with
// int 10h: text goes where the cursor is, even outside the window (the status
// bar writes its rows that way), while wrapping and scrolling keep to the
// window. WhereX/WhereY of a cursor left of or above the window wrap as bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/console/video.h"
#include "platform/cpu/memory.h"

namespace platform::crt {

// Text modes (TextMode/LastMode): BW80 2, CO80 3, Mono 7, plus Font8x8 for 43/50 lines.
constexpr int kModeBw80 = 2;
constexpr int kModeCo80 = 3;
constexpr int kModeMono = 7;
constexpr int kFont8x8 = 0x100;

struct CrtState {
  uint8_t textAttr = 0x07;
  // Window, 0-based absolute corners as the Crt unit keeps them.
  uint8_t windMinX = 0, windMinY = 0, windMaxX = 79, windMaxY = 24;
  bool directVideo = true;  // false: every character goes through int 10h
  int lastMode = kModeCo80;
};
// Read for every character written: a plain global with an inline accessor.
extern constinit CrtState crtState;
inline CrtState& Crt() { return crtState; }

void Window(int x1, int y1, int x2, int y2);
void GotoXY(int x, int y);
int WhereX();
int WhereY();
void ClrScr();
void ClrEol();

// One byte through the driver: 7 sounds the bell, 8 moves one column left
// (never past the window's left edge), 10 moves down a line (scrolling at the
// bottom), 13 goes to column 1; every other byte is shown as its code page 437
// glyph in the current attribute, wrapping after the window's last column.
// WriteChar (below) writes one byte, WriteText each byte of a text.
void WriteText(std::string_view text);
// WriteText of the one byte: what WriteChar does with every byte its own
// path below does not take.
[[gnu::noinline]] void WriteCharThroughText(uint8_t ch);

void TextColor(uint8_t colour);     // 0..15, +128 blink
void TextBackground(uint8_t colour);  // low three bits taken
// Clears the screen, window = whole screen, attribute back to the one found
// at start; Font8x8 added loads the 8x8 font (50 rows). directVideo stays.
void TextMode(int mode);
int ScreenRows();                   // 25, 43 or 50

// The local screen shows a display file one character at a time: a glyph
// that lands inside the window with room after it on its row changes one cell
// and the cursor column, and nothing else that WriteText would do applies.
// Inline, as every character shown passes here.
inline void WriteChar(uint8_t ch) {
  constexpr uint8_t kBel = 7, kBs = 8, kLf = 10, kCr = 13, kMonoMode = 7;
  const auto& c = Crt();
  if (c.directVideo && ch != kBel && ch != kBs && ch != kLf && ch != kCr) {
    uint8_t* bda = MemoryAt(FarPtr{kBiosDataSeg, 0});
    uint8_t* cursor = bda + bda::kCursorPos;
    int x = cursor[0], y = cursor[1];
    if (x < c.windMaxX && y <= c.windMaxY && y <= bda[bda::kVideoRows]) {
      uint16_t segment = bda[bda::kVideoMode] == kMonoMode ? kMonoVideoSeg : kColourVideoSeg;
      uint8_t* cell = MemoryAt(FarPtr{segment, uint16_t((y * kVideoColumns + x) * 2)});
      cell[0] = ch;
      cell[1] = c.textAttr;
      cursor[0] = uint8_t(x + 1);
      return;
    }
  }
  WriteCharThroughText(ch);
}

bool KeyPressed();
// A key from the BIOS keyboard, waiting for it (releasing the time slice);
// an extended key gives 0 and then its scan code on the next call.
uint8_t ReadKey();

void Sound(unsigned hz);
void NoSound();

// Start-up and tests: the state found on the screen (mode, whole-screen window,
// the attribute under the cursor), any pending extended key forgotten.
void StartCrt();

}  // namespace platform::crt
