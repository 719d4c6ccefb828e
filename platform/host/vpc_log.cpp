/*
 * Appends time-stamped event lines to the file VPC_LOG names, and drops them while none is open.
 */
#include "platform/host/vpc_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/host/clock.h"

namespace platform {
namespace {
int logFd = -1;
}

void VpcLogOpenFromEnvironment() {
  const char* path = std::getenv("VPC_LOG");
  // A log already open is kept, so a second start leaks no descriptor.
  if (!path || !*path || logFd >= 0) return;
  // O_APPEND puts each write at the file's end, so nodes sharing it do not overwrite each other.
  logFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void VpcLog(std::string_view event) {
  if (logFd < 0) return;
  DateTime t = ClockNow();
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%02d ", t.hour, t.minute, t.second, t.hundredths);
  std::string line = std::string(stamp) + std::string(event) + "\n";
  // One write per line: several nodes may share one log.
  ssize_t ignored = write(logFd, line.data(), line.size());
  (void)ignored;
}

}  // namespace platform
