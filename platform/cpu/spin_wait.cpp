#include "platform/cpu/spin_wait.h"

#include "platform/cpu/address_space.h"
#include "platform/cpu/host_pump.h"
#include "platform/host/clock.h"
#include "platform/host/host_clock.h"
#include "platform/tick_path.h"

namespace platform {
namespace {

constexpr uint32_t kTickCountLinear = (uint32_t(kBiosDataSeg) << 4) + bda::kTickCount;

struct SpinState {
  uint32_t linear = ~0u;      // the address the last read looked at
  unsigned entries = 0;       // PlatformEntries() right after it
  int64_t passes = 0;         // passes of the chain so far
  int64_t startNs = 0;        // real time of the chain's first pass
  int64_t tickEdgeNs = 0;     // real time of the next tick edge
  bool tickPhaseSet = false;  // the first wait for a tick put the edge there
};

[[TICK_DATA]] SpinState spin;

bool WatchesTickCount(uint32_t linear) { return linear >= kTickCountLinear && linear < kTickCountLinear + 4; }

}  // namespace

[[TICK_PATH]] void BiosAreaRead(uint32_t linear) {
  auto& s = spin;
  // The read's own platform entry is the one thing allowed since the last.
  bool again = linear == s.linear && PlatformEntries() == s.entries + 1;
  s.linear = linear;
  if (!again) {
    s.passes = 0;
    s.entries = PlatformEntries();
    return;
  }
  if (s.passes == 0 && WatchesTickCount(linear) && !s.tickPhaseSet) {
    s.tickPhaseSet = true;
    ClockStartTickNow();
    PumpIfDue(true);  // the BIOS brings the count up to the clock in its pump
  }
  ++s.passes;
  // Two reads in a row are also how a program looks at one value twice (a
  // key wait looks at its timer before and after its other checks, many
  // times a second): the clock is read from the third on, and the chain's
  // time then starts one pass back, at the second.
  if (s.passes == 1) {
    s.entries = PlatformEntries();
    return;
  }
  if (s.passes == 2) {
    const int64_t now = HostNowNs();
    s.startNs = now - kSpinPassNs;
    s.tickEdgeNs = now + ClockUsToNextTick() * 1000;
  }
  int64_t passAt = s.startNs + s.passes * kSpinPassNs;
  if (passAt >= s.tickEdgeNs || passAt - HostNowNs() >= kSpinSleepBatchNs) {
    SleepUntilHostNs(passAt);
    // What the interrupts would have done meanwhile: the tick, the host's input.
    PumpIfDue(true);
    DeliverInterrupts();
    s.tickEdgeNs = HostNowNs() + ClockUsToNextTick() * 1000;
  }
  s.entries = PlatformEntries();
}

void ResetSpinWait() { spin = SpinState{}; }

}  // namespace platform
