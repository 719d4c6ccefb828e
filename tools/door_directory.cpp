#include "tools/door_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "kit/core/text_helpers.h"
#include "platform/dos/dos_paths.h"
#include "tools/dos_text.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

constexpr char kConfigDosName[] = ".\\MEMBRIX.CFG";
constexpr std::size_t kApplicationsLine = 6;

std::string ConfigHostPath() { return platform::dos::ResolvePath(kConfigDosName).hostPath; }

// Line 6 of MEMBRIX.CFG as the door takes it; nothing, with `fault` set,
// when the file cannot be read or names no applications file.
std::optional<std::string> ApplicationsDosPath(std::string& fault) {
  std::string config = ConfigHostPath(), bytes, error;
  if (!ReadWholeFile(config, bytes, error)) {
    fault = config + ": " + error + ": the door cannot start without it";
    return std::nullopt;
  }
  std::vector<std::string> lines = DosTextLines(bytes);
  std::string path = lines.size() < kApplicationsLine ? "" : lines[kApplicationsLine - 1];
  if (path.empty()) {
    fault = config + " names no applications file on line 6";
    return std::nullopt;
  }
  return path.substr(0, kit::kMaxDosName);  // the door opens the first 79 characters
}

// Why this user cannot write there; empty when it can.
std::string Unwritable(const std::string& path) { return access(path.c_str(), W_OK) == 0 ? "" : std::strerror(errno); }

std::string ApplicationsFileText(const std::string& dosPath) {
  return ConfigHostPath() + " line 6: the applications file " + dosPath;
}

// Where the applications file lies on the host; nothing, with `fault` set,
// when its drive has no host directory.
std::optional<platform::dos::DrivePath> ApplicationsWhere(const std::string& dosPath, std::string& fault) {
  platform::dos::DrivePath where = platform::dos::ResolvePath(dosPath);
  if (where.ok) return where;
  fault = ApplicationsFileText(dosPath) + " is on a drive with no host directory (VPC_DRIVE_" + dosPath.substr(0, 1) + ")";
  return std::nullopt;
}

// The applications file is created when missing, then opened to append.
std::string ApplicationsFault(const std::string& dosPath) {
  std::string what = ApplicationsFileText(dosPath);
  std::string fault;
  std::optional<platform::dos::DrivePath> found = ApplicationsWhere(dosPath, fault);
  if (!found) return fault;
  const platform::dos::DrivePath& where = *found;
  struct stat st{};
  // An existing file must itself be a writable regular file; its directory is not checked then,
  // since nothing has to be created in it.
  if (stat(where.hostPath.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return what + ": " + where.hostPath + " is not a file";
    std::string why = Unwritable(where.hostPath);
    return why.empty() ? "" : what + ": " + where.hostPath + " cannot be written: " + why;
  }
  // With no file there yet, the directory decides: it must exist and let this user create the
  // file.
  std::string directory = fs::path(where.hostPath).parent_path().string();
  if (stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return what + ": its directory " + directory + " does not exist";
  std::string why = Unwritable(directory);
  return why.empty() ? "" : what + ": its directory " + directory + " cannot be written: " + why;
}

// Node directories are made in the work directory at the first call on each node.
std::string WorkFault(const RunOptions& options) {
  std::string work = options.WorkDirectory();
  std::error_code ec;
  fs::path absolute = fs::absolute(work, ec);
  if (fs::exists(absolute, ec)) {
    if (!fs::is_directory(absolute, ec)) return "the work directory " + absolute.string() + " is not a directory";
    std::string why = Unwritable(absolute);
    return why.empty() ? "" : "the work directory " + absolute.string() + " cannot be written: " + why;
  }
  // Climbs to the nearest ancestor that exists, as that is where the first new directory would be
  // made. For /bbs/a/work with only /bbs present, it tests /bbs and names it in the fault.
  fs::path parent = absolute.parent_path();
  while (!parent.empty() && !fs::exists(parent, ec)) parent = parent.parent_path();
  std::string why = Unwritable(parent);
  return why.empty() ? "" : "the work directory " + absolute.string() + " cannot be made in " + parent.string() + ": " + why;
}

}  // namespace

bool EnterDoorDirectory(RunOptions& options, std::string& error) {
  if (options.doorDir.empty()) return true;
  // Both paths are made absolute before chdir, which would change what they mean: DOOR.SYS given
  // from /bbs/node1 becomes /bbs/node1/DOOR.SYS. Without a door directory nothing moves, so they
  // stay as given.
  if (!options.dropFile.empty()) options.dropFile = fs::absolute(options.dropFile).string();
  if (options.work) options.work = fs::absolute(*options.work).string();
  if (chdir(options.doorDir.c_str()) == 0) return true;
  error = "cannot enter the door's directory " + options.doorDir + ": " + std::strerror(errno);
  return false;
}

std::vector<std::string> DoorDirectoryFaults(const RunOptions& options, const std::string& door) {
  std::vector<std::string> faults;
  // The checks return an empty string when they find nothing wrong, and that must not count as a
  // fault.
  auto add = [&](const std::string& fault) {
    if (!fault.empty()) faults.push_back(fault);
  };
  std::string fault;
  std::optional<std::string> applications = ApplicationsDosPath(fault);
  // Without a path from the configuration there is no file to check, so the reason for that is
  // reported in its place.
  add(applications ? ApplicationsFault(*applications) : fault);
  add(WorkFault(options));
  if (access(door.c_str(), X_OK) != 0)
    add(door + ": cannot run the door: " + std::strerror(errno) + " (membrix-run starts the membrix beside it)");
  return faults;
}

std::string ApplicationsHostPath(std::string& fault) {
  std::optional<std::string> dosPath = ApplicationsDosPath(fault);
  // ApplicationsWhere runs only when there is a DOS path, so a fault from the first step is not
  // overwritten. Whether the file exists is not checked here.
  std::optional<platform::dos::DrivePath> where = dosPath ? ApplicationsWhere(*dosPath, fault) : std::nullopt;
  return where ? where->hostPath : "";
}

}  // namespace tools
