/*
 * Checks the port layer itself: its table of driver routines, the helpers built on them, and the
 * table of open ports. Most tests run on a simulated line and call Open themselves, so that they
 * can look at the state before a port exists. They then set fields of the port record or of the
 * line directly, call one helper, and compare the record, the recorded modem line changes and
 * PortResult. Two tests go without the simulated line: one looks at the layer's default routines,
 * the other runs a small program to its end to see the exit procedure clean up.
 */
#include "comm/port.h"

#include <gtest/gtest.h>

#include <functional>

#include "comm/fake_line.h"

namespace {

using namespace comm;
using comm_test::Line;

class PortLayerTest : public ::testing::Test {
 protected:
  void SetUp() override { comm_test::StartFakeLine(); }
  void TearDown() override { comm_test::StopFakeLine(); }

  // A failed assertion in here leaves only this helper, not the test that called it, which would
  // then go on with an empty port.
  void Open() {
    PortOpenKeep(port, 0, 5000, 5000);
    ASSERT_TRUE(port);
  }

  PortPtr port;
};

TEST(PortLayerDefaultsTest, EveryRoutineAnswersNotProvided) {
  comm_test::StopFakeLine();
  PortLayerStartup();
  PortPtr p;
  // Values other than 0 and false show that a routine which is not provided leaves its output
  // arguments alone.
  bool b1 = true, b2 = true;
  uint8_t u1 = 7, u2 = 7, u3 = 7;
  int32_t baud = 7;
  uint16_t w1 = 7, w2 = 7, w3 = 7, w4 = 7;
  PortSaveRec save;
  struct Case {
    const char* slot;
    std::function<bool()> call;  // the boolean or byte answer is false / 0
  };
  const Case cases[] = {
      {"PortOpen", [&] { PortOpen(p, 0, 9600, 0, 8, 1, 100, 100, 0x77); return !p; }},
      {"PortOpenKeep", [&] { PortOpenKeep(p, 0, 100, 100); return !p; }},
      {"PortClose", [&] { PortClose(p); return true; }},
      {"PortSetLine", [&] { PortSetLine(p, 9600, 0, 8, 1); return true; }},
      {"PortGetLine", [&] { PortGetLine(p, baud, u1, u2, u3, true); return baud == 7 && u1 == 7; }},
      {"PortSetModem", [&] { PortSetModem(p, true, true); return true; }},
      {"PortGetModem", [&] { PortGetModem(p, b1, b2); return b1 && b2; }},
      {"PortGetChar", [&] { PortGetChar(p, u1); return u1 == 7; }},
      {"PortPeekChar", [&] { PortPeekChar(p, u1, 1); return u1 == 7; }},
      {"PortPutChar", [&] { PortPutChar(p, 'x'); return true; }},
      {"PortStartTransmit", [&] { PortStartTransmit(p); return true; }},
      {"PortCharReady", [&] { return !PortCharReady(p); }},
      {"PortTransReady", [&] { return !PortTransReady(p); }},
      {"PortSendBreak", [&] { PortSendBreak(p); return true; }},
      {"PortActivate", [&] { PortActivate(p, true); return true; }},
      {"PortDeactivate", [&] { PortDeactivate(p, true); return true; }},
      {"PortSaveState", [&] { PortSaveState(p, save); return true; }},
      {"PortRestoreState", [&] { PortRestoreState(p, save); return true; }},
      {"PortLineStatus", [&] { return PortLineStatus(p) == 0; }},
      {"PortModemStatus", [&] { return PortModemStatus(p) == 0; }},
      {"PortHWFlow", [&] { PortHWFlow(p, true, 4000, 500, 10); return true; }},
      {"PortHWFlowState", [&] { return PortHWFlowState(p) == 0; }},
      {"PortSWFlow", [&] { PortSWFlow(p, true, 4000, 500, 1); return true; }},
      {"PortSWFlowState", [&] { return PortSWFlowState(p) == 0; }},
      {"PortSWFlowChars", [&] { PortSWFlowChars(p, 17, 19, true); return true; }},
      {"PortBufferStatus", [&] { PortBufferStatus(p, w1, w2, w3, w4); return w1 == 7 && w4 == 7; }},
      {"PortFlushBuffers", [&] { PortFlushBuffers(p, true, true); return true; }},
      {"PortSetResources", [&] { PortSetResources(2, 0x3E8, 4, 0); return true; }},
      {"PortCarrier", [&] { return !PortCarrier(p); }},
      {"PortInCount", [&] { w3 = 7; return PortInCount(p) == 0; }},
  };
  for (const Case& c : cases) {
    // Without the reset, the code left by one routine would let the next one pass without
    // reporting anything.
    PortResult() = 0;
    EXPECT_TRUE(c.call()) << c.slot;
    EXPECT_EQ(PortResult(), kResultNotProvided) << c.slot;
  }
  // Slot 19 is the layer's own report from the start.
  PortReportError(p, 12923);
  EXPECT_EQ(PortResult(), 12923);
  platform::ResetRuntime();
}

TEST_F(PortLayerTest, ReportErrorCallsTheErrorProcAndStripsTheClass) {
  Open();
  // The error procedure is a lambda without captures, so what it sees has to go into statics.
  static void* seenData = nullptr;
  static uint16_t seenCode = 0;
  int marker = 0;
  port->UserData = &marker;
  port->ErrorProc = [](void* data, uint16_t& code) {
    seenData = data;
    seenCode = code;
  };
  PortLayerReportError(port, 12923);
  EXPECT_EQ(PortResult(), 12923);
  EXPECT_EQ(seenData, &marker);
  EXPECT_EQ(seenCode, 12923);

  // From here the class, the ten thousands of the code, is taken off before it is stored: 12926
  // becomes 2926.
  port->StripClass = true;
  PortLayerReportError(port, 12926);
  EXPECT_EQ(PortResult(), 2926);
}

TEST_F(PortLayerTest, OptionBits) {
  Open();
  struct Case {
    const char* what;
    uint16_t start;
    bool on;
    uint16_t bits;
    uint16_t after;
  };
  // The 1000h bit can be neither set nor cleared through these calls, but the other bits of the
  // same request still count. Switching 1008h on in 0077h adds only 0008h and gives 007Fh;
  // switching 1030h off in 1077h gives 1047h.
  const Case cases[] = {
      {"on 1000h changes nothing", 0x0077, true, 0x1000, 0x0077},
      {"off 1000h keeps the internal bit", 0x1077, false, 0x1000, 0x1077},
      {"on A000h", 0x0077, true, 0xA000, 0xA077},
      {"on with 1000h among the bits", 0x0077, true, 0x1008, 0x007F},
      {"off 0020h", 0x0077, false, 0x0020, 0x0057},
      {"off with 1000h among the bits", 0x1077, false, 0x1030, 0x1047},
  };
  for (const Case& c : cases) {
    port->Options = c.start;
    if (c.on) {
      PortOptionsOn(port, c.bits);
    } else {
      PortOptionsOff(port, c.bits);
    }
    EXPECT_EQ(port->Options, c.after) << c.what;
  }
  port->Options = 0x0077;
  // All the bits asked for must be on: 0077h contains 0001h but not 0008h, so 0009h fails. Asking
  // for no bits is true.
  EXPECT_TRUE(PortOptionsAreOn(port, 0x0003));
  EXPECT_FALSE(PortOptionsAreOn(port, 0x0009));
  EXPECT_TRUE(PortOptionsAreOn(port, 0));
}

TEST_F(PortLayerTest, SettingOneLineKeepsTheOther) {
  Open();
  struct Case {
    const char* what;
    uint8_t modemCtl;
    bool setDtr;  // else RTS
    bool state;
    bool dtr, rts;
  };
  // Both lines are set in one call, so the one not asked for must be taken from ModemCtl, where
  // 01h is DTR and 02h is RTS. With 09h RTS is off and has to stay off when DTR drops.
  const Case cases[] = {
      {"DTR off keeps RTS on", 0x0B, true, false, false, true},
      {"DTR off keeps RTS off", 0x09, true, false, false, false},
      {"RTS off keeps DTR on", 0x0B, false, false, true, false},
      {"RTS on keeps DTR off", 0x08, false, true, false, true},
      {"DTR on keeps RTS on", 0x0A, true, true, true, true},
  };
  for (const Case& c : cases) {
    port->ModemCtl = c.modemCtl;
    Line().modemEvents.clear();
    if (c.setDtr) {
      PortSetDTR(port, c.state);
    } else {
      PortSetRTS(port, c.state);
    }
    ASSERT_EQ(Line().modemEvents.size(), 1u) << c.what;
    EXPECT_EQ(Line().modemEvents[0].dtr, c.dtr) << c.what;
    EXPECT_EQ(Line().modemEvents[0].rts, c.rts) << c.what;
  }
}

TEST_F(PortLayerTest, ModemStatusKeepsChangeBitsUntilMaskedOff) {
  Open();
  port->ModemStat = kModemStatDeltaDcd;
  // The change bit 08h kept in the record is joined with the B0h read from the line, giving B8h.
  // The mask is applied to what is stored, not to what is returned, so the caller sees the change
  // once and the next call gives B0h.
  EXPECT_EQ(PortModemStatusMasked(port, 0xF0), 0xB8);
  EXPECT_EQ(port->ModemStat, 0xB0);
  EXPECT_EQ(PortModemStatusMasked(port, 0xFF), 0xB0);

  port->ModemStat = kModemStatDeltaCts;
  EXPECT_TRUE(PortCarrier(port));
  EXPECT_EQ(port->ModemStat, 0xB1) << "the carrier test clears nothing";
  // 30h lacks the carrier bit 80h that B0h contains.
  Line().modemStatus = 0x30;
  EXPECT_FALSE(PortCarrier(port));
}

TEST_F(PortLayerTest, TransmitterEmptyReadsTheLineStatus) {
  Open();
  // Bit 40h decides. 20h alone says that the next byte can be accepted, not that the last one has
  // left.
  Line().lineStatus = 0x60;
  EXPECT_TRUE(PortTransmitterEmpty(port));
  Line().lineStatus = 0x20;
  EXPECT_FALSE(PortTransmitterEmpty(port));
  EXPECT_EQ(port->LineStat, 0x20);
}

TEST_F(PortLayerTest, CountsAndFlushesGoThroughTheTable) {
  Open();
  comm_test::Arrive("abc");
  port->OutCount = 4;
  EXPECT_EQ(PortInCount(port), 3);
  // Each flush must touch one direction only, so both counts are checked after either call.
  PortFlushOut(port);
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(PortInCount(port), 3) << "flushing the output keeps the input";
  port->OutCount = 4;
  PortFlushIn(port);
  EXPECT_EQ(PortInCount(port), 0);
  EXPECT_EQ(port->OutCount, 4) << "flushing the input keeps the output";
}

TEST_F(PortLayerTest, HWFlowOnSwitchesFlowControlOn) {
  Open();
  PortHWFlowOn(port, 4000, 500, 10);
  EXPECT_EQ(port->HWLines, kHWFlowRts);
  EXPECT_EQ(port->HWWatch, kModemStatCts);
  EXPECT_EQ(port->HWFlowFull, 4000);
  EXPECT_EQ(port->HWFlowResume, 500);
}

TEST_F(PortLayerTest, WaitDoneGivesBaseCodes) {
  Open();
  // The clock has to stand still, or the looks at it inside PortWaitDone could run the timer out.
  // Started at 100 for 5 ticks, it has expired at 106.
  Line().ticking = false;
  comm_test::SetRawTicks(100);
  TickTimer t;
  TimerStartTicks(t, 5);
  PortResult() = 77;
  EXPECT_FALSE(PortWaitDone(port, t));
  EXPECT_EQ(PortResult(), 77) << "a wait that goes on leaves the result alone";
  port->AbortFunc = [] { return true; };
  EXPECT_TRUE(PortWaitDone(port, t));
  EXPECT_EQ(PortResult(), kResultAborted);
  // The abort function still answers true, so both reasons to stop now hold and the order in which
  // they are asked decides the code.
  comm_test::SetRawTicks(106);
  EXPECT_TRUE(PortWaitDone(port, t));
  EXPECT_EQ(PortResult(), kResultTimeout) << "the time-out is asked first";
}

TEST_F(PortLayerTest, DrainOut) {
  Open();
  Line().queueOutput = true;
  struct Case {
    const char* what;
    uint16_t queued;
    uint16_t ticks;
    bool abort;
    uint16_t result;
  };
  // An empty queue succeeds even with no time allowed. The failures carry the reported codes, not
  // the base codes that PortWaitDone leaves in PortResult.
  const Case cases[] = {
      {"drains in time", 3, 10, false, 0},
      {"nothing queued", 0, 0, false, 0},
      {"zero ticks still waits a tick", 5, 0, false, kResultTimedOut},
      {"times out", 20, 5, false, kResultTimedOut},
      {"aborted", 5, 50, true, kResultAbortReported},
  };
  for (const Case& c : cases) {
    port->OutCount = c.queued;
    port->AbortFunc = c.abort ? +[] { return true; } : DefaultAbortFunc;
    int32_t start = comm_test::RawTicks();
    PortDrainOut(port, c.ticks);
    EXPECT_EQ(PortResult(), c.result) << c.what;
    if (c.result == 0) {
      EXPECT_EQ(port->OutCount, 0) << c.what;
    }
    if (c.result == kResultTimedOut) {
      EXPECT_GT(port->OutCount, 0) << c.what;
      // A wait ends on the first count past its limit, so 0 ticks take at least 1 and 5 take at
      // least 6.
      EXPECT_GE(comm_test::RawTicks() - start, c.ticks + 1) << c.what;
    }
  }
}

TEST_F(PortLayerTest, TableEntriesAndRelease) {
  EXPECT_EQ(PortTableFreeEntry(1, 8), 1);
  EXPECT_EQ(PortTableFreeEntry(kFirstFossilEntry, kPortTableSize), 9);
  Open();
  EXPECT_EQ(port->TableIndex, 1);
  EXPECT_EQ(PortTableRecord(1), port.get());
  // The table holds the address of the handle, while PortTableRecord gives the record behind it. A
  // handle must therefore stay where it is as long as its port is registered.
  EXPECT_EQ(PortTable()[1], &port);
  EXPECT_EQ(PortTableFreeEntry(1, 8), 2);
  {
    PortPtr second;
    PortOpenKeep(second, 1, 100, 100);
    EXPECT_EQ(second->TableIndex, 2);
  }  // freed without a close: the record leaves the table with it
  EXPECT_EQ(PortTableRecord(2), nullptr);
  EXPECT_EQ(PortTable()[2], nullptr);
  PortClose(port);
  EXPECT_FALSE(port);
  EXPECT_EQ(PortTableRecord(1), nullptr);
}

PortPtr exitPort;      // the door keeps its port in a global
PortPtr strayPort;     // a record without a close routine
bool earlierHandlerRan = false;

TEST_F(PortLayerTest, ExitProcedureClosesWhatIsStillOpenAndChainsOn) {
  // The program below does its own start-up, so the line begun by the fixture is stopped first.
  comm_test::StopFakeLine();
  earlierHandlerRan = false;
  int code = platform::RunProgram([] {
    // This has to be set before PortLayerStartup, which remembers the procedure it finds and
    // passes control on to it at exit.
    platform::Runtime().exitProc = [] { earlierHandlerRan = true; };
    // Start-up chains the layer's procedure in front of the earlier one.
    PortLayerStartup();
    ASSERT_EQ(platform::Runtime().exitProc, PortLayerExitProc);
    // Only opening and closing are supplied, which is all this program needs from a driver.
    PortRoutines().PortOpenKeep = comm_test::fake::OpenKeep;
    PortRoutines().PortClose = comm_test::fake::Close;
    PortOpenKeep(exitPort, 0, 100, 100);
    strayPort = std::make_unique<PortRec>();
    // Registered by hand in the upper range, this record did not come from an open, yet the exit
    // procedure must release it too.
    PortTableRegister(strayPort, PortTableFreeEntry(kFirstFossilEntry, kPortTableSize));
    ASSERT_TRUE(exitPort);
    ASSERT_EQ(strayPort->TableIndex, 9);
    // Halt starts the exit procedures; its argument comes back from RunProgram as the exit code.
    platform::Halt(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(exitPort);
  EXPECT_FALSE(strayPort);
  // Entries count from 1, so the loop includes kPortTableSize itself.
  for (int k = 1; k <= kPortTableSize; ++k) EXPECT_EQ(PortTable()[k], nullptr) << k;
  EXPECT_TRUE(earlierHandlerRan);
  EXPECT_EQ(platform::Runtime().exitProc, nullptr);
}

}  // namespace
