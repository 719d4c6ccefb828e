#include "platform/serial/uart16550.h"

#include <gtest/gtest.h>

#include <chrono>

#include <string>

#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/io_ports.h"
#include "platform/cpu/memory.h"
#include "platform/cpu/pic8259.h"
#include "platform/serial/line_loopback.h"
#include "support/bare_machine.h"

namespace platform {
namespace {

using namespace uart;

struct Uart16550Test : ::testing::Test {
  LoopbackLine line{"COMT"};
  Uart16550 chip{UartModel::k16550A, 0x3F8, 4, line};

  void Inject(const std::string& bytes) {
    line.Inject(bytes);
    chip.Poll();
  }
};

const char* ModelName(UartModel m) {
  switch (m) {
    case UartModel::k8250B: return "8250B";
    case UartModel::k16450: return "16450";
    case UartModel::k16550: return "16550";
    case UartModel::k16550A: return "16550A";
  }
  return "?";
}

TEST(Uart16550Models, ScratchAndFifoIdentifyEachModel) {
  struct Row {
    UartModel model;
    bool scratchSticks;
    uint8_t iirWithFifoOn;  // after FCR C1h
  };
  const Row rows[] = {
      {UartModel::k8250B, false, 0x01},
      {UartModel::k16450, true, 0x01},
      {UartModel::k16550, true, 0x81},
      {UartModel::k16550A, true, 0xC1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ModelName(row.model));
    LoopbackLine line;
    Uart16550 chip(row.model, 0x3F8, 4, line);
    chip.Write(kScr, 0xF0);
    EXPECT_EQ(chip.Read(kScr) == 0xF0, row.scratchSticks);
    EXPECT_EQ(chip.Read(kIir), 0x01);
    chip.Write(kFcr, 0xC1);
    EXPECT_EQ(chip.Read(kIir), row.iirWithFifoOn);
    chip.Write(kFcr, 0x00);
    EXPECT_EQ(chip.Read(kIir), 0x01);
    // What a presence check expects to read back.
    chip.Write(kIer, 0xFF);
    EXPECT_EQ(chip.Read(kIer), 0x0F);
    chip.Write(kIer, 0);
    EXPECT_EQ(chip.Read(kIer), 0);
    EXPECT_EQ(chip.Read(kMcr) & 0xE0, 0);
  }
}

TEST_F(Uart16550Test, DivisorLatchHidesRbrAndIerAndSetsTheLine) {
  Inject("A");
  chip.Write(kIer, kIerReceived);
  chip.Write(kLcr, kLcrDlab | 0x03);
  chip.Write(kDll, 12);
  chip.Write(kDlm, 0);
  EXPECT_EQ(chip.Read(kDll), 12);
  EXPECT_EQ(chip.Read(kDlm), 0);
  EXPECT_TRUE(chip.Read(kLsr) & kLsrDataReady) << "reading the latch must not take the byte";
  chip.Write(kLcr, 0x1E);  // even parity, 2 stop bits, 7 data bits
  EXPECT_EQ(chip.Read(kLcr), 0x1E);
  EXPECT_EQ(chip.Read(kIer), kIerReceived);
  EXPECT_EQ(chip.Read(kRbr), 'A');
  EXPECT_EQ(line.Settings().bitsPerSecond, 9600u);
  EXPECT_EQ(line.Settings().parity, 'E');
  EXPECT_EQ(line.Settings().dataBits, 7);
  EXPECT_EQ(line.Settings().stopBits, 2);
}

TEST(Uart16550Start, LatchAndLcrStartAsTheLineWasSetUp) {
  LoopbackLine line;
  line.ApplySettings(LineSettings{2400, 7, 'M', 2});
  Uart16550 chip(UartModel::k16550A, 0x3F8, 4, line);
  EXPECT_EQ(chip.Read(kLcr), 0x2E);
  chip.Write(kLcr, 0xAE);
  EXPECT_EQ(chip.Read(kDll) | chip.Read(kDlm) << 8, 48);
}

TEST_F(Uart16550Test, InterruptPrioritiesAndHowEachIsCleared) {
  // Every condition at once: a break, a received byte, THR empty, a modem change.
  line.InjectBreak();
  Inject("x");
  line.SetHandshake(false, true, false);  // CTS falls
  chip.Poll();
  chip.Write(kIer, 0x0F);

  struct Row {
    uint8_t ier;
    uint8_t iir;
  };
  const Row byIer[] = {{0x0F, kIirLineStatus}, {0x0B, kIirReceived}, {0x0A, kIirTransmit},
                       {0x08, kIirModemStatus}, {0x00, kIirNoInterrupt}};
  for (const Row& row : byIer) {
    chip.Write(kIer, row.ier);
    EXPECT_EQ(chip.Read(kIir), row.iir) << "IER " << int(row.ier);
  }

  chip.Write(kIer, 0x0F);  // switching THRE back on re-arms it
  EXPECT_EQ(chip.Read(kIir), kIirLineStatus);
  EXPECT_EQ(chip.Read(kLsr) & kLsrBreak, kLsrBreak);
  EXPECT_EQ(chip.Read(kIir), kIirReceived);
  EXPECT_EQ(chip.Read(kRbr), 'x');
  EXPECT_EQ(chip.Read(kIir), kIirTransmit);  // this read acknowledges THRE
  EXPECT_EQ(chip.Read(kIir), kIirModemStatus);
  EXPECT_EQ(chip.Read(kMsr) & kMsrDeltaCts, kMsrDeltaCts);
  EXPECT_EQ(chip.Read(kIir), kIirNoInterrupt);
  EXPECT_FALSE(chip.IrqAsserted());
}

TEST_F(Uart16550Test, ThreComesBackWhenTheTransmitterTakesTheByteAndTheIrqFollowsOut2) {
  chip.Write(kMcr, kMcrDtr | kMcrRts);  // OUT2 off: the line floats
  chip.Write(kIer, kIerTransmit);
  EXPECT_EQ(chip.Read(kIir), kIirTransmit) << "switching THRE on while THR is empty";
  EXPECT_EQ(chip.Read(kIir), kIirNoInterrupt);
  chip.Write(kThr, 'a');
  chip.Poll();  // the transmitter takes it: THR is empty again
  EXPECT_FALSE(chip.IrqAsserted());
  chip.Write(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_TRUE(chip.IrqAsserted());
  EXPECT_EQ(chip.Read(kIir), kIirTransmit);
  EXPECT_FALSE(chip.IrqAsserted());

  chip.Write(kThr, 'b');
  EXPECT_FALSE(chip.IrqAsserted()) << "THR is full until the transmitter looks";
  EXPECT_EQ(chip.Read(kIir), kIirTransmit) << "a look at IIR is such a moment";
  chip.Write(kThr, 'c');
  EXPECT_TRUE(chip.Read(kLsr) & kLsrThrEmpty) << "and so is a look at LSR";
  chip.Poll();
  EXPECT_EQ(line.TakeSent(), "abc");
}

TEST(Uart16550Sending, TheReadAfterEachByteSeesWhatCameBeforeIt) {
  // A driver polling with OUT2 off, the IRQ line never raised: between two
  // bytes written to THR something comes that outranks THR empty, or takes
  // it away; the read of IIR after the second byte reports it.
  struct Row {
    const char* what;
    void (*meanwhile)(Uart16550& chip, LoopbackLine& line);
    uint8_t iir;
  };
  const Row rows[] = {
      {"nothing", [](Uart16550&, LoopbackLine&) {}, kIirTransmit},
      {"a byte", [](Uart16550&, LoopbackLine& line) { line.Inject("x"); }, kIirReceived},
      {"a break", [](Uart16550&, LoopbackLine& line) { line.InjectBreak(); }, kIirLineStatus},
      {"THRE off", [](Uart16550& chip, LoopbackLine&) { chip.Write(kIer, kIerReceived | kIerLineStatus); },
       kIirNoInterrupt},
  };
  for (const Row& row : rows) {
    LoopbackLine line{"COMT"};
    Uart16550 chip{UartModel::k16550A, 0x3F8, 4, line};
    chip.Write(kMcr, kMcrDtr | kMcrRts);
    chip.Write(kIer, kIerMask);
    EXPECT_EQ(chip.Read(kIir), kIirTransmit) << row.what;
    chip.Write(kThr, 'a');
    EXPECT_EQ(chip.Read(kIir), kIirTransmit) << row.what;
    row.meanwhile(chip, line);
    chip.Poll();
    chip.Write(kThr, 'b');
    EXPECT_EQ(chip.Read(kIir), row.iir) << row.what;
    chip.Poll();
    EXPECT_EQ(line.TakeSent(), "ab") << row.what;
  }
}

TEST(Uart16550Fifo, TriggerLevelsAndCharacterTimeout) {
  struct Row {
    uint8_t fcr;
    size_t level;
  };
  const Row rows[] = {{0x01, 1}, {0x41, 4}, {0x81, 8}, {0xC1, 14}};
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.fcr));
    LoopbackLine line;
    Uart16550 chip(UartModel::k16550A, 0x3F8, 4, line);
    chip.Write(kFcr, row.fcr);
    chip.Write(kIer, kIerReceived);
    line.Inject(std::string(row.level - 1, 'b'));
    chip.Poll();
    if (row.level > 1) {
      // Below the trigger level, and the host has nothing more: the line is quiet.
      EXPECT_EQ(chip.Read(kIir), kIirFifoUsable | kIirTimeout);
    }
    line.Inject("c");
    chip.Poll();
    EXPECT_EQ(chip.Read(kIir), kIirFifoUsable | kIirReceived);
    for (size_t i = 0; i < row.level; ++i) chip.Read(kRbr);
    EXPECT_EQ(chip.Read(kLsr) & kLsrDataReady, 0);
    EXPECT_EQ(chip.Read(kIir), kIirFifoUsable | kIirNoInterrupt);
  }
}

TEST(Uart16550Fifo, ABurstWaitsForTheTriggerLevelWhileMoreIsComing) {
  LoopbackLine line;
  Uart16550 chip(UartModel::k16550A, 0x3F8, 4, line);
  chip.Write(kFcr, 0xC1);
  chip.Write(kIer, kIerReceived);
  line.Inject(std::string(20, 'r'));
  chip.Poll();
  EXPECT_EQ(chip.Read(kIir), kIirFifoUsable | kIirReceived) << "16 in the FIFO, 4 still in the host";
  for (int i = 0; i < 10; ++i) chip.Read(kRbr);
  EXPECT_EQ(chip.Read(kIir), kIirFifoUsable | kIirNoInterrupt) << "6 below the trigger, more coming";
  chip.Poll();
  EXPECT_EQ(line.Waiting(), 0u);
  EXPECT_EQ(chip.Read(kIir), kIirFifoUsable | kIirTimeout) << "10 below the trigger, the line quiet";
}

TEST_F(Uart16550Test, ReadsFromTheHostOnlyWhatItCanHold) {
  line.Inject(std::string(20, 'z'));
  chip.Poll();
  EXPECT_EQ(line.Waiting(), 19u) << "one holding register without the FIFO";
  chip.Write(kFcr, 0x01);
  chip.Poll();
  EXPECT_EQ(line.Waiting(), 4u) << "the FIFO holds 16";
  chip.Write(kFcr, 0x00);  // off again: the bytes held stay readable
  int got = 0;
  while (chip.Read(kLsr) & kLsrDataReady) {
    chip.Read(kRbr);
    ++got;
  }
  EXPECT_EQ(got, 16);
}

TEST_F(Uart16550Test, RtsLowStopsReadingFromTheHost) {
  chip.Write(kMcr, kMcrDtr | kMcrOut2);
  EXPECT_FALSE(line.Rts());
  Inject("hold");
  EXPECT_EQ(line.Waiting(), 4u);
  EXPECT_EQ(chip.Read(kLsr) & kLsrDataReady, 0);
  chip.Write(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  chip.Poll();
  EXPECT_EQ(chip.Read(kRbr), 'h');
}

TEST_F(Uart16550Test, ThreClearsOnlyWhileTheHostTakesNothing) {
  line.SetHostRoom(0);
  // As a polling driver sends: LSR first, then THR.
  int refused = 0;
  for (size_t i = 0; i < kHostQueueBytes; ++i) {
    if (!(chip.Read(kLsr) & kLsrThrEmpty)) ++refused;
    chip.Write(kThr, 'q');
  }
  EXPECT_EQ(refused, 0) << "the queue takes a full 4 KB before THR jams";
  EXPECT_EQ(chip.Read(kLsr) & (kLsrThrEmpty | kLsrTxEmpty), kLsrThrEmpty) << "queued, not yet sent";
  chip.Write(kThr, 'q');
  EXPECT_EQ(chip.Read(kLsr) & kLsrThrEmpty, 0) << "the host queue is full";
  chip.Write(kIer, kIerTransmit);
  EXPECT_EQ(chip.Read(kIir), kIirNoInterrupt);
  line.SetHostRoom(1 << 20);
  chip.Poll();
  chip.Poll();  // the last byte, alone in the queue, waits one pump for company
  EXPECT_EQ(chip.Read(kLsr) & (kLsrThrEmpty | kLsrTxEmpty), kLsrThrEmpty | kLsrTxEmpty);
  EXPECT_EQ(chip.Read(kIir), kIirTransmit);
  EXPECT_EQ(line.TakeSent().size(), kHostQueueBytes + 1);
}

TEST_F(Uart16550Test, ModemStatusDeltaBits) {
  EXPECT_EQ(chip.Read(kMsr), kMsrCts | kMsrDsr | kMsrDcd);
  struct Row {
    bool carrier, cts, dsr, ri;
    uint8_t msr;
  };
  const Row rows[] = {
      {true, true, true, true, kMsrCts | kMsrDsr | kMsrRi | kMsrDcd},  // ring starts: no delta
      {true, true, true, false, kMsrCts | kMsrDsr | kMsrDcd | kMsrTrailingRi},
      {true, false, true, false, kMsrDsr | kMsrDcd | kMsrDeltaCts},
      {true, false, false, false, kMsrDcd | kMsrDeltaDsr},
      {false, false, false, false, kMsrDeltaDcd},
      {false, false, false, false, 0},
  };
  for (const Row& row : rows) {
    line.SetCarrier(row.carrier);
    line.SetHandshake(row.cts, row.dsr, row.ri);
    chip.Poll();
    EXPECT_EQ(chip.Read(kMsr), row.msr) << int(row.msr);
  }
}

TEST_F(Uart16550Test, DtrLowHangsUpAndDcdFalls) {
  chip.Read(kMsr);
  chip.Write(kMcr, kMcrRts | kMcrOut2);
  EXPECT_TRUE(line.HungUp());
  EXPECT_EQ(chip.Read(kMsr) & (kMsrDcd | kMsrDeltaDcd), kMsrDeltaDcd);
  // With no call the bytes go nowhere, and THR never jams.
  for (size_t i = 0; i < 2 * kHostQueueBytes; ++i) chip.Write(kThr, 'n');
  EXPECT_TRUE(chip.Read(kLsr) & kLsrThrEmpty);
}

TEST_F(Uart16550Test, TakeReceivedHandsOverUnreadBytes) {
  chip.Write(kFcr, 0x01);
  Inject("early");
  uint8_t out[16];
  ASSERT_EQ(chip.TakeReceived(out, sizeof out), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), "early");
  EXPECT_EQ(chip.Read(kLsr) & kLsrDataReady, 0);
}

// The chip on the bus: PortIn/PortOut reach it, and its IRQ runs a handler
// through the 8259 and the vector table.
// COM1 on the bus: its registers at 3F8h, IRQ 4 through the PIC.
struct Uart16550Bus : ::testing::Test {
  void SetUp() override {
    test_support::StartBareMachine();
    chip.Attach();
  }
  void TearDown() override {
    chip.Detach();
    ResetHostSources();
  }
  LoopbackLine line;
  Uart16550 chip{UartModel::k16550A, 0x3F8, 4, line};
};

TEST_F(Uart16550Bus, EveryRegisterAnswersOnItsPortAsItDoesDirectly) {
  // Each port has its own handler: the bus must show the register file
  // exactly, the divisor latch behind ports 0 and 1 included.
  line.Inject("Z");
  chip.Poll();
  PortOut(0x3F9, kIerReceived | kIerLineStatus);
  PortOut(0x3FF, 0x5A);
  PortOut(0x3FB, kLcrDlab | 0x03);
  PortOut(0x3F8, 0x0C);  // THR's port writes the divisor while DLAB is set
  PortOut(0x3F9, 0x00);
  EXPECT_EQ(PortIn(0x3F8), 0x0C);
  EXPECT_EQ(PortIn(0x3F9), 0x00);
  EXPECT_EQ(chip.Read(kDll), 0x0C);
  EXPECT_EQ(chip.HostQueued(), 0u) << "nothing was sent";
  PortOut(0x3FB, 0x03);
  for (uint8_t offset : {kIer, kLcr, kMcr, kMsr, kScr}) {
    SCOPED_TRACE(int(offset));
    EXPECT_EQ(PortIn(uint16_t(0x3F8 + offset)), chip.Read(offset));
  }
  EXPECT_EQ(PortIn(0x3F9), kIerReceived | kIerLineStatus);
  EXPECT_EQ(PortIn(0x3FF), 0x5A);
  EXPECT_EQ(PortIn(0x3FD) & (kLsrDataReady | kLsrThrEmpty), kLsrDataReady | kLsrThrEmpty);
  EXPECT_EQ(PortIn(0x3FA) & kIirCauseMask, kIirReceived);
  EXPECT_EQ(PortIn(0x3F8), 'Z');
  PortOut(0x3F8, 'y');
  EXPECT_EQ(PortIn(0x3FD) & kLsrThrEmpty, kLsrThrEmpty) << "the transmitter took it at this look";
  EXPECT_EQ(chip.HostQueued(), 1u);
}

TEST_F(Uart16550Bus, ReceivedByteRaisesIrq4ThroughThePic) {
  std::string received;
  SetIntVec(0x0C, InstallHandler([&](Registers&) {
              while (!(PortIn(0x3FA) & kIirNoInterrupt)) received += char(PortIn(0x3F8));
              PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);
            }));
  PortOut(0x3F9, kIerReceived);
  PortOut(pic::kMasterMask, uint8_t(pic::MaskRegister(false) & ~0x10));
  line.Inject("hi");
  WaitForHost(0);
  WaitForHost(0);
  EXPECT_EQ(received, "hi");
  chip.Detach();
  EXPECT_EQ(PortIn(0x3FD), 0xFF) << "nothing answers once detached";
}

TEST_F(Uart16550Bus, WhatTheDriverQueuedLeavesWithTheFirstByteInOneRelease) {
  // A driver's transmit handler: the next queued byte on every THR empty.
  std::string queued = "[1D\xFA\x1B[1D";
  SetIntVec(0x0C, InstallHandler([&](Registers&) {
              for (uint8_t iir; !((iir = PortIn(0x3FA)) & kIirNoInterrupt);) {
                if ((iir & kIirCauseMask) != kIirTransmit) continue;
                if (queued.empty()) {
                  PortOut(0x3F9, 0);
                } else {
                  PortOut(0x3F8, uint8_t(queued[0]));
                  queued.erase(0, 1);
                }
              }
              PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);
            }));
  PortOut(pic::kMasterMask, uint8_t(pic::MaskRegister(false) & ~0x10));
  PortOut(0x3FC, kMcrDtr | kMcrRts | kMcrOut2);
  // The echo of a rub-out: its first byte straight into THR, the rest for the handler.
  PortOut(0x3F8, 0x1B);
  PortOut(0x3F9, kIerTransmit);
  WaitForHost(kTimeSliceMs);
  EXPECT_EQ(line.TakeSent(), "\x1B[1D\xFA\x1B[1D") << "one release, one send";
}

TEST_F(Uart16550Bus, AReleaseInWhichTheHandlerSendsDoesNotSleep) {
  // A door sending a long text waits for room in its ring, releasing the
  // time slice; the handler that makes the room runs in the release. Three
  // such releases take no tick: sleeping to the tick edge would take two
  // whole ticks (110 ms) at least.
  int room = 0;
  SetIntVec(0x0C, InstallHandler([&](Registers&) {
              for (uint8_t iir; !((iir = PortIn(0x3FA)) & kIirNoInterrupt);) {
                if ((iir & kIirCauseMask) != kIirTransmit) continue;
                if (room < 100) {
                  PortOut(0x3F8, uint8_t('a' + room % 26));
                  ++room;
                } else {
                  PortOut(0x3F9, 0);
                }
              }
              PortOut(pic::kMasterCommand, pic::kEndOfInterrupt);
            }));
  PortOut(pic::kMasterMask, uint8_t(pic::MaskRegister(false) & ~0x10));
  PortOut(0x3FC, kMcrDtr | kMcrRts | kMcrOut2);
  auto start = std::chrono::steady_clock::now();
  for (int release = 0; release < 3; ++release) {
    room = 0;
    PortOut(0x3F8, 'x');
    PortOut(0x3F9, kIerTransmit);
    WaitForHost(kTimeSliceMs);
  }
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(100));
  EXPECT_EQ(line.TakeSent().size(), 3u * 101u);
}

}  // namespace
}  // namespace platform
