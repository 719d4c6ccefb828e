/*
 * Drives the expanded memory manager as a program would, through interrupt 67h: the function goes
 * in AH, a page count or logical page in BX, the handle in DX, and the status comes back in AH.
 * Each test starts with 16 pages, and the expected counts and errors follow from that. Allocating
 * gives a handle, mapping brings one of its pages into the page frame, and deallocating makes the
 * handle invalid.
 */
#include "platform/memory/ems_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos.h"

namespace platform::ems {
namespace {

class EmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMemory();
    ResetInterrupts();
    StartDos();
    StartEms(256);  // 16 pages
  }
  Registers Call(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    r.dx = dx;
    Intr(0x67, r);
    return r;
  }
  // Programs look for the driver's name at offset 10 of the segment in the vector; the vector's
  // own offset plays no part. The length is given, so no terminator is needed.
  static std::string NameAtHandlerSegment() {
    FarPtr vector = GetIntVec(0x67);
    return std::string(reinterpret_cast<const char*>(MemoryAt(FarPtr{vector.seg, 10})), 8);
  }
};

TEST_F(EmsTest, TheDriverIsFoundByItsNameAndAnswers) {
  EXPECT_EQ(NameAtHandlerSegment(), "EMMXXXX0");
  EXPECT_EQ(Call(0x4000).ah(), kOk);
  Registers r = Call(0x4100);
  EXPECT_EQ(r.ah(), kOk);
  EXPECT_EQ(r.bx, kPageFrameSeg);
  r = Call(0x4600);
  EXPECT_EQ(r.al(), 0x40);
  r = Call(0x4200);
  // BX holds the free pages and DX the total, equal while nothing is allocated.
  EXPECT_EQ(r.bx, 16);
  EXPECT_EQ(r.dx, 16);

  StartEms(0);
  EXPECT_NE(NameAtHandlerSegment(), "EMMXXXX0");
}

TEST_F(EmsTest, AllocateMapAndDeallocateWithEmsErrors) {
  Registers r = Call(0x4300, 10);
  ASSERT_EQ(r.ah(), kOk);
  uint16_t handle = r.dx;
  EXPECT_EQ(Call(0x4200).bx, 6);

  struct Case {
    const char* what;
    uint16_t ax, bx, dx;
    uint8_t ah;
  };
  // With 10 of 16 pages taken, 6 are free: 17 exceeds the total but 7 only what is free, hence two
  // different errors. The handle's logical pages run from 0 to 9, so 10 is the first one outside.
  const Case cases[] = {
      {"allocate nothing", 0x4300, 0, 0, kErrZeroPages},
      {"more than there is", 0x4300, 17, 0, kErrTooFewTotal},
      {"more than is free", 0x4300, 7, 0, kErrTooFewFree},
      {"map through a bad handle", 0x4400, 0, 77, kErrBadHandle},
      {"map a page beyond the handle's", 0x4400, 10, handle, kErrBadLogicalPage},
      {"map at physical page 4", 0x4404, 0, handle, kErrBadPhysicalPage},
      {"free a bad handle", 0x4500, 0, 77, kErrBadHandle},
      {"an unknown function", 0x5F00, 0, 0, kErrBadFunction},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.ax, c.bx, c.dx).ah(), c.ah) << c.what;

  // What is written through the frame is there again when the page comes back.
  uint8_t* frame = MemoryAt(FarPtr{kPageFrameSeg, 0});
  // All ten pages pass through physical page 0, each filled with its own letter, 'a' for page 0 up
  // to 'j' for page 9.
  for (uint16_t page = 0; page < 10; ++page) {
    ASSERT_EQ(Call(0x4400, page, handle).ah(), kOk);
    std::memset(frame, 'a' + page, kPageBytes);
  }
  ASSERT_EQ(Call(0x4400, kUnmapPage, handle).ah(), kOk);
  EXPECT_EQ(frame[0], 0xFF);
  // Out of order, and checked at both ends, so a page left over from the previous mapping would
  // show.
  for (uint16_t page : {3, 0, 9}) {
    ASSERT_EQ(Call(0x4400, page, handle).ah(), kOk);
    EXPECT_EQ(frame[0], 'a' + page);
    EXPECT_EQ(frame[kPageBytes - 1], 'a' + page);
  }
  EXPECT_EQ(Call(0x4500, 0, handle).ah(), kOk);
  EXPECT_EQ(Call(0x4200).bx, 16);
  EXPECT_EQ(Call(0x4400, 0, handle).ah(), kErrBadHandle);
}

}  // namespace
}  // namespace platform::ems
