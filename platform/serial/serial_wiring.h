// What a COM port is wired to: the grammar of VPC_COM1..VPC_COM8, read and
// written (membrix-run reads a sysop's wiring and writes the door's).
//
//   VPC_COMn = fd:N | stdio | tcp:HOST:PORT | unix:PATH | tty:PATH
//              [,telnet] [,utf8] [,vt] [,stall=SECONDS] [,uart=MODEL] [,base=HEX] [,irq=N]
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/serial/uart16550.h"

namespace platform {

struct SerialOptions {
  bool telnet = false;
  bool utf8 = false;  // the caller's terminal speaks UTF-8, the door code page 437
  // The caller's terminal keeps VT/xterm rules, not ANSI-BBS ones. A UTF-8
  // terminal always does: utf8 sets it too.
  bool vt = false;
  UartModel model = UartModel::k16550A;
  uint16_t base = 0;  // 0: the port's standard address
  int irq = -1;       // -1: the port's standard IRQ
  int stallSeconds = 180;  // socket output without progress this long is a hang-up; 0 never
};

struct SerialWiring {
  enum class Kind { kFd, kStdio, kTcp, kUnix, kTty } kind = Kind::kFd;
  int fd = -1;            // fd:N
  std::string host, port; // tcp:HOST:PORT
  std::string path;       // unix:PATH, tty:PATH
  SerialOptions options;
};

// Reads one VPC_COMn value; on failure says why in error.
bool ParseSerialWiring(std::string_view text, SerialWiring& wiring, std::string& error);
// The text that reads back as `wiring`: the target, then the options that
// differ from their start values in the order above (utf8 stands for vt too).
std::string SerialWiringText(const SerialWiring& wiring);

}  // namespace platform
