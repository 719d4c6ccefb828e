/*
 * Runs swap-and-exec on an emulated DOS machine and compares memory, the block chain, the swap
 * file and the EMS and XMS pools around a child's run. The fixture starts the machine, fills the
 * program's block with a pattern and puts its own handler on int 21h, so EXEC starts no child but
 * calls onExec, where a test sees the swapped-out state. A usual test takes a Picture, lets
 * PrepareSwap choose a medium, calls SwapAndExec and expects an equal Picture afterwards. Tests
 * that need memory managers call TearDown, change emsKb or xmsKb and call SetUp again, since those
 * fields take effect there.
 */
#include "kit/sysop/swap.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/sysop/dos_calls.h"
#include "kit/sysop/shell.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "platform/machine.h"
#include "platform/runtime/runtime.h"
#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
namespace sf = swap_flags;
using platform::Registers;

// What a walk of the chain sees: every block's control paragraph, and the
// contents of the program's blocks.
struct MemoryPicture {
  // One 16-byte string per block, including the block at which the walk stopped.
  std::vector<std::string> chain;
  // Control paragraph and contents of each block owned by the program's prefix, joined in chain
  // order.
  std::string programBytes;
  friend bool operator==(const MemoryPicture&, const MemoryPicture&) = default;
};

// The explicit count matters: the bytes are binary, and a zero among them must not end the string.
std::string Bytes(uint16_t seg, uint32_t count) {
  return std::string(reinterpret_cast<const char*>(platform::MemoryAt(platform::FarPtr{seg, 0})), count);
}

// A block is recorded before it is judged, so a damaged control paragraph shows up as a difference
// between two pictures and does not just shorten the chain.
MemoryPicture Picture() {
  MemoryPicture p;
  uint16_t prefix = dos_calls::PrefixSegment();
  for (uint16_t seg = dos_calls::FirstMemoryBlock();;) {
    dos_calls::MemoryBlock b = dos_calls::ReadBlock(seg);
    p.chain.push_back(Bytes(seg, 16));
    // The block's size leaves out its control paragraph, hence the + 1: a block of 3 paragraphs
    // adds (3 + 1) * 16 = 64 bytes.
    if (b.owner == prefix) p.programBytes += Bytes(seg, uint32_t(b.size + 1) * 16);
    // An invalid block's size cannot lead to a next one, so the walk ends there as it does at the
    // last block.
    if (!b.Valid() || b.Last()) break;
    seg = b.Next();
  }
  return p;
}

// The machine as the door has it, a TMP directory for the swap file, the
// program's memory filled with a pattern, and int 21h watched: the test's
// EXEC stands in for the child and looks at the machine as the child finds it.
class SwapTest : public ::testing::Test {
 protected:
  // The environment is complete before the runtime, the machine and the drives are set up, so they
  // start from this test's values. The int 21h handler goes in last and therefore sees none of the
  // setup's own calls.
  void SetUp() override {
    setenv("VPC_CONSOLE", "none", 1);
    setenv("VPC_EMS_KB", emsKb, 1);
    setenv("VPC_XMS_KB", xmsKb, 1);
    for (const char* name : {"TMP", "TEMP", "COMSPEC"}) {
      const char* value = std::getenv(name);
      // nullopt records a variable that was not set, which TearDown must remove again; an empty
      // value would be something else.
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
    }
    // emplace destroys a directory left from an earlier SetUp before it makes the new one.
    root_ = scratch_.emplace("swap").Path();
    ASSERT_FALSE(root_.empty());
    fs::create_directories(root_ + "/tmp");
    fs::create_directories(root_ + "/net");
    setenv("TMP", (root_ + "/tmp").c_str(), 1);
    unsetenv("TEMP");
    setenv("VPC_DRIVE_N", (root_ + "/net,remote").c_str(), 1);
    platform::ResetRuntime();
    platform::StartMachine();
    platform::dos::ResetDrives();
    ResetShell();
    ResetSwap();
    prefix = dos_calls::PrefixSegment();
    programSize = dos_calls::ReadBlock(uint16_t(prefix - 1)).size;
    // The pattern starts above the resident part, which stays in memory during the swap.
    // Neighbouring paragraphs differ in each byte (16 * 7 = 112), so an image put back one
    // paragraph off cannot pass. The address is linear because a 16-bit offset would wrap in a
    // block above 64 KB.
    for (uint32_t i = kResidentParagraphs * 16u; i < programSize * 16u; ++i)
      *platform::MemoryAt(platform::FarPtr{prefix, 0}.Linear() + i) = uint8_t(i * 7 + 3);
    original = platform::GetIntVec(0x21);
    platform::SetIntVec(0x21, platform::InstallHandler([this](Registers& r) {
      // EXEC (4Bh): the hook runs first, then carry and AX report execError, where 0 means the
      // child ran.
      if (r.ah() == 0x4B) {
        ++execs;
        if (onExec) onExec(r);
        r.set_carry(execError != 0);
        r.ax = execError;
        return;
      }
      // Get return code (4Dh): AL holds the child's exit code and AH the way it ended, so 0x0007
      // is a normal end with code 7.
      if (r.ah() == 0x4D) {
        r.ax = childWord;
        return;
      }
      // The failure is tied to the swap file's handle, so writes to other files still work while
      // failWrites is set. AX = 5 with carry is DOS's "access denied".
      if (failWrites && r.ah() == 0x40 && r.bx == Swap().handle && Swap().method == swap_method::kFile) {
        r.ax = 5;
        r.set_carry(true);
        return;
      }
      // DOS is reached by putting its vector back for this one call. With this handler still
      // installed, Intr would call it again without end.
      platform::FarPtr self = platform::GetIntVec(0x21);
      platform::SetIntVec(0x21, original);
      platform::Intr(0x21, r);
      platform::SetIntVec(0x21, self);
    }));
  }

  // Tests also call this halfway, so it must leave a state from which SetUp can start. The vector
  // goes back first, because the installed handler uses this fixture's members.
  void TearDown() override {
    platform::SetIntVec(0x21, original);
    ResetShell();
    platform::dos::ResetDos();
    unsetenv("VPC_DRIVE_N");
    unsetenv("VPC_EMS_KB");
    unsetenv("VPC_XMS_KB");
    // The list is not emptied, so a second SetUp appends the same names again. That does no harm:
    // the variables had been restored by then, and both entries hold the same value.
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
    // The drives are reset once VPC_DRIVE_N is gone and while the scratch directory still exists.
    platform::dos::ResetDrives();
    scratch_.reset();
  }

  // A block of the program's own, filled with its own pattern.
  uint16_t Allocate(uint16_t paragraphs, uint8_t fill) {
    // The returned segment is that of the contents; the control paragraph lies one below, which is
    // why the tests read block seg - 1.
    uint16_t seg = 0, largest = 0;
    EXPECT_EQ(dos_calls::Allocate(paragraphs, seg, largest), 0);
    std::memset(platform::MemoryAt(platform::FarPtr{seg, 0}), fill, paragraphs * 16u);
    return seg;
  }

  // Lists whatever is in the TMP directory at the moment of the call. A swap file on drive N: does
  // not appear here.
  std::vector<fs::path> SwapFiles() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(root_ + "/tmp")) files.push_back(e.path());
    return files;
  }

  // The managers the machine starts with: none unless a test asks.
  const char* emsKb = "0";
  const char* xmsKb = "0";
  std::optional<test_support::ScratchDir> scratch_;  // made again when a test starts over
  std::string root_;
  // Name and earlier value; no value means the variable was not set.
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  platform::FarPtr original;
  // programSize is in paragraphs and is read before a test allocates or swaps, so it is the full
  // size of the program's block.
  uint16_t prefix = 0, programSize = 0;
  // Runs inside EXEC, while the image is out. Left empty, the child does nothing.
  std::function<void(Registers&)> onExec;
  // A DOS error code for EXEC to fail with, 0 for success.
  uint16_t execError = 0;
  uint16_t childWord = 0x0007;
  bool failWrites = false;
  // Counts EXEC calls, failed ones included, so a test can tell whether a failure came before the
  // child.
  int execs = 0;
};

// Checks the swap from three sides: what the child finds, the exact layout of the image in the
// file, and the memory after the return.
TEST_F(SwapTest, TwoFurtherBlocksGoOutWithTheirDescriptorsAndComeBackByteForByte) {
  uint16_t first = Allocate(3, 0xA1);
  uint16_t second = Allocate(5, 0xB2);
  uint16_t doorFile = 0;
  ASSERT_EQ(platform::dos::Create((root_ + "/DOOR.DAT").c_str(), 0, doorFile), 0);
  // Handles 0 to 4 are the standard ones. The door's file must lie above them for the handle check
  // in onExec to mean anything.
  ASSERT_GE(doorFile, 5);
  MemoryPicture before = Picture();

  std::string image;
  onExec = [&](Registers&) {
    // The child's view: the door's memory given back, its files not inherited.
    EXPECT_EQ(dos_calls::ReadBlock(uint16_t(prefix - 1)).size, kResidentParagraphs);
    // Owner 0 marks a free block: the further blocks are given back to DOS, not just copied.
    EXPECT_EQ(dos_calls::ReadBlock(uint16_t(first - 1)).owner, 0);
    EXPECT_EQ(dos_calls::ReadBlock(uint16_t(second - 1)).owner, 0);
    // The handle table is 20 bytes at offset 18h of the prefix, and FFh marks a closed entry.
    for (uint16_t h = 5; h < 20; ++h) EXPECT_EQ(platform::PeekByte(prefix, uint16_t(0x18 + h)), 0xFF) << h;
    ASSERT_EQ(SwapFiles().size(), 1u);
    // The file is read while the child runs, because it is gone once SwapAndExec returns.
    image = test_support::Slurp(SwapFiles()[0]);
    // It holds the door's memory, the environment three times among it.
    EXPECT_EQ(fs::status(SwapFiles()[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  };
  ShortString swapDir;
  ASSERT_TRUE(FindSwapDirectory(swapDir));
  // swapDir goes in as a directory and comes back as the name of the file that was made in it.
  int16_t method = PrepareSwap(sf::kFile | sf::kDosMadeName | sf::kKeepEnvironment, swapDir);
  ASSERT_EQ(method, swap_method::kFile);
  EXPECT_EQ(Swap().blockCount, 2);
  // Each further block costs two paragraphs beyond its contents, one for the descriptor and one
  // for the control paragraph: 3 + 2 and 5 + 2 make 12 on top of the program block's share.
  EXPECT_EQ(Swap().swapParagraphs, uint32_t(programSize - 88) + (3 + 2) + (5 + 2));
  uint16_t result = SwapAndExec(method, "C:\\CHILD.COM", "/x", 0, Redirections{});
  EXPECT_EQ(result, 0x0007);
  EXPECT_EQ(execs, 1);

  // The image: the program block from paragraph 88, then descriptor and
  // block (its control paragraph first) for each further block.
  uint32_t mainBytes = (programSize - 88u) * 16u;
  ASSERT_EQ(image.size(), mainBytes + (16 + 4 * 16) + (16 + 6 * 16));
  // The program's memory is back by now, so it can serve as the reference for the image.
  EXPECT_TRUE(image.compare(0, mainBytes, Bytes(uint16_t(prefix + 88), mainBytes)) == 0);
  // Words are stored low byte first. The casts to uint8_t keep a char of 80h or more from being
  // sign-extended.
  auto word = [&](std::size_t at) { return uint16_t(uint8_t(image[at]) | (uint8_t(image[at + 1]) << 8)); };
  std::size_t d1 = mainBytes, d2 = mainBytes + 16 + 4 * 16;
  // The words seen here: segment of the control paragraph, size in paragraphs, 0, size with the
  // control paragraph, and 1 where another descriptor follows or 0 at the last one.
  EXPECT_EQ((std::vector<uint16_t>{word(d1), word(d1 + 2), word(d1 + 4), word(d1 + 6), word(d1 + 8)}),
            (std::vector<uint16_t>{uint16_t(first - 1), 3, 0, 4, 1}));
  EXPECT_EQ((std::vector<uint16_t>{word(d2), word(d2 + 2), word(d2 + 4), word(d2 + 6), word(d2 + 8)}),
            (std::vector<uint16_t>{uint16_t(second - 1), 5, 0, 6, 0}));
  EXPECT_EQ(image.substr(d1 + 16, 64), Bytes(uint16_t(first - 1), 64));

  EXPECT_TRUE(Picture() == before) << "memory and chain as before";
  EXPECT_TRUE(SwapFiles().empty()) << "the swap file is gone";
  uint16_t done = 0;
  // A successful write shows that the handle table, closed for the child, was put back.
  EXPECT_EQ(platform::dos::Write(doorFile, "still open", 10, done), 0) << "the door's file is still open";
  EXPECT_EQ(done, 10);
}

// How much each manager has free: EMS pages and XMS kilobytes.
std::pair<uint16_t, uint16_t> FreeMedia() {
  // EMS function 42h returns the free pages in BX. XMS has no interrupt of its own: int 2Fh with
  // AX=4310h gives the driver's entry point in ES:BX, and function 08h called there returns the
  // free kilobytes in DX.
  Registers ems;
  ems.ax = 0x4200;
  platform::Intr(0x67, ems);
  Registers entry;
  entry.ax = 0x4310;
  platform::Intr(0x2F, entry);
  Registers xms;
  xms.ax = 0x0800;
  platform::FarCall(platform::FarPtr{entry.es, entry.bx}, xms);
  return {ems.bx, xms.dx};
}

// With all media allowed the order is EMS, XMS, file, and kXmsFirst exchanges the first two. A
// medium that is absent or too small is passed over, and if none remains the answer is kNoMedium.
TEST_F(SwapTest, TheImageGoesToTheMediumTheFlagsAndTheManagersAllow) {
  struct Case {
    const char* emsKb;
    const char* xmsKb;
    uint16_t flags;
    int16_t method;
  } cases[] = {
      {"4096", "4096", sf::kEms | sf::kXms | sf::kFile, swap_method::kEms},
      {"4096", "4096", sf::kEms | sf::kXms | sf::kFile | sf::kXmsFirst, swap_method::kXms},
      {"0", "4096", sf::kEms | sf::kXms | sf::kFile, swap_method::kXms},
      {"4096", "0", sf::kEms | sf::kXms | sf::kFile | sf::kXmsFirst, swap_method::kEms},
      {"4096", "4096", sf::kFile, swap_method::kFile},
      {"0", "0", sf::kEms | sf::kXms | sf::kFile, swap_method::kFile},
      {"128", "128", sf::kEms | sf::kXms | sf::kFile, swap_method::kFile},  // neither has room
      {"0", "0", sf::kEms | sf::kXms, swap_method::kNoMedium},
  };
  for (const Case& c : cases) {
    // The framework has already run SetUp with no managers, so the machine is taken down and
    // started again with the sizes of this case.
    TearDown();
    emsKb = c.emsKb;
    xmsKb = c.xmsKb;
    SetUp();
    Allocate(4, 0xE5);
    MemoryPicture before = Picture();
    auto freeBefore = FreeMedia();
    // Stays -9 if the child was not reached, and the comparison after the call then fails.
    int16_t during = -9;
    onExec = [&](Registers&) {
      during = Swap().method;
      EXPECT_EQ(dos_calls::ReadBlock(uint16_t(prefix - 1)).size, kResidentParagraphs);
    };
    ShortString name = (root_ + "/tmp/").c_str();
    int16_t method = PrepareSwap(c.flags | sf::kDosMadeName | sf::kKeepEnvironment, name);
    std::string label = std::string(c.emsKb) + "/" + c.xmsKb + " flags " + std::to_string(c.flags);
    ASSERT_EQ(method, c.method) << label;
    // A negative method means nothing was prepared, so there is nothing to execute.
    if (method < 0) continue;
    EXPECT_EQ(SwapAndExec(method, "C:\\CHILD.COM", "", 0, Redirections{}), 0x0007) << label;
    EXPECT_EQ(during, c.method) << label;
    EXPECT_TRUE(Picture() == before) << label;
    EXPECT_EQ(FreeMedia(), freeBefore) << label << ": the medium is released";
    EXPECT_TRUE(SwapFiles().empty()) << label;
  }
}

TEST_F(SwapTest, AnXmsImageThatCannotComeBackEndsWithZero) {
  TearDown();
  xmsKb = "4096";
  SetUp();
  // XMS function 0Ah frees the handle in DX, so the image is lost while the child has the machine.
  onExec = [&](Registers&) {
    // Someone else freed the block meanwhile: the move back fails.
    Registers freeIt;
    freeIt.ax = 0x0A00;
    freeIt.dx = Swap().handle;
    platform::FarCall(Swap().xmsEntry, freeIt);
  };
  // Static, so that the exit procedure's lambda can set it without a capture.
  static bool doorHandlerRan;
  doorHandlerRan = false;
  // SwapAndExec does not return to the door here; RunProgram catches the end of the program and
  // hands over its exit code.
  int code = platform::RunProgram([&] {
    platform::Runtime().exitProc = [] { doorHandlerRan = true; };
    ShortString name;
    int16_t method = PrepareSwap(sf::kXms | sf::kKeepEnvironment, name);
    ASSERT_EQ(method, swap_method::kXms);
    SwapAndExec(method, "C:\\CHILD.COM", "", 0, Redirections{});
  });
  EXPECT_EQ(code, kImageLostXmsExitCode);
  EXPECT_FALSE(doorHandlerRan);
}

// The file's size is looked at between PrepareSwap and SwapAndExec, when nothing of the image is
// written yet: the full image size if space was reserved, otherwise 0. kNoPreallocateRemote makes
// no difference on a local drive.
TEST_F(SwapTest, SwapFileIsPreallocatedExceptOnANetworkDrive) {
  struct Case {
    const char* directory;
    uint16_t flags;
    bool full;
  } cases[] = {
      {"tmp", sf::kFile, true},
      {"tmp", sf::kFile | sf::kNoPreallocateRemote, true},
      {"tmp", sf::kFile | sf::kNoPreallocate, false},
      {"net", sf::kFile | sf::kNoPreallocateRemote, false},
      {"net", sf::kFile, true},
  };
  for (const Case& c : cases) {
    // SetUp maps N: to the "net" directory and marks it as remote.
    ShortString directory = std::string(c.directory) == "net" ? "N:\\" : ShortString((root_ + "/tmp/").c_str());
    ShortString name = directory;
    ASSERT_EQ(PrepareSwap(c.flags | sf::kDosMadeName | sf::kKeepEnvironment, name), swap_method::kFile);
    fs::path host = platform::dos::HostPath(name);
    EXPECT_EQ(host.parent_path(), fs::path(root_) / c.directory);
    EXPECT_EQ(fs::file_size(host), c.full ? Swap().swapParagraphs * 16u : 0u) << c.directory << " " << c.flags;
    EXPECT_EQ(SwapAndExec(swap_method::kFile, "C:\\CHILD.COM", "", 0, Redirections{}), 0x0007);
    EXPECT_FALSE(fs::exists(host));
  }
}

// Goes through the failures one after the other on the same machine. The picture is compared once
// at the end, so anything left behind by one of them would show.
TEST_F(SwapTest, FailuresBeforeTheChildLeaveTheDoorAsItWas) {
  uint16_t first = Allocate(2, 0xC3);
  Allocate(2, 0xD4);
  MemoryPicture before = Picture();
  ShortString dir = (root_ + "/tmp/").c_str();

  // A block on the way that is marked neither 'M' nor 'Z'.
  ShortString name = dir;
  ASSERT_EQ(PrepareSwap(sf::kFile | sf::kDosMadeName | sf::kKeepEnvironment, name), swap_method::kFile);
  // The damage is done after PrepareSwap, so it is SwapAndExec's own walk of the chain that must
  // find it.
  platform::PokeByte(uint16_t(first - 1), 0, 'X');
  EXPECT_EQ(SwapAndExec(swap_method::kFile, "C:\\CHILD.COM", "", 0, Redirections{}), exec_result::kChainDamaged);
  // The mark is repaired because the following cases need a sound chain.
  platform::PokeByte(uint16_t(first - 1), 0, 'M');
  EXPECT_TRUE(SwapFiles().empty());

  name = dir;
  ASSERT_EQ(PrepareSwap(sf::kFile | sf::kDosMadeName | sf::kKeepEnvironment, name), swap_method::kFile);
  failWrites = true;
  EXPECT_EQ(SwapAndExec(swap_method::kFile, "C:\\CHILD.COM", "", 0, Redirections{}), exec_result::kImageWriteFailed);
  failWrites = false;
  EXPECT_TRUE(SwapFiles().empty());

  EXPECT_EQ(SwapAndExec(3, "C:\\CHILD.COM", "", 0, Redirections{}), exec_result::kBadSwapMethod);
  Swap().engineCodeParagraphs = 72;  // the engine's code ends at paragraph 88
  name = dir;
  EXPECT_EQ(PrepareSwap(sf::kFile, name), swap_method::kLayoutError);
  ResetSwap();
  Swap().engineCodeParagraphs = 160;
  name = dir;
  EXPECT_EQ(PrepareSwap(sf::kEms | sf::kXms, name), swap_method::kNoMedium) << "no manager, no file allowed";

  Redirections badInput;
  badInput.input = "C:\\NO\\SUCH\\FILE";
  name = dir;
  ASSERT_EQ(PrepareSwap(sf::kFile | sf::kDosMadeName | sf::kKeepEnvironment, name), swap_method::kFile);
  // The DOS error is added to the reason's base value, so the caller can recover both from one
  // word.
  EXPECT_EQ(SwapAndExec(swap_method::kFile, "C:\\CHILD.COM", "", 0, badInput),
            exec_result::kRedirection + platform::dos::kErrPathNotFound);
  EXPECT_TRUE(SwapFiles().empty());

  execError = 2;
  name = dir;
  ASSERT_EQ(PrepareSwap(sf::kFile | sf::kDosMadeName | sf::kKeepEnvironment, name), swap_method::kFile);
  EXPECT_EQ(SwapAndExec(swap_method::kFile, "C:\\CHILD.COM", "", 0, Redirections{}), exec_result::kExecFailed + 2);
  // The one EXEC is that of the last case; the failures before it ended without starting the
  // child.
  EXPECT_EQ(execs, 1);
  EXPECT_TRUE(Picture() == before);
  EXPECT_TRUE(SwapFiles().empty());
}

TEST_F(SwapTest, RedirectionsAreTheChildsStandardHandlesAndComeBack) {
  std::string out = root_ + "/out.txt", in = root_ + "/in.txt";
  test_support::Spit(in, "input!");
  test_support::Spit(out, "old;");
  Redirections r;
  r.input = in.c_str();
  r.output = out.c_str();
  r.appendOutput = true;
  std::string err = root_ + "/err.txt";
  test_support::Spit(err, "overwritten");
  r.error = err.c_str();
  // Comparing host descriptors shows that handle 1 leads to the same place again, not just that it
  // is open.
  int stdoutBefore = platform::dos::HostDescriptor(1);
  onExec = [&](Registers&) {
    char buffer[16] = {};
    uint16_t done = 0;
    EXPECT_EQ(platform::dos::Read(0, buffer, sizeof buffer, done), 0);
    EXPECT_EQ(std::string(buffer, done), "input!");
    EXPECT_EQ(platform::dos::Write(1, "hi", 2, done), 0);
    EXPECT_EQ(platform::dos::Write(2, "oops", 4, done), 0);
  };
  // kNone runs the child beside the door, so no PrepareSwap is needed and redirection is tested by
  // itself.
  EXPECT_EQ(SwapAndExec(swap_method::kNone, "C:\\CHILD.COM", "", 0, r), 0x0007);
  EXPECT_EQ(test_support::Slurp(out), "old;hi");
  EXPECT_EQ(test_support::Slurp(err), "oops") << "output without >> starts a new file";
  EXPECT_EQ(platform::dos::HostDescriptor(1), stdoutBefore);
}

// The image is out and the file that holds it is gone when the child ends:
// the door cannot come back, ends with 255 and runs none of its own exit code.
TEST_F(SwapTest, ImageThatCannotBeReadBackEndsWith255WithoutTheDoorsExitHandlers) {
  static bool doorHandlerRan;
  doorHandlerRan = false;
  onExec = [&](Registers&) {
    for (const fs::path& file : SwapFiles()) fs::remove(file);
  };
  int code = platform::RunProgram([&] {
    platform::Runtime().exitProc = [] { doorHandlerRan = true; };
    ShortString name = (root_ + "/tmp/").c_str();
    int16_t method = PrepareSwap(sf::kFile | sf::kDosMadeName | sf::kKeepEnvironment, name);
    SwapAndExec(method, "C:\\CHILD.COM", "", 0, Redirections{});
  });
  EXPECT_EQ(code, kImageLostExitCode);
  EXPECT_FALSE(doorHandlerRan);
}

// The fourth argument decides between the two ways: 0xFFFF paragraphs are more than DOS memory can
// offer and force a swap, while 16 fit beside the door.
TEST_F(SwapTest, ExecSwappedRunsBesideTheDoorWhenThereIsRoomAndPicksTheSwapDirectory) {
  test_support::Spit(root_ + "/SHELL.COM", "a command processor");
  // A DOS path: "/" would end it, as it starts a switch.
  std::string dosRoot = "C:" + root_;
  for (char& ch : dosRoot) ch = ch == '/' ? '\\' : ch;
  PutEnvironment(("COMSPEC=" + dosRoot + "\\SHELL.COM").c_str());
  fs::create_directories(root_ + "/ro");
  chmod((root_ + "/ro").c_str(), 0555);
  PutEnvironment(("TMP=" + root_ + "/ro").c_str());
  PutEnvironment(("TEMP=" + root_ + "/tmp").c_str());
  std::string swapName;
  uint16_t execEnvironment = 0;
  std::vector<std::string> childEnvironment;
  onExec = [&](Registers& r) {
    swapName = Swap().method == swap_method::kFile ? Swap().fileName.str() : "";
    // ES:BX points to EXEC's parameter block, whose first word is the segment of the child's
    // environment.
    execEnvironment = platform::PeekWord(r.es, r.bx);
    childEnvironment.clear();
    // The environment is a row of zero-terminated strings closed by an empty one. The inner loop
    // steps past each zero, so the outer test looks at the first byte of the next entry.
    for (uint16_t ofs = 0; platform::PeekByte(execEnvironment, ofs);) {
      std::string entry;
      while (uint8_t ch = platform::PeekByte(execEnvironment, ofs++)) entry += char(ch);
      childEnvironment.push_back(entry);
    }
  };
  auto hasPrompt = [&] {
    for (const std::string& e : childEnvironment)
      if (e.rfind("PROMPT=", 0) == 0) return e;
    return std::string();
  };
  // The name is given in lower case and must reach the child in capitals, with the value
  // unchanged.
  PutEnvironment("prompt=$p$g");
  EXPECT_EQ(ExecSwapped("", "", kShellSwapFlags, 0xFFFF, true), 0x0007);
  EXPECT_EQ(fs::path(platform::dos::HostPath(swapName.c_str())).parent_path(), fs::path(root_) / "tmp")
      << "TMP is read-only: TEMP";
  EXPECT_EQ(execEnvironment, prefix + kResidentParagraphs) << "the new environment right above the resident part";
  EXPECT_EQ(hasPrompt(), "PROMPT=$p$g");

  PutEnvironment("PROMPT=");
  // A mark that differs from "", so that the empty name found below proves the hook ran and saw no
  // swap file.
  swapName = "-";
  EXPECT_EQ(ExecSwapped("", "", kShellSwapFlags, 16, true), 0x0007);
  EXPECT_EQ(swapName, "") << "room enough: nothing swapped";
  EXPECT_EQ(hasPrompt(), "") << "PROMPT= removes the entry";
  EXPECT_FALSE(childEnvironment.empty());
  chmod((root_ + "/ro").c_str(), 0755);
}

}  // namespace
}  // namespace kit
