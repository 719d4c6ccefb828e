// The door's environment for a call: PCEXPRESS naming the node directory,
// the caller's line on COM1 and the sysop's console; everything else of
// membrix-run's own environment passes as it is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/line_choice.h"
#include "tools/run_options.h"

namespace tools {

// The door's DOS path to the node directory must fit the kit's 79-character
// BBS directory together with the backslash it appends.
inline constexpr std::size_t kMaxBbsDirPath = 78;

// The node directory as the door's DOS sees it: a host path is a DOS path on
// drive C:, and one relative to the door's directory (the current one) is
// shorter. Nothing, with `error` set, when it is too long for the door.
std::optional<std::string> BbsDirPath(const std::string& nodeDir, std::string& error);

struct ConsoleChoice {
  std::string value;          // the door's VPC_CONSOLE
  bool set = true;            // false: the one in the environment stands
  bool nodeSocket = false;    // the default socket in the node directory, for the sysop to be told
};

// The sysop's console: --console, else a VPC_CONSOLE of the environment
// (`inherited`, or null), else this terminal when membrix-run is on one
// (`onTerminal`) and the caller is not, else a socket in the node directory.
ConsoleChoice ChooseConsole(const RunOptions& options, const LineChoice& line, const std::string& nodeDir,
                            const char* inherited, bool onTerminal);

// `host` (NAME=value strings, as environ) with the door's own entries set.
std::vector<std::string> DoorEnvironment(char* const* host, const std::string& bbsDir, const LineChoice& line,
                                         const ConsoleChoice& console);

}  // namespace tools
