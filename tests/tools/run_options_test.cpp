/*
 * Checks ParseRunOptions, which turns the command line words into RunOptions or gives an empty
 * result and one line of error text. One test reads back what an accepted command line sets, the
 * other runs a table of refused ones.
 */
#include "tools/run_options.h"

#include <gtest/gtest.h>

namespace tools {
namespace {

TEST(RunOptionsTest, WhatEachOptionSets) {
  std::string error;
  // A value may follow as the next word or after "=", as --work shows. The words after "--" are
  // the door's switches and land in doorArgs in their order.
  std::optional<RunOptions> options =
      ParseRunOptions({"--dir", "/srv/doors/membrix", "--work=/var/lib/membrix", "--node", "7", "--line", "tcp:bbs:23",
                       "--no-telnet", "--utf8", "--console", "unix:/run/c.sock", "DOOR.SYS", "--", "-Q", "-A"},
                      error);
  ASSERT_TRUE(options) << error;
  EXPECT_EQ(options->doorDir, "/srv/doors/membrix");
  EXPECT_EQ(options->work, "/var/lib/membrix");
  EXPECT_EQ(options->node, 7);
  EXPECT_EQ(options->line, "tcp:bbs:23");
  EXPECT_EQ(options->telnet, false);
  EXPECT_TRUE(options->utf8);
  EXPECT_EQ(options->console, "unix:/run/c.sock");
  EXPECT_EQ(options->dropFile, "DOOR.SYS");
  EXPECT_EQ(options->doorArgs, (std::vector<std::string>{"-Q", "-A"}));
  EXPECT_FALSE(options->guest);

  options = ParseRunOptions({"--guest", "--help", "--no-such-option"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->help);  // help ends the parse: nothing after it counts
}

TEST(RunOptionsTest, ACommandLineItCannotUseGivesOneLine) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The --node rows sit just outside 0..255, and "3x" shows that the whole value must be a number,
  // not just its start. The last two rows show that the node switch is caught with "-" or "/" and
  // in either case.
  const Case cases[] = {
      {{}, "no drop file given"},
      {{"--guest", "DOOR.SYS"}, "--guest takes no drop file"},
      {{"A.SYS", "B.SYS"}, "one drop file only; door switches go after --"},
      {{"--frobnicate", "DOOR.SYS"}, "unknown option --frobnicate"},
      {{"DOOR.SYS", "--node"}, "--node needs a value"},
      {{"--node", "256", "DOOR.SYS"}, "--node takes a number 0..255, not \"256\""},
      {{"--node=-1", "DOOR.SYS"}, "--node takes a number 0..255, not \"-1\""},
      {{"--node", "3x", "DOOR.SYS"}, "--node takes a number 0..255, not \"3x\""},
      {{"--work=", "DOOR.SYS"}, "--work needs a directory"},
      {{"--console", "screen", "DOOR.SYS"}, "--console takes tty, none or unix:PATH, not \"screen\""},
      {{"--console", "unix:", "DOOR.SYS"}, "--console takes tty, none or unix:PATH, not \"unix:\""},
      {{"DOOR.SYS", "--", "-N1"}, "the door switch -N1 is not for membrix-run: it names the node with --node"},
      {{"DOOR.SYS", "--", "/n2"}, "the door switch /n2 is not for membrix-run: it names the node with --node"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseRunOptions(c.args, error)) << c.says;
    // Each row holds only the part that differs; the hint is added here, so the empty command line
    // must give "no drop file given (membrix-run --help tells the options)".
    EXPECT_EQ(error, c.says + " (membrix-run --help tells the options)");
  }
}

}  // namespace
}  // namespace tools
