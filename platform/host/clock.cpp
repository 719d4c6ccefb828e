#include "platform/host/clock.h"

#include <time.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "platform/host/host_clock.h"
#include "platform/tick_path.h"

namespace platform {
namespace {

// The tick count moves only at its edges: until the next one, what the
// count is and when it moves are known, and a read costs one look at the
// monotonic clock (the BIOS is asked for the count at every time-slice
// release, and a waiting program asks for it all the time). The time of day
// behind the count is read afresh at each edge, so a change of the host's
// clock shows at the next tick.
struct TickEdge {
  int64_t edgeNs = -1;  // monotonic time of the next edge; -1: not known
  uint32_t ticks = 0;   // the count until then
  int64_t day = 0;      // the day it belongs to
};

// The count a tick of its own phase had reached when the ticks went back to
// the time of day's: it stands until the time of day's count passes it, so
// the count never goes back nor skips one.
struct TickHold {
  bool on = false;
  uint32_t ticks = 0;
  int64_t day = 0;
};

struct ClockState {
  bool isVirtual = false;
  double startCivilSeconds = 0;  // seconds since 1970-01-01 00:00 of the virtual local time
  double rate = 1;
  double realStart = 0;
  double tickPhase = 0;  // ticks added to the time of day's count (less than one each time it is set)
  TickEdge tick;
  TickHold hold;
};

[[TICK_DATA]] ClockState state;

ClockState& State() { return state; }

double RealSeconds() { return double(HostNowNs()) / 1e9; }

// Whole parts of the clock's readings, worked out here and not by the maths
// library: the tick takes several at every edge, and a call into another
// library is one more page to bring back after each sleep.
int64_t Floor(double x) {
  auto whole = int64_t(x);
  return double(whole) > x ? whole - 1 : whole;
}
int64_t Ceil(double x) {
  auto whole = int64_t(x);
  return double(whole) < x ? whole + 1 : whole;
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
[[TICK_DATA]] LocalOffset localOffset;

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
[[TICK_PATH]] double CivilSecondsNow() {
  auto& s = State();
  if (s.isVirtual) return s.startCivilSeconds + (RealSeconds() - s.realStart) * s.rate;
  timespec ts = HostWallTime();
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
  s.hold = TickHold{};
  s.tick.edgeNs = -1;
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
  s.hold = TickHold{};
  s.tick.edgeNs = -1;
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

namespace {

// The date and the time of day change once a second: worked out again only
// then, out of the code a tick runs.
[[TICK_DATA]] int64_t shownSecond = INT64_MIN;
[[TICK_DATA]] DateTime shown;

[[gnu::noinline]] void ShowSecond(int64_t whole) {
  int64_t days = whole >= 0 ? whole / 86400 : (whole - 86399) / 86400;
  int64_t secs = whole - days * 86400;
  CivilFromDays(days, shown.year, shown.month, shown.day);
  shown.dayOfWeek = int(((days % 7) + 7 + 4) % 7);  // 1970-01-01 was a Thursday
  shown.hour = int(secs / 3600);
  shown.minute = int(secs / 60 % 60);
  shown.second = int(secs % 60);
  shownSecond = whole;
}

}  // namespace

[[TICK_PATH]] DateTime ClockNow() {
  double now = CivilSecondsNow();
  int64_t whole = Floor(now);
  if (whole != shownSecond) ShowSecond(whole);
  DateTime dt = shown;
  dt.hundredths = int((now - double(whole)) * 100);
  if (dt.hundredths > 99) dt.hundredths = 99;
  return dt;
}

namespace {

// The tick count as a real number: whole ticks since midnight and the part
// of the current one.
double TicksIntoDay(double civilNow) {
  double intoDay = civilNow - double(Floor(civilNow / 86400)) * 86400;
  return intoDay * kTicksPerDay / 86400.0 + State().tickPhase;
}

// Brings the count up to the clock when an edge has passed; returns the
// monotonic time of the look.
[[TICK_PATH]] int64_t FollowTickEdge() {
  auto& s = State();
  const int64_t nowNs = HostNowNs();
  if (nowNs < s.tick.edgeNs) return nowNs;
  const double civil = s.isVirtual ? s.startCivilSeconds + (double(nowNs) / 1e9 - s.realStart) * s.rate
                                   : CivilSecondsNow();
  const double dayStart = double(Floor(civil / 86400)) * 86400;
  const double ticks = TicksIntoDay(civil);
  const uint32_t whole = uint32_t(ticks);
  s.tick.ticks = whole >= kTicksPerDay ? kTicksPerDay - 1 : whole;
  s.tick.day = int64_t(dayStart / 86400);
  // The count moves at the next whole tick, or back to 0 at midnight.
  double nextWhole = double(Floor(ticks)) + 1;
  if (s.hold.on) {
    if (s.tick.day == s.hold.day && s.tick.ticks < s.hold.ticks) {
      s.tick.ticks = s.hold.ticks;
      nextWhole = double(s.hold.ticks) + 1;
    } else {
      s.hold.on = false;
    }
  }
  double toEdge = (nextWhole - ticks) * 86400.0 / kTicksPerDay;
  const double toMidnight = dayStart + 86400 - civil;
  if (toMidnight < toEdge) toEdge = toMidnight;
  const int64_t edgeInNs = Ceil(toEdge / (s.isVirtual ? s.rate : 1) * 1e9);
  s.tick.edgeNs = nowNs + (edgeInNs < 1 ? 1 : edgeInNs);
  return nowNs;
}

}  // namespace

[[TICK_PATH]] uint32_t ClockTicksSinceMidnight() {
  FollowTickEdge();
  return State().tick.ticks;
}

[[TICK_PATH]] BiosClock ClockTicksAndDay() {
  FollowTickEdge();
  return BiosClock{State().tick.ticks, State().tick.day};
}

void ClockStartTickNow() {
  auto& s = State();
  double ticks = TicksIntoDay(CivilSecondsNow());
  // A hair past the edge, so the count read right after has moved on.
  s.tickPhase += double(Ceil(ticks)) - ticks + 1e-7;
  s.tick.edgeNs = -1;
  s.hold.on = false;
}

[[TICK_PATH]] void ClockTickWithTimeOfDay() {
  auto& s = State();
  if (s.tickPhase == 0) return;
  FollowTickEdge();
  s.hold = TickHold{true, s.tick.ticks, s.tick.day};
  s.tickPhase = 0;
  s.tick.edgeNs = -1;
}

int64_t ClockDayNumber() {
  FollowTickEdge();
  return State().tick.day;
}

[[TICK_PATH]] int64_t ClockUsToNextTick() {
  const int64_t nowNs = FollowTickEdge();
  const int64_t us = (State().tick.edgeNs - nowNs + 999) / 1000;
  return us < 1 ? 1 : us;
}

[[TICK_PATH]] int ClockMsToNextTick() { return int((ClockUsToNextTick() + 999) / 1000); }

}  // namespace platform
