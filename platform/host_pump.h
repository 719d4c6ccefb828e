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

// Pumps the host sources (at most every kPumpIntervalUs unless forced) and
// delivers pending interrupts.
void PlatformEntry(bool force = false);
constexpr int kPumpIntervalUs = 200;
constexpr unsigned kEntriesPerClockLook = 64;

// Blocks until a source's fd is ready or maxWaitMs passed, then pumps.
void WaitForHost(int maxWaitMs);
// The longest time-slice release; short enough for the clock's checks.
constexpr int kTimeSliceMs = 20;

}  // namespace platform
