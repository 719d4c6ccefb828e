// The program segment prefix: the 256 bytes in front of a program that DOS
// fills at EXEC and that the program and DOS share.
//
//   00h  INT 20h            02h  first segment beyond the program's memory
//   0Ah  int 22h, 23h, 24h vectors at the program's start (far pointers)
//   16h  parent's PSP       18h  job file table: 20 bytes, 0FFh = free,
//   2Ch  environment segment      else an index into DOS's system file table
//   32h  number of handles  34h  far pointer to the job file table
//   50h  INT 21h / RETF     5Ch, 6Ch  two file control blocks
//   80h  command tail: length, text, CR
//
// Its layout, and a new one filled; the current program's job file table is
// read in dos_psp.h.
#pragma once

#include <cstdint>

namespace platform::dos {

namespace psp {
constexpr uint16_t kInt20 = 0x00, kMemoryTop = 0x02, kTerminateVector = 0x0A, kBreakVector = 0x0E,
                   kCriticalVector = 0x12, kParent = 0x16, kJobFileTable = 0x18, kEnvironment = 0x2C,
                   kHandleCount = 0x32, kHandleTable = 0x34, kDosCall = 0x50, kFcb1 = 0x5C, kFcb2 = 0x6C,
                   kCommandTail = 0x80;
constexpr uint16_t kParagraphs = 0x10;
constexpr uint8_t kFreeEntry = 0xFF;
constexpr uint16_t kTableEntries = 20;
}  // namespace psp

// Fills a new PSP: the job file table all free, the pointer at its own table.
void WriteProgramPrefix(uint16_t segment, uint16_t parent, uint16_t environment, uint16_t memoryTop);

}  // namespace platform::dos
