// Timers on the BIOS tick counter and calibrated millisecond delays.
//
// The BIOS timer interrupt advances a 32-bit count of ticks since midnight at
// 0040:006C, about 18.2 times a second, and sets it back to 0 at midnight. A
// TickTimer remembers the count at its start and the count at which it runs
// out; that count may lie beyond TicksPerDay when the timer spans midnight.
// Nothing here hooks an interrupt or reprograms the timer chip.
#pragma once

#include <cstdint>

#include "platform/cpu/memory.h"

namespace comm {

struct TickTimer {
  int32_t StartTick = 0;
  int32_t ExpireTick = 0;
};

// Ticks from one midnight to the next; also the longest timer.
constexpr int32_t TicksPerDay = 1573040;  // 1800B0h

// 1675 ticks take 92 seconds (18.2065 ticks a second).
int32_t TicksToSecs(int32_t ticks);  // rounded to the nearest second
int32_t SecsToTicks(int32_t secs);

void TimerStartTicks(TickTimer& timer, int32_t ticks);
void TimerStartSecs(TickTimer& timer, int32_t secs);
bool TimerExpired(const TickTimer& timer);
int32_t TimerElapsedTicks(const TickTimer& timer);
int32_t TimerElapsedSecs(const TickTimer& timer);

// Busy waits: interrupts stay enabled, so the port keeps receiving meanwhile.
void DelayTicks(int32_t ticks);
void Delay(uint16_t ms);

// The loop both the calibration and Delay run, so that one pass costs the
// same in both: counts `passes` down and stops when it was already 0 or when
// the watched byte no longer equals `reference`. Returns what is left.
uint32_t DelayLoop(uint32_t passes, platform::FarPtr watched, uint8_t reference);

// Measures the passes of DelayLoop in one tick and keeps a 55th of them.
void CalibrateDelay();

// Records the tick counter's address and calibrates. Run once at start-up.
void TimerStartup();

// The current BIOS tick count (0040:006C); reading the data area lets the
// platform bring the count up to the clock first.
int32_t BiosTicks();

struct TimerState {
  platform::FarPtr tickCounter{platform::kBiosDataSeg, platform::bda::kTickCount};
  // A 32-bit count: a current processor runs far more than 65535 passes of
  // the delay loop in a millisecond, which a 16-bit count could not hold.
  uint32_t DelayLoopsPerMs = 1;
};
TimerState& Timer();

}  // namespace comm
