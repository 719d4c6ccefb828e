/*
 * Checks the keyboard path from terminal bytes to the keys a program reads through interrupt 16h.
 * The decoder tests run one shared table of byte strings, first whole and then cut at each inner
 * position, and compare the keys that come out. The fixture tests start the BIOS and the keyboard
 * afresh, feed keys by StuffKey, by a pipe or by TypeHostBytes, and read them back through Intr,
 * looking at the BIOS data area where the interrupt alone does not tell enough. For host bytes the
 * order matters: the bytes are written first, then PlatformEntry takes them in, then the interrupt
 * reads them.
 */
#include "platform/console/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"

namespace platform::keyboard {
namespace {

constexpr uint8_t S = kLeftShift, C = kCtrl, A = kAlt;

// The bytes are a std::string and not a plain pointer because the Ctrl-@ row is a single NUL,
// which a C string would take for its end. An empty key list is a real expectation: the bytes must
// give no key at all.
struct DecodeCase {
  const char* name;
  std::string bytes;
  std::vector<KeyEvent> keys;  // after a timeout, if anything was pending
};

// Makes text of the keys, so that one string comparison covers number, order, words and flags, and
// a failure prints something readable. The key {0x1E61, 0} becomes "1E61/0 ", and an empty list
// becomes an empty string.
std::string Hex(const std::vector<KeyEvent>& keys) {
  std::string s;
  char buf[16];
  for (auto& k : keys) {
    std::snprintf(buf, sizeof buf, "%04X/%X ", k.biosWord, k.shiftFlags);
    s += buf;
  }
  return s;
}

// Each call has its own decoder, so bytes left pending by one case cannot reach the next. The
// timeout at the end settles what is still ambiguous: a lone ESC gives its 011B only there.
std::vector<KeyEvent> DecodeAll(const std::string& bytes) {
  Decoder d;
  std::vector<KeyEvent> out;
  Decode(d, bytes, out);
  DecodeTimeout(d, out);
  return out;
}

// The table is built at the first call and lives until the program ends, so handing out a
// reference is sound. In a key word the high byte is the scan code and the low byte the character:
// 0x1E61 is scan code 1Eh with 'a' (61h), and a low byte of 0 means a key without a character.
// Literals such as "\x1b" "c" are in two pieces because a hex escape swallows any hex digit that
// follows it.
const std::vector<DecodeCase>& Cases() {
  static const std::vector<DecodeCase> cases = {
      // plain keys
      {"a", "a", {{0x1E61, 0}}},
      {"A shifted", "A", {{0x1E41, S}}},
      {"digit", "7", {{0x0837, 0}}},
      {"bang", "!", {{0x0221, S}}},
      {"space", " ", {{0x3920, 0}}},
      {"tilde", "~", {{0x297E, S}}},
      {"enter", "\r", {{0x1C0D, 0}}},
      {"line feed is Ctrl-Enter", "\n", {{0x1C0A, C}}},
      {"tab", "\t", {{0x0F09, 0}}},
      {"DEL is backspace", "\x7f", {{0x0E08, 0}}},
      {"BS is backspace", "\b", {{0x0E08, 0}}},
      {"Ctrl-A", "\x01", {{0x1E01, C}}},
      {"Ctrl-C", "\x03", {{0x2E03, C}}},
      {"Ctrl-Z", "\x1a", {{0x2C1A, C}}},
      {"Ctrl-@", std::string(1, '\0'), {{0x0300, C}}},
      {"Ctrl-backslash", "\x1c", {{0x2B1C, C}}},
      {"lone Esc", "\x1b", {{0x011B, 0}}},
      {"Esc Esc", "\x1b\x1b", {{0x011B, 0}, {0x011B, 0}}},
      // function keys
      {"F1 SS3", "\x1bOP", {{0x3B00, 0}}},
      {"F2 SS3", "\x1bOQ", {{0x3C00, 0}}},
      {"F3 SS3", "\x1bOR", {{0x3D00, 0}}},
      {"F4 SS3", "\x1bOS", {{0x3E00, 0}}},
      {"F1 VT", "\x1b[11~", {{0x3B00, 0}}},
      {"F4 VT", "\x1b[14~", {{0x3E00, 0}}},
      {"F5", "\x1b[15~", {{0x3F00, 0}}},
      {"F6", "\x1b[17~", {{0x4000, 0}}},
      {"F7", "\x1b[18~", {{0x4100, 0}}},
      {"F8", "\x1b[19~", {{0x4200, 0}}},
      {"F9", "\x1b[20~", {{0x4300, 0}}},
      {"F10", "\x1b[21~", {{0x4400, 0}}},
      {"F11", "\x1b[23~", {{0x8500, 0}}},
      {"F12", "\x1b[24~", {{0x8600, 0}}},
      {"Linux console F1", "\x1b[[A", {{0x3B00, 0}}},
      {"Linux console F5", "\x1b[[E", {{0x3F00, 0}}},
      {"Shift-F1 xterm", "\x1b[1;2P", {{0x5400, S}}},
      {"Shift-F5", "\x1b[15;2~", {{0x5800, S}}},
      {"Ctrl-F1", "\x1b[1;5P", {{0x5E00, C}}},
      {"Alt-F10", "\x1b[21;3~", {{0x7100, A}}},
      {"Ctrl-F12", "\x1b[24;5~", {{0x8A00, C}}},
      {"Shift-F12", "\x1b[24;2~", {{0x8800, S}}},
      // cursor keys
      {"Up", "\x1b[A", {{0x4800, 0}}},
      {"Down", "\x1b[B", {{0x5000, 0}}},
      {"Right", "\x1b[C", {{0x4D00, 0}}},
      {"Left", "\x1b[D", {{0x4B00, 0}}},
      {"Up application mode", "\x1bOA", {{0x4800, 0}}},
      {"Home CSI H", "\x1b[H", {{0x4700, 0}}},
      {"End CSI F", "\x1b[F", {{0x4F00, 0}}},
      {"Home 1~", "\x1b[1~", {{0x4700, 0}}},
      {"End 4~", "\x1b[4~", {{0x4F00, 0}}},
      {"Home 7~", "\x1b[7~", {{0x4700, 0}}},
      {"End 8~", "\x1b[8~", {{0x4F00, 0}}},
      {"Home SS3", "\x1bOH", {{0x4700, 0}}},
      {"End SS3", "\x1bOF", {{0x4F00, 0}}},
      {"Insert", "\x1b[2~", {{0x5200, 0}}},
      {"Delete", "\x1b[3~", {{0x5300, 0}}},
      {"PgUp", "\x1b[5~", {{0x4900, 0}}},
      {"PgDn", "\x1b[6~", {{0x5100, 0}}},
      {"Shift-Up", "\x1b[1;2A", {{0x4800, S}}},
      {"Shift-Left", "\x1b[1;2D", {{0x4B00, S}}},
      {"Shift-Home", "\x1b[1;2H", {{0x4700, S}}},
      {"Shift-End", "\x1b[1;2F", {{0x4F00, S}}},
      {"Shift-Insert", "\x1b[2;2~", {{0x5200, S}}},
      {"Shift-Delete", "\x1b[3;2~", {{0x5300, S}}},
      {"Shift-PgUp", "\x1b[5;2~", {{0x4900, S}}},
      {"Shift-PgDn", "\x1b[6;2~", {{0x5100, S}}},
      {"rxvt Shift-Up", "\x1b[a", {{0x4800, S}}},
      {"rxvt Shift-PgUp", "\x1b[5$", {{0x4900, S}}},
      {"Ctrl-Left", "\x1b[1;5D", {{0x7300, C}}},
      {"Ctrl-PgUp", "\x1b[5;5~", {{0x8400, C}}},
      {"Alt-Up", "\x1b[1;3A", {{0x9800, A}}},
      {"Ctrl-Shift-Right takes Ctrl", "\x1b[1;6C", {{0x7400, S | C}}},
      {"Shift-Tab", "\x1b[Z", {{0x0F00, S}}},
      // Alt keys
      {"Alt-C", "\x1b" "c", {{0x2E00, A}}},
      {"Alt-Q", "\x1bq", {{0x1000, A}}},
      {"Alt-H upper", "\x1bH", {{0x2300, A | S}}},
      {"Alt-Z", "\x1bz", {{0x2C00, A}}},
      {"Alt-1", "\x1b" "1", {{0x7800, A}}},
      {"Alt-0", "\x1b" "0", {{0x8100, A}}},
      {"Alt-=", "\x1b=", {{0x8300, A}}},
      {"Alt-O then timeout", "\x1bO", {{0x1800, A | S}}},
      {"Alt-[ then timeout", "\x1b[", {{0x1A00, A}}},
      {"Alt-Backspace", "\x1b\x7f", {{0x0E00, A}}},
      {"Alt-Enter", "\x1b\r", {{0x1C00, A}}},
      {"Esc then Ctrl-A", "\x1b\x01", {{0x011B, 0}, {0x1E01, C}}},
      {"Alt-O then space", "\x1bO ", {{0x1800, A | S}, {0x3920, 0}}},
      // fallbacks: what a PC keyboard has no key for gives nothing
      {"unknown tilde code", "\x1b[99~", {}},
      {"unknown final", "\x1b[5z", {}},
      {"private report", "\x1b[?1;2c", {}},
      {"cut sequence", "\x1b[1;", {}},
      {"control byte cuts a sequence", "\x1b[1\r", {{0x1C0D, 0}}},
      {"overlong sequence skipped to its final", "\x1b[" + std::string(30, '1') + "~x", {{0x2D78, 0}}},
      {"keys around a sequence", "a\x1b[Ab", {{0x1E61, 0}, {0x4800, 0}, {0x3062, 0}}},
      // UTF-8 from the terminal: the PC's byte, as Alt+keypad gives it
      {"e acute", "\xc3\xa9", {{0x0082, 0}}},
      {"box line", "\xe2\x94\x80", {{0x00C4, 0}}},
      {"no such glyph", "\xe2\x82\xac", {}},
      // a key source that sends code page 437 itself: each byte is its character
      {"code page byte", "\x82", {{0x0082, 0}}},
      {"code page lead byte alone", "\xe9", {{0x00E9, 0}}},
      {"code page bytes that are no UTF-8", "\xc4" "a", {{0x00C4, 0}, {0x1E61, 0}}},
  };
  return cases;
}

TEST(KeyboardDecoder, EverySequenceGivesThePcKey) {
  for (const auto& c : Cases()) EXPECT_EQ(Hex(DecodeAll(c.bytes)), Hex(c.keys)) << c.name;
}

// The timeout comes only after the second piece, so whatever the first piece leaves unfinished has
// to be kept in the decoder. F1 as ESC O P is tried as ESC + "OP" and as ESC O + "P"; taken too
// early, the first would give Esc and the second Alt-O. Rows of one byte have no inner cut and are
// passed over.
TEST(KeyboardDecoder, ResumesAcrossEverySplit) {
  for (const auto& c : Cases()) {
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      Decoder d;
      std::vector<KeyEvent> out;
      Decode(d, c.bytes.substr(0, cut), out);
      Decode(d, c.bytes.substr(cut), out);
      DecodeTimeout(d, out);
      EXPECT_EQ(Hex(out), Hex(c.keys)) << c.name << " cut at " << cut;
    }
  }
}

// DecodeTimeout is never called here, so the Shift-Insert key must come from the final '~' alone.
// The pending count goes from 1 for the held ESC back to 0, which shows that no byte of the
// finished sequence is left to spoil the next key.
TEST(KeyboardDecoder, PendingEscWaitsForTheTimeout) {
  Decoder d;
  std::vector<KeyEvent> out;
  Decode(d, "\x1b", out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(d.pendingCount, 1);
  Decode(d, "[2;2~", out);
  EXPECT_EQ(Hex(out), Hex({{0x5200, S}}));
  EXPECT_EQ(d.pendingCount, 0);
}

class KeyboardBios : public ::testing::Test {
 protected:
  // Memory, interrupts and host sources are shared by the whole process, so they are reset before
  // the BIOS and the keyboard start. The -1 gives the keyboard no host descriptor; tests that need
  // one call StartKeyboard again with the read end of a pipe.
  void SetUp() override {
    ResetMemory();
    ResetInterrupts();
    ResetHostSources();
    StartBios();
    StartKeyboard(-1);
  }
  // GoogleTest runs this even when an ASSERT has ended the test body early, so the next test does
  // not inherit the keyboard's state.
  void TearDown() override {
    ResetKeyboard();
    ResetHostSources();
  }
  // AH picks the function: 00h and 10h take a key, 01h and 11h look without taking it, 02h gives
  // the shift flags in AL. The registers come back as the handler left them, with a set zero flag
  // after a look meaning that no key waits.
  Registers Int16(uint8_t ah) {
    Registers r;
    r.set_ah(ah);
    Intr(0x16, r);
    return r;
  }
};

// The BIOS ring has sixteen words, and one stays free so that a full ring differs from an empty
// one, where head equals tail. So the keys 1E00h to 1E0Eh fit and the sixteenth is refused.
TEST_F(KeyboardBios, BufferHoldsFifteenKeysInOrder) {
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(StuffKey({uint16_t(0x1E00 + i), 0})) << i;
  EXPECT_FALSE(StuffKey({0x3062, 0}));
  for (int i = 0; i < 15; ++i) {
    Registers peek = Int16(0x01);
    EXPECT_FALSE(peek.flags & Registers::kZeroFlag);
    EXPECT_EQ(peek.ax, 0x1E00 + i);
    EXPECT_EQ(Int16(0x00).ax, 0x1E00 + i);
  }
  EXPECT_TRUE(Int16(0x11).flags & Registers::kZeroFlag);
  // Around the ring once more.
  for (int i = 0; i < 20; ++i) {
    // Twenty keys put in and taken out are more than the ring's sixteen words, so head and tail
    // both have to pass its end.
    EXPECT_TRUE(StuffKey({uint16_t(0x2000 + i), 0}));
    EXPECT_EQ(Int16(0x10).ax, 0x2000 + i);
  }
}

TEST_F(KeyboardBios, ShiftFlagsBelongToTheKeyRead) {
  PokeByte(kBiosDataSeg, bda::kShiftFlags, 0x20);  // NumLock stays as it is
  // End and Shift-End have the same word, 4F00h, so a program can tell them apart only by the
  // shift flags at the time it reads the key.
  StuffKey({0x4F00, S});
  StuffKey({0x1E61, 0});
  EXPECT_EQ(PeekByte(kBiosDataSeg, bda::kShiftFlags) & 0x0F, 0);  // not yet read
  EXPECT_EQ(Int16(0x00).ax, 0x4F00);
  EXPECT_EQ(PeekByte(kBiosDataSeg, bda::kShiftFlags), 0x20 | S);
  EXPECT_EQ(Int16(0x02).al(), 0x20 | S);
  EXPECT_EQ(Int16(0x00).ax, 0x1E61);
  // Reading the unshifted key takes the Shift bit away again but leaves the NumLock bit, 20h,
  // alone.
  EXPECT_EQ(PeekByte(kBiosDataSeg, bda::kShiftFlags), 0x20);
}

TEST_F(KeyboardBios, KeysFromTheHostFdReachTheBuffer) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  StartKeyboard(fds[0]);
  ASSERT_EQ(write(fds[1], "x\x1b[1;2F", 7), 7);
  PlatformEntry(true);
  EXPECT_EQ(Int16(0x10).ax, 0x2D78);
  EXPECT_EQ(Int16(0x10).ax, 0x4F00);
  EXPECT_EQ(Int16(0x02).al() & S, S);
  // A lone ESC becomes the Esc key once nothing follows it.
  ASSERT_EQ(write(fds[1], "\x1b", 1), 1);
  PlatformEntry(true);
  // The ESC could still be the start of a sequence, so a look finds no key yet.
  EXPECT_TRUE(Int16(0x01).flags & Registers::kZeroFlag);
  EXPECT_EQ(Int16(0x00).ax, 0x011B);  // waits, releasing the time slice, until the timeout
  close(fds[1]);
  close(fds[0]);
}

// How the kit reads local keys: peek, read, then throw away whatever else is
// in the buffer (type-ahead is not kept).
std::string ReadLikeTheKit(int keys) {
  std::string got;
  for (int i = 0; i < keys; ++i) {
    Registers peek;
    peek.set_ah(0x01);
    Intr(0x16, peek);
    // Stops at the first empty look, so the result may be shorter than asked for. Function 00h
    // would wait for a key here.
    if (peek.flags & Registers::kZeroFlag) break;
    Registers read;
    read.set_ah(0x00);
    Intr(0x16, read);
    got += char(read.al());
    // Head set equal to tail is an empty ring. Whatever was in it beyond the key just read is
    // lost, which is why a paste must not be put there all at once.
    PokeWord(kBiosDataSeg, bda::kKeyboardHead, PeekWord(kBiosDataSeg, bda::kKeyboardTail));
  }
  return got;
}

TEST_F(KeyboardBios, APasteIsTypedOneKeyAtATime) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  StartKeyboard(fds[0]);
  ASSERT_EQ(write(fds[1], "John Q. Public\r", 15), 15);
  PlatformEntry(true);
  // One key entered; the rest wait for the program to come back for them.
  EXPECT_EQ(PeekWord(kBiosDataSeg, bda::kKeyboardTail) - PeekWord(kBiosDataSeg, bda::kKeyboardHead), 2);
  // Asking for 20 when 15 were pasted also shows that nothing follows the last one.
  EXPECT_EQ(ReadLikeTheKit(20), "John Q. Public\r");
  // The source closing with keys still queued loses none of them.
  ASSERT_EQ(write(fds[1], "ok", 2), 2);
  close(fds[1]);
  PlatformEntry(true);
  EXPECT_EQ(ReadLikeTheKit(5), "ok");
  close(fds[0]);
}

TEST_F(KeyboardBios, KeysTypedWhileTheProgramIsBusyPileUpAndAreLost) {
  TypeHostBytes("abc");
  PlatformEntry(true);
  // Head and tail are byte offsets and a key takes two bytes, so 4 bytes apart is two keys. The
  // plain difference holds while the tail has not wrapped, as with these few keys in a fresh ring.
  auto inBuffer = [] { return (PeekWord(kBiosDataSeg, bda::kKeyboardTail) - PeekWord(kBiosDataSeg, bda::kKeyboardHead)) / 2; };
  EXPECT_EQ(inBuffer(), 1);
  PlatformEntry(true);
  EXPECT_EQ(inBuffer(), 1);  // the next one waits for the program, at most kKeyPaceMs
  // Five milliseconds over the pace, so the wait has surely run out when the keyboard is next
  // entered.
  usleep((kKeyPaceMs + 5) * 1000);
  PlatformEntry(true);
  EXPECT_EQ(inBuffer(), 2);
  // The busy program empties the buffer: those two are gone, the third still comes.
  PokeWord(kBiosDataSeg, bda::kKeyboardHead, PeekWord(kBiosDataSeg, bda::kKeyboardTail));
  EXPECT_EQ(ReadLikeTheKit(5), "c");
}

}  // namespace
}  // namespace platform::keyboard
