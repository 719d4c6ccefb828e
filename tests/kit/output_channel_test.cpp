/*
 * Checks the exact bytes the Door output routines send, collected in `sent` by an output observer.
 * The session's switches for ANSI, pipe codes and quiet mode decide what is translated or dropped,
 * so each test sets the ones it needs before it writes.
 */
#include "kit/term/output_channel.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/core/session_info.h"
#include "kit/core/session_records.h"
#include "platform/host/standard_output.h"
#include "platform/machine.h"
#include "platform/runtime/runtime.h"

namespace kit {
namespace {

class OutputChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetRuntime();
    platform::StartMachine();
    ResetSession();
    Session().LocalMode = true;
    Session().CarrierCheck = false;
    SetOutputObserver([this](std::string_view text) { sent += text; });
  }
  // The observer captures this fixture, so it has to be removed before the fixture goes away.
  void TearDown() override { SetOutputObserver(nullptr); }
  std::string sent;
};

// Without ANSI the colour routines send nothing, while clearing and cursor movement still send
// their sequences. Colour 9 is 8 + 1, bright plus DOS blue, which ANSI numbers 34; 129 is 128 + 1,
// blinking blue.
TEST_F(OutputChannelTest, SequencesWithAndWithoutAnsi) {
  struct Case {
    const char* name;
    bool ansi;
    void (*write)();
    const char* expected;
  } cases[] = {
      {"empty line", false, [] { DoorWriteLn(""); }, "\r\n"},
      {"new line", false, [] { DoorNewLine(); }, "\r\n"},
      {"clear screen without ansi", false, [] { DoorClearScreen(); }, "\x1b[2J"},
      {"goto row first", false, [] { DoorGotoXY(10, 5); }, "\x1b[5;10H"},
      {"save cursor", false, [] { DoorSaveCursor(); }, "\x1b[s"},
      {"restore cursor", false, [] { DoorRestoreCursor(); }, "\x1b[u"},
      {"colour without ansi", false, [] { DoorSetColor(9); }, ""},
      {"background without ansi", false, [] { DoorSetBackground(1); }, ""},
      {"colours without ansi", false, [] { DoorSetColors(7, 0); }, ""},
      {"colour", true, [] { DoorSetColor(9); }, "\x1b[0;1;34m"},
      {"blinking colour", true, [] { DoorSetColor(129); }, "\x1b[5;34m"},
      {"background", true, [] { DoorSetBackground(1); }, "\x1b[44m"},
      {"colours", true, [] { DoorSetColors(15, 0); }, "\x1b[0;1;37m\x1b[40m"},
  };
  for (const Case& c : cases) {
    sent.clear();
    Session().AnsiEnabled = c.ansi;
    c.write();
    EXPECT_EQ(sent, c.expected) << c.name;
  }
}

TEST_F(OutputChannelTest, SetColorsTranslatesEvenWithPipeCodesOff) {
  Session().AnsiEnabled = true;
  Session().PipeCodesEnabled = false;
  DoorSetColors(7, 0);
  EXPECT_EQ(sent, "\x1b[0;37m\x1b[40m");
  EXPECT_FALSE(Session().PipeCodesEnabled);
  sent.clear();
  // The same switch that DoorSetColors got past still holds for ordinary text, so the code goes
  // out as typed.
  DoorWrite("|07");
  EXPECT_EQ(sent, "|07");
}

TEST_F(OutputChannelTest, QuietModeDropsBells) {
  Session().QuietMode = true;
  DoorWrite("ab\a");
  EXPECT_EQ(sent, "ab");
}

// The line end is added to the string before sending, and a ShortString holds 255 characters:
// after 254 only the carriage return fits, after 255 neither character does.
TEST_F(OutputChannelTest, LineEndIsCutAt255) {
  DoorWriteLn(ShortString(254, 'x'));
  EXPECT_EQ(sent, std::string(254, 'x') + "\r");
  sent.clear();
  DoorWriteLn(ShortString(255, 'x'));
  EXPECT_EQ(sent, std::string(255, 'x'));
}

// Both code styles work in one string, each at its own place in the text; the @X code also sends a
// reset before its colour.
TEST_F(OutputChannelTest, TranslationOrder) {
  Session().AnsiEnabled = true;
  DoorWrite("|01a@X07b");
  EXPECT_EQ(sent, "\x1b[0;34ma\x1b[0m\x1b[0;37mb");
}

}  // namespace
}  // namespace kit
