#include "platform/cpu/io_ports.h"

#include <algorithm>
#include <array>
#include <memory>

namespace platform {

constinit uint8_t ioPortOwner[0x10000] = {};
constinit IoPortDevice ioPortDevices[kIoDeviceSlots] = {};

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

// The rest of what is known of each device: its range, and the handlers given
// as std::function. Entry 0 answers nothing.
struct DeviceRecord {
  bool used = false;
  uint16_t first = 0, count = 0;
  std::unique_ptr<Handlers> handlers;
};
std::array<DeviceRecord, kIoDeviceSlots> records;

void FreeSlot(int index) {
  records[size_t(index)] = DeviceRecord{};
  ioPortDevices[index] = IoPortDevice{};
}

}  // namespace

void RegisterIoPorts(uint16_t first, uint16_t count, void* context, PortReadFunction read,
                     PortWriteFunction write) {
  UnregisterIoPorts(first, count);
  // The slot of a device that was taken away is used again.
  int index = 1;
  while (index < kIoDeviceSlots && records[size_t(index)].used) ++index;
  if (index == kIoDeviceSlots) return;  // 255 devices at once: the ports stay unanswered
  records[size_t(index)] = DeviceRecord{true, first, count, nullptr};
  ioPortDevices[index] = IoPortDevice{context, read, write};
  for (uint32_t port = first; port < uint32_t(first) + count && port < 0x10000; ++port)
    ioPortOwner[port] = uint8_t(index);
}

void RegisterIoPorts(uint16_t first, uint16_t count, PortReadHandler read, PortWriteHandler write) {
  auto handlers = std::make_unique<Handlers>(Handlers{std::move(read), std::move(write)});
  Handlers* context = handlers.get();
  RegisterIoPorts(first, count, context, CallReadHandler, CallWriteHandler);
  if (count > 0 && ioPortOwner[first] != 0) records[ioPortOwner[first]].handlers = std::move(handlers);
}

void UnregisterIoPorts(uint16_t first, uint16_t count) {
  for (uint32_t port = first; port < uint32_t(first) + count && port < 0x10000; ++port) {
    uint8_t index = ioPortOwner[port];
    if (index == 0) continue;
    const DeviceRecord& d = records[index];
    for (uint32_t p = d.first; p < uint32_t(d.first) + d.count && p < 0x10000; ++p) ioPortOwner[p] = 0;
    FreeSlot(index);
  }
}

void ResetIoPorts() {
  for (int index = 0; index < kIoDeviceSlots; ++index) FreeSlot(index);
  std::fill(std::begin(ioPortOwner), std::end(ioPortOwner), 0);
}

}  // namespace platform
