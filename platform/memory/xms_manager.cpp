#include "platform/memory/xms_manager.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos_memory.h"
#include "platform/tick_path.h"

namespace platform::xms {
namespace {

// The driver's header ("XMSXXXX0", as HIMEM names itself) and its entry in
// the resident-driver area, beside the EMS manager's.
constexpr uint16_t kDriverSeg = dos::kDriverAreaSeg + 0x10;
constexpr uint16_t kNameOfs = 10, kEntryOfs = 0x20;
constexpr char kDriverName[8] = {'X', 'M', 'S', 'X', 'X', 'X', 'X', '0'};
constexpr uint16_t kVersion = 0x0300, kRevision = 0x0001;
constexpr std::size_t kMaxHandles = 64;
constexpr uint8_t kInstalled = 0x80;

struct Block {
  std::vector<uint8_t> data;
  uint8_t locks = 0;
};

struct XmsState {
  bool present = false;
  uint32_t totalKb = 0;
  std::map<uint16_t, Block> blocks;  // by handle
  FarPtr hook;      // its int 2Fh handler
  FarPtr previous;  // what int 2Fh was before it
};

// A namespace-scope object, not a function's: every time-slice release goes
// through the int 2Fh hook, which would test a guard on a page of its own.
[[TICK_DATA]] XmsState xms;
XmsState& Xms() { return xms; }

uint32_t FreeKb() {
  uint32_t used = 0;
  for (const auto& [handle, block] : Xms().blocks) used += uint32_t(block.data.size() / 1024);
  return Xms().totalKb - used;
}

void Succeed(Registers& r) { r.ax = 1; }
void Fail(Registers& r, uint8_t error) {
  r.ax = 0;
  r.set_bl(error);
}

// One end of a move: an extended memory block, or conventional memory for handle 0.
uint8_t* MoveEnd(uint16_t handle, uint32_t offset, uint32_t length, bool& badHandle) {
  badHandle = false;
  if (handle == 0) {
    uint32_t linear = (offset >> 16) * 16 + (offset & 0xFFFF);
    return linear + length <= kMemorySize ? MemoryAt(linear) : nullptr;
  }
  auto it = Xms().blocks.find(handle);
  if (it == Xms().blocks.end()) {
    badHandle = true;
    return nullptr;
  }
  if (uint64_t(offset) + length > it->second.data.size()) return nullptr;
  return it->second.data.data() + offset;
}

void Move(Registers& r) {
  uint32_t length = PeekLong(r.ds, r.si);
  uint16_t sourceHandle = PeekWord(r.ds, uint16_t(r.si + 4));
  uint32_t sourceOffset = PeekLong(r.ds, uint16_t(r.si + 6));
  uint16_t destHandle = PeekWord(r.ds, uint16_t(r.si + 10));
  uint32_t destOffset = PeekLong(r.ds, uint16_t(r.si + 12));
  if (length & 1) return Fail(r, kErrBadLength);
  bool badHandle = false;
  uint8_t* source = MoveEnd(sourceHandle, sourceOffset, length, badHandle);
  if (!source) return Fail(r, badHandle ? kErrBadSourceHandle : kErrBadSourceOffset);
  uint8_t* dest = MoveEnd(destHandle, destOffset, length, badHandle);
  if (!dest) return Fail(r, badHandle ? kErrBadDestinationHandle : kErrBadDestinationOffset);
  // A move up into itself would copy what it has just written.
  if (source < dest && dest < source + length) return Fail(r, kErrBadOverlap);
  std::memmove(dest, source, length);
  Succeed(r);
}

void DriverEntry(Registers& r) {
  auto& x = Xms();
  switch (r.ah()) {
    case 0x00:  // version
      r.ax = kVersion;
      r.bx = kRevision;
      r.dx = 0;  // no high memory area
      return;
    case 0x08: {  // free memory
      uint32_t free = FreeKb();
      r.ax = uint16_t(free);
      r.dx = uint16_t(free);
      r.set_bl(free == 0 ? kErrNoMemory : 0);
      return;
    }
    case 0x09: {  // allocate
      if (r.dx > FreeKb()) return Fail(r, kErrNoMemory);
      if (x.blocks.size() >= kMaxHandles) return Fail(r, kErrNoHandles);
      uint16_t handle = 1;
      while (x.blocks.count(handle)) ++handle;
      x.blocks[handle].data.assign(std::size_t(r.dx) * 1024, 0);
      r.dx = handle;
      return Succeed(r);
    }
    case 0x0A: {  // free
      auto it = x.blocks.find(r.dx);
      if (it == x.blocks.end()) return Fail(r, kErrBadHandle);
      if (it->second.locks) return Fail(r, kErrLocked);
      x.blocks.erase(it);
      return Succeed(r);
    }
    case 0x0B:
      return Move(r);
    case 0x0E: {  // handle information
      auto it = x.blocks.find(r.dx);
      if (it == x.blocks.end()) return Fail(r, kErrBadHandle);
      r.set_bh(it->second.locks);
      r.set_bl(uint8_t(kMaxHandles - x.blocks.size()));
      r.dx = uint16_t(it->second.data.size() / 1024);
      r.ax = 1;
      return;
    }
    default:
      return Fail(r, kErrNotImplemented);
  }
}

// A plain function, called straight: every time-slice release goes through
// int 2Fh.
[[TICK_PATH]] void Multiplex(Registers& r) {
  auto& x = Xms();
  if (x.present && r.ax == 0x4300) {
    r.set_al(kInstalled);
    return;
  }
  if (x.present && r.ax == 0x4310) {
    r.es = kDriverSeg;
    r.bx = kEntryOfs;
    return;
  }
  FarCall(x.previous, r);  // the next program on int 2Fh
}

}  // namespace

void StartXms(uint32_t kb) {
  auto& x = Xms();
  x.blocks.clear();
  x.present = kb > 0;
  x.totalKb = std::min(kb, kMaxKb);
  uint8_t* name = MemoryAt(FarPtr{kDriverSeg, kNameOfs});
  std::memcpy(name, x.present ? kDriverName : "\0\0\0\0\0\0\0\0", sizeof kDriverName);
  InstallHandlerAt(FarPtr{kDriverSeg, kEntryOfs}, DriverEntry);
  // Hooked in front of what int 2Fh was, as a driver does, once: a second
  // start (tests) finds its hook in place, until the vectors are reset.
  if (!IsHandler(x.hook, Multiplex)) {
    x.previous = GetIntVec(0x2F);
    x.hook = InstallHandler(Multiplex);
    SetIntVec(0x2F, x.hook);
  }
}

}  // namespace platform::xms
