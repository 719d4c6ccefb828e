#include "platform/dos/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/dos_files.h"

namespace platform {
namespace {

constexpr off_t kAppendMarker = off_t(1) << 42;

}  // namespace

HostFileLock::HostFileLock(const ShortString& dosPath) {
  fd_ = open(dos::HostPath(dosPath).c_str(), O_RDWR | O_CLOEXEC);  // a write lock needs a writable description
  if (fd_ < 0) return;
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kAppendMarker;
  lock.l_len = 1;
  while (fcntl(fd_, F_OFD_SETLKW, &lock) < 0) {
    if (errno == EINTR) continue;
    close(fd_);  // no locking on this file system: the write still goes at the end
    fd_ = -1;
    return;
  }
}

HostFileLock::~HostFileLock() {
  if (fd_ >= 0) close(fd_);  // closing the description releases its lock
}

}  // namespace platform
