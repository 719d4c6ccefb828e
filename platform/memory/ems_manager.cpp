/*
 * Serves int 67h out of host vectors, copying pages into and out of the PC's own memory at the
 * frame segment. StartEms resets the shared state, sets the page total and points the vector at
 * EmsServices, which picks the function from AH and returns the status there. Page contents travel
 * in Map, which saves the page leaving a frame slot before it loads the next. While a page is
 * mapped, its stored copy may therefore be older than the frame.
 */
#include "platform/memory/ems_manager.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos_memory.h"

namespace platform::ems {
namespace {

constexpr uint16_t kHeaderSeg = dos::kDriverAreaSeg;
constexpr uint16_t kNameOfs = 10, kEntryOfs = 0x20;
constexpr char kDriverName[8] = {'E', 'M', 'M', 'X', 'X', 'X', 'X', '0'};
constexpr uint8_t kVersion = 0x40;  // 4.0, in BCD
constexpr std::size_t kMaxHandles = 255;

struct Handle {
  bool used = false;
  std::vector<uint8_t> pages;  // the handle's logical pages, one after the other
  uint16_t Count() const { return uint16_t(pages.size() / kPageBytes); }
};

struct Mapping {
  int handle = -1;  // -1: nothing mapped
  uint16_t logical = 0;
};

struct EmsState {
  uint16_t totalPages = 0;
  std::vector<Handle> handles = std::vector<Handle>(kMaxHandles);
  Mapping frame[kPhysicalPages];
};

EmsState& Ems() {
  static EmsState state;
  return state;
}

// Slots lie 16384 / 16 = 400h paragraphs apart, so physical page 1 is at D400:0000.
uint8_t* FramePage(int physical) { return MemoryAt(FarPtr{uint16_t(kPageFrameSeg + physical * (kPageBytes / 16)), 0}); }

// Summed afresh from the handles, so no separate count has to be kept in step. Allocate's check
// keeps the subtraction from going below zero.
uint16_t FreePages() {
  uint32_t used = 0;
  for (const Handle& h : Ems().handles)
    if (h.used) used += h.Count();
  return uint16_t(Ems().totalPages - used);
}

// The range test comes first: the handle is a raw register value and may be as high as FFFFh.
bool ValidHandle(uint16_t handle) { return handle < kMaxHandles && Ems().handles[handle].used; }

// What the program wrote through the frame goes back to its logical page.
void SaveFramePage(int physical) {
  Mapping& m = Ems().frame[physical];
  if (m.handle < 0) return;
  Handle& h = Ems().handles[m.handle];
  if (h.used && m.logical < h.Count()) std::memcpy(h.pages.data() + std::size_t(m.logical) * kPageBytes, FramePage(physical), kPageBytes);
}

// Every check comes before the first copy, so a refused call leaves the frame and its mapping as
// they were.
uint8_t Map(uint8_t physical, uint16_t logical, uint16_t handle) {
  if (!ValidHandle(handle)) return kErrBadHandle;
  if (physical >= kPhysicalPages) return kErrBadPhysicalPage;
  Handle& h = Ems().handles[handle];
  if (logical != kUnmapPage && logical >= h.Count()) return kErrBadLogicalPage;
  // Needed even when a page is mapped again into its own slot: the load below would otherwise
  // overwrite the program's writes with the older stored copy.
  SaveFramePage(physical);
  Mapping& m = Ems().frame[physical];
  if (logical == kUnmapPage) {
    m = Mapping{};
    std::memset(FramePage(physical), 0xFF, kPageBytes);  // nothing answers there
    return kOk;
  }
  m = Mapping{handle, logical};
  std::memcpy(FramePage(physical), h.pages.data() + std::size_t(logical) * kPageBytes, kPageBytes);
  return kOk;
}

uint8_t Allocate(uint16_t pages, uint16_t& handle) {
  if (pages == 0) return kErrZeroPages;
  // Total before free: with 200 of 256 pages taken, a request for 300 gives kErrTooFewTotal and
  // one for 100 kErrTooFewFree.
  if (pages > Ems().totalPages) return kErrTooFewTotal;
  if (pages > FreePages()) return kErrTooFewFree;
  auto& handles = Ems().handles;
  // Handle 0 belongs to the operating system.
  for (std::size_t i = 1; i < kMaxHandles; ++i) {
    if (handles[i].used) continue;
    handles[i].used = true;
    handles[i].pages.assign(std::size_t(pages) * kPageBytes, 0);
    handle = uint16_t(i);
    return kOk;
  }
  return kErrNoHandles;
}

uint8_t Deallocate(uint16_t handle) {
  if (!ValidHandle(handle)) return kErrBadHandle;
  // Without this, a later SaveFramePage could write leftover frame bytes into a new handle that
  // was given the same number.
  for (Mapping& m : Ems().frame)
    if (m.handle == handle) m = Mapping{};
  Ems().handles[handle] = Handle{};
  if (handle == 0) Ems().handles[0].used = true;  // the system handle stays, with no pages
  return kOk;
}

void EmsServices(Registers& r) {
  uint8_t status = kOk;
  switch (r.ah()) {
    case 0x40:  // status
      break;
    case 0x41:  // page frame
      r.bx = kPageFrameSeg;
      break;
    case 0x42:  // pages
      r.bx = FreePages();
      r.dx = Ems().totalPages;
      break;
    case 0x43: {  // allocate
      uint16_t handle = 0;
      status = Allocate(r.bx, handle);
      if (status == kOk) r.dx = handle;
      break;
    }
    case 0x44:  // map
      status = Map(r.al(), r.bx, r.dx);
      break;
    case 0x45:  // deallocate
      status = Deallocate(r.dx);
      break;
    case 0x46:  // version
      r.set_al(kVersion);
      break;
    case 0x4B: {  // handles in use
      // Handle 0 is counted too, so the answer is 1 right after the start.
      r.bx = uint16_t(std::count_if(Ems().handles.begin(), Ems().handles.end(), [](const Handle& h) { return h.used; }));
      break;
    }
    case 0x4C:  // pages of a handle
      if (!ValidHandle(r.dx)) status = kErrBadHandle;
      else r.bx = Ems().handles[r.dx].Count();
      break;
    default:
      status = kErrBadFunction;
  }
  r.set_ah(status);
}

}  // namespace

void StartEms(uint32_t kb) {
  Ems() = EmsState{};
  uint8_t* name = MemoryAt(FarPtr{kHeaderSeg, kNameOfs});
  if (kb == 0) {
    std::memset(name, 0, sizeof kDriverName);
    SetIntVec(0x67, FarPtr{});
    return;
  }
  // Capped before narrowing: at most 32768 / 16 = 2048 pages. A size of 100 KB gives 6 pages.
  Ems().totalPages = uint16_t(std::min(kb, kMaxKb) / (kPageBytes / 1024));
  Ems().handles[0].used = true;
  // The device header: no next driver, a character device with IOCTL.
  PokeLong(kHeaderSeg, 0, 0xFFFFFFFF);
  PokeWord(kHeaderSeg, 4, 0xC000);
  std::memcpy(name, kDriverName, sizeof kDriverName);
  FarPtr entry{kHeaderSeg, kEntryOfs};
  InstallHandlerAt(entry, EmsServices);
  SetIntVec(0x67, entry);
  for (int p = 0; p < kPhysicalPages; ++p) std::memset(FramePage(p), 0xFF, kPageBytes);
}

}  // namespace platform::ems
