#include "platform/io_ports.h"

#include <map>

#include "platform/host_pump.h"

namespace platform {
namespace {

struct Device {
  uint16_t count;
  PortReadHandler read;
  PortWriteHandler write;
};

std::map<uint16_t, Device>& Devices() {  // by first port
  static std::map<uint16_t, Device> devices;
  return devices;
}

const Device* Find(uint16_t port) {
  auto& d = Devices();
  auto it = d.upper_bound(port);
  if (it == d.begin()) return nullptr;
  --it;
  if (port >= it->first + it->second.count) return nullptr;
  return &it->second;
}

}  // namespace

void RegisterIoPorts(uint16_t first, uint16_t count, PortReadHandler read, PortWriteHandler write) {
  Devices()[first] = Device{count, std::move(read), std::move(write)};
}

void UnregisterIoPorts(uint16_t first, uint16_t) { Devices().erase(first); }

void ResetIoPorts() { Devices().clear(); }

uint8_t PortIn(uint16_t port) {
  PlatformEntry();
  const Device* d = Find(port);
  uint8_t value = d && d->read ? d->read(port) : 0xFF;
  PlatformEntry();
  return value;
}

void PortOut(uint16_t port, uint8_t value) {
  PlatformEntry();
  const Device* d = Find(port);
  if (d && d->write) d->write(port, value);
  PlatformEntry();  // a register write may have raised an IRQ: it is delivered here
}

}  // namespace platform
