#include "platform/cpu/interrupts.h"

#include "platform/host/host_pump.h"

#include <cstdio>
#include <map>

#include "platform/cpu/pic8259.h"
#include "platform/host/vpc_log.h"

namespace platform {

constinit InterruptFlagState interruptFlag;

namespace {

// Handlers live at F000:E000 onwards, four bytes apart like ROM entry stubs.
constexpr uint16_t kRomSeg = 0xF000;
constexpr uint16_t kFirstHandlerOfs = 0xE000;
constexpr uint16_t kHandlerStride = 4;

struct InterruptState {
  std::map<uint32_t, InterruptHandler> handlers;  // by linear address
  uint16_t nextOfs = kFirstHandlerOfs;
};

InterruptState state;  // a plain global: the accessor sits on every register access
InterruptState& State() { return state; }

}  // namespace

FarPtr InstallHandler(InterruptHandler handler) {
  auto& s = State();
  FarPtr where{kRomSeg, s.nextOfs};
  s.nextOfs = uint16_t(s.nextOfs + kHandlerStride);
  s.handlers[where.Linear()] = std::move(handler);
  return where;
}

void InstallHandlerAt(FarPtr where, InterruptHandler handler) { State().handlers[where.Linear()] = std::move(handler); }

FarPtr GetIntVec(uint8_t vector) {
  const uint8_t* p = MemoryAt(uint32_t(vector) * 4);
  return FarPtr{uint16_t(p[2] | (p[3] << 8)), uint16_t(p[0] | (p[1] << 8))};
}

void SetIntVec(uint8_t vector, FarPtr address) {
  bool irqVector = (vector >= 0x08 && vector <= 0x0F) || (vector >= 0x70 && vector <= 0x77);
  if (irqVector && !(GetIntVec(vector) == address)) {
    char text[48];
    std::snprintf(text, sizeof text, "vector %02Xh set to %04X:%04X", vector, address.seg, address.ofs);
    VpcLog(text);
  }
  uint8_t* p = MemoryAt(uint32_t(vector) * 4);
  p[0] = uint8_t(address.ofs);
  p[1] = uint8_t(address.ofs >> 8);
  p[2] = uint8_t(address.seg);
  p[3] = uint8_t(address.seg >> 8);
}

void FarCall(FarPtr target, Registers& regs) {
  auto& s = State();
  auto it = s.handlers.find(target.Linear());
  if (it == s.handlers.end()) return;  // an IRET or a RETF
  InterruptHandler handler = it->second;  // a copy: the handler may re-hook its own vector
  handler(regs);
}

namespace {
void CallVector(uint8_t vector, Registers& regs) { FarCall(GetIntVec(vector), regs); }
}  // namespace

void Intr(uint8_t vector, Registers& regs) {
  ++platformEntries;  // a call into the BIOS or DOS is work between two reads of a waiting loop
  CallVector(vector, regs);
}

void DeliverPendingInterrupts() {
  auto& s = interruptFlag;
  if (s.delivering) return;  // a handler's own port I/O: the loop below goes on after it
  s.delivering = true;
  while (s.interruptFlag) {
    auto vector = pic::NextPending();
    if (!vector) break;
    pic::Acknowledge();
    s.interruptFlag = false;
    Registers regs;
    CallVector(*vector, regs);
    s.interruptFlag = true;
  }
  s.delivering = false;
}

void ResetInterrupts() {
  auto& s = State();
  s.handlers.clear();
  s.nextOfs = kFirstHandlerOfs;
  interruptFlag = InterruptFlagState{};
  for (int v = 0; v < 256; ++v) SetIntVec(uint8_t(v), FarPtr{});
}

}  // namespace platform
