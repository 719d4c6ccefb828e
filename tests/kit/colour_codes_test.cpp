/*
 * Checks the two translators that turn colour codes in a text, "|nn" and "@Xbf", into ANSI
 * sequences. The fixture puts four BBS colours into the session's configuration record, and both
 * translators read them and the ANSI switch from that shared session. Tables of hand-written cases
 * run with ANSI on and off, and then sweeps compare the codes with sequences worked out from the
 * colour rules. The last tests cover the limits: a result cut at 255 characters and a BBS colour
 * cut at ten.
 */
#include "kit/term/colour_codes.h"

#include <gtest/gtest.h>

#include <string>

#include "kit/core/session_info.h"

namespace kit {
namespace {

const std::string kEsc = "\x1b";

class ColourCodes : public ::testing::Test {
 protected:
  // Slot 3 is empty, to show that a code may be valid and still yield nothing. Slot 4 holds text
  // that looks like codes, so a translator that scanned its own output again would change it.
  void SetUp() override {
    ResetSession();
    Session().AnsiEnabled = true;
    SetCodeColor(1, "\x1b[0;37m");
    SetCodeColor(2, "\x1b[0;1;34m");
    SetCodeColor(3, "");
    SetCodeColor(4, "|07@X0F");
  }
  // The session is shared by the whole test program, and RunCases leaves ANSI off, so the next
  // test must not inherit it.
  void TearDown() override { ResetSession(); }
  // Colours count from 1 but slots from 0: colour 3 starts two slots past kCodeColorsOffset.
  static void SetCodeColor(int number, const char* value) {
    Session().ConfigRec.SetStr(kCodeColorsOffset + kCodeColorSlot * (number - 1), kCodeColorSlot, value);
  }
};

struct Case {
  const char* name;
  std::string text;
  std::string ansiOn;
  // With ANSI off a recognised code still disappears from the text; only what is no code stays.
  std::string ansiOff;
};

void RunCases(const Case* begin, const Case* end, ShortString (*translate)(const ShortString&)) {
  for (const Case* c = begin; c != end; ++c) {
    Session().AnsiEnabled = true;
    EXPECT_EQ(translate(ShortString(c->text)).str(), c->ansiOn) << c->name << " (ANSI on)";
    Session().AnsiEnabled = false;
    EXPECT_EQ(translate(ShortString(c->text)).str(), c->ansiOff) << c->name << " (ANSI off)";
  }
}

// These wrappers fix the form that takes a constant string and returns the result. ResultCutAt255
// uses the other form, which changes its argument in place.
ShortString Pipe(const ShortString& s) { return TranslatePipeCodes(s); }
ShortString At(const ShortString& s) { return TranslateAtCodes(s); }

TEST_F(ColourCodes, PipeCodes) {
  const Case cases[] = {
      {"foreground before text", "|07Hello", kEsc + "[0;37mHello", "Hello"},
      {"bright foreground", "|09x", kEsc + "[0;1;34mx", "x"},
      {"foreground 15", "|15", kEsc + "[0;1;37m", ""},
      {"blink colour without reset", "|20", kEsc + "[5;30m", ""},
      {"blink bright colour", "|35", kEsc + "[5;1;37m", ""},
      {"background blue", "|41", kEsc + "[44m", ""},
      {"background light grey", "|47", kEsc + "[47m", ""},
      {"gap 17 removed", "a|17b", "ab", "ab"},
      {"gap 19, 36, 48, 50, 55, 59 removed", "|19|36|48|50|55|59.", ".", "."},
      {"BBS colour 1", "|51!", kEsc + "[0;37m!", "!"},
      {"BBS colour 2", "|52", kEsc + "[0;1;34m", ""},
      {"empty BBS colour vanishes", "<|53>", "<>", "<>"},
      {"BBS colour is not scanned again", "|54", "|07@X0F", ""},
      {"first digit 6 is no code", "|60x", "|60x", "|60x"},
      {"letter after the bar", "|A1", "|A1", "|A1"},
      {"second character a letter", "|0x", "|0x", "|0x"},
      {"one character left", "ab|5", "ab|5", "ab|5"},
      {"bar at the end", "ab|", "ab|", "ab|"},
      {"two codes in a row", "|01|41", kEsc + "[0;34m" + kEsc + "[44m", ""},
      {"bar before a code", "||07x", "|" + kEsc + "[0;37mx", "|x"},
      {"bar and digit before a code", "|0|07", "|0" + kEsc + "[0;37m", "|0"},
      {"no introducer", "plain text", "plain text", "plain text"},
      {"at-codes left alone", "@X07", "@X07", "@X07"},
  };
  RunCases(std::begin(cases), std::end(cases), Pipe);
}

TEST_F(ColourCodes, EveryPipeValue) {
  // Numbers that no branch below claims, such as 17 or 48, keep an empty expectation: they are
  // codes and vanish. 53 is empty too, because slot 3 is.
  for (int n = 0; n <= 59; ++n) {
    std::string code = "|" + std::string(1, char('0' + n / 10)) + char('0' + n % 10);
    std::string expected;
    // Indexed by PC colour, gives the ANSI digit: blue is 1 on the PC and 4 in ANSI, so n = 9
    // takes digits[1] and expects "[0;1;34m".
    const char* digits = "04261537";
    if (n <= 7) expected = kEsc + "[0;3" + digits[n] + "m";
    else if (n <= 15) expected = kEsc + "[0;1;3" + digits[n - 8] + "m";
    else if (n >= 20 && n <= 27) expected = kEsc + "[5;3" + digits[n - 20] + "m";
    else if (n >= 28 && n <= 35) expected = kEsc + "[5;1;3" + digits[n - 28] + "m";
    else if (n >= 40 && n <= 47) expected = kEsc + "[4" + digits[n - 40] + "m";
    else if (n >= 51 && n <= 54) expected = CodeColor(n - 50).str();
    EXPECT_EQ(TranslatePipeCodes(ShortString(code)).str(), expected) << code;
  }
}

TEST_F(ColourCodes, AtCodes) {
  const Case cases[] = {
      {"code before text", "@X07Hi", kEsc + "[0m" + kEsc + "[0;37mHi", "Hi"},
      {"lower-case x", "@x0F", kEsc + "[0m" + kEsc + "[1;37m", ""},
      {"lower-case hex letter vanishes", "a@X0fb", "ab", "ab"},
      {"both lower case vanishes", "a@x1eb", "ab", "ab"},
      {"8B is 83", "@X8B", kEsc + "[0;36m" + kEsc + "[5m", ""},
      {"unknown 95 vanishes", "<@X95>", "<>", "<>"},
      {"unknown 9F vanishes", "<@X9F>", "<>", "<>"},
      {"plain reset", "@X90", kEsc + "[00m", ""},
      {"BBS colour 1", "@X91", kEsc + "[0;37m", ""},
      {"BBS colour 2", "@X92", kEsc + "[0;1;34m", ""},
      {"empty BBS colour vanishes", "<@X93>", "<>", "<>"},
      {"BBS colour is not scanned again", "@X94", "|07@X0F", ""},
      {"e-mail address", "sysop@example.com", "sysop@example.com", "sysop@example.com"},
      {"X missing", "@Y07", "@Y07", "@Y07"},
      {"first character a letter", "@XA0", "@XA0", "@XA0"},
      {"second character past F", "@X0G", "@X0G", "@X0G"},
      {"too short at the end", "x@X0", "x@X0", "x@X0"},
      {"at-sign before a code", "@@X1E!", "@" + kEsc + "[1;33;44m!", "@!"},
      {"two codes in a row", "@X17@X1F", kEsc + "[0;37;44m" + kEsc + "[0;1;44m", ""},
      {"pipe codes left alone", "|07", "|07", "|07"},
  };
  RunCases(std::begin(cases), std::end(cases), At);
}

// Each code of the table as the colour rules describe it.
std::string ExpectedAtSequence(int background, int foreground) {
  const char* digits = "04261537";
  std::string f(1, digits[foreground % 8]);
  // Black background takes two sequences, a reset and then the colour: 0F gives "[0m" and
  // "[1;37m".
  if (background == 0) return kEsc + "[0m" + kEsc + (foreground < 8 ? "[0;3" : "[1;3") + f + "m";
  if (background <= 7) {
    std::string b(1, digits[background]);
    if (foreground < 8) return kEsc + "[0;3" + f + ";4" + b + "m";
    if (foreground < 15) return kEsc + "[1;3" + f + ";4" + b + "m";
    // Bright white on a colour names no foreground, only bold after a reset: 1F gives "[0;1;44m",
    // while 1E gives "[1;33;44m".
    return kEsc + "[0;1;4" + b + "m";
  }
  // In row 8 only 88 is bold. The others drop to the dark colour through foreground % 8, so 8B
  // expects the same as 83.
  if (foreground == 8) return kEsc + "[1;30m" + kEsc + "[5m";
  return kEsc + "[0;3" + f + "m" + kEsc + "[5m";
}

TEST_F(ColourCodes, WholeAtCodeTable) {
  const char* hex = "0123456789ABCDEF";
  for (int background = 0; background <= 8; ++background) {
    for (int foreground = 0; foreground <= 15; ++foreground) {
      std::string code = {hex[background], hex[foreground]};
      EXPECT_EQ(TranslateAtCodes(ShortString("@X" + code)).str(), ExpectedAtSequence(background, foreground))
          << "code " << code;
    }
  }
  // 9x: the reset and the four BBS colours; the rest of the row is unknown.
  const std::string row9[16] = {kEsc + "[00m", CodeColor(1).str(), CodeColor(2).str(), CodeColor(3).str(),
                                CodeColor(4).str()};
  // The array has five initialisers; the other eleven strings are empty, so 95 to 9F must vanish.
  for (int foreground = 0; foreground <= 15; ++foreground) {
    std::string code = {'9', hex[foreground]};
    EXPECT_EQ(TranslateAtCodes(ShortString("@X" + code)).str(), row9[foreground]) << "code " << code;
  }
}

TEST_F(ColourCodes, ResultCutAt255) {
  // 250 dots leave room for five characters, so the sequence is cut in its middle, after "[0;3".
  ShortString text(std::string(250, '.') + "|07" + "tail");
  TranslatePipeCodes(text);
  EXPECT_EQ(text.str(), std::string(250, '.') + (kEsc + "[0;3"));
  // Here the four characters left hold exactly the reset, and the colour sequence after it is
  // lost.
  ShortString at(std::string(251, '.') + "@X07");
  TranslateAtCodes(at);
  EXPECT_EQ(at.str(), std::string(251, '.') + (kEsc + "[0m"));
}

TEST_F(ColourCodes, BbsColourReadsAtMostItsTenCharacters) {
  // One write of 30 letters from the first slot on, so the text has no end where the colour's ten
  // characters stop.
  Session().ConfigRec.SetStr(kCodeColorsOffset, 200, std::string(30, 'c'));
  EXPECT_EQ(CodeColor(1).str(), std::string(10, 'c'));
  EXPECT_EQ(TranslatePipeCodes(ShortString("|51")).str(), std::string(10, 'c'));
}

}  // namespace
}  // namespace kit
