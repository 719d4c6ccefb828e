// The port layer: the record of an open port, the table of replaceable
// routines through which a driver is chosen, the global result code, the
// table of open ports and the simple operations built on the routines.
//
// A driver (UART or FOSSIL) fills all slots of PortRoutines() before the door
// opens its port; every call goes through the table, so nothing above this
// layer knows which driver serves the port. Operations that can fail set
// PortResult() to 0 on entry and to a result code on failure; queries leave
// it alone. Codes of 10000 and more are the reported form of a condition
// (10000 + base code): callers compare PortResult() % 10000 where both forms
// can occur.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "comm/timer.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/runtime/runtime.h"

namespace comm {

struct PortRec;
// The open port is owned by its PortPtr; closing frees it and clears the
// pointer. PortTable keeps the address of the owning pointer, so an open
// PortPtr must stay where it was opened until it is closed (no moves).
using PortPtr = std::unique_ptr<PortRec>;

// Option bits (PortRec::Options).
constexpr uint16_t kOptTakeWhatArrived = 0x0001;  // string reads do not first check for a complete string
constexpr uint16_t kOptKeepDelimiter = 0x0002;    // string reads keep the delimiter that ended them
constexpr uint16_t kOptIgnoreCase = 0x0008;       // delimiters and awaited texts match without case
constexpr uint16_t kOptRestoreOnClose = 0x0010;   // UART close restores the saved registers and vector
constexpr uint16_t kOptDropOnClose = 0x0020;      // UART close writes 0 to MCR (DTR and RTS drop)
constexpr uint16_t kOptRaiseOnOpen = 0x0040;      // PortOpen raises DTR and RTS (else lowers both)
// Internal, never changed by PortOptionsOn/Off: UART: IRQ on the second
// interrupt controller; FOSSIL: local look-ahead buffer.
constexpr uint16_t kOptInternal = 0x1000;
constexpr uint16_t kOptFossilWaitPut = 0x2000;     // FOSSIL put char waits until the driver takes it
constexpr uint16_t kOptFossilTrueFree = 0x4000;    // FOSSIL buffer status gives the driver's free count
constexpr uint16_t kOptFossilOneIsEmpty = 0x8000;  // FOSSIL: one character in the driver counts as empty
constexpr uint16_t kDefaultUartOptions = 0x0077;
constexpr uint16_t kDefaultFossilOptions = 0xA077;

// Result codes (PortResult()).
constexpr uint16_t kResultOk = 0;
constexpr uint16_t kResultNoMemory = 8;          // open: record or buffer
constexpr uint16_t kResultNoEntry = 2900;        // no free PortTable entry or interrupt slot
constexpr uint16_t kResultOverrun = 2901;        // line errors seen in received data
constexpr uint16_t kResultParity = 2902;
constexpr uint16_t kResultFraming = 2903;
constexpr uint16_t kResultOverflow = 2921;       // received characters lost, buffer full
constexpr uint16_t kResultBufferEmpty = 2922;
constexpr uint16_t kResultTimeout = 2923;        // a wait ran out of time
constexpr uint16_t kResultAborted = 2926;        // a wait ended by the port's AbortFunc
constexpr uint16_t kResultNoFossil = 2950;
constexpr uint16_t kResultFossilLine = 8900;     // FOSSIL did not take the line settings
constexpr uint16_t kResultBufferSize = 8901;     // buffer size outside 10..65521
constexpr uint16_t kResultFossilRate = 8903;     // no FOSSIL code for the rate
constexpr uint16_t kResultFossilFlow = 8904;     // FOSSIL hardware flow without RTS and CTS
constexpr uint16_t kResultNotProvided = 8905;    // routine not provided by the installed driver
constexpr uint16_t kResultNoUart = 8906;
constexpr uint16_t kResultFossilParity = 8907;   // Mark or Space parity asked of a FOSSIL
constexpr uint16_t kResultReported = 10000;      // added to a base code when reported
constexpr uint16_t kResultTxFull = 12921;        // put char refused
constexpr uint16_t kResultNothingToTake = 12922;
constexpr uint16_t kResultTimedOut = 12923;
constexpr uint16_t kResultStringShort = 12924;   // a string read ran out after taking some
constexpr uint16_t kResultStringTooLong = 12925; // a string read reached 255 characters
constexpr uint16_t kResultAbortReported = 12926;
constexpr uint16_t kResultBadModemCode = 12931;
constexpr uint16_t kResultFlowThresholds = 18901;
constexpr uint16_t kResultRateRange = 18903;     // UART: rate outside 10..115200
constexpr uint16_t kResultBadArgument = 18904;
constexpr uint16_t kResultNoOwnBuffer = 18910;   // delimiter scan on a port without its own buffer
constexpr uint16_t kResultNotSupported = 18911;  // not supported by the FOSSIL driver

// Parity values.
constexpr uint8_t kParityNone = 0, kParityOdd = 1, kParityEven = 2, kParityMark = 3, kParitySpace = 4;

// Flow-control state answers of PortHWFlowState / PortSWFlowState.
constexpr uint8_t kFlowOff = 0, kFlowOn = 1, kFlowHeldByRemote = 2, kFlowRemoteAsked = 3,
                  kFlowBoth = 4;

// PortHWFlow options.
constexpr uint8_t kHWFlowDtr = 1, kHWFlowRts = 2, kHWFlowDsr = 4, kHWFlowCts = 8,
                  kHWFlowDtrLow = 16, kHWFlowRtsLow = 32, kHWFlowDsrOff = 64, kHWFlowCtsOff = 128;
// PortSWFlow options (and PortRec::SWFlowOptions).
constexpr uint8_t kSWFlowReceive = 1, kSWFlowTransmit = 2;

// TxHeld values.
constexpr uint8_t kTxNotHeld = 0, kTxHeldByHardware = 1, kTxHeldByXoff = 2;

// ModemCtl bits.
constexpr uint8_t kModemCtlDtr = 0x01, kModemCtlRts = 0x02, kModemCtlOut2 = 0x08;
// ModemStat bits.
constexpr uint8_t kModemStatDeltaCts = 0x01, kModemStatDeltaDsr = 0x02, kModemStatDeltaDcd = 0x08,
                  kModemStatCts = 0x10, kModemStatDsr = 0x20, kModemStatDcd = 0x80;
// LineStat bits.
constexpr uint8_t kLineStatDataReady = 0x01, kLineStatOverrun = 0x02, kLineStatParity = 0x04,
                  kLineStatFraming = 0x08, kLineStatBreak = 0x10, kLineStatThrEmpty = 0x20,
                  kLineStatTransmitterEmpty = 0x40;

// UART register values and the IRQ's vector from before an open (or for a
// DOS shell), in the order the driver saves them.
struct PortSaveRec {
  uint8_t Ier = 0;
  uint8_t Mcr = 0;
  uint8_t Lcr = 0;
  uint8_t DivisorLow = 0;
  uint8_t DivisorHigh = 0;
  uint8_t Iir = 0;  // the FIFO state, read on a 16550A only
  platform::FarPtr Vector;
};

using CloseProcedure = void (*)(PortPtr& port);
using ErrorProcedure = void (*)(void* userData, uint16_t& code);
using AbortFunction = bool (*)();

// The defaults every driver puts into a new record: report nothing, never abort.
void DefaultErrorProc(void* userData, uint16_t& code);
bool DefaultAbortFunc();

// One open port. Counts and ring pointers on the receive side, ModemStat,
// LineStat, TxIdle, TxHeld and the flow flags are also changed by the UART's
// interrupt handler: code outside it masks interrupts to change them.
struct PortRec {
  uint16_t BaseAddr = 0;
  uint16_t Options = 0;
  uint16_t InSize = 0;
  uint16_t InCount = 0;
  uint16_t OutSize = 0;
  uint16_t OutCount = 0;
  uint16_t Overflows = 0;
  uint16_t SWFlowFull = 0;
  uint16_t SWFlowResume = 0;
  uint16_t HWFlowFull = 0;
  uint16_t HWFlowResume = 0;
  int32_t Baud = 0;
  uint8_t* InStart = nullptr;  // receive ring: InHead is where the handler stores,
  uint8_t* InHead = nullptr;   // InTail the next character to take
  uint8_t* InTail = nullptr;
  uint8_t* InEnd = nullptr;
  uint8_t* OutStart = nullptr;  // transmit ring: OutHead is where put char stores,
  uint8_t* OutHead = nullptr;   // OutTail the next character to send
  uint8_t* OutTail = nullptr;
  uint8_t* OutEnd = nullptr;
  uint8_t ComName = 0;  // 0 = COM1 .. 7 = COM8
  uint8_t Vector = 0;
  uint8_t Irq = 0;
  uint8_t IntEnable = 0;
  uint8_t TableIndex = 0;  // 1..36
  uint8_t IsrSlot = 0;     // 1..8
  uint8_t ModemStat = 0;
  uint8_t ModemCtl = 0;
  uint8_t LineStat = 0;
  uint8_t LineCtl = 0;
  uint8_t SWFlowOptions = 0;
  bool TxStoppedByXoff = false;
  bool XoffSent = false;
  uint8_t XonChar = 17;
  uint8_t XoffChar = 19;
  bool BreakReceived = false;
  bool TxIdle = true;
  bool TxBuffered = false;
  bool TxIntOn = false;
  bool DriverBuffered = false;
  bool Is8250B = false;
  uint8_t Parity = kParityNone;
  uint8_t DataBits = 8;
  uint8_t StopBits = 1;
  uint8_t LastReceived = 0;  // scratch: the last character the interrupt handler read
  uint8_t TxHeld = kTxNotHeld;
  uint8_t HWExpect = 0;
  uint8_t HWWatch = 0;
  uint8_t HWReadyLevel = 0;
  uint8_t HWLines = 0;
  bool RxBlocked = false;
  bool StripClass = false;
  CloseProcedure CloseProc = nullptr;
  ErrorProcedure ErrorProc = DefaultErrorProc;
  void* UserData = nullptr;
  AbortFunction AbortFunc = DefaultAbortFunc;
  PortSaveRec Saved;

  // Storage of the two rings (the pointers above point into it); allocated by
  // the driver's open, freed with the record.
  std::unique_ptr<uint8_t[]> InBuffer;
  std::unique_ptr<uint8_t[]> OutBuffer;

  PortRec() = default;
  PortRec(const PortRec&) = delete;
  PortRec& operator=(const PortRec&) = delete;
  // A record freed while still registered leaves the table, so no interrupt
  // or exit procedure reaches freed memory.
  ~PortRec();
};

// The 29 routine slots, in slot order. Open and close change the caller's
// pointer and take PortPtr&; every other routine changes at most the record
// the pointer owns, so it takes const PortPtr&.
struct PortRoutineTable {
  /* 1 */ void (*PortOpen)(PortPtr& port, uint8_t comName, int32_t baud, uint8_t parity,
                           uint8_t dataBits, uint8_t stopBits, uint16_t inSize, uint16_t outSize,
                           uint16_t options);
  /* 2 */ void (*PortOpenKeep)(PortPtr& port, uint8_t comName, uint16_t inSize, uint16_t outSize);
  /* 3 */ void (*PortClose)(PortPtr& port);
  /* 4 */ void (*PortSetLine)(const PortPtr& port, int32_t baud, uint8_t parity, uint8_t dataBits,
                              uint8_t stopBits);
  /* 5 */ void (*PortGetLine)(const PortPtr& port, int32_t& baud, uint8_t& parity,
                              uint8_t& dataBits, uint8_t& stopBits, bool fromHardware);
  /* 6 */ void (*PortSetModem)(const PortPtr& port, bool dtr, bool rts);
  /* 7 */ void (*PortGetModem)(const PortPtr& port, bool& dtr, bool& rts);
  /* 8 */ void (*PortGetChar)(const PortPtr& port, uint8_t& ch);
  /* 9 */ void (*PortPeekChar)(const PortPtr& port, uint8_t& ch, uint16_t n);
  /* 10 */ void (*PortPutChar)(const PortPtr& port, uint8_t ch);
  /* 11 */ void (*PortStartTransmit)(const PortPtr& port);
  /* 12 */ bool (*PortCharReady)(const PortPtr& port);
  /* 13 */ bool (*PortTransReady)(const PortPtr& port);
  /* 14 */ void (*PortSendBreak)(const PortPtr& port);
  /* 15 */ void (*PortActivate)(const PortPtr& port, bool setVector);
  /* 16 */ void (*PortDeactivate)(const PortPtr& port, bool restoreVector);
  /* 17 */ void (*PortSaveState)(const PortPtr& port, PortSaveRec& save);
  /* 18 */ void (*PortRestoreState)(const PortPtr& port, const PortSaveRec& save);
  /* 19 */ void (*PortReportError)(const PortPtr& port, uint16_t code);
  /* 20 */ uint8_t (*PortLineStatus)(const PortPtr& port);
  /* 21 */ uint8_t (*PortModemStatus)(const PortPtr& port);
  /* 22 */ void (*PortHWFlow)(const PortPtr& port, bool enable, uint16_t bufferFull,
                             uint16_t bufferResume, uint8_t options);
  /* 23 */ uint8_t (*PortHWFlowState)(const PortPtr& port);
  /* 24 */ void (*PortSWFlow)(const PortPtr& port, bool enable, uint16_t bufferFull,
                             uint16_t bufferResume, uint8_t options);
  /* 25 */ uint8_t (*PortSWFlowState)(const PortPtr& port);
  /* 26 */ void (*PortSWFlowChars)(const PortPtr& port, uint8_t xonChar, uint8_t xoffChar,
                                  bool resume);
  /* 27 */ void (*PortBufferStatus)(const PortPtr& port, uint16_t& inFree, uint16_t& outFree,
                                   uint16_t& inUsed, uint16_t& outUsed);
  /* 28 */ void (*PortFlushBuffers)(const PortPtr& port, bool flushIn, bool flushOut);
  /* 29 */ void (*PortSetResources)(uint8_t comName, uint16_t base, uint8_t irq, uint8_t vector);
};
constexpr int kPortRoutineSlots = 29;

constexpr int kPortTableSize = 36;  // entries 1..36; UART ports 1..8, FOSSIL ports 9 on
constexpr int kFirstFossilEntry = 9;
// Entry k holds the address of the PortPtr that owns port k, or null.
using PortTableArray = std::array<PortPtr*, kPortTableSize + 1>;  // [0] unused

// The layer's global state, one struct so a test can start clean.
struct PortLayerState {
  PortRoutineTable routines{};
  uint16_t result = 0;
  PortTableArray table{};
  std::array<PortRec*, kPortTableSize + 1> records{};  // entry k's record, for interrupt dispatch
  platform::ExitProcedure savedExitProc = nullptr;
};
// Plain data that no destructor touches: a port record freed while the
// program's globals are destroyed still looks itself up in the table. The
// accessors are inline, since the door passes through the table several
// times for every character it sends.
static_assert(std::is_trivially_destructible_v<PortLayerState>);
extern constinit PortLayerState portLayerState;
inline PortLayerState& PortLayer() { return portLayerState; }

inline PortRoutineTable& PortRoutines() { return PortLayer().routines; }
inline uint16_t& PortResult() { return PortLayer().result; }
PortTableArray& PortTable();
// The record registered in entry `index` (1..36), or null.
PortRec* PortTableRecord(int index);

// Fills every slot with the "not provided" routine (slot 19 with the layer's
// own report), so a call before a driver is installed sets 8905.
void PortInstallDefaults();
// The layer's own report (slot 19 until a driver replaces it): PortResult :=
// code, the port's ErrorProc sees it, StripClass cuts the class.
void PortLayerReportError(const PortPtr& port, uint16_t code);
// Start-up: default routines, table cleared, exit procedure chained. Runs
// before the drivers' start-ups, which then fill the table with their own
// routines; its exit procedure so runs after theirs and the door's.
void PortLayerStartup();
// The exit procedure: closes every port still registered.
void PortLayerExitProc();

// Thin wrappers with the slot names: each calls through the table.
void PortOpen(PortPtr& port, uint8_t comName, int32_t baud, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options);
void PortOpenKeep(PortPtr& port, uint8_t comName, uint16_t inSize, uint16_t outSize);
void PortClose(PortPtr& port);
void PortSetLine(const PortPtr& port, int32_t baud, uint8_t parity, uint8_t dataBits,
                 uint8_t stopBits);
void PortGetLine(const PortPtr& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware);
void PortSetModem(const PortPtr& port, bool dtr, bool rts);
void PortGetModem(const PortPtr& port, bool& dtr, bool& rts);
void PortGetChar(const PortPtr& port, uint8_t& ch);
void PortPeekChar(const PortPtr& port, uint8_t& ch, uint16_t n);
inline void PortPutChar(const PortPtr& port, uint8_t ch) { PortRoutines().PortPutChar(port, ch); }
void PortStartTransmit(const PortPtr& port);
bool PortCharReady(const PortPtr& port);
inline bool PortTransReady(const PortPtr& port) { return PortRoutines().PortTransReady(port); }
void PortSendBreak(const PortPtr& port);
void PortActivate(const PortPtr& port, bool setVector);
void PortDeactivate(const PortPtr& port, bool restoreVector);
void PortSaveState(const PortPtr& port, PortSaveRec& save);
void PortRestoreState(const PortPtr& port, const PortSaveRec& save);
void PortReportError(const PortPtr& port, uint16_t code);
uint8_t PortLineStatus(const PortPtr& port);
inline uint8_t PortModemStatus(const PortPtr& port) { return PortRoutines().PortModemStatus(port); }
void PortHWFlow(const PortPtr& port, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                uint8_t options);
uint8_t PortHWFlowState(const PortPtr& port);
void PortSWFlow(const PortPtr& port, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                uint8_t options);
uint8_t PortSWFlowState(const PortPtr& port);
void PortSWFlowChars(const PortPtr& port, uint8_t xonChar, uint8_t xoffChar, bool resume);
void PortBufferStatus(const PortPtr& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed);
void PortFlushBuffers(const PortPtr& port, bool flushIn, bool flushOut);
void PortSetResources(uint8_t comName, uint16_t base, uint8_t irq, uint8_t vector);

// Operations built on the table.
void PortFlushIn(const PortPtr& port);
void PortFlushOut(const PortPtr& port);
uint16_t PortInCount(const PortPtr& port);
// The test every wait runs on each pass: 2923 when the timer ran out, 2926
// when the port's AbortFunc gives up (base codes; the waits report them).
bool PortWaitDone(const PortPtr& port, const TickTimer& timer);
void PortDrainOut(const PortPtr& port, uint16_t ticks);
void PortHWFlowOn(const PortPtr& port, uint16_t bufferFull, uint16_t bufferResume, uint8_t options);
void PortSetDTR(const PortPtr& port, bool state);
void PortSetRTS(const PortPtr& port, bool state);
// The modem status routine of a driver whose interrupt handler keeps
// ModemStat up to date (the UART's): the stored value, 0 for no port. The
// carrier test, run for every character written, knows it: ModemStat taking
// its own value again needs no call.
[[gnu::hot]] uint8_t PortStoredModemStatus(const PortPtr& port);
inline uint8_t PortModemStatusMasked(const PortPtr& port, uint8_t mask) {
  if (!port) return PortModemStatus(port);
  uint8_t status;
  {
    platform::InterruptMask masked;
    if (PortRoutines().PortModemStatus != PortStoredModemStatus) [[unlikely]]
      port->ModemStat = PortModemStatus(port);
    status = port->ModemStat;
  }
  // The handler keeps the change bits until someone reads them: the mask
  // says which of them this reader has now seen (the carrier test, for every
  // character written, clears none).
  if (mask == 0xFF) return status;
  platform::InterruptMask masked;
  port->ModemStat &= mask;
  return status;
}
inline bool PortCarrier(const PortPtr& port) { return (PortModemStatusMasked(port, 0xFF) & kModemStatDcd) != 0; }
bool PortTransmitterEmpty(const PortPtr& port);
void PortOptionsOn(const PortPtr& port, uint16_t bits);
void PortOptionsOff(const PortPtr& port, uint16_t bits);
bool PortOptionsAreOn(const PortPtr& port, uint16_t bits);

// The lowest free entry of first..last, or 0 when none is free.
int PortTableFreeEntry(int first, int last);
// Registers `port` (already holding its record) in entry `index` and sets the
// record's TableIndex. `port` must be the caller's own pointer, the one that
// keeps owning the record. Drivers register and release only through these two.
void PortTableRegister(PortPtr& port, int index);
// Clears the record's entry (when it is registered there). For the drivers' close.
void PortTableRelease(PortRec& rec);

}  // namespace comm
