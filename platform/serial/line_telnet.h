// The telnet protocol on top of another line (the `telnet` option of a COM
// port), through libtelnet.
//
// Towards the caller: bytes 255 (IAC) are doubled. From the caller: commands
// and negotiations are stripped and answered; a CR followed by NUL or LF (how
// a telnet client sends the Enter key) arrives as one CR, as a modem caller's
// Enter does. At the start the door offers WILL ECHO and WILL SUPPRESS-GO-AHEAD,
// which puts a stock client into character mode with the door echoing; BINARY
// is accepted both ways and every other option refused.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial/host_line.h"

struct telnet_t;
union telnet_event_t;

namespace platform {

class TelnetLine : public HostLine {
 public:
  explicit TelnetLine(std::unique_ptr<HostLine> inner);
  ~TelnetLine() override;

  size_t Transmit(const uint8_t* data, size_t size) override;
  size_t Receive(uint8_t* data, size_t size) override;
  void Flush() override;
  void Refresh() override;
  void ApplySettings(const LineSettings& settings) override { inner_->ApplySettings(settings); }
  int PollFd() const override { return inner_->PollFd(); }
  short WantedEvents() const override;

  HostLine& Inner() { return *inner_; }

  // Telnet commands and protocol bytes queued for the far end beyond what it
  // took; Transmit refuses new bytes while this many are waiting.
  static constexpr size_t kPendingLimit = 8192;

 protected:
  void DtrChanged(bool on) override;
  void RtsChanged(bool on) override { inner_->SetRts(on); }

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Decoded(const uint8_t* data, size_t size);
  void FlushPending();
  void FollowInner();
  size_t Pending() const { return pending_.size() - pendingHead_; }

  std::unique_ptr<HostLine> inner_;
  telnet_t* telnet_ = nullptr;
  std::string pending_;      // encoded bytes for the far end
  size_t pendingHead_ = 0;
  std::string decoded_;      // data bytes from the far end not yet handed out
  size_t decodedHead_ = 0;
  bool afterCr_ = false;     // the last data byte was a CR: a NUL or LF after it is dropped
};

}  // namespace platform
