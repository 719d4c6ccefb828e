#include "platform/cpu/spin_wait.h"

#include <gtest/gtest.h>
#include <time.h>

#include "platform/bios/bios.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/io_ports.h"
#include "platform/cpu/memory.h"
#include "platform/host/clock.h"

namespace platform {
namespace {

double Seconds(clockid_t clock) {
  timespec ts;
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + ts.tv_nsec / 1e9;
}

struct SpinWaitTest : ::testing::Test {
  void SetUp() override {
    ResetMemory();
    ResetHostSources();
    ResetIoPorts();
    ASSERT_TRUE(ClockConfigure(""));
    ResetSpinWait();
    // Lets the tick count advance whenever the host sources are pumped, with no timer of its own.
    AddHostSource(HostSource{[] { UpdateBiosTicks(); }, nullptr});
    UpdateBiosTicks();
  }
  void TearDown() override { ResetHostSources(); }
};

TEST_F(SpinWaitTest, TheFirstWaitForATickEndsAtOnce) {
  uint8_t first = PeekByte(kBiosDataSeg, bda::kTickCount);
  double start = Seconds(CLOCK_MONOTONIC);
  int passes = 0;
  while (PeekByte(kBiosDataSeg, bda::kTickCount) == first) ++passes;
  EXPECT_EQ(passes, 0) << "the tick edge is put where the program first waits for it";
  EXPECT_LT(Seconds(CLOCK_MONOTONIC) - start, 0.02);
}

TEST_F(SpinWaitTest, PassesOfAWaitingLoopTakeTimeButNoProcessor) {
  constexpr int kReads = 3000;
  // The first read starts the chain and the second is its first pass; the
  // chain's time runs from the second read to the last, and passes run ahead
  // of it by less than one batch.
  constexpr double kLeast = ((kReads - 2) * kSpinPassNs - kSpinSleepBatchNs) / 1e9;  // 29 ms
  double wall = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
  for (int i = 0; i < kReads; ++i) PeekByte(kBiosDataSeg, 0x0000);
  wall = Seconds(CLOCK_MONOTONIC) - wall;
  cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
  EXPECT_GT(wall, kLeast) << "passes run ahead by one batch at most";
  // Spun, the wait would keep the processor for all of it; slept, it costs
  // what the reads cost, under a millisecond even with the sanitizers on a
  // busy machine. The bound is the wait's own, not the wall time, which a
  // busy machine stretches.
  EXPECT_LT(cpu, kLeast / 3) << "slept, not spun";
}

TEST_F(SpinWaitTest, OtherWorkBetweenReadsIsNoWaitingLoop) {
  // 100000 charged passes would last a second.
  double wall = Seconds(CLOCK_MONOTONIC);
  for (int i = 0; i < 100000; ++i) {
    PeekByte(kBiosDataSeg, 0x0000);
    PortIn(0x3FD);  // nothing answers there; still work done on the platform
  }
  // 50000 rounds of two reads make 100000 reads again, none of the same address as the one before.
  for (int i = 0; i < 50000; ++i) {
    PeekWord(kBiosDataSeg, bda::kKeyboardHead);
    PeekWord(kBiosDataSeg, bda::kKeyboardTail);  // two addresses in turn
  }
  EXPECT_LT(Seconds(CLOCK_MONOTONIC) - wall, 0.5);
}

}  // namespace
}  // namespace platform
