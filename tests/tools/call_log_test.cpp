/*
 * Checks the one-line record kept of each call and the pieces it is made from: the words for how
 * the door ended, taken from its note or its wait status, and the kind of line. The note tests
 * follow the order of a call, in which an old note is cleared first and the new one is taken
 * afterwards. The last test forks real processes that append to one log, since whole lines depend
 * on how the file is written and not on the text alone.
 */
#include "tools/call_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

TEST(CallLogTest, OneLineWithEveryField) {
  CallEntry entry;
  std::tm noon{};
  noon.tm_year = 2026 - 1900;
  noon.tm_mon = 11;
  noon.tm_mday = 22;
  noon.tm_hour = 12;
  // A negative value makes mktime work out daylight saving itself, so the local noon set here is
  // printed as noon in whatever time zone the test runs.
  noon.tm_isdst = -1;
  entry.start = std::mktime(&noon);
  entry.node = 3;
  entry.user = "Jos\x82 \"JD\" \\o/";  // code page 437, with a quote and a backslash
  entry.line = "fd";
  EXPECT_EQ(CallLogLine(entry, 0, "time up", 7),
            "2026-12-22T12:00:00 node=3 user=\"Jos\xc3\xa9 \\\"JD\\\" \\\\o/\" line=fd exit=0 end=\"time up\" minutes=7");
  // A missing node or line is written as a dash and an empty user as a pair of quotes, so the line
  // keeps the same fields in the same order.
  EXPECT_EQ(CallLogLine(CallEntry{entry.start, std::nullopt, "", ""}, 2, "refused: no drop file", 0),
            "2026-12-22T12:00:00 node=- user=\"\" line=- exit=2 end=\"refused: no drop file\" minutes=0");
  // A line end in what the door noted (a host path names a file) stays in the call's one line.
  EXPECT_EQ(CallLogLine(CallEntry{entry.start, std::nullopt, "", ""}, 0, "cannot write /srv/a\nb", 0),
            "2026-12-22T12:00:00 node=- user=\"\" line=- exit=0 end=\"cannot write /srv/a\\u000ab\" minutes=0");
}

TEST(CallLogTest, HowTheDoorEnded) {
  // On Linux the exit code sits in the second byte of a wait status and a fatal signal in the low
  // bits, so exited(99) is 99 << 8, while the bare SIGKILL below means death by that signal.
  auto exited = [](int code) { return code << 8; };  // a wait status
  struct Case {
    int status;
    const char* note;
    const char* words;
  };
  // Words in the note win over the status. Without them the status decides: 99 with no note gives
  // carrier lost, and 1 gives exit 1.
  const Case cases[] = {
      {exited(0), "0 time up\n", "time up"},
      {exited(0), "0 run-time error 3 (DOS ERROR: Path not found) at 1234:0056\n",
       "run-time error 3 (DOS ERROR: Path not found) at 1234:0056"},
      {exited(1), "1 ended by SIGTERM\n", "ended by SIGTERM"},
      {exited(0), "0\n", "normal end"},  // the door noted no words
      {exited(99), "", "carrier lost"},  // nor any note
      {exited(1), "", "exit 1"},
      {SIGKILL, "", "killed by signal 9 (KILL)"},
  };
  for (const Case& c : cases) EXPECT_EQ(DoorEndWords(c.status, c.note), c.words) << c.note;
}

// The note of a call before is gone before the door starts; the call's own is read once.
TEST(CallLogTest, TheEndNoteIsTheCallsOwn) {
  test_support::ScratchDir scratch("call_log_test");
  ASSERT_FALSE(scratch.Path().empty());
  std::string note = FreshEndNote(scratch.Path());
  EXPECT_EQ(note, scratch.Path() + "/call-end");
  test_support::Spit(note, "0 time up\n");
  // The second call returns the same path but has removed the file lying there. TakeEndNote then
  // has to treat the absent file as an empty note.
  EXPECT_EQ(FreshEndNote(scratch.Path()), note);
  EXPECT_FALSE(fs::exists(note)) << "an earlier call's note stays behind";
  EXPECT_EQ(TakeEndNote(note), "") << "a door that left no note";
  test_support::Spit(note, "99 carrier lost\n");
  EXPECT_EQ(TakeEndNote(note), "99 carrier lost\n");
  EXPECT_FALSE(fs::exists(note));
}

TEST(CallLogTest, TheKindOfLine) {
  // The local flag decides first. Otherwise the kind is what stands before the colon, so
  // fd:5,telnet gives fd, and stdio without a colon is taken whole.
  EXPECT_EQ(LineKind(true, ""), "local");
  EXPECT_EQ(LineKind(false, "fd:5,telnet"), "fd");
  EXPECT_EQ(LineKind(false, "stdio"), "stdio");
  EXPECT_EQ(LineKind(false, "tcp:127.0.0.1:2323"), "tcp");
}

// Nodes that end together each append a line; none is cut into another.
TEST(CallLogTest, LinesOfNodesEndingTogetherStayWhole) {
  test_support::ScratchDir scratch("call_log_test");
  const std::string& dir = scratch.Path();
  ASSERT_FALSE(dir.empty());
  std::string log = dir + "/calls.log";
  constexpr int kNodes = 16, kLines = 200;
  std::vector<pid_t> nodes;
  for (int n = 0; n < kNodes; ++n) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Each process repeats a letter of its own (node 2 writes 3000 times c), so bytes mixed in
      // from another one fail the comparison below.
      std::string line = "node=" + std::to_string(n) + " " + std::string(3000, char('a' + n));
      std::string error;
      for (int i = 0; i < kLines; ++i)
        if (!AppendCallLog(log, line, error)) _exit(1);
      // The child must leave by _exit: a normal return would run the destructor of its copied
      // ScratchDir and carry on with the parent's tests.
      _exit(0);
    }
    nodes.push_back(pid);
  }
  for (pid_t pid : nodes) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string text = test_support::Slurp(log);
  std::size_t count = 0, at = 0;
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1, ++count) {
    std::string line = text.substr(at, end - at);
    // Skips the five characters of node= and reads the number, from which the expected line is
    // built again.
    int n = std::atoi(line.c_str() + 5);
    ASSERT_EQ(line, "node=" + std::to_string(n) + " " + std::string(3000, char('a' + n))) << "line " << count;
  }
  // Nothing may follow the last line feed, and 16 * 200 = 3200 lines must be there, so no append
  // was lost or left unfinished.
  EXPECT_EQ(at, text.size());
  EXPECT_EQ(count, std::size_t(kNodes * kLines));
  EXPECT_EQ(fs::status(log).permissions() & fs::perms::others_all, fs::perms::none);
}

}  // namespace
}  // namespace tools
