/*
 * Serves the console on a Unix stream socket, to one connection at a time. StartSysopSocket binds
 * the path and registers Poll and WaitFds with the host pump; from then on Poll accepts
 * connections and reads the attached one. Bytes read go through TakeBytes, which holds them back
 * until the terminal's size answer has come, is ruled out or is overdue, and are then typed as
 * keys. The functions share the one state behind SysopSocket(), where a negative fd means closed
 * or nobody attached. StopSysopSocket undoes a start and also runs before a new one and at
 * platform exit.
 */
#include "platform/console/sysop_socket.h"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/console/keyboard.h"
#include "platform/console/tty.h"
#include "platform/cpu/host_pump.h"
#include "platform/host/host_clock.h"
#include "platform/host/path_owner.h"
#include "platform/host/vpc_log.h"
#include "platform/host/wait_set.h"
#include "platform/runtime/runtime.h"

namespace platform::sysop_socket {
namespace {

// Read by the signal handler: the path as plain bytes.
char socketPath[sizeof(sockaddr_un{}.sun_path)] = {};
// Set only once socketPath is filled, so a signal that comes during the start finds 0 and removes
// nothing.
volatile sig_atomic_t socketFileOurs = 0;

// Runs from the fatal signal hook, at exit and from StopSysopSocket. The flag is cleared before
// the unlink, so a later call can't delete a socket that another door has since made at the same
// path.
void RemoveSocketFile() {
  if (!socketFileOurs) return;
  socketFileOurs = 0;
  unlink(socketPath);
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path exactly is refused too: the zeroed address must keep one byte as
  // the terminator.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// Someone answers at the path: a live door's console.
bool SomeoneListens(const sockaddr_un& addr) {
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // A socket file whose owner has died refuses the connection, which tells a leftover from a live
  // console.
  bool live = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(probe);
  return live;
}

// Another user who may write the socket's directory could put a socket of
// their own at the path, before the door or after it, and take the sysop's
// keys (a password typed at the shell among them). A sticky directory (the
// system's temporary one) keeps what is ours ours: there a path the door
// makes, or already has, will do.
bool DirectoryIsSafe(const std::string& path, std::string& error) {
  std::size_t slash = path.rfind('/');
  // "door.sock" gives ".", "/door.sock" gives "/" and "/run/x/door.sock" gives "/run/x".
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat ds{};
  if (stat(dir.c_str(), &ds) != 0) {
    error = "cannot use the console's directory " + dir + ": " + std::strerror(errno);
    return false;
  }
  std::string why = NotOurOwn(dir, ds, "the console's directory");
  if (why.empty()) return true;
  struct stat ps{};
  // lstat judges a link by its own owner, not its target's. A path that doesn't exist yet counts
  // as ours, since the door will make it.
  bool pathOurs = lstat(path.c_str(), &ps) == 0 ? ps.st_uid == geteuid() : errno == ENOENT;
  if ((ds.st_mode & S_ISVTX) && !OwnedByAnother(ds) && pathOurs) return true;
  if (pathOurs || OwnedByAnother(ds)) error = why + ": the console socket " + path + " is refused";
  else error = why + " and " + path + " is another user's: the console socket is refused";
  return false;
}

// Takes over the fd. A peer that reads nothing can't block the door, and one already gone raises
// no SIGPIPE.
void SayAndClose(int fd, const char* line) {
  send(fd, line, std::strlen(line), MSG_DONTWAIT | MSG_NOSIGNAL);
  close(fd);
}

// The kernel supplies the peer's user id; the door's effective user and root may attach, and a
// failed query counts as a refusal.
bool PeerAllowed(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return peer.uid == geteuid() || peer.uid == 0;
}

// The terminal and the host pump let go of the fd while it is still open, because the kernel may
// give its number to the next file opened once it is closed.
void Detach() {
  auto& s = SysopSocket();
  if (s.sysopFd < 0) return;
  tty::DetachTerminal();
  keyboard::ForgetPartialKey();
  ForgetHostFd(s.sysopFd);
  close(s.sysopFd);
  s.sysopFd = -1;
  VpcLog("console: sysop detached");
}

// Empties the whole queue: the listening fd is non-blocking, so accept4 fails when nobody is left.
// A sysop taken in one round makes the next connection in the same loop busy.
void Accept() {
  auto& s = SysopSocket();
  for (;;) {
    int fd = accept4(s.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!PeerAllowed(fd)) {
      SayAndClose(fd, kRefusedLine);
      VpcLog("console: attach refused: another user");
    } else if (s.sysopFd >= 0) {
      SayAndClose(fd, kBusyLine);
      VpcLog("console: second sysop refused");
    } else {
      s.sysopFd = fd;
      s.attachedMs = HostNowMs();
      s.awaitingSize = true;
      s.held.clear();
      VpcLog("console: sysop attached");
      tty::AttachTerminal(fd);
      tty::RenderNow();  // the whole screen at once
    }
  }
}

void StopAwaitingSize() {
  auto& s = SysopSocket();
  s.awaitingSize = false;
  if (!s.held.empty()) keyboard::TypeHostBytes(s.held);
  s.held.clear();
}

// The answer to the size query comes first; whatever is not that answer is keys.
void TakeBytes(std::string_view bytes) {
  auto& s = SysopSocket();
  if (!s.awaitingSize) {
    keyboard::TypeHostBytes(bytes);
    return;
  }
  s.held.append(bytes);
  int rows = 0, columns = 0;
  size_t used = 0;
  SizeAnswer answer = ParseSizeAnswer(s.held, rows, columns, used);
  // A beginning such as ESC [ 5 0 stays held until more bytes come or Poll finds the wait overdue.
  if (answer == SizeAnswer::kPartial) return;
  if (answer == SizeAnswer::kAnswer) {
    tty::SetTerminalSize(rows, columns);
    // With ESC [ 50;80R followed by "dir", used is 8, so "dir" stays behind and is typed as keys.
    s.held.erase(0, used);
    VpcLog("console: the sysop's terminal has " + std::to_string(rows) + " rows, " + std::to_string(columns) + " columns");
  }
  StopAwaitingSize();
}

void ReadSysopKeys() {
  auto& s = SysopSocket();
  char bytes[256];
  for (;;) {
    ssize_t n = recv(s.sysopFd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (n > 0) {
      TakeBytes(std::string_view(bytes, size_t(n)));
      // A short read means the socket was drained, which saves a further recv.
      if (size_t(n) < sizeof bytes) return;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    Detach();  // the sysop's tool ended or lost its connection
    return;
  }
}

void Poll() {
  auto& s = SysopSocket();
  if (s.listenFd < 0) return;
  // Checked before the early return below, so held keys are released even when no new byte
  // arrives.
  if (s.awaitingSize && HostNowMs() - s.attachedMs >= kSizeAnswerMs) StopAwaitingSize();
  pollfd fds[2] = {{s.listenFd, POLLIN, 0}, {s.sysopFd, POLLIN, 0}};
  if (poll(fds, s.sysopFd >= 0 ? 2 : 1, 0) <= 0) return;
  // The sysop is read before new connections are accepted: if the read finds that one gone, a
  // successor already waiting is attached instead of being told the console is busy.
  if (fds[1].revents) ReadSysopKeys();
  if (fds[0].revents & POLLIN) Accept();
}

void WaitFds(std::vector<pollfd>& fds) {
  auto& s = SysopSocket();
  if (s.listenFd >= 0) fds.push_back(pollfd{s.listenFd, POLLIN, 0});
  if (s.sysopFd >= 0) fds.push_back(pollfd{s.sysopFd, POLLIN, 0});
}

}  // namespace

// Matches ESC [ rows ; columns R from the start of text. It is partial as long as the text could
// still grow into an answer; rows, columns and used are written only on a full match.
SizeAnswer ParseSizeAnswer(std::string_view text, int& rows, int& columns, size_t& used) {
  constexpr std::string_view kIntroducer = "\x1b[";
  size_t i = 0;
  for (; i < kIntroducer.size(); ++i) {
    if (i == text.size()) return SizeAnswer::kPartial;
    if (text[i] != kIntroducer[i]) return SizeAnswer::kNoAnswer;
  }
  int numbers[2] = {0, 0};
  for (int n = 0; n < 2; ++n) {
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
      // A fifth digit rules the answer out, so a number stays at 9999 or below and can't overflow.
      if (digits == 4) return SizeAnswer::kNoAnswer;
      numbers[n] = numbers[n] * 10 + (text[i] - '0');
    }
    if (i == text.size()) return SizeAnswer::kPartial;
    if (digits == 0 || text[i] != (n == 0 ? ';' : 'R')) return SizeAnswer::kNoAnswer;
    ++i;
  }
  if (numbers[0] == 0 || numbers[1] == 0) return SizeAnswer::kNoAnswer;
  rows = numbers[0];
  columns = numbers[1];
  used = i;
  return SizeAnswer::kAnswer;
}

SysopSocketState& SysopSocket() {
  static SysopSocketState state;
  return state;
}

bool StartSysopSocket(const std::string& path, std::string& error) {
  StopSysopSocket();
  sockaddr_un addr;
  if (!MakeAddress(path, addr)) {
    error = "console socket path too long or empty: " + path;
    return false;
  }
  if (!DirectoryIsSafe(path, error)) return false;
  struct stat st{};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      error = path + " exists and is no socket";
      return false;
    }
    if (SomeoneListens(addr)) {
      error = "another door listens on " + path;
      return false;
    }
    unlink(path.c_str());  // left by a door that died
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("console socket: ") + std::strerror(errno);
    return false;
  }
  // Made 0600 from the start: there is no moment another user could connect.
  mode_t before = umask(0077);
  int bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Kept at once, because the calls that follow may change errno before the message is built.
  int bindError = errno;
  umask(before);
  if (bound != 0 || listen(fd, 4) != 0) {
    error = "cannot listen on " + path + ": " + std::strerror(bound != 0 ? bindError : errno);
    // Only a successful bind made the file; after a failed one, whatever lies at the path isn't
    // this door's.
    if (bound == 0) unlink(path.c_str());
    close(fd);
    return false;
  }
  auto& s = SysopSocket();
  s.path = path;
  s.listenFd = fd;
  std::memcpy(socketPath, addr.sun_path, sizeof socketPath);
  socketFileOurs = 1;
  s.sourceId = AddHostSource(HostSource{Poll, WaitFds});
  AtFatalSignal(RemoveSocketFile);
  AtPlatformExit(StopSysopSocket);
  // The socket may be started repeatedly, but the exit handler is needed once; it does nothing
  // while socketFileOurs is 0.
  static bool atExitHooked = false;
  if (!atExitHooked) {
    atExitHooked = true;
    std::atexit([] { RemoveSocketFile(); });
  }
  VpcLog("console: listening on " + path);
  return true;
}

// For the pty relay, which polls the listening fd itself while a child runs.
void AcceptWaiting() {
  if (SysopSocket().listenFd >= 0) Accept();
}

void LetSysopGo() { Detach(); }

// Starts the wait afresh, with the full kSizeAnswerMs counted from now.
void ExpectSizeAnswer() {
  auto& s = SysopSocket();
  if (s.sysopFd < 0) return;
  s.attachedMs = HostNowMs();
  s.awaitingSize = true;
  s.held.clear();
}

void StopSysopSocket() {
  auto& s = SysopSocket();
  if (s.listenFd < 0) return;
  // The sysop gets the last screen and a terminal in order before the socket goes.
  if (s.sysopFd >= 0) {
    tty::RestoreTty();
    ForgetHostFd(s.sysopFd);
    close(s.sysopFd);
    s.sysopFd = -1;
  }
  if (s.sourceId) RemoveHostSource(s.sourceId);
  ForgetHostFd(s.listenFd);
  close(s.listenFd);
  RemoveSocketFile();
  // The reset state has no listening fd, so a second stop, such as the exit hook after an explicit
  // one, returns at the top.
  s = SysopSocketState{};
}

}  // namespace platform::sysop_socket
