// The I/O port space. Devices register read/write handlers for a range of
// ports; PortIn from a port nobody answers gives FFh (a floating bus), PortOut
// to it goes nowhere. Every access is a moment when interrupts may be delivered.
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
void UnregisterIoPorts(uint16_t first, uint16_t count);
void ResetIoPorts();

uint8_t PortIn(uint16_t port);
void PortOut(uint16_t port, uint8_t value);

}  // namespace platform
