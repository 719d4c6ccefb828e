// The bridge between the virtual PC and the host's inputs.
//
// Host sources (keyboard, serial lines, the clock) register a poller. On every
// entry into the platform (port I/O, BIOS/DOS calls, BIOS data area access,
// time-slice release) PlatformEntry runs the pollers, rate-limited so that a
// tight loop of port reads stays cheap, then delivers pending interrupts.
//
// WaitForHost is the multitasker's time-slice release: one blocking wait on
// every source's file descriptors (wait_set: epoll, kept registered from
// release to release) that lasts until host input arrives, a source's own
// wake-up time comes, or the BIOS tick count moves. Between two ticks nothing
// the program can read changes unless a host source has input, so an idle
// door wakes at the tick rate at most and then pumps only the sources the
// wait found ready.
#pragma once

#include <poll.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/cpu/entry_count.h"
#include "platform/cpu/interrupts.h"

namespace platform {

struct HostSource {
  // Moves what has arrived into the virtual hardware; must not block.
  std::function<void()> poll;
  // Adds the fds this source waits on right now (may add none; an fd given
  // here is forgotten with ForgetHostFd before it is closed). Runs just
  // before a time-slice release sleeps: the place to hand queued output to the
  // host, and to ask for an earlier wake-up with WakeWithinMs. A source that
  // adds fds is pumped after the release only when one of them is ready; one
  // that adds none is pumped after every release (it must be cheap).
  std::function<void(std::vector<pollfd>&)> waitFds;
  // False: pumped after a release only when one of its fds is ready or the
  // wake-up it asked for has come, even when it adds no fds (a renderer that
  // drew all there was before the release has nothing to look at after it).
  bool pumpAfterEveryRelease = true;
  // Or an object's hooks, called with the object straight from the pump, not
  // through a std::function (a UART: one source per chip). Set instead of
  // poll and waitFds.
  void* object = nullptr;
  void (*pollObject)(void* object) = nullptr;
  void (*waitFdsOfObject)(void* object, std::vector<pollfd>&) = nullptr;
};

int AddHostSource(HostSource source);  // returns an id for RemoveHostSource
void RemoveHostSource(int id);
void ResetHostSources();

constexpr int kPumpIntervalUs = 200;
// Pumps the host sources when forced or when kPumpIntervalUs has passed.
void PumpIfDue(bool force);

// Pumps the host sources (at most every kPumpIntervalUs unless forced) and
// delivers pending interrupts. Reading the clock costs more than a whole
// register access: it is looked at only every few entries, and the rest of an
// entry is inline, since a tight loop enters the platform many times a microsecond.
// A forced entry pumps at once and is not counted.
inline void PlatformEntry(bool force = false) {
  if (force || CountPlatformEntry()) PumpIfDue(force);
  DeliverInterrupts();
}

// Blocks until a source's fd is ready, a source's wake-up time, the next
// tick edge or maxWaitMs, whichever comes first, then pumps the sources that
// have something. maxWaitMs 0 does not wait and pumps every source.
void WaitForHost(int maxWaitMs);
// Called from a source's waitFds: the release that is about to sleep ends
// within ms milliseconds (0: it does not sleep at all), and the source is
// pumped then.
void WakeWithinMs(int ms);
// Called from a source's waitFds: the release does not sleep, because the
// program is about to answer what the source just gave it (a key's echo).
// Nothing is pumped for it: the source has just been.
void KeepAwake();
// The longest time-slice release: longer than a tick, so that the tick edge
// (or input) is what ends a release.
constexpr int kTimeSliceMs = 60;

}  // namespace platform
