/*
 * Checks that a handler which installs another at its own address while it runs keeps its captures
 * until it returns, and that the next far call reaches the new one.
 */
#include "platform/cpu/interrupts.h"

#include <gtest/gtest.h>

#include <memory>

namespace platform {
namespace {

struct InterruptsTest : ::testing::Test {
  void SetUp() override { ResetInterrupts(); }
  void TearDown() override { ResetInterrupts(); }
};

// What a handler holds goes away with the handler, and not before.
struct Held {
  explicit Held(bool& gone) : gone_(gone) {}
  ~Held() { gone_ = true; }
  bool& gone_;
};

TEST_F(InterruptsTest, AHandlerThatReplacesItselfRunsToItsEndOnWhatItHolds) {
  bool gone = false;
  // The handler captures this by reference, since its address is known only once InstallHandler
  // has returned.
  FarPtr where{};
  where = InstallHandler([held = std::make_shared<Held>(gone), &where, &gone](Registers& r) {
    InstallHandlerAt(where, [](Registers& again) { again.ax = 2; });
    EXPECT_FALSE(gone) << "the running handler was destroyed under its own feet";
    r.ax = held ? 1 : 0;
  });
  Registers regs;
  FarCall(where, regs);
  EXPECT_EQ(regs.ax, 1);
  EXPECT_TRUE(gone) << "the replaced handler outlived its last call";
  FarCall(where, regs);
  EXPECT_EQ(regs.ax, 2);
}

}  // namespace
}  // namespace platform
