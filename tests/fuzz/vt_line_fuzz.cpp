// What the door sends a caller whose terminal keeps VT rules, through the VT
// layer and, beside it, through the kit's own ANSI interpreter on the local
// screen (a window of 50 rows, the tallest there is). What must hold: after
// every byte the layer has the local screen's cursor column, attribute and
// parser phase, so what it sends stands where the local screen has it; the
// same comes out however the door's writes are cut; and the terminal gets
// nothing but characters, BEL, BS, CR, LF, ESC 7, ESC 8 and the sequences
// the layer makes (places, moves, erasures, whole colours).
#include <string>
#include <string_view>

#include "kit/term/local_screen.h"
#include "platform/console/crt.h"
#include "platform/serial/line_vt.h"
#include "tests/fuzz/fuzz_check.h"

namespace crt = platform::crt;
using platform::VtCells;
using platform::VtScreen;

namespace {

std::string Translate(VtScreen& screen, VtCells cells, std::string_view door) {
  std::string wire;
  platform::TranslateForVt(screen, cells, reinterpret_cast<const uint8_t*>(door.data()), door.size(), wire);
  return wire;
}

bool Digit(char ch) { return ch >= '0' && ch <= '9'; }

// Every ESC begins ESC 7, ESC 8 or a sequence of digits and semicolons with
// one of the layer's finals; no other control character is sent.
bool OnlyWhatTheLayerMakes(std::string_view wire) {
  for (size_t i = 0; i < wire.size(); ++i) {
    uint8_t b = uint8_t(wire[i]);
    if (b == 0x1B) {
      if (i + 1 < wire.size() && (wire[i + 1] == '7' || wire[i + 1] == '8')) {
        ++i;
        continue;
      }
      if (i + 1 >= wire.size() || wire[i + 1] != '[') return false;
      size_t j = i + 2;
      while (j < wire.size() && (Digit(wire[j]) || wire[j] == ';')) ++j;
      if (j >= wire.size() || std::string_view("HABCDJKm").find(wire[j]) == std::string_view::npos) return false;
      i = j;
    } else if (b < 0x20 && b != 0x07 && b != 0x08 && b != 0x0A && b != 0x0D) {
      return false;
    } else if (b == 0x7F) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartHeadlessMachine();
  crt::TextMode(crt::kModeCo80 | crt::kFont8x8);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte: the terminal's character set, and where the door's write was cut.
  VtCells cells = data[0] & 1 ? VtCells::kUtf8 : VtCells::kCodePage437;
  // A bell is a quarter of a second of tones on the local screen, and no
  // cell: inputs full of them would only make the fuzzer slow.
  std::string door;
  for (size_t i = 1; i < size; ++i)
    if (data[i] != '\a') door += char(data[i]);
  size_t cut = (data[0] >> 1) % (door.size() + 1);

  kit::ResetLocalAnsi();
  crt::Crt().textAttr = 0x07;
  crt::Window(1, 1, 80, 50);
  crt::ClrScr();
  VtScreen screen;
  std::string wire;
  for (char ch : door) {
    wire += Translate(screen, cells, std::string_view(&ch, 1));
    kit::LocalAnsiChar(uint8_t(ch));
    FUZZ_CHECK(screen.column >= 1 && screen.column <= 80);
    FUZZ_CHECK(screen.column == crt::WhereX());
    FUZZ_CHECK(screen.attribute == crt::Crt().textAttr);
    FUZZ_CHECK(screen.phase == kit::LocalScreen().phase);
  }
  FUZZ_CHECK(OnlyWhatTheLayerMakes(wire));

  VtScreen split;
  std::string pieces = Translate(split, cells, door.substr(0, cut));
  pieces += Translate(split, cells, std::string_view(door).substr(cut));
  FUZZ_CHECK(pieces == wire);
  return 0;
}
