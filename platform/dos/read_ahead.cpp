#include "platform/dos/read_ahead.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <string>

namespace platform::dos {

volatile sig_atomic_t watchedFileWritten = 0;

namespace {

// File systems whose every write goes through this machine's kernel, so that
// inotify sees it. Anything else (NFS, SMB, FUSE, cluster file systems) is
// read as the program asks.
constexpr unsigned long kLocalFileSystems[] = {
    0xEF53,      // ext2, ext3, ext4
    0x58465342,  // xfs
    0x9123683E,  // btrfs
    0x01021994,  // tmpfs
    0x794C7630,  // overlay
    0x2FC12FC1,  // zfs
    0xF2F52010,  // f2fs
    0x3153464A,  // jfs
    0x4D44,      // msdos, vfat
    0x2011BAB0,  // exfat
};

struct Watcher {
  int fd = -1;
  bool failed = false;
};
Watcher watcher;

void OnWatchedWrite(int) { watchedFileWritten = 1; }

// One inotify descriptor for the process, its events raising SIGIO here.
bool StartWatcher() {
  if (watcher.fd >= 0) return true;
  if (watcher.failed) return false;
  watcher.failed = true;
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  struct sigaction action {};
  action.sa_handler = OnWatchedWrite;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGIO, &action, nullptr) != 0 || fcntl(fd, F_SETOWN, getpid()) != 0 ||
      fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
    close(fd);
    return false;
  }
  watcher = Watcher{fd, false};
  return true;
}

}  // namespace

bool ReadAheadPossible(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0) return false;
  for (unsigned long type : kLocalFileSystems)
    if ((unsigned long)fs.f_type == type) return true;
  return false;
}

bool WatchFile(int fd, int& watch) {
  if (!StartWatcher()) return false;
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  watch = inotify_add_watch(watcher.fd, self.c_str(), IN_MODIFY | IN_ATTRIB);
  return watch >= 0;
}

void UnwatchFile(int watch) {
  if (watch >= 0 && watcher.fd >= 0) inotify_rm_watch(watcher.fd, watch);
}

void LeaveWatchesToParent() {
  if (watcher.fd >= 0) close(watcher.fd);
  watcher = Watcher{};
  watchedFileWritten = 0;
}

bool TakeWatchedWrites(WatchListener listener) {
  // The flag first: a write after it raises it again for the next read.
  watchedFileWritten = 0;
  alignas(inotify_event) char events[4096];
  for (;;) {
    ssize_t n = read(watcher.fd, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      at += ssize_t(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) listener(kAnyWatch, WatchNews::kGone);
      else if (event->mask & IN_IGNORED) listener(event->wd, WatchNews::kGone);
      else if (event->mask & IN_ATTRIB) listener(event->wd, WatchNews::kAttributes);
    }
    // A read that left room for one more event of any size took all there were.
    if (n <= 0 || std::size_t(n) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof events) break;
  }
  return true;
}

}  // namespace platform::dos
