#include "platform/serial/line_telnet.h"

#include <libtelnet.h>

#include <algorithm>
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

// libtelnet keeps a sub-negotiation whole until its end and reads what comes
// after 16 KiB of one as data. No option the door knows needs more than this
// (a terminal type, a window size): the rest is dropped before libtelnet sees it.
constexpr size_t kSubnegotiationKept = 512;

using Place = TelnetLine::Place;

// Where the byte after a command's IAC leaves the stream (also after an IAC
// inside a sub-negotiation: anything but SE or a second IAC ends it, and
// libtelnet reads that byte as a command of its own).
Place AfterCommand(uint8_t command) {
  switch (command) {
    case TELNET_SB: return Place::kSubnegotiationOption;
    case TELNET_WILL:
    case TELNET_WONT:
    case TELNET_DO:
    case TELNET_DONT: return Place::kOption;
    default: return Place::kData;  // a command of its own, or IAC IAC: a data byte 255
  }
}

// The bytes before the first IAC.
size_t RunBeforeIac(const uint8_t* raw, size_t size) {
  const void* iac = std::memchr(raw, TELNET_IAC, size);
  return iac ? size_t(static_cast<const uint8_t*>(iac) - raw) : size;
}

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
  // The stream is followed as libtelnet follows it, so that each piece of
  // it goes to libtelnet in the call it needs: plain data in one, every byte
  // after an IAC at the end of one (see Pass), and of a sub-negotiation only
  // its first kSubnegotiationKept bytes. An IAC inside one is held back until
  // the byte after it shows whether it is a data byte 255 (counted, and
  // dropped past the limit like any other) or the end.
  while (size > 0 && telnet_) {
    size_t used = 1;
    switch (place_) {
      case Place::kData: {
        size_t run = RunBeforeIac(raw, size);
        used = run < size ? run + 1 : run;  // with the IAC
        if (run < size) place_ = Place::kCommand;
        Pass(raw, used);
        break;
      }
      case Place::kSubnegotiation: {
        size_t run = RunBeforeIac(raw, size);
        size_t keep = std::min(run, kSubnegotiationKept - subnegotiationKept_);
        subnegotiationKept_ += keep;
        if (keep > 0) Pass(raw, keep);
        used = run < size ? run + 1 : run;  // the IAC is held back
        if (run < size) place_ = Place::kSubnegotiationIac;
        break;
      }
      case Place::kCommand:
        place_ = AfterCommand(raw[0]);
        Pass(raw, 1);
        break;
      case Place::kOption:
        place_ = Place::kData;
        Pass(raw, 1);
        break;
      case Place::kSubnegotiationOption:
        place_ = Place::kSubnegotiation;
        subnegotiationKept_ = 0;
        Pass(raw, 1);
        break;
      case Place::kSubnegotiationIac: {
        const uint8_t pair[2] = {TELNET_IAC, raw[0]};
        if (raw[0] != TELNET_IAC) {
          place_ = AfterCommand(raw[0]);  // SE: data again
          Pass(pair, 2);
        } else {
          place_ = Place::kSubnegotiation;
          if (subnegotiationKept_ < kSubnegotiationKept) {
            ++subnegotiationKept_;
            Pass(pair, 2);
          }
        }
        break;
      }
    }
    raw += used;
    size -= used;
  }
}

void TelnetLine::Pass(const uint8_t* bytes, size_t size) {
  // libtelnet inflates the rest of a buffer once it takes a COMPRESS2
  // sub-negotiation, and it takes one only on the byte after an IAC inside a
  // sub-negotiation (its SE, or a protocol error there), which always ends a
  // call: nothing after the one that started compression ever reaches the
  // inflater, and the tracker that took it is replaced by a fresh one, to
  // which the rest of the stream is plain telnet again.
  telnet_recv(telnet_, reinterpret_cast<const char*>(bytes), size);
  if (!compressionStarted_) return;
  compressionStarted_ = false;
  telnet_free(telnet_);
  telnet_ = telnet_init(kOptions, &TelnetLine::OnEvent, 0, this);
  place_ = Place::kData;
}

}  // namespace platform
