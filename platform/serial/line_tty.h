// A line over a serial device (tty:PATH, or an fd:N that is a terminal).
//
// A real serial port has modem lines: DCD, CTS, DSR and RI come from
// TIOCMGET, DTR and RTS go out through TIOCMBIS/TIOCMBIC, and the UART's rate
// and framing are applied with termios. The line is opened with CLOCAL (the
// door watches DCD itself) and without HUPCL, so closing it at the end of the
// door leaves the call up for the BBS.
//
// A pseudo-terminal has no modem lines: there the carrier is the other end
// being open (the master side gone shows as POLLHUP or EIO), and a hang-up
// closes the door's side.
#pragma once

#include <termios.h>

#include <memory>
#include <string>

#include "platform/serial/host_line.h"

namespace platform {

class TtyLine : public HostLine {
 public:
  // Takes the fd of an open terminal over. fd < 0: a device that could not be opened.
  TtyLine(std::string name, int fd);
  ~TtyLine() override;

  static std::unique_ptr<HostLine> Open(std::string name, const std::string& path);

  size_t Transmit(const uint8_t* data, size_t size) override;
  size_t Receive(uint8_t* data, size_t size) override;
  void Refresh() override;
  void ApplySettings(const LineSettings& settings) override;
  LineSettings CurrentSettings() const override;
  int PollFd() const override { return Carrier() ? fd_ : -1; }

  bool HasModemLines() const { return modemLines_; }

 protected:
  void DtrChanged(bool on) override;
  void RtsChanged(bool on) override;

 private:
  void SetModemBit(int bit, bool on);
  // Puts the device back as the BBS had it (but never dropping DTR on close) and closes it.
  void GiveBack();
  void Failed();

  int fd_;
  bool modemLines_ = false;
  bool restore_ = false;
  termios saved_{};
  int savedFlags_ = 0;
};

}  // namespace platform
