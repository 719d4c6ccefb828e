#include "platform/console/crt.h"

#include <algorithm>

#include "platform/bios/speaker.h"
#include "platform/console/video.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/tick_path.h"

namespace platform::crt {
namespace {

// The video BIOS functions the driver uses when it may not write video memory itself.
constexpr uint8_t kBiosSetMode = 0x00;
constexpr uint8_t kBiosSetCursor = 0x02;
constexpr uint8_t kBiosScrollUp = 0x06;
constexpr uint8_t kBiosWriteCharAttr = 0x09;
constexpr uint16_t kBiosLoad8x8Font = 0x1112;
// Keyboard BIOS: enhanced read and peek, so that F11 and F12 come through.
constexpr uint8_t kKbdRead = 0x10;
constexpr uint8_t kKbdPeek = 0x11;
constexpr uint16_t kReleaseTimeSlice = 0x1000;

constexpr uint8_t kBel = 7, kBs = 8, kLf = 10, kCr = 13;

// Attribute bits: foreground 0-3 (3 = bright), background 4-6, blink 7.
constexpr uint8_t kForegroundBits = 0x0F;
constexpr uint8_t kBackgroundBits = 0x70;
constexpr uint8_t kBlinkBit = 0x80;

struct Extra {
  uint8_t normAttr = 0x07;    // the attribute found at start, for TextMode
  uint8_t pendingScan = 0;    // second byte of an extended key
};
[[TICK_DATA]] Extra extra;

void Bios(uint8_t ah, Registers r) {
  r.set_ah(ah);
  Intr(0x10, r);
}

void PlaceCursor(int col0, int row0) {
  if (Crt().directVideo) {
    SetCursorPosition(col0 + 1, row0 + 1);
    return;
  }
  Registers r;
  r.dx = uint16_t(row0 << 8 | col0);
  Bios(kBiosSetCursor, r);
}

void Scroll(int left, int top, int right, int bottom, int lines) {
  auto& c = Crt();
  if (c.directVideo) {
    ScrollRect(left, top, right, bottom, lines, c.textAttr);
    return;
  }
  Registers r;
  r.set_al(uint8_t(lines));
  r.set_bh(c.textAttr);
  r.cx = uint16_t(top << 8 | left);
  r.dx = uint16_t(bottom << 8 | right);
  Bios(kBiosScrollUp, r);
}

// What direct writes reach, looked up once per write: the BIOS data area
// (the cursor of page 0, the video mode, the rows) and video memory. The video
// BIOS keeps those fields whenever it changes mode or font, and a write of
// text changes neither, so every character of the write can use them without
// a call into the video module, which is most of what the local screen costs.
struct DirectScreen {
  uint8_t* bda;
  uint8_t* cells;
  int rows;
};

DirectScreen Direct() {
  uint8_t* bda = MemoryAt(FarPtr{kBiosDataSeg, 0});
  uint16_t segment = bda[bda::kVideoMode] == 7 ? kMonoVideoSeg : kColourVideoSeg;
  return DirectScreen{bda, MemoryAt(FarPtr{segment, 0}), bda[bda::kVideoRows] + 1};
}

void PutCell(const DirectScreen& screen, int col0, int row0, uint8_t ch) {
  auto& c = Crt();
  if (c.directVideo) {
    // A place off the screen is not written, as SetVideoCell has it.
    if (col0 < 0 || col0 >= kVideoColumns || row0 < 0 || row0 >= screen.rows) return;
    uint8_t* cell = screen.cells + (row0 * kVideoColumns + col0) * 2;
    cell[0] = ch;
    cell[1] = c.textAttr;
    return;
  }
  PlaceCursor(col0, row0);
  Registers r;
  r.set_al(ch);
  r.set_bl(c.textAttr);
  r.cx = 1;
  Bios(kBiosWriteCharAttr, r);
}

// Writes at the hardware cursor, wherever it is: the status bar puts it on
// rows the window leaves out and writes there with the same driver.
void Put(const DirectScreen& screen, uint8_t ch, int& x, int& y) {
  auto& c = Crt();
  switch (ch) {
    case kBel:
      SpeakerBell();
      return;
    case kBs:
      if (x > c.windMinX) --x;
      return;
    case kLf:
      ++y;
      break;
    case kCr:
      x = c.windMinX;
      return;
    default:
      PutCell(screen, x, y, ch);
      if (++x > c.windMaxX) {
        x = c.windMinX;
        ++y;
      }
  }
  if (y > c.windMaxY) {
    Scroll(c.windMinX, c.windMinY, c.windMaxX, c.windMaxY, 1);
    y = c.windMaxY;
  }
}

}  // namespace

constinit CrtState crtState;

void Window(int x1, int y1, int x2, int y2) {
  if (x1 < 1 || y1 < 1 || x1 > x2 || y1 > y2 || x2 > ScreenColumns() || y2 > platform::ScreenRows()) return;
  auto& c = Crt();
  c.windMinX = uint8_t(x1 - 1);
  c.windMinY = uint8_t(y1 - 1);
  c.windMaxX = uint8_t(x2 - 1);
  c.windMaxY = uint8_t(y2 - 1);
  GotoXY(1, 1);
}

[[gnu::hot]] void GotoXY(int x, int y) {
  // The driver takes positions as bytes, as its callers compute them.
  int bx = uint8_t(x), by = uint8_t(y);
  auto& c = Crt();
  int col0 = c.windMinX + bx - 1, row0 = c.windMinY + by - 1;
  if (bx < 1 || by < 1 || col0 > c.windMaxX || row0 > c.windMaxY) return;
  PlaceCursor(col0, row0);
}

[[gnu::hot]] int WhereX() { return uint8_t(CursorColumn() - 1 - Crt().windMinX + 1); }
[[gnu::hot]] int WhereY() { return uint8_t(CursorRow() - 1 - Crt().windMinY + 1); }

void ClrScr() {
  auto& c = Crt();
  Scroll(c.windMinX, c.windMinY, c.windMaxX, c.windMaxY, 0);
  PlaceCursor(c.windMinX, c.windMinY);
}

void ClrEol() {
  auto& c = Crt();
  int x = CursorColumn() - 1, y = CursorRow() - 1;
  if (x > c.windMaxX) return;
  Scroll(x, y, c.windMaxX, y, 0);
}

[[gnu::hot]] void WriteCharThroughText(uint8_t ch) { WriteText(std::string_view(reinterpret_cast<const char*>(&ch), 1)); }

void WriteText(std::string_view text) {
  const DirectScreen screen = Direct();
  uint8_t* cursor = screen.bda + bda::kCursorPos;  // column, row of page 0, as CursorColumn reads them
  int x = cursor[0], y = cursor[1];
  for (char ch : text) Put(screen, uint8_t(ch), x, y);
  if (!Crt().directVideo) {
    PlaceCursor(x, y);
    return;
  }
  // As SetCursorPosition: the cursor stays on the screen.
  cursor[0] = uint8_t(std::clamp(x, 0, kVideoColumns - 1));
  cursor[1] = uint8_t(std::clamp(y, 0, screen.rows - 1));
}

void TextColor(uint8_t colour) {
  auto& c = Crt();
  c.textAttr = uint8_t((c.textAttr & kBackgroundBits) | (colour & (kBlinkBit | kForegroundBits)));
}

void TextBackground(uint8_t colour) {
  auto& c = Crt();
  c.textAttr = uint8_t((c.textAttr & (kBlinkBit | kForegroundBits)) | ((colour << 4) & kBackgroundBits));
}

void TextMode(int mode) {
  auto& c = Crt();
  Registers r;
  r.set_al(uint8_t(mode & 0xFF));
  Bios(kBiosSetMode, r);
  if (mode & kFont8x8) {
    Registers f;
    f.ax = kBiosLoad8x8Font;
    Intr(0x10, f);
  }
  c.windMinX = 0;
  c.windMinY = 0;
  c.windMaxX = uint8_t(ScreenColumns() - 1);
  c.windMaxY = uint8_t(platform::ScreenRows() - 1);
  c.textAttr = extra.normAttr;
  c.lastMode = (mode & 0xFF) | (platform::ScreenRows() > kVideoRowsNormal ? kFont8x8 : 0);
}

int ScreenRows() { return platform::ScreenRows(); }

[[TICK_PATH]] bool KeyPressed() {
  if (extra.pendingScan) return true;
  Registers r;
  r.set_ah(kKbdPeek);
  Intr(0x16, r);
  return (r.flags & Registers::kZeroFlag) == 0;
}

uint8_t ReadKey() {
  if (extra.pendingScan) {
    uint8_t scan = extra.pendingScan;
    extra.pendingScan = 0;
    return scan;
  }
  while (!KeyPressed()) {
    Registers slice;
    slice.ax = kReleaseTimeSlice;
    Intr(0x15, slice);
  }
  Registers r;
  r.set_ah(kKbdRead);
  Intr(0x16, r);
  uint8_t ascii = r.al(), scan = r.ah();
  // The enhanced keyboard marks its grey keys with E0h; they are extended keys all the same.
  if ((ascii == 0 || ascii == 0xE0) && scan != 0) {
    extra.pendingScan = scan;
    return 0;
  }
  return ascii;
}

void Sound(unsigned hz) { SpeakerTone(hz); }
void NoSound() { SpeakerOff(); }

// Start-up: the window is the whole screen and the attribute the one under the cursor.
void StartCrt() {
  auto& c = Crt();
  c = CrtState{};
  extra = Extra{};
  c.windMaxX = uint8_t(ScreenColumns() - 1);
  c.windMaxY = uint8_t(platform::ScreenRows() - 1);
  c.lastMode = VideoMode();
  uint8_t attr = uint8_t(VideoCell(CursorColumn(), CursorRow()) >> 8);
  extra.normAttr = attr ? attr : 0x07;
  c.textAttr = extra.normAttr;
}

}  // namespace platform::crt
