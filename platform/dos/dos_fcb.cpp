/*
 * Turns a file name in the program's memory into the drive, name and extension fields of an FCB.
 * ParseFileName passes leading blanks, takes an optional drive, then has ReadField collect the
 * name and, after a dot, the extension in local buffers. The option bits then decide whether a
 * field missing from the text is reset in the FCB or left as it was.
 */
#include "platform/dos/dos_fcb.h"

#include <cctype>
#include <cstring>

#include "platform/cpu/memory.h"
#include "platform/dos/dos_paths.h"

namespace platform::dos {
namespace {

constexpr uint16_t kDriveField = 0, kNameField = 1, kExtensionField = 9;
constexpr int kNameLength = 8, kExtensionLength = 3;

uint8_t* At(uint16_t seg, uint16_t ofs) { return MemoryAt((uint32_t(seg) * 16 + ofs) & (kMemorySize - 1)); }

bool IsBlank(uint8_t ch) { return ch == ' ' || ch == '\t'; }
// strchr also finds the string's closing zero, so without the first test the end of the text would
// count as a separator.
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
  for (uint8_t ch = *At(seg, ofs); !IsTerminator(ch); ch = *At(seg, ofs)) {
    result.given = true;
    ++ofs;
    if (ch == '*') {
      result.wildcards = true;
      // AB*CD in a name gives AB and six '?': i is then at length, so CD is read past and dropped.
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
  while (IsBlank(*At(seg, ofs))) ++ofs;
  if (options & kParseSkipSeparators) {
    if (IsSeparator(*At(seg, ofs))) ++ofs;
    while (IsBlank(*At(seg, ofs))) ++ofs;
  }
  uint8_t result = kParseNoWildcards;
  uint8_t letter = *At(seg, ofs);
  if (std::isalpha(letter) && *At(seg, uint16_t(ofs + 1)) == ':') {
    int drive = std::toupper(letter) - 'A';
    *At(fcbSeg, uint16_t(fcbOfs + kDriveField)) = uint8_t(drive + 1);
    // Parsing goes on after a bad drive: the fields are still filled and ofs still moves, and
    // wildcards do not replace this result.
    if (DriveRoot(drive).empty()) result = kParseBadDrive;
    ofs = uint16_t(ofs + 2);
  } else if (!(options & kParseKeepDrive)) {
    *At(fcbSeg, uint16_t(fcbOfs + kDriveField)) = 0;  // the default drive
  }

  uint8_t name[kNameLength], extension[kExtensionLength];
  Field nameField = ReadField(seg, ofs, name, kNameLength);
  Field extensionField;
  std::memset(extension, ' ', sizeof extension);
  if (*At(seg, ofs) == '.') {
    ++ofs;
    extensionField = ReadField(seg, ofs, extension, kExtensionLength);
  }
  // For .TXT no name is given: kParseKeepName leaves the FCB's name alone, otherwise eight blanks
  // overwrite it.
  if (nameField.given || !(options & kParseKeepName))
    std::memcpy(At(fcbSeg, uint16_t(fcbOfs + kNameField)), name, sizeof name);
  if (extensionField.given || !(options & kParseKeepExtension))
    std::memcpy(At(fcbSeg, uint16_t(fcbOfs + kExtensionField)), extension, sizeof extension);
  if (result != kParseBadDrive && (nameField.wildcards || extensionField.wildcards)) result = kParseWildcards;
  return result;
}

}  // namespace platform::dos
