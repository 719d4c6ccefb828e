#include "platform/dos/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_files.h"
#include "platform/dos/lock_wait.h"
#include "platform/runtime/runtime.h"

namespace platform {
namespace {

constexpr off_t kAppendMarker = off_t(1) << 42;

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
