/*
 * Looks up the current PSP, its count and table pointer afresh on each call, so nothing cached
 * goes stale.
 */
#include "platform/dos/dos_psp.h"

#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_registers.h"

namespace platform::dos {
namespace {

FarPtr TableOf(uint16_t pspSeg) {
  // The offset word comes first in memory, the segment word after it.
  return FarPtr{WordAt(pspSeg, uint16_t(psp::kHandleTable + 2)), WordAt(pspSeg, psp::kHandleTable)};
}

}  // namespace

uint16_t HandleTableSize() { return WordAt(CurrentPsp(), psp::kHandleCount); }

uint8_t HandleEntry(uint16_t handle) {
  if (handle >= HandleTableSize()) return psp::kFreeEntry;
  FarPtr table = TableOf(CurrentPsp());
  return *RealAt(table.seg, uint16_t(table.ofs + handle));
}

void SetHandleEntry(uint16_t handle, uint8_t entry) {
  // Past the count, the write would land on whatever follows the table.
  if (handle >= HandleTableSize()) return;
  FarPtr table = TableOf(CurrentPsp());
  *RealAt(table.seg, uint16_t(table.ofs + handle)) = entry;
}

}  // namespace platform::dos
