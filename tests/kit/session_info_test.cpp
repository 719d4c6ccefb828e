/*
 * Checks that MinutesLeft subtracts the whole minutes since the session's start from the time
 * allowed then, also when midnight lies between.
 */
#include "kit/core/session_info.h"

#include <gtest/gtest.h>

#include "session_test_support.h"

namespace kit {
namespace {

class SessionInfoTest : public testing::SessionTest {};

TEST_F(SessionInfoTest, MinutesLeftAcrossMidnight) {
  struct Case {
    uint16_t startHour, startMinute;
    int16_t startLeft;
    const char* now;
    int16_t expected;
  } cases[] = {
      {10, 0, 30, "2026-12-22T10:07:59", 23},
      {23, 50, 30, "2026-12-23T00:05:00", 15},
      {23, 58, 5, "2026-12-23T00:01:00", 2},
      {23, 58, 5, "2026-12-23T00:03:00", 0},
      {23, 58, 5, "2026-12-23T00:05:00", -2},
      // Only a call that began in the hour before midnight is carried across it.
      {22, 30, 60, "2026-12-23T00:10:00", 1400},
  };
  // From 23:50 to 00:05 is 15 minutes, leaving 15 of 30. Without the carry, 22:30 to 00:10 counts
  // as 10 - 1350 = -1340, giving 60 + 1340 = 1400.
  for (const Case& c : cases) {
    Session().StartHour = c.startHour;
    Session().StartMinute = c.startMinute;
    Session().StartTimeLeft = c.startLeft;
    testing::SetClock(c.now);
    EXPECT_EQ(MinutesLeft(), c.expected) << c.now;
  }
}

}  // namespace
}  // namespace kit
