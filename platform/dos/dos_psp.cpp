/*
 * Builds the 256-byte prefix directly in the machine's memory and reads or changes the handle
 * entries of the current one. WriteProgramPrefix works on whatever segment it is given, while the
 * handle functions start from CurrentPsp() and look up the count and the far pointer in that
 * memory at every call. Nothing is cached here, so a table the program has moved or resized takes
 * effect at the next lookup.
 */
#include "platform/dos/dos_psp.h"

#include "platform/cpu/interrupts.h"
#include "platform/dos/dos_memory.h"

namespace platform::dos {
namespace {

// The mask wraps the linear address only for a power-of-two kMemorySize: with 100000h, FFFF:0010
// becomes address 0.
uint8_t* At(uint16_t seg, uint16_t ofs) { return MemoryAt((uint32_t(seg) * 16 + ofs) & (kMemorySize - 1)); }

void PutWord(uint16_t seg, uint16_t ofs, uint16_t value) {
  *At(seg, ofs) = uint8_t(value);
  *At(seg, uint16_t(ofs + 1)) = uint8_t(value >> 8);
}

uint16_t GetWord(uint16_t seg, uint16_t ofs) { return uint16_t(*At(seg, ofs) | (*At(seg, uint16_t(ofs + 1)) << 8)); }

void PutFar(uint16_t seg, uint16_t ofs, FarPtr p) {
  PutWord(seg, ofs, p.ofs);
  PutWord(seg, uint16_t(ofs + 2), p.seg);
}

FarPtr TableOf(uint16_t pspSeg) {
  return FarPtr{GetWord(pspSeg, uint16_t(psp::kHandleTable + 2)), GetWord(pspSeg, psp::kHandleTable)};
}

}  // namespace

void WriteProgramPrefix(uint16_t segment, uint16_t parent, uint16_t environment, uint16_t memoryTop) {
  for (uint16_t i = 0; i < 0x100; ++i) *At(segment, i) = 0;
  *At(segment, psp::kInt20) = 0xCD;
  *At(segment, psp::kInt20 + 1) = 0x20;
  PutWord(segment, psp::kMemoryTop, memoryTop);
  // These copy the vectors as they stand now, so handlers meant for the saved slots must be
  // installed before this call.
  PutFar(segment, psp::kTerminateVector, GetIntVec(0x22));
  PutFar(segment, psp::kBreakVector, GetIntVec(0x23));
  PutFar(segment, psp::kCriticalVector, GetIntVec(0x24));
  PutWord(segment, psp::kParent, parent);
  for (uint16_t h = 0; h < psp::kTableEntries; ++h) *At(segment, uint16_t(psp::kJobFileTable + h)) = psp::kFreeEntry;
  PutWord(segment, psp::kEnvironment, environment);
  PutWord(segment, psp::kHandleCount, psp::kTableEntries);
  PutFar(segment, psp::kHandleTable, FarPtr{segment, psp::kJobFileTable});
  const uint8_t dosCall[3] = {0xCD, 0x21, 0xCB};  // INT 21h, RETF
  for (uint16_t i = 0; i < 3; ++i) *At(segment, uint16_t(psp::kDosCall + i)) = dosCall[i];
  // Byte 0 of each block and the command tail's length keep the zero from the clearing loop; only
  // names and the CR need filling.
  for (uint16_t fcb : {psp::kFcb1, psp::kFcb2})
    for (uint16_t i = 1; i <= 11; ++i) *At(segment, uint16_t(fcb + i)) = ' ';
  *At(segment, uint16_t(psp::kCommandTail + 1)) = '\r';
}

uint16_t HandleTableSize() { return GetWord(CurrentPsp(), psp::kHandleCount); }

uint8_t HandleEntry(uint16_t handle) {
  if (handle >= HandleTableSize()) return psp::kFreeEntry;
  FarPtr table = TableOf(CurrentPsp());
  return *At(table.seg, uint16_t(table.ofs + handle));
}

void SetHandleEntry(uint16_t handle, uint8_t entry) {
  if (handle >= HandleTableSize()) return;
  FarPtr table = TableOf(CurrentPsp());
  *At(table.seg, uint16_t(table.ofs + handle)) = entry;
}

}  // namespace platform::dos
