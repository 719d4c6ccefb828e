/*
 * Checks how a DOS prompt string and a COMMAND.COM tail are turned into a host shell to run. A
 * prompt has its $ codes expanded first and is then quoted for the shell that will display it, so
 * the first two tests cover those steps alone and the third sees both joined in PS1. The shell
 * comes from the SHELL environment variable, which is state of the whole process, so tests set it
 * before building a HostProgram and unset it afterwards.
 */
#include "platform/dos/command_processor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::dos {
namespace {

TEST(CommandProcessorTest, DosPromptCodes) {
  DateTime now;
  now.year = 2026, now.month = 12, now.day = 22, now.dayOfWeek = 2;
  now.hour = 9, now.minute = 5, now.second = 3, now.hundredths = 40;
  struct Case {
    std::string prompt, shown;
  };
  // Codes work in either case. The hour is padded with a space but minutes and seconds with a
  // zero, so 9, 5, 3 and 40 give " 9:05:03.40", and dayOfWeek 2 is Tue.
  const Case cases[] = {
      {"$p$g", "C:\\SRV\\BBS>"},
      {"$P$G", "C:\\SRV\\BBS>"},
      {"Type \"EXIT\" to return to ZORBEX Version 2.67$_$p$g",
       "Type \"EXIT\" to return to ZORBEX Version 2.67\nC:\\SRV\\BBS>"},
      {"$n$g $l$b$q $$", "C> <|= $"},
      {"$t $d", " 9:05:03.40 Tue 12-22-2026"},
      {"$e[1m$h", "\x1B[1m\b"},
      {"$x$(a) end$", "a) end"},  // unknown codes and a lone $ show nothing
  };
  for (const Case& c : cases) EXPECT_EQ(ExpandDosPrompt(c.prompt, "C:\\SRV\\BBS", now), c.shown) << c.prompt;
}

TEST(CommandProcessorTest, PromptQuotedForEachShell) {
  struct Case {
    ShellKind kind;
    std::string text, quoted;
  };
  // Each shell reads different characters as special in a prompt: zsh starts its escapes with %,
  // so 100% must become 100%%, while a Bourne shell would run $(x) or `y` unless they are escaped.
  const Case cases[] = {
      {ShellKind::kBash, "C:\\BBS> $(x) `y` %", "C:\\\\BBS> $(x) `y` %"},
      {ShellKind::kBourne, "C:\\BBS> $(x) `y` %", "C:\\\\BBS> \\$(x) \\`y\\` %"},
      {ShellKind::kZsh, "C:\\BBS> 100% $(x)", "C:\\BBS> 100%% $(x)"},
  };
  for (const Case& c : cases) EXPECT_EQ(QuotePrompt(c.text, c.kind), c.quoted) << c.text;
  EXPECT_EQ(ShellKindOf("/usr/bin/bash"), ShellKind::kBash);
  EXPECT_EQ(ShellKindOf("/bin/dash"), ShellKind::kBourne);
  EXPECT_EQ(ShellKindOf("zsh"), ShellKind::kZsh);
}

TEST(CommandProcessorTest, TheTailChoosesBetweenOneCommandAndAnInteractiveShell) {
  setenv("SHELL", "/bin/dash", 1);
  struct Case {
    std::string tail;
    std::vector<std::string> arguments;
  };
  // Blanks alone count as no command. /E:1024 is skipped even with /c directly behind it, and the
  // text after /C stays one argument, so the shell itself handles the redirection.
  const Case cases[] = {
      {"", {"-i"}},
      {"   ", {"-i"}},
      {" /C dir /w", {"-c", "dir /w"}},
      {"/c echo hi > out.txt", {"-c", "echo hi > out.txt"}},
      {"/E:1024 /C x", {"-c", "x"}},
      {"/e:1024/c x", {"-c", "x"}},
      {"/P", {"-i"}},
  };
  for (const Case& c : cases) {
    HostProgram p = CommandProcessorProgram(c.tail, {"A=1"}, "C:\\");
    EXPECT_EQ(p.path, "/bin/dash") << c.tail;
    EXPECT_EQ(p.arguments, c.arguments) << c.tail;
  }
  // The PROMPT becomes PS1 (an older PS1 gives way); without PROMPT the shell keeps its own.
  HostProgram p = CommandProcessorProgram("", {"PS1=old", "PROMPT=$p$g"}, "D:\\X");
  // $p$g expands to D:\X>, and quoting for dash doubles the backslash. The comparison also fixes
  // the order, with PS1 last.
  EXPECT_EQ(p.environment, (std::vector<std::string>{"PROMPT=$p$g", "PS1=D:\\\\X>"}));
  p = CommandProcessorProgram("", {"PS1=old"}, "D:\\X");
  EXPECT_EQ(p.environment, (std::vector<std::string>{"PS1=old"}));
  unsetenv("SHELL");
  p = CommandProcessorProgram("", {}, "C:\\");
  EXPECT_EQ(p.path, "/bin/sh");
}

// bash gets its prompt from an rc file made for the run, in TMPDIR (which
// membrix-run points at the node's own directory), readable by nobody else.
TEST(CommandProcessorTest, BashsRcFileIsPrivate) {
  char directory[] = "/tmp/command_processor_test.XXXXXX";
  // mkdtemp replaces the X's in place, so the name must be a writable array.
  ASSERT_NE(mkdtemp(directory), nullptr);
  setenv("SHELL", "/bin/bash", 1);
  setenv("TMPDIR", directory, 1);
  HostProgram p = CommandProcessorProgram("", {"PROMPT=$p$g"}, "C:\\");
  unsetenv("TMPDIR");
  unsetenv("SHELL");
  ASSERT_FALSE(p.scratchFile.empty());
  EXPECT_EQ(std::filesystem::path(p.scratchFile).parent_path(), directory);
  EXPECT_EQ(std::filesystem::status(p.scratchFile).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace platform::dos
