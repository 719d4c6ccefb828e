#include "platform/serial/uart16550.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>
#include <utility>

#include "platform/cpu/host_pump.h"
#include "platform/cpu/pic8259.h"
#include "platform/cpu/port_space.h"
#include "platform/tick_path.h"

namespace platform {
namespace {

using namespace uart;

// Two UARTs may share an IRQ (COM1 and COM3 on IRQ 4): the 8259 input is
// high while either drives it.
// Plain data, so a UART torn down at program exit may still use it.
struct IrqShares {
  std::array<int, 16> drivers{};
};

constinit IrqShares irqShares;

IrqShares& Shares() { return irqShares; }

void DriveIrq(int irq, bool on) {
  if (irq < 0 || irq >= 16) return;
  int& count = Shares().drivers[size_t(irq)];
  if (on) {
    if (count++ == 0) pic::Raise(irq);
  } else if (count > 0 && --count == 0) {
    pic::Lower(irq);
  }
}

constexpr uint32_t kClockBps = 115200;  // 1.8432 MHz crystal / 16

// The models' names, by UartModel, and the other names the chips go by.
constexpr std::string_view kModelNames[] = {"8250B", "16450", "16550", "16550A"};
struct ModelAlias {
  std::string_view name;
  UartModel model;
};
constexpr ModelAlias kModelAliases[] = {{"8250", UartModel::k8250B}, {"8250A", UartModel::k16450}};

}  // namespace

bool ParseUartModel(std::string_view text, UartModel& model) {
  std::string upper;
  for (char c : text) upper += char(std::toupper(static_cast<unsigned char>(c)));
  for (size_t m = 0; m < std::size(kModelNames); ++m)
    if (upper == kModelNames[m]) {
      model = UartModel(m);
      return true;
    }
  for (const ModelAlias& alias : kModelAliases)
    if (upper == alias.name) {
      model = alias.model;
      return true;
    }
  return false;
}

std::string_view UartModelName(UartModel model) { return kModelNames[size_t(model)]; }

Uart16550::Uart16550(UartModel model, uint16_t base, int irq, HostLine& line)
    : model_(model), base_(base), irq_(irq), line_(line) {
  txCapacity_ = kHostQueueBytes + 1;
  txBytes_.reset(new uint8_t[txCapacity_]);
  HostQueueChanged();
  FollowModemLines();
  msr_ = uint8_t(msr_ & ~kMsrDeltaBits);
  // The divisor latch and LCR as the BBS programmed the port.
  applied_ = line_.CurrentSettings();
  if (applied_.bitsPerSecond > 0) divisor_ = uint16_t(std::max<uint32_t>(1, kClockBps / applied_.bitsPerSecond));
  static constexpr struct {
    char parity;
    uint8_t bits;
  } kParityBits[] = {{'N', 0x00}, {'O', 0x08}, {'E', 0x18}, {'M', 0x28}, {'S', 0x38}};
  uint8_t parity = 0;
  for (const auto& p : kParityBits)
    if (p.parity == applied_.parity) parity = p.bits;
  lcr_ = uint8_t(((applied_.dataBits - 5) & kLcrWordLengthMask) | (applied_.stopBits == 2 ? kLcrTwoStopBits : 0) | parity);
}

Uart16550::~Uart16550() {
  Detach();
  if (irqAsserted_) DriveIrq(irq_, false);
}

template <uint8_t kOffset>
[[gnu::hot]] uint8_t Uart16550::ReadAt(void* uart, uint16_t) {
  auto* self = static_cast<Uart16550*>(uart);
  // A driver's handler reads IIR and LSR for every character it sends.
  if constexpr (kOffset == kLsr) return self->ReadLsr();
  else if constexpr (kOffset == kIir) return self->ReadIir();
  else return self->Read(kOffset);
}

template <uint8_t kOffset>
[[gnu::hot]] void Uart16550::WriteAt(void* uart, uint16_t, uint8_t value) {
  auto* self = static_cast<Uart16550*>(uart);
  // THR is written for every character sent.
  if constexpr (kOffset == kThr) {
    if (!(self->lcr_ & kLcrDlab)) return self->WriteThr(value);
  }
  self->Write(kOffset, value);
}

namespace {

template <size_t... kOffsets>
constexpr std::array<PortReadFunction, sizeof...(kOffsets)> ReadHandlers(std::index_sequence<kOffsets...>) {
  return {&Uart16550::ReadAt<uint8_t(kOffsets)>...};
}

template <size_t... kOffsets>
constexpr std::array<PortWriteFunction, sizeof...(kOffsets)> WriteHandlers(std::index_sequence<kOffsets...>) {
  return {&Uart16550::WriteAt<uint8_t(kOffsets)>...};
}

constexpr auto kReadHandlers = ReadHandlers(std::make_index_sequence<kRegisterCount>());
constexpr auto kWriteHandlers = WriteHandlers(std::make_index_sequence<kRegisterCount>());

// The chip's host source.
[[gnu::hot]] void PollUart(void* uart) { static_cast<Uart16550*>(uart)->Poll(); }
[[TICK_PATH]] void UartWaitFds(void* uart, std::vector<pollfd>& fds) {
  Uart16550& chip = *static_cast<Uart16550*>(uart);
  chip.SendBeforeWait();
  chip.AddWaitFds(fds);
}

}  // namespace

void Uart16550::Attach() {
  if (attached_) return;
  attached_ = true;
  RegisterIoPortsEach(base_, kRegisterCount, this, kReadHandlers.data(), kWriteHandlers.data());
  HostSource source;
  source.object = this;
  source.pollObject = PollUart;
  source.waitFdsOfObject = UartWaitFds;
  hostSourceId_ = AddHostSource(std::move(source));
}

void Uart16550::Detach() {
  if (!attached_) return;
  attached_ = false;
  UnregisterIoPorts(base_, kRegisterCount);
  RemoveHostSource(hostSourceId_);
}

uint8_t Uart16550::Read(uint8_t offset) {
  offset &= 7;
  bool dlab = lcr_ & kLcrDlab;
  switch (offset) {
    case kRbr: return dlab ? uint8_t(divisor_) : ReadRbr();
    case kIer: return dlab ? uint8_t(divisor_ >> 8) : ier_;
    case kIir: return ReadIir();
    case kLcr: return lcr_;
    case kMcr: return ReadMcr();
    case kLsr: return ReadLsr();
    case kMsr: return ReadMsr();
    default:
      // Without a scratch register the read sees the floating bus.
      return model_ == UartModel::k8250B ? 0xFF : scr_;
  }
}

void Uart16550::Write(uint8_t offset, uint8_t value) {
  bool dlab = lcr_ & kLcrDlab;
  offset &= 7;
  switch (offset) {
    case kThr:
      if (dlab) divisor_ = uint16_t((divisor_ & 0xFF00) | value);
      else WriteThr(value);
      break;
    case kIer:
      if (dlab) divisor_ = uint16_t((divisor_ & 0x00FF) | (value << 8));
      else WriteIer(value);
      break;
    case kFcr: WriteFcr(value); break;
    case kLcr: WriteLcr(value); break;
    case kMcr: WriteMcr(value); break;
    case kScr: WriteScr(value); break;
    default: break;  // LSR and MSR writes are the factory's test mode
  }
}

// ---- registers ----

uint8_t Uart16550::ReadRbr() {
  if (!rx_.Empty()) lastReceived_ = rx_.Pop();
  timeoutPending_ = false;
  UpdateInterrupts();
  return lastReceived_;
}

uint8_t Uart16550::ReadIir() {
  // A driver sending from its handler reads IIR right after each THR write:
  // the transmitter takes the byte (the host queue has room) and THR empty,
  // the one cause pending, is the answer. That read is worked out here in a
  // few tests; every other goes the whole way below.
  if (thrHeld_ && thrEmptyAlone_ && txSize_ < txQuickEnd_) {
    txBytes_[txSize_++] = thr_;
    thrHeld_ = false;
    thrEmptyPending_ = false;  // raised by the move and taken back by this read
    return uint8_t(iirFifoBits_ | kIirTransmit);
  }
  return ReadIirInFull();
}

[[gnu::hot]] uint8_t Uart16550::ReadIirInFull() {
  // The transmitter's look at THR and the read happen at the same moment:
  // nothing can take the interrupt in between, so the IRQ line is worked out
  // once, from the state after both.
  bool moved = MoveThr(false);
  // Nothing of higher priority is pending when no line error and no
  // received byte is there, so THR empty as the answer needs none of the others.
  if (thrEmptyPending_ && (ier_ & kIerTransmit) && !lsrErrors_ && rx_.Empty()) {
    thrEmptyPending_ = false;
    if (irqAsserted_) UpdateInterrupts();
    return uint8_t(iirFifoBits_ | kIirTransmit);
  }
  uint8_t value = InterruptIdentification();
  // Reading IIR while it reports THR empty is what acknowledges that interrupt.
  if ((value & kIirCauseMask) == kIirTransmit && !(value & kIirNoInterrupt)) {
    // With THRE taken back no cause is left that was not there before the
    // read: the line can only fall, and it is down already while a driver
    // sends one character after the other from its handler.
    thrEmptyPending_ = false;
    if (irqAsserted_) UpdateInterrupts();
  } else if (moved) {
    UpdateInterrupts();
  }
  return value;
}

uint8_t Uart16550::ReadLsr() {
  // THR empty and no error to clear, as a driver finds it while it sends:
  // the status needs none of the work below.
  if (!thrHeld_ && !lsrErrors_) {
    static_assert(kLsrDataReady == 1 && kLsrTxEmpty == 1 << 6);
    return uint8_t(kLsrThrEmpty | uint8_t(!rx_.Empty()) | uint8_t(HostQueued() == 0) << 6);
  }
  return ReadLsrInFull();
}

uint8_t Uart16550::ReadLsrInFull() {
  if (thrHeld_) MoveThr();
  uint8_t value = LineStatus();
  if (lsrErrors_) {
    lsrErrors_ = 0;
    UpdateInterrupts();
  }
  return value;
}

uint8_t Uart16550::ReadMsr() {
  uint8_t value = msr_;
  if (msr_ & kMsrDeltaBits) {
    msr_ = uint8_t(msr_ & ~kMsrDeltaBits);
    UpdateInterrupts();
  }
  return value;
}

void Uart16550::WriteThr(uint8_t value) {
  // THR empty and the IRQ line down, as a driver sending from its handler
  // finds them: only THR changes.
  if (!thrHeld_ && !irqAsserted_) {
    thr_ = value;
    thrHeld_ = true;
    thrEmptyPending_ = false;
    return;
  }
  WriteThrInFull(value);
}

[[gnu::hot]] void Uart16550::WriteThrInFull(uint8_t value) {
  // A chip overwrites a byte still in THR; here it goes to the host anyway,
  // past the queue's limit, so that nothing is lost.
  if (thrHeld_) QueueForHost(thr_);
  thr_ = value;
  thrHeld_ = true;
  thrEmptyPending_ = false;
  if (irqAsserted_) UpdateInterrupts();  // a cause went away: the line can only fall
}

[[gnu::hot]] bool Uart16550::MoveThr(bool update) {
  if (!thrHeld_) return false;
  if (HostQueued() >= kHostQueueBytes) FlushToHost();
  if (HostQueued() >= kHostQueueBytes) return false;  // the host takes nothing for now: THR stays full
  QueueForHost(thr_);
  thrHeld_ = false;
  thrEmptyPending_ = true;
  if (HostQueued() >= kHostQueueBytes) FlushToHost();
  if (update) UpdateInterrupts();
  return true;
}

void Uart16550::WriteIer(uint8_t value) {
  uint8_t old = ier_;
  ier_ = uint8_t(value & kIerMask);
  // Switching the THRE interrupt on while THR is empty raises it at once.
  if (!(old & kIerTransmit) && (ier_ & kIerTransmit) && !thrHeld_) thrEmptyPending_ = true;
  UpdateInterrupts();
}

void Uart16550::WriteFcr(uint8_t value) {
  if (model_ == UartModel::k8250B || model_ == UartModel::k16450) return;  // no FCR: IIR is read-only
  if (!(value & kFcrEnable)) {
    fcr_ = 0;
  } else {
    fcr_ = uint8_t(value & (kFcrEnable | kFcrTriggerMask));
    if (value & kFcrClearReceive) {
      rx_.Clear();
      DiscardHeldBack();
      timeoutPending_ = false;
    }
    // Bytes past THR are already on their way to the host: clearing the
    // transmit FIFO has nothing left to drop.
  }
  iirFifoBits_ = 0;
  if (fcr_ & kFcrEnable) iirFifoBits_ = model_ == UartModel::k16550A ? kIirFifoUsable : kIirFifoBroken;
  // Switching the FIFO on or off keeps what was received: the chip would
  // lose it, but a byte the caller typed must reach the driver.
  UpdateInterrupts();
}

void Uart16550::WriteLcr(uint8_t value) {
  lcr_ = value;
  if (!(lcr_ & kLcrDlab)) ApplySettings();
}

// DTR and RTS are the line's own: the FOSSIL on the same port drives the
// same wires, so MCR shows what they are now.
uint8_t Uart16550::ReadMcr() const {
  return uint8_t(mcr_ | (line_.Dtr() ? kMcrDtr : 0) | (line_.Rts() ? kMcrRts : 0));
}

void Uart16550::WriteMcr(uint8_t value) {
  value = uint8_t(value & kMcrMask);
  mcr_ = uint8_t(value & ~(kMcrDtr | kMcrRts));
  bool changed = bool(value & kMcrDtr) != line_.Dtr() || bool(value & kMcrRts) != line_.Rts();
  line_.SetDtr(value & kMcrDtr);
  line_.SetRts(value & kMcrRts);
  // A hang-up shows at once as DCD falling.
  if (changed) FollowModemLines();
  UpdateInterrupts();
}

void Uart16550::WriteScr(uint8_t value) {
  if (model_ != UartModel::k8250B) scr_ = value;
}

// ---- derived state ----

bool Uart16550::FifoUsable() const { return model_ == UartModel::k16550A && (fcr_ & kFcrEnable); }

size_t Uart16550::ReceiveRoom() const {
  // Without a usable FIFO there is one holding register. Bytes left from a
  // FIFO switched off drain through it before more are read.
  if (FifoUsable()) return rx_.Room();
  return rx_.Empty() ? 1 : 0;
}

size_t Uart16550::TriggerLevel() const {
  static constexpr size_t kLevels[4] = {1, 4, 8, 14};
  return kLevels[(fcr_ & kFcrTriggerMask) >> 6];
}

uint8_t Uart16550::LineStatus() const {
  uint8_t value = lsrErrors_;
  if (!rx_.Empty()) value |= kLsrDataReady;
  if (!thrHeld_) {
    value |= kLsrThrEmpty;
    if (HostQueued() == 0) value |= kLsrTxEmpty;
  }
  if (FifoUsable() && lsrErrors_) value |= kLsrFifoError;
  return value;
}

[[gnu::hot]] uint8_t Uart16550::InterruptIdentification() const {
  const uint8_t fifoBits = iirFifoBits_;

  // Priorities: line status, received data, THR empty, modem status.
  if ((ier_ & kIerLineStatus) && lsrErrors_) return uint8_t(fifoBits | kIirLineStatus);
  if ((ier_ & kIerReceived) && !rx_.Empty()) {
    if (!FifoUsable()) return uint8_t(fifoBits | kIirReceived);
    if (rx_.Size() >= TriggerLevel()) return uint8_t(fifoBits | kIirReceived);
    if (timeoutPending_) return uint8_t(fifoBits | kIirTimeout);
  }
  if ((ier_ & kIerTransmit) && thrEmptyPending_) return uint8_t(fifoBits | kIirTransmit);
  if ((ier_ & kIerModemStatus) && (msr_ & kMsrDeltaBits)) return uint8_t(fifoBits | kIirModemStatus);
  return uint8_t(fifoBits | kIirNoInterrupt);
}

[[gnu::hot]] void Uart16550::UpdateInterrupts() {
  // The IRQ line floats (reads as no request) while OUT2 is clear.
  bool assert = !(InterruptIdentification() & kIirNoInterrupt) && (mcr_ & kMcrOut2);
  bool changed = assert != irqAsserted_;
  irqAsserted_ = assert;
  // Every change of IER, the line errors and the receive side ends here.
  thrEmptyAlone_ = (ier_ & kIerTransmit) && !lsrErrors_ && rx_.Empty() && !irqAsserted_;
  if (changed) DriveIrq(irq_, assert);
}

// ---- the line side ----

[[gnu::hot]] void Uart16550::Poll() {
  line_.Refresh();
  line_.Flush();
  MoveThr();
  if (queuedAtLastPoll_ || HostQueued() >= kHostBatchBytes) FlushToHost();
  queuedAtLastPoll_ = HostQueued() > 0;
  ReceiveFromHost();
  FollowModemLines();
  UpdateInterrupts();
}

[[TICK_PATH]] void Uart16550::FlushToHost() {
  size_t queued = HostQueued();
  if (queued > 0) {
    txHead_ += line_.Transmit(txBytes_.get() + txHead_, queued);
    if (txHead_ == txSize_) {
      txSize_ = txHead_ = 0;
    } else if (txHead_ >= kHostQueueBytes / 2) {
      std::memmove(txBytes_.get(), txBytes_.get() + txHead_, txSize_ - txHead_);
      txSize_ -= txHead_;
      txHead_ = 0;
    }
    HostQueueChanged();
  }
}

[[gnu::noinline]] void Uart16550::GrowHostQueue() {
  std::unique_ptr<uint8_t[]> bigger(new uint8_t[txCapacity_ * 2]);
  std::memcpy(bigger.get(), txBytes_.get(), txSize_);
  txBytes_ = std::move(bigger);
  txCapacity_ *= 2;
  HostQueueChanged();
}

void Uart16550::HostQueueChanged() {
  // One byte more may go in without a flush (the queue stays below its
  // limit) and without growing the buffer.
  txQuickEnd_ = std::min(txCapacity_, txHead_ + kHostQueueBytes - 1);
}

[[gnu::hot]] void Uart16550::ReceiveFromHost() {
  size_t arrived = 0;
  if (line_.TakeBreak()) lsrErrors_ |= kLsrBreak;
  size_t room = ReceiveRoom();
  // RTS low asks the far end to hold its bytes: they stay in the host.
  if (room > 0 && line_.Rts() && line_.Reader() == LineReader::kUart) {
    uint8_t buffer[kFifoSize];
    arrived = line_.Receive(buffer, room);
    for (size_t i = 0; i < arrived; ++i) rx_.Push(buffer[i]);
    if (arrived > 0) receivedSinceWait_ = true;
  }
  // When the host had no more than this, the line is quiet: bytes below the
  // trigger level raise the character timeout at once, so a caller's single
  // key costs no wait. A burst fills the FIFO past any trigger level.
  timeoutPending_ = !rx_.Empty() && arrived < room;
  if (room == 0 && !rx_.Empty()) timeoutPending_ = true;
}

// The bytes the host holds back for a full FIFO had, on a PC, reached the
// chip already: a driver that clears the receive FIFO clears them as well,
// or a purge after a long pause (a shell) would let them in afterwards.
void Uart16550::DiscardHeldBack() {
  if (line_.Reader() != LineReader::kUart) return;
  uint8_t buffer[256];
  for (int pass = 0; pass < 256 && line_.Receive(buffer, sizeof buffer) > 0; ++pass) {
  }
}

[[gnu::hot]] void Uart16550::FollowModemLines() {
  ModemLines lines = line_.Lines();
  uint8_t now = uint8_t((lines.cts ? kMsrCts : 0) | (lines.dsr ? kMsrDsr : 0) | (lines.ri ? kMsrRi : 0) |
                        (lines.carrier ? kMsrDcd : 0));
  uint8_t before = msr_;
  uint8_t changed = uint8_t((before ^ now) & 0xF0);
  uint8_t deltas = uint8_t(before & kMsrDeltaBits);
  if (changed & kMsrCts) deltas |= kMsrDeltaCts;
  if (changed & kMsrDsr) deltas |= kMsrDeltaDsr;
  if ((changed & kMsrRi) && !(now & kMsrRi)) deltas |= kMsrTrailingRi;  // the trailing edge of a ring
  if (changed & kMsrDcd) deltas |= kMsrDeltaDcd;
  msr_ = uint8_t(now | deltas);
}

void Uart16550::ApplySettings() {
  LineSettings settings;
  settings.bitsPerSecond = divisor_ ? kClockBps / divisor_ : kClockBps;
  settings.dataBits = uint8_t((lcr_ & kLcrWordLengthMask) + 5);
  settings.stopBits = (lcr_ & kLcrTwoStopBits) ? 2 : 1;
  static constexpr char kParity[8] = {'N', 'O', 'N', 'E', 'N', 'M', 'N', 'S'};
  settings.parity = kParity[(lcr_ & kLcrParityMask) >> 3];
  if (settings.bitsPerSecond == applied_.bitsPerSecond && settings.dataBits == applied_.dataBits &&
      settings.stopBits == applied_.stopBits && settings.parity == applied_.parity)
    return;
  applied_ = settings;
  line_.ApplySettings(settings);
}

[[TICK_PATH]] void Uart16550::SendBeforeWait() {
  // What the door wrote before it released its time slice leaves now, in one
  // send: an echo does not wait for the end of the release.
  if (thrHeld_ && MoveThr()) UpdateInterrupts();
  // The driver's handler refills THR the moment it empties, long before a
  // real line has sent the byte: it runs now, so the rest of what the door
  // wrote (an echo of several bytes) leaves with its first byte, not after.
  if (irqAsserted_ && InterruptsEnabled()) {
    DeliverInterrupts();
    // The handler has made room in the driver's ring, which a door sending a
    // display file waits for: the release ends at once, as it did while the
    // handler ran after it.
    KeepAwake();
  }
  FlushToHost();
  queuedAtLastPoll_ = HostQueued() > 0;
  if (queuedAtLastPoll_) {
    // The far end takes nothing: the release may sleep till the tick, and the
    // line looks at how long its output has waited, as a pump would.
    line_.Refresh();
    FollowModemLines();
    UpdateInterrupts();
  }
}

[[TICK_PATH]] void Uart16550::AddWaitFds(std::vector<pollfd>& fds) {
  int fd = line_.PollFd();
  if (fd < 0) return;
  short events = line_.WantedEvents();
  if (line_.Carrier() && line_.Rts() && line_.Reader() == LineReader::kUart && ReceiveRoom() > 0)
    events |= POLLIN;
  if (HostQueued() > 0 || thrHeld_) events |= POLLOUT;
  // A caller's key is answered (its echo) right after the time-slice release
  // that follows reading it: that release must not sleep.
  if (receivedSinceWait_) {
    receivedSinceWait_ = false;
    KeepAwake();
  }
  if (events) fds.push_back(pollfd{fd, events, 0});
}

size_t Uart16550::TakeReceived(uint8_t* out, size_t max) {
  size_t n = 0;
  while (n < max && !rx_.Empty()) out[n++] = rx_.Pop();
  timeoutPending_ = false;
  UpdateInterrupts();
  return n;
}

}  // namespace platform
