/*
 * Drives the text screen as a DOS program would, through int 10h with the function in AH, and
 * checks what that did to video memory, the BIOS data area and the cursor. Memory, vectors and
 * host sources are reset before each test, then the BIOS and the video are started. Int 10h counts
 * rows and columns from 0, VideoCell and the cursor functions from 1: DX 0A05h reads back as
 * column 6, row 11. A cell is a word, attribute in the high byte and character in the low one, so
 * 0720h is a blank.
 */
#include "platform/console/video.h"

#include <gtest/gtest.h>

#include "platform/bios/bios.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"

namespace platform {
namespace {

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMemory();
    ResetInterrupts();
    ResetHostSources();
    StartBios();
    StartVideo();
  }
  Registers Int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    Intr(0x10, r);
    return r;
  }
  uint8_t Bda(uint16_t ofs) { return *MemoryAt(FarPtr{kBiosDataSeg, ofs}); }
  // Columns count from 1 and both ends are included; the attributes are dropped, so colours need a
  // VideoCell check of their own.
  std::string RowText(int row, int from = 1, int to = 80) {
    std::string s;
    for (int col = from; col <= to; ++col) s += char(VideoCell(col, row) & 0xFF);
    return s;
  }
};

TEST_F(VideoTest, StartsInColourTextModeWithTheBiosFieldsSet) {
  EXPECT_EQ(VideoMode(), 3);
  EXPECT_EQ(ScreenColumns(), 80);
  EXPECT_EQ(ScreenRows(), 25);
  EXPECT_EQ(Bda(bda::kVideoMode), 3);
  EXPECT_EQ(Bda(bda::kVideoColumns), 80);
  // The BIOS field holds the number of the last row, not the count: 24 for 25 rows, 49 for 50.
  EXPECT_EQ(Bda(bda::kVideoRows), 24);
  EXPECT_EQ(VideoCell(1, 1), 0x0720);
  Registers r = Int10(0x0F00);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
}

TEST_F(VideoTest, SetModeClearsAndMonoMovesTheMemory) {
  *MemoryAt(FarPtr{kColourVideoSeg, 0}) = 'X';
  // Bit 7 of the mode number asks for no clearing: 83h is 80h plus mode 3.
  Int10(0x0083);  // mode 3, keep the screen
  EXPECT_EQ(VideoCell(1, 1) & 0xFF, 'X');
  Int10(0x0007);
  EXPECT_EQ(VideoMode(), 7);
  EXPECT_EQ(VideoSegment(), kMonoVideoSeg);
  *MemoryAt(FarPtr{kMonoVideoSeg, 2}) = 'M';
  // Offset 2 is the character byte of the second cell; its attribute, 07h, is still the one the
  // mode set left there.
  EXPECT_EQ(VideoCell(2, 1), 0x074D);
  EXPECT_EQ(Bda(bda::kVideoMode), 7);
  Int10(0x0003);
  EXPECT_EQ(VideoCell(1, 1), 0x0720);
}

TEST_F(VideoTest, EightByEightFontGivesFiftyRowsAndModeSetGivesTwentyFive) {
  Int10(0x1112);
  EXPECT_EQ(ScreenRows(), 50);
  EXPECT_EQ(Bda(bda::kVideoRows), 49);
  EXPECT_EQ(Bda(bda::kCharHeight), 8);
  Int10(0x0003);
  EXPECT_EQ(ScreenRows(), 25);
}

TEST_F(VideoTest, EgaInformationAnswersAsAColourVga) {
  // CX goes in as FFFFh so that a handler which leaves it alone is noticed.
  Registers r = Int10(0x1200, 0x0010, 0xFFFF);
  EXPECT_NE(r.cx, 0xFFFF);
  EXPECT_EQ(r.bh(), 0);
  EXPECT_EQ(r.bl(), 3);
}

TEST_F(VideoTest, CursorPositionAndShape) {
  Int10(0x0200, 0, 0, 0x0A05);  // row 10, column 5 (0-based)
  EXPECT_EQ(CursorColumn(), 6);
  EXPECT_EQ(CursorRow(), 11);
  Registers r = Int10(0x0300);
  EXPECT_EQ(r.dx, 0x0A05);
  EXPECT_EQ(r.cx, 0x0607);
  EXPECT_TRUE(CursorVisible());
  // Bit 5 of CH, the start line, switches the cursor off.
  Int10(0x0100, 0, 0x2000);
  EXPECT_FALSE(CursorVisible());
  Int10(0x0100, 0, 0x0007);
  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(Int10(0x0300).cx, 0x0007);
  Int10(0x0200, 0, 0, 0x1900);  // below the last row: how old programs hide the cursor
  EXPECT_EQ(Int10(0x0300).dx, 0x1900);
  Int10(0x0E41);  // the teletype still writes on the screen
  EXPECT_EQ(VideoCell(1, 25) & 0xFF, 'A');
}

TEST_F(VideoTest, WriteAndReadCharacterAndAttribute) {
  // Column 78 is the last but one of the row, so two of the four characters fit there and two go
  // to the next.
  Int10(0x0200, 0, 0, 0x014E);  // row 1, column 78
  Int10(0x0941, 0x001E, 4);     // 'A' in yellow on blue, four times: wraps to the next row
  EXPECT_EQ(VideoCell(79, 2), 0x1E41);
  EXPECT_EQ(VideoCell(80, 2), 0x1E41);
  EXPECT_EQ(VideoCell(1, 3), 0x1E41);
  EXPECT_EQ(VideoCell(2, 3), 0x1E41);
  EXPECT_EQ(VideoCell(3, 3), 0x0720);
  EXPECT_EQ(CursorColumn(), 79);  // the cursor stays
  EXPECT_EQ(Int10(0x0800).ax, 0x1E41);
  Int10(0x0A42, 0, 1);  // character only
  EXPECT_EQ(VideoCell(79, 2), 0x1E42);
}

TEST_F(VideoTest, ScrollUpAndDownInsideTheRectangleOnly) {
  for (int row = 1; row <= 5; ++row)
    for (int col = 1; col <= 10; ++col) SetVideoCell(col, row, uint16_t(0x0700 | ('0' + row)));
  // Counted from 1 these are rows 2 to 4, columns 3 to 7: row 2 gets five 3s between its own 2s.
  // The line that falls free is filled with the attribute in BH, 4Fh.
  Int10(0x0601, 0x4F00, 0x0102, 0x0306);  // rows 1..3, columns 2..6 (0-based), one line up
  EXPECT_EQ(RowText(2, 1, 10), "2233333222");
  EXPECT_EQ(RowText(3, 1, 10), "3344444333");
  EXPECT_EQ(RowText(4, 1, 10), "44     444");
  EXPECT_EQ(VideoCell(3, 4), 0x4F20);
  EXPECT_EQ(RowText(1, 1, 10), "1111111111");
  Int10(0x0702, 0x0700, 0x0000, 0x0409);  // rows 0..4 down by two
  EXPECT_EQ(RowText(1, 1, 10), "          ");
  EXPECT_EQ(RowText(3, 1, 10), "1111111111");
  Int10(0x0600, 0x1700, 0x0000, 0x184F);  // AL=0 clears the whole screen
  EXPECT_EQ(VideoCell(80, 25), 0x1720);
}

TEST_F(VideoTest, TeletypeWrapsScrollsAndKeepsTheAttribute) {
  SetVideoCell(1, 25, 0x1E20);
  Int10(0x0200, 0, 0, 0x184E);  // row 24, column 78
  SetVideoCell(1, 2, 0x0758);   // 'X' on row 2 moves to row 1 when the screen scrolls
  // The cursor stands on the last row at column 79, so 'a' and 'b' fill the row and 'c' needs a
  // new one: the screen scrolls, "ab" ends up on row 24 and 'c' starts row 25.
  for (char ch : std::string("abc")) Int10(uint16_t(0x0E00 | uint8_t(ch)));
  EXPECT_EQ(RowText(24, 79, 80), "ab");
  EXPECT_EQ(VideoCell(1, 25) & 0xFF, 'c');
  EXPECT_EQ(VideoCell(1, 25) >> 8, 0x1E);  // the cell's own attribute
  EXPECT_EQ(VideoCell(1, 1) & 0xFF, 'X');
  EXPECT_EQ(CursorRow(), 25);
  EXPECT_EQ(CursorColumn(), 2);
  Int10(0x0E0D);
  EXPECT_EQ(CursorColumn(), 1);
  Int10(0x0E08);
  EXPECT_EQ(CursorColumn(), 1);
  // A line feed on the last row scrolls the text instead of moving the cursor.
  Int10(0x0E0A);
  EXPECT_EQ(VideoCell(1, 24) & 0xFF, 'c');
  EXPECT_EQ(CursorRow(), 25);
}

}  // namespace
}  // namespace platform
