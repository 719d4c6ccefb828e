/*
 * Keeps the step that the inline readers add to the host's clock, and sleeps by that stepped
 * clock. Both setters work by aiming one shared pointer, at a mapped file or at a local total.
 * Null means no step.
 */
#include "platform/host/host_clock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/host_notice.h"
#include "platform/tick_path.h"

namespace platform {

[[TICK_DATA]] constinit HostClockState hostClock;

namespace {

constexpr int64_t kNsPerSecond = 1000000000;

int64_t ownStepNs = 0;  // StepHostClock's

}  // namespace

void SleepUntilHostNs(int64_t ns) {
  // The host's own clock is where the kernel sleeps: the step is taken off,
  // and looked at again after a signal.
  for (;;) {
    // With a step of 3 s, a deadline of 10 s is slept to 7 s on the kernel's clock.
    int64_t host = ns - HostClockStepNs();
    timespec at{time_t(host / kNsPerSecond), long(host % kNsPerSecond)};
    if (host <= 0 || clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) != EINTR) return;
  }
}

void HostClockFromEnvironment() {
  const char* path = std::getenv("VPC_TEST_CLOCK");
  if (!path || !*path || hostClock.stepNs) return;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  std::string why;
  void* map = MAP_FAILED;
  if (fd < 0 || fstat(fd, &st) != 0) why = std::strerror(errno);
  else if (st.st_size < off_t(sizeof(int64_t))) why = "shorter than 8 bytes";
  else if ((map = mmap(nullptr, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0)) == MAP_FAILED)
    why = std::strerror(errno);
  // The mapping outlives the descriptor.
  if (fd >= 0) close(fd);
  if (map == MAP_FAILED) {
    HostNotice(std::string("VPC_TEST_CLOCK=") + path + ": " + why + "; the door's clock is the host's");
    return;
  }
  hostClock.stepNs = static_cast<const int64_t*>(map);
}

void StepHostClock(int64_t ns) {
  if (ns <= 0) return;
  // The step so far is read before the pointer moves, so a mapped file's step is carried over and
  // the clock doesn't fall back.
  ownStepNs = HostClockStepNs() + ns;
  hostClock.stepNs = &ownStepNs;
}

}  // namespace platform
