// Turning the door kit on: the kit's exit handler installed, the local
// screen's state noted, the command line read in two passes around reading
// the BBS's session files, local or remote operation decided, the caller's
// port opened for a remote call, default colours when the BBS configuration
// is missing. Every message here goes to standard output (the local console):
// the caller's port is not open yet.
//
// Switches ("-" or "/", then a letter in either case; the rest of the
// argument is ignored except for -N):
//   pass 1, before the session files are read:  ? D N Q
//   pass 2, after them, so they override the door file:  A C L T I
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "kit/core/session_records.h"
#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// The program's arguments (argv[1..]); main hands them over before KitStartup.
void SetCommandLine(int argc, char** argv);
void SetCommandLine(std::vector<ShortString> arguments);
const std::vector<ShortString>& CommandLine();

void KitStartup();
// Pass 1, LocateBbsDir, ReadDoorFile, ReadConfigFile, pass 2.
void ParseCommandLine();
// The switch list; ends with exit code 0.
[[noreturn]] void ShowSwitchHelp();
// The abnormal-termination report for a bad argument; ends with `code`.
[[noreturn]] void ArgumentError(uint8_t code);
// The colour fields a missing BBS configuration leaves: the four code
// colours and both chat colours, as complete colour sequences.
void FillDefaultColours(PceConfigRecord& config);

// One help line per switch, in the order the help screen lists them.
struct SwitchHelp {
  char letter;
  std::string_view text;
};
extern const SwitchHelp SwitchHelpLines[9];

}  // namespace kit
