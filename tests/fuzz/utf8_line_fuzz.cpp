// A caller on a UTF-8 terminal sending anything, read in pieces of any size,
// and the door sending any bytes of code page 437. What must hold: the door
// gets one byte per character and never more bytes than came, the same
// however the reads fall; plain ASCII passes as it is; and the characters the
// door sends, drawn by the VT layer as their glyphs and read back through the
// same decoding, are what it sent.
#include <memory>
#include <string>
#include <string_view>

#include "platform/serial/line_loopback.h"
#include "platform/serial/line_utf8.h"
#include "platform/serial/line_vt.h"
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

// The door's bytes that its screen shows as characters, a line of them at a
// time (no wrap), on a terminal that has its colours already: what the VT
// layer draws is nothing but their glyphs.
std::string Characters(std::string_view doorBytes) {
  std::string shown;
  for (char ch : doorBytes) {
    uint8_t b = uint8_t(ch);
    if (b == 0x07 || b == 0x08 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x1B) continue;
    shown += char(b);
    if (shown.size() % 80 == 79) shown += '\r';
  }
  return shown;
}

std::string Glyphs(std::string_view shown) {
  platform::VtScreen screen;
  screen.shownAttribute = screen.attribute;
  std::string wire;
  platform::TranslateForVt(screen, platform::VtCells::kUtf8, reinterpret_cast<const uint8_t*>(shown.data()),
                           shown.size(), wire);
  return wire;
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

  // The same bytes as the door's characters: through the caller's terminal and
  // back, each is itself (NUL the PC's blank).
  std::string shown = Characters(bytes);
  std::string back = shown;
  for (char& ch : back)
    if (ch == '\0') ch = ' ';
  FUZZ_CHECK(Decode(Glyphs(shown), 256) == back);
  return 0;
}
