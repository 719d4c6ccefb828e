/*
 * Turns numbers, dates and names into short strings and back, on top of one decimal formatter, one
 * ASCII upper-casing routine and one left cut. The date and time functions read the clock once per
 * call and build their text from that single reading. The file test asks DOS for attributes and
 * opens nothing. The only data kept here are the two constant name tables.
 */
#include "kit/core/text_helpers.h"

#include <cstdio>

#include "platform/dos/dos_files.h"
#include "platform/host/clock.h"

namespace kit {

const std::string_view DayNames[7] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
};

const std::string_view MonthNames[13] = {
    "",                                                   //
    "January", "February", "March",     "April",   "May",      "June",  //
    "July",    "August",   "September", "October", "November", "December",
};

namespace {


char UpperChar(char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; }

// Sixteen bytes hold the longest result, "-2147483648" with its NUL.
ShortString Decimal(int32_t value) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%ld", long(value));
  return ShortString(digits);
}

}  // namespace

ShortString NumberText(int32_t value, uint8_t width) {
  ShortString digits = Decimal(value);
  if (digits.size() >= width) return digits;
  return ShortString(width - digits.size(), ' ') + digits;
}

// Three or more digits pass through uncut, so DateText takes year % 100 first: 2005 gives 5, then
// "05".
ShortString TwoDigitText(uint16_t n) {
  ShortString digits = Decimal(n);
  return digits.size() == 1 ? "0" + digits : digits;
}

int16_t TextToNumber(const ShortString& s) {
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  if (i == s.size()) return 0;
  int32_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    value = value * 10 + (s[i] - '0');
    // Stopping here keeps a long digit string from overflowing value. 32768 itself must pass,
    // because "-32768" is valid; without the minus it is turned down after the loop.
    if (value > 32768) return 0;
  }
  if (negative) value = -value;
  if (value > 32767) return 0;
  return int16_t(value);
}

ShortString PadText(const ShortString& s, uint8_t width, char fill) {
  ShortString result = LeftText(s, width);
  if (result.size() < width) result += ShortString(width - result.size(), fill);
  return result;
}

ShortString CenterText(const ShortString& s, uint8_t width, char fill) {
  // Seven characters in a width of 4 start at offset 1, dropping one on the left and two on the
  // right.
  if (s.size() > width) return s.substr((s.size() - width) / 2, width);
  // An odd remainder goes to the right: 7 characters in 10 get 1 fill before and 2 after.
  std::size_t before = (width - s.size()) / 2;
  return ShortString(before, fill) + s + ShortString(width - before - s.size(), fill);
}

ShortString LeftText(const ShortString& s, uint8_t n) { return s.substr(0, n); }

ShortString UpperText(const ShortString& s) {
  ShortString result = s;
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = UpperChar(result[i]);
  return result;
}

ShortString TimeText(char style) {
  platform::DateTime now = platform::ClockNow();
  ShortString minSec = ":" + TwoDigitText(uint16_t(now.minute)) + ":" + TwoDigitText(uint16_t(now.second));
  if (UpperChar(style) != 'U') return Decimal(now.hour) + minSec;
  // Only these hours are padded: 13 gives " 1", while 9 stays "9" and midnight shows as "0" with
  // a.m.
  if (now.hour > 12) return NumberText(now.hour - 12, 2) + minSec + " p.m.";
  if (now.hour == 12) return Decimal(now.hour) + minSec + " p.m.";
  return Decimal(now.hour) + minSec + " a.m.";
}

ShortString DateText(char style) {
  platform::DateTime now = platform::ClockNow();
  ShortString day(DayNames[now.dayOfWeek % 7]);
  // A month outside 1..12 takes the empty entry 0 instead of reading past the table.
  ShortString month(MonthNames[now.month >= 1 && now.month <= 12 ? now.month : 0]);
  ShortString mm = TwoDigitText(uint16_t(now.month));
  ShortString dd = TwoDigitText(uint16_t(now.day));
  ShortString yy = TwoDigitText(uint16_t(now.year % 100));
  switch (UpperChar(style)) {
    case 'L':
      return day + " " + month + " " + Decimal(now.day) + ", " + Decimal(now.year);
    case 'M':
      return LeftText(day, 3) + " " + Decimal(now.year) + "-" + mm + "-" + dd;
    case 'U':
      return mm + "/" + dd + "/" + yy;
    default:
      return yy + "-" + mm + "-" + dd;
  }
}

bool FileExists(const ShortString& name) {
  uint16_t attributes = 0;
  // Any DOS error counts as no file, and a name over 79 characters is tested by its first 79.
  if (platform::dos::GetAttributes(LeftText(name, kMaxDosName), attributes) != 0) return false;
  return (attributes & (platform::dos::kAttrDirectory | platform::dos::kAttrVolume)) == 0;
}

}  // namespace kit
