// The door's environment for a call: PCEXPRESS and the temporary directories
// (TMP, TEMP, TMPDIR) naming the node directory, the caller's line on COM1,
// the sysop's console and the end note; everything else of membrix-run's own
// environment passes as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/core/session_files.h"
#include "kit/core/text_helpers.h"
#include "tools/line_choice.h"
#include "tools/run_options.h"

namespace tools {

// The door looks for DIR\PCEDOOR.DA0 and DIR\EXPRESS.CF0 under DOS names
// of kMaxDosName characters at most: a longer DOS path to the node directory
// would make it miss them and run the call as a local one.
inline constexpr std::size_t kMaxBbsDirPath = kit::kMaxDosName - kit::kSessionFileName - 1;  // and a backslash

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

// `host` (NAME=value strings, as environ) with the door's own entries set;
// `endNote` is where the door writes how it ended (VPC_END_NOTE).
std::vector<std::string> DoorEnvironment(char* const* host, const std::string& bbsDir, const LineChoice& line,
                                         const ConsoleChoice& console, const std::string& endNote);

}  // namespace tools
