#include "kit/term/local_screen.h"

#include "comm/timer.h"
#include "platform/console/crt.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/registers.h"

namespace kit {

namespace {

namespace crt = platform::crt;


constexpr uint8_t kBel = 7, kLf = 10, kFf = 12, kEsc = 27;

// The interpreter assumes the screen it was written for.
constexpr int kScreenWidth = 80;
constexpr int kScreenHeight = 25;

constexpr uint8_t kVideoInt = 0x10;
constexpr uint8_t kSetCursorShape = 0x01;

// Scan lines of the 8-line character cell; a start line with bit 5 set hides the cursor.
struct CursorShape {
  char letter;
  uint8_t startLine, endLine;
};
constexpr char kHiddenShape = 'N';
constexpr CursorShape kCursorShapes[] = {
    {'B', 0, 7},     // block
    {'U', 6, 7},     // underline
    {'H', 4, 7},     // half
    {'N', 0x20, 0},  // hidden
};

uint8_t& TextAttr() { return crt::Crt().textAttr; }

// Column and row reach the driver as bytes; a place outside the window is ignored there.
void MoveTo(int column, int row) { crt::GotoXY(uint8_t(column), uint8_t(row)); }

int AtLeastOne(int value) { return value < 1 ? 1 : value; }

// What was taken for a sequence goes to the screen as plain characters.
void Abandon(LocalScreenState& s) {
  for (int i = 0; i < s.replayCount; ++i) crt::WriteChar(s.replay[i]);
  platform::ResetAnsiSequence(s);
}

// After an unknown final byte the sequence is shown as text, where a form
// feed still clears and a bell still beeps.
void ReplayAsText(LocalScreenState& s) {
  for (int i = 0; i < s.replayCount; ++i) {
    uint8_t ch = s.replay[i];
    if (ch == kFf)
      crt::ClrScr();
    else if (ch == kBel)
      Beep();
    else
      crt::WriteChar(ch);
  }
}

// Columns a..b of the cursor's line; the driver's clear-to-end-of-line does
// the work when the erasure reaches the right edge.
void EraseColumns(int first, int last) {
  MoveTo(first, crt::WhereY());
  if (last == kScreenWidth) {
    crt::ClrEol();
    return;
  }
  for (int column = first; column <= last; ++column) crt::WriteChar(' ');
}

void EraseRegion(int x1, int y1, int x2, int y2) {
  int column = crt::WhereX(), row = crt::WhereY();
  MoveTo(x1, y1);
  if (y1 == y2) {
    EraseColumns(x1, x2);
  } else {
    EraseColumns(x1, kScreenWidth);
    for (int line = y1 + 1; line <= y2 - 1; ++line) {
      MoveTo(1, line);
      EraseColumns(1, kScreenWidth);
    }
    MoveTo(1, y2);
    EraseColumns(1, x2);
  }
  MoveTo(column, row);
}

void Execute(LocalScreenState& s, uint8_t final) {
  platform::AnsiParameters p = platform::ReadAnsiParameters(s, final);
  if (final == 'm') {  // colours, the most of a display file's sequences: no cursor position needed
    for (int k = 0; k < s.paramIndex; ++k) platform::ApplyAnsiRendition(s.rendition, TextAttr(), p.value[k]);
    platform::ResetAnsiSequence(s);
    return;
  }
  const int p1 = p.value[0], p2 = p.value[1];
  const int x = crt::WhereX(), y = crt::WhereY();
  switch (final) {
    case 'H':
    case 'f':
      MoveTo(AtLeastOne(p2), AtLeastOne(p1));
      break;
    case 'A':
      MoveTo(x, AtLeastOne(y - p1));
      break;
    case 'B':
      MoveTo(x, y + p1);
      break;
    case 'C':
      MoveTo(x + p1, y);
      break;
    case 'D':
      MoveTo(AtLeastOne(x - p1), y);
      break;
    case 'J':
      if (p1 == 0) EraseRegion(x, y, kScreenWidth, kScreenHeight);
      else if (p1 == 1) EraseRegion(1, 1, x, y);
      else if (p1 == 2) crt::ClrScr();
      break;
    case 'K':
      if (p1 == 0) crt::ClrEol();
      else if (p1 == 1) EraseRegion(1, y, x, y);
      else if (p1 == 2) EraseRegion(1, y, kScreenWidth, y);
      break;
    case 's':
      s.savedColumn = uint8_t(x);
      s.savedRow = uint8_t(y);
      break;
    case 'u':
      MoveTo(s.savedColumn, s.savedRow);
      break;
    case 'h':
    case 'l':
      break;  // screen modes: accepted, nothing to do on the local screen
    default:
      ReplayAsText(s);
      break;
  }
  platform::ResetAnsiSequence(s);
}

void TextByte(uint8_t ch) {
  switch (ch) {
    case kEsc:
      platform::StartAnsiSequence(LocalScreen());
      break;
    case kLf: {
      // A scrolled-in line never takes the background of the text above it.
      uint8_t attr = TextAttr();
      TextAttr() = attr & platform::kAttributeForeground;
      crt::WriteChar(kLf);
      TextAttr() = attr;
      break;
    }
    case kFf:
      crt::ClrScr();
      break;
    case kBel:
      Beep();
      break;
    default:
      crt::WriteChar(ch);
      break;
  }
}

}  // namespace

ShortString ForegroundSgr(uint8_t attribute) {
  ShortString sgr = "\x1b[";
  if (attribute & platform::kAttributeBlink) {
    sgr += "5;";
    attribute = uint8_t(attribute - platform::kAttributeBlink);
  } else {
    sgr += "0;";
  }
  if (attribute > 7) {
    sgr += "1;";
    attribute = uint8_t(attribute - platform::kAttributeIntensity);
  }
  sgr += '3';
  sgr += platform::kAnsiColourDigits[attribute & 7];
  return sgr;
}

ShortString BackgroundSgr(uint8_t colour) {
  ShortString sgr = "\x1b[4";
  sgr += platform::kAnsiColourDigits[colour & 7];
  return sgr;
}

constinit LocalScreenState localScreen;

void ResetLocalAnsi() { LocalScreen() = LocalScreenState{}; }

namespace {

// A control character, or a byte inside a sequence: out of line, so that
// plain text costs no more than the driver's write.
[[gnu::hot, gnu::noinline]] void SequenceOrControl(LocalScreenState& s, uint8_t ch) {
  if (s.phase == LocalScreenState::kText) {
    TextByte(ch);
    return;
  }
  switch (platform::FeedAnsiSequence(s, ch)) {
    case platform::AnsiStep::kMore:
      break;
    case platform::AnsiStep::kAbandoned:
      Abandon(s);
      break;
    case platform::AnsiStep::kFinal:
      Execute(s, ch);
      break;
  }
}

}  // namespace

[[gnu::hot]] void LocalAnsiControl(uint8_t ch) { SequenceOrControl(LocalScreen(), ch); }

void Beep() {
  crt::Sound(400);
  comm::Delay(150);
  crt::Sound(300);
  comm::Delay(100);
  crt::NoSound();
}

void SetCursorShape(char letter) {
  char upper = letter >= 'a' && letter <= 'z' ? char(letter - 'a' + 'A') : letter;
  for (const CursorShape& shape : kCursorShapes) {
    if (shape.letter != upper) continue;
    platform::Registers regs;
    regs.set_ah(kSetCursorShape);
    regs.set_ch(shape.startLine);
    regs.set_cl(shape.endLine);
    platform::Intr(kVideoInt, regs);
    if (upper != kHiddenShape) LocalScreen().cursorShape = upper;
    return;
  }
}

void HideCursor() { SetCursorShape('N'); }

void ShowCursor() { SetCursorShape(LocalScreen().cursorShape); }

char CursorShapeLetter() { return LocalScreen().cursorShape; }

}  // namespace kit
