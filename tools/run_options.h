// membrix-run's command line: what the BBS (or the sysop) asks of one run,
// checked whole before anything is read or written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct RunOptions {
  bool help = false;
  bool version = false;
  bool check = false;    // check the door's directory and stop
  std::optional<std::string> log;  // the call log every node appends to
  std::string doorDir;   // empty: the current directory
  std::string dropFile;  // as given; absolute once the door's directory is entered
  bool guest = false;
  std::optional<std::string> work;  // default: nodes in the door's directory
  std::string WorkDirectory() const { return work.value_or("nodes"); }
  std::optional<int> node;
  std::optional<std::string> line;
  std::optional<bool> telnet;
  bool utf8 = false;
  bool vt = false;  // the caller's terminal keeps VT/xterm rules (utf8 implies it)
  std::optional<std::string> console;
  std::vector<std::string> doorArgs;  // after "--", for the door itself
};

extern const char kRunHelp[];

// A command line membrix-run cannot use, as one line with the hint to --help.
std::string UsageError(std::string_view message);

// Parses argv[1..]; nothing with `error` set (a UsageError) when the command
// line cannot be used. --help and --version stop the parse there.
std::optional<RunOptions> ParseRunOptions(const std::vector<std::string>& args, std::string& error);

}  // namespace tools
