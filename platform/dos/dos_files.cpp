#include "platform/dos/dos_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <map>
#include <string>
#include <utility>

#include "platform/cpu/host_pump.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_psp.h"
#include "platform/dos/dos_vectors.h"
#include "platform/dos/lock_wait.h"
#include "platform/dos/read_ahead.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"
#include "platform/serial/serial.h"

namespace platform::dos {
namespace {

// File sharing between processes.
//
// Every process of ours that has a file open keeps one extra descriptor of it,
// its lock descriptor, and holds shared OFD locks on marker bytes far beyond
// any real data: one marker per thing an open does ("open for read", "open for
// write") and per thing it refuses others ("denies read", "denies write").
// Another process asks the kernel whether someone else holds a marker
// (F_OFD_GETLK through its own lock descriptor, which never sees its own
// locks), so the table of a DOS share program lives in the kernel and goes
// away with a process that dies. Checking and registering happen under an
// exclusive lock on a gate marker, so two processes cannot both pass the check
// before either has registered. An exclusive lock needs a descriptor open for
// writing; for a file we may only read, flock on the descriptor stands in
// (nobody of ours can open such a file for writing, so the gate guards only
// between deny modes of readers).
//
// Compatibility mode claims nothing: a compatibility open denies nobody, in
// this process or another, as DOS without a share program behaves. Its reads
// and writes are still seen, so an explicit deny mode of another node keeps it
// out and it keeps out a later open that would deny what it does. DOS with a
// share program treats a compatibility writer of another program like deny
// all, but the door's applications file is opened for appending in
// compatibility mode by every node and held for a whole call, and with that
// rule a second caller's door would fail with "File access denied" while the
// first caller fills in the form. Writers that need the file to themselves say
// so with a deny mode (the kit's files all do).
constexpr off_t kMarkerBase = off_t(1) << 40;
enum Marker { kMarkRead, kMarkWrite, kMarkDenyRead, kMarkDenyWrite, kMarkerCount };
constexpr int kGateMarker = kMarkerCount;

struct ShareBits {
  std::array<bool, kMarkerCount> marks{};
};

// One entry of the system file table: an open file or device, shared by
// every job-file-table entry (handle) that names it.
struct OpenFile {
  bool used = false;
  int references = 0;      // handles that name this entry
  bool standard = false;   // one of the five standard devices (or a duplicate of one)
  uint16_t device = 0;     // which: kStdInput .. kStdPrinter
  int fd = -1;             // host descriptor; -1 for standard handles without one
  uint8_t openMode = 0;
  bool canRead = false, canWrite = false;
  ShareBits share;
  std::pair<dev_t, ino_t> inode{};
  int drive = 0;           // 0 = A:
  bool written = false;    // since it was opened (device information bit 6)
  bool noInherit = false;  // open-mode bit 7: a child does not get it
  bool readAhead = false;  // a regular file, not on a network drive: small reads may go through a
                           // read-ahead (read_ahead.h) once its file system is found to allow it
  bool readBefore = false; // a file read once only (a record, a look at a header) is not read ahead
};

struct InodeLock {
  int lockFd = -1;
  bool writable = false;  // the gate can be a marker lock
  ShareBits held;  // what this process holds on the lock descriptor now
  int watch = -1;  // the inotify watch of a file read ahead
};

// DOS's FILES= setting: room for the door's own twenty handles and the
// duplicates a swapper makes of them.
constexpr int kSystemFiles = 40;
constexpr uint8_t kOpenNoInherit = 0x80;

// A file closed lately, kept for the next time it is opened: the door opens
// BBS.DAT and CONFER.CFG for every macro that shows them, a display file or
// the configuration again and again. Kept are its lock descriptor, which holds
// no marker while the file is closed (and keeps the file's inode, so its
// number stays this file's), and the watch of a file read ahead. Until the
// file is opened again its writes raise SIGIO as they do for open files; when
// it is deleted the kernel takes the watch away and says so
// (TakeWatchedWrites), and the file is let go.
struct KeptFile {
  std::pair<dev_t, ino_t> inode{};
  int lockFd = -1;
  bool writable = false;
  int watch = -1;
  uint64_t closed = 0;  // when, in closes: the longest closed goes first when all are taken
  bool Used() const { return lockFd >= 0 || watch >= 0; }
};
constexpr std::size_t kKeptFiles = 8;

struct DosState {
  std::array<OpenFile, kSystemFiles> handles{};  // the system file table
  std::map<std::pair<dev_t, ino_t>, InodeLock> inodes;
  std::array<KeptFile, kKeptFiles> keptFiles{};
  uint64_t closes = 0;
  std::array<ReadAhead, kSystemFiles> ahead{};  // by system file table entry
  // The buffer of the last file closed, for the next file read ahead: a
  // display file or record file opened for a few reads needs no new 16 KiB.
  std::unique_ptr<uint8_t[]> spareAhead;
  uint8_t fileMode = 2;
};

void SetUpStandardHandles(DosState& s);

DosState& State() {
  static DosState state = [] {
    DosState s;
    SetUpStandardHandles(s);
    return s;
  }();
  return state;
}

void SetUpStandardHandles(DosState& s) {
  // 0 input, 1 output, 2 error, 3 auxiliary, 4 printer: handle h names the
  // system file table's entry h.
  for (uint16_t h = 0; h < HandleTableSize(); ++h) SetHandleEntry(h, psp::kFreeEntry);
  for (uint16_t h = 0; h <= kStdPrinter; ++h) {
    OpenFile& f = s.handles[h];
    f = OpenFile{};
    f.used = true;
    f.references = 1;
    SetHandleEntry(h, uint8_t(h));
    f.standard = true;
    f.device = h;
    f.fd = h == kStdInput ? STDIN_FILENO : -1;
    f.canRead = true;
    f.canWrite = true;
    f.openMode = kAccessReadWrite;
  }
}

// ENOENT is "file not found" when the directory exists, "path not found" when not.
uint16_t MapErrno(int error, bool parentExists) {
  switch (error) {
    case ENOENT: return parentExists ? kErrFileNotFound : kErrPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kErrPathNotFound;
    case EMFILE:
    case ENFILE: return kErrTooManyFiles;
    case EBADF: return kErrBadHandle;
    default: return kErrAccessDenied;  // EACCES, EPERM, EISDIR, EROFS, ETXTBSY, ...
  }
}

// The same for a call on a resolved path: whether its directory exists is
// looked up only for "not found".
uint16_t MapErrno(int error, const DrivePath& where) {
  return MapErrno(error, error == ENOENT && where.ParentExists());
}

ShareBits SharingOf(bool canRead, bool canWrite, uint8_t sharing) {
  ShareBits b;
  b.marks[kMarkRead] = canRead;
  b.marks[kMarkWrite] = canWrite;
  switch (sharing) {
    case kShareDenyAll:
      b.marks[kMarkDenyRead] = b.marks[kMarkDenyWrite] = true;
      break;
    case kShareDenyWrite: b.marks[kMarkDenyWrite] = true; break;
    case kShareDenyRead: b.marks[kMarkDenyRead] = true; break;
    case kShareDenyNone: break;
    default: break;  // compatibility: see the note on sharing above
  }
  return b;
}

// Whether an open doing `mine` may coexist with one doing `theirs`.
bool Compatible(const ShareBits& mine, const ShareBits& theirs) {
  if (mine.marks[kMarkRead] && theirs.marks[kMarkDenyRead]) return false;
  if (mine.marks[kMarkWrite] && theirs.marks[kMarkDenyWrite]) return false;
  if (mine.marks[kMarkDenyRead] && theirs.marks[kMarkRead]) return false;
  if (mine.marks[kMarkDenyWrite] && theirs.marks[kMarkWrite]) return false;
  return true;
}

struct flock MarkerLock(int marker, short type) {
  struct flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kMarkerBase + marker;
  lock.l_len = 1;
  return lock;
}

// What other processes hold on the file, as seen through our lock descriptor.
// One look at all the markers first: most files nobody else has open.
ShareBits OthersHold(int lockFd) {
  ShareBits b;
  struct flock any = MarkerLock(0, F_WRLCK);
  any.l_len = kMarkerCount;
  if (fcntl(lockFd, F_OFD_GETLK, &any) == 0 && any.l_type == F_UNLCK) return b;
  for (int m = 0; m < kMarkerCount; ++m) {
    struct flock lock = MarkerLock(m, F_WRLCK);
    if (fcntl(lockFd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) b.marks[m] = true;
  }
  return b;
}

// A process of ours holds the gate only for the check of one open, a few
// calls; held longer, it is another program's lock over the whole file, and
// the open fails as DOS refuses one that breaks the sharing rules.
constexpr int kGateWaitMs = 1000;

// Takes the gate of the file's sharing table (see above).
LockWait TakeGate(int lockFd, bool writable) {
  if (!writable) return TakeLockWaiting(lockFd, nullptr, kGateWaitMs);
  struct flock lock = MarkerLock(kGateMarker, F_WRLCK);
  return TakeLockWaiting(lockFd, &lock, kGateWaitMs);
}

void ReleaseGate(int lockFd, bool writable) {
  if (!writable) {
    flock(lockFd, LOCK_UN);
    return;
  }
  struct flock lock = MarkerLock(kGateMarker, F_UNLCK);
  fcntl(lockFd, F_OFD_SETLK, &lock);
}

// Puts the markers on the lock descriptor in line with this process's opens.
void SyncMarkers(DosState& s, std::pair<dev_t, ino_t> inode) {
  auto it = s.inodes.find(inode);
  if (it == s.inodes.end()) return;
  ShareBits wanted;
  for (const OpenFile& f : s.handles)
    if (f.used && !f.standard && f.inode == inode)
      for (int m = 0; m < kMarkerCount; ++m) wanted.marks[m] = wanted.marks[m] || f.share.marks[m];
  // Neighbouring markers that change the same way change in one call.
  ShareBits& held = it->second.held;
  for (int m = 0; m < kMarkerCount;) {
    if (wanted.marks[m] == held.marks[m]) {
      ++m;
      continue;
    }
    int end = m + 1;
    while (end < kMarkerCount && wanted.marks[end] != held.marks[end] && wanted.marks[end] == wanted.marks[m]) ++end;
    struct flock lock = MarkerLock(m, wanted.marks[m] ? F_RDLCK : F_UNLCK);
    lock.l_len = end - m;
    if (fcntl(it->second.lockFd, F_OFD_SETLK, &lock) == 0)
      for (int k = m; k < end; ++k) held.marks[k] = wanted.marks[k];
    m = end;
  }
}

void LetGo(KeptFile& kept, bool unwatch) {
  if (kept.lockFd >= 0) close(kept.lockFd);
  if (unwatch) UnwatchFile(kept.watch);
  kept = KeptFile{};
}

void Keep(DosState& s, KeptFile file) {
  if (!file.Used()) return;
  KeptFile* slot = &s.keptFiles[0];
  for (KeptFile& kept : s.keptFiles)
    if (!kept.Used() || (slot->Used() && kept.closed < slot->closed)) slot = &kept;
  LetGo(*slot, true);
  file.closed = ++s.closes;
  *slot = file;
}

// What is kept of a file being opened (nothing used when nothing). What the
// kernel said of watches is taken first, so a deleted file is let go by now.
KeptFile TakeKept(DosState& s, std::pair<dev_t, ino_t> inode);

// True when nothing of this process has the file open any more: then its
// markers go, all in one call, and its lock descriptor and watch are kept.
bool ReleaseInodeIfUnused(DosState& s, std::pair<dev_t, ino_t> inode) {
  for (const OpenFile& f : s.handles)
    if (f.used && !f.standard && f.inode == inode) return false;
  auto it = s.inodes.find(inode);
  if (it == s.inodes.end()) return true;
  InodeLock& lock = it->second;
  if (lock.lockFd >= 0 && std::find(lock.held.marks.begin(), lock.held.marks.end(), true) != lock.held.marks.end()) {
    struct flock all = MarkerLock(0, F_UNLCK);
    all.l_len = kMarkerCount;
    if (fcntl(lock.lockFd, F_OFD_SETLK, &all) != 0) {
      close(lock.lockFd);  // closing it drops them as well
      lock.lockFd = -1;
    }
  }
  Keep(s, KeptFile{inode, lock.lockFd, lock.writable, lock.watch, 0});
  s.inodes.erase(it);
  return true;
}

// A file this process deletes is let go at once.
void ForgetKept(DosState& s, std::pair<dev_t, ino_t> inode) {
  for (KeptFile& kept : s.keptFiles)
    if (kept.Used() && kept.inode == inode) LetGo(kept, true);
}

// ---- read-ahead ----

ReadAhead& AheadOf(DosState& s, const OpenFile& f) { return s.ahead[size_t(&f - s.handles.data())]; }

// Drops the bytes held ahead and puts the host descriptor back where the
// program is: before anything else looks at the file or its position.
void Settle(DosState& s, OpenFile& f) {
  ReadAhead& a = AheadOf(s, f);
  if (a.Held() > 0) lseek(f.fd, -off_t(a.Held()), SEEK_CUR);
  a.start = a.end = 0;
  a.atEnd = false;
}

void SettleFile(DosState& s, std::pair<dev_t, ino_t> inode) {
  for (OpenFile& f : s.handles)
    if (f.used && !f.standard && f.inode == inode) Settle(s, f);
}

void SettleAll(DosState& s) {
  for (OpenFile& f : s.handles)
    if (f.used && !f.standard) Settle(s, f);
}

// What the kernel says of the watch of an open file or a kept one: taken
// away, or the file's attributes changed (a kept file deleted by another
// process is let go: its lock descriptor would keep it on the disk).
void ForgetWatch(int watch, WatchNews news) {
  DosState& s = State();
  if (news == WatchNews::kAttributes) {
    struct stat st;
    for (KeptFile& kept : s.keptFiles)
      if (kept.watch == watch && kept.lockFd >= 0 && fstat(kept.lockFd, &st) == 0 && st.st_nlink == 0)
        LetGo(kept, true);
    return;
  }
  for (auto& [inode, lock] : s.inodes)
    if (lock.watch >= 0 && (watch == kAnyWatch || lock.watch == watch)) lock.watch = -1;  // watched anew at its next read
  for (KeptFile& kept : s.keptFiles)
    if (kept.watch >= 0 && (watch == kAnyWatch || kept.watch == watch)) {
      if (watch == kAnyWatch) {
        UnwatchFile(kept.watch);
        kept.watch = -1;
      } else {
        LetGo(kept, false);  // deleted: its lock descriptor would only keep it on the disk
      }
    }
}

// What was written since the last look, and which watches went.
void TakeWatchEvents(DosState& s) {
  if (WatchedFilesWritten(ForgetWatch)) SettleAll(s);
}

KeptFile TakeKept(DosState& s, std::pair<dev_t, ino_t> inode) {
  TakeWatchEvents(s);
  for (KeptFile& kept : s.keptFiles)
    if (kept.Used() && kept.inode == inode) {
      KeptFile file = kept;
      kept = KeptFile{};
      return file;
    }
  return KeptFile{};
}

// The file is watched before its first bytes are held; one that cannot be
// (or lies on a file system where others' writes raise no event) is read as
// the program asks from then on. The file system is asked here, not at the
// open: most files are read once and closed.
bool Watched(DosState& s, OpenFile& f) {
  auto it = s.inodes.find(f.inode);
  if (it == s.inodes.end()) return f.readAhead = false;
  if (it->second.watch < 0 && (!ReadAheadPossible(f.fd) || !WatchFile(f.fd, it->second.watch)))
    return f.readAhead = false;
  return true;
}

// A local regular file gives less than asked only at its end: a short first
// read (a small display or configuration file read whole) ends there, and a
// file watched already (one kept from its last open) remembers it, so the
// read after it asks nothing of the host until a write could change that.
// A file not watched yet is not: a write before its watch would go unseen.
void MarkEndIfWatched(DosState& s, OpenFile& f) {
  auto it = s.inodes.find(f.inode);
  if (it != s.inodes.end() && it->second.watch >= 0) AheadOf(s, f).atEnd = true;
}

// A read of a file read ahead: what is held first, then more from the host,
// a read of the held size or more straight into the program's buffer. As a
// plain read, it ends early only at the end of the file.
uint16_t ReadAheadOf(DosState& s, OpenFile& f, uint8_t* out, uint16_t count, uint16_t& done) {
  ReadAhead& a = AheadOf(s, f);
  while (done < count) {
    if (a.Held() > 0) {
      uint32_t n = std::min<uint32_t>(a.Held(), uint32_t(count - done));
      std::memcpy(out + done, a.bytes.get() + a.start, n);
      a.start += n;
      done = uint16_t(done + n);
      continue;
    }
    if (a.atEnd) break;
    bool direct = size_t(count - done) >= kReadAheadBytes;
    if (!direct && !a.bytes)
      a.bytes = s.spareAhead ? std::move(s.spareAhead) : std::make_unique_for_overwrite<uint8_t[]>(kReadAheadBytes);
    uint8_t* into = direct ? out + done : a.bytes.get();
    size_t asked = direct ? size_t(count - done) : kReadAheadBytes;
    ssize_t n = read(f.fd, into, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? 0 : MapErrno(errno, true);
    // A local regular file gives less than asked only at its end.
    if (size_t(n) < asked) a.atEnd = true;
    if (n == 0) break;
    if (direct) {
      done = uint16_t(done + n);
    } else {
      a.start = 0;
      a.end = uint32_t(n);
    }
  }
  return 0;
}

// The lowest free handle of the job file table.
int FreeSlot(const DosState&) {
  for (uint16_t h = 0; h < HandleTableSize(); ++h)
    if (HandleEntry(h) == psp::kFreeEntry) return h;
  return -1;
}

int FreeSystemEntry(const DosState& s) {
  for (int i = kStdPrinter + 1; i < kSystemFiles; ++i)
    if (!s.handles[i].used) return i;
  return -1;
}

OpenFile* FileOf(uint16_t handle) {
  auto& s = State();
  uint8_t entry = HandleEntry(handle);
  if (entry >= kSystemFiles || !s.handles[entry].used) return nullptr;
  return &s.handles[entry];
}

// Checks the sharing rules for a new open of the file behind `fd` and, when
// they allow it, enters it into the job file table. On refusal `fd` is closed.
uint16_t Register(int fd, const std::string& hostPath, int drive, uint8_t openMode, bool canRead, bool canWrite,
                  uint16_t& handle) {
  auto& s = State();
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {  // DOS opens no directory as a file
    close(fd);
    return kErrAccessDenied;
  }
  int slot = FreeSlot(s);
  int sft = FreeSystemEntry(s);
  if (slot < 0 || sft < 0) {
    close(fd);
    return kErrTooManyFiles;
  }
  std::pair<dev_t, ino_t> inode{st.st_dev, st.st_ino};
  uint8_t sharing = openMode & kShareMask;
  OpenFile entry;
  entry.used = true;
  entry.references = 1;
  entry.fd = fd;
  entry.openMode = openMode;
  entry.noInherit = openMode & kOpenNoInherit;
  entry.drive = drive;
  entry.canRead = canRead;
  entry.canWrite = canWrite;
  entry.share = SharingOf(canRead, canWrite, sharing);
  entry.inode = inode;
  entry.readAhead = canRead && S_ISREG(st.st_mode) && !DriveIsRemote(drive);
  s.ahead[size_t(sft)] = ReadAhead{};

  auto [it, added] = s.inodes.try_emplace(inode);
  if (added) {
    KeptFile kept = TakeKept(s, inode);
    it->second.lockFd = kept.lockFd;
    it->second.writable = kept.writable;
    it->second.watch = kept.watch;
  }
  if (added && it->second.lockFd < 0) {
    // Reopened through the descriptor, so it is the same file even if the
    // name was changed meanwhile.
    std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (const std::string& name : {self, hostPath}) {
      it->second.lockFd = open(name.c_str(), O_RDWR | O_CLOEXEC);
      it->second.writable = it->second.lockFd >= 0;
      if (!it->second.writable) it->second.lockFd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
      if (it->second.lockFd >= 0) break;
    }
  }
  int lockFd = it->second.lockFd;
  bool writable = it->second.writable;

  // Within this process.
  for (const OpenFile& other : s.handles) {
    if (!other.used || other.standard || other.inode != inode) continue;
    if (!Compatible(entry.share, other.share) || !Compatible(other.share, entry.share)) {
      close(fd);
      ReleaseInodeIfUnused(s, inode);
      return kErrAccessDenied;
    }
  }
  if (lockFd < 0) {
    // Without a descriptor to lock (a file we may write but not read) the
    // open goes ahead unshared.
    s.handles[sft] = entry;
    SetHandleEntry(uint16_t(slot), uint8_t(sft));
    handle = uint16_t(slot);
    return 0;
  }

  // Between processes: check and register as one step.
  LockWait gate = TakeGate(lockFd, writable);
  if (gate == LockWait::kGaveUp || gate == LockWait::kSignal) {
    close(fd);
    ReleaseInodeIfUnused(s, inode);
    if (gate == LockWait::kSignal) CheckPendingSignal();
    return kErrAccessDenied;
  }
  ShareBits others = OthersHold(lockFd);
  bool allowed = Compatible(entry.share, others);
  if (allowed) {
    s.handles[sft] = entry;
    SetHandleEntry(uint16_t(slot), uint8_t(sft));
    SyncMarkers(s, inode);
  }
  if (gate == LockWait::kTaken) ReleaseGate(lockFd, writable);
  if (!allowed) {
    close(fd);
    ReleaseInodeIfUnused(s, inode);
    return kErrAccessDenied;
  }
  handle = uint16_t(slot);
  return 0;
}

// Does an open of the file (here or in another process of ours) deny writing?
bool WriteDenied(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return false;
  auto& s = State();
  std::pair<dev_t, ino_t> inode{st.st_dev, st.st_ino};
  for (const OpenFile& f : s.handles)
    if (f.used && !f.standard && f.inode == inode && f.share.marks[kMarkDenyWrite]) return true;
  int fd = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ShareBits others = OthersHold(fd);
  close(fd);
  return others.marks[kMarkDenyWrite];
}

// What a host call on a DOS path came to: a DOS error of the path or the
// drive, or the host's errno of a call that failed on a ready drive (both 0
// when it was made).
struct PathCall {
  uint16_t dosError = 0;
  int hostError = 0;
};

// Resolves `name` into `where` and makes `call` on its host path: on the name
// as given, and in another case only when that is not there. A failure below
// the drive's root asks whether the drive is ready (a retry makes the call
// again). The error that counts is the call's own: the lookup in another case
// asks the host too.
template <class Call>
PathCall CallOnPath(const std::string& name, DrivePath& where, Call call) {
  for (bool firstCall = true;; firstCall = false) {
    where = ResolvePath(name, LastName::kAsGiven);
    if (!where.ok) return {kErrPathNotFound, 0};
    if (uint16_t error = where.belowRoot ? 0 : CheckDriveReady(name)) return {error, 0};
    bool made = call(where.hostPath.c_str());
    int error = errno;
    if (!made && error == ENOENT && MatchLastName(where)) {
      made = call(where.hostPath.c_str());
      error = errno;
    }
    if (made) return {};
    uint16_t drive = firstCall && where.belowRoot && where.parentIsDirectory != 1 ? DriveReadyAfterFailure(name) : 0;
    if (drive == kCallAgain) continue;
    if (drive != 0) return {drive, 0};
    return {0, error};
  }
}

}  // namespace

uint16_t Open(const ShortString& path, uint8_t openMode, uint16_t& handle) {
  PlatformEntry();
  uint8_t access = openMode & kAccessMask;
  uint8_t sharing = openMode & kShareMask;
  if (access > kAccessReadWrite || sharing > kShareDenyNone) return kErrBadAccessCode;
  std::string name = DosName(path);
  if (name.empty()) return kErrFileNotFound;
  // A directory opens only for reading on the host, and Register refuses it then.
  int flags = access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR;
  int fd = -1;
  DrivePath where;
  PathCall call = CallOnPath(name, where, [&](const char* hostPath) {
    fd = open(hostPath, flags | O_CLOEXEC);
    return fd >= 0;
  });
  if (call.dosError) return call.dosError;
  if (call.hostError) return MapErrno(call.hostError, where);
  return Register(fd, where.hostPath, DriveOf(name), openMode, access != kAccessWrite, access != kAccessRead, handle);
}

namespace {

// Who may read a new file besides the door's own user: everyone, as the
// umask allows, or nobody (a temporary file: what a program keeps there,
// such as a swapper's image of its memory, is its own).
enum class Readers : uint8_t { kAny, kOwnerOnly };

uint16_t CreateFile(const ShortString& path, uint16_t attributes, bool exclusive, uint16_t& handle,
                    Readers readers = Readers::kAny) {
  PlatformEntry();
  if (attributes & (kAttrVolume | kAttrDirectory)) return kErrAccessDenied;
  std::string name = DosName(path);
  if (name.empty()) return kErrPathNotFound;
  if (uint16_t error = CheckDriveReady(name)) return error;
  DrivePath where = ResolvePath(name);
  if (!where.ok) return kErrPathNotFound;
  if (IsHostDirectory(where.hostPath)) return kErrAccessDenied;
  mode_t permissions = (attributes & kAttrReadOnly) ? 0444 : 0666;
  if (readers == Readers::kOwnerOnly) permissions &= 0600;
  // Not O_TRUNC: an existing file is emptied only once the sharing rules let
  // this create through, so a file another node holds keeps its contents.
  struct stat before;
  bool existed = lstat(where.hostPath.c_str(), &before) == 0;
  int fd = open(where.hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : 0), permissions);
  if (fd < 0) return errno == EEXIST ? kErrFileExists : MapErrno(errno, where);
  uint16_t result = Register(fd, where.hostPath, DriveOf(name), kAccessReadWrite | kShareCompat, true, true, handle);
  if (result != 0) {
    if (!existed) unlink(where.hostPath.c_str());  // a refused create leaves nothing behind
    return result;
  }
  // A file made new by this create is empty already, and another node may
  // have opened it and written to it since: emptying it again would lose that.
  // Devices (a printer, the null device) have nothing to empty.
  if (exclusive) return 0;
  struct stat st;
  int created = FileOf(handle)->fd;
  SettleFile(State(), FileOf(handle)->inode);  // what other handles of the file hold goes
  if (fstat(created, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(created, 0) != 0) {
    Close(handle);
    return kErrAccessDenied;
  }
  return 0;
}

}  // namespace

uint16_t Create(const ShortString& path, uint16_t attributes, uint16_t& handle) {
  return CreateFile(path, attributes, false, handle);
}

uint16_t CreateNew(const ShortString& path, uint16_t attributes, uint16_t& handle) {
  return CreateFile(path, attributes, true, handle);
}

uint16_t CreateUnique(const ShortString& directory, uint16_t attributes, uint16_t& handle, ShortString& name) {
  std::string base = DosName(directory);
  if (!base.empty() && base.back() != '\\' && base.back() != '/' && base.back() != ':') base += '\\';
  // DOS makes the name from the clock; the process id keeps two nodes that
  // ask in the same moment apart, and the exclusive create settles the rest.
  static uint32_t serial = 0;
  uint32_t seed = uint32_t(time(nullptr)) * 2654435761u ^ uint32_t(getpid()) << 12;
  for (int attempt = 0; attempt < 64; ++attempt) {
    char unique[9];
    snprintf(unique, sizeof unique, "%08X", seed + ++serial * 0x9E3779B9u);
    ShortString candidate(base + unique);
    uint16_t error = CreateFile(candidate, attributes, true, handle, Readers::kOwnerOnly);
    if (error == kErrFileExists) continue;
    if (error == 0) name = candidate;
    return error;
  }
  return kErrAccessDenied;
}

uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  PlatformEntry();
  done = 0;
  OpenFile* f = FileOf(handle);
  if (!f) return kErrBadHandle;
  if (!f->canRead) return kErrAccessDenied;
  if (f->fd < 0) return 0;  // output devices have nothing to read
  auto* out = static_cast<uint8_t*>(buffer);
  auto& s = State();
  TakeWatchEvents(s);
  // Read ahead from the second read on: a file read in one go would pay for
  // the watch and the buffer and get nothing from them.
  if (f->readAhead && f->readBefore && Watched(s, *f)) return ReadAheadOf(s, *f, out, count, done);
  f->readBefore = true;
  while (done < count) {
    size_t asked = size_t(count - done);
    ssize_t n = read(f->fd, out + done, asked);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? 0 : MapErrno(errno, true);
    if (n == 0) break;
    done = uint16_t(done + n);
    if (f->standard) break;  // a device returns what it has
    if (f->readAhead && size_t(n) < asked) {
      MarkEndIfWatched(s, *f);
      break;
    }
  }
  return 0;
}

uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  PlatformEntry();
  done = 0;
  OpenFile* f = FileOf(handle);
  if (!f) return kErrBadHandle;
  if (!f->canWrite) return kErrAccessDenied;
  if (count > 0) f->written = true;
  if (!f->standard) SettleFile(State(), f->inode);  // this handle's and every other's of the file
  if (f->standard) {
    if (f->device == kStdOutput || f->device == kStdError)
      WriteStandardOutput(std::string_view(static_cast<const char*>(buffer), count));
    done = count;  // the auxiliary and printer devices swallow what they get
    return 0;
  }
  if (count == 0) {
    // A write of nothing sets the file's end at the current position.
    off_t here = lseek(f->fd, 0, SEEK_CUR);
    if (here < 0 || ftruncate(f->fd, here) != 0) return kErrAccessDenied;
    return 0;
  }
  // A write beyond the end makes DOS give the file the clusters in between:
  // a file that fills the disk so fails here, not at a later write into the gap.
  struct stat st;
  off_t here = lseek(f->fd, 0, SEEK_CUR);
  if (here > 0 && fstat(f->fd, &st) == 0 && S_ISREG(st.st_mode) && here > st.st_size) {
    int error = posix_fallocate(f->fd, st.st_size, here + count - st.st_size);
    if (error == ENOSPC || error == EFBIG) return 0;  // nothing written, as on a full disk
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = write(f->fd, in + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A full disk is no error: the caller sees fewer bytes written.
      if (errno == ENOSPC || errno == EFBIG || done > 0) return 0;
      return MapErrno(errno, true);
    }
    if (n == 0) break;
    done = uint16_t(done + n);
  }
  return 0;
}

uint16_t Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position) {
  PlatformEntry();
  OpenFile* f = FileOf(handle);
  if (!f) return kErrBadHandle;
  if (origin > kSeekEnd) return kErrInvalidFunction;
  if (f->standard) {
    position = 0;
    return 0;
  }
  Settle(State(), *f);
  // From the start the offset is the unsigned CX:DX pair; from elsewhere it is signed.
  off_t target = origin == kSeekStart ? off_t(uint32_t(offset)) : off_t(offset);
  int whence = origin == kSeekStart ? SEEK_SET : origin == kSeekCurrent ? SEEK_CUR : SEEK_END;
  off_t result = lseek(f->fd, target, whence);
  if (result < 0) return kErrInvalidFunction;
  position = uint32_t(result);
  return 0;
}

uint16_t Close(uint16_t handle) {
  PlatformEntry();
  auto& s = State();
  OpenFile* f = FileOf(handle);
  if (!f) return kErrBadHandle;
  SetHandleEntry(handle, psp::kFreeEntry);
  // The file stays open while another handle names it.
  if (--f->references > 0) return 0;
  if (f->standard) {
    *f = OpenFile{};
    return 0;
  }
  auto inode = f->inode;
  close(f->fd);
  ReadAhead& ahead = AheadOf(s, *f);
  if (ahead.bytes && !s.spareAhead) s.spareAhead = std::move(ahead.bytes);
  ahead = ReadAhead{};
  *f = OpenFile{};
  if (!ReleaseInodeIfUnused(s, inode)) SyncMarkers(s, inode);  // other handles of the file stay
  return 0;
}

uint16_t Delete(const ShortString& path) {
  PlatformEntry();
  std::string name = DosName(path);
  if (name.empty()) return kErrFileNotFound;
  if (uint16_t error = CheckDriveReady(name)) return error;
  DrivePath where = ResolvePath(name);
  if (!where.ok) return kErrPathNotFound;
  struct stat st;
  if (lstat(where.hostPath.c_str(), &st) != 0) return MapErrno(errno, where);
  if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
  // A node that holds the file denying writes keeps it from being deleted too.
  if (WriteDenied(where.hostPath)) return kErrAccessDenied;
  if (unlink(where.hostPath.c_str()) != 0) return MapErrno(errno, where);
  ForgetKept(State(), {st.st_dev, st.st_ino});
  return 0;
}

uint16_t GetAttributes(const ShortString& path, uint16_t& attributes) {
  PlatformEntry();
  std::string name = DosName(path);
  if (name.empty()) return kErrFileNotFound;
  DrivePath where;
  struct stat st;
  PathCall call = CallOnPath(name, where, [&](const char* hostPath) { return stat(hostPath, &st) == 0; });
  if (call.dosError) return call.dosError;
  if (call.hostError) {
    // Not there as a host file: it may be the platform's command processor.
    if (IsPlatformCommandProcessor(where.hostPath)) {
      attributes = kAttrArchive | kAttrReadOnly;
      return 0;
    }
    return MapErrno(call.hostError, where);
  }
  if (S_ISDIR(st.st_mode)) {
    attributes = kAttrDirectory;
    // A directory nobody may write to is DOS's read-only one (root included,
    // who may write anyway: the mode says what the sysop meant).
    if ((st.st_mode & 0222) == 0 || access(where.hostPath.c_str(), W_OK) != 0) attributes |= kAttrReadOnly;
  } else {
    attributes = kAttrArchive;
    if (access(where.hostPath.c_str(), W_OK) != 0) attributes |= kAttrReadOnly;
  }
  return 0;
}

uint16_t Duplicate(uint16_t handle, uint16_t& copy) {
  auto& s = State();
  OpenFile* f = FileOf(handle);
  if (!f) return kErrBadHandle;
  int slot = FreeSlot(s);
  if (slot < 0) return kErrTooManyFiles;
  return ForceDuplicate(handle, uint16_t(copy = uint16_t(slot)));
}

uint16_t ForceDuplicate(uint16_t handle, uint16_t target) {
  OpenFile* f = FileOf(handle);
  if (!f || target >= HandleTableSize()) return kErrBadHandle;
  if (handle == target) return 0;
  uint8_t entry = HandleEntry(handle);
  ++f->references;  // before the close: the target may name the same file
  if (FileOf(target)) Close(target);
  SetHandleEntry(target, entry);
  return 0;
}

uint16_t DeviceInformation(uint16_t handle, uint16_t& info) {
  OpenFile* f = FileOf(handle);
  if (!f) return kErrBadHandle;
  // Devices: bit 7; CON is standard input and output (bits 0, 1) and takes
  // int 29h output (bit 4). Files: the drive in bits 0-5, bit 6 while nothing
  // was written, bit 15 on a network drive.
  constexpr uint16_t kDevice = 0x0080, kConsole = 0x80D3, kAux = 0x80C0, kPrinter = 0xA8C0;
  constexpr uint16_t kNotWritten = 0x0040, kRemote = 0x8000;
  if (f->standard) {
    info = f->device <= kStdError ? kConsole : f->device == kStdAux ? kAux : kPrinter;
    return 0;
  }
  struct stat st;
  if (fstat(f->fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    info = kDevice;  // a host device opened by name (the null device, a printer)
    return 0;
  }
  info = uint16_t((f->drive & 0x3F) | (f->written ? 0 : kNotWritten) | (DriveIsRemote(f->drive) ? kRemote : 0));
  return 0;
}

int ChildDescriptor(uint16_t handle, int consoleFd) {
  OpenFile* f = FileOf(handle);
  if (!f || f->noInherit) return -1;
  if (!f->standard) {
    Settle(State(), *f);  // the child shares the position
    return f->fd;
  }
  if (consoleFd >= 0) return f->device <= kStdError ? consoleFd : -1;
  // With the caller on the door's standard input and output (a stdio line)
  // the console is the log on standard error, and there are no keys for a child.
  bool callerOnStdio = StdioLineWanted();
  switch (f->device) {
    case kStdInput: return callerOnStdio ? -1 : STDIN_FILENO;
    case kStdOutput: return callerOnStdio ? STDERR_FILENO : STDOUT_FILENO;
    case kStdError: return STDERR_FILENO;
    default: return -1;  // the auxiliary and printer devices have no host side
  }
}

int HostDescriptor(uint16_t handle) {
  OpenFile* f = FileOf(handle);
  if (f && !f->standard) Settle(State(), *f);
  return f ? f->fd : -1;
}

uint8_t& FileMode() { return State().fileMode; }

std::string HostPath(const ShortString& dosPath) { return ResolvePath(DosName(dosPath)).hostPath; }

int OpenHandleCount() {
  int count = 0;
  for (uint16_t h = 0; h < HandleTableSize(); ++h)
    if (FileOf(h)) ++count;
  return count;
}

namespace {

// Closes the descriptors of every open file but the standard devices, and
// the lock descriptors with them (their locks go with them). The watches of
// files read ahead go too, unless they are a parent's (a forked child).
void ForgetOpenFiles(DosState& s, bool ownWatches) {
  for (OpenFile& f : s.handles)
    if (f.used && !f.standard) {
      close(f.fd);
      f = OpenFile{};
    }
  for (auto& [inode, lock] : s.inodes) {
    if (lock.lockFd >= 0) close(lock.lockFd);
    if (ownWatches) UnwatchFile(lock.watch);
  }
  for (KeptFile& kept : s.keptFiles) LetGo(kept, ownWatches);
  if (!ownWatches) LeaveWatchesToParent();
  s.inodes.clear();
  for (ReadAhead& a : s.ahead) a = ReadAhead{};
}

}  // namespace

void ResetFiles() {
  auto& s = State();
  ForgetOpenFiles(s, true);
  s.fileMode = 2;
  SetUpStandardHandles(s);
}

void DropInheritedFiles() {
  auto& s = State();
  for (uint16_t h = 0; h < HandleTableSize(); ++h)
    if (OpenFile* f = FileOf(h); f && !f->standard) SetHandleEntry(h, psp::kFreeEntry);
  ForgetOpenFiles(s, false);
}

}  // namespace platform::dos
