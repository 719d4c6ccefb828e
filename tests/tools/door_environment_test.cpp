/*
 * Checks what the door is started with: its environment, the place its console goes and the form
 * of the node directory's path. Entries the launcher decides replace the host's entries of the
 * same name, and the others pass through in their order. The console choice feeds the environment:
 * its set flag tells whether a new VPC_CONSOLE is written or the inherited one stays.
 */
#include "tools/door_environment.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tools {
namespace {

namespace fs = std::filesystem;

// Adds the drop file argument that the cases leave out. If parsing fails, the test is marked as
// failed and goes on with default options.
RunOptions Options(std::vector<std::string> args) {
  args.push_back("DROP");
  std::string error;
  std::optional<RunOptions> options = ParseRunOptions(args, error);
  EXPECT_TRUE(options) << error;
  return options.value_or(RunOptions{});
}

TEST(DoorEnvironmentTest, TheDoorsOwnEntriesReplaceTheHostsAndTheRestPass) {
  const char* host[] = {"PATH=/usr/bin", "PCEXPRESS=/old", "VPC_COM1=stdio", "VPC_CONSOLE=none",
                        "VPC_END_NOTE=/old", "VPC_CLOCK=2026-12-22T12:00:00", "TMP=/tmp", "TEMP=/tmp", "TMPDIR=/tmp",
                        nullptr};
  // The door's temporary files (the swap file of Alt-J, bash's rc file) go
  // in the node's own directory, not a shared one.
  const std::vector<std::string> temporary = {"TMP=nodes/node3", "TEMP=nodes/node3",
                                              "TMPDIR=" + fs::absolute("nodes/node3").string()};
  LineChoice line{false, false, "fd:5,telnet"};
  std::vector<std::string> env =
      DoorEnvironment(const_cast<char* const*>(host), "nodes/node3", line, ConsoleChoice{"tty"}, "/n3/end");
  // Passed entries come first in the host's order and the door's own follow, so the expected list
  // fixes the order as well as the contents.
  std::vector<std::string> expected{"PATH=/usr/bin", "VPC_CLOCK=2026-12-22T12:00:00", "PCEXPRESS=nodes/node3"};
  expected.insert(expected.end(), temporary.begin(), temporary.end());
  expected.insert(expected.end(), {"VPC_COM1=fd:5,telnet", "VPC_CONSOLE=tty", "VPC_END_NOTE=/n3/end"});
  EXPECT_EQ(env, expected);
  // A local call has no line; a console the environment names stands.
  env = DoorEnvironment(const_cast<char* const*>(host), "nodes/node3", LineChoice{true, false, ""},
                        ConsoleChoice{"none", false}, "/n3/end");
  // The host's VPC_COM1 is dropped although nothing replaces it, or a local call would open the
  // line of the host's setting. VPC_CONSOLE keeps its host position because set is false.
  expected = {"PATH=/usr/bin", "VPC_CONSOLE=none", "VPC_CLOCK=2026-12-22T12:00:00", "PCEXPRESS=nodes/node3"};
  expected.insert(expected.end(), temporary.begin(), temporary.end());
  expected.push_back("VPC_END_NOTE=/n3/end");
  EXPECT_EQ(env, expected);
}

TEST(DoorEnvironmentTest, TheConsoleFromTheOptionsTheEnvironmentOrTheTerminal) {
  LineChoice socketLine{false, false, "fd:5"}, stdioLine{false, true, "stdio"};
  std::string socket = "unix:" + fs::absolute("nodes/node1/console.sock").string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    LineChoice line;
    const char* inherited;
    bool onTerminal;
    std::string value;
    bool set, nodeSocket;
  };
  // The cases run from the strongest source to the weakest: the option, the environment, the
  // terminal, then a socket in the node directory. In the last one the empty inherited value
  // counts as none, and the terminal is passed over because the caller's line already uses stdio.
  const Case cases[] = {
      {"--console", {"--console", "none"}, socketLine, "tty", true, "none", true, false},
      {"the environment's", {}, socketLine, "unix:/run/x", true, "unix:/run/x", false, false},
      {"this terminal", {}, socketLine, nullptr, true, "tty", true, false},
      {"no terminal", {}, socketLine, nullptr, false, socket, true, true},
      {"the caller on stdio", {}, stdioLine, "", true, socket, true, true},
  };
  for (const Case& c : cases) {
    ConsoleChoice console = ChooseConsole(Options(c.args), c.line, "nodes/node1", c.inherited, c.onTerminal);
    EXPECT_EQ(console.value, c.value) << c.name;
    EXPECT_EQ(console.set, c.set) << c.name;
    EXPECT_EQ(console.nodeSocket, c.nodeSocket) << c.name;
  }
}

TEST(DoorEnvironmentTest, TheNodeDirectoryAsTheDoorsDosReachesIt) {
  std::string error;
  EXPECT_EQ(BbsDirPath("nodes/node3", error), "nodes/node3");  // shorter than the absolute path
  // The path is normalised before the two forms are compared, so the /./ in the middle does not
  // survive.
  EXPECT_EQ(BbsDirPath(fs::current_path().string() + "/nodes/./node3", error), "nodes/node3");
  EXPECT_EQ(BbsDirPath("/", error), "/");
  // The door looks for DIR\PCEDOOR.DA0 under a DOS name of 79 characters at most.
  std::string longest = "/" + std::string(66, 'd');
  // The slash and 66 letters make 67 characters, and \PCEDOOR.DA0 adds 12, which gives exactly 79.
  // One more letter is refused.
  EXPECT_EQ(BbsDirPath(longest, error), longest);
  std::string deep = longest + "d";
  EXPECT_FALSE(BbsDirPath(deep, error));
  EXPECT_EQ(error, "the node directory " + deep + " is longer than the door can use (67 characters): choose a "
                   "shorter --work");
}

}  // namespace
}  // namespace tools
