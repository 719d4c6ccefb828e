/*
 * Checks DOS file handles as the program sees them in its own prefix, together with device
 * information and temporary files. A handle is an index into the job file table, so the tests
 * change that table by poking memory and then watch how the calls respond. Calls made through int
 * 21h and those made directly in C++ work on the same handles. SetUp must start DOS before it
 * reads the current prefix, since the table lies inside it.
 */
#include "platform/dos/dos_psp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_paths.h"

#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace platform::dos {
namespace {

namespace fs = std::filesystem;
using test_support::Slurp;

constexpr uint16_t kBuffer = 0x9000;  // free memory the tests use for names

class DosPspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    ResetMemory();
    ResetInterrupts();
    StartDos();
    psp_ = CurrentPsp();
  }
  // The variable goes before ResetDrives, so that drive N: is not set up again for a later test.
  void TearDown() override {
    unsetenv("VPC_DRIVE_N");
    ResetDos();
    ResetDrives();
  }
  // DS is fixed at kBuffer, so with dx left at 0 the call finds the text PutName wrote.
  Registers Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Registers r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    r.ds = kBuffer;
    Intr(0x21, r);
    return r;
  }
  void PutName(const std::string& name) {
    for (size_t i = 0; i < name.size(); ++i) PokeByte(kBuffer, uint16_t(i), uint8_t(name[i]));
    PokeByte(kBuffer, uint16_t(name.size()), 0);
  }
  // A failed create is recorded but does not end the test; the handle returned is then the 0 it
  // started with.
  uint16_t CreateFile(const std::string& name) {
    uint16_t h = 0;
    EXPECT_EQ(Create(root_ + "/" + name, 0, h), 0);
    return h;
  }
  // Reads the table inside the prefix at its fixed offset. It does not follow the pointer at
  // kHandleTable, so it is of no use once a test has moved the table.
  uint8_t Jft(uint16_t h) { return PeekByte(psp_, uint16_t(psp::kJobFileTable + h)); }
  test_support::ScratchDir scratch_{"dos_psp_test"};
  // Initialised from scratch_, which has to stay declared above it.
  const std::string root_ = scratch_.Path();
  uint16_t psp_ = 0;
};

TEST_F(DosPspTest, HandlesAreEntriesOfTheJobFileTableInThePrefix) {
  EXPECT_EQ(PeekWord(psp_, psp::kHandleCount), 20);
  EXPECT_EQ(PeekWord(psp_, psp::kHandleTable), psp::kJobFileTable);
  // The table pointer is stored as offset first, then segment.
  EXPECT_EQ(PeekWord(psp_, psp::kHandleTable + 2), psp_);
  for (uint16_t h = 0; h < 5; ++h) EXPECT_EQ(Jft(h), h);
  EXPECT_EQ(Jft(5), psp::kFreeEntry);

  uint16_t h = CreateFile("One.Txt");
  EXPECT_EQ(h, 5);
  uint8_t entry = Jft(5);
  EXPECT_NE(entry, psp::kFreeEntry);
  uint16_t copy = Call(0x4500, h).ax;  // a duplicate names the same system file
  EXPECT_EQ(Jft(copy), entry);

  // A program that marks an entry free has no such handle; the file stays
  // open and comes back when the entry is put back.
  PokeByte(psp_, uint16_t(psp::kJobFileTable + 5), psp::kFreeEntry);
  uint16_t done = 0;
  EXPECT_EQ(Write(5, "x", 1, done), kErrBadHandle);
  EXPECT_EQ(ChildDescriptor(5), -1);
  PokeByte(psp_, uint16_t(psp::kJobFileTable + 5), entry);
  EXPECT_EQ(Write(5, "ab", 2, done), 0);
  EXPECT_NE(ChildDescriptor(5), -1);

  // Closing one handle leaves the file open for its duplicate.
  EXPECT_FALSE(Call(0x3E00, h).carry());
  EXPECT_EQ(Jft(5), psp::kFreeEntry);
  EXPECT_EQ(Write(copy, "cd", 2, done), 0);
  EXPECT_FALSE(Call(0x3E00, copy).carry());
  EXPECT_TRUE(Call(0x3E00, copy).carry());
  // The refused "x" is not in the file, and "cd" follows "ab" because the duplicate shares the
  // position.
  EXPECT_EQ(Slurp(root_ + "/One.Txt"), "abcd");
  EXPECT_EQ(OpenHandleCount(), 5);
}

TEST_F(DosPspTest, ATableMovedOutOfThePrefixAndEnlargedIsUsed) {
  const uint16_t tableSeg = 0x9100;
  // The first five entries are carried over so that the standard handles keep their meaning; 5 to
  // 29 start free, which leaves room for exactly the 25 files created below.
  for (uint16_t i = 0; i < 30; ++i) PokeByte(tableSeg, i, i < 5 ? uint8_t(i) : psp::kFreeEntry);
  PokeWord(psp_, psp::kHandleCount, 30);
  PokeWord(psp_, psp::kHandleTable, 0);
  PokeWord(psp_, psp::kHandleTable + 2, tableSeg);
  std::vector<uint16_t> handles;
  uint16_t h = 0;
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(Create(root_ + "/F" + std::to_string(i), 0, h), 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(handles.back(), 29);
  EXPECT_NE(PeekByte(tableSeg, 29), psp::kFreeEntry);
  EXPECT_EQ(PeekByte(psp_, psp::kJobFileTable + 5), psp::kFreeEntry);  // the old table is not used
  for (uint16_t x : handles) EXPECT_EQ(Close(x), 0);
}

TEST_F(DosPspTest, DeviceInformationAndTheRemoteBit) {
  fs::create_directories(root_ + "/net");
  // The value is a host directory, a comma and the word remote. ResetDrives has to follow for the
  // new variable to take effect.
  setenv("VPC_DRIVE_N", (root_ + "/net,remote").c_str(), 1);
  ResetDrives();
  // DriveRoot counts A: as 0, so N: is 13, while function 4409h below counts A: as 1 and takes 14
  // for the same drive.
  EXPECT_EQ(DriveRoot(13), root_ + "/net");
  uint16_t local = CreateFile("Local.Txt");
  uint16_t remote = 0;
  ASSERT_EQ(Create("N:\\SWAP.TMP", 0, remote), 0);
  EXPECT_TRUE(fs::exists(root_ + "/net/SWAP.TMP"));
  uint16_t done = 0;
  ASSERT_EQ(Write(remote, "x", 1, done), 0);

  struct Case {
    const char* what;
    uint16_t ax, handle, dx;
  };
  // For a file the low bits hold the drive, counted from 0, 0x40 means not yet written and 0x8000
  // means remote. So 0x0042 is an unwritten file on C:, and 0x800D is 0x8000 plus 13 for N: with
  // 0x40 gone after the write.
  const Case cases[] = {
      {"console", 0x4400, kStdOutput, 0x80D3},
      {"local file, not written, drive C:", 0x4400, local, 0x0042},
      {"remote file, written, drive N:", 0x4400, remote, 0x800D},
      {"handle remote: local", 0x440A, local, 0x0042},
      {"handle remote: on the network drive", 0x440A, remote, 0x800D},
  };
  for (const Case& c : cases) {
    Registers r = Call(c.ax, c.handle);
    ASSERT_FALSE(r.carry()) << c.what;
    EXPECT_EQ(r.dx, c.dx) << c.what;
  }
  Registers r = Call(0x4400, 17);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, kErrBadHandle);
  r = Call(0x4409, 14);  // N:
  EXPECT_EQ(r.dx, 0x1000);
  r = Call(0x4409, 3);  // C:
  EXPECT_EQ(r.dx, 0x0000);
  r = Call(0x4409, 20);  // T: does not exist
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, kErrInvalidDrive);
}

TEST_F(DosPspTest, CreateUniqueWritesTheNameBack) {
  std::string dir = root_ + "/";
  // The call appends the new name to this path in the buffer itself, so the path needs its closing
  // slash and free room behind it.
  PutName(dir);
  Registers r = Call(0x5A00, 0, kAttrHidden);
  ASSERT_FALSE(r.carry()) << r.ax;
  std::string made;
  for (uint16_t i = 0; PeekByte(kBuffer, i); ++i) made += char(PeekByte(kBuffer, i));
  ASSERT_TRUE(made.starts_with(dir));
  EXPECT_EQ(made.size(), dir.size() + 8);
  EXPECT_TRUE(fs::exists(made));
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
      << "a temporary file is the door's own";
  // The buffer now holds the complete first name and must be set back to the directory.
  PutName(dir);
  // A separate set of registers, because r.ax still holds the first handle until it is closed
  // below.
  Registers second = Call(0x5A00, 0, 0);
  ASSERT_FALSE(second.carry());
  std::string other;
  for (uint16_t i = 0; PeekByte(kBuffer, i); ++i) other += char(PeekByte(kBuffer, i));
  EXPECT_NE(other, made);
  EXPECT_EQ(Close(r.ax), 0);
  EXPECT_EQ(Close(second.ax), 0);
  PutName(root_ + "/missing/");
  r = Call(0x5A00, 0, 0);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, kErrPathNotFound);
}

}  // namespace
}  // namespace platform::dos
