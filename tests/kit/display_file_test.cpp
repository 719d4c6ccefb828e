/*
 * Drives DoorDisplayFile with small files written into the test's own bbs directory and compares
 * the text that reaches the caller, byte for byte, with what is expected. The cases settle which
 * version of a screen is chosen, how its content is passed on, when paging stops for a prompt, and
 * what happens when another node holds the file or the carrier is gone. Paging tests install their
 * answer before the call, since the key is typed from inside the output of the prompt while the
 * display is still running.
 */
#include "kit/input/display_file.h"

#include <gtest/gtest.h>

#include "kit/core/session_info.h"
#include "session_test_support.h"

namespace kit {
namespace {

using testing::CallerLine;
using testing::SessionTest;
using testing::Spit;
using testing::TypeLocalChar;

// The leading sequence saves the cursor. Going on answers with ESC[u, which restores it, so the
// next line is written over the prompt.
constexpr const char* kPrompt = "\x1b[sMore [Y/n] >";

class DisplayFileTest : public SessionTest {
 protected:
  ShortString Name(const char* file) { return ShortString(bbs.string() + "/" + file); }
  // Answers every More prompt with `key`, counting the prompts.
  void AnswerPrompts(char key) {
    // The comparison is with a whole piece of output, so the prompt's text has to arrive by
    // itself, apart from the save sequence in kPrompt. Joined to anything else it would go
    // unanswered.
    onOutput = [this, key](const std::string& text) {
      if (text == "More [Y/n] >") {
        ++prompts;
        TypeLocalChar(key);
      }
    };
  }
  static std::string Lines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "L" + std::to_string(i) + "\r\n";
    return s;
  }
  // Nothing in AnswerPrompts sets this back, so a test with several displays clears it before each
  // count.
  int prompts = 0;
};

TEST_F(DisplayFileTest, AnsiOrPlainVersion) {
  struct Case {
    bool plain, ans, asc, ansi;
    const char* requested;
    const char* shown;  // the file's first letter, or "" for nothing
  } cases[] = {
      {true, true, true, true, "DEMO", "p"},
      {false, true, true, true, "DEMO", "a"},
      {false, true, true, false, "DEMO", "s"},
      {false, false, true, true, "DEMO", "s"},
      {false, true, false, false, "DEMO", ""},
      {false, false, false, true, "DEMO", ""},
      {false, true, true, true, "DEMO.ASC", "s"},  // an extension is taken as it is
  };
  for (const Case& c : cases) {
    for (const char* f : {"DEMO", "DEMO.ANS", "DEMO.ASC"}) std::filesystem::remove(bbs / f);
    if (c.plain) Spit(bbs / "DEMO", "p");
    if (c.ans) Spit(bbs / "DEMO.ANS", "a");
    if (c.asc) Spit(bbs / "DEMO.ASC", "s");
    Session().AnsiEnabled = c.ansi;
    sent.clear();
    DoorDisplayFile(Name(c.requested), false);
    // The files hold one letter without a line end, so the CR LF expected here is the one the
    // display adds.
    EXPECT_EQ(sent, *c.shown ? std::string(c.shown) + "\r\n" : "")
        << c.plain << c.ans << c.asc << " ansi " << c.ansi << " " << c.requested;
  }
}

TEST_F(DisplayFileTest, ContentRules) {
  struct Case {
    const char* what;
    std::string content;
    std::string shown;
  } cases[] = {
      {"line ends become new lines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
      {"last line without an end", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"Ctrl-Z ends the file", "one\r\nt\x1awo\r\n", "one\r\nt\r\n"},
      {"codes and macros stay as written", "|07@USERNAME@@X1F", "|07@USERNAME@@X1F\r\n"},
      {"an empty line is sent as it is", "a\r\n\r\nb\r\n", "a\r\n\r\nb\r\n"},
      {"empty file", "", ""},
      {"ANSI sequences pass", "\x1b[1;31mred\r\n", "\x1b[1;31mred\r\n"},
  };
  for (const Case& c : cases) {
    Spit(bbs / "SCREEN", c.content);
    sent.clear();
    DoorDisplayFile(Name("SCREEN"), false);
    EXPECT_EQ(sent, c.shown) << c.what;
  }
}

TEST_F(DisplayFileTest, MorePromptAfterPageLengthLessOne) {
  Session().DoorRec.SetPageLength(3);
  Spit(bbs / "SCREEN", Lines(5));
  AnswerPrompts('y');
  DoorDisplayFile(Name("SCREEN"), true);
  // Page length 3 leaves two lines to a page: the prompts follow L2 and L4, and L5 alone does not
  // fill another page.
  EXPECT_EQ(sent, std::string("L1\r\nL2\r\n") + kPrompt + "\x1b[uL3\r\nL4\r\n" + kPrompt + "\x1b[uL5\r\n");
  EXPECT_EQ(prompts, 2);
}

TEST_F(DisplayFileTest, PromptCountsByPageLength) {
  struct Case {
    // The count is lines / (length - 1): 46 / 23 gives 2. Length 1 prompts after every line, just
    // as 2 does, and 0 turns paging off. Length 300 needs all 16 bits: cut to a byte it would be
    // 44, and 280 lines would prompt 6 times.
    uint16_t pageLength;
    int lines;
    int prompts;
  } cases[] = {
      {24, 23, 1}, {24, 22, 0}, {24, 46, 2}, {1, 4, 4}, {2, 4, 4}, {0, 40, 0}, {300, 280, 0},
  };
  // A space goes on like y; if it stopped the display, no row could count more than one prompt.
  AnswerPrompts(' ');
  for (const Case& c : cases) {
    Session().DoorRec.SetPageLength(c.pageLength);
    Spit(bbs / "SCREEN", Lines(c.lines));
    prompts = 0;
    DoorDisplayFile(Name("SCREEN"), true);
    EXPECT_EQ(prompts, c.prompts) << "page length " << c.pageLength << ", " << c.lines << " lines";
  }
  // Empty lines do not count toward the page.
  Session().DoorRec.SetPageLength(3);
  // Only a and b count, which fills one page of two. Counting all four lines would give two
  // prompts.
  Spit(bbs / "SCREEN", "a\r\n\r\n\r\nb\r\n");
  prompts = 0;
  DoorDisplayFile(Name("SCREEN"), true);
  EXPECT_EQ(prompts, 1);
  // Without paging no prompt at all.
  prompts = 0;
  Spit(bbs / "SCREEN", Lines(10));
  DoorDisplayFile(Name("SCREEN"), false);
  EXPECT_EQ(prompts, 0);
}

TEST_F(DisplayFileTest, NoStopsTheDisplay) {
  Session().DoorRec.SetPageLength(3);
  Spit(bbs / "SCREEN", Lines(6));
  AnswerPrompts('n');
  DoorDisplayFile(Name("SCREEN"), true);
  // After a refusal a line end closes the prompt's line in place of the cursor restore, and L3 is
  // not sent.
  EXPECT_EQ(sent, std::string("L1\r\nL2\r\n") + kPrompt + "\r\n");
  // The file was closed: it can be replaced at once.
  EXPECT_TRUE(std::filesystem::remove(bbs / "SCREEN"));
}

TEST_F(DisplayFileTest, FileHeldExclusivelyShowsNothing) {
  Spit(bbs / "SCREEN", "text\r\n");
  {
    testing::OtherNode other((bbs / "SCREEN").string(), 0x12);
    // Without a successful open here, the empty output below would prove nothing about sharing.
    ASSERT_EQ(other.openResult, 0);
    DoorDisplayFile(Name("SCREEN"), false);
    EXPECT_EQ(sent, "");
  }
  // Another node merely showing it (deny none) does not keep it from us.
  testing::OtherNode viewer((bbs / "SCREEN").string(), 0x40);
  ASSERT_EQ(viewer.openResult, 0);
  DoorDisplayFile(Name("SCREEN"), false);
  EXPECT_EQ(sent, "text\r\n");
}

TEST_F(DisplayFileTest, CarrierLossEndsTheDisplayQuietly) {
  Spit(bbs / "SCREEN", "text\r\n");
  CallerLine& line = ConnectCaller();
  line.carrier = false;
  DoorDisplayFile(Name("SCREEN"), false);
  EXPECT_EQ(sent, "");
  // Neither the text nor a message about the carrier appears on the local side.
  EXPECT_EQ(console, "");
}

}  // namespace
}  // namespace kit
