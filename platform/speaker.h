// The PC speaker. There is no speaker on the host: every tone is logged to
// VPC_LOG ("speaker: tone 400 Hz", "speaker: off"), and the sysop's terminal
// bell stands in for a beep, at most once every few seconds, so that a run of
// tones (a beep is two of them, a click one) never turns into bell spam.
#pragma once

namespace platform {

struct SpeakerState {
  unsigned toneHz = 0;        // 0: silent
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
