#include "platform/dos/lock_wait.h"

#include <sys/file.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/host/host_clock.h"
#include "platform/runtime/runtime.h"

namespace platform {
namespace {

// Between two tries: short at first (a node's write takes a moment), then a
// look every 50 ms, which costs nothing while it lasts. A signal cuts a
// sleep short.
constexpr long kFirstPauseMs = 1;
constexpr long kLongestPauseMs = 50;

bool SignalEndsTheProgram() { return PendingSignal() != 0 && !Runtime().ending; }

}  // namespace

LockWait TakeLockWaiting(int fd, const struct flock* lock, int limitMs) {
  int64_t deadline = -1;  // from the first try that finds it held: most find it free
  long pauseMs = kFirstPauseMs;
  for (;;) {
    if (SignalEndsTheProgram()) return LockWait::kSignal;
    int taken = lock ? fcntl(fd, F_OFD_SETLK, lock) : flock(fd, LOCK_EX | LOCK_NB);
    if (taken == 0) return LockWait::kTaken;
    if (errno != EAGAIN && errno != EACCES && errno != EWOULDBLOCK && errno != EINTR) return LockWait::kUnsupported;
    if (deadline < 0) deadline = HostNowMs() + limitMs;
    int64_t left = deadline - HostNowMs();
    if (left <= 0) return LockWait::kGaveUp;
    long ms = std::min<long>(pauseMs, long(left));
    timespec pause{ms / 1000, (ms % 1000) * 1000000};
    nanosleep(&pause, nullptr);
    pauseMs = std::min(pauseMs * 2, kLongestPauseMs);
  }
}

}  // namespace platform
