#include "platform/dos/dos_paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_vectors.h"
#include "platform/host/host_pump.h"

namespace platform::dos {
namespace {

constexpr int kDriveCount = 26;
constexpr int kDriveC = 2;

struct DriveState {
  bool loaded = false;
  int current = kDriveC;
  std::array<std::string, kDriveCount> roots;     // host directory per drive, empty = no drive
  std::array<std::vector<std::string>, kDriveCount> rootParts;  // the roots' components
  std::array<std::string, kDriveCount> currents;  // current directory (host) but on C:, empty = root
  std::array<bool, kDriveCount> remote{};         // ",remote": a network drive
};

DriveState& Drives() {
  static DriveState state;
  return state;
}

std::vector<std::string> SplitComponents(std::string_view path);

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
  for (int drive = 0; drive < kDriveCount; ++drive) d.rootParts[drive] = SplitComponents(d.roots[drive]);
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

// The host path of `name` in `directory`.
std::string Child(const std::string& directory, const std::string& name) {
  return (directory == "/" ? std::string() : directory) + "/" + name;
}

// The first name of the directory (in byte order, so the choice does not
// depend on the directory's order) that differs from `component` only in
// case; empty when there is none. The entries are read straight into a
// buffer on the stack: a lookup of a missing file allocates nothing.
std::string CaseInsensitiveMatch(const std::string& directory, const std::string& component) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string best;
  alignas(dirent64) char buffer[4096];
  for (ssize_t n; (n = getdents64(fd, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (strcasecmp(entry->d_name, component.c_str()) != 0) continue;
      if (best.empty() || std::string_view(entry->d_name) < best) best = entry->d_name;
    }
  }
  close(fd);
  return best;
}

// The name under which `component` exists in `directory`: the same name when
// it exists as given, else the first that differs only in case, else the
// name as given, so that a file created under it keeps the caller's case.
// With `isDirectory`, whether the name found is a directory goes there
// when the lookup has learnt it (-1 when not).
std::string MatchComponent(const std::string& directory, const std::string& component, int* isDirectory) {
  std::string path = Child(directory, component);
  struct stat st;
  if (isDirectory && stat(path.c_str(), &st) == 0) {
    *isDirectory = S_ISDIR(st.st_mode);
    return component;
  }
  if (Exists(path)) {
    if (isDirectory) *isDirectory = 0;  // there, but stat cannot follow it: a dangling link
    return component;
  }
  std::string best = CaseInsensitiveMatch(directory, component);
  return best.empty() ? component : best;
}

}  // namespace

int CurrentDrive() { return Drives().current; }

bool IsPlatformCommandProcessor(const std::string& hostPath) {
  std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return false;
  std::string directory = slash == 0 ? "/" : hostPath.substr(0, slash);
  std::string root = DriveRoot(kDriveC);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return directory == root && strcasecmp(hostPath.c_str() + slash + 1, "COMMAND.COM") == 0 && !Exists(hostPath);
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

DrivePath ResolvePath(std::string_view dosPath) {
  DrivePath result;
  // DOS names end at the first NUL.
  if (auto nul = dosPath.find('\0'); nul != std::string_view::npos) dosPath = dosPath.substr(0, nul);

  int drive = DriveOf(dosPath);
  if (HasDriveLetter(dosPath)) dosPath.remove_prefix(2);
  const std::string& root = DriveRoot(drive);
  if (root.empty()) return result;

  const std::vector<std::string>& rootParts = Drives().rootParts[drive];
  std::vector<std::string> parts;
  std::size_t floor = rootParts.size();  // ".." never climbs above the drive's root
  if (!dosPath.empty() && IsSeparator(dosPath[0])) {
    parts = rootParts;
  } else {
    std::string current = DriveCurrentHost(drive);
    parts = current == root ? rootParts : SplitComponents(current);
    bool underRoot = parts.size() >= rootParts.size() &&
                     std::equal(rootParts.begin(), rootParts.end(), parts.begin());
    if (!underRoot) floor = 0;  // a host working directory outside the drive
  }

  std::vector<std::string> components = SplitComponents(dosPath);
  bool stillMatching = true;  // once a directory is missing, nothing below it exists
  std::string directory = JoinHost(parts);  // what `parts` names, kept in step with it
  int partsAreDirectory = -1;  // whether `directory` is one, once looked up (-1: not yet)
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string& component = components[i];
    if (component == ".") continue;
    if (component == "..") {
      if (parts.size() > floor) {
        parts.pop_back();
        directory = JoinHost(parts);
      }
      partsAreDirectory = -1;
      continue;
    }
    bool last = i + 1 == components.size();
    if (last) result.parentExists = partsAreDirectory >= 0 ? partsAreDirectory == 1 : IsDirectory(directory);
    int isDirectory = -1;
    std::string name = stillMatching ? MatchComponent(directory, component, last ? nullptr : &isDirectory) : component;
    parts.push_back(name);
    directory = Child(directory, name);
    partsAreDirectory = -1;
    if (stillMatching && !last) {
      if (isDirectory < 0) isDirectory = IsDirectory(directory);
      partsAreDirectory = isDirectory;
      if (!isDirectory) stillMatching = false;
    }
  }
  if (components.empty() || components.back() == "." || components.back() == "..") {
    // The path names a directory; its parent is whatever holds it.
    std::vector<std::string> parent = parts;
    if (!parent.empty()) parent.pop_back();
    result.parentExists = IsDirectory(JoinHost(parent));
  }
  result.hostPath = directory;
  result.ok = true;
  return result;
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

uint8_t GetCurrentDrive() { return uint8_t(CurrentDrive()); }

uint8_t SetCurrentDrive(uint8_t drive) {
  SelectDrive(drive);
  return 26;  // drive letters A: to Z:
}

uint16_t ChangeDirectory(const ShortString& path) {
  PlatformEntry();
  std::string name = DosName(path);
  if (name.empty()) return kErrPathNotFound;
  if (uint16_t error = CheckDriveReady(name)) return error;
  DrivePath where = ResolvePath(name);
  if (!where.ok || !IsHostDirectory(where.hostPath)) return kErrPathNotFound;
  return SetDriveCurrentHost(DriveOf(name), where.hostPath) ? 0 : kErrPathNotFound;
}

uint16_t GetCurrentDirectory(uint8_t drive, ShortString& path) {
  int which = drive == 0 ? CurrentDrive() : drive - 1;
  if (DriveRoot(which).empty()) return kErrInvalidDrive;
  path = ShortString(DriveCurrentDos(which));
  return 0;
}

}  // namespace platform::dos
