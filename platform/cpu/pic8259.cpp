#include "platform/cpu/pic8259.h"

#include <cstdio>

#include "platform/cpu/port_space.h"
#include "platform/host/vpc_log.h"
#include "platform/tick_path.h"

namespace platform::pic {

[[TICK_DATA]] constinit bool unmaskedRequest = false;

namespace {

struct Chip {
  uint8_t irr = 0;  // lines raised
  uint8_t imr = 0xFF;
  uint8_t isr = 0;
};

struct PicState {
  Chip master, slave;
  int acknowledging = -1;  // the IRQ NextPending found
};

[[TICK_DATA]] PicState state;  // a plain global: the accessor sits on every register access
PicState& State() { return state; }

void UpdateUnmaskedRequest() {
  auto& s = State();
  unmaskedRequest = ((s.master.irr & ~s.master.imr) | (s.slave.irr & ~s.slave.imr)) != 0;
}

// Highest-priority request of one chip that no in-service IRQ of equal or
// higher priority blocks; -1 when none.
int Pending(const Chip& chip, uint8_t extraRequests) {
  uint8_t requests = uint8_t((chip.irr | extraRequests) & ~chip.imr);
  for (int line = 0; line < 8; ++line) {
    if (chip.isr & (1 << line)) return -1;
    if (requests & (1 << line)) return line;
  }
  return -1;
}

int SlavePending() { return Pending(State().slave, 0); }

// Non-specific EOI: clears the highest-priority in-service bit.
void EndOfInterrupt(Chip& chip) {
  for (int line = 0; line < 8; ++line) {
    if (chip.isr & (1 << line)) {
      chip.isr = uint8_t(chip.isr & ~(1 << line));
      return;
    }
  }
}

}  // namespace

[[gnu::hot]] void Raise(int irq) {
  auto& s = State();
  if (irq < 8) s.master.irr = uint8_t(s.master.irr | (1 << irq));
  else s.slave.irr = uint8_t(s.slave.irr | (1 << (irq - 8)));
  UpdateUnmaskedRequest();
}

[[gnu::hot]] void Lower(int irq) {
  auto& s = State();
  if (irq < 8) s.master.irr = uint8_t(s.master.irr & ~(1 << irq));
  else s.slave.irr = uint8_t(s.slave.irr & ~(1 << (irq - 8)));
  UpdateUnmaskedRequest();
}

[[gnu::hot]] std::optional<uint8_t> NextPending() {
  auto& s = State();
  // Nearly always nothing is raised: answer that without scanning priorities.
  if (!unmaskedRequest) return std::nullopt;
  // The slave's output is the master's IRQ 2 input.
  uint8_t cascade = SlavePending() >= 0 ? 0x04 : 0;
  int line = Pending(s.master, cascade);
  if (line < 0) return std::nullopt;
  if (line == 2 && cascade) {
    int slaveLine = SlavePending();
    s.acknowledging = 8 + slaveLine;
    return uint8_t(kSlaveVectorBase + slaveLine);
  }
  s.acknowledging = line;
  return uint8_t(kMasterVectorBase + line);
}

[[gnu::hot]] uint8_t Acknowledge() {
  auto& s = State();
  int irq = s.acknowledging;
  s.acknowledging = -1;
  if (irq < 0) return 0;
  if (irq >= 8) {
    s.slave.isr = uint8_t(s.slave.isr | (1 << (irq - 8)));
    s.master.isr = uint8_t(s.master.isr | 0x04);
    return uint8_t(kSlaveVectorBase + irq - 8);
  }
  s.master.isr = uint8_t(s.master.isr | (1 << irq));
  return uint8_t(kMasterVectorBase + irq);
}

void Reset() {
  auto& s = State();
  s.master = Chip{};
  s.slave = Chip{};
  s.master.imr = 0xB8;  // timer, keyboard, cascade and IRQ 6 (floppy) open, as a BIOS leaves it
  s.slave.imr = 0xFF;
  s.acknowledging = -1;
  UpdateUnmaskedRequest();
}

uint8_t MaskRegister(bool slave) { return slave ? State().slave.imr : State().master.imr; }

namespace {

// A driver hooking or unhooking its IRQ shows up as the line's mask bit changing.
void LogMaskChanges(int firstIrq, uint8_t before, uint8_t after) {
  uint8_t changed = uint8_t(before ^ after);
  for (int line = 0; line < 8; ++line) {
    if (!(changed & (1 << line))) continue;
    char text[32];
    std::snprintf(text, sizeof text, "IRQ %d %s", firstIrq + line, (after & (1 << line)) ? "masked" : "unmasked");
    VpcLog(text);
  }
}

}  // namespace

void Attach() {
  auto read = [](void*, uint16_t port) -> uint8_t {
    auto& s = State();
    switch (port) {
      case kMasterCommand: return s.master.irr;
      case kMasterMask: return s.master.imr;
      case kSlaveCommand: return s.slave.irr;
      case kSlaveMask: return s.slave.imr;
    }
    return 0xFF;
  };
  auto write = [](void*, uint16_t port, uint8_t value) {
    auto& s = State();
    switch (port) {
      case kMasterCommand:
        if (value == kEndOfInterrupt) EndOfInterrupt(s.master);
        break;
      case kMasterMask:
        LogMaskChanges(0, s.master.imr, value);
        s.master.imr = value;
        UpdateUnmaskedRequest();
        break;
      case kSlaveCommand:
        if (value == kEndOfInterrupt) EndOfInterrupt(s.slave);
        break;
      case kSlaveMask:
        LogMaskChanges(8, s.slave.imr, value);
        s.slave.imr = value;
        UpdateUnmaskedRequest();
        break;
    }
  };
  RegisterIoPorts(kMasterCommand, 2, nullptr, +read, +write);
  RegisterIoPorts(kSlaveCommand, 2, nullptr, +read, +write);
}

}  // namespace platform::pic
