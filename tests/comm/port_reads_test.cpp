/*
 * Checks the timed and untimed reads of the port layer: single characters, peeks, strings ended by
 * length or delimiter, and the search for a text. Bytes are either put on the simulated line at
 * once or scheduled for a later tick, and they come in while the read under test is waiting. Each
 * fixture test runs twice, with and without a receive buffer owned by the port, because reads that
 * must look ahead depend on it. Checks cover the result code and also what stayed in the queue.
 */
#include "comm/port_reads.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/fake_line.h"

namespace {

using namespace comm;
using comm_test::Line;
using platform::ShortString;

// Runs with a port that owns its receive buffer (as the UART driver's does)
// and with one that does not (as the FOSSIL driver's).
class PortReadsTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    comm_test::StartFakeLine(GetParam());
    PortOpenKeep(port, 0, 5000, 5000);
    ASSERT_TRUE(port);
  }
  void TearDown() override {
    PortClose(port);
    comm_test::StopFakeLine();
  }
  bool Buffered() const { return GetParam(); }
  // The due time is absolute, counted from the tick at which this is called, so schedule just
  // before the read that should see the bytes.
  void ArriveIn(int32_t ticks, std::string bytes) {
    Line().arrivals.push_back({comm_test::RawTicks() + ticks, std::move(bytes)});
  }
  std::string Waiting() const { return std::string(Line().rx.begin(), Line().rx.end()); }

  PortPtr port;
};

INSTANTIATE_TEST_SUITE_P(Drivers, PortReadsTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "OwnBuffer" : "NoOwnBuffer"; });

TEST_P(PortReadsTest, GetCharTimeout) {
  struct Case {
    const char* what;
    const char* now;
    int32_t arriveAt;  // -1: nothing arrives later
    const char* later;
    uint16_t ticks;
    bool abort;
    uint8_t ch;
    uint16_t result;
  };
  // A failed read sets the character to 255, whatever it held before. In the zero-tick case the
  // byte due one tick later already comes too late.
  const Case cases[] = {
      {"waiting already", "x", -1, "", 5, false, 'x', 0},
      {"arrives in time", "", 3, "y", 10, false, 'y', 0},
      {"times out", "", -1, "", 5, false, 255, kResultTimedOut},
      {"zero ticks still waits a tick", "", 1, "z", 0, false, 255, kResultTimedOut},
      {"aborted", "", 3, "y", 10, true, 255, kResultAbortReported},
  };
  for (const Case& c : cases) {
    Line().rx.clear();
    // The aborted case ends before its byte is due, and a byte left on the schedule would turn up
    // in a later read.
    Line().arrivals.clear();
    comm_test::Arrive(c.now);
    if (c.arriveAt >= 0) ArriveIn(c.arriveAt, c.later);
    port->AbortFunc = c.abort ? +[] { return true; } : DefaultAbortFunc;
    uint8_t ch = 0;
    PortGetCharTimeout(port, ch, c.ticks);
    EXPECT_EQ(ch, c.ch) << c.what;
    EXPECT_EQ(PortResult(), c.result) << c.what;
  }
}

TEST_P(PortReadsTest, PeekCharTimeoutLooksWithoutTaking) {
  comm_test::Arrive("ab");
  uint8_t ch = 0;
  // Positions count from 1, so 2 looks at the b of "ab".
  PortPeekCharTimeout(port, ch, 2, 5);
  EXPECT_EQ(ch, 'b');
  EXPECT_EQ(PortResult(), 0);
  EXPECT_EQ(Waiting(), "ab");

  ArriveIn(3, "c");
  PortPeekCharTimeout(port, ch, 3, 10);
  EXPECT_EQ(ch, 'c');
  EXPECT_EQ(PortResult(), 0);

  PortPeekCharTimeout(port, ch, 9, 4);
  EXPECT_EQ(PortResult(), kResultTimedOut);
  EXPECT_EQ(Waiting(), "abc");
}

TEST_P(PortReadsTest, GetStringTakesWhatHasArrived) {
  const std::string longLine(300, 'x');
  struct Case {
    const char* what;
    std::string waiting;
    uint16_t options;
    uint8_t len;
    const char* delims;
    bool bufferedOnly;
    const char* taken;
    uint16_t result;
    std::size_t left;
  };
  // The rows differ from the usual options 77h in single bits. Without 01h (76h) an incomplete
  // string stays in the buffer, without 02h (75h) the delimiter is taken but not stored, and with
  // 08h (7Fh) case is ignored. A length of 0 means no length limit, so it needs a delimiter. Of
  // 300 characters without an end, 255 fill the string and 45 stay.
  const Case cases[] = {
      {"neither length nor delimiters", "abc", 0x77, 0, "", false, "", kResultBadArgument, 3},
      {"nothing there", "", 0x77, 3, "", false, "", kResultNothingToTake, 0},
      {"ends at its length", "abcd", 0x77, 2, "", false, "ab", 0, 2},
      {"runs out after some", "ab", 0x77, 3, "", false, "ab", kResultStringShort, 0},
      {"complete string not there yet", "ab", 0x76, 3, "", true, "", kResultNothingToTake, 2},
      {"complete string there", "abc", 0x76, 3, "", true, "abc", 0, 0},
      {"delimiter kept", "abc\rdef", 0x77, 0, "\r", false, "abc\r", 0, 3},
      {"delimiter dropped", "abc\rdef", 0x75, 0, "\r", false, "abc", 0, 3},
      {"first delimiter of the set", "ab;c,d", 0x77, 0, ",;", false, "ab;", 0, 3},
      {"255 without an end", longLine, 0x77, 0, "\r", false, nullptr, kResultStringTooLong, 45},
      {"g matches G without case", "xyGz", 0x7F, 0, "g", false, "xyG", 0, 1},
      {"@ matches ` without case", "ab`c", 0x7F, 0, "@", false, "ab`", 0, 1},
      {"case counts by default", "xyGz", 0x77, 0, "g", false, "xyGz", kResultStringShort, 0},
  };
  for (const Case& c : cases) {
    if (c.bufferedOnly && !Buffered()) continue;
    Line().rx.clear();
    comm_test::Arrive(c.waiting);
    port->Options = c.options;
    // Old content shows that a read which takes nothing still empties the string.
    ShortString s = "old";
    PortGetString(port, s, c.len, CharSet(c.delims));
    if (c.taken != nullptr) {
      EXPECT_EQ(s.str(), c.taken) << c.what;
    } else {
      EXPECT_EQ(s.size(), 255u) << c.what;
    }
    EXPECT_EQ(PortResult(), c.result) << c.what;
    EXPECT_EQ(Line().rx.size(), c.left) << c.what;
  }
}

TEST(CharSetTest, CaseFolding) {
  struct Case {
    uint8_t in;
    uint8_t gained;
  };
  // Folding pairs characters 32 apart: g is 67h and G is 47h. The @ at 40h and the ` at 60h are
  // paired in the same way although they are not letters.
  const Case cases[] = {{'g', 'G'}, {'G', 'g'}, {'@', '`'}, {'`', '@'}, {'z', 'Z'}};
  for (const Case& c : cases) {
    CharSet set;
    set.Add(c.in);
    CharSet folded = FoldCase(set);
    EXPECT_TRUE(folded.Contains(c.in)) << int(c.in);
    EXPECT_TRUE(folded.Contains(c.gained)) << int(c.in);
    EXPECT_TRUE(set.Contains(c.in) && !set.Contains(c.gained)) << "the original stays as it was";
  }
  // Adding 32 to the digit 1 gives Q, which must not join the set.
  EXPECT_FALSE(FoldCase(CharSet("1")).Contains('1' + 32));
  EXPECT_TRUE(CharSet().Empty());
}

TEST_P(PortReadsTest, GetStringTimeoutWaitsForTheDelimiter) {
  ArriveIn(2, "OK");
  ArriveIn(4, "\r\nrest");
  ShortString s;
  PortGetStringTimeout(port, s, 0, CharSet("\n"), 20);
  EXPECT_EQ(s.str(), "OK\r\n");
  EXPECT_EQ(PortResult(), 0);
  EXPECT_EQ(Waiting(), "rest");
}

TEST_P(PortReadsTest, GetStringTimeoutRunningOut) {
  struct Case {
    const char* what;
    uint16_t options;
    uint8_t len;
    const char* taken;
    std::size_t left;
  };
  const Case cases[] = {
      {"takes what came", 0x77, 0, "OK", 0},
      {"takes what came, by length", 0x77, 5, "OK", 0},
      {"complete strings only", 0x76, 0, "", 2},
  };
  for (const Case& c : cases) {
    if (c.options == 0x76 && !Buffered()) continue;  // the option means nothing without a buffer
    // The schedule needs no clearing here, since the wait of 5 ticks outlasts the arrival after 1.
    Line().rx.clear();
    ArriveIn(1, "OK");
    port->Options = c.options;
    ShortString s;
    PortGetStringTimeout(port, s, c.len, CharSet("\n"), 5);
    EXPECT_EQ(s.str(), c.taken) << c.what;
    EXPECT_EQ(PortResult(), kResultTimedOut) << c.what;
    EXPECT_EQ(Line().rx.size(), c.left) << c.what;
  }
}

TEST_P(PortReadsTest, GetStringTimeoutEndingAtItsLengthKeepsTheLastCharacter) {
  comm_test::Arrive("abcd");
  // Dropping applies to a real delimiter only. The first read ends at its length and keeps the c;
  // the second finds d and the carriage return, and drops just the latter.
  port->Options = 0x75;  // delimiters dropped
  ShortString s;
  PortGetStringTimeout(port, s, 3, CharSet("\r"), 5);
  EXPECT_EQ(s.str(), "abc");
  EXPECT_EQ(PortResult(), 0);
  comm_test::Arrive("\r");
  PortGetStringTimeout(port, s, 3, CharSet("\r"), 5);
  EXPECT_EQ(s.str(), "d");
}

TEST_P(PortReadsTest, DelimiterWaitingNeedsTheDriversOwnBuffer) {
  comm_test::Arrive("ab\r");
  bool waiting = DelimiterWaiting(port, 0, CharSet("\r"));
  if (Buffered()) {
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(DelimiterWaiting(port, 0, CharSet("\n")));
    // With an empty set the length alone decides: three bytes are waiting, enough for 3 but not
    // for 4.
    EXPECT_TRUE(DelimiterWaiting(port, 3, CharSet()));
    EXPECT_FALSE(DelimiterWaiting(port, 4, CharSet()));
  } else {
    EXPECT_FALSE(waiting);
    EXPECT_EQ(PortResult(), kResultNoOwnBuffer);
  }
}

TEST_P(PortReadsTest, WaitForString) {
  struct Case {
    const char* what;
    std::string received;
    const char* text;
    uint16_t options;
    uint16_t result;
    const char* left;
  };
  // The search keeps no history. On a mismatch it starts over and tests the current character only
  // against the first one of the text. So in 11213 the second 1 begins a new match, while in 01 02
  // 01 02 01 03 the match starting at the third byte is missed.
  const Case cases[] = {
      {"found after noise", "xx1213yy", "1213", 0x77, 0, "yy"},
      {"no overlap is retried", std::string("\x01\x02\x01\x02\x01\x03", 6), "\x01\x02\x01\x03", 0x77,
       kResultTimedOut, ""},
      {"a restart on the first character", "11213", "1213", 0x77, 0, ""},
      {"without case", "xxConnect!", "CONNECT", 0x7F, 0, "!"},
      {"case counts by default", "xxConnect!", "CONNECT", 0x77, kResultTimedOut, ""},
      {"nothing comes", "", "OK", 0x77, kResultTimedOut, ""},
  };
  for (const Case& c : cases) {
    Line().rx.clear();
    ArriveIn(2, c.received);
    port->Options = c.options;
    PortWaitForString(port, c.text, 20);
    EXPECT_EQ(PortResult(), c.result) << c.what;
    EXPECT_EQ(Waiting(), c.left) << c.what;
  }
}

TEST_P(PortReadsTest, WaitForStringEndsOnAbortAndWaitsAtLeastATick) {
  port->AbortFunc = [] { return true; };
  PortWaitForString(port, "OK", 50);
  EXPECT_EQ(PortResult(), kResultAbortReported);

  // The abort has to be taken back, or it would end the second wait before the time-out could.
  port->AbortFunc = DefaultAbortFunc;
  int32_t start = comm_test::RawTicks();
  PortWaitForString(port, "OK", 0);
  EXPECT_EQ(PortResult(), kResultTimedOut);
  EXPECT_GE(comm_test::RawTicks() - start, 1);
}

}  // namespace
