/*
 * Checks that steps added to the host clock move its readings forward and cut sleeps short. Two
 * tests call StepHostClock in the test process, where a step lasts, so they compare differences
 * and not absolute times. The file-driven cases set VPC_TEST_CLOCK in the parent, then fork a
 * child that configures its clock from it and reports pass or fail through its exit status.
 */
#include "platform/host/host_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "support/host_files.h"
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
  // tv_sec drops the fraction, but a whole 60 s step still shows in full: 10.9 to 70.9 reads as 10
  // to 70.
  EXPECT_GE(HostWallTime().tv_sec - wall.tv_sec, 60);
  const int64_t stepped = HostNowNs();
  StepHostClock(-kMinute);  // steps only add
  StepHostClock(0);
  EXPECT_GE(HostNowNs(), stepped);
}

TEST(HostClockTest, ASleepUntilATimeTheStepPassedReturnsAtOnce) {
  const int64_t then = HostNowNs() + kMinute;
  StepHostClock(2 * kMinute);
  // The kernel's clock ignores steps, so it measures the time really slept.
  const timespec before = [] {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
  }();
  SleepUntilHostNs(then);
  timespec after;
  clock_gettime(CLOCK_MONOTONIC, &after);
  // Only whole seconds are compared: a few milliseconds across a second's edge already count as 1,
  // hence the limit of 2.
  EXPECT_LT(after.tv_sec - before.tv_sec, 2) << "it slept the minute the step took away";
}

// A door a test runs reads its steps from a file the test writes. Each case
// runs in a child with the host's clock as a fresh process has it: a clock
// stepped in this one stays so. The child says on `said` what it wrote to
// standard error, and the test gets its exit status.
int InAChild(const std::function<bool()>& body, std::string* said = nullptr) {
  test_support::ScratchDir scratch("host_clock_test");
  const std::string errors = scratch.Path() + "/stderr";
  pid_t child = fork();
  if (child == 0) {
    // fork() copied the parent's clock state, steps included; null drops it.
    hostClock.stepNs = nullptr;
    int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(2);
    // _exit keeps the child from running the remaining tests or removing the scratch directory its
    // parent still uses.
    _exit(body() ? 0 : 1);
  }
  int status = -1;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  if (said) *said = test_support::Slurp(errors);
  // A child killed by a signal gives -1, so a crash cannot pass for 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class HostClockFileTest : public ::testing::Test {
 protected:
  void TearDown() override { unsetenv("VPC_TEST_CLOCK"); }
  std::string Make(const std::string& name, const std::string& bytes) {
    std::string path = scratch_.Path() + "/" + name;
    test_support::Spit(path, bytes);
    return path;
  }
  test_support::ScratchDir scratch_{"host_clock_test"};
};

TEST_F(HostClockFileTest, TheDoorsStepsComeFromTheFileItsTestWrites) {
  const std::string path = Make("test-clock", std::string(8, '\0'));
  setenv("VPC_TEST_CLOCK", path.c_str(), 1);
  EXPECT_EQ(InAChild([&] {
              HostClockFromEnvironment();
              const int64_t before = HostNowNs();
              int fd = open(path.c_str(), O_WRONLY);
              const int64_t step = 5 * kMinute;
              // Overwrites the eight bytes in place; the next reading must show the step without
              // another HostClockFromEnvironment call.
              bool written = pwrite(fd, &step, sizeof step, 0) == ssize_t(sizeof step);
              const int64_t moved = HostNowNs() - before;
              return written && moved >= 5 * kMinute && moved < 5 * kMinute + 1'000'000'000;
            }),
            0);
}

TEST_F(HostClockFileTest, AStepFileThatCannotBeReadLeavesTheHostsClock) {
  // Four bytes are too few for an int64_t step.
  const std::string missing = scratch_.Path() + "/missing", shortFile = Make("short", "1234");
  for (const std::string& path : {missing, shortFile}) {
    setenv("VPC_TEST_CLOCK", path.c_str(), 1);
    std::string said;
    EXPECT_EQ(InAChild(
                  [] {
                    HostClockFromEnvironment();
                    return hostClock.stepNs == nullptr;
                  },
                  &said),
              0)
        << path;
    // rfind from position 0 matches only at the very start, so nothing may be printed before the
    // message.
    EXPECT_EQ(said.rfind("membrix: VPC_TEST_CLOCK=" + path + ": ", 0), 0u) << said;
    EXPECT_NE(said.find("; the door's clock is the host's\n"), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace platform
