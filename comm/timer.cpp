#include "comm/timer.h"

#include "platform/cpu/interrupts.h"
#include "platform/tick_path.h"

namespace comm {

namespace {

constexpr int32_t kTicksPer92Secs = 1675;
constexpr int32_t kSecsPerPeriod = 92;
constexpr int32_t kHalfSecondTicks = 9;
constexpr uint32_t kCalibrationStart = 0xFFFFFFE4u;  // -28: the complement is passes + 27
constexpr uint32_t kMsPerTick = 55;

}  // namespace

TimerState& Timer() {
  [[TICK_DATA]] static TimerState state;
  return state;
}

[[gnu::hot]] int32_t BiosTicks() {
  const platform::FarPtr p = Timer().tickCounter;
  // The two halves of the count are read in one go: the BIOS interrupt
  // cannot come between them.
  return int32_t(platform::PeekLong(p.seg, p.ofs));
}

int32_t SecsToTicks(int32_t secs) { return secs * kTicksPer92Secs / kSecsPerPeriod; }

[[TICK_PATH]] int32_t TicksToSecs(int32_t ticks) {
  return (ticks + kHalfSecondTicks) * kSecsPerPeriod / kTicksPer92Secs;
}

[[gnu::hot]] void TimerStartTicks(TickTimer& timer, int32_t ticks) {
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.StartTick = BiosTicks();
  timer.ExpireTick = timer.StartTick + ticks;
}

[[gnu::hot]] void TimerStartSecs(TickTimer& timer, int32_t secs) { TimerStartTicks(timer, SecsToTicks(secs)); }

bool TimerExpired(const TickTimer& timer) {
  int32_t now = BiosTicks();
  if (now > timer.ExpireTick) return true;
  if (now >= timer.StartTick) return false;
  // The counter went back to 0 at midnight since the start.
  return now + TicksPerDay > timer.ExpireTick;
}

[[TICK_PATH]] int32_t TimerElapsedTicks(const TickTimer& timer) {
  int32_t now = BiosTicks();
  if (now >= timer.StartTick) return now - timer.StartTick;
  return TicksPerDay - timer.StartTick + now;
}

[[TICK_PATH]] int32_t TimerElapsedSecs(const TickTimer& timer) { return TicksToSecs(TimerElapsedTicks(timer)); }

void DelayTicks(int32_t ticks) {
  if (ticks <= 0) return;
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  TickTimer timer;
  TimerStartTicks(timer, ticks);
  while (!TimerExpired(timer)) {
  }
}

uint32_t DelayLoop(uint32_t passes, platform::FarPtr watched, uint8_t reference) {
  // Every pass reads the watched byte through the platform, as the machine
  // would: that read is where the tick count moves and interrupts come in.
  while (true) {
    uint32_t before = passes--;
    if (before == 0) break;
    if (platform::PeekByte(watched.seg, watched.ofs) != reference) break;
  }
  return passes;
}

void CalibrateDelay() {
  platform::EnableInterrupts();
  const platform::FarPtr low = Timer().tickCounter;
  // Start at the beginning of a tick.
  uint8_t first = platform::PeekByte(low.seg, low.ofs);
  while (platform::PeekByte(low.seg, low.ofs) == first) {
  }
  uint8_t reference = platform::PeekByte(low.seg, low.ofs);
  uint32_t left = DelayLoop(kCalibrationStart, low, reference);
  uint32_t passes = ~left;  // the passes of one tick, plus 27
  uint32_t perMs = passes / kMsPerTick;
  Timer().DelayLoopsPerMs = perMs == 0 ? 1 : perMs;
}

void Delay(uint16_t ms) {
  if (ms == 0) return;
  // 0040:0000 never changes during a delay, so every run lasts its full count.
  const platform::FarPtr steady{platform::kBiosDataSeg, 0x0000};
  for (uint16_t i = 0; i < ms; ++i) {
    uint8_t reference = platform::PeekByte(steady.seg, steady.ofs);
    DelayLoop(Timer().DelayLoopsPerMs, steady, reference);
  }
}

void TimerStartup() {
  Timer().tickCounter = platform::FarPtr{platform::kBiosDataSeg, platform::bda::kTickCount};
  CalibrateDelay();
}

}  // namespace comm
