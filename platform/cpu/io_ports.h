// The program's IN and OUT: a read or a write of the register a device
// answers at the port (port_space.h). Every access is a moment when
// interrupts may be delivered.
#pragma once

#include <cstdint>

#include "platform/cpu/host_pump.h"
#include "platform/cpu/port_space.h"

namespace platform {

inline uint8_t PortIn(uint16_t port) {
  PlatformEntry();
  const IoPortDevice& d = PortDevice(port);
  return d.read(d.context, port);
}

inline void PortOut(uint16_t port, uint8_t value) {
  const IoPortDevice& d = PortDevice(port);
  d.write(d.context, port, value);
  PlatformEntry();  // a register write may have raised an IRQ: it is delivered here
}

}  // namespace platform
