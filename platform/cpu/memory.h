// The program's reads and writes of the 1 MiB address space (address_space.h),
// by segment:offset. Reads and writes of the BIOS data area first let the
// platform bring the machine up to date (tick count, keyboard, pending
// interrupts), as the BIOS interrupts would have on a real PC, and a read
// there may be one pass of a loop that waits for it to change (spin_wait.h).
#pragma once

#include <cstdint>

#include "platform/cpu/address_space.h"

namespace platform {

uint8_t PeekByte(uint16_t seg, uint16_t ofs);
uint16_t PeekWord(uint16_t seg, uint16_t ofs);
uint32_t PeekLong(uint16_t seg, uint16_t ofs);
void PokeByte(uint16_t seg, uint16_t ofs, uint8_t value);
void PokeWord(uint16_t seg, uint16_t ofs, uint16_t value);
void PokeLong(uint16_t seg, uint16_t ofs, uint32_t value);

}  // namespace platform
