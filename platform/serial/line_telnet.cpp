#include "platform/serial/line_telnet.h"

#include <libtelnet.h>

namespace platform {
namespace {

// What the door does (us) and lets the client do (him).
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

TelnetLine::TelnetLine(std::unique_ptr<HostLine> inner) : LineDecorator(std::move(inner)) {
  telnet_ = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this);
  if (telnet_) {
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  }
  FlushPending();
}

TelnetLine::~TelnetLine() {
  if (telnet_) telnet_free(telnet_);
}

void TelnetLine::OnEvent(telnet_t*, telnet_event_t* event, void* self) {
  auto* line = static_cast<TelnetLine*>(self);
  switch (event->type) {
    case TELNET_EV_SEND:
      line->Queue(event->data.buffer, event->data.size);
      break;
    case TELNET_EV_DATA:
      line->Decoded(reinterpret_cast<const uint8_t*>(event->data.buffer), event->data.size);
      break;
    case TELNET_EV_IAC:
      if (event->iac.cmd == TELNET_BREAK) line->ReceiveBreak();
      break;
    case TELNET_EV_COMPRESS:
      if (event->compress.state) line->compressionStarted_ = true;
      break;
    default:
      // Other commands, negotiation results, sub-negotiations: stripped. A protocol
      // error needs no repair either: the stream goes on with the next byte.
      break;
  }
}

void TelnetLine::Decoded(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    if (afterCr_ && (b == 0 || b == '\n')) {
      afterCr_ = false;
      continue;
    }
    afterCr_ = b == '\r';
    Deliver(b);
  }
}

void TelnetLine::Encode(const uint8_t* data, size_t size) {
  if (telnet_) telnet_send(telnet_, reinterpret_cast<const char*>(data), size);
}

void TelnetLine::Decode(const uint8_t* raw, size_t size) {
  // A byte at a time, so that nothing after a COMPRESS2 sub-negotiation ever
  // reaches libtelnet's inflater: the tracker that took it is replaced by a
  // fresh one, to which the rest of the stream is plain telnet again.
  for (size_t i = 0; i < size && telnet_; ++i) {
    telnet_recv(telnet_, reinterpret_cast<const char*>(raw + i), 1);
    if (!compressionStarted_) continue;
    compressionStarted_ = false;
    telnet_free(telnet_);
    telnet_ = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this);
  }
}

}  // namespace platform
