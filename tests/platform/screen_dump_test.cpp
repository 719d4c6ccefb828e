/*
 * Checks the picture of the video screen that WriteScreenDump leaves on disk: characters as UTF-8
 * text at the given path, and attributes as hex digits in a second file ending in ".attr". Cases
 * draw with SetVideoCell, whose arguments are column, row and a cell with the attribute in its
 * high byte, then read the files back through Lines. The last case takes the path from
 * VPC_SCREEN_DUMP and lets a signal, and then the end of a program, cause the dump.
 */
#include "platform/console/screen_dump.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bios/bios.h"
#include "platform/console/video.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/runtime/runtime.h"
#include "support/scratch_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Splits at LF alone, so trailing blanks or a CR would show up in the comparison. A file that
// can't be opened gives no lines.
std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> lines;
  std::string text = all.str(), line;
  for (char ch : text) {
    if (ch == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += ch;
    }
  }
  EXPECT_TRUE(line.empty()) << "last line without LF";
  return lines;
}

class ScreenDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMemory();
    ResetInterrupts();
    ResetHostSources();
    ResetRuntime();
    StartBios();
    StartVideo();
    ASSERT_FALSE(scratch_.Path().empty());
  }
  void TearDown() override {
    ResetHostSources();
    ResetRuntime();
    // The environment belongs to the whole process, so the variable would otherwise reach later
    // tests.
    unsetenv("VPC_SCREEN_DUMP");
  }
  test_support::ScratchDir scratch_{"screen_dump_test"};
  const fs::path dir = scratch_.Path();
  const std::string path = (dir / "screen.txt").string();
};

TEST_F(ScreenDumpTest, TextAndAttributeFiles) {
  SetVideoCell(1, 1, 0x1E48);   // H, yellow on blue
  SetVideoCell(2, 1, 0x0769);   // i
  SetVideoCell(80, 1, 0x8F01);  // a blinking smiley in the last column
  SetVideoCell(1, 25, 0x07C4);
  ASSERT_TRUE(WriteScreenDump(path));
  auto text = Lines(path);
  ASSERT_EQ(text.size(), 25u);
  // 2 + 77 + 1 characters make the 80 columns, though the smiley takes three bytes in UTF-8.
  EXPECT_EQ(text[0], "Hi" + std::string(77, ' ') + "☺");
  EXPECT_EQ(text[1], std::string(80, ' '));  // trailing spaces kept
  EXPECT_EQ(text[24], "─" + std::string(79, ' '));
  auto attr = Lines(path + ".attr");
  ASSERT_EQ(attr.size(), 25u);
  // Two digits for each of 80 cells; column 80 therefore starts at offset 158.
  ASSERT_EQ(attr[0].size(), 160u);
  EXPECT_EQ(attr[0].substr(0, 6), "1E0707");
  EXPECT_EQ(attr[0].substr(158), "8F");
  EXPECT_EQ(attr[1], [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "07";
    return s;
  }());
  // No temporary file is left behind.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir)) (void)e, ++files;
  EXPECT_EQ(files, 2);
}

// The dump may go to a shared directory: its temporary files get names nobody
// can guess, are made new (a link someone placed is not followed), and what
// the screen shows (a caller's answers) is for the door's own user.
TEST_F(ScreenDumpTest, TheTemporaryFilesAreMadeSafely) {
  fs::path victim = dir / "victim";
  { std::ofstream(victim) << "keep me"; }
  // Each link has a name that can be worked out from the output name and the process id. A dump
  // that opened it would overwrite the victim's text.
  for (const std::string& name : {path, path + ".attr"})
    fs::create_symlink(victim, name + ".tmp" + std::to_string(getpid()));
  ASSERT_TRUE(WriteScreenDump(path));
  std::ifstream in(victim);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me") << "written through a link";
  for (const std::string& name : {path, path + ".attr"})
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << name;
}

TEST_F(ScreenDumpTest, FiftyLineModeDumpsFiftyRows) {
  Registers r;
  // Video BIOS call 11h, subfunction 12h, loads the 8x8 font: 400 scan lines then hold 50 rows.
  r.ax = 0x1112;
  Intr(0x10, r);
  ASSERT_TRUE(WriteScreenDump(path));
  EXPECT_EQ(Lines(path).size(), 50u);
  EXPECT_EQ(Lines(path + ".attr").size(), 50u);
}

TEST_F(ScreenDumpTest, OnSigusr1AtTheNextPlatformEntryAndAtTheEnd) {
  setenv("VPC_SCREEN_DUMP", path.c_str(), 1);
  StartScreenDump();
  SetVideoCell(1, 1, 0x0731);
  // raise returns only after the handler has run, so the missing file below shows that the handler
  // itself writes nothing.
  raise(SIGUSR1);
  EXPECT_FALSE(fs::exists(path));  // the handler only takes note
  PlatformEntry(true);
  ASSERT_TRUE(fs::exists(path));
  EXPECT_EQ(Lines(path)[0][0], '1');
  SetVideoCell(1, 1, 0x0732);
  // The '2' is drawn before the program and the '3' inside it. Finding '3' in the file proves a
  // dump after the program's last drawing, with no further signal.
  int code = RunProgram([] { SetVideoCell(1, 1, 0x0733); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Lines(path)[0][0], '3');
  // The handler would otherwise stay installed for later tests in this process.
  signal(SIGUSR1, SIG_DFL);
}

}  // namespace
}  // namespace platform
