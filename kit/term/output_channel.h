// The one path of everything the door shows: DoorWrite tests the carrier,
// translates pipe codes, macros and at-codes, shows the result on the local
// screen through the kit's ANSI interpreter and sends the same bytes to the
// caller's port. The rest are thin wrappers that build a short ANSI sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

void DoorWrite(const ShortString& text);
void DoorWriteLn(const ShortString& text);
void DoorNewLine();
void DoorClearScreen();
void DoorGotoXY(uint8_t column, uint8_t row);
void DoorSaveCursor();
void DoorRestoreCursor();
void DoorSetColor(uint8_t attribute);
void DoorSetBackground(uint8_t colour);
void DoorSetColors(uint8_t foreground, uint8_t background);
ShortString CodeNumberText(int n);

void DoorSendChar(uint8_t ch);
void DoorPurgeInput();
void DoorPurgeOutput();
void DoorPurgeBuffers();

// The local half of DoorWrite; drops BELs from text in quiet mode.
void LocalWrite(ShortString& text);
// Gives the rest of the time slice to a multitasker (int 15h 1000h, int 2Fh 1680h).
void ReleaseTimeSlice();

// Lets a test see every text as it leaves DoorWrite, after its translations.
void SetOutputObserver(std::function<void(std::string_view)> observer);

// Empties the BIOS keyboard buffer (head := tail) with interrupts masked.
void EmptyKeyboardBuffer();

}  // namespace kit
