// The processor's side of the virtual PC and nothing more, for tests of its
// devices: cleared memory and vectors, an empty port space, no host sources,
// and the 8259 pair as a BIOS leaves it, answering its ports.
#pragma once

#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/cpu/pic8259.h"
#include "platform/cpu/port_space.h"

namespace test_support {

inline void StartBareMachine() {
  platform::ResetMemory();
  platform::ResetInterrupts();
  platform::ResetIoPorts();
  platform::ResetHostSources();
  platform::pic::Reset();
  platform::pic::Attach();
}

}  // namespace test_support
