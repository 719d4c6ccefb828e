/*
 * Checks WriteBackDropFile, which carries the time and security level the door left in its node's
 * record back into the BBS's DOOR.SYS. Each test writes a drop file, lets CallEndingWith parse it
 * and store a door record with other values, then calls the write-back and compares the file. That
 * order matters, as CallEndingWith reads the drop file from disk. A failure must leave DOOR.SYS
 * unchanged and give its reason.
 */
#include "tools/write_back.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using test_support::Slurp;
using test_support::Spit;

// Makes both the file a test starts from and the one it expects, so comparing whole files also
// proves that the other lines were kept.
std::string DoorSys(int minutes, int level) {
  std::string text;
  for (int n = 1; n <= 52; ++n) {
    std::string line = n == 1 ? "COM1:" : n == 15 ? std::to_string(level) : n == 18 ? std::to_string(minutes * 60)
                                      : n == 19 ? std::to_string(minutes) : n == 20 ? "GR" : "1";
    text += line + "\r\n";
  }
  return text;
}

class WriteBackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    std::string error;
    std::optional<NodeLease> node = NodeLease::Take(dir_ + "/nodes", 1, error);
    ASSERT_TRUE(node) << error;
    // Moved into the fixture so that the node stays leased for the whole test.
    node_ = std::move(*node);
  }

  // A call from `dropFile` whose door left `minutes` and `level` in its record.
  DropCall CallEndingWith(const std::string& dropFile, int minutes, int level) {
    DropParse parse = ParseDropFile(dropFile, Slurp(dropFile));
    EXPECT_TRUE(parse.call) << parse.error.Text();
    kit::PceDoorRecord door = DoorRecordFor(*parse.call, 1, false);
    door.SetTimeLeft(int16_t(minutes));
    door.SetSecurityLevel(uint16_t(level));
    std::string error;
    EXPECT_TRUE(node_.WriteSessionFiles(door, ConfigRecordFor(*parse.call), error)) << error;
    // The returned call still has the values from before the door ran; the changed ones are only
    // in the node's record file.
    return *parse.call;
  }

  // The order of these members matters: dir_ is initialised from scratch_, and node_ is destroyed
  // before the scratch directory it lives in.
  test_support::ScratchDir scratch_{"write_back_test"};
  const std::string dir_ = scratch_.Path();
  NodeLease node_;
};

TEST_F(WriteBackTest, DoorSysGetsWhatTheDoorChanged) {
  std::string drop = dir_ + "/DOOR.SYS";
  Spit(drop, DoorSys(30, 40));
  DropCall call = CallEndingWith(drop, 23, 45);
  std::string error;
  EXPECT_TRUE(WriteBackDropFile(drop, call, node_, error)) << error;
  EXPECT_EQ(Slurp(drop), DoorSys(23, 45));
}

// The BBS's DOOR.SYS is replaced whole by a new file written beside it,
// with its owner and mode: a write that fails (here a file size limit, as a
// full disk would) leaves it as it was and says so.
TEST_F(WriteBackTest, DoorSysIsReplacedWholeOrNotAtAll) {
  std::string drop = dir_ + "/DOOR.SYS";
  Spit(drop, DoorSys(30, 40));
  ASSERT_EQ(chmod(drop.c_str(), 0640), 0);
  // Only root may give a file away, so without root the owner is not checked.
  passwd* nobody = geteuid() == 0 ? getpwnam("nobody") : nullptr;
  if (nobody) {
    ASSERT_EQ(chown(drop.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  }
  DropCall call = CallEndingWith(drop, 23, 45);
  // The size limit and the ignored signal are set in a child process, so the parent can still
  // write the file afterwards.
  pid_t child = fork();
  if (child == 0) {
    // Going over the limit raises SIGXFSZ, which would kill the child; when it is ignored, the
    // write fails with an error instead.
    signal(SIGXFSZ, SIG_IGN);
    // 64 bytes are too few for the 52 lines, which take at least 156.
    rlimit small{64, 64};
    setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    bool written = WriteBackDropFile(drop, call, node_, error);
    // The child reports through its exit code, and _exit keeps it from running the fixture's
    // destructors on files the parent still uses.
    _exit(!written && error.starts_with("cannot write back " + drop + ": ") &&
                  error.ends_with("; DOOR.SYS left as it was")
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0) << "the failure is named";
  EXPECT_EQ(Slurp(drop), DoorSys(30, 40));
  std::string error;
  EXPECT_TRUE(WriteBackDropFile(drop, call, node_, error)) << error;
  EXPECT_EQ(Slurp(drop), DoorSys(23, 45));
  struct stat st{};
  ASSERT_EQ(stat(drop.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (nobody) {
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
  }
  // Counts regular files only, so the nodes directory is left out and DOOR.SYS alone makes 1.
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 1) << "no new file left beside it";
}

TEST_F(WriteBackTest, OtherDropFilesAreLeftAsTheyAre) {
  std::string drop = dir_ + "/DOOR32.SYS";
  const std::string door32 = "0\r\n0\r\n38400\r\nBBS\r\n1\r\nJohn Doe\r\nJD\r\n50\r\n45\r\n1\r\n3\r\n";
  Spit(drop, door32);
  DropCall call = CallEndingWith(drop, 10, 99);
  std::string error;
  // Having nothing to write back counts as success, although the record's values differ from the
  // file's.
  EXPECT_TRUE(WriteBackDropFile(drop, call, node_, error)) << error;
  EXPECT_EQ(Slurp(drop), door32);
}

TEST_F(WriteBackTest, ADoorRecordThatIsGoneLeavesDoorSysAndSaysSo) {
  std::string drop = dir_ + "/DOOR.SYS";
  Spit(drop, DoorSys(30, 40));
  DropCall call = CallEndingWith(drop, 23, 45);
  // Removed after the session files were written, as if the record had vanished during the call.
  fs::remove(node_.Directory() + "/PCEDOOR.DA0");
  std::string error;
  EXPECT_FALSE(WriteBackDropFile(drop, call, node_, error));
  EXPECT_EQ(error, node_.Directory() + "/PCEDOOR.DA0 is gone; DOOR.SYS left as it was");
  EXPECT_EQ(Slurp(drop), DoorSys(30, 40));
}

TEST_F(WriteBackTest, ADoorSysThatIsGoneIsNotMadeAndTheFailureIsNamed) {
  std::string drop = dir_ + "/DOOR.SYS";
  Spit(drop, DoorSys(30, 40));
  DropCall call = CallEndingWith(drop, 23, 45);
  fs::remove(drop);
  std::string error;
  EXPECT_FALSE(WriteBackDropFile(drop, call, node_, error));
  EXPECT_EQ(error, drop + ": cannot read it: No such file or directory; DOOR.SYS left as it was");
  EXPECT_FALSE(fs::exists(drop));
}

}  // namespace
}  // namespace tools
