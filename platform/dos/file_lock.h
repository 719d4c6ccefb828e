// An exclusive lock on a file, held for a scope, shared by every process of
// ours on this host (an OFD lock on a marker byte far past any data, so it
// never meets the DOS sharing markers or a real byte range lock). Waits while
// another process holds it: they hold it only for the length of one write.
#pragma once

#include "platform/short_string.h"

namespace platform {

class HostFileLock {
 public:
  explicit HostFileLock(const ShortString& dosPath);
  ~HostFileLock();
  HostFileLock(const HostFileLock&) = delete;
  HostFileLock& operator=(const HostFileLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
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
