// The current drive and the current directories as DOS calls give them:
// int 21h 0Eh (select a drive), 19h (the current drive), 3Bh (change the
// directory) and 47h (the current directory). Drive numbers: 0 = A: here;
// 47h counts 0 = the current drive, 1 = A:.
#pragma once

#include <cstdint>

#include "platform/cpu/registers.h"
#include "platform/short_string.h"

namespace platform::dos {

uint8_t GetCurrentDrive();                                       // 19h
uint8_t SetCurrentDrive(uint8_t drive);                          // 0Eh, returns the number of drives
uint16_t ChangeDirectory(const ShortString& path);               // 3Bh
uint16_t GetCurrentDirectory(uint8_t drive, ShortString& path);  // 47h: no drive, no leading "\"

// The int 21h functions, by AH.
void SelectDriveCall(Registers& r);       // 0Eh
void CurrentDriveCall(Registers& r);      // 19h
void ChangeDirectoryCall(Registers& r);   // 3Bh
void CurrentDirectoryCall(Registers& r);  // 47h

}  // namespace platform::dos
