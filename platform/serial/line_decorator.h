// A layer on top of another line that re-encodes the bytes both ways (the
// telnet protocol, UTF-8 for the caller's terminal). The layer keeps the
// wrapped line's modem lines as its own and passes DTR and RTS down.
//
// Towards the far end, a layer may make more bytes than it was given: what
// the wrapped line does not take at once waits in the layer, and the layer
// takes no new bytes while kPendingLimit of them are waiting, so the device
// sees a line that is busy instead of one that loses bytes. From the far end,
// the layer reads no more raw bytes than the device asked for; decoded bytes
// beyond what it asked for wait for the next Receive. So nothing is lost
// between the layers and the rest stays in the host.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/host_line.h"

namespace platform {

class LineDecorator : public HostLine {
 public:
  explicit LineDecorator(std::unique_ptr<HostLine> inner);

  size_t Transmit(const uint8_t* data, size_t size) override;
  size_t Receive(uint8_t* data, size_t size) override;
  void Flush() override;
  void Refresh() override;
  void ApplySettings(const LineSettings& settings) override { inner_->ApplySettings(settings); }
  LineSettings CurrentSettings() const override { return inner_->CurrentSettings(); }
  int PollFd() const override { return inner_->PollFd(); }
  short WantedEvents() const override;

  static constexpr size_t kPendingLimit = 8192;

 protected:
  // The layer's two directions: Encode queues bytes for the far end (Queue),
  // Decode delivers data bytes for the device (Deliver).
  virtual void Encode(const uint8_t* data, size_t size) = 0;
  virtual void Decode(const uint8_t* raw, size_t size) = 0;

  void Queue(const char* data, size_t size) { pending_.append(data, size); }
  void Deliver(uint8_t byte) { decoded_.push_back(char(byte)); }
  void Deliver(const uint8_t* data, size_t size) { decoded_.append(reinterpret_cast<const char*>(data), size); }
  void FlushPending();

  void DtrChanged(bool on) override;
  void RtsChanged(bool on) override { inner_->SetRts(on); }

 private:
  void FollowInner();
  size_t Pending() const { return pending_.size() - pendingHead_; }
  size_t TakeDecoded(uint8_t* data, size_t size);

  std::unique_ptr<HostLine> inner_;
  std::string pending_;      // encoded bytes for the far end
  size_t pendingHead_ = 0;
  std::string decoded_;      // data bytes from the far end not yet handed out
  size_t decodedHead_ = 0;
};

}  // namespace platform
