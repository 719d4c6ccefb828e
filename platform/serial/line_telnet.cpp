#include "platform/serial/line_telnet.h"

#include <libtelnet.h>

#include <cstring>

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
  // Runs up to each CR go on as they are; a NUL or LF right after a CR is dropped.
  while (size > 0) {
    if (afterCr_) {
      afterCr_ = false;
      if (data[0] == 0 || data[0] == '\n') {
        ++data;
        --size;
        continue;
      }
    }
    const void* cr = std::memchr(data, '\r', size);
    size_t run = cr ? size_t(static_cast<const uint8_t*>(cr) - data) + 1 : size;
    Deliver(data, run);
    afterCr_ = cr != nullptr;
    data += run;
    size -= run;
  }
}

void TelnetLine::Encode(const uint8_t* data, size_t size) {
  if (telnet_) telnet_send(telnet_, reinterpret_cast<const char*>(data), size);
}

void TelnetLine::Decode(const uint8_t* raw, size_t size) {
  // libtelnet inflates the rest of a buffer once it takes a COMPRESS2
  // sub-negotiation, and it takes one only on the byte after an IAC inside a
  // sub-negotiation (its SE, or a protocol error there). So each call ends
  // at every byte that follows an IAC: nothing after the one that started
  // compression ever reaches the inflater, and the tracker that took it is
  // replaced by a fresh one, to which the rest of the stream is plain telnet
  // again. Plain data goes to libtelnet in one call.
  while (size > 0 && telnet_) {
    size_t take = size;
    if (afterIac_) {
      take = 1;
    } else if (const void* iac = std::memchr(raw, TELNET_IAC, size)) {
      take = size_t(static_cast<const uint8_t*>(iac) - raw) + 1;
      if (take < size) ++take;  // and the byte after it
    }
    afterIac_ = raw[take - 1] == TELNET_IAC;
    telnet_recv(telnet_, reinterpret_cast<const char*>(raw), take);
    raw += take;
    size -= take;
    if (!compressionStarted_) continue;
    compressionStarted_ = false;
    telnet_free(telnet_);
    telnet_ = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this);
  }
}

}  // namespace platform
