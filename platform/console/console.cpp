// The console of the virtual PC: the VGA, the Crt driver's start state, the
// keyboard and its key source, the renderer on the sysop's terminal (or none),
// the screen dump, and DOS standard output (CON) through the BIOS teletype.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console/crt.h"
#include "platform/console/keyboard.h"
#include "platform/console/screen_dump.h"
#include "platform/console/standard_output.h"
#include "platform/console/tty.h"
#include "platform/console/video.h"
#include "platform/cpu/interrupts.h"
#include "platform/host/vpc_log.h"
#include "platform/machine.h"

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

bool ConsoleWanted() {
  const char* setting = std::getenv("VPC_CONSOLE");
  if (setting && *setting) return std::string_view(setting) == "tty";
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

}  // namespace

void StartConsole() {
  StartVideo();
  crt::StartCrt();
  bool console = ConsoleWanted();
  keyboard::StartKeyboard(KeyboardFd(console));
  if (console) {
    tty::StartTty(STDIN_FILENO, STDOUT_FILENO);
    SetStandardOutputSink(TeletypeText);
  } else {
    // Headless: the local screen still gets the text (the screen dump shows
    // it) and the host's stdout too, for the BBS's log.
    SetStandardOutputSink([](std::string_view text) {
      TeletypeText(text);
      while (!text.empty()) {
        ssize_t n = write(STDOUT_FILENO, text.data(), text.size());
        if (n <= 0) break;
        text.remove_prefix(size_t(n));
      }
    });
  }
  // After the terminal's hook, so that at the end the dump is written first.
  StartScreenDump();
}

}  // namespace platform
