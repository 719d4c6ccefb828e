/*
 * Builds and takes down the COM ports of the virtual PC, holding a host line and an emulated UART
 * for each wired one in a single static table. At start-up an environment value is parsed, opened
 * as a host line with its optional layers, and handed to the wiring step. That step puts a UART on
 * the line, binds the FOSSIL to both and publishes the base address in the BIOS data area.
 * Unwiring undoes this in an order that matters, because the UART and the FOSSIL both refer to the
 * line the table owns.
 */
#include "platform/serial/serial.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  // The BIOS data area has four base words, so COM5 to COM8 get none.
  if (com >= 4) return;
  // Stored low byte first: COM2 at 2F8h puts F8h at offset 2 and 02h at offset 3.
  uint8_t* word = MemoryAt(FarPtr{kBiosDataSeg, uint16_t(kBdaComBase + 2 * com)});
  word[0] = uint8_t(base);
  word[1] = uint8_t(base >> 8);
}

std::string ComVariable(int com) { return "VPC_COM" + std::to_string(com + 1); }

}  // namespace

std::unique_ptr<HostLine> OpenHostLine(const SerialWiring& wiring, std::string name) {
  std::unique_ptr<HostLine> line;
  switch (wiring.kind) {
    case SerialWiring::Kind::kFd: {
      struct stat st{};
      // fstat serves as the test for an open descriptor. A closed one still yields a line, built
      // on fd -1, so the calls below have an object to work on.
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
  // Set on the host line itself, before a layer wraps it and takes ownership.
  line->SetStallLimit(wiring.options.stallSeconds);
  // The last layer added is the first to see the door's bytes: VT translates them, UTF-8 passes
  // them on, and telnet wraps the result next to the wire.
  if (wiring.options.telnet) line = std::make_unique<TelnetLine>(std::move(line));
  if (wiring.options.utf8) line = std::make_unique<Utf8Line>(std::move(line));
  if (wiring.options.vt)
    line = std::make_unique<VtLine>(std::move(line), wiring.options.utf8 ? VtCells::kUtf8 : VtCells::kCodePage437);
  return line;
}

Uart16550& WireSerialPort(int com, std::unique_ptr<HostLine> line, const SerialOptions& options) {
  // Anything wired here goes first, since the old UART still refers to the old line that the
  // assignment below would destroy. The caller passes a com from 0 to 7 and a line that is not
  // null.
  UnwireSerialPort(com);
  WiredPort& port = State().ports[size_t(com)];
  port.line = std::move(line);
  uint16_t base = options.base ? options.base : kComBase[size_t(com)];
  // IRQ 0 is a value the wiring can ask for, so "not given" is a negative number here, while for
  // the base it is 0.
  int irq = options.irq >= 0 ? options.irq : kComIrq[size_t(com)];
  port.uart = std::make_unique<Uart16550>(options.model, base, irq, *port.line);
  port.uart->Attach();
  Uart16550* uart = port.uart.get();
  // The callback lets the FOSSIL take bytes the UART has already pulled from the line into its
  // receive FIFO. It holds a bare pointer, valid until UnwireSerialPort unbinds it.
  fossil::Bind(com, *port.line, [uart](uint8_t* out, size_t max) { return uart->TakeReceived(out, max); });
  SetBdaComBase(com, base);
  return *port.uart;
}

void UnwireSerialPort(int com) {
  if (com < 0 || com >= kComPorts) return;
  WiredPort& port = State().ports[size_t(com)];
  // A held line is the mark of a wired port, so unwiring twice does nothing.
  if (!port.line) return;
  // The FOSSIL lets go first because its callback points at the UART. The UART follows, as its
  // destructor detaches it from the I/O ports and host polling, and the line it refers to goes
  // last.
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
    // The value is parsed but nothing is opened, so this answer does not depend on StartSerial
    // having run. A value that does not parse counts as not stdio.
    if (value && ParseSerialWiring(value, wiring, error) && wiring.kind == SerialWiring::Kind::kStdio) return true;
  }
  return false;
}

Uart16550* SerialUart(int com) {
  if (com < 0 || com >= kComPorts) return nullptr;
  return State().ports[size_t(com)].uart.get();
}

void StartSerial() {
  ResetSerial();
  fossil::Reset();
  fossil::Install();
  int wired = 0;
  for (int com = 0; com < kComPorts; ++com) {
    std::string variable = ComVariable(com);
    const char* value = std::getenv(variable.c_str());
    // An empty variable is treated like an unset one: the port stays unwired, without a notice.
    if (!value || !*value) continue;
    SerialWiring wiring;
    std::string error;
    std::string name = "COM" + std::to_string(com + 1);
    if (!ParseSerialWiring(value, wiring, error)) {
      VpcLog(variable + ": " + error);
      HostNotice(variable + "=" + value + ": " + error + "; " + name + " is not wired");
      // One unreadable value costs that port alone; the loop goes on to the others.
      continue;
    }
    WireSerialPort(com, OpenHostLine(wiring, name), wiring.options);
    ++wired;
  }
  // The equipment word counts the serial ports, as the POST found them.
  uint8_t* equipment = MemoryAt(FarPtr{kBiosDataSeg, bda::kEquipment});
  uint16_t word = uint16_t(equipment[0] | (equipment[1] << 8));
  // The field has three bits, hence the cap at 7: eight ports would shift to 1000h and be masked
  // to 0. Two ports give 0400h, and the word's other bits are kept.
  word = uint16_t((word & ~kEquipmentSerialMask) | ((std::min(wired, 7) << kEquipmentSerialShift) & kEquipmentSerialMask));
  equipment[0] = uint8_t(word);
  equipment[1] = uint8_t(word >> 8);
}

}  // namespace platform
