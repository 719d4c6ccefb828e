#include "platform/cpu/interrupts.h"

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "platform/cpu/entry_count.h"
#include "platform/cpu/pic8259.h"
#include "platform/host/vpc_log.h"
#include "platform/tick_path.h"

namespace platform {

[[TICK_DATA]] constinit InterruptFlagState interruptFlag;

namespace {

// Handlers live at F000:E000 onwards, four bytes apart like ROM entry stubs.
constexpr uint16_t kRomSeg = 0xF000;
constexpr uint16_t kFirstHandlerOfs = 0xE000;
constexpr uint16_t kHandlerStride = 4;

using SharedHandler = std::shared_ptr<const InterruptHandler>;

// A ROM handler that is a plain function (every BIOS and DOS service) is
// called straight, without its std::function; the others through it.
struct RomEntry {
  void (*function)(Registers&) = nullptr;
  SharedHandler handler;
};

struct InterruptState {
  // The ROM handlers, by their slot (every BIOS and DOS call goes through one:
  // no search), and those at addresses of their own.
  std::vector<RomEntry> rom;
  std::map<uint32_t, SharedHandler> placed;  // by linear address
  uint16_t nextOfs = kFirstHandlerOfs;
  // A handler replaced while calls are running (it may be one of them) is kept
  // here until the outermost returns: a call takes no share of its handler,
  // which would cost two atomic counts on every BIOS call and interrupt.
  int running = 0;
  std::vector<SharedHandler> retired;
};

bool RomSlot(FarPtr where, size_t& slot) {
  if (where.seg != kRomSeg || where.ofs < kFirstHandlerOfs || (where.ofs - kFirstHandlerOfs) % kHandlerStride)
    return false;
  slot = (where.ofs - kFirstHandlerOfs) / kHandlerStride;
  return true;
}

[[TICK_DATA]] InterruptState state;  // a plain global: the accessor sits on every register access
InterruptState& State() { return state; }

void Retire(InterruptState& s, SharedHandler& old) {
  if (old && s.running > 0) s.retired.push_back(std::move(old));
  old = nullptr;
}

// Counts a call for its scope, also when a Halt ends it early.
struct RunningCall {
  explicit RunningCall(InterruptState& s) : s_(s) { ++s_.running; }
  ~RunningCall() {
    if (--s_.running == 0 && !s_.retired.empty()) s_.retired.clear();
  }
  RunningCall(const RunningCall&) = delete;
  RunningCall& operator=(const RunningCall&) = delete;
  InterruptState& s_;
};

}  // namespace

void InstallHandlerAt(FarPtr where, InterruptHandler handler) {
  auto& s = State();
  auto shared = std::make_shared<const InterruptHandler>(std::move(handler));
  size_t slot = 0;
  if (RomSlot(where, slot)) {
    if (slot >= s.rom.size()) s.rom.resize(slot + 1);
    RomEntry& entry = s.rom[slot];
    Retire(s, entry.handler);
    auto* function = shared->target<void (*)(Registers&)>();
    entry.function = function ? *function : nullptr;
    entry.handler = std::move(shared);
  } else {
    SharedHandler& entry = s.placed[where.Linear()];
    Retire(s, entry);
    entry = std::move(shared);
  }
}

FarPtr InstallHandler(InterruptHandler handler) {
  auto& s = State();
  FarPtr where{kRomSeg, s.nextOfs};
  s.nextOfs = uint16_t(s.nextOfs + kHandlerStride);
  InstallHandlerAt(where, std::move(handler));
  return where;
}

bool IsHandler(FarPtr where, void (*function)(Registers&)) {
  auto& s = State();
  size_t slot = 0;
  return RomSlot(where, slot) && slot < s.rom.size() && s.rom[slot].function == function;
}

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

[[TICK_PATH]] void FarCall(FarPtr target, Registers& regs) {
  auto& s = State();
  const InterruptHandler* handler = nullptr;
  size_t slot = 0;
  if (RomSlot(target, slot)) {
    if (slot >= s.rom.size()) return;
    const RomEntry& entry = s.rom[slot];
    if (entry.function) return entry.function(regs);
    handler = entry.handler.get();
  } else if (auto it = s.placed.find(target.Linear()); it != s.placed.end()) {
    handler = it->second.get();
  }
  if (!handler || !*handler) return;  // nothing there: an IRET or a RETF
  RunningCall running(s);
  (*handler)(regs);
}

namespace {
void CallVector(uint8_t vector, Registers& regs) { FarCall(GetIntVec(vector), regs); }
}  // namespace

[[TICK_PATH]] void Intr(uint8_t vector, Registers& regs) {
  CountPlatformEntry();  // a call into the BIOS or DOS is work between two reads of a waiting loop
  CallVector(vector, regs);
}

[[gnu::hot]] void DeliverPendingInterrupts() {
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
  for (auto& entry : s.rom) Retire(s, entry.handler);
  for (auto& [address, handler] : s.placed) Retire(s, handler);
  s.rom.clear();
  s.placed.clear();
  s.nextOfs = kFirstHandlerOfs;
  interruptFlag = InterruptFlagState{};
  for (int v = 0; v < 256; ++v) SetIntVec(uint8_t(v), FarPtr{});
}

}  // namespace platform
