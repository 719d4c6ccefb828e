// Timers on the BIOS tick counter.
#pragma once

#include <cstdint>

namespace comm {

struct TickTimer {
  int32_t StartTick = 0;
  int32_t ExpireTick = 0;
};

}  // namespace comm
