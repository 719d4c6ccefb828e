#include "platform/serial/host_line.h"

#include <string>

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

void HostLine::SetHandshakeLines(bool cts, bool dsr, bool ri) {
  lines_.cts = cts;
  lines_.dsr = dsr;
  lines_.ri = ri;
}

void HostLine::Log(std::string_view event) const {
  if (!logging_) return;
  std::string line = name_;
  line += ' ';
  line += event;
  VpcLog(line);
}

}  // namespace platform
