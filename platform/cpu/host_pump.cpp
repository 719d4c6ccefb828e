#include "platform/cpu/host_pump.h"

#include <errno.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "platform/cpu/interrupts.h"
#include "platform/host/clock.h"
#include "platform/host/host_clock.h"
#include "platform/host/wait_set.h"
#include "platform/runtime/runtime.h"
#include "platform/tick_path.h"

namespace platform {
namespace {

// Sources live in a fixed table: one added from inside a pump (a line that
// connects) leaves the running one where it is, and a release walks one
// short array. A PC has a handful of them: the tick, the keyboard, a few
// lines, the screen.
constexpr size_t kMaxSources = 32;

// What a release looks at for every source, a few to a cache line; the
// hooks themselves (HostSource) lie apart. A hook that is a plain function
// is called straight from here, without going through its std::function.
struct SourceSlot {
  int id = 0;  // 0: a free slot
  uint16_t firstFd = 0, fdCount = 0;  // this source's share of the last release's fds
  int64_t wakeAtUs = -1;              // the wake-up it asked for in the last release
  int busy = 0;                       // its hooks running now (nested when a hook enters the platform)
  bool hasPoll = false, hasWaitFds = false, pumpAfterEveryRelease = true;
  void (*pollFunction)() = nullptr;
  void (*waitFdsFunction)(std::vector<pollfd>&) = nullptr;
  void* object = nullptr;
  void (*pollObject)(void*) = nullptr;
  void (*waitFdsOfObject)(void*, std::vector<pollfd>&) = nullptr;
};

struct PumpState {
  size_t used = 0;          // slots in use are below this
  std::vector<pollfd> fds;  // kept from release to release: no allocation per release
  int nextId = 1;
  int64_t lastPumpUs = 0;
  bool pumping = false;
  bool wakeAsked = false;  // some source asked for a wake-up in this release
  int wakeWithinMs = 0;
  int64_t releaseStartUs = -1;   // looked at only when a source asks for a wake-up
  SourceSlot* asking = nullptr;  // the source whose waitFds runs now
  int busy = 0;                  // hooks running now, of any source
  std::array<SourceSlot, kMaxSources> sources;
};

// Marks a source's hook as running for its scope, also when a Halt ends it
// early: a slot whose hook runs is not handed out again (the source may be
// the one that just went away and is adding its successor), nor is its hook
// destroyed.
struct Running {
  Running(PumpState& s, SourceSlot& slot) : s_(s), slot_(slot) {
    ++slot_.busy;
    ++s_.busy;
  }
  ~Running() {
    --slot_.busy;
    --s_.busy;
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  PumpState& s_;
  SourceSlot& slot_;
};

// The pump's own flag, cleared however the pump ends.
struct Pumping {
  explicit Pumping(PumpState& s) : s_(s) { s_.pumping = true; }
  ~Pumping() { s_.pumping = false; }
  Pumping(const Pumping&) = delete;
  Pumping& operator=(const Pumping&) = delete;
  PumpState& s_;
};

[[TICK_DATA]] PumpState state;  // a plain global: the accessor sits on every register access
std::array<HostSource, kMaxSources> hooks;  // by the index of their slot; a tick looks at none
PumpState& State() { return state; }

[[TICK_PATH]] void RunPoll(PumpState& s, SourceSlot& slot) {
  Running running(s, slot);
  if (slot.pollObject) return slot.pollObject(slot.object);
  if (slot.pollFunction) return slot.pollFunction();
  hooks[size_t(&slot - s.sources.data())].poll();
}

[[TICK_PATH]] void RunWaitFds(PumpState& s, SourceSlot& slot) {
  Running running(s, slot);
  if (slot.waitFdsOfObject) return slot.waitFdsOfObject(slot.object, s.fds);
  if (slot.waitFdsFunction) return slot.waitFdsFunction(s.fds);
  hooks[size_t(&slot - s.sources.data())].waitFds(s.fds);
}

[[TICK_PATH]] bool Ready(const PumpState& s, const SourceSlot& slot, int64_t nowUs) {
  if (slot.wakeAtUs >= 0 && nowUs >= slot.wakeAtUs) return true;
  for (size_t i = slot.firstFd; i < size_t(slot.firstFd) + slot.fdCount; ++i)
    if (s.fds[i].revents) return true;
  return false;
}

// Runs every source's poller.
[[gnu::hot]] void PumpAll() {
  auto& s = State();
  if (s.pumping) return;
  Pumping pumping(s);
  s.lastPumpUs = HostNowUs();
  // A source removed meanwhile (a line that hung up) keeps its slot, marked
  // free: the one running now is not destroyed under its own feet.
  for (size_t i = 0; i < s.used; ++i) {
    SourceSlot& slot = s.sources[i];
    if (slot.id != 0 && slot.hasPoll) RunPoll(s, slot);
  }
}

// After a release: the sources whose fds poll() found ready or whose
// wake-up has come, and those that wait on nothing; after a signal, all. A release that ended
// for the tick alone (nothing ready, no wake-up asked) looks at the clock
// only for the pump's own rate limit.
[[TICK_PATH]] void PumpReady(bool anyReady, bool interrupted) {
  auto& s = State();
  Pumping pumping(s);
  const int64_t now = HostNowUs();
  s.lastPumpUs = now;
  const bool look = anyReady || s.wakeAsked;
  for (size_t i = 0; i < s.used; ++i) {
    SourceSlot& slot = s.sources[i];
    if (slot.id == 0 || !slot.hasPoll) continue;
    bool waits = slot.fdCount > 0 || slot.wakeAtUs >= 0 || !slot.pumpAfterEveryRelease;
    if (waits && !interrupted && !(look && Ready(s, slot, now))) continue;
    RunPoll(s, slot);
  }
}

}  // namespace

int AddHostSource(HostSource source) {
  auto& s = State();
  SourceSlot* slot = nullptr;
  for (size_t i = 0; i < s.used && !slot; ++i)
    if (s.sources[i].id == 0 && s.sources[i].busy == 0) slot = &s.sources[i];
  if (!slot) {
    if (s.used == kMaxSources) {
      std::fputs("host sources: table full\n", stderr);
      std::abort();
    }
    slot = &s.sources[s.used++];
  }
  slot->id = s.nextId++;
  slot->hasPoll = bool(source.poll) || source.pollObject;
  slot->hasWaitFds = bool(source.waitFds) || source.waitFdsOfObject;
  slot->object = source.object;
  slot->pollObject = source.pollObject;
  slot->waitFdsOfObject = source.waitFdsOfObject;
  slot->pumpAfterEveryRelease = source.pumpAfterEveryRelease;
  auto* pollFunction = source.poll.target<void (*)()>();
  auto* waitFdsFunction = source.waitFds.target<void (*)(std::vector<pollfd>&)>();
  slot->pollFunction = pollFunction ? *pollFunction : nullptr;
  slot->waitFdsFunction = waitFdsFunction ? *waitFdsFunction : nullptr;
  hooks[size_t(slot - s.sources.data())] = std::move(source);
  slot->fdCount = 0;
  slot->wakeAtUs = -1;
  return slot->id;
}

void RemoveHostSource(int id) {
  auto& s = State();
  for (size_t i = 0; i < s.used; ++i)
    if (s.sources[i].id == id) {
      s.sources[i].id = 0;
      s.sources[i].fdCount = 0;
      // What it waited on in any release so far is likely closed next, and
      // its number may come back for another file at once: the next release
      // registers its fds afresh.
      ForgetAllHostFds();
    }
}

void ResetHostSources() {
  auto& s = State();
  for (size_t i = 0; i < s.used; ++i) {
    s.sources[i].id = 0;
    s.sources[i].fdCount = 0;
  }
  if (s.busy == 0) {
    for (size_t i = 0; i < s.used; ++i) hooks[i] = HostSource{};
    s.used = 0;
  }
  s.lastPumpUs = 0;
  ForgetAllHostFds();
}

[[gnu::hot]] void PumpIfDue(bool force) {
  if (force || HostNowUs() - State().lastPumpUs >= kPumpIntervalUs) {
    PumpAll();
    CheckPendingSignal();
  }
}

[[gnu::hot]] void WakeWithinMs(int ms) {
  auto& s = State();
  if (ms < 0) ms = 0;
  if (ms < s.wakeWithinMs) s.wakeWithinMs = ms;
  if (s.releaseStartUs < 0) s.releaseStartUs = HostNowUs();
  int64_t at = s.releaseStartUs + int64_t(ms) * 1000;
  if (s.asking && (s.asking->wakeAtUs < 0 || at < s.asking->wakeAtUs)) s.asking->wakeAtUs = at;
  s.wakeAsked = true;
}

void KeepAwake() { State().wakeWithinMs = 0; }

[[TICK_PATH]] void WaitForHost(int maxWaitMs) {
  auto& s = State();
  if (maxWaitMs <= 0 || s.pumping) {
    PlatformEntry(true);
    return;
  }
  s.fds.clear();
  s.wakeWithinMs = maxWaitMs;
  s.wakeAsked = false;
  s.releaseStartUs = -1;
  for (size_t i = 0; i < s.used; ++i) {
    SourceSlot& slot = s.sources[i];
    slot.firstFd = uint16_t(s.fds.size());
    slot.wakeAtUs = -1;
    s.asking = &slot;
    if (slot.id != 0 && slot.hasWaitFds) RunWaitFds(s, slot);
    s.asking = nullptr;
    slot.fdCount = uint16_t(s.fds.size() - slot.firstFd);
  }
  // An interrupt that waits for delivery (a transmitter that took the last
  // byte and wants the next) is work for now, not a reason to sleep.
  if (InterruptsEnabled() && pic::AnyUnmaskedRequest()) s.wakeWithinMs = 0;
  int timeout = s.wakeWithinMs;
  bool anyReady = false, interrupted = false;
  // A source that asked not to sleep has something the program is about to
  // look at: the release is over at once, and only that source is pumped.
  if (timeout == 0) {
    for (auto& fd : s.fds) fd.revents = 0;
  } else {
    // The tick's phase was put where the program first waited for a tick, so
    // that its start-up wait cost nothing; from the first time it sleeps, it
    // ticks with the other nodes.
    ClockTickWithTimeOfDay();
    int toTick = ClockMsToNextTick();
    if (toTick < timeout) timeout = toTick;
    int ready = WaitOnFds(s.fds, timeout);
    interrupted = ready < 0 && errno == EINTR;  // a signal: look at every source, as before a release
    anyReady = ready > 0;
  }
  PumpReady(anyReady, interrupted);
  CheckPendingSignal();
  DeliverInterrupts();
}

}  // namespace platform
