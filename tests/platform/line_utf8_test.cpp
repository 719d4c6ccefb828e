#include "platform/serial/line_utf8.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "platform/serial/line_loopback.h"
#include "platform/serial/line_telnet.h"
#include "platform/serial/line_vt.h"

namespace platform {
namespace {

using namespace std::string_literals;

struct Utf8LineTest : ::testing::Test {
  LoopbackLine* wire = nullptr;
  std::unique_ptr<HostLine> line;

  void SetUp() override {
    auto loop = std::make_unique<LoopbackLine>("COMU");
    wire = loop.get();
    line = std::make_unique<Utf8Line>(std::move(loop));
  }
  std::string Send(const std::string& cp437) {
    EXPECT_EQ(line->Transmit(reinterpret_cast<const uint8_t*>(cp437.data()), cp437.size()), cp437.size());
    return wire->TakeSent();
  }
  std::string Data(size_t room = 64) {
    std::string got(room, '\0');
    got.resize(line->Receive(reinterpret_cast<uint8_t*>(got.data()), room));
    return got;
  }
};

TEST_F(Utf8LineTest, TheDoorsBytesPassAsTheyCome) {
  // The VT layer on top has made them the caller's UTF-8 already (line_vt).
  EXPECT_EQ(Send("\x1b[2J\xE2\x95\x94"), "\x1b[2J\xE2\x95\x94");
}

TEST_F(Utf8LineTest, TheCallersUtf8ArrivesAsCodePage437) {
  struct Row {
    const char* name;
    std::string wire, cp437;
  };
  const Row rows[] = {
      {"ASCII and controls", "Quill\r\x1b[A\x7f", "Quill\r\x1b[A\x7f"},
      {"letters the PC has", "é ü Ñ £ ß", "\x82 \x81 \xA5 \x9C \xE1"},
      {"box drawing and glyphs", "╔☺", "\xC9\x01"},
      {"outside code page 437", "€ 日 😀", "? ? ?"},
      {"stray continuation, C0, F5", "a\x80" "b\xC0" "c\xF5", "a?b?c?"},
      {"cut short by ASCII", "\xC3" "x\xE2\x94" "y", "?x?y"},
      {"overlong and surrogate", "\xE0\x80\xAF\xED\xA0\x80", "??"},
  };
  for (const Row& row : rows) {
    wire->Inject(row.wire);
    EXPECT_EQ(Data(), row.cp437) << row.name;
  }
}

TEST_F(Utf8LineTest, ACharacterSplitAcrossReadsDecodesWhole) {
  wire->Inject("\xE2");
  EXPECT_EQ(Data(), "");
  wire->Inject("\x95");
  EXPECT_EQ(Data(), "");
  wire->Inject("\x94!");
  EXPECT_EQ(Data(), "\xC9!");
}

TEST_F(Utf8LineTest, HalfACharacterWithNothingAfterItIsGivenUp) {
  wire->Inject("\xC3");
  EXPECT_EQ(Data(), "");
  line->Refresh();
  EXPECT_EQ(Data(), "");
  usleep((Utf8Line::kPartialTimeoutMs + 20) * 1000);
  line->Refresh();
  EXPECT_EQ(Data(), "?");
  wire->Inject("\xA9");  // what comes after it is a stray byte now
  EXPECT_EQ(Data(), "?");
}

TEST_F(Utf8LineTest, NoByteIsLostWhenTheDeviceAsksForLittle) {
  // The device asks for one byte at a time; a bad lead byte and what follows it both arrive.
  wire->Inject("\xC3" "ab");
  std::string got;
  for (int i = 0; i < 5; ++i) got += Data(1);
  EXPECT_EQ(got, "?ab");
}

TEST(Utf8OverTelnet, UTF8InsideTelnet) {
  auto loop = std::make_unique<LoopbackLine>("COMU");
  LoopbackLine* wire = loop.get();
  VtLine line(std::make_unique<Utf8Line>(std::make_unique<TelnetLine>(std::move(loop))), VtCells::kUtf8);
  wire->TakeSent();  // the telnet offers
  const uint8_t box[] = {0xC9, 0xFF};
  line.Transmit(box, 2);
  EXPECT_EQ(wire->TakeSent(), "\x1b[0;37;40m╔\xC2\xA0");  // FFh is a no-break space: no IAC to double
  wire->Inject("\xC3\xA9\xFF\xFF\r\n");  // é, a doubled IAC (a stray byte to UTF-8), Enter
  uint8_t got[8];
  size_t n = line.Receive(got, sizeof got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), n), "\x82?\r");
}

}  // namespace
}  // namespace platform
