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

size_t StdioLine::Transmit(const uint8_t* data, size_t size) {
  if (!Carrier() || size == 0) return size;
  // Whatever carries it (a pipe, a pty, a socket), output the BBS stops
  // taking is a stall.
  ssize_t n = out_.socket ? send(out_.fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(out_.fd, data, size);
  if (n >= 0) {
    NoteTransmit(size, size_t(n));
    return size_t(n);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    NoteTransmit(size, 0);
    return 0;
  }
  Failed();  // the BBS closed its end (EPIPE): the caller is gone
  return size;
}

size_t StdioLine::Receive(uint8_t* data, size_t size) {
  if (!Carrier() || size == 0) return 0;
  ssize_t n = in_.socket ? recv(in_.fd, data, size, MSG_DONTWAIT) : read(in_.fd, data, size);
  drainedSinceRefresh_ = n < ssize_t(size);  // an end of the input would have come with it
  if (n > 0) return size_t(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  Failed();  // end of input (or EIO from a pty whose master closed): the caller hung up
  return 0;
}

void StdioLine::Refresh() {
  CheckStall();
  // A device that does not read (its FIFO full, RTS low), or that read all it
  // asked for, still has to see the end of the input, which is the hang-up
  // at once, whatever the caller sent before it.
  if (!Carrier() || drainedSinceRefresh_) {
    drainedSinceRefresh_ = false;
    return;
  }
  if (FarEndGone(in_.fd)) Failed();
}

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
