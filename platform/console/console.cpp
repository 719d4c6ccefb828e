#include "platform/console/console.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console/crt.h"
#include "platform/console/keyboard.h"
#include "platform/console/screen_dump.h"
#include "platform/console/sysop_socket.h"
#include "platform/console/tty.h"
#include "platform/console/video.h"
#include "platform/cpu/interrupts.h"
#include "platform/host/host_notice.h"
#include "platform/host/standard_output.h"
#include "platform/host/vpc_log.h"
#include "platform/runtime/runtime.h"
#include "platform/serial/serial.h"

namespace platform {
namespace {

void TeletypeText(std::string_view text) {
  for (char ch : text) {
    Registers r;
    r.set_ah(0x0E);
    r.set_al(uint8_t(ch));
    Intr(0x10, r);
  }
}

// VPC_KEYBOARD=fd:N, else the console terminal's input (none when headless).
int KeyboardFd(bool console) {
  const char* setting = std::getenv("VPC_KEYBOARD");
  if (setting && std::string_view(setting).starts_with("fd:")) {
    char* end = nullptr;
    long fd = std::strtol(setting + 3, &end, 10);
    if (end != setting + 3 && *end == 0 && fd >= 0) return int(fd);
    VpcLog("keyboard: VPC_KEYBOARD not understood: " + std::string(setting));
  }
  return console ? STDIN_FILENO : -1;
}

void WriteAllTo(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n <= 0) break;
    text.remove_prefix(size_t(n));
  }
}

// A bad set-up the door cannot run with: one line for the BBS's log, exit code 1.
[[noreturn]] void RefuseSetup(std::string_view why) {
  HostNotice(why);
  VpcLog("console: " + std::string(why));
  Halt(kSignalExitCode);
}

struct ConsoleChoice {
  enum class Kind { kNone, kTty, kSocket } kind = Kind::kNone;
  std::string socketPath;  // unix:PATH
};

// VPC_CONSOLE = tty | none | unix:PATH; by default the terminal when the door
// has one. With the caller on standard output (a stdio line) the terminal
// there is the caller's: the local screen can never be drawn on it.
ConsoleChoice ChooseConsole(bool callerOnStdout) {
  using Kind = ConsoleChoice::Kind;
  const char* value = std::getenv("VPC_CONSOLE");
  std::string_view setting = value ? value : "";
  if (setting.starts_with("unix:") && setting.size() > 5) return {Kind::kSocket, std::string(setting.substr(5))};
  bool tty = setting.empty() ? isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) : setting == "tty";
  if (tty && callerOnStdout) {
    if (!setting.empty()) RefuseSetup("VPC_CONSOLE=tty cannot be used with a stdio line: the caller is on standard output");
    return {};
  }
  return {tty ? Kind::kTty : Kind::kNone, {}};
}

}  // namespace

void StartConsole() {
  StartVideo();
  crt::StartCrt();
  bool callerOnStdout = StdioLineWanted();
  ConsoleChoice choice = ChooseConsole(callerOnStdout);
  bool console = choice.kind == ConsoleChoice::Kind::kTty;
  keyboard::StartKeyboard(KeyboardFd(console));
  std::string error;
  if (choice.kind == ConsoleChoice::Kind::kSocket && !sysop_socket::StartSysopSocket(choice.socketPath, error)) {
    // The caller is still served; only the sysop cannot look in.
    HostNotice(error + "; the node runs without a console");
    VpcLog("console: " + error);
  }
  if (console) {
    tty::StartTty(STDIN_FILENO, STDOUT_FILENO);
    SetStandardOutputSink(TeletypeText);
  } else {
    // Headless (a sysop's socket is headless too): the local screen still
    // gets the text (the screen dump shows it) and the host's stdout too, for
    // the BBS's log; stderr when stdout is the caller's.
    int logFd = callerOnStdout ? STDERR_FILENO : STDOUT_FILENO;
    SetStandardOutputSink([logFd](std::string_view text) {
      TeletypeText(text);
      WriteAllTo(logFd, text);
    });
  }
  // After the terminal's hook, so that at the end the dump is written first.
  StartScreenDump();
}

}  // namespace platform
