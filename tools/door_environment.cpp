/*
 * Works out what the door is told through its environment for one call. BbsDirPath picks the node
 * directory's name and ChooseConsole the sysop's console; DoorEnvironment then merges both with
 * the line and the end note into a copy of the host's entries. The current directory must already
 * be the door's, since paths are made relative to it.
 */
#include "tools/door_environment.h"

#include <filesystem>
#include <string_view>

namespace tools {

std::optional<std::string> BbsDirPath(const std::string& nodeDir, std::string& error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(nodeDir), ec);
  fs::path relative = fs::relative(absolute, fs::current_path(), ec);
  std::string path = absolute.string();
  std::string shorter = relative.string();
  // From /bbs/door, the node directory /bbs/door/work/node3 becomes work/node3, 10 characters in
  // place of 20. A path that climbs out with ".." is not used.
  if (!ec && !shorter.empty() && !shorter.starts_with("..") && shorter.size() < path.size()) path = shorter;
  if (path.size() > kMaxBbsDirPath) {
    error = "the node directory " + path + " is longer than the door can use (" + std::to_string(kMaxBbsDirPath) +
            " characters): choose a shorter --work";
    return std::nullopt;
  }
  return path;
}

ConsoleChoice ChooseConsole(const RunOptions& options, const LineChoice& line, const std::string& nodeDir,
                            const char* inherited, bool onTerminal) {
  if (options.console) return {*options.console};
  // An empty VPC_CONSOLE counts as none. Otherwise it is left to pass through with the host's
  // entries.
  if (inherited && *inherited) return {inherited, false};
  if (!line.stdio && onTerminal) return {"tty"};
  return {"unix:" + std::filesystem::absolute(nodeDir + "/console.sock").string(), true, true};
}

std::vector<std::string> DoorEnvironment(char* const* host, const std::string& bbsDir, const LineChoice& line,
                                         const ConsoleChoice& console, const std::string& endNote) {
  // These entries are removed before new ones are added, so no name appears twice. VPC_COM1 goes
  // even for a local call, which would otherwise inherit a line.
  auto ours = [&](std::string_view entry) {
    return entry.starts_with("PCEXPRESS=") || entry.starts_with("VPC_COM1=") || entry.starts_with("VPC_END_NOTE=") ||
           (console.set && entry.starts_with("VPC_CONSOLE=")) || entry.starts_with("TMP=") ||
           entry.starts_with("TEMP=") || entry.starts_with("TMPDIR=");
  };
  std::vector<std::string> env;
  for (char* const* e = host; *e; ++e)
    if (!ours(*e)) env.emplace_back(*e);
  env.push_back("PCEXPRESS=" + bbsDir);
  // The door's temporary files (the swap file of Alt-J holds its memory and
  // environment, bash's rc file) go in the node's own directory, nobody
  // else's, which is emptied of what a killed door left before the next call.
  env.push_back("TMP=" + bbsDir);
  env.push_back("TEMP=" + bbsDir);
  env.push_back("TMPDIR=" + std::filesystem::absolute(bbsDir).string());
  if (!line.local) env.push_back("VPC_COM1=" + line.com1);
  if (console.set) env.push_back("VPC_CONSOLE=" + console.value);
  env.push_back("VPC_END_NOTE=" + endNote);
  return env;
}

}  // namespace tools
