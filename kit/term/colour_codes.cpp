/*
 * Turns two families of in-band colour codes into ANSI sequences. The public functions each give
 * an introducer, a code length and a reader to one shared scanner, Translate, which walks the text
 * and builds a new one. A reader answers two separate things, whether the characters form a code
 * and what they become, so a valid code may become nothing. Replacements are computed by the SGR
 * helpers, looked up in AtCodeTable, or taken by CodeColor from the session's configuration
 * record. The session's AnsiEnabled flag is consulted during translation, so it has to be right
 * before a text comes through here.
 */
#include "kit/term/colour_codes.h"

#include <string_view>

#include "kit/core/session_info.h"
#include "kit/term/local_screen.h"

namespace kit {

// First character the background, second the foreground, in PC colour numbers.
const AtCodeEntry AtCodeTable[kAtCodeCount] = {
    // 0x: black background through the leading reset
    {"00", "\x1b[0m\x1b[0;30m"}, {"01", "\x1b[0m\x1b[0;34m"}, {"02", "\x1b[0m\x1b[0;32m"}, {"03", "\x1b[0m\x1b[0;36m"},
    {"04", "\x1b[0m\x1b[0;31m"}, {"05", "\x1b[0m\x1b[0;35m"}, {"06", "\x1b[0m\x1b[0;33m"}, {"07", "\x1b[0m\x1b[0;37m"},
    {"08", "\x1b[0m\x1b[1;30m"}, {"09", "\x1b[0m\x1b[1;34m"}, {"0A", "\x1b[0m\x1b[1;32m"}, {"0B", "\x1b[0m\x1b[1;36m"},
    {"0C", "\x1b[0m\x1b[1;31m"}, {"0D", "\x1b[0m\x1b[1;35m"}, {"0E", "\x1b[0m\x1b[1;33m"}, {"0F", "\x1b[0m\x1b[1;37m"},
    // 1x: background blue (44)
    {"10", "\x1b[0;30;44m"}, {"11", "\x1b[0;34;44m"}, {"12", "\x1b[0;32;44m"}, {"13", "\x1b[0;36;44m"},
    {"14", "\x1b[0;31;44m"}, {"15", "\x1b[0;35;44m"}, {"16", "\x1b[0;33;44m"}, {"17", "\x1b[0;37;44m"},
    {"18", "\x1b[1;30;44m"}, {"19", "\x1b[1;34;44m"}, {"1A", "\x1b[1;32;44m"}, {"1B", "\x1b[1;36;44m"},
    {"1C", "\x1b[1;31;44m"}, {"1D", "\x1b[1;35;44m"}, {"1E", "\x1b[1;33;44m"}, {"1F", "\x1b[0;1;44m"},
    // 2x: background green (42)
    {"20", "\x1b[0;30;42m"}, {"21", "\x1b[0;34;42m"}, {"22", "\x1b[0;32;42m"}, {"23", "\x1b[0;36;42m"},
    {"24", "\x1b[0;31;42m"}, {"25", "\x1b[0;35;42m"}, {"26", "\x1b[0;33;42m"}, {"27", "\x1b[0;37;42m"},
    {"28", "\x1b[1;30;42m"}, {"29", "\x1b[1;34;42m"}, {"2A", "\x1b[1;32;42m"}, {"2B", "\x1b[1;36;42m"},
    {"2C", "\x1b[1;31;42m"}, {"2D", "\x1b[1;35;42m"}, {"2E", "\x1b[1;33;42m"}, {"2F", "\x1b[0;1;42m"},
    // 3x: background cyan (46)
    {"30", "\x1b[0;30;46m"}, {"31", "\x1b[0;34;46m"}, {"32", "\x1b[0;32;46m"}, {"33", "\x1b[0;36;46m"},
    {"34", "\x1b[0;31;46m"}, {"35", "\x1b[0;35;46m"}, {"36", "\x1b[0;33;46m"}, {"37", "\x1b[0;37;46m"},
    {"38", "\x1b[1;30;46m"}, {"39", "\x1b[1;34;46m"}, {"3A", "\x1b[1;32;46m"}, {"3B", "\x1b[1;36;46m"},
    {"3C", "\x1b[1;31;46m"}, {"3D", "\x1b[1;35;46m"}, {"3E", "\x1b[1;33;46m"}, {"3F", "\x1b[0;1;46m"},
    // 4x: background red (41)
    {"40", "\x1b[0;30;41m"}, {"41", "\x1b[0;34;41m"}, {"42", "\x1b[0;32;41m"}, {"43", "\x1b[0;36;41m"},
    {"44", "\x1b[0;31;41m"}, {"45", "\x1b[0;35;41m"}, {"46", "\x1b[0;33;41m"}, {"47", "\x1b[0;37;41m"},
    {"48", "\x1b[1;30;41m"}, {"49", "\x1b[1;34;41m"}, {"4A", "\x1b[1;32;41m"}, {"4B", "\x1b[1;36;41m"},
    {"4C", "\x1b[1;31;41m"}, {"4D", "\x1b[1;35;41m"}, {"4E", "\x1b[1;33;41m"}, {"4F", "\x1b[0;1;41m"},
    // 5x: background magenta (45)
    {"50", "\x1b[0;30;45m"}, {"51", "\x1b[0;34;45m"}, {"52", "\x1b[0;32;45m"}, {"53", "\x1b[0;36;45m"},
    {"54", "\x1b[0;31;45m"}, {"55", "\x1b[0;35;45m"}, {"56", "\x1b[0;33;45m"}, {"57", "\x1b[0;37;45m"},
    {"58", "\x1b[1;30;45m"}, {"59", "\x1b[1;34;45m"}, {"5A", "\x1b[1;32;45m"}, {"5B", "\x1b[1;36;45m"},
    {"5C", "\x1b[1;31;45m"}, {"5D", "\x1b[1;35;45m"}, {"5E", "\x1b[1;33;45m"}, {"5F", "\x1b[0;1;45m"},
    // 6x: background brown (43)
    {"60", "\x1b[0;30;43m"}, {"61", "\x1b[0;34;43m"}, {"62", "\x1b[0;32;43m"}, {"63", "\x1b[0;36;43m"},
    {"64", "\x1b[0;31;43m"}, {"65", "\x1b[0;35;43m"}, {"66", "\x1b[0;33;43m"}, {"67", "\x1b[0;37;43m"},
    {"68", "\x1b[1;30;43m"}, {"69", "\x1b[1;34;43m"}, {"6A", "\x1b[1;32;43m"}, {"6B", "\x1b[1;36;43m"},
    {"6C", "\x1b[1;31;43m"}, {"6D", "\x1b[1;35;43m"}, {"6E", "\x1b[1;33;43m"}, {"6F", "\x1b[0;1;43m"},
    // 7x: background light grey (47)
    {"70", "\x1b[0;30;47m"}, {"71", "\x1b[0;34;47m"}, {"72", "\x1b[0;32;47m"}, {"73", "\x1b[0;36;47m"},
    {"74", "\x1b[0;31;47m"}, {"75", "\x1b[0;35;47m"}, {"76", "\x1b[0;33;47m"}, {"77", "\x1b[0;37;47m"},
    {"78", "\x1b[1;30;47m"}, {"79", "\x1b[1;34;47m"}, {"7A", "\x1b[1;32;47m"}, {"7B", "\x1b[1;36;47m"},
    {"7C", "\x1b[1;31;47m"}, {"7D", "\x1b[1;35;47m"}, {"7E", "\x1b[1;33;47m"}, {"7F", "\x1b[0;1;47m"},
    // 8x: blinking; 88 dark grey, 89..8F repeat 81..87 at normal intensity
    {"80", "\x1b[0;30m\x1b[5m"}, {"81", "\x1b[0;34m\x1b[5m"}, {"82", "\x1b[0;32m\x1b[5m"}, {"83", "\x1b[0;36m\x1b[5m"},
    {"84", "\x1b[0;31m\x1b[5m"}, {"85", "\x1b[0;35m\x1b[5m"}, {"86", "\x1b[0;33m\x1b[5m"}, {"87", "\x1b[0;37m\x1b[5m"},
    {"88", "\x1b[1;30m\x1b[5m"}, {"89", "\x1b[0;34m\x1b[5m"}, {"8A", "\x1b[0;32m\x1b[5m"}, {"8B", "\x1b[0;36m\x1b[5m"},
    {"8C", "\x1b[0;31m\x1b[5m"}, {"8D", "\x1b[0;35m\x1b[5m"}, {"8E", "\x1b[0;33m\x1b[5m"}, {"8F", "\x1b[0;37m\x1b[5m"},
    // 9x: a plain reset, then the BBS's own colour strings
    {"90", "\x1b[00m"},      {"91", nullptr, 1},       {"92", nullptr, 2},       {"93", nullptr, 3},
    {"94", nullptr, 4},
};

namespace {

// Reads the code characters after an introducer; true when they form a valid
// code, with what replaces it (possibly nothing) in replacement.
using CodeReader = bool (*)(std::string_view code, ShortString& replacement);

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// Indexes two characters without a length check: it relies on Translate calling it only when the
// full code is there.
bool ReadPipeCode(std::string_view code, ShortString& replacement) {
  // The first digit ends at 5, so "|60" is no code and stays in the text.
  if (code[0] < '0' || code[0] > '5' || !IsDigit(code[1])) return false;
  int n = (code[0] - '0') * 10 + (code[1] - '0');
  if (n <= 15) {
    // The SGR helpers leave their sequence open. Without this "m" a terminal would take the text
    // that follows as part of the sequence.
    replacement = ForegroundSgr(uint8_t(n)) + "m";
  } else if (n >= 20 && n <= 35) {
    // Moves 20..35 onto attributes 128..143, the blinking range of ForegroundSgr: "|27" gives 128
    // + 27 - 20 = 135, colour 7 with the blink bit.
    replacement = ForegroundSgr(uint8_t(128 + n - 20)) + "m";
  } else if (n >= 40 && n <= 47) {
    replacement = BackgroundSgr(uint8_t(n - 40)) + "m";
  } else if (n >= 51 && n <= 54) {
    // "|51".."|54" select strings 1..4. They go out as stored, so no "m" is added.
    replacement = CodeColor(n - 50);
  }
  // Numbers in the gaps (16..19, 36..39, 48..50, 55..59) also get here, with replacement still
  // empty: "|17" is taken out of the text and nothing is put in its place.
  return true;
}

bool ReadAtCode(std::string_view code, ShortString& replacement) {
  auto isHex = [](char ch) { return IsDigit(ch) || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f'); };
  // The background must be a decimal digit. "@XA0" therefore stays as text, while "@X9F" passes
  // this test, finds no row in the table and disappears.
  if ((code[0] != 'X' && code[0] != 'x') || !IsDigit(code[1]) || !isHex(code[2])) return false;
  // Looked up exactly as written: lower-case hex letters find no entry, and
  // the code vanishes like any other without one.
  for (const AtCodeEntry& entry : AtCodeTable) {
    if (entry.code[0] != code[1] || entry.code[1] != code[2]) continue;
    // A null sequence marks the rows 91..94, whose text depends on the configuration and so is
    // fetched at each use instead of standing in the table.
    replacement = entry.sequence ? ShortString(entry.sequence) : CodeColor(entry.codeColor);
    break;
  }
  return true;
}

// Consumes the text from the left, code by code; replacements and text
// already passed are never looked at again.
void Translate(ShortString& text, char introducer, std::size_t codeLength, CodeReader read) {
  // rest is a view into this copy, so source must stay alive and unchanged until the loop ends.
  const ShortString source = text;
  std::string_view rest = source.view();
  ShortString result;
  for (;;) {
    std::size_t at = rest.find(introducer);
    if (at == std::string_view::npos) {
      result += rest;
      break;
    }
    ShortString replacement;
    // at is below rest.size(), so the subtraction cannot wrap. The length test has to come before
    // read, which indexes the whole code: a text ending in "|1" has one character left where two
    // are needed, and the bar is kept as text.
    if (rest.size() - at - 1 >= codeLength && read(rest.substr(at + 1, codeLength), replacement)) {
      result += rest.substr(0, at);
      // Only the replacement depends on the flag. The code itself is skipped below in both cases.
      if (Session().AnsiEnabled) result += replacement;
      rest.remove_prefix(at + 1 + codeLength);
    } else {
      // Passes the introducer alone, not the characters after it, as one of them may open a real
      // code: in "||05" the first bar is kept and "|05" is then translated.
      result += rest.substr(0, at + 1);
      rest.remove_prefix(at + 1);
    }
  }
  text = result;
}

}  // namespace

ShortString CodeColor(int number) {
  // The range test must come first: number - 1 is converted to an unsigned type, so 0 would turn
  // into a huge offset. Numbers 1..4 read at 1920, 1931, 1942 and 1953.
  if (number < 1 || number > 4) return {};
  ShortString colour = Session().ConfigRec.Str(kCodeColorsOffset + kCodeColorSlot * std::size_t(number - 1));
  // A damaged length byte must not pull in the fields that follow.
  colour.Truncate(kCodeColorMax);
  return colour;
}

void TranslatePipeCodes(ShortString& text) { Translate(text, '|', 2, ReadPipeCode); }

ShortString TranslatePipeCodes(const ShortString& text) {
  ShortString result = text;
  // result is not const, so this picks the in-place overload and does not call itself. For the
  // same reason a caller passing a modifiable text gets the in-place form, which returns nothing.
  TranslatePipeCodes(result);
  return result;
}

// Three characters follow the at-sign: the X and the two colour characters.
void TranslateAtCodes(ShortString& text) { Translate(text, '@', 3, ReadAtCode); }

ShortString TranslateAtCodes(const ShortString& text) {
  ShortString result = text;
  TranslateAtCodes(result);
  return result;
}

}  // namespace kit
