#include "tools/door_directory.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tools {

bool EnterDoorDirectory(RunOptions& options, std::string& error) {
  namespace fs = std::filesystem;
  if (options.doorDir.empty()) return true;
  if (!options.dropFile.empty()) options.dropFile = fs::absolute(options.dropFile).string();
  if (options.work) options.work = fs::absolute(*options.work).string();
  if (chdir(options.doorDir.c_str()) == 0) return true;
  error = "cannot enter the door's directory " + options.doorDir + ": " + std::strerror(errno);
  return false;
}

}  // namespace tools
