// A telnet client sending anything at all: commands, option storms, endless
// sub-negotiations, cut into reads of any size. What must hold: the door gets
// no more data bytes than came in, the same whatever the reads were, exactly
// the bytes sent when they hold no IAC and no CR, and what the door sends
// afterwards still goes out with its IAC doubled. The same bytes also come
// after a sub-negotiation longer than any the telnet library keeps: none of
// that one is data, and once it has ended the bytes read as in a fresh session.
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/line_loopback.h"
#include "platform/serial/line_telnet.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using platform::LoopbackLine;
using platform::TelnetLine;

struct Session {
  LoopbackLine* client;
  TelnetLine line;
  explicit Session(std::unique_ptr<LoopbackLine> inner) : client(inner.get()), line(std::move(inner)) {}
};

// Everything the door reads from what the client sent, `chunk` bytes at a time.
std::string ReadAll(Session& session, std::string_view sent, size_t chunk) {
  session.client->Inject(sent);
  std::string data;
  uint8_t buffer[256];
  for (size_t guard = 0; guard <= sent.size() + 1; ++guard) {
    size_t n = session.line.Receive(buffer, chunk);
    FUZZ_CHECK(n <= chunk);
    data.append(reinterpret_cast<char*>(buffer), n);
    if (n == 0 && session.client->Waiting() == 0) break;
  }
  FUZZ_CHECK(session.client->Waiting() == 0);
  return data;
}

// IAC SB TERMINAL-TYPE IS and 20,000 bytes: past what libtelnet buffers.
std::string LongSubnegotiation() { return std::string("\xFF\xFA\x18\x00", 4) + std::string(20000, 'A'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0) return 0;
  size_t chunk = size_t(input[0]) + 1;  // the first byte: how much each read asks for
  std::string_view sent(reinterpret_cast<const char*>(input + 1), size - 1);

  // Both sessions end with the input: libFuzzer runs an input that ends
  // holding memory again, to look for a leak.
  std::string inOne;
  {
    Session whole(std::make_unique<LoopbackLine>());
    inOne = ReadAll(whole, sent, 256);
  }
  Session pieces(std::make_unique<LoopbackLine>());
  std::string inPieces = ReadAll(pieces, sent, chunk);
  FUZZ_CHECK(inOne == inPieces);
  FUZZ_CHECK(inPieces.size() <= sent.size());
  if (sent.find('\xff') == std::string_view::npos && sent.find('\r') == std::string_view::npos)
    FUZZ_CHECK(inPieces == sent);

  {
    // The client's bytes go on inside the long one, or after its end; the
    // long one is read in whole reads, the client's bytes as above.
    static const std::string kLong = LongSubnegotiation();
    Session inside(std::make_unique<LoopbackLine>());
    FUZZ_CHECK(ReadAll(inside, kLong, 256).empty());
    FUZZ_CHECK(ReadAll(inside, sent, chunk).size() <= sent.size());
    Session after(std::make_unique<LoopbackLine>());
    FUZZ_CHECK(ReadAll(after, kLong + "\xFF\xF0", 256).empty());
    FUZZ_CHECK(ReadAll(after, sent, chunk) == inOne);
  }

  pieces.client->TakeSent();
  const uint8_t out[] = {'a', 0xFF, 'b'};
  FUZZ_CHECK(pieces.line.Transmit(out, sizeof out) == sizeof out);
  pieces.line.Flush();
  std::string onWire = pieces.client->TakeSent();
  FUZZ_CHECK(onWire.size() >= 4 && onWire.substr(onWire.size() - 4) == "a\xff\xff" "b");
  return 0;
}
