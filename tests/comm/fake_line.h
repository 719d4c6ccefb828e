// A small driver for the port layer's tests: a serial line whose received
// bytes wait in a queue, whose sent bytes are kept, and a tick counter that
// moves one tick on each pump of the platform, so waits end quickly and
// exactly in ticks. Bytes can be scheduled to arrive at a given tick, and a
// reply can be queued that "the modem" sends when it receives a CR.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/timer.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/runtime/runtime.h"

namespace comm_test {

struct ModemLineEvent {
  int32_t tick;
  bool dtr;
  bool rts;
};

// The whole state of the one line the fake driver serves. Tests fill it through Line() and the
// routines in namespace fake read it, so only one open port at a time is tied to it.
struct FakeLine {
  std::deque<uint8_t> rx;                                 // waiting in the port
  // Entries need no order, since Tick looks at each of them. An entry is due once its tick is at
  // or below the count, so one meant for tick 5 after midnight, queued late in the day, arrives on
  // the very next moving pump.
  std::vector<std::pair<int32_t, std::string>> arrivals;  // bytes that arrive at a tick
  std::deque<std::string> repliesOnCr;                    // one reply per CR sent
  std::string sent;
  std::vector<ModemLineEvent> modemEvents;
  uint8_t modemStatus = 0xB0;  // DCD, DSR, CTS on
  uint8_t lineStatus = 0x60;   // transmitter empty
  bool queueOutput = false;    // put char counts OutCount up; one character leaves a tick
  bool ticking = true;         // the tick count moves on each pump
  bool driverBuffered = true;
  // Not owned: the port opened last, or null. While it is null, received bytes still queue up but
  // no InCount is kept.
  comm::PortRec* rec = nullptr;
  int source = 0;
};

inline FakeLine& Line() {
  static FakeLine line;
  return line;
}

// The count is stored low byte first. The top byte is widened to unsigned before its shift, so a
// set high bit does not overflow a signed int.
inline int32_t RawTicks() {
  uint8_t* p = platform::MemoryAt(platform::FarPtr{platform::kBiosDataSeg, platform::bda::kTickCount});
  return int32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
}

inline void SetRawTicks(int32_t ticks) {
  uint8_t* p = platform::MemoryAt(platform::FarPtr{platform::kBiosDataSeg, platform::bda::kTickCount});
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(ticks) >> (8 * i));
}

// InCount mirrors the length of rx, so code that changes rx must call this afterwards. A test that
// pushes to rx directly leaves the port's count behind; Arrive does both.
inline void SyncCounts() {
  if (Line().rec != nullptr) Line().rec->InCount = uint16_t(Line().rx.size());
}

inline void Arrive(std::string_view bytes) {
  for (char c : bytes) Line().rx.push_back(uint8_t(c));
  SyncCounts();
}

// One pump of the platform. The count moves first, wrapping to 0 at TicksPerDay, so arrivals are
// compared with the new tick. With ticking off nothing moves at all: no arrivals, and no output
// drains.
inline void Tick() {
  FakeLine& l = Line();
  if (!l.ticking) return;
  int32_t now = RawTicks() + 1;
  if (now >= comm::TicksPerDay) now = 0;
  SetRawTicks(now);
  for (auto it = l.arrivals.begin(); it != l.arrivals.end();) {
    if (it->first <= now) {
      Arrive(it->second);
      it = l.arrivals.erase(it);
    } else {
      ++it;
    }
  }
  if (l.rec != nullptr && l.rec->OutCount > 0) --l.rec->OutCount;
}

namespace fake {

inline void Close(comm::PortPtr& port) {
  comm::PortResult() = comm::kResultOk;
  if (!port) return;
  // Closing a port that was opened earlier must not cut the line off from the one opened after it.
  if (Line().rec == port.get()) Line().rec = nullptr;
  // The table entry is released while the record still exists, as the call needs the record.
  comm::PortTableRelease(*port);
  port.reset();
}

inline void OpenKeep(comm::PortPtr& port, uint8_t comName, uint16_t inSize, uint16_t outSize) {
  comm::PortResult() = comm::kResultOk;
  port.reset();
  int entry = comm::PortTableFreeEntry(1, 8);
  // Entry 0 means that none of 1 to 8 is free; the caller's port is then already null.
  if (entry == 0) {
    comm::PortResult() = comm::kResultNoEntry;
    return;
  }
  port = std::make_unique<comm::PortRec>();
  port->ComName = comName;
  port->InSize = inSize;
  port->OutSize = outSize;
  port->Options = comm::kDefaultUartOptions;
  // Copied at open, so a test must set it on the line before opening the port.
  port->DriverBuffered = Line().driverBuffered;
  port->TxBuffered = true;
  port->ModemCtl = comm::kModemCtlDtr | comm::kModemCtlRts | comm::kModemCtlOut2;
  port->CloseProc = Close;
  // The table keeps a pointer to the caller's PortPtr itself, which StopFakeLine follows. That
  // variable must therefore stay in place until the port is closed or the line stopped.
  comm::PortTableRegister(port, entry);
  Line().rec = port.get();
  SyncCounts();
}

inline void GetChar(const comm::PortPtr& port, uint8_t& ch) {
  comm::PortResult() = comm::kResultOk;
  if (Line().rx.empty()) {
    ch = 255;
    comm::PortReportError(port, comm::kResultNothingToTake);
    // Assigned after the report, so that the caller finds this code whatever the report left in
    // PortResult.
    comm::PortResult() = comm::kResultBufferEmpty;
    return;
  }
  ch = Line().rx.front();
  Line().rx.pop_front();
  SyncCounts();
}

inline void PeekChar(const comm::PortPtr& port, uint8_t& ch, uint16_t n) {
  // n counts from 1, the next character to be read; 0 or a position past the queue's end is
  // refused.
  if (n == 0 || Line().rx.size() < n) {
    ch = 255;
    comm::PortReportError(port, comm::kResultNothingToTake);
    comm::PortResult() = comm::kResultBufferEmpty;
    return;
  }
  ch = Line().rx[n - 1];
}

inline void PutChar(const comm::PortPtr& port, uint8_t ch) {
  comm::PortResult() = comm::kResultOk;
  Line().sent.push_back(char(ch));
  if (Line().queueOutput) ++port->OutCount;
  // The reply is in the queue before this call returns, with no tick in between. Each CR uses up
  // one reply, the oldest first.
  if (ch == '\r' && !Line().repliesOnCr.empty()) {
    Arrive(Line().repliesOnCr.front());
    Line().repliesOnCr.pop_front();
  }
}

inline void SetModem(const comm::PortPtr& port, bool dtr, bool rts) {
  comm::PortResult() = comm::kResultOk;
  // OUT2 stays on whatever DTR and RTS become.
  port->ModemCtl = uint8_t(comm::kModemCtlOut2 | (dtr ? comm::kModemCtlDtr : 0) |
                           (rts ? comm::kModemCtlRts : 0));
  Line().modemEvents.push_back({RawTicks(), dtr, rts});
}

inline void BufferStatus(const comm::PortPtr& port, uint16_t& inFree, uint16_t& outFree,
                         uint16_t& inUsed, uint16_t& outUsed) {
  inUsed = uint16_t(Line().rx.size());
  inFree = uint16_t(port->InSize - inUsed);
  outUsed = port->OutCount;
  outFree = uint16_t(port->OutSize - outUsed);
}

inline void FlushBuffers(const comm::PortPtr& port, bool flushIn, bool flushOut) {
  if (flushIn) Line().rx.clear();
  if (flushOut) port->OutCount = 0;
  SyncCounts();
}

}  // namespace fake

// A clean platform and port layer with the fake driver installed.
inline void StartFakeLine(bool driverBuffered = true) {
  // Everything is reset before the line and the port layer are set up anew. The fake routines go
  // in after PortLayerStartup so that they are the ones left in the table, and the tick source
  // comes last.
  platform::ResetHostSources();
  platform::ResetInterrupts();
  platform::ResetMemory();
  platform::ResetRuntime();
  Line() = FakeLine{};
  Line().driverBuffered = driverBuffered;
  comm::PortLayerStartup();
  comm::PortRoutineTable& r = comm::PortRoutines();
  r.PortOpenKeep = fake::OpenKeep;
  r.PortClose = fake::Close;
  r.PortGetChar = fake::GetChar;
  r.PortPeekChar = fake::PeekChar;
  r.PortPutChar = fake::PutChar;
  r.PortCharReady = [](const comm::PortPtr&) { return !Line().rx.empty(); };
  r.PortTransReady = [](const comm::PortPtr& p) { return p->OutCount < p->OutSize; };
  r.PortSetModem = fake::SetModem;
  r.PortModemStatus = [](const comm::PortPtr& p) -> uint8_t {
    // The line supplies the levels; the mask takes the change bits of CTS, DSR and DCD from the
    // port's record.
    return uint8_t(Line().modemStatus | (p->ModemStat & 0x0B));
  };
  r.PortLineStatus = [](const comm::PortPtr& p) -> uint8_t {
    p->LineStat = Line().lineStatus;
    return p->LineStat;
  };
  r.PortBufferStatus = fake::BufferStatus;
  r.PortFlushBuffers = fake::FlushBuffers;
  r.PortHWFlow = [](const comm::PortPtr& p, bool enable, uint16_t full, uint16_t resume,
                    uint8_t options) {
    comm::PortResult() = comm::kResultOk;
    p->HWLines = enable ? options & 3 : 0;
    // Bits 4 and 8 select DSR (0x20) and CTS (0x10) as laid out in modemStatus. Options 10 is 2 +
    // 8: HWLines 2, HWWatch 0x10.
    p->HWWatch = enable ? uint8_t((options & 4 ? 0x20 : 0) | (options & 8 ? 0x10 : 0)) : 0;
    p->HWFlowFull = full;
    p->HWFlowResume = resume;
  };
  Line().source = platform::AddHostSource(platform::HostSource{[] { Tick(); }, nullptr});
}

inline void StopFakeLine() {
  platform::ResetHostSources();
  for (int k = 1; k <= comm::kPortTableSize; ++k) {
    // Ports a test left open are freed through their owners' pointers, before the line that refers
    // to them is replaced.
    comm::PortPtr* owner = comm::PortTable()[k];
    if (owner != nullptr) owner->reset();
  }
  platform::ResetRuntime();
  Line() = FakeLine{};
}

}  // namespace comm_test
