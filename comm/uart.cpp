#include "comm/uart.h"

#include <new>

#include "platform/bios/bios.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/io_ports.h"
#include "platform/cpu/pic8259.h"
#include "platform/cpu/registers.h"
#include "platform/runtime/runtime.h"
#include "platform/tick_path.h"

namespace comm {

using namespace uart;
using platform::PortIn;
using platform::PortOut;

namespace {

constexpr int kComPorts = 8;
constexpr uint16_t kMinBuffer = 10, kMaxBuffer = 65521;
constexpr int kTransmitterPolls = 30000;

// COM3 and COM4 on a PS/2 and on a PC.
constexpr uint16_t kPs2Base[2] = {0x3220, 0x3228};
constexpr uint8_t kPs2Irq[2] = {3, 3};
constexpr uint8_t kPs2Vector[2] = {0x0B, 0x0B};
constexpr uint16_t kPcBase[2] = {0x3E8, 0x2E8};
constexpr uint8_t kPcIrq[2] = {4, 3};
constexpr uint8_t kPcVector[2] = {0x0C, 0x0B};

//                                    None  Odd   Even  Mark  Space
constexpr uint8_t kParityBits[5] = {0x00, 0x08, 0x18, 0x28, 0x38};

uint8_t In(uint16_t base, uint16_t reg) { return PortIn(uint16_t(base + reg)); }
void Out(uint16_t base, uint16_t reg, uint8_t value) { PortOut(uint16_t(base + reg), value); }

// Empties what a read of the status and data registers clears, so no stale
// condition raises an interrupt later.
void ClearPendingConditions(PortRec& p, bool keepStatus) {
  uint8_t lsr = In(p.BaseAddr, kLsr);
  uint8_t msr = In(p.BaseAddr, kMsr);
  if (keepStatus) {
    p.LineStat = lsr;
    p.ModemStat = msr;
  }
  In(p.BaseAddr, kRbr);
  In(p.BaseAddr, kIir);
}

}  // namespace

UartDriverState& UartState() {
  [[TICK_DATA]] static UartDriverState state;
  return state;
}

std::string_view UartTypeName(uint8_t type) {
  static constexpr std::string_view kNames[] = {"No UART", "8250B", "8250A/16450", "16550", "16550A"};
  return type < 5 ? kNames[type] : std::string_view{};
}

// ---------------------------------------------------------------------------
// Detection and FIFO

uint8_t UartDetect(uint16_t base, bool fullCheck) {
  if (fullCheck) {
    // Bits that read 0 on every UART of the family; a floating bus reads FFh.
    if ((In(base, kIer) & 0xF0) != 0 || (In(base, kIir) & 0x30) != 0 || (In(base, kMcr) & 0xE0) != 0)
      return kNoUart;
    uint8_t oldIer = In(base, kIer);
    Out(base, kIer, 0);
    bool ierHolds = In(base, kIer) == 0;
    Out(base, kIer, oldIer);
    if (!ierHolds) return kNoUart;
  }
  uint8_t oldScratch = In(base, kScr);
  Out(base, kScr, kScratchTestValue);
  if (In(base, kScr) != kScratchTestValue) return kUart8250B;
  Out(base, kScr, oldScratch);

  uint8_t oldIir = In(base, kIir);
  Out(base, kFcr, kFcrTrigger14);
  uint8_t iir = In(base, kIir);
  if ((oldIir & kIirFifoBits) != kIirFifoBits) {
    Out(base, kFcr, kFcrEnable);
    Out(base, kFcr, kFcrOff);
  }
  switch (iir >> 6) {
    case 2: return kUart16550;
    case 3: return kUart16550A;
    default: return kUart16450;
  }
}

namespace {

void RememberFifo(uint16_t base, uint8_t fcr) {
  auto& u = UartState();
  for (std::size_t k = 0; k < u.base.size(); ++k)
    if (u.base[k] == base) u.fifoControl[k] = fcr;
}

uint8_t RememberedFifo(uint16_t base) {
  auto& u = UartState();
  for (std::size_t k = 0; k < u.base.size(); ++k)
    if (u.base[k] == base) return u.fifoControl[k];
  return kFcrOff;
}

// What the chip holds for the driver and what waits behind it on the line:
// after a purge none of it may come in as new input. Bytes that arrived
// while the driver was not listening (a shell ran) sit there, and would
// otherwise reach the door as if typed after the purge. The FIFO is cleared
// with its trigger level kept; a chip without one holds a byte at most.
void DrainReceiver(uint16_t base) {
  constexpr int kMostBytes = 16;
  if (uint8_t fcr = RememberedFifo(base)) Out(base, kFcr, uint8_t(fcr | kFcrClearReceive));
  for (int n = 0; n < kMostBytes && (In(base, kLsr) & kLsrDataReady); ++n) In(base, kRbr);
}

}  // namespace

bool UartFifoEnabled(uint16_t base) { return (In(base, kIir) & kIirFifoBits) == kIirFifoBits; }

void UartSetFifo(uint16_t base, bool enable, uint8_t level) {
  Out(base, kFcr, kFcrEnable);
  if (!enable) {
    Out(base, kFcr, kFcrOff);
    RememberFifo(base, kFcrOff);
    return;
  }
  uint8_t fcr = level <= 3 ? kFcrEnable : level <= 7 ? kFcrTrigger4 : level <= 13 ? kFcrTrigger8 : kFcrTrigger14;
  Out(base, kFcr, fcr);
  RememberFifo(base, fcr);
}

bool IsPS2Machine() {
  uint8_t model = platform::PeekByte(0xF000, 0xFFFE);
  if (model > 0xFC) return false;
  platform::Registers r;
  r.ax = 0xC000;
  r.set_carry(true);  // a BIOS without the service leaves it set
  platform::Intr(0x15, r);
  if (r.carry() || r.ah() != 0) return false;
  if (r.es == 0 && r.bx == 0) return false;
  uint8_t submodel = platform::PeekByte(r.es, uint16_t(r.bx + 3));
  if (submodel & 0x80) return false;
  if (model < 0xFC) return true;
  return submodel > 3;
}

// ---------------------------------------------------------------------------
// Rings, transmit start and the flow-control lines

namespace {

PortRec* Rec(const PortPtr& port) { return port.get(); }

void Advance(uint8_t*& at, uint8_t* start, uint8_t* end) {
  if (++at == end) at = start;
}

// Writes one character as soon as THR is empty. The caller has interrupts
// masked, so the handler cannot fill THR between the empty test and the
// write. Inline, as the handler sends every character through it.
[[gnu::always_inline]] inline void SendMasked(PortRec& p, uint16_t base, uint8_t ch) {
  if (p.TxIntOn) p.TxIdle = false;
  while ((In(base, kLsr) & kLsrThrEmpty) == 0) {
  }
  Out(base, kThr, ch);
}

// The same ahead of the ring (XON/XOFF), inside and outside the handler.
void SendAtOnce(PortRec& p, uint8_t ch) {
  platform::InterruptMask masked;
  SendMasked(p, p.BaseAddr, ch);
}

// Sends the character at OutTail unless flow control holds it. One character
// per transmitter-empty interrupt; the transmit FIFO is not filled. Inline
// in the handler, which runs it for every character. Every caller has
// interrupts masked (the handler, put char, start transmit); `base` is the
// record's, read once by the handler.
[[gnu::always_inline]] inline void StartNext(PortRec& p, uint16_t base) {
  if (p.OutCount == 0) return;  // nothing queued: never send what is not there
  if (((p.ModemStat ^ p.HWExpect) & p.HWWatch) != 0) {
    p.TxHeld = kTxHeldByHardware;
    return;
  }
  if ((p.SWFlowOptions & kSWFlowTransmit) && p.TxStoppedByXoff) {
    p.TxHeld = kTxHeldByXoff;
    return;
  }
  // The transmit interrupt stays on while characters keep going: writing the
  // same IER again would change nothing on the chip.
  if (!p.TxIntOn || p.IntEnable != kIerAll) {
    p.IntEnable = kIerAll;
    Out(base, kIer, kIerAll);
  }
  p.TxIntOn = true;
  SendMasked(p, base, *p.OutTail);
  p.TxHeld = kTxNotHeld;
  --p.OutCount;
  Advance(p.OutTail, p.OutStart, p.OutEnd);
}

[[gnu::always_inline]] inline void StartNext(PortRec& p) { StartNext(p, p.BaseAddr); }

void WriteModemControl(PortRec& p) { Out(p.BaseAddr, kMcr, p.ModemCtl); }

// Mask bit and mask port of an IRQ; false for an IRQ no controller has.
bool IrqMask(uint8_t irq, uint16_t& maskPort, uint8_t& bit) {
  if (irq < 8) {
    maskPort = platform::pic::kMasterMask;
    bit = uint8_t(1 << irq);
    return true;
  }
  if (irq < 16) {
    maskPort = platform::pic::kSlaveMask;
    bit = uint8_t(1 << (irq - 8));
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Interrupt handler

[[gnu::hot]] void ReceiveOne(PortRec& p) {
  uint8_t ch = In(p.BaseAddr, kRbr);
  p.LastReceived = ch;
  if (p.SWFlowOptions & kSWFlowTransmit) {
    if (ch == p.XoffChar) {
      p.TxStoppedByXoff = true;
      return;
    }
    if (ch == p.XonChar) {
      p.TxStoppedByXoff = false;
      if (p.OutCount > 0) StartNext(p);
      return;
    }
  }
  if ((p.SWFlowOptions & kSWFlowReceive) && p.InCount >= p.SWFlowFull && !p.XoffSent) {
    p.XoffSent = true;
    SendAtOnce(p, p.XoffChar);
  }
  if (p.HWLines != 0 && p.InCount >= p.HWFlowFull && !p.RxBlocked) {
    p.ModemCtl ^= p.HWLines;
    p.RxBlocked = true;
    WriteModemControl(p);
  }
  if (p.InCount < p.InSize) {
    *p.InHead = ch;
    Advance(p.InHead, p.InStart, p.InEnd);
    ++p.InCount;
  } else {
    ++p.Overflows;  // the receive side never blocks: the character is lost
  }
}

// Transmitter empty: the next character, or the transmit interrupt off.
[[gnu::always_inline]] inline void TransmitterEmpty(PortRec& p, uint16_t base) {
  p.TxIdle = true;
  p.LineStat |= In(base, kLsr);
  if (p.OutCount > 0 && p.TxHeld == kTxNotHeld) {
    StartNext(p, base);
  } else {
    p.IntEnable = kIerNoTransmit;
    Out(base, kIer, kIerNoTransmit);
    p.TxIntOn = false;
  }
}

[[gnu::hot]] void CommonHandler(PortRec& p) {
  // The record's base does not change while its handler runs.
  const uint16_t base = p.BaseAddr;
  uint8_t iir = In(base, kIir);
  while ((iir & kIirNonePending) == 0) {
    // A display file being sent makes this the cause of nearly every pass:
    // it is looked at first.
    if ((iir & kIirCauseMask) == kIirTransmitEmpty) [[likely]] {
      TransmitterEmpty(p, base);
    } else {
      switch (iir & kIirCauseMask) {
        case kIirLineStatus: {
          uint8_t lsr = In(base, kLsr);
          p.LineStat |= lsr;
          if (lsr & kLsrBreak) p.BreakReceived = true;
          break;
        }
        case kIirReceived:
          ReceiveOne(p);
          if (iir & kIirFifoBits) {  // drain the whole FIFO on this one interrupt
            uint8_t lsr = In(base, kLsr);
            p.LineStat |= lsr;
            while (lsr & kLsrDataReady) {
              ReceiveOne(p);
              lsr = In(base, kLsr);
              p.LineStat |= lsr;
            }
          }
          break;
        default:  // modem status
          p.ModemStat = uint8_t(In(base, kMsr) | (p.ModemStat & kMsrKeptDeltas));
          if (p.OutCount > 0) StartNext(p, base);
          break;
      }
    }
    iir = In(base, kIir);
  }
  if (p.Options & kOptInternal) PortOut(platform::pic::kSlaveCommand, platform::pic::kEndOfInterrupt);
  PortOut(platform::pic::kMasterCommand, platform::pic::kEndOfInterrupt);
  if (!p.Is8250B) {
    // An edge-triggered controller misses a condition that stayed pending
    // through the loop; switching the enables off and on raises it afresh.
    uint8_t ier = In(p.BaseAddr, kIer);
    Out(p.BaseAddr, kIer, 0);
    Out(p.BaseAddr, kIer, ier);
  }
}

// Entry point k serves the port of PortTable entry k.
[[gnu::hot, gnu::noinline]] void EntryPoint(int slot) {
  PortRec* p = PortTableRecord(slot);
  if (p == nullptr) {
    // A vector left pointing here after its port was freed: acknowledge only.
    PortOut(platform::pic::kMasterCommand, platform::pic::kEndOfInterrupt);
    return;
  }
  CommonHandler(*p);
}

// ---------------------------------------------------------------------------
// Save and restore of the UART state

void SaveUartState(PortRec& p, PortSaveRec& save) {
  uint16_t base = p.BaseAddr;
  save.Ier = In(base, kIer);
  save.Mcr = In(base, kMcr);
  save.Lcr = In(base, kLcr);
  {
    platform::InterruptMask masked;
    Out(base, kLcr, uint8_t(save.Lcr | kLcrDivisorLatch));
    save.DivisorLow = In(base, kDivisorLow);
    save.DivisorHigh = In(base, kDivisorHigh);
    Out(base, kLcr, save.Lcr);
  }
  if (UartDetect(base, false) == kUart16550A) save.Iir = In(base, kIir);
  auto& u = UartState();
  for (int k = 0; k < kComPorts; ++k) {
    if (u.base[k] == base) {
      save.Vector = platform::GetIntVec(u.vector[k]);
      break;
    }
  }
}

void RestoreUartState(PortRec& p, const PortSaveRec& save) {
  uint16_t base = p.BaseAddr;
  Out(base, kIer, save.Ier);
  Out(base, kMcr, save.Mcr);
  {
    platform::InterruptMask masked;
    Out(base, kLcr, uint8_t(save.Lcr | kLcrDivisorLatch));
    Out(base, kDivisorLow, save.DivisorLow);
    Out(base, kDivisorHigh, save.DivisorHigh);
    Out(base, kLcr, save.Lcr);
  }
  if (UartDetect(base, false) == kUart16550A)
    UartSetFifo(base, (save.Iir & kIirFifoBits) == kIirFifoBits, 8);
  auto& u = UartState();
  for (int k = 0; k < kComPorts; ++k)
    if (u.base[k] == base) platform::SetIntVec(u.vector[k], save.Vector);
}

// ---------------------------------------------------------------------------
// The routines of the table

void UartActivate(const PortPtr& port, bool setVector) {
  PortRec* p = Rec(port);
  if (!p) return;
  platform::InterruptMask masked;
  uint16_t base = p->BaseAddr;
  p->IntEnable = kIerNoTransmit;
  Out(base, kIer, 0);
  Out(base, kIer, kIerNoTransmit);
  ClearPendingConditions(*p, true);

  auto& u = UartState();
  if (p->ComName < kComPorts) p->Irq = u.irq[p->ComName];
  uint16_t maskPort = 0;
  uint8_t bit = 0;
  bool hasController = IrqMask(p->Irq, maskPort, bit);
  if (hasController && p->Irq >= 8) p->Options |= kOptInternal;
  else p->Options &= uint16_t(~kOptInternal);

  if (setVector && p->IsrSlot >= 1 && p->IsrSlot <= kComPorts)
    platform::SetIntVec(p->Vector, u.entryPoint[p->IsrSlot - 1]);

  if (hasController) {
    PortOut(maskPort, uint8_t(PortIn(maskPort) & ~bit));
    if (p->Irq >= 8) PortOut(platform::pic::kMasterMask, uint8_t(PortIn(platform::pic::kMasterMask) & ~0x04));
  }
  p->ModemCtl = uint8_t(In(base, kMcr) | kMcrOut2);
  WriteModemControl(*p);
  p->TxIdle = true;
  p->TxIntOn = false;
}

void UartDeactivate(const PortPtr& port, bool restoreVector) {
  PortRec* p = Rec(port);
  if (!p) return;
  platform::InterruptMask masked;
  p->ModemCtl &= uint8_t(~kMcrOut2);
  WriteModemControl(*p);
  p->IntEnable = 0;
  Out(p->BaseAddr, kIer, 0);
  ClearPendingConditions(*p, false);
  uint16_t maskPort = 0;
  uint8_t bit = 0;
  if (IrqMask(p->Irq, maskPort, bit)) PortOut(maskPort, uint8_t(PortIn(maskPort) | bit));
  if (restoreVector) platform::SetIntVec(p->Vector, p->Saved.Vector);
}

void UartGetLine(const PortPtr& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware) {
  PortRec* p = Rec(port);
  if (!p) return;
  if (fromHardware) {
    uint16_t base = p->BaseAddr;
    uint8_t lcr;
    uint16_t divisor;
    {
      platform::InterruptMask masked;
      // Touching the divisor latch while a character leaves garbles it.
      for (int i = 0; i < kTransmitterPolls && (In(base, kLsr) & kLsrTransmitterEmpty) == 0; ++i) {
      }
      lcr = In(base, kLcr);
      Out(base, kLcr, uint8_t(lcr | kLcrDivisorLatch));
      divisor = uint16_t(In(base, kDivisorLow) | (In(base, kDivisorHigh) << 8));
      Out(base, kLcr, lcr);
    }
    p->Baud = divisor == 0 ? kClockRate : kClockRate / divisor;
    p->DataBits = uint8_t((lcr & 0x03) + 5);
    p->StopBits = (lcr & kLcrTwoStopBits) ? 2 : 1;
    switch ((lcr >> 3) & 0x07) {
      case 1: p->Parity = kParityOdd; break;
      case 3: p->Parity = kParityEven; break;
      case 5: p->Parity = kParityMark; break;
      case 7: p->Parity = kParitySpace; break;
      default: p->Parity = kParityNone; break;
    }
  }
  baud = p->Baud;
  parity = p->Parity;
  dataBits = p->DataBits;
  stopBits = p->StopBits;
}

void UartSetLine(const PortPtr& port, int32_t baud, uint8_t parity, uint8_t dataBits,
                 uint8_t stopBits) {
  PortResult() = kResultOk;
  PortRec* p = Rec(port);
  if (!p) return;
  if (baud != 0 && (baud < 10 || baud > kClockRate)) {
    PortReportError(port, kResultRateRange);
    return;
  }
  // Framing values without an LCR encoding are refused before anything changes.
  if (parity > kParitySpace || dataBits < 5 || dataBits > 8 || stopBits < 1 || stopBits > 2) {
    PortReportError(port, kResultBadArgument);
    return;
  }
  uint16_t base = p->BaseAddr;
  if (baud != 0) {
    uint16_t divisor = uint16_t(kClockRate / baud);
    platform::InterruptMask masked;
    uint8_t lcr = In(base, kLcr);
    Out(base, kLcr, kLcrDivisorLatch);
    Out(base, kDivisorLow, uint8_t(divisor));
    Out(base, kDivisorHigh, uint8_t(divisor >> 8));
    Out(base, kLcr, lcr);
    p->Baud = baud;
  }
  uint8_t lcr = uint8_t(kParityBits[parity] | (dataBits - 5) | (stopBits == 2 ? kLcrTwoStopBits : 0));
  Out(base, kLcr, lcr);
  p->LineCtl = lcr;
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
  if (baud != 0) ClearPendingConditions(*p, true);
}

void UartSetModem(const PortPtr& port, bool dtr, bool rts) {
  PortRec* p = Rec(port);
  if (!p) return;
  platform::InterruptMask masked;  // the handler writes MCR for flow control
  // OUT2 gates the UART's interrupt line, so it always stays on.
  p->ModemCtl = uint8_t(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  WriteModemControl(*p);
}

void UartGetModem(const PortPtr& port, bool& dtr, bool& rts) {
  PortRec* p = Rec(port);
  if (!p) return;
  p->ModemCtl = In(p->BaseAddr, kMcr);
  dtr = (p->ModemCtl & kMcrDtr) != 0;
  rts = (p->ModemCtl & kMcrRts) != 0;
}

[[gnu::hot]] void UartGetChar(const PortPtr& port, uint8_t& ch) {
  PortResult() = kResultOk;
  PortRec* p = Rec(port);
  if (!p) return;
  if (p->InCount == 0) {
    ch = 0xFF;
    PortReportError(port, kResultNothingToTake);
    PortResult() = kResultBufferEmpty;
    return;
  }
  ch = *p->InTail;
  Advance(p->InTail, p->InStart, p->InEnd);
  {
    platform::InterruptMask masked;  // one read-modify-write the handler cannot split
    --p->InCount;
  }

  uint16_t code = 0;
  {
    platform::InterruptMask masked;
    if (p->LineStat & kLsrOverrun) code = kResultOverrun;
    else if (p->LineStat & kLsrParity) code = kResultParity;
    else if (p->LineStat & kLsrFraming) code = kResultFraming;
    if (code != 0) {
      p->LineStat &= uint8_t(~kLsrErrors);
    } else if (p->Overflows > 0) {
      code = kResultOverflow;
      p->Overflows = 0;
    }
  }
  if (code != 0) PortReportError(port, uint16_t(code + kResultReported));

  if (p->HWLines != 0 && p->RxBlocked && p->InCount < p->HWFlowResume) {
    platform::InterruptMask masked;
    p->ModemCtl ^= p->HWLines;
    WriteModemControl(*p);
    p->RxBlocked = false;
  }
  if (p->SWFlowOptions != 0 && p->XoffSent && p->InCount < p->SWFlowResume) {
    p->XoffSent = false;
    SendAtOnce(*p, p->XonChar);
  }
}

void UartPeekChar(const PortPtr& port, uint8_t& ch, uint16_t n) {
  PortResult() = kResultOk;
  PortRec* p = Rec(port);
  if (!p) return;
  // N counts the next character as 1; 0 or more than the ring holds is no position in it.
  if (n == 0 || n > p->InSize) {
    ch = 0xFF;
    PortReportError(port, kResultBadArgument);
    return;
  }
  if (p->InCount < n) {
    ch = 0xFF;
    PortReportError(port, kResultNothingToTake);
    PortResult() = kResultBufferEmpty;
    return;
  }
  size_t offset = size_t(p->InTail - p->InStart) + (n - 1);
  if (offset >= p->InSize) offset -= p->InSize;
  ch = p->InStart[offset];
}

void UartStartTransmit(const PortPtr& port) {
  PortRec* p = Rec(port);
  if (!p) return;
  platform::InterruptMask masked;
  if (p->TxIdle) StartNext(*p);
}

// Out of line, so that queueing a character, done for every one the door
// sends, costs no more than the queueing. Ends the masked section.
[[gnu::hot, gnu::noinline]] void StartIdleTransmitter(PortRec& p, bool wasEnabled) {
  if (p.TxIdle) StartNext(p);
  if (wasEnabled) platform::EnableInterrupts();
}

[[gnu::noinline]] void PutCharUnbuffered(const PortPtr& port, PortRec& p, uint8_t ch) {
  if (In(p.BaseAddr, kLsr) & kLsrThrEmpty) Out(p.BaseAddr, kThr, ch);
  else PortReportError(port, kResultTxFull);
}

[[gnu::hot]] void UartPutChar(const PortPtr& port, uint8_t ch) {
  PortResult() = kResultOk;
  PortRec* p = Rec(port);
  if (!p) return;
  if (!p->TxBuffered) return PutCharUnbuffered(port, *p, ch);
  if (p->OutCount >= p->OutSize) {
    PortReportError(port, kResultTxFull);
    return;
  }
  // Masked as an InterruptMask would, spelt out so that the usual way
  // through (a character on its way already) ends in no call of its own.
  bool wasEnabled = platform::InterruptsEnabled();
  platform::DisableInterrupts();
  // The head in a local: the byte stored through it could, for all the
  // compiler knows, be part of the record, which would then be read again.
  uint8_t* head = p->OutHead;
  *head = ch;
  Advance(head, p->OutStart, p->OutEnd);
  p->OutHead = head;
  ++p->OutCount;
  // What PortStartTransmit does, with interrupts masked already; while a
  // character is on its way (nearly always) there is nothing to start.
  if (p->TxIdle) return StartIdleTransmitter(*p, wasEnabled);
  if (wasEnabled) platform::EnableInterrupts();
}

[[TICK_PATH]] bool UartCharReady(const PortPtr& port) { return port && port->InCount > 0; }

[[gnu::hot]] bool UartTransReady(const PortPtr& port) {
  if (!port) return false;
  if (port->TxBuffered) return port->OutCount < port->OutSize;
  return (In(port->BaseAddr, kLsr) & kLsrThrEmpty) != 0;
}

void UartSendBreak(const PortPtr& port) {
  PortResult() = kResultOk;
  PortRec* p = Rec(port);
  if (!p) return;
  uint16_t base = p->BaseAddr;
  uint8_t lcr = In(base, kLcr);
  platform::InterruptMask masked;
  while ((In(base, kLsr) & kLsrThrEmpty) == 0) {
  }
  Out(base, kThr, 0);
  while ((In(base, kLsr) & kLsrThrEmpty) == 0) {
  }
  Out(base, kLcr, uint8_t(lcr | kLcrBreak));
  while ((In(base, kLsr) & kLsrTransmitterEmpty) == 0) {
  }
  Out(base, kLcr, lcr);
}

void UartSaveState(const PortPtr& port, PortSaveRec& save) {
  if (port) SaveUartState(*port, save);
}

void UartRestoreState(const PortPtr& port, const PortSaveRec& save) {
  PortRec* p = Rec(port);
  if (!p) return;
  RestoreUartState(*p, save);
  ClearPendingConditions(*p, true);
}

uint8_t UartLineStatus(const PortPtr& port) {
  if (!port) return 0;
  port->LineStat = In(port->BaseAddr, kLsr);
  return port->LineStat;
}

// Thresholds of a receive side: full within the ring, resume below full.
bool ThresholdsFit(const PortRec& p, uint16_t full, uint16_t resume) {
  return full >= 10 && full <= p.InSize && resume >= 10 && resume <= full;
}

void UartHWFlow(const PortPtr& port, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                uint8_t options) {
  PortResult() = kResultOk;
  PortRec* p = Rec(port);
  if (!p) return;
  if (!enable) {
    p->HWLines = 0;
    p->HWWatch = 0;
    return;
  }
  if (options == 0) {
    PortReportError(port, kResultBadArgument);
    return;
  }
  if ((options & (kHWFlowDtr | kHWFlowRts)) && !ThresholdsFit(*p, bufferFull, bufferResume)) {
    PortReportError(port, kResultFlowThresholds);
    return;
  }
  uint8_t watch = uint8_t(((options & kHWFlowDsr) ? kMsrDsr : 0) | ((options & kHWFlowCts) ? kMsrCts : 0));
  uint8_t expect = watch;
  if (options & kHWFlowDsrOff) expect &= uint8_t(~kMsrDsr);
  if (options & kHWFlowCtsOff) expect &= uint8_t(~kMsrCts);
  uint8_t lines = uint8_t(((options & kHWFlowDtr) ? kMcrDtr : 0) | ((options & kHWFlowRts) ? kMcrRts : 0));
  uint8_t ready = lines;
  if (options & kHWFlowDtrLow) ready &= uint8_t(~kMcrDtr);
  if (options & kHWFlowRtsLow) ready &= uint8_t(~kMcrRts);
  platform::InterruptMask masked;
  p->HWWatch = watch;
  p->HWExpect = expect;
  p->HWLines = lines;
  p->HWReadyLevel = ready;
  p->HWFlowFull = bufferFull;
  p->HWFlowResume = bufferResume;
}

// The flow state both kinds of flow control report: sending held by the
// remote, this side having asked the remote to stop, or both.
uint8_t FlowState(bool on, bool heldByRemote, bool remoteAsked) {
  if (!on) return kFlowOff;
  if (heldByRemote && remoteAsked) return kFlowBoth;
  if (heldByRemote) return kFlowHeldByRemote;
  if (remoteAsked) return kFlowRemoteAsked;
  return kFlowOn;
}

uint8_t UartHWFlowState(const PortPtr& port) {
  if (!port) return kFlowOff;
  const PortRec& p = *port;
  return FlowState(p.HWLines != 0 || p.HWWatch != 0, p.TxHeld == kTxHeldByHardware, p.RxBlocked);
}

void UartSWFlow(const PortPtr& port, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                uint8_t options) {
  PortResult() = kResultOk;
  PortRec* p = Rec(port);
  if (!p) return;
  if (!enable) {
    p->SWFlowOptions = 0;
    return;
  }
  if ((options & kSWFlowReceive) && !ThresholdsFit(*p, bufferFull, bufferResume)) {
    PortReportError(port, kResultFlowThresholds);
    return;
  }
  platform::InterruptMask masked;
  p->SWFlowOptions = options;
  p->SWFlowFull = bufferFull;
  p->SWFlowResume = bufferResume;
  p->TxStoppedByXoff = false;
  p->XoffSent = false;
}

uint8_t UartSWFlowState(const PortPtr& port) {
  if (!port) return kFlowOff;
  const PortRec& p = *port;
  return FlowState(p.SWFlowOptions != 0, p.TxStoppedByXoff, p.XoffSent);
}

void UartSWFlowChars(const PortPtr& port, uint8_t xonChar, uint8_t xoffChar, bool resume) {
  PortResult() = kResultOk;
  PortRec* p = Rec(port);
  if (!p) return;
  if (resume && p->TxStoppedByXoff) {
    p->TxStoppedByXoff = false;
    if (p->OutCount > 0) UartStartTransmit(port);
  }
  if (xonChar != xoffChar) {
    p->XonChar = xonChar;
    p->XoffChar = xoffChar;
  }
}

void UartBufferStatus(const PortPtr& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed) {
  if (!port) return;
  const PortRec& p = *port;
  inFree = uint16_t(p.InSize - p.InCount);
  outFree = uint16_t(p.OutSize - p.OutCount);
  inUsed = p.InCount;
  outUsed = p.OutCount;
}

void UartFlushBuffers(const PortPtr& port, bool flushIn, bool flushOut) {
  PortResult() = kResultOk;
  PortRec* p = Rec(port);
  if (!p) return;
  // The output side goes first, so an XON owed to the remote by the input
  // side is not thrown away with the rest of the queue.
  if (flushOut) {
    platform::InterruptMask masked;
    p->OutTail = p->OutHead;
    p->OutCount = 0;
  }
  if (!flushIn) return;
  {
    platform::InterruptMask masked;
    DrainReceiver(p->BaseAddr);
    p->InTail = p->InHead;
    p->InCount = 0;
  }
  if (p->RxBlocked) {
    p->RxBlocked = false;
    bool dtr = (p->HWLines & kMcrDtr) ? (p->HWReadyLevel & kMcrDtr) != 0 : (p->ModemCtl & kMcrDtr) != 0;
    bool rts = (p->HWLines & kMcrRts) ? (p->HWReadyLevel & kMcrRts) != 0 : (p->ModemCtl & kMcrRts) != 0;
    PortSetModem(port, dtr, rts);
  }
  if (p->XoffSent && p->SWFlowOptions != 0) {
    p->XoffSent = false;
    PortPutChar(port, p->XonChar);
  }
}

void UartSetResources(uint8_t comName, uint16_t base, uint8_t irq, uint8_t vector) {
  PortResult() = kResultOk;
  if (comName >= kComPorts) {
    PortResult() = kResultBadArgument;
    return;
  }
  auto& u = UartState();
  if (base != 0) u.base[comName] = base;
  if (irq != 0) {
    u.irq[comName] = irq;
    if (vector == 0) u.vector[comName] = uint8_t(irq < 8 ? irq + 8 : irq + 0x68);
  }
  if (vector != 0) {
    u.vector[comName] = vector;
    if (irq == 0) u.irq[comName] = uint8_t(vector <= 15 ? vector - 8 : vector - 0x68);
  }
  if (comName == 2 || comName == 3) u.Com34Mode = 3;
}

// Frees the slot and the record; the table entry goes with the record.
void FreePort(PortPtr& port) {
  if (port->IsrSlot >= 1 && port->IsrSlot <= kComPorts) UartState().slotUsed[port->IsrSlot - 1] = false;
  PortTableRelease(*port);
  port.reset();
}

void UartClose(PortPtr& port) {
  PortResult() = kResultOk;
  if (!port) return;
  PortRec& p = *port;
  UartDeactivate(port, false);
  if (p.Options & kOptRestoreOnClose) {
    RestoreUartState(p, p.Saved);
  } else {
    platform::SetIntVec(p.Vector, p.Saved.Vector);
    Out(p.BaseAddr, kMcr, uint8_t(In(p.BaseAddr, kMcr) & ~kMcrOut2));
  }
  if (p.Options & kOptDropOnClose) Out(p.BaseAddr, kMcr, 0);
  ClearPendingConditions(p, false);
  FreePort(port);
}

// COM3 and COM4 take PS/2 or PC resources as Com34Mode says.
void ApplyCom34Mode(uint8_t comName) {
  if (comName != 2 && comName != 3) return;
  auto& u = UartState();
  bool ps2;
  switch (u.Com34Mode) {
    case 0: ps2 = true; break;
    case 1: ps2 = false; break;
    case 2: ps2 = IsPS2Machine(); break;
    default: return;
  }
  int i = comName - 2;
  u.base[comName] = ps2 ? kPs2Base[i] : kPcBase[i];
  u.irq[comName] = ps2 ? kPs2Irq[i] : kPcIrq[i];
  u.vector[comName] = ps2 ? kPs2Vector[i] : kPcVector[i];
}

// The lowest number free both as a table entry and as an interrupt slot.
int FreeSlot() {
  auto& u = UartState();
  for (int k = 1; k <= kComPorts; ++k)
    if (!u.slotUsed[k - 1] && PortTableFreeEntry(k, k) == k) return k;
  return 0;
}

bool Allocate(std::unique_ptr<uint8_t[]>& buffer, uint16_t size) {
  buffer.reset(new (std::nothrow) uint8_t[size]);
  return buffer != nullptr;
}

void UartOpenKeep(PortPtr& port, uint8_t comName, uint16_t inSize, uint16_t outSize) {
  PortResult() = kResultOk;
  port.reset();
  if (inSize < kMinBuffer || inSize > kMaxBuffer || outSize < kMinBuffer || outSize > kMaxBuffer) {
    PortResult() = kResultBufferSize;
    return;
  }
  PortPtr rec(new (std::nothrow) PortRec);
  if (!rec || !Allocate(rec->InBuffer, inSize) || !Allocate(rec->OutBuffer, outSize)) {
    PortResult() = kResultNoMemory;
    return;
  }
  if (comName >= kComPorts) {  // no table entry, so no UART to find
    PortResult() = kResultNoUart;
    return;
  }
  ApplyCom34Mode(comName);
  auto& u = UartState();
  PortRec& p = *rec;
  p.BaseAddr = u.base[comName];
  p.Vector = u.vector[comName];
  p.ComName = comName;
  if (UartDetect(p.BaseAddr, true) == kNoUart) {
    PortResult() = kResultNoUart;
    return;
  }
  SaveUartState(p, p.Saved);

  int slot = FreeSlot();
  if (slot == 0) {
    PortResult() = kResultNoEntry;
    return;
  }
  p.IsrSlot = uint8_t(slot);
  u.slotUsed[slot - 1] = true;
  port = std::move(rec);
  PortTableRegister(port, slot);

  p.SWFlowOptions = 0;
  p.HWLines = p.HWWatch = p.HWExpect = p.HWReadyLevel = 0;
  p.RxBlocked = false;
  p.TxHeld = kTxNotHeld;
  p.TxStoppedByXoff = p.XoffSent = false;
  p.XonChar = 17;
  p.XoffChar = 19;
  p.DriverBuffered = true;
  p.TxBuffered = true;
  p.TxIdle = true;
  p.TxIntOn = false;
  p.InSize = inSize;
  p.OutSize = outSize;
  p.InStart = p.InHead = p.InTail = p.InBuffer.get();
  p.InEnd = p.InStart + inSize;
  p.OutStart = p.OutHead = p.OutTail = p.OutBuffer.get();
  p.OutEnd = p.OutStart + outSize;
  p.InCount = p.OutCount = 0;
  p.Overflows = 0;
  p.Options = kDefaultUartOptions;
  p.CloseProc = UartClose;
  p.ErrorProc = DefaultErrorProc;
  p.UserData = nullptr;
  p.AbortFunc = DefaultAbortFunc;
  p.StripClass = false;

  p.Is8250B = UartDetect(p.BaseAddr, false) == kUart8250B;
  int32_t baud;
  uint8_t parity, dataBits, stopBits;
  UartGetLine(port, baud, parity, dataBits, stopBits, true);
  p.LineCtl = 0;
  bool dtr, rts;
  UartGetModem(port, dtr, rts);
  p.Irq = u.irq[comName];

  UartDeactivate(port, false);
  UartActivate(port, true);
}

void UartOpen(PortPtr& port, uint8_t comName, int32_t baud, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
  UartOpenKeep(port, comName, inSize, outSize);
  if (PortResult() != kResultOk) return;
  UartSetLine(port, baud, parity, dataBits, stopBits);
  if (PortResult() != kResultOk) {
    uint16_t result = PortResult();
    UartDeactivate(port, true);
    FreePort(port);
    PortResult() = result;
    return;
  }
  port->Options = uint16_t((options & ~kOptInternal) | (port->Options & kOptInternal));
  bool raise = (options & kOptRaiseOnOpen) != 0;
  UartSetModem(port, raise, raise);
}

void UartExitProc() {
  auto& u = UartState();
  platform::Runtime().exitProc = u.savedExitProc;
  u.savedExitProc = nullptr;
}

}  // namespace

void UartInstall() {
  PortRoutineTable& r = PortRoutines();
  r.PortOpen = UartOpen;
  r.PortOpenKeep = UartOpenKeep;
  r.PortClose = UartClose;
  r.PortSetLine = UartSetLine;
  r.PortGetLine = UartGetLine;
  r.PortSetModem = UartSetModem;
  r.PortGetModem = UartGetModem;
  r.PortGetChar = UartGetChar;
  r.PortPeekChar = UartPeekChar;
  r.PortPutChar = UartPutChar;
  r.PortStartTransmit = UartStartTransmit;
  r.PortCharReady = UartCharReady;
  r.PortTransReady = UartTransReady;
  r.PortSendBreak = UartSendBreak;
  r.PortActivate = UartActivate;
  r.PortDeactivate = UartDeactivate;
  r.PortSaveState = UartSaveState;
  r.PortRestoreState = UartRestoreState;
  r.PortReportError = PortLayerReportError;
  r.PortLineStatus = UartLineStatus;
  // ModemStat, as the handler keeps it.
  r.PortModemStatus = PortStoredModemStatus;
  r.PortHWFlow = UartHWFlow;
  r.PortHWFlowState = UartHWFlowState;
  r.PortSWFlow = UartSWFlow;
  r.PortSWFlowState = UartSWFlowState;
  r.PortSWFlowChars = UartSWFlowChars;
  r.PortBufferStatus = UartBufferStatus;
  r.PortFlushBuffers = UartFlushBuffers;
  r.PortSetResources = UartSetResources;
}

void UartStartup() {
  auto& u = UartState();
  auto& runtime = platform::Runtime();
  platform::ExitProcedure previous = runtime.exitProc == UartExitProc ? u.savedExitProc : runtime.exitProc;
  u = UartDriverState{};
  UartInstall();
  for (int k = 1; k <= kComPorts; ++k)
    u.entryPoint[k - 1] = platform::InstallHandler([k](platform::Registers&) { EntryPoint(k); });
  u.savedExitProc = previous;
  runtime.exitProc = UartExitProc;
}

}  // namespace comm
