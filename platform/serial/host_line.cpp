#include "platform/serial/host_line.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <string>

#include "platform/host/host_clock.h"
#include "platform/host/vpc_log.h"

namespace platform {

void HostLine::SetDtr(bool on) {
  if (on == dtr_) return;
  dtr_ = on;
  Log(on ? "DTR on" : "DTR off");
  DtrChanged(on);
}

void HostLine::SetRts(bool on) {
  if (on == rts_) return;
  rts_ = on;
  Log(on ? "RTS on" : "RTS off");
  RtsChanged(on);
}

void HostLine::LoseCarrier() {
  if (!lines_.carrier) return;
  lines_.carrier = false;
  Log("carrier lost");
}

void HostLine::RaiseCarrier() {
  if (lines_.carrier) return;
  lines_.carrier = true;
  Log("carrier detected");
}

bool HostLine::FarEndGone(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL));
}

[[gnu::hot]] size_t HostLine::WriteStream(int fd, bool socket, bool stalls, const uint8_t* data, size_t size) {
  if (!Carrier() || size == 0) return size;
  ssize_t n = socket ? send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL) : write(fd, data, size);
  if (n >= 0) {
    if (stalls) NoteTransmit(size, size_t(n));
    return size_t(n);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
    if (stalls) NoteTransmit(size, 0);
    return 0;
  }
  LoseCarrier();  // the far end is gone: what was meant for it goes nowhere
  return size;
}

[[gnu::hot]] size_t HostLine::ReadStream(int fd, bool socket, uint8_t* data, size_t size) {
  if (!Carrier() || size == 0) return 0;
  ssize_t n = socket ? recv(fd, data, size, MSG_DONTWAIT) : read(fd, data, size);
  // A read that found less than it asked for emptied the host: an end of
  // the stream would have come with it. One that filled up may have left the
  // end behind more bytes, for the next refresh to see.
  drainedSinceRefresh_ = n < ssize_t(size);
  if (n > 0) return size_t(n);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  LoseCarrier();  // end of stream (or EIO from a pty whose master closed): the caller hung up
  return 0;
}

[[gnu::hot]] void HostLine::RefreshStream(int fd) {
  CheckStall();
  if (!Carrier() || drainedSinceRefresh_) {
    drainedSinceRefresh_ = false;
    return;
  }
  if (FarEndGone(fd)) LoseCarrier();
}

void HostLine::SetHandshakeLines(bool cts, bool dsr, bool ri) {
  lines_.cts = cts;
  lines_.dsr = dsr;
  lines_.ri = ri;
}

namespace {

// A device with output keeps offering it on every pump; one that has not
// offered any for this long has none left (its buffer was emptied). Too
// short a gap only delays finding a stall, never makes one.
constexpr int64_t kGaveUpMs = 250;

}  // namespace

void HostLine::NoteTransmit(size_t asked, size_t taken) {
  if (stall_.limitMs == 0 || asked == 0) return;
  int64_t now = HostNowMs();
  stall_.lastAttemptMs = now;
  if (taken > 0) stall_.blockedSinceMs = taken < asked ? now : -1;
  else if (stall_.blockedSinceMs < 0) stall_.blockedSinceMs = now;
}

[[gnu::hot]] void HostLine::CheckStall() {
  if (stall_.blockedSinceMs < 0 || !Carrier()) return;
  int64_t now = HostNowMs();
  if (now - stall_.lastAttemptMs > kGaveUpMs) {
    stall_.blockedSinceMs = -1;
    return;
  }
  if (now - stall_.blockedSinceMs < stall_.limitMs) return;
  stall_.blockedSinceMs = -1;
  Log("output stalled");
  LoseCarrier();
}

void HostLine::Log(std::string_view event) const {
  if (!logging_) return;
  std::string line = name_;
  line += ' ';
  line += event;
  VpcLog(line);
}

}  // namespace platform
