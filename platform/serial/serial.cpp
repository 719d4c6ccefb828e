#include "platform/serial/serial.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "platform/cpu/memory.h"
#include "platform/host/host_notice.h"
#include "platform/host/vpc_log.h"
#include "platform/serial/fossil_resident.h"
#include "platform/serial/line_fd.h"
#include "platform/serial/line_stdio.h"
#include "platform/serial/line_telnet.h"
#include "platform/serial/line_tty.h"
#include "platform/serial/line_utf8.h"
#include "platform/serial/line_vt.h"

namespace platform {
namespace {

struct WiredPort {
  std::unique_ptr<HostLine> line;  // declared first: the UART goes before its line
  std::unique_ptr<Uart16550> uart;
};

struct SerialState {
  std::array<WiredPort, kComPorts> ports;
};

SerialState& State() {
  static SerialState state;
  return state;
}

constexpr uint16_t kBdaComBase = 0x0000;   // 4 words, COM1-COM4
constexpr uint16_t kEquipmentSerialShift = 9;  // bits 9-11: number of serial ports
constexpr uint16_t kEquipmentSerialMask = 0x0E00;

// Written once when the port is wired and never touched again: the tick
// timer's calibration watches the first byte for a change.
void SetBdaComBase(int com, uint16_t base) {
  if (com >= 4) return;
  uint8_t* word = MemoryAt(FarPtr{kBiosDataSeg, uint16_t(kBdaComBase + 2 * com)});
  word[0] = uint8_t(base);
  word[1] = uint8_t(base >> 8);
}

std::string ComVariable(int com) { return "VPC_COM" + std::to_string(com + 1); }

constexpr long kMaxStallSeconds = 86400;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool ParseNumber(std::string_view text, int base, long& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParseOption(std::string_view option, SerialOptions& options, std::string& error) {
  long value = 0;
  if (option == "telnet") {
    options.telnet = true;
  } else if (option == "utf8") {
    options.utf8 = options.vt = true;
  } else if (option == "vt") {
    options.vt = true;
  } else if (StartsWith(option, "uart=")) {
    if (!ParseUartModel(option.substr(5), options.model)) {
      error = "unknown UART: " + std::string(option.substr(5));
      return false;
    }
  } else if (StartsWith(option, "base=")) {
    std::string_view hex = option.substr(5);
    if (StartsWith(hex, "0x") || StartsWith(hex, "0X")) hex.remove_prefix(2);
    if (!ParseNumber(hex, 16, value) || value <= 0 || value > 0xFFF8) {
      error = "bad base address: " + std::string(option.substr(5));
      return false;
    }
    options.base = uint16_t(value);
  } else if (StartsWith(option, "stall=")) {
    if (!ParseNumber(option.substr(6), 10, value) || value < 0 || value > kMaxStallSeconds) {
      error = "bad stall time: " + std::string(option.substr(6));
      return false;
    }
    options.stallSeconds = int(value);
  } else if (StartsWith(option, "irq=")) {
    if (!ParseNumber(option.substr(4), 10, value) || value < 0 || value > 15) {
      error = "bad IRQ: " + std::string(option.substr(4));
      return false;
    }
    options.irq = int(value);
  } else {
    error = "unknown option: " + std::string(option);
    return false;
  }
  return true;
}

}  // namespace

bool ParseSerialWiring(std::string_view text, SerialWiring& wiring, std::string& error) {
  wiring = SerialWiring{};
  size_t comma = text.find(',');
  std::string_view target = text.substr(0, comma);
  std::string_view rest = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
  while (!rest.empty()) {
    size_t next = rest.find(',');
    if (!ParseOption(rest.substr(0, next), wiring.options, error)) return false;
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
  }
  long value = 0;
  if (StartsWith(target, "fd:")) {
    if (!ParseNumber(target.substr(3), 10, value) || value < 0 || value > 65535) {
      error = "bad fd: " + std::string(target.substr(3));
      return false;
    }
    wiring.kind = SerialWiring::Kind::kFd;
    wiring.fd = int(value);
  } else if (target == "stdio") {
    wiring.kind = SerialWiring::Kind::kStdio;
  } else if (StartsWith(target, "tcp:")) {
    std::string_view hostPort = target.substr(4);
    size_t colon = hostPort.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == hostPort.size()) {
      error = "expected tcp:HOST:PORT";
      return false;
    }
    std::string_view host = hostPort.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    wiring.kind = SerialWiring::Kind::kTcp;
    wiring.host = std::string(host);
    wiring.port = std::string(hostPort.substr(colon + 1));
  } else if (StartsWith(target, "unix:") && target.size() > 5) {
    wiring.kind = SerialWiring::Kind::kUnix;
    wiring.path = std::string(target.substr(5));
  } else if (StartsWith(target, "tty:") && target.size() > 4) {
    wiring.kind = SerialWiring::Kind::kTty;
    wiring.path = std::string(target.substr(4));
  } else {
    error = "expected fd:N, stdio, tcp:HOST:PORT, unix:PATH or tty:PATH";
    return false;
  }
  return true;
}

std::unique_ptr<HostLine> OpenHostLine(const SerialWiring& wiring, std::string name) {
  std::unique_ptr<HostLine> line;
  switch (wiring.kind) {
    case SerialWiring::Kind::kFd: {
      struct stat st{};
      bool open = fstat(wiring.fd, &st) == 0;
      if (open && isatty(wiring.fd)) line = std::make_unique<TtyLine>(name, wiring.fd);
      else line = std::make_unique<FdLine>(name, open ? wiring.fd : -1);
      if (!open) VpcLog(name + " fd:" + std::to_string(wiring.fd) + " is not open");
      break;
    }
    case SerialWiring::Kind::kStdio: line = std::make_unique<StdioLine>(name); break;
    case SerialWiring::Kind::kTcp: line = FdLine::ConnectTcp(name, wiring.host, wiring.port); break;
    case SerialWiring::Kind::kUnix: line = FdLine::ConnectUnix(name, wiring.path); break;
    case SerialWiring::Kind::kTty: line = TtyLine::Open(name, wiring.path); break;
  }
  line->SetStallLimit(wiring.options.stallSeconds);
  if (wiring.options.telnet) line = std::make_unique<TelnetLine>(std::move(line));
  if (wiring.options.utf8) line = std::make_unique<Utf8Line>(std::move(line));
  if (wiring.options.vt)
    line = std::make_unique<VtLine>(std::move(line), wiring.options.utf8 ? VtCells::kUtf8 : VtCells::kCodePage437);
  return line;
}

Uart16550& WireSerialPort(int com, std::unique_ptr<HostLine> line, const SerialOptions& options) {
  UnwireSerialPort(com);
  WiredPort& port = State().ports[size_t(com)];
  port.line = std::move(line);
  uint16_t base = options.base ? options.base : kComBase[size_t(com)];
  int irq = options.irq >= 0 ? options.irq : kComIrq[size_t(com)];
  port.uart = std::make_unique<Uart16550>(options.model, base, irq, *port.line);
  port.uart->Attach();
  Uart16550* uart = port.uart.get();
  fossil::Bind(com, *port.line, [uart](uint8_t* out, size_t max) { return uart->TakeReceived(out, max); });
  SetBdaComBase(com, base);
  return *port.uart;
}

void UnwireSerialPort(int com) {
  if (com < 0 || com >= kComPorts) return;
  WiredPort& port = State().ports[size_t(com)];
  if (!port.line) return;
  fossil::Unbind(com);
  port.uart.reset();
  port.line.reset();
  SetBdaComBase(com, 0);
}

void ResetSerial() {
  for (int com = 0; com < kComPorts; ++com) UnwireSerialPort(com);
}

bool StdioLineWanted() {
  for (int com = 0; com < kComPorts; ++com) {
    const char* value = std::getenv(ComVariable(com).c_str());
    SerialWiring wiring;
    std::string error;
    if (value && ParseSerialWiring(value, wiring, error) && wiring.kind == SerialWiring::Kind::kStdio) return true;
  }
  return false;
}

Uart16550* SerialUart(int com) {
  if (com < 0 || com >= kComPorts) return nullptr;
  return State().ports[size_t(com)].uart.get();
}

HostLine* SerialLine(int com) {
  if (com < 0 || com >= kComPorts) return nullptr;
  return State().ports[size_t(com)].line.get();
}

void StartSerial() {
  ResetSerial();
  fossil::Reset();
  fossil::Install();
  int wired = 0;
  for (int com = 0; com < kComPorts; ++com) {
    std::string variable = ComVariable(com);
    const char* value = std::getenv(variable.c_str());
    if (!value || !*value) continue;
    SerialWiring wiring;
    std::string error;
    std::string name = "COM" + std::to_string(com + 1);
    if (!ParseSerialWiring(value, wiring, error)) {
      VpcLog(variable + ": " + error);
      HostNotice(variable + "=" + value + ": " + error + "; " + name + " is not wired");
      continue;
    }
    WireSerialPort(com, OpenHostLine(wiring, name), wiring.options);
    ++wired;
  }
  // The equipment word counts the serial ports, as the POST found them.
  uint8_t* equipment = MemoryAt(FarPtr{kBiosDataSeg, bda::kEquipment});
  uint16_t word = uint16_t(equipment[0] | (equipment[1] << 8));
  word = uint16_t((word & ~kEquipmentSerialMask) | ((std::min(wired, 7) << kEquipmentSerialShift) & kEquipmentSerialMask));
  equipment[0] = uint8_t(word);
  equipment[1] = uint8_t(word >> 8);
}

}  // namespace platform
