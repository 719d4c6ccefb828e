// The UART driver against the virtual UART on a loop-back line: detection,
// FIFO, open and close, the interrupt handler's receive and transmit paths
// with hardware and software flow control, and the port reads on top of it.
#include "comm/uart.h"

#include <gtest/gtest.h>

#include <limits>

#include <memory>
#include <string>
#include <vector>

#include "comm/port.h"
#include "comm/port_reads.h"
#include "platform/bios/bios.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/io_ports.h"
#include "platform/cpu/memory.h"
#include "platform/cpu/pic8259.h"
#include "platform/runtime/runtime.h"
#include "platform/serial/line_loopback.h"
#include "platform/serial/uart16550.h"
#include "support/bare_machine.h"

namespace comm {
namespace {

using platform::FarPtr;
using platform::LoopbackLine;
using platform::Uart16550;
using platform::UartModel;

// The base address doubles as a test constant because register offsets are added to it directly.
// COM1 pairs it with IRQ 4, which is interrupt vector 0Ch.
constexpr uint16_t kCom1 = 0x3F8;
// Larger than the 4000-character limit the flow control cases set, so RTS can fall before the ring
// is full.
constexpr uint16_t kRing = 5000;
// A recognisable address that the tests only compare. Finding it in the vector again shows that
// the driver put back what it had replaced.
const FarPtr kOldVector{0x1234, 0x5678};

void ResetMachine() {
  platform::ResetRuntime();
  test_support::StartBareMachine();
  platform::StartBios();  // the tick count for the waits, int 15h for IsPS2Machine
  // The port layer comes up before the UART driver that works under it.
  PortLayerStartup();
  UartStartup();
}

// One register write the driver made: offset from the base and value.
struct RegWrite {
  uint8_t offset;
  uint8_t value;
  friend bool operator==(const RegWrite&, const RegWrite&) = default;
};

// A virtual UART whose register writes the test can see: the I/O ports
// forward to the device and record on the way.
class UartDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { Restart(); }

  // A new machine with a fresh call on the line: the previous case may have
  // closed with DTR dropped, which hangs the line up.
  void Restart() {
    // The close still writes to the UART's registers, so it has to run while the device and its
    // port handlers exist.
    if (port) PortClose(port);
    uarts.clear();
    platform::ResetIoPorts();
    ResetMachine();
    line.SetCarrier(true);
    line.SetDtr(true);
    line.SetRts(true);
    // The first argument is CTS. It starts on, otherwise a case with hardware flow control could
    // not send.
    line.SetHandshake(true, true, false);
    // TakeSent hands over and empties what was sent, so bytes from the previous case cannot turn
    // up in the next one's expectations.
    line.TakeSent();
    uint8_t drop[64];
    // The other direction: whatever was injected but not yet read by a UART is thrown away until
    // Receive reports nothing more.
    while (line.Receive(drop, sizeof drop) > 0) {
    }
    // Last, because the PortClose above was recorded too.
    writes.clear();
  }

  // The port closes first, since that needs working registers. The host sources and port handlers
  // go next because they hold raw pointers to the devices, which are destroyed last.
  void TearDown() override {
    if (port) PortClose(port);
    platform::ResetHostSources();
    platform::ResetIoPorts();
    uarts.clear();
  }

  // Puts a virtual UART on the bus and registers its poll with the host pump. A null wire means
  // the fixture's own line. Restart drops the devices added before it, so a case that restarts
  // must add its UART again.
  Uart16550& AddUart(UartModel model, uint16_t base = kCom1, int irq = 4, LoopbackLine* wire = nullptr) {
    LoopbackLine& l = wire ? *wire : line;
    // The vector holds pointers, so a device keeps its address when the vector grows. The lambdas
    // below depend on that.
    uarts.push_back(std::make_unique<Uart16550>(model, base, irq, l));
    Uart16550* u = uarts.back().get();
    // The handlers subtract the base, so the device sees register offsets 0 to 7 wherever it is
    // placed.
    platform::RegisterIoPorts(
        base, 8, [u, base](uint16_t p) { return u->Read(uint8_t(p - base)); },
        [this, u, base](uint16_t p, uint8_t v) {
          // Writes are recorded, reads are not. The entry holds the offset without the base, so
          // two UARTs in one test share a single list.
          writes.push_back({uint8_t(p - base), v});
          u->Write(uint8_t(p - base), v);
        });
    // Without this source the device would not look at its line during a pump pass, and injected
    // text would stay there.
    platform::AddHostSource(platform::HostSource{[u] { u->Poll(); }, nullptr});
    return *u;
  }

  // Values come back in the order written. Some offsets serve two registers: offset 0 collects
  // transmitted data as well as the low divisor byte, offset 1 both IER and the high divisor byte.
  std::vector<uint8_t> WritesTo(uint8_t offset) const {
    std::vector<uint8_t> values;
    for (const RegWrite& w : writes)
      if (w.offset == offset) values.push_back(w.value);
    return values;
  }

  // Pump passes: the device reads the line, the IRQ is delivered.
  void Pump(int passes = 4) {
    for (int i = 0; i < passes; ++i) platform::PlatformEntry(true);
  }
  // Pumps until the line has nothing more for the UART and its FIFO is drained.
  void PumpAll() {
    // Runs at least four passes even on an empty line, and gives up after 20000 in case the UART
    // has stopped taking characters. The extra Pump moves what is left in the device into the
    // driver's ring.
    for (int i = 0; i < 20000 && (line.Waiting() > 0 || i < 4); ++i) platform::PlatformEntry(true);
    Pump();
  }

  void OpenKeep(uint16_t size = kRing) {
    PortOpenKeep(port, 0, size, size);
    ASSERT_EQ(PortResult(), 0);
    ASSERT_TRUE(port);
  }

  // Empties the driver's ring without pumping, so the caller pumps first. Testing PortCharReady
  // avoids the 255 that PortGetChar returns on an empty ring.
  std::string TakeAll() {
    std::string got;
    uint8_t ch;
    while (PortCharReady(port)) {
      PortGetChar(port, ch);
      got += char(ch);
    }
    return got;
  }

  // Declared before the devices, so it is destroyed after them; they are built on a reference to
  // it.
  LoopbackLine line{"COM1"};
  std::vector<std::unique_ptr<Uart16550>> uarts;
  std::vector<RegWrite> writes;
  // Null when nothing is open. A refused open and a close both leave it null, which is why the
  // fixture tests it before closing.
  PortPtr port;
};

// ---------------------------------------------------------------------------
// Detection and FIFO

TEST_F(UartDriverTest, DetectTellsTheFourTypes) {
  struct Case {
    UartModel model;
    uint8_t type;
    const char* name;
  } cases[] = {
      {UartModel::k8250B, kUart8250B, "8250B"},
      {UartModel::k16450, kUart16450, "8250A/16450"},
      {UartModel::k16550, kUart16550, "16550"},
      {UartModel::k16550A, kUart16550A, "16550A"},
  };
  uint16_t base = 0x3F8;
  for (const Case& c : cases) {
    AddUart(c.model, base);
    // Both values of the flag must give the same type for each model.
    uint8_t type = UartDetect(base, true);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(UartTypeName(type), c.name);
    EXPECT_EQ(UartDetect(base, false), c.type) << c.name;
    // The probe leaves the FIFO as it found it: off.
    EXPECT_FALSE(UartFifoEnabled(base)) << c.name;
    // Moves on by 16 so that the eight-port ranges do not overlap: 3F8h, 408h, 418h, 428h.
    base = uint16_t(base + 0x10);
  }
  EXPECT_EQ(UartDetect(0x4000, true), kNoUart);  // nobody answers: a floating bus
  EXPECT_EQ(UartTypeName(kNoUart), "No UART");
}

// The FIFO is on at level 8 (81h) before the probe, and the probe's one write is C1h: enable bit
// 01h plus trigger bits C0h for 14. A caller that wants another level must set it again after
// detecting.
TEST_F(UartDriverTest, DetectLeavesAnEnabledFifoOnAtTriggerFourteen) {
  AddUart(UartModel::k16550A);
  UartSetFifo(kCom1, true, 8);
  writes.clear();
  EXPECT_EQ(UartDetect(kCom1, false), kUart16550A);
  EXPECT_EQ(WritesTo(uart::kFcr), std::vector<uint8_t>{0xC1});
  EXPECT_TRUE(UartFifoEnabled(kCom1));
}

// The top two bits of the second write hold the trigger, rounded down to a level the chip has: 3
// gives 01h, 4 gives 41h, 13 gives 81h as for 8, and 20 gives C1h as for 14. Turning the FIFO off
// also writes 01h first, then 00h.
TEST_F(UartDriverTest, SetFifoWritesEnableThenTheTrigger) {
  struct Case {
    bool enable;
    uint8_t level;
    std::vector<uint8_t> fcr;
  } cases[] = {
      {true, 8, {0x01, 0x81}}, {true, 3, {0x01, 0x01}},  {true, 0, {0x01, 0x01}},
      {true, 4, {0x01, 0x41}}, {true, 13, {0x01, 0x81}}, {true, 14, {0x01, 0xC1}},
      {true, 20, {0x01, 0xC1}}, {false, 8, {0x01, 0x00}},
  };
  // One device serves all cases, so each starts from the FIFO state the one before left. The final
  // case therefore switches off a FIFO that is really on.
  AddUart(UartModel::k16550A);
  for (const Case& c : cases) {
    writes.clear();
    UartSetFifo(kCom1, c.enable, c.level);
    EXPECT_EQ(WritesTo(uart::kFcr), c.fcr) << "enable " << c.enable << " level " << int(c.level);
    EXPECT_EQ(UartFifoEnabled(kCom1), c.enable);
  }
}

// The decision needs two bytes: the model at F000:FFFE and the submodel from the BIOS
// configuration table. FCh alone does not settle it, as submodel 01h is an AT and 04h a PS/2.
TEST_F(UartDriverTest, IsPS2MachineReadsModelAndSubmodel) {
  struct Case {
    uint8_t model, submodel;
    bool ps2;
  } cases[] = {
      {0xFC, 0x01, false},  // an AT
      {0xFC, 0x04, true},   // a PS/2 model 50
      {0xFA, 0x00, true},   // a PS/2 model 30
      {0xF8, 0x80, false},  // submodel bit 7
      {0xFE, 0x00, false},  // an XT
  };
  for (const Case& c : cases) {
    *platform::MemoryAt(FarPtr{0xF000, 0xFFFE}) = c.model;
    platform::Registers r;
    // Function C0h of int 15h returns the table's address in ES:BX. The submodel is the byte at
    // offset 3, which the test overwrites in place.
    r.ax = 0xC000;
    platform::Intr(0x15, r);
    *platform::MemoryAt(FarPtr{r.es, uint16_t(r.bx + 3)}) = c.submodel;
    EXPECT_EQ(IsPS2Machine(), c.ps2) << std::hex << int(c.model) << " " << int(c.submodel);
  }
}

// ---------------------------------------------------------------------------
// Open and close

TEST_F(UartDriverTest, OpenRefusesBadSizesAndMissingUarts) {
  // The port number counts from zero, so 0 is COM1 and 8 is one past COM8. Ring sizes from 10 to
  // 65521 are accepted; 9 and 65522 lie just outside.
  AddUart(UartModel::k16550A);
  struct Case {
    uint8_t com;
    uint16_t in, out;
    uint16_t result;
  } cases[] = {
      {0, 9, 100, kResultBufferSize},   {0, 100, 65522, kResultBufferSize},
      {1, 100, 100, kResultNoUart},     // COM2: nobody at 2F8h
      {8, 100, 100, kResultNoUart},     // past COM8
  };
  for (const Case& c : cases) {
    PortOpenKeep(port, c.com, c.in, c.out);
    EXPECT_EQ(PortResult(), c.result) << int(c.com) << " " << c.in << " " << c.out;
    EXPECT_FALSE(port);
  }
  // Both limits in one open: the smallest receive ring and the largest transmit ring.
  PortOpenKeep(port, 0, 10, 65521);
  EXPECT_EQ(PortResult(), 0);
  EXPECT_TRUE(port);
}

TEST_F(UartDriverTest, OpenFindsNoUartWhereIerDoesNotHoldZero) {
  // A device that passes the reserved-bit tests but whose IER never clears.
  platform::RegisterIoPorts(
      kCom1, 8, [](uint16_t p) -> uint8_t { return p == kCom1 + uart::kIer ? 0x01 : 0x00; },
      [](uint16_t, uint8_t) {});
  PortOpenKeep(port, 0, 100, 100);
  EXPECT_EQ(PortResult(), kResultNoUart);
  EXPECT_FALSE(port);
  // The refusal has to come before the interrupt is hooked, so the vector of IRQ 4 (8 + 4 = 0Ch)
  // is still null.
  EXPECT_EQ(platform::GetIntVec(0x0C), FarPtr{});
}

// The rate is 115200 divided by the divisor, so 96 gives 1200, and a divisor of 0 reads as 115200.
// In LCR, 1Ah is binary 011 0 10: even parity, one stop bit, 7 data bits. 2Bh has parity bits 101
// for mark, and 38h has 111 for space with 5 data bits.
TEST_F(UartDriverTest, OpenKeepKeepsLineSettingsAndModemLines) {
  struct Case {
    uint16_t divisor;
    uint8_t lcr;
    int32_t baud;
    uint8_t parity, dataBits, stopBits;
  } cases[] = {
      {12, 0x03, 9600, kParityNone, 8, 1},   {0, 0x03, 115200, kParityNone, 8, 1},
      {1, 0x1A, 115200, kParityEven, 7, 1},  {96, 0x0F, 1200, kParityOdd, 8, 2},
      {3, 0x2B, 38400, kParityMark, 8, 1},   {6, 0x38, 19200, kParitySpace, 5, 1},
  };
  for (const Case& c : cases) {
    Restart();
    AddUart(UartModel::k16550A);
    // Bit 7 of LCR switches offsets 0 and 1 to the divisor latch. The final LCR write closes it
    // again and sets the line format.
    platform::PortOut(kCom1 + uart::kLcr, 0x80);
    platform::PortOut(kCom1 + uart::kDivisorLow, uint8_t(c.divisor));
    platform::PortOut(kCom1 + uart::kDivisorHigh, uint8_t(c.divisor >> 8));
    platform::PortOut(kCom1 + uart::kLcr, c.lcr);
    // Forgets the test's own setup, so the checks below see the driver's writes alone.
    writes.clear();
    OpenKeep();
    EXPECT_EQ(port->Baud, c.baud) << c.divisor;
    EXPECT_EQ(port->Parity, c.parity) << int(c.lcr);
    EXPECT_EQ(port->DataBits, c.dataBits);
    EXPECT_EQ(port->StopBits, c.stopBits);
    // Nothing of the line was changed: LCR only went through the divisor
    // latch and back, and neither divisor byte was written.
    EXPECT_EQ(platform::PortIn(kCom1 + uart::kLcr), c.lcr);
    // Only the low byte can be checked by its offset. The high byte shares offset 1 with IER,
    // which the open does write.
    EXPECT_TRUE(WritesTo(uart::kDivisorLow).empty());
    EXPECT_TRUE(line.Dtr());
    EXPECT_TRUE(line.Rts());
    EXPECT_EQ(port->ModemCtl & (kModemCtlDtr | kModemCtlRts), kModemCtlDtr | kModemCtlRts);
  }
}

// Table index and ISR slot count from one, the arrays behind them from zero: slot 1 belongs to
// entryPoint[0].
TEST_F(UartDriverTest, OpenHooksTheVectorAndUnmasksTheIrq) {
  AddUart(UartModel::k16550A);
  platform::SetIntVec(0x0C, kOldVector);
  OpenKeep();
  EXPECT_EQ(port->TableIndex, 1);
  EXPECT_EQ(port->IsrSlot, 1);
  EXPECT_EQ(port->Irq, 4);
  EXPECT_EQ(port->Options, kDefaultUartOptions);
  EXPECT_EQ(port->Saved.Vector, kOldVector);
  EXPECT_EQ(platform::GetIntVec(0x0C), UartState().entryPoint[0]);
  // A clear bit in the mask register lets the interrupt through; 10h is bit 4 for IRQ 4.
  EXPECT_EQ(platform::pic::MaskRegister(false) & 0x10, 0);
  // 0Dh enables receive, line-status and modem-status interrupts. Bit 1, the transmit interrupt,
  // stays off while there is nothing to send.
  EXPECT_EQ(platform::PortIn(kCom1 + uart::kIer), 0x0D);
  // On a PC the UART's interrupt reaches the controller only while OUT2 is set.
  EXPECT_NE(platform::PortIn(kCom1 + uart::kMcr) & uart::kMcrOut2, 0);
  EXPECT_EQ(PortTableRecord(1), port.get());
}

// The two options decide only what happens to the modem lines. Vector, interrupt mask and IER must
// end up the same in all four combinations.
TEST_F(UartDriverTest, CloseRestoresVectorAndDropsDtrOnlyWithOption0020) {
  struct Case {
    uint16_t optionsOff;
    bool dtrAfter;
  } cases[] = {
      {0, false},                  // the defaults: restore, then MCR 0
      {kOptDropOnClose, true},     // the door's way: DTR stays up
      {kOptRestoreOnClose, false}, // no restore, but MCR 0
      {kOptRestoreOnClose | kOptDropOnClose, true},
  };
  for (const Case& c : cases) {
    // A case that dropped DTR has hung the line up, so the next one needs a fresh call.
    Restart();
    AddUart(UartModel::k16550A);
    platform::SetIntVec(0x0C, kOldVector);
    uint8_t maskBefore = platform::pic::MaskRegister(false);
    OpenKeep();
    // The open sets the default options, so the case can take its bits away only afterwards.
    PortOptionsOff(port, c.optionsOff);
    PortClose(port);
    EXPECT_FALSE(port);
    EXPECT_EQ(PortTableRecord(1), nullptr);
    EXPECT_EQ(platform::GetIntVec(0x0C), kOldVector) << c.optionsOff;
    EXPECT_EQ(platform::pic::MaskRegister(false), maskBefore) << c.optionsOff;
    EXPECT_EQ(line.Dtr(), c.dtrAfter) << c.optionsOff;
    EXPECT_EQ(platform::PortIn(kCom1 + uart::kIer), 0) << c.optionsOff;
  }
}

TEST_F(UartDriverTest, CloseWithRestoreGivesBackTheMcrFoundAtOpen) {
  AddUart(UartModel::k16550A);
  platform::PortOut(kCom1 + uart::kMcr, uart::kMcrDtr);  // DTR up, RTS down, no OUT2
  OpenKeep();
  // Moves RTS away from the state found at open; otherwise the check below would pass without any
  // restore.
  PortSetModem(port, true, true);
  // With this option left on, the close would finish by writing 0 to MCR and hide the restored
  // value.
  PortOptionsOff(port, kOptDropOnClose);
  PortClose(port);
  // The comparison covers the whole register, so OUT2, which the open had raised, must be off
  // again too.
  EXPECT_EQ(platform::PortIn(kCom1 + uart::kMcr), uart::kMcrDtr);
  EXPECT_TRUE(line.Dtr());
  EXPECT_FALSE(line.Rts());
}

TEST_F(UartDriverTest, DoorStartUpLeavesFifoAtFourteenAndCloseSetsEight) {
  AddUart(UartModel::k16550A);
  UartDetect(kCom1, false);
  // Detection leaves a disabled FIFO disabled, so this sets level 8. The open that follows moves
  // it to 14.
  if (!UartFifoEnabled(kCom1)) UartSetFifo(kCom1, true, 8);
  writes.clear();
  OpenKeep();
  std::vector<uint8_t> fcr = WritesTo(uart::kFcr);
  ASSERT_FALSE(fcr.empty());
  EXPECT_EQ(fcr.back(), 0xC1);
  EXPECT_TRUE(UartFifoEnabled(kCom1));
  writes.clear();
  PortClose(port);
  fcr = WritesTo(uart::kFcr);
  ASSERT_FALSE(fcr.empty());
  // 81h is the enable bit with trigger level 8, so the close leaves the FIFO on at a lower level
  // than the open did.
  EXPECT_EQ(fcr.back(), 0x81);
}

// LCR 1Eh is made up of 02h for 7 data bits, 04h for 2 stop bits and 18h for even parity. Option
// 0040 is missing from 0037, and RTS ends up low.
TEST_F(UartDriverTest, OpenSetsLineAndModemLinesAsAsked) {
  AddUart(UartModel::k16450);
  PortOpen(port, 0, 2400, kParityEven, 7, 2, 100, 100, 0x0037);  // without 0040
  ASSERT_EQ(PortResult(), 0);
  EXPECT_EQ(platform::PortIn(kCom1 + uart::kLcr), 0x1E);
  EXPECT_EQ(line.Settings().bitsPerSecond, 2400u);
  EXPECT_FALSE(line.Rts());
  EXPECT_EQ(port->Options, 0x0037);
  PortClose(port);

  // 200000 is above the 115200 the divisor can reach. The refused open must leave neither a table
  // entry nor an interrupt slot in use.
  PortOpen(port, 0, 200000, kParityNone, 8, 1, 100, 100, kDefaultUartOptions);
  EXPECT_EQ(PortResult(), kResultRateRange);
  EXPECT_FALSE(port);
  EXPECT_EQ(PortTableRecord(1), nullptr);
  EXPECT_FALSE(UartState().slotUsed[0]);
}

TEST_F(UartDriverTest, GetLineFromHardwareReadsTheDivisor) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  struct Case {
    uint16_t divisor;
    int32_t baud;
  } cases[] = {{12, 9600}, {0, 115200}, {1, 115200}, {384, 300}, {2, 57600}};
  // The divisor is changed behind the driver's back, so its own record of the rate is stale. 384
  // is 180h, which gives 300 only if the high byte is read as well.
  for (const Case& c : cases) {
    platform::PortOut(kCom1 + uart::kLcr, 0x83);
    platform::PortOut(kCom1 + uart::kDivisorLow, uint8_t(c.divisor));
    platform::PortOut(kCom1 + uart::kDivisorHigh, uint8_t(c.divisor >> 8));
    platform::PortOut(kCom1 + uart::kLcr, 0x03);
    int32_t baud = 0;
    uint8_t parity, dataBits, stopBits;
    // The last argument asks for the values in the chip instead of those the driver remembers.
    PortGetLine(port, baud, parity, dataBits, stopBits, true);
    EXPECT_EQ(baud, c.baud) << c.divisor;
  }
}

// Arguments are port, base, IRQ and vector, where zero means not given. IRQ and vector are derived
// from each other: IRQ 10 gives 70h + 2 = 72h, and vector 0Dh gives IRQ 5.
TEST_F(UartDriverTest, SetResourcesAndCom34Mode) {
  PortSetResources(0, 0, 10, 0);
  EXPECT_EQ(UartState().irq[0], 10);
  EXPECT_EQ(UartState().vector[0], 0x72);
  PortSetResources(1, 0x2F0, 0, 0x0D);
  EXPECT_EQ(UartState().base[1], 0x2F0);
  EXPECT_EQ(UartState().irq[1], 5);
  EXPECT_EQ(UartState().Com34Mode, 2);
  // Setting COM1 and COM2 left the mode at 2. Giving COM4 its own address changes it to 3.
  PortSetResources(3, 0x2E0, 0, 0);
  EXPECT_EQ(UartState().Com34Mode, 3);

  // Com34Mode 2 on a PS/2: COM3 at 3220h on IRQ 3.
  Restart();
  *platform::MemoryAt(FarPtr{0xF000, 0xFFFE}) = 0xFA;
  AddUart(UartModel::k16550A, 0x3220, 3);
  PortOpenKeep(port, 2, 100, 100);
  ASSERT_EQ(PortResult(), 0);
  EXPECT_EQ(port->BaseAddr, 0x3220);
  EXPECT_EQ(port->Irq, 3);
  EXPECT_EQ(port->Vector, 0x0B);
  PortClose(port);

  // On the AT, COM3 is at 3E8h on IRQ 4.
  *platform::MemoryAt(FarPtr{0xF000, 0xFFFE}) = 0xFC;
  // The device is still at 3220h, so the open finds nothing at 3E8h. The table entries show that
  // the addresses were worked out anew from the changed model byte.
  PortOpenKeep(port, 2, 100, 100);
  EXPECT_EQ(PortResult(), kResultNoUart);
  EXPECT_EQ(UartState().base[2], 0x3E8);
  EXPECT_EQ(UartState().irq[2], 4);
}

// ---------------------------------------------------------------------------
// The interrupt handler

TEST_F(UartDriverTest, ReceivesAndSendsThroughTheInterrupt) {
  for (UartModel model : {UartModel::k8250B, UartModel::k16450, UartModel::k16550A}) {
    Restart();
    AddUart(model);
    OpenKeep();
    // The earlier models run without a FIFO, so the same text also tests one character per
    // interrupt.
    if (model == UartModel::k16550A) UartSetFifo(kCom1, true, 14);
    line.Inject("Hello, world");
    PumpAll();
    EXPECT_EQ(TakeAll(), "Hello, world") << int(model);
    for (char c : std::string("ATZ\r")) PortPutChar(port, uint8_t(c));
    // PortPutChar does not wait for the line; the handler carries the text out during these
    // passes.
    Pump();
    EXPECT_EQ(line.TakeSent(), "ATZ\r") << int(model);
    EXPECT_EQ(port->OutCount, 0);
    // Once the ring is empty the handler turns its transmit interrupt off and marks the
    // transmitter idle.
    EXPECT_FALSE(port->TxIntOn);
    EXPECT_TRUE(port->TxIdle);
  }
}

// Writing 0 and then the mask again lowers and raises the request line, so a cause still pending
// gives the edge-triggered controller a new edge. On the 8250B the driver leaves IER alone.
TEST_F(UartDriverTest, HandlerRearmsIerExceptOnThe8250B) {
  for (UartModel model : {UartModel::k8250B, UartModel::k16450}) {
    Restart();
    AddUart(model);
    OpenKeep();
    EXPECT_EQ(port->Is8250B, model == UartModel::k8250B);
    writes.clear();
    line.Inject("x");
    Pump();
    std::vector<uint8_t> ier = WritesTo(uart::kIer);
    if (model == UartModel::k8250B) EXPECT_TRUE(ier.empty());
    else EXPECT_EQ(ier, (std::vector<uint8_t>{0x00, 0x0D}));
  }
}

TEST_F(UartDriverTest, IrqOnTheSecondControllerGetsBothEndOfInterrupts) {
  PortSetResources(0, 0, 10, 0);
  AddUart(UartModel::k16450, kCom1, 10);
  OpenKeep();
  EXPECT_TRUE(port->Options & kOptInternal);
  EXPECT_EQ(platform::pic::MaskRegister(true) & 0x04, 0);
  EXPECT_EQ(platform::pic::MaskRegister(false) & 0x04, 0);
  EXPECT_EQ(platform::GetIntVec(0x72), UartState().entryPoint[0]);
  // A second interrupt only comes when the first was acknowledged at both chips.
  line.Inject("ab");
  PumpAll();
  line.Inject("cd");
  PumpAll();
  EXPECT_EQ(TakeAll(), "abcd");
  PortClose(port);
  EXPECT_NE(platform::pic::MaskRegister(true) & 0x04, 0);
}

TEST_F(UartDriverTest, HardwareFlowDropsRtsAt4000AndRaisesItBelow500) {
  // A 16450 takes one character per pass, so the count at the drop is exact.
  AddUart(UartModel::k16450);
  OpenKeep();
  // The arguments are the level that stops the far end, the level that lets it go on, and the
  // options: 2 works RTS, 8 obeys CTS, and 10 does both.
  PortHWFlowOn(port, 4000, 500, 10);
  ASSERT_EQ(PortResult(), 0);
  line.Inject(std::string(4500, 'r'));
  // One pass at a time, so the loop stops close to the drop. The eight passes after it show that
  // nothing more comes in while RTS is low.
  for (int i = 0; i < 6000 && line.Rts(); ++i) Pump(1);
  Pump(8);
  // RTS fell on the character that came while 4000 waited; the rest stays
  // with the far end.
  EXPECT_FALSE(line.Rts());
  EXPECT_TRUE(port->RxBlocked);
  EXPECT_EQ(PortHWFlowState(port), kFlowRemoteAsked);
  EXPECT_EQ(port->InCount, 4001);
  EXPECT_EQ(line.Waiting(), 4500u - 4001u);

  uint8_t ch;
  while (port->InCount > 500) PortGetChar(port, ch);
  // At exactly 500 RTS is still down. The next character taken brings the count to 499 and raises
  // it.
  EXPECT_FALSE(line.Rts());
  PortGetChar(port, ch);
  EXPECT_EQ(port->InCount, 499);
  EXPECT_TRUE(line.Rts());
  EXPECT_FALSE(port->RxBlocked);
  // 499 characters are in the ring and 499 on the line, 998 together, so the limit of 4000 is not
  // reached again.
  PumpAll();
  EXPECT_EQ(line.Waiting(), 0u);
}

// PortCarrier goes by the stored ModemStat, not by the chip. It follows a change on the line only
// after the handler has run.
TEST_F(UartDriverTest, CarrierTestReadsTheModemStatusTheHandlerKeeps) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  EXPECT_TRUE(PortRoutines().PortModemStatus == PortStoredModemStatus);
  EXPECT_TRUE(PortCarrier(port));
  line.SetCarrier(false);
  EXPECT_TRUE(PortCarrier(port)) << "the handler has not seen the change yet";
  Pump();
  EXPECT_FALSE(PortCarrier(port));
  EXPECT_EQ(port->ModemStat & kModemStatDeltaDcd, kModemStatDeltaDcd) << "the carrier test clears nothing";
  // Carrier is still off on the line itself, so a true result here can only come from the stored
  // byte.
  port->ModemStat = kModemStatDcd;  // as a modem-status interrupt would leave it
  EXPECT_TRUE(PortCarrier(port));
}

// Characters wait in the driver's ring while CTS is off. When CTS returns, its modem-status
// interrupt starts the sending again without another PortPutChar.
TEST_F(UartDriverTest, SendingHeldWhileCtsIsOff) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  PortHWFlowOn(port, 4000, 500, 10);
  line.SetHandshake(false, true, false);
  Pump();
  EXPECT_EQ(port->ModemStat & kModemStatCts, 0);
  for (char c : std::string("held")) PortPutChar(port, uint8_t(c));
  Pump();
  EXPECT_EQ(line.TakeSent(), "");
  EXPECT_EQ(port->OutCount, 4);
  EXPECT_EQ(PortHWFlowState(port), kFlowHeldByRemote);
  line.SetHandshake(true, true, false);
  Pump();
  EXPECT_EQ(line.TakeSent(), "held");
  EXPECT_EQ(port->OutCount, 0);
  EXPECT_EQ(PortHWFlowState(port), kFlowOn);
}

TEST_F(UartDriverTest, ALongTextLeavesWholeAndInOrderWhateverHoldsIt) {
  // The chip on the bus as the door runs it, its registers on their own port
  // handlers; the text is longer than the ring and the chip's host queue,
  // and the far end keeps stopping it: it takes nothing for a while (THR
  // stays full), or drops CTS (the driver holds its ring).
  Uart16550 chip(UartModel::k16550A, kCom1, 4, line);
  // This device puts itself on the bus, so AddUart is not used and its writes are not recorded.
  chip.Attach();
  OpenKeep();
  UartSetFifo(kCom1, true, 14);
  PortHWFlowOn(port, 4000, 500, 10);
  std::string text;
  // The first term repeats after 256 bytes; the second shifts the pattern by one every 251. A lost
  // or doubled block of 256 therefore still changes the text.
  for (int i = 0; i < 30000; ++i) text += char((i * 7 + i / 251) & 0xFF);
  std::string sent;
  size_t next = 0;
  for (int step = 0; step < 2000 && next < text.size(); ++step) {
    // Steps 3, 10, 17 and so on leave no room at the host. CTS goes off on steps 5, 16, 27, so the
    // two kinds of stop fall at different points of the text.
    line.SetHostRoom(step % 7 == 3 ? 0 : 1500);
    line.SetHandshake(step % 11 != 5, true, false);
    while (next < text.size() && PortTransReady(port)) PortPutChar(port, uint8_t(text[next++]));
    platform::WaitForHost(0);
    sent += line.TakeSent();
  }
  line.SetHostRoom(std::numeric_limits<size_t>::max());
  line.SetHandshake(true, true, false);
  // An empty ring only means the chip has taken everything. The four waits after it let the chip's
  // own queue leave too.
  for (int i = 0; i < 50 && port->OutCount > 0; ++i) platform::WaitForHost(0);
  for (int i = 0; i < 4; ++i) platform::WaitForHost(0);
  sent += line.TakeSent();
  EXPECT_EQ(next, text.size());
  EXPECT_EQ(sent.size(), text.size());
  EXPECT_TRUE(sent == text) << "bytes lost, changed or reordered";
  // The chip is a local object, so the port has to close here; by TearDown its registers would be
  // gone.
  PortClose(port);
}

// With the ring full, the newest character is lost and the older ones stay. Of 5001 characters,
// the last one read is data[4999], an 'h'; data[5000], an 'i', is missing.
TEST_F(UartDriverTest, FullRingDropsAndReportsTheLostCharacter) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  UartSetFifo(kCom1, true, 14);
  std::string data;
  for (int i = 0; i < 5001; ++i) data += char('a' + i % 26);
  line.Inject(data);
  PumpAll();
  EXPECT_EQ(port->InCount, 5000);
  EXPECT_EQ(port->Overflows, 1);
  uint8_t ch;
  // The read still delivers its character. The result reports the loss once, and reporting it
  // clears the counter.
  PortGetChar(port, ch);
  EXPECT_EQ(ch, 'a');
  EXPECT_EQ(PortResult(), kResultTxFull);  // 12921: characters were lost
  EXPECT_EQ(port->Overflows, 0);
  PortGetChar(port, ch);
  EXPECT_EQ(PortResult(), 0);
  EXPECT_EQ(ch, 'b');
  while (PortCharReady(port)) PortGetChar(port, ch);
  EXPECT_EQ(ch, data[4999]);
  PortGetChar(port, ch);
  // 255 is also a valid data byte, so the result code has to tell an empty ring from received
  // data.
  EXPECT_EQ(ch, 255);
  EXPECT_EQ(PortResult(), kResultBufferEmpty);
}

// One read reports one error: overrun comes before parity, parity before framing, and a lost
// character last. A break alone is not reported.
TEST_F(UartDriverTest, LineErrorsAreReportedOnceWithTheCharacter) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  struct Case {
    uint8_t lineStat;
    uint16_t overflows;
    uint16_t result;
  } cases[] = {
      {kLineStatOverrun | kLineStatParity, 0, 12901},
      {kLineStatParity | kLineStatFraming, 3, 12902},
      {kLineStatFraming, 0, 12903},
      {kLineStatThrEmpty, 2, 12921},
      {kLineStatBreak, 0, 0},
  };
  for (const Case& c : cases) {
    line.Inject("ab");
    PumpAll();
    // What the handler's line-status branch leaves behind.
    port->LineStat = uint8_t(port->LineStat | c.lineStat);
    port->Overflows = c.overflows;
    uint8_t ch;
    PortGetChar(port, ch);
    EXPECT_EQ(ch, 'a');
    EXPECT_EQ(PortResult(), c.result) << std::hex << int(c.lineStat);
    EXPECT_EQ(port->LineStat & (kLineStatOverrun | kLineStatParity | kLineStatFraming), 0);
    // In the second case the first read gives 12902 for parity and leaves the three overflows
    // standing; this read then gives 12921.
    PortGetChar(port, ch);
    EXPECT_EQ(ch, 'b');
    // An overflow waits behind a line error and is reported next.
    EXPECT_EQ(PortResult(), c.overflows && c.result != 12921 ? 12921 : 0) << std::hex << int(c.lineStat);
    port->Overflows = 0;
  }
}

// 08h is OUT2, with 01h added for DTR and 02h for RTS. Losing OUT2 here would cut the driver off
// from its interrupts.
TEST_F(UartDriverTest, ModemControlKeepsOut2) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  struct Case {
    bool dtr, rts;
    uint8_t mcr;
  } cases[] = {{false, true, 0x0A}, {true, false, 0x09}, {false, false, 0x08}, {true, true, 0x0B}};
  for (const Case& c : cases) {
    PortSetModem(port, c.dtr, c.rts);
    EXPECT_EQ(platform::PortIn(kCom1 + uart::kMcr), c.mcr);
    // Start from the opposite values, so the check fails if PortGetModem leaves either one unset.
    bool dtr = !c.dtr, rts = !c.rts;
    PortGetModem(port, dtr, rts);
    EXPECT_EQ(dtr, c.dtr);
    EXPECT_EQ(rts, c.rts);
    EXPECT_EQ(line.Rts(), c.rts);
    if (!c.dtr) line.SetCarrier(true);  // DTR low hung the loop-back line up
  }
  // RTS is still up from the last case, and changing DTR alone must not touch it.
  PortSetDTR(port, false);
  EXPECT_TRUE(line.Rts());
}

TEST_F(UartDriverTest, XonXoffOnTheReceiveSide) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  EXPECT_EQ(PortSWFlowState(port), kFlowOff);
  PortSWFlow(port, true, 100, 50, kSWFlowReceive);
  ASSERT_EQ(PortResult(), 0);
  line.Inject(std::string(100, 'x'));
  PumpAll();
  EXPECT_EQ(line.TakeSent(), "");
  // 100 waiting characters are still allowed. The one that arrives on top of them triggers the
  // XOFF, 13h.
  line.Inject("y");
  PumpAll();
  EXPECT_EQ(line.TakeSent(), "\x13");
  EXPECT_EQ(PortSWFlowState(port), kFlowRemoteAsked);
  EXPECT_EQ(port->InCount, 101);
  uint8_t ch;
  while (port->InCount > 50) PortGetChar(port, ch);
  EXPECT_EQ(line.TakeSent(), "");
  // Taking this one leaves 49, below the resume level of 50, so the XON, 11h, goes out.
  PortGetChar(port, ch);
  Pump();
  EXPECT_EQ(line.TakeSent(), "\x11");
  EXPECT_EQ(PortSWFlowState(port), kFlowOn);
}

TEST_F(UartDriverTest, XonXoffOnTheTransmitSide) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  // The thresholds belong to the receive side, so zeros are accepted when only the transmit side
  // is on.
  PortSWFlow(port, true, 0, 0, kSWFlowTransmit);
  ASSERT_EQ(PortResult(), 0);
  line.Inject("\x13");
  PumpAll();
  EXPECT_EQ(port->InCount, 0);  // flow characters are not data
  for (char c : std::string("wait")) PortPutChar(port, uint8_t(c));
  Pump();
  EXPECT_EQ(line.TakeSent(), "");
  EXPECT_EQ(PortSWFlowState(port), kFlowHeldByRemote);
  line.Inject("\x11");
  PumpAll();
  EXPECT_EQ(line.TakeSent(), "wait");
  EXPECT_EQ(port->InCount, 0);
  // The sysop's resume works without an XON from the far end.
  line.Inject("\x13");
  PumpAll();
  PortPutChar(port, 'z');
  Pump();
  EXPECT_EQ(line.TakeSent(), "");
  // 17 is XON and 19 is XOFF. The final true lifts a hold that is in force.
  PortSWFlowChars(port, 17, 19, true);
  Pump();
  EXPECT_EQ(line.TakeSent(), "z");
}

// With a ring of 1000 the upper level may equal the ring size but not exceed it, and the resume
// level may equal but not exceed the upper one. A resume level of 9 is refused and 10 accepted.
// Hardware option 8 alone has no receive side, so its levels are not checked.
TEST_F(UartDriverTest, FlowControlArgumentsAreChecked) {
  AddUart(UartModel::k16550A);
  OpenKeep(1000);
  struct Case {
    bool hardware;
    uint16_t full, resume;
    uint8_t options;
    uint16_t result;
  } cases[] = {
      {true, 400, 100, 0, kResultBadArgument},     {true, 1001, 100, 2, kResultFlowThresholds},
      {true, 400, 401, 2, kResultFlowThresholds},  {true, 400, 9, 1, kResultFlowThresholds},
      {true, 0, 0, 8, 0},                          {true, 1000, 10, 2, 0},
      {false, 9, 5, 1, kResultFlowThresholds},     {false, 0, 0, 2, 0},
      {false, 1000, 1000, 1, 0},
  };
  for (const Case& c : cases) {
    if (c.hardware) PortHWFlow(port, true, c.full, c.resume, c.options);
    else PortSWFlow(port, true, c.full, c.resume, c.options);
    EXPECT_EQ(PortResult(), c.result) << c.hardware << " " << c.full << " " << c.resume << " " << int(c.options);
  }
}

// Sixty characters pass the limit of 50 and stop the far end both ways. Emptying the ring must
// undo both, or the far end would wait for good.
TEST_F(UartDriverTest, FlushInReleasesBlockedLinesAndOwedXon) {
  AddUart(UartModel::k16550A);
  OpenKeep(100);
  PortHWFlowOn(port, 50, 20, 2);
  PortSWFlow(port, true, 50, 20, kSWFlowReceive);
  line.Inject(std::string(60, 'f'));
  PumpAll();
  EXPECT_FALSE(line.Rts());
  EXPECT_EQ(line.TakeSent(), "\x13");
  PortFlushBuffers(port, true, true);
  EXPECT_EQ(port->InCount, 0);
  // Checked before pumping: the flush raises RTS itself, while the XON needs the passes that
  // follow.
  EXPECT_TRUE(line.Rts());
  Pump();
  EXPECT_EQ(line.TakeSent(), "\x11");
}

// Positions count from one. Ten digits less three taken plus two new ones make nine waiting, so
// position 8 is 'a'. Position 10 fits the ring but holds nothing; 0 and 11 lie outside the ring
// and are bad arguments.
TEST_F(UartDriverTest, PeekLooksWithoutTaking) {
  AddUart(UartModel::k16550A);
  OpenKeep(10);
  line.Inject("0123456789");
  PumpAll();
  uint8_t ch;
  for (int i = 0; i < 3; ++i) PortGetChar(port, ch);
  line.Inject("ab");
  PumpAll();  // the ring wraps
  struct Case {
    uint16_t n;
    uint8_t ch;
    uint16_t result;
  } cases[] = {{1, '3', 0}, {7, '9', 0}, {8, 'a', 0}, {9, 'b', 0},
               {10, 255, kResultBufferEmpty}, {11, 255, kResultBadArgument}, {0, 255, kResultBadArgument}};
  for (const Case& c : cases) {
    PortPeekChar(port, ch, c.n);
    EXPECT_EQ(PortResult(), c.result) << c.n;
    EXPECT_EQ(ch, c.ch) << c.n;
  }
  EXPECT_EQ(port->InCount, 9);
}

TEST_F(UartDriverTest, PutCharRefusesWhenTheRingIsFull) {
  AddUart(UartModel::k16550A);
  OpenKeep(10);
  PortHWFlowOn(port, 10, 10, 8);
  // With CTS off nothing leaves, so ten characters fill the ring exactly. Otherwise the
  // transmitter would drain it during the loop.
  line.SetHandshake(false, true, false);
  Pump();
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(PortTransReady(port));
    PortPutChar(port, uint8_t('0' + i));
    EXPECT_EQ(PortResult(), 0);
  }
  EXPECT_FALSE(PortTransReady(port));
  PortPutChar(port, 'x');
  EXPECT_EQ(PortResult(), kResultTxFull);
  line.SetHandshake(true, true, false);
  Pump();
  // The refused 'x' must not appear.
  EXPECT_EQ(line.TakeSent(), "0123456789");
}

// Save, deactivate, restore, activate is the order around a shell. In between, the old vector is
// back, the IRQ is masked and OUT2 is off, so the handler does not run.
TEST_F(UartDriverTest, ShellDeactivatesAndActivatesAgain) {
  AddUart(UartModel::k16550A);
  platform::SetIntVec(0x0C, kOldVector);
  OpenKeep();
  PortSaveRec shell;
  PortSaveState(port, shell);
  PortDeactivate(port, true);
  EXPECT_EQ(platform::GetIntVec(0x0C), kOldVector);
  EXPECT_NE(platform::pic::MaskRegister(false) & 0x10, 0);
  EXPECT_EQ(platform::PortIn(kCom1 + uart::kMcr) & uart::kMcrOut2, 0);
  EXPECT_TRUE(line.Dtr());  // the caller stays on line
  line.Inject("during");
  Pump();
  EXPECT_EQ(port->InCount, 0);
  PortRestoreState(port, shell);
  PortActivate(port, true);
  EXPECT_EQ(platform::GetIntVec(0x0C), UartState().entryPoint[0]);
  line.Inject(" after");
  PumpAll();
  // The shell's own reads of RBR may take a byte of what came meanwhile;
  // what follows arrives again.
  std::string got = TakeAll();
  EXPECT_NE(got.find("after"), std::string::npos) << got;
}

// While the shell ran, the caller's keys filled the FIFO and waited behind
// it on the line; the purge after it drops all of them, not just the ring.
TEST_F(UartDriverTest, PurgeAfterTheShellDropsWhatArrivedMeanwhile) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  UartSetFifo(kCom1, true, 8);
  PortSaveRec shell;
  PortSaveState(port, shell);
  PortDeactivate(port, true);
  // Far more than the 16 bytes the FIFO holds, so most of them stay on the line.
  line.Inject(std::string(300, 'x'));
  Pump();
  PortRestoreState(port, shell);
  PortActivate(port, true);
  Pump();
  PortFlushIn(port);
  EXPECT_EQ(line.Waiting(), 0u);
  // Receiving must still work after the purge, and none of the old 'x' characters may come in
  // front.
  line.Inject("after");
  PumpAll();
  EXPECT_EQ(TakeAll(), "after");
  // The FIFO keeps the trigger level the driver had set.
  EXPECT_EQ(WritesTo(uart::kFcr).back(), uint8_t(uart::kFcrTrigger8 | uart::kFcrClearReceive));
}

TEST_F(UartDriverTest, TwoPortsUseTwoSlots) {
  LoopbackLine second{"COM2"};
  AddUart(UartModel::k16550A);
  AddUart(UartModel::k16450, 0x2F8, 3, &second);
  OpenKeep();
  PortPtr other;
  PortOpenKeep(other, 1, 100, 100);
  ASSERT_EQ(PortResult(), 0);
  // Each open port has its own entry point. COM2 on IRQ 3 uses vector 8 + 3 = 0Bh and the second
  // slot.
  EXPECT_EQ(other->IsrSlot, 2);
  EXPECT_EQ(platform::GetIntVec(0x0B), UartState().entryPoint[1]);
  line.Inject("one");
  second.Inject("two");
  PumpAll();
  // PumpAll watches only the fixture's line, so extra passes are needed to empty the second one.
  for (int i = 0; i < 8; ++i) Pump();
  EXPECT_EQ(TakeAll(), "one");
  std::string got;
  uint8_t ch;
  while (PortCharReady(other)) {
    PortGetChar(other, ch);
    got += char(ch);
  }
  EXPECT_EQ(got, "two");
  // TearDown closes only the fixture's port, so this one is closed here.
  PortClose(other);
  EXPECT_FALSE(UartState().slotUsed[1]);
}

TEST_F(UartDriverTest, ExitChainClosesWhatIsStillOpen) {
  AddUart(UartModel::k16550A);
  platform::SetIntVec(0x0C, kOldVector);
  OpenKeep();
  // The chain as the runtime runs it: the UART driver's procedure only
  // unchains itself, the port layer's closes the port.
  auto& rt = platform::Runtime();
  EXPECT_NE(rt.exitProc, nullptr);
  // A procedure installs its successor in exitProc before it returns. Clearing the field before
  // the call makes the chain end when none is installed; the limit of four stops a chain that
  // would go in circles.
  for (int i = 0; i < 4 && rt.exitProc; ++i) {
    platform::ExitProcedure next = rt.exitProc;
    rt.exitProc = nullptr;
    next();
  }
  EXPECT_EQ(rt.exitProc, nullptr);
  // The chain clears the fixture's own pointer, so TearDown does not close the port a second time.
  EXPECT_FALSE(port);
  EXPECT_EQ(platform::GetIntVec(0x0C), kOldVector);
}

TEST_F(UartDriverTest, SendBreakRestoresLcr) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  uint8_t lcr = platform::PortIn(kCom1 + uart::kLcr);
  writes.clear();
  PortSendBreak(port);
  EXPECT_EQ(PortResult(), 0);
  std::vector<uint8_t> lcrWrites = WritesTo(uart::kLcr);
  // Bit 6 of LCR holds the line in the break state. Exactly two writes are expected: the bit
  // added, then the old value, so the line format survives.
  EXPECT_EQ(lcrWrites, (std::vector<uint8_t>{uint8_t(lcr | 0x40), lcr}));
}

// ---------------------------------------------------------------------------
// String reads and waits on the UART driver

TEST_F(UartDriverTest, StringReadsOnTheDriversOwnRing) {
  // A length of 0 sets no length, so a read needs a length or a delimiter. With option 0001 off,
  // an incomplete string stays in the ring for a later read. Without a delimiter in 300
  // characters, the read stops at the 255 a ShortString can hold and leaves 45.
  struct Case {
    const char* name;
    std::string arrived;
    uint16_t optionsOff;
    uint8_t len;
    std::string delims;
    std::string want;
    uint16_t result;
    uint16_t left;
  } cases[] = {
      {"no length, no delimiters", "abc", 0, 0, "", "", kResultBadArgument, 3},
      {"incomplete, 0001 off", "ab", kOptTakeWhatArrived, 3, "", "", kResultNothingToTake, 2},
      {"incomplete, 0001 on", "ab", 0, 3, "", "ab", kResultStringShort, 0},
      {"length reached", "abcdef", 0, 4, "", "abcd", 0, 2},
      {"delimiter kept", "OK\rnext", 0, 0, "\r", "OK\r", 0, 4},
      {"delimiter dropped", "OK\rnext", kOptKeepDelimiter, 0, "\r", "OK", 0, 4},
      {"complete, 0001 off", "RING\r", kOptTakeWhatArrived, 0, "\r", "RING\r", 0, 0},
      {"nothing there", "", 0, 5, "", "", kResultNothingToTake, 0},
      {"255 without end", std::string(300, 'z'), 0, 0, "\r", std::string(255, 'z'), kResultStringTooLong, 45},
  };
  for (const Case& c : cases) {
    Restart();
    AddUart(UartModel::k16550A);
    OpenKeep(1000);
    PortOptionsOff(port, c.optionsOff);
    line.Inject(c.arrived);
    PumpAll();
    platform::ShortString s;
    PortGetString(port, s, c.len, CharSet(c.delims));
    EXPECT_EQ(s.str(), c.want) << c.name;
    EXPECT_EQ(PortResult(), c.result) << c.name;
    EXPECT_EQ(port->InCount, c.left) << c.name;
  }
}

// Folding maps 20h apart, not just letters: 'G' (47h) ends the read for 'g', and '`' (60h) does so
// for '@' (40h). The delimiter is returned as it arrived.
TEST_F(UartDriverTest, CaseFoldedDelimiters) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  PortOptionsOn(port, kOptIgnoreCase);
  line.Inject("abcGdef`x");
  PumpAll();
  platform::ShortString s;
  PortGetString(port, s, 0, CharSet("g@"));
  EXPECT_EQ(s.str(), "abcG");
  PortGetString(port, s, 0, CharSet("g@"));
  EXPECT_EQ(s.str(), "def`");
}

TEST_F(UartDriverTest, TimedReadsAndTheWaitForAText) {
  AddUart(UartModel::k16550A);
  OpenKeep();
  platform::ShortString s;
  line.Inject("CONNECT 2400\r");
  // Nothing was pumped after the inject, so the text can arrive only while the read itself waits.
  // 18 ticks are about a second.
  PortGetStringTimeout(port, s, 0, CharSet("\r"), 18);
  EXPECT_EQ(PortResult(), 0);
  EXPECT_EQ(s.str(), "CONNECT 2400\r");

  line.Inject("NO CARR");
  PortGetStringTimeout(port, s, 0, CharSet("\r"), 2);
  EXPECT_EQ(PortResult(), kResultTimedOut);
  EXPECT_EQ(s.str(), "NO CARR");  // 0001 on: what arrived is taken

  uint8_t ch;
  PortGetCharTimeout(port, ch, 1);
  EXPECT_EQ(PortResult(), kResultTimedOut);
  EXPECT_EQ(ch, 255);

  // The text stands in these bytes from the third one on, yet the wait times out, because matching
  // does not step back. 01 02 01 fits, then 02 fails and matching starts over; the next 01 fits,
  // but 03 follows where 02 is wanted.
  line.Inject("\x01\x02\x01\x02\x01\x03");
  PortWaitForString(port, platform::ShortString("\x01\x02\x01\x03"), 3);
  EXPECT_EQ(PortResult(), kResultTimedOut);

  // The wait takes everything up to and including the text it looks for, and leaves what follows
  // for the next read.
  line.Inject("xxOKyy");
  PortWaitForString(port, platform::ShortString("OK"), 18);
  EXPECT_EQ(PortResult(), 0);
  PumpAll();
  EXPECT_EQ(TakeAll(), "yy");
}

}  // namespace
}  // namespace comm
