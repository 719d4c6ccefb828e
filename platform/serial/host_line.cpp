#include "platform/serial/host_line.h"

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
