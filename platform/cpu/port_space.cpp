#include "platform/cpu/port_space.h"

#include <algorithm>
#include <array>
#include <memory>

namespace platform {

constinit IoPortSpace ioPortSpace = {};

namespace {

uint8_t (&ioPortOwner)[0x10000] = ioPortSpace.owner;
IoPortDevice (&ioPortDevices)[kIoDeviceSlots] = ioPortSpace.devices;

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

// The rest of what is known of each slot: the device it belongs to (the
// slot that keeps the device's range), that range, and the handlers given
// as std::function. Slot 0 answers nothing.
struct SlotRecord {
  bool used = false;
  uint8_t device = 0;
  uint16_t first = 0, count = 0;
  std::unique_ptr<Handlers> handlers;
};
std::array<SlotRecord, kIoDeviceSlots> records;

void FreeSlot(int index) {
  records[size_t(index)] = SlotRecord{};
  ioPortDevices[index] = IoPortDevice{};
}

// `wanted` free slots (those of a device taken away are used again), or
// false when the space has not that many left.
bool FindFreeSlots(int wanted, uint8_t* found) {
  int n = 0;
  for (int index = 1; index < kIoDeviceSlots && n < wanted; ++index)
    if (!records[size_t(index)].used) found[n++] = uint8_t(index);
  return n == wanted;
}

uint32_t RangeEnd(uint16_t first, uint16_t count) { return std::min<uint32_t>(uint32_t(first) + count, 0x10000); }

}  // namespace

void RegisterIoPorts(uint16_t first, uint16_t count, void* context, PortReadFunction read,
                     PortWriteFunction write) {
  UnregisterIoPorts(first, count);
  uint8_t index = 0;
  if (!FindFreeSlots(1, &index)) return;  // 255 slots taken: the ports stay unanswered
  records[index] = SlotRecord{true, index, first, count, nullptr};
  ioPortDevices[index] = IoPortDevice{context, read ? read : FloatingBus, write ? write : WriteToNowhere};
  for (uint32_t port = first; port < RangeEnd(first, count); ++port) ioPortOwner[port] = index;
}

void RegisterIoPortsEach(uint16_t first, uint16_t count, void* context, const PortReadFunction* reads,
                         const PortWriteFunction* writes) {
  UnregisterIoPorts(first, count);
  uint32_t ports = RangeEnd(first, count) - first;
  if (ports == 0) return;
  std::unique_ptr<uint8_t[]> slots(new uint8_t[ports]);
  if (!FindFreeSlots(int(ports), slots.get())) return;
  uint8_t device = slots[0];
  for (uint32_t i = 0; i < ports; ++i) {
    records[slots[i]] = SlotRecord{true, device, first, count, nullptr};
    ioPortDevices[slots[i]] = IoPortDevice{context, reads[i] ? reads[i] : FloatingBus,
                                           writes[i] ? writes[i] : WriteToNowhere};
    ioPortOwner[first + i] = slots[i];
  }
}

void RegisterIoPorts(uint16_t first, uint16_t count, PortReadHandler read, PortWriteHandler write) {
  auto handlers = std::make_unique<Handlers>(Handlers{std::move(read), std::move(write)});
  Handlers* context = handlers.get();
  RegisterIoPorts(first, count, context, CallReadHandler, CallWriteHandler);
  if (count > 0 && ioPortOwner[first] != 0) records[ioPortOwner[first]].handlers = std::move(handlers);
}

void UnregisterIoPorts(uint16_t first, uint16_t count) {
  for (uint32_t port = first; port < RangeEnd(first, count); ++port) {
    uint8_t index = ioPortOwner[port];
    if (index == 0) continue;
    uint8_t device = records[index].device;
    const SlotRecord& d = records[device];
    for (uint32_t p = d.first; p < RangeEnd(d.first, d.count); ++p) ioPortOwner[p] = 0;
    for (int slot = 1; slot < kIoDeviceSlots; ++slot)
      if (records[size_t(slot)].used && records[size_t(slot)].device == device && slot != device) FreeSlot(slot);
    FreeSlot(device);
  }
}

void ResetIoPorts() {
  for (int index = 0; index < kIoDeviceSlots; ++index) FreeSlot(index);
  std::fill(std::begin(ioPortOwner), std::end(ioPortOwner), 0);
}

}  // namespace platform
