#include "platform/host/host_pump.h"

#include <time.h>

#include <map>

#include "platform/cpu/interrupts.h"
#include "platform/host/runtime.h"

namespace platform {

constinit unsigned platformEntries = 0;

namespace {

struct PumpState {
  std::map<int, HostSource> sources;
  int nextId = 1;
  int64_t lastPumpUs = 0;
  bool pumping = false;
};

PumpState state;  // a plain global: the accessor sits on every register access
PumpState& State() { return state; }

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void Pump() {
  auto& s = State();
  if (s.pumping) return;
  s.pumping = true;
  s.lastPumpUs = MonotonicUs();
  // A source may remove itself (a line that hung up): iterate over a copy of the ids.
  std::vector<int> ids;
  for (auto& [id, source] : s.sources) ids.push_back(id);
  for (int id : ids) {
    auto it = s.sources.find(id);
    if (it != s.sources.end() && it->second.poll) it->second.poll();
  }
  s.pumping = false;
}

}  // namespace

int AddHostSource(HostSource source) {
  auto& s = State();
  int id = s.nextId++;
  s.sources[id] = std::move(source);
  return id;
}

void RemoveHostSource(int id) { State().sources.erase(id); }

void ResetHostSources() {
  auto& s = State();
  s.sources.clear();
  s.lastPumpUs = 0;
}

void PumpIfDue(bool force) {
  if (force || MonotonicUs() - State().lastPumpUs >= kPumpIntervalUs) {
    Pump();
    CheckPendingSignal();
  }
}

void WaitForHost(int maxWaitMs) {
  auto& s = State();
  std::vector<pollfd> fds;
  for (auto& [id, source] : s.sources)
    if (source.waitFds) source.waitFds(fds);
  if (maxWaitMs > 0) poll(fds.data(), fds.size(), maxWaitMs);
  PlatformEntry(true);
}

}  // namespace platform
