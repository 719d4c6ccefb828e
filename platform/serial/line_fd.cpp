/*
 * Carries bytes over a connected stream descriptor, either given to the constructor or opened by
 * one of the two connect functions. Those return a line even on failure: it is built on fd -1,
 * starts without carrier, and the reason is reported afterwards. The shared stream helpers do the
 * I/O, steered by the two flags fstat settles in the constructor. Losing carrier leaves the line's
 * descriptor open until the destructor.
 */
#include "platform/serial/line_fd.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/host_notice.h"
#include "platform/host/wait_set.h"
#include "platform/tick_path.h"

namespace platform {

FdLine::FdLine(std::string name, int fd) : HostLine(std::move(name)), fd_(fd) {
  if (fd_ < 0) {
    StartWithoutCarrier();
    return;
  }
  struct stat st{};
  bool known = fstat(fd_, &st) == 0;
  socket_ = known && S_ISSOCK(st.st_mode);
  // A tty's modem has its own flow control; a socket or a pipe that takes
  // nothing is a far end that stopped reading.
  stalls_ = known && (S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode));
  // O_NONBLOCK sits on the open file, so each copy of this fd sees it; a socket's flags stay as
  // they came.
  if (!socket_) fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
}

// A hung-up socket keeps polling as ready, so the still open fd is withheld once carrier is gone.
[[TICK_PATH]] int FdLine::PollFd() const { return Carrier() ? fd_ : -1; }

FdLine::~FdLine() {
  if (fd_ < 0) return;
  // Forgotten before the close, because the kernel may give the same number to the next file
  // opened.
  ForgetHostFd(fd_);
  close(fd_);
}

std::unique_ptr<HostLine> FdLine::ConnectTcp(std::string name, std::string_view host, std::string_view port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int fd = -1;
  std::string why;
  if (int error = getaddrinfo(std::string(host).c_str(), std::string(port).c_str(), &hints, &found)) {
    why = gai_strerror(error);
  } else {
    // Addresses are tried in turn: if the first refuses, fd goes back to -1 and the next one gets
    // its chance. After a complete failure, why holds the last reason.
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
      fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
      why = std::strerror(errno);
      if (fd >= 0) close(fd);
      fd = -1;
    }
    freeaddrinfo(found);
  }
  if (fd >= 0) {
    // Keystrokes and echoes are small: do not hold them back.
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  auto line = std::make_unique<FdLine>(name, fd);
  if (fd < 0) line->ConnectFailed("tcp:" + std::string(host) + ":" + std::string(port), why);
  return line;
}

std::unique_ptr<HostLine> FdLine::ConnectUnix(std::string name, std::string_view path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  int fd = -1;
  std::string why = "the path is too long for a socket";
  // Strictly less keeps a zero byte after the path: a 108-byte sun_path takes at most 107
  // characters.
  if (path.size() < sizeof addr.sun_path) {
    std::memcpy(addr.sun_path, path.data(), path.size());
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      why = std::strerror(errno);
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  auto line = std::make_unique<FdLine>(name, fd);
  if (fd < 0) line->ConnectFailed("unix:" + std::string(path), why);
  return line;
}

// The door goes on without carrier, as a modem that never connected: the
// caller sees nothing and the BBS's log is told where and why.
void FdLine::ConnectFailed(const std::string& address, const std::string& why) {
  Log("connect failed: " + address);
  HostNotice(Name() + ": cannot connect to " + address + ": " + why);
}

[[gnu::hot]] size_t FdLine::Transmit(const uint8_t* data, size_t size) {
  return WriteStream(fd_, socket_, stalls_, data, size);
}

[[gnu::hot]] size_t FdLine::Receive(uint8_t* data, size_t size) { return ReadStream(fd_, socket_, data, size); }

[[gnu::hot]] void FdLine::Refresh() { RefreshStream(fd_); }

void FdLine::DtrChanged(bool on) {
  if (on || !Carrier()) return;
  // Ends the connection even while another process holds a copy of the fd, which close alone would
  // not do.
  if (socket_) shutdown(fd_, SHUT_RDWR);
  Log("hang-up");
  LoseCarrier();
}

}  // namespace platform
