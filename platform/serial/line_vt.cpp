#include "platform/serial/line_vt.h"

#include <array>
#include <cstring>
#include <string>

#include "platform/cp437.h"

namespace platform {
namespace {

constexpr uint8_t kBel = 0x07, kBs = 0x08, kLf = 0x0A, kFf = 0x0C, kCr = 0x0D, kEsc = 0x1B, kDel = 0x7F;

// The door's screen: 80 columns, and a window of at most 50 rows (the PC's
// tallest text mode), so a place below row 50 is ignored on every one of them.
constexpr int kColumns = 80;
constexpr int kTallestScreen = 50;


constexpr char kStandIn = '?';

// What one byte shown as a character becomes on the wire: one to three bytes.
struct CellForm {
  uint8_t size = 0;
  char bytes[3] = {};
};
using CellForms = std::array<CellForm, 256>;

CellForm FormOf(const std::string& wire) {
  CellForm form;
  form.size = uint8_t(wire.size());
  wire.copy(form.bytes, sizeof form.bytes);
  return form;
}

// A code page 437 terminal under VT rules shows 20h-FFh but DEL; NUL is the
// PC's blank.
std::string Cp437Cell(uint8_t b) {
  if (b == 0) return " ";
  if (b < 0x20 || b == kDel) return std::string(1, kStandIn);
  return std::string(1, char(b));
}

const CellForms& FormsFor(VtCells cells) {
  static const CellForms cp437 = [] {
    CellForms table;
    for (int b = 0; b < 256; ++b) table[size_t(b)] = FormOf(Cp437Cell(uint8_t(b)));
    return table;
  }();
  static const CellForms utf8 = [] {
    CellForms table;
    for (int b = 0; b < 256; ++b) table[size_t(b)] = FormOf(Cp437ToUtf8(uint8_t(b)));
    return table;
  }();
  return cells == VtCells::kUtf8 ? utf8 : cp437;
}

struct Vt {
  VtScreen& s;
  const CellForms& forms;
  std::string& out;
};

void Number(Vt& v, int value) { v.out += std::to_string(value); }

// The terminal is given the whole attribute, never a change to it: the
// ANSI-BBS rendition and a VT terminal's differ (bold, underline, hidden).
void Show(Vt& v, uint8_t attribute) {
  if (v.s.shownAttribute == attribute) return;
  v.out += "\x1b[0;";
  if (attribute & kAttributeIntensity) v.out += "1;";
  if (attribute & kAttributeBlink) v.out += "5;";
  v.out += '3';
  v.out += kAnsiColourDigits[attribute & 7];
  v.out += ";4";
  v.out += kAnsiColourDigits[(attribute >> 4) & 7];
  v.out += 'm';
  v.s.shownAttribute = attribute;
}

// Bytes shown as characters, written straight into the buffer: a glyph is
// 3 bytes at the most, and the door's screen wraps (CR LF) as soon as column
// 80 is written.
void Cells(Vt& v, const uint8_t* data, size_t n) {
  Show(v, v.s.attribute);
  size_t at = v.out.size();
  v.out.resize(at + 3 * n + 2 * (n / kColumns + 1));
  char* p = v.out.data() + at;
  uint8_t column = v.s.column;
  for (size_t i = 0; i < n; ++i) {
    const CellForm& form = v.forms[data[i]];
    std::memcpy(p, form.bytes, sizeof form.bytes);
    p += form.size;
    if (column < kColumns) {
      ++column;
    } else {
      *p++ = char(kCr);
      *p++ = char(kLf);
      column = 1;
    }
  }
  v.s.column = column;
  v.out.resize(size_t(p - v.out.data()));
}

void Cell(Vt& v, uint8_t b) { Cells(v, &b, 1); }

// A line feed scrolls in a line of the attribute given.
void LineFeed(Vt& v, uint8_t scrollAttribute) {
  Show(v, scrollAttribute);
  v.out += char(kLf);
}

void ClearScreen(Vt& v) {
  Show(v, v.s.attribute);
  v.out += "\x1b[2J\x1b[H";
  v.s.column = 1;
}

// One byte as the console driver writes it: bell, backspace, line feed and
// carriage return act, every other byte is a character.
void DriverByte(Vt& v, uint8_t b) {
  switch (b) {
    case kBel:
      v.out += char(kBel);
      break;
    case kBs:
      if (v.s.column > 1) {
        --v.s.column;
        v.out += char(kBs);
      }
      break;
    case kLf:
      LineFeed(v, v.s.attribute);
      break;
    case kCr:
      v.s.column = 1;
      v.out += char(kCr);
      break;
    default:
      Cell(v, b);
      break;
  }
}

void TextControl(Vt& v, uint8_t b) {
  switch (b) {
    case kEsc:
      StartAnsiSequence(v.s);
      break;
    case kLf:
      // A scrolled-in line never takes the background of the text above it.
      LineFeed(v, v.s.attribute & kAttributeForeground);
      break;
    case kFf:
      ClearScreen(v);
      break;
    default:
      DriverByte(v, b);
      break;
  }
}

void Abandon(Vt& v) {
  for (int i = 0; i < v.s.replayCount; ++i) DriverByte(v, v.s.replay[i]);
  ResetAnsiSequence(v.s);
}

// After an unknown final byte the sequence is text, where a form feed still
// clears and a bell still rings.
void ReplayAsText(Vt& v) {
  for (int i = 0; i < v.s.replayCount; ++i) {
    uint8_t b = v.s.replay[i];
    if (b == kFf) ClearScreen(v);
    else DriverByte(v, b);
  }
}

int AtLeastOne(int value) { return value < 1 ? 1 : value; }

// Columns reach the door's screen as bytes; one outside it is ignored there.
void MoveToColumn(Vt& v, int target) {
  target = uint8_t(target);
  if (target < 1 || target > kColumns || target == v.s.column) return;
  v.out += "\x1b[";
  Number(v, target > v.s.column ? target - v.s.column : v.s.column - target);
  v.out += target > v.s.column ? 'C' : 'D';
  v.s.column = uint8_t(target);
}

void MoveTo(Vt& v, int column, int row) {
  column = uint8_t(AtLeastOne(column));
  row = uint8_t(AtLeastOne(row));
  if (column < 1 || row < 1 || column > kColumns || row > kTallestScreen) return;
  v.out += "\x1b[";
  Number(v, row);
  v.out += ';';
  Number(v, column);
  v.out += 'H';
  v.s.column = uint8_t(column);
}

void MoveRows(Vt& v, int rows, char final) {
  v.out += "\x1b[";
  Number(v, rows);
  v.out += final;
}

// The erasures of J and K keep the cursor; "[2J" homes it.
void Erase(Vt& v, const char* sequence) {
  Show(v, v.s.attribute);
  v.out += sequence;
}

void Execute(Vt& v, uint8_t final) {
  VtScreen& s = v.s;
  AnsiParameters p = ReadAnsiParameters(s, final);
  const int p1 = p.value[0], p2 = p.value[1];
  switch (final) {
    case 'm':
      for (int k = 0; k < s.paramIndex; ++k) ApplyAnsiRendition(s.rendition, s.attribute, p.value[k]);
      break;
    case 'H':
    case 'f':
      MoveTo(v, p2, p1);
      break;
    case 'A':
    case 'B':
      MoveRows(v, p1, char(final));
      break;
    case 'C':
      MoveToColumn(v, s.column + p1);
      break;
    case 'D':
      MoveToColumn(v, AtLeastOne(s.column - p1));
      break;
    case 'J':
      if (p1 == 0) Erase(v, "\x1b[0J");
      else if (p1 == 1) Erase(v, "\x1b[1J");
      else if (p1 == 2) ClearScreen(v);
      break;
    case 'K':
      if (p1 == 0) Erase(v, "\x1b[0K");
      else if (p1 == 1) Erase(v, "\x1b[1K");
      else if (p1 == 2) Erase(v, "\x1b[2K");
      break;
    case 's':
      s.savedColumn = s.column;
      s.savedShownAttribute = s.shownAttribute;
      v.out += "\x1b" "7";
      break;
    case 'u':
      s.column = s.savedColumn;
      s.shownAttribute = s.savedShownAttribute;
      v.out += "\x1b" "8";
      break;
    case 'h':
    case 'l':
      break;
    default:
      ReplayAsText(v);
      break;
  }
  ResetAnsiSequence(s);
}

void SequenceByte(Vt& v, uint8_t b) {
  switch (FeedAnsiSequence(v.s, b)) {
    case AnsiStep::kMore:
      break;
    case AnsiStep::kAbandoned:
      Abandon(v);
      break;
    case AnsiStep::kFinal:
      Execute(v, b);
      break;
  }
}

// A run of characters outside a sequence, nearly all a display file holds.
// Returns how many of the door's bytes it took.
size_t TextRun(Vt& v, const uint8_t* data, size_t size) {
  size_t n = 0;
  while (n < size && data[n] >= 0x20 && data[n] != kDel) ++n;
  if (n > 0) Cells(v, data, n);
  return n;
}

}  // namespace

void TranslateForVt(VtScreen& screen, VtCells cells, const uint8_t* data, size_t size, std::string& out) {
  Vt v{screen, FormsFor(cells), out};
  for (size_t i = 0; i < size;) {
    if (screen.phase == VtScreen::kText) {
      size_t run = TextRun(v, data + i, size - i);
      i += run;
      if (run > 0) continue;
    }
    uint8_t b = data[i++];
    if (screen.phase != VtScreen::kText) SequenceByte(v, b);
    else TextControl(v, b);
  }
}

void VtLine::Encode(const uint8_t* data, size_t size) {
  wire_.clear();
  TranslateForVt(screen_, cells_, data, size, wire_);
  Queue(wire_.data(), wire_.size());
}

}  // namespace platform
