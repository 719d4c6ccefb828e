// The I/O port space: devices register read/write handlers for a range of
// ports (their registers); a port nobody answers reads FFh (a floating bus),
// and a write to it goes nowhere. The program's IN and OUT are io_ports.h.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

using PortReadHandler = std::function<uint8_t(uint16_t port)>;
using PortWriteHandler = std::function<void(uint16_t port, uint8_t value)>;

void RegisterIoPorts(uint16_t first, uint16_t count, PortReadHandler read, PortWriteHandler write);
// The same with plain functions and a context pointer, which every access
// calls directly: what the devices on the hot paths (the UART, the 8259s) use.
using PortReadFunction = uint8_t (*)(void* context, uint16_t port);
using PortWriteFunction = void (*)(void* context, uint16_t port, uint8_t value);
void RegisterIoPorts(uint16_t first, uint16_t count, void* context, PortReadFunction read,
                     PortWriteFunction write);
// One device whose every port has functions of its own (reads[i] and
// writes[i] answer first + i; a null one reads FFh or drops the write): a
// register read then needs no decoding of which register it was.
void RegisterIoPortsEach(uint16_t first, uint16_t count, void* context, const PortReadFunction* reads,
                         const PortWriteFunction* writes);
// Takes away every device that answers a port of the range (the whole device,
// even where it reaches beyond the range).
void UnregisterIoPorts(uint16_t first, uint16_t count);
void ResetIoPorts();

// What an access needs of the port space, kept by port_space.cpp: for each
// port the slot that answers it (0 = none), and for each slot its two
// functions. A driver's handler makes several accesses for every character it
// sends, so PortIn and PortOut read it inline.
// A slot nobody holds, and a port a device does not read or write, answer
// with these two: an access then needs no test of its own.
inline uint8_t FloatingBus(void*, uint16_t) { return 0xFF; }
inline void WriteToNowhere(void*, uint16_t, uint8_t) {}
// 32 bytes, so that finding a slot's entry is one shift.
struct alignas(32) IoPortDevice {
  void* context = nullptr;
  PortReadFunction read = FloatingBus;
  PortWriteFunction write = WriteToNowhere;
};
constexpr int kIoDeviceSlots = 256;
// The two tables in one object: a handler that makes several accesses keeps
// one address in a register for both, not two.
struct IoPortSpace {
  IoPortDevice devices[kIoDeviceSlots];
  uint8_t owner[0x10000];
};
extern constinit IoPortSpace ioPortSpace;

inline const IoPortDevice& PortDevice(uint16_t port) { return ioPortSpace.devices[ioPortSpace.owner[port]]; }

}  // namespace platform
