/*
 * Pins down the small text helpers through tables of inputs and expected results: number
 * formatting and parsing, padding and centring, time and date texts, and the file lookup. Each
 * test walks its table and labels a failing row with its name or input. TimeText and DateText take
 * only a style letter and read the time from the platform clock, so those loops set the clock
 * before every call. The file lookup runs against real files in a scratch directory.
 */
#include "kit/core/text_helpers.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/host/clock.h"
#include "support/scratch_dir.h"

namespace kit {
namespace {

class TextHelpers : public ::testing::Test {
 protected:
  // The clock setting outlives a single test, so it is put back here; otherwise the last row's
  // time would leak into the next test.
  void TearDown() override { platform::ClockConfigure(""); }
};

// The width is a minimum: spaces go in on the left, the sign counts as a character (-5 in 4 gives
// two spaces), and longer numbers are never cut. INT32_MIN has its own row because its positive
// counterpart does not fit in an int32_t.
TEST_F(TextHelpers, NumberText) {
  struct Case {
    const char* name;
    int32_t value;
    uint8_t width;
    const char* expected;
  } cases[] = {
      {"negative padded", -5, 4, "  -5"},
      {"wider than width kept whole", 123456, 2, "123456"},
      {"width 0 plain", 42, 0, "42"},
      {"exact width", 123, 3, "123"},
      {"zero", 0, 3, "  0"},
      {"most negative", INT32_MIN, 0, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberText(c.value, c.width), c.expected) << c.name;
}

TEST_F(TextHelpers, TwoDigitText) {
  struct Case {
    uint16_t n;
    const char* expected;
  } cases[] = {{0, "00"}, {7, "07"}, {10, "10"}, {99, "99"}, {100, "100"}, {65535, "65535"}};
  for (const auto& c : cases) EXPECT_EQ(TwoDigitText(c.n), c.expected) << c.n;
}

// Parsing is all or nothing: a stray character, even a space at either end, gives 0. So does a
// value outside -32768 to 32767, where 32768 must not wrap to -32768. A caller therefore cannot
// tell a failed parse from a real "0".
TEST_F(TextHelpers, TextToNumber) {
  struct Case {
    const char* text;
    int16_t expected;
  } cases[] = {
      {"", 0},        {"12x", 0},         {"x12", 0},     {"7", 7},         {"0", 0},
      {"1234", 1234}, {"-17", -17},       {"+17", 17},    {"-", 0},         {"32767", 32767},
      {"-32768", -32768}, {"32768", 0},   {"99999999999", 0}, {" 5", 0},    {"5 ", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToNumber(c.text), c.expected) << '"' << c.text << '"';
}

// Centring halves the difference and rounds the left share down: "ab" in 5 has 3 to fill, 1 left
// and 2 right. Text that is too long loses characters at both ends: 9 in 5 drops 2 on each side,
// leaving "34567". In the upper-case row, the backquote and the brace are the neighbours of a to z
// and must stay as they are, like the byte above 127.
TEST_F(TextHelpers, PadCenterLeftUpper) {
  struct Case {
    const char* name;
    ShortString got;
    const char* expected;
  } cases[] = {
      {"pad longer text cut", PadText("ABCDEFGHIJ", 4, ' '), "ABCD"},
      {"pad filled", PadText("ABCDEFGHIJ", 12, '.'), "ABCDEFGHIJ.."},
      {"pad empty", PadText("", 3, '*'), "***"},
      {"pad width 0", PadText("abc", 0, ' '), ""},
      {"center short", CenterText("abc", 8, ' '), "  abc   "},
      {"center long", CenterText("123456789", 5, ' '), "34567"},
      {"center exact", CenterText("abc", 3, '-'), "abc"},
      {"center odd fill", CenterText("ab", 5, '-'), "-ab--"},
      {"center long even surplus", CenterText("123456", 4, ' '), "2345"},
      {"left shorter", LeftText("abc", 10), "abc"},
      {"left cut", LeftText("abcdef", 2), "ab"},
      {"left zero", LeftText("abcdef", 0), ""},
      {"upper", UpperText("Hello, world-z{a`\x81"), "HELLO, WORLD-Z{A`\x81"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
  // At width 255 an eight-bit counter stepping past the end would wrap to 0, so the full length is
  // checked.
  EXPECT_EQ(PadText("x", 255, '.').size(), 255u);
  EXPECT_EQ(CenterText("x", 255, '.').size(), 255u);
}

// Style U, in either case, gives the 12-hour form and other letters the 24-hour one. Midnight
// stays 0 instead of becoming 12, and noon is 12 p.m. Afternoon hours have 12 taken off and are
// padded to two places, so 14 becomes " 2", while 9 in the morning gets no space.
TEST_F(TextHelpers, TimeText) {
  struct Case {
    const char* clock;
    char style;
    const char* expected;
  } cases[] = {
      {"2005-01-09T00:10:00", 'U', "0:10:00 a.m."},
      {"2005-01-09T00:10:00", 'u', "0:10:00 a.m."},
      {"2005-01-09T00:10:00", ' ', "0:10:00"},
      {"2005-01-09T12:00:00", 'U', "12:00:00 p.m."},
      {"2005-01-09T12:00:00", 'X', "12:00:00"},
      {"2005-01-09T14:30:00", 'U', " 2:30:00 p.m."},
      {"2005-01-09T14:30:00", 'N', "14:30:00"},
      {"2005-01-09T23:59:58", 'U', "11:59:58 p.m."},
      {"2005-01-09T09:05:07", 'U', "9:05:07 a.m."},
      {"2005-01-09T09:05:07", 'n', "9:05:07"},
      {"2005-01-09T11:00:09", 'U', "11:00:09 a.m."},
  };
  for (const auto& c : cases) {
    // Stops at a rejected setting, since the row would otherwise be compared with some other time.
    ASSERT_TRUE(platform::ClockConfigure(c.clock));
    EXPECT_EQ(TimeText(c.style), c.expected) << c.clock << " style " << c.style;
  }
}

// L, M and U work in either case; N and an unknown letter such as ? give the short year-month-day
// form. The long form leaves the day unpadded (9, not 09), and the year 2000 must keep both digits
// as 00.
TEST_F(TextHelpers, DateText) {
  struct Case {
    const char* clock;
    char style;
    const char* expected;
  } cases[] = {
      {"2005-01-09T00:10:00", 'N', "05-01-09"},
      {"2005-01-09T00:10:00", 'L', "Sunday January 9, 2005"},
      {"2005-01-09T00:10:00", 'l', "Sunday January 9, 2005"},
      {"2005-01-09T00:10:00", 'M', "Sun 2005-01-09"},
      {"2005-01-09T00:10:00", 'U', "01/09/05"},
      {"1995-03-06T10:00:00", 'L', "Monday March 6, 1995"},
      {"1995-03-06T10:00:00", 'm', "Mon 1995-03-06"},
      {"1995-03-06T10:00:00", 'u', "03/06/95"},
      {"1995-03-06T10:00:00", '?', "95-03-06"},
      {"2000-12-30T10:00:00", 'L', "Saturday December 30, 2000"},
      {"2000-12-30T10:00:00", 'U', "12/30/00"},
      {"2026-09-23T10:00:00", 'L', "Wednesday September 23, 2026"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::ClockConfigure(c.clock));
    EXPECT_EQ(DateText(c.style), c.expected) << c.clock << " style " << c.style;
  }
}

TEST_F(TextHelpers, FileExists) {
  platform::dos::ResetDos();
  test_support::ScratchDir scratch("text_helpers_test");
  const std::string& dir = scratch.Path();
  // With an empty path the files below would be created in the root directory.
  ASSERT_FALSE(dir.empty());
  std::ofstream(dir + "/DEMO.ANS") << "x";
  ASSERT_EQ(mkdir((dir + "/SUBDIR").c_str(), 0755), 0);
  // A file whose whole name is exactly 79 characters long.
  std::string longName = dir + "/" + std::string(79 - dir.size() - 1, 'L');
  // The directory, one slash and the L's add up to 79: a path of 30 characters gets 48 of them.
  // The scratch path can be at most 77 long, to leave room for one L; beyond 78 the unsigned
  // subtraction would wrap.
  ASSERT_EQ(longName.size(), 79u);
  std::ofstream(longName) << "x";

  // No file is called longName plus TAIL; that row is true only because the name is cut to 79
  // characters before the lookup. A directory does not count as a file.
  struct Case {
    const char* name;
    std::string path;
    bool expected;
  } cases[] = {
      {"existing file", dir + "/DEMO.ANS", true},
      {"name in other case", dir + "/demo.ans", true},
      {"DOS separators", dir + "\\DEMO.ANS", true},
      {"missing file", dir + "/DEMO.ASC", false},
      {"directory", dir + "/SUBDIR", false},
      {"missing directory in path", dir + "/NOPE/DEMO.ANS", false},
      {"empty name", "", false},
      {"only the first 79 characters count", longName + "TAIL", true},
  };
  for (const auto& c : cases) EXPECT_EQ(FileExists(ShortString(c.path)), c.expected) << c.name;
}

}  // namespace
}  // namespace kit
