/*
 * Checks the DOS file layer against real files in a scratch directory: name matching, handles,
 * sharing modes, drives, searches and the int 21h interface. Most tests call the C++ functions,
 * which return a DOS error code, 0 for success, and pass results back through reference arguments.
 * The int 21h tests load registers instead and need StartDos after ResetInterrupts. Sharing is
 * tried both within this process and against forked ones. Current directory, drive variables and
 * open handles belong to the whole process, so the fixture puts them back after each test.
 */
#include "platform/dos/dos.h"
#include "platform/dos/dos_directories.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos_paths.h"
#include "platform/host/clock.h"
#include "platform/host/standard_output.h"

#include "support/host_files.h"
#include "support/other_node.h"
#include "support/scratch_dir.h"

namespace platform::dos {
namespace {

using test_support::Slurp;
using test_support::Spit;

namespace fs = std::filesystem;

// Notes the host's current directory at the start because ChangeDirectory on C: moves the whole
// process. Without the way back in TearDown, later tests would resolve relative names from the
// wrong place.
class DosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    ResetDos();
  }
  void TearDown() override {
    ResetDos();
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << oldCwd_;
    // Clearing the variables has to come before ResetDrives, or a drive of this test would still
    // be there in the next.
    for (char d = 'A'; d <= 'Z'; ++d) unsetenv((std::string("VPC_DRIVE_") + d).c_str());
    ResetDrives();
  }
  std::string At(const std::string& relative) const { return root_ + "/" + relative; }

  test_support::ScratchDir scratch_{"dos_test"};
  // Built from scratch_, so the order of these two members matters.
  const std::string root_ = scratch_.Path();
  std::string oldCwd_;
};

// A second process that opens a file with a mode and holds it until told to go.
using Holder = test_support::OtherNode;
uint16_t CreateOpen(const std::string& path, uint8_t) {
  // Lets a second process run Create where Holder would otherwise open. The mode is ignored and
  // the handle number is dropped, so the file stays open until that process ends.
  uint16_t h = 0;
  return Create(path, 0, h);
}

// --- paths -------------------------------------------------------------------

TEST_F(DosTest, PathsMatchExistingNamesWhateverTheirCase) {
  fs::create_directories(At("Data/Sub"));
  Spit(At("Data/Sub/File.TXT"), "x");
  // These two names differ only in case. A request for MIXCASE.CFG matches neither exactly, and
  // 'M' (0x4D) sorts before 'm' (0x6D), so it goes to MixCase.cfg.
  Spit(At("MixCase.cfg"), "1");
  Spit(At("mixcase.CFG"), "2");
  fs::create_symlink(At("Nowhere"), At("Dangling"));
  // The link has the exact name asked for below and must win over DANG.LNK, even though opening it
  // fails.
  fs::create_symlink(At("Nowhere"), At("dang.lnk"));
  Spit(At("DANG.LNK"), "3");
  setenv("VPC_DRIVE_D", At("Data").c_str(), 1);
  ResetDrives();

  // parentExists also decides the expected error further down: with it a missing file is "file not
  // found", without it "path not found".
  struct Case {
    std::string dos, host;
    bool parentExists;
  } cases[] = {
      {root_ + "\\DATA\\SUB\\FILE.TXT", At("Data/Sub/File.TXT"), true},
      {root_ + "/data/sub/file.txt", At("Data/Sub/File.TXT"), true},
      {"C:" + root_ + "\\data\\SUB\\file.TXT", At("Data/Sub/File.TXT"), true},
      // a new name keeps the case it was given
      {root_ + "\\data\\New.Txt", At("Data/New.Txt"), true},
      {root_ + "\\NoDir\\Deeper\\X.TXT", At("NoDir/Deeper/X.TXT"), false},
      // an exact match wins over one in other case; among others the first in byte order
      {root_ + "\\mixcase.CFG", At("mixcase.CFG"), true},
      {root_ + "\\MixCase.cfg", At("MixCase.cfg"), true},
      {root_ + "\\MIXCASE.CFG", At("MixCase.cfg"), true},
      {root_ + "\\Data\\.\\Sub\\..\\SUB\\.\\FILE.TXT", At("Data/Sub/File.TXT"), true},
      // below a missing directory nothing is matched, even back out of it
      {root_ + "\\NoDir\\..\\Data\\Sub\\FILE.TXT", At("Data/Sub/FILE.TXT"), true},
      // a link to nothing is there as a name, but no directory
      {root_ + "\\DANGLING", At("Dangling"), true},
      {root_ + "\\Dangling\\X.TXT", At("Dangling/X.TXT"), false},
      {root_ + "\\dang.lnk", At("dang.lnk"), true},  // as given, though it leads nowhere
      // drives: root-relative, drive-relative (its current directory is its root), and no
      // climbing above the drive's root
      {"D:\\SUB\\FILE.TXT", At("Data/Sub/File.TXT"), true},
      {"d:sub\\file.txt", At("Data/Sub/File.TXT"), true},
      {"D:\\..\\..\\sub\\FILE.TXT", At("Data/Sub/File.TXT"), true},
  };
  for (const auto& c : cases) {
    DrivePath p = ResolvePath(c.dos);
    EXPECT_TRUE(p.ok) << c.dos;
    EXPECT_EQ(p.hostPath, c.host) << c.dos;
    EXPECT_EQ(p.ParentExists(), c.parentExists) << c.dos;
    // Opens and looks at a file try the last name as given first: they reach
    // the same file, or fail the same way.
    struct stat host;
    // stat follows links, so a link to nothing counts as no file here although its name was
    // matched.
    bool isFile = stat(c.host.c_str(), &host) == 0;
    uint16_t notFound = c.parentExists ? kErrFileNotFound : kErrPathNotFound;
    uint16_t handle = 0, attributes = 0;
    uint16_t opened = Open(c.dos, kAccessRead, handle);
    EXPECT_EQ(opened, isFile ? 0 : notFound) << c.dos;
    EXPECT_EQ(GetAttributes(c.dos, attributes), isFile ? 0 : notFound) << c.dos;
    if (opened == 0) {
      struct stat st;
      EXPECT_EQ(fstat(HostDescriptor(handle), &st), 0);
      // Equal inodes show that the handle is on the expected file itself, not on another one with
      // a similar name.
      EXPECT_EQ(st.st_ino, host.st_ino) << c.dos;
      Close(handle);
    }
  }
  EXPECT_FALSE(ResolvePath("Q:\\ANY.TXT").ok);
  uint16_t handle = 0;
  // ResolvePath marks an unknown drive as not ok, and Open turns that into "path not found", not
  // into an error about the drive.
  EXPECT_EQ(Open("Q:\\ANY.TXT", 0, handle), kErrPathNotFound);
}

TEST_F(DosTest, RelativePathsStartFromTheHostsCurrentDirectory) {
  fs::create_directories(At("Bbs/Text"));
  Spit(At("Bbs/Text/Demo.Ans"), "x");
  ASSERT_EQ(chdir(At("Bbs").c_str()), 0);
  // The canonical form is needed because the current directory comes back from the host with
  // symbolic links resolved, and the scratch path may contain some.
  std::string here = fs::canonical(At("Bbs")).string();
  EXPECT_EQ(ResolvePath("TEXT\\DEMO.ANS").hostPath, here + "/Text/Demo.Ans");
  EXPECT_EQ(ResolvePath(".\\text\\demo.ans").hostPath, here + "/Text/Demo.Ans");
  // A drive letter without a slash after it means the drive's current directory, not its root. The
  // file does not exist, so its name keeps the case given.
  EXPECT_EQ(ResolvePath("C:MEMBRIX.CFG").hostPath, here + "/MEMBRIX.CFG");
  EXPECT_EQ(ResolvePath("..\\bbs\\TEXT\\demo.ANS").hostPath, here + "/Text/Demo.Ans");
  EXPECT_EQ(HostPath("text\\NEW.TXT"), here + "/Text/NEW.TXT");
}

// --- files -------------------------------------------------------------------

TEST_F(DosTest, CreateWriteSeekReadClose) {
  std::string name = At("Apply.Txt");
  uint16_t h = 0, done = 0;
  uint32_t pos = 0;
  ASSERT_EQ(Create(name, 0, h), 0);
  // The standard handles come first in the table, with the printer as the last of them, so a file
  // must get a higher number.
  EXPECT_GT(h, kStdPrinter);
  ASSERT_EQ(Write(h, "hello world", 11, done), 0);
  EXPECT_EQ(done, 11);
  ASSERT_EQ(Seek(h, kSeekStart, 6, pos), 0);
  EXPECT_EQ(pos, 6u);
  char buffer[16] = {};
  // Only five bytes are left after position 6. A short read is a success, and done tells how much
  // of the buffer is valid.
  ASSERT_EQ(Read(h, buffer, sizeof buffer, done), 0);
  EXPECT_EQ(std::string(buffer, done), "world");
  // The file has 11 bytes, so five back from the end is 6, and one back from there is 5.
  ASSERT_EQ(Seek(h, kSeekEnd, -5, pos), 0);
  EXPECT_EQ(pos, 6u);
  ASSERT_EQ(Seek(h, kSeekCurrent, -1, pos), 0);
  EXPECT_EQ(pos, 5u);
  // a write of nothing ends the file at the position
  ASSERT_EQ(Write(h, "", 0, done), 0);
  ASSERT_EQ(Close(h), 0);
  // The empty write at position 5 cut off the last six of the eleven bytes.
  EXPECT_EQ(Slurp(name), "hello");

  // Create empties an existing file
  ASSERT_EQ(Create(name, 0, h), 0);
  ASSERT_EQ(Close(h), 0);
  EXPECT_EQ(Slurp(name), "");
  // The five that remain are the standard handles.
  EXPECT_EQ(OpenHandleCount(), 5);
}

TEST_F(DosTest, ErrorCodes) {
  fs::create_directories(At("Dir"));
  Spit(At("Here.Txt"), "data");
  uint16_t h = 0, done = 0;
  char buffer[4];

  // The low bits of a mode are the access and the digit above them the sharing. 0x03 has an access
  // and 0x50 a sharing value that DOS does not define, so both are refused even though the file
  // exists. A path that runs through a file, as in Here.Txt\Below.Txt, counts as a missing
  // directory.
  struct OpenCase {
    std::string name;
    uint8_t mode;
    uint16_t error;
  } opens[] = {
      {At("Missing.Txt"), 0x00, kErrFileNotFound},
      {At("NoDir\\Missing.Txt"), 0x00, kErrPathNotFound},
      {At("Here.Txt\\Below.Txt"), 0x00, kErrPathNotFound},
      {At("Dir"), 0x00, kErrAccessDenied},
      {At("Dir"), 0x02, kErrAccessDenied},
      {At("Here.Txt"), 0x03, kErrBadAccessCode},
      {At("Here.Txt"), 0x50, kErrBadAccessCode},
      {"", 0x00, kErrFileNotFound},
  };
  for (const auto& c : opens) EXPECT_EQ(Open(c.name, c.mode, h), c.error) << c.name << " mode " << int(c.mode);
  EXPECT_EQ(OpenHandleCount(), 5);  // a refused open leaves no handle behind
  EXPECT_EQ(Create(At("NoDir\\New.Txt"), 0, h), kErrPathNotFound);
  // A directory cannot be emptied like a file, so Create reports denied access where the same name
  // with a missing parent reports the path.
  EXPECT_EQ(Create(At("Dir"), 0, h), kErrAccessDenied);

  // access bits are enforced on the handle
  ASSERT_EQ(Open(At("Here.Txt"), kAccessRead, h), 0);
  EXPECT_EQ(Write(h, "x", 1, done), kErrAccessDenied);
  EXPECT_EQ(Close(h), 0);
  ASSERT_EQ(Open(At("Here.Txt"), kAccessWrite, h), 0);
  EXPECT_EQ(Read(h, buffer, 4, done), kErrAccessDenied);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Slurp(At("Here.Txt")), "data");

  // handles
  EXPECT_EQ(Close(h), kErrBadHandle);
  // 19 is the last entry of the table but unused, and 200 lies beyond its end; both give the same
  // error.
  EXPECT_EQ(Read(19, buffer, 4, done), kErrBadHandle);
  EXPECT_EQ(Write(200, buffer, 4, done), kErrBadHandle);

  // a read-only host file cannot be opened for writing (root may write anything)
  if (geteuid() != 0) {
    Spit(At("Locked.Txt"), "ro");
    chmod(At("Locked.Txt").c_str(), 0444);
    EXPECT_EQ(Open(At("Locked.Txt"), kAccessReadWrite, h), kErrAccessDenied);
    EXPECT_EQ(Create(At("Locked.Txt"), 0, h), kErrAccessDenied);
    uint16_t attributes = 0;
    EXPECT_EQ(GetAttributes(At("Locked.Txt"), attributes), 0);
    // The read-only attribute follows from the host's permission bits, here 0444.
    EXPECT_EQ(attributes, kAttrArchive | kAttrReadOnly);
  }
}

TEST_F(DosTest, TheJobFileTableHoldsTwentyHandles) {
  Spit(At("Many.Txt"), "");
  std::vector<uint16_t> handles;
  uint16_t h = 0;
  while (Open(At("Many.Txt"), kAccessRead, h) == 0) handles.push_back(h);
  // Twenty entries less the five standard handles leave fifteen.
  EXPECT_EQ(handles.size(), size_t(kMaxHandles - 5));
  EXPECT_EQ(Open(At("Many.Txt"), kAccessRead, h), kErrTooManyFiles);
  EXPECT_EQ(Create(At("More.Txt"), 0, h), kErrTooManyFiles);
  // The table must be checked before the host file is made; otherwise a refused create would leave
  // an empty file behind.
  EXPECT_FALSE(fs::exists(At("More.Txt")));
  // With files starting at handle 5, handles[3] is 8, a gap in the middle of a full table.
  ASSERT_EQ(Close(handles[3]), 0);
  ASSERT_EQ(Open(At("Many.Txt"), kAccessRead, h), 0);
  EXPECT_EQ(h, handles[3]);  // the lowest free slot
}

TEST_F(DosTest, DeleteAndAttributes) {
  fs::create_directories(At("Dir"));
  Spit(At("Gone.Txt"), "x");
  uint16_t attributes = 0, h = 0;
  EXPECT_EQ(GetAttributes(At("gone.txt"), attributes), 0);
  EXPECT_EQ(attributes, kAttrArchive);
  EXPECT_EQ(GetAttributes(At("DIR"), attributes), 0);
  EXPECT_EQ(attributes, kAttrDirectory);
  EXPECT_EQ(GetAttributes(At("None.Txt"), attributes), kErrFileNotFound);
  EXPECT_EQ(GetAttributes(At("None\\None.Txt"), attributes), kErrPathNotFound);

  // A handle of the program itself is enough to block the deletion when it denies writing.
  ASSERT_EQ(Open(At("Gone.Txt"), kAccessRead | kShareDenyWrite, h), 0);
  EXPECT_EQ(Delete(At("GONE.TXT")), kErrAccessDenied);  // held, writes denied
  ASSERT_EQ(Close(h), 0);
  {
    // The inner scope ends the other process before the next Delete, which can then succeed.
    Holder other(At("Gone.Txt"), kAccessRead | kShareDenyAll);
    ASSERT_EQ(other.openResult, 0);
    EXPECT_EQ(Delete(At("GONE.TXT")), kErrAccessDenied);
  }
  EXPECT_EQ(Delete(At("GONE.TXT")), 0);
  EXPECT_FALSE(fs::exists(At("Gone.Txt")));
  EXPECT_EQ(Delete(At("GONE.TXT")), kErrFileNotFound);
  EXPECT_EQ(Delete(At("Dir")), kErrAccessDenied);
  // an open that lets others write does not keep the file
  Spit(At("Open.Txt"), "x");
  ASSERT_EQ(Open(At("Open.Txt"), kAccessRead | kShareDenyNone, h), 0);
  EXPECT_EQ(Delete(At("Open.Txt")), 0);
  // The name is gone by now, but the handle stays valid and closes normally.
  ASSERT_EQ(Close(h), 0);
}

TEST_F(DosTest, StandardOutputGoesToTheConsole) {
  std::string seen;
  // The sink refers to the local string, so it has to be taken out before the test returns.
  SetStandardOutputSink([&](std::string_view text) { seen += text; });
  uint16_t done = 0;
  EXPECT_EQ(Write(kStdOutput, "abc", 3, done), 0);
  EXPECT_EQ(Write(kStdError, "\r\n", 2, done), 0);
  // Printer output is reported as fully written although it does not reach the console.
  EXPECT_EQ(Write(kStdPrinter, "lost", 4, done), 0);
  EXPECT_EQ(done, 4);
  SetStandardOutputSink(nullptr);
  EXPECT_EQ(seen, "abc\r\n");
}

// --- sharing between processes --------------------------------------------------

TEST_F(DosTest, SharingModesAreEnforcedBetweenProcesses) {
  std::string name = At("Shared.Dat");
  Spit(name, "contents");
  // The high digit is the sharing mode: 1 denies all, 2 denies writing, 3 denies reading, 4 denies
  // nothing and 0 is compatibility. The low digit is the access: 0 read, 1 write, 2 both. The
  // check runs both ways: 0x22 held refuses 0x41 because the holder denies writing, and 0x41 held
  // refuses 0x20 because the newcomer would deny what the holder already does.
  struct Case {
    uint8_t held, wanted;
    uint16_t error;
    const char* why;
  } cases[] = {
      {0x12, 0x40, kErrAccessDenied, "deny all keeps readers out"},
      {0x10, 0x41, kErrAccessDenied, "deny all keeps writers out"},
      {0x22, 0x40, 0, "deny write lets readers in"},
      {0x22, 0x41, kErrAccessDenied, "deny write keeps writers out"},
      {0x20, 0x20, 0, "two readers that both deny writing"},
      {0x22, 0x20, kErrAccessDenied, "a reader denying writes is refused when the file is open for writing"},
      {0x32, 0x41, 0, "deny read lets writers in"},
      {0x32, 0x40, kErrAccessDenied, "deny read keeps readers out"},
      {0x40, 0x40, 0, "deny none: both read"},
      {0x42, 0x42, 0, "deny none: both read and write"},
      {0x40, 0x30, kErrAccessDenied, "cannot deny reading to a reader"},
      {0x41, 0x20, kErrAccessDenied, "cannot deny writing to a writer"},
      {0x40, 0x12, kErrAccessDenied, "cannot take exclusive use of a file in use"},
      // compatibility opens deny nobody (several nodes append to one file) ...
      {0x00, 0x00, 0, "compatibility readers share"},
      {0x02, 0x02, 0, "compatibility writers share"},
      {0x02, 0x40, 0, "a reader next to a compatibility writer"},
      // ... but what they do still counts against a deny mode
      {0x02, 0x22, kErrAccessDenied, "no deny write while a compatibility writer has the file"},
      {0x00, 0x30, kErrAccessDenied, "no deny read while a compatibility reader has the file"},
      {0x20, 0x02, kErrAccessDenied, "a compatibility writer is kept out by a deny write"},
      {0x12, 0x00, kErrAccessDenied, "a compatibility reader is kept out by a deny all"},
  };
  for (const auto& c : cases) {
    // Every case gets its own process, which ends with the loop body, so no lock carries over to
    // the next row.
    Holder other(name, c.held);
    ASSERT_EQ(other.openResult, 0) << c.why;
    uint16_t h = 0;
    uint16_t error = Open(name, c.wanted, h);
    EXPECT_EQ(error, c.error) << c.why;
    if (error == 0) {
      char buffer[8];
      uint16_t done = 0;
      // A handle opened only for writing would refuse the read, so the contents are checked only
      // for the others.
      if ((c.wanted & kAccessMask) != kAccessWrite) {
        EXPECT_EQ(Read(h, buffer, 8, done), 0) << c.why;
        EXPECT_EQ(std::string(buffer, done), "contents") << c.why;
      }
      Close(h);
    }
  }
  EXPECT_EQ(OpenHandleCount(), 5);
}

TEST_F(DosTest, OfManyNodesRacingForExclusiveUseOneWins) {
  std::string name = At("Race.Dat");
  Spit(name, "x");
  constexpr int kNodes = 8;
  for (int round = 0; round < 5; ++round) {
    // One pipe starts the nodes together, one brings back their results and one keeps them alive
    // until all have reported.
    int go[2], results[2], release[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(release), 0);
    std::vector<pid_t> nodes;
    for (int i = 0; i < kNodes; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        // Nothing is ever written to go, so the read below ends only when every write end is
        // closed. A node that kept its own copy would wait for ever.
        close(go[1]);
        close(results[0]);
        close(release[1]);
        // Comes before the node's first Open, so that it does not work through files inherited
        // from the parent by fork.
        DropInheritedFiles();
        char ignored;
        (void)!read(go[0], &ignored, 1);  // all start when the parent closes its end
        uint16_t h = 0;
        char result = char(Open(name, kAccessReadWrite | kShareDenyAll, h));
        // The result is sent before the node waits on release, so the winner still has the file
        // open while the others try. If it left at once its lock would go, and a later node could
        // win too.
        if (write(results[1], &result, 1) != 1) _exit(2);
        (void)!read(release[0], &ignored, 1);
        // Leaves without running the destructors and test reporting copied from the parent, which
        // would otherwise act on the same scratch directory.
        _exit(0);
      }
      nodes.push_back(pid);
    }
    close(go[0]);
    close(results[1]);
    close(release[0]);
    // Closing the last write end gives all waiting nodes end-of-file at the same moment, which
    // starts the race.
    close(go[1]);
    int winners = 0, refused = 0;
    for (int i = 0; i < kNodes; ++i) {
      char result = 99;
      ASSERT_EQ(read(results[0], &result, 1), 1);
      if (result == 0) ++winners;
      if (result == char(kErrAccessDenied)) ++refused;
    }
    // Must come before waitpid: the nodes exit only after this end is closed, and the parent would
    // otherwise wait for them without end.
    close(release[1]);
    close(results[0]);
    for (pid_t pid : nodes) waitpid(pid, nullptr, 0);
    EXPECT_EQ(winners, 1) << "round " << round;
    EXPECT_EQ(refused, kNodes - 1) << "round " << round;
  }
}

TEST_F(DosTest, CreateHonoursOtherProcessesDenials) {
  std::string name = At("Door.Dat");
  Spit(name, "precious");
  {
    // The holder reads and writes and denies writing to others. Create has to see this before it
    // empties the file, which is why the contents are compared as well as the error.
    Holder other(name, 0x22);
    uint16_t h = 0;
    EXPECT_EQ(Create(name, 0, h), kErrAccessDenied);
    EXPECT_EQ(Slurp(name), "precious");
  }
  // the holder has ended: its locks went with it
  uint16_t h = 0;
  EXPECT_EQ(Open(name, 0x12, h), 0);
  {
    Holder other(name, 0x40);
    EXPECT_EQ(other.openResult, kErrAccessDenied);
    // The second process calls Create here in place of Open; it too must be refused without
    // touching the contents.
    Holder creator(name, 0, CreateOpen);
    EXPECT_EQ(creator.openResult, kErrAccessDenied);
  }
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Slurp(name), "precious");
}

TEST_F(DosTest, SharingWithinOneProcess) {
  std::string name = At("Own.Dat");
  Spit(name, "x");
  uint16_t a = 0, b = 0;
  // compatibility opens of one program never refuse each other
  ASSERT_EQ(Open(name, 0x02, a), 0);
  EXPECT_EQ(Open(name, 0x02, b), 0);
  Close(b);
  Close(a);
  // the sharing modes apply to the program's own opens as well
  ASSERT_EQ(Open(name, 0x12, a), 0);
  EXPECT_EQ(Open(name, 0x40, b), kErrAccessDenied);
  Close(a);
  // A reader that denies nothing may join a deny-write open of the same program, because it does
  // not write. The two handles then have separate claims on one file, which the closes below take
  // apart.
  ASSERT_EQ(Open(name, 0x22, a), 0);
  EXPECT_EQ(Open(name, 0x40, b), 0);
  // closing one handle keeps the other's markers: another process still sees the deny write
  Close(b);
  {
    Holder writer(name, 0x41);
    EXPECT_EQ(writer.openResult, kErrAccessDenied);
  }
  Close(a);
  // ... and closing the one that denies writing lets writers in while the other stays
  ASSERT_EQ(Open(name, 0x22, a), 0);
  // Unlike before, the handle that stays open is the one that denies nothing, so the writer may
  // come in.
  ASSERT_EQ(Open(name, 0x40, b), 0);
  Close(a);
  {
    Holder writer(name, 0x41);
    EXPECT_EQ(writer.openResult, 0);
  }
  Close(b);
  Holder writer(name, 0x41);
  EXPECT_EQ(writer.openResult, 0);
}

// How many descriptors of this process name `path` as a deleted file.
int DeletedDescriptors(const std::string& path) {
  int count = 0;
  // On Linux each entry here is a link to what the descriptor has open, and the kernel adds "
  // (deleted)" to the text once the name is gone.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    // With an error code an entry that has vanished since the listing is passed over instead of
    // throwing.
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == path + " (deleted)") ++count;
  }
  return count;
}

// A closed file keeps its lock descriptor and watch for its next open, but no
// marker: it denies as before while open again, nobody once closed, and a
// file deleted (here or by another process) is let go.
TEST_F(DosTest, AClosedFileKeepsNothingOfItsOpen) {
  std::string name = At("Kept.Dat"), other = At("Other.Dat");
  Spit(name, std::string(1000, 'k'));
  Spit(other, "o");
  // The later rounds open a file that has been closed before, so they also cover what was kept
  // from the earlier open.
  for (int round = 0; round < 3; ++round) {
    uint16_t h = 0;
    ASSERT_EQ(Open(name, kAccessReadWrite | kShareDenyAll, h), 0);
    {
      Holder reader(name, kAccessRead | kShareDenyNone);
      EXPECT_EQ(reader.openResult, kErrAccessDenied) << round;
    }
    ASSERT_EQ(Close(h), 0);
    // Lives until the end of the round, so its exclusive open is gone again before the next round
    // opens the file here.
    Holder exclusive(name, kAccessReadWrite | kShareDenyAll);
    EXPECT_EQ(exclusive.openResult, 0) << round;
  }
  uint16_t h = 0;
  ASSERT_EQ(Open(name, kAccessRead, h), 0);
  ASSERT_EQ(Close(h), 0);
  ASSERT_EQ(Delete(name), 0);
  EXPECT_EQ(DeletedDescriptors(name), 0) << "deleted here";

  Spit(name, std::string(1000, 'k'));
  char buffer[128];
  uint16_t done = 0;
  ASSERT_EQ(Open(name, kAccessRead, h), 0);
  ASSERT_EQ(Read(h, buffer, 128, done), 0);
  ASSERT_EQ(Read(h, buffer, 128, done), 0);  // read ahead: watched
  ASSERT_EQ(Close(h), 0);
  pid_t pid = fork();
  // Uses unlink directly and in another process, so nothing in this process has been told of the
  // deletion.
  if (pid == 0) _exit(unlink(name.c_str()) == 0 ? 0 : 1);
  int status = 0;
  // Waiting here makes sure the file is deleted before the next open takes place.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_EQ(Open(other, kAccessRead, h), 0);  // the next open hears of the deletion
  ASSERT_EQ(Close(h), 0);
  EXPECT_EQ(DeletedDescriptors(name), 0) << "deleted by another process";
}

// --- drives, directories, searches, duplicate handles ----------------------------

TEST_F(DosTest, DrivesAndCurrentDirectories) {
  fs::create_directories(At("Bbs/Text"));
  fs::create_directories(At("Swap/Deep"));
  Spit(At("Bbs/Text/Demo.Ans"), "x");
  setenv("VPC_DRIVE_D", At("Swap").c_str(), 1);
  ResetDrives();
  std::string bbs = fs::canonical(At("Bbs")).string();

  // on C: a change of directory is the host's own
  ASSERT_EQ(ChangeDirectory(root_ + "\\BBS"), 0);
  EXPECT_EQ(fs::current_path().string(), bbs);
  EXPECT_EQ(HostPath("TEXT\\DEMO.ANS"), bbs + "/Text/Demo.Ans");
  ShortString current;
  // Drive 0 stands for the current drive and 1 for A:, so D: is 4 further down. The answer has no
  // leading backslash, which is why the expected text drops its first character.
  ASSERT_EQ(GetCurrentDirectory(0, current), 0);
  std::string expected = bbs.substr(1);
  for (char& ch : expected)
    if (ch == '/') ch = '\\';
  EXPECT_EQ(current.str(), expected);
  EXPECT_EQ(ChangeDirectory("NOSUCH"), kErrPathNotFound);
  // A file that exists is still no directory to change to, and the error is the same as for a
  // missing one.
  EXPECT_EQ(ChangeDirectory("TEXT\\DEMO.ANS"), kErrPathNotFound);

  // another drive keeps its own current directory, and relative names follow it
  ASSERT_EQ(ChangeDirectory("d:deep"), 0);
  ASSERT_EQ(GetCurrentDirectory(4, current), 0);
  EXPECT_EQ(current, "Deep");
  EXPECT_EQ(HostPath("D:FILE.TMP"), At("Swap/Deep/FILE.TMP"));
  EXPECT_EQ(fs::current_path().string(), bbs);  // C: stays where it was
  // Here A: counts as 0, so 3 selects D:. The result is the number of drive letters, not the
  // previous drive.
  EXPECT_EQ(SetCurrentDrive(3), 26);
  EXPECT_EQ(GetCurrentDrive(), 3);
  EXPECT_EQ(HostPath("FILE.TMP"), At("Swap/Deep/FILE.TMP"));
  // From Deep one step up is the root of D:, which is Swap on the host.
  EXPECT_EQ(HostPath("..\\FILE.TMP"), At("Swap/FILE.TMP"));
  EXPECT_EQ(HostPath("C:FILE.TMP"), bbs + "/FILE.TMP");
  SetCurrentDrive(16);  // Q: does not exist: no change
  EXPECT_EQ(GetCurrentDrive(), 3);
  // 17 is Q: when A: counts as 1, a drive that does not exist.
  EXPECT_EQ(GetCurrentDirectory(17, current), kErrInvalidDrive);
}

TEST_F(DosTest, FindFirstAndNext) {
  fs::create_directories(At("Bin/Sub"));
  // "A Long File Name.text" does not fit eight characters and three, so it must be missing from
  // every result below.
  for (const char* name : {"COMMAND.COM", "demo.ans", "Demo.Asc", "readme", "A Long File Name.text", "x.tmp"})
    Spit(At(std::string("Bin/") + name), "12345");
  // Collects the matches of a pattern in the order they are found. FindNext continues from the
  // state kept in rec, so the same record has to be passed on. The limit of 20 stops a search that
  // would never end, and the check after the loop then fails.
  auto all = [&](const std::string& pattern, uint16_t attributes) {
    std::vector<std::string> names;
    SearchRec rec;
    uint16_t error = FindFirst(pattern, attributes, rec);
    while (error == 0 && names.size() < 20) {
      names.push_back(rec.Name.str());
      error = FindNext(rec);
    }
    EXPECT_EQ(error, kErrNoMoreFiles) << pattern;
    return names;
  };
  using Names = std::vector<std::string>;
  // Names come back in upper case and sorted, whatever their spelling on the host. A pattern
  // without a dot matches only names without an extension, so "*" finds README alone, while "*.*"
  // finds names with and without one. The directory attribute adds directories to the files and
  // does not leave the files out.
  struct Case {
    std::string pattern;
    uint16_t attributes;
    Names names;
  } cases[] = {
      {At("Bin/*.*"), 0, {"COMMAND.COM", "DEMO.ANS", "DEMO.ASC", "README", "X.TMP"}},
      {At("Bin/*.*"), kAttrDirectory, {"COMMAND.COM", "DEMO.ANS", "DEMO.ASC", "README", "SUB", "X.TMP"}},
      {At("bin\\command.com"), 0, {"COMMAND.COM"}},
      {At("BIN\\DEMO.A?C"), 0, {"DEMO.ASC"}},
      {At("BIN\\?EMO.*"), 0, {"DEMO.ANS", "DEMO.ASC"}},
      {At("BIN\\*"), 0, {"README"}},
      {At("BIN\\SUB"), 0, {}},  // a directory only when asked for
      {At("BIN\\SUB"), kAttrDirectory, {"SUB"}},
      {At("BIN\\*.EXE"), 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(all(c.pattern, c.attributes), c.names) << c.pattern;

  SearchRec rec;
  ASSERT_EQ(FindFirst(At("Bin/readme"), 0, rec), 0);
  EXPECT_EQ(rec.Size, 5u);
  EXPECT_EQ(rec.Attr, kAttrArchive);
  // The upper seven bits of the date hold the years since 1980, so a file from 2026 gives 46.
  EXPECT_GE(rec.Date >> 9, 2020 - 1980);  // written just now
  // A missing directory is told apart from a directory without matches, which gives
  // kErrNoMoreFiles.
  EXPECT_EQ(FindFirst(At("NoDir/*.*"), 0, rec), kErrPathNotFound);
}

TEST_F(DosTest, DuplicateHandlesShareTheFile) {
  std::string name = At("Dup.Txt");
  uint16_t h = 0, copy = 0, done = 0;
  ASSERT_EQ(Create(name, 0, h), 0);
  ASSERT_EQ(Duplicate(h, copy), 0);
  EXPECT_NE(copy, h);
  ASSERT_EQ(Write(h, "ab", 2, done), 0);
  ASSERT_EQ(Write(copy, "cd", 2, done), 0);  // one position for both
  ASSERT_EQ(Close(h), 0);
  ASSERT_EQ(Write(copy, "ef", 2, done), 0);
  // The file is still open on the host through the copy, although the handle that created it is
  // closed.
  EXPECT_NE(HostDescriptor(copy), -1);
  ASSERT_EQ(Close(copy), 0);
  EXPECT_EQ(Slurp(name), "abcdef");
  EXPECT_EQ(HostDescriptor(copy), -1);

  // standard output sent into a file, and back
  std::string seen;
  SetStandardOutputSink([&](std::string_view text) { seen += text; });
  uint16_t saved = 0;
  // Keeps a second handle on the console, the only way back once handle 1 has been pointed at the
  // file.
  ASSERT_EQ(Duplicate(kStdOutput, saved), 0);
  ASSERT_EQ(Create(At("Out.Txt"), 0, h), 0);
  // Replaces what handle 1 refers to. It now holds the file on its own account, so h can be closed
  // and writing to standard output still reaches the file.
  ASSERT_EQ(ForceDuplicate(h, kStdOutput), 0);
  ASSERT_EQ(Close(h), 0);
  ASSERT_EQ(Write(kStdOutput, "to file", 7, done), 0);
  ASSERT_EQ(Write(saved, "[saved] ", 8, done), 0);  // the copy is still the console
  ASSERT_EQ(ForceDuplicate(saved, kStdOutput), 0);
  ASSERT_EQ(Close(saved), 0);
  ASSERT_EQ(Write(kStdOutput, "to screen", 9, done), 0);
  SetStandardOutputSink(nullptr);
  EXPECT_EQ(Slurp(At("Out.Txt")), "to file");
  EXPECT_EQ(seen, "[saved] to screen");
  // 77 is outside the table, and a bad source is refused.
  EXPECT_EQ(ForceDuplicate(77, 5), kErrBadHandle);
  EXPECT_EQ(OpenHandleCount(), 5);
}

// --- int 21h ------------------------------------------------------------------

TEST_F(DosTest, Int21hServesTheFileFunctions) {
  ResetMemory();
  ResetInterrupts();
  // StartDos comes last, after the interrupts have been reset, so that int 21h is there to be
  // called.
  StartDos();
  const uint16_t seg = 0x2000;
  // Puts the name at offset 0 of the segment, ending in a zero as the DOS calls expect.
  auto putName = [&](const std::string& name) {
    for (size_t i = 0; i < name.size(); ++i) PokeByte(seg, uint16_t(i), uint8_t(name[i]));
    PokeByte(seg, uint16_t(name.size()), 0);
  };
  std::string name = At("Int21.Txt");

  Registers r;
  putName(name);
  r.ax = 0x3C00;
  r.cx = 0;
  r.ds = seg;
  r.dx = 0;
  Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  uint16_t handle = r.ax;

  const char text[] = "via int 21h";
  // The text goes to 0x100 and the read buffer to 0x200, so the name at 0 stays in place for the
  // later calls. This holds as long as the path is shorter than 0x100 bytes.
  for (size_t i = 0; i < sizeof text - 1; ++i) PokeByte(seg, uint16_t(0x100 + i), uint8_t(text[i]));
  // Clearing the registers between calls keeps the last result, and above all the carry flag, from
  // passing as the outcome of the next one.
  r = {};
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = sizeof text - 1;
  r.ds = seg;
  r.dx = 0x100;
  Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.ax, sizeof text - 1);

  r = {};
  // AL = 0 counts from the start, with the distance in CX:DX. The new position comes back the
  // other way round, high word in DX and low word in AX.
  r.ax = 0x4200;  // to the start
  r.bx = handle;
  r.cx = 0;
  r.dx = 4;
  Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.ax, 4);
  EXPECT_EQ(r.dx, 0);

  r = {};
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = 100;
  r.ds = seg;
  r.dx = 0x200;
  Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  // Of the eleven bytes the first four were skipped, so asking for 100 gives the seven that are
  // left.
  ASSERT_EQ(r.ax, 7);
  std::string read;
  for (uint16_t i = 0; i < r.ax; ++i) read += char(PeekByte(seg, uint16_t(0x200 + i)));
  EXPECT_EQ(read, "int 21h");

  r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  Intr(0x21, r);
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(Slurp(name), "via int 21h");

  r = {};
  r.ax = 0x4300;
  r.ds = seg;
  r.dx = 0;
  Intr(0x21, r);
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.cx, kAttrArchive);

  r = {};
  r.ax = 0x3D12;  // open, deny all
  r.ds = seg;
  r.dx = 0;
  Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  handle = r.ax;
  r = {};
  r.ax = 0x4100;  // delete while open
  r.ds = seg;
  r.dx = 0;
  Intr(0x21, r);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, kErrAccessDenied);
  // The deny-all handle has to be closed first; the same deletion then goes through.
  r = {};
  r.ax = 0x3E00;
  r.bx = handle;
  Intr(0x21, r);
  r = {};
  r.ax = 0x4100;
  r.ds = seg;
  r.dx = 0;
  Intr(0x21, r);
  EXPECT_FALSE(r.carry());

  r = {};
  r.ax = 0x3D00;  // now missing
  r.ds = seg;
  r.dx = 0;
  Intr(0x21, r);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, kErrFileNotFound);

  r = {};
  r.ax = 0x3000;
  Intr(0x21, r);
  // AL is the major version and AH the minor one, so this is DOS 5.0.
  EXPECT_EQ(r.al(), 5);
  EXPECT_EQ(r.ah(), 0);
  r = {};
  r.ax = 0x1900;
  Intr(0x21, r);
  EXPECT_EQ(r.al(), 2);  // C:
}

TEST_F(DosTest, Int21hSearchesThroughTheDiskTransferArea) {
  ResetMemory();
  ResetInterrupts();
  StartDos();
  Spit(At("Alpha.Txt"), "123");
  Spit(At("Beta.Txt"), "");
  const uint16_t seg = 0x3000;
  std::string pattern = root_ + "\\*.TXT";
  for (size_t i = 0; i < pattern.size(); ++i) PokeByte(seg, uint16_t(i), uint8_t(pattern[i]));
  PokeByte(seg, uint16_t(pattern.size()), 0);

  // Function 1Ah sets the transfer area and 2Fh reads it back. Searches leave their results there
  // and not in registers, so it has to be set before the first search.
  Registers r;
  r.ax = 0x1A00;
  r.ds = seg;
  r.dx = 0x400;
  Intr(0x21, r);
  r = {};
  r.ax = 0x2F00;
  Intr(0x21, r);
  EXPECT_EQ(r.es, seg);
  EXPECT_EQ(r.bx, 0x400);

  // In the transfer area the attribute is at offset 21, the size at 26 and the name at 30. The
  // name takes at most 13 bytes with its closing zero, which bounds the loop.
  auto nameInDta = [&] {
    std::string name;
    for (uint16_t i = 0; i < 13 && PeekByte(seg, uint16_t(0x400 + 30 + i)); ++i)
      name += char(PeekByte(seg, uint16_t(0x400 + 30 + i)));
    return name;
  };
  r = {};
  r.ax = 0x4E00;
  r.cx = 0;
  r.ds = seg;
  r.dx = 0;
  Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(nameInDta(), "ALPHA.TXT");
  EXPECT_EQ(PeekByte(seg, 0x400 + 21), kAttrArchive);
  EXPECT_EQ(PeekWord(seg, 0x400 + 26), 3);
  // The next match needs only the function number, because the state of the search is in the
  // transfer area. A program that overwrites the area loses its search.
  r = {};
  r.ax = 0x4F00;
  Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(nameInDta(), "BETA.TXT");
  r = {};
  r.ax = 0x4F00;
  Intr(0x21, r);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, kErrNoMoreFiles);

  // change directory and read it back
  for (size_t i = 0; i < root_.size(); ++i) PokeByte(seg, uint16_t(i), uint8_t(root_[i]));
  PokeByte(seg, uint16_t(root_.size()), 0);
  r = {};
  r.ax = 0x3B00;
  r.ds = seg;
  r.dx = 0;
  Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  // Reads the directory back for drive DL = 0, the current one, into DS:SI. As in the direct call
  // there is no leading backslash.
  r = {};
  r.ax = 0x4700;
  r.dx = 0;
  r.ds = seg;
  r.si = 0x500;
  Intr(0x21, r);
  ASSERT_FALSE(r.carry());
  std::string back;
  for (uint16_t i = 0; PeekByte(seg, uint16_t(0x500 + i)); ++i) back += char(PeekByte(seg, uint16_t(0x500 + i)));
  std::string expected = fs::canonical(root_).string().substr(1);
  for (char& ch : expected)
    if (ch == '/') ch = '\\';
  EXPECT_EQ(back, expected);
}

TEST_F(DosTest, Int21hRefusesEveryFunctionItDoesNotOffer) {
  ResetInterrupts();
  StartDos();
  // The functions that are answered. One that is added to the interrupt has to be added here too,
  // or the loop below fails for it.
  const std::set<uint8_t> offered = {0x0E, 0x19, 0x1A, 0x29, 0x2A, 0x2C, 0x2F, 0x30, 0x3B, 0x3C, 0x3D, 0x3E,
                                     0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A,
                                     0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0x5A, 0x5B, 0x62};
  for (int ah = 0; ah < 256; ++ah) {
    if (offered.contains(uint8_t(ah))) continue;
    Registers r;
    // AL and the other registers get values easy to recognise. For AH = 01h the call starts with
    // AX = 0x015A, and afterwards only AX and the carry flag may have changed.
    r.ax = uint16_t(ah << 8 | 0x5A);
    r.bx = 0x1234;
    r.cx = 0x5678;
    r.dx = 0x9ABC;
    r.ds = 0x2000;
    Intr(0x21, r);
    EXPECT_TRUE(r.carry()) << std::hex << ah;
    EXPECT_EQ(r.ax, kErrInvalidFunction) << std::hex << ah;
    EXPECT_EQ(r.bx, 0x1234) << std::hex << ah;
    EXPECT_EQ(r.cx, 0x5678) << std::hex << ah;
    EXPECT_EQ(r.dx, 0x9ABC) << std::hex << ah;
  }
}

TEST_F(DosTest, Int21hDateAndTimeComeFromTheMachineClock) {
  ResetInterrupts();
  StartDos();
  // The clock is set shortly before midnight with every part of the date and time different, so
  // that a swapped field would be noticed.
  ASSERT_TRUE(ClockConfigure("2026-12-22T23:58:07"));
  Registers r;
  r.ax = 0x2A00;
  Intr(0x21, r);
  EXPECT_EQ(r.cx, 2026);
  EXPECT_EQ(r.dh(), 12);
  EXPECT_EQ(r.dl(), 22);
  // The days count from Sunday as 0.
  EXPECT_EQ(r.al(), 2);  // a Tuesday
  r = {};
  r.ax = 0x2C00;
  Intr(0x21, r);
  EXPECT_EQ(r.ch(), 23);
  EXPECT_EQ(r.cl(), 58);
  // The clock goes on from second 7 while the test runs, so one second more is allowed.
  EXPECT_LE(r.dh(), 8);
  ClockConfigure("");
}

}  // namespace
}  // namespace platform::dos

namespace platform::dos {
namespace {

TEST_F(DosTest, ThePlatformsCommandProcessorIsAFileInTheRootOfC) {
  // A host file of that name in the root would be found instead, and the checks below are about
  // the platform's own.
  if (fs::exists("/COMMAND.COM") || fs::exists("/command.com")) GTEST_SKIP() << "the host has its own";
  SearchRec rec;
  ASSERT_EQ(FindFirst("C:\\COMMAND.COM", kAttrHidden | kAttrSystem, rec), 0);
  EXPECT_EQ(rec.Name.str(), "COMMAND.COM");
  // Found without asking for any attribute, so it is neither hidden nor a system file.
  ASSERT_EQ(FindFirst("C:\\COMMAND.*", 0, rec), 0);
  EXPECT_EQ(rec.Name.str(), "COMMAND.COM");
  uint16_t attributes = 0;
  ASSERT_EQ(GetAttributes("c:\\command.com", attributes), 0);
  EXPECT_EQ(attributes, kAttrArchive | kAttrReadOnly);
  // Only there: not in other directories.
  EXPECT_EQ(FindFirst(At("COMMAND.COM"), 0, rec), kErrNoMoreFiles);
}

TEST_F(DosTest, AWriteBeyondTheEndTakesTheSpaceInBetween) {
  uint16_t h = 0, done = 0;
  uint32_t position = 0;
  ASSERT_EQ(Create(At("Swap.Tmp"), 0, h), 0);
  // One byte written at 4 MiB less one gives a file of exactly 4 MiB, of which all but the last
  // byte was never written by the program.
  ASSERT_EQ(Seek(h, kSeekStart, 4 * 1024 * 1024 - 1, position), 0);
  ASSERT_EQ(Write(h, "x", 1, done), 0);
  EXPECT_EQ(done, 1);
  struct stat st;
  ASSERT_EQ(stat(At("Swap.Tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 4 * 1024 * 1024);
  // st_blocks counts units of 512 bytes. A sparse file would have far fewer than its size calls
  // for.
  EXPECT_GE(st.st_blocks * 512, st.st_size);  // not a sparse file
  ASSERT_EQ(Close(h), 0);

  // A disk without that room: the write does nothing (a file-size limit stands in for a full disk).
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Going over the limit would by default kill the process; with the signal ignored the host's
    // write fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    // The limit of 64 KiB applies to the whole process and cannot be raised again without
    // privileges, so it is set in a child.
    struct rlimit limit{65536, 65536};
    setrlimit(RLIMIT_FSIZE, &limit);
    DropInheritedFiles();
    // Starts at a value other than zero, so the 0 expected at the end has to come from Write.
    uint16_t file = 0, written = 9;
    uint32_t at = 0;
    if (Create(At("Full.Tmp"), 0, file) != 0) _exit(2);
    Seek(file, kSeekStart, 1024 * 1024 - 1, at);
    // A full disk is not an error code in DOS: the call succeeds and reports fewer bytes than
    // asked for, here none. The exit codes 2, 3 and 4 tell the parent which step went wrong.
    if (Write(file, "x", 1, written) != 0) _exit(3);
    _exit(written == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform::dos
