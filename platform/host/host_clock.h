// The host's clock: real time as the door measures it on the host, where it
// waits for something outside the PC (a stalled caller, the rest of a key,
// the renderer's next frame, a tone's length, the pump's rate, the length of
// a tick and of a pass of a waiting loop). The PC's own clock (clock.h: the
// date, the time of day and the BIOS tick, or VPC_CLOCK's virtual time) runs
// on it too.
//
// A test steps it instead of sleeping: the time a test would wait for goes
// by at once, for everything that reads this clock. In a test program,
// StepHostClock; for a door a test runs, VPC_TEST_CLOCK=PATH names a file
// the test writes the whole step into (8 bytes, nanoseconds, little-endian,
// one aligned store each time, only ever growing); the door maps it and reads
// it at every look at the clock. Steps only add: the clock never goes back.
//
// The tick and every byte sent read this clock: a look is the host's
// monotonic clock and one test of the step, inline.
#pragma once

#include <time.h>

#include <cstdint>

namespace platform {

struct HostClockState {
  const int64_t* stepNs = nullptr;  // null: the host's clock as it is
};
extern constinit HostClockState hostClock;

// The step so far, in nanoseconds (0 for a door no test steps).
inline int64_t HostClockStepNs() {
  const int64_t* step = hostClock.stepNs;
  return step ? __atomic_load_n(step, __ATOMIC_RELAXED) : 0;
}

// The monotonic time in units of 1/kPerSecond s: since an arbitrary start,
// never going back.
template <int64_t kPerSecond>
inline int64_t HostNow() {
  constexpr int64_t kNsPerUnit = 1000000000 / kPerSecond;
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t now = int64_t(ts.tv_sec) * kPerSecond + ts.tv_nsec / kNsPerUnit;
  if (hostClock.stepNs) [[unlikely]]
    now += HostClockStepNs() / kNsPerUnit;
  return now;
}
inline int64_t HostNowNs() { return HostNow<1000000000>(); }
inline int64_t HostNowUs() { return HostNow<1000000>(); }
inline int64_t HostNowMs() { return HostNow<1000>(); }

// The host's time of day (UTC), stepped with the rest.
inline timespec HostWallTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  if (hostClock.stepNs) [[unlikely]] {
    int64_t ns = int64_t(ts.tv_nsec) + HostClockStepNs();
    ts.tv_sec += time_t(ns / 1000000000);
    ts.tv_nsec = long(ns % 1000000000);
  }
  return ts;
}

// Sleeps until HostNowNs() reaches ns (at once when it has).
void SleepUntilHostNs(int64_t ns);

// VPC_TEST_CLOCK: the steps a test gives the door from outside. Unset, the
// clock is the host's; a file that cannot be mapped is said on standard
// error and leaves it so.
void HostClockFromEnvironment();

// Tests in the same process: the clock moves on by ns at once (ns >= 0).
// It stays ahead for the rest of the process: what a part has noted of
// the clock (a tick's edge, a pump's last look) never lies in its future.
void StepHostClock(int64_t ns);

}  // namespace platform
