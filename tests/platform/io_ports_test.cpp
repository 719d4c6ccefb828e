#include "platform/cpu/io_ports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace platform {
namespace {

// A device that answers each of its ports with a value of its own and keeps
// what was written to it.
struct Device {
  uint8_t tag = 0;
  std::vector<std::pair<uint16_t, uint8_t>> writes;

  static uint8_t Read(void* self, uint16_t port) { return uint8_t(static_cast<Device*>(self)->tag + (port & 0x0F)); }
  static void Write(void* self, uint16_t port, uint8_t value) {
    static_cast<Device*>(self)->writes.emplace_back(port, value);
  }
};

struct IoPorts : ::testing::Test {
  void SetUp() override { ResetIoPorts(); }
  void TearDown() override { ResetIoPorts(); }
};

TEST_F(IoPorts, EachDeviceAnswersItsOwnPortsAndNothingElse) {
  Device a{0x10}, b{0x40};
  RegisterIoPorts(0x3F8, 8, &a, Device::Read, Device::Write);
  // b answers each port with its own functions: reads through one, writes
  // nowhere through another (a null function).
  const PortReadFunction reads[4] = {Device::Read, Device::Read, nullptr, Device::Read};
  const PortWriteFunction writes[4] = {Device::Write, nullptr, Device::Write, Device::Write};
  RegisterIoPortsEach(0x2F8, 4, &b, reads, writes);

  struct Row {
    uint16_t port;
    uint8_t reads;
  } rows[] = {
      {0x3F8, 0x18}, {0x3FF, 0x1F},                 // a, first and last port
      {0x2F8, 0x48}, {0x2F9, 0x49}, {0x2FB, 0x4B},  // b
      {0x2FA, 0xFF},                                // b's port without a read: the floating bus
      {0x2FC, 0xFF}, {0x3F7, 0xFF}, {0x400, 0xFF},  // next to them: nobody
      {0x0000, 0xFF}, {0xFFFF, 0xFF},
  };
  for (const Row& row : rows) EXPECT_EQ(PortIn(row.port), row.reads) << std::hex << row.port;

  PortOut(0x3FB, 0x83);
  PortOut(0x2F9, 0x01);  // no write function: dropped
  PortOut(0x2FA, 0x02);
  PortOut(0x1234, 0x03);  // nobody: dropped
  EXPECT_EQ(a.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x3FB, 0x83}}));
  EXPECT_EQ(b.writes, (std::vector<std::pair<uint16_t, uint8_t>>{{0x2FA, 0x02}}));
}

TEST_F(IoPorts, ADeviceReplacedOrTakenAwayGivesUpAllItsPorts) {
  Device old{0x10}, replacement{0x60}, neighbour{0x30};
  const PortReadFunction reads[8] = {Device::Read, Device::Read, Device::Read, Device::Read,
                                     Device::Read, Device::Read, Device::Read, Device::Read};
  const PortWriteFunction writes[8] = {};
  RegisterIoPortsEach(0x3F8, 8, &old, reads, writes);
  RegisterIoPorts(0x300, 4, &neighbour, Device::Read, Device::Write);

  // A new device over part of the old one's range takes the old one away whole.
  RegisterIoPorts(0x3FC, 2, &replacement, Device::Read, Device::Write);
  EXPECT_EQ(PortIn(0x3F8), 0xFF);
  EXPECT_EQ(PortIn(0x3FC), 0x6C);
  EXPECT_EQ(PortIn(0x3FD), 0x6D);
  EXPECT_EQ(PortIn(0x3FE), 0xFF);
  EXPECT_EQ(PortIn(0x300), 0x30) << "a device elsewhere stays";

  UnregisterIoPorts(0x3FD, 1);
  EXPECT_EQ(PortIn(0x3FC), 0xFF) << "taking one port away takes the device";
  EXPECT_EQ(PortIn(0x300), 0x30);

  // Slots of devices taken away are used again: registering and removing
  // many more devices than there are slots never runs out.
  for (int round = 0; round < 600; ++round) {
    RegisterIoPortsEach(0x3F8, 8, &old, reads, writes);
    ASSERT_EQ(PortIn(0x3FF), 0x1F) << "round " << round;
    UnregisterIoPorts(0x3F8, 8);
  }
  EXPECT_EQ(PortIn(0x3FF), 0xFF);
  EXPECT_EQ(PortIn(0x301), 0x31);
}

TEST_F(IoPorts, HandlersGivenAsFunctionsWorkAsPlainOnes) {
  std::vector<uint8_t> written;
  RegisterIoPorts(
      0x60, 1, [](uint16_t port) { return uint8_t(port + 1); }, [&](uint16_t, uint8_t v) { written.push_back(v); });
  EXPECT_EQ(PortIn(0x60), 0x61);
  PortOut(0x60, 0xAA);
  EXPECT_EQ(written, std::vector<uint8_t>{0xAA});
  UnregisterIoPorts(0x60, 1);
  EXPECT_EQ(PortIn(0x60), 0xFF);
}

}  // namespace
}  // namespace platform
