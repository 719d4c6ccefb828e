// The serial port chip: an 8250B, 16450, 16550 or 16550A UART at a base
// address, its IRQ line on the 8259 and a host line as its wire.
//
// Register map (offset from the base; DLAB is LCR bit 7):
//   +0  read: RBR receive buffer      write: THR transmit holding   DLAB: DLL divisor low
//   +1  IER interrupt enable                                        DLAB: DLM divisor high
//   +2  read: IIR interrupt ident     write: FCR FIFO control (16550/16550A only)
//   +3  LCR line control
//   +4  MCR modem control (DTR, RTS, OUT1, OUT2)
//   +5  LSR line status (reading clears the error bits)
//   +6  MSR modem status (reading clears the delta bits)
//   +7  SCR scratch (the 8250B has none: writes do not stick)
//
// The line side: received bytes enter the holding register (or the 16-byte
// FIFO of a 16550A with its FIFO on) only while there is room; the rest waits
// in the host, and nothing is read while RTS is low. A byte written to THR goes
// into a host-side queue that the pump, or a full queue, hands to the line.
// The transmitter takes the byte from THR at its next look at the chip (a
// read of IIR or LSR, or the pump), which is when THR is empty again and the
// THRE interrupt comes: a driver that writes THR and carries on queues the
// next bytes in its own ring, and its handler then sends them in one go. THR
// stays full while the host queue is (the host is not taking bytes). DTR low
// hangs the line up; DCD is the line's carrier.
//
// All interrupt state is derived in one place (UpdateInterrupts): the pending
// conditions and IER give IIR, and the IRQ line follows it, gated by OUT2.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/ring_buffer.h"
#include "platform/serial/host_line.h"

namespace platform {

enum class UartModel : uint8_t { k8250B, k16450, k16550, k16550A };

// "8250B", "16450", "16550", "16550A" (case-insensitive; "8250" and "8250A"
// too); false for others.
bool ParseUartModel(std::string_view text, UartModel& model);
// The model's name, as ParseUartModel reads it.
std::string_view UartModelName(UartModel model);

namespace uart {

// Register offsets.
constexpr uint8_t kRbr = 0, kThr = 0, kDll = 0;
constexpr uint8_t kIer = 1, kDlm = 1;
constexpr uint8_t kIir = 2, kFcr = 2;
constexpr uint8_t kLcr = 3;
constexpr uint8_t kMcr = 4;
constexpr uint8_t kLsr = 5;
constexpr uint8_t kMsr = 6;
constexpr uint8_t kScr = 7;
constexpr uint16_t kRegisterCount = 8;

// IER
constexpr uint8_t kIerReceived = 0x01;
constexpr uint8_t kIerTransmit = 0x02;
constexpr uint8_t kIerLineStatus = 0x04;
constexpr uint8_t kIerModemStatus = 0x08;
constexpr uint8_t kIerMask = 0x0F;  // the top four bits always read 0

// IIR
constexpr uint8_t kIirNoInterrupt = 0x01;
constexpr uint8_t kIirModemStatus = 0x00;
constexpr uint8_t kIirTransmit = 0x02;
constexpr uint8_t kIirReceived = 0x04;
constexpr uint8_t kIirLineStatus = 0x06;
constexpr uint8_t kIirTimeout = 0x0C;     // FIFO below its trigger level and the line quiet
constexpr uint8_t kIirCauseMask = 0x0E;
constexpr uint8_t kIirFifoUsable = 0xC0;  // 16550A with its FIFO on
constexpr uint8_t kIirFifoBroken = 0x80;  // 16550 with its FIFO on: the FIFO does not work

// FCR
constexpr uint8_t kFcrEnable = 0x01;
constexpr uint8_t kFcrClearReceive = 0x02;
constexpr uint8_t kFcrClearTransmit = 0x04;
constexpr uint8_t kFcrTriggerMask = 0xC0;  // 00 1 byte, 40 4, 80 8, C0 14

// LCR
constexpr uint8_t kLcrWordLengthMask = 0x03;
constexpr uint8_t kLcrTwoStopBits = 0x04;
constexpr uint8_t kLcrParityMask = 0x38;
constexpr uint8_t kLcrBreak = 0x40;
constexpr uint8_t kLcrDlab = 0x80;

// MCR
constexpr uint8_t kMcrDtr = 0x01;
constexpr uint8_t kMcrRts = 0x02;
constexpr uint8_t kMcrOut1 = 0x04;
constexpr uint8_t kMcrOut2 = 0x08;
constexpr uint8_t kMcrMask = 0x1F;  // loop-back (10h) is stored but not emulated; the top three bits read 0

// LSR
constexpr uint8_t kLsrDataReady = 0x01;
constexpr uint8_t kLsrOverrun = 0x02;
constexpr uint8_t kLsrParity = 0x04;
constexpr uint8_t kLsrFraming = 0x08;
constexpr uint8_t kLsrBreak = 0x10;
constexpr uint8_t kLsrThrEmpty = 0x20;
constexpr uint8_t kLsrTxEmpty = 0x40;
constexpr uint8_t kLsrFifoError = 0x80;
constexpr uint8_t kLsrErrorBits = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;

// MSR
constexpr uint8_t kMsrDeltaCts = 0x01;
constexpr uint8_t kMsrDeltaDsr = 0x02;
constexpr uint8_t kMsrTrailingRi = 0x04;
constexpr uint8_t kMsrDeltaDcd = 0x08;
constexpr uint8_t kMsrDeltaBits = 0x0F;
constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrRi = 0x40;
constexpr uint8_t kMsrDcd = 0x80;

constexpr size_t kFifoSize = 16;
// Bytes written to THR wait here for the host; a full queue is handed to the
// line at once, and THRE clears while the line does not take it.
constexpr size_t kHostQueueBytes = 4096;
// The pump hands the host a batch this big at once; fewer bytes go at the next
// time-slice release or pump, so that what the door writes in one go (an
// echo, a line) leaves in one send.
constexpr size_t kHostBatchBytes = 1024;

}  // namespace uart

class Uart16550 {
 public:
  Uart16550(UartModel model, uint16_t base, int irq, HostLine& line);
  ~Uart16550();  // detaches
  Uart16550(const Uart16550&) = delete;
  Uart16550& operator=(const Uart16550&) = delete;

  // Answers at base..base+7 and registers the host pump. Tests may skip this
  // and call Read/Write/Poll themselves.
  void Attach();
  void Detach();

  // The register file, as PortIn/PortOut reach it.
  uint8_t Read(uint8_t offset);
  void Write(uint8_t offset, uint8_t value);
  // One register's own handlers, which Attach gives each of the eight ports.
  template <uint8_t kOffset>
  static uint8_t ReadAt(void* uart, uint16_t port);
  template <uint8_t kOffset>
  static void WriteAt(void* uart, uint16_t port, uint8_t value);

  // The host pump: hands queued THR bytes to the line, reads what the RX side
  // has room for, follows the modem lines.
  void Poll();
  // Before a time-slice release sleeps, in this order (the host source's
  // wait callback runs both): what waits for the host goes to the line, the
  // driver's handler refilling THR first; then the line's descriptor joins
  // the wait with the events the release should wake on for this port.
  void SendBeforeWait();
  void AddWaitFds(std::vector<pollfd>& fds);

  // Takes the received bytes not yet read from RBR (the resident FOSSIL takes
  // over the line when the door initialises it, and with it these bytes).
  size_t TakeReceived(uint8_t* out, size_t max);

  uint16_t Base() const { return base_; }
  int Irq() const { return irq_; }
  HostLine& Line() { return line_; }
  bool IrqAsserted() const { return irqAsserted_; }
  size_t HostQueued() const { return txSize_ - txHead_; }

 private:
  uint8_t ReadRbr();
  uint8_t ReadIir();
  [[gnu::noinline]] uint8_t ReadIirInFull();
  uint8_t ReadLsr();
  [[gnu::noinline]] uint8_t ReadLsrInFull();
  uint8_t ReadMsr();
  uint8_t ReadMcr() const;
  void WriteThr(uint8_t value);
  [[gnu::noinline]] void WriteThrInFull(uint8_t value);
  void WriteIer(uint8_t value);
  void WriteFcr(uint8_t value);
  void WriteLcr(uint8_t value);
  void WriteMcr(uint8_t value);
  void WriteScr(uint8_t value);

  bool FifoUsable() const;  // a 16550A with FCR bit 0 set
  size_t ReceiveRoom() const;
  size_t TriggerLevel() const;
  uint8_t LineStatus() const;
  uint8_t InterruptIdentification() const;
  void UpdateInterrupts();
  void FlushToHost();
  // Hands a byte in THR to the host queue; true when one moved. Without
  // `update` the caller works out the IRQ line itself.
  bool MoveThr(bool update = true);
  void DiscardHeldBack();
  void ReceiveFromHost();
  void FollowModemLines();
  void ApplySettings();

  UartModel model_;
  uint16_t base_;
  int irq_;
  HostLine& line_;
  bool attached_ = false;
  int hostSourceId_ = 0;

  RingBuffer<uint8_t> rx_{uart::kFifoSize};
  // Bytes the transmitter took, waiting for the host: txBytes_[txHead_,
  // txSize_). A plain buffer, as every character sent passes through it; only
  // a driver that overwrites THR can make it grow past kHostQueueBytes.
  std::unique_ptr<uint8_t[]> txBytes_;
  size_t txCapacity_ = 0, txSize_ = 0, txHead_ = 0;
  // Below this txSize_, a byte the transmitter takes needs no flush and no
  // bigger buffer: the test of the read a driver's handler makes for every
  // character. Kept by HostQueueChanged whenever txHead_ or the buffer changes.
  size_t txQuickEnd_ = 0;
  void HostQueueChanged();
  void QueueForHost(uint8_t value) {
    if (txSize_ == txCapacity_) GrowHostQueue();
    txBytes_[txSize_++] = value;
  }
  void GrowHostQueue();
  uint8_t thr_ = 0;
  bool thrHeld_ = false;        // THR holds a byte the transmitter has not taken yet

  uint8_t ier_ = 0;
  uint8_t fcr_ = 0;
  uint8_t iirFifoBits_ = 0;     // IIR's top bits, which follow FCR and the model
  uint8_t lcr_ = 0x03;          // 8N1, as the BBS left it
  uint8_t mcr_ = uart::kMcrOut2;  // OUT1, OUT2, loop-back; DTR and RTS are the line's (the BBS left them up)
  uint8_t scr_ = 0;
  uint16_t divisor_ = 1;        // 115200 bps
  uint8_t lastReceived_ = 0;    // RBR keeps its last byte when the FIFO is empty
  LineSettings applied_;        // what the line was last told
  uint8_t lsrErrors_ = 0;
  uint8_t msr_ = 0;             // modem lines and delta bits
  bool thrEmptyPending_ = false;  // THRE interrupt armed until IIR reports it or THR is written
  bool timeoutPending_ = false;   // FIFO character timeout
  bool irqAsserted_ = false;
  // THR empty, once the transmitter takes THR's byte, would be the one cause
  // pending, the line staying down: THR's interrupt on, no line error, nothing
  // received, the IRQ line down. Worked out wherever the line is, for the read
  // of IIR a driver's handler makes after each byte it writes.
  bool thrEmptyAlone_ = false;
  bool receivedSinceWait_ = false;  // bytes came in since the last time-slice release
  bool queuedAtLastPoll_ = false;   // host bytes that already waited through one pump
};

}  // namespace platform
