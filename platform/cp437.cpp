/*
 * Maps code page 437 bytes to Unicode and back, and encodes code points as UTF-8. One glyph table
 * drives both directions: a byte indexes it directly, while the reverse lookup uses a table
 * derived from it on first use and kept afterwards. Printable ASCII skips that reverse table.
 */
#include "platform/cp437.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace platform {
namespace {

// clang-format off
constexpr char32_t kGlyphs[256] = {
  // 00h-1Fh: the PC's glyphs for the control codes
  U' ',    U'☺', U'☻', U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○', U'◙', U'♂', U'♀', U'♪', U'♫', U'☼',  // 00
  U'►',    U'◄', U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑', U'↓', U'→', U'←', U'∟', U'↔', U'▲', U'▼',  // 10
  U' ',    U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',', U'-', U'.', U'/',  // 20
  U'0',    U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U':', U';', U'<', U'=', U'>', U'?',  // 30
  U'@',    U'A', U'B', U'C', U'D', U'E', U'F', U'G', U'H', U'I', U'J', U'K', U'L', U'M', U'N', U'O',  // 40
  U'P',    U'Q', U'R', U'S', U'T', U'U', U'V', U'W', U'X', U'Y', U'Z', U'[', U'\\', U']', U'^', U'_', // 50
  U'`',    U'a', U'b', U'c', U'd', U'e', U'f', U'g', U'h', U'i', U'j', U'k', U'l', U'm', U'n', U'o',  // 60
  U'p',    U'q', U'r', U's', U't', U'u', U'v', U'w', U'x', U'y', U'z', U'{', U'|', U'}', U'~', U'⌂',  // 70
  U'Ç',    U'ü', U'é', U'â', U'ä', U'à', U'å', U'ç', U'ê', U'ë', U'è', U'ï', U'î', U'ì', U'Ä', U'Å',  // 80
  U'É',    U'æ', U'Æ', U'ô', U'ö', U'ò', U'û', U'ù', U'ÿ', U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',  // 90
  U'á',    U'í', U'ó', U'ú', U'ñ', U'Ñ', U'ª', U'º', U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«', U'»',  // A0
  U'░',    U'▒', U'▓', U'│', U'┤', U'╡', U'╢', U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜', U'╛', U'┐',  // B0
  U'└',    U'┴', U'┬', U'├', U'─', U'┼', U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠', U'═', U'╬', U'╧',  // C0
  U'╨',    U'╤', U'╥', U'╙', U'╘', U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█', U'▄', U'▌', U'▐', U'▀',  // D0
  U'α',    U'ß', U'Γ', U'π', U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω', U'δ', U'∞', U'φ', U'ε', U'∩',  // E0
  U'≡',    U'±', U'≥', U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙', U'·', U'√', U'ⁿ', U'²', U'■', U'\u00A0', // F0
};
// clang-format on

}  // namespace

char32_t Cp437ToUnicode(uint8_t ch) { return kGlyphs[ch]; }

namespace {

// For each code point up to the last glyph, the byte that shows it (0 for
// none): a caller's UTF-8 terminal sends one lookup per character. Where two
// bytes show the same glyph, the first of 80h-FFh, 01h-1Fh, 7Fh wins.
const std::vector<uint8_t>& BytesByCodePoint() {
  static const std::vector<uint8_t> table = [] {
    // Sized by the highest glyph, ♫ at U+266B, so 266Ch one-byte entries; a changed glyph resizes
    // it by itself.
    std::vector<uint8_t> t(*std::max_element(std::begin(kGlyphs), std::end(kGlyphs)) + 1, 0);
    auto enter = [&t](int ch) {
      // Only an empty entry is filled, so the order of the calls below decides which byte wins.
      if (t[kGlyphs[ch]] == 0) t[kGlyphs[ch]] = uint8_t(ch);
    };
    for (int ch = 0x80; ch < 0x100; ++ch) enter(ch);
    // Starts at 1 because 0 means no byte here; 00h shares its blank with 20h, so a space comes
    // back as 20h.
    for (int ch = 1; ch < 0x20; ++ch) enter(ch);
    enter(0x7F);
    return t;
  }();
  return table;
}

}  // namespace

int UnicodeToCp437(char32_t codePoint) {
  // 7Fh is left out: its glyph is ⌂, so U+2302 gives 7Fh while U+007F gives -1.
  if (codePoint >= 0x20 && codePoint < 0x7F) return int(codePoint);
  const auto& table = BytesByCodePoint();
  // The size check comes first, since code points above the last glyph have no entry.
  uint8_t byte = codePoint < table.size() ? table[codePoint] : 0;
  return byte != 0 ? byte : -1;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    // é, U+00E9, becomes C3 A9.
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // █, U+2588, becomes E2 96 88.
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    // No glyph in the table reaches this branch; it serves code points passed in directly.
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// One to three bytes, never empty: 00h gives a space.
std::string Cp437ToUtf8(uint8_t ch) {
  std::string s;
  AppendUtf8(s, kGlyphs[ch]);
  return s;
}

}  // namespace platform
