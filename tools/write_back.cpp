#include "tools/write_back.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tools/dos_text.h"

namespace tools {
namespace {

// `path` replaced whole by `bytes`: a new file beside it (the same file
// system, so the rename is one step) with its owner and mode, synced, then
// renamed over it. A failure on the way leaves it as it was; errno says why.
bool ReplaceWhole(const std::string& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::canonical(path, ec);  // a link keeps pointing at it
  if (ec) {
    errno = ec.value();
    return false;
  }
  struct stat old{};
  if (stat(target.c_str(), &old) != 0) return false;
  std::string temp = target.string() + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The owner as far as the system lets membrix-run give it (root can; a
  // BBS's user keeps the group at least); the mode always.
  if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)!fchown(fd, geteuid(), old.st_gid);
  bool ok = fchmod(fd, old.st_mode & 07777) == 0 && WriteAll(fd, bytes) && fsync(fd) == 0;
  int error = ok ? 0 : errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(temp.c_str(), target.c_str()) == 0) return true;
  if (ok) error = errno;  // the rename's
  unlink(temp.c_str());
  errno = error;
  return false;
}

}  // namespace

bool WriteBackDropFile(const std::string& dropFile, const DropCall& call, const NodeLease& node,
                       std::string& error) {
  if (call.kind != DropKind::kDoorSys) return true;
  kit::PceDoorRecord after;
  if (!node.ReadDoorRecord(after)) {
    error = node.Directory() + "/PCEDOOR.DA0 is gone; DOOR.SYS left as it was";
    return false;
  }
  std::string bytes;
  if (!ReadWholeFile(dropFile, bytes, error)) {
    error = dropFile + ": " + error + "; DOOR.SYS left as it was";
    return false;
  }
  std::string updated = UpdateDoorSys(bytes, call, {after.TimeLeft(), after.SecurityLevel()});
  if (updated == bytes) return true;
  if (!ReplaceWhole(dropFile, updated)) {
    error = "cannot write back " + dropFile + ": " + std::strerror(errno) + "; DOOR.SYS left as it was";
    return false;
  }
  return true;
}

}  // namespace tools
