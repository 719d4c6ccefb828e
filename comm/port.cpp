/*
 * Carries port calls to the installed driver through a table of routines, and keeps a second table
 * of registered ports so that program end can close what is left open. Start-up must come first:
 * it fills the routine slots with defaults, which a driver installed afterwards replaces. Outcomes
 * travel in PortResult(), which is one value for the whole layer and not one per port, so a caller
 * reads it before making another call. The waiting and draining operations further down combine
 * that result with a timer and the port's abort function.
 */
#include "comm/port.h"

#include "platform/cpu/interrupts.h"
#include "platform/tick_path.h"

namespace comm {

// constinit makes the compiler reject an initialiser that would need code at run time, so the
// state is ready before any dynamic constructor that might touch it.
[[TICK_DATA]] constinit PortLayerState portLayerState;

[[gnu::hot]] PortTableArray& PortTable() { return PortLayer().table; }

// Entries run from 1 to kPortTableSize inclusive. Null means either an index outside that range or
// an entry with no record.
[[gnu::hot]] PortRec* PortTableRecord(int index) {
  if (index < 1 || index > kPortTableSize) return nullptr;
  return PortLayer().records[index];
}

// PortLayerReportError compares a port's handler with this address and treats a match as having no
// handler.
void DefaultErrorProc(void*, uint16_t&) {}
bool DefaultAbortFunc() { return false; }

// Destroying a record takes it out of the table, so no entry is left pointing at freed memory.
PortRec::~PortRec() { PortTableRelease(*this); }

// Returns the lowest free entry in the range after clamping it to the table, or 0, which is never
// a valid entry. An entry counts as free when both its owner and its record are null. A first of
// -3 starts the search at 1, and a range that is empty after clamping gives 0.
int PortTableFreeEntry(int first, int last) {
  auto& s = PortLayer();
  if (first < 1) first = 1;
  if (last > kPortTableSize) last = kPortTableSize;
  for (int k = first; k <= last; ++k)
    if (s.table[k] == nullptr && s.records[k] == nullptr) return k;
  return 0;
}

// The table keeps the address of the caller's PortPtr as well as the record, because the exit
// procedure closes and resets the port through that variable. The variable must therefore stay at
// the same address until the entry is released.
void PortTableRegister(PortPtr& port, int index) {
  if (!port || index < 1 || index > kPortTableSize) return;
  auto& s = PortLayer();
  s.table[index] = &port;
  s.records[index] = port.get();
  port->TableIndex = uint8_t(index);
}

// The entry is cleared only if it still holds this very record. A record that was never
// registered, a second release, or an entry since given to another record leaves the table
// unchanged.
void PortTableRelease(PortRec& rec) {
  auto& s = PortLayer();
  int k = rec.TableIndex;
  if (k < 1 || k > kPortTableSize || s.records[k] != &rec) return;
  s.records[k] = nullptr;
  s.table[k] = nullptr;
}

// ---------------------------------------------------------------------------
// Default routines: until a driver is installed every slot answers "routine
// not provided" and leaves its out arguments alone.

namespace {

void NotProvided() { PortResult() = kResultNotProvided; }

}  // namespace

// Sets the result before calling the handler, so the handler can already read it, and a null port
// still gets its code recorded.
void PortLayerReportError(const PortPtr& port, uint16_t code) {
  PortResult() = code;
  if (!port) return;
  if (port->ErrorProc != nullptr && port->ErrorProc != DefaultErrorProc) {
    port->ErrorProc(port->UserData, code);
  }
  // Strips whatever the result is now, including a value the handler may have written. With
  // kResultReported at 10000, a reported 19940 becomes 9940.
  if (port->StripClass) PortResult() = PortResult() % kResultReported;
}

// Overwrites the driver slots, so it has to run before a driver installs its own routines.
void PortInstallDefaults() {
  PortRoutineTable& r = PortRoutines();
  r.PortOpen = [](PortPtr&, uint8_t, int32_t, uint8_t, uint8_t, uint8_t, uint16_t, uint16_t,
                  uint16_t) { NotProvided(); };
  r.PortOpenKeep = [](PortPtr&, uint8_t, uint16_t, uint16_t) { NotProvided(); };
  r.PortClose = [](PortPtr&) { NotProvided(); };
  r.PortSetLine = [](const PortPtr&, int32_t, uint8_t, uint8_t, uint8_t) { NotProvided(); };
  r.PortGetLine = [](const PortPtr&, int32_t&, uint8_t&, uint8_t&, uint8_t&, bool) {
    NotProvided();
  };
  r.PortSetModem = [](const PortPtr&, bool, bool) { NotProvided(); };
  r.PortGetModem = [](const PortPtr&, bool&, bool&) { NotProvided(); };
  r.PortGetChar = [](const PortPtr&, uint8_t&) { NotProvided(); };
  r.PortPeekChar = [](const PortPtr&, uint8_t&, uint16_t) { NotProvided(); };
  r.PortPutChar = [](const PortPtr&, uint8_t) { NotProvided(); };
  r.PortStartTransmit = [](const PortPtr&) { NotProvided(); };
  r.PortCharReady = [](const PortPtr&) {
    NotProvided();
    return false;
  };
  r.PortTransReady = [](const PortPtr&) {
    NotProvided();
    return false;
  };
  r.PortSendBreak = [](const PortPtr&) { NotProvided(); };
  r.PortActivate = [](const PortPtr&, bool) { NotProvided(); };
  r.PortDeactivate = [](const PortPtr&, bool) { NotProvided(); };
  r.PortSaveState = [](const PortPtr&, PortSaveRec&) { NotProvided(); };
  r.PortRestoreState = [](const PortPtr&, const PortSaveRec&) { NotProvided(); };
  // This slot gets a working routine, so errors can be reported before any driver is installed.
  r.PortReportError = PortLayerReportError;
  r.PortLineStatus = [](const PortPtr&) -> uint8_t {
    NotProvided();
    return 0;
  };
  r.PortModemStatus = [](const PortPtr&) -> uint8_t {
    NotProvided();
    return 0;
  };
  r.PortHWFlow = [](const PortPtr&, bool, uint16_t, uint16_t, uint8_t) { NotProvided(); };
  r.PortHWFlowState = [](const PortPtr&) -> uint8_t {
    NotProvided();
    return 0;
  };
  r.PortSWFlow = [](const PortPtr&, bool, uint16_t, uint16_t, uint8_t) { NotProvided(); };
  r.PortSWFlowState = [](const PortPtr&) -> uint8_t {
    NotProvided();
    return 0;
  };
  r.PortSWFlowChars = [](const PortPtr&, uint8_t, uint8_t, bool) { NotProvided(); };
  r.PortBufferStatus = [](const PortPtr&, uint16_t&, uint16_t&, uint16_t&, uint16_t&) {
    NotProvided();
  };
  r.PortFlushBuffers = [](const PortPtr&, bool, bool) { NotProvided(); };
  r.PortSetResources = [](uint8_t, uint16_t, uint8_t, uint8_t) { NotProvided(); };
}

// ---------------------------------------------------------------------------
// Start-up and program end.

void PortLayerExitProc() {
  auto& s = PortLayer();
  // The earlier exit procedure is put back before any port is closed, so it is in place whatever
  // the close routines do.
  platform::Runtime().exitProc = s.savedExitProc;
  s.savedExitProc = nullptr;
  // The door closes its own port first; whatever is still registered here
  // would otherwise leave a UART with its interrupt hooked.
  for (int k = 1; k <= kPortTableSize; ++k) {
    // Kept in a local because closing may release the entry and null the table slot; comparing the
    // two afterwards shows whether the port is still registered.
    PortPtr* owner = s.table[k];
    if (owner == nullptr) continue;
    if (*owner && (*owner)->CloseProc != nullptr) {
      (*owner)->CloseProc(*owner);
    }
    // A close that left the port registered (or a record without a close
    // routine) is freed here all the same.
    if (s.table[k] == owner) owner->reset();
    // Destroying a registered record has already cleared its entry. These two lines matter when
    // the owner was already empty, since the reset then destroys nothing.
    s.table[k] = nullptr;
    s.records[k] = nullptr;
  }
}

void PortLayerStartup() {
  auto& s = PortLayer();
  PortInstallDefaults();
  s.result = 0;
  // Entries are forgotten without closing their ports, so start-up belongs before the first open.
  s.table.fill(nullptr);
  s.records.fill(nullptr);
  auto& runtime = platform::Runtime();
  // Without this test a second start-up would save this procedure as its own predecessor, and the
  // exit procedure would then put itself back instead of the earlier one.
  if (runtime.exitProc != PortLayerExitProc) {
    s.savedExitProc = runtime.exitProc;
    runtime.exitProc = PortLayerExitProc;
  }
}

// ---------------------------------------------------------------------------
// Wrappers: every call goes through the table.

void PortOpen(PortPtr& port, uint8_t comName, int32_t baud, uint8_t parity, uint8_t dataBits,
              uint8_t stopBits, uint16_t inSize, uint16_t outSize, uint16_t options) {
  PortRoutines().PortOpen(port, comName, baud, parity, dataBits, stopBits, inSize, outSize,
                          options);
}
void PortOpenKeep(PortPtr& port, uint8_t comName, uint16_t inSize, uint16_t outSize) {
  PortRoutines().PortOpenKeep(port, comName, inSize, outSize);
}
void PortClose(PortPtr& port) { PortRoutines().PortClose(port); }
void PortSetLine(const PortPtr& port, int32_t baud, uint8_t parity, uint8_t dataBits,
                 uint8_t stopBits) {
  PortRoutines().PortSetLine(port, baud, parity, dataBits, stopBits);
}
void PortGetLine(const PortPtr& port, int32_t& baud, uint8_t& parity, uint8_t& dataBits,
                 uint8_t& stopBits, bool fromHardware) {
  PortRoutines().PortGetLine(port, baud, parity, dataBits, stopBits, fromHardware);
}
void PortSetModem(const PortPtr& port, bool dtr, bool rts) {
  PortRoutines().PortSetModem(port, dtr, rts);
}
void PortGetModem(const PortPtr& port, bool& dtr, bool& rts) {
  PortRoutines().PortGetModem(port, dtr, rts);
}
[[gnu::hot]] void PortGetChar(const PortPtr& port, uint8_t& ch) { PortRoutines().PortGetChar(port, ch); }
void PortPeekChar(const PortPtr& port, uint8_t& ch, uint16_t n) {
  PortRoutines().PortPeekChar(port, ch, n);
}
void PortStartTransmit(const PortPtr& port) { PortRoutines().PortStartTransmit(port); }
[[TICK_PATH]] bool PortCharReady(const PortPtr& port) { return PortRoutines().PortCharReady(port); }
void PortSendBreak(const PortPtr& port) { PortRoutines().PortSendBreak(port); }
void PortActivate(const PortPtr& port, bool setVector) {
  PortRoutines().PortActivate(port, setVector);
}
void PortDeactivate(const PortPtr& port, bool restoreVector) {
  PortRoutines().PortDeactivate(port, restoreVector);
}
void PortSaveState(const PortPtr& port, PortSaveRec& save) {
  PortRoutines().PortSaveState(port, save);
}
void PortRestoreState(const PortPtr& port, const PortSaveRec& save) {
  PortRoutines().PortRestoreState(port, save);
}
void PortReportError(const PortPtr& port, uint16_t code) {
  PortRoutines().PortReportError(port, code);
}
uint8_t PortLineStatus(const PortPtr& port) { return PortRoutines().PortLineStatus(port); }
// Answers from the record without calling the driver, so PortResult() is left alone; a null port
// gives 0.
uint8_t PortStoredModemStatus(const PortPtr& port) { return port ? port->ModemStat : 0; }
void PortHWFlow(const PortPtr& port, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                uint8_t options) {
  PortRoutines().PortHWFlow(port, enable, bufferFull, bufferResume, options);
}
uint8_t PortHWFlowState(const PortPtr& port) { return PortRoutines().PortHWFlowState(port); }
void PortSWFlow(const PortPtr& port, bool enable, uint16_t bufferFull, uint16_t bufferResume,
                uint8_t options) {
  PortRoutines().PortSWFlow(port, enable, bufferFull, bufferResume, options);
}
uint8_t PortSWFlowState(const PortPtr& port) { return PortRoutines().PortSWFlowState(port); }
void PortSWFlowChars(const PortPtr& port, uint8_t xonChar, uint8_t xoffChar, bool resume) {
  PortRoutines().PortSWFlowChars(port, xonChar, xoffChar, resume);
}
void PortBufferStatus(const PortPtr& port, uint16_t& inFree, uint16_t& outFree, uint16_t& inUsed,
                      uint16_t& outUsed) {
  PortRoutines().PortBufferStatus(port, inFree, outFree, inUsed, outUsed);
}
void PortFlushBuffers(const PortPtr& port, bool flushIn, bool flushOut) {
  PortRoutines().PortFlushBuffers(port, flushIn, flushOut);
}
void PortSetResources(uint8_t comName, uint16_t base, uint8_t irq, uint8_t vector) {
  PortRoutines().PortSetResources(comName, base, irq, vector);
}

// ---------------------------------------------------------------------------
// Operations built on the table.

void PortFlushIn(const PortPtr& port) { PortFlushBuffers(port, true, false); }
void PortFlushOut(const PortPtr& port) { PortFlushBuffers(port, false, true); }

uint16_t PortInCount(const PortPtr& port) {
  // The zeros matter when the slot still holds its default, which leaves the out arguments
  // untouched: the count is then 0, and only PortResult() tells this from an empty buffer.
  uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  PortBufferStatus(port, inFree, outFree, inUsed, outUsed);
  return inUsed;
}

// True means stop waiting, with the reason in PortResult(); it does not mean success. The timer is
// tested first, so a time-out wins when an abort is also pending. While the answer is false the
// result is not written, which lets a waiting loop watch it for other errors.
bool PortWaitDone(const PortPtr& port, const TickTimer& timer) {
  if (TimerExpired(timer)) {
    PortResult() = kResultTimeout;
    return true;
  }
  if (port && port->AbortFunc != nullptr && port->AbortFunc()) {
    PortResult() = kResultAborted;
    return true;
  }
  return false;
}

void PortDrainOut(const PortPtr& port, uint16_t ticks) {
  // The loop below runs only while the result is OK, so a value left by an earlier call would end
  // it at once. OutCount is tested before the timer, so an already empty buffer succeeds whatever
  // the time allowed.
  PortResult() = kResultOk;
  if (!port) return;
  TickTimer timer;
  TimerStartTicks(timer, ticks);
  // Each pass reads the tick counter, which is when the transmit interrupt
  // gets its chance to empty the ring.
  while (PortResult() == kResultOk && port->OutCount != 0 && !PortWaitDone(port, timer)) {
  }
  // The remainder removes a class that may already have been added, so the report below adds it
  // exactly once. Any other result is left as it stands.
  uint16_t base = PortResult() % kResultReported;
  if (base == kResultTimeout || base == kResultAborted) {
    PortReportError(port, base + kResultReported);
  }
}

void PortHWFlowOn(const PortPtr& port, uint16_t bufferFull, uint16_t bufferResume,
                  uint8_t options) {
  PortHWFlow(port, true, bufferFull, bufferResume, options);
}

// The driver routine sets both lines together, so RTS is taken from the stored ModemCtl and passed
// back as it was. Passing a fixed value instead would change RTS each time ModemHangup drops and
// raises DTR.
void PortSetDTR(const PortPtr& port, bool state) {
  bool rts = port && (port->ModemCtl & kModemCtlRts) != 0;
  PortSetModem(port, state, rts);
}

void PortSetRTS(const PortPtr& port, bool state) {
  bool dtr = port && (port->ModemCtl & kModemCtlDtr) != 0;
  PortSetModem(port, dtr, state);
}

bool PortTransmitterEmpty(const PortPtr& port) {
  uint8_t status = PortLineStatus(port);
  // The whole status byte is stored, not just the tested bit, so its other bits stay available in
  // the record.
  if (port) port->LineStat = status;
  return (status & kLineStatTransmitterEmpty) != 0;
}

void PortOptionsOn(const PortPtr& port, uint16_t bits) {
  if (port) port->Options |= uint16_t(bits & ~kOptInternal);
}

void PortOptionsOff(const PortPtr& port, uint16_t bits) {
  // Internal bits are removed before the inversion, so they stay set in the mask and survive the
  // AND. If kOptInternal were 0x80, bits of 0x81 would clear only 0x01.
  if (port) port->Options &= uint16_t(~(bits & ~kOptInternal));
}

// Every requested bit must be on, and internal bits can be asked about here too. Asking for 0
// gives true for an existing port and false for a null one.
bool PortOptionsAreOn(const PortPtr& port, uint16_t bits) {
  return port && (port->Options & bits) == bits;
}

}  // namespace comm
