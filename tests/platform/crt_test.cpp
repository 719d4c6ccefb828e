#include "platform/console/crt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/bios/speaker.h"
#include "platform/console/console.h"
#include "platform/console/keyboard.h"
#include "platform/console/video.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/host/standard_output.h"
#include "platform/runtime/runtime.h"

namespace platform::crt {
namespace {

// Every test runs twice: writing video memory directly and through int 10h (-D).
class CrtTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ResetMemory();
    ResetInterrupts();
    ResetHostSources();
    StartBios();
    StartVideo();
    keyboard::StartKeyboard(-1);
    StartCrt();
    Crt().directVideo = GetParam();
    // Count the BIOS video calls.
    biosCalls = 0;
    SetIntVec(0x10, InstallHandler([](Registers& r) {
      ++biosCalls;
      VideoServices(r);
    }));
  }
  void TearDown() override { keyboard::ResetKeyboard(); }

  std::string Row(int row, int from = 1, int to = 80) {
    std::string s;
    for (int col = from; col <= to; ++col) s += char(VideoCell(col, row) & 0xFF);
    return s;
  }
  static inline int biosCalls = 0;
};

TEST_P(CrtTest, WritesWrapAtTheWindowEdgeAndScrollOnlyTheWindow) {
  SetVideoCell(1, 1, 0x0741);   // outside the window: must not move
  SetVideoCell(15, 3, 0x0742);  // right of the window: must not move
  Window(5, 3, 14, 5);          // ten columns, three rows
  TextColor(14);
  TextBackground(1);
  WriteText("0123456789abcdefghij");  // exactly two rows, cursor wraps to row 3 of the window
  EXPECT_EQ(Row(3, 5, 14), "0123456789");
  EXPECT_EQ(Row(4, 5, 14), "abcdefghij");
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(WhereY(), 3);
  EXPECT_EQ(VideoCell(5, 3), 0x1E30);
  WriteText("KLMNOPQRSTuv");  // fills row 3, then scrolls the window up one line
  EXPECT_EQ(Row(3, 5, 14), "abcdefghij");
  EXPECT_EQ(Row(4, 5, 14), "KLMNOPQRST");
  EXPECT_EQ(Row(5, 5, 14), "uv        ");
  EXPECT_EQ(VideoCell(7, 5), 0x1E20);  // the new line in the current attribute
  EXPECT_EQ(VideoCell(1, 1), 0x0741);
  EXPECT_EQ(VideoCell(15, 3), 0x0742);
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(WhereY(), 3);
  if (GetParam()) {
    EXPECT_EQ(biosCalls, 0);
  } else {
    EXPECT_GT(biosCalls, 20);
  }
}

// The door shows a display file one character at a time: WriteChar must leave
// the same screen and cursor as the whole text in one WriteText, wherever the
// cursor starts (inside the window, left of it, below it, at its last column,
// at the bottom of the screen) and whatever the window.
TEST_P(CrtTest, CharacterByCharacterIsTheSameAsOneWrite) {
  struct Case {
    int x1, y1, x2, y2;     // window
    int column, row;        // absolute start of the cursor, 1-based
  } cases[] = {
      {1, 1, 80, 25, 1, 1},   {1, 1, 80, 25, 78, 25}, {5, 3, 14, 5, 12, 5},
      {5, 3, 14, 5, 2, 4},    {5, 3, 14, 5, 9, 7},    {1, 1, 80, 23, 70, 24},
      {1, 2, 80, 24, 80, 1},  {20, 10, 21, 11, 21, 11},
  };
  const std::string text = "ab\x01\xB0cd\r\nefghijklmnopqrstuvwxyz\x07\x08XY\n\n0123456789";
  for (const Case& c : cases) {
    std::vector<uint16_t> screens[2];
    int cursors[2][2];
    for (int pass = 0; pass < 2; ++pass) {
      ResetMemory();
      StartBios();
      StartVideo();
      StartCrt();
      Crt().directVideo = GetParam();
      Window(c.x1, c.y1, c.x2, c.y2);
      TextColor(11);
      TextBackground(4);
      SetCursorPosition(c.column, c.row);
      if (pass == 0) {
        WriteText(text);
      } else {
        for (char ch : text) WriteChar(uint8_t(ch));
      }
      for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) screens[pass].push_back(VideoCell(col, row));
      cursors[pass][0] = CursorColumn();
      cursors[pass][1] = CursorRow();
    }
    SCOPED_TRACE(testing::Message() << "window " << c.x1 << "," << c.y1 << "-" << c.x2 << "," << c.y2
                                    << " cursor " << c.column << "," << c.row);
    EXPECT_EQ(screens[0], screens[1]);
    EXPECT_EQ(cursors[0][0], cursors[1][0]);
    EXPECT_EQ(cursors[0][1], cursors[1][1]);
  }
}

TEST_P(CrtTest, ControlCharacters) {
  Window(1, 3, 80, 25);
  WriteText("abc\bX");
  EXPECT_EQ(Row(3, 1, 4), "abX ");
  WriteText("\rY");
  EXPECT_EQ(Row(3, 1, 3), "YbX");
  WriteText("\b\b\bZ");  // BS stops at column 1 of the window
  EXPECT_EQ(Row(3, 1, 3), "ZbX");
  WriteText("\nQ");  // LF keeps the column
  EXPECT_EQ(Row(4, 1, 3), " Q ");
  Speaker() = SpeakerState{};
  WriteText("\x07");
  EXPECT_EQ(WhereX(), 3);
  EXPECT_EQ(Speaker().bellCount, 1);  // the bell rings, nothing is shown
  EXPECT_EQ(VideoCell(3, 4), 0x0720);
  WriteText("\t\x18\x1b");  // every other byte is a glyph
  EXPECT_EQ(Row(4, 3, 5), "\t\x18\x1b");
}

TEST_P(CrtTest, LineFeedAtTheBottomGivesTheNewLineTheCurrentAttribute) {
  Window(1, 3, 80, 25);
  TextBackground(4);
  WriteText("top");
  GotoXY(1, 23);
  WriteText("bottom");
  TextColor(7);
  TextBackground(0);
  WriteText("\n");
  EXPECT_EQ(Row(24, 1, 6), "bottom");
  EXPECT_EQ(VideoCell(1, 24) >> 8, 0x47);
  EXPECT_EQ(VideoCell(1, 25), 0x0720);
  EXPECT_EQ(Row(1, 1, 3), "   ");  // rows above the window stay
  EXPECT_EQ(WhereY(), 23);
  EXPECT_EQ(WhereX(), 7);
}

TEST_P(CrtTest, GotoXyOutsideTheWindowIsIgnored) {
  Window(1, 3, 80, 25);
  GotoXY(10, 5);
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {81, 1}, {1, 24}, {-1, 5}}) {
    GotoXY(x, y);
    EXPECT_EQ(WhereX(), 10) << x << "," << y;
    EXPECT_EQ(WhereY(), 5) << x << "," << y;
  }
  GotoXY(80, 23);
  EXPECT_EQ(CursorColumn(), 80);
  EXPECT_EQ(CursorRow(), 25);
  GotoXY(256 + 3, 4);  // positions are bytes: 259 is 3
  EXPECT_EQ(WhereX(), 3);
}

TEST_P(CrtTest, ClearScreenAndClearToEndOfLineUseTheWindowAndAttribute) {
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) SetVideoCell(col, row, 0x0778);
  Window(11, 3, 70, 20);
  TextBackground(1);
  ClrScr();
  EXPECT_EQ(VideoCell(11, 3), 0x1720);
  EXPECT_EQ(VideoCell(70, 20), 0x1720);
  EXPECT_EQ(VideoCell(10, 3), 0x0778);
  EXPECT_EQ(VideoCell(71, 20), 0x0778);
  EXPECT_EQ(VideoCell(11, 21), 0x0778);
  EXPECT_EQ(WhereX(), 1);
  EXPECT_EQ(CursorColumn(), 11);
  EXPECT_EQ(CursorRow(), 3);
  WriteText("abcdef");
  GotoXY(3, 1);
  TextBackground(2);
  ClrEol();
  EXPECT_EQ(Row(3, 11, 16), "ab    ");
  EXPECT_EQ(VideoCell(13, 3), 0x2720);
  EXPECT_EQ(VideoCell(70, 3), 0x2720);
  EXPECT_EQ(VideoCell(71, 3), 0x0778);
  EXPECT_EQ(WhereX(), 3);
}

TEST_P(CrtTest, WindowMovesTheCursorHomeAndRejectsBadCorners) {
  Window(1, 3, 80, 25);
  EXPECT_EQ(CursorRow(), 3);
  EXPECT_EQ(CursorColumn(), 1);
  Window(0, 1, 80, 25);
  Window(1, 1, 81, 25);
  Window(10, 5, 9, 6);
  Window(1, 1, 80, 26);
  EXPECT_EQ(Crt().windMinY, 2);
  EXPECT_EQ(Crt().windMaxY, 24);
  // The status bar writes on rows above the window with the same driver.
  SetCursorPosition(1, 1);
  WriteText(std::string(85, '-'));
  EXPECT_EQ(Row(2, 1, 5), "-----");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(WhereY(), 0);  // row 2 is above a window that starts on row 3
}

TEST_P(CrtTest, TextModeClearsAndResetsTheWindow) {
  TextColor(14);
  Window(1, 3, 80, 25);
  WriteText("x");
  TextMode(kModeCo80 + kFont8x8);
  EXPECT_EQ(crt::ScreenRows(), 50);
  EXPECT_EQ(Crt().windMaxY, 49);
  EXPECT_EQ(Crt().windMinY, 0);
  EXPECT_EQ(Crt().textAttr, 0x07);
  EXPECT_EQ(Crt().lastMode, kModeCo80 + kFont8x8);
  EXPECT_EQ(VideoCell(1, 3), 0x0720);
  GotoXY(1, 50);
  WriteText("\n");
  EXPECT_EQ(CursorRow(), 50);
  TextMode(kModeMono);
  EXPECT_EQ(VideoMode(), 7);
  EXPECT_EQ(crt::ScreenRows(), 25);
  EXPECT_EQ(Crt().windMaxY, 24);
}

TEST_P(CrtTest, TextColorAndBackgroundBits) {
  Crt().textAttr = 0x07;
  TextColor(128 + 12);
  EXPECT_EQ(Crt().textAttr, 0x8C);
  TextBackground(15);  // only the low three bits
  EXPECT_EQ(Crt().textAttr, 0xFC);
  TextColor(1);
  EXPECT_EQ(Crt().textAttr, 0x71);
}

TEST_P(CrtTest, ReadKeyGivesExtendedKeysAsZeroThenScanCode) {
  keyboard::StuffKey({0x4800, 0});
  keyboard::StuffKey({0x1E61, 0});
  keyboard::StuffKey({0x8500, 0});
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_TRUE(KeyPressed());
  EXPECT_EQ(ReadKey(), 0x48);
  EXPECT_EQ(ReadKey(), 'a');
  EXPECT_EQ(ReadKey(), 0);
  EXPECT_EQ(ReadKey(), 0x85);
  EXPECT_FALSE(KeyPressed());
}

INSTANTIATE_TEST_SUITE_P(DirectAndBios, CrtTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Direct" : "Bios"; });

TEST(CrtReadKey, WaitsByReleasingTheTimeSlice) {
  ResetMemory();
  ResetInterrupts();
  ResetHostSources();
  StartBios();
  StartVideo();
  keyboard::StartKeyboard(-1);
  StartCrt();
  // A multitasker's time-slice release: the key arrives during the third one.
  static int releases = 0;
  releases = 0;
  SetIntVec(0x15, InstallHandler([](Registers& r) {
    if (r.ax == 0x1000 && ++releases == 3) keyboard::StuffKey({0x1C0D, 0});
  }));
  EXPECT_EQ(ReadKey(), 13);
  EXPECT_EQ(releases, 3);
  keyboard::ResetKeyboard();
}

TEST(ConsoleStandardOutput, HeadlessTextGoesToTheScreenAndTheHostStdout) {
  ResetMemory();
  ResetInterrupts();
  ResetHostSources();
  ResetRuntime();
  setenv("VPC_CONSOLE", "none", 1);
  unsetenv("VPC_KEYBOARD");
  unsetenv("VPC_SCREEN_DUMP");
  StartBios();
  StartConsole();
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  int savedStdout = dup(STDOUT_FILENO);
  dup2(pipeFds[1], STDOUT_FILENO);
  WriteStandardOutputLine("Hello, sysop");
  dup2(savedStdout, STDOUT_FILENO);
  close(savedStdout);
  close(pipeFds[1]);
  char buf[64] = {};
  ssize_t n = read(pipeFds[0], buf, sizeof buf - 1);
  close(pipeFds[0]);
  EXPECT_EQ(std::string(buf, size_t(std::max<ssize_t>(n, 0))), "Hello, sysop\r\n");
  std::string row;
  for (int col = 1; col <= 12; ++col) row += char(VideoCell(col, 1));
  EXPECT_EQ(row, "Hello, sysop");
  EXPECT_EQ(CursorRow(), 2);
  EXPECT_EQ(CursorColumn(), 1);
  SetStandardOutputSink(nullptr);
  keyboard::ResetKeyboard();
  ResetHostSources();
  unsetenv("VPC_CONSOLE");
}

}  // namespace
}  // namespace platform::crt

namespace platform::crt {
namespace {

TEST(CrtSpeaker, BeepsRingTheTerminalOnceClicksNever) {
  static int rung = 0;
  rung = 0;
  Speaker() = SpeakerState{};
  SetTerminalBell([] { ++rung; });
  Sound(200);  // a key click
  NoSound();
  EXPECT_EQ(rung, 0);
  Sound(400);  // a beep: two tones, 250 ms
  usleep(60000);
  Sound(300);
  EXPECT_EQ(Speaker().toneHz, 300u);
  NoSound();
  EXPECT_EQ(rung, 1);
  Sound(400);  // another one at once: no bell spam
  usleep(60000);
  NoSound();
  EXPECT_EQ(rung, 1);
  EXPECT_EQ(Speaker().toneHz, 0u);
  SetTerminalBell(nullptr);
}

}  // namespace
}  // namespace platform::crt
