#include "platform/console/sysop_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/console/sysop_socket.h"
#include "platform/console/tty.h"
#include "platform/host/vpc_log.h"
#include "platform/runtime/runtime.h"

namespace platform::sysop_pty {
namespace {

// What one side has not taken yet; reading from the other side stops while
// this much waits, so a sysop who takes nothing holds the shell back instead
// of filling the door's memory.
constexpr size_t kBacklogLimit = 64 * 1024;
// Without a process descriptor for the child (an old kernel) its end is
// looked for this often.
constexpr int kChildCheckMs = 50;
// The shell's last output after it ended goes to the sysop within this time.
constexpr int kLastOutputMs = 1000;

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int ChildDescriptorFd(pid_t child) {
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, child, 0));
#else
  (void)child;
  return -1;
#endif
}

// Moves what one side sent towards the other's backlog; false at its end.
bool ReadInto(int fd, std::string& backlog, bool socket) {
  char bytes[4096];
  for (;;) {
    ssize_t n = socket ? recv(fd, bytes, sizeof bytes, MSG_DONTWAIT) : read(fd, bytes, sizeof bytes);
    if (n > 0) {
      backlog.append(bytes, size_t(n));
      if (backlog.size() >= kBacklogLimit) return true;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    return false;  // 0: the sysop's tool ended; EIO: every slave descriptor is closed
  }
}

// Sends what the side takes now; false once it is gone.
bool WriteFrom(int fd, std::string& backlog, bool socket) {
  while (!backlog.empty()) {
    ssize_t n = socket ? send(fd, backlog.data(), backlog.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                       : write(fd, backlog.data(), backlog.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (n <= 0) return false;
    backlog.erase(0, size_t(n));
  }
  return true;
}

struct RelayState {
  int sysop = -1, master = -1, childFd = -1;
  std::string toShell, toSysop;
  bool shellOutputEnded = false;
};

// The shell ended: what it wrote last still goes to the sysop.
void SendLastOutput(RelayState& r) {
  for (int waited = 0; waited < kLastOutputMs; waited += 20) {
    if (!r.shellOutputEnded && r.toSysop.size() < kBacklogLimit && !ReadInto(r.master, r.toSysop, false))
      r.shellOutputEnded = true;
    if (!WriteFrom(r.sysop, r.toSysop, true)) return;
    if (r.toSysop.empty() && r.shellOutputEnded) return;
    pollfd p{r.sysop, short(r.toSysop.empty() ? 0 : POLLOUT), 0};
    poll(&p, 1, 20);
  }
}

bool ChildEnded(pid_t child, int& status) {
  pid_t got;
  while ((got = waitpid(child, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return got == child;
}

}  // namespace

bool ConsoleIsSocket() { return sysop_socket::SysopSocket().listenFd >= 0; }

bool SysopAttached() { return sysop_socket::SysopSocket().sysopFd >= 0; }

Pty::~Pty() {
  CloseSlave();
  HangUp();
}

void Pty::CloseSlave() { CloseFd(slave); }

void Pty::HangUp() { CloseFd(master); }

bool OpenPty(Pty& pty) {
  pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.master < 0) return false;
  const char* name = nullptr;
  if (grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 || !(name = ptsname(pty.master))) {
    int error = errno;
    pty.HangUp();
    errno = error;
    return false;
  }
  pty.slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (pty.slave < 0) {
    int error = errno;
    pty.HangUp();
    errno = error;
    return false;
  }
  fcntl(pty.master, F_SETFL, fcntl(pty.master, F_GETFL) | O_NONBLOCK);
  const tty::Painter& painter = tty::Tty().painter;
  winsize size{};
  size.ws_row = uint16_t(painter.terminalRows);
  size.ws_col = uint16_t(painter.terminalColumns);
  ioctl(pty.master, TIOCSWINSZ, &size);
  return true;
}

void BecomeSessionOn(int slave) {
  setsid();
  ioctl(slave, TIOCSCTTY, 0);
}

RelayEnd Relay(Pty& pty, pid_t child, int& status) {
  auto& console = sysop_socket::SysopSocket();
  RelayState r;
  r.sysop = console.sysopFd;
  r.master = pty.master;
  r.childFd = ChildDescriptorFd(child);
  RelayEnd end = RelayEnd::kChildEnded;
  for (;;) {
    if (ChildEnded(child, status)) {
      SendLastOutput(r);
      break;
    }
    pollfd fds[4];
    nfds_t n = 0;
    short sysopEvents = short((r.toShell.size() < kBacklogLimit ? POLLIN : 0) | (r.toSysop.empty() ? 0 : POLLOUT));
    fds[n++] = pollfd{r.sysop, sysopEvents, 0};
    short shellEvents = short((!r.shellOutputEnded && r.toSysop.size() < kBacklogLimit ? POLLIN : 0) |
                              (r.toShell.empty() ? 0 : POLLOUT));
    fds[n++] = pollfd{shellEvents ? r.master : -1, shellEvents, 0};
    fds[n++] = pollfd{console.listenFd, POLLIN, 0};
    fds[n++] = pollfd{r.childFd, POLLIN, 0};
    int ready = poll(fds, n, r.childFd >= 0 ? -1 : kChildCheckMs);
    if (ready < 0 && errno == EINTR) {
      int signo = PendingSignal();
      if (signo == SIGTERM || signo == SIGHUP) {
        end = RelayEnd::kSignal;
        break;
      }
      continue;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!ReadInto(r.sysop, r.toShell, true)) {
        end = RelayEnd::kSysopLeft;
        break;
      }
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      if (!ReadInto(r.master, r.toSysop, false)) r.shellOutputEnded = true;
    }
    if (!WriteFrom(r.master, r.toShell, false)) r.toShell.clear();  // nobody reads the terminal any more
    if (!WriteFrom(r.sysop, r.toSysop, true)) {
      end = RelayEnd::kSysopLeft;
      break;
    }
    if (fds[2].revents & POLLIN) sysop_socket::AcceptWaiting();  // a second sysop is told so
  }
  if (r.childFd >= 0) close(r.childFd);
  if (end == RelayEnd::kSysopLeft) {
    VpcLog("exec: the sysop left during the child: its terminal is hung up");
    pty.HangUp();
    sysop_socket::LetSysopGo();
  }
  return end;
}

}  // namespace platform::sysop_pty
