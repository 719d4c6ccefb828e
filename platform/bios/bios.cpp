/*
 * Fills in the data area and ROM bytes that programs look at, and answers three software
 * interrupts with C++ handlers. StartBios writes the memory first, then sets the vectors, and last
 * registers UpdateBiosTicks as a host source, which keeps the tick count and midnight flag
 * current. The handlers take their request from the register set and leave the answer in it.
 */
#include "platform/bios/bios.h"

#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/host/clock.h"
#include "platform/tick_path.h"

namespace platform {
namespace {

constexpr uint16_t kRomSeg = 0xF000;
constexpr uint16_t kConfigTableOfs = 0xE6F5;  // where AT BIOSes keep it
constexpr uint16_t kModelByteOfs = 0xFFFE;

[[TICK_DATA]] int64_t lastDay = 0;

void WriteBdaWord(uint16_t ofs, uint16_t value) {
  uint8_t* p = MemoryAt(FarPtr{kBiosDataSeg, ofs});
  p[0] = uint8_t(value);
  p[1] = uint8_t(value >> 8);
}

[[TICK_PATH]] void SystemServices(Registers& r) {
  if (r.ax == 0x1000) {  // give up the time slice
    WaitForHost(kTimeSliceMs);
    return;
  }
  if (r.ah() == 0xC0) {
    r.es = kRomSeg;
    r.bx = kConfigTableOfs;
    r.set_ah(0);
    r.set_carry(false);
    return;
  }
  r.set_ah(0x86);  // function not supported
  r.set_carry(true);
}

void TimeServices(Registers& r) {
  if (r.ah() != 0x00) return;
  // Brought up to date first, so the answer does not depend on when the host source last ran. A
  // count of 00012345h comes back as CX=0001h, DX=2345h.
  UpdateBiosTicks();
  uint8_t* p = MemoryAt(FarPtr{kBiosDataSeg, bda::kTickCount});
  r.dx = uint16_t(p[0] | (p[1] << 8));
  r.cx = uint16_t(p[2] | (p[3] << 8));
  uint8_t* flag = MemoryAt(FarPtr{kBiosDataSeg, bda::kMidnightFlag});
  // Reading clears the flag, so a midnight is reported to one call only.
  r.set_al(*flag);
  *flag = 0;
}

[[TICK_PATH]] void Multiplex(Registers&) {
  // No Windows or DPMI host here: the release call returns AL = 80h unchanged.
}

}  // namespace

[[TICK_PATH]] void UpdateBiosTicks() {
  BiosClock now = ClockTicksAndDay();
  uint8_t* p = MemoryAt(FarPtr{kBiosDataSeg, bda::kTickCount});
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(now.ticks >> (8 * i));
  if (now.day != lastDay) {
    *MemoryAt(FarPtr{kBiosDataSeg, bda::kMidnightFlag}) = 1;
    lastDay = now.day;
  }
}

void StartBios() {
  // Set before the first UpdateBiosTicks, which would otherwise take today for a new day and raise
  // the midnight flag at startup.
  lastDay = ClockDayNumber();
  WriteBdaWord(bda::kEquipment, 0x0021);  // colour 80x25 display, 1 floppy... an ordinary AT
  // Head equal to tail means an empty buffer.
  WriteBdaWord(bda::kKeyboardHead, bda::kKeyboardBuffer);
  WriteBdaWord(bda::kKeyboardTail, bda::kKeyboardBuffer);
  WriteBdaWord(bda::kKeyboardBufferStart, bda::kKeyboardBuffer);
  WriteBdaWord(bda::kKeyboardBufferStop, bda::kKeyboardBufferEnd);
  UpdateBiosTicks();

  *MemoryAt(FarPtr{kRomSeg, kModelByteOfs}) = kModelByte;
  const uint8_t configTable[10] = {8, 0, kModelByte, kSubmodelByte, 0, 0x70, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) *MemoryAt(FarPtr{kRomSeg, uint16_t(kConfigTableOfs + i)}) = configTable[i];

  SetIntVec(0x15, InstallHandler(SystemServices));
  SetIntVec(0x1A, InstallHandler(TimeServices));
  SetIntVec(0x2F, InstallHandler(Multiplex));
  AddHostSource(HostSource{UpdateBiosTicks, nullptr});
}

}  // namespace platform
