/*
 * Follows the tone now sounding and turns tones and BEL characters into log lines and rings of the
 * terminal bell, all through one shared state.
 */
#include "platform/bios/speaker.h"

#include <string>

#include "platform/host/host_clock.h"
#include "platform/host/vpc_log.h"

namespace platform {
namespace {

void (*terminalBell)() = nullptr;

void RingTerminal() {
  auto& s = Speaker();
  long long now = HostNowMs();
  // A dropped bell leaves lastBellMs alone, so steady beeping cannot put off the next ring.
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
  // A change of pitch keeps the start time: 30 ms at 400 Hz and 30 ms at 800 Hz count as 60.
  if (s.toneHz == 0) s.toneStartMs = HostNowMs();
  s.toneHz = hz;
  VpcLog("speaker: tone " + std::to_string(hz) + " Hz");
}

void SpeakerOff() {
  auto& s = Speaker();
  if (s.toneHz == 0) return;
  s.toneHz = 0;
  VpcLog("speaker: off");
  if (HostNowMs() - s.toneStartMs >= kAudibleMs) RingTerminal();
}

void SpeakerBell() {
  VpcLog("speaker: bell");
  RingTerminal();
}

void SetTerminalBell(void (*ring)()) { terminalBell = ring; }

}  // namespace platform
