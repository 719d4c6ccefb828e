// The resident FOSSIL driver (revision 5) on int 14h: AH is the function, DX
// the port (0 = COM1). It serves the ports whose COM line is wired, with its
// own input and output buffers over the same host line as the port's UART.
// A port the machine has no line for is refused: function 04h leaves AX as it
// was, so no 1954h signature comes back.
//
// Functions:
//   00h set rate and framing (AL: rate code in bits 7-5, parity 4-3, stop bits 2, length 1-0)
//   01h transmit, waiting for room          02h receive, waiting for a byte
//   03h status (AH line status, AL modem status)
//   04h initialise (AX = 1954h, BL = highest function, BH = revision)
//   05h deinitialise                         06h DTR (AL = 1 raise, 0 lower)
//   08h wait until the output is sent       09h purge output    0Ah purge input
//   0Bh transmit without waiting (AX = 1 taken, 0 not)
//   0Ch peek at the next byte (AX = FFFFh: none)
//   0Fh flow control (AL bit 0 XON/XOFF on transmit, bit 1 CTS/RTS, bit 3 XON/XOFF on receive)
//   18h read block, 19h write block (CX bytes at ES:DI, AX = bytes moved, no waiting)
//   1Bh driver information (CX bytes at ES:DI; AX = bytes written)
//
// Until a port is initialised its UART reads the line; initialising it makes
// the FOSSIL the reader and takes over what the UART had received.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/cpu/registers.h"
#include "platform/serial/host_line.h"

namespace platform::fossil {

constexpr uint8_t kVector = 0x14;
constexpr uint16_t kSignature = 0x1954;
constexpr uint8_t kRevision = 5;
constexpr uint8_t kHighestFunction = 0x1B;
constexpr int kPortCount = 8;
constexpr size_t kInputBytes = 4096;
constexpr size_t kOutputBytes = 4096;

// Status, AH (line status)
constexpr uint8_t kStatusDataReady = 0x01;
constexpr uint8_t kStatusOverrun = 0x02;
constexpr uint8_t kStatusRoomOut = 0x20;   // the output buffer has room
constexpr uint8_t kStatusOutEmpty = 0x40;  // the output buffer is empty
// Status, AL (modem status)
constexpr uint8_t kModemAlwaysSet = 0x08;
constexpr uint8_t kModemCts = 0x10;
constexpr uint8_t kModemDsr = 0x20;
constexpr uint8_t kModemRi = 0x40;
constexpr uint8_t kModemDcd = 0x80;

// Flow control, function 0Fh AL
constexpr uint8_t kFlowXonXoffTransmit = 0x01;
constexpr uint8_t kFlowCtsRts = 0x02;
constexpr uint8_t kFlowXonXoffReceive = 0x08;

constexpr uint8_t kXon = 0x11;
constexpr uint8_t kXoff = 0x13;

// Where the driver's ident string lives (the pointer in the driver information).
constexpr uint16_t kIdentSeg = 0xF000;
constexpr uint16_t kIdentOfs = 0xFF10;

// Takes the bytes a UART received before the FOSSIL took the line over.
using TakeEarlier = std::function<size_t(uint8_t* out, size_t max)>;

// Points int 14h at the driver and registers its host pump.
void Install();
// Serves a port over a line. The line must outlive the binding.
void Bind(int port, HostLine& line, TakeEarlier takeEarlier = {});
void Unbind(int port);
// Unbinds every port and forgets the host pump (tests, machine start-up).
void Reset();

bool Initialised(int port);
// The int 14h entry itself (tests may call it without the vector table).
void Service(Registers& regs);
// The pump: moves bytes between initialised ports and their lines.
void Poll();

}  // namespace platform::fossil
