// The virtual PC's display adapter: a VGA in text mode.
//
// Video memory is 80 columns of character/attribute pairs at B800:0000
// (mode 3, colour) or B000:0000 (mode 7, mono). With the 8x8 font loaded the
// screen has 50 rows, otherwise 25. The BIOS keeps its view of the adapter in
// the data area: 0049 mode, 004A columns, 004C page size, 0050 cursor of page
// 0 (column, row), 0060 cursor shape (end line, start line), 0084 rows - 1,
// 0085 character height.
//
// int 10h services:
//   00h set mode (AL = 2, 3 or 7; bit 7 keeps the screen) - clears the screen
//   01h cursor shape CH start line (bit 5 hides the cursor), CL end line
//   02h set cursor position DH row, DL column (0-based); 03h read it, with the shape in CX
//   06h/07h scroll the window CH,CL..DH,DL up/down by AL lines (0 clears) with attribute BH
//   08h read the character and attribute at the cursor
//   09h write AL with attribute BL CX times at the cursor (the cursor stays)
//   0Ah write AL CX times, attributes kept
//   0Eh teletype: AL with BEL, BS, LF, CR as controls, wrap and scroll at the screen's end
//   0Fh get mode: AL mode, AH columns, BH page
//   11h AL=12h/02h load the 8x8 font: 50 rows; AL=11h/14h/01h/04h back to 25 rows
//   12h BL=10h EGA information: BH=0 colour, BL=3 (256K), CX switch settings
//   1Ah AL=00h display combination: a colour VGA
#pragma once

#include <cstdint>

#include "platform/cpu/registers.h"

namespace platform {

constexpr uint16_t kColourVideoSeg = 0xB800;
constexpr uint16_t kMonoVideoSeg = 0xB000;
constexpr int kVideoColumns = 80;
constexpr int kVideoRowsNormal = 25;
constexpr int kVideoRowsDense = 50;

// Cursor shape: start line with this bit set hides the cursor.
constexpr uint8_t kCursorHiddenBit = 0x20;

// 1-based absolute position: attribute << 8 | character.
uint16_t VideoCell(int column, int row);
void SetVideoCell(int column, int row, uint16_t cell);
int VideoMode();
int ScreenColumns();
int ScreenRows();
uint16_t VideoSegment();  // B800h, or B000h in mode 7

// The cursor of page 0, 1-based absolute, and whether the shape shows it.
// int 10h may put it off the screen (then it is not seen); SetCursorPosition
// keeps it on the screen.
int CursorColumn();
int CursorRow();
bool CursorVisible();
void SetCursorPosition(int column, int row);

// Sets the mode as int 10h AH=00h does (clears the screen unless keep is set).
void SetVideoMode(int mode, bool keep = false);

// Scrolls the 0-based absolute rectangle up (lines > 0) or down (lines < 0);
// 0 lines or more than the height clears it. New lines get the attribute.
void ScrollRect(int left, int top, int right, int bottom, int lines, uint8_t attribute);

// int 10h
void VideoServices(Registers& r);

// Installs int 10h and sets mode 3 with a 25-row screen.
void StartVideo();
// Back to the power-on state (mode 3, 25 rows) without touching the vectors (tests).
void ResetVideo();

}  // namespace platform
