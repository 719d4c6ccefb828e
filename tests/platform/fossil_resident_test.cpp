/*
 * Exercises the FOSSIL serial driver through its interrupt, with the function in AH and the port
 * in DX. Bytes from the line reach the driver's input buffer when it is polled, and transmitted
 * bytes wait in its output buffer until a poll hands them on, so the tests place Poll between an
 * action and its visible effect. A port has to be bound to a line and then initialised before the
 * tests use it.
 */
#include "platform/serial/fossil_resident.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/serial/line_fd.h"
#include "platform/serial/line_loopback.h"
#include "platform/serial/uart16550.h"

namespace platform {
namespace {

using namespace fossil;

// Port 0 runs over a socket pair, with the test holding the far end as the caller. Tests that need
// to control the handshake or the room on the line bind the loop-back line to another port.
struct FossilTest : ::testing::Test {
  int caller = -1;
  std::unique_ptr<FdLine> line;
  LoopbackLine loop;  // a second port's line; outlives the bindings TearDown drops

  void SetUp() override {
    ResetMemory();
    ResetInterrupts();
    ResetHostSources();
    fossil::Reset();
    Install();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    caller = fds[1];
    line = std::make_unique<FdLine>("COM1", fds[0]);
    Bind(0, *line);
  }
  // The driver's bindings are dropped while the lines they refer to still exist, as members are
  // destroyed only after TearDown. The caller is still -1 if SetUp stopped before the socket pair
  // was made.
  void TearDown() override {
    fossil::Reset();
    ResetHostSources();
    if (caller >= 0) close(caller);
  }

  Registers Call(uint8_t function, uint8_t al = 0, uint16_t dx = 0) {
    Registers r;
    r.ax = uint16_t(function << 8 | al);
    r.dx = dx;
    Intr(kVector, r);
    return r;
  }
  // BX goes in as zero, so the revision and highest function found there afterwards came from the
  // driver.
  Registers Init(uint16_t dx = 0) {
    Registers r;
    r.ax = 0x0400;
    r.bx = 0;
    r.dx = dx;
    Intr(kVector, r);
    return r;
  }
  void Send(const std::string& bytes) { ASSERT_EQ(write(caller, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // Polls first, since transmitted bytes are still queued in the driver. The read does not block,
  // so it ends with what has arrived and gives an empty string when nothing has.
  std::string Received() {
    Poll();
    std::string got;
    char buffer[8192];
    ssize_t n;
    while ((n = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, size_t(n));
    return got;
  }
  uint8_t LineStatus() { return Call(0x03).ah(); }
};

TEST_F(FossilTest, InitialisationAnswersForBoundPortsOnly) {
  Registers r = Init(0);
  EXPECT_EQ(r.ax, kSignature);
  EXPECT_EQ(r.bh(), kRevision);
  EXPECT_EQ(r.bl(), kHighestFunction);
  EXPECT_TRUE(Initialised(0));
  for (uint16_t port : {1, 7, 8, 0xFF}) {
    r = Init(port);
    EXPECT_EQ(r.ax, 0x0400) << "port " << port << " is not wired: AX comes back as it went";
  }
}

TEST_F(FossilTest, TransmitReceivePeekAndStatus) {
  Init();
  EXPECT_EQ(LineStatus() & (kStatusDataReady | kStatusRoomOut | kStatusOutEmpty), kStatusRoomOut | kStatusOutEmpty);
  EXPECT_EQ(Call(0x03).al(), kModemAlwaysSet | kModemCts | kModemDsr | kModemDcd);

  EXPECT_EQ(Call(0x01, 'A').ah() & kStatusRoomOut, kStatusRoomOut);
  // Function 0Bh answers 1 in AX when the byte was accepted, while 01h answers with the port
  // status.
  EXPECT_EQ(Call(0x0B, 'B').ax, 1);
  EXPECT_EQ(LineStatus() & kStatusOutEmpty, 0) << "queued for the line";
  EXPECT_EQ(Received(), "AB");
  EXPECT_EQ(LineStatus() & kStatusOutEmpty, kStatusOutEmpty);

  // 0xFFFF means no byte is waiting; a real one comes back with AH zero, as 'x' does below.
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  Send("xy");
  Poll();
  EXPECT_EQ(LineStatus() & kStatusDataReady, kStatusDataReady);
  EXPECT_EQ(Call(0x0C).ax, 'x');
  EXPECT_EQ(Call(0x0C).ax, 'x') << "peeking leaves the byte";
  EXPECT_EQ(Call(0x02).ax, 'x');
  EXPECT_EQ(Call(0x02).ax, 'y');
  EXPECT_EQ(LineStatus() & kStatusDataReady, 0);
}

TEST_F(FossilTest, PurgesEmptyTheirBuffer) {
  Init();
  Send("drop");
  Poll();
  Call(0x0A);
  EXPECT_EQ(LineStatus() & kStatusDataReady, 0);
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  // Bytes that came while nobody pumped the line (the door ran a shell)
  // go with the purge, not after it.
  Send(std::string(3000, 'x'));
  // No Poll comes before this purge: the bytes are still in the socket, and the purge itself has
  // to fetch and drop them.
  Call(0x0A);
  Poll();
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF);
  // Output that the line has not taken yet (sending is held by CTS/RTS
  // flow control while our loop-back modem says CTS off).
  Bind(1, loop);
  Init(1);
  loop.SetHandshake(false, true, false);
  Call(0x0F, kFlowCtsRts, 1);
  Call(0x01, 'z', 1);
  Poll();
  EXPECT_EQ(loop.TakeSent(), "");
  Call(0x09, 0, 1);
  EXPECT_EQ(Call(0x03, 0, 1).ah() & kStatusOutEmpty, kStatusOutEmpty);
  // CTS is back on, so a byte that had survived the purge would be sent by the next poll.
  loop.SetHandshake(true, true, false);
  Poll();
  EXPECT_EQ(loop.TakeSent(), "");
}

TEST_F(FossilTest, NoWaitTransmitIsRefusedWhenTheBufferIsFull) {
  Bind(1, loop);
  Init(1);
  // With no room on the line nothing drains, and the loop ends exactly when the output buffer is
  // full.
  loop.SetHostRoom(0);
  size_t taken = 0;
  while (Call(0x0B, 'f', 1).ax == 1) ++taken;
  EXPECT_EQ(taken, kOutputBytes);
  EXPECT_EQ(Call(0x03, 0, 1).ah() & kStatusRoomOut, 0);
  loop.SetHostRoom(1 << 20);
  Poll();
  EXPECT_EQ(Call(0x0B, 'f', 1).ax, 1);
  // The poll sent the full buffer; the byte accepted after it is still queued and not counted
  // here.
  EXPECT_EQ(loop.TakeSent().size(), kOutputBytes);
}

TEST_F(FossilTest, SetLineSettingsReachesTheLineAndTheDriverInformation) {
  Bind(2, loop);
  Init(2);
  // 0xFE is 111 11 1 10 in binary: the top three bits give 9600, the next two even parity, then
  // one for 2 stop bits, and the last two 7 data bits.
  Registers r = Call(0x00, 0xFE, 2);  // 9600, even, 2 stop bits, 7 data bits
  EXPECT_NE(r.ax, 0x00FE) << "answers with the port status";
  EXPECT_EQ(loop.Settings().bitsPerSecond, 9600u);
  EXPECT_EQ(loop.Settings().parity, 'E');
  EXPECT_EQ(loop.Settings().stopBits, 2);
  EXPECT_EQ(loop.Settings().dataBits, 7);

  loop.Inject("abc");
  Poll();
  Call(0x0B, 'q', 2);
  // Closed before the next poll, so 'q' stays in the output buffer and the free count below is one
  // short.
  loop.SetHostRoom(0);
  constexpr uint16_t kSeg = 0x2000, kOfs = 0x0100;
  // Room for 21 bytes is offered but the structure has 19, at offsets 0 to 18. The 0xFF filling
  // shows whether the driver wrote further.
  for (int i = 0; i < 21; ++i) PokeByte(kSeg, uint16_t(kOfs + i), 0xFF);
  r.ax = 0x1B00;
  r.cx = 21;
  r.dx = 2;
  r.es = kSeg;
  r.di = kOfs;
  Intr(kVector, r);
  EXPECT_EQ(r.ax, 19);
  EXPECT_EQ(PeekWord(kSeg, kOfs), 19);
  EXPECT_EQ(PeekByte(kSeg, kOfs + 2), kRevision);
  EXPECT_EQ(PeekWord(kSeg, kOfs + 8), kInputBytes);
  EXPECT_EQ(PeekWord(kSeg, kOfs + 10), kInputBytes - 3);
  EXPECT_EQ(PeekWord(kSeg, kOfs + 12), kOutputBytes);
  EXPECT_EQ(PeekWord(kSeg, kOfs + 14), kOutputBytes - 1) << "'q' waits: the line takes nothing";
  EXPECT_EQ(PeekByte(kSeg, kOfs + 18), 0xFE);
  EXPECT_EQ(PeekByte(kSeg, kOfs + 19), 0xFF) << "nothing written past the structure";
  // The pointer is stored offset first: offset at 4, segment at 6.
  FarPtr ident{PeekWord(kSeg, kOfs + 6), PeekWord(kSeg, kOfs + 4)};
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(MemoryAt(ident))), "MEMBRIX virtual FOSSIL");
}

TEST_F(FossilTest, DtrLowHangsUpAndReceiveThenTimesOut) {
  Init();
  Call(0x06, 0);
  char c;
  // A result of 0 is end of stream; an open line with nothing to read would give -1.
  EXPECT_EQ(recv(caller, &c, 1, MSG_DONTWAIT), 0) << "the caller sees the hang-up";
  EXPECT_EQ(Call(0x03).al() & kModemDcd, 0);
  EXPECT_EQ(Call(0x02).ax, 0xFFFF);
  EXPECT_EQ(Call(0x01, 'n').ah() & kStatusRoomOut, kStatusRoomOut) << "with no call the byte goes nowhere";
}

TEST_F(FossilTest, XonXoffOnTransmitHoldsOutput) {
  Init();
  Call(0x0F, kFlowXonXoffTransmit);
  Send(std::string(1, char(kXoff)));
  // The driver must have read the XOFF before 'w' is queued, or the byte could go out.
  Poll();
  Call(0x01, 'w');
  EXPECT_EQ(Received(), "");
  EXPECT_EQ(Call(0x0C).ax, 0xFFFF) << "flow characters are not data";
  Send(std::string(1, char(kXon)));
  Poll();
  EXPECT_EQ(Received(), "w");
}

TEST_F(FossilTest, BlockReadAndWrite) {
  Init();
  constexpr uint16_t kSeg = 0x2000;
  const char text[] = "block";
  for (int i = 0; i < 5; ++i) PokeByte(kSeg, uint16_t(i), uint8_t(text[i]));
  Registers r;
  r.ax = 0x1900;
  r.cx = 5;
  r.es = kSeg;
  r.di = 0;
  Intr(kVector, r);
  EXPECT_EQ(r.ax, 5);
  EXPECT_EQ(Received(), "block");
  Send("in");
  Poll();
  r.ax = 0x1800;
  // Asks for more than the two bytes waiting: the call returns what there is and puts the count in
  // AX. ES still holds the segment from the write.
  r.cx = 10;
  r.di = 0x10;
  Intr(kVector, r);
  ASSERT_EQ(r.ax, 2);
  EXPECT_EQ(PeekByte(kSeg, 0x10), 'i');
  EXPECT_EQ(PeekByte(kSeg, 0x11), 'n');
}

TEST_F(FossilTest, TakesTheLineOverFromTheUartWithoutLosingBytes) {
  Uart16550 chip(UartModel::k16550A, 0x3F8, 4, *line);
  Bind(0, *line, [&](uint8_t* out, size_t max) { return chip.TakeReceived(out, max); });
  // Turns on the UART's FIFO, so it can hold all eleven characters of "typed early" at once.
  chip.Write(uart::kFcr, 0x01);
  Send("typed early");
  chip.Poll();
  // The chip already holds the early bytes here, so initialising has to collect them through the
  // function given to Bind.
  Init();
  chip.Poll();  // the UART no longer reads the line
  Poll();
  std::string got;
  while (LineStatus() & kStatusDataReady) got += char(Call(0x02).al());
  EXPECT_EQ(got, "typed early");
  Send("later");
  // The chip is polled before the driver, so it would take the bytes if it were still reading the
  // line.
  chip.Poll();
  EXPECT_EQ(chip.Read(uart::kLsr) & uart::kLsrDataReady, 0);
  Poll();
  EXPECT_EQ(Call(0x02).al(), 'l');
  // One set of wires: the UART's MCR shows the DTR the FOSSIL dropped.
  EXPECT_EQ(chip.Read(uart::kMcr) & uart::kMcrDtr, uart::kMcrDtr);
  Call(0x06, 0);
  EXPECT_EQ(chip.Read(uart::kMcr) & uart::kMcrDtr, 0);
}

}  // namespace
}  // namespace platform
