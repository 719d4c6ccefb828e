// The door's directory, where membrix-run runs the door: entered before
// anything else is read, with the paths the BBS gave kept as it meant them.
#pragma once

#include <string>

#include "tools/run_options.h"

namespace tools {

// Enters --dir, if given, after making the drop file's and the work
// directory's paths absolute: they are the BBS's, from where it started us.
// False, with `error` set, when the directory cannot be entered.
bool EnterDoorDirectory(RunOptions& options, std::string& error);

}  // namespace tools
