#include "platform/cpu/host_pump.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/host/clock.h"
#include "support/monotonic_clock.h"

namespace platform {
namespace {

double Now() { return test_support::MonotonicSeconds(); }

// A source reading one pipe, counting its pumps.
struct PipeSource {
  int fds[2] = {-1, -1};
  int pumps = 0;
  std::string got;
  PipeSource() {
    EXPECT_EQ(pipe(fds), 0);
    AddHostSource(HostSource{[this] {
                               ++pumps;
                               char buffer[64];
                               pollfd p{fds[0], POLLIN, 0};
                               if (poll(&p, 1, 0) == 1) got.append(buffer, size_t(read(fds[0], buffer, sizeof buffer)));
                             },
                             [this](std::vector<pollfd>& wait) { wait.push_back(pollfd{fds[0], POLLIN, 0}); }});
  }
  ~PipeSource() {
    close(fds[0]);
    close(fds[1]);
  }
};

struct HostPumpTest : ::testing::Test {
  void SetUp() override {
    ResetHostSources();
    ASSERT_TRUE(ClockConfigure(""));
  }
  void TearDown() override { ResetHostSources(); }
};

TEST_F(HostPumpTest, InputEndsTheReleaseAndOnlyTheReadySourceIsPumped) {
  PipeSource quiet, busy;
  int housekeeping = 0;
  AddHostSource(HostSource{[&] { ++housekeeping; }, nullptr});
  ASSERT_EQ(write(busy.fds[1], "k", 1), 1);
  double start = Now();
  WaitForHost(kTimeSliceMs);
  EXPECT_LT(Now() - start, 0.02) << "a key does not wait for the tick";
  EXPECT_EQ(busy.got, "k");
  EXPECT_EQ(busy.pumps, 1);
  EXPECT_EQ(quiet.pumps, 0) << "poll() said it had nothing";
  EXPECT_EQ(housekeeping, 1) << "a source without fds is looked at after every release";
}

TEST_F(HostPumpTest, AnIdleReleaseLastsUntilTheNextTickEdge) {
  PipeSource idle;
  for (int i = 0; i < 3; ++i) {
    uint32_t before = ClockTicksSinceMidnight();
    double start = Now();
    WaitForHost(kTimeSliceMs);
    EXPECT_NE(ClockTicksSinceMidnight(), before) << "woke for the tick";
    EXPECT_LT(Now() - start, 0.056 + 0.02) << "no longer than a tick";
  }
  EXPECT_EQ(idle.pumps, 0);
}

TEST_F(HostPumpTest, ASourceAsksForAnEarlierWakeUp) {
  int pumps = 0;
  AddHostSource(HostSource{[&] { ++pumps; }, [](std::vector<pollfd>&) { WakeWithinMs(0); }});
  PipeSource idle;
  double start = Now();
  WaitForHost(kTimeSliceMs);
  EXPECT_LT(Now() - start, 0.01);
  EXPECT_EQ(pumps, 1);
  EXPECT_EQ(idle.pumps, 0);
}

// A line hung up and another connected between two releases: the new line's
// fd has the old one's number, and its input must still end the release. The
// old source is removed, then its fd closed, as a port does at its close.
TEST_F(HostPumpTest, ASourceOnAReusedFdNumberIsWoken) {
  int old[2];
  ASSERT_EQ(pipe(old), 0);
  int id = AddHostSource(HostSource{[] {}, [fd = old[0]](std::vector<pollfd>& wait) {
                                      wait.push_back(pollfd{fd, POLLIN, 0});
                                    }});
  WaitForHost(kTimeSliceMs);
  RemoveHostSource(id);
  close(old[0]);
  close(old[1]);
  PipeSource fresh;
  ASSERT_EQ(fresh.fds[0], old[0]);
  ASSERT_EQ(write(fresh.fds[1], "k", 1), 1);
  double start = Now();
  WaitForHost(kTimeSliceMs);
  EXPECT_LT(Now() - start, 0.02);
  EXPECT_EQ(fresh.got, "k");
}

// A line that hangs up and reconnects from inside its own pump: the old
// source goes away and a new one takes over, again and again.
struct Reconnecting {
  int id = 0;
  int generation = 0;
  int pumps = 0;
  void Start() {
    id = AddHostSource(HostSource{[this, mine = generation] {
                                    ++pumps;
                                    EXPECT_EQ(mine, generation) << "only the live source is pumped";
                                    std::string keep(64, 'x');  // its own capture in use while it replaces itself
                                    RemoveHostSource(id);
                                    ++generation;
                                    Start();
                                    EXPECT_EQ(keep.size(), 64u);
                                  },
                                  nullptr});
  }
};

TEST_F(HostPumpTest, ASourceReplacedFromInsideItsOwnPumpOverAndOver) {
  Reconnecting line;
  line.Start();
  for (int i = 0; i < 200; ++i) {
    if (i % 2) WaitForHost(0);
    else PumpIfDue(true);
  }
  // A successor may be pumped in the pass that added it, as a source added
  // from inside a pump always was; the table never fills with the dead.
  EXPECT_GE(line.pumps, 200);
  EXPECT_EQ(line.generation, line.pumps);
}

}  // namespace
}  // namespace platform
