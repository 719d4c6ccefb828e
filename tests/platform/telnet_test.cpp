#include "platform/serial/line_telnet.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/serial/line_fd.h"
#include "platform/serial/line_loopback.h"

namespace platform {
namespace {

using namespace std::string_literals;

constexpr char IAC = char(255), WILL = char(251), WONT = char(252), DO = char(253), DONT = char(254);
constexpr char kEcho = 1, kSga = 3, kBinary = 0, kTtype = 24, kNaws = 31;

std::string Cmd(char verb, char option) { return std::string{IAC, verb, option}; }

struct TelnetTest : ::testing::Test {
  int caller = -1;
  std::unique_ptr<TelnetLine> line;

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    caller = fds[1];
    line = std::make_unique<TelnetLine>(std::make_unique<FdLine>("COMT", fds[0]));
  }
  void TearDown() override { close(caller); }

  void Send(const std::string& bytes) { ASSERT_EQ(write(caller, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  std::string Received() {
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = recv(caller, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) got.append(buffer, size_t(n));
    return got;
  }
  std::string Data(size_t room = 64) {
    std::string got(room, '\0');
    size_t n = line->Receive(reinterpret_cast<uint8_t*>(got.data()), room);
    got.resize(n);
    return got;
  }
};

TEST_F(TelnetTest, OffersEchoAndSuppressGoAheadAtOnce) {
  EXPECT_EQ(Received(), Cmd(WILL, kEcho) + Cmd(WILL, kSga));
}

// Every request a client can make about the options we know and one we do not.
TEST_F(TelnetTest, NegotiationAnswers) {
  Received();
  struct Row {
    char verb, option;
    std::string answer;
  };
  const Row rows[] = {
      {DO, kEcho, ""},  // agrees with our offer
      {DO, kSga, ""},
      {DO, kBinary, Cmd(WILL, kBinary)},
      {WILL, kBinary, Cmd(DO, kBinary)},
      {DONT, kBinary, Cmd(WONT, kBinary)},
      {WONT, kBinary, Cmd(DONT, kBinary)},
      {WILL, kEcho, Cmd(DONT, kEcho)},  // the client must not echo too
      {WILL, kSga, Cmd(DONT, kSga)},
      {DO, kTtype, Cmd(WONT, kTtype)},
      {WILL, kTtype, Cmd(DONT, kTtype)},
      {WILL, kNaws, Cmd(DONT, kNaws)},
      {DONT, kEcho, Cmd(WONT, kEcho)},
      {DO, kEcho, Cmd(WILL, kEcho)},  // asked again after turning it off
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << int(uint8_t(row.verb)) << " " << int(row.option));
    Send(Cmd(row.verb, row.option) + "k");
    EXPECT_EQ(Data(), "k") << "the command is stripped";
    EXPECT_EQ(Received(), row.answer);
  }
}

TEST_F(TelnetTest, EnterArrivesAsOneCr) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"a\r", "a\r"},       {"\n", ""},  // CR LF split over two reads
      {"b\r\0c"s, "b\rc"},  {"d\r\n\r\ne", "d\r\re"},
      {"\r", "\r"},         {std::string(1, '\0'), ""},
      {"\n\n", "\n\n"},     {"x\rq", "x\rq"},
  };
  for (const Row& row : rows) {
    Send(row.in);
    EXPECT_EQ(Data(), row.out) << testing::PrintToString(row.in);
  }
}

TEST_F(TelnetTest, IacIsDoubledOutAndUndoubledIn) {
  Received();
  const std::string out = "x\xFFy";
  EXPECT_EQ(line->Transmit(reinterpret_cast<const uint8_t*>(out.data()), out.size()), out.size());
  EXPECT_EQ(Received(), "x\xFF\xFFy");
  Send("1\xFF");
  EXPECT_EQ(Data(), "1");
  Send("\xFF" "2" + Cmd(DO, kTtype).substr(0, 2));  // a command split over reads
  EXPECT_EQ(Data(), "\xFF" "2");
  Send(std::string(1, kTtype) + "3");
  EXPECT_EQ(Data(), "3");
  EXPECT_EQ(Received(), Cmd(WONT, kTtype));
}

TEST_F(TelnetTest, ReadsNoMoreThanItIsAskedFor) {
  Send("abcdef");
  EXPECT_EQ(Data(2), "ab");
  EXPECT_EQ(Data(2), "cd");
  EXPECT_EQ(Data(), "ef");
}

TEST_F(TelnetTest, ClientCannotTurnOnCompressionOfItsOwnStream) {
  // A sub-negotiation of COMPRESS2 (86) is dropped like any other; what follows
  // is plain data, however it is placed: at once, split over reads, after a
  // sub-negotiation cut short by a command.
  constexpr char SB = char(250), SE = char(240), kCompress2 = 86;
  const std::string start{IAC, SB, kCompress2, IAC, SE};
  struct Row {
    std::vector<std::string> reads;
  } rows[] = {
      {{start + "plain"}},
      {{std::string{IAC, SB}, std::string{kCompress2, IAC}, std::string{SE} + "plain"}},
      {{std::string{IAC, SB, kNaws, 0, 80} + std::string{IAC, SB} + std::string{kCompress2, IAC, SE} + "plain"}},
      {{std::string{IAC, SB, kCompress2, IAC, char(241)} + "plain"}},  // ended by a NOP: a protocol error
  };
  for (const Row& row : rows) {
    std::string data;
    for (const std::string& read : row.reads) {
      Send(read);
      data += Data();
    }
    EXPECT_EQ(data, "plain");
  }
  // A doubled IAC before SB is data: the 86 after it stays a data byte too.
  Send(std::string{IAC, IAC, SB, kCompress2});
  EXPECT_EQ(Data(), (std::string{IAC, SB, kCompress2}));
}

TEST_F(TelnetTest, BreakAndCarrier) {
  Send(std::string{IAC, char(243)});  // BREAK
  Data();
  EXPECT_TRUE(line->TakeBreak());
  EXPECT_FALSE(line->TakeBreak());
  close(caller);
  caller = socket(AF_UNIX, SOCK_STREAM, 0);  // something for TearDown to close
  Data();
  EXPECT_FALSE(line->Carrier());
}

// A sub-negotiation is never data, however long: past what the telnet
// library keeps of one, the rest of it is dropped up to its end (IAC SE, or
// any other command, as a protocol error ends it), and what follows is data.
TEST(TelnetSubnegotiation, AnyLengthIsDroppedWhole) {
  constexpr char SB = char(250), SE = char(240), kIs = 0, kNop = char(241);
  const std::string megabyte(1 << 20, 'A');
  std::string doubledIacs;
  for (int i = 0; i < 40000; ++i) doubledIacs += "x\xFF\xFF";
  struct Row {
    const char* name;
    std::string sent;
  } rows[] = {
      {"ttype of a megabyte", std::string{IAC, SB, kTtype, kIs} + megabyte + std::string{IAC, SE} + "after"},
      {"doubled IACs inside", std::string{IAC, SB, kTtype, kIs} + doubledIacs + std::string{IAC, SE} + "after"},
      {"ended by a NOP", std::string{IAC, SB, kNaws} + megabyte + std::string{IAC, kNop} + "after"},
      {"a short one", std::string{IAC, SB, kTtype, kIs} + "VT100" + std::string{IAC, SE} + "after"},
  };
  for (const Row& row : rows) {
    for (size_t chunk : {size_t(1), size_t(16), size_t(4096)}) {
      SCOPED_TRACE(testing::Message() << row.name << ", reads of " << chunk);
      auto inner = std::make_unique<LoopbackLine>();
      LoopbackLine* client = inner.get();
      TelnetLine line(std::move(inner));
      client->Inject(row.sent);
      std::string data;
      std::vector<uint8_t> buffer(chunk);
      while (client->Waiting() > 0 || !data.empty()) {
        size_t n = line.Receive(buffer.data(), chunk);
        if (n == 0 && client->Waiting() == 0) break;
        data.append(reinterpret_cast<char*>(buffer.data()), n);
      }
      EXPECT_TRUE(data == "after") << data.size() << " bytes, from " << data.substr(0, 16);
    }
  }
}

}  // namespace
}  // namespace platform
