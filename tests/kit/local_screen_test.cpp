/*
 * Feeds text and ANSI sequences byte by byte to the kit's local screen interpreter and reads the
 * effect back from emulated video memory and the BIOS data area. The fixture starts a machine with
 * a headless console, resets the interpreter and clears the screen to light grey on black. The big
 * tables repeat that reset for each case, because parser phase, saved cursor and colour carry over
 * from byte to byte. Further tests cover the SGR prefix builders, scrolling, a window smaller than
 * the screen, the bell's tones through a log file and the cursor shape.
 */
#include "kit/term/local_screen.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/console/crt.h"
#include "platform/console/video.h"
#include "platform/cpu/memory.h"
#include "platform/machine.h"

namespace kit {
namespace {

namespace crt = platform::crt;

// A PC attribute has its colour in the low three bits, bold in bit 3 and blink in bit 7. PC and
// ANSI numbering swap red and blue, so 1 becomes 34 and 4 becomes 31. 143 is 128 + 8 + 7 and gives
// 5;1;37. The strings stop before the final m, so a caller can still add parameters.
TEST(LocalScreenSgr, ForegroundAndBackground) {
  struct Case {
    uint8_t attribute;
    const char* expected;
  } foreground[] = {
      {0, "\x1b[0;30"},   {1, "\x1b[0;34"},   {4, "\x1b[0;31"},    {6, "\x1b[0;33"},   {7, "\x1b[0;37"},
      {8, "\x1b[0;1;30"}, {9, "\x1b[0;1;34"}, {14, "\x1b[0;1;33"}, {15, "\x1b[0;1;37"},
      {128, "\x1b[5;30"}, {129, "\x1b[5;34"}, {135, "\x1b[5;37"},  {136, "\x1b[5;1;30"}, {143, "\x1b[5;1;37"},
  };
  for (const auto& c : foreground) EXPECT_EQ(ForegroundSgr(c.attribute), c.expected) << int(c.attribute);
  const char* background[8] = {"\x1b[40", "\x1b[44", "\x1b[42", "\x1b[46",
                               "\x1b[41", "\x1b[45", "\x1b[43", "\x1b[47"};
  for (uint8_t colour = 0; colour < 8; ++colour) EXPECT_EQ(BackgroundSgr(colour), background[colour]) << int(colour);
}

// A machine with a headless console; the interpreter fed byte by byte and the
// result read back from video memory.
class LocalScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VPC_CONSOLE", "none", 1);
    unsetenv("VPC_KEYBOARD");
    platform::StartMachine();
    // The interpreter's state lives outside the fixture; an unfinished sequence from one test
    // would swallow the first bytes of the next.
    ResetLocalAnsi();
    crt::Crt().textAttr = 0x07;
    crt::ClrScr();
  }

  static void Feed(std::string_view bytes) {
    for (char ch : bytes) LocalAnsiChar(uint8_t(ch));
  }
  // Row r filled with the letter A + r - 1, light grey on black.
  static void FillScreen() {
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column)
        platform::SetVideoCell(column, row, uint16_t(0x0700 | ('A' + row - 1)));
  }
  static std::string Row(int row) {
    std::string text;
    for (int column = 1; column <= 80; ++column) text += char(platform::VideoCell(column, row) & 0xFF);
    // On a blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is an
    // empty string and not 80 spaces.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
  static uint8_t Attr(int column, int row) { return uint8_t(platform::VideoCell(column, row) >> 8); }
  static std::string Full(char ch) { return std::string(80, ch); }
};

struct ScreenCase {
  const char* name;
  bool filled;  // start from a screen of letters instead of a blank one
  std::string input;
  int cursorX, cursorY;  // window-relative, as the driver reports it
  // Rows that are not listed are not checked.
  std::vector<std::pair<int, std::string>> rows;  // row number, its text without trailing spaces
};

// A missing parameter and a zero differ for erasing: J and K alone act on the whole screen or
// line, 0J and 0K from the cursor on. For H and the cursor moves a zero counts as 1.
TEST_F(LocalScreen, CursorErasureAndText) {
  const std::string esc = "\x1b";
  // Some cases need arithmetic. 300C from column 10 gives 310, which is 54 in a byte. In
  // 0000005;10 the first five digits are zeros, so the row is 1. An abandoned sequence is shown as
  // text from its bracket on, up to ten bytes: [123456789 uses up the ten, so z is dropped, and
  // the dot behind it is ordinary text in column 11.
  const ScreenCase cases[] = {
      {"2J clears and homes", true, esc + "[5;10H" + esc + "[2J", 1, 1, {{1, ""}, {5, ""}, {25, ""}}},
      {"J without parameter clears and homes", true, esc + "[5;10H" + esc + "[J", 1, 1, {{1, ""}, {25, ""}}},
      {"0J erases to the end of the screen", true, esc + "[5;10H" + esc + "[0J", 10, 5,
       {{4, Full('D')}, {5, "EEEEEEEEE"}, {6, ""}, {25, ""}}},
      {"1J erases from the top left to the cursor", true, esc + "[5;10H" + esc + "[1J", 10, 5,
       {{1, ""}, {4, ""}, {5, std::string(10, ' ') + std::string(70, 'E')}, {6, Full('F')}}},
      {"K without parameter erases the whole line", true, esc + "[5;10H" + esc + "[K", 10, 5,
       {{4, Full('D')}, {5, ""}, {6, Full('F')}}},
      {"0K clears to the end of the line", true, esc + "[5;10H" + esc + "[0K", 10, 5, {{5, "EEEEEEEEE"}}},
      {"1K erases from column 1 to the cursor", true, esc + "[5;10H" + esc + "[1K", 10, 5,
       {{5, std::string(10, ' ') + std::string(70, 'E')}}},
      {"1K at the last column", true, esc + "[5;80H" + esc + "[1K", 80, 5, {{5, ""}, {6, Full('F')}}},
      {"3J and 3K do nothing", true, esc + "[5;10H" + esc + "[3J" + esc + "[3K", 10, 5, {{5, Full('E')}}},
      {"H with row and column", false, esc + "[5;10H", 10, 5, {}},
      {"f is H", false, esc + "[7;3f", 3, 7, {}},
      {"H alone homes", false, esc + "[5;10H" + esc + "[H", 1, 1, {}},
      {"H with zeros homes", false, esc + "[5;10H" + esc + "[0;0H", 1, 1, {}},
      {"H with the row only", false, esc + "[5H", 1, 5, {}},
      {"0A moves up one line", false, esc + "[5;10H" + esc + "[0A", 10, 4, {}},
      {"A stops at row 1", false, esc + "[3;10H" + esc + "[9A", 10, 1, {}},
      {"B moves down", false, esc + "[3;10H" + esc + "[B" + esc + "[4B", 10, 8, {}},
      {"C moves right", false, esc + "[3;10H" + esc + "[C" + esc + "[5C", 16, 3, {}},
      {"D stops at column 1", false, esc + "[3;10H" + esc + "[D" + esc + "[50D", 1, 3, {}},
      {"a row below the window is ignored", false, esc + "[5;10H" + esc + "[30;1H", 10, 5, {}},
      {"B past the bottom is ignored", false, esc + "[24;10H" + esc + "[5B", 10, 24, {}},
      {"a column that wraps past 255 lands on the screen", false, esc + "[5;10H" + esc + "[300C", 54, 5, {}},
      {"s and u save and restore", false, esc + "[5;10H" + esc + "[s" + esc + "[H" + esc + "[u", 10, 5, {}},
      {"u without s goes home", false, esc + "[5;10H" + esc + "[u", 1, 1, {}},
      {"only the first five digits count", false, esc + "[0000005;10H", 10, 1, {}},
      {"h and l are accepted and ignored", false, "a" + esc + "[?7h" + esc + "[=1l" + "b", 3, 1, {{1, "ab"}}},
      {"unknown final byte shown from the bracket", false, esc + "[3z", 4, 1, {{1, "[3z"}}},
      {"a form feed as the final byte still clears", true, "ab" + esc + "[1\x0c" + "z", 2, 1, {{1, "z"}, {2, ""}}},
      {"ESC and another letter shows the letter", false, "a" + esc + "xb", 4, 1, {{1, "axb"}}},
      {"two semicolons abandon the sequence", false, esc + "[1;;2H", 7, 1, {{1, "[1;;2H"}}},
      {"a sixth parameter abandons the sequence", false, esc + "[1;2;3;4;5;6H", 13, 1, {{1, "[1;2;3;4;56H"}}},
      {"only ten bytes are replayed", false, esc + "[123456789z.", 12, 1, {{1, "[123456789."}}},
      {"a sequence ends the text mode only for itself", false, esc + "[2;2Hx" + esc + "[3zy", 7, 2,
       {{2, " x[3zy"}}},
      {"CR goes to column 1, BS never erases", false, "abc\rX\b\bY\bZ", 2, 1, {{1, "Zbc"}}},
      {"LF keeps the column", false, "ab\ncd", 5, 2, {{1, "ab"}, {2, "  cd"}}},
      {"FF clears the window", true, "xy\x0c", 1, 1, {{1, ""}, {25, ""}}},
      {"TAB is a character", false, "a\tb", 4, 1, {{1, "a\tb"}}},
      {"the last column wraps", false, esc + "[1;79Habc", 2, 2, {{1, std::string(78, ' ') + "ab"}, {2, "c"}}},
  };
  for (const auto& c : cases) {
    ResetLocalAnsi();
    // The window is widened before ClrScr, which clears no more than the current window.
    crt::Window(1, 1, 80, 25);
    crt::Crt().textAttr = 0x07;
    crt::ClrScr();
    if (c.filled) FillScreen();
    Feed(c.input);
    EXPECT_EQ(crt::WhereX(), c.cursorX) << c.name;
    EXPECT_EQ(crt::WhereY(), c.cursorY) << c.name;
    for (const auto& [row, text] : c.rows) EXPECT_EQ(Row(row), text) << c.name << ", row " << row;
    // The fixture class hides the function of the same name, hence the kit:: in front. kText means
    // that the input did not end inside a sequence.
    EXPECT_EQ(kit::LocalScreen().phase, LocalScreenState::kText) << c.name;
  }
}

TEST_F(LocalScreen, GraphicRendition) {
  const std::string esc = "\x1b";
  struct Case {
    const char* name;
    std::string input;
    // Bit 7 is blink, bits 4 to 6 background, bit 3 bold, bits 0 to 2 foreground. 1;33;44 is 8 + 6
    // for bright yellow plus 0x10 for blue, so 0x1E. Reversal swaps the two halves: 0x1F becomes
    // 0xF1, and with bold still on bit 3 is set as well, which gives 0xF9.
    uint8_t attribute;
    // The split case ends its first text after 1;3 and goes on with 3m. The parser joins the
    // digits to 33, bright yellow.
    std::string second = "";  // fed as a text of its own
  } cases[] = {
      {"bright yellow on blue", esc + "[1;33;44m", 0x1E},
      {"0 resets to light grey on black", esc + "[1;33;44m" + esc + "[0m", 0x07},
      {"reverse then red: black on red", esc + "[7m" + esc + "[31m", 0x40},
      {"27 ends the reversal: red on black", esc + "[7m" + esc + "[31m" + esc + "[27m", 0x04},
      {"m alone turns bold on", esc + "[m", 0x0F},
      {"0 then nothing: bold", esc + "[0;m", 0x0F},
      {"4 is bold too", esc + "[4m", 0x0F},
      {"5 blinks", esc + "[5m", 0x87},
      {"6 blinks too", esc + "[6m", 0x87},
      {"8 hides", esc + "[8m", 0x00},
      {"foreground keeps the background", esc + "[44m" + esc + "[31m", 0x14},
      {"background keeps the foreground", esc + "[32m" + esc + "[41m", 0x42},
      {"bold survives a colour change", esc + "[1;44m" + esc + "[32m", 0x1A},
      {"blink survives a background change", esc + "[5;44m", 0x97},
      {"only 0 clears bold", esc + "[1m" + esc + "[22m" + esc + "[37m", 0x0F},
      {"unknown values change nothing", esc + "[32m" + esc + "[99;3;38m", 0x02},
      {"reversed bold: the swapped intensity bit lands on blink", esc + "[1;37;44m" + esc + "[7m", 0xF9},
      {"a sequence split across two texts", esc + "[1;3", 0x0E, "3m"},
  };
  for (const auto& c : cases) {
    ResetLocalAnsi();
    crt::Crt().textAttr = 0x07;
    crt::ClrScr();
    Feed(c.input);
    Feed(c.second);
    // The colour is read from a printed character. Finding X alone in row 1 also shows that no
    // byte of the sequence reached the screen.
    Feed("X");
    EXPECT_EQ(int(Attr(1, 1)), int(c.attribute)) << c.name;
    EXPECT_EQ(Row(1), "X") << c.name;
  }
}

TEST_F(LocalScreen, LineFeedAtTheBottomScrollsInABlackLine) {
  // 44;33 is brown on blue, 0x16. X is written in row 25, the line feed scrolls it up to row 24,
  // and Y follows in column 2 because a line feed keeps the column.
  Feed("\x1b[44;33m\x1b[25;1HX\nY");
  EXPECT_EQ(Row(24), "X");
  EXPECT_EQ(int(Attr(1, 24)), 0x16);
  EXPECT_EQ(Row(25), " Y");
  EXPECT_EQ(int(Attr(1, 25)), 0x06) << "the new line takes the colour without its background";
  EXPECT_EQ(int(Attr(2, 25)), 0x16) << "text after the line feed is in the selected colours again";
  EXPECT_EQ(int(crt::Crt().textAttr), 0x16);
}

TEST_F(LocalScreen, CoordinatesAreRelativeToTheWindow) {
  FillScreen();
  // Setting a window puts the cursor at its top left, so the row 1 expected below is the unmoved
  // position.
  crt::Window(1, 1, 80, 23);  // the status bar keeps rows 24 and 25
  Feed("\x1b[24;1H");
  EXPECT_EQ(crt::WhereY(), 1) << "a row below the window is ignored";
  Feed("\x1b[20;5H\x1b[0J");
  // T is the 20th letter; the four before column 5 survive the erasure.
  EXPECT_EQ(Row(20), "TTTT");
  EXPECT_EQ(Row(23), "");
  EXPECT_EQ(Row(24), Full('X')) << "erasing to the end of the screen stays inside the window";
  EXPECT_EQ(Row(25), Full('Y'));
  EXPECT_EQ(crt::WhereX(), 5);
  EXPECT_EQ(crt::WhereY(), 20);
  Feed("\x1b[2J");
  EXPECT_EQ(Row(1), "");
  EXPECT_EQ(Row(24), Full('X'));
}

class ScratchLog {
 public:
  ScratchLog() {
    // mkstemp fills in the six X in place, so the name has to be a writable array. Its descriptor
    // is closed at once because the path alone is used later.
    char name[] = "/tmp/membrix-vpclog-XXXXXX";
    int fd = mkstemp(name);
    close(fd);
    path_ = name;
    setenv("VPC_LOG", path_.c_str(), 1);
  }
  ~ScratchLog() {
    unsetenv("VPC_LOG");
    unlink(path_.c_str());
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  std::string path_;
};

TEST_F(LocalScreen, BellBeepsTwoFallingTones) {
  ScratchLog log;
  // Started a second time, now with VPC_LOG set, so the log's path is in the environment when the
  // machine comes up.
  platform::StartMachine();
  Feed("a\ab");
  EXPECT_EQ(Row(1), "ab") << "the bell takes no room on the screen";
  std::string events = log.Text();
  // rfind takes the last off in the log, so an off between the two tones does not count as the end
  // of the second.
  auto first = events.find("400 Hz"), second = events.find("300 Hz"), off = events.rfind("off");
  ASSERT_NE(first, std::string::npos) << events;
  ASSERT_NE(second, std::string::npos) << events;
  ASSERT_NE(off, std::string::npos) << events;
  EXPECT_LT(first, second);
  EXPECT_LT(second, off);
}

TEST_F(LocalScreen, CursorShape) {
  auto shape = [] {
    // The BIOS keeps the cursor's last scan line in the low byte and its first one in the byte
    // above, so the pair reads first, last: 4 and 7 are the lower half of an eight-line cell.
    return std::pair<int, int>(platform::PeekByte(platform::kBiosDataSeg, platform::bda::kCursorShape + 1),
                               platform::PeekByte(platform::kBiosDataSeg, platform::bda::kCursorShape));
  };
  EXPECT_EQ(CursorShapeLetter(), 'U');
  SetCursorShape('b');
  EXPECT_EQ(shape(), std::make_pair(0, 7));
  SetCursorShape('H');
  EXPECT_EQ(shape(), std::make_pair(4, 7));
  SetCursorShape('n');
  EXPECT_FALSE(platform::CursorVisible());
  EXPECT_EQ(CursorShapeLetter(), 'H') << "hidden is never remembered";
  SetCursorShape('x');
  EXPECT_FALSE(platform::CursorVisible()) << "an unknown letter does nothing";
  ShowCursor();
  EXPECT_TRUE(platform::CursorVisible());
  EXPECT_EQ(shape(), std::make_pair(4, 7));
  SetCursorShape('u');
  HideCursor();
  EXPECT_FALSE(platform::CursorVisible());
  ShowCursor();
  EXPECT_EQ(shape(), std::make_pair(6, 7));
}

}  // namespace
}  // namespace kit
