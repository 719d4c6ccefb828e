// What the fuzz targets share: FUZZ_CHECK says that something that must hold
// did not (it aborts with the reason, so libFuzzer or the replay reports the
// input); a headless machine to run the door's code on; the check that the
// cursor is on the screen.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console/video.h"
#include "platform/machine.h"

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "%s:%d: does not hold: %s\n", __FILE__, __LINE__, #condition);     \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

namespace fuzz {

// The virtual PC with no terminal and no keyboard: started once per process.
inline void StartHeadlessMachine() {
  setenv("VPC_CONSOLE", "none", 1);
  unsetenv("VPC_KEYBOARD");
  platform::StartMachine();
}

inline void CheckCursorOnScreen() {
  int column = platform::CursorColumn(), row = platform::CursorRow();
  FUZZ_CHECK(column >= 1 && column <= 80 && row >= 1 && row <= 25);
}

}  // namespace fuzz
