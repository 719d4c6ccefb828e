// Locks another process of ours (or anyone) may hold over a file, and the
// wait for them.
//
// HostFileLock is the applications file's append lock: exclusive, held for a
// scope, shared by every process of ours on this host (an OFD lock on a
// marker byte far past any data, so it never meets the DOS sharing markers or
// a real byte range lock). Nodes hold it only for the length of one write, so
// a lock held longer than kAppendWaitMs is one never let go (a process
// stopped or hung in its write, or another program's lock over the whole
// file): the wait gives up and the append fails as DOS fails a write to a
// region another program has locked.
//
// No wait for a lock outlasts a signal that ends the program: SIGTERM, SIGINT
// or SIGHUP ends it at once, through the exit chain (during the chain, which
// no signal ends, a wait runs to its limit).
#pragma once

#include <fcntl.h>

#include "platform/short_string.h"

namespace platform {

constexpr int kAppendWaitMs = 30000;

enum class LockWait : uint8_t {
  kTaken,
  kGaveUp,       // another process held it for the whole limit
  kSignal,       // a signal that ends the program came (the caller cleans up, then CheckPendingSignal)
  kUnsupported,  // the file system has no locks of this kind
};

// Takes the OFD lock `lock` on fd (F_OFD_SETLK), or an exclusive flock when
// lock is null, waiting while another process holds a conflicting one.
LockWait TakeLockWaiting(int fd, const struct flock* lock, int limitMs);

class HostFileLock {
 public:
  explicit HostFileLock(const ShortString& dosPath, int limitMs = kAppendWaitMs);
  ~HostFileLock();
  HostFileLock(const HostFileLock&) = delete;
  HostFileLock& operator=(const HostFileLock&) = delete;
  bool Held() const { return fd_ >= 0; }
  // Another process held it for the whole wait: nothing may be written.
  bool GaveUp() const { return gaveUp_; }

 private:
  int fd_ = -1;
  bool gaveUp_ = false;
};

// A reader's share of the same lock, on a descriptor the reader opened (for
// reading is enough): readers share it with each other, and it waits while a
// block is being appended, so a file read under it ends with a whole block.
// Given back at the end of the scope; the descriptor stays open.
class HostFileReadLock {
 public:
  explicit HostFileReadLock(int fd);
  ~HostFileReadLock();
  HostFileReadLock(const HostFileReadLock&) = delete;
  HostFileReadLock& operator=(const HostFileReadLock&) = delete;
  bool Held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace platform
