#include "platform/bios/clock.h"

#include <sys/time.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

struct ClockState {
  bool isVirtual = false;
  double startCivilSeconds = 0;  // seconds since 1970-01-01 00:00 of the virtual local time
  double rate = 1;
  double realStart = 0;
  double tickPhase = 0;  // ticks added to the time of day's count (less than one each time it is set)
};

ClockState& State() {
  static ClockState state;
  return state;
}

double RealSeconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + int64_t(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = unsigned(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = int64_t(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yy + (m <= 2));
}

// The host's offset of local time from UTC. Zones change it (summer time)
// only at a quarter hour, so it is looked up again at each quarter hour and
// not on every read of the clock, which the BIOS does at every tick.
struct LocalOffset {
  time_t validUntil = 0;  // the offset holds for times before this
  int64_t seconds = 0;
};
LocalOffset localOffset;

int64_t LocalOffsetAt(time_t t) {
  if (t >= localOffset.validUntil || t < localOffset.validUntil - 900) {
    tm local;
    localtime_r(&t, &local);
    int64_t days = DaysFromCivil(local.tm_year + 1900, unsigned(local.tm_mon + 1), unsigned(local.tm_mday));
    localOffset.seconds = days * 86400 + local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec - int64_t(t);
    localOffset.validUntil = (t / 900 + 1) * 900;
  }
  return localOffset.seconds;
}

// Local civil time now, in seconds since 1970-01-01 00:00 of that civil clock.
double CivilSecondsNow() {
  auto& s = State();
  if (s.isVirtual) return s.startCivilSeconds + (RealSeconds() - s.realStart) * s.rate;
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return double(int64_t(ts.tv_sec) + LocalOffsetAt(ts.tv_sec)) + ts.tv_nsec / 1e9;
}

}  // namespace

bool ParseClockStart(std::string_view text, DateTime& out) {
  // YYYY-MM-DDTHH:MM:SS
  if (text.size() != 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
      text[13] != ':' || text[16] != ':')
    return false;
  auto number = [&](size_t at, size_t len, int& value) {
    value = 0;
    for (size_t i = at; i < at + len; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  DateTime dt;
  if (!number(0, 4, dt.year) || !number(5, 2, dt.month) || !number(8, 2, dt.day) || !number(11, 2, dt.hour) ||
      !number(14, 2, dt.minute) || !number(17, 2, dt.second))
    return false;
  if (dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31 || dt.hour > 23 || dt.minute > 59 ||
      dt.second > 59)
    return false;
  out = dt;
  return true;
}

bool ClockConfigure(std::string_view setting) {
  auto& s = State();
  s.isVirtual = false;
  s.tickPhase = 0;
  if (setting.empty()) return true;
  DateTime start;
  if (!ParseClockStart(setting.substr(0, 19), start)) return false;
  double rate = 1;
  if (setting.size() > 19) {
    if (setting[19] != 'x' && setting[19] != 'X') return false;
    std::string r(setting.substr(20));
    char* end = nullptr;
    rate = std::strtod(r.c_str(), &end);
    if (r.empty() || *end != '\0' || !(rate > 0)) return false;
  }
  int64_t days = DaysFromCivil(start.year, unsigned(start.month), unsigned(start.day));
  s.startCivilSeconds = double(days * 86400 + start.hour * 3600 + start.minute * 60 + start.second);
  s.rate = rate;
  s.realStart = RealSeconds();
  s.tickPhase = 0;
  s.isVirtual = true;
  return true;
}

bool ClockConfigureFromEnvironment() {
  const char* setting = std::getenv("VPC_CLOCK");
  if (!setting) return ClockConfigure("");
  if (ClockConfigure(setting)) return true;
  ClockConfigure("");
  return false;
}

DateTime ClockNow() {
  double now = CivilSecondsNow();
  int64_t whole = int64_t(std::floor(now));
  int64_t days = whole >= 0 ? whole / 86400 : (whole - 86399) / 86400;
  int64_t secs = whole - days * 86400;
  DateTime dt;
  CivilFromDays(days, dt.year, dt.month, dt.day);
  dt.dayOfWeek = int(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  dt.hour = int(secs / 3600);
  dt.minute = int(secs / 60 % 60);
  dt.second = int(secs % 60);
  dt.hundredths = int((now - double(whole)) * 100);
  if (dt.hundredths > 99) dt.hundredths = 99;
  return dt;
}

namespace {
// The tick count as a real number: whole ticks since midnight and the part
// of the current one.
double TicksIntoDay() {
  double now = CivilSecondsNow();
  double intoDay = now - std::floor(now / 86400) * 86400;
  return intoDay * kTicksPerDay / 86400.0 + State().tickPhase;
}
}  // namespace

uint32_t ClockTicksSinceMidnight() {
  uint32_t ticks = uint32_t(TicksIntoDay());
  return ticks >= kTicksPerDay ? kTicksPerDay - 1 : ticks;
}

void ClockStartTickNow() {
  auto& s = State();
  double ticks = TicksIntoDay();
  // A hair past the edge, so the count read right after has moved on.
  s.tickPhase += std::ceil(ticks) - ticks + 1e-7;
}

int64_t ClockDayNumber() { return int64_t(std::floor(CivilSecondsNow() / 86400)); }

int64_t ClockUsToNextTick() {
  auto& s = State();
  double ticks = TicksIntoDay();
  double toNext = (std::floor(ticks) + 1 - ticks) * 86400.0 / kTicksPerDay;
  int64_t us = int64_t(std::ceil(toNext / (s.isVirtual ? s.rate : 1) * 1e6));
  return us < 1 ? 1 : us;
}

int ClockMsToNextTick() { return int((ClockUsToNextTick() + 999) / 1000); }

}  // namespace platform
