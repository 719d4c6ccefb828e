// The telnet protocol on top of another line (the `telnet` option of a COM
// port), through libtelnet.
//
// Towards the caller: bytes 255 (IAC) are doubled. From the caller: commands
// and negotiations are stripped and answered; a CR followed by NUL or LF (how
// a telnet client sends the Enter key) arrives as one CR, as a modem caller's
// Enter does. At the start the door offers WILL ECHO and WILL SUPPRESS-GO-AHEAD,
// which puts a stock client into character mode with the door echoing; BINARY
// is accepted both ways and every other option refused. A sub-negotiation of
// COMPRESS2 from the client is one of a refused option too: libtelnet starts
// inflating the client's stream on its word alone (a few bytes from the
// caller could become megabytes for the door, and what comes after depends on
// how the reads fall), so the state tracker that took it is replaced by a
// fresh one, and the stream after it is read as plain telnet. A
// sub-negotiation is never data, however long: past the few hundred bytes
// any option the door knows needs, the rest of it is dropped up to its end.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/serial/line_decorator.h"

struct telnet_t;
union telnet_event_t;

namespace platform {

class TelnetLine : public LineDecorator {
 public:
  explicit TelnetLine(std::unique_ptr<HostLine> inner);
  ~TelnetLine() override;

  // Where the client's stream is, as libtelnet reads it: data, the byte
  // after an IAC, a negotiation's option, a sub-negotiation's option, its
  // bytes, the byte after an IAC inside it.
  enum class Place : uint8_t {
    kData,
    kCommand,
    kOption,
    kSubnegotiationOption,
    kSubnegotiation,
    kSubnegotiationIac
  };

 protected:
  void Encode(const uint8_t* data, size_t size) override;
  void Decode(const uint8_t* raw, size_t size) override;

 private:
  static void OnEvent(telnet_t* telnet, telnet_event_t* event, void* self);
  void Decoded(const uint8_t* data, size_t size);
  void Pass(const uint8_t* bytes, size_t size);  // to libtelnet

  telnet_t* telnet_ = nullptr;
  bool afterCr_ = false;     // the last data byte was a CR: a NUL or LF after it is dropped
  bool compressionStarted_ = false;  // libtelnet took a COMPRESS2 sub-negotiation from the client
  Place place_ = Place::kData;
  size_t subnegotiationKept_ = 0;  // bytes of the sub-negotiation handed to libtelnet
};

}  // namespace platform
