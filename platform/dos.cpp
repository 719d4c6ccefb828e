#include "platform/dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/dos_paths.h"
#include "platform/host_pump.h"
#include "platform/interrupts.h"
#include "platform/machine.h"
#include "platform/memory.h"
#include "platform/standard_output.h"

extern char** environ;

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

struct OpenFile {
  bool used = false;
  bool standard = false;   // one of the five standard devices (or a duplicate of one)
  uint16_t device = 0;     // which: kStdInput .. kStdPrinter
  int fd = -1;             // host descriptor; -1 for standard handles without one
  uint8_t openMode = 0;
  bool canRead = false, canWrite = false;
  ShareBits share;
  std::pair<dev_t, ino_t> inode{};
};

// Where the disk transfer area lies until the program sets its own: the DOS
// communication area, which nothing else of the machine uses.
constexpr FarPtr kDefaultDta{0x0050, 0x0080};

struct InodeLock {
  int lockFd = -1;
  bool writable = false;  // the gate can be a marker lock
  ShareBits held;  // what this process holds on the lock descriptor now
};

struct DosState {
  std::array<OpenFile, kMaxHandles> handles{};
  std::map<std::pair<dev_t, ino_t>, InodeLock> inodes;
  uint8_t fileMode = 2;
  std::map<uint8_t, InterruptHandler> extraFunctions;
  FarPtr dta = kDefaultDta;
  std::vector<std::string> searchDirs;  // directories of searches, by the id kept in a SearchRec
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
  // 0 input, 1 output, 2 error, 3 auxiliary, 4 printer.
  for (uint16_t h = 0; h <= kStdPrinter; ++h) {
    OpenFile& f = s.handles[h];
    f = OpenFile{};
    f.used = true;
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
ShareBits OthersHold(int lockFd) {
  ShareBits b;
  for (int m = 0; m < kMarkerCount; ++m) {
    struct flock lock = MarkerLock(m, F_WRLCK);
    if (fcntl(lockFd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK) b.marks[m] = true;
  }
  return b;
}

// Takes or gives back the gate of the file's sharing table (see above).
void Gate(int lockFd, bool writable, bool take) {
  if (!writable) {
    while (flock(lockFd, take ? LOCK_EX : LOCK_UN) != 0 && errno == EINTR) {
    }
    return;
  }
  struct flock lock = MarkerLock(kGateMarker, take ? F_WRLCK : F_UNLCK);
  while (fcntl(lockFd, F_OFD_SETLKW, &lock) != 0 && errno == EINTR) {
  }
}

// Puts the markers on the lock descriptor in line with this process's opens.
void SyncMarkers(DosState& s, std::pair<dev_t, ino_t> inode) {
  auto it = s.inodes.find(inode);
  if (it == s.inodes.end()) return;
  ShareBits wanted;
  for (const OpenFile& f : s.handles)
    if (f.used && !f.standard && f.inode == inode)
      for (int m = 0; m < kMarkerCount; ++m) wanted.marks[m] = wanted.marks[m] || f.share.marks[m];
  for (int m = 0; m < kMarkerCount; ++m) {
    if (wanted.marks[m] == it->second.held.marks[m]) continue;
    struct flock lock = MarkerLock(m, wanted.marks[m] ? F_RDLCK : F_UNLCK);
    if (fcntl(it->second.lockFd, F_OFD_SETLK, &lock) == 0) it->second.held.marks[m] = wanted.marks[m];
  }
}

void ReleaseInodeIfUnused(DosState& s, std::pair<dev_t, ino_t> inode) {
  for (const OpenFile& f : s.handles)
    if (f.used && !f.standard && f.inode == inode) return;
  auto it = s.inodes.find(inode);
  if (it == s.inodes.end()) return;
  if (it->second.lockFd >= 0) close(it->second.lockFd);  // drops every marker
  s.inodes.erase(it);
}

int FreeSlot(const DosState& s) {
  for (int h = 0; h < int(kMaxHandles); ++h)
    if (!s.handles[h].used) return h;
  return -1;
}

OpenFile* FileOf(uint16_t handle) {
  auto& s = State();
  if (handle >= kMaxHandles || !s.handles[handle].used) return nullptr;
  return &s.handles[handle];
}

// Checks the sharing rules for a new open of the file behind `fd` and, when
// they allow it, enters it into the job file table. On refusal `fd` is closed.
uint16_t Register(int fd, const std::string& hostPath, uint8_t openMode, bool canRead, bool canWrite,
                  uint16_t& handle) {
  auto& s = State();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return kErrAccessDenied;
  }
  int slot = FreeSlot(s);
  if (slot < 0) {
    close(fd);
    return kErrTooManyFiles;
  }
  std::pair<dev_t, ino_t> inode{st.st_dev, st.st_ino};
  uint8_t sharing = openMode & kShareMask;
  OpenFile entry;
  entry.used = true;
  entry.fd = fd;
  entry.openMode = openMode;
  entry.canRead = canRead;
  entry.canWrite = canWrite;
  entry.share = SharingOf(canRead, canWrite, sharing);
  entry.inode = inode;

  auto [it, added] = s.inodes.try_emplace(inode);
  if (added) {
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
    s.handles[slot] = entry;
    handle = uint16_t(slot);
    return 0;
  }

  // Between processes: check and register as one step.
  Gate(lockFd, writable, true);
  ShareBits others = OthersHold(lockFd);
  bool allowed = Compatible(entry.share, others);
  if (allowed) {
    s.handles[slot] = entry;
    SyncMarkers(s, inode);
  }
  Gate(lockFd, writable, false);
  if (!allowed) {
    close(fd);
    ReleaseInodeIfUnused(s, inode);
    return kErrAccessDenied;
  }
  handle = uint16_t(slot);
  return 0;
}

bool IsDirectoryPath(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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

// DOS names in a ShortString end at a NUL, like the ASCIIZ names of int 21h.
std::string DosName(const ShortString& path) {
  std::string name = path.str();
  if (auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  return name;
}

}  // namespace

uint16_t Open(const ShortString& path, uint8_t openMode, uint16_t& handle) {
  PlatformEntry();
  uint8_t access = openMode & kAccessMask;
  uint8_t sharing = openMode & kShareMask;
  if (access > kAccessReadWrite || sharing > kShareDenyNone) return kErrBadAccessCode;
  std::string name = DosName(path);
  if (name.empty()) return kErrFileNotFound;
  DrivePath where = ResolvePath(name);
  if (!where.ok) return kErrPathNotFound;
  if (IsDirectoryPath(where.hostPath)) return kErrAccessDenied;
  int flags = access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR;
  int fd = open(where.hostPath.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return MapErrno(errno, where.parentExists);
  return Register(fd, where.hostPath, openMode, access != kAccessWrite, access != kAccessRead, handle);
}

uint16_t Create(const ShortString& path, uint16_t attributes, uint16_t& handle) {
  PlatformEntry();
  if (attributes & (kAttrVolume | kAttrDirectory)) return kErrAccessDenied;
  std::string name = DosName(path);
  if (name.empty()) return kErrPathNotFound;
  DrivePath where = ResolvePath(name);
  if (!where.ok) return kErrPathNotFound;
  if (IsDirectoryPath(where.hostPath)) return kErrAccessDenied;
  mode_t permissions = (attributes & kAttrReadOnly) ? 0444 : 0666;
  // Not O_TRUNC: an existing file is emptied only once the sharing rules let
  // this create through, so a file another node holds keeps its contents.
  struct stat before;
  bool existed = lstat(where.hostPath.c_str(), &before) == 0;
  int fd = open(where.hostPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, permissions);
  if (fd < 0) return MapErrno(errno, where.parentExists);
  uint16_t result = Register(fd, where.hostPath, kAccessReadWrite | kShareCompat, true, true, handle);
  if (result != 0) {
    if (!existed) unlink(where.hostPath.c_str());  // a refused create leaves nothing behind
    return result;
  }
  // Devices (a printer, the null device) have nothing to empty.
  struct stat st;
  int created = State().handles[handle].fd;
  if (fstat(created, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(created, 0) != 0) {
    Close(handle);
    return kErrAccessDenied;
  }
  return 0;
}

uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done) {
  PlatformEntry();
  done = 0;
  OpenFile* f = FileOf(handle);
  if (!f) return kErrBadHandle;
  if (!f->canRead) return kErrAccessDenied;
  if (f->fd < 0) return 0;  // output devices have nothing to read
  auto* out = static_cast<uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = read(f->fd, out + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return done > 0 ? 0 : MapErrno(errno, true);
    if (n == 0) break;
    done = uint16_t(done + n);
    if (f->standard) break;  // a device returns what it has
  }
  return 0;
}

uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done) {
  PlatformEntry();
  done = 0;
  OpenFile* f = FileOf(handle);
  if (!f) return kErrBadHandle;
  if (!f->canWrite) return kErrAccessDenied;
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
  if (f->standard) {
    *f = OpenFile{};
    return 0;
  }
  auto inode = f->inode;
  close(f->fd);
  *f = OpenFile{};
  SyncMarkers(s, inode);
  ReleaseInodeIfUnused(s, inode);
  return 0;
}

uint16_t Delete(const ShortString& path) {
  PlatformEntry();
  std::string name = DosName(path);
  if (name.empty()) return kErrFileNotFound;
  DrivePath where = ResolvePath(name);
  if (!where.ok) return kErrPathNotFound;
  struct stat st;
  if (lstat(where.hostPath.c_str(), &st) != 0) return MapErrno(errno, where.parentExists);
  if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
  // A node that holds the file denying writes keeps it from being deleted too.
  if (WriteDenied(where.hostPath)) return kErrAccessDenied;
  if (unlink(where.hostPath.c_str()) != 0) return MapErrno(errno, where.parentExists);
  return 0;
}

uint16_t GetAttributes(const ShortString& path, uint16_t& attributes) {
  PlatformEntry();
  std::string name = DosName(path);
  if (name.empty()) return kErrFileNotFound;
  DrivePath where = ResolvePath(name);
  if (!where.ok) return kErrPathNotFound;
  struct stat st;
  if (stat(where.hostPath.c_str(), &st) != 0) return MapErrno(errno, where.parentExists);
  if (S_ISDIR(st.st_mode)) {
    attributes = kAttrDirectory;
  } else {
    attributes = kAttrArchive;
    if (access(where.hostPath.c_str(), W_OK) != 0) attributes |= kAttrReadOnly;
  }
  return 0;
}

uint8_t GetCurrentDrive() { return uint8_t(CurrentDrive()); }

uint8_t SetCurrentDrive(uint8_t drive) {
  SelectDrive(drive);
  return 26;  // drive letters A: to Z:
}

uint16_t ChangeDirectory(const ShortString& path) {
  PlatformEntry();
  std::string name = DosName(path);
  if (name.empty()) return kErrPathNotFound;
  DrivePath where = ResolvePath(name);
  if (!where.ok || !IsDirectoryPath(where.hostPath)) return kErrPathNotFound;
  return SetDriveCurrentHost(DriveOf(name), where.hostPath) ? 0 : kErrPathNotFound;
}

uint16_t GetCurrentDirectory(uint8_t drive, ShortString& path) {
  int which = drive == 0 ? CurrentDrive() : drive - 1;
  if (DriveRoot(which).empty()) return kErrInvalidDrive;
  path = ShortString(DriveCurrentDos(which));
  return 0;
}

namespace {

// The search state a SearchRec carries in Fill.
constexpr uint8_t kSearchMagic[2] = {'V', 'S'};
struct SearchFill {
  char pattern[11];  // name and extension, blank padded, '?' for any character
  uint8_t attributes;
  uint16_t next;     // index of the next entry
  uint16_t dirId;    // index into DosState::searchDirs
};
static_assert(sizeof(SearchFill) + 2 <= sizeof(SearchRec::Fill));

constexpr std::size_t kMaxSearchDirs = 256;

uint16_t SearchDirId(const std::string& hostDir) {
  auto& dirs = State().searchDirs;
  auto it = std::find(dirs.begin(), dirs.end(), hostDir);
  if (it != dirs.end()) return uint16_t(it - dirs.begin());
  if (dirs.size() >= kMaxSearchDirs) dirs.erase(dirs.begin());  // the oldest searches lapse
  dirs.push_back(hostDir);
  return uint16_t(dirs.size() - 1);
}

bool IsDosNameChar(unsigned char ch) {
  if (ch <= ' ' || ch == 127) return false;
  return std::string_view("\"*+,/:;<=>?[\\]|.").find(char(ch)) == std::string_view::npos;
}

// The blank-padded 11-character form of a name, false when it has no 8.3 form.
bool ElevenOf(std::string_view name, char out[11], bool isPattern) {
  std::memset(out, ' ', 11);
  auto dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string_view::npos)
    return false;
  auto fill = [&](std::string_view part, char* to, std::size_t width) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      unsigned char ch = static_cast<unsigned char>(part[i]);
      if (isPattern && ch == '*') {
        std::memset(to + i, '?', width - i);
        return true;
      }
      if (!(isPattern && ch == '?') && !IsDosNameChar(ch)) return false;
      to[i] = char(std::toupper(ch));
    }
    return true;
  };
  return fill(base, out, 8) && fill(ext, out + 8, 3);
}

struct FoundEntry {
  std::string name;  // 8.3, upper case
  uint8_t attr = 0;
  uint16_t time = 0, date = 0;
  uint32_t size = 0;
};

void PackTime(time_t when, uint16_t& time, uint16_t& date) {
  tm local{};
  localtime_r(&when, &local);
  if (local.tm_year < 80) {  // DOS dates start in 1980
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  time = uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  date = uint16_t(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// The entries of a directory that a search finds, in name order. Names
// without an 8.3 form are not seen from DOS; "." and ".." are left out.
std::vector<FoundEntry> Matches(const std::string& hostDir, const char pattern[11], uint8_t attributes) {
  std::vector<FoundEntry> found;
  DIR* dir = opendir(hostDir.c_str());
  if (!dir) return found;
  while (dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    char eleven[11];
    if (!ElevenOf(name, eleven, false)) continue;
    bool matches = true;
    for (int i = 0; i < 11 && matches; ++i) matches = pattern[i] == '?' || pattern[i] == eleven[i];
    if (!matches) continue;
    std::string hostPath = (hostDir == "/" ? "" : hostDir) + "/" + std::string(name);
    struct stat st;
    if (stat(hostPath.c_str(), &st) != 0) continue;
    FoundEntry e;
    if (S_ISDIR(st.st_mode)) {
      e.attr = kAttrDirectory;
    } else {
      e.attr = kAttrArchive;
      if (access(hostPath.c_str(), W_OK) != 0) e.attr |= kAttrReadOnly;
      e.size = st.st_size > 0xFFFFFFFF ? 0xFFFFFFFF : uint32_t(st.st_size);
    }
    // Hidden, system and directory entries only when the search asks for them.
    if ((e.attr & (kAttrHidden | kAttrSystem | kAttrDirectory)) & ~attributes) continue;
    std::string upper(name);
    for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
    e.name = upper;
    PackTime(st.st_mtime, e.time, e.date);
    found.push_back(e);
  }
  closedir(dir);
  std::sort(found.begin(), found.end(), [](const FoundEntry& a, const FoundEntry& b) { return a.name < b.name; });
  return found;
}

}  // namespace

uint16_t FindNext(SearchRec& rec) {
  PlatformEntry();
  SearchFill fill;
  if (std::memcmp(rec.Fill, kSearchMagic, 2) != 0) return kErrNoMoreFiles;
  std::memcpy(&fill, rec.Fill + 2, sizeof fill);
  auto& dirs = State().searchDirs;
  if (fill.dirId >= dirs.size()) return kErrNoMoreFiles;
  std::vector<FoundEntry> found = Matches(dirs[fill.dirId], fill.pattern, fill.attributes);
  if (fill.next >= found.size()) return kErrNoMoreFiles;
  const FoundEntry& e = found[fill.next];
  ++fill.next;
  std::memcpy(rec.Fill + 2, &fill, sizeof fill);
  rec.Attr = e.attr;
  rec.Time = e.time;
  rec.Date = e.date;
  rec.Size = e.size;
  rec.Name = ShortString(e.name);
  return 0;
}

uint16_t FindFirst(const ShortString& pattern, uint16_t attributes, SearchRec& rec) {
  PlatformEntry();
  std::string text = DosName(pattern);
  std::size_t cut = text.find_last_of("\\/");
  if (cut == std::string::npos && text.size() >= 2 && text[1] == ':') cut = 1;
  std::string dirPart = cut == std::string::npos ? "" : text.substr(0, cut + 1);
  std::string namePart = cut == std::string::npos ? text : text.substr(cut + 1);
  DrivePath where = ResolvePath(dirPart);
  if (!where.ok || !IsDirectoryPath(where.hostPath)) return kErrPathNotFound;
  SearchFill fill{};
  if (attributes == kAttrVolume || !ElevenOf(namePart, fill.pattern, true)) return kErrNoMoreFiles;
  fill.attributes = uint8_t(attributes);
  fill.next = 0;
  fill.dirId = SearchDirId(where.hostPath);
  std::memset(rec.Fill, 0, sizeof rec.Fill);
  std::memcpy(rec.Fill, kSearchMagic, 2);
  std::memcpy(rec.Fill + 2, &fill, sizeof fill);
  return FindNext(rec);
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
  auto& s = State();
  OpenFile* f = FileOf(handle);
  if (!f || target >= kMaxHandles) return kErrBadHandle;
  if (handle == target) return 0;
  OpenFile entry = *f;
  if (entry.fd >= 0 && !entry.standard) {
    entry.fd = fcntl(f->fd, F_DUPFD_CLOEXEC, 0);
    if (entry.fd < 0) return MapErrno(errno, true);
  }
  if (s.handles[target].used) Close(target);
  s.handles[target] = entry;
  return 0;
}

int HostDescriptor(uint16_t handle) {
  OpenFile* f = FileOf(handle);
  return f ? f->fd : -1;
}

ShortString GetEnv(std::string_view name) {
  std::string key(name);
  if (const char* value = std::getenv(key.c_str())) return ShortString(value);
  // DOS keeps names in upper case; a host name in other case still counts.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto eq = text.find('=');
    if (eq == key.size() && strncasecmp(text.data(), key.c_str(), key.size()) == 0)
      return ShortString(text.substr(eq + 1));
  }
  return {};
}

uint8_t& FileMode() { return State().fileMode; }

std::string HostPath(const ShortString& dosPath) { return ResolvePath(DosName(dosPath)).hostPath; }

int OpenHandleCount() {
  int count = 0;
  for (const OpenFile& f : State().handles)
    if (f.used) ++count;
  return count;
}

void ResetDos() {
  auto& s = State();
  for (uint16_t h = 0; h < kMaxHandles; ++h)
    if (s.handles[h].used && !s.handles[h].standard) Close(h);
  for (auto& [inode, lock] : s.inodes)
    if (lock.lockFd >= 0) close(lock.lockFd);
  s.inodes.clear();
  s.fileMode = 2;
  s.dta = kDefaultDta;
  s.searchDirs.clear();
  SetUpStandardHandles(s);
  ResetDrives();
}

void DropInheritedFiles() {
  auto& s = State();
  for (OpenFile& f : s.handles)
    if (f.used && !f.standard) {
      close(f.fd);
      f = OpenFile{};
    }
  for (auto& [inode, lock] : s.inodes)
    if (lock.lockFd >= 0) close(lock.lockFd);
  s.inodes.clear();
}

void RegisterDosFunction(uint8_t function, InterruptHandler handler) {
  State().extraFunctions[function] = std::move(handler);
}

namespace {

// Real-mode addresses wrap within the segment and at 1 MiB.
uint8_t* At(uint16_t seg, uint16_t ofs) { return MemoryAt((uint32_t(seg) * 16 + ofs) & (kMemorySize - 1)); }

ShortString AsciizAt(uint16_t seg, uint16_t ofs) {
  ShortString name;
  for (uint16_t i = 0; i < ShortString::kMax; ++i) {
    uint8_t ch = *At(seg, uint16_t(ofs + i));
    if (ch == 0) break;
    name.push_back(char(ch));
  }
  return name;
}

// The disk transfer area after a search: the state always (so a failed first
// search makes the next fail too), the entry when there is one.
void WriteDta(FarPtr dta, const SearchRec& rec, bool withState) {
  uint8_t area[43] = {};
  for (std::size_t i = 0; i < sizeof area; ++i) area[i] = *At(dta.seg, uint16_t(dta.ofs + i));
  if (withState) std::memcpy(area, rec.Fill, sizeof rec.Fill);
  if (!rec.Name.empty()) {
    area[21] = rec.Attr;
    area[22] = uint8_t(rec.Time);
    area[23] = uint8_t(rec.Time >> 8);
    area[24] = uint8_t(rec.Date);
    area[25] = uint8_t(rec.Date >> 8);
    for (int i = 0; i < 4; ++i) area[26 + i] = uint8_t(rec.Size >> (8 * i));
    std::memset(area + 30, 0, 13);
    std::memcpy(area + 30, rec.Name.data(), std::min<std::size_t>(rec.Name.size(), 12));
  }
  for (std::size_t i = 0; i < sizeof area; ++i) *At(dta.seg, uint16_t(dta.ofs + i)) = area[i];
}

void Fail(Registers& r, uint16_t error) {
  r.ax = error;
  r.set_carry(true);
}

void Succeed(Registers& r, uint16_t ax) {
  r.ax = ax;
  r.set_carry(false);
}

void Finish(Registers& r, uint16_t error, uint16_t ax) {
  if (error) Fail(r, error);
  else Succeed(r, ax);
}

void DosServices(Registers& r) {
  uint8_t function = r.ah();
  switch (function) {
    case 0x0E:  // select drive
      r.set_al(SetCurrentDrive(r.dl()));
      return;
    case 0x19:  // current drive
      r.set_al(GetCurrentDrive());
      return;
    case 0x1A:  // set the disk transfer area
      State().dta = FarPtr{r.ds, r.dx};
      return;
    case 0x2F:  // get the disk transfer area
      r.es = State().dta.seg;
      r.bx = State().dta.ofs;
      return;
    case 0x3B:
      Finish(r, ChangeDirectory(AsciizAt(r.ds, r.dx)), r.ax);
      return;
    case 0x45: {
      uint16_t copy = 0;
      uint16_t error = Duplicate(r.bx, copy);
      Finish(r, error, copy);
      return;
    }
    case 0x46:
      Finish(r, ForceDuplicate(r.bx, r.cx), r.ax);
      return;
    case 0x47: {
      ShortString path;
      uint16_t error = GetCurrentDirectory(r.dl(), path);
      if (!error) {
        std::size_t length = std::min<std::size_t>(path.size(), 63);  // DOS's 64-byte buffer
        for (std::size_t i = 0; i < length; ++i) *At(r.ds, uint16_t(r.si + i)) = path.Byte(i);
        *At(r.ds, uint16_t(r.si + length)) = 0;
      }
      Finish(r, error, 0x0100);
      return;
    }
    case 0x4E:
    case 0x4F: {
      SearchRec rec;
      FarPtr dta = State().dta;
      std::memcpy(rec.Fill, At(dta.seg, dta.ofs), sizeof rec.Fill);
      uint16_t error = function == 0x4E ? FindFirst(AsciizAt(r.ds, r.dx), r.cx, rec) : FindNext(rec);
      WriteDta(dta, rec, function == 0x4E || !error);
      Finish(r, error, 0);
      return;
    }
    case 0x2A: {  // get date
      DateTime now = ClockNow();
      r.cx = uint16_t(now.year);
      r.set_dh(uint8_t(now.month));
      r.set_dl(uint8_t(now.day));
      r.set_al(uint8_t(now.dayOfWeek));
      return;
    }
    case 0x2C: {  // get time
      DateTime now = ClockNow();
      r.set_ch(uint8_t(now.hour));
      r.set_cl(uint8_t(now.minute));
      r.set_dh(uint8_t(now.second));
      r.set_dl(uint8_t(now.hundredths));
      return;
    }
    case 0x30:  // DOS version 5.0
      r.ax = 0x0005;
      r.bx = 0;
      r.cx = 0;
      return;
    case 0x3C: {
      uint16_t handle = 0;
      uint16_t error = Create(AsciizAt(r.ds, r.dx), r.cx, handle);
      Finish(r, error, handle);
      return;
    }
    case 0x3D: {
      uint16_t handle = 0;
      uint16_t error = Open(AsciizAt(r.ds, r.dx), r.al(), handle);
      Finish(r, error, handle);
      return;
    }
    case 0x3E:
      Finish(r, Close(r.bx), r.ax);
      return;
    case 0x3F: {
      std::string buffer(r.cx, '\0');
      uint16_t done = 0;
      uint16_t error = Read(r.bx, buffer.data(), r.cx, done);
      for (uint16_t i = 0; i < done; ++i) *At(r.ds, uint16_t(r.dx + i)) = uint8_t(buffer[i]);
      Finish(r, error, done);
      return;
    }
    case 0x40: {
      std::string buffer(r.cx, '\0');
      for (uint16_t i = 0; i < r.cx; ++i) buffer[i] = char(*At(r.ds, uint16_t(r.dx + i)));
      uint16_t done = 0;
      uint16_t error = Write(r.bx, buffer.data(), r.cx, done);
      Finish(r, error, done);
      return;
    }
    case 0x41:
      Finish(r, Delete(AsciizAt(r.ds, r.dx)), r.ax);
      return;
    case 0x42: {
      uint32_t position = 0;
      int32_t offset = int32_t((uint32_t(r.cx) << 16) | r.dx);
      uint16_t error = Seek(r.bx, r.al(), offset, position);
      if (!error) r.dx = uint16_t(position >> 16);
      Finish(r, error, uint16_t(position));
      return;
    }
    case 0x43: {
      if (r.al() != 0) {  // setting attributes is not offered
        Fail(r, kErrAccessDenied);
        return;
      }
      uint16_t attributes = 0;
      uint16_t error = GetAttributes(AsciizAt(r.ds, r.dx), attributes);
      if (!error) r.cx = attributes;
      Finish(r, error, r.ax);
      return;
    }
    default:
      break;
  }
  auto& extra = State().extraFunctions;
  if (auto it = extra.find(function); it != extra.end()) {
    it->second(r);
    return;
  }
  Fail(r, kErrInvalidFunction);
}

}  // namespace
}  // namespace platform::dos

namespace platform {

void StartDos() {
  dos::ResetDos();
  SetIntVec(0x21, InstallHandler(dos::DosServices));
}

}  // namespace platform
