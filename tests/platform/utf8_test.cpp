/*
 * Checks both ways into the UTF-8 decoder: a whole string, which yields all its code points or
 * nothing, and single bytes, where the decoder object carries an unfinished character from one
 * call to the next.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(Utf8Test, WholeTextsAndWhatIsNoUtf8) {
  struct Row {
    const char* name;
    std::string text;
    // nullopt is a refusal of the whole text: a good 'a' before a stray 80h is not handed over
    // either. An empty text is valid and gives an empty string.
    std::optional<std::u32string> points;
  };
  const Row rows[] = {
      {"ASCII and controls", "a\r\x1b\x7f", U"a\r\x1b\x7f"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x95\x94\xF0\x9F\x98\x80", U"\u00E9\u2554\U0001F600"},
      {"the last code point", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
      {"empty", "", U""},
      {"a stray continuation byte", "a\x80", std::nullopt},
      {"C0, C1, F5", "\xC1\xBF", std::nullopt},
      {"F5 starts nothing", "\xF5\x80\x80\x80", std::nullopt},
      {"cut short by ASCII", "\xC3x", std::nullopt},
      {"cut short at the end", "caf\xC3", std::nullopt},
      {"overlong", "\xE0\x80\xAF", std::nullopt},
      {"a surrogate", "\xED\xA0\x80", std::nullopt},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(Utf8CodePoints(row.text), row.points) << row.name;
}

// Byte by byte: a character split anywhere decodes whole, and a byte that
// cuts one short gives the bad character and then its own.
TEST(Utf8Test, OneByteAtATime) {
  Utf8Decoder d;
  char32_t out[2];
  EXPECT_EQ(DecodeUtf8Byte(d, 0xE2, out), 0u);
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(DecodeUtf8Byte(d, 0x95, out), 0u);
  // E2 95 94 carry the bits 0010, 010101 and 010100, together 2554h. ASSERT, because out[0] is
  // only worth reading if a character came out.
  ASSERT_EQ(DecodeUtf8Byte(d, 0x94, out), 1u);
  EXPECT_EQ(out[0], U'\u2554');
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(DecodeUtf8Byte(d, 0xC3, out), 0u);
  ASSERT_EQ(DecodeUtf8Byte(d, 'x', out), 2u);
  EXPECT_EQ(out[0], kMalformedUtf8);
  EXPECT_EQ(out[1], U'x');
}

}  // namespace
}  // namespace platform
