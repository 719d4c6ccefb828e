#include "platform/dos/dos_vectors.h"

#include <sys/stat.h>

#include <string>

#include "platform/cpu/interrupts.h"
#include "platform/dos/dos_paths.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"

namespace platform::dos {
namespace {

// Bits of AH for int 24h: a disk error in the DOS area of a read, and which
// answers the caller may give.
constexpr uint8_t kAllowFail = 0x08, kAllowRetry = 0x10, kAllowIgnore = 0x20;
constexpr int kRetries = 3;

bool DriveReady(int drive) {
  const std::string& root = DriveRoot(drive);
  if (root.empty()) return true;  // no such drive: error 15 or 3 from the call itself
  struct stat st;
  return stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint8_t AskHandler(int drive) {
  Registers r;
  r.set_ah(kAllowFail | kAllowRetry | kAllowIgnore);
  r.set_al(uint8_t(drive));
  r.di = kCriticalNotReady;
  Intr(0x24, r);
  return r.al();
}

}  // namespace

uint16_t CheckDriveReady(std::string_view dosPath) {
  int drive = DriveOf(dosPath);
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    if (DriveReady(drive)) return 0;
    switch (AskHandler(drive)) {
      case kCriticalIgnore: return 0;
      case kCriticalRetry: continue;
      default: return kErrFailOnCritical;
    }
  }
  return kErrFailOnCritical;
}

uint16_t DriveReadyAfterFailure(std::string_view dosPath) {
  int drive = DriveOf(dosPath);
  if (DriveReady(drive)) return 0;
  // As CheckDriveReady, with its first look taken.
  for (int attempt = 0; attempt <= kRetries; ++attempt) {
    if (attempt > 0 && DriveReady(drive)) return kCallAgain;
    switch (AskHandler(drive)) {
      case kCriticalIgnore: return 0;
      case kCriticalRetry: continue;
      default: return kErrFailOnCritical;
    }
  }
  return kErrFailOnCritical;
}

void InstallDosVectors() {
  SetIntVec(0x00, InstallHandler([](Registers&) {
    WriteStandardOutputLine("Divide overflow");
    Halt(kDivideOverflowExitCode);
  }));
  SetIntVec(0x22, InstallHandler([](Registers&) {}));
  SetIntVec(0x23, InstallHandler([](Registers&) { Halt(kSignalExitCode); }));
  SetIntVec(0x24, InstallHandler([](Registers& r) { r.set_al(kCriticalFail); }));
}

}  // namespace platform::dos
