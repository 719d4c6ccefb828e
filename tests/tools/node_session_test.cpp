#include "tools/node_session.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

class NodeSessionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.Path().empty()); }
  std::string Work() const { return work_.string(); }
  test_support::ScratchDir scratch_{"node_session_test"};
  const fs::path work_ = fs::path(scratch_.Path()) / "nodes";  // made by the first lease
};

TEST_F(NodeSessionTest, EachRunTakesTheFirstFreeNodeAndHoldsIt) {
  std::string error;
  std::optional<NodeLease> first = NodeLease::Take(Work(), std::nullopt, error);
  std::optional<NodeLease> second = NodeLease::Take(Work(), std::nullopt, error);
  ASSERT_TRUE(first && second) << error;
  EXPECT_EQ(first->Node(), 1);
  EXPECT_EQ(second->Node(), 2);
  EXPECT_TRUE(fs::is_directory(work_ / "node2"));

  // A request for a certain number gets that node or nothing. Node 2 is still held by second, so
  // no other is handed out in its place.
  EXPECT_FALSE(NodeLease::Take(Work(), 2, error));
  EXPECT_NE(error.find("node 2 is in use"), std::string::npos) << error;

  first.reset();  // that call is over: its node is free again
  std::optional<NodeLease> third = NodeLease::Take(Work(), std::nullopt, error);
  ASSERT_TRUE(third) << error;
  EXPECT_EQ(third->Node(), 1);
}

TEST_F(NodeSessionTest, ANodeDirectoryThatIsALinkIsRefused) {
  fs::create_directories(work_ / "elsewhere");
  fs::create_directory_symlink(work_ / "elsewhere", work_ / "node4");
  std::string error;
  EXPECT_FALSE(NodeLease::Take(Work(), 4, error));
  EXPECT_NE(error.find("not a directory of its own"), std::string::npos) << error;
  // The refusal has to come before anything is written through the link.
  EXPECT_TRUE(fs::is_empty(work_ / "elsewhere"));
}

// What membrix-run makes holds the caller's session and the door's lock:
// nobody else may read or change it.
TEST_F(NodeSessionTest, WhatItMakesIsPrivate) {
  std::string error;
  std::optional<NodeLease> node = NodeLease::Take(Work() + "/deeper", std::nullopt, error);
  ASSERT_TRUE(node) << error;
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  EXPECT_EQ(mode(work_), fs::perms::owner_all);
  EXPECT_EQ(mode(work_ / "deeper"), fs::perms::owner_all);
  EXPECT_EQ(mode(work_ / "deeper" / "node1"), fs::perms::owner_all);
  EXPECT_EQ(mode(work_ / "deeper" / "node1.lock"), fs::perms::owner_read | fs::perms::owner_write);
}

// Another user who may write the work or a node directory could swap the
// node's door file during the call and raise the caller's level in what goes
// back to the BBS: such a directory, or a lock file of another user, is
// refused, as ssh refuses such files, and nothing is written.
TEST_F(NodeSessionTest, WhatAnotherUserMayChangeIsRefused) {
  std::string error;
  fs::create_directories(work_);
  fs::permissions(work_, fs::perms::all);
  EXPECT_FALSE(NodeLease::Take(Work(), 3, error));
  EXPECT_EQ(error, "the work directory " + Work() + " may be written by other users");
  EXPECT_FALSE(fs::exists(work_ / "node3"));
  fs::permissions(work_, fs::perms::owner_all);
  fs::create_directory(work_ / "node3");
  fs::permissions(work_ / "node3", fs::perms::all);
  EXPECT_FALSE(NodeLease::Take(Work(), 3, error));
  EXPECT_EQ(error, "the node directory " + Work() + "/node3 may be written by other users");
  EXPECT_FALSE(fs::exists(work_ / "node3" / "PCEDOOR.DA0"));
}

TEST_F(NodeSessionTest, AnotherUsersWorkNodeOrLockIsRefusedButAGuestLooksFurther) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user (nobody) needs root";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  auto giveAway = [&](const fs::path& p) { ASSERT_EQ(lchown(p.c_str(), nobody->pw_uid, nobody->pw_gid), 0); };
  std::string error;
  fs::create_directories(work_ / "node3");
  giveAway(work_ / "node3");
  EXPECT_FALSE(NodeLease::Take(Work(), 3, error));
  EXPECT_EQ(error, "the node directory " + Work() + "/node3 belongs to another user (nobody)");
  // A lock file of another user: that node is refused, a guest takes the next.
  test_support::Spit(work_ / "node1.lock", "");
  giveAway(work_ / "node1.lock");
  EXPECT_FALSE(NodeLease::Take(Work(), 1, error));
  EXPECT_EQ(error, "the lock file " + Work() + "/node1.lock belongs to another user (nobody)");
  std::optional<NodeLease> guest = NodeLease::Take(Work(), std::nullopt, error);
  ASSERT_TRUE(guest) << error;
  EXPECT_EQ(guest->Node(), 2);
  giveAway(work_);
  EXPECT_FALSE(NodeLease::Take(Work(), std::nullopt, error));
  EXPECT_EQ(error, "the work directory " + Work() + " belongs to another user (nobody)");
}

// The node's directory is the door's TMP: what a door killed during a shell
// left there (its swap file, the shell's rc file, what the sysop's commands
// made) goes before the next call on that node.
TEST_F(NodeSessionTest, WhatAKilledDoorLeftGoesBeforeTheNextCall) {
  std::string error;
  std::optional<NodeLease> node = NodeLease::Take(Work(), 5, error);
  ASSERT_TRUE(node) << error;
  ASSERT_TRUE(node->WriteSessionFiles(kit::PceDoorRecord{}, kit::PceConfigRecord{}, error)) << error;
  fs::path dir = node->Directory();
  test_support::Spit(dir / "1A2B3C4D", "the door's memory");
  test_support::Spit(dir / "vpc-shellrc.Xy12Ab", "PS1=...");
  fs::create_directories(dir / "made-in-the-shell" / "deeper");
  node.reset();
  node = NodeLease::Take(Work(), 5, error);
  ASSERT_TRUE(node) << error;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"EXPRESS.CF0", "PCEDOOR.DA0"}));
}

TEST_F(NodeSessionTest, TheDoorFilesDescribeTheCall) {
  DropCall call;
  call.userName = "Jos\xc3\xa9 M\xc3\xbcller";  // UTF-8, as some BBSes on Linux write it
  call.location = "K\x94ln";                     // code page 437 already
  call.bbsName = "Test BBS";
  // 300 does not fit in one byte, so a level cut to 8 bits would come back as 44.
  call.securityLevel = 300;
  call.minutesLeft = 45;
  call.ansi = true;
  call.baud = 38400;
  std::string error;
  std::optional<NodeLease> node = NodeLease::Take(Work(), 17, error);
  ASSERT_TRUE(node) << error;
  ASSERT_TRUE(node->WriteSessionFiles(DoorRecordFor(call, node->Node(), false), ConfigRecordFor(call), error))
      << error;

  kit::PceDoorRecord door;
  ASSERT_TRUE(node->ReadDoorRecord(door));
  // Each two-byte UTF-8 letter becomes one byte, 82h and 81h here. The 94h in the location cannot
  // start a UTF-8 character, so that text is kept as it stands.
  EXPECT_EQ(door.UserName().str(), "Jos\x82 M\x81ller");
  EXPECT_EQ(door.Location().str(), "K\x94ln");
  EXPECT_EQ(door.SecurityLevel(), 300);
  EXPECT_EQ(door.TimeLeft(), 45);
  EXPECT_EQ(door.AnsiFlag(), 1);
  EXPECT_EQ(door.LocalFlag(), 0);
  EXPECT_EQ(door.NodeNr(), 17);
  EXPECT_EQ(door.ComPort(), 1);
  EXPECT_EQ(door.BaudRate(), 38400);
  std::string config = test_support::Slurp(work_ / "node17" / "EXPRESS.CF0");
  // This must end the test on a mismatch: the copy below trusts the size and would run past the
  // array with a longer file.
  ASSERT_EQ(config.size(), kit::PceConfigRecord::kSize);
  kit::PceConfigRecord image;
  std::copy(config.begin(), config.end(), image.bytes.begin());
  EXPECT_EQ(image.BoardName().str(), "Test BBS");
  // The chat and code colours a BBS configuration would hold are there.
  EXPECT_FALSE(image.SysopChatColor().empty());
  EXPECT_FALSE(image.CodeColor(4).empty());
}

// A drop file of CR LF lines, `fill` on each but those given.
std::string DropFile(std::size_t count, const std::map<int, std::string>& lines, const std::string& fill = "0") {
  std::string text;
  for (std::size_t n = 1; n <= count; ++n) text += (lines.contains(int(n)) ? lines.at(int(n)) : fill) + "\r\n";
  return text;
}

kit::PceDoorRecord RecordOf(std::string_view name, const std::string& bytes) {
  DropParse parse = ParseDropFile(name, bytes);
  EXPECT_TRUE(parse.call) << parse.error.Text();
  return DoorRecordFor(parse.call.value_or(DropCall{}), 1, false);
}

// The door's status bar and macros show the caller's record: each field the
// drop file carries reaches the door record (tools/README.md has the table).
TEST(DropMappingTest, TheCallersRecordComesAlong) {
  const std::map<int, std::string> doorSys = {
      {1, "COM1:"}, {2, "38400"}, {4, "2"}, {5, "115200"}, {10, "Jane Roe"}, {15, "40"}, {16, "123"},
      {17, "12/21/26"}, {18, "1800"}, {19, "30"}, {20, "GR"}, {21, "23"}, {24, "4"}, {28, "17"}, {29, "250"},
      {31, "2048"}, {32, "04/01/80"}, {35, "Sam Sysop"}, {45, "21:30"}, {48, "300"}, {49, "99999999"},
      {50, "a fine caller"}, {52, "77"}};
  kit::PceDoorRecord door = RecordOf("DOOR.SYS", DropFile(52, doorSys, "Y"));
  EXPECT_EQ(door.LockRate(), 115200);
  EXPECT_EQ(door.Calls(), 123);
  EXPECT_EQ(door.LastDate().str(), "12/21/26");
  EXPECT_EQ(door.Conference(), 4);
  EXPECT_EQ(door.Uploads(), 17);
  EXPECT_EQ(door.Downloads(), 250);
  EXPECT_EQ(door.DownloadBytesPerDay(), 2048 * 1024);
  EXPECT_EQ(door.BirthDate().str(), "04/01/80");
  EXPECT_EQ(door.LastTime().str(), "21:30");
  EXPECT_EQ(door.UploadBytes(), 300 * 1024);
  EXPECT_EQ(door.DownloadBytes(), 2147482624);  // as many kilobytes as 32 bits hold
  EXPECT_EQ(door.Comment().str(), "a fine caller");
  EXPECT_EQ(door.MsgsPosted(), 77);
  EXPECT_EQ(ConfigRecordFor(*ParseDropFile("DOOR.SYS", DropFile(52, doorSys, "Y")).call).SysopName().str(),
            "Sam Sysop");

  // The 31-line form has the first part; a count that is no number shows as 0
  // and never refuses the call.
  std::map<int, std::string> shortForm = doorSys;
  shortForm[16] = "lots";
  door = RecordOf("DOOR.SYS", DropFile(31, shortForm, "Y"));
  EXPECT_EQ(door.Calls(), 0);
  EXPECT_EQ(door.Downloads(), 250);
  EXPECT_EQ(door.Comment().str(), "");

  const std::map<int, std::string> chainTxt = {
      {2, "WWIVER"}, {3, "Will Wiv"}, {8, "12/20/26"}, {10, "40"}, {11, "70"}, {14, "1"}, {16, "1800.000"},
      {20, "38400"}, {21, "1"}, {22, "Wiv BBS"}, {23, "Wiv Sysop"}, {26, "512"}, {27, "5"}, {28, "64"}, {29, "6"}};
  door = RecordOf("CHAIN.TXT", DropFile(31, chainTxt));
  EXPECT_EQ(door.LastDate().str(), "12/20/26");
  EXPECT_EQ(door.PageLength(), 40);
  EXPECT_EQ(door.UploadBytes(), 512 * 1024);
  EXPECT_EQ(door.Uploads(), 5);
  EXPECT_EQ(door.DownloadBytes(), 64 * 1024);
  EXPECT_EQ(door.Downloads(), 6);
  kit::PceConfigRecord config = ConfigRecordFor(*ParseDropFile("CHAIN.TXT", DropFile(31, chainTxt)).call);
  EXPECT_EQ(config.BoardName().str(), "Wiv BBS");
  EXPECT_EQ(config.SysopName().str(), "Wiv Sysop");
}

TEST(FieldTextTest, Utf8BecomesCodePage437) {
  EXPECT_EQ(FieldText("\xe2\x95\x90 caf\xc3\xa9 \xe2\x82\xac"), "\xcd caf\x82 ?");  // double rule, é, and no euro
  EXPECT_EQ(FieldText("plain"), "plain");
  EXPECT_EQ(FieldText("\xc9\xcd\xbb"), "\xc9\xcd\xbb");  // not UTF-8: code page 437 as it stands
  EXPECT_EQ(FieldText("\xc0\xaf"), "\xc0\xaf");          // an overlong form is no UTF-8 either
  EXPECT_EQ(FieldText("\xc3\xa9\xed\xa0\x80"), "\xc3\xa9\xed\xa0\x80");  // nor a surrogate
}

}  // namespace
}  // namespace tools
