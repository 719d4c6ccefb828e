// The PC speaker. There is no speaker on the host: every tone is logged to
// VPC_LOG ("speaker: tone 400 Hz", "speaker: off"), and the sysop's terminal
// bell stands in for what a person would hear: a run of tones that lasted at
// least kAudibleMs (a beep, not a key click), rung when it ends, and at most
// once every kBellQuietMs, so it never turns into bell spam.
#pragma once

namespace platform {

constexpr long long kAudibleMs = 50;
constexpr long long kBellQuietMs = 2000;

struct SpeakerState {
  unsigned toneHz = 0;        // 0: silent
  long long toneStartMs = 0;  // when the speaker last started from silence
  long long lastBellMs = -1;  // monotonic time of the last terminal bell
  int bellCount = 0;          // bells rung (tests)
};
SpeakerState& Speaker();

void SpeakerTone(unsigned hz);
void SpeakerOff();
// A bell character on the console (teletype BEL): one short tone.
void SpeakerBell();

// Where the terminal bell goes (the renderer sets it; none when headless).
void SetTerminalBell(void (*ring)());

}  // namespace platform
