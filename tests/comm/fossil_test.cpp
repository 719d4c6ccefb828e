// The FOSSIL driver: the int 14h register values of every routine, checked
// with a recording int 14h handler, and a session against the resident
// FOSSIL on a loop-back line.
#include "comm/fossil.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/port_reads.h"
#include "comm/uart.h"
#include "platform/bios/bios.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/io_ports.h"
#include "platform/cpu/memory.h"
#include "platform/cpu/pic8259.h"
#include "platform/runtime/runtime.h"
#include "platform/serial/fossil_resident.h"
#include "platform/serial/line_loopback.h"
#include "support/bare_machine.h"

namespace comm {
namespace {

using platform::Registers;

// Runs the FOSSIL driver with Record in place of a resident one. Each int 14h call is kept in
// `calls`, so a test can check which functions were called, in which order and with which
// registers.
class FossilDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ResetRuntime();
    test_support::StartBareMachine();
    platform::fossil::Reset();
    platform::StartBios();
    PortLayerStartup();
    FossilStartup();
    UartStartup();
    FossilInstall();  // the door's choice, right before it opens the port
    // Vector 14h is set last, after the resets and StartBios, so that Record is what the driver
    // meets when a test begins.
    platform::SetIntVec(0x14, platform::InstallHandler([this](Registers& r) { Record(r); }));
  }

  void TearDown() override {
    // The port is closed before the platform below it is reset.
    if (port) PortClose(port);
    platform::fossil::Reset();
    platform::ResetHostSources();
  }

  // A driver that answers as a FOSSIL would, unless the test says otherwise.
  void Record(Registers& r) {
    // The registers are copied before any answer changes them, so `calls` holds what the driver
    // asked and not what it got back.
    calls.push_back(r);
    // An answer that returns true without touching r plays a driver that ignores the call; false
    // passes the call on to the defaults below.
    if (answer && answer(r)) return;
    switch (r.ah()) {
      case 0x00: r.ax = 0x6090; break;  // the port status
      case 0x01: r.ax = 0x6090; break;
      case 0x03: r.ax = status; break;
      // 0x1954 in AX is the signature the open looks for; without it no port is made.
      case 0x04: r.ax = 0x1954; r.bx = 0x051B; break;
      case 0x0B: r.ax = 1; break;
      // 0xFFFF says that there is no character to peek at.
      case 0x0C: r.ax = 0xFFFF; break;
      case 0x1B:
        // Copies no more than the caller's buffer length in CX, and no more than the 21 bytes
        // there are.
        for (uint16_t i = 0; i < r.cx && i < info.size(); ++i)
          *platform::MemoryAt(platform::FarPtr{r.es, uint16_t(r.di + i)}) = info[i];
        r.ax = r.cx;
        break;
      default: break;
    }
  }

  // The driver information the 1Bh answer copies out.
  void SetInfo(uint16_t inSize, uint16_t inFree, uint16_t outSize, uint16_t outFree, uint8_t rate) {
    // Starts from zeros, then stores each size as a word, low byte first: 4096 at offset 8 becomes
    // 00 10.
    info.fill(0);
    auto word = [this](int at, uint16_t v) {
      info[size_t(at)] = uint8_t(v);
      info[size_t(at) + 1] = uint8_t(v >> 8);
    };
    info[0] = 19;
    info[2] = 5;
    word(8, inSize);
    word(10, inFree);
    word(12, outSize);
    word(14, outFree);
    info[18] = rate;
  }

  // Forgets the calls of the open itself, so that a test counts only its own. A failed ASSERT
  // leaves this helper but not the test that called it.
  void Open(uint8_t com = 0) {
    PortOpenKeep(port, com, 5000, 5000);
    ASSERT_EQ(PortResult(), 0);
    ASSERT_TRUE(port);
    calls.clear();
  }

  std::vector<uint8_t> Functions() const {
    std::vector<uint8_t> f;
    for (const Registers& r : calls) f.push_back(r.ah());
    return f;
  }

  // Only the session test binds this line; elsewhere Record answers alone.
  platform::LoopbackLine line{"COM1"};
  std::vector<Registers> calls;
  std::function<bool(Registers&)> answer;
  uint16_t status = 0x6090;
  std::array<uint8_t, 21> info{};
  PortPtr port;
};

TEST_F(FossilDriverTest, OpenInitialisesAndReadsTheRate) {
  // The rate code is the top three bits: 0xA3 is 101 00011, so code 5.
  SetInfo(4096, 4096, 4096, 4096, 0xA3);  // code 5: 2400
  PortOpenKeep(port, 1, 5000, 5000);
  ASSERT_EQ(PortResult(), 0);
  ASSERT_TRUE(port);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].ax >> 8, 0x04);
  EXPECT_EQ(calls[0].bx, 0);
  EXPECT_EQ(calls[0].dx, 1);
  EXPECT_EQ(calls[1].ah(), 0x1B);
  EXPECT_EQ(calls[1].cx, 21);
  EXPECT_EQ(calls[1].es, FossilState().infoBuffer.seg);
  EXPECT_EQ(calls[1].di, FossilState().infoBuffer.ofs);
  EXPECT_EQ(port->Baud, 2400);
  EXPECT_EQ(port->TableIndex, kFirstFossilEntry);
  EXPECT_EQ(port->Options, kDefaultFossilOptions);
  // The sizes asked for (5000) are not recorded: the buffers belong to the resident driver.
  EXPECT_EQ(port->InSize, 0xFFFF);
  EXPECT_EQ(port->OutSize, 0xFFFF);
  EXPECT_FALSE(port->DriverBuffered);
  EXPECT_FALSE(port->TxBuffered);
  EXPECT_EQ(PortTableRecord(kFirstFossilEntry), port.get());

  PortPtr second;
  // The table entry follows the order of opening, not the port number: port 0 gets the second
  // FOSSIL entry because port 1 was opened first.
  PortOpenKeep(second, 0, 5000, 5000);
  EXPECT_EQ(second->TableIndex, kFirstFossilEntry + 1);
  PortClose(second);
}

TEST_F(FossilDriverTest, NoSignatureNoPort) {
  answer = [](Registers& r) { return r.ah() == 0x04; };  // AX comes back as it went
  PortOpenKeep(port, 0, 5000, 5000);
  EXPECT_EQ(PortResult(), kResultNoFossil);
  EXPECT_FALSE(port);
  PortOpen(port, 0, 2400, kParityNone, 8, 1, 5000, 5000, kDefaultFossilOptions);
  EXPECT_EQ(PortResult(), kResultNoFossil);
  EXPECT_FALSE(port);
}

// AL packs the rate code in bits 7-5, parity in 4-3, stop bits in 2 and data bits less five in
// 1-0. 9600 with even parity, 7 data bits and 2 stop bits is 111 11 1 10, or 0xFE; 38400 with odd
// parity, 8 and 1 is 001 01 0 11, or 0x2B. Rates and parities that do not fit this byte are
// refused before any call.
TEST_F(FossilDriverTest, SetLineRegisterValues) {
  struct Case {
    int32_t baud;
    uint8_t parity, dataBits, stopBits;
    int al;  // -1: no call
    uint16_t result;
  } cases[] = {
      {19200, kParityNone, 8, 1, 0x03, 0},
      {9600, kParityEven, 7, 2, 0xFE, 0},
      {38400, kParityOdd, 8, 1, 0x2B, 0},
      {300, kParityNone, 8, 1, 0x43, 0},
      {1200, kParityNone, 5, 1, 0x80, 0},
      {115200, kParityNone, 8, 1, -1, kResultFossilRate},
      {57600, kParityNone, 8, 1, -1, kResultFossilRate},
      {9600, kParityMark, 8, 1, -1, kResultFossilParity},
      {9600, kParitySpace, 8, 1, -1, kResultFossilParity},
  };
  Open(3);
  for (const Case& c : cases) {
    // Cleared for each case, so that a refused setting is seen to make no call.
    calls.clear();
    PortSetLine(port, c.baud, c.parity, c.dataBits, c.stopBits);
    EXPECT_EQ(PortResult(), c.result) << c.baud;
    if (c.al < 0) {
      EXPECT_TRUE(calls.empty()) << c.baud;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].ah(), 0x00);
    EXPECT_EQ(calls[0].al(), c.al) << c.baud;
    EXPECT_EQ(calls[0].dx, 3);
    EXPECT_EQ(port->Baud, c.baud);
    EXPECT_EQ(port->DataBits, c.dataBits);
  }
}

TEST_F(FossilDriverTest, SetLineKeepsTheRateAndNoticesARefusal) {
  Open();
  PortSetLine(port, 2400, kParityNone, 8, 1);
  calls.clear();
  // A rate of 0 keeps the one in the record while the other settings change.
  PortSetLine(port, 0, kParityEven, 7, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].al(), 0xBA);  // 2400 kept: code 5
  EXPECT_EQ(port->Baud, 2400);
  EXPECT_EQ(port->Parity, kParityEven);

  // A driver that does not answer leaves AX as it was.
  answer = [](Registers& r) { return r.ah() == 0x00; };
  // AX coming back unchanged counts as a refusal, and the record keeps the last settings that were
  // accepted.
  PortSetLine(port, 9600, kParityNone, 8, 1);
  EXPECT_EQ(PortResult(), kResultFossilLine);
  EXPECT_EQ(port->Baud, 2400);
  EXPECT_EQ(port->Parity, kParityEven);

  // An open whose line the driver refuses leaves no port behind.
  PortClose(port);
  // The answer above ignores only function 00h, so the initialisation succeeds and the open fails
  // at the line settings. The port already made must then be given back, along with its table
  // entry.
  PortOpen(port, 0, 9600, kParityNone, 8, 1, 5000, 5000, kDefaultFossilOptions);
  EXPECT_EQ(PortResult(), kResultFossilLine);
  EXPECT_FALSE(port);
  EXPECT_EQ(PortTableRecord(kFirstFossilEntry), nullptr);
}

TEST_F(FossilDriverTest, GetLineFromTheDriverIsAlways8N1) {
  struct Case {
    uint8_t rate;
    bool filled;
    int32_t baud;
  } cases[] = {{0x03, true, 19200},  {0x23, true, 38400}, {0x43, true, 300},
               {0xE3, true, 9600},   {0x83, true, 1200},  {0x00, false, 9600}};
  Open();
  // Settings other than 8N1 in the record show that the values checked below do not come from it.
  PortSetLine(port, 2400, kParityEven, 7, 2);
  for (const Case& c : cases) {
    SetInfo(4096, 4096, 4096, 4096, c.rate);
    // The last case leaves the buffer unfilled and expects 9600. That is neither 19200, which code
    // 0 would give, nor the 1200 of the case before, so the default is what is tested.
    answer = [&c](Registers& r) { return r.ah() == 0x1B && !c.filled; };
    int32_t baud = 0;
    // Starting values that differ from the expected ones prove that the call writes all three.
    uint8_t parity = 9, dataBits = 0, stopBits = 0;
    PortGetLine(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, c.baud) << int(c.rate);
    EXPECT_EQ(parity, kParityNone);
    EXPECT_EQ(dataBits, 8);
    EXPECT_EQ(stopBits, 1);
  }
}

TEST_F(FossilDriverTest, ReadsAndPeeks) {
  Open();
  uint8_t ch = 'q';
  // Bit 0x0100 of the status means a character is waiting. With it clear the driver stops after
  // the status call and leaves ch alone.
  status = 0x6090;  // nothing received
  PortGetChar(port, ch);
  EXPECT_EQ(PortResult(), kResultNothingToTake);
  EXPECT_EQ(ch, 'q');
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x03});

  status = 0x6190;
  answer = [](Registers& r) {
    if (r.ah() != 0x02) return false;
    // The status promised a character but the read brings none: this is reported as a timeout, and
    // ch becomes 255.
    r.ax = 0xFFFF;
    return true;
  };
  PortGetChar(port, ch);
  EXPECT_EQ(PortResult(), kResultTimedOut);
  EXPECT_EQ(ch, 255);

  answer = [](Registers& r) {
    if (r.ah() != 0x02 && r.ah() != 0x0C) return false;
    // The character is in AL (0x41, 'A') and the line status in AH (0x60), which a read also
    // stores in the record.
    r.ax = 0x6041;
    return true;
  };
  PortGetChar(port, ch);
  EXPECT_EQ(PortResult(), 0);
  EXPECT_EQ(ch, 'A');
  EXPECT_EQ(port->LineStat, 0x60);

  calls.clear();
  // Only the next character can be peeked at, so position 2 is refused without a call.
  PortPeekChar(port, ch, 2);
  EXPECT_EQ(PortResult(), kResultBadArgument);
  EXPECT_EQ(ch, 255);
  EXPECT_TRUE(calls.empty());
  PortPeekChar(port, ch, 1);
  EXPECT_EQ(PortResult(), 0);
  EXPECT_EQ(ch, 'A');
  // Back to the default answers, where a peek finds nothing. Unlike the refused position, this
  // leaves ch as it was.
  answer = nullptr;
  ch = 'q';
  PortPeekChar(port, ch, 1);
  EXPECT_EQ(PortResult(), kResultNothingToTake);
  EXPECT_EQ(ch, 'q');
}

TEST_F(FossilDriverTest, PutCharWaitsOrNot) {
  Open();
  // By default the driver sends with function 01h, and the status that comes back in AX is split
  // into LineStat (0x60) and ModemStat (0x90).
  PortPutChar(port, 'x');
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ah(), 0x01);
  EXPECT_EQ(calls[0].al(), 'x');
  EXPECT_EQ(port->ModemStat, 0x90);
  EXPECT_EQ(port->LineStat, 0x60);

  // Without the wait option it sends with 0Bh, which answers at once: AX 1 for a character taken,
  // 0 for a full buffer.
  PortOptionsOff(port, kOptFossilWaitPut);
  calls.clear();
  PortPutChar(port, 'y');
  EXPECT_EQ(PortResult(), 0);
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x0B});
  answer = [](Registers& r) {
    if (r.ah() != 0x0B) return false;
    r.ax = 0;
    return true;
  };
  PortPutChar(port, 'z');
  EXPECT_EQ(PortResult(), kResultTxFull);
}

TEST_F(FossilDriverTest, StatusQueries) {
  Open();
  // The high byte is the line status, the low byte the modem status. 0x0110 has the received bit
  // (0x01) but neither transmitter empty (0x20) nor carrier (0x80); 0x2188 has all three.
  struct Case {
    uint16_t status;
    bool charReady, transReady, carrier;
  } cases[] = {{0x6090, false, true, true}, {0x0110, true, false, false}, {0x2188, true, true, true}};
  for (const Case& c : cases) {
    status = c.status;
    EXPECT_EQ(PortCharReady(port), c.charReady) << std::hex << c.status;
    EXPECT_EQ(PortTransReady(port), c.transReady) << std::hex << c.status;
    EXPECT_EQ(PortCarrier(port), c.carrier) << std::hex << c.status;
    EXPECT_EQ(PortLineStatus(port), c.status >> 8);
    EXPECT_EQ(port->ModemStat, c.status & 0xFF);
  }
}

// AL is built from what is switched on at the time: 0x02 for hardware flow, 0x01 for software flow
// on transmit, 0x08 on receive. The steps build on each other, so their order matters: "software
// both" sends 0x0B because hardware flow is still on, and switching hardware off leaves 0x09.
// Hardware flow needs RTS and CTS together (2 + 8 = 10).
TEST_F(FossilDriverTest, FlowControlRegisterValues) {
  Open();
  struct Step {
    const char* what;
    std::function<void(const PortPtr&)> run;
    int al;  // -1: no call
    uint16_t result;
  } steps[] = {
      {"hardware, RTS only", [](const PortPtr& p) { PortHWFlowOn(p, 4000, 500, 2); }, -1, kResultFossilFlow},
      {"hardware, CTS only", [](const PortPtr& p) { PortHWFlowOn(p, 4000, 500, 8); }, -1, kResultFossilFlow},
      {"hardware on", [](const PortPtr& p) { PortHWFlowOn(p, 4000, 500, 10); }, 0x02, 0},
      {"software transmit", [](const PortPtr& p) { PortSWFlow(p, true, 0, 0, 2); }, 0x03, 0},
      {"software both", [](const PortPtr& p) { PortSWFlow(p, true, 0, 0, 3); }, 0x0B, 0},
      {"hardware off", [](const PortPtr& p) { PortHWFlow(p, false, 0, 0, 0); }, 0x09, 0},
      {"software receive", [](const PortPtr& p) { PortSWFlow(p, true, 0, 0, 1); }, 0x08, 0},
      {"hardware again", [](const PortPtr& p) { PortHWFlowOn(p, 4000, 500, 10); }, 0x0A, 0},
      {"software off", [](const PortPtr& p) { PortSWFlow(p, false, 0, 0, 0); }, 0x02, 0},
  };
  for (const Step& s : steps) {
    calls.clear();
    s.run(port);
    EXPECT_EQ(PortResult(), s.result) << s.what;
    // A refused step must leave no trace either: the first accepted one sends 0x02 and nothing
    // more.
    if (s.al < 0) {
      EXPECT_TRUE(calls.empty()) << s.what;
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << s.what;
    EXPECT_EQ(calls[0].ah(), 0x0F) << s.what;
    EXPECT_EQ(calls[0].al(), s.al) << s.what;
  }
  EXPECT_EQ(PortHWFlowState(port), kFlowOn);
  EXPECT_EQ(PortSWFlowState(port), kFlowOff);
}

// With the default options the free output space is all or nothing: 0xFFFF when more than 90 whole
// per cent is free, otherwise 0. 911 of 1000 is 91 and passes; 901 is 90.1, cut to 90, and does
// not. kOptFossilTrueFree gives the real figure instead. The defaults also take a single used
// character as none, which turns 999 free into 1000 when the true figure is asked for.
TEST_F(FossilDriverTest, BufferStatusFromTheDriverInformation) {
  struct Case {
    uint16_t options;
    uint16_t outSize, outFree;
    uint16_t wantOutFree, wantOutUsed;
  } cases[] = {
      {kDefaultFossilOptions, 1000, 911, 0xFFFF, 89},
      {kDefaultFossilOptions, 1000, 901, 0, 99},     // 90 per cent is not above 90
      {kDefaultFossilOptions, 4096, 3800, 0xFFFF, 296},  // 92 per cent of a big buffer
      {kDefaultFossilOptions, 1000, 999, 0xFFFF, 0},  // one character counts as none
      {kDefaultFossilOptions, 0, 0, 0, 0},
      {kDefaultFossilOptions | kOptFossilTrueFree, 1000, 999, 1000, 0},
      {kDefaultFossilOptions | kOptFossilTrueFree, 1000, 500, 500, 500},
      {kOptFossilTrueFree, 1000, 999, 999, 1},
      {0x0077, 1000, 999, 0xFFFF, 1},
  };
  Open();
  for (const Case& c : cases) {
    // Written straight into the record, so that each case has exactly these options.
    port->Options = c.options;
    SetInfo(2048, 2000, c.outSize, c.outFree, 0xE3);
    uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
    PortBufferStatus(port, inFree, outFree, inUsed, outUsed);
    EXPECT_EQ(inFree, 2000);
    // 2048 less the 2000 free.
    EXPECT_EQ(inUsed, 48);
    EXPECT_EQ(outFree, c.wantOutFree) << std::hex << c.options << std::dec << " " << c.outFree;
    EXPECT_EQ(outUsed, c.wantOutUsed) << std::hex << c.options << std::dec << " " << c.outFree;
  }
  EXPECT_EQ(PortInCount(port), 48);
}

TEST_F(FossilDriverTest, FlushModemAndClose) {
  Open(2);
  PortFlushBuffers(port, true, true);
  // Input is purged first (0Ah), then output (09h).
  EXPECT_EQ(Functions(), (std::vector<uint8_t>{0x0A, 0x09}));
  calls.clear();
  PortFlushOut(port);
  EXPECT_EQ(Functions(), std::vector<uint8_t>{0x09});

  calls.clear();
  PortSetDTR(port, false);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].ah(), 0x06);
  EXPECT_EQ(calls[0].al(), 0);
  EXPECT_EQ(calls[0].dx, 2);
  PortSetModem(port, true, false);
  // Call 0 was PortSetDTR. AL carries DTR alone; RTS has no place in the call.
  EXPECT_EQ(calls[1].al(), 1);
  EXPECT_EQ(port->ModemCtl & 3, kModemCtlDtr);

  // Closing only forgets the port: the resident driver stays initialised.
  calls.clear();
  PortClose(port);
  EXPECT_FALSE(port);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(PortTableRecord(kFirstFossilEntry), nullptr);
}

TEST_F(FossilDriverTest, WhatTheDriverCannotDo) {
  Open();
  PortSendBreak(port);
  EXPECT_EQ(PortResult(), kResultNotSupported);
  // Cleared between the calls, so that each refusal is seen to come from its own routine.
  PortResult() = 0;
  bool dtr = false, rts = false;
  PortGetModem(port, dtr, rts);
  EXPECT_EQ(PortResult(), kResultNotSupported);
  // Both lines are reported as on although the query is refused.
  EXPECT_TRUE(dtr);
  EXPECT_TRUE(rts);
  PortResult() = 0;
  PortSWFlowChars(port, 1, 2, true);
  EXPECT_EQ(PortResult(), kResultNotSupported);
  PortResult() = 0;
  PortSetResources(0, 0x3F8, 4, 0);
  EXPECT_EQ(PortResult(), kResultNotSupported);
  PortSaveRec save;
  PortSaveState(port, save);
  PortDeactivate(port, true);
  PortActivate(port, true);
  PortRestoreState(port, save);
  // Covers everything since Open: neither the refused routines nor saving, restoring and switching
  // the port reach int 14h.
  EXPECT_TRUE(calls.empty());
  PortDrainOut(port, 10);  // OutCount stays 0: returns at once
  EXPECT_EQ(PortResult(), 0);
}

// Checked on top of two different tables, the UART's and the defaults, so that a fixed value
// stored by FossilInstall would show.
TEST_F(FossilDriverTest, InstallLeavesStartTransmitAsItWas) {
  UartInstall();
  auto uartStart = PortRoutines().PortStartTransmit;
  FossilInstall();
  EXPECT_EQ(PortRoutines().PortStartTransmit, uartStart);
  EXPECT_NE(PortRoutines().PortOpen, nullptr);
  PortInstallDefaults();
  auto defaultStart = PortRoutines().PortStartTransmit;
  FossilInstall();
  EXPECT_EQ(PortRoutines().PortStartTransmit, defaultStart);
}

TEST_F(FossilDriverTest, SessionWithTheResidentFossil) {
  // From here int 14h is answered by the resident driver and no longer by Record. Only port 0 is
  // bound to a line.
  platform::fossil::Install();
  platform::fossil::Bind(0, line);
  PortOpenKeep(port, 0, 5000, 5000);
  ASSERT_EQ(PortResult(), 0);
  PortOptionsOn(port, 0xA000);
  PortHWFlowOn(port, 4000, 500, 10);
  EXPECT_EQ(PortResult(), 0);
  EXPECT_TRUE(PortCarrier(port));

  for (char c : std::string("Welcome\r\n")) {
    while (!PortTransReady(port)) platform::WaitForHost(1);
    PortPutChar(port, uint8_t(c));
  }
  // The bytes sit in the resident driver's buffer until the platform is pumped, so it gets several
  // passes before the line is looked at.
  for (int i = 0; i < 10; ++i) platform::PlatformEntry(true);
  EXPECT_EQ(line.TakeSent(), "Welcome\r\n");

  line.Inject("NAME\r");
  platform::ShortString s;
  PortGetStringTimeout(port, s, 0, CharSet("\r"), 18);
  EXPECT_EQ(PortResult(), 0);
  // The terminating CR is part of the string returned.
  EXPECT_EQ(s.str(), "NAME\r");
  uint8_t ch;
  PortGetCharTimeout(port, ch, 1);
  // The CR was the last byte injected, so nothing is left to read.
  EXPECT_EQ(PortResult(), kResultTimedOut);

  // A port without a line has no FOSSIL answering for it.
  PortPtr other;
  PortOpenKeep(other, 5, 5000, 5000);
  EXPECT_EQ(PortResult(), kResultNoFossil);
  EXPECT_FALSE(other);
}

}  // namespace
}  // namespace comm
