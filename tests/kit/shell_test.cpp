/*
 * Exercises what the door needs to run other programs: taking paths apart, searching for programs
 * and the command processor, parsing redirections, building the child's environment and choosing a
 * swap directory. The fixture maps D: onto a scratch tree and moves the host into its cur
 * directory, so expected DOS names follow from the tree. It sets its host variables before
 * starting the machine, because the DOS environment is taken from the host at that moment.
 * ExecSwapped is tested only for its refusals, so no child is started.
 */
#include "kit/sysop/shell.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kit/core/session_info.h"
#include "platform/cpu/interrupts.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_paths.h"
#include "platform/machine.h"
#include "platform/runtime/runtime.h"
#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace kit {
namespace {

namespace fs = std::filesystem;
namespace fl = path_flags;

// A headless machine with drive D: on a scratch directory that holds a few
// programs, and the host's working directory (C:'s current one) in "cur".
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VPC_CONSOLE", "none", 1);
    // Cleared so that the host's own settings cannot steer a search. An empty optional records a
    // variable that was not set, which differs from one set to nothing.
    for (const char* name : {"COMSPEC", "PATH", "TMP", "TEMP"}) {
      const char* value = std::getenv(name);
      saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
      unsetenv(name);
    }
    // Unset, COMSPEC names the platform's own command processor; empty, none.
    setenv("COMSPEC", "", 1);
    ASSERT_FALSE(root_.empty());
    // cur/DIR.COM is a directory with a program's name. The directory gone is not created, though
    // drive E: points there.
    for (const char* dir : {"cur", "bin", "p1", "p2", "dos", "ro", "tmp", "cur/DIR.COM"})
      fs::create_directories(At(dir));
    for (const char* file : {"bin/TOOL.COM", "bin/BATCH.BAT", "cur/RUN.EXE", "cur/RUN.BAT",
                             "p1/RUN.COM", "p1/BATCH.BAT", "p2/BATCH.COM", "p2/ONLY.COM",
                             "p1/DIR.COM", "dos/SHELL.COM", "tmp/PLAIN.TXT"})
      test_support::Spit(At(file), "program");
    chmod(At("ro").c_str(), 0555);
    setenv("VPC_DRIVE_D", root_.c_str(), 1);
    setenv("VPC_DRIVE_E", At("gone").c_str(), 1);
    oldCwd_ = fs::current_path();
    fs::current_path(At("cur"));
    platform::ResetRuntime();
    platform::StartMachine();
    platform::dos::ResetDrives();
    ResetShell();
    ShellStartup();
  }

  void TearDown() override {
    ResetShell();
    // Leaves the tree while the fixture still holds it: scratch_ is destroyed only after TearDown.
    fs::current_path(oldCwd_);
    unsetenv("VPC_DRIVE_D");
    unsetenv("VPC_DRIVE_E");
    platform::dos::ResetDrives();
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

  std::string At(const std::string& relative) const { return root_ + "/" + relative; }
  // The DOS name of the host's working directory, as C: sees it.
  std::string CurDos() const {
    // C: starts at the host's root, so a tree at /tmp/s gives C:\TMP\S\CUR. The cast matters
    // because toupper is undefined for negative char values.
    std::string dos = "C:" + At("cur");
    for (char& ch : dos) ch = ch == '/' ? '\\' : char(std::toupper(static_cast<unsigned char>(ch)));
    return dos;
  }

  test_support::ScratchDir scratch_{"shell"};
  // Reads scratch_, so it must be declared after it.
  const std::string root_ = scratch_.Path();
  fs::path oldCwd_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ShellTest, ResolvePathTakesPathsApartAndMakesThemAbsolute) {
  // The DOS attribute byte of a found file sits in the high byte of the flags; 0x20 is the archive
  // bit, giving 0x2000.
  constexpr int16_t kArchive = 0x20 << 8;
  // A row that succeeds returns flags, one that fails a path_error code. The flags tell what the
  // caller wrote: RUN.EXE has neither kDrive nor kDirectory, although its full path gets both.
  // Names are cut to 8.3 before the lookup, so TOOL.COMMAND finds TOOL.COM. For D:\BIN,
  // keepDirectory false gives a directory with a closing backslash, true leaves BIN as a name.
  struct Case {
    const char* path;
    bool keepDirectory;
    int16_t flags;
    const char* full;  // "" when the result is an error
  } cases[] = {
      {"D:\\BIN\\TOOL.COM", false, fl::kDrive | fl::kDirectory | fl::kName | fl::kExtension | fl::kFileExists | kArchive, "D:\\BIN\\TOOL.COM"},
      {"d:/bin/tool", false, fl::kDrive | fl::kDirectory | fl::kName, "D:\\BIN\\TOOL"},
      {"D:\\P1\\..\\BIN\\TOOL.COMMAND", false, fl::kDrive | fl::kDirectory | fl::kName | fl::kExtension | fl::kFileExists | kArchive, "D:\\BIN\\TOOL.COM"},
      {"D:\\BIN\\LONGERNAME.X", false, fl::kDrive | fl::kDirectory | fl::kName | fl::kExtension, "D:\\BIN\\LONGERNA.X"},
      {"D:\\BIN", false, fl::kDrive | fl::kDirectory | fl::kIsDirectory, "D:\\BIN\\"},
      {"D:\\BIN", true, fl::kDrive | fl::kDirectory | fl::kName, "D:\\BIN"},
      {"D:\\", false, fl::kDrive | fl::kDirectory | fl::kIsDirectory, "D:\\"},
      {"D:\\RO\\", false, fl::kDrive | fl::kDirectory | fl::kIsDirectory | fl::kReadOnly, "D:\\RO\\"},
      {"D:\\BIN\\T?OL.*", false, fl::kDrive | fl::kDirectory | fl::kName | fl::kExtension | fl::kWildcards | fl::kFileExists | kArchive, "D:\\BIN\\T?OL.*"},
      {"RUN.EXE", false, fl::kName | fl::kExtension | fl::kFileExists | kArchive, ""},  // full: below
      {"D:\\NOPE\\X.COM", false, path_error::kNoSuchDirectory, ""},
      {"D:\\BIN\\A.B.C", false, path_error::kBadName, ""},
      {"D:\\BIN\\.COM", false, path_error::kBadName, ""},
      {"1:\\X", false, path_error::kBadDrive, ""},
      {"[:\\X", false, path_error::kNoCurrentDirectory, ""},  // a drive code DOS allows, but no such drive
      {"E:\\X.COM", false, path_error::kCriticalError, ""},  // its directory is gone: not ready
      {"D:\\AAAAAAAAAA\\BBBBBBBBBB\\CCCCCCCCCC\\DDDDDDDDDD\\EEEEEEEEEE\\FFFFFFFFFF\\GG\\X", false, path_error::kDirectoryTooLong, ""},
  };
  std::string cwdBefore = fs::current_path();
  // Interrupt 24h is the DOS critical-error handler. Both values are taken once before the loop,
  // so the rows that fail must put them back too.
  platform::FarPtr vectorBefore = platform::GetIntVec(0x24);
  for (const Case& c : cases) {
    PathParts parts;
    EXPECT_EQ(ResolvePath(c.path, c.keepDirectory, parts), c.flags) << c.path;
    if (*c.full) {
      EXPECT_EQ(parts.Full().str(), c.full) << c.path;
    }
  }
  PathParts parts;
  ResolvePath("RUN.EXE", false, parts);
  EXPECT_EQ(parts.Full().str(), CurDos() + "\\RUN.EXE");
  EXPECT_EQ(std::string(fs::current_path()), cwdBefore) << "the current directory comes back";
  EXPECT_EQ(platform::GetIntVec(0x24), vectorBefore) << "the critical-error vector comes back";
}

TEST_F(ShellTest, FindProgramSearchesTheCurrentDirectoryThenPath) {
  setenv("PATH", "D:\\P1;;D:/P2/", 1);
  // The kind is 1 for a .COM or .EXE, 2 for a batch file, 0 for nothing found, otherwise a
  // path_error code. Directory order beats extension order: BATCH yields P1\BATCH.BAT though P2
  // has a BATCH.COM.
  struct Case {
    const char* name;
    int16_t kind;
    const char* found;  // relative to D: or, with a leading '.', to the current directory
  } cases[] = {
      {"RUN", 1, ".\\RUN.EXE"},  // .EXE before .BAT here, and here before PATH
      {"run.bat", 2, ".\\RUN.BAT"},
      {"BATCH", 2, "\\P1\\BATCH.BAT"},  // the first PATH element that has one
      {"ONLY", 1, "\\P2\\ONLY.COM"},    // empty PATH elements skipped, "/" kept as the end
      {"DIR", 1, "\\P1\\DIR.COM"},      // a directory called DIR.COM is no program
      {"D:\\BIN\\TOOL", 1, "\\BIN\\TOOL.COM"},
      {"D:\\BIN\\BATCH", 2, "\\BIN\\BATCH.BAT"},
      {"D:\\BIN\\ONLY", 0, ""},  // a directory given: no PATH search
      {"MISSING", 0, ""},
      {"MISSING.COM", 0, ""},
      {"D:\\NODIR\\X", path_error::kNoSuchDirectory, ""},
      {"T*.COM", path_error::kBadName, ""},
      {"D:\\BIN\\", path_error::kBadName, ""},
      {"", path_error::kNoCommandProcessor, ""},
  };
  for (const Case& c : cases) {
    ShortString name(c.name);
    EXPECT_EQ(FindProgram(name), c.kind) << c.name;
    if (!*c.found) continue;
    // Skips the dot only, so .\RUN.EXE becomes the current directory followed by \RUN.EXE.
    std::string expected = c.found[0] == '.' ? CurDos() + (c.found + 1) : std::string("D:") + c.found;
    EXPECT_EQ(name.str(), expected) << c.name;
  }
}

TEST_F(ShellTest, FindCommandProcessorTakesComspecWithItsSwitchesOrFallsBack) {
  // Blanks before the path are skipped, and the path ends at a blank or semicolon. Arguments that
  // are not empty get one blank at the end; an empty tail stays empty. When the fallback is taken,
  // the switches of the missing processor are dropped.
  struct Case {
    const char* comspec;
    bool commandOnPath;
    const char* path;
    const char* arguments;
  } cases[] = {
      {"D:\\DOS\\SHELL.COM /E:1024 /P", false, "D:\\DOS\\SHELL.COM", "/E:1024 /P "},
      {" \tD:\\DOS\\SHELL.COM", false, "D:\\DOS\\SHELL.COM", ""},
      {"D:\\DOS\\SHELL.COM;", false, "D:\\DOS\\SHELL.COM", "; "},
      {"D:\\DOS\\GONE.COM /P", true, "D:\\P2\\COMMAND.COM", ""},  // not found: COMMAND.COM on PATH
      {"", true, "D:\\P2\\COMMAND.COM", ""},  // empty: COMMAND.COM on PATH
      {"", false, "", ""},
      {"D:\\NODIR\\SHELL.COM", true, "", ""},  // a bad path is no fallback case
  };
  setenv("PATH", "D:\\P1;D:\\P2", 1);
  for (const Case& c : cases) {
    // Changed without restarting the machine, so the search has to see the variable as it stands
    // now.
    setenv("COMSPEC", c.comspec, 1);
    if (c.commandOnPath) test_support::Spit(At("p2/COMMAND.COM"), "cp");
    else fs::remove(At("p2/COMMAND.COM"));
    // Clears what the last row found; otherwise the rows that expect empty strings could see it.
    ResetShell();
    FindCommandProcessor();
    EXPECT_EQ(Shell().commandProcessor.str(), c.path) << c.comspec;
    EXPECT_EQ(Shell().commandArguments.str(), c.arguments) << c.comspec;
  }
}

TEST_F(ShellTest, ExecSwappedRefusesBeforeAnythingIsSwapped) {
  setenv("PATH", "D:\\BIN", 1);
  // The offset on kProgramNotFound tells why the search failed: 0 no such program, 2 a missing
  // directory, 3 a bad name. BATCH has nothing to run it, as COMSPEC is empty and D:\BIN has no
  // COMMAND.COM. TOOL does exist, so the last two rows fail on their parameters alone: one lacks a
  // file name, the other redirects input twice.
  struct Case {
    const char* program;
    const char* parameters;
    uint16_t result;
  } cases[] = {
      {"NOWHERE", "", exec_result::kProgramNotFound},
      {"D:\\NODIR\\X.COM", "", exec_result::kProgramNotFound + 2},
      {"D:\\BIN\\T*.COM", "", exec_result::kProgramNotFound + 3},
      {"BATCH", "", exec_result::kNoCommandProcessor},  // a batch file wants COMMAND.COM
      {"", "", exec_result::kNoCommandProcessor},
      {"TOOL", "x >", exec_result::kRedirection},
      {"TOOL", "<a <b", exec_result::kRedirection},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExecSwapped(c.program, c.parameters, kShellSwapFlags, 0xFFFF, true), c.result)
        << c.program << " " << c.parameters;
  EXPECT_EQ(RunShell(""), int16_t(exec_result::kNoCommandProcessor));
}

TEST_F(ShellTest, PutEnvironmentSetsReplacesAndRemovesInTheTable) {
  std::vector<ShortString> dos = [] {
    PutEnvironment("A=1");  // builds the table from the DOS environment
    std::vector<ShortString> slots = EnvironmentSlots();
    // Empty slots are dropped, so only the entries and their order are compared.
    slots.erase(std::remove(slots.begin(), slots.end(), ShortString()), slots.end());
    return slots;
  }();
  ASSERT_GE(dos.size(), 2u);
  ASSERT_EQ(dos.back().str(), "A=1") << "a new entry goes to the end";
  // The steps build on each other. An entry splits at its first equals sign, so PROMPT=x=y has the
  // value x=y.
  struct Step {
    const char* entry;
    const char* name;
    const char* value;
  } steps[] = {
      {"prompt=$p$g", "PROMPT", "$p$g"},  // the name upper-cased, the value as given
      {"PROMPT=x=y", "prompt", "x=y"},    // replaced; looked up without regard to case
      {"NOEQUALS", "NOEQUALS", ""},       // no "=": nothing happens
      {"GONE=", "GONE", ""},              // removing what is not there adds nothing
      {"PROMPT=", "PROMPT", ""},          // removed
  };
  for (const Step& step : steps) {
    PutEnvironment(step.entry);
    // An absent name reads as an empty string, so only the slot comparison at the end proves that
    // an entry is gone.
    EXPECT_EQ(GetEnvironment(step.name).str(), step.value) << step.entry;
  }
  EXPECT_EQ(GetEnvironment("A").str(), "1");
  std::vector<ShortString> slots = EnvironmentSlots();
  slots.erase(std::remove(slots.begin(), slots.end(), ShortString()), slots.end());
  EXPECT_EQ(slots, dos) << "the DOS strings in their order, PROMPT gone again";
}

// The strings of an environment block, in order.
std::vector<std::string> BlockStrings(uint16_t segment) {
  std::vector<std::string> strings;
  std::string text;
  // Walks linear addresses and splits each into paragraph and offset, so the offset cannot wrap at
  // 64K: segment 0x1234 starts at 0x12340, and 0x12345 is read as 1234:0005.
  for (uint32_t at = uint32_t(segment) * 16;; ++at) {
    uint8_t ch = platform::PeekByte(uint16_t(at >> 4), uint16_t(at & 15));
    if (ch != 0) {
      text += char(ch);
      continue;
    }
    // A zero with no text before it is the empty string that closes the block; an empty block
    // gives an empty list.
    if (text.empty()) return strings;
    strings.push_back(std::move(text));
    // A moved-from string has no specified content, so it is emptied before the next one.
    text.clear();
  }
}

// The table holds counted strings of 255 characters; an entry the door did
// not change reaches the child whole, one it changed as the door made it.
TEST_F(ShellTest, TheChildGetsTheHostsEntriesWholeAndTheDoorsAsItMadeThem) {
  // 339 characters, more than a table slot can hold even without the name.
  const std::string longPath = "/home/sysop/.pyenv/shims:" + std::string(300, 'p') + ":/usr/bin:/bin";
  setenv("LONG_PATH", longPath.c_str(), 1);
  setenv("LONG_OTHER", longPath.c_str(), 1);
  platform::StartMachine();  // the door's DOS environment is the host's at its start
  ResetShell();
  ShellStartup();
  // Gone from the host before the block is built, so the whole value must come from what was taken
  // at the start.
  unsetenv("LONG_PATH");
  unsetenv("LONG_OTHER");
  PutEnvironment("PROMPT=$p$g");
  PutEnvironment("LONG_OTHER=changed");
  // The slot's 255 characters include the 10 of LONG_PATH=, which leaves 245 for the value.
  EXPECT_EQ(GetEnvironment("LONG_PATH").size(), 255u - std::string("LONG_PATH=").size());  // the door's own view
  // A positive result is the block's segment; 32 bits keep segments from 0x8000 up positive.
  int32_t block = BuildEnvironmentBlock();
  ASSERT_GT(block, 0);
  std::vector<std::string> strings = BlockStrings(uint16_t(block));
  EXPECT_NE(std::find(strings.begin(), strings.end(), "LONG_PATH=" + longPath), strings.end());
  EXPECT_NE(std::find(strings.begin(), strings.end(), "LONG_OTHER=changed"), strings.end());
  EXPECT_NE(std::find(strings.begin(), strings.end(), "PROMPT=$p$g"), strings.end());
}

TEST(RedirectionTest, ParsesTheStandardHandlesOffTheEnd) {
  // A > sets output and >& sets error; one more > appends. The parameters are cut at the first
  // redirection: x keeps its blank, and the word rest after the file name is lost. A handle may be
  // given once, so >a >>b is refused because both mean output.
  struct Case {
    const char* parameters;
    uint16_t result;
    const char* left;  // the child's parameters
    const char* input;
    const char* output;
    const char* error;
    bool appendOutput, appendError;
  } cases[] = {
      {"plain words", 0, "plain words", "", "", "", false, false},
      {"x <in >out", 0, "x ", "in", "out", "", false, false},
      {"x >>log.txt", 0, "x ", "", "log.txt", "", true, false},
      {"x >&err", 0, "x ", "", "", "err", false, false},
      {"x >&>err <\tin", 0, "x ", "in", "", "err", false, true},
      {"x >  C:\\DIR\\F.TXT", 0, "x ", "", "C:\\DIR\\F.TXT", "", false, false},
      {"x >out rest", 0, "x ", "", "out", "", false, false},  // the list ends at "rest"
      {"x >out/y", 0, "x ", "", "out", "", false, false},
      {"<in", 0, "", "in", "", "", false, false},
      {"x >", exec_result::kRedirection, "", "", "", "", false, false},
      {"x > ;", exec_result::kRedirection, "", "", "", "", false, false},
      {"x >a >b", exec_result::kRedirection, "", "", "", "", false, false},
      {"x >a >>b", exec_result::kRedirection, "", "", "", "", false, false},
      {"x >&a >&b", exec_result::kRedirection, "", "", "", "", false, false},
  };
  for (const Case& c : cases) {
    ShortString parameters(c.parameters);
    Redirections r;
    ASSERT_EQ(ParseRedirections(parameters, r), c.result) << c.parameters;
    if (c.result) continue;
    EXPECT_EQ(parameters.str(), c.left) << c.parameters;
    EXPECT_EQ(r.input.str(), c.input) << c.parameters;
    EXPECT_EQ(r.output.str(), c.output) << c.parameters;
    EXPECT_EQ(r.error.str(), c.error) << c.parameters;
    EXPECT_EQ(r.appendOutput, c.appendOutput) << c.parameters;
    EXPECT_EQ(r.appendError, c.appendError) << c.parameters;
  }
}

TEST_F(ShellTest, FindSwapDirectorySkipsReadOnlyMissingAndFiles) {
  // TMP is tried first, then TEMP, then the current directory. The result ends in one backslash
  // whether or not the variable did.
  struct Case {
    const char* tmp;
    const char* temp;
    const char* found;  // relative to D:, "." for the current directory
  } cases[] = {
      {"D:\\TMP", nullptr, "\\TMP\\"},
      {"D:\\RO", "D:\\TMP\\", "\\TMP\\"},
      {"D:\\GONE", "d:/tmp", "\\TMP\\"},
      {"D:\\TMP\\PLAIN.TXT", nullptr, "."},
      {nullptr, nullptr, "."},
  };
  for (const Case& c : cases) {
    if (c.tmp) setenv("TMP", c.tmp, 1);
    else unsetenv("TMP");
    if (c.temp) setenv("TEMP", c.temp, 1);
    else unsetenv("TEMP");
    ShortString directory;
    ASSERT_TRUE(FindSwapDirectory(directory)) << (c.tmp ? c.tmp : "-");
    std::string expected = std::string(c.found) == "." ? CurDos() + "\\" : std::string("D:") + c.found;
    EXPECT_EQ(directory.str(), expected) << (c.tmp ? c.tmp : "-");
  }
  // Relies on the last row having left TMP and TEMP unset, so the search gets as far as the
  // current directory.
  chmod(At("cur").c_str(), 0555);
  ShortString directory;
  EXPECT_TRUE(FindSwapDirectory(directory));
  EXPECT_EQ(directory.str(), "C:\\") << "the root when the current directory is read-only";
  // Deleting the files in cur needs write permission on it.
  chmod(At("cur").c_str(), 0755);
}

}  // namespace
}  // namespace kit
