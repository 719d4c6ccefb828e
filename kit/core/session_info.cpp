#include "kit/core/session_info.h"

#include "platform/host/clock.h"
#include "platform/tick_path.h"

namespace kit {

constinit SessionInfo sessionInfo;

void ResetSession() { Session() = SessionInfo{}; }

[[TICK_PATH]] int16_t MinutesLeft() {
  SessionInfo& s = Session();
  platform::DateTime now = platform::ClockNow();
  int hour = now.hour;
  if (s.StartHour == 23 && hour == 0) hour = 24;
  return int16_t(s.StartTimeLeft + s.StartMinute - now.minute - 60 * (hour - int(s.StartHour)));
}

}  // namespace kit
