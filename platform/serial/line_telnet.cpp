#include "platform/serial/line_telnet.h"

#include <libtelnet.h>

#include <vector>

namespace platform {
namespace {

// What the door does (us) and lets the client do (him).
const telnet_telopt_t kOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

// An option number nobody has: what a client's COMPRESS2 sub-negotiation
// becomes before libtelnet sees it.
constexpr uint8_t kRefusedOption = 0x90;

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

void TelnetLine::Screen(uint8_t* raw, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = raw[i];
    switch (raw_) {
      case RawState::kData: raw_ = b == TELNET_IAC ? RawState::kIac : RawState::kData; break;
      case RawState::kSb: raw_ = b == TELNET_IAC ? RawState::kSbIac : RawState::kSb; break;
      case RawState::kOption: raw_ = RawState::kData; break;
      case RawState::kSbOption:
        if (b == TELNET_TELOPT_COMPRESS2) raw[i] = kRefusedOption;
        raw_ = RawState::kSb;
        break;
      case RawState::kSbIac:
        if (b == TELNET_SE) {
          raw_ = RawState::kData;
          break;
        }
        if (b == TELNET_IAC) {
          raw_ = RawState::kSb;
          break;
        }
        // Any other byte after IAC ends the sub-negotiation as a protocol
        // error and counts as a command of its own, as libtelnet takes it.
        [[fallthrough]];
      case RawState::kIac:
        if (b == TELNET_SB) raw_ = RawState::kSbOption;
        else if (b >= TELNET_WILL && b <= TELNET_DONT) raw_ = RawState::kOption;
        else raw_ = RawState::kData;
        break;
    }
  }
}

void TelnetLine::Decode(const uint8_t* raw, size_t size) {
  if (!telnet_) return;
  std::vector<uint8_t> screened(raw, raw + size);
  Screen(screened.data(), size);
  telnet_recv(telnet_, reinterpret_cast<const char*>(screened.data()), size);
}

}  // namespace platform
