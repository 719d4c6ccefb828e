/*
 * Feeds scripted keys to DoorReadField and checks the answer, the abort flag, the field on the
 * local screen and the separate writes that drew it. For local edits, KeyTypist hooks the BIOS
 * keyboard interrupt to learn that the door is waiting, and a host source then puts one key into
 * the buffer; Edit ties this to a run of the editor at a fixed place, while an observer collects
 * the output. The last tests send raw terminal bytes over a caller's line instead, with no typist,
 * to cover the path from escape sequences to edited text.
 */
#include "kit/input/line_editor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "kit/core/session_info.h"
#include "kit/input/key_input.h"
#include "kit/term/local_screen.h"
#include "kit/term/output_channel.h"
#include "platform/bios/bios.h"
#include "platform/console/crt.h"
#include "platform/console/keyboard.h"
#include "platform/console/video.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/host/clock.h"
#include "platform/machine.h"
#include "platform/runtime/runtime.h"
#include "session_test_support.h"

namespace kit {
namespace {

namespace crt = platform::crt;
namespace kbd = platform::keyboard;

// Marks the unused columns while the field is open. Closing the edit turns them into spaces, so a
// finished field shows none of these.
constexpr uint8_t kFill = 250;
const std::string L = "\x1b[1D";  // the editor's one cursor move
const int kFieldColumn = 5, kFieldRow = 3;
// Exit code given by the keyboard hook when the door still waits after the last scripted key; Edit
// reports it as a failed run instead of letting the test hang.
constexpr int kScriptRanDry = 77;

// Builds separate list entries, not one long string: Each(fill, 5) stands for five writes of one
// character. Chars does the same for text echoed letter by letter.
std::vector<std::string> Each(const std::string& text, int count) { return std::vector<std::string>(count, text); }
std::vector<std::string> Chars(const std::string& text) {
  std::vector<std::string> out;
  for (char ch : text) out.push_back(std::string(1, ch));
  return out;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Types a script of keys on the local keyboard the way a person does: the
// next key goes into the BIOS buffer only once the door has taken the last
// one and is looking for another, because the kit empties the buffer after
// every key it hands out. The int 16h hook tells when the door looks.
class KeyTypist {
 public:
  // onLook runs each time the door starts to wait for a key, with the number of keys typed so far.
  explicit KeyTypist(std::vector<uint8_t> keys, std::function<void(int)> onLook = nullptr)
      : keys_(keys.begin(), keys.end()), onLook_(std::move(onLook)) {
    Active() = this;
    // The byte is never read back, which is what keeps the pipe readable for the whole script.
    if (pipe(wake_) == 0) (void)!write(wake_[1], "k", 1);  // always readable: waits end at once
    // The pipe is offered only while keys remain. After the last one, waits are no longer cut
    // short, so the idle count in Services measures real waiting.
    sourceId_ = platform::AddHostSource({[this] { Poll(); }, [this](std::vector<pollfd>& fds) {
                                           if (!keys_.empty()) fds.push_back({wake_[0], POLLIN, 0});
                                         }});
    // The hook stays in place after the typist is gone. Active() is null by then, and Services
    // simply passes calls on to the normal keyboard services.
    platform::SetIntVec(0x16, platform::InstallHandler(Services));
  }
  ~KeyTypist() {
    // The source goes first, so that nothing polls the pipe's descriptors once they are closed.
    platform::RemoveHostSource(sourceId_);
    close(wake_[0]);
    close(wake_[1]);
    Active() = nullptr;
  }
  std::size_t KeysLeft() const { return keys_.size(); }

 private:
  // An interrupt handler has no object of its own, so Services finds the typist through this
  // pointer. There is one pointer, hence one typist at a time.
  static KeyTypist*& Active() {
    static KeyTypist* typist = nullptr;
    return typist;
  }
  static bool BufferEmpty() {
    using namespace platform;
    // The BIOS keyboard buffer is a ring: equal head and tail mean that no key is waiting.
    return PeekWord(kBiosDataSeg, bda::kKeyboardHead) == PeekWord(kBiosDataSeg, bda::kKeyboardTail);
  }
  static void Services(platform::Registers& r) {
    KeyTypist* t = Active();
    uint8_t function = r.ah();
    // These are the BIOS calls that look for a key without taking it; 00h and 10h below take one.
    if (t && (function == 0x01 || function == 0x11)) {
      // A look that finds our own key is not a new wait, and the door looks many times during one
      // wait. Both flags are needed for onLook to run once per key.
      if (!t->keyInBuffer_ && !t->doorLooking_) {
        t->doorLooking_ = true;
        if (t->onLook_) t->onLook_(t->typed_);
      }
      // Every wait releases the time slice, so this is a few seconds of a door waiting for nothing.
      if (t->keys_.empty() && ++t->idlePeeks_ > 200) platform::Halt(kScriptRanDry);
    }
    kbd::KeyboardServices(r);
    // Cleared after the real service has run, since the key is out of the buffer only then. The
    // next look counts as a new wait.
    if (t && (function == 0x00 || function == 0x10)) t->keyInBuffer_ = false;
  }
  void Poll() {
    // A key goes in only when the door has looked since the last one and the buffer is empty.
    // Typed any earlier, it would be thrown away with the rest of the buffer.
    if (!doorLooking_ || keys_.empty() || !BufferEmpty()) return;
    uint8_t code = keys_.front();
    keys_.pop_front();
    // Extended keys come as a 0 and their scan code, which the kit turns into scan + 128.
    bool extended = code == key::kHome || code == key::kUp || code == key::kLeft || code == key::kRight ||
                    code == key::kEnd || code == key::kDown || code == key::kDelete;
    // Left is 203: 203 - 128 = 75, or 4Bh, giving the word 4B00h with a zero character byte. A
    // code missing from the list above goes in as a plain character, so a script using another
    // extended key, such as Insert, has to add it there.
    uint16_t word = extended ? uint16_t((code - 128) << 8) : code;
    kbd::StuffKey({word, 0});
    keyInBuffer_ = true;
    doorLooking_ = false;
    ++typed_;
  }

  std::deque<uint8_t> keys_;
  std::function<void(int)> onLook_;
  int typed_ = 0;
  bool doorLooking_ = false;
  bool keyInBuffer_ = false;
  long idlePeeks_ = 0;
  int wake_[2] = {-1, -1};
  int sourceId_ = 0;
};

class LineEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine is started without a console, and keyboard or clock settings from the
    // developer's environment are removed first, so that the results do not depend on them.
    setenv("VPC_CONSOLE", "none", 1);
    unsetenv("VPC_KEYBOARD");
    unsetenv("VPC_CLOCK");
    platform::StartMachine();
    platform::ClockConfigure("2005-01-09T12:00:00");
    // The key wait's inactivity timer starts from the BIOS tick count: bring
    // it to the new clock now, not at the next pump.
    platform::UpdateBiosTicks();
    ResetSession();
    ResetKeyInput();
    auto& s = Session();
    // Local mode keeps the port out of the key wait, and turning off the time limit keeps its
    // warning out of the recorded writes.
    s.LocalMode = true;
    s.CarrierCheck = false;
    s.SysopKeysOff = true;
    s.TimeLimitOn = false;
    s.AnsiEnabled = true;
    ResetLocalAnsi();
    // Set before the clear, because ClrScr fills the screen with the current attribute.
    crt::Crt().textAttr = 0x07;
    crt::ClrScr();
    // Installed last, so nothing written during set-up is recorded. The lambda holds this fixture,
    // which is why TearDown removes it first.
    SetOutputObserver([this](std::string_view text) { writes_.emplace_back(text); });
  }
  void TearDown() override {
    SetOutputObserver(nullptr);
    ResetSession();
    ResetKeyInput();
  }

  // Runs one edit at the field's place on the screen; false when the script ran dry.
  bool Edit(ShortString& answer, uint8_t width, bool clear, bool upper, std::vector<uint8_t> keys,
            std::function<void(int)> onLook = nullptr) {
    // The editor draws from wherever the cursor stands; this is the place Field later reads back.
    crt::GotoXY(kFieldColumn, kFieldRow);
    writes_.clear();
    KeyTypist typist(keys, std::move(onLook));
    int code = platform::RunProgram([&] { DoorReadField(answer, width, clear, upper, kFill); });
    // Both parts matter: a clean exit with keys left over means that the edit ended before the
    // script did.
    return code == 0 && typist.KeysLeft() == 0;
  }
  static std::string Field(int width) {
    std::string text;
    // Each cell holds the character in its low byte and the colour in its high byte; only the
    // character is kept.
    for (int column = kFieldColumn; column < kFieldColumn + width; ++column)
      text += char(platform::VideoCell(column, kFieldRow) & 0xFF);
    return text;
  }
  // The writes up to the line end that closes the edit.
  std::vector<std::string> EditWrites(std::size_t count) const {
    // Limited to what was recorded, so an edit with too few writes fails the comparison instead of
    // reading past the end.
    return std::vector<std::string>(writes_.begin(), writes_.begin() + std::min(count, writes_.size()));
  }

  std::vector<std::string> writes_;
};

// One key per byte, so this suits plain characters; Key gives editing keys, with a repeat count.
std::vector<uint8_t> Keys(const std::string& typed) { return std::vector<uint8_t>(typed.begin(), typed.end()); }
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const std::vector<uint8_t> kEnterKey = {key::kEnter}, kEscKey = {key::kEsc};
std::vector<uint8_t> Key(uint8_t code, int count = 1) { return std::vector<uint8_t>(count, code); }

struct SessionCase {
  const char* name;
  std::string answerIn;
  uint8_t width;
  bool clear, upper;
  std::vector<uint8_t> keys;
  std::string answerOut;
  bool aborted;
  std::string field;  // the field on the local screen afterwards
};

// Typing overwrites; it does not insert. For "Backspace inside the text", Left twice from the end
// of abcd puts the cursor on c, Backspace removes b and leaves acd with the cursor still on c, and
// X replaces it: aXd. In a full field a further character replaces the last one, so abcde in three
// columns ends as abe.
TEST_F(LineEditor, Sessions) {
  const std::string fill(1, char(kFill));
  const SessionCase cases[] = {
      {"typing into an empty field", "", 17, false, false, Keys("abc") + kEnterKey, "abc", false,
       "abc" + std::string(14, ' ')},
      {"Enter with the cursor inside shows the whole text", "", 6, false, false,
       Keys("abcd") + Key(key::kLeft, 3) + kEnterKey, "abcd", false, "abcd  "},
      {"a previous answer is edited", "old", 6, false, false, Keys("er") + kEnterKey, "older", false, "older "},
      {"a previous answer longer than the field is cut", "ABCDEFGH", 5, false, false, kEnterKey, "ABCDE", false,
       "ABCDE"},
      {"the cut is kept even after Esc", "ABCDEFGH", 5, false, false, Keys("x") + kEscKey, "ABCDE", true, "ABCDE"},
      {"clear empties the answer", "old", 5, true, false, Keys("new") + kEnterKey, "new", false, "new  "},
      {"upper makes letters capitals", "", 8, false, true, Keys("aBz1-{") + kEnterKey, "ABZ1-{", false, "ABZ1-{  "},
      {"a full field keeps replacing its last character", "", 3, false, false, Keys("abcde") + kEnterKey, "abe",
       false, "abe"},
      {"overwrite inside a full field", "", 3, false, false, Keys("abc") + Key(key::kLeft, 2) + Keys("XYZ") + kEnterKey,
       "aXZ", false, "aXZ"},
      {"Home two characters in goes to the start", "", 6, false, false,
       Keys("abcd") + Key(key::kLeft, 2) + Key(key::kHome) + Keys("X") + kEnterKey, "Xbcd", false, "Xbcd  "},
      {"Home one character in stays", "", 6, false, false,
       Keys("ab") + Key(key::kLeft) + Key(key::kHome) + Keys("X") + kEnterKey, "aX", false, "aX    "},
      {"Backspace at the end", "", 5, false, false, Keys("abc") + Key(key::kBackspace) + kEnterKey, "ab", false,
       "ab   "},
      {"Backspace at the start does nothing", "", 5, false, false,
       Keys("ab") + Key(key::kLeft, 2) + Key(key::kBackspace) + kEnterKey, "ab", false, "ab   "},
      {"Backspace inside the text", "", 6, false, false,
       Keys("abcd") + Key(key::kLeft, 2) + Key(key::kBackspace) + Keys("X") + kEnterKey, "aXd", false, "aXd   "},
      {"Delete at the start", "", 5, false, false, Keys("abc") + Key(key::kHome) + Key(key::kDelete) + Keys("X") + kEnterKey,
       "Xc", false, "Xc   "},
      {"Delete inside the text", "", 6, false, false,
       Keys("abcd") + Key(key::kLeft, 2) + Key(key::kDelete) + Keys("X") + kEnterKey, "abX", false, "abX   "},
      {"Delete after the last character does nothing", "", 3, false, false,
       Keys("abc") + Key(key::kDelete) + kEnterKey, "abc", false, "abc"},
      {"Delete in an empty field does nothing", "", 3, false, false, Key(key::kDelete) + kEnterKey, "", false, "   "},
      {"Left, Right and End", "", 6, false, false,
       Keys("abc") + Key(key::kLeft, 3) + Key(key::kRight) + Key(key::kEnd) + Key(key::kRight) + Keys("d") + kEnterKey,
       "abcd", false, "abcd  "},
      {"Up, Down, Tab and control keys do nothing", "", 6, false, false,
       Keys("a") + Key(key::kUp) + Key(key::kDown) + Key(key::kTab) + Key(1) + Keys("b") + kEnterKey, "ab", false,
       "ab    "},
      {"127 is a character", "", 3, false, false, Key(127) + kEnterKey, "\x7f", false, "\x7f  "},
      {"Esc shows the answer as it was on entry", "old", 6, false, false,
       Keys("er") + Key(key::kLeft, 4) + Keys("X") + kEscKey, "old", true, "old   "},
      {"nothing can be typed into a field without columns", "old", 0, false, false, Keys("ab") + kEnterKey, "",
       false, ""},
      {"Esc with clear leaves an empty answer and a blank field", "old", 6, true, false, Keys("new") + kEscKey, "",
       true, "      "},
  };
  for (const auto& c : cases) {
    // Without this, text from the row before could stand in the columns the next one checks.
    crt::ClrScr();
    ShortString answer(c.answerIn);
    // The answer and the screen mean nothing after an edit that did not finish, hence the ASSERT.
    ASSERT_TRUE(Edit(answer, c.width, c.clear, c.upper, c.keys)) << c.name;
    EXPECT_EQ(answer.str(), c.answerOut) << c.name;
    EXPECT_EQ(EditAborted(), c.aborted) << c.name;
    EXPECT_EQ(Field(c.width), c.field) << c.name;
    EXPECT_EQ(crt::WhereX(), 1) << c.name << ": the edit ends at the start of the next line";
    EXPECT_EQ(crt::WhereY(), kFieldRow + 1) << c.name;
  }
}

// The moves can be checked by counting columns. For "Backspace inside", the cursor stands at
// offset 2 of 6: two moves reach the start, acd and three fills cover all six columns, and five
// moves lead back to offset 1. Enter then writes the rest of the text, cd, and three spaces over
// the fills. With a previous answer, entry moves back over the fills alone, which leaves the
// cursor behind the text.
TEST_F(LineEditor, EveryEchoAndMoveIsItsOwnWrite) {
  const std::string fill(1, char(kFill));
  struct Case {
    const char* name;
    std::string answerIn;
    uint8_t width;
    std::vector<uint8_t> keys;
    std::vector<std::string> writes;  // up to the line end
  } cases[] = {
      {"entry, typing and Enter", "", 5, Keys("ab") + kEnterKey,
       Each(fill, 5) + Each(L, 5) + Chars("ab") + Each(" ", 3)},
      {"entry with a previous answer", "abc", 5, kEnterKey, std::vector<std::string>{"abc"} + Each(fill, 2) +
                                                                Each(L, 2) + Each(" ", 2)},
      {"typing after the last column of a full field", "", 2, Keys("abc") + kEnterKey,
       Each(fill, 2) + Each(L, 2) + Chars("ab") + std::vector<std::string>{L, "c"}},
      {"Backspace at the end is one text", "", 4, Keys("ab") + Key(key::kBackspace) + kEnterKey,
       Each(fill, 4) + Each(L, 4) + Chars("ab") + std::vector<std::string>{L + fill + L} + Each(" ", 3)},
      {"Backspace inside redraws the field from its start", "", 6,
       Keys("abcd") + Key(key::kLeft, 2) + Key(key::kBackspace) + kEnterKey,
       Each(fill, 6) + Each(L, 6) + Chars("abcd") + Each(L, 2) + Each(L, 2) + std::vector<std::string>{"acd"} +
           Each(fill, 3) + Each(L, 5) + Chars("cd") + Each(" ", 3)},
      {"Delete at the start", "", 5, Keys("abc") + Key(key::kHome) + Key(key::kDelete) + kEnterKey,
       Each(fill, 5) + Each(L, 5) + Chars("abc") + Each(L, 3) + Chars("bc") + std::vector<std::string>{fill} +
           Each(L, 3) + Chars("bc") + Each(" ", 3)},
      {"Delete inside", "", 6, Keys("abcd") + Key(key::kLeft, 2) + Key(key::kDelete) + kEnterKey,
       Each(fill, 6) + Each(L, 6) + Chars("abcd") + Each(L, 2) + std::vector<std::string>{L} + Chars("bd") +
           std::vector<std::string>{fill} + Each(L, 2) + Chars("d") + Each(" ", 3)},
      {"Right rewrites the character, End the rest", "", 5,
       Keys("abc") + Key(key::kLeft, 3) + Key(key::kRight) + Key(key::kEnd) + kEnterKey,
       Each(fill, 5) + Each(L, 5) + Chars("abc") + Each(L, 3) + Chars("a") + Chars("bc") + Each(" ", 2)},
      {"Esc goes back to the start and shows the old answer", "xy", 4, Keys("z") + kEscKey,
       std::vector<std::string>{"xy"} + Each(fill, 2) + Each(L, 2) + Chars("z") + Each(L, 3) +
           std::vector<std::string>{"xy"} + Each(" ", 2)},
  };
  for (const auto& c : cases) {
    crt::ClrScr();
    ShortString answer(c.answerIn);
    ASSERT_TRUE(Edit(answer, c.width, false, false, c.keys)) << c.name;
    // Compares as many writes as the row lists, so the line end that follows them is not part of
    // the check.
    EXPECT_EQ(EditWrites(c.writes.size()), c.writes) << c.name;
  }
}

TEST_F(LineEditor, TheFieldWhileTyping) {
  // What the sysop sees while the door waits for each key of "abc" in a field of 17.
  std::vector<std::pair<std::string, int>> seen;
  ShortString answer;
  // The callback runs at the start of each wait, before its key is typed: four times for a, b, c
  // and Enter. That makes seen[n] the field after n keys.
  ASSERT_TRUE(Edit(answer, 17, false, false, Keys("abc") + kEnterKey,
                   [&](int) { seen.emplace_back(Field(17), crt::WhereX()); }));
  const std::string dots(17, char(kFill));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], std::make_pair(dots, kFieldColumn)) << "seventeen dots, the cursor at the field's start";
  EXPECT_EQ(seen[1], std::make_pair("a" + dots.substr(1), kFieldColumn + 1));
  EXPECT_EQ(seen[3], std::make_pair("abc" + dots.substr(3), kFieldColumn + 3));
  // Enter has replaced the remaining dots by spaces; they are gone from the screen although the
  // answer has only three characters.
  EXPECT_EQ(Field(17), "abc" + std::string(14, ' '));
  EXPECT_EQ(answer.str(), "abc");
}

TEST_F(LineEditor, PipeCodesEchoPlainAndTranslateInARedraw) {
  ShortString answer;
  // Typed one by one, a bar and two digits stay characters.
  ASSERT_TRUE(Edit(answer, 8, false, false, Keys("|01xy") + Key(key::kLeft) + Key(key::kBackspace) + kEnterKey));
  // 21 writes are the 8 fills, the 8 moves back and the 5 characters typed.
  EXPECT_EQ(EditWrites(21), Each(std::string(1, char(kFill)), 8) + Each(L, 8) + Chars("|01xy"));
  // The redraw after the Backspace is one text, and its code turns into a colour.
  std::string redraw = "\x1b[0;34my";
  // Left puts the cursor on y and Backspace removes x, leaving |01y to be drawn. The search covers
  // all writes, so it does not depend on how many moves come before the redraw.
  EXPECT_NE(std::find(writes_.begin(), writes_.end(), redraw), writes_.end());
  EXPECT_EQ(answer.str(), "|01y");
  // The translated code takes up no column, so y stands in the first one, although it is the
  // fourth character of the answer.
  EXPECT_EQ(Field(2), "y ");
  EXPECT_EQ(int(platform::VideoCell(kFieldColumn, kFieldRow) >> 8), 0x01) << "blue, from the translated code";

  // A previous answer with a code is shown translated on entry and on Esc.
  crt::ClrScr();
  // Puts the normal colour back, so the blue of the first half does not carry over into the
  // second.
  crt::Crt().textAttr = 0x07;
  ShortString previous("|04ab");
  ASSERT_TRUE(Edit(previous, 6, false, false, kEscKey));
  EXPECT_EQ(writes_.front(), "\x1b[0;31mab");
  // Once on entry and once on Esc. Colour numbers follow the PC order, where 4 is red, ANSI 31,
  // and 1 is blue, ANSI 34. The answer itself keeps its code as typed.
  EXPECT_EQ(std::count(writes_.begin(), writes_.end(), std::string("\x1b[0;31mab")), 2);
  EXPECT_EQ(previous.str(), "|04ab");
  EXPECT_TRUE(EditAborted());
}

// The caller at a terminal of today edits with the keys it sends: DEL for
// Backspace, VT220 and SS3 sequences for the editing keys. Whatever it sends
// lands in the answer only as the characters typed.
class CallerLineEditor : public testing::SessionTest {};

TEST_F(CallerLineEditor, KeysOfTodaysTerminals) {
  struct Case {
    const char* name;
    // The first row splits its literal because c is a hex digit: written directly after \x7f it
    // would become part of that escape.
    std::string typed;
    std::string answer;
  } cases[] = {
      {"DEL is Backspace", "abd\x7f" "c\r", "abc"},
      {"DEL inside the text", "abXc\x1b[D\x7f\r", "abc"},
      {"VT220 Home, Delete, End", "abcd\x1b[1~\x1b[3~\x1b[4~e\r", "bcde"},
      {"SS3 arrows and Home", "abc\x1bOD\x1bOD\x1bOCX\x1bOHY\r", "YbX"},
      {"Insert does nothing: there is no insert mode", "ab\x1b[2~c\r", "abc"},
      {"F5, Ctrl-Left and PgDn type nothing", "ab\x1b[15~\x1b[1;5D\x1b[6~c\r", "abc"},
  };
  testing::HostAwake awake;
  for (const auto& c : cases) {
    testing::CallerLine& line = ConnectCaller();
    // The whole script can go in at once: unlike the local buffer, the caller's waiting bytes are
    // not thrown away after a key. In the VT220 row, Home and Delete turn abcd into bcd, and End
    // lets e be added: bcde.
    line.Type(c.typed);
    ShortString answer;
    ASSERT_EQ(Run([&] { DoorReadField(answer, 10, false, false, kFill); }), 0) << c.name;
    EXPECT_EQ(answer.str(), c.answer) << c.name;
    EXPECT_FALSE(EditAborted()) << c.name;
    // Nothing left on the line shows that each sequence was read to its end, including those that
    // give no key.
    EXPECT_TRUE(line.typed.empty()) << c.name;
    platform::ResetRuntime();
  }
}

TEST_F(CallerLineEditor, ALoneEscStillAbortsTheField) {
  testing::CallerLine& line = ConnectCaller();
  // Nothing follows the ESC, so once the wait for the rest of a sequence is over it counts as the
  // key itself. The typed text is dropped and the answer is again what it was on entry.
  line.Type("new\x1b");
  ShortString answer("old");
  ASSERT_EQ(Run([&] { DoorReadField(answer, 6, false, false, kFill); }), 0);
  EXPECT_TRUE(EditAborted());
  EXPECT_EQ(answer.str(), "old");
}

}  // namespace
}  // namespace kit
