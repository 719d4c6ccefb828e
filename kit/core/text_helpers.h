// Small text helpers shared by the whole kit and the door: numbers to text and
// back, padding and centring to a fixed width, upper case, the current date
// and time in the kit's styles, and a file-existence test. Every result is a
// ShortString, so anything longer than 255 characters is cut there.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// Day names by the clock's day of week, 0 = Sunday; month names by month
// number 1..12 (entry 0 is empty). Each fits the 10-byte slot the kit keeps
// them in: a length byte and at most 9 characters.
extern const std::string_view DayNames[7];
extern const std::string_view MonthNames[13];

// The decimal value right-aligned with spaces to at least width characters;
// a longer number is never cut.
ShortString NumberText(int32_t value, uint8_t width);
// Decimal n, with a leading "0" when it has one digit.
ShortString TwoDigitText(uint16_t n);
// The decimal number in s; 0 when s is empty or not a number that fits 16 bits.
int16_t TextToNumber(const ShortString& s);
// Exactly width characters: s left-aligned and filled up, or cut.
ShortString PadText(const ShortString& s, uint8_t width, char fill);
// Exactly width characters: s centred in fill, or the middle of s.
ShortString CenterText(const ShortString& s, uint8_t width, char fill);
// The first n characters of s.
ShortString LeftText(const ShortString& s, uint8_t n);
// a-z to A-Z; every other byte unchanged.
ShortString UpperText(const ShortString& s);
// The time now: style "U" 12-hour with " a.m."/" p.m.", any other 24-hour.
ShortString TimeText(char style);
// Today: style "L" long, "M" day name and ISO date, "U" mm/dd/yy, other yy-mm-dd.
ShortString DateText(char style);
// True when the name (a path may lead it) is an existing file, not a
// directory or volume label. Only the given directory is looked in.
bool FileExists(const ShortString& name);
// What of a name FileExists looks at: what fits the DOS call's name buffer
// with its NUL.
inline constexpr uint8_t kMaxDosName = 79;

}  // namespace kit
