/*
 * Keeps two queues, each read from a head index: Transmit encodes into pending_ and offers that to
 * the wrapped line, Receive empties decoded_ before it reads and decodes more. Transmit, Receive,
 * Flush, Refresh and a DTR change all end by copying the wrapped line's modem lines up.
 */
#include "platform/serial/line_decorator.h"

#include <algorithm>

namespace platform {
namespace {

constexpr size_t kReadChunk = 4096;

}  // namespace

// The base is built before inner_, so inner->Name() still reads a valid pointer; the move comes
// after it.
LineDecorator::LineDecorator(std::unique_ptr<HostLine> inner) : HostLine(inner->Name()), inner_(std::move(inner)) {
  SetLogging(false);  // the wrapped line logs DTR, RTS, hang-up and carrier
  FollowInner();
}

void LineDecorator::FlushPending() {
  if (Pending() > 0) {
    pendingHead_ += inner_->Transmit(reinterpret_cast<const uint8_t*>(pending_.data()) + pendingHead_, Pending());
    if (pendingHead_ == pending_.size()) {
      pending_.clear();
      pendingHead_ = 0;
    } else if (pendingHead_ >= kPendingLimit) {
      // Erasing shifts what is left, so it waits until at least 8192 sent bytes lie in front.
      pending_.erase(0, pendingHead_);
      pendingHead_ = 0;
    }
  }
  FollowInner();
}

void LineDecorator::FollowInner() {
  ModemLines lines = inner_->Lines();
  SetHandshakeLines(lines.cts, lines.dsr, lines.ri);
  if (lines.carrier) RaiseCarrier();
  else LoseCarrier();
}

size_t LineDecorator::Transmit(const uint8_t* data, size_t size) {
  FlushPending();
  // All or nothing: with 8191 bytes waiting the whole block is still encoded, so pending_ can pass
  // the limit.
  if (Pending() >= kPendingLimit) return 0;
  Encode(data, size);
  FlushPending();
  return size;
}

size_t LineDecorator::TakeDecoded(uint8_t* data, size_t size) {
  size_t take = std::min(size, decoded_.size() - decodedHead_);
  std::copy_n(decoded_.data() + decodedHead_, take, data);
  decodedHead_ += take;
  if (decodedHead_ == decoded_.size()) {
    decoded_.clear();
    decodedHead_ = 0;
  }
  return take;
}

size_t LineDecorator::Receive(uint8_t* data, size_t size) {
  size_t n = TakeDecoded(data, size);
  while (n < size) {
    uint8_t raw[kReadChunk];
    // Decoding may yield fewer bytes than it read: asked for 100, 100 raw bytes that give 97 lead
    // to a second read of at most 3.
    size_t got = inner_->Receive(raw, std::min(size - n, kReadChunk));
    if (got == 0) break;
    Decode(raw, got);
    n += TakeDecoded(data + n, size - n);
  }
  FlushPending();  // answers to what the far end asked
  return n;
}

void LineDecorator::Flush() {
  inner_->Flush();
  FlushPending();
}

void LineDecorator::Refresh() {
  inner_->Refresh();
  FollowInner();
}

short LineDecorator::WantedEvents() const {
  short events = inner_->WantedEvents();
  if (Pending() > 0) events |= POLLOUT;
  return events;
}

void LineDecorator::DtrChanged(bool on) {
  inner_->SetDtr(on);
  FollowInner();
}

}  // namespace platform
