// A caller whose terminal keeps VT/xterm rules (the `vt` option of a COM port,
// and `utf8`, which implies it): xterm, tmux, PuTTY, an ssh session, a web
// terminal, a telnet in an xterm under luit. The door speaks ANSI-BBS, as
// ANSI.SYS and its own local screen understand it; this layer turns what the
// door sends into what such a terminal shows the same way, cell for cell:
//
//   - erase-display (ESC [ 2 J, ESC [ J, a form feed) homes the cursor too;
//     ESC [ K erases the whole line, as ESC [ 2 K;
//   - a character written in column 80 moves the cursor to the start of the
//     next line at once (a VT terminal waits with its wrap until the next
//     character, so a line of 80 and CR LF would not leave a blank line);
//   - colours are sent as the whole attribute the ANSI-BBS rendition makes
//     (ESC [ m is bold there, ESC [ 4 m too, ESC [ 8 m black on black), and a
//     line scrolled in by a line feed is black, as on the PC;
//   - a cursor move the door's screen ignores (past column 80, below row 50)
//     is dropped,
//     and screen modes (ESC [ ? 7 l, ESC [ 4 h) are too: the door's screen
//     ignores them and a VT terminal would stop wrapping or start inserting;
//   - what the door's screen shows as text (an unknown sequence from its "[",
//     the byte after a lone ESC, ESC [ ; ; ...) is sent as text;
//   - every byte shown as a character is a cell of its own: NUL is the PC's
//     blank, and TAB, DEL and the control range, which a VT terminal would
//     act on or ignore, go out as their glyphs on a UTF-8 line (TAB as ○,
//     DEL as ⌂) and as "?" on a code page 437 one, where no byte stands for
//     them: the cell is kept, so the rest of the line stands where the door
//     put it, and the terminal (or luit) never gets a control character it
//     would act on (SO would switch luit's character set, DC3 stop a line
//     with XON/XOFF).
//
// Cursor saving uses ESC 7 and ESC 8, which every VT terminal knows (and
// which bring the colours back too, so they are sent again after it). The
// door's screen is 80 columns wide, so the layer follows the cursor's column;
// it cannot know the rows of the door's window (the status bar, 25 or 50
// lines), so a move down past them is the terminal's to clip, as is a
// scroll: the form stands cell for cell on a terminal at least as tall as
// the door's window.
//
// From the caller nothing changes: the kit reads the keys of a VT terminal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ansi_bbs.h"
#include "platform/serial/line_decorator.h"

namespace platform {

// How a byte shown as a character goes out: the byte itself (a code page 437
// terminal) or its glyph's UTF-8.
enum class VtCells { kCodePage437, kUtf8 };

// The door's bytes as the ANSI-BBS screen reads them (platform/ansi_bbs, as
// the kit's local screen does), and what the caller's terminal has been made
// to show so far.
struct VtScreen : AnsiSequence {
  static constexpr int16_t kNoAttribute = -1;

  // The attribute the door's rendition has made, and its flags.
  uint8_t attribute = 0x07;
  AnsiRendition rendition;
  // The attribute the terminal was last given, and the one ESC 8 brings back.
  int16_t shownAttribute = kNoAttribute;
  int16_t savedShownAttribute = kNoAttribute;
  uint8_t column = 1;  // 1..80
  uint8_t savedColumn = 1;
};

// Appends to `out` what the terminal is sent for the door's bytes.
void TranslateForVt(VtScreen& screen, VtCells cells, const uint8_t* data, size_t size, std::string& out);

class VtLine : public LineDecorator {
 public:
  VtLine(std::unique_ptr<HostLine> inner, VtCells cells) : LineDecorator(std::move(inner)), cells_(cells) {}

 protected:
  void Encode(const uint8_t* data, size_t size) override;
  void Decode(const uint8_t* raw, size_t size) override { Deliver(raw, size); }

 private:
  VtScreen screen_;
  VtCells cells_;
  std::string wire_;
};

}  // namespace platform
