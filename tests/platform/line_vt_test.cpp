/*
 * Checks how a door's output is rewritten for a VT terminal, and what the terminal is sent in
 * return. Most tests call the translation directly through Translate, with a VtScreen that
 * remembers the cursor column, the colours shown and any unfinished sequence from one call to the
 * next. Tables of door bytes and expected wire bytes cover code page 437 and UTF-8 cells. The
 * remaining tests put a VtLine over a loopback wire, to see both directions and a wire with little
 * room, and check the options that ask for this layer.
 */
#include "platform/serial/line_vt.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/serial/line_loopback.h"
#include "platform/serial/line_utf8.h"
#include "platform/serial/serial.h"

namespace platform {
namespace {

using namespace std::string_literals;

// Returns only what this call sends, while the screen passed in keeps its state. Calling it again
// with the same screen therefore continues the same stream, which the split test relies on.
std::string Translate(VtScreen& screen, const std::string& door, VtCells cells = VtCells::kCodePage437) {
  std::string wire;
  TranslateForVt(screen, cells, reinterpret_cast<const uint8_t*>(door.data()), door.size(), wire);
  return wire;
}

// A terminal that was given light grey on black already, as after the first
// character of a call.
VtScreen Told() {
  VtScreen screen;
  // Without this each row that prints text would begin with the colour sequence ESC[0;37;40m,
  // which has a test of its own.
  screen.shownAttribute = 0x07;
  return screen;
}

// Both texts are std::string because some rows hold a NUL, which must count as a character and not
// end the text.
struct Row {
  const char* name;
  std::string door, wire;
};

// Each row gets a new screen, so its column and colours do not depend on the rows before it, and
// rows can be added or moved freely.
void CheckRows(const Row* rows, size_t count, VtCells cells) {
  for (size_t i = 0; i < count; ++i) {
    VtScreen screen = Told();
    EXPECT_EQ(Translate(screen, rows[i].door, cells), rows[i].wire) << rows[i].name;
  }
}

TEST(VtLineTest, WhatTheDoorSendsAndWhatAVtTerminalIsSent) {
  const std::string a80(80, 'a'), a79(79, 'a');
  // The expected bytes follow from tracking the cursor. From column 10, ESC[5C leads to 15, and
  // ESC[20D can go back only 14 to column 1, so ESC[14D is sent. After 79 letters the cursor is in
  // column 80; two backspaces take it to 78, and "xyz" fills 78 to 80, so the wrap's CR LF comes
  // right after the z. Of the sequence with six parameters the screen shows the ten bytes
  // "[1;2;3;4;5"; the semicolon after the 5 is gone, and "6m" follows as plain text.
  const Row rows[] = {
      {"text as it is", "Hello, caller", "Hello, caller"},
      // Erasing.
      {"ESC[2J homes the cursor", "ab\x1b[2Jc", "ab\x1b[2J\x1b[Hc"},
      {"ESC[J clears the screen too", "\x1b[J", "\x1b[2J\x1b[H"},
      {"a form feed clears the screen", "\f", "\x1b[2J\x1b[H"},
      {"ESC[0J and ESC[1J erase as they say", "\x1b[0J\x1b[1J", "\x1b[0J\x1b[1J"},
      {"ESC[K erases the whole line", "\x1b[K", "\x1b[2K"},
      {"ESC[0K, ESC[1K and ESC[2K", "\x1b[0K\x1b[1K\x1b[2K", "\x1b[0K\x1b[1K\x1b[2K"},
      {"ESC[3J and ESC[3K erase nothing", "\x1b[3J\x1b[3K", ""},
      // Column 80.
      {"a character in column 80 wraps at once", a80 + "\r\nb", a80 + "\r\n\r\nb"},
      {"79 characters and CR LF do not wrap", a79 + "\r\nb", a79 + "\r\nb"},
      {"a cursor placed in column 80", "\x1b[5;80Hxy", "\x1b[5;80Hx\r\ny"},
      {"the line after a wrap starts in column 1", a80 + a80, a80 + "\r\n" + a80 + "\r\n"},
      {"a backspace goes back over the wrap's column", a79 + "\b\bxyz", a79 + "\b\bxyz\r\n"},
      // Cursor moves, as the door's screen makes them.
      {"a place past column 80 is ignored", "\x1b[1;81Hx", "x"},
      {"a move right past column 80 is ignored", "\x1b[1;75H\x1b[10Cx", "\x1b[1;75Hx"},
      {"right and left by what the screen does", "\x1b[1;10H\x1b[5C\x1b[20D", "\x1b[1;10H\x1b[5C\x1b[14D"},
      {"ESC[H homes, a row or column of 0 is 1", "\x1b[H\x1b[0;0f", "\x1b[1;1H\x1b[1;1H"},
      {"a column past 255 wraps as a byte does", "\x1b[1;257H", "\x1b[1;1H"},
      {"a row below the PC's tallest screen is ignored", "\x1b[51;1Hx\x1b[50;1H", "x\x1b[50;1H"},
      {"ESC[0A is one up", "\x1b[0A\x1b[3B", "\x1b[1A\x1b[3B"},
      {"saving and restoring the cursor", "\x1b[s\x1b[1;40H\x1b[u", "\x1b" "7\x1b[1;40H\x1b" "8"},
      // Colours: the whole attribute the rendition makes, once, before what it colours.
      {"ESC[m is bold", "\x1b[mx", "\x1b[0;1;37;40mx"},
      {"ESC[4m is bold too", "\x1b[4mx", "\x1b[0;1;37;40mx"},
      {"reverse, then red on reverse is black on red", "\x1b[7mx\x1b[31my\x1b[27mz",
       "\x1b[0;30;47mx\x1b[0;30;41my\x1b[0;31;40mz"},
      {"hidden is black on black", "\x1b[8mx", "\x1b[0;30;40mx"},
      {"blink and bright yellow on blue", "\x1b[5;1;33;44mx", "\x1b[0;1;5;33;44mx"},
      {"the same colours twice are sent once", "\x1b[1;33;44m\x1b[0;1;33;44mab", "\x1b[0;1;33;44mab"},
      {"colours that colour nothing are not sent", "\x1b[31m\x1b[0m", ""},
      {"a line feed scrolls in a black line", "\x1b[44mx\ny", "\x1b[0;37;44mx\x1b[0;37;40m\n\x1b[0;37;44my"},
      {"an erasure takes the colours", "\x1b[44m\x1b[K", "\x1b[0;37;44m\x1b[2K"},
      // What the door's screen shows as text.
      {"an unknown sequence from its [", "\x1b[3z", "[3z"},
      {"ESC and a letter", "\x1bx", "x"},
      {"two semicolons in a row", "\x1b[1;;2H", "[1;;2H"},
      {"a sixth parameter: the first ten bytes", "\x1b[1;2;3;4;5;6m", "[1;2;3;4;56m"},
      {"a form feed as the final byte still clears", "\x1b[\f", "[\x1b[2J\x1b[H"},
      {"a carriage return as the final byte", "ab\x1b[\rc", "ab[\rc"},
      // Screen modes: the door's screen ignores them, a VT terminal would not.
      {"no wrap, insert mode, ANSI.SYS wrap", "\x1b[?7l\x1b[4h\x1b[=7h", ""},
      // Bell and backspace.
      {"a bell rings", "\a", "\a"},
      {"a backspace in column 1 stays", "\b", ""},
      // Every character a cell: what a code page 437 terminal cannot show keeps its cell.
      {"controls, TAB and DEL", "a\x01\x0e\x13\t\x7f" "b", "a?????b"},
      {"NUL is a blank", "a"s + '\0' + "b", "a b"},
      {"a form feed after a lone ESC is a character", "\x1b\f", "?"},
      {"code page 437 text passes", "\xC9\xCD\xBB\xFA", "\xC9\xCD\xBB\xFA"},
  };
  CheckRows(rows, std::size(rows), VtCells::kCodePage437);
}

TEST(VtLineTest, OnAUtf8TerminalEveryCellIsItsGlyph) {
  // The glyphs on the right are UTF-8 in the source, so the rows compare bytes. The NUL row needs
  // the s suffix: without it the literal would convert to an empty string and test nothing. Two
  // ESCs show a single arrow, as the first one only opens a sequence.
  const Row rows[] = {
      {"box drawing and the dotted field", "\xC9\xCD\xBB\xFA\xB0\xB1\xB2\xDB", "╔═╗·░▒▓█"},
      {"é is 82h, E9h is Θ", "\x82t\xE9", "étΘ"},
      {"controls, TAB and DEL", "\x01\x0e\x13\t\x7f", "☺♫‼○⌂"},
      {"an ESC the screen shows", "\x1b\x1b", "←"},
      {"a form feed after a lone ESC", "\x1b\f", "♀"},
      {"NUL", "\0"s, " "},
      {"sequences stay ASCII", "\x1b[2J\xB0", "\x1b[2J\x1b[H░"},
  };
  CheckRows(rows, std::size(rows), VtCells::kUtf8);
}

TEST(VtLineTest, TheFirstCharacterGivesTheTerminalItsColours) {
  VtScreen screen;
  // The carriage return colours nothing and goes out first. The line feed may scroll in a blank
  // line, which takes the colours, so they are sent just before it.
  EXPECT_EQ(Translate(screen, "\r\n"), "\r\x1b[0;37;40m\n");
  // A second screen is needed because the first has been given its colours by now and would not
  // send them again.
  VtScreen fresh;
  EXPECT_EQ(Translate(fresh, "x"), "\x1b[0;37;40mx");
}

// The door's writes fall anywhere: a sequence and the column carry over.
TEST(VtLineTest, ASplitWriteGivesTheSameAsAWholeOne) {
  // The text is made so that cuts fall in the awkward places. After ESC[2J the cursor is in column
  // 1, 78 letters bring it to 79, and C and D fill 79 and 80, so D wraps. Later F and G do the
  // same from column 79 of row 10, and ESC[3z is a sequence shown as text.
  const std::string door = "\x1b[1;33mAB\x1b[2J" + std::string(78, 'x') + "\x1b[1;5;44mCD\x1b[3zE\x1b[s\x1b[10;79HFGH";
  VtScreen whole;
  const std::string expected = Translate(whole, door);
  // Cuts at 0 and at the full length are included, so an empty write must send nothing and change
  // nothing.
  for (size_t cut = 0; cut <= door.size(); ++cut) {
    VtScreen split;
    std::string wire = Translate(split, door.substr(0, cut));
    wire += Translate(split, door.substr(cut));
    EXPECT_EQ(wire, expected) << "cut at " << cut;
    // Equal output could still hide a wrong column, which would only show at a later wrap.
    EXPECT_EQ(split.column, whole.column);
  }
}

TEST(VtLineTest, OnTheLineUtf8BothWays) {
  auto loop = std::make_unique<LoopbackLine>("COMV");
  // The pointer is taken before the loopback moves into the layers above. They own it from then
  // on, so it may be used only while the line lives.
  LoopbackLine* wire = loop.get();
  VtLine line(std::make_unique<Utf8Line>(std::move(loop)), VtCells::kUtf8);
  const std::string door = "\x1b[2J\xC9\xCD\x7f";
  EXPECT_EQ(line.Transmit(reinterpret_cast<const uint8_t*>(door.data()), door.size()), door.size());
  EXPECT_EQ(wire->TakeSent(), "\x1b[0;37;40m\x1b[2J\x1b[H╔═⌂");
  wire->Inject("é\x7f\x1b[3~");  // the caller's keys pass to the kit as code page 437
  uint8_t got[16];
  size_t n = line.Receive(got, sizeof got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), n), "\x82\x7f\x1b[3~");
}

TEST(VtLineTest, NoByteIsLostWhenTheWireIsShort) {
  // The wire takes 2 bytes at a time: the rest of the glyphs wait in the line.
  auto loop = std::make_unique<LoopbackLine>("COMV");
  LoopbackLine* wire = loop.get();
  VtLine line(std::move(loop), VtCells::kUtf8);
  wire->SetHostRoom(2);
  std::string box = "\x1b[1;1H" + std::string(100, '\xCD');
  // The line must accept the whole 106 bytes, although the wire has room for 2, and hold the rest
  // itself.
  EXPECT_EQ(line.Transmit(reinterpret_cast<const uint8_t*>(box.data()), box.size()), box.size());
  std::string sent = wire->TakeSent();
  // The full output is 318 bytes: 6 for the cursor move, 10 for the colours, 300 for a hundred
  // glyphs of three bytes and 2 for the wrap. At 2 bytes a pass, 400 passes are plenty, and the
  // limit of 320 leaves room to notice bytes sent twice.
  for (int i = 0; i < 400 && sent.size() < 320; ++i) {
    wire->SetHostRoom(2);
    line.Flush();
    sent += wire->TakeSent();
  }
  std::string want = "\x1b[1;1H\x1b[0;37;40m";
  // Cells 0 to 79 fill the first row, so the CR LF stands before cell 80. The cursor move comes
  // ahead of the colours because it colours nothing.
  for (int i = 0; i < 100; ++i) want += i == 80 ? "\r\n═" : "═";
  EXPECT_EQ(sent, want);
}

TEST(VtLineTest, TheOptions) {
  struct Case {
    const char* text;
    bool utf8, vt;
  } cases[] = {
      {"stdio", false, false},
      {"stdio,vt", false, true},
      {"stdio,utf8", true, true},
      {"fd:3,telnet,vt", false, true},
  };
  // Asking for utf8 turns vt on as well, while vt alone leaves the cells in code page 437. The
  // wiring is new for each case, so no option stays set from the one before.
  for (const Case& c : cases) {
    SerialWiring w;
    std::string error;
    ASSERT_TRUE(ParseSerialWiring(c.text, w, error)) << error;
    EXPECT_EQ(w.options.utf8, c.utf8) << c.text;
    EXPECT_EQ(w.options.vt, c.vt) << c.text;
  }
}

}  // namespace
}  // namespace platform
