/*
 * Keeps one shared record of the current tone and, when a tone ends, uses its length to decide
 * whether to ring the hook set through SetTerminalBell. SpeakerBell skips the length test, but
 * both routes share the same quiet interval.
 */
#include "platform/bios/speaker.h"

#include <time.h>

#include <string>

#include "platform/host/vpc_log.h"

namespace platform {
namespace {

void (*terminalBell)() = nullptr;

long long MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void RingTerminal() {
  auto& s = Speaker();
  long long now = MonotonicMs();
  if (s.lastBellMs >= 0 && now - s.lastBellMs < kBellQuietMs) return;
  s.lastBellMs = now;
  ++s.bellCount;
  if (terminalBell) terminalBell();
}

}  // namespace

SpeakerState& Speaker() {
  static SpeakerState state;
  return state;
}

void SpeakerTone(unsigned hz) {
  auto& s = Speaker();
  if (hz == 0) {
    SpeakerOff();
    return;
  }
  if (s.toneHz == hz) return;
  // Only a start from silence sets the time: 400 Hz for 30 ms, then 800 Hz for 30 ms, counts as 60
  // ms and can ring.
  if (s.toneHz == 0) s.toneStartMs = MonotonicMs();
  s.toneHz = hz;
  VpcLog("speaker: tone " + std::to_string(hz) + " Hz");
}

void SpeakerOff() {
  auto& s = Speaker();
  if (s.toneHz == 0) return;
  s.toneHz = 0;
  VpcLog("speaker: off");
  if (MonotonicMs() - s.toneStartMs >= kAudibleMs) RingTerminal();
}

void SpeakerBell() {
  VpcLog("speaker: bell");
  RingTerminal();
}

void SetTerminalBell(void (*ring)()) { terminalBell = ring; }

}  // namespace platform
