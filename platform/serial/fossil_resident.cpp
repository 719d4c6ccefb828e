#include "platform/serial/fossil_resident.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/ring_buffer.h"
#include "platform/tick_path.h"

namespace platform::fossil {
namespace {

constexpr char kIdent[] = "MEMBRIX virtual FOSSIL";
constexpr uint16_t kInfoSize = 19;  // the revision 5 driver information structure
constexpr uint8_t kDefaultSetting = 0xE3;  // 9600 bps, no parity, 1 stop bit, 8 data bits

// Receive-side XON/XOFF: ask the far end to pause at three quarters full and
// to go on below one quarter.
constexpr size_t kXoffLevel = kInputBytes * 3 / 4;
constexpr size_t kXonLevel = kInputBytes / 4;

struct Port {
  HostLine* line = nullptr;
  TakeEarlier takeEarlier;
  bool initialised = false;
  RingBuffer<uint8_t> in{kInputBytes};
  std::vector<uint8_t> out;  // what the line has not taken yet
  size_t outHead = 0;
  uint8_t setting = kDefaultSetting;
  uint8_t flow = 0;
  bool txStoppedByXoff = false;
  bool xoffSent = false;
  bool overrun = false;
  bool receivedSinceWait = false;  // bytes came in since the last time-slice release

  size_t OutCount() const { return out.size() - outHead; }
  bool OutFull() const { return OutCount() >= kOutputBytes; }
  bool Connected() const { return line && line->Carrier(); }
};

struct FossilState {
  std::array<Port, kPortCount> ports;
  int hostSourceId = 0;
};

FossilState& State() {
  static FossilState state;
  return state;
}

// Ports the program has initialised: with none (a door on the UART, or a
// local one) the pump and the release pass by without a look at the eight,
// or at the table that holds them.
[[TICK_DATA]] int initialisedCount = 0;

Port* PortFor(uint16_t dx) {
  if (dx >= kPortCount) return nullptr;
  Port& p = State().ports[dx];
  return p.line ? &p : nullptr;
}

bool SendingHeld(const Port& p) {
  if ((p.flow & kFlowXonXoffTransmit) && p.txStoppedByXoff) return true;
  if ((p.flow & kFlowCtsRts) && !p.line->Lines().cts) return true;
  return false;
}

void FlushOut(Port& p) {
  if (p.OutCount() == 0 || SendingHeld(p)) return;
  p.outHead += p.line->Transmit(p.out.data() + p.outHead, p.OutCount());
  if (p.outHead == p.out.size()) {
    p.out.clear();
    p.outHead = 0;
  } else if (p.outHead >= kOutputBytes / 2) {
    p.out.erase(p.out.begin(), p.out.begin() + ptrdiff_t(p.outHead));
    p.outHead = 0;
  }
}

// Flow-control characters bypass the output buffer, as a FOSSIL sends them.
void SendNow(Port& p, uint8_t ch) {
  if (p.line->Transmit(&ch, 1) == 0) p.out.insert(p.out.begin() + ptrdiff_t(p.outHead), ch);
}

void CheckReceiveFlow(Port& p) {
  if (!(p.flow & kFlowXonXoffReceive)) return;
  if (!p.xoffSent && p.in.Size() >= kXoffLevel) {
    p.xoffSent = true;
    SendNow(p, kXoff);
  } else if (p.xoffSent && p.in.Size() < kXonLevel) {
    p.xoffSent = false;
    SendNow(p, kXon);
  }
}

void Store(Port& p, uint8_t ch) {
  if (p.flow & kFlowXonXoffTransmit) {
    if (ch == kXoff) {
      p.txStoppedByXoff = true;
      return;
    }
    if (ch == kXon) {
      p.txStoppedByXoff = false;
      return;
    }
  }
  if (!p.in.Push(ch)) p.overrun = true;  // cannot happen: only as much is read as fits
}

void PumpPort(Port& p) {
  p.line->Refresh();
  p.line->Flush();
  FlushOut(p);
  size_t room = p.in.Room();
  while (room > 0) {
    uint8_t buffer[512];
    size_t got = p.line->Receive(buffer, std::min(room, sizeof buffer));
    if (got == 0) break;
    for (size_t i = 0; i < got; ++i) Store(p, buffer[i]);
    p.receivedSinceWait = true;
    room = p.in.Room();
  }
  CheckReceiveFlow(p);
}

[[gnu::hot, gnu::noinline]] void WaitFdsOfPorts(std::vector<pollfd>& fds) {
  for (Port& p : State().ports) {
    if (!p.line || !p.initialised) continue;
    // What the door wrote leaves before the release sleeps.
    FlushOut(p);
    int fd = p.line->PollFd();
    if (fd < 0) continue;
    short events = p.line->WantedEvents();
    if (p.line->Carrier() && p.in.Room() > 0) events |= POLLIN;
    if (p.OutCount() > 0 && !SendingHeld(p)) events |= POLLOUT;
    // The release that follows a caller's key must not sleep before its echo
    // (see the UART).
    if (p.receivedSinceWait) {
      p.receivedSinceWait = false;
      KeepAwake();
    }
    if (events) fds.push_back(pollfd{fd, events, 0});
  }
}

// With no port initialised (a door on the UART) a tick looks at the count
// alone; the ports' own work lies out of a tick's code.
[[TICK_PATH]] void WaitFds(std::vector<pollfd>& fds) {
  if (initialisedCount > 0) WaitFdsOfPorts(fds);
}

uint16_t Status(Port& p) {
  ModemLines lines = p.line->Lines();
  uint8_t modem = uint8_t(kModemAlwaysSet | (lines.cts ? kModemCts : 0) | (lines.dsr ? kModemDsr : 0) |
                          (lines.ri ? kModemRi : 0) | (lines.carrier ? kModemDcd : 0));
  uint8_t status = 0;
  if (!p.in.Empty()) status |= kStatusDataReady;
  if (p.overrun) status |= kStatusOverrun;
  p.overrun = false;
  if (!p.OutFull()) status |= kStatusRoomOut;
  if (p.OutCount() == 0) status |= kStatusOutEmpty;
  return uint16_t(status << 8 | modem);
}

// The time-slice release while a waiting function waits: the pump runs
// after it, so the port's buffers move.
void WaitABit() { WaitForHost(kTimeSliceMs); }

bool Queue(Port& p, uint8_t ch) {
  if (p.OutFull()) FlushOut(p);
  if (p.OutFull()) return false;
  p.out.push_back(ch);
  if (p.OutFull()) FlushOut(p);  // a full buffer goes out at once; smaller ones with the pump
  return true;
}

uint8_t Take(Port& p) {
  uint8_t ch = p.in.Pop();
  CheckReceiveFlow(p);
  return ch;
}

LineSettings SettingsFrom(uint8_t setting) {
  static constexpr uint32_t kRates[8] = {19200, 38400, 300, 600, 1200, 2400, 4800, 9600};
  static constexpr char kParity[4] = {'N', 'O', 'N', 'E'};
  LineSettings s;
  s.bitsPerSecond = kRates[setting >> 5];
  s.parity = kParity[(setting >> 3) & 3];
  s.stopBits = (setting & 0x04) ? 2 : 1;
  s.dataBits = uint8_t((setting & 0x03) + 5);
  return s;
}

void Initialise(Port& p) {
  if (!p.initialised) {
    p.initialised = true;
    ++initialisedCount;
    p.line->SetReader(LineReader::kFossil);
    if (p.takeEarlier) {
      uint8_t buffer[64];
      size_t got;
      while (p.in.Room() > 0 && (got = p.takeEarlier(buffer, std::min(p.in.Room(), sizeof buffer))) > 0)
        for (size_t i = 0; i < got; ++i) p.in.Push(buffer[i]);
    }
  }
  p.line->SetDtr(true);  // the driver comes up with DTR raised
}

void Deinitialise(Port& p) {
  if (!p.initialised) return;
  p.initialised = false;
  --initialisedCount;
  p.line->SetReader(LineReader::kUart);
}

void DriverInfo(Port& p, Registers& r) {
  uint8_t info[kInfoSize] = {};
  auto putWord = [&](size_t at, uint16_t v) {
    info[at] = uint8_t(v);
    info[at + 1] = uint8_t(v >> 8);
  };
  putWord(0, kInfoSize);
  info[2] = kRevision;
  info[3] = 1;  // the driver's own revision
  putWord(4, kIdentOfs);
  putWord(6, kIdentSeg);
  putWord(8, uint16_t(kInputBytes));
  putWord(10, uint16_t(p.in.Room()));
  putWord(12, uint16_t(kOutputBytes));
  putWord(14, uint16_t(kOutputBytes - std::min(p.OutCount(), kOutputBytes)));
  info[16] = 80;  // screen width and height
  info[17] = 25;
  info[18] = p.setting;
  uint16_t n = std::min<uint16_t>(r.cx, kInfoSize);
  for (uint16_t i = 0; i < n; ++i) PokeByte(r.es, uint16_t(r.di + i), info[i]);
  r.ax = n;
}

}  // namespace

void Install() {
  auto& s = State();
  std::memcpy(MemoryAt(FarPtr{kIdentSeg, kIdentOfs}), kIdent, sizeof kIdent);
  SetIntVec(kVector, InstallHandler([](Registers& r) { Service(r); }));
  if (s.hostSourceId == 0) s.hostSourceId = AddHostSource(HostSource{Poll, WaitFds});
}

void Bind(int port, HostLine& line, TakeEarlier takeEarlier) {
  if (port < 0 || port >= kPortCount) return;
  Unbind(port);
  Port& p = State().ports[size_t(port)];
  p.line = &line;
  p.takeEarlier = std::move(takeEarlier);
}

void Unbind(int port) {
  if (port < 0 || port >= kPortCount) return;
  Port& p = State().ports[size_t(port)];
  if (p.line) Deinitialise(p);
  p = Port{};
}

void Reset() {
  auto& s = State();
  for (int i = 0; i < kPortCount; ++i) Unbind(i);
  if (s.hostSourceId) RemoveHostSource(s.hostSourceId);
  s.hostSourceId = 0;
}

bool Initialised(int port) {
  return port >= 0 && port < kPortCount && State().ports[size_t(port)].initialised;
}

[[gnu::hot, gnu::noinline]] void PollPorts() {
  for (Port& p : State().ports)
    if (p.line && p.initialised) PumpPort(p);
}

[[TICK_PATH]] void Poll() {
  if (initialisedCount > 0) PollPorts();
}

void Service(Registers& r) {
  PlatformEntry();
  Port* port = PortFor(r.dx);
  if (!port) return;  // no such port: nothing answers
  Port& p = *port;
  switch (r.ah()) {
    case 0x00: {
      p.setting = r.al();
      p.line->ApplySettings(SettingsFrom(p.setting));
      r.ax = Status(p);
      break;
    }
    case 0x01:
      while (!Queue(p, r.al())) {
        if (!p.Connected()) break;  // no call: the byte goes nowhere
        WaitABit();
      }
      r.ax = Status(p);
      break;
    case 0x02:
      while (p.in.Empty() && p.Connected()) {
        WaitABit();
      }
      // The caller is gone and nothing is left to read: a timeout.
      r.ax = p.in.Empty() ? 0xFFFF : Take(p);
      break;
    case 0x03:
      r.ax = Status(p);
      break;
    case 0x04:
      Initialise(p);
      r.ax = kSignature;
      r.bx = uint16_t(kRevision << 8 | kHighestFunction);
      break;
    case 0x05:
      Deinitialise(p);
      break;
    case 0x06:
      p.line->SetDtr(r.al() & 1);
      break;
    case 0x08:
      FlushOut(p);
      while (p.OutCount() > 0 && p.Connected()) {
        WaitABit();
      }
      break;
    case 0x09:
      p.out.clear();
      p.outHead = 0;
      break;
    case 0x0A:
      // What waits on the line had, on a PC, reached this buffer already
      // (nobody pumped it while a shell ran): it goes with the purge.
      for (int pass = 0; pass < 64 && p.line; ++pass) {
        p.in.Clear();
        PumpPort(p);
        if (p.in.Empty()) break;
      }
      p.in.Clear();
      CheckReceiveFlow(p);
      break;
    case 0x0B:
      r.ax = Queue(p, r.al()) ? 1 : 0;
      break;
    case 0x0C:
      r.ax = p.in.Empty() ? 0xFFFF : p.in.Front();
      break;
    case 0x0F:
      p.flow = uint8_t(r.al() & (kFlowXonXoffTransmit | kFlowCtsRts | kFlowXonXoffReceive));
      if (!(p.flow & kFlowXonXoffTransmit)) p.txStoppedByXoff = false;
      CheckReceiveFlow(p);
      break;
    case 0x18: {
      uint16_t n = 0;
      while (n < r.cx && !p.in.Empty()) {
        PokeByte(r.es, uint16_t(r.di + n), Take(p));
        ++n;
      }
      r.ax = n;
      break;
    }
    case 0x19: {
      uint16_t n = 0;
      while (n < r.cx && Queue(p, PeekByte(r.es, uint16_t(r.di + n)))) ++n;
      r.ax = n;
      break;
    }
    case 0x1B:
      DriverInfo(p, r);
      break;
    default:
      break;  // not offered by this driver
  }
}

}  // namespace platform::fossil
