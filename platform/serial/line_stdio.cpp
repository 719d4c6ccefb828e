#include "platform/serial/line_stdio.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/wait_set.h"
#include "platform/tick_path.h"

namespace platform {

StdioLine::StdioLine(std::string name, int inFd, int outFd) : HostLine(std::move(name)) {
  in_.fd = inFd;
  out_.fd = outFd;
  // Both sets of flags are read before either is changed: fd 0 and fd 1 are
  // often one open file (a socket or pty dup'ed), and must get back what they had.
  for (End* end : {&in_, &out_}) {
    struct stat st{};
    if (fstat(end->fd, &st) != 0) continue;
    end->socket = S_ISSOCK(st.st_mode);
    end->savedFlags = fcntl(end->fd, F_GETFL);
  }
  if (in_.savedFlags < 0 || out_.savedFlags < 0) {
    Log("stdio: standard input or output is not open");
    StartWithoutCarrier();
    return;
  }
  for (End* end : {&in_, &out_})
    if (!end->socket) fcntl(end->fd, F_SETFL, end->savedFlags | O_NONBLOCK);
  if (isatty(in_.fd) && tcgetattr(in_.fd, &savedModes_) == 0) {
    restoreModes_ = true;
    termios raw = savedModes_;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(in_.fd, TCSANOW, &raw);
  }
}

StdioLine::~StdioLine() { GiveBack(); }

[[TICK_PATH]] int StdioLine::PollFd() const { return Carrier() ? in_.fd : -1; }

void StdioLine::GiveBack() {
  if (released_) return;
  if (restoreModes_) tcsetattr(in_.fd, TCSANOW, &savedModes_);
  for (End* end : {&in_, &out_})
    if (end->savedFlags >= 0 && !end->socket) fcntl(end->fd, F_SETFL, end->savedFlags);
}

// Whatever carries it (a pipe, a pty, a socket), output the BBS stops taking
// is a stall; the end of the input is the hang-up at once, whatever the
// caller sent before it, and so is the output failing (EPIPE).
size_t StdioLine::Transmit(const uint8_t* data, size_t size) {
  return WriteStream(out_.fd, out_.socket, true, data, size);
}

size_t StdioLine::Receive(uint8_t* data, size_t size) { return ReadStream(in_.fd, in_.socket, data, size); }

// A device that does not read (its FIFO full, RTS low), or that read all it
// asked for, still has to see the end of the input.
void StdioLine::Refresh() { RefreshStream(in_.fd); }

void StdioLine::LetGo() {
  GiveBack();
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  for (End* end : {&in_, &out_}) {
    if (end->socket) shutdown(end->fd, SHUT_RDWR);
    ForgetHostFd(end->fd);
    if (null >= 0) dup2(null, end->fd);
    else close(end->fd);
  }
  if (null >= 0) close(null);
  released_ = true;
}

void StdioLine::DtrChanged(bool on) {
  if (on || !Carrier()) return;
  Log("hang-up");
  LetGo();
  LoseCarrier();
}

}  // namespace platform
