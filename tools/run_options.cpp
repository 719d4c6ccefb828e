/*
 * Turns membrix-run's command line into a RunOptions, or into one message saying what is wrong
 * with it. ParseRunOptions walks the arguments from left to right and passes each option that
 * takes a value to SetValue, which keeps the text as given except for the node number. After the
 * walk Conflicts judges the options as a whole, so their order does not matter to it. A request
 * for help or the version ends the walk and skips that judgement. Parsing stops at the first
 * error, and UsageError adds the pointer to --help.
 */
#include "tools/run_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "tools/drop_files.h"

namespace tools {

const char kRunHelp[] =
    "Usage: membrix-run [options] DROPFILE [-- door switches]\n"
    "       membrix-run --guest [options] [-- door switches]\n"
    "Runs the MEMBRIX door for a caller described by a BBS's drop file: DOOR32.SYS,\n"
    "DOOR.SYS (31 or 52 lines), DORINFO<n>.DEF or CHAIN.TXT, known by its name or its\n"
    "contents. Start it in the door's directory (the one that holds MEMBRIX.CFG).\n"
    "\n"
    "Options:\n"
    "  --dir DIR         the door's directory (default: the current one)\n"
    "  --work DIR        node directories go here (default: nodes in the door's\n"
    "                    directory)\n"
    "  --node N          node number 0..255 (default: the drop file's; else the first\n"
    "                    free node from 1)\n"
    "  --line socket     the socket handle of DOOR32.SYS line 2, speaking telnet\n"
    "  --line stdio      the caller on standard input and output (no telnet)\n"
    "  --line tcp:HOST:PORT  connect to the BBS's port (no telnet)\n"
    "  --line fd:N       an inherited socket or tty on descriptor N (telnet)\n"
    "  --telnet, --no-telnet  speak telnet on the line, or not\n"
    "  --utf8            the caller's terminal speaks UTF-8, not code page 437, and\n"
    "                    keeps VT rules (ssh, a web terminal, a Linux console)\n"
    "  --vt              the caller's terminal keeps VT/xterm rules, not ANSI-BBS\n"
    "                    ones, in code page 437 (a telnet in an xterm under luit)\n"
    "  --console tty|none|unix:PATH  the sysop's local screen (default: this\n"
    "                    terminal when there is one and the line is not stdio, else\n"
    "                    a Unix socket in the node directory, named on stderr)\n"
    "  --guest           no drop file: a guest caller (\"Guest\", 30 minutes, ANSI)\n"
    "  --log FILE        append one line per call to FILE (shared by all nodes)\n"
    "  --check           check the door's directory (MEMBRIX.CFG, the applications\n"
    "                    file, the work directory, the door) and stop\n"
    "  --version         the version\n"
    "  --help            this text\n"
    "\n"
    "Without --line the drop file decides: DOOR32.SYS type 2 is its socket with\n"
    "telnet, type 1 its serial handle, type 0 (and COM0: in DOOR.SYS) a local call;\n"
    "the other kinds mean standard input and output. A VPC_COM1 or VPC_CONSOLE in\n"
    "the environment is used as given when no option names the line or console;\n"
    "every other VPC_ variable reaches the door unchanged.\n"
    "\n"
    "Before a call the door's directory is checked as --check does: nothing is\n"
    "written and the door is not started while anything there is wrong. Each call\n"
    "ends with one line on standard error (and in the --log file): when it began,\n"
    "node, user, line, exit code, how it ended, minutes.\n"
    "\n"
    "Exit status: the door's; 2 when the drop file, the command line or the door's\n"
    "directory is wrong and the door was not started; 128+N when the door died of\n"
    "signal N. --check: 0 when calls can be taken, 1 when something is wrong.\n";

std::string UsageError(std::string_view message) {
  return std::string(message) + " (membrix-run --help tells the options)";
}

namespace {

// The options that use up a value. Each needs its own branch in SetValue: the last branch there
// treats whatever is left as --node, so a name added only here would have its value read as a node
// number.
constexpr std::string_view kValued[] = {"--dir", "--work", "--node", "--line", "--console", "--log"};

// Base 10 only, so "0x10" is refused. The test for empty text is needed because strtol stops at
// once on it and finds the end of the string, just as it does after a good number.
std::optional<int> NodeNumber(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > kMaxNode) return std::nullopt;
  return int(value);
}

// The node's files are PCEDOOR.DA0 and EXPRESS.CF0 in a directory of its
// own: a -N switch would send the door looking for files that are not
// there, and it would run locally with the caller waiting on the line.
bool IsNodeSwitch(const std::string& arg) {
  // Looks at the first two characters only, in either letter case and with either switch sign, so
  // -N, -N1 and /n12 all match.
  return arg.size() >= 2 && (arg[0] == '-' || arg[0] == '/') && (arg[1] == 'N' || arg[1] == 'n');
}

// What is wrong with options that each parsed, empty when nothing is.
std::string Conflicts(const RunOptions& options) {
  // Door switches are checked whatever the other options are. The first conflict found is the one
  // returned, without the hint about --help, which the caller adds.
  for (const std::string& a : options.doorArgs)
    if (IsNodeSwitch(a)) return "the door switch " + a + " is not for membrix-run: it names the node with --node";
  if (options.check && (options.guest || !options.dropFile.empty())) return "--check takes no drop file and no --guest";
  if (options.guest && !options.dropFile.empty()) return "--guest takes no drop file";
  // Together with the two tests above, this leaves exactly one of three: a drop file, --guest or
  // --check.
  if (!options.guest && !options.check && options.dropFile.empty()) return "no drop file given";
  if (options.work && options.work->empty()) return "--work needs a directory";
  if (options.log && options.log->empty()) return "--log needs a file";
  const std::optional<std::string>& console = options.console;
  // "unix:" is 5 characters, so the size test demands a path after it. An option that was not
  // given passes, and the default applies.
  if (console && *console != "tty" && *console != "none" && !(console->starts_with("unix:") && console->size() > 5))
    return "--console takes tty, none or unix:PATH, not \"" + *console + "\"";
  return "";
}

// Stores the value of an option that takes one; false with `error` for a
// value it cannot take.
bool SetValue(RunOptions& options, const std::string& name, const std::string& value, std::string& error) {
  // An option given twice keeps its last value, since each branch simply overwrites.
  if (name == "--dir") options.doorDir = value;
  else if (name == "--log") options.log = value;
  else if (name == "--work") options.work = value;
  else if (name == "--line") options.line = value;
  else if (name == "--console") options.console = value;
  else if (!(options.node = NodeNumber(value))) {
    error = UsageError("--node takes a number 0.." + std::to_string(kMaxNode) + ", not \"" + value + "\"");
    return false;
  }
  return true;
}

}  // namespace

std::optional<RunOptions> ParseRunOptions(const std::vector<std::string>& args, std::string& error) {
  RunOptions options;
  // Sets `error` and yields the empty result in one step, for use in a return statement.
  auto fail = [&](const std::string& message) {
    error = UsageError(message);
    return std::nullopt;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    // Splits --name=value at the first equals sign, so "--work=a=b" gives the value "a=b".
    // Arguments without the two dashes are left whole, and a drop file may have an equals sign in
    // its name.
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      inlineValue = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    bool takesValue = std::find(std::begin(kValued), std::end(kValued), arg) != std::end(kValued);
    if (takesValue && !inlineValue && i + 1 >= args.size()) return fail(arg + " needs a value");
    // Only the last case moves `i`, and the test above has made sure there is a next argument.
    // That argument is taken whatever it looks like: after --log, even "--check" is a file name.
    std::string value = !takesValue ? "" : inlineValue ? *inlineValue : args[++i];
    if (arg == "--") {
      // Everything after the "--" goes to the door unread, even words that are options here. With
      // "--" at index 1, the door's arguments start at index 2.
      options.doorArgs.assign(args.begin() + long(i) + 1, args.end());
      break;
    }
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      (arg == "--version" ? options.version : options.help) = true;
      // Returns before Conflicts, which would otherwise complain that no drop file was given. An
      // error further left on the command line has already been reported by then.
      return options;
    }
    if (takesValue) {
      if (!SetValue(options, arg, value, error)) return std::nullopt;
    } else if (arg == "--guest") {
      options.guest = true;
    } else if (arg == "--check") {
      options.check = true;
    } else if (arg == "--telnet" || arg == "--no-telnet") {
      // Of the two opposite options, the later one wins.
      options.telnet = arg == "--telnet";
    } else if (arg == "--utf8") {
      options.utf8 = true;
    } else if (arg == "--vt") {
      options.vt = true;
    } else if (arg.starts_with("-") && arg != "-") {
      // A single "-" does not come here; it falls through and is taken as the drop file's name.
      return fail("unknown option " + arg);
    } else if (!options.dropFile.empty()) {
      return fail("one drop file only; door switches go after --");
    } else {
      options.dropFile = arg;
    }
  }
  // Done after the loop because these rules depend on combinations: --guest may come before or
  // after the drop file it clashes with.
  if (std::string conflict = Conflicts(options); !conflict.empty()) return fail(conflict);
  return options;
}

}  // namespace tools
