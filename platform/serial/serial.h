// The COM ports of the virtual PC: what each is wired to (VPC_COM1..VPC_COM8),
// its UART and its FOSSIL port.
//
//   VPC_COMn: serial_wiring.h
//
// A wired port gets a UART (a 16550A unless uart= says otherwise) at the
// standard address of COMn and the FOSSIL answers for it; its base address
// goes into the BIOS data area (0040:0000 on, COM1-COM4). An unwired port has
// no UART, and the FOSSIL refuses it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/host_line.h"
#include "platform/serial/serial_wiring.h"
#include "platform/serial/uart16550.h"

namespace platform {

constexpr int kComPorts = 8;
// The standard resources of COM1..COM8 (the UART driver's own default table).
constexpr std::array<uint16_t, kComPorts> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
constexpr std::array<int, kComPorts> kComIrq = {4, 3, 4, 3, 3, 3, 3, 3};

// Opens the host line the wiring names (a line without carrier when the
// connection fails), with the telnet layer, the UTF-8 layer and the VT layer
// on top of it when asked for, in that order.
std::unique_ptr<HostLine> OpenHostLine(const SerialWiring& wiring, std::string name);

// Wires COMn (0-based) to a line: a UART on the line at the port's address
// and the FOSSIL port. Replaces what was wired there. Returns the UART.
Uart16550& WireSerialPort(int com, std::unique_ptr<HostLine> line, const SerialOptions& options = {});
void UnwireSerialPort(int com);
// Unwires every port (tests, machine start-up).
void ResetSerial();
// Wires every port a VPC_COMn names; a value it cannot read leaves that port
// unwired and says why on standard error.
void StartSerial();

// True when a VPC_COMn names stdio: the host's standard output is the
// caller's then, so the console can neither draw there nor echo text there.
bool StdioLineWanted();

Uart16550* SerialUart(int com);  // null when unwired

}  // namespace platform
