#include "platform/memory.h"

#include <algorithm>
#include <array>

#include "platform/host_pump.h"

namespace platform {
namespace {

std::array<uint8_t, kMemorySize + 4> ram{};  // +4: a long read at FFFF:000F stays inside
std::array<uint8_t, kMemorySize + 4>& Ram() { return ram; }

uint32_t Address(uint16_t seg, uint16_t ofs) { return ((uint32_t(seg) << 4) + ofs) & (kMemorySize - 1); }

// The BIOS data area is where interrupts leave their work (tick count,
// keyboard buffer); touching it is a moment when they would have run.
void TouchBiosArea(uint32_t linear) {
  if (linear >= 0x400 && linear < 0x500) PlatformEntry();
}

}  // namespace

uint8_t* MemoryAt(uint32_t linear) { return Ram().data() + (linear & (kMemorySize - 1)); }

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
  auto& r = Ram();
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

void ResetMemory() { std::fill(Ram().begin(), Ram().end(), 0); }

}  // namespace platform
