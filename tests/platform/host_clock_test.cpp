#include "platform/host/host_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/scratch_dir.h"

namespace platform {
namespace {

constexpr int64_t kMinute = 60'000'000'000;

TEST(HostClockTest, AStepMovesEveryReadingOnAtOnceAndNeverBack) {
  const int64_t ns = HostNowNs(), us = HostNowUs(), ms = HostNowMs();
  const timespec wall = HostWallTime();
  StepHostClock(kMinute);
  EXPECT_GE(HostNowNs() - ns, kMinute);
  EXPECT_LT(HostNowNs() - ns, kMinute + 1'000'000'000) << "a second of real time at most";
  EXPECT_GE(HostNowUs() - us, kMinute / 1000);
  EXPECT_GE(HostNowMs() - ms, kMinute / 1'000'000);
  EXPECT_GE(HostWallTime().tv_sec - wall.tv_sec, 60);
  const int64_t stepped = HostNowNs();
  StepHostClock(-kMinute);  // steps only add
  StepHostClock(0);
  EXPECT_GE(HostNowNs(), stepped);
}

TEST(HostClockTest, ASleepUntilATimeTheStepPassedReturnsAtOnce) {
  const int64_t then = HostNowNs() + kMinute;
  StepHostClock(2 * kMinute);
  const timespec before = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
  }();
  SleepUntilHostNs(then);
  timespec after;
  clock_gettime(CLOCK_MONOTONIC, &after);
  EXPECT_LT(after.tv_sec - before.tv_sec, 2) << "it slept the minute the step took away";
}

// A door a test runs reads its steps from a file the test writes. Each case
// runs in a process of its own, started afresh: a clock stepped in this one
// stays so.
class HostClockFileTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
  std::string Make(const std::string& name, const std::string& bytes) {
    std::string path = scratch_.Path() + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    return path;
  }
  test_support::ScratchDir scratch_{"host_clock_test"};
};

TEST_F(HostClockFileTest, TheDoorsStepsComeFromTheFileItsTestWrites) {
  const std::string path = Make("test-clock", std::string(8, '\0'));
  setenv("VPC_TEST_CLOCK", path.c_str(), 1);
  EXPECT_EXIT(
      {
        HostClockFromEnvironment();
        const int64_t before = HostNowNs();
        int fd = open(path.c_str(), O_WRONLY);
        const int64_t step = 5 * kMinute;
        bool written = pwrite(fd, &step, sizeof step, 0) == ssize_t(sizeof step);
        const int64_t moved = HostNowNs() - before;
        std::exit(written && moved >= 5 * kMinute && moved < 5 * kMinute + 1'000'000'000 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  unsetenv("VPC_TEST_CLOCK");
}

TEST_F(HostClockFileTest, AStepFileThatCannotBeReadLeavesTheHostsClock) {
  Make("short", "1234");
  for (const char* name : {"missing", "short"}) {
    setenv("VPC_TEST_CLOCK", (scratch_.Path() + "/" + name).c_str(), 1);
    // The child runs the test afresh, in a scratch directory of its own.
    const std::string said = std::string("membrix: VPC_TEST_CLOCK=/.+/") + name + ": .+; the door's clock is the host's\n";
    EXPECT_EXIT(
        {
          HostClockFromEnvironment();
          std::exit(hostClock.stepNs == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), said)
        << name;
  }
  unsetenv("VPC_TEST_CLOCK");
}

}  // namespace
}  // namespace platform
