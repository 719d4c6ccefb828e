/*
 * Lays out a new program's 256-byte prefix in DOS memory by zeroing the whole block and then
 * writing fields over it, so whatever is not written stays 0.
 */
#include "platform/dos/psp_layout.h"

#include "platform/cpu/interrupts.h"
#include "platform/dos/dos_registers.h"

namespace platform::dos {
namespace {

void PutFar(uint16_t seg, uint16_t ofs, FarPtr p) {
  PutWordAt(seg, ofs, p.ofs);
  PutWordAt(seg, uint16_t(ofs + 2), p.seg);
}

}  // namespace

void WriteProgramPrefix(uint16_t segment, uint16_t parent, uint16_t environment, uint16_t memoryTop) {
  for (uint16_t i = 0; i < 0x100; ++i) *RealAt(segment, i) = 0;
  *RealAt(segment, psp::kInt20) = 0xCD;
  *RealAt(segment, psp::kInt20 + 1) = 0x20;
  PutWordAt(segment, psp::kMemoryTop, memoryTop);
  // The three vectors are copied as they stand now, so handlers meant for this prefix must be set
  // before the call.
  PutFar(segment, psp::kTerminateVector, GetIntVec(0x22));
  PutFar(segment, psp::kBreakVector, GetIntVec(0x23));
  PutFar(segment, psp::kCriticalVector, GetIntVec(0x24));
  PutWordAt(segment, psp::kParent, parent);
  for (uint16_t h = 0; h < psp::kTableEntries; ++h)
    *RealAt(segment, uint16_t(psp::kJobFileTable + h)) = psp::kFreeEntry;
  PutWordAt(segment, psp::kEnvironment, environment);
  PutWordAt(segment, psp::kHandleCount, psp::kTableEntries);
  // With segment 1234h, the word at 34h becomes 0018h and the word at 36h becomes 1234h.
  PutFar(segment, psp::kHandleTable, FarPtr{segment, psp::kJobFileTable});
  const uint8_t dosCall[3] = {0xCD, 0x21, 0xCB};  // INT 21h, RETF
  for (uint16_t i = 0; i < 3; ++i) *RealAt(segment, uint16_t(psp::kDosCall + i)) = dosCall[i];
  // Byte 0 of each block stays 0, the default drive; the 8+3 name bytes, 5Dh to 67h in the first,
  // become blanks.
  for (uint16_t fcb : {psp::kFcb1, psp::kFcb2})
    for (uint16_t i = 1; i <= 11; ++i) *RealAt(segment, uint16_t(fcb + i)) = ' ';
  *RealAt(segment, uint16_t(psp::kCommandTail + 1)) = '\r';
}

}  // namespace platform::dos
