// The door's directory, where membrix-run runs the door: entered before
// anything else is read, with the paths the BBS gave kept as it meant them;
// and checked, before anything is written or the door started, for what
// would make every call fail there.
#pragma once

#include <string>
#include <vector>

#include "tools/run_options.h"

namespace tools {

// Enters --dir, if given, after making the drop file's and the work
// directory's paths absolute: they are the BBS's, from where it started us.
// False, with `error` set, when the directory cannot be entered.
bool EnterDoorDirectory(RunOptions& options, std::string& error);

// What the door needs in its directory (the current one), read as the door
// reads it: MEMBRIX.CFG readable and naming an applications file on line 6,
// the applications file (or its directory) there and writable, the work
// directory there or possible to make, and the door binary `door` runnable.
// One line per fault; none when calls can be taken.
std::vector<std::string> DoorDirectoryFaults(const RunOptions& options, const std::string& door);

// The applications file MEMBRIX.CFG names, as a host path; empty, with
// `fault` set, when the configuration cannot be read, names none, or names
// one on a drive with no host directory.
std::string ApplicationsHostPath(std::string& fault);

}  // namespace tools
