#include "platform/console/video.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/bios/speaker.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/host/vpc_log.h"

namespace platform {
namespace {

// The adapter is a VGA: 400 scan lines in text mode, so the 8x16 font gives
// 25 rows, 8x14 28 and 8x8 50.
constexpr int kScanLines = 400;
constexpr uint16_t kColourCrtc = 0x3D4;
constexpr uint16_t kMonoCrtc = 0x3B4;
constexpr uint16_t kDefaultCursorShape = 0x0607;  // start line 6, end line 7
constexpr uint8_t kBlank = ' ';
constexpr uint8_t kNormalAttr = 0x07;

// Equipment word bits 4-5: the initial video mode (10b colour 80x25, 11b mono).
constexpr uint16_t kEquipVideoMask = 0x0030;
constexpr uint16_t kEquipColour80 = 0x0020;
constexpr uint16_t kEquipMono = 0x0030;

// int 10h functions.
enum : uint8_t {
  kSetMode = 0x00,
  kSetCursorShape = 0x01,
  kSetCursorPos = 0x02,
  kGetCursorPos = 0x03,
  kSelectPage = 0x05,
  kScrollUp = 0x06,
  kScrollDown = 0x07,
  kReadCharAttr = 0x08,
  kWriteCharAttr = 0x09,
  kWriteChar = 0x0A,
  kTeletype = 0x0E,
  kGetMode = 0x0F,
  kCharGenerator = 0x11,
  kAlternateSelect = 0x12,
  kDisplayCombination = 0x1A,
};
constexpr uint8_t kEgaInfo = 0x10;  // BL of function 12h
constexpr uint8_t kModeKeepScreen = 0x80;

struct VideoState {
  int mode = 3;
  int rows = kVideoRowsNormal;
  int charHeight = 16;
};
VideoState video;

// The BIOS data area without the platform-entry side effects of Peek/Poke:
// the video BIOS itself keeps these fields.
uint8_t* Bda(uint16_t ofs) { return MemoryAt(FarPtr{kBiosDataSeg, ofs}); }
void SetBdaWord(uint16_t ofs, uint16_t value) {
  Bda(ofs)[0] = uint8_t(value);
  Bda(ofs)[1] = uint8_t(value >> 8);
}
uint16_t BdaWord(uint16_t ofs) { return uint16_t(Bda(ofs)[0] | (Bda(ofs)[1] << 8)); }

uint8_t* Cell(int col0, int row0) {
  return MemoryAt(FarPtr{VideoSegment(), uint16_t((row0 * kVideoColumns + col0) * 2)});
}

void WriteBdaVideoState() {
  *Bda(bda::kVideoMode) = uint8_t(video.mode);
  SetBdaWord(bda::kVideoColumns, kVideoColumns);
  // The page size the BIOS reports: a 25-row page is 4000 bytes rounded up to 4 KiB.
  int bytes = kVideoColumns * video.rows * 2;
  SetBdaWord(bda::kVideoPageSize, uint16_t(video.rows == kVideoRowsNormal ? 0x1000 : bytes));
  SetBdaWord(bda::kCrtcBase, video.mode == 7 ? kMonoCrtc : kColourCrtc);
  *Bda(bda::kVideoRows) = uint8_t(video.rows - 1);
  SetBdaWord(bda::kCharHeight, uint16_t(video.charHeight));
  uint16_t equip = BdaWord(bda::kEquipment) & ~kEquipVideoMask;
  SetBdaWord(bda::kEquipment, uint16_t(equip | (video.mode == 7 ? kEquipMono : kEquipColour80)));
}

void ClearScreen() {
  for (int row = 0; row < kVideoRowsDense; ++row)
    for (int col = 0; col < kVideoColumns; ++col) {
      uint8_t* c = Cell(col, row);
      c[0] = kBlank;
      c[1] = kNormalAttr;
    }
}

void SetFont(int charHeight) {
  video.charHeight = charHeight;
  video.rows = kScanLines / charHeight;
  WriteBdaVideoState();
  SetBdaWord(bda::kCursorShape, kDefaultCursorShape);
  int col = CursorColumn(), row = std::min(CursorRow(), video.rows);
  SetCursorPosition(col, row);
  VpcLog("video: " + std::to_string(video.rows) + " rows");
}

// Teletype: the BIOS's own console output. Scrolling keeps the attribute of
// the cell the cursor was on, as a PC BIOS does.
void Teletype(uint8_t ch) {
  int col = std::min(CursorColumn() - 1, kVideoColumns - 1);
  int row = std::min(CursorRow() - 1, video.rows - 1);
  switch (ch) {
    case 7:
      SpeakerBell();
      return;
    case 8:
      if (col > 0) --col;
      break;
    case 10:
      ++row;
      break;
    case 13:
      col = 0;
      break;
    default:
      Cell(col, row)[0] = ch;
      if (++col >= kVideoColumns) {
        col = 0;
        ++row;
      }
  }
  if (row >= video.rows) {
    row = video.rows - 1;
    uint8_t attr = Cell(std::min(col, kVideoColumns - 1), row)[1];
    ScrollRect(0, 0, kVideoColumns - 1, row, 1, attr);
  }
  SetCursorPosition(col + 1, row + 1);
}

void WriteRepeated(uint8_t ch, const uint8_t* attr, int count) {
  int pos = (CursorRow() - 1) * kVideoColumns + CursorColumn() - 1;
  int end = std::min(pos + count, kVideoColumns * video.rows);
  for (; pos < end; ++pos) {
    uint8_t* c = Cell(pos % kVideoColumns, pos / kVideoColumns);
    c[0] = ch;
    if (attr) c[1] = *attr;
  }
}

void CharGenerator(Registers& r) {
  switch (r.al()) {
    case 0x02:
    case 0x12:
      SetFont(8);
      break;
    case 0x01:
    case 0x11:
      SetFont(14);
      break;
    case 0x04:
    case 0x14:
      SetFont(16);
      break;
    default:
      break;
  }
}

}  // namespace

uint16_t VideoSegment() { return video.mode == 7 ? kMonoVideoSeg : kColourVideoSeg; }

uint16_t VideoCell(int column, int row) {
  if (column < 1 || column > kVideoColumns || row < 1 || row > video.rows) return 0;
  const uint8_t* c = Cell(column - 1, row - 1);
  return uint16_t(c[0] | (c[1] << 8));
}

void SetVideoCell(int column, int row, uint16_t cell) {
  if (column < 1 || column > kVideoColumns || row < 1 || row > video.rows) return;
  uint8_t* c = Cell(column - 1, row - 1);
  c[0] = uint8_t(cell);
  c[1] = uint8_t(cell >> 8);
}

int VideoMode() { return video.mode; }
int ScreenColumns() { return kVideoColumns; }
[[gnu::hot]] int ScreenRows() { return video.rows; }

int CursorColumn() { return Bda(bda::kCursorPos)[0] + 1; }
int CursorRow() { return Bda(bda::kCursorPos)[1] + 1; }
[[gnu::hot]] bool CursorVisible() { return (Bda(bda::kCursorShape)[1] & kCursorHiddenBit) == 0; }

[[gnu::hot]] void SetCursorPosition(int column, int row) {
  Bda(bda::kCursorPos)[0] = uint8_t(std::clamp(column, 1, kVideoColumns) - 1);
  Bda(bda::kCursorPos)[1] = uint8_t(std::clamp(row, 1, video.rows) - 1);
}

void SetVideoMode(int mode, bool keep) {
  if (mode != 2 && mode != 3 && mode != 7) mode = 3;  // the text modes are all this adapter knows
  video.mode = mode;
  video.rows = kVideoRowsNormal;
  video.charHeight = 16;
  WriteBdaVideoState();
  SetBdaWord(bda::kCursorShape, kDefaultCursorShape);
  for (int page = 0; page < 8; ++page) SetBdaWord(uint16_t(bda::kCursorPos + 2 * page), 0);
  *Bda(bda::kActivePage) = 0;
  if (!keep) ClearScreen();
  VpcLog("video: mode " + std::to_string(mode));
}

void ScrollRect(int left, int top, int right, int bottom, int lines, uint8_t attribute) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, kVideoColumns - 1);
  bottom = std::min(bottom, video.rows - 1);
  if (left > right || top > bottom) return;
  int height = bottom - top + 1;
  int shift = lines < 0 ? -lines : lines;
  if (shift == 0 || shift > height) shift = height;
  int width = (right - left + 1) * 2;
  if (left == 0 && right == kVideoColumns - 1 && shift < height) {
    // Whole rows lie one after the other in video memory: the rows that stay
    // move in one go (a scroll of the full screen, once for every line of text).
    int kept = height - shift;
    int from = lines >= 0 ? top + shift : top, to = lines >= 0 ? top : top + shift;
    std::memmove(Cell(0, to), Cell(0, from), size_t(kept) * size_t(width));
  } else if (lines >= 0) {
    for (int row = top; row + shift <= bottom; ++row) std::copy_n(Cell(left, row + shift), width, Cell(left, row));
  } else {
    for (int row = bottom; row - shift >= top; --row) std::copy_n(Cell(left, row - shift), width, Cell(left, row));
  }
  int clearFrom = lines >= 0 ? bottom - shift + 1 : top;
  // A row's cells lie one after the other: the cleared ones are copies of
  // one blank row, made once.
  // The text driver scrolls with one attribute nearly always: the row is
  // made again only when the attribute changes.
  static uint8_t blank[kVideoColumns * 2];
  static int blankAttribute = -1;
  if (blankAttribute != attribute) {
    for (int i = 0; i < kVideoColumns * 2; i += 2) {
      blank[i] = kBlank;
      blank[i + 1] = attribute;
    }
    blankAttribute = attribute;
  }
  for (int row = clearFrom; row < clearFrom + shift; ++row) std::memcpy(Cell(left, row), blank, size_t(width));
}

void VideoServices(Registers& r) {
  switch (r.ah()) {
    case kSetMode:
      SetVideoMode(r.al() & ~kModeKeepScreen, r.al() & kModeKeepScreen);
      break;
    case kSetCursorShape:
      Bda(bda::kCursorShape)[0] = r.cl();
      Bda(bda::kCursorShape)[1] = r.ch();
      break;
    case kSetCursorPos:
      // Kept as given: a cursor put below the last row is the old way to hide it.
      if (r.bh() < 8) SetBdaWord(uint16_t(bda::kCursorPos + 2 * r.bh()), uint16_t(r.dh() << 8 | r.dl()));
      break;
    case kGetCursorPos: {
      uint16_t pos = BdaWord(uint16_t(bda::kCursorPos + 2 * (r.bh() & 7)));
      r.dx = pos;  // DH row, DL column
      r.cx = BdaWord(bda::kCursorShape);
      break;
    }
    case kSelectPage:
      break;  // only page 0 is ever shown
    case kScrollUp:
    case kScrollDown: {
      int lines = r.al();
      ScrollRect(r.cl(), r.ch(), r.dl(), r.dh(), r.ah() == kScrollUp ? lines : -lines, r.bh());
      break;
    }
    case kReadCharAttr: {
      uint16_t cell = VideoCell(CursorColumn(), CursorRow());
      r.ax = cell;
      break;
    }
    case kWriteCharAttr: {
      uint8_t attr = r.bl();
      WriteRepeated(r.al(), &attr, r.cx);
      break;
    }
    case kWriteChar:
      WriteRepeated(r.al(), nullptr, r.cx);
      break;
    case kTeletype:
      Teletype(r.al());
      break;
    case kGetMode:
      r.set_al(uint8_t(video.mode));
      r.set_ah(kVideoColumns);
      r.set_bh(0);
      break;
    case kCharGenerator:
      CharGenerator(r);
      break;
    case kAlternateSelect:
      if (r.bl() == kEgaInfo) {
        r.set_bh(video.mode == 7 ? 1 : 0);  // colour or mono addressing
        r.set_bl(3);                         // 256 KiB on the card
        r.cx = 0x0009;                       // no feature bits; switches: colour 80x25
      }
      break;
    case kDisplayCombination:
      if (r.al() == 0x00) {
        r.set_al(0x1A);
        r.bx = video.mode == 7 ? 0x0007 : 0x0008;  // VGA with mono or colour display
      }
      break;
    default:
      break;
  }
}

void ResetVideo() {
  video = VideoState{};
  SetVideoMode(3);
}

void StartVideo() {
  ResetVideo();
  SetIntVec(0x10, InstallHandler(VideoServices));
}

}  // namespace platform
