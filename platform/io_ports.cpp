#include "platform/io_ports.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/host_pump.h"

namespace platform {
namespace {

// Handlers given as std::function live here, at a fixed address for the
// context pointer of the two thunks below.
struct Handlers {
  PortReadHandler read;
  PortWriteHandler write;
};

uint8_t CallReadHandler(void* context, uint16_t port) {
  auto& h = *static_cast<Handlers*>(context);
  return h.read ? h.read(port) : 0xFF;
}

void CallWriteHandler(void* context, uint16_t port, uint8_t value) {
  auto& h = *static_cast<Handlers*>(context);
  if (h.write) h.write(port, value);
}

struct Device {
  bool used = false;
  uint16_t first = 0, count = 0;
  void* context = nullptr;
  PortReadFunction read = nullptr;
  PortWriteFunction write = nullptr;
  std::unique_ptr<Handlers> handlers;
};

// Every access looks its port up: a flat table of device numbers (0 = none)
// keeps that to one load, whatever the number of devices.
constexpr int kDeviceSlots = 256;
struct IoState {
  std::vector<Device> devices = std::vector<Device>(kDeviceSlots);  // entry 0 answers nothing
  std::vector<uint8_t> owner = std::vector<uint8_t>(0x10000, 0);
};
IoState io;

}  // namespace

void RegisterIoPorts(uint16_t first, uint16_t count, void* context, PortReadFunction read,
                     PortWriteFunction write) {
  UnregisterIoPorts(first, count);
  // The slot of a device that was taken away is used again.
  int index = 1;
  while (index < kDeviceSlots && io.devices[size_t(index)].used) ++index;
  if (index == kDeviceSlots) return;  // 255 devices at once: the ports stay unanswered
  io.devices[size_t(index)] = Device{true, first, count, context, read, write, nullptr};
  for (uint32_t port = first; port < uint32_t(first) + count && port < 0x10000; ++port)
    io.owner[port] = uint8_t(index);
}

void RegisterIoPorts(uint16_t first, uint16_t count, PortReadHandler read, PortWriteHandler write) {
  auto handlers = std::make_unique<Handlers>(Handlers{std::move(read), std::move(write)});
  Handlers* context = handlers.get();
  RegisterIoPorts(first, count, context, CallReadHandler, CallWriteHandler);
  if (count > 0 && io.owner[first] != 0) io.devices[io.owner[first]].handlers = std::move(handlers);
}

void UnregisterIoPorts(uint16_t first, uint16_t count) {
  for (uint32_t port = first; port < uint32_t(first) + count && port < 0x10000; ++port) {
    uint8_t index = io.owner[port];
    if (index == 0) continue;
    Device& d = io.devices[index];
    for (uint32_t p = d.first; p < uint32_t(d.first) + d.count && p < 0x10000; ++p) io.owner[p] = 0;
    d = Device{};
  }
}

void ResetIoPorts() {
  for (Device& d : io.devices) d = Device{};
  std::fill(io.owner.begin(), io.owner.end(), 0);
}

uint8_t PortIn(uint16_t port) {
  PlatformEntry();
  const Device& d = io.devices[io.owner[port]];
  return d.read ? d.read(d.context, port) : 0xFF;
}

void PortOut(uint16_t port, uint8_t value) {
  const Device& d = io.devices[io.owner[port]];
  if (d.write) d.write(d.context, port, value);
  PlatformEntry();  // a register write may have raised an IRQ: it is delivered here
}

}  // namespace platform
