// How many times the program has entered the platform: every port access,
// every read or write of the BIOS data area, every software interrupt. The
// pump looks at the host's clock every kEntriesPerClockLook entries
// (host_pump.h), and a loop that waits on the data area is a chain of reads
// with no other entry between them (spin_wait.h).
#pragma once

#include <cstdint>

namespace platform {

// A power of two. A driver's handler enters the platform four times for each
// character it sends, so the clock is still read every few dozen characters.
constexpr unsigned kEntriesPerClockLook = 256;

// The low byte on its own, so that an entry counts with one add whose carry
// out is the look at the clock every kEntriesPerClockLook entries.
static_assert(kEntriesPerClockLook == 256);
struct PlatformEntryCount {
  uint8_t low = 0;
  unsigned high = 0;
};
extern constinit PlatformEntryCount platformEntryCount;
// The count so far (it wraps at 2^32).
inline unsigned PlatformEntries() { return platformEntryCount.high * kEntriesPerClockLook + platformEntryCount.low; }
// Counts an entry; true when the count reached a multiple of kEntriesPerClockLook.
inline bool CountPlatformEntry() {
  if (++platformEntryCount.low != 0) [[likely]]
    return false;
  ++platformEntryCount.high;
  return true;
}

}  // namespace platform
