/*
 * Splits a typed file name into the fixed, blank-padded fields of an FCB in the program's memory.
 * ParseFileName takes an optional drive letter, then has ReadField collect name and extension into
 * local buffers, and the option bits decide whether fields absent from the text are overwritten.
 * The offset advances with the text, and ParseFileNameCall hands it back in SI.
 */
#include "platform/dos/dos_fcb.h"

#include <cctype>
#include <cstring>

#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_registers.h"

namespace platform::dos {
namespace {

constexpr uint16_t kDriveField = 0, kNameField = 1, kExtensionField = 9;
constexpr int kNameLength = 8, kExtensionLength = 3;

bool IsBlank(uint8_t ch) { return ch == ' ' || ch == '\t'; }
// Zero is ruled out first because strchr also finds the string's own ending NUL.
bool IsSeparator(uint8_t ch) { return ch != 0 && std::strchr(":.;,=+", ch) != nullptr; }
// Characters that end a name in an FCB.
bool IsTerminator(uint8_t ch) { return ch <= ' ' || std::strchr(".\"/\\[]:|<>+=;,", ch) != nullptr; }

// Reads one field (name or extension) into `field`; '*' fills the rest with '?'.
// Whether the field was given in the text, and whether it has wildcards.
struct Field {
  bool given = false, wildcards = false;
};
Field ReadField(uint16_t seg, uint16_t& ofs, uint8_t* field, int length) {
  Field result;
  int i = 0;
  for (uint8_t ch = *RealAt(seg, ofs); !IsTerminator(ch); ch = *RealAt(seg, ofs)) {
    result.given = true;
    ++ofs;
    if (ch == '*') {
      result.wildcards = true;
      for (; i < length; ++i) field[i] = '?';
      continue;
    }
    if (i >= length) continue;  // DOS drops what does not fit
    if (ch == '?') result.wildcards = true;
    field[i++] = uint8_t(std::toupper(ch));
  }
  for (; i < length; ++i) field[i] = ' ';
  return result;
}

}  // namespace

uint8_t ParseFileName(uint16_t seg, uint16_t& ofs, uint16_t fcbSeg, uint16_t fcbOfs, uint8_t options) {
  while (IsBlank(*RealAt(seg, ofs))) ++ofs;
  if (options & kParseSkipSeparators) {
    if (IsSeparator(*RealAt(seg, ofs))) ++ofs;
    while (IsBlank(*RealAt(seg, ofs))) ++ofs;
  }
  uint8_t result = kParseNoWildcards;
  uint8_t letter = *RealAt(seg, ofs);
  if (std::isalpha(letter) && *RealAt(seg, uint16_t(ofs + 1)) == ':') {
    int drive = std::toupper(letter) - 'A';
    *RealAt(fcbSeg, uint16_t(fcbOfs + kDriveField)) = uint8_t(drive + 1);
    // An unknown drive does not stop the parse: the fields are still filled and the offset still
    // moves, and wildcards found later do not replace this result.
    if (DriveRoot(drive).empty()) result = kParseBadDrive;
    ofs = uint16_t(ofs + 2);
  } else if (!(options & kParseKeepDrive)) {
    *RealAt(fcbSeg, uint16_t(fcbOfs + kDriveField)) = 0;  // the default drive
  }

  uint8_t name[kNameLength], extension[kExtensionLength];
  Field nameField = ReadField(seg, ofs, name, kNameLength);
  Field extensionField;
  std::memset(extension, ' ', sizeof extension);
  if (*RealAt(seg, ofs) == '.') {
    ++ofs;
    extensionField = ReadField(seg, ofs, extension, kExtensionLength);
  }
  // A name absent from the text is stored as blanks, unless the keep option preserves what the FCB
  // held.
  if (nameField.given || !(options & kParseKeepName))
    std::memcpy(RealAt(fcbSeg, uint16_t(fcbOfs + kNameField)), name, sizeof name);
  if (extensionField.given || !(options & kParseKeepExtension))
    std::memcpy(RealAt(fcbSeg, uint16_t(fcbOfs + kExtensionField)), extension, sizeof extension);
  if (result != kParseBadDrive && (nameField.wildcards || extensionField.wildcards)) result = kParseWildcards;
  return result;
}

void ParseFileNameCall(Registers& r) {
  uint16_t ofs = r.si;
  r.set_al(ParseFileName(r.ds, ofs, r.es, r.di, r.al()));
  r.si = ofs;
}

}  // namespace platform::dos
