#include "platform/serial/host_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/io_ports.h"
#include "platform/cpu/memory.h"
#include "platform/cpu/pic8259.h"
#include "platform/host/host_clock.h"
#include "platform/host/vpc_log.h"
#include "platform/serial/fossil_resident.h"
#include "platform/serial/line_fd.h"
#include "platform/serial/line_tty.h"
#include "platform/serial/serial.h"
#include "platform/serial/uart16550.h"
#include "support/bare_machine.h"
#include "support/scratch_dir.h"

namespace platform {
namespace {

using namespace uart;

// The caller's end of a socket pair; the door's end goes into an FdLine.
struct SocketPair {
  int door = -1, caller = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
      door = fds[0];
      caller = fds[1];
    }
  }
  // The door's end is left alone here, because it is handed on to a line.
  ~SocketPair() {
    if (caller >= 0) close(caller);
  }
  void Send(const std::string& bytes) const { ASSERT_EQ(write(caller, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  // What has arrived for the caller, without waiting.
  std::string Received() const {
    std::string got;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, size_t(n));
    return got;
  }
  // True only at the end of the stream: recv gives 0 there, but -1 on an open connection with
  // nothing waiting.
  bool CallerSeesEnd() const {
    char c;
    return recv(caller, &c, 1, MSG_DONTWAIT) == 0;
  }
  void CallerHangsUp() {
    close(caller);
    // Keeps the destructor from closing the same number twice, when it might already belong to
    // another descriptor.
    caller = -1;
  }
};

// Polls again each time the receiver runs dry, since text longer than the chip's FIFO takes more
// than one round. The fixed number of passes ends the loop without waiting, and the idle ones give
// the line a chance to notice that the peer has closed.
std::string ReadAll(Uart16550& chip) {
  std::string got;
  for (int pass = 0; pass < 100; ++pass) {
    chip.Poll();
    while (chip.Read(kLsr) & kLsrDataReady) got += char(chip.Read(kRbr));
  }
  return got;
}

// The order of the members matters: the line takes the door's descriptor and the chip refers to
// the line, so they are built in that order and destroyed in reverse.
struct HostLineTest : ::testing::Test {
  SocketPair pair;
  FdLine line{"COMS", pair.door};
  Uart16550 chip{UartModel::k16550A, 0x3F8, 4, line};
};

TEST_F(HostLineTest, BytesFlowBothWaysThroughTheUart) {
  // C1h turns the FIFOs on with the receive trigger at 14 bytes.
  chip.Write(kFcr, 0xC1);
  pair.Send("hello from the caller");
  EXPECT_EQ(ReadAll(chip), "hello from the caller");
  for (char c : std::string("and from the door")) chip.Write(kThr, uint8_t(c));
  chip.Poll();
  chip.Poll();  // a short write waits one pump for more to come
  EXPECT_EQ(pair.Received(), "and from the door");
}

TEST_F(HostLineTest, LargeOutputArrivesWhole) {
  // More than the socket buffer holds: THRE clears while the caller does not read.
  std::string sent, got;
  int jammed = 0;
  for (int i = 0; i < 600000; ++i) {
    // A byte may be written only while THRE is set. Otherwise the caller reads to make room, the
    // chip is pumped, and stepping i back repeats the same letter, so the sequence has no gaps.
    if (!(chip.Read(kLsr) & kLsrThrEmpty)) {
      ++jammed;
      got += pair.Received();
      chip.Poll();
      --i;
      continue;
    }
    char c = char('a' + i % 26);
    chip.Write(kThr, uint8_t(c));
    sent += c;
  }
  // The loop above ends once the last byte is written, so the tail still has to be pumped out and
  // read.
  for (int pass = 0; pass < 10 && got.size() < sent.size(); ++pass) {
    chip.Poll();
    got += pair.Received();
  }
  // Without at least one jam the output never filled the path, and the comparison would say
  // nothing about holding back.
  EXPECT_GT(jammed, 0);
  EXPECT_EQ(got, sent);
}

TEST_F(HostLineTest, RtsLowLeavesTheBytesInTheSocket) {
  chip.Write(kMcr, kMcrDtr | kMcrOut2);
  pair.Send("wait");
  chip.Poll();
  EXPECT_EQ(chip.Read(kLsr) & kLsrDataReady, 0);
  int waiting = 0;
  // FIONREAD counts what is still unread at the door's end: all four bytes of "wait", so the chip
  // has taken none.
  ioctl(pair.door, FIONREAD, &waiting);
  EXPECT_EQ(waiting, 4);
  std::vector<pollfd> fds;
  chip.AddWaitFds(fds);
  EXPECT_TRUE(fds.empty() || !(fds[0].events & POLLIN)) << "no wake-up for input it will not read";
  chip.Write(kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  EXPECT_EQ(ReadAll(chip), "wait");
}

TEST_F(HostLineTest, AnEchoLeavesInOneSendBeforeTheReleaseSleeps) {
  auto wanted = [&] {
    std::vector<pollfd> fds;
    chip.SendBeforeWait();
    chip.AddWaitFds(fds);
    return fds.empty() ? short(0) : fds[0].events;
  };
  EXPECT_EQ(wanted(), POLLIN) << "idle: only input wakes it";
  pair.Send("k");
  chip.Poll();
  chip.Read(kRbr);
  for (char c : std::string("\b \b")) chip.Write(kThr, uint8_t(c));
  chip.Poll();  // a pump while the door writes does not cut the echo in two
  EXPECT_EQ(pair.Received(), "");
  EXPECT_EQ(wanted(), POLLIN) << "handed to the host before the release: nothing left to wait for";
  char echo[8];
  EXPECT_EQ(recv(pair.caller, echo, sizeof echo, MSG_DONTWAIT), 3) << "one send";
  EXPECT_EQ(std::string(echo, 3), "\b \b");
}

TEST_F(HostLineTest, TheReleaseAfterAKeyDoesNotSleep) {
  ResetHostSources();
  // Once attached, the chip is pumped by WaitForHost; this test never calls Poll itself.
  chip.Attach();
  WaitForHost(kTimeSliceMs);  // an idle tick first: the line waits registered from there on
  pair.Send("k");
  WaitForHost(kTimeSliceMs);  // wakes for the key
  EXPECT_EQ(chip.Read(kLsr) & kLsrDataReady, kLsrDataReady);
  chip.Read(kRbr);
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  // Nothing is ready at this point, so an ordinary release would sleep. It has to return quickly
  // because a key was just delivered.
  WaitForHost(kTimeSliceMs);
  clock_gettime(CLOCK_MONOTONIC, &after);
  // Joins both parts in milliseconds: 0 s and 2,000,000 ns give 2.0.
  double ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_LT(ms, 5.0) << "the program answers the key before anything sleeps";
  chip.Detach();
  ResetHostSources();
}

TEST_F(HostLineTest, AHangUpEndsAnIdleReleaseAtOnce) {
  ResetHostSources();
  chip.Attach();
  WaitForHost(0);
  WaitForHost(kTimeSliceMs);  // an idle tick first: the line waits registered from there on
  pair.CallerHangsUp();
  timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  WaitForHost(kTimeSliceMs);
  clock_gettime(CLOCK_MONOTONIC, &after);
  double ms = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
  EXPECT_FALSE(line.Carrier());
  // The bound is well below the DOS tick of about 55 ms, so waking at the tick would usually be
  // too late.
  EXPECT_LT(ms, 20.0) << "carrier loss does not wait for the tick";
  chip.Detach();
  ResetHostSources();
}

TEST_F(HostLineTest, DtrLowHangsUpThePeer) {
  // The DTR bit is left out of this value, and that is what drops the signal.
  chip.Write(kMcr, kMcrRts | kMcrOut2);
  EXPECT_TRUE(pair.CallerSeesEnd());
  EXPECT_FALSE(line.Carrier());
  EXPECT_EQ(chip.Read(kMsr) & kMsrDcd, 0);
}

// On a PC the carrier drops the moment the modem hangs up, whatever the UART
// and the driver still hold: DCD falls at the next pump after the far end has
// gone, however many bytes still wait in the host, and the byte that had
// reached the chip is still there to read.
TEST(HostLineHangUp, CarrierDropsAtOnceWhateverBytesStillWait) {
  struct Row {
    const char* how;
    int domain;  // AF_UNIX socket pair, AF_INET connection, or 0: a pipe
    int hangUp;  // SHUT_WR: the caller only stops sending; -1: closes
  } rows[] = {
      {"socket pair closed", AF_UNIX, -1},
      {"tcp closed", AF_INET, -1},
      {"tcp shut down for writing", AF_INET, SHUT_WR},
      {"pipe closed", 0, -1},
  };
  const std::string flood(30000, '\x01');
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    int door = -1, caller = -1;
    if (row.domain == AF_UNIX) {
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      door = fds[0];
      caller = fds[1];
    } else if (row.domain == AF_INET) {
      int listener = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof addr;
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ASSERT_EQ(listen(listener, 1), 0);
      ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);
      caller = socket(AF_INET, SOCK_STREAM, 0);
      ASSERT_EQ(connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      door = accept(listener, nullptr, nullptr);
      close(listener);
    } else {
      int fds[2];
      ASSERT_EQ(pipe(fds), 0);
      door = fds[0];
      caller = fds[1];
    }
    ASSERT_EQ(write(caller, flood.data(), flood.size()), ssize_t(flood.size()));
    FdLine line("COMH", door);
    Uart16550 chip(UartModel::k16550A, 0x3F8, 4, line);
    chip.Poll();
    EXPECT_TRUE(line.Carrier());
    if (row.hangUp < 0) close(caller);
    else shutdown(caller, row.hangUp);
    for (int pass = 0; pass < 20 && line.Carrier(); ++pass) {
      usleep(1000);  // a FIN on the loopback arrives at once, but not in the same instant
      chip.Poll();
    }
    EXPECT_FALSE(line.Carrier());
    EXPECT_EQ(chip.Read(kMsr) & (kMsrDcd | kMsrDeltaDcd), kMsrDeltaDcd);
    EXPECT_EQ(chip.Read(kRbr), 1) << "what the chip holds stays";
    int waiting = 0;
    ioctl(door, FIONREAD, &waiting);
    EXPECT_GT(waiting, 20000) << "the flood still waits in the host";
    if (row.hangUp >= 0) close(caller);
  }
}

TEST_F(HostLineTest, CarrierDropsWhileTheUartIsNotReading) {
  chip.Write(kMcr, kMcrDtr | kMcrOut2);  // RTS low: no reads
  pair.CallerHangsUp();
  // Without RTS the line is not read, so the end of the stream cannot turn up as a result of
  // receiving; the pump has to find it another way.
  chip.Poll();
  chip.Poll();
  EXPECT_FALSE(line.Carrier());
}

// A caller who stops reading: the door's socket fills and stays full.
struct StalledCaller : HostLineTest {
  static constexpr int kLimitSeconds = 1;
  std::string block = std::string(4096, 'x');

  StalledCaller() {
    int small = 4096;
    setsockopt(pair.door, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    line.SetStallLimit(kLimitSeconds);
    while (Offer() > 0) {
    }
  }
  size_t Offer() { return line.Transmit(reinterpret_cast<const uint8_t*>(block.data()), block.size()); }
  // Seconds until the carrier drops while `step` runs every 50 ms of the
  // host's clock, which the test steps; -1 when it holds for `seconds`.
  double CarrierHolds(double seconds, const std::function<void()>& step) {
    const int64_t start = HostNowNs();
    for (;;) {
      double elapsed = double(HostNowNs() - start) / 1e9;
      if (!line.Carrier()) return elapsed;
      if (elapsed > seconds) return -1;
      step();
      line.Refresh();
      StepHostClock(50'000'000);
    }
  }
};

TEST_F(StalledCaller, OutputWithoutProgressForTheLimitIsAHangUp) {
  double lost = CarrierHolds(3, [&] { Offer(); });
  // The stall can begin while the constructor fills the socket, slightly before this measurement
  // starts, hence the small allowance.
  EXPECT_GE(lost, kLimitSeconds - 0.1);
  EXPECT_LT(lost, kLimitSeconds + 1);
  EXPECT_EQ(Offer(), block.size());  // the line is down: everything goes nowhere
}

// Both runs last two seconds, twice the limit. Carrier survives the first because progress
// restarts the count, and the second because a stall needs output that is offered and refused.
TEST_F(StalledCaller, SlowProgressOrNothingLeftToSendIsNoStall) {
  int step = 0;
  // A slow caller: takes a little every 300 ms.
  EXPECT_EQ(CarrierHolds(2, [&] {
              Offer();
              if (++step % 6 == 0) pair.Received();
            }),
            -1);
  // The door emptied its buffer (a purge): nothing is offered any more.
  EXPECT_EQ(CarrierHolds(2, [] {}), -1);
}

TEST(HostLineConnect, FailedConnectIsALineWithoutCarrier) {
  auto line = FdLine::ConnectUnix("COMX", "/nonexistent/socket");
  EXPECT_FALSE(line->Carrier());
  EXPECT_EQ(line->PollFd(), -1);
  uint8_t b = 'x';
  // The byte is reported as taken although there is no connection, so a program that keeps sending
  // does not get stuck on a dead line.
  EXPECT_EQ(line->Transmit(&b, 1), 1u);
}

TEST(HostLineTty, PseudoTerminalCarrierIsTheOtherEndBeingOpen) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  TtyLine line("COMP", slave);
  EXPECT_FALSE(line.HasModemLines());
  EXPECT_TRUE(line.Carrier());
  ASSERT_EQ(write(master, "ok", 2), 2);
  uint8_t buffer[8];
  size_t got = 0;
  // The terminal may deliver late or in parts, so this collects for up to about 100 ms and appends
  // after what it already has.
  for (int i = 0; i < 100 && got < 2; ++i) {
    got += line.Receive(buffer + got, sizeof buffer - got);
    if (got < 2) usleep(1000);
  }
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "ok") << "raw: no echo, no line editing";
  EXPECT_EQ(line.Transmit(reinterpret_cast<const uint8_t*>("\r\n"), 2), 2u);
  // Zero filled and longer than the expected two bytes, so the text is terminated for the string
  // comparison.
  char back[4] = {};
  // With output processing the line feed would gain another carriage return and three bytes would
  // arrive.
  EXPECT_EQ(read(master, back, sizeof back), 2);
  EXPECT_STREQ(back, "\r\n") << "no output processing";
  close(master);
  line.Refresh();
  EXPECT_FALSE(line.Carrier());
}

TEST(HostLineTty, TheUartStartsWithTheRateAndFramingTheTtyHas) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios t{};
  tcgetattr(slave, &t);
  // Set before the TtyLine is made, because the chip is expected to take its starting rate from
  // the terminal.
  cfsetspeed(&t, B38400);  // (not every pseudo-terminal takes other framing than 8N1)
  tcsetattr(slave, TCSANOW, &t);
  TtyLine line("COMP", slave);
  Uart16550 chip(UartModel::k16550A, 0x3F8, 4, line);
  EXPECT_EQ(chip.Read(kLcr), 0x03);
  // Bit 80h makes the divisor latch appear at the first two registers; 03h keeps eight data bits,
  // no parity and one stop bit.
  chip.Write(kLcr, 0x80 | 0x03);
  // The divisor is 115200 over the rate, so 38400 gives 3, and 12 below gives 9600.
  EXPECT_EQ(chip.Read(kDll), 3);
  EXPECT_EQ(chip.Read(kDlm), 0);
  chip.Write(kDll, 12);  // 9600
  chip.Write(kLcr, 0x03);
  tcgetattr(slave, &t);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
  close(master);
}

// The machine's start-up wires the ports the environment names, and only those.
TEST(HostLineMachine, StartSerialWiresThePortsTheEnvironmentNames) {
  test_support::StartBareMachine();
  SocketPair pair;
  test_support::ScratchDir scratch("host_line_test");
  std::string log = scratch.Path() + "/serial_vpc.log";
  setenv("VPC_LOG", log.c_str(), 1);
  VpcLogOpenFromEnvironment();
  unsetenv("VPC_COM1");
  setenv("VPC_COM2", ("fd:" + std::to_string(pair.door) + ",uart=16450").c_str(), 1);
  setenv("VPC_COM3", "modem:/dev/null", 1);
  setenv("VPC_COM5", ("fd:" + std::to_string(dup(pair.door)) + ",base=3220,irq=10").c_str(), 1);
  StartSerial();
  unsetenv("VPC_COM2");
  unsetenv("VPC_COM3");
  unsetenv("VPC_COM5");

  const uint8_t* bda = MemoryAt(FarPtr{kBiosDataSeg, 0});
  EXPECT_EQ(bda[0] | bda[1] << 8, 0) << "COM1 is not wired";
  EXPECT_EQ(bda[2] | bda[3] << 8, 0x2F8);
  EXPECT_EQ(bda[4] | bda[5] << 8, 0);
  EXPECT_EQ(PortIn(0x3FD), 0xFF) << "nothing answers at COM1";
  PortOut(0x2FF, 0x5A);
  EXPECT_EQ(PortIn(0x2FF), 0x5A);
  PortOut(0x2FA, 0xC1);
  EXPECT_EQ(PortIn(0x2FA), 0x01) << "a 16450 has no FIFO";
  ASSERT_NE(SerialUart(4), nullptr);
  EXPECT_EQ(SerialUart(4)->Base(), 0x3220);
  EXPECT_EQ(SerialUart(4)->Irq(), 10);

  Registers r;
  r.ax = 0x0400;
  r.dx = 0;
  Intr(fossil::kVector, r);
  EXPECT_EQ(r.ax, 0x0400) << "the FOSSIL refuses an unwired port";
  r.ax = 0x0400;
  r.dx = 1;
  Intr(fossil::kVector, r);
  EXPECT_EQ(r.ax, fossil::kSignature);

  PortOut(0x2FC, 0x0A);  // DTR off: the caller is hung up
  char c;
  EXPECT_EQ(recv(pair.caller, &c, 1, MSG_DONTWAIT), 0);
  ResetSerial();
  ResetHostSources();
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("VPC_COM3: "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("COM2 DTR off"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("COM2 hang-up"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("COM2 carrier lost"), std::string::npos) << text.str();
  unsetenv("VPC_LOG");
}

}  // namespace
}  // namespace platform
