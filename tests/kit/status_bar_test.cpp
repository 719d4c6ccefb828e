/*
 * Drives the two-row status bar and judges it by cells read back from the machine's video memory.
 * The fixture gives a headless machine, a fixed clock and a screen where every row holds its own
 * letter, so a scroll or stray write shows. Values go into the session and its door record,
 * StatusBarShow draws a page from them, and the door's window shrinks to rows 3 to 25. While the
 * bar is up, window rows are therefore two less than screen rows: GotoXY and WhereY use the
 * former, CursorRow the latter.
 */
#include "kit/sysop/status_bar.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "kit/core/session_info.h"
#include "platform/console/crt.h"
#include "platform/console/video.h"
#include "platform/host/clock.h"
#include "platform/machine.h"

namespace kit {
namespace {

namespace crt = platform::crt;

// The bar's default colours: black (0) and red (4) on light grey (15 taken modulo 8).
constexpr uint8_t kNormal = 0x70;
// A caret in a page's text is not drawn; it switches between these two attributes.
constexpr uint8_t kHigh = 0x74;
constexpr uint8_t kDoorColours = 0x1E;  // yellow on blue

// A headless machine at a fixed time with the session at its start values;
// the screen full of letters (row r holds the letter A + r - 1) in the door's colours.
class StatusBarTest : public ::testing::Test {
 protected:
  // The session begins at 10:00 with 45 minutes left and the clock stands at 10:00:05, so no full
  // minute has passed and page 2 shows 45.
  void SetUp() override {
    setenv("VPC_CONSOLE", "none", 1);
    unsetenv("VPC_KEYBOARD");
    unsetenv("VPC_CLOCK");
    platform::StartMachine();
    platform::ClockConfigure("2026-12-22T10:00:05");
    ResetSession();
    ResetStatusBar();
    Session().StartHour = 10;
    Session().StartMinute = 0;
    Session().StartTimeLeft = 45;
    crt::Crt().textAttr = kDoorColours;
    // Stored directly in video memory, as printing in column 80 of row 25 would scroll. Row 1
    // holds 0x1E41: the attribute in the high byte, A in the low one.
    for (int row = 1; row <= 25; ++row)
      for (int column = 1; column <= 80; ++column)
        platform::SetVideoCell(column, row, uint16_t(kDoorColours << 8 | ('A' + row - 1)));
  }

  static std::string Text(int row, int from = 1, int to = 80) {
    std::string s;
    for (int column = from; column <= to; ++column) s += char(platform::VideoCell(column, row) & 0xFF);
    return s;
  }
  // A row without its trailing spaces.
  static std::string Row(int row) {
    // On a blank row the search gives npos, and npos + 1 wraps to 0, so the result is empty.
    std::string s = Text(row);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  static uint8_t Attr(int column, int row) { return uint8_t(platform::VideoCell(column, row) >> 8); }
  static std::string Letters(int row) { return std::string(80, char('A' + row - 1)); }
};

TEST_F(StatusBarTest, PagesOutsideOneToTenAndRemovingAnAbsentBarChangeNothing) {
  crt::GotoXY(10, 5);
  // Page 10 is the request to remove the bar; the other three name no page.
  for (uint8_t page : {0, 11, 10, 255}) {
    StatusBarShow(page);
    EXPECT_FALSE(Session().StatusBarOn) << int(page);
    EXPECT_EQ(Session().StatusPage, 0) << int(page);
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(Text(row), Letters(row)) << "page " << int(page) << " row " << row;
    EXPECT_EQ(crt::Crt().windMinY, 0);
    EXPECT_EQ(platform::CursorRow(), 5);
    EXPECT_EQ(platform::CursorColumn(), 10);
  }
}

TEST_F(StatusBarTest, ShowingShrinksTheWindowWithoutScrollingAndTheCursorKeepsItsScreenRow) {
  // A cursor on row 25 stays there, now as row 23 of the window. One on row 1 or 2 would lie under
  // the bar, so it goes to column 1, row 3.
  struct Case {
    int column, row;              // where the door's cursor stands (the whole screen is the window)
    int screenColumn, screenRow;  // where it stands after the bar came up
  } cases[] = {
      {10, 5, 10, 5},
      {80, 25, 80, 25},
      {7, 3, 7, 3},
      {30, 1, 1, 3},  // on the bar's rows: left at the window's home
      {30, 2, 1, 3},
  };
  for (const Case& c : cases) {
    // The case before left the bar up and the window small; each one has to start from the full
    // screen.
    SetUp();
    crt::GotoXY(c.column, c.row);
    StatusBarShow(5);
    EXPECT_TRUE(Session().StatusBarOn);
    EXPECT_EQ(Session().StatusPage, 5);
    // Window bounds count from 0, so 2 and 24 are screen rows 3 and 25.
    EXPECT_EQ(crt::Crt().windMinY, 2) << c.row;
    EXPECT_EQ(crt::Crt().windMaxY, 24) << c.row;
    EXPECT_EQ(platform::CursorColumn(), c.screenColumn) << c.row;
    EXPECT_EQ(platform::CursorRow(), c.screenRow) << c.row;
    EXPECT_EQ(crt::WhereY(), c.screenRow - 2) << c.row;
    EXPECT_EQ(crt::Crt().textAttr, kDoorColours) << c.row;
    EXPECT_TRUE(platform::CursorVisible());
    for (int row = 3; row <= 25; ++row) EXPECT_EQ(Text(row), Letters(row)) << "row " << row;
    EXPECT_EQ(Text(1, 1, 13), " Alt: [C]hat ");
    EXPECT_EQ(Attr(8, 1), kHigh);
    EXPECT_EQ(Attr(9, 1), kNormal);
    EXPECT_EQ(Attr(80, 1), kNormal);  // the rest of the row cleared in the bar's colours
  }
}

TEST_F(StatusBarTest, SwitchingPagesKeepsTheWindowAndTheCursor) {
  crt::GotoXY(10, 5);
  StatusBarShow(9);
  StatusBarShow(8);
  StatusBarShow(1);
  // Only the first page moves the window; shrinking it at each of the three calls would give 6.
  EXPECT_EQ(crt::Crt().windMinY, 2);
  EXPECT_EQ(platform::CursorRow(), 5);
  EXPECT_EQ(platform::CursorColumn(), 10);
  EXPECT_EQ(Session().StatusPage, 1);
  EXPECT_EQ(Text(3), Letters(3));
}

TEST_F(StatusBarTest, RemovingClearsTheRowsInTheDoorsColoursAndTheWindowGrowsBack) {
  crt::GotoXY(10, 5);
  StatusBarShow(2);
  crt::Crt().textAttr = 0x4F;  // the door has changed its colours meanwhile
  crt::GotoXY(4, 3);           // screen row 5
  StatusBarShow(10);
  EXPECT_FALSE(Session().StatusBarOn);
  EXPECT_EQ(Session().StatusPage, 2);  // the bar comes back on the same page
  EXPECT_EQ(crt::Crt().windMinY, 0);
  EXPECT_EQ(platform::CursorRow(), 5);
  EXPECT_EQ(platform::CursorColumn(), 4);
  EXPECT_EQ(crt::WhereY(), 5);
  EXPECT_EQ(crt::Crt().textAttr, 0x4F);
  for (int row = 1; row <= 2; ++row)
    for (int column = 1; column <= 80; ++column) {
      // 0x4F is the attribute the door uses now and 0x20 a blank; the 0x1E from before the bar
      // must not return.
      EXPECT_EQ(platform::VideoCell(column, row), 0x4F20) << column << "," << row;
    }
  EXPECT_EQ(Text(3), Letters(3));
  StatusBarShow(Session().StatusPage);
  EXPECT_EQ(Text(1, 1, 6), " LvL [");
}

TEST_F(StatusBarTest, CallerPage) {
  PceDoorRecord& d = Session().DoorRec;
  d.SetUserName("Abcdefghijklmnopqrstuvwxyz0123456789WXYZ");  // 40 characters
  d.SetLocation("Springfield, OR");
  StatusBarShow(1);
  // The name field is 30 wide, columns 8 to 37, so the last 10 of the 40 characters are cut. The
  // location is padded to 30 from column 40.
  EXPECT_EQ(Text(1),
            " User [Abcdefghijklmnopqrstuvwxyz0123][Springfield, OR               ]  Vip [ ] ");
  EXPECT_EQ(Text(2), " Comment [" + std::string(45, ' ') + "]  Help F5-F8   Chat [ ] ");
  EXPECT_EQ(Attr(7, 1), kNormal);
  EXPECT_EQ(Attr(8, 1), kHigh);
  EXPECT_EQ(Attr(37, 1), kHigh);
  EXPECT_EQ(Attr(38, 1), kNormal);
  EXPECT_EQ(Attr(40, 1), kHigh);
  EXPECT_EQ(Attr(11, 2), kHigh);
  EXPECT_EQ(Attr(55, 2), kHigh);
  EXPECT_EQ(Attr(56, 2), kNormal);
  EXPECT_FALSE(Session().CaretToggle);
}

TEST_F(StatusBarTest, CounterPageAndAFourDigitLevel) {
  PceDoorRecord& d = Session().DoorRec;
  d.SetUploads(12);
  // Dropping the fraction gives -2, where rounding down would give -3.
  d.SetUploadBytes(-2500000);  // truncated toward zero
  d.SetMsgsPosted(3);
  d.SetCalls(65535);           // unsigned
  d.SetDownloads(7);
  d.SetDownloadBytes(1999999);
  // Above 32767, so a signed 16-bit reading would show -25536.
  d.SetMsgsReceived(40000);
  // The level is padded to three places but not cut, so 1000 pushes the rest of the row one column
  // to the right.
  struct Case {
    uint16_t level;
    const char* row1;
  } cases[] = {
      {5, " LvL [  5] UL(#/Mb) [   12/   -2] Posted  [    3] Calls [65535]"},
      {100, " LvL [100] UL(#/Mb) [   12/   -2] Posted  [    3] Calls [65535]"},
      {1000, " LvL [1000] UL(#/Mb) [   12/   -2] Posted  [    3] Calls [65535]"},
  };
  for (const Case& c : cases) {
    d.SetSecurityLevel(c.level);
    // From the second case on this page is already up; it must be drawn again or the new level
    // would not appear.
    StatusBarShow(2);
    EXPECT_EQ(Row(1), c.row1) << c.level;
    EXPECT_EQ(Row(2), " Min [ 45] DL(#/Mb) [    7/    1] Recived [40000] Kill User [ ]");
    EXPECT_EQ(Text(2, 61, 63), "[ ]");
    EXPECT_EQ(Attr(7, 2), kHigh);
    EXPECT_EQ(Attr(10, 2), kNormal);
  }
}

TEST_F(StatusBarTest, TransferAndLinePages) {
  PceDoorRecord& d = Session().DoorRec;
  d.SetUploadBytesWeek(123456789);
  d.SetUploadBytesMonth(-5);
  d.SetByteCredit(2147483647);
  d.SetDownloadBytesWeek(0);
  d.SetDownloadBytesMonth(98765);
  d.SetFileCredit(-7);
  StatusBarShow(3);
  // The fields are 11 wide, enough for the longest signed 32-bit number, -2147483648.
  EXPECT_EQ(Text(1, 11, 21), "  123456789");
  EXPECT_EQ(Text(1, 39, 49), "         -5");
  EXPECT_EQ(Text(1, 68, 78), " 2147483647");
  EXPECT_EQ(Row(2), " DL Week [          0]      DL Month [      98765]      File Cred [         -7]");
  EXPECT_EQ(Row(1).size(), 79u);

  d.SetBaudRate(38400);
  d.SetLockRate(115200);
  d.SetTopUploadCps(1650);
  d.SetTopDownloadCps(3300);
  d.SetLastDate("12-20-26");
  d.SetFirstDate("01-02-93");
  d.SetLastTime("23:15");
  d.SetBirthDate("07-04-70");
  StatusBarShow(4);
  EXPECT_EQ(Row(1), " Baud rate  [38400] Top UL CPS [1650] Lastdate [12-20-26] First date [01-02-93]");
  EXPECT_EQ(Row(2), " Lock rate [115200] Top DL CPS [3300] Lasttime [23:15] Birthdate  [07-04-70]");
}

TEST_F(StatusBarTest, HelpPagesAndAboutPage) {
  StatusBarShow(6);
  // The arrows are code page 437 glyphs; Esc (27) is the left arrow.
  EXPECT_EQ(Text(1, 1, 11), " Shift: [\x18]");
  EXPECT_EQ(Text(2, 1, 11), "        [\x19]");
  EXPECT_EQ(Text(2, 31, 33), "[\x1b]");
  StatusBarShow(7);
  EXPECT_EQ(Row(2), "        [Delete] Toggle Kill User    [End]  Toggle 25/43/50 Screen Lines Mode");
  StatusBarShow(8);
  EXPECT_EQ(Row(1), " [F1]..[F4] Information  [F5] Help: Alt Keys  [F6] Help: Arrow/PgUp/PgDn Keys");

  // The title is 85 characters: the first 80 show, the spill into row 2 is drawn over.
  std::string title = " " + std::string(38, '-') + "MEMBRIX" + std::string(39, '=');
  Session().StatusTitle = title;
  StatusBarShow(9);
  EXPECT_EQ(Text(1), title.substr(0, 80));
  std::string about = Row(2);
  EXPECT_EQ(about.size(), 77u);
  EXPECT_EQ(about.substr(0, 3), " \xC4\xC4");
  EXPECT_EQ(about.substr(75), "\xC4\xC4");
  std::size_t name = about.find("[ZORBEX");
  ASSERT_NE(name, std::string::npos);
  EXPECT_NE(about.find("2.67"), std::string::npos);
  // A string index is one less than its column, hence i + 1. The 7 cells are the opening bracket
  // and six letters; the next is normal again.
  for (std::size_t i = name; i < name + 7; ++i) EXPECT_EQ(Attr(int(i) + 1, 2), kHigh) << i;
  EXPECT_EQ(Attr(int(name) + 8, 2), kNormal);
  EXPECT_EQ(Attr(75, 2), kHigh);  // the closing bracket
  EXPECT_EQ(Attr(76, 2), kNormal);
  EXPECT_FALSE(Session().CaretToggle);
}

TEST_F(StatusBarTest, ACaretInAValueTogglesAndStaysOnForTheNextText) {
  Session().DoorRec.SetUserName("Ann^Lee");
  StatusBarShow(1);
  // The caret takes no column: the first three letters, in columns 8 to 10, are highlighted and
  // the other three are not.
  EXPECT_EQ(Text(1, 8, 14), "AnnLee ");
  EXPECT_EQ(Attr(8, 1), kHigh);
  EXPECT_EQ(Attr(11, 1), kNormal);  // after the name's caret
  EXPECT_EQ(Attr(38, 1), kHigh);    // the fixed carets now work the other way round
  EXPECT_TRUE(Session().CaretToggle);
  // Showing another page does not reset the toggle, so the highlights of page 5 come out inverted:
  // column 8 normal, column 9 high.
  StatusBarShow(5);
  EXPECT_EQ(Attr(8, 1), kNormal);
  EXPECT_EQ(Attr(9, 1), kHigh);
}

TEST_F(StatusBarTest, Markers) {
  // A flag counts as set when nonzero, as 2 and 9 show. 0xFA04 is a diamond (4) blinking in light
  // green on grey, 0xFC04 the same in light red, 0x7020 an empty marker. Page 1 carries the VIP
  // and chat markers, page 2 the kill marker, page 3 none.
  struct Case {
    uint8_t page, vip, chat, kill;
    std::vector<std::tuple<int, int, uint16_t>> cells;  // column, row, attribute << 8 | character
  } cases[] = {
      {1, 1, 0, 0, {{78, 1, 0xFA04}, {78, 2, 0x7020}}},
      {1, 0, 1, 0, {{78, 1, 0x7020}, {78, 2, 0xFC04}}},
      {1, 2, 9, 1, {{78, 1, 0xFA04}, {78, 2, 0xFC04}}},
      {1, 0, 0, 1, {{78, 1, 0x7020}, {78, 2, 0x7020}}},
      {2, 1, 1, 1, {{62, 2, 0xFC04}}},
      {2, 0, 0, 0, {{62, 2, 0x7020}}},
      {3, 1, 1, 1, {}},
  };
  // Puts the bar up first, so that window row 7 is screen row 9 in the first case as well.
  StatusBarShow(5);
  for (const Case& c : cases) {
    PceDoorRecord& d = Session().DoorRec;
    d.SetVipFlag(c.vip);
    d.SetChatFlag(c.chat);
    d.SetKillFlag(c.kill);
    crt::GotoXY(5, 7);
    StatusBarShow(c.page);
    for (auto [column, row, cell] : c.cells)
      EXPECT_EQ(platform::VideoCell(column, row), cell) << "page " << int(c.page) << " at " << column << "," << row;
    // Counting over both rows also catches a diamond in a place the case does not list; page 3 has
    // no other check for markers.
    int diamonds = 0;
    for (int row = 1; row <= 2; ++row)
      for (int column = 1; column <= 80; ++column) diamonds += (platform::VideoCell(column, row) & 0xFF) == 4;
    int expected = 0;
    for (auto [column, row, cell] : c.cells) expected += (cell & 0xFF) == 4;
    EXPECT_EQ(diamonds, expected) << "page " << int(c.page);
    EXPECT_EQ(platform::CursorRow(), 9);
    EXPECT_EQ(platform::CursorColumn(), 5);
    EXPECT_EQ(crt::Crt().textAttr, kDoorColours);
  }
}

TEST_F(StatusBarTest, PutWritesInItsOwnColoursOnlyOnTheBarsRows) {
  StatusBarShow(5);
  crt::GotoXY(3, 4);
  StatusBarPut(14, 1, 79, 2, "a^b");  // carets are not processed; the text may run on
  // Yellow (14) on blue (1) is 0x1E, followed by the character: a is 0x61, the caret 0x5E. The b
  // wraps into row 3, which belongs to the door.
  EXPECT_EQ(platform::VideoCell(79, 2), 0x1E61);
  EXPECT_EQ(platform::VideoCell(80, 2), 0x1E5E);
  EXPECT_EQ(platform::VideoCell(1, 3), 0x1E62);
  EXPECT_EQ(platform::CursorRow(), 6);
  EXPECT_EQ(platform::CursorColumn(), 3);
  EXPECT_EQ(crt::Crt().textAttr, kDoorColours);
  EXPECT_FALSE(Session().CaretToggle);

  std::string row1 = Text(1), row2 = Text(2);
  // Positions outside the bar must write nothing. Row 3 is compared from column 2 because its
  // first cell still holds the b.
  for (auto [column, row] : {std::pair{1, 0}, {1, 3}, {0, 1}, {81, 1}, {255, 2}}) {
    StatusBarPut(14, 1, uint8_t(column), uint8_t(row), "X");
    EXPECT_EQ(Text(1), row1) << column << "," << row;
    EXPECT_EQ(Text(2), row2) << column << "," << row;
    EXPECT_EQ(Text(3, 2, 80), Letters(3).substr(1)) << column << "," << row;
  }
}

TEST_F(StatusBarTest, MonochromeColours) {
  Session().MonoScreen = true;
  // On background 7, blink starts above 128: 129 gives 0xF0 but 128 gives 0x70. On the others 128
  // blinks too, and the low four bits choose normal or, from 8 up, bright white: 142 is 128 + 14
  // and gives 0x8F. Background 15 is not reduced to 7 here.
  struct Case {
    uint8_t colour, background, attribute;
  } cases[] = {
      // background exactly 7: black on grey, keeping only blink
      {0, 7, 0x70},   {4, 7, 0x70},   {15, 7, 0x70},  {128, 7, 0x70}, {129, 7, 0xF0}, {140, 7, 0xF0},
      // any other background: white on black
      {0, 15, 0x07},  {6, 15, 0x07},  {7, 15, 0x07},  {8, 15, 0x0F},  {14, 15, 0x0F}, {15, 15, 0x0F},
      {128, 15, 0x87}, {134, 0, 0x87}, {135, 15, 0x87}, {136, 15, 0x8F}, {138, 15, 0x8F}, {142, 1, 0x8F},
      {143, 15, 0x8F},
  };
  for (const Case& c : cases) {
    StatusBarPut(c.colour, c.background, 10, 1, "\x04");
    EXPECT_EQ(Attr(10, 1), c.attribute) << int(c.colour) << " on " << int(c.background);
  }
}

TEST_F(StatusBarTest, ColourValuesAboveFifteenBlink) {
  Session().StatusColor = 20;  // blinking red
  Session().StatusBackColor = 9;
  StatusBarShow(5);
  // 20 is 16 + 4, so blink (0x80) and red (4). Background 9 is taken modulo 8 and gives 1 (0x10),
  // which keeps its high bit out of the blink bit.
  EXPECT_EQ(Attr(2, 1), 0x94);
}

TEST_F(StatusBarTest, ScreenCursorIsAbsoluteWhateverTheWindow) {
  crt::Window(10, 10, 20, 20);
  // Left of and above the window, where the window-relative GotoXY could not go.
  SetScreenCursor(5, 2);
  EXPECT_EQ(platform::CursorColumn(), 5);
  EXPECT_EQ(platform::CursorRow(), 2);
  SetScreenCursor(80, 25);
  EXPECT_EQ(platform::CursorColumn(), 80);
  EXPECT_EQ(platform::CursorRow(), 25);
}

TEST_F(StatusBarTest, SavedCursorOutsideTheWindowIsIgnored) {
  crt::Window(1, 3, 80, 25);
  crt::GotoXY(6, 4);
  SaveLocalCursor();
  crt::GotoXY(1, 1);
  crt::Crt().textAttr = 0x07;
  RestoreLocalCursor();
  EXPECT_EQ(crt::WhereX(), 6);
  EXPECT_EQ(crt::WhereY(), 4);
  EXPECT_EQ(crt::Crt().textAttr, kDoorColours);
  // Beyond the 25 rows, so the restore must do nothing. The cursor is moved first, or a restore to
  // 6,4 would go unnoticed.
  StatusBar().savedRow = 40;
  crt::GotoXY(2, 2);
  RestoreLocalCursor();
  EXPECT_EQ(crt::WhereX(), 2);
  EXPECT_EQ(crt::WhereY(), 2);
}

}  // namespace
}  // namespace kit
