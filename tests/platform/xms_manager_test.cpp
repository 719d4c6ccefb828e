/*
 * Uses the extended memory manager as a DOS program does: int 2Fh with AX 4310h gives its entry
 * point, which is then far-called with the function in AH. A move takes two steps, PutMove to fill
 * the parameter block and then function 0Bh, which finds it through the DS:SI that Call sets. AX
 * comes back 1 for success, or 0 with the error code in BL.
 */
#include "platform/memory/xms_manager.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/bios/bios.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos.h"

namespace platform::xms {
namespace {

constexpr uint16_t kMoveSeg = 0x9000, kDataSeg = 0x9100;

class XmsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMemory();
    ResetInterrupts();
    StartBios();
    StartDos();
    StartXms(1024);
    Registers r;
    r.ax = 0x4310;
    Intr(0x2F, r);
    entry_ = FarPtr{r.es, r.bx};
  }
  Registers Call(uint8_t function, uint16_t dx = 0) {
    Registers r;
    r.set_ah(function);
    r.dx = dx;
    r.ds = kMoveSeg;
    r.si = 0;
    FarCall(entry_, r);
    return r;
  }
  // The block is 16 bytes, packed without padding. With handle 0 an offset is a real-mode address,
  // segment in the high word, hence the shifts by 16 in the callers.
  void PutMove(uint32_t length, uint16_t sourceHandle, uint32_t sourceOffset, uint16_t destHandle, uint32_t destOffset) {
    PokeLong(kMoveSeg, 0, length);
    PokeWord(kMoveSeg, 4, sourceHandle);
    PokeLong(kMoveSeg, 6, sourceOffset);
    PokeWord(kMoveSeg, 10, destHandle);
    PokeLong(kMoveSeg, 12, destOffset);
  }
  FarPtr entry_;
};

TEST_F(XmsTest, FoundThroughTheMultiplexInterrupt) {
  Registers r;
  r.ax = 0x4300;
  Intr(0x2F, r);
  EXPECT_EQ(r.al(), 0x80);
  EXPECT_EQ(Call(0x00).ax, 0x0300);
  r = Call(0x08);
  // AX is the largest free block and DX the total, both in KB; they agree while nothing is
  // allocated.
  EXPECT_EQ(r.ax, 1024);
  EXPECT_EQ(r.dx, 1024);
  // Other int 2Fh calls go on to what was there (the BIOS: the time-slice release).
  r = Registers{};
  r.ax = 0x1680;
  Intr(0x2F, r);
  EXPECT_EQ(r.ax, 0x1680);

  // With no memory to offer, the manager must not answer the installation check.
  StartXms(0);
  r = Registers{};
  r.ax = 0x4300;
  Intr(0x2F, r);
  EXPECT_NE(r.al(), 0x80);
  // A second start chains to what was there before the first, not to itself.
  r = Registers{};
  r.ax = 0x1680;
  Intr(0x2F, r);
  EXPECT_EQ(r.ax, 0x1680);
}

TEST_F(XmsTest, AllocateMoveAndFreeWithXmsErrors) {
  Registers r = Call(0x09, 600);
  ASSERT_EQ(r.ax, 1);
  uint16_t handle = r.dx;
  // 1024 - 600 leaves 424 KB, too little for the 500 asked for next.
  EXPECT_EQ(Call(0x08).dx, 424);
  r = Call(0x09, 500);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), kErrNoMemory);

  // Conventional memory out to the block and back to another place.
  for (uint16_t i = 0; i < 4096; ++i) PokeByte(kDataSeg, i, uint8_t(i * 7));
  // The last 4096 bytes of the block, so the move ends exactly on its limit and must still be
  // accepted.
  PutMove(4096, 0, uint32_t(kDataSeg) << 16, handle, 600 * 1024 - 4096);
  ASSERT_EQ(Call(0x0B).ax, 1);
  // 100h paragraphs are 4096 bytes: the copy lands just behind the original and does not touch it.
  PutMove(4096, handle, 600 * 1024 - 4096, 0, uint32_t(kDataSeg + 0x100) << 16);
  ASSERT_EQ(Call(0x0B).ax, 1);
  EXPECT_EQ(std::memcmp(MemoryAt(FarPtr{kDataSeg, 0}), MemoryAt(FarPtr{uint16_t(kDataSeg + 0x100), 0}), 4096), 0);

  struct Case {
    const char* what;
    uint32_t length;
    uint16_t sourceHandle;
    uint32_t sourceOffset;
    uint16_t destHandle;
    uint32_t destOffset;
    uint8_t error;
  };
  const Case cases[] = {
      {"odd length", 3, 0, 0, handle, 0, kErrBadLength},
      {"bad source handle", 2, 99, 0, handle, 0, kErrBadSourceHandle},
      {"source beyond the block", 4096, handle, 600 * 1024 - 2048, 0, 0, kErrBadSourceOffset},
      {"bad destination handle", 2, 0, 0, 99, 0, kErrBadDestinationHandle},
      {"destination beyond the block", 4, 0, 0, handle, 600 * 1024 - 2, kErrBadDestinationOffset},
      {"moving up into itself", 64, handle, 0, handle, 32, kErrBadOverlap},
  };
  for (const Case& c : cases) {
    PutMove(c.length, c.sourceHandle, c.sourceOffset, c.destHandle, c.destOffset);
    r = Call(0x0B);
    EXPECT_EQ(r.ax, 0) << c.what;
    EXPECT_EQ(r.bl(), c.error) << c.what;
  }
  EXPECT_EQ(Call(0x0A, handle).ax, 1);
  // Freeing twice must fail, and the total below shows the 600 KB were given back just once.
  r = Call(0x0A, handle);
  EXPECT_EQ(r.ax, 0);
  EXPECT_EQ(r.bl(), kErrBadHandle);
  EXPECT_EQ(Call(0x08).dx, 1024);
}

}  // namespace
}  // namespace platform::xms
