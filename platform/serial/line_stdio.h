// A line over the door's own standard input and output (stdio): how a BBS
// runs a "standard I/O" door. What the caller types arrives on fd 0 and what
// the door sends leaves on fd 1; each may be a pipe, a pseudo-terminal or a
// socket, and they need not be the same thing.
//
// Carrier is the input: its end (the BBS closed the pipe, the pty's master
// went away) is the caller hanging up at once, whatever bytes still wait in
// it, and so is the output failing. DTR
// going low hangs up by letting go of both (sockets are shut down first, so
// the far end sees it even if the BBS holds a copy); fds 0 and 1 then read
// /dev/null, so no file the door opens later can take their numbers and get
// what was meant for the caller.
//
// A terminal on fd 0 is put into raw mode, as any serial line is: the BBS
// hands over the pty as a shell would have it, with echo and line editing
// that would get between the caller and the door. Modes and file flags are
// put back at the end.
#pragma once

#include <termios.h>

#include <string>

#include "platform/serial/host_line.h"

namespace platform {

class StdioLine : public HostLine {
 public:
  // In and out default to fds 0 and 1; tests pass others.
  explicit StdioLine(std::string name, int inFd = 0, int outFd = 1);
  ~StdioLine() override;

  size_t Transmit(const uint8_t* data, size_t size) override;
  size_t Receive(uint8_t* data, size_t size) override;
  void Refresh() override;
  int PollFd() const override;

 protected:
  void DtrChanged(bool on) override;

 private:
  struct End {
    int fd = -1;
    bool socket = false;
    int savedFlags = -1;  // -1: not a usable fd
  };
  void LetGo();
  void GiveBack();

  End in_, out_;
  bool restoreModes_ = false;
  termios savedModes_{};
  bool released_ = false;  // hung up: the fds read /dev/null now
};

}  // namespace platform
