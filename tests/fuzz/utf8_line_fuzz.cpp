// A caller on a UTF-8 terminal sending anything, read in pieces of any size,
// and the door sending any bytes of code page 437. What must hold: the door
// gets one byte per character and never more bytes than came, the same
// however the reads fall; plain ASCII passes as it is; and what the door
// sends, read back through the same decoding, is what it sent.
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/line_loopback.h"
#include "platform/serial/line_utf8.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

using platform::LoopbackLine;
using platform::Utf8Line;

// What the door reads of `sent`, `chunk` bytes at a time, through a fresh line.
std::string Decode(std::string_view sent, size_t chunk) {
  auto inner = std::make_unique<LoopbackLine>();
  LoopbackLine* far = inner.get();
  Utf8Line line(std::move(inner));
  far->Inject(sent);
  std::string data;
  uint8_t buffer[256];
  for (size_t guard = 0; guard <= sent.size() + 1; ++guard) {
    size_t n = line.Receive(buffer, chunk);
    FUZZ_CHECK(n <= chunk);
    data.append(reinterpret_cast<char*>(buffer), n);
    if (n == 0 && far->Waiting() == 0) break;
  }
  return data;
}

std::string Encode(std::string_view doorBytes) {
  auto inner = std::make_unique<LoopbackLine>();
  LoopbackLine* far = inner.get();
  Utf8Line line(std::move(inner));
  size_t taken = line.Transmit(reinterpret_cast<const uint8_t*>(doorBytes.data()), doorBytes.size());
  FUZZ_CHECK(taken == doorBytes.size());
  line.Flush();
  return far->TakeSent();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0) return 0;
  size_t chunk = size_t(input[0] % 64) + 1;  // the first byte: how much each read asks for
  std::string_view bytes(reinterpret_cast<const char*>(input + 1), size - 1);

  std::string whole = Decode(bytes, 256);
  FUZZ_CHECK(Decode(bytes, chunk) == whole);
  FUZZ_CHECK(whole.size() <= bytes.size());
  bool ascii = true;
  for (char ch : bytes) ascii &= uint8_t(ch) < 0x80;
  if (ascii) FUZZ_CHECK(whole == bytes);

  // The same bytes as the door's own output: through the caller's terminal and back.
  FUZZ_CHECK(Decode(Encode(bytes), 256) == bytes);
  return 0;
}
