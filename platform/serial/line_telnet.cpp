#include "platform/serial/line_telnet.h"

#include <libtelnet.h>

#include <algorithm>

namespace platform {
namespace {

// What the door does (us) and lets the client do (him).
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

constexpr size_t kReadChunk = 4096;

}  // namespace

TelnetLine::TelnetLine(std::unique_ptr<HostLine> inner) : HostLine(inner->Name()), inner_(std::move(inner)) {
  SetLogging(false);  // the wrapped line logs DTR, RTS, hang-up and carrier
  FollowInner();
  telnet_ = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this);
  if (telnet_) {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  }
  FlushPending();
}

TelnetLine::~TelnetLine() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetLine::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* line = static_cast<TelnetLine*>(self);
  switch (event->type) {
    case TELNET_EV_SEND:
      line->pending_.append(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_DATA:
      line->Decoded(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_IAC:
      if (event->iac.cmd == TELNET_BREAK) line->ReceiveBreak();
      break;
    default:
      // Other commands, negotiation results, sub-negotiations: stripped. A protocol
      // error needs no repair either: the stream goes on with the next byte.
      break;
  }
}

void TelnetLine::Decoded(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (afterCr_ && (b == 0 || b == '\n')) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = b == '\r';
    decoded_.push_back(char(b));
  }
}

void TelnetLine::FlushPending() {
  if (Pending() > 0) {
    pendingHead_ += inner_->Transmit(reinterpret_cast<const uint8_t*>(pending_.data()) + pendingHead_, Pending());
    if (pendingHead_ == pending_.size()) {
      pending_.clear();
      pendingHead_ = 0;
    } else if (pendingHead_ >= kPendingLimit) {
      pending_.erase(0, pendingHead_);
      pendingHead_ = 0;
    }
  }
  FollowInner();
}

void TelnetLine::FollowInner() {
  ModemLines lines = inner_->Lines();
  SetHandshakeLines(lines.cts, lines.dsr, lines.ri);
  if (lines.carrier) RaiseCarrier();
  else LoseCarrier();
}

size_t TelnetLine::Transmit(const uint8_t* data, size_t size) {
  FlushPending();
  if (Pending() >= kPendingLimit) return 0;
  if (telnet_) telnet_send(telnet_, reinterpret_cast<const char*>(data), size);
  FlushPending();
  return size;
}

size_t TelnetLine::Receive(uint8_t* data, size_t size) {
  size_t n = 0;
  auto takeDecoded = [&] {
    size_t take = std::min(size - n, decoded_.size() - decodedHead_);
    std::copy_n(decoded_.data() + decodedHead_, take, data + n);
    decodedHead_ += take;
    n += take;
    if (decodedHead_ == decoded_.size()) {
      decoded_.clear();
      decodedHead_ = 0;
    }
  };
  takeDecoded();
  // Data bytes never outnumber the raw bytes they came in, so reading no more
  // than is asked for leaves the rest in the host.
  while (n < size && telnet_) {
    uint8_t raw[kReadChunk];
    size_t got = inner_->Receive(raw, std::min(size - n, kReadChunk));
    if (got == 0) break;
    telnet_recv(telnet_, reinterpret_cast<const char*>(raw), got);
    takeDecoded();
  }
  FlushPending();  // answers to what the client asked
  return n;
}

void TelnetLine::Flush() {
  inner_->Flush();
  FlushPending();
}

void TelnetLine::Refresh() {
  inner_->Refresh();
  FollowInner();
}

short TelnetLine::WantedEvents() const {
  short events = inner_->WantedEvents();
  if (Pending() > 0) events |= POLLOUT;
  return events;
}

void TelnetLine::DtrChanged(bool on) {
  inner_->SetDtr(on);
  FollowInner();
}

}  // namespace platform
