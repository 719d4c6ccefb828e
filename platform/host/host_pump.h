// The bridge between the virtual PC and the host's inputs.
//
// Host sources (keyboard, serial lines, the clock) register a poller. On every
// entry into the platform (port I/O, BIOS/DOS calls, BIOS data area access,
// time-slice release) PlatformEntry runs the pollers, rate-limited so that a
// tight loop of port reads stays cheap, then delivers pending interrupts.
//
// WaitForHost is the multitasker's time-slice release: a short blocking
// poll() on every source's file descriptors, so an idle door costs no CPU.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/cpu/interrupts.h"

namespace platform {

struct HostSource {
  // Moves what has arrived into the virtual hardware; must not block.
  std::function<void()> poll;
  // Adds the fds this source waits on right now (may add none).
  std::function<void(std::vector<pollfd>&)> waitFds;
};

int AddHostSource(HostSource source);  // returns an id for RemoveHostSource
void RemoveHostSource(int id);
void ResetHostSources();

constexpr int kPumpIntervalUs = 200;
// A power of two. A driver's handler enters the platform four times for each
// character it sends, so the clock is still read every few dozen characters.
constexpr unsigned kEntriesPerClockLook = 256;

// Counts the entries between two looks at the clock.
extern constinit unsigned platformEntries;
// Pumps the host sources when forced or when kPumpIntervalUs has passed.
void PumpIfDue(bool force);

// Pumps the host sources (at most every kPumpIntervalUs unless forced) and
// delivers pending interrupts. Reading the clock costs more than a whole
// register access: it is looked at only every few entries, and the rest of an
// entry is inline, since a tight loop enters the platform many times a microsecond.
inline void PlatformEntry(bool force = false) {
  if (force || (++platformEntries & (kEntriesPerClockLook - 1)) == 0) PumpIfDue(force);
  DeliverInterrupts();
}

// Blocks until a source's fd is ready or maxWaitMs passed, then pumps.
void WaitForHost(int maxWaitMs);
// The longest time-slice release; short enough for the clock's checks.
constexpr int kTimeSliceMs = 20;

}  // namespace platform
