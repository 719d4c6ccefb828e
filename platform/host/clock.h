// The machine's clock: the host's local time, or a virtual clock for tests.
//
// VPC_CLOCK=YYYY-MM-DDTHH:MM:SS[xRATE] starts the clock at that local time and
// runs it RATE virtual seconds per real second (default 1), a real second
// being one of the host's clock (host_clock.h), which a test may step. The
// BIOS tick counter and the DOS date and time are both read from here, so
// they agree.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

struct DateTime {
  int year = 0, month = 0, day = 0;
  int dayOfWeek = 0;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

constexpr uint32_t kTicksPerDay = 1573040;

// Reads VPC_CLOCK (false and host time when it is malformed).
bool ClockConfigureFromEnvironment();
// Sets the virtual clock from a VPC_CLOCK-style text; empty = host time.
bool ClockConfigure(std::string_view setting);

DateTime ClockNow();
// BIOS ticks since midnight, 0..kTicksPerDay-1.
uint32_t ClockTicksSinceMidnight();
// Days since an arbitrary epoch, so the BIOS can raise its midnight flag.
int64_t ClockDayNumber();
// Both from one look at the clock: what the BIOS timer interrupt updates.
struct BiosClock {
  uint32_t ticks = 0;
  int64_t day = 0;
};
BiosClock ClockTicksAndDay();
// Real milliseconds until the tick count changes next (at least 1).
int ClockMsToNextTick();
// Real microseconds until the tick count changes next (at least 1).
int64_t ClockUsToNextTick();
// Puts a tick edge now: the tick count moves on at once and every tick lasts
// its full length from here. A PC's timer ticks at a phase of its own, set
// when the machine started, not by the time of day; the platform sets it
// where a program first waits for a tick, so that wait costs nothing.
void ClockStartTickNow();
// Puts the tick edges back where the time of day has them, as a BIOS that
// counts from midnight does: every node of a BBS then ticks at the same
// moments, and the host wakes its idle doors together, once a tick, instead
// of one after the other. The count goes on from where it stands (the tick
// under way lasts until the time of day's count has caught up, at most two
// ticks in all), so it neither goes back nor skips. Does nothing when the
// edges are there already.
void ClockTickWithTimeOfDay();

// Parses the "YYYY-MM-DDTHH:MM:SS" part; used by tests and tools.
bool ParseClockStart(std::string_view text, DateTime& out);

}  // namespace platform
