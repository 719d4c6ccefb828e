// A line with no host behind it, for tests: the test plays the far end. It
// queues what the PC sends, feeds what the test injects, takes only as many
// bytes as the test allows, and has modem lines the test sets. With echo on it
// is a loop-back plug: what the PC sends comes back to it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/serial/host_line.h"

namespace platform {

class LoopbackLine : public HostLine {
 public:
  explicit LoopbackLine(std::string name = "loop") : HostLine(std::move(name)) {}

  // The far end.
  void Inject(std::string_view bytes);
  std::string TakeSent();
  size_t Waiting() const { return incoming_.size() - incomingHead_; }  // injected, not yet received
  // How many more bytes the host takes before it is full.
  void SetHostRoom(size_t bytes) { hostRoom_ = bytes; }
  // A caller hanging up, or coming back, and the modem's handshake lines.
  void SetCarrier(bool on);
  void SetHandshake(bool cts, bool dsr, bool ri) { SetHandshakeLines(cts, dsr, ri); }
  void InjectBreak() { ReceiveBreak(); }
  bool HungUp() const { return hungUp_; }
  const LineSettings& Settings() const { return settings_; }

  size_t Transmit(const uint8_t* data, size_t size) override;
  size_t Receive(uint8_t* data, size_t size) override;
  void ApplySettings(const LineSettings& settings) override { settings_ = settings; }
  LineSettings CurrentSettings() const override { return settings_; }
  int PollFd() const override { return -1; }

 protected:
  void DtrChanged(bool on) override;

 private:
  // What the far end sent and the PC has not read yet: from incomingHead_ on.
  std::string incoming_;
  size_t incomingHead_ = 0;
  std::string sent_;
  size_t hostRoom_ = std::numeric_limits<size_t>::max();
  bool hungUp_ = false;
  LineSettings settings_;
};

}  // namespace platform
