#include "tools/node_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "kit/session/kit_startup.h"
#include "platform/cp437.h"
#include "platform/host/path_owner.h"
#include "platform/utf8.h"
#include "tools/dos_text.h"

namespace tools {
namespace {

constexpr int kGuestMinutes = 30;
constexpr int kGuestLevel = 10;
constexpr uint8_t kUartDriver = 0;  // the door drives COM1's UART itself
// The node's session files, with -N0's names whatever the node.
constexpr char kDoorFile[] = "PCEDOOR.DA0";
constexpr char kConfigFile[] = "EXPRESS.CF0";
constexpr long kBytesPerKilobyte = 1024;

std::string NodeName(int node) { return "node" + std::to_string(node); }

bool WriteWhole(int dirFd, const char* name, const uint8_t* data, std::size_t size, std::string& error) {
  int fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);  // the caller's session
  if (fd < 0) {
    error = std::string("cannot write ") + name + ": " + std::strerror(errno);
    return false;
  }
  if (!WriteAll(fd, std::string_view(reinterpret_cast<const char*>(data), size))) {
    error = std::string("cannot write ") + name + ": " + std::strerror(errno);
    close(fd);
    return false;
  }
  if (close(fd) != 0) {
    error = std::string("cannot write ") + name + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// How a node's lock came out.
enum class LockResult { kTaken, kInUse, kNotOurs, kFailed };

// An OFD lock belongs to the open file, not the process: the door, which
// inherits the descriptor, keeps the node taken even when membrix-run is gone.
// A lock file another user owns or may write (or cannot be opened for
// writing) is not this node's to take: `error` says why.
LockResult LockNode(const std::string& lockPath, int& fd, std::string& error) {
  fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot open " + lockPath + ": " + std::strerror(errno);
    return errno == EACCES || errno == EPERM || errno == ELOOP ? LockResult::kNotOurs : LockResult::kFailed;
  }
  struct stat st{};
  if (fstat(fd, &st) != 0 || !(error = platform::NotOurOwn(lockPath, st, "the lock file")).empty()) {
    close(fd);
    fd = -1;
    return LockResult::kNotOurs;
  }
  struct flock lock{};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockResult::kTaken;
  bool inUse = errno == EAGAIN || errno == EACCES;
  error = inUse ? "" : "cannot lock " + lockPath + ": " + std::strerror(errno);
  close(fd);
  fd = -1;
  return inUse ? LockResult::kInUse : LockResult::kFailed;
}

// Each directory of `path` that is missing is made, for its owner only: the
// work directory holds every caller's session and the nodes' locks.
bool MakePrivateDirectories(const std::string& path, std::string& error) {
  std::filesystem::path made;
  for (const std::filesystem::path& part : std::filesystem::path(path)) {
    made /= part;
    if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      error = "cannot make the work directory " + path + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// The node's directory is the door's TMP: what a door killed in the middle
// of a shell left there (its swap file, the shell's rc file, what the sysop's
// commands made) is taken away before the next call on the node. The
// directory is membrix-run's own, and the node is held, so nothing in it is
// anyone else's.
void RemoveLeftovers(const std::string& dir) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    if (name != kDoorFile && name != kConfigFile) std::filesystem::remove_all(entry.path(), ec);
  }
}

// A directory of ours that nobody else may change; `what` names it in `error`.
bool OurOwnDirectory(const std::string& path, const struct stat& st, const std::string& what, std::string& error) {
  error = platform::NotOurOwn(path, st, what);
  return error.empty();
}

}  // namespace

DropCall GuestCall() {
  DropCall call;
  call.line = DropLine::kRemote;
  call.userName = "Guest";
  call.minutesLeft = kGuestMinutes;
  call.securityLevel = kGuestLevel;
  call.ansi = true;
  return call;
}

std::string FieldText(std::string_view text) {
  // Plain ASCII, or bytes that are no UTF-8, are code page 437 as they stand.
  bool beyondAscii = std::any_of(text.begin(), text.end(), [](char ch) { return uint8_t(ch) >= 0x80; });
  std::optional<std::u32string> points = beyondAscii ? platform::Utf8CodePoints(text) : std::nullopt;
  if (!points) return std::string(text);
  std::string out;
  for (char32_t point : *points) {
    int byte = platform::TextCharacterToCp437(point);
    out += byte < 0x20 ? '?' : char(byte);
  }
  return out;
}

kit::PceDoorRecord DoorRecordFor(const DropCall& call, int node, bool local) {
  kit::PceDoorRecord door;
  door.SetUserName(FieldText(call.userName));
  door.SetLocation(FieldText(call.location));
  door.SetPhoneNumber(FieldText(call.phone));
  door.SetSecurityLevel(uint16_t(call.securityLevel));
  door.SetTimeLeft(int16_t(call.minutesLeft));
  door.SetAnsiFlag(call.ansi ? 1 : 0);
  door.SetLocalFlag(local ? 1 : 0);
  door.SetComPort(1);
  door.SetCommDriver(kUartDriver);
  door.SetBaudRate(int32_t(call.baud));
  door.SetLockRate(int32_t(call.lockedBaud ? call.lockedBaud : call.baud));
  door.SetNodeNr(uint8_t(node));
  door.SetPageLength(uint16_t(call.pageLength));
  // The caller's record as the BBS keeps it: the status bar's pages and the macros show it.
  door.SetCalls(uint16_t(call.calls));
  door.SetUploads(uint16_t(call.uploads));
  door.SetDownloads(uint16_t(call.downloads));
  door.SetMsgsPosted(uint16_t(call.messagesLeft));
  door.SetUploadBytes(int32_t(call.uploadKb * kBytesPerKilobyte));
  door.SetDownloadBytes(int32_t(call.downloadKb * kBytesPerKilobyte));
  door.SetDownloadBytesPerDay(int32_t(call.downloadKbPerDay * kBytesPerKilobyte));
  door.SetConference(uint8_t(call.conference));
  door.SetLastDate(FieldText(call.lastDate));
  door.SetLastTime(FieldText(call.lastTime));
  door.SetBirthDate(FieldText(call.birthDate));
  door.SetComment(FieldText(call.comment));
  return door;
}

kit::PceConfigRecord ConfigRecordFor(const DropCall& call) {
  kit::PceConfigRecord config;
  config.SetBoardName(FieldText(call.bbsName));
  config.SetSysopName(FieldText(call.sysopName));
  // TextDir stays empty: the kit puts the display file's name straight after
  // it, so TIMEOUT, CHATSTART, CHATEND and LOCKOUT come from the door's own
  // directory, where the sysop keeps the door's other files.
  kit::FillDefaultColours(config);
  return config;
}

NodeLease& NodeLease::operator=(NodeLease&& other) noexcept {
  if (this != &other) {
    if (lockFd_ >= 0) close(lockFd_);
    node_ = other.node_;
    dir_ = std::move(other.dir_);
    lockFd_ = other.lockFd_;
    // The source must forget the descriptor, or its destructor would close the lock just handed
    // over.
    other.lockFd_ = -1;
    other.node_ = -1;
  }
  return *this;
}

// Closing drops only this copy; a door still running keeps the node locked through its own. The
// lock file stays on disk, since removing it could let two callers lock different files under one
// name.
NodeLease::~NodeLease() {
  if (lockFd_ >= 0) close(lockFd_);
}

std::optional<NodeLease> NodeLease::Take(const std::string& work, std::optional<int> wanted, std::string& error) {
  if (!MakePrivateDirectories(work, error)) return std::nullopt;
  struct stat st{};
  if (stat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "cannot make the work directory " + work;
    return std::nullopt;
  }
  if (!OurOwnDirectory(work, st, "the work directory", error)) return std::nullopt;
  NodeLease lease;
  int first = wanted ? *wanted : 1, last = wanted ? *wanted : kMaxNode;
  for (int node = first; node <= last && !lease.Held(); ++node) {
    std::string lockError;
    int fd = -1;
    LockResult result = LockNode(work + "/" + NodeName(node) + ".lock", fd, lockError);
    if (result == LockResult::kTaken) {
      lease.node_ = node;
      lease.lockFd_ = fd;
    } else if (result == LockResult::kFailed || (result == LockResult::kNotOurs && wanted)) {
      error = lockError;
      return std::nullopt;
    }
    // A node in use, or one whose lock is not ours to take: a guest looks further.
  }
  if (!lease.Held()) {
    error = wanted ? "node " + std::to_string(*wanted) + " is in use by another call (" + work + "/" +
                         NodeName(*wanted) + ".lock is locked)"
                   : "every node 1.." + std::to_string(kMaxNode) + " of " + work + " is in use";
    return std::nullopt;
  }
  lease.dir_ = work + "/" + NodeName(lease.node_);
  if (mkdir(lease.dir_.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot make " + lease.dir_ + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (lstat(lease.dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = lease.dir_ + " is not a directory of its own (a link or a file stands there)";
    return std::nullopt;
  }
  if (!OurOwnDirectory(lease.dir_, st, "the node directory", error)) return std::nullopt;
  RemoveLeftovers(lease.dir_);
  return lease;
}

bool NodeLease::WriteSessionFiles(const kit::PceDoorRecord& door, const kit::PceConfigRecord& config,
                                  std::string& error) const {
  int dirFd = open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) {
    error = "cannot open " + dir_ + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteWhole(dirFd, kDoorFile, door.bytes.data(), door.bytes.size(), error) &&
            WriteWhole(dirFd, kConfigFile, config.bytes.data(), config.bytes.size(), error);
  close(dirFd);
  if (!ok) error = dir_ + ": " + error;
  return ok;
}

bool NodeLease::ReadDoorRecord(kit::PceDoorRecord& door) const {
  std::string path = dir_ + "/" + kDoorFile;
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t got = 0;
  while (got < door.bytes.size()) {
    ssize_t n = read(fd, door.bytes.data() + got, door.bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += std::size_t(n);
  }
  close(fd);
  return got == door.bytes.size();
}

}  // namespace tools
