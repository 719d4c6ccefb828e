#include "platform/cpu/memory.h"

#include "platform/cpu/host_pump.h"
#include "platform/cpu/spin_wait.h"
#include "platform/tick_path.h"

namespace platform {
namespace {

uint8_t* Ram() { return memoryBytes; }

uint32_t Address(uint16_t seg, uint16_t ofs) { return ((uint32_t(seg) << 4) + ofs) & (kMemorySize - 1); }

// The BIOS data area is where interrupts leave their work (tick count,
// keyboard buffer); touching it is a moment when they would have run.
bool InBiosArea(uint32_t linear) { return linear >= 0x400 && linear < 0x500; }

void TouchBiosArea(uint32_t linear) {
  if (InBiosArea(linear)) PlatformEntry();
}

// A read may be one pass of a loop that waits for the area to change.
void ReadBiosArea(uint32_t linear) {
  if (!InBiosArea(linear)) return;
  PlatformEntry();
  BiosAreaRead(linear);
}

}  // namespace

[[gnu::hot]] uint8_t PeekByte(uint16_t seg, uint16_t ofs) {
  uint32_t a = Address(seg, ofs);
  ReadBiosArea(a);
  return Ram()[a];
}
[[gnu::hot]] uint16_t PeekWord(uint16_t seg, uint16_t ofs) {
  uint32_t a = Address(seg, ofs);
  ReadBiosArea(a);
  return uint16_t(Ram()[a] | (Ram()[a + 1] << 8));
}
[[TICK_PATH]] uint32_t PeekLong(uint16_t seg, uint16_t ofs) {
  uint32_t a = Address(seg, ofs);
  ReadBiosArea(a);
  uint8_t* r = Ram();
  return uint32_t(r[a]) | (uint32_t(r[a + 1]) << 8) | (uint32_t(r[a + 2]) << 16) | (uint32_t(r[a + 3]) << 24);
}
[[gnu::hot]] void PokeByte(uint16_t seg, uint16_t ofs, uint8_t value) {
  uint32_t a = Address(seg, ofs);
  TouchBiosArea(a);
  Ram()[a] = value;
}
[[gnu::hot]] void PokeWord(uint16_t seg, uint16_t ofs, uint16_t value) {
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

}  // namespace platform
