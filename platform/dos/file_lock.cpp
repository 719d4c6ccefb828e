#include "platform/dos/file_lock.h"

#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/dos/dos_files.h"
#include "platform/host/host_clock.h"
#include "platform/host/runtime.h"

namespace platform {
namespace {

constexpr off_t kAppendMarker = off_t(1) << 42;

// Between two tries: short at first (a node's write takes a moment), then a
// look every 50 ms, which costs nothing while it lasts. A signal cuts a
// sleep short.
constexpr long kFirstPauseMs = 1;
constexpr long kLongestPauseMs = 50;

bool SignalEndsTheProgram() { return PendingSignal() != 0 && !Runtime().ending; }

struct flock AppendMarker(short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kAppendMarker;
  lock.l_len = 1;
  return lock;
}

// Waits for the marker lock of `type` on `fd`; false where the file system has no such locks.
bool LockMarker(int fd, short type) {
  struct flock lock = AppendMarker(type);
  while (fcntl(fd, F_OFD_SETLKW, &lock) < 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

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

HostFileLock::HostFileLock(const ShortString& dosPath, int limitMs) {
  fd_ = open(dos::HostPath(dosPath).c_str(), O_RDWR | O_CLOEXEC);  // a write lock needs a writable description
  if (fd_ < 0) return;
  struct flock lock = AppendMarker(F_WRLCK);
  LockWait wait = TakeLockWaiting(fd_, &lock, limitMs);
  if (wait == LockWait::kTaken) return;
  close(fd_);  // without locks on this file system the write still goes at the end
  fd_ = -1;
  gaveUp_ = wait == LockWait::kGaveUp;
  if (wait == LockWait::kSignal) CheckPendingSignal();
}

HostFileLock::~HostFileLock() {
  if (fd_ >= 0) close(fd_);  // closing the description releases its lock
}

HostFileReadLock::HostFileReadLock(int fd) : fd_(fd) { held_ = fd_ >= 0 && LockMarker(fd_, F_RDLCK); }

HostFileReadLock::~HostFileReadLock() {
  if (held_) LockMarker(fd_, F_UNLCK);
}

}  // namespace platform
