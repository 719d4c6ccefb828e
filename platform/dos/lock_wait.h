// The wait for a lock another process holds (a node's append lock, the gate
// of the DOS sharing table): tries that pause between them, a short pause at
// first, then a look every 50 ms, until the lock is taken or the limit has
// passed since the first try that found it held.
//
// No wait for a lock outlasts a signal that ends the program: SIGTERM, SIGINT
// or SIGHUP ends it at once, through the exit chain (during the chain, which
// no signal ends, a wait runs to its limit).
#pragma once

#include <fcntl.h>

#include <cstdint>

namespace platform {

enum class LockWait : uint8_t {
  kTaken,
  kGaveUp,       // another process held it for the whole limit
  kSignal,       // a signal that ends the program came (the caller cleans up, then CheckPendingSignal)
  kUnsupported,  // the file system has no locks of this kind
};

// Takes the OFD lock `lock` on fd (F_OFD_SETLK), or an exclusive flock when
// lock is null, waiting while another process holds a conflicting one.
LockWait TakeLockWaiting(int fd, const struct flock* lock, int limitMs);

}  // namespace platform
