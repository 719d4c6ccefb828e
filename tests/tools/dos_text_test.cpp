/*
 * Checks the text helpers: splitting bytes into lines by two different rules, turning code page
 * 437 into UTF-8, and reading a file whole or saying why not. Both splitters run on the same
 * bytes, so the table shows where they differ, which is at a carriage return without a line feed.
 */
#include "tools/dos_text.h"

#include <gtest/gtest.h>

#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace tools {
namespace {

TEST(DosTextTest, LinesAsDosProgramsAndTheDoorReadThem) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;     // TextLines
    std::vector<std::string> doorLines;  // DosTextLines
    bool lastEnded;
  };
  // In the Ctrl-Z case the literal is split before the c, because the hex escape would otherwise
  // take that letter as a further digit.
  const Case cases[] = {
      {"a\r\nb\r\n", {"a", "b"}, {"a", "b"}, true},
      {"a\nb", {"a", "b"}, {"a", "b"}, false},          // a last line without its line end is a line
      {"a\r\r\nb\r\n", {"a\r", "b"}, {"a", "", "b"}, true},  // a CR alone ends a line for the door
      {"a\rb\r\n", {"a\rb"}, {"a", "b"}, true},
      {"a\r\nb\x1a" "c\r\n", {"a", "b"}, {"a", "b"}, false},  // a Ctrl-Z ends the text
      {"", {}, {}, true},
  };
  for (const Case& c : cases) {
    std::vector<TextSpan> spans = TextLines(c.bytes);
    std::vector<std::string> lines;
    // A span is a pair of offsets into the bytes, with end one past the last character and the
    // line end left out.
    for (const TextSpan& span : spans) lines.push_back(c.bytes.substr(span.begin, span.end - span.begin));
    EXPECT_EQ(lines, c.lines) << c.bytes;
    EXPECT_EQ(DosTextLines(c.bytes), c.doorLines) << c.bytes;
    // Empty text gives no spans, and back() on an empty vector is undefined, so lastEnded is not
    // compared for that case.
    if (!spans.empty()) {
      EXPECT_EQ(spans.back().ended, c.lastEnded) << c.bytes;
    }
  }
}

TEST(DosTextTest, CodePage437InUtf8) {
  // One byte may become two or three: 82h gives C3 A9, and the box and shade characters give three
  // bytes each, while ASCII stays as it is.
  EXPECT_EQ(Cp437ToUtf8("Caf\x82 \xcd\xb0 ok"), "Caf\xc3\xa9 \xe2\x95\x90\xe2\x96\x91 ok");
}

TEST(DosTextTest, AWholeFileOrWhyNot) {
  test_support::ScratchDir scratch("dos_text_test");
  const std::string& dir = scratch.Path();
  ASSERT_FALSE(dir.empty());
  test_support::Spit(dir + "/f", std::string(100000, 'x'));
  std::string bytes, error;
  EXPECT_TRUE(ReadWholeFile(dir + "/f", bytes, error));
  EXPECT_EQ(bytes.size(), 100000u);
  EXPECT_FALSE(ReadWholeFile(dir, bytes, error));
  EXPECT_EQ(error, "is a directory, not a file");
  EXPECT_FALSE(ReadWholeFile(dir + "/none", bytes, error));
  EXPECT_EQ(error, "cannot read it: No such file or directory");
}

}  // namespace
}  // namespace tools
