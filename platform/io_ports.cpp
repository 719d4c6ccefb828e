#include "platform/io_ports.h"

#include <vector>

#include "platform/host_pump.h"

namespace platform {
namespace {

struct Device {
  uint16_t first = 0, count = 0;
  PortReadHandler read;
  PortWriteHandler write;
};

// Every access looks its port up: a flat table of device numbers (0 = none)
// keeps that to one load, whatever the number of devices.
struct IoState {
  std::vector<Device> devices{1};  // entry 0 answers nothing
  std::vector<uint8_t> owner = std::vector<uint8_t>(0x10000, 0);
};
IoState io;

}  // namespace

void RegisterIoPorts(uint16_t first, uint16_t count, PortReadHandler read, PortWriteHandler write) {
  UnregisterIoPorts(first, count);
  io.devices.push_back(Device{first, count, std::move(read), std::move(write)});
  uint8_t index = uint8_t(io.devices.size() - 1);
  for (uint32_t port = first; port < uint32_t(first) + count && port < 0x10000; ++port) io.owner[port] = index;
}

void UnregisterIoPorts(uint16_t first, uint16_t count) {
  for (uint32_t port = first; port < uint32_t(first) + count && port < 0x10000; ++port) {
    uint8_t index = io.owner[port];
    if (index == 0) continue;
    Device& d = io.devices[index];
    for (uint32_t p = d.first; p < uint32_t(d.first) + d.count; ++p) io.owner[p] = 0;
    d = Device{};
  }
}

void ResetIoPorts() { io = IoState{}; }

uint8_t PortIn(uint16_t port) {
  PlatformEntry();
  const Device& d = io.devices[io.owner[port]];
  return d.read ? d.read(port) : 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  const Device& d = io.devices[io.owner[port]];
  if (d.write) d.write(port, value);
  PlatformEntry();  // a register write may have raised an IRQ: it is delivered here
}

}  // namespace platform
