#include "platform/cpu/memory.h"

#include <algorithm>

#include "platform/host/host_pump.h"

namespace platform {

constinit uint8_t memoryBytes[kMemorySize + 4] = {};

namespace {

uint8_t* Ram() { return memoryBytes; }

uint32_t Address(uint16_t seg, uint16_t ofs) { return ((uint32_t(seg) << 4) + ofs) & (kMemorySize - 1); }

// The BIOS data area is where interrupts leave their work (tick count,
// keyboard buffer); touching it is a moment when they would have run.
void TouchBiosArea(uint32_t linear) {
  if (linear >= 0x400 && linear < 0x500) PlatformEntry();
}

}  // namespace

uint8_t PeekByte(uint16_t seg, uint16_t ofs) {
  uint32_t a = Address(seg, ofs);
  TouchBiosArea(a);
  return Ram()[a];
}
uint16_t PeekWord(uint16_t seg, uint16_t ofs) {
  uint32_t a = Address(seg, ofs);
  TouchBiosArea(a);
  return uint16_t(Ram()[a] | (Ram()[a + 1] << 8));
}
uint32_t PeekLong(uint16_t seg, uint16_t ofs) {
  uint32_t a = Address(seg, ofs);
  TouchBiosArea(a);
  uint8_t* r = Ram();
  return uint32_t(r[a]) | (uint32_t(r[a + 1]) << 8) | (uint32_t(r[a + 2]) << 16) | (uint32_t(r[a + 3]) << 24);
}
void PokeByte(uint16_t seg, uint16_t ofs, uint8_t value) {
  uint32_t a = Address(seg, ofs);
  TouchBiosArea(a);
  Ram()[a] = value;
}
void PokeWord(uint16_t seg, uint16_t ofs, uint16_t value) {
  uint32_t a = Address(seg, ofs);
  TouchBiosArea(a);
  Ram()[a] = uint8_t(value);
  Ram()[a + 1] = uint8_t(value >> 8);
}
void PokeLong(uint16_t seg, uint16_t ofs, uint32_t value) {
  uint32_t a = Address(seg, ofs);
  TouchBiosArea(a);
  for (int i = 0; i < 4; ++i) Ram()[a + i] = uint8_t(value >> (8 * i));
}

void ResetMemory() { std::fill(std::begin(memoryBytes), std::end(memoryBytes), 0); }

}  // namespace platform
