#include "kit/session/caller_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/session/key_input.h"

namespace kit {
namespace {

// The keys a run of bytes gives, and whether the decoder still holds a sequence.
std::vector<uint8_t> Feed(CallerKeyDecoder& d, std::string_view bytes) {
  std::vector<uint8_t> keys;
  for (char ch : bytes)
    if (uint8_t k = FeedCallerKey(d, uint8_t(ch)).key) keys.push_back(k);
  return keys;
}

// The decoder in each phase meets one byte of each class.
TEST(CallerKeysTest, EveryPhaseAgainstEveryKindOfByte) {
  enum From { kIdle, kEscape, kCsi, kSs3, kCsiWithParam };
  const char* const kPrefix[] = {"", "\x1b", "\x1b[", "\x1bO", "\x1b[1"};
  struct Case {
    From from;
    uint8_t byte;
    uint8_t key;
    bool pending;  // a sequence is still under way afterwards
  } cases[] = {
      // from         byte  key  pending
      {kIdle,         'a',  'a',  false},
      {kIdle,         0x7F, 8,    false},  // DEL is Backspace
      {kIdle,         0x1B, 0,    true},
      {kIdle,         '\r', '\r', false},
      {kIdle,         0xC8, 0xC8, false},  // code page 437 text
      {kEscape,       '[',  0,    true},
      {kEscape,       'O',  0,    true},
      {kEscape,       0x1B, 27,   true},   // the first ESC was the Esc key
      {kEscape,       'x',  'x',  false},  // Meta-x
      {kEscape,       0x7F, 8,    false},
      {kEscape,       '\r', '\r', false},
      {kCsi,          'A',  200,  false},
      {kCsi,          'k',  207,  false},  // the letter in either case
      {kCsi,          'Z',  0,    false},  // Shift-Tab: no key
      {kCsi,          '1',  0,    true},
      {kCsi,          ';',  0,    true},
      {kCsi,          '?',  0,    true},
      {kCsi,          ' ',  0,    true},   // an intermediate
      {kCsi,          '[',  0,    true},   // the Linux console's F-keys
      {kCsi,          '~',  0,    false},
      {kCsi,          '\r', '\r', false},  // cut off: the byte is a key of its own
      {kCsi,          0x1B, 0,    true},   // cut off: a new sequence begins
      {kCsi,          0x7F, 8,    false},
      {kCsi,          0xC8, 0xC8, false},
      {kSs3,          'A',  200,  false},
      {kSs3,          'F',  207,  false},
      {kSs3,          'K',  0,    false},
      {kSs3,          'P',  0,    false},  // F1
      {kSs3,          '2',  0,    true},
      {kCsiWithParam, '~',  199,  false},
      {kCsiWithParam, 'A',  0,    false},  // a modifier or a count: not our Up
      {kCsiWithParam, '5',  0,    true},
      {kCsiWithParam, '\r', '\r', false},
  };
  for (const Case& c : cases) {
    CallerKeyDecoder d;
    ASSERT_TRUE(Feed(d, kPrefix[c.from]).empty());
    CallerKeyStep step = FeedCallerKey(d, c.byte);
    std::string row = std::string(kPrefix[c.from] + (c.from == kIdle ? 0 : 1)) + " then " + std::to_string(c.byte);
    EXPECT_EQ(step.key, c.key) << row;
    EXPECT_EQ(step.fromSequence, c.key >= 128 && c.byte != 0xC8) << row;
    EXPECT_EQ(d.Pending(), c.pending) << row;
  }
}

TEST(CallerKeysTest, TheEndOfAWait) {
  struct Case {
    const char* typed;
    uint8_t key;
  } cases[] = {{"\x1b", 27}, {"\x1b[", 0}, {"\x1bO", 0}, {"\x1b[15", 0}, {"\x1b[1;", 0}, {"", 0}};
  for (const Case& c : cases) {
    CallerKeyDecoder d;
    Feed(d, c.typed);
    EXPECT_EQ(CallerKeyTimeOut(d).key, c.key) << c.typed + (c.typed[0] ? 1 : 0);
    EXPECT_FALSE(d.Pending());
    EXPECT_EQ(Feed(d, "a"), std::vector<uint8_t>{'a'}) << "the decoder starts afresh";
  }
}

// A terminal's write may be cut anywhere, a slow line brings a byte at a time.
TEST(CallerKeysTest, ASequenceCutAnywhereGivesTheSameKeys) {
  const std::string typed = "ab\x7f\x1b[1~\x1b[3~\x1bOD\x1b[15~\x1b[1;5C\x1b[[A\x1b\x1b[4~z";
  CallerKeyDecoder whole;
  const std::vector<uint8_t> expected = Feed(whole, typed);
  EXPECT_EQ(expected, (std::vector<uint8_t>{'a', 'b', 8, 199, 211, 203, 27, 207, 'z'}));
  for (size_t cut = 0; cut <= typed.size(); ++cut) {
    CallerKeyDecoder d;
    std::vector<uint8_t> keys = Feed(d, typed.substr(0, cut));
    for (uint8_t k : Feed(d, typed.substr(cut))) keys.push_back(k);
    EXPECT_EQ(keys, expected) << "cut at " << cut;
  }
}

TEST(CallerKeysTest, ALongSequenceIsReadWholeInABoundedBuffer) {
  CallerKeyDecoder d;
  std::string longest = "\x1b[" + std::string(300, '1') + ";" + std::string(300, '2');
  EXPECT_TRUE(Feed(d, longest).empty());
  EXPECT_LE(d.paramCount, CallerKeyDecoder::kParamBytes + 1);
  EXPECT_TRUE(Feed(d, "~").empty()) << "no key, not even Home";
  EXPECT_EQ(Feed(d, "x"), std::vector<uint8_t>{'x'});
  EXPECT_TRUE(Feed(d, "\x1b[00001~").empty()) << "a parameter text longer than the buffer is no key";
}

}  // namespace
}  // namespace kit
