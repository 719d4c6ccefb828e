/*
 * Serves the port layer's routine table by passing each request to a resident FOSSIL driver
 * through a software interrupt. FossilInstall puts the routines into the table; an open routine
 * then creates the PortRec that the others need, and most of them do nothing without one. Requests
 * and replies travel in one register set shared through FossilState, so a reply must be read
 * before the next driver call. The record keeps what the driver does not report back, such as
 * framing and flow options, and many routines leave their outcome in PortResult.
 */
#include "comm/fossil.h"

#include <new>

#include "platform/cpu/interrupts.h"
#include "platform/tick_path.h"

namespace comm {

using namespace fossil;

namespace {

// Baud codes of function 00h and of the driver information's rate byte.
//                                 code:  0      1      2    3    4     5     6     7
constexpr int32_t kRateOfCode[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};

// The rate byte carries the baud code in its top three bits; the other fields are byte counts of
// the driver's buffers.
struct DriverInfo {
  uint16_t inSize = 0, inFree = 0, outSize = 0, outFree = 0;
  uint8_t rate = 0xFF;
};

platform::Registers& Regs() { return FossilState().regs; }

// Sets only AH and DX. A caller loads AL, CX or ES:DI first, and finds the reply in Regs() until
// the next call overwrites it.
void Call(uint8_t function, const PortRec& p) {
  auto& r = Regs();
  r.set_ah(function);
  r.dx = p.ComName;
  platform::Intr(kVector, r);
}

// Reads a low-byte-first word: bytes 00h 10h give 1000h, or 4096. The offset is cut to 16 bits, so
// it wraps within the segment.
uint16_t InfoWord(platform::FarPtr buffer, uint16_t offset) {
  const uint8_t* at = platform::MemoryAt(platform::FarPtr{buffer.seg, uint16_t(buffer.ofs + offset)});
  return uint16_t(at[0] | (at[1] << 8));
}

// A driver that fills nothing leaves every byte FFh.
DriverInfo ReadDriverInfo(const PortRec& p) {
  // The driver takes a segment and offset, so the buffer lies in the emulated machine's memory and
  // is reached through MemoryAt.
  platform::FarPtr buffer = FossilState().infoBuffer;
  for (uint16_t i = 0; i < kInfoSize; ++i)
    *platform::MemoryAt(platform::FarPtr{buffer.seg, uint16_t(buffer.ofs + i)}) = 0xFF;
  auto& r = Regs();
  r.cx = kInfoSize;
  r.es = buffer.seg;
  r.di = buffer.ofs;
  Call(kDriverInfo, p);
  DriverInfo info;
  info.inSize = InfoWord(buffer, kInfoInSize);
  info.inFree = InfoWord(buffer, kInfoInFree);
  info.outSize = InfoWord(buffer, kInfoOutSize);
  info.outFree = InfoWord(buffer, kInfoOutFree);
  info.rate = *platform::MemoryAt(platform::FarPtr{buffer.seg, uint16_t(buffer.ofs + kInfoRate)});
  return info;
}

// Function 03h, kept in the record: AH line status, AL modem status.
void ReadStatus(PortRec& p) {
  Call(kStatus, p);
  p.ModemStat = Regs().al();
  p.LineStat = Regs().ah();
}

// The software bits of function 0Fh for SWFlowOptions (1 receive, 2 transmit).
uint8_t SoftwareFlowBits(uint8_t swOptions) {
  return uint8_t(((swOptions & kSWFlowTransmit) ? kFlowXonXoffTransmit : 0) |
                 ((swOptions & kSWFlowReceive) ? kFlowXonXoffReceive : 0));
}

// A null port is accepted and counts as success. The table entry is released before the pointer is
// reset, because the release works on the record itself.
void FossilClose(PortPtr& port) {
  PortResult() = kResultOk;
  if (!port) return;
  // The deactivate call (05h) is prepared but not issued: the resident driver
  // stays initialised for the BBS after the door ends.
  auto& r = Regs();
  r.set_ah(kDeinitialise);
  r.dx = port->ComName;
  PortTableRelease(*port);
  port.reset();
}

// Without fromHardware the answer is whatever the record last held. With it, the record is
// refreshed first, so later calls see the driver's rate too. A null port leaves the outputs
// untouched.
void FossilGetLine(const PortPtr& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                   uint8_t& stopBits, bool fromHardware) {
  PortRec* p = port.get();
  if (!p) return;
  if (fromHardware) {
    // The driver tells only the rate; the framing it reports is always 8N1.
    DriverInfo info = ReadDriverInfo(*p);
    // The top three bits select the rate: A3h >> 5 is 5, so 2400. An unfilled FFh gives 7, so
    // 9600.
    p->Baud = kRateOfCode[info.rate >> 5];
    p->Parity = kParityNone;
    p->DataBits = 8;
    p->StopBits = 1;
  }
  baud = p->Baud;
  parity = p->Parity;
  dataBits = p->DataBits;
  stopBits = p->StopBits;
}

// A baud of 0 means keep the current rate and change only the framing. Unsupported rates and
// parities are reported before the driver is called, and the record changes only after the driver
// has answered.
void FossilSetLine(const PortPtr& port, int32_t baud, uint8_t parity, uint8_t dataBits,
                   uint8_t stopBits) {
  PortResult() = kResultOk;
  PortRec* p = port.get();
  if (!p) return;
  int code;
  if (baud != 0) {
    code = FossilBaudCode(baud);
    if (code < 0) {
      PortReportError(port, kResultFossilRate);
      return;
    }
  } else {
    code = FossilBaudCode(p->Baud);
    // A recorded rate without a code falls back to code 0, which is 19200.
    if (code < 0) code = 0;
  }
  uint8_t parityCode;
  switch (parity) {
    case kParityNone: parityCode = 0; break;
    case kParityOdd: parityCode = 1; break;
    case kParityEven: parityCode = 3; break;
    default:
      PortReportError(port, kResultFossilParity);
      return;
  }
  auto& r = Regs();
  r.set_ah(kSetLine);
  // Packs the rate into bits 5 to 7, parity into 3 and 4, stop bits into 2 and data bits into 0
  // and 1. For 2400 8N1 that is 5 * 32 + 0 + 0 + 3 = 163, or A3h.
  r.set_al(uint8_t(code * 32 + parityCode * 8 + ((stopBits - 1) & 1) * 4 + ((dataBits - 5) & 3)));
  // The port number is cut to 0 to 7 here, unlike in Call, so the interrupt is issued directly.
  r.dx = uint16_t(p->ComName & 7);
  uint16_t before = r.ax;
  platform::Intr(kVector, r);
  // AX coming back exactly as it was sent is taken to mean that the driver did not act on the
  // request.
  if (r.ax == before) {
    PortReportError(port, kResultFossilLine);
    return;
  }
  if (baud != 0) p->Baud = baud;
  p->Parity = parity;
  p->DataBits = dataBits;
  p->StopBits = stopBits;
}

// Opens the port at the rate the driver already uses; the requested buffer sizes are ignored. The
// caller's pointer is assigned only once the driver has answered and both a record and a table
// entry are available, so a failure leaves it as it was.
void FossilOpenKeep(PortPtr& port, uint8_t comName, uint16_t, uint16_t) {
  PortResult() = kResultOk;
  auto& r = Regs();
  r.set_ah(kInitialise);
  r.bx = 0;
  r.dx = comName;
  platform::Intr(kVector, r);
  if (r.ax != kInitialised) {
    PortResult() = kResultNoFossil;
    return;
  }
  // The nothrow form gives null when memory runs out, which becomes a result code instead of an
  // exception.
  PortPtr rec(new (std::nothrow) PortRec);
  if (!rec) {
    PortResult() = kResultNoMemory;
    return;
  }
  int entry = PortTableFreeEntry(kFirstFossilEntry, kPortTableSize);
  if (entry == 0) {
    PortResult() = kResultNoEntry;
    return;
  }
  PortRec& p = *rec;
  p.ComName = comName;
  p.DriverBuffered = false;
  p.TxBuffered = false;
  p.InSize = p.OutSize = 0xFFFF;  // the driver's buffers, not ours
  p.InCount = p.OutCount = 0;
  p.HWLines = 0;
  p.SWFlowOptions = 0;
  p.XonChar = 17;
  p.XoffChar = 19;
  p.TxIdle = true;
  p.Options = kDefaultFossilOptions;
  p.CloseProc = FossilClose;
  p.ErrorProc = DefaultErrorProc;
  p.AbortFunc = DefaultAbortFunc;
  p.UserData = nullptr;
  port = std::move(rec);
  PortTableRegister(port, entry);
  int32_t baud;
  uint8_t parity, dataBits, stopBits;
  // Called for its effect on the record, which gets the driver's rate and 8N1 framing; the four
  // outputs are dropped.
  FossilGetLine(port, baud, parity, dataBits, stopBits, true);
}

void FossilOpen(PortPtr& port, uint8_t comName, int32_t baud, uint8_t parity, uint8_t dataBits,
                uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
  FossilOpenKeep(port, comName, inSize, outSize);
  if (PortResult() != kResultOk) return;
  FossilSetLine(port, baud, parity, dataBits, stopBits);
  if (PortResult() != kResultOk) {
    // Undone by hand, since FossilClose would set PortResult back to kResultOk and hide why the
    // open failed.
    PortTableRelease(*port);
    port.reset();
    return;
  }
  // The caller chooses the options except the kOptInternal bits, which keep the values set by
  // FossilOpenKeep.
  port->Options = uint16_t((options & ~kOptInternal) | (port->Options & kOptInternal));
}

void FossilGetChar(const PortPtr& port, uint8_t& ch) {
  PortResult() = kResultOk;
  PortRec* p = port.get();
  if (!p) return;
  // The receive call waits for a character, so the status is asked first and an empty buffer
  // returns at once with ch unchanged.
  Call(kStatus, *p);
  if ((Regs().ah() & kStatusDataReady) == 0) {
    PortReportError(port, kResultNothingToTake);
    return;
  }
  Call(kReceiveWait, *p);
  if ((Regs().ah() & 0x07) == 0x07) {  // the driver's "nothing came" (AX = FFFFh)
    ch = 0xFF;
    PortReportError(port, kResultTimedOut);
    return;
  }
  ch = Regs().al();
  p->LineStat = Regs().ah();
}

// Leaves the character in the driver's buffer for a later FossilGetChar. Any n but 1 is refused
// with ch set to FFh, while an empty buffer leaves ch unchanged.
void FossilPeekChar(const PortPtr& port, uint8_t& ch, uint16_t n) {
  PortResult() = kResultOk;
  PortRec* p = port.get();
  if (!p) return;
  if (n != 1) {  // the driver shows only the next character
    ch = 0xFF;
    PortReportError(port, kResultBadArgument);
    return;
  }
  Call(kPeek, *p);
  if (Regs().ah() == 0xFF) {
    PortReportError(port, kResultNothingToTake);
    return;
  }
  ch = Regs().al();
  p->LineStat = Regs().ah();
}

void FossilPutChar(const PortPtr& port, uint8_t ch) {
  PortResult() = kResultOk;
  PortRec* p = port.get();
  if (!p) return;
  // Call leaves AL alone, so the character can be loaded before either kind of transmit.
  Regs().set_al(ch);
  if (p->Options & kOptFossilWaitPut) {
    Call(kTransmitWait, *p);
    p->ModemStat = Regs().al();
    p->LineStat = Regs().ah();
    return;
  }
  Call(kTransmitNoWait, *p);
  // AX = 0 means the driver did not take the character; nothing here keeps it for another try.
  if (Regs().ax == 0) PortReportError(port, kResultTxFull);
}

bool FossilCharReady(const PortPtr& port) {
  if (!port) return false;
  ReadStatus(*port);
  return (port->LineStat & kStatusDataReady) != 0;
}

bool FossilTransReady(const PortPtr& port) {
  if (!port) return false;
  ReadStatus(*port);
  return (port->LineStat & kStatusRoomToSend) != 0;
}

uint8_t FossilLineStatus(const PortPtr& port) {
  if (!port) return 0;
  ReadStatus(*port);
  return port->LineStat;
}

uint8_t FossilModemStatus(const PortPtr& port) {
  if (!port) return 0;
  ReadStatus(*port);
  return port->ModemStat;
}

void FossilSetModem(const PortPtr& port, bool dtr, bool rts) {
  PortRec* p = port.get();
  if (!p) return;
  Regs().set_al(dtr ? 1 : 0);
  Call(kSetDtr, *p);
  // The driver has no RTS call: RTS is only recorded.
  p->ModemCtl = uint8_t((p->ModemCtl & ~(kModemCtlDtr | kModemCtlRts)) | (dtr ? kModemCtlDtr : 0) |
                        (rts ? kModemCtlRts : 0));
}

// Both outputs are fixed at true and do not reflect what FossilSetModem recorded in ModemCtl.
void FossilGetModem(const PortPtr& port, bool& dtr, bool& rts) {
  PortReportError(port, kResultNotSupported);
  dtr = true;
  rts = true;
}

// CTS and RTS can only be switched on together. The flow call carries the hardware and software
// bits in one byte, so the recorded software options are sent along each time; leaving them out
// would switch XON/XOFF off.
void FossilHWFlow(const PortPtr& port, bool enable, uint16_t, uint16_t, uint8_t options) {
  PortResult() = kResultOk;
  PortRec* p = port.get();
  if (!p) return;
  if (enable) {
    if ((options & kHWFlowRts) == 0 || (options & kHWFlowCts) == 0) {
      PortReportError(port, kResultFossilFlow);
      return;
    }
    Regs().set_al(uint8_t(kFlowCtsRts | SoftwareFlowBits(p->SWFlowOptions)));
    Call(kFlowControl, *p);
    p->HWLines = 1;
  } else {
    Regs().set_al(SoftwareFlowBits(p->SWFlowOptions));
    Call(kFlowControl, *p);
    p->HWLines = 0;
  }
}

uint8_t FossilHWFlowState(const PortPtr& port) { return port && port->HWLines == 1 ? kFlowOn : kFlowOff; }

void FossilSWFlow(const PortPtr& port, bool enable, uint16_t, uint16_t, uint8_t options) {
  PortResult() = kResultOk;
  PortRec* p = port.get();
  if (!p) return;
  // The counterpart of FossilHWFlow: the hardware bits go along so that changing XON/XOFF does not
  // drop CTS/RTS.
  uint8_t hardware = p->HWLines == 1 ? kFlowCtsRts : 0;
  if (enable) {
    Regs().set_al(uint8_t(SoftwareFlowBits(options) | hardware));
    Call(kFlowControl, *p);
    p->SWFlowOptions = options;
  } else {
    Regs().set_al(hardware);
    Call(kFlowControl, *p);
    p->SWFlowOptions = 0;
  }
}

uint8_t FossilSWFlowState(const PortPtr& port) {
  return port && port->SWFlowOptions != 0 ? kFlowOn : kFlowOff;
}

// Used counts are size minus free: 4096 - 4000 = 96. A driver that fills nothing leaves all counts
// at 65535, so both buffers appear empty.
void FossilBufferStatus(const PortPtr& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                        uint16_t& outUsed) {
  PortRec* p = port.get();
  if (!p) return;
  DriverInfo info = ReadDriverInfo(*p);
  inFree = info.inFree;
  inUsed = uint16_t(info.inSize - info.inFree);
  bool oneIsEmpty = (p->Options & kOptFossilOneIsEmpty) != 0;
  if (p->Options & kOptFossilTrueFree) {
    outFree = info.outFree;
    // With kOptFossilOneIsEmpty a single missing byte counts as none: 1023 free of 1024 is
    // reported as 1024, and the used count of 1 below becomes 0.
    if (oneIsEmpty && info.outFree == uint16_t(info.outSize - 1)) outFree = info.outSize;
  } else {
    // Most drivers keep a character or two in hand: "room" means the
    // transmit buffer is all but empty.
    bool mostlyFree = info.outSize != 0 && uint32_t(info.outFree) * 100 / info.outSize > 90;
    outFree = mostlyFree ? 0xFFFF : 0;
  }
  outUsed = uint16_t(info.outSize - info.outFree);
  if (oneIsEmpty && outUsed == 1) outUsed = 0;
}

void FossilFlushBuffers(const PortPtr& port, bool flushIn, bool flushOut) {
  PortResult() = kResultOk;
  PortRec* p = port.get();
  if (!p) return;
  if (flushIn) Call(kPurgeInput, *p);
  if (flushOut) Call(kPurgeOutput, *p);
}

void NotSupported(const PortPtr& port) { PortReportError(port, kResultNotSupported); }

}  // namespace

FossilDriverState& FossilState() {
  [[TICK_DATA]] static FossilDriverState state;
  return state;
}

// Gives the index into kRateOfCode, or -1 for a rate without a code. 2400 gives 240 and code 5;
// 115200 gives 11520, which matches nothing. The last digit is lost, so 2409 also counts as 2400.
int FossilBaudCode(int32_t rate) {
  // Only the low 16 bits of rate / 10 are compared, as the driver always did.
  uint16_t tenth = uint16_t(rate / 10);
  for (int code = 0; code < 8; ++code)
    if (tenth == kRateOfCode[code] / 10) return code;
  return -1;
}

void FossilInstall() {
  PortRoutineTable& r = PortRoutines();
  r.PortOpen = FossilOpen;
  r.PortOpenKeep = FossilOpenKeep;
  r.PortClose = FossilClose;
  r.PortSetLine = FossilSetLine;
  r.PortGetLine = FossilGetLine;
  r.PortSetModem = FossilSetModem;
  r.PortGetModem = FossilGetModem;
  r.PortGetChar = FossilGetChar;
  r.PortPeekChar = FossilPeekChar;
  r.PortPutChar = FossilPutChar;
  // Slot 11, PortStartTransmit, stays as it was: the driver sends by itself.
  r.PortCharReady = FossilCharReady;
  r.PortTransReady = FossilTransReady;
  r.PortSendBreak = NotSupported;
  // The driver owns the hardware, so activating, deactivating, saving and restoring have nothing
  // to do; the slots are still filled so that they can be called.
  r.PortActivate = [](const PortPtr&, bool) {};
  r.PortDeactivate = [](const PortPtr&, bool) {};
  r.PortSaveState = [](const PortPtr&, PortSaveRec&) {};
  r.PortRestoreState = [](const PortPtr&, const PortSaveRec&) {};
  r.PortReportError = PortLayerReportError;
  r.PortLineStatus = FossilLineStatus;
  r.PortModemStatus = FossilModemStatus;
  r.PortHWFlow = FossilHWFlow;
  r.PortHWFlowState = FossilHWFlowState;
  r.PortSWFlow = FossilSWFlow;
  r.PortSWFlowState = FossilSWFlowState;
  r.PortSWFlowChars = [](const PortPtr& port, uint8_t, uint8_t, bool) { NotSupported(port); };
  r.PortBufferStatus = FossilBufferStatus;
  r.PortFlushBuffers = FossilFlushBuffers;
  // There is no port to report the error on, so only PortResult is set.
  r.PortSetResources = [](uint8_t, uint16_t, uint8_t, uint8_t) { PortResult() = kResultNotSupported; };
}

void FossilStartup() {
  FossilState() = FossilDriverState{};
  FossilInstall();
}

}  // namespace comm
