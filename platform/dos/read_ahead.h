// Host-side read-ahead of DOS file reads.
//
// A text file is read 128 bytes at a time, and every DOS read is a system
// call on the host. For regular files on a local disk the platform reads a
// bigger piece at once and hands the program its 128-byte reads from it; the
// program still sees each read with exactly the bytes a fresh read would give.
//
// What could make held bytes stale is kept in view:
// - this process: a write (any handle of the file), a seek, a close, a handle
//   given to a child program or to the door's host side: the held bytes are
//   dropped first and the host descriptor is put back at the program's
//   position (dos_files.cpp);
// - any other process on this machine (another node appending to the
//   applications file, the sysop's editor): the file is watched with inotify,
//   whose events raise SIGIO here during the writer's own write call, so the
//   next read knows before it hands out a byte. A reader learns of a write
//   only through the kernel, which delivers the pending signal first.
// Files on network drives or file systems, where writes from other machines
// raise no event, are never read ahead.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform::dos {

constexpr size_t kReadAheadBytes = 16384;

// Bytes of one open file read from the host beyond what the program asked for.
struct ReadAhead {
  std::unique_ptr<uint8_t[]> bytes;  // allocated at the first read ahead
  uint32_t start = 0, end = 0;       // the bytes not handed out yet
  // The host said end of file (or gave less than asked, which a local
  // regular file does only there) at the end of what is held, and nothing
  // that could change that (a write seen by the watch, a seek, a write here)
  // has happened since: a text file read to its end is asked again and again.
  bool atEnd = false;
  uint32_t Held() const { return end - start; }
};

// True for a file on a file system where every write, from any process, is
// seen by inotify (the local ones). Only regular files are read ahead.
bool ReadAheadPossible(int fd);

// Watches the file behind fd for writes; false when it cannot be watched
// (then it is not read ahead). The watch number goes to UnwatchFile.
bool WatchFile(int fd, int& watch);
void UnwatchFile(int watch);
// In a child made by fork(): lets go of its copy of the parent's inotify
// descriptor without touching the watches, which are the parent's as well.
void LeaveWatchesToParent();

// Set by the SIGIO handler when a watched file was written.
extern volatile sig_atomic_t watchedFileWritten;
// What the kernel reports besides writes: a watch it took away (its file was
// deleted and let go by all, so its inode number may come back for another
// file; kAnyWatch when events were lost and any watch may be gone), or a
// file's attributes changed (its link count too: it may have been deleted
// while some descriptor still holds it).
enum class WatchNews { kGone, kAttributes };
constexpr int kAnyWatch = -1;
using WatchListener = void (*)(int watch, WatchNews news);
// True when a watched file was written since the last call: every held byte
// must then be dropped. Cheap when nothing happened.
bool TakeWatchedWrites(WatchListener listener);
inline bool WatchedFilesWritten(WatchListener listener) {
  return watchedFileWritten != 0 && TakeWatchedWrites(listener);
}

}  // namespace platform::dos
