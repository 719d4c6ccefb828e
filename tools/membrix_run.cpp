// membrix-run: what a BBS of today starts instead of the door. It checks the
// door's directory, reads the BBS's drop file, writes the PC-Express door and
// configuration files of the call into a node directory of its own, wires the
// caller's line and the sysop's console, runs membrix (next to itself) in the
// door's directory, writes back into DOOR.SYS what the door changed, and
// logs the call in one line.
//
// It is host code: it uses the door kit's record layouts and nothing of the
// door's own behaviour. Each step is a module of the tools library; this
// file puts them in order and turns a refusal into one line and exit code 2.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/call_log.h"
#include "tools/door_directory.h"
#include "tools/door_environment.h"
#include "tools/door_process.h"
#include "tools/dos_text.h"
#include "tools/drop_files.h"
#include "tools/line_choice.h"
#include "tools/node_session.h"
#include "tools/run_options.h"
#include "tools/write_back.h"

extern char** environ;

namespace {

// membrix-run's own refusals: the door was not started.
constexpr int kExitRefused = 2;
// --check found something wrong.
constexpr int kExitFaults = 1;

// The call's log once the command line is known: a refused call is logged too.
std::optional<tools::CallLog> callLog;

void Say(const std::string& line) { std::cerr << "membrix-run: " << line << "\n"; }

[[noreturn]] void Refuse(const std::string& message) {
  Say(message);
  std::string error;
  if (callLog && !callLog->Write(kExitRefused, "refused: " + message, false, error)) Say(error);
  std::exit(kExitRefused);
}

// A step's result, or the refusal it gave.
template <typename T>
T Need(std::optional<T> value, const std::string& error) {
  if (!value) Refuse(error);
  return std::move(*value);
}

tools::DropCall ReadDropFile(const std::string& path) {
  std::string bytes, error;
  if (!tools::ReadWholeFile(path, bytes, error)) Refuse(path + ": " + error);
  tools::DropParse parsed = tools::ParseDropFile(path, bytes);
  if (!parsed.call) Refuse(parsed.error.Text());
  return *parsed.call;
}

// --check: every fault, or that the directory is ready.
int Check(const std::vector<std::string>& faults, const std::string& door) {
  for (const std::string& fault : faults) Say(fault);
  if (!faults.empty()) return kExitFaults;
  std::string ignored;
  std::cout << "membrix-run: " << std::filesystem::current_path().string() << " is ready for calls (applications to "
            << tools::ApplicationsHostPath(ignored) << ", the door " << door << ")\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  tools::StartTerminal terminal;
  terminal.Save();
  std::string error;
  tools::RunOptions options = Need(tools::ParseRunOptions({argv + 1, argv + argc}, error), error);
  if (options.help || options.version) {
    std::cout << (options.help ? tools::kRunHelp : "membrix-run (MEMBRIX) " MEMBRIX_VERSION "\n");
    return 0;
  }
  if (!options.check) callLog.emplace(options.log);
  if (!tools::EnterDoorDirectory(options, error)) Refuse(error);
  std::string door = Need(tools::DoorBinary(error), error);
  std::vector<std::string> faults = tools::DoorDirectoryFaults(options, door);
  if (options.check) return Check(faults, door);
  for (std::size_t i = 1; i < faults.size(); ++i) Say(faults[i]);
  if (!faults.empty()) Refuse(faults.front());

  tools::DropCall call = options.guest ? tools::GuestCall() : ReadDropFile(options.dropFile);
  callLog->Entry().user = call.userName;
  tools::LineChoice line = Need(tools::ChooseLine(options, call, std::getenv("VPC_COM1"), error), error);
  callLog->Entry().line = tools::LineKind(line.local, line.com1);

  std::optional<int> wanted = options.node ? options.node : call.node;
  tools::NodeLease node = Need(tools::NodeLease::Take(options.WorkDirectory(), wanted, error), error);
  callLog->Entry().node = node.Node();
  std::string bbsDir = Need(tools::BbsDirPath(node.Directory(), error), error);
  if (!node.WriteSessionFiles(tools::DoorRecordFor(call, node.Node(), line.local), tools::ConfigRecordFor(call),
                              error))
    Refuse(error);
  tools::ConsoleChoice console = tools::ChooseConsole(options, line, node.Directory(), std::getenv("VPC_CONSOLE"),
                                                      isatty(STDIN_FILENO) && isatty(STDOUT_FILENO));
  if (console.nodeSocket) Say("node " + std::to_string(node.Node()) + ": the sysop's console is " + console.value);
  std::string endNote = tools::FreshEndNote(node.Directory());
  std::vector<std::string> env = tools::DoorEnvironment(environ, bbsDir, line, console, endNote);

  int status = tools::RunDoor(door, options.doorArgs, env, error);
  if (status < 0) Refuse(error);
  std::string end = tools::DoorEndWords(status, tools::TakeEndNote(endNote));
  int code = tools::RunExitCode(status);
  if (WIFSIGNALED(status)) {
    terminal.Restore();  // the door could not put it back itself
  } else if (!options.guest && !tools::WriteBackDropFile(options.dropFile, call, node, error)) {
    Say(error);
    end += "; " + error;  // the BBS may give the caller the wrong time or level: the log says so
  }
  if (!callLog->Write(code, end, true, error)) Say(error);
  return code;
}
