#include "platform/host/host_pump.h"

#include <errno.h>
#include <time.h>

#include <deque>

#include "platform/bios/clock.h"
#include "platform/cpu/interrupts.h"
#include "platform/host/runtime.h"

namespace platform {

constinit unsigned platformEntries = 0;

namespace {

struct SourceSlot {
  int id = 0;  // 0: a free slot
  HostSource source;
  size_t firstFd = 0, fdCount = 0;  // this source's share of the last release's fds
  int64_t wakeAtUs = -1;            // the wake-up it asked for in the last release
};

struct PumpState {
  // A deque: a source added from inside a pump leaves the running one in place.
  std::deque<SourceSlot> sources;
  std::vector<pollfd> fds;  // kept from release to release: no allocation per release
  int nextId = 1;
  int64_t lastPumpUs = 0;
  bool pumping = false;
  int wakeWithinMs = 0;
  int64_t releaseStartUs = 0;
  SourceSlot* asking = nullptr;  // the source whose waitFds runs now
};

PumpState state;  // a plain global: the accessor sits on every register access
PumpState& State() { return state; }

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool Ready(const PumpState& s, const SourceSlot& slot, int64_t nowUs) {
  if (slot.wakeAtUs >= 0 && nowUs >= slot.wakeAtUs) return true;
  for (size_t i = slot.firstFd; i < slot.firstFd + slot.fdCount; ++i)
    if (s.fds[i].revents) return true;
  return false;
}

// Runs the sources' pollers: all of them, or after a release only those
// whose fds poll() found ready and those that wait on none.
void Pump(bool onlyReady) {
  auto& s = State();
  if (s.pumping) return;
  s.pumping = true;
  s.lastPumpUs = MonotonicUs();
  const int64_t now = s.lastPumpUs;
  // A source removed meanwhile (a line that hung up) keeps its slot, marked
  // free: the one running now is not destroyed under its own feet.
  for (size_t i = 0; i < s.sources.size(); ++i) {
    SourceSlot& slot = s.sources[i];
    if (slot.id == 0 || !slot.source.poll) continue;
    if (onlyReady && (slot.fdCount > 0 || slot.wakeAtUs >= 0) && !Ready(s, slot, now)) continue;
    slot.source.poll();
  }
  s.pumping = false;
}

}  // namespace

int AddHostSource(HostSource source) {
  auto& s = State();
  SourceSlot* slot = nullptr;
  for (auto& candidate : s.sources)
    if (candidate.id == 0 && !s.pumping) slot = &candidate;
  if (!slot) slot = &s.sources.emplace_back();
  slot->id = s.nextId++;
  slot->source = std::move(source);
  slot->fdCount = 0;
  return slot->id;
}

void RemoveHostSource(int id) {
  for (auto& slot : State().sources)
    if (slot.id == id) {
      slot.id = 0;
      slot.fdCount = 0;
    }
}

void ResetHostSources() {
  auto& s = State();
  if (!s.pumping) s.sources.clear();
  for (auto& slot : s.sources) slot.id = 0;
  s.lastPumpUs = 0;
}

void PumpIfDue(bool force) {
  if (force || MonotonicUs() - State().lastPumpUs >= kPumpIntervalUs) {
    Pump(false);
    CheckPendingSignal();
  }
}

void WakeWithinMs(int ms) {
  auto& s = State();
  if (ms < 0) ms = 0;
  if (ms < s.wakeWithinMs) s.wakeWithinMs = ms;
  int64_t at = s.releaseStartUs + int64_t(ms) * 1000;
  if (s.asking && (s.asking->wakeAtUs < 0 || at < s.asking->wakeAtUs)) s.asking->wakeAtUs = at;
}

void KeepAwake() { State().wakeWithinMs = 0; }

void WaitForHost(int maxWaitMs) {
  auto& s = State();
  if (maxWaitMs <= 0 || s.pumping) {
    PlatformEntry(true);
    return;
  }
  s.fds.clear();
  s.wakeWithinMs = maxWaitMs;
  s.releaseStartUs = MonotonicUs();
  for (size_t i = 0; i < s.sources.size(); ++i) {
    SourceSlot& slot = s.sources[i];
    slot.firstFd = s.fds.size();
    slot.wakeAtUs = -1;
    s.asking = &slot;
    if (slot.id != 0 && slot.source.waitFds) slot.source.waitFds(s.fds);
    s.asking = nullptr;
    slot.fdCount = s.fds.size() - slot.firstFd;
  }
  // An interrupt that waits for delivery (a transmitter that took the last
  // byte and wants the next) is work for now, not a reason to sleep.
  if (InterruptsEnabled() && pic::AnyUnmaskedRequest()) s.wakeWithinMs = 0;
  int timeout = s.wakeWithinMs;
  // A source that asked not to sleep has something the program is about to
  // look at: the release is over at once, and only that source is pumped.
  if (timeout == 0) {
    for (auto& fd : s.fds) fd.revents = 0;
  } else {
    int toTick = ClockMsToNextTick();
    if (toTick < timeout) timeout = toTick;
    int ready = poll(s.fds.data(), s.fds.size(), timeout);
    if (ready < 0)  // a signal: look at every source, as before a release
      for (auto& fd : s.fds) fd.revents = errno == EINTR ? POLLIN : 0;
  }
  Pump(true);
  CheckPendingSignal();
  DeliverInterrupts();
}

}  // namespace platform
