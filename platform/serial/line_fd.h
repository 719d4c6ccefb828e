// A line over a connected stream socket: an fd the BBS handed over (fd:N), or
// one the door connects itself (tcp:HOST:PORT, unix:PATH).
//
// Carrier is the connection: it drops when the far end closes or stops
// sending (as a modem's carrier drops at the hang-up, whatever bytes still
// wait for the door) or when the socket fails.
// DTR going low shuts the socket down both ways, which the far end sees as
// the modem hanging up; raising DTR again cannot redial. A socket or a pipe
// whose far end takes no output for the stall limit counts as hung up too.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/host_line.h"

namespace platform {

class FdLine : public HostLine {
 public:
  // Takes the fd over (it is closed with the line). fd < 0 is a line that
  // never connected: no carrier, everything sent goes nowhere.
  FdLine(std::string name, int fd);
  ~FdLine() override;

  static std::unique_ptr<HostLine> ConnectTcp(std::string name, std::string_view host, std::string_view port);
  static std::unique_ptr<HostLine> ConnectUnix(std::string name, std::string_view path);

  size_t Transmit(const uint8_t* data, size_t size) override;
  size_t Receive(uint8_t* data, size_t size) override;
  void Refresh() override;
  int PollFd() const override;

 protected:
  void DtrChanged(bool on) override;

 private:
  void ConnectFailed(const std::string& address, const std::string& why);

  int fd_;
  bool socket_ = true;          // else a plain stream fd, made non-blocking
  bool stalls_ = true;          // a socket or a pipe: output without progress for the limit is a hang-up
};

}  // namespace platform
