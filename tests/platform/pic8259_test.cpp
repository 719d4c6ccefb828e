#include "platform/cpu/pic8259.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/io_ports.h"
#include "platform/cpu/memory.h"
#include "support/bare_machine.h"

namespace platform {
namespace {

// The 8259 pair on the bus with handlers on IRQ 3, 4 and 10: each notes its
// IRQ, lowers its line and sends the end of interrupt a driver sends.
struct Pic8259 : ::testing::Test {
  void SetUp() override {
    test_support::StartBareMachine();
    for (int irq : {3, 4, 10}) {
      uint8_t vector = uint8_t(irq < 8 ? pic::kMasterVectorBase + irq : pic::kSlaveVectorBase + irq - 8);
      SetIntVec(vector, InstallHandler([this, irq](Registers&) { Handle(irq); }));
    }
  }
  void TearDown() override {
    ResetIoPorts();
    pic::Reset();
  }

  void Handle(int irq) {
    taken.push_back(irq);
    if (irq == reenableIn) {
      // A handler that raises a line of higher priority and sets the flag
      // again: delivery is a loop, never recursion, so that IRQ waits until
      // this handler has returned.
      pic::Raise(3);
      EnableInterrupts();
      PortIn(0x80);
      DisableInterrupts();
      takenInside = taken.size();
    }
    pic::Lower(irq);
    if (irq >= 8) PortOut(pic::kSlaveCommand, pic::kEndOfInterrupt);
    PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);
  }

  void Unmask(uint8_t master, uint8_t slave) {
    PortOut(pic::kMasterMask, uint8_t(pic::MaskRegister(false) & ~master));
    PortOut(pic::kSlaveMask, uint8_t(pic::MaskRegister(true) & ~slave));
  }

  std::vector<int> taken;
  int reenableIn = -1;
  size_t takenInside = 0;
};

TEST_F(Pic8259, RaisedLinesGoInPriorityOrderAndOnlyWhenUnmaskedAndEnabled) {
  // Masked at the master (3, 4) and at the slave (10): nothing goes.
  DisableInterrupts();
  pic::Raise(4);
  pic::Raise(10);
  pic::Raise(3);
  EnableInterrupts();
  PortIn(0x80);
  EXPECT_TRUE(taken.empty());

  // The slave unmasked but its cascade input (IRQ 2) masked: still nothing.
  PortOut(pic::kMasterMask, uint8_t(pic::MaskRegister(false) | 0x04));
  Unmask(0, 0x04);
  EXPECT_TRUE(taken.empty());

  // With the flag clear an unmask delivers nothing; setting it delivers all,
  // highest priority first: IRQ 10 rides on IRQ 2, ahead of 3 and 4.
  DisableInterrupts();
  Unmask(0x1C, 0);
  EXPECT_TRUE(taken.empty());
  EnableInterrupts();
  EXPECT_EQ(taken, (std::vector<int>{10, 3, 4}));

  // A line raised while the flag is set goes at the next entry.
  taken.clear();
  pic::Raise(4);
  PortIn(0x80);
  EXPECT_EQ(taken, std::vector<int>{4});
}

TEST_F(Pic8259, AHandlerThatSetsTheFlagAgainIsNotInterruptedInside) {
  Unmask(0x1C, 0x04);
  reenableIn = 4;
  pic::Raise(4);
  PortIn(0x80);
  EXPECT_EQ(takenInside, 1u) << "IRQ 3 was delivered inside IRQ 4's handler";
  EXPECT_EQ(taken, (std::vector<int>{4, 3}));
  EXPECT_TRUE(InterruptsEnabled());
}

}  // namespace
}  // namespace platform
