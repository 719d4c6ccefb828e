// The UART driver: serves a port by programming an 8250-family UART (8250B,
// 8250A/16450, 16550, 16550A) through its registers and by handling its
// interrupt. Receive and transmit rings live in the port's PortRec; the
// interrupt handler fills the one and empties the other and applies XON/XOFF
// and DTR/RTS-CTS/DSR flow control.
//
// Register map (offsets from the base address):
//   +0  RBR (read) / THR (write); divisor latch low while LCR bit 7 is set
//   +1  IER; divisor latch high while LCR bit 7 is set
//   +2  IIR (read) / FCR (write)
//   +3  LCR   +4 MCR   +5 LSR   +6 MSR   +7 SCR (not on an 8250B)
// The interrupt controllers are the PC's two 8259s: commands at 20h/A0h,
// masks at 21h/A1h; the slave hangs on the master's IRQ 2.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "comm/port.h"
#include "platform/cpu/memory.h"
#include "platform/runtime/runtime.h"

namespace comm {

// UART types as UartDetect tells them.
enum UartType : uint8_t {
  kNoUart = 0,
  kUart8250B = 1,
  kUart16450 = 2,  // or an 8250A
  kUart16550 = 3,  // FIFO present but unusable
  kUart16550A = 4,
};
std::string_view UartTypeName(uint8_t type);   // "No UART", "8250B", ...

// Register offsets.
namespace uart {
constexpr uint16_t kRbr = 0, kThr = 0, kDivisorLow = 0;
constexpr uint16_t kIer = 1, kDivisorHigh = 1;
constexpr uint16_t kIir = 2, kFcr = 2;
constexpr uint16_t kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;

// IER bits.
constexpr uint8_t kIerReceived = 0x01, kIerTransmitEmpty = 0x02, kIerLineStatus = 0x04,
                  kIerModemStatus = 0x08;
constexpr uint8_t kIerNoTransmit = kIerReceived | kIerLineStatus | kIerModemStatus;  // 0Dh
constexpr uint8_t kIerAll = kIerNoTransmit | kIerTransmitEmpty;                         // 0Fh

// IIR: bit 0 set = nothing pending; bits 1-2 the condition; bits 6-7 the FIFO state.
constexpr uint8_t kIirNonePending = 0x01, kIirCauseMask = 0x06, kIirFifoBits = 0xC0;
constexpr uint8_t kIirModemStatus = 0x00, kIirTransmitEmpty = 0x02, kIirReceived = 0x04,
                  kIirLineStatus = 0x06;

// FCR values.
constexpr uint8_t kFcrOff = 0x00, kFcrEnable = 0x01, kFcrClearReceive = 0x02, kFcrTrigger4 = 0x41,
                  kFcrTrigger8 = 0x81,
                  kFcrTrigger14 = 0xC1;

// LCR bits.
constexpr uint8_t kLcrDivisorLatch = 0x80, kLcrBreak = 0x40, kLcrTwoStopBits = 0x04;

// MCR bits.
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut2 = 0x08;

// LSR bits.
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04, kLsrFraming = 0x08,
                  kLsrBreak = 0x10, kLsrThrEmpty = 0x20, kLsrTransmitterEmpty = 0x40;
constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming;

// MSR bits.
constexpr uint8_t kMsrDeltaCts = 0x01, kMsrDeltaDsr = 0x02, kMsrDeltaDcd = 0x08, kMsrCts = 0x10,
                  kMsrDsr = 0x20, kMsrDcd = 0x80;
constexpr uint8_t kMsrKeptDeltas = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;  // 0Bh

constexpr uint8_t kScratchTestValue = 0xF0;
constexpr int32_t kClockRate = 115200;  // divisor 1
}  // namespace uart

// The driver's global state: resource tables per COM1..COM8, the COM3/COM4
// choice, the interrupt slots and the exit chain link. One struct, so a test
// can start from a clean driver.
struct UartDriverState {
  std::array<uint16_t, 8> base{0x3F8, 0x2F8, 0x3E8, 0x2E8, 0x4220, 0x4228, 0x5220, 0x5228};
  std::array<uint8_t, 8> irq{4, 3, 4, 3, 3, 3, 3, 3};
  std::array<uint8_t, 8> vector{0x0C, 0x0B, 0x0C, 0x0B, 0x0B, 0x0B, 0x0B, 0x0B};
  // 0 PS/2 addresses for COM3/COM4, 1 PC addresses, 2 PS/2 ones on a PS/2
  // machine, 3 keep the table (after PortSetResources for COM3 or COM4).
  uint8_t Com34Mode = 2;
  std::array<bool, 8> slotUsed{};                 // slot k+1 in use
  std::array<platform::FarPtr, 8> entryPoint{};   // far address of slot k+1's handler
  // What UartSetFifo last wrote to each base of the table (FCR cannot be
  // read back): 0 while the FIFO is off.
  std::array<uint8_t, 8> fifoControl{};
  platform::ExitProcedure savedExitProc = nullptr;
};
UartDriverState& UartState();

// The direct routines the door uses before it opens its port.
uint8_t UartDetect(uint16_t base, bool fullCheck);
bool UartFifoEnabled(uint16_t base);
void UartSetFifo(uint16_t base, bool enable, uint8_t level);
bool IsPS2Machine();

// Fills all 29 slots of PortRoutines with this driver's routines.
void UartInstall();

// Start-up of the driver module: UartInstall, the resource tables at their
// start values, every interrupt slot free with a fresh entry point, and the
// driver's exit procedure chained. Run once after the platform has started.
void UartStartup();

}  // namespace comm
