// The applications file's lock, which another process of ours (or anyone)
// may hold.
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
// The wait for it is TakeLockWaiting's (lock_wait.h): a signal that ends the
// program ends the wait too.
#pragma once

#include "platform/short_string.h"

namespace platform {

constexpr int kAppendWaitMs = 30000;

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
