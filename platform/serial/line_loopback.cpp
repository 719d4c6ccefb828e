/*
 * Plays a serial line entirely in memory: injected bytes wait in one string until Receive copies
 * them out, and transmitted bytes collect in another until TakeSent empties it.
 */
#include "platform/serial/line_loopback.h"

#include <algorithm>

namespace platform {
namespace {

constexpr size_t kCompactAt = 4096;

}  // namespace

void LoopbackLine::Inject(std::string_view bytes) { incoming_.append(bytes); }

std::string LoopbackLine::TakeSent() {
  std::string sent;
  sent.swap(sent_);
  return sent;
}

void LoopbackLine::SetCarrier(bool on) {
  if (on) RaiseCarrier();
  else LoseCarrier();
}

size_t LoopbackLine::Transmit(const uint8_t* data, size_t size) {
  if (!Carrier()) return size;  // no call: the bytes go nowhere
  // With room for 10, a 16-byte send takes 10 and leaves room 0; later sends take nothing until
  // SetHostRoom makes room.
  size_t taken = std::min(size, hostRoom_);
  hostRoom_ -= taken;
  sent_.append(reinterpret_cast<const char*>(data), taken);
  return taken;
}

size_t LoopbackLine::Receive(uint8_t* data, size_t size) {
  size_t n = std::min(size, Waiting());
  std::copy_n(incoming_.data() + incomingHead_, n, data);
  incomingHead_ += n;
  if (incomingHead_ == incoming_.size()) {
    incoming_.clear();
    incomingHead_ = 0;
  } else if (incomingHead_ >= kCompactAt) {
    // Waiting for kCompactAt read bytes spares small reads from shifting the rest each time.
    incoming_.erase(0, incomingHead_);  // a far end that keeps sending while the PC reads part
    incomingHead_ = 0;
  }
  return n;
}

void LoopbackLine::DtrChanged(bool on) {
  if (on || hungUp_ || !Carrier()) return;
  hungUp_ = true;
  Log("hang-up");
  LoseCarrier();
}

}  // namespace platform
