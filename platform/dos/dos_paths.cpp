#include "platform/dos/dos_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform::dos {
namespace {

constexpr int kDriveCount = 26;
constexpr int kDriveC = 2;

struct DriveState {
  bool loaded = false;
  int current = kDriveC;
  std::array<std::string, kDriveCount> roots;     // host directory per drive, empty = no drive
  std::array<std::string, kDriveCount> rootHosts;  // the roots as ResolvePath writes host paths
  std::array<std::string, kDriveCount> currents;  // current directory (host) but on C:, empty = root
  std::array<bool, kDriveCount> remote{};         // ",remote": a network drive
};

DriveState& Drives() {
  static DriveState state;
  return state;
}

std::vector<std::string> SplitComponents(std::string_view path);
std::string JoinHost(const std::vector<std::string>& parts);

void LoadDrives() {
  auto& d = Drives();
  if (d.loaded) return;
  for (int drive = 0; drive < kDriveCount; ++drive) {
    std::string var = std::string("VPC_DRIVE_") + char('A' + drive);
    const char* value = std::getenv(var.c_str());
    std::string root = value && *value ? value : "";
    constexpr std::string_view kRemoteOption = ",remote";
    d.remote[drive] = root.size() > kRemoteOption.size() && root.ends_with(kRemoteOption);
    if (d.remote[drive]) root.resize(root.size() - kRemoteOption.size());
    d.roots[drive] = root;
  }
  if (d.roots[kDriveC].empty()) d.roots[kDriveC] = "/";
  for (int drive = 0; drive < kDriveCount; ++drive) d.rootHosts[drive] = JoinHost(SplitComponents(d.roots[drive]));
  d.loaded = true;
}

bool HasDriveLetter(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]));
}

bool IsSeparator(char ch) { return ch == '\\' || ch == '/'; }

std::vector<std::string> SplitComponents(std::string_view path) {
  std::vector<std::string> parts;
  std::string current;
  for (char ch : path) {
    if (IsSeparator(ch)) {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += ch;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

std::string JoinHost(const std::vector<std::string>& parts) {
  if (parts.empty()) return "/";
  std::string out;
  for (const auto& part : parts) out += "/" + part;
  return out;
}

bool IsDirectory(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& hostPath) {
  struct stat st;
  return lstat(hostPath.c_str(), &st) == 0;
}

// The first name of the directory (in byte order, so the choice does not
// depend on the directory's order) that differs from `component` only in
// case; empty when there is none. The entries are read straight into a
// buffer on the stack: a lookup of a missing file allocates nothing. With
// `isDirectory`, whether the directory could be opened as one goes there;
// with `exact`, whether it holds `component` as given (a link to nothing,
// which a stat does not find).
std::string CaseInsensitiveMatch(const std::string& directory, const std::string& component,
                                 int* isDirectory = nullptr, bool* exact = nullptr) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (isDirectory && (fd >= 0 || errno == ENOENT || errno == ENOTDIR)) *isDirectory = fd >= 0;
  if (fd < 0) return {};
  std::string best;
  alignas(dirent64) char buffer[4096];
  for (ssize_t n; (n = getdents64(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (strcasecmp(entry->d_name, component.c_str()) != 0) continue;
      if (exact && component == entry->d_name) *exact = true;
      if (best.empty() || std::string_view(entry->d_name) < best) best = entry->d_name;
    }
  }
  close(fd);
  return best;
}

// The name under which the name that ends `path` (from `nameStart` on)
// exists in its directory, written over it there: the first name that differs only in
// case, else the name as given, so that a file created under it keeps the
// caller's case. For a name not there as given; with `exact`, also for one
// that may be (then left as it is, and `exact` says whether it is).
// `parentIsDirectory` learns whether the directory is one when the lookup finds out.
void MatchInOtherCase(std::string& path, std::size_t nameStart, int& parentIsDirectory, bool* exact = nullptr) {
  std::string directory(path, 0, nameStart > 1 ? nameStart - 1 : nameStart);
  std::string best = CaseInsensitiveMatch(directory, path.substr(nameStart), &parentIsDirectory, exact);
  if (!best.empty() && !(exact && *exact)) path.replace(nameStart, std::string::npos, best);
}

// Makes the name that ends `path` the one under which it exists (the same
// name when it exists as given, else as MatchInOtherCase finds it), for a
// directory that exists. Returns whether what it names is a directory (a
// dangling link is none); with `askDirectory` false, -1 (nothing asked).
int MatchName(std::string& path, std::size_t nameStart, bool askDirectory) {
  struct stat st;
  if (askDirectory && stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (Exists(path)) return askDirectory ? 0 : -1;  // there, but stat cannot follow it: a dangling link
  int ignored = -1;
  std::string given = askDirectory ? path : std::string();
  MatchInOtherCase(path, nameStart, ignored);
  if (!askDirectory) return -1;
  return path != given && IsDirectory(path);
}

// The next name of a DOS path (empty at its end), taken off its front.
std::string_view NextName(std::string_view& rest) {
  while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !IsSeparator(rest[end])) ++end;
  std::string_view name = rest.substr(0, end);
  rest.remove_prefix(end);
  return name;
}

// The length of the part of a host path ("/" or "/a/b") that names its parent.
std::size_t ParentLength(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? 1 : slash;
}

// Whether host path `path` lies in `root` (both as JoinHost writes them).
bool Within(const std::string& path, const std::string& root) {
  if (root == "/") return true;
  return path.starts_with(root) && (path.size() == root.size() || path[root.size()] == '/');
}

}  // namespace

int CurrentDrive() { return Drives().current; }

bool IsPlatformCommandProcessor(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos || strcasecmp(hostPath.c_str() + slash + 1, "COMMAND.COM") != 0) return false;
  std::string directory = slash == 0 ? "/" : hostPath.substr(0, slash);
  std::string root = DriveRoot(kDriveC);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return directory == root && !Exists(hostPath);
}

bool DriveIsRemote(int drive) {
  LoadDrives();
  return drive >= 0 && drive < kDriveCount && Drives().remote[drive];
}

bool SelectDrive(int drive) {
  if (DriveRoot(drive).empty()) return false;
  Drives().current = drive;
  return true;
}

std::string DriveCurrentHost(int drive) {
  std::string root = DriveRoot(drive);
  if (root.empty()) return "";
  if (drive == kDriveC) {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? buffer : root;
  }
  const std::string& current = Drives().currents[drive];
  return current.empty() ? root : current;
}

bool SetDriveCurrentHost(int drive, const std::string& hostDirectory) {
  if (DriveRoot(drive).empty() || !IsDirectory(hostDirectory)) return false;
  if (drive == kDriveC) return chdir(hostDirectory.c_str()) == 0;
  Drives().currents[drive] = hostDirectory;
  return true;
}

std::string DriveCurrentDos(int drive) {
  std::vector<std::string> rootParts = SplitComponents(DriveRoot(drive));
  std::vector<std::string> parts = SplitComponents(DriveCurrentHost(drive));
  std::size_t skip = 0;
  if (parts.size() >= rootParts.size() && std::equal(rootParts.begin(), rootParts.end(), parts.begin()))
    skip = rootParts.size();
  std::string out;
  for (std::size_t i = skip; i < parts.size(); ++i) out += (out.empty() ? "" : "\\") + parts[i];
  return out;
}

int DriveOf(std::string_view dosPath) {
  if (HasDriveLetter(dosPath)) return std::toupper(static_cast<unsigned char>(dosPath[0])) - 'A';
  return CurrentDrive();
}

const std::string& DriveRoot(int drive) {
  static const std::string none;
  LoadDrives();
  if (drive < 0 || drive >= kDriveCount) return none;
  return Drives().roots[drive];
}

void ResetDrives() { Drives() = DriveState{}; }

bool DrivePath::ParentExists() const {
  if (parentIsDirectory >= 0) return parentIsDirectory == 1;
  return IsDirectory(hostPath.substr(0, parentLength));
}

// The host path is written in place, name by name: a path is resolved for
// every open and every look at a file, and it allocates nothing more than
// the path itself where the names are found as given.
DrivePath ResolvePath(std::string_view dosPath, LastName lastName) {
  DrivePath result;
  // DOS names end at the first NUL.
  if (auto nul = dosPath.find('\0'); nul != std::string_view::npos) dosPath = dosPath.substr(0, nul);

  int drive = DriveOf(dosPath);
  if (HasDriveLetter(dosPath)) dosPath.remove_prefix(2);
  const std::string& root = DriveRoot(drive);
  if (root.empty()) return result;

  const std::string& rootHost = Drives().rootHosts[drive];
  std::string& directory = result.hostPath;
  std::size_t floor = rootHost.size();  // ".." never climbs above the drive's root
  if (!dosPath.empty() && IsSeparator(dosPath[0])) {
    directory = rootHost;
  } else {
    std::string current = DriveCurrentHost(drive);
    directory = current == root ? rootHost : JoinHost(SplitComponents(current));
    if (!Within(directory, rootHost)) floor = 1;  // a host working directory outside the drive
  }

  bool stillMatching = true;  // once a directory is missing, nothing below it exists
  int isDirectory = -1;       // whether `directory` is one, once looked up (-1: not yet)
  std::string_view rest = dosPath;
  std::string_view name = NextName(rest), lastGiven = name;
  while (!name.empty()) {
    std::string_view next = NextName(rest);
    bool last = next.empty();
    lastGiven = name;
    if (name == "..") {
      if (directory.size() > floor) directory.resize(ParentLength(directory));
      isDirectory = -1;
    } else if (name != ".") {
      if (last) {
        result.parentLength = directory.size();
        result.parentIsDirectory = isDirectory;
      }
      if (directory.back() != '/') directory += '/';
      std::size_t nameStart = directory.size();
      directory += name;
      isDirectory = -1;
      if (stillMatching && !last) {
        isDirectory = MatchName(directory, nameStart, true);
        if (!isDirectory) stillMatching = false;
      } else if (stillMatching && lastName == LastName::kMatched) {
        MatchName(directory, nameStart, false);
      } else if (stillMatching) {
        result.lastUnmatched = true;
      }
    }
    name = next;
  }
  if (lastGiven.empty() || lastGiven == "." || lastGiven == "..") {
    // The path names a directory; its parent is whatever holds it.
    result.parentLength = ParentLength(directory);
    result.parentIsDirectory = -1;
  }
  result.belowRoot = directory.size() > rootHost.size() && Within(directory, rootHost);
  result.ok = true;
  return result;
}

bool MatchLastName(DrivePath& where) {
  if (!where.lastUnmatched) return false;
  where.lastUnmatched = false;
  std::string& path = where.hostPath;
  // There as given after all (made since, or a link to nothing): the call says which.
  bool exact = false;
  std::string given = path;
  MatchInOtherCase(path, path.rfind('/') + 1, where.parentIsDirectory, &exact);
  return exact || path != given;
}


std::string DosName(const ShortString& path) {
  std::string name = path.str();
  if (auto nul = name.find('\0'); nul != std::string::npos) name.resize(nul);
  return name;
}

bool IsHostDirectory(const std::string& hostPath) {
  struct stat st;
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform::dos
