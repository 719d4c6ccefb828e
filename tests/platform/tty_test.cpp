/*
 * Checks text-mode output in stages: code page 437 bytes to Unicode and back, screen attributes to
 * escape sequences, snapshots to the bytes a painter sends, and at last the running renderer on a
 * pseudo-terminal. The painter tests compare strings, and since a painter remembers what it last
 * sent, each expected frame depends on the frames before it. The pseudo-terminal tests change
 * video memory, let the platform run, then read from the master what was written to the slave.
 * Video must be started before the renderer, and old output drained before a frame is judged.
 */
#include "platform/console/tty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/bios/bios.h"
#include "platform/console/video.h"
#include "platform/cp437.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/runtime/runtime.h"

namespace platform::tty {
namespace {

TEST(Cp437, GlyphsOfTheControlRangeAndTheUpperHalf) {
  struct {
    uint8_t ch;
    const char* utf8;
  } cases[] = {
      {0x01, "☺"}, {0x02, "☻"}, {0x03, "♥"}, {0x07, "•"}, {0x0D, "♪"}, {0x10, "►"}, {0x18, "↑"},
      {0x1A, "→"}, {0x1B, "←"}, {0x1F, "▼"}, {0x7F, "⌂"}, {0x41, "A"}, {0x82, "é"}, {0xB0, "░"},
      {0xC4, "─"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFA, "·"}, {0xFE, "■"}, {0x00, " "},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Cp437ToUtf8(c.ch), c.utf8) << int(c.ch);
    // Byte 0 is drawn as a space, and a space maps back to 0x20, so 0 has no round trip.
    if (c.ch != 0) {
      EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(c.ch)), c.ch) << int(c.ch);
    }
  }
}

TEST(Cp437, EveryGlyphMapsBackToItsByteAndOthersToNone) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never reach 0x100.
  for (int ch = 1; ch < 0x100; ++ch) EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(uint8_t(ch))), ch) << ch;
  for (char32_t missing : {U'\u00A4', U'€', U'\u2501', U'\U0001F600', U'\U0010FFFF'})
    EXPECT_EQ(UnicodeToCp437(missing), -1) << uint32_t(missing);
}

TEST(TtyAttributes, SixteenColoursEightBackgroundsAndBlink) {
  EXPECT_EQ(AttributeSgr(0x07, false), "\x1b[0;37;40m");
  // The low four bits are the foreground, the next three the background, the top bit blink. The PC
  // has blue as 1 and red as 4, ANSI the reverse: 0x1E is background 1, sent as 44, and foreground
  // 14, which is bright 6, sent as 93.
  EXPECT_EQ(AttributeSgr(0x1E, false), "\x1b[0;93;44m");
  EXPECT_EQ(AttributeSgr(0xC1, false), "\x1b[0;34;41;5m");
  // With true as second argument colours give way to monochrome looks: 0x70 becomes reverse video,
  // 0x01 underline.
  EXPECT_EQ(AttributeSgr(0x70, true), "\x1b[0;7m");
  EXPECT_EQ(AttributeSgr(0x01, true), "\x1b[0;37;40;4m");
}

Snapshot Blank(int rows = 25) {
  Snapshot s;
  s.rows = rows;
  // A cell holds its attribute in the high byte and its character in the low one: a space, light
  // grey on black.
  s.cells.assign(size_t(rows * 80), 0x0720);
  return s;
}

TEST(TtyPainter, FirstFrameDrawsEverythingThenOnlyTheChanges) {
  Painter p;
  Snapshot s = Blank();
  std::string first = Paint(p, s);
  EXPECT_EQ(first.rfind("\x1b[0m\x1b[2J\x1b[1;1H\x1b[0;37;40m", 0), 0u);
  EXPECT_EQ(Paint(p, s), "");  // nothing changed: nothing sent
  s.cells[size_t(4 * 80 + 9)] = 0x1E01;  // row 5, column 10: a smiley, yellow on blue
  s.cursorColumn = 11;
  s.cursorRow = 5;
  EXPECT_EQ(Paint(p, s), "\x1b[5;10H\x1b[0;93;44m☺");  // the cursor is already after it
  s.cursorBlock = true;
  EXPECT_EQ(Paint(p, s), "\x1b[2 q");
  s.cursorVisible = false;
  EXPECT_EQ(Paint(p, s), "\x1b[?25l");
  // This cell is column 11, where the terminal's cursor already stands, and 0x1E is still the
  // current attribute, so the glyph alone is sent. The hidden cursor needs no move afterwards.
  s.cells[size_t(4 * 80 + 10)] = 0x1E02;
  EXPECT_EQ(Paint(p, s), "☻");
}

TEST(TtyPainter, ClipsToASmallTerminalAndRedrawsOnResize) {
  Painter p;
  p.terminalRows = 10;
  p.terminalColumns = 40;
  Snapshot s = Blank(50);
  s.cells[size_t(0 * 80 + 50)] = 0x0741;  // column 51: off the terminal
  s.cells[size_t(20 * 80)] = 0x0742;      // row 21: off the terminal
  s.cells[size_t(9 * 80 + 39)] = 0x0743;  // the terminal's last cell
  s.cursorRow = 30;
  std::string frame = Paint(p, s);
  EXPECT_EQ(frame.find('A'), std::string::npos);
  EXPECT_EQ(frame.find('B'), std::string::npos);
  EXPECT_NE(frame.find('C'), std::string::npos);
  EXPECT_EQ(frame.find("\x1b[11;"), std::string::npos);
  EXPECT_NE(frame.find("\x1b[?25l"), std::string::npos);  // a cursor off the terminal is hidden
  p.terminalRows = 60;
  p.terminalColumns = 100;
  // The snapshot is the same as in the last frame; the flag asks for a whole frame, which now
  // includes the cells clipped before.
  p.redrawAll = true;
  frame = Paint(p, s);
  EXPECT_NE(frame.find('A'), std::string::npos);
  EXPECT_NE(frame.find("\x1b[21;1H"), std::string::npos);
  EXPECT_NE(frame.find("\x1b[30;1H\x1b[4 q\x1b[?25h"), std::string::npos);  // an underline cursor
}

// The renderer on a real terminal: a pseudo-terminal whose far end the test reads.
class TtyOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMemory();
    ResetInterrupts();
    ResetHostSources();
    ResetRuntime();
    StartBios();
    StartVideo();
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps it from becoming the
    // test's controlling terminal.
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    winsize ws{};
    ws.ws_row = 30;
    ws.ws_col = 100;
    ioctl(master, TIOCSWINSZ, &ws);
  }
  void TearDown() override {
    RestoreTty();
    RunPlatformExitHooks();
    ResetHostSources();
    close(slave);
    close(master);
  }
  // Returns what has arrived since the last call, taking 50 ms of silence as the end of the
  // output.
  std::string Drain() {
    std::string out;
    char buf[4096];
    pollfd p{master, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    return out;
  }
  int master = -1, slave = -1;
};

TEST_F(TtyOnPty, RawModeAlternateScreenChangedCellsAndRestore) {
  termios before;
  tcgetattr(slave, &before);
  // Canonical mode must be on beforehand, or finding it on after the restore would prove nothing.
  ASSERT_TRUE(before.c_lflag & ICANON);
  StartTty(slave, slave);
  termios during;
  tcgetattr(slave, &during);
  EXPECT_FALSE(during.c_lflag & (ICANON | ECHO | ISIG));
  RenderNow();
  std::string start = Drain();
  EXPECT_EQ(start.rfind("\x1b[?1049h", 0), 0u);
  SetVideoCell(3, 2, 0x4F03);  // a heart, bright white on red
  SetVideoCell(4, 2, 0x4F7F);
  WaitForHost(0);  // the door releases its time slice: the frame goes out at once
  std::string frame = Drain();
  EXPECT_NE(frame.find("\x1b[2;3H\x1b[0;97;41m♥⌂"), std::string::npos) << frame;
  // Counted in bytes: 6 for the position, 10 for the colours and 3 for each glyph make 22, which
  // leaves little for the cursor and no room for a full screen.
  EXPECT_LT(frame.size(), 40u);  // the changed cells and the cursor only
  RestoreTty();
  std::string end = Drain();
  EXPECT_NE(end.find("\x1b[?1049l"), std::string::npos);
  EXPECT_NE(end.find("\x1b[?25h"), std::string::npos);
  termios after;
  tcgetattr(slave, &after);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
}

// A tick moves the count in the BIOS data area, beside the video state:
// no reason for a frame. A cursor that moves is one.
TEST_F(TtyOnPty, ATickIsNoChangeOfTheScreen) {
  StartTty(slave, slave);
  RenderNow();
  Drain();
  const long long drawn = Tty().lastFrameMs;
  PokeLong(kBiosDataSeg, bda::kTickCount, PeekLong(kBiosDataSeg, bda::kTickCount) + 1);
  *MemoryAt(FarPtr{kBiosDataSeg, bda::kMidnightFlag}) = 1;
  // Waits out the frame interval, so that a missing frame means no change was seen and not that it
  // was too early. It also ensures that the later frame gets a different time stamp.
  usleep((kFrameIntervalMs + 5) * 1000);
  WaitForHost(0);
  EXPECT_EQ(Tty().lastFrameMs, drawn) << "no frame for the tick";
  SetCursorPosition(10, 5);
  WaitForHost(0);
  EXPECT_NE(Tty().lastFrameMs, drawn);
  EXPECT_NE(Drain().find("\x1b[5;10H"), std::string::npos);
}

TEST_F(TtyOnPty, ResizeRedrawsClippedToTheNewSize) {
  SetVideoCell(1, 25, 0x075A);  // 'Z' on the last row
  StartTty(slave, slave);
  RenderNow();
  EXPECT_NE(Drain().find("\x1b[25;1HZ"), std::string::npos);
  winsize ws{};
  ws.ws_row = 20;
  ws.ws_col = 40;
  ioctl(master, TIOCSWINSZ, &ws);
  // The slave is not this process's controlling terminal, so the new size brings it no SIGWINCH;
  // the test raises the signal itself.
  raise(SIGWINCH);
  PlatformEntry(true);
  std::string frame = Drain();
  EXPECT_NE(frame.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(frame.find('Z'), std::string::npos);
  EXPECT_EQ(frame.find("\x1b[21;"), std::string::npos);
}

TEST_F(TtyOnPty, RestoredByThePlatformExitHooks) {
  StartTty(slave, slave);
  Drain();
  // TearDown restores the terminal and runs the hooks once more, so both have to bear a second
  // call.
  RunPlatformExitHooks();
  EXPECT_FALSE(Tty().active);
  termios after;
  tcgetattr(slave, &after);
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_NE(Drain().find("\x1b[?1049l"), std::string::npos);
}

TEST(TtyFatalSignal, TerminalRestoredBeforeTheProcessDies) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  grantpt(master);
  unlockpt(master);
  std::string slaveName = ptsname(master);
  // The block runs in a child process, which must still die of SIGABRT after restoring the
  // terminal. The parent's open master keeps the pseudo-terminal alive, so the child's settings
  // and output can be examined afterwards.
  EXPECT_EXIT(
      {
        int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        ResetMemory();
        ResetHostSources();
        StartVideo();
        StartTty(slave, slave);
        abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  termios after;
  tcgetattr(slave, &after);
  EXPECT_TRUE(after.c_lflag & ICANON);
  close(slave);
  std::string out;
  char buf[4096];
  pollfd p{master, POLLIN, 0};
  while (poll(&p, 1, 50) > 0) {
    ssize_t n = read(master, buf, sizeof buf);
    // With the slave closed, poll keeps reporting a hang-up instead of timing out; the failing
    // read is what ends the loop.
    if (n <= 0) break;
    out.append(buf, size_t(n));
  }
  EXPECT_NE(out.find("\x1b[?1049l"), std::string::npos);
  close(master);
}

}  // namespace
}  // namespace platform::tty
