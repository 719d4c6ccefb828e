#include "platform/serial/line_loopback.h"

#include <algorithm>

namespace platform {

void LoopbackLine::Inject(std::string_view bytes) { incoming_.insert(incoming_.end(), bytes.begin(), bytes.end()); }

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
  size_t taken = std::min(size, hostRoom_);
  hostRoom_ -= taken;
  if (echo_) incoming_.insert(incoming_.end(), data, data + taken);
  else sent_.append(reinterpret_cast<const char*>(data), taken);
  return taken;
}

size_t LoopbackLine::Receive(uint8_t* data, size_t size) {
  size_t n = std::min(size, incoming_.size());
  std::copy_n(incoming_.begin(), n, data);
  incoming_.erase(incoming_.begin(), incoming_.begin() + ptrdiff_t(n));
  return n;
}

void LoopbackLine::DtrChanged(bool on) {
  if (on || hungUp_ || !Carrier()) return;
  hungUp_ = true;
  Log("hang-up");
  LoseCarrier();
}

}  // namespace platform
