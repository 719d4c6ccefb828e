// What the caller is sent, as the kit's own ANSI interpreter shows it on the
// local screen and the renderer paints that on the sysop's terminal. What
// must hold: the cursor never leaves the screen, and what reaches the sysop's
// terminal is only the renderer's own output, whatever the bytes were.
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "kit/term/local_screen.h"
#include "platform/console/crt.h"
#include "platform/console/tty.h"
#include "platform/console/video.h"
#include "platform/cpu/memory.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/paint_check.h"

namespace crt = platform::crt;
namespace tty = platform::tty;

namespace {

tty::Painter painter;
tty::Snapshot blank;
std::vector<uint8_t> blankCells;      // the blank screen as video memory holds it
std::vector<int32_t> blankShown;      // and as the painter keeps it

// What the input may have changed: the interpreter, the driver's window,
// attribute and cursor, the screen's cells; the painter then knows the blank
// screen. Video memory is copied in whole: clearing it cell by cell would
// cost more than most inputs.
void Reset(bool statusBar) {
  kit::ResetLocalAnsi();
  crt::Crt().textAttr = 0x07;
  crt::Window(1, 1, 80, 25);
  std::memcpy(platform::MemoryAt(platform::FarPtr{platform::VideoSegment(), 0}), blankCells.data(), blankCells.size());
  if (statusBar) crt::Window(1, 1, 80, 23);
  crt::GotoXY(1, 1);
  painter = tty::Painter{};
  painter.shown = blankShown;
  painter.shownRows = blank.rows;
  painter.redrawAll = false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartHeadlessMachine();
  crt::ClrScr();
  blank = tty::TakeSnapshot();
  blankShown.assign(blank.cells.begin(), blank.cells.end());
  const uint8_t* cells = platform::MemoryAt(platform::FarPtr{platform::VideoSegment(), 0});
  blankCells.assign(cells, cells + 2 * blank.cells.size());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Reset(data[0] & 1);  // the first byte: whether the status bar holds the last two rows
  for (size_t i = 1; i < size; ++i) {
    // A bell is a quarter of a second of tones, and nothing on the screen:
    // inputs full of them would only make the fuzzer slow.
    if (data[i] == '\a') continue;
    kit::LocalAnsiChar(data[i]);
    fuzz::CheckCursorOnScreen();
  }
  std::string painted = tty::Paint(painter, tty::TakeSnapshot());
  FUZZ_CHECK(fuzz::OnlyRenderedText(painted));
  return 0;
}
