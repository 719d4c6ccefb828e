/*
 * Checks text files opened under DOS share modes: AssignShared attaches the shared driver, and the
 * runtime's usual Reset, Rewrite, Append, ReadLn and Close then work through it. The share mode is
 * global state that AssignShared leaves changed, so the fixture resets it and the DOS layer around
 * each test. File contents are prepared and read back with host file helpers, so the driver does
 * not vouch for itself. Several tests end by counting DOS handles, which shows a file left open.
 */
#include "kit/core/shared_files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/text_file.h"

#include "support/host_files.h"
#include "support/other_node.h"
#include "support/scratch_dir.h"

namespace kit {
namespace {

using test_support::Slurp;
using test_support::Spit;

namespace fs = std::filesystem;
namespace dos = platform::dos;
using platform::ShortString;
using platform::TextRec;

using test_support::OtherNode;
constexpr OtherNode::Opener DosOpen = OtherNode::DosOpen;

// The other node shows a display file through the shared driver, deny none.
uint16_t SharedReadOpen(const std::string& path, uint8_t) {
  // Static, so the record outlives the call that leaves the file open. The mode argument is
  // ignored because AssignShared sets its own.
  static TextRec f;
  AssignShared(f, path, true, true);
  return uint16_t(platform::Reset(f));
}

class SharedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty root, At() would build paths directly under the host's root directory.
    ASSERT_FALSE(root_.empty());
    dos::ResetDos();
    ResetFileShareMode();
  }
  void TearDown() override {
    dos::ResetDos();
    ResetFileShareMode();
  }
  std::string At(const std::string& relative) const { return root_ + "/" + relative; }

  test_support::ScratchDir scratch_{"shared_files_test"};
  // Must stay below scratch_: members are initialised in declaration order, and this one reads it.
  const std::string root_ = scratch_.Path();
};

TEST_F(SharedFilesTest, ShareModeByte) {
  // The high digit is the DOS sharing mode, the low one the access: deny write (2) with read/write
  // (2) gives 0x22.
  struct Case {
    bool othersMayRead, othersMayWrite;
    uint8_t mode;
  } cases[] = {{true, true, 0x42}, {true, false, 0x22}, {false, true, 0x32}, {false, false, 0x12}};
  EXPECT_EQ(dos::FileMode(), 2);
  for (const auto& c : cases) {
    SetFileShareMode(c.othersMayRead, c.othersMayWrite);
    EXPECT_EQ(dos::FileMode(), c.mode) << c.othersMayRead << c.othersMayWrite;
  }
  TextRec f;
  // The mode is set at assignment, before any open, so X.Txt need not exist.
  AssignShared(f, At("X.Txt"), true, false);
  EXPECT_EQ(dos::FileMode(), 0x22);
  ResetFileShareMode();
  EXPECT_EQ(dos::FileMode(), 2);
}

TEST_F(SharedFilesTest, FileStates) {
  TextRec f;
  EXPECT_EQ(TextFileState(f), 0);  // never assigned
  Spit(At("State.Txt"), "x");
  AssignShared(f, At("State.Txt"), true, true);
  EXPECT_EQ(TextFileState(f), 1);
  EXPECT_EQ(f.Handle, 0xFFFF);
  EXPECT_EQ(f.BufSize, 128);
  EXPECT_EQ(f.BufPtr, f.Buffer);
  EXPECT_STREQ(f.Name, At("State.Txt").c_str());
  ASSERT_EQ(platform::Reset(f), 0);
  EXPECT_EQ(TextFileState(f), 2);
  // The file is still open for reading here; the handle count at the end would show the old handle
  // if it leaked.
  ASSERT_EQ(platform::Rewrite(f), 0);
  EXPECT_EQ(TextFileState(f), 3);
  ASSERT_EQ(platform::Close(f), 0);
  EXPECT_EQ(TextFileState(f), 1);
  f.Mode = platform::fmInOut;
  EXPECT_EQ(TextFileState(f), 4);
  f.Mode = 0x1234;
  EXPECT_EQ(TextFileState(f), 0);

  // a missing file fails with "file not found" and stays closed
  AssignShared(f, At("Missing.Txt"), true, false);
  EXPECT_EQ(platform::Reset(f), dos::kErrFileNotFound);
  EXPECT_EQ(TextFileState(f), 1);
  EXPECT_EQ(dos::OpenHandleCount(), 5);
}

TEST_F(SharedFilesTest, ReadsLikeAnOrdinaryTextFile) {
  // the configuration: others may read, nobody writes meanwhile
  std::string content = "1\r\n" + std::string(300, 'p') + "\r\n3\r\nab\x1A" "cd\r\n5\r\n";
  // The literal is split after \x1A because c is a hex digit and would join the escape.
  Spit(At("Membrix.Cfg"), content);
  TextRec f;
  AssignShared(f, At("MEMBRIX.CFG"), true, false);
  ASSERT_EQ(platform::Reset(f), 0);
  std::vector<std::string> lines;
  while (!platform::Eof(f)) {
    ShortString line;
    ASSERT_EQ(platform::ReadLn(f, line), 0);
    lines.push_back(line.str());
  }
  // ReadLn drops the 45 letters beyond 255 and goes on at the next line. After ab the Ctrl-Z ends
  // the file, so cd and 5 are not read.
  EXPECT_EQ(lines, (std::vector<std::string>{"1", std::string(255, 'p'), "3", "ab"}));
  EXPECT_EQ(platform::Close(f), 0);
  EXPECT_EQ(dos::OpenHandleCount(), 5);
}

TEST_F(SharedFilesTest, OutputAndAppend) {
  // output empties the file, and every write statement reaches the disk at once
  Spit(At("Log.Txt"), "old text");
  TextRec f;
  AssignShared(f, At("Log.Txt"), true, false);
  ASSERT_EQ(platform::Rewrite(f), 0);
  ASSERT_EQ(platform::WriteLn(f, "first"), 0);
  // Read before Close, so a final flush cannot have written it. The old text has 8 bytes and the
  // new 7; without truncation a t would remain.
  EXPECT_EQ(Slurp(At("Log.Txt")), "first\r\n");
  ASSERT_EQ(platform::Close(f), 0);

  struct Case {
    const char* what;
    bool exists;
    std::string before, after;
  } cases[] = {
      {"appends at the end", true, "old\r\n", "old\r\nnew\r\n"},
      {"a final Ctrl-Z is kept and the text goes after it", true, "old\r\n\x1A", "old\r\n\x1Anew\r\n"},
      {"a missing file is created", false, "", "new\r\n"},
  };
  for (const auto& c : cases) {
    fs::remove(At("Append.Txt"));
    if (c.exists) Spit(At("Append.Txt"), c.before);
    AssignShared(f, At("Append.Txt"), false, false);
    ASSERT_EQ(platform::Append(f), 0) << c.what;
    EXPECT_EQ(TextFileState(f), 3) << c.what;
    ASSERT_EQ(platform::WriteLn(f, "new"), 0) << c.what;
    ASSERT_EQ(platform::Close(f), 0) << c.what;
    EXPECT_EQ(Slurp(At("Append.Txt")), c.after) << c.what;
  }
  EXPECT_EQ(dos::OpenHandleCount(), 5);
}

TEST_F(SharedFilesTest, AFullDiskKeepsTheUnwrittenText) {
  TextRec f;
  AssignShared(f, "/dev/full", true, true);
  // On Linux this device opens normally and fails every write for lack of space, so the error
  // first shows at the write.
  ASSERT_EQ(platform::Rewrite(f), 0);
  EXPECT_EQ(platform::WriteStr(f, "lost?"), platform::kIoDiskWrite);
  EXPECT_EQ(f.BufPos, 5);  // still waiting in the buffer, not taken for written
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f.Buffer), 5), "lost?");
  EXPECT_EQ(platform::Close(f), platform::kIoDiskWrite);
  EXPECT_EQ(TextFileState(f), 1);
}

TEST_F(SharedFilesTest, SharingWithOtherNodes) {
  std::string name = At("Demo.Ans");
  Spit(name, "hello\r\n");
  ShortString line;
  {
    // another node shows the same display file: both can read it
    OtherNode other(name, 0, SharedReadOpen);
    ASSERT_EQ(other.openResult, 0);
    TextRec f;
    AssignShared(f, name, true, true);
    ASSERT_EQ(platform::Reset(f), 0);
    ASSERT_EQ(platform::ReadLn(f, line), 0);
    EXPECT_EQ(line, "hello");
    ASSERT_EQ(platform::Close(f), 0);
    // but nobody takes it for exclusive use meanwhile
    EXPECT_EQ(DosOpen(name, 0x12), dos::kErrAccessDenied);
  }
  {
    // a node that holds the file exclusively keeps the door out
    OtherNode other(name, 0x12, DosOpen);
    ASSERT_EQ(other.openResult, 0);
    TextRec f;
    AssignShared(f, name, true, true);
    EXPECT_EQ(platform::Reset(f), dos::kErrAccessDenied);
    EXPECT_EQ(TextFileState(f), 1);
  }
  {
    // the configuration is opened denying writes: another node may read, not write
    TextRec f;
    AssignShared(f, name, true, false);
    ASSERT_EQ(platform::Reset(f), 0);
    // Both modes deny nothing and differ only in access, 0 for read and 1 for write, so the
    // refusal comes from f's deny write.
    OtherNode reader(name, 0x40, DosOpen);
    EXPECT_EQ(reader.openResult, 0);
    OtherNode writer(name, 0x41, DosOpen);
    EXPECT_EQ(writer.openResult, dos::kErrAccessDenied);
    ASSERT_EQ(platform::Close(f), 0);
  }
  EXPECT_EQ(dos::OpenHandleCount(), 5);
}

}  // namespace
}  // namespace kit
