#include "platform/serial/line_stdio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/host/host_clock.h"

namespace platform {
namespace {

// The BBS's side of a standard-I/O door: it writes the caller's keys into
// one pipe and reads the door's output from another.
struct PipePair {
  int doorIn = -1, bbsOut = -1;   // caller -> door
  int bbsIn = -1, doorOut = -1;   // door -> caller
  PipePair() {
    int a[2], b[2];
    if (pipe(a) == 0 && pipe(b) == 0) {
      doorIn = a[0];
      bbsOut = a[1];
      bbsIn = b[0];
      doorOut = b[1];
    }
    signal(SIGPIPE, SIG_IGN);
  }
  ~PipePair() {
    for (int fd : {doorIn, bbsOut, bbsIn, doorOut})
      if (fd >= 0) close(fd);
  }
  std::string Drain() const {
    std::string got;
    char buffer[4096];
    pollfd p{bbsIn, POLLIN, 0};
    while (poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      ssize_t n = read(bbsIn, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    return got;
  }
};

std::string ReceiveAll(HostLine& line) {
  std::string got;
  uint8_t buffer[64];
  for (int pass = 0; pass < 10; ++pass) {
    size_t n = line.Receive(buffer, sizeof buffer);
    got.append(reinterpret_cast<char*>(buffer), n);
  }
  return got;
}

TEST(StdioLine, CarriesBothWaysAndTheEndOfInputIsTheHangUp) {
  PipePair pipes;
  int inFlags = fcntl(pipes.doorIn, F_GETFL), outFlags = fcntl(pipes.doorOut, F_GETFL);
  {
    StdioLine line("COM1", pipes.doorIn, pipes.doorOut);
    EXPECT_TRUE(line.Carrier());
    EXPECT_EQ(line.PollFd(), pipes.doorIn);
    const uint8_t hello[] = {'h', 'i', 0xC9};
    EXPECT_EQ(line.Transmit(hello, 3), 3u);
    EXPECT_EQ(pipes.Drain(), "hi\xC9");

    ASSERT_EQ(write(pipes.bbsOut, "Quill\r", 6), 6);
    EXPECT_EQ(ReceiveAll(line), "Quill\r");
    // The end of the input is the hang-up at once, as a modem's carrier
    // drops, whatever the caller sent before it: a flood waiting in the pipe
    // does not hold the node.
    ASSERT_EQ(write(pipes.bbsOut, std::string(60000, '\x01').data(), 60000), 60000);
    close(pipes.bbsOut);
    pipes.bbsOut = -1;
    uint8_t fifo[16];
    EXPECT_EQ(line.Receive(fifo, sizeof fifo), sizeof fifo);  // a pump: the UART takes what it has room for
    line.Refresh();
    EXPECT_FALSE(line.Carrier());
  }
  // The door's end of each pipe has its flags back (no O_NONBLOCK left for the BBS).
  EXPECT_EQ(fcntl(pipes.doorIn, F_GETFL), inFlags);
  EXPECT_EQ(fcntl(pipes.doorOut, F_GETFL), outFlags);
}

TEST(StdioLine, OutputThatNobodyReadsIsCarrierLoss) {
  PipePair pipes;
  StdioLine line("COM1", pipes.doorIn, pipes.doorOut);
  close(pipes.bbsIn);
  pipes.bbsIn = -1;
  const uint8_t text[] = "lost";
  EXPECT_EQ(line.Transmit(text, 4), 4u);  // swallowed, as by a modem without a call
  EXPECT_FALSE(line.Carrier());
}

// A BBS that stops reading the door's output: the pipe fills and stays full,
// and after the stall limit that is a hang-up, as on a socket. A BBS that
// reads slowly is never cut off.
TEST(StdioLine, OutputThatWaitsForTheStallLimitIsAHangUp) {
  for (bool slow : {true, false}) {
    SCOPED_TRACE(slow ? "slow" : "stopped");
    PipePair pipes;
    StdioLine line("COM1", pipes.doorIn, pipes.doorOut);
    line.SetStallLimit(1);
    const std::string block(4096, 'x');
    auto offer = [&] { return line.Transmit(reinterpret_cast<const uint8_t*>(block.data()), block.size()); };
    while (offer() > 0) {
    }
    // Every 50 ms of the host's clock, which the test steps.
    const int64_t start = HostNowNs();
    double seconds = 0;
    for (int step = 0; line.Carrier() && seconds < 3; ++step) {
      offer();
      line.Refresh();
      if (slow && step % 6 == 0) {
        char buffer[4096];
        (void)!read(pipes.bbsIn, buffer, sizeof buffer);
      }
      StepHostClock(50'000'000);
      seconds = double(HostNowNs() - start) / 1e9;
    }
    if (slow) {
      EXPECT_TRUE(line.Carrier());
    } else {
      EXPECT_FALSE(line.Carrier());
      EXPECT_GE(seconds, 0.9);
      EXPECT_LT(seconds, 2.5);
    }
  }
}

TEST(StdioLine, HangingUpLetsGoOfBothButKeepsTheirNumbers) {
  PipePair pipes;
  StdioLine line("COM1", pipes.doorIn, pipes.doorOut);
  line.SetDtr(false);
  EXPECT_FALSE(line.Carrier());
  // The BBS sees the end on both pipes.
  char c;
  EXPECT_EQ(read(pipes.bbsIn, &c, 1), 0);
  EXPECT_EQ(write(pipes.bbsOut, "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  // The numbers stay taken (by /dev/null), so no later file gets them.
  EXPECT_NE(fcntl(pipes.doorIn, F_GETFD), -1);
  EXPECT_NE(fcntl(pipes.doorOut, F_GETFD), -1);
  EXPECT_EQ(read(pipes.doorIn, &c, 1), 0);
}

TEST(StdioLine, OneSocketOnBothSidesIsShutDownAtTheHangUp) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int door2 = dup(fds[0]);
  int bbsCopy = dup(fds[0]);
  {
    StdioLine line("COM1", fds[0], door2);
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    EXPECT_EQ(ReceiveAll(line), "k");
    const uint8_t out[] = "ok";
    EXPECT_EQ(line.Transmit(out, 2), 2u);
    char got[2];
    EXPECT_EQ(read(fds[1], got, 2), 2);
    line.SetDtr(false);
  }
  // Even with a copy held elsewhere (the BBS's), the caller's side sees the end.
  char c;
  EXPECT_EQ(read(fds[1], &c, 1), 0);
  for (int fd : {fds[0], fds[1], door2, bbsCopy}) close(fd);
}

TEST(StdioLine, APseudoTerminalIsRawWhileTheDoorHasItAndGivenBackAsItWas) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  tcgetattr(slave, &before);
  ASSERT_TRUE(before.c_lflag & ECHO);
  {
    StdioLine line("COM1", slave, slave);
    termios now{};
    tcgetattr(slave, &now);
    EXPECT_FALSE(now.c_lflag & (ECHO | ICANON));
    // One key, no Enter: it reaches the door at once, and is not echoed by the pty.
    ASSERT_EQ(write(master, "q", 1), 1);
    usleep(20000);
    EXPECT_EQ(ReceiveAll(line), "q");
    pollfd p{master, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
  }
  termios after{};
  tcgetattr(slave, &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  close(slave);
  close(master);
}

TEST(StdioLine, ClosedStandardHandlesGiveALineWithoutCarrier) {
  StdioLine line("COM1", 900, 901);
  EXPECT_FALSE(line.Carrier());
  EXPECT_EQ(line.PollFd(), -1);
}

}  // namespace
}  // namespace platform
