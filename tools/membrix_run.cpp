// membrix-run: what a BBS of today starts instead of the door. It reads the
// BBS's drop file, writes the PC-Express door and configuration files of the
// call into a node directory of its own, wires the caller's line and the
// sysop's console, runs membrix (next to itself) in the current directory,
// and writes back into DOOR.SYS what the door changed.
//
// It is host code: it uses the door kit's record layouts and nothing of the
// door's own behaviour.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tools/drop_files.h"
#include "tools/node_session.h"

extern char** environ;

namespace {

using tools::DropCall;
using tools::DropLine;

// membrix-run's own refusals: the door was not started.
constexpr int kExitRefused = 2;
// What a shell reports for a program ended by signal N.
constexpr int kSignalExitBase = 128;
// The door's DOS path to the node directory must fit the kit's 79-character
// BBS directory together with the backslash it appends.
constexpr std::size_t kMaxBbsDirPath = 78;

const char kHelp[] =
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
    "  --help            this text\n"
    "\n"
    "Without --line the drop file decides: DOOR32.SYS type 2 is its socket with\n"
    "telnet, type 1 its serial handle, type 0 (and COM0: in DOOR.SYS) a local call;\n"
    "the other kinds mean standard input and output. A VPC_COM1 or VPC_CONSOLE in\n"
    "the environment is used as given when no option names the line or console;\n"
    "every other VPC_ variable reaches the door unchanged.\n"
    "\n"
    "Exit status: the door's; 2 when the drop file or the command line is wrong\n"
    "and the door was not started; 128+N when the door died of signal N.\n";

struct Options {
  std::string doorDir;
  std::string dropFile;
  bool guest = false;
  std::optional<std::string> work;  // default: nodes in the door's directory
  std::optional<int> node;
  std::optional<std::string> line;
  std::optional<bool> telnet;
  bool utf8 = false;
  bool vt = false;
  std::optional<std::string> console;
  std::vector<std::string> doorArgs;
};

[[noreturn]] void Refuse(const std::string& message) {
  std::cerr << "membrix-run: " << message << "\n";
  std::exit(kExitRefused);
}

[[noreturn]] void Usage(const std::string& message) {
  Refuse(message + " (membrix-run --help tells the options)");
}

int NodeNumber(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || value < 0 || value > tools::kMaxNode)
    Usage("--node takes a number 0.." + std::to_string(tools::kMaxNode) + ", not \"" + text + "\"");
  return int(value);
}

// The paths given are the BBS's, from where it started us; the door runs in
// its own directory, where the default work directory lies too.
void EnterDoorDirectory(Options& options) {
  namespace fs = std::filesystem;
  if (!options.dropFile.empty()) options.dropFile = fs::absolute(options.dropFile).string();
  if (options.work) options.work = fs::absolute(*options.work).string();
  if (chdir(options.doorDir.c_str()) != 0)
    Refuse("cannot enter the door's directory " + options.doorDir + ": " + std::strerror(errno));
}

Options ParseOptions(int argc, char** argv) {
  Options options;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::optional<std::string> inlineValue;
    if (arg.starts_with("--") && arg.find('=') != std::string::npos) {
      inlineValue = arg.substr(arg.find('=') + 1);
      arg = arg.substr(0, arg.find('='));
    }
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= args.size()) Usage(arg + " needs a value");
      return args[++i];
    };
    if (arg == "--") {
      options.doorArgs.assign(args.begin() + long(i) + 1, args.end());
      break;
    }
    if (arg == "--help" || arg == "-h") {
      std::cout << kHelp;
      std::exit(0);
    }
    if (arg == "--guest") options.guest = true;
    else if (arg == "--dir") options.doorDir = value();
    else if (arg == "--work") options.work = value();
    else if (arg == "--node") options.node = NodeNumber(value());
    else if (arg == "--line") options.line = value();
    else if (arg == "--telnet") options.telnet = true;
    else if (arg == "--no-telnet") options.telnet = false;
    else if (arg == "--utf8") options.utf8 = true;
    else if (arg == "--vt") options.vt = true;
    else if (arg == "--console") options.console = value();
    else if (arg.starts_with("-") && arg != "-") Usage("unknown option " + arg);
    else if (!options.dropFile.empty()) Usage("one drop file only; door switches go after --");
    else options.dropFile = arg;
  }
  // The node's files are PCEDOOR.DA0 and EXPRESS.CF0 in a directory of its
  // own: a -N switch would send the door looking for files that are not
  // there, and it would run locally with the caller waiting on the line.
  for (const std::string& a : options.doorArgs)
    if (a.size() >= 2 && (a[0] == '-' || a[0] == '/') && (a[1] == 'N' || a[1] == 'n'))
      Usage("the door switch " + a + " is not for membrix-run: it names the node with --node");
  if (options.guest && !options.dropFile.empty()) Usage("--guest takes no drop file");
  if (!options.guest && options.dropFile.empty()) Usage("no drop file given");
  if (options.work && options.work->empty()) Usage("--work needs a directory");
  if (!options.doorDir.empty()) EnterDoorDirectory(options);
  if (options.console && *options.console != "tty" && *options.console != "none" &&
      !(options.console->starts_with("unix:") && options.console->size() > 5))
    Usage("--console takes tty, none or unix:PATH, not \"" + *options.console + "\"");
  return options;
}

DropCall ReadDropFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(path + ": cannot read it: " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tools::DropParse parsed = tools::ParseDropFile(path, bytes);
  if (!parsed.call) Refuse(parsed.error.Text());
  return *parsed.call;
}

// --- the caller's line -------------------------------------------------------

// A VPC_COMn value: the target, then options after commas.
struct Wiring {
  std::string target;
  std::vector<std::string> options;

  static Wiring Parse(const std::string& text) {
    Wiring w;
    std::stringstream in(text);
    std::string part;
    std::getline(in, w.target, ',');
    while (std::getline(in, part, ','))
      if (!part.empty()) w.options.push_back(part);
    return w;
  }
  void Set(const std::string& option, bool on) {
    std::erase(options, option);
    if (on) options.push_back(option);
  }
  std::string Text() const {
    std::string text = target;
    for (const std::string& o : options) text += "," + o;
    return text;
  }
};

struct LineChoice {
  bool local = false;
  bool stdio = false;
  std::string com1;  // empty: keep what the environment has
};

std::string HandleLine(const DropCall& call, const std::string& dropFile, bool telnet) {
  if (call.handle < 0)
    Refuse(tools::DropError{dropFile, 2,
                            "the BBS gave no " + std::string(telnet ? "socket" : "comm") +
                                " handle (-1); give the line with --line stdio or --line tcp:HOST:PORT"}
               .Text());
  // A BBS that does not hand the descriptor over (a closed or close-on-exec
  // socket) would leave the door with a port it cannot open.
  if (fcntl(call.handle, F_GETFD) < 0)
    Refuse(tools::DropError{dropFile, 2,
                            "handle " + std::to_string(call.handle) +
                                " is not open here: the BBS must pass its socket to the door"}
               .Text());
  return "fd:" + std::to_string(call.handle) + (telnet ? ",telnet" : "");
}

LineChoice ChooseLine(const Options& options, const DropCall& call) {
  LineChoice choice;
  const char* inherited = std::getenv("VPC_COM1");
  std::string line;
  if (options.line) {
    const std::string& given = *options.line;
    if (given == "socket") {
      if (options.guest || call.kind != tools::DropKind::kDoor32Sys)
        Usage("--line socket takes the socket handle of a DOOR32.SYS");
      line = HandleLine(call, options.dropFile, true);
    } else if (given == "stdio" || given.starts_with("tcp:")) {
      line = given;
    } else if (given.starts_with("fd:")) {
      line = given + ",telnet";
    } else {
      Usage("--line takes socket, stdio, tcp:HOST:PORT or fd:N, not \"" + given + "\"");
    }
  } else if (inherited && *inherited) {
    line = inherited;  // the sysop's own wiring, as given
  } else if (options.guest) {
    Usage("--guest needs the caller's line: --line or VPC_COM1");
  } else {
    switch (call.line) {
      case DropLine::kLocal: choice.local = true; return choice;
      case DropLine::kSocket: line = HandleLine(call, options.dropFile, true); break;
      case DropLine::kSerial: line = HandleLine(call, options.dropFile, false); break;
      case DropLine::kRemote: line = "stdio"; break;
    }
  }
  Wiring wiring = Wiring::Parse(line);
  if (options.telnet) wiring.Set("telnet", *options.telnet);
  if (options.utf8) wiring.Set("utf8", true);
  if (options.vt) wiring.Set("vt", true);
  choice.com1 = wiring.Text();
  choice.stdio = wiring.target == "stdio";
  return choice;
}

// --- the door's environment ---------------------------------------------------

// The node directory as the door's DOS sees it: a host path is a DOS path on
// drive C:, and one relative to the door's directory is shorter.
std::string BbsDirPath(const std::string& nodeDir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path absolute = fs::weakly_canonical(fs::absolute(nodeDir), ec);
  fs::path relative = fs::relative(absolute, fs::current_path(), ec);
  std::string path = absolute.string();
  std::string shorter = relative.string();
  if (!ec && !shorter.empty() && !shorter.starts_with("..") && shorter.size() < path.size()) path = shorter;
  if (path.size() > kMaxBbsDirPath)
    Refuse("the node directory " + path + " is longer than the door can use (" + std::to_string(kMaxBbsDirPath) +
           " characters): choose a shorter --work");
  return path;
}

std::string ChooseConsole(const Options& options, const LineChoice& line, const tools::NodeLease& node,
                          bool& set) {
  set = true;
  if (options.console) return *options.console;
  const char* inherited = std::getenv("VPC_CONSOLE");
  if (inherited && *inherited) {
    set = false;
    return inherited;
  }
  if (!line.stdio && isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) return "tty";
  std::string socket = std::filesystem::absolute(node.Directory() + "/console.sock").string();
  std::cerr << "membrix-run: node " << node.Node() << ": the sysop's console is unix:" << socket << "\n";
  return "unix:" + socket;
}

std::string DoorBinary() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) Refuse("cannot find where membrix-run lives: " + ec.message());
  return (self.parent_path() / "membrix").string();
}

// --- running the door -----------------------------------------------------------

constexpr int kPassedSignals[] = {SIGTERM, SIGHUP, SIGUSR1, SIGINT};

volatile sig_atomic_t doorPid = 0;

void PassSignal(int signo) {
  int saved = errno;
  if (doorPid > 0) kill(pid_t(doorPid), signo);
  errno = saved;
}

// The terminal membrix-run was started on, as it was: a door that dies of a
// signal it cannot catch leaves it raw, in the alternate screen, cursor hidden.
struct StartTerminal {
  int fd = -1;
  termios modes{};

  void Save() {
    for (int candidate : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
      if (isatty(candidate) && tcgetattr(candidate, &modes) == 0) {
        fd = candidate;
        return;
      }
  }
  void Restore() const {
    if (fd < 0) return;
    tcsetattr(fd, TCSANOW, &modes);
    static const char kSane[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
    ssize_t ignored = write(fd, kSane, sizeof kSane - 1);
    (void)ignored;
  }
};

int RunDoor(const std::string& door, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  sigset_t passed, previous;
  sigemptyset(&passed);
  for (int signo : kPassedSignals) sigaddset(&passed, signo);
  // Held back until the door's pid is known, so none is lost in between.
  sigprocmask(SIG_BLOCK, &passed, &previous);
  struct sigaction pass{};
  pass.sa_handler = PassSignal;
  sigemptyset(&pass.sa_mask);
  pass.sa_flags = SA_RESTART;
  for (int signo : kPassedSignals) sigaction(signo, &pass, nullptr);

  std::vector<char*> argv{const_cast<char*>(door.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) Refuse(std::string("cannot start the door: ") + std::strerror(errno));
  if (pid == 0) {
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    for (int signo : kPassedSignals) sigaction(signo, &plain, nullptr);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    execve(door.c_str(), argv.data(), envp.data());
    std::fprintf(stderr, "membrix-run: cannot run %s: %s\n", door.c_str(), std::strerror(errno));
    _exit(kExitRefused);
  }
  doorPid = pid;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  doorPid = 0;
  return status;
}

std::vector<std::string> DoorEnvironment(const std::string& bbsDir, const LineChoice& line,
                                         const std::string& console, bool setConsole) {
  std::vector<std::string> env;
  auto ours = [&](std::string_view entry) {
    return entry.starts_with("PCEXPRESS=") || entry.starts_with("VPC_COM1=") ||
           (setConsole && entry.starts_with("VPC_CONSOLE="));
  };
  for (char** e = environ; *e; ++e)
    if (!ours(*e)) env.emplace_back(*e);
  env.push_back("PCEXPRESS=" + bbsDir);
  if (!line.local) env.push_back("VPC_COM1=" + line.com1);
  if (setConsole) env.push_back("VPC_CONSOLE=" + console);
  return env;
}

// DOOR.SYS is the drop file a BBS reads back; the others it does not.
void WriteBack(const Options& options, const DropCall& call, const tools::NodeLease& node) {
  if (options.guest || call.kind != tools::DropKind::kDoorSys) return;
  kit::PceDoorRecord after;
  if (!node.ReadDoorRecord(after)) {
    std::cerr << "membrix-run: " << node.Directory() << "/PCEDOOR.DA0 is gone; DOOR.SYS left as it was\n";
    return;
  }
  std::ifstream in(options.dropFile, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string updated = tools::UpdateDoorSys(bytes, call, {after.TimeLeft(), after.SecurityLevel()});
  if (updated == bytes) return;
  std::ofstream out(options.dropFile, std::ios::binary | std::ios::trunc);
  out.write(updated.data(), std::streamsize(updated.size()));
  out.close();
  if (!out) std::cerr << "membrix-run: cannot write back " << options.dropFile << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  StartTerminal terminal;
  terminal.Save();
  Options options = ParseOptions(argc, argv);
  DropCall call = options.guest ? tools::GuestCall() : ReadDropFile(options.dropFile);
  LineChoice line = ChooseLine(options, call);

  std::string error;
  std::optional<int> wanted = options.node ? options.node : call.node;
  std::optional<tools::NodeLease> node = tools::NodeLease::Take(options.work.value_or("nodes"), wanted, error);
  if (!node) Refuse(error);
  if (!node->WriteSessionFiles(tools::DoorRecordFor(call, node->Node(), line.local),
                               tools::ConfigRecordFor(call), error))
    Refuse(error);
  bool setConsole = true;
  std::string console = ChooseConsole(options, line, *node, setConsole);
  std::vector<std::string> env = DoorEnvironment(BbsDirPath(node->Directory()), line, console, setConsole);

  int status = RunDoor(DoorBinary(), options.doorArgs, env);
  if (WIFSIGNALED(status)) {
    terminal.Restore();
    std::cerr << "membrix-run: the door died of signal " << WTERMSIG(status) << "\n";
    return kSignalExitBase + WTERMSIG(status);
  }
  WriteBack(options, call, *node);
  return WEXITSTATUS(status);
}
