#include "platform/host/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include "platform/host/host_clock.h"

namespace platform {
namespace {

void SleepUs(int64_t us) {
  timespec ts{time_t(us / 1000000), long(us % 1000000) * 1000};
  nanosleep(&ts, nullptr);
}

// The count the time of day stands for (the tick phase aside).
double TicksOfTimeOfDay(const DateTime& t) {
  double secs = t.hour * 3600 + t.minute * 60 + t.second + t.hundredths / 100.0;
  return secs * kTicksPerDay / 86400.0;
}

struct ClockTest : ::testing::Test {
  void TearDown() override { ClockConfigure(""); }
};

TEST_F(ClockTest, TheTickCountFollowsTheTimeOfDayAndStartsAgainAtMidnight) {
  // 40 virtual seconds a second: a tick lasts about 1.4 ms.
  ASSERT_TRUE(ClockConfigure("2026-12-22T23:59:58x40"));
  const int64_t firstDay = ClockDayNumber();
  uint32_t last = ClockTicksSinceMidnight();
  bool wrapped = false;
  for (int i = 0; i < 400 && !(wrapped && last > 20); ++i) {
    SleepUs(500);
    DateTime before = ClockNow();
    BiosClock now = ClockTicksAndDay();
    DateTime after = ClockNow();
    if (now.ticks < last) {
      EXPECT_FALSE(wrapped) << "the count went back other than at midnight";
      EXPECT_EQ(now.day, firstDay + 1) << "the day moved on with it";
      EXPECT_LT(now.ticks, 100u);
      wrapped = true;
    } else if (!wrapped) {
      EXPECT_EQ(now.day, firstDay);
    }
    if (before.hour == after.hour) {  // the two looks at the time of day on one side of midnight
      EXPECT_GE(double(now.ticks), TicksOfTimeOfDay(before) - 1.5);
      EXPECT_LE(double(now.ticks), TicksOfTimeOfDay(after) + 1.5);
    }
    last = now.ticks;
  }
  EXPECT_TRUE(wrapped);
}

TEST_F(ClockTest, TheCountMovesAtTheEdgeItAnnouncesAndNotBefore) {
  // A hundredth of real speed: a tick lasts 5.5 s, so the count stands still.
  ASSERT_TRUE(ClockConfigure("2026-12-22T10:00:00x0.01"));
  uint32_t before = ClockTicksSinceMidnight();
  int64_t toEdge = ClockUsToNextTick();
  EXPECT_GT(toEdge, 0);
  EXPECT_LE(toEdge, 5500000);
  SleepUs(20000);
  EXPECT_EQ(ClockTicksSinceMidnight(), before);
  EXPECT_LT(ClockUsToNextTick(), toEdge - 15000);
  // Putting the edge here moves the count at once, and a full tick follows.
  ClockStartTickNow();
  EXPECT_EQ(ClockTicksSinceMidnight(), before + 1);
  EXPECT_GT(ClockUsToNextTick(), 5000000);

  // A thousand times real speed: a tick lasts 55 us; after the announced wait it has moved.
  ASSERT_TRUE(ClockConfigure("2026-12-22T10:00:00x1000"));
  for (int i = 0; i < 5; ++i) {
    before = ClockTicksSinceMidnight();
    SleepUs(ClockUsToNextTick());
    EXPECT_NE(ClockTicksSinceMidnight(), before);
  }
}

TEST_F(ClockTest, BackWithTheTimeOfDayTheCountGoesOnWithoutAJump) {
  // Four virtual seconds a second: a tick lasts about 14 ms, a hundredth of
  // a virtual second is a fifth of a tick.
  ASSERT_TRUE(ClockConfigure("2026-12-22T10:00:00x4"));
  ClockStartTickNow();  // a phase of its own, as after the program's first wait for a tick
  const uint32_t held = ClockTicksSinceMidnight();
  ClockTickWithTimeOfDay();
  uint32_t last = ClockTicksSinceMidnight();
  EXPECT_GE(last, held) << "the count went back";
  EXPECT_LE(last, held + 1);
  int onTimeOfDay = 0;
  for (int i = 0; i < 150; ++i) {
    SleepUs(1000);
    DateTime before = ClockNow();
    uint32_t now = ClockTicksSinceMidnight();
    DateTime after = ClockNow();
    EXPECT_GE(now, last) << "the count went back";
    if (now > held + 1) {  // the tick under way at the change is over: each count is the time of day's
      EXPECT_GE(double(now), double(uint32_t(TicksOfTimeOfDay(before))));
      EXPECT_LE(double(now), double(uint32_t(TicksOfTimeOfDay(after) + 0.2)));
      ++onTimeOfDay;
    }
    last = now;
  }
  EXPECT_GT(onTimeOfDay, 100);
}

// The virtual clock runs on the host's: a step of it moves the date, the time
// and the tick count on at the clock's rate, with no real wait.
TEST_F(ClockTest, AStepOfTheHostsClockMovesTheVirtualClockAtItsRate) {
  ASSERT_TRUE(ClockConfigure("2026-12-22T23:59:00x2"));
  const int64_t day = ClockDayNumber();
  StepHostClock(31'000'000'000);  // 62 virtual seconds
  DateTime now = ClockNow();
  EXPECT_EQ(now.day, 23);
  EXPECT_EQ(now.hour, 0);
  EXPECT_EQ(now.minute, 0);
  EXPECT_LE(now.second, 3);
  BiosClock ticks = ClockTicksAndDay();
  EXPECT_EQ(ticks.day, day + 1);
  EXPECT_LE(ticks.ticks, 3u * kTicksPerDay / 86400 + 1) << "a few seconds into the day";
}

TEST_F(ClockTest, ANewSettingShowsAtOnce) {
  ASSERT_TRUE(ClockConfigure("2026-12-22T10:00:00"));
  uint32_t morning = ClockTicksSinceMidnight();
  ASSERT_TRUE(ClockConfigure("2026-12-22T20:00:00"));
  EXPECT_NEAR(double(ClockTicksSinceMidnight() - morning), 10.0 * 3600 * kTicksPerDay / 86400, 2);
  EXPECT_EQ(ClockNow().hour, 20);
}

}  // namespace
}  // namespace platform
