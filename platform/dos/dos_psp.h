// The job file table of the current program, as the handle layer reads it:
// through the pointer at 34h of the current PSP and the count at 32h, as DOS
// does, so a program that moves, enlarges or marks entries of its table
// changes what its handles mean and what a child gets.
#pragma once

#include <cstdint>

#include "platform/dos/psp_layout.h"

namespace platform::dos {

// The table's size and the system file table index of a handle
// (psp::kFreeEntry when the handle is not open).
uint16_t HandleTableSize();
uint8_t HandleEntry(uint16_t handle);
void SetHandleEntry(uint16_t handle, uint8_t entry);

}  // namespace platform::dos
