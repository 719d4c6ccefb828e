#include "kit/input/key_input.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "kit/core/session_info.h"
#include "platform/console/crt.h"
#include "platform/cpu/interrupts.h"
#include "platform/host/clock.h"
#include "session_test_support.h"

namespace kit {
namespace {

using testing::CallerLine;
using testing::SessionTest;
using testing::TypeLocal;
using testing::TypeLocalChar;

class KeyInputTest : public SessionTest {};

// Most keys get their scan code plus 128, F1 being 59 + 128 = 187. That would overflow a byte from
// 128 on, so 128 to 140 get 6 added instead: F11 is 133 + 6 = 139. The results are not unique:
// Ctrl-F12 and Alt-Q both give 144.
TEST(KeyCodesTest, ExtendedKeysBecomeOneByte) {
  struct Case {
    uint8_t scan, code;
    const char* key;
  } cases[] = {
      {59, 187, "F1"},      {68, 196, "F10"},      {71, 199, "Home"},   {72, 200, "Up"},
      {73, 201, "PgUp"},    {75, 203, "Left"},     {77, 205, "Right"},  {79, 207, "End"},
      {80, 208, "Down"},    {81, 209, "PgDn"},     {82, 210, "Insert"}, {83, 211, "Delete"},
      {15, 143, "Shift-Tab"}, {16, 144, "Alt-Q"},  {25, 153, "Alt-P"},  {30, 158, "Alt-A"},
      {38, 166, "Alt-L"},   {44, 172, "Alt-Z"},    {46, 174, "Alt-C"},  {50, 178, "Alt-M"},
      {127, 255, "Ctrl-PgUp's neighbour"},
      {128, 134, "Alt-9"},  {133, 139, "F11"},     {134, 140, "F12"},   {138, 144, "Ctrl-F12"},
      {140, 146, "Alt-F12"},
      // Scan codes that stand for themselves.
      {1, 1, "1"},          {14, 14, "14"},        {26, 26, "26"},      {29, 29, "29"},
      {39, 39, "39"},       {43, 43, "43"},        {51, 51, "51"},      {58, 58, "58"},
      {69, 69, "69"},       {70, 70, "70"},        {74, 74, "74"},      {76, 76, "76"},
      {78, 78, "78"},       {141, 141, "141"},     {255, 255, "255"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtendedKeyCode(c.scan), c.code) << c.key;
}

TEST_F(KeyInputTest, LocalKeysAndTheTypeAheadIsDropped) {
  // The scan code is in the high byte and the low byte is zero, which marks an extended key: 0x48
  // is 72, and 72 + 128 = 200.
  TypeLocal(0x4800);  // Up
  TypeLocalChar('x');
  EXPECT_EQ(DoorReadKey(), key::kUp);
  EXPECT_FALSE(Session().LastKeyRemote);
  EXPECT_FALSE(platform::crt::KeyPressed()) << "the x typed ahead is gone";
  TypeLocalChar('a');
  EXPECT_EQ(DoorReadKey(), 'a');
}

TEST_F(KeyInputTest, CallerKeysOfTodaysTerminals) {
  struct Case {
    const char* typed;
    std::vector<uint8_t> keys;  // what DoorReadKey gives, until the typed bytes are all read
  } cases[] = {
      // The six ANSI cursor keys, the letter in either case.
      {"\x1b[A", {200}}, {"\x1b[a", {200}}, {"\x1b[B", {208}}, {"\x1b[C", {205}}, {"\x1b[D", {203}},
      {"\x1b[H", {199}}, {"\x1b[K", {207}},
      // DEL is Backspace; ESC and another byte give that byte; plain keys are themselves.
      {"\x7f", {8}}, {"\x1bx", {'x'}}, {"\x1b\x7f", {8}}, {"q", {'q'}},
      // VT220 editing keys, rxvt's Home and End, xterm's End, the SS3 keys of application-cursor mode.
      {"\x1b[1~", {199}}, {"\x1b[4~", {207}}, {"\x1b[3~", {211}}, {"\x1b[2~", {210}}, {"\x1b[7~", {199}},
      {"\x1b[8~", {207}}, {"\x1b[F", {207}}, {"\x1bOA", {200}}, {"\x1bOB", {208}}, {"\x1bOC", {205}},
      {"\x1bOD", {203}}, {"\x1bOH", {199}}, {"\x1bOF", {207}},
      // Any other sequence is read whole and gives no key: F5, Ctrl-Left, Shift-Tab, PgUp,
      // the Linux console's F1, an SS3 F1, a private mode, an intermediate.
      {"\x1b[15~q", {'q'}}, {"\x1b[1;5Dq", {'q'}}, {"\x1b[Zq", {'q'}}, {"\x1b[5~q", {'q'}},
      {"\x1b[[Aq", {'q'}}, {"\x1bOPq", {'q'}}, {"\x1b[?1;2cq", {'q'}}, {"\x1b[1 Aq", {'q'}},
      // A sequence cut off by a control character: that character is a key of its own.
      {"\x1b[1\r", {13}}, {"\x1b[\x1b[B", {208}},
      // ESC ESC: the first was pressed alone, the second begins a key.
      {"\x1b\x1b[A", {27, 200}},
      {"\x1b", {27}},
  };
  CallerLine& line = ConnectCaller();
  testing::HostAwake awake;
  for (const Case& c : cases) {
    line.typed.clear();
    line.Type(c.typed);
    std::vector<uint8_t> keys;
    for (size_t i = 0; i < c.keys.size(); ++i) keys.push_back(DoorReadKey());
    EXPECT_EQ(keys, c.keys) << ::testing::PrintToString(std::string(c.typed + 1));
    EXPECT_TRUE(line.typed.empty()) << "left over after " << ::testing::PrintToString(std::string(c.typed + 1));
    EXPECT_TRUE(Session().LastKeyRemote);
  }
}

// The bytes of a key that arrive together are read at once: a time-slice
// release for each of them, with nothing to echo, would sleep to the next
// tick every time (four ticks for a VT220 Delete).
TEST_F(KeyInputTest, TheRestOfAKeyThatCameWithItIsReadWithoutARelease) {
  static int releases;
  releases = 0;
  platform::FarPtr bios = platform::GetIntVec(0x15);
  platform::SetIntVec(0x15, platform::InstallHandler([](platform::Registers& r) {
    if (r.ax == 0x1000) ++releases;
  }));
  CallerLine& line = ConnectCaller();
  line.Type("\x1b[3~\x1b[1;5D\x1bOH");
  EXPECT_EQ(DoorReadKey(), key::kDelete);
  EXPECT_EQ(DoorReadKey(), key::kHome);
  EXPECT_EQ(releases, 0) << "none while more of the caller's bytes wait: they all came together";
  platform::SetIntVec(0x15, bios);
}

TEST_F(KeyInputTest, LocalKeysStayAsTheyAre) {
  ConnectCaller();
  TypeLocal(0x0E7F);  // Ctrl-Backspace
  EXPECT_EQ(DoorReadKey(), 127);
  EXPECT_FALSE(Session().LastKeyRemote);
}

// The rest of a caller's sequence comes in a read of its own, a while after
// the ESC: a terminal program that sends ESC alone, a slow line.
TEST_F(KeyInputTest, TheRestOfASequenceIsWaitedFor) {
  struct Case {
    const char* what;
    int32_t baud;
    int restAfterMs;  // -1: nothing follows
    uint8_t key;
    int leastWaitMs;
  } cases[] = {
      {"a socket line, the rest 40 ms later (C-Kermit)", 115200, 40, key::kLeft, 0},
      {"a socket line, the rest 80 ms later", 115200, 80, key::kLeft, 0},
      {"110 bps, the rest 250 ms later", 110, 250, key::kLeft, 0},
      {"a lone Esc on a socket line", 115200, -1, key::kEsc, 100},
      {"a lone Esc at 110 bps: three characters take 272 ms", 110, -1, key::kEsc, 272},
  };
  using Clock = std::chrono::steady_clock;
  for (const Case& c : cases) {
    CallerLine& line = ConnectCaller();
    Session().SessionPort->Baud = c.baud;
    Clock::time_point escRead{};
    line.onPoll = [&] {
      if (escRead == Clock::time_point{} && line.typed.empty()) escRead = Clock::now();
      if (c.restAfterMs >= 0 && escRead != Clock::time_point{} &&
          Clock::now() - escRead >= std::chrono::milliseconds(c.restAfterMs)) {
        line.Type("[D");
        line.onPoll = nullptr;
      }
    };
    line.Type("\x1b");
    EXPECT_EQ(DoorReadKey(), c.key) << c.what;
    auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - escRead).count();
    EXPECT_GE(waitedMs, c.leastWaitMs) << c.what;
    EXPECT_TRUE(line.typed.empty()) << c.what;
    // The wait gives the time slice away: a busy wait would poll the port
    // hundreds of thousands of times in 50 ms.
    EXPECT_LT(line.charReadyPolls, 2000 + 1000) << c.what;
  }
}

TEST_F(KeyInputTest, CallerNulIsDropped) {
  CallerLine& line = ConnectCaller();
  // The length is given because a plain C string would end at the NUL.
  line.Type(std::string_view("\0b", 2));
  EXPECT_EQ(SessionMonitor(), 'b');
}

// Bytes the caller sent in a burst (a paste, a flood of NULs or control keys
// the editor ignores) are read one after the other: a pass that finds more of
// them waiting gives no time slice away, which would sleep till the next tick
// for each one. The last byte's pass still releases.
TEST_F(KeyInputTest, BytesWaitingInThePortCostNoTimeSlice) {
  CallerLine& line = ConnectCaller();
  int releases = 0;
  platform::FarPtr original = platform::GetIntVec(0x15);
  platform::SetIntVec(0x15, platform::InstallHandler([&](platform::Registers& r) {
    if (r.ax == 0x1000) ++releases;
  }));
  line.Type(std::string(400, '\0') + "b");
  EXPECT_EQ(SessionMonitor(), 'b');
  EXPECT_EQ(releases, 1);
  releases = 0;
  line.Type(std::string(400, '\x01'));
  for (int i = 0; i < 400; ++i) EXPECT_EQ(DoorReadKey(), 1);
  EXPECT_EQ(releases, 1);
  platform::SetIntVec(0x15, original);
}

// The caller's "r" is waiting the whole time, yet it is neither returned nor reported by
// KeyWaiting, and the port is not even asked.
TEST_F(KeyInputTest, LocalModeNeverPollsThePort) {
  CallerLine& line = ConnectCaller();
  Session().LocalMode = true;
  Session().CarrierCheck = false;
  line.Type("r");
  TypeLocalChar('l');
  EXPECT_EQ(DoorReadKey(), 'l');
  EXPECT_FALSE(KeyWaiting());
  EXPECT_EQ(line.charReadyPolls, 0);
}

TEST_F(KeyInputTest, CarrierLossEndsWith99) {
  CallerLine& line = ConnectCaller();
  line.carrier = false;
  // A key that is already waiting does not save the call: the lost carrier is noticed first.
  line.Type("a");
  EXPECT_EQ(Run([] { SessionMonitor(); }), 99);
  EXPECT_EQ(console, "No carrier..., Exiting with error level 99.\r\n");
  EXPECT_EQ(sent, "");
}

TEST_F(KeyInputTest, IdleCallerIsWarnedThenDropped) {
  testing::SetClock("2026-12-22T10:00:00x600");
  EXPECT_EQ(Run([] { SessionMonitor(); }), 0);
  // The warning goes on the line above the cursor, which then moves down again and back by the 38
  // characters of the text, to where it was.
  const std::string warning = "\x1b[1A\a\aWarning: Inactivity timeout in 60 sec.\x1b[1B\x1b[38D";
  ASSERT_EQ(sent.substr(0, warning.size()), warning);
  std::string end = sent.substr(warning.size());
  // The 35 characters stop after the hour, since the exact minute of the drop is not part of the
  // check.
  EXPECT_EQ(end.substr(0, 35), "\r\nZORBEX: Inactivity occured at 10:") << end;
  EXPECT_NE(end.find(" on Tuesday December 22, 2026."), std::string::npos) << end;
}

TEST_F(KeyInputTest, AKeyAfterTheWarningEndsTheWaitAndTheNextWaitIsFresh) {
  testing::SetClock("2026-12-22T10:00:00x600");
  CallerLine& line = ConnectCaller();
  // The hook stays in place for both waits, so it answers the second warning as well.
  onOutput = [&](const std::string& text) {
    if (text.find("Warning: Inactivity") != std::string::npos) line.Type("k");
  };
  EXPECT_EQ(SessionMonitor(), 'k');
  // The flag is still set when the wait ends; the next wait has to clear it, or the second warning
  // would not come.
  EXPECT_TRUE(Session().InactivityWarned);
  sent.clear();
  EXPECT_EQ(SessionMonitor(), 'k');  // warned again in the new wait, and answered again
  EXPECT_NE(sent.find("Warning: Inactivity"), std::string::npos);
}

TEST_F(KeyInputTest, TwoMinuteWarningOnce) {
  SessionInfo& s = Session();
  // Without a door file there is no time limit, and so no warning either.
  s.DoorFileLoaded = true;
  s.StartHour = 10;
  s.StartMinute = 0;
  s.StartTimeLeft = 2;
  TypeLocalChar('a');
  EXPECT_EQ(DoorReadKey(), 'a');
  // ESC[53D matches the 53 characters of the text.
  EXPECT_EQ(sent, "\x1b[1A\a\aWarning: Less then 2 minutes remaining for this call.\x1b[1B\x1b[53D");
  sent.clear();
  TypeLocalChar('b');
  EXPECT_EQ(DoorReadKey(), 'b');
  // Still under two minutes, but the warning has been given for this call.
  EXPECT_EQ(sent, "");
}

TEST_F(KeyInputTest, TimeLimitEnds) {
  struct Case {
    const char* what;
    bool doorFileLoaded, timeLimitOn;
    int16_t startLeft;
    bool ends;
  } cases[] = {
      {"no time left", true, true, 0, true},
      {"time already past", true, true, -5, true},
      {"-T", true, false, 0, false},
      {"no door file: no limit", false, true, 0, false},
  };
  for (const Case& c : cases) {
    // Flags and times set by one case must not reach the next.
    ResetSession();
    SessionInfo& s = Session();
    s.CarrierCheck = false;
    s.DoorFileLoaded = c.doorFileLoaded;
    s.TimeLimitOn = c.timeLimitOn;
    s.StartHour = 10;
    s.StartTimeLeft = c.startLeft;
    sent.clear();
    TypeLocalChar('z');
    // Run returns 0 whether the program ended or not, so the key tells the two apart: when the
    // time limit ends the program inside DoorReadKey, the assignment is not reached and this stays
    // 0, although a z was waiting.
    uint8_t key = 0;
    EXPECT_EQ(Run([&] { key = DoorReadKey(); }), 0) << c.what;
    if (c.ends) {
      EXPECT_EQ(key, 0) << c.what;
      EXPECT_EQ(sent, "\r\nYour time limit has expired, please call back tomorrow.") << c.what;
    } else {
      EXPECT_EQ(key, 'z') << c.what;
      EXPECT_EQ(sent, "") << c.what;
    }
    platform::ResetRuntime();
  }
}

}  // namespace
}  // namespace kit
