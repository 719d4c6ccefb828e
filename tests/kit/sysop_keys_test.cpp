/*
 * Sends hot keys to SysopKeyHandler and checks the session's fields, the cells of the status bar
 * and the text that goes out to the caller. Press sets the BIOS shift byte and calls the handler
 * directly, while keys wanted inside a prompt or chat come from a script that the fixture's int
 * 15h handler types whenever the door idles. Such a script must be queued before the key that
 * starts the waiting. Output gathers in sent, and SentBy builds expected text from the same output
 * calls. Keys that end the door are pressed inside Run, which returns the exit code.
 */
#include "kit/sysop/sysop_keys.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kit/input/key_input.h"
#include "kit/sysop/shell.h"
#include "kit/sysop/status_bar.h"
#include "kit/term/output_channel.h"
#include "platform/bios/speaker.h"
#include "platform/console/crt.h"
#include "platform/console/keyboard.h"
#include "platform/console/video.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "session_test_support.h"

namespace kit {
namespace {

namespace crt = platform::crt;
using platform::kBiosDataSeg;
namespace bda = platform::bda;

constexpr uint8_t kNormal = 0x70;  // the bar's black on light grey
constexpr uint8_t kHigh = 0x74;    // and its red
// Differs from both of the bar's attributes, so a handler that leaves a bar colour behind is
// noticed.
constexpr uint8_t kDoorColours = 0x1E;
constexpr uint8_t kLeftShift = platform::keyboard::kLeftShift;

// BIOS key words (scan code << 8 | character).
constexpr uint16_t kEscWord = 0x011B, kEnterWord = 0x1C0D, kBackspaceWord = 0x0E08;
// A low byte of 0 marks an extended key, which only its scan code in the high byte identifies.
constexpr uint16_t kUpWord = 0x4800, kF2Word = 0x3C00;

// Key codes of the function keys the tests press.
constexpr uint8_t kF2 = key::kF1 + 1, kF3 = key::kF1 + 2, kF5 = key::kF1 + 4, kF9 = key::kF1 + 8;

// The session tests' machine with a local session, the bar at its start
// state, and a typist: when the door gives its time slice away (it waits for
// a key) with nothing typed, the next step of the script is typed, one key at
// a time as a person would.
class SysopKeysTest : public testing::SessionTest {
 public:
  // The base class prepares the machine and session first; the values set here go on top of that.
  // The int 15h handler goes in last and passes on whatever is not an idle call.
  void SetUp() override {
    SessionTest::SetUp();
    ResetStatusBar();
    ResetSysopKeys();
    SessionInfo& s = Session();
    s.LocalMode = true;
    s.AnsiEnabled = true;
    // The call is set to begin at the time the machine's clock shows, so MinutesLeft equals
    // StartTimeLeft in these tests.
    s.StartHour = 10;
    s.StartMinute = 0;
    s.ConfigRec.SetTextDir(bbs.string() + "/");
    s.ConfigRec.SetBoardName("The Kovalent BBS");
    crt::Crt().textAttr = kDoorColours;
    script.clear();
    platform::FarPtr original = platform::GetIntVec(0x15);
    platform::SetIntVec(0x15, platform::InstallHandler([this, original](platform::Registers& r) {
      // AX=1000h is the call with which a program gives up its time slice.
      if (r.ax == 0x1000) {
        // Equal head and tail pointers mean the BIOS key buffer is empty. The caller's line counts
        // too unless the session is local.
        bool nothingTyped = platform::PeekWord(kBiosDataSeg, bda::kKeyboardHead) ==
                                platform::PeekWord(kBiosDataSeg, bda::kKeyboardTail) &&
                            (Session().LocalMode || testing::CallerLine::Current().typed.empty());
        // A key read in this pass of the wait is still on its way to the door;
        // a person types the next one a moment later, after another idle slice.
        idleSlices = nothingTyped ? idleSlices + 1 : 0;
        // A step needs two idle slices in a row, and the count then starts again, so a script of
        // three steps takes at least six slices.
        if (idleSlices >= 2 && !script.empty()) {
          idleSlices = 0;
          // The step leaves the queue before it runs, so it may itself add to the script.
          auto step = std::move(script.front());
          script.pop_front();
          step();
        }
        return;
      }
      // The earlier handler is called with its own vector in place; otherwise Intr would enter
      // this handler again without end.
      platform::FarPtr self = platform::GetIntVec(0x15);
      platform::SetIntVec(0x15, original);
      platform::Intr(0x15, r);
      platform::SetIntVec(0x15, self);
    }));
  }

  // Queues a key for later; nothing reaches the keyboard buffer until the door idles. The shift
  // state travels with the key.
  void Local(uint16_t word, uint8_t shift = 0) {
    script.push_back([word, shift] { platform::keyboard::StuffKey({word, shift}); });
  }
  void LocalText(const std::string& text) {
    // Only the character is filled in, the scan code stays 0. Each letter is a step of its own.
    for (char c : text) Local(uint8_t(c));
  }
  void Remote(const std::string& bytes) {
    // Current() is looked up when the step runs, so it finds the line that is connected then, not
    // the one at queueing time.
    script.push_back([bytes] { testing::CallerLine::Current().Type(bytes); });
  }

  // Writes the whole flags byte, so Ctrl, Alt and the lock states are cleared as well.
  static void SetShift(bool down) { platform::PokeByte(kBiosDataSeg, bda::kShiftFlags, down ? kLeftShift : 0); }
  // The key is a copy, so a change the handler makes to it is lost here. Tests that check the key
  // afterwards call SysopKeyHandler themselves. The shift state remains set after the call.
  static bool Press(uint8_t key, bool shift = false) {
    SetShift(shift);
    return SysopKeyHandler(key);
  }
  // Columns and rows count from 1 and both ends are included. The low byte of a video cell is the
  // character, the high byte its attribute.
  static std::string Text(int row, int from = 1, int to = 80) {
    std::string s;
    for (int column = from; column <= to; ++column) s += char(platform::VideoCell(column, row) & 0xFF);
    return s;
  }
  static uint8_t Attr(int column, int row) { return uint8_t(platform::VideoCell(column, row) >> 8); }
  // What one output call sends, for expectations built from the same calls.
  std::string SentBy(const std::function<void()>& write) {
    // Only sent is put back; what the call did to the screen or the colours remains.
    std::string before = sent;
    write();
    std::string piece = sent.substr(before.size());
    sent = before;
    return piece;
  }

  // Steps still to be typed, the next one in front. An empty script after a test shows that the
  // door read that far.
  std::deque<std::function<void()>> script;
  int idleSlices = 0;
};

// The handler returns false for a key it does not use and must then leave the key as it was. The
// checks at the end show that no such key touched the session, the caller or the bar.
TEST_F(SysopKeysTest, ShiftRowsNeedShiftAndOtherKeysAreOrdinary) {
  SessionInfo& s = Session();
  s.DoorRec.SetSecurityLevel(100);
  s.StartTimeLeft = 30;
  // Without Shift the editing keys belong to the door (the line editor uses them).
  for (uint8_t code : {key::kInsert, key::kDelete, key::kHome, key::kEnd, key::kPgUp, key::kPgDn, key::kUp,
                       key::kDown, key::kRight, key::kLeft}) {
    // The handler takes the key by reference, so it gets a copy to compare with the original code.
    uint8_t k = code;
    SetShift(false);
    EXPECT_FALSE(SysopKeyHandler(k)) << int(code);
    EXPECT_EQ(k, code);
  }
  // Keys without a row: Alt-Z, F11, F12, letters, Enter, Esc, and Shift+F-key
  // codes that are none of the above.
  for (uint8_t code : {uint8_t(172), uint8_t(139), uint8_t(140), uint8_t('a'), uint8_t('Z'),
                       uint8_t(13), uint8_t(27), uint8_t(0), uint8_t(186), uint8_t(197), uint8_t(212)}) {
    for (bool shift : {false, true}) {
      uint8_t k = code;
      SetShift(shift);
      EXPECT_FALSE(SysopKeyHandler(k)) << int(code) << " shift " << shift;
      EXPECT_EQ(k, code);
    }
  }
  EXPECT_EQ(s.DoorRec.VipFlag(), 0);
  EXPECT_EQ(s.DoorRec.KillFlag(), 0);
  EXPECT_EQ(s.DoorRec.SecurityLevel(), 100);
  EXPECT_EQ(s.StartTimeLeft, 30);
  EXPECT_FALSE(s.DenseLines);
  EXPECT_EQ(sent, "");
  EXPECT_FALSE(s.StatusBarOn);
}

TEST_F(SysopKeysTest, ShiftComesFromEitherShiftBit) {
  for (auto [flags, down] : {std::pair{0x00, false}, {0x01, true}, {0x02, true}, {0x03, true}, {0x04, false},
                             {0x08, false}, {0xFC, false}}) {
    // 0xFC sets each flag except the two Shift bits, so Ctrl, Alt and the locks together must not
    // count as Shift.
    platform::PokeByte(kBiosDataSeg, bda::kShiftFlags, uint8_t(flags));
    EXPECT_EQ(ShiftKeyDown(), down) << flags;
  }
}

TEST_F(SysopKeysTest, FunctionKeysShowPagesAndF10RemovesTheBar) {
  for (uint8_t page = 1; page <= 9; ++page) {
    // Page n belongs to function key n, so F1 + page - 1 is its code.
    EXPECT_TRUE(Press(uint8_t(key::kF1 + page - 1))) << int(page);
    EXPECT_EQ(Session().StatusPage, page);
    EXPECT_TRUE(Session().StatusBarOn);
  }
  EXPECT_TRUE(Press(key::kF1 + 4, true));  // Shift does not matter here
  EXPECT_EQ(Text(1, 1, 6), " Alt: ");
  EXPECT_TRUE(Press(key::kF10));
  EXPECT_FALSE(Session().StatusBarOn);
  // F10 removes the bar but keeps the page number, so it is still known which page was shown last.
  EXPECT_EQ(Session().StatusPage, 5);
  EXPECT_EQ(Text(1), std::string(80, ' '));
  EXPECT_TRUE(Press(key::kF10));  // again: nothing to remove, still a used key
  EXPECT_EQ(sent, "");
}

TEST_F(SysopKeysTest, SecurityLevelStepsAndTheirBounds) {
  struct Case {
    uint16_t level;
    uint8_t key;
    uint16_t expected;
  } cases[] = {
      {253, key::kPgUp, 255}, {255, key::kPgUp, 255}, {100, key::kPgUp, 105}, {65535, key::kPgUp, 255},
      {3, key::kPgDn, 0},     {5, key::kPgDn, 0},     {1000, key::kPgDn, 0},  {260, key::kPgDn, 255},
      {261, key::kPgDn, 0},   {105, key::kPgDn, 100},
  };
  // A step is 5 and the result stays within 0 to 255. Going up, 253 and even 65535 end at 255.
  // Going down, a result still above 255 becomes 0: 260 - 5 = 255 is kept, but 261 - 5 = 256 gives
  // 0.
  for (const Case& c : cases) {
    Session().DoorRec.SetSecurityLevel(c.level);
    EXPECT_TRUE(Press(c.key, true));
    EXPECT_EQ(Session().DoorRec.SecurityLevel(), c.expected) << c.level << (c.key == key::kPgUp ? " up" : " down");
  }
  // The tone has been switched off again by the time the handler returns.
  EXPECT_EQ(platform::Speaker().toneHz, 0u);
}

TEST_F(SysopKeysTest, TimeStepsAndTheirBounds) {
  struct Case {
    int16_t minutes;
    uint8_t key;
    int16_t expected;
  } cases[] = {
      {999, key::kUp, 999},   {998, key::kUp, 999},  {10, key::kUp, 11},    {995, key::kRight, 999},
      {990, key::kRight, 995}, {10, key::kDown, 9},  {0, key::kDown, 0},    {3, key::kLeft, 0},
      {5, key::kLeft, 0},     {-20, key::kUp, 0},   {1500, key::kDown, 999}, {32767, key::kUp, 999},
  };
  // Up and Down step by 1, Right and Left by 5, and the result is held within 0 to 999. So 995 + 5
  // gives 999, 1500 - 1 also gives 999, and -20 + 1 gives 0. 32767 + 1 no longer fits 16 bits and
  // must still end at 999.
  for (const Case& c : cases) {
    Session().StartTimeLeft = c.minutes;
    EXPECT_TRUE(Press(c.key, true));
    EXPECT_EQ(Session().StartTimeLeft, c.expected) << c.minutes << " key " << int(c.key);
    EXPECT_EQ(MinutesLeft(), c.expected);  // the clock stands at the call's start
  }
}

TEST_F(SysopKeysTest, LevelAndTimeAreRefreshedOnlyOnPageTwo) {
  SessionInfo& s = Session();
  s.DoorRec.SetSecurityLevel(253);
  s.StartTimeLeft = 8;
  Press(kF2);
  // A known cursor position outside the bar; the refresh must put it back together with the door's
  // colours.
  crt::GotoXY(4, 6);
  EXPECT_TRUE(Press(key::kPgUp, true));
  // 253 + 5 is cut to 255 and appears at once, without the page being called up again.
  EXPECT_EQ(Text(1, 6, 10), "[255]");
  for (int column = 7; column <= 9; ++column) EXPECT_EQ(Attr(column, 1), kHigh);
  EXPECT_TRUE(Press(key::kLeft, true));
  EXPECT_EQ(Text(2, 6, 10), "[  3]");
  // The number is padded to three places, and the blank in front of the 3 carries the red
  // attribute too.
  EXPECT_EQ(Attr(7, 2), kHigh);
  EXPECT_EQ(crt::WhereX(), 4);
  EXPECT_EQ(crt::WhereY(), 6);
  EXPECT_EQ(crt::Crt().textAttr, kDoorColours);

  Press(kF3);
  std::string row1 = Text(1), row2 = Text(2);
  // The keys still work on another page: 255 - 5 = 250 and 3 + 1 = 4. Only the drawing is left
  // out, until page two is called up again.
  Press(key::kPgDn, true);
  Press(key::kUp, true);
  EXPECT_EQ(Text(1), row1);
  EXPECT_EQ(Text(2), row2);
  EXPECT_EQ(s.DoorRec.SecurityLevel(), 250);
  EXPECT_EQ(s.StartTimeLeft, 4);
  Press(kF2);
  EXPECT_EQ(Text(1, 6, 10), "[250]");
  EXPECT_EQ(Text(2, 6, 10), "[  4]");
}

TEST_F(SysopKeysTest, VipAndKillTogglesWithTheirMarkers) {
  SessionInfo& s = Session();
  // The first press must clear the 7 to 0, and the next one sets 1, not the old value.
  s.DoorRec.SetVipFlag(7);  // any non-zero value counts as set
  Press(key::kF1);
  // A marker is character 4, the diamond, in an attribute of its own; without the flag the cell is
  // a blank in the bar's normal colour.
  EXPECT_EQ(platform::VideoCell(78, 1), 0xFA04);
  EXPECT_TRUE(Press(key::kInsert, true));
  EXPECT_EQ(s.DoorRec.VipFlag(), 0);
  EXPECT_EQ(platform::VideoCell(78, 1), uint16_t(kNormal << 8 | ' '));
  EXPECT_TRUE(Press(key::kInsert, true));
  EXPECT_EQ(s.DoorRec.VipFlag(), 1);
  EXPECT_EQ(platform::VideoCell(78, 1), 0xFA04);
  EXPECT_EQ(platform::Speaker().toneHz, 0u);

  Press(kF2);
  EXPECT_TRUE(Press(key::kDelete, true));
  EXPECT_EQ(s.DoorRec.KillFlag(), 1);
  EXPECT_EQ(platform::VideoCell(62, 2), 0xFC04);
  EXPECT_TRUE(Press(key::kDelete, true));
  EXPECT_EQ(s.DoorRec.KillFlag(), 0);
  EXPECT_EQ(platform::VideoCell(62, 2), uint16_t(kNormal << 8 | ' '));
  EXPECT_EQ(platform::Speaker().toneHz, 0u);

  // With another page on the bar nothing is drawn; the page shows the new state later.
  Press(kF3);
  std::string row1 = Text(1), row2 = Text(2);
  // VIP goes from 1 to 0 and kill from 0 to 1, so page one must later show a blank and page two
  // the marker.
  Press(key::kInsert, true);
  Press(key::kDelete, true);
  EXPECT_EQ(Text(1), row1);
  EXPECT_EQ(Text(2), row2);
  Press(key::kF1);
  EXPECT_EQ(platform::VideoCell(78, 1), uint16_t(kNormal << 8 | ' '));
  Press(kF2);
  EXPECT_EQ(platform::VideoCell(62, 2), 0xFC04);
  // With the bar removed nothing is drawn either.
  Press(key::kF10);
  Press(key::kInsert, true);
  EXPECT_EQ(Text(1), std::string(80, ' '));
  EXPECT_EQ(sent, "");
}

TEST_F(SysopKeysTest, BellClearScreenAndGarbageGoToTheCaller) {
  EXPECT_TRUE(Press(key::kHome, true));
  EXPECT_EQ(sent, "\a");
  sent.clear();
  EXPECT_TRUE(Press(key::kAltS));
  EXPECT_EQ(sent, SentBy([] { DoorClearScreen(); }));
  sent.clear();

  // The generator starts from 0 at every start: the bursts are always these.
  std::vector<std::string> writes;
  // Keeps the writes apart, because sent would join them and hide that the garbage goes out one
  // character at a time.
  onOutput = [&writes](const std::string& text) { writes.push_back(text); };
  EXPECT_TRUE(Press(key::kAltG));
  EXPECT_EQ(writes, (std::vector<std::string>{"'", "\xE0", "M", "]", "\xB6", "g", "D", "s"}));
  writes.clear();
  EXPECT_TRUE(Press(key::kAltG));
  EXPECT_EQ(writes, (std::vector<std::string>{"3", "\x8A", "0", "\xDB", ".", "b", "\xEC", "r", "\xCC", "i", "\xBB",
                                              "\xDC", "\xC0", "e"}));
  // Sets the generator back to its start, so the next burst is the first one again: 8 writes,
  // beginning with an apostrophe.
  ResetSysopKeys();
  writes.clear();
  Press(key::kAltG);
  EXPECT_EQ(writes.size(), 8u);
  EXPECT_EQ(writes[0], "'");
}

// A shell that cannot start: the caller sees only the two sentences, the
// sysop one line with the reason, and what the caller typed is gone.
TEST_F(SysopKeysTest, JumpToDosThatCannotStartTellsOnlyTheSysop) {
  ResetShell();
  // Points to a command processor that does not exist, so the shell fails before a child could
  // start.
  PutEnvironment("COMSPEC=C:\\NO\\SUCH\\DIR\\SHELL.COM");
  testing::CallerLine& caller = ConnectCaller();
  caller.Type("typed meanwhile");
  EXPECT_TRUE(Press(key::kAltJ));
  ResetShell();
  EXPECT_EQ(sent, "SysOp has left the building...Thnx for waiting.");
  // What the caller typed during the attempt was thrown away and cannot reach the door as input.
  EXPECT_TRUE(caller.flushedIn);
  std::string screen;
  // The whole screen is searched, so the test does not depend on the row in which the message
  // lands.
  for (int row = 1; row <= 25; ++row) screen += Text(row) + "\n";
  EXPECT_NE(screen.find("Shell not started: no command processor: set COMSPEC or put COMMAND.COM on PATH"),
            std::string::npos)
      << screen;
}

// The high byte of the result names the reason and the low byte holds the DOS error: 0x0308 is a
// failed start with error 8. For a redirection a low byte of 0 means that no DOS call failed and
// the text itself was malformed.
TEST(ShellFailureTextTest, NamesTheReasonAndTheDosError) {
  EXPECT_EQ(ShellFailureText(0x0101).str(), "Shell not started: no EMS, no XMS and no writable TMP, TEMP or current directory");
  EXPECT_EQ(ShellFailureText(0x0308).str(), "Shell not started: DOS could not start it, error 8");
  EXPECT_EQ(ShellFailureText(0x0600).str(), "Shell not started: a redirection is malformed");
  EXPECT_EQ(ShellFailureText(0x0605).str(), "Shell not started: a redirection failed, DOS error 5");
}

TEST_F(SysopKeysTest, GarbageStaysInItsRanges) {
  std::vector<std::string> writes;
  onOutput = [&writes](const std::string& text) { writes.push_back(text); };
  // Indexed by burst length, so it needs entries up to 22; those below 8 stay unused.
  std::vector<bool> lengthSeen(23, false);
  for (int burst = 0; burst < 400; ++burst) {
    writes.clear();
    SendGarbage();
    // These two must stop the test on failure, since the length is used as an index right after
    // them.
    ASSERT_GE(writes.size(), 8u);
    ASSERT_LE(writes.size(), 22u);
    lengthSeen[writes.size()] = true;
    for (const std::string& w : writes) {
      ASSERT_EQ(w.size(), 1u);
      EXPECT_GE(uint8_t(w[0]), 33);
      EXPECT_LE(uint8_t(w[0]), 254);
    }
  }
  // Both limits and each length between them must turn up within the 400 bursts. The generator
  // starts from the same state in each run, so the result does not depend on chance.
  for (size_t n = 8; n <= 22; ++n) EXPECT_TRUE(lengthSeen[n]) << n;
}

TEST_F(SysopKeysTest, ThrowingTheCallerOutEndsWithOneAfterTheCountdown) {
  int code = Run([] {
    uint8_t k = key::kAltQ;
    SysopKeyHandler(k);
    // Reached only if the handler returned; Alt-Q has to end the program from within.
    ADD_FAILURE() << "the handler came back";
  });
  EXPECT_EQ(code, 1);
  std::string expected = SentBy([] { DoorSetColors(15, 0); }) + SentBy([] { DoorClearScreen(); }) +
                         SentBy([] { DoorWriteLn("\a"); }) +
                         SentBy([] { DoorWriteLn("The Sysop is throwing you out of the door!"); }) +
                         SentBy([] { DoorWriteLn("Standby as control returns to The Kovalent BBS"); }) +
                         "5 4 3 2 1 Poff!";
  EXPECT_EQ(sent, expected);
}

TEST_F(SysopKeysTest, HangUpAndLockOutEndWithZero) {
  EXPECT_EQ(Run([] {
              uint8_t k = key::kAltH;
              SysopKeyHandler(k);
            }),
            0);
  // Hanging up is silent: the caller gets no text before the end.
  EXPECT_EQ(sent, "");

  testing::Spit(bbs / "LOCKOUT", "You are locked out.\r\n");
  // A level other than 0, so that the check below proves the lock-out took it away.
  Session().DoorRec.SetSecurityLevel(80);
  EXPECT_EQ(Run([] {
              uint8_t k = key::kAltL;
              SysopKeyHandler(k);
            }),
            0);
  EXPECT_EQ(Session().DoorRec.SecurityLevel(), 0);
  EXPECT_NE(sent.find("You are locked out."), std::string::npos);
}

// Each key goes out behind the colour of the side that typed it, even when the same side typed the
// one before. Enter sends a new line first and then the colour and the key itself.
TEST_F(SysopKeysTest, ChatShowsEachSidesKeysInItsColourUntilEitherSidesEsc) {
  SessionInfo& s = Session();
  s.ConfigRec.SetSysopChatColor("\x1b[1;33m");
  s.ConfigRec.SetUserChatColor("\x1b[1;36m");
  testing::Spit(bbs / "CHATSTART", "Chat on\r\n");
  testing::Spit(bbs / "CHATEND", "Chat off\r\n");
  const std::string sysop = "\x1b[1;33m", user = "\x1b[1;36m";
  const std::string newLine = SentBy([] { DoorNewLine(); });
  struct Case {
    const char* name;
    std::function<void(SysopKeysTest&)> type;
    std::string chat;  // between the two display files
  } cases[] = {
      {"the caller's Esc ends it",
       [](SysopKeysTest& t) {
         t.Local('h');
         t.Local(kF2Word);  // a hot key in the chat: the bar changes, nothing is sent
         t.Remote("y");
         // Backspace erases by moving one column left and writing a blank; the key, sent after the
         // colour, then moves back over that blank.
         t.Local(kBackspaceWord);
         t.Remote("\r");
         t.Remote("\x1b");
       },
       sysop + "h" + user + "y" + "\x1b[1D " + sysop + "\b" + newLine + user + "\r" + user + "\x1b"},
      {"the sysop's Esc ends it",
       [](SysopKeysTest& t) {
         t.Remote("o");
         t.Local(kEnterWord);
         t.Local(kEscWord);
         // Queued behind the sysop's Esc, so the chat is over before this could be typed.
         t.Remote("never read");
       },
       user + "o" + newLine + sysop + "\r" + sysop + "\x1b"},
  };
  for (const Case& c : cases) {
    // A newly connected line per case, so that received holds this case's output and can be
    // compared with sent.
    ConnectCaller();
    sent.clear();
    c.type(*this);
    // Press would hide the key, and the handler is expected to change it to 27, the Esc that ended
    // the chat.
    uint8_t k = key::kAltC;
    SetShift(false);
    EXPECT_TRUE(SysopKeyHandler(k)) << c.name;
    EXPECT_EQ(k, 27) << c.name;
    EXPECT_EQ(sent, "Chat on\r\n" + c.chat + "Chat off\r\n") << c.name;
    EXPECT_EQ(testing::CallerLine::Current().received, sent) << c.name;
  }
  // The page chosen during the first chat outlasts both chats.
  EXPECT_EQ(Session().StatusPage, 2);  // from the F2 in the first chat
  EXPECT_EQ(Text(1, 1, 6), " LvL [");
}

TEST_F(SysopKeysTest, TypeFilePromptEscShowsNothingAndPutsThePageBack) {
  // With a page on the bar the prompt must give the two rows back to it, along with the cursor and
  // the colours.
  Press(kF5);
  crt::GotoXY(7, 4);
  Local('a');
  Local('b');
  Local(kEscWord);
  EXPECT_TRUE(Press(key::kAltT));
  EXPECT_EQ(sent, "");
  EXPECT_EQ(Session().StatusPage, 5);
  EXPECT_EQ(Text(1, 1, 13), " Alt: [C]hat ");
  EXPECT_EQ(crt::WhereX(), 7);
  EXPECT_EQ(crt::WhereY(), 4);
  EXPECT_EQ(crt::Crt().textAttr, kDoorColours);
  // The prompt took both letters and the Esc, so none of them is left for the door.
  EXPECT_TRUE(script.empty());
}

TEST_F(SysopKeysTest, TypeFilePromptFieldWithoutAPageShown) {
  struct Case {
    const char* name;
    std::vector<uint16_t> keys;
    std::string field;  // columns 3..78 of row 2 afterwards
  } cases[] = {
      {"more than 76 characters are neither stored nor shown", std::vector<uint16_t>(80, 'x'), std::string(76, 'x')},
      {"backspace puts a dot back; an extended key's scan code is a character",
       {'a', kUpWord, 'b', kBackspaceWord}, "aH" + std::string(74, '\xFA')},
      {"backspace on an empty field", {kBackspaceWord, 'q'}, "q" + std::string(75, '\xFA')},
      {"control characters and bytes above 154 are ignored", {0x1E01, 0x00FE, 'z'}, "z" + std::string(75, '\xFA')},
  };
  for (const Case& c : cases) {
    // The reset forgets the page shown by the case before. That is needed here, because a
    // remembered page would replace the prompt at the end. LocalMode has to be set again after it.
    ResetSession();
    Session().LocalMode = true;
    Session().CarrierCheck = false;
    crt::Window(1, 1, 80, 25);
    for (uint16_t word : c.keys) Local(word);
    Local(kEnterWord);
    sent.clear();
    EXPECT_TRUE(Press(key::kAltT)) << c.name;
    // No page had been shown: the prompt stays on the bar.
    std::string row1 = " " + std::string(13, '\xC4') + "[ Enter path + filename to display or Esc to quit ]" +
                       std::string(14, '\xC4') + " ";
    // The title's 51 characters fill columns 15 to 65, so the attribute checks hit the opening
    // bracket, the E of "Enter" and the closing bracket.
    EXPECT_EQ(Text(1), row1) << c.name;
    EXPECT_EQ(Attr(15, 1), kNormal);
    EXPECT_EQ(Attr(17, 1), kHigh);
    EXPECT_EQ(Attr(65, 1), kNormal);
    EXPECT_EQ(Text(2, 1, 2), " [") << c.name;
    // The field is 76 columns wide, and places not yet typed show a dot, character FAh. In the
    // second case Up counts as 'H' because its scan code 48h is that letter; the Backspace then
    // removes only the 'b'.
    EXPECT_EQ(Text(2, 3, 78), c.field) << c.name;
    EXPECT_EQ(Text(2, 79, 80), "] ") << c.name;
    EXPECT_TRUE(Session().StatusBarOn);
    EXPECT_EQ(sent, "") << c.name;
  }
}

TEST_F(SysopKeysTest, TypeFilePromptShowsAnExistingFileWithMorePrompts) {
  namespace fs = std::filesystem;
  test_support::ScratchDir scratch("sysop_keys_test");
  fs::path dir = scratch.Path();
  ASSERT_FALSE(dir.empty());
  std::string lines;
  // Twelve lines against a page length of 10 make one More prompt appear before the end.
  for (int i = 1; i <= 12; ++i) lines += "Line " + std::to_string(i) + "\r\n";
  testing::Spit(dir / "SHOW.TXT", lines);
  Session().DoorRec.SetPageLength(10);
  Press(kF9);
  LocalText((dir / "show.txt").string());  // names match whatever their case
  Local(kEnterWord);
  Local('y');  // the More prompt
  EXPECT_TRUE(Press(key::kAltT));
  EXPECT_EQ(Session().StatusPage, 9);
  EXPECT_EQ(sent.substr(0, 2), "\r\n");
  EXPECT_NE(sent.find("Line 1\r\n"), std::string::npos);
  EXPECT_NE(sent.find("More"), std::string::npos);
  EXPECT_NE(sent.find("Line 12\r\n"), std::string::npos);
}

TEST_F(SysopKeysTest, ScreenLinesToggleBetweenFiftyAndTwentyFive) {
  Press(kF5);
  crt::Crt().textAttr = 0x2F;
  // Fills a row with the letter A, so the blank row found later proves that the mode change
  // cleared the screen.
  for (int column = 1; column <= 80; ++column) platform::SetVideoCell(column, 10, 0x0741);
  EXPECT_TRUE(Press(key::kEnd, true));
  EXPECT_TRUE(Session().DenseLines);
  EXPECT_EQ(platform::ScreenRows(), 50);
  // Window rows count from 0, so 2 leaves the first two rows to the bar, and 49 is the last of 50
  // rows.
  EXPECT_EQ(crt::Crt().windMinY, 2);
  EXPECT_EQ(crt::Crt().windMaxY, 49);
  EXPECT_EQ(crt::Crt().textAttr, 0x2F);
  EXPECT_EQ(Text(1, 1, 13), " Alt: [C]hat ");
  EXPECT_EQ(Text(10), std::string(80, ' '));  // the mode change cleared the screen
  EXPECT_TRUE(Press(key::kEnd, true));
  EXPECT_FALSE(Session().DenseLines);
  EXPECT_EQ(platform::ScreenRows(), 25);
  EXPECT_EQ(platform::VideoMode(), 3);
  EXPECT_EQ(crt::Crt().windMinY, 2);
  EXPECT_EQ(crt::Crt().windMaxY, 24);
  EXPECT_EQ(Text(1, 1, 13), " Alt: [C]hat ");

  Press(key::kF10);
  EXPECT_TRUE(Press(key::kEnd, true));
  EXPECT_EQ(platform::ScreenRows(), 50);
  // Without a bar the window takes the whole screen, and the mode change must not bring the bar
  // back.
  EXPECT_EQ(crt::Crt().windMinY, 0);
  EXPECT_EQ(crt::Crt().windMaxY, 49);
  EXPECT_EQ(Text(1), std::string(80, ' '));

  // Going back to 25 lines picks the text mode by this flag: 7 for a monochrome screen, 3 for
  // colour.
  Session().MonoScreen = true;
  EXPECT_TRUE(Press(key::kEnd, true));
  EXPECT_EQ(platform::VideoMode(), 7);
  EXPECT_EQ(platform::ScreenRows(), 25);
  EXPECT_EQ(sent, "");
}

TEST_F(SysopKeysTest, WithoutAnEgaOrVgaAnswerTheScreenStaysAtTwentyFiveLines) {
  platform::FarPtr video = platform::GetIntVec(0x10);
  platform::SetIntVec(0x10, platform::InstallHandler([video](platform::Registers& r) {
    // Returning with the registers untouched is how an adapter without the call looks to a
    // program, so the door must conclude that there is no EGA or VGA.
    if (r.ah() == 0x12) return;  // a CGA knows no EGA information call
    platform::FarPtr self = platform::GetIntVec(0x10);
    platform::SetIntVec(0x10, video);
    platform::Intr(0x10, r);
    platform::SetIntVec(0x10, self);
  }));
  EXPECT_FALSE(HasEgaVga());
  // Two rounds, because DenseLines stays false: the second press has to try for 50 lines again and
  // end the same way. The screen is cleared in both.
  for (int round = 0; round < 2; ++round) {
    for (int column = 1; column <= 80; ++column) platform::SetVideoCell(column, 10, 0x0741);
    EXPECT_TRUE(Press(key::kEnd, true));
    EXPECT_FALSE(Session().DenseLines);
    EXPECT_EQ(platform::ScreenRows(), 25);
    EXPECT_EQ(Text(10), std::string(80, ' ')) << round;
  }
}

// The counterpart of the test above: the machine's own int 10h answers the EGA information call.
TEST_F(SysopKeysTest, TheVideoAdapterIsAVga) { EXPECT_TRUE(HasEgaVga()); }

}  // namespace
}  // namespace kit
