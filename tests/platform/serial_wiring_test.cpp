/*
 * Checks the one-line text form of a serial line's wiring in both directions. ParseSerialWiring
 * reads a kind, its address and comma-separated options into a SerialWiring, or returns false and
 * fills in an error; SerialWiringText turns the result back into text. The cases are tables of
 * such lines, and each row is parsed into a fresh SerialWiring, so an option that is left out
 * shows its start value.
 */
#include "platform/serial/serial_wiring.h"

#include <gtest/gtest.h>

#include <string>

namespace platform {
namespace {

TEST(SerialWiringTest, ParsesEveryFormAndOption) {
  // The fields after ok count only for accepted lines; in refused rows they are filler.
  struct Row {
    const char* text;
    bool ok;
    SerialWiring::Kind kind;
    const char* where;
    bool telnet;
    UartModel model;
    uint16_t base;
    int irq;
  };
  using K = SerialWiring::Kind;
  // An option not given leaves 16550A, base 0 and IRQ -1. The base is hexadecimal with or without
  // 0x, so 2F8 gives 0x2F8. The brackets of an IPv6 host are dropped: "[::1]:23" becomes host
  // "::1" and port "23", joined below as "::1:23".
  const Row rows[] = {
      {"fd:3", true, K::kFd, "3", false, UartModel::k16550A, 0, -1},
      {"tcp:127.0.0.1:2323,telnet", true, K::kTcp, "127.0.0.1:2323", true, UartModel::k16550A, 0, -1},
      {"tcp:[::1]:23", true, K::kTcp, "::1:23", false, UartModel::k16550A, 0, -1},
      {"unix:/tmp/caller.sock,uart=16450,base=2F8,irq=3", true, K::kUnix, "/tmp/caller.sock", false,
       UartModel::k16450, 0x2F8, 3},
      {"tty:/dev/ttyS0,uart=8250B", true, K::kTty, "/dev/ttyS0", false, UartModel::k8250B, 0, -1},
      {"tty:/dev/ttyUSB0,uart=16550,base=0x3E8", true, K::kTty, "/dev/ttyUSB0", false, UartModel::k16550, 0x3E8, -1},
      {"stdio,telnet", true, K::kStdio, "", true, UartModel::k16550A, 0, -1},
      {"stdio:0", false, K::kFd, "", false, UartModel::k16550A, 0, -1},
      {"fd:x", false, K::kFd, "", false, UartModel::k16550A, 0, -1},
      {"tcp:nohostport", false, K::kFd, "", false, UartModel::k16550A, 0, -1},
      {"fd:3,uart=16750", false, K::kFd, "", false, UartModel::k16550A, 0, -1},
      {"fd:3,irq=16", false, K::kFd, "", false, UartModel::k16550A, 0, -1},
      {"fd:3,fast", false, K::kFd, "", false, UartModel::k16550A, 0, -1},
      {"serial:/dev/ttyS0", false, K::kFd, "", false, UartModel::k16550A, 0, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    SerialWiring w;
    std::string error;
    ASSERT_EQ(ParseSerialWiring(row.text, w, error), row.ok) << error;
    if (!row.ok) {
      // A refusal must also say why.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(w.kind, row.kind);
    // Brings each kind's address to one string for the table; stdio has none, so its path is
    // expected empty.
    std::string where = w.kind == K::kFd    ? std::to_string(w.fd)
                        : w.kind == K::kTcp ? w.host + ":" + w.port
                                            : w.path;
    EXPECT_EQ(where, row.where);
    EXPECT_EQ(w.options.telnet, row.telnet);
    EXPECT_EQ(w.options.model, row.model);
    EXPECT_EQ(w.options.base, row.base);
    EXPECT_EQ(w.options.irq, row.irq);
    // No row above asks for utf8, so it must be off; the line parsed after the loop turns it on.
    EXPECT_FALSE(w.options.utf8);
  }
  SerialWiring w;
  std::string error;
  ASSERT_TRUE(ParseSerialWiring("stdio,utf8,telnet", w, error));
  EXPECT_TRUE(w.options.utf8 && w.options.telnet);
}

TEST(SerialWiringTest, StallLimitOption) {
  // Without the option the limit is 180. Both 0 and 86400 are accepted, and 86401 is the first
  // value too large. An empty value, a minus sign or a trailing unit is refused, not read in part:
  // "2s" doesn't become 2.
  struct Row {
    const char* text;
    bool ok;
    int seconds;
  } rows[] = {
      {"fd:3", true, 180},           {"fd:3,stall=0", true, 0},     {"tcp:h:23,stall=5,telnet", true, 5},
      {"fd:3,stall=86400", true, 86400}, {"fd:3,stall=86401", false, 0}, {"fd:3,stall=-1", false, 0},
      {"fd:3,stall=", false, 0},     {"fd:3,stall=2s", false, 0},
  };
  for (const Row& row : rows) {
    SerialWiring w;
    std::string error;
    ASSERT_EQ(ParseSerialWiring(row.text, w, error), row.ok) << row.text;
    if (row.ok) {
      EXPECT_EQ(w.options.stallSeconds, row.seconds) << row.text;
    }
  }
}

// What membrix-run reads back as the door's wiring: the same line, with the
// options in one order and only those that differ from their start values.
TEST(SerialWiringTest, WrittenAsItReadsBack) {
  // The fifth kind of line shows the fixed order: irq, base, uart comes back as uart, base, irq,
  // with 0x2f8 written as 2F8. The name 8250 is accepted but written as 8250B.
  struct Row {
    const char* text;
    const char* written;
  } rows[] = {
      {"fd:3", "fd:3"},
      {"stdio,telnet", "stdio,telnet"},
      {"tcp:127.0.0.1:2323", "tcp:127.0.0.1:2323"},
      {"tcp:[::1]:23,vt", "tcp:[::1]:23,vt"},
      {"unix:/tmp/caller.sock,stall=5", "unix:/tmp/caller.sock,stall=5"},
      {"tty:/dev/ttyS1,irq=3,base=0x2f8,uart=16450", "tty:/dev/ttyS1,uart=16450,base=2F8,irq=3"},
      {"fd:0,vt,utf8,telnet", "fd:0,telnet,utf8"},  // utf8 stands for vt too
      {"fd:0,stall=180,uart=16550A", "fd:0"},       // the start values
      {"fd:0,stall=0,uart=8250", "fd:0,stall=0,uart=8250B"},
  };
  for (const Row& row : rows) {
    SerialWiring w, back;
    std::string error;
    ASSERT_TRUE(ParseSerialWiring(row.text, w, error)) << row.text << ": " << error;
    std::string written = SerialWiringText(w);
    EXPECT_EQ(written, row.written) << row.text;
    // Reading the written line and writing it again must change nothing, so the text is a stable
    // form.
    ASSERT_TRUE(ParseSerialWiring(written, back, error)) << written << ": " << error;
    EXPECT_EQ(SerialWiringText(back), written) << row.text;
    // The text can't show this: "fd:0,vt,utf8,telnet" is written without vt, so the second parse
    // must set vt from utf8 alone.
    EXPECT_EQ(back.options.vt, w.options.vt) << row.text;
  }
}

}  // namespace
}  // namespace platform
