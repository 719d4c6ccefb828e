/*
 * Checks the DOS allocation calls 48h, 49h and 4Ah against the chain of memory blocks as it lies
 * in emulated memory. Chain reads the headers directly, Call goes through int 21h, and the tests
 * hold the two views against each other. SetUp clears memory and interrupts before StartDos, so
 * each test begins with a newly built chain. The damage tests write into the headers themselves to
 * show that the calls work from memory.
 */
#include "platform/dos/dos_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_psp.h"

namespace platform::dos {
namespace {

// Copy of one block header: the type at offset 0, the owner word at 1 and the size in paragraphs
// at 3. The header fills one paragraph, so the segment DOS hands to programs is seg + 1.
struct Mcb {
  uint16_t seg;
  char type;
  uint16_t owner, size;
};

// Takes the first header's segment from the word just below the ES:BX that function 52h returns.
// The next header lies size + 1 paragraphs on: a header at 0x1000 with size 0x20 is followed by
// one at 0x1021. The entry that ends the walk is kept, whatever its type.
std::vector<Mcb> Chain() {
  std::vector<Mcb> chain;
  Registers r;
  r.ax = 0x5200;
  Intr(0x21, r);
  uint16_t seg = PeekWord(r.es, uint16_t(r.bx - 2));
  // The bound ends the walk if damaged sizes lead it round in a circle.
  for (int i = 0; i < 100; ++i) {
    Mcb m{seg, char(PeekByte(seg, 0)), PeekWord(seg, 1), PeekWord(seg, 3)};
    chain.push_back(m);
    if (m.type != 'M') break;
    seg = uint16_t(seg + m.size + 1);
  }
  return chain;
}

class DosMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before StartDos so that it is in the host environment when the program's environment
    // block is made; the first test looks for it there.
    setenv("MEMTEST_VALUE", "Forty Two", 1);
    ResetMemory();
    ResetInterrupts();
    StartDos();
  }
  void TearDown() override { unsetenv("MEMTEST_VALUE"); }

  Registers Call(uint16_t ax, uint16_t bx = 0, uint16_t es = 0) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    r.es = es;
    Intr(0x21, r);
    return r;
  }
};

TEST_F(DosMemoryTest, ConventionalMemoryAsTheDoorFindsIt) {
  std::vector<Mcb> chain = Chain();
  ASSERT_EQ(chain.size(), 4u);
  uint16_t psp = Call(0x6200).bx;
  EXPECT_EQ(Call(0x5100).bx, psp);
  EXPECT_EQ(chain[0].owner, kOwnerDos);
  EXPECT_EQ(chain[1].owner, psp);                          // the environment
  EXPECT_EQ(PeekWord(psp, psp::kEnvironment), chain[1].seg + 1);
  EXPECT_EQ(chain[2].seg + 1, psp);                        // the program block
  EXPECT_EQ(chain[2].size, kProgramParagraphs);
  // The word 0x20CD is the bytes CD 20 in memory, the instruction INT 20h.
  EXPECT_EQ(PeekWord(psp, 0), 0x20CD);
  EXPECT_EQ(chain[3].type, 'Z');
  EXPECT_EQ(chain[3].owner, kOwnerFree);
  EXPECT_EQ(chain[3].seg + chain[3].size + 1, kConventionalTopSeg);

  // The environment block holds the host's strings and COMSPEC, then the program's name.
  std::vector<std::string> strings;
  uint16_t env = chain[1].seg + 1, ofs = 0;
  // An empty string ends the list, so the loop leaves ofs on that second zero. The count word
  // follows at ofs + 1 and the program name at ofs + 3, which puts the colon after its drive
  // letter at ofs + 4.
  while (PeekByte(env, ofs) != 0) {
    std::string s;
    while (PeekByte(env, ofs) != 0) s += char(PeekByte(env, ofs++));
    strings.push_back(s);
    ++ofs;
  }
  EXPECT_NE(std::find(strings.begin(), strings.end(), "MEMTEST_VALUE=Forty Two"), strings.end());
  bool comspec = false;
  for (const auto& s : strings) comspec = comspec || s.starts_with("COMSPEC=");
  EXPECT_TRUE(comspec);
  EXPECT_EQ(PeekWord(env, uint16_t(ofs + 1)), 1);
  EXPECT_EQ(PeekByte(env, uint16_t(ofs + 4)), ':');
}

TEST_F(DosMemoryTest, AllocateFreeAndResizeWithDosErrors) {
  uint16_t free0 = Chain().back().size;
  // No block can hold 0xFFFF paragraphs, so the request fails on purpose and BX reports the
  // largest free block. The tests use it to measure free space without changing the chain.
  Registers r = Call(0x48FF, 0xFFFF);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, kErrNotEnoughMemory);
  EXPECT_EQ(r.bx, free0);  // the largest free block

  r = Call(0x4800, 0x100);
  ASSERT_FALSE(r.carry());
  uint16_t a = r.ax;
  r = Call(0x4800, 0x200);
  ASSERT_FALSE(r.carry());
  uint16_t b = r.ax;
  EXPECT_EQ(b, a + 0x101);
  EXPECT_EQ(PeekWord(uint16_t(a - 1), 1), Call(0x6200).bx);  // owned by the program
  // 0x302 is the 0x100 and 0x200 paragraphs asked for plus one header for each block.
  EXPECT_EQ(Call(0x48FF, 0xFFFF).bx, free0 - 0x302);

  struct Case {
    const char* what;
    uint16_t ax, bx, es;
    bool carry;
    uint16_t errorAx, errorBx;
  };
  // The rows build on each other. Block b's header sits at a + 0x100, so a can never exceed 0x100
  // paragraphs while b exists; shrinking a to 0x80 makes the room that the last row takes back.
  const Case cases[] = {
      {"free a segment that is no block", 0x4900, 0, 0x1234, true, kErrBadBlock, 0},
      {"resize a segment that is no block", 0x4A00, 1, 0x1234, true, kErrBadBlock, 0},
      {"grow a block hemmed in by another", 0x4A00, 0x101, a, true, kErrNotEnoughMemory, 0x100},
      {"shrink a block", 0x4A00, 0x80, a, false, 0, 0},
      {"grow into the space just freed", 0x4A00, 0x100, a, false, 0, 0},
  };
  for (const Case& c : cases) {
    r = Call(c.ax, c.bx, c.es);
    EXPECT_EQ(r.carry(), c.carry) << c.what;
    if (c.carry) {
      EXPECT_EQ(r.ax, c.errorAx) << c.what;
    }
    if (c.errorAx == kErrNotEnoughMemory) {
      EXPECT_EQ(r.bx, c.errorBx) << c.what;
    }
  }

  // Freed neighbours are joined again: the whole free space is one block.
  ASSERT_FALSE(Call(0x4900, 0, a).carry());
  ASSERT_FALSE(Call(0x4900, 0, b).carry());
  EXPECT_EQ(Call(0x48FF, 0xFFFF).bx, free0);
  // The program block grows into free memory and gives it back.
  uint16_t psp = Call(0x6200).bx;
  ASSERT_FALSE(Call(0x4A00, uint16_t(kProgramParagraphs + 0x40), psp).carry());
  EXPECT_EQ(Call(0x48FF, 0xFFFF).bx, free0 - 0x40);
  ASSERT_FALSE(Call(0x4A00, 0x58, psp).carry());
  // No header enters this sum because the number of blocks stays the same: what the program block
  // gives up goes straight to the free block behind it.
  EXPECT_EQ(Call(0x48FF, 0xFFFF).bx, free0 + kProgramParagraphs - 0x58);
}

TEST_F(DosMemoryTest, ADamagedChainIsReported) {
  std::vector<Mcb> chain = Chain();
  // 'X' is neither 'M' nor 'Z', so the chain has no valid end.
  PokeByte(chain[3].seg, 0, 'X');
  Registers r = Call(0x4800, 0x10);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, kErrChainDamaged);
  EXPECT_EQ(LargestFreeBlock(), 0);
}

TEST_F(DosMemoryTest, BlocksWrittenByTheProgramItselfAreSeen) {
  // A swapper re-creates a block at its old place by writing the chain: DOS
  // keeps no copy of its own.
  Mcb last = Chain().back();
  // Splits the last block by hand. The first part keeps 0x1FF paragraphs, the new header takes one
  // and the rest is last.size - 0x200, which adds up to last.size again. Freeing the second part
  // must therefore restore exactly the old size.
  uint16_t at = uint16_t(last.seg + 0x200);
  PokeByte(last.seg, 0, 'M');
  PokeWord(last.seg, 3, 0x1FF);
  PokeByte(at, 0, 'Z');
  PokeWord(at, 1, 0x4321);
  PokeWord(at, 3, uint16_t(last.size - 0x200));
  std::vector<Mcb> chain = Chain();
  ASSERT_EQ(chain.size(), 5u);
  EXPECT_EQ(chain[4].owner, 0x4321);
  EXPECT_EQ(Call(0x48FF, 0xFFFF).bx, 0x1FF);
  ASSERT_FALSE(Call(0x4900, 0, uint16_t(at + 1)).carry());
  EXPECT_EQ(Call(0x48FF, 0xFFFF).bx, last.size);
}

}  // namespace
}  // namespace platform::dos
