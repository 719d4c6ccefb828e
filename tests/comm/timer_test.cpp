#include "comm/timer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "comm/fake_line.h"
#include "platform/bios/bios.h"
#include "platform/host/clock.h"

namespace {

using namespace comm;
using comm_test::RawTicks;
using comm_test::SetRawTicks;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comm_test::StartFakeLine();
    comm_test::Line().ticking = false;  // the count stands still unless a case moves it
  }
  void TearDown() override { comm_test::StopFakeLine(); }
};

TEST_F(TimerTest, ConversionsRoundAsTheRateSays) {
  struct Case {
    const char* what;
    int32_t in;
    int32_t out;
    bool toTicks;
  };
  const Case cases[] = {
      {"1 s", 1, 18, true},        {"60 s", 60, 1092, true},     {"0 s", 0, 0, true},
      {"92 s", 92, 1675, true},    {"9 ticks", 9, 0, false},     {"10 ticks", 10, 1, false},
      {"1092 ticks", 1092, 60, false}, {"1675 ticks", 1675, 92, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.toTicks ? SecsToTicks(c.in) : TicksToSecs(c.in), c.out) << c.what;
  }
}

TEST_F(TimerTest, StartLimitsToOneDayAndTakesTheCurrentCount) {
  SetRawTicks(1000);
  TickTimer t;
  TimerStartTicks(t, 2000000);
  EXPECT_EQ(t.StartTick, 1000);
  EXPECT_EQ(t.ExpireTick, 1000 + TicksPerDay);

  TimerStartSecs(t, 10);
  EXPECT_EQ(t.ExpireTick - t.StartTick, SecsToTicks(10));
  TimerStartTicks(t, -5);  // no lower bound: already run out
  SetRawTicks(1001);
  EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TimerTest, ExpiryAcrossMidnight) {
  struct Case {
    int32_t now;
    bool expired;
  };
  // Started 10 ticks before midnight for 30 ticks: runs out 20 ticks after it.
  const Case cases[] = {
      {TicksPerDay - 10, false}, {TicksPerDay - 1, false}, {0, false},
      {5, false},                {20, false},              {21, true},
      {1000, true},
  };
  SetRawTicks(TicksPerDay - 10);
  TickTimer t;
  TimerStartTicks(t, 30);
  EXPECT_EQ(t.ExpireTick, TicksPerDay + 20);
  for (const Case& c : cases) {
    SetRawTicks(c.now);
    EXPECT_EQ(TimerExpired(t), c.expired) << "at tick " << c.now;
  }
}

TEST_F(TimerTest, ZeroSecondTimerRunsOutAtTheNextTick) {
  SetRawTicks(500);
  TickTimer t;
  TimerStartSecs(t, 0);
  EXPECT_FALSE(TimerExpired(t));
  SetRawTicks(501);
  EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TimerTest, ElapsedTicksAndSeconds) {
  struct Case {
    int32_t start, now, ticks, secs;
  };
  const Case cases[] = {
      {100, 150, 50, 3},
      {1573000, 40, 80, 4},  // across midnight
      {0, 1092, 1092, 60},
      {7, 7, 0, 0},
  };
  for (const Case& c : cases) {
    SetRawTicks(c.start);
    TickTimer t;
    TimerStartTicks(t, 100);
    SetRawTicks(c.now);
    EXPECT_EQ(TimerElapsedTicks(t), c.ticks) << c.start << " -> " << c.now;
    EXPECT_EQ(TimerElapsedSecs(t), c.secs) << c.start << " -> " << c.now;
  }
}

TEST_F(TimerTest, EmptyDelaysReturnWithoutLookingAtTheClock) {
  comm_test::Line().ticking = true;
  SetRawTicks(300);
  // Any look at the tick count would move it on this line.
  DelayTicks(0);
  DelayTicks(-7);
  Delay(0);
  EXPECT_EQ(RawTicks(), 300);
}

TEST_F(TimerTest, DelayTicksReturnsAtTheFirstCountPastItsEnd) {
  comm_test::Line().ticking = true;
  struct Case {
    int32_t start;
    int32_t ticks;
  };
  const Case cases[] = {{1000, 5}, {TicksPerDay - 3, 10}};  // the second spans midnight
  for (const Case& c : cases) {
    SetRawTicks(c.start);
    DelayTicks(c.ticks);
    int32_t elapsed = RawTicks() - c.start;
    if (elapsed < 0) elapsed += TicksPerDay;
    // The timer may start one tick late (the first look may move the count).
    EXPECT_GE(elapsed, c.ticks + 1) << c.start;
    EXPECT_LE(elapsed, c.ticks + 2) << c.start;
  }
}

TEST_F(TimerTest, DelayLoopCountsDownOrStopsAtAChange) {
  const platform::FarPtr watched{0x5000, 0x0010};  // outside the BIOS data area: no side effects
  platform::PokeByte(watched.seg, watched.ofs, 0x42);
  struct Case {
    const char* what;
    uint32_t passes;
    uint8_t reference;
    uint32_t left;
  };
  const Case cases[] = {
      {"full count", 5, 0x42, 0xFFFFFFFFu},  // ends on the pass that found 0
      {"nothing to count", 0, 0x42, 0xFFFFFFFFu},
      {"byte differs", 100, 0x41, 99},       // one pass, then the change ends it
      {"calibration start", 0xFFFFFFE4u, 0x00, 0xFFFFFFE3u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DelayLoop(c.passes, watched, c.reference), c.left) << c.what;
  }
  // The calibration's complement: passes + 27.
  EXPECT_EQ(~DelayLoop(0xFFFFFFE4u, watched, 0x41), 1u + 27u);
}

TEST_F(TimerTest, CalibratedDelayLastsAboutItsLength) {
  // A clock running at real speed moves the count, as the BIOS would.
  comm_test::StopFakeLine();
  ASSERT_TRUE(platform::ClockConfigure("2026-12-22T10:00:00"));
  platform::AddHostSource(platform::HostSource{[] { platform::UpdateBiosTicks(); }, nullptr});
  TimerStartup();
  EXPECT_GT(Timer().DelayLoopsPerMs, 0u);

  auto start = std::chrono::steady_clock::now();
  Delay(110);  // two ticks
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  // Wide bounds: this checks the calibration's arithmetic, not the machine.
  EXPECT_GE(ms, 25);
  EXPECT_LE(ms, 2000);
  platform::ClockConfigure("");
}

}  // namespace
