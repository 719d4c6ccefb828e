// membrix-run: what a BBS of today starts instead of the door. It reads the
// BBS's drop file, writes the PC-Express door and configuration files of the
// call into a node directory of its own, wires the caller's line and the
// sysop's console, runs membrix (next to itself) in the door's directory,
// and writes back into DOOR.SYS what the door changed.
//
// It is host code: it uses the door kit's record layouts and nothing of the
// door's own behaviour. Each step is a module of the tools library; this
// file puts them in order and turns a refusal into one line and exit code 2.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tools/door_directory.h"
#include "tools/door_environment.h"
#include "tools/door_process.h"
#include "tools/drop_files.h"
#include "tools/line_choice.h"
#include "tools/node_session.h"
#include "tools/run_options.h"
#include "tools/write_back.h"

extern char** environ;

namespace {

// membrix-run's own refusals: the door was not started.
constexpr int kExitRefused = 2;
// What a shell reports for a program ended by signal N.
constexpr int kSignalExitBase = 128;

[[noreturn]] void Refuse(const std::string& message) {
  std::cerr << "membrix-run: " << message << "\n";
  std::exit(kExitRefused);
}

// A step's result, or the refusal it gave.
template <typename T>
T Need(std::optional<T> value, const std::string& error) {
  if (!value) Refuse(error);
  return std::move(*value);
}

tools::DropCall ReadDropFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) Refuse(path + ": cannot read it: " + std::strerror(errno));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  tools::DropParse parsed = tools::ParseDropFile(path, bytes);
  if (!parsed.call) Refuse(parsed.error.Text());
  return *parsed.call;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  tools::StartTerminal terminal;
  terminal.Save();
  std::string error;
  tools::RunOptions options = Need(tools::ParseRunOptions({argv + 1, argv + argc}, error), error);
  if (options.help) {
    std::cout << tools::kRunHelp;
    return 0;
  }
  if (!tools::EnterDoorDirectory(options, error)) Refuse(error);
  tools::DropCall call = options.guest ? tools::GuestCall() : ReadDropFile(options.dropFile);
  tools::LineChoice line = Need(tools::ChooseLine(options, call, std::getenv("VPC_COM1"), error), error);

  std::optional<int> wanted = options.node ? options.node : call.node;
  tools::NodeLease node = Need(tools::NodeLease::Take(options.work.value_or("nodes"), wanted, error), error);
  if (!node.WriteSessionFiles(tools::DoorRecordFor(call, node.Node(), line.local), tools::ConfigRecordFor(call),
                              error))
    Refuse(error);
  tools::ConsoleChoice console = tools::ChooseConsole(options, line, node.Directory(), std::getenv("VPC_CONSOLE"),
                                                      isatty(STDIN_FILENO) && isatty(STDOUT_FILENO));
  if (console.nodeSocket)
    std::cerr << "membrix-run: node " << node.Node() << ": the sysop's console is " << console.value << "\n";
  std::string bbsDir = Need(tools::BbsDirPath(node.Directory(), error), error);
  std::vector<std::string> env = tools::DoorEnvironment(environ, bbsDir, line, console);

  std::string door = Need(tools::DoorBinary(error), error);
  int status = tools::RunDoor(door, options.doorArgs, env, error);
  if (status < 0) Refuse(error);
  if (WIFSIGNALED(status)) {
    terminal.Restore();
    std::cerr << "membrix-run: the door died of signal " << WTERMSIG(status) << "\n";
    return kSignalExitBase + WTERMSIG(status);
  }
  if (!options.guest && !tools::WriteBackDropFile(options.dropFile, call, node, error))
    std::cerr << "membrix-run: " << error << "\n";
  return WEXITSTATUS(status);
}
