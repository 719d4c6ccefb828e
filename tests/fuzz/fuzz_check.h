// What the fuzz targets share: FUZZ_CHECK says that something that must hold
// did not (it aborts with the reason, so libFuzzer or the replay reports the
// input); a headless machine to run the door's code on; the check that the
// cursor is on the screen.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/console/video.h"
#include "platform/dos/dos_files.h"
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

// A run-time error ends an input with its files still open, as it would end
// the door; the next input starts with none.
inline void ClosePreviousFiles() {
  if (platform::dos::OpenHandleCount() > 5) platform::dos::ResetFiles();
}

// A scratch directory of this process for the files an input becomes: in
// memory (/dev/shm) where there is one, since a disk would spend more time
// on each write than the door spends reading it. Removed at exit.
inline std::filesystem::path ScratchDirectory(const char* what) {
  static std::filesystem::path made;
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path();
  made = base / ("membrix-fuzz-" + std::string(what) + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(made);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return made;
}

inline void CheckCursorOnScreen() {
  int column = platform::CursorColumn(), row = platform::CursorRow();
  FUZZ_CHECK(column >= 1 && column <= 80 && row >= 1 && row <= 25);
}

}  // namespace fuzz
