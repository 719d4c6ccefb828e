/*
 * Checks the inspection of a door's directory before a call: a sound directory gives an empty
 * list, and a broken one gives a message naming the file and the cause. The fixture builds a real
 * directory and makes it the current one, because both the configuration and the emulated C: drive
 * are found from there. Tests then damage it and compare whole messages. Lookups go through
 * process-wide state, the current directory and the drive table, so the fixture sets both up and
 * puts them back.
 */
#include "tools/door_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/dos/dos_paths.h"
#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace tools {
namespace {

namespace fs = std::filesystem;
using test_support::Spit;

std::string Config(const std::string& line6, int lines = 11) {
  std::string text;
  for (int n = 1; n <= lines; ++n) text += (n == 6 ? line6 : n == 9 ? "KOVALENT" : "") + "\r\n";
  return text;
}

// A door directory as a sysop sets it up: MEMBRIX.CFG naming APPLY.TXT, and
// an executable standing for the door.
class DoorDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    MakeDoorDirectory();
  }
  // The process goes back to its old directory before scratch_ is destroyed with the fixture, and
  // the drives are reset so that the next test does not start from this one's state.
  void TearDown() override {
    fs::current_path(old_);
    platform::dos::ResetDrives();
  }
  // May be called again within a test: the old ScratchDir is destroyed before a fresh one is made,
  // so damage from one case cannot reach the next. The change of directory has to come before
  // ResetDrives, or C: would take up the previous one.
  void MakeDoorDirectory() {
    scratch_.reset();
    scratch_.emplace("door_directory_test");
    dir_ = scratch_->Path();
    ASSERT_FALSE(dir_.empty());
    fs::current_path(dir_);
    platform::dos::ResetDrives();  // C:'s current directory is the host's, read again
    Spit(dir_ + "/MEMBRIX.CFG", Config("APPLY.TXT"));
    Spit(dir_ + "/membrix", "#!/bin/sh\n");
    chmod((dir_ + "/membrix").c_str(), 0755);
  }
  // With default options the work directory is nodes below the current directory, so the fixture's
  // change of directory decides what gets inspected.
  std::vector<std::string> Faults(const RunOptions& options = {}) { return DoorDirectoryFaults(options, dir_ + "/membrix"); }

  // Optional so that MakeDoorDirectory can destroy and replace it while the fixture lives.
  std::optional<test_support::ScratchDir> scratch_;
  std::string dir_;
  fs::path old_;
};

TEST_F(DoorDirectoryTest, ASampleDirectoryIsReadyAndNamesItsApplicationsFile) {
  EXPECT_EQ(Faults(), std::vector<std::string>{});
  std::string fault;
  // The applications file need not exist yet; the name is then taken as the configuration spells
  // it.
  EXPECT_EQ(ApplicationsHostPath(fault), dir_ + "/APPLY.TXT");
  Spit(dir_ + "/apply.txt", "");  // DOS finds it in any case, as the door does
  EXPECT_EQ(Faults(), std::vector<std::string>{});
  // Now that apply.txt exists, the host's spelling is returned in place of the configured
  // APPLY.TXT. This needs a host file system that keeps the two apart.
  EXPECT_EQ(ApplicationsHostPath(fault), dir_ + "/apply.txt");
  Spit(dir_ + "/MEMBRIX.CFG", Config("", 5));
  EXPECT_EQ(ApplicationsHostPath(fault), "");
  EXPECT_EQ(fault, dir_ + "/MEMBRIX.CFG names no applications file on line 6");
  Spit(dir_ + "/MEMBRIX.CFG", Config("Q:\\APPLY.TXT"));
  EXPECT_EQ(ApplicationsHostPath(fault), "");
  EXPECT_EQ(fault, dir_ + "/MEMBRIX.CFG line 6: the applications file Q:\\APPLY.TXT is on a drive with no host "
                          "directory (VPC_DRIVE_Q)");
}

TEST_F(DoorDirectoryTest, EachFaultIsOneLineNamingTheFileAndTheCause) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> breakIt;
    std::string says;  // with DIR for the door's directory
  };
  // A message about the applications file quotes the DOS name as configured and, where a host path
  // could be found, that path too. Slips such as GONE\APPLY.TXT thus show both what was written
  // and where it led.
  const Case cases[] = {
      {"no configuration", [](const std::string& d) { fs::remove(d + "/MEMBRIX.CFG"); },
       "DIR/MEMBRIX.CFG: cannot read it: No such file or directory: the door cannot start without it"},
      {"a directory for a configuration",
       [](const std::string& d) {
         fs::remove(d + "/MEMBRIX.CFG");
         fs::create_directory(d + "/MEMBRIX.CFG");
       },
       "DIR/MEMBRIX.CFG: is a directory, not a file: the door cannot start without it"},
      {"five lines", [](const std::string& d) { Spit(d + "/MEMBRIX.CFG", Config("", 5)); },
       "DIR/MEMBRIX.CFG names no applications file on line 6"},
      {"an empty line 6", [](const std::string& d) { Spit(d + "/MEMBRIX.CFG", Config("")); },
       "DIR/MEMBRIX.CFG names no applications file on line 6"},
      {"a missing directory", [](const std::string& d) { Spit(d + "/MEMBRIX.CFG", Config("GONE\\APPLY.TXT")); },
       "DIR/MEMBRIX.CFG line 6: the applications file GONE\\APPLY.TXT: its directory DIR/GONE does not exist"},
      {"a directory for the applications file", [](const std::string& d) { fs::create_directory(d + "/APPLY.TXT"); },
       "DIR/MEMBRIX.CFG line 6: the applications file APPLY.TXT: DIR/APPLY.TXT is not a file"},
      {"a drive with no directory", [](const std::string& d) { Spit(d + "/MEMBRIX.CFG", Config("Q:\\APPLY.TXT")); },
       "DIR/MEMBRIX.CFG line 6: the applications file Q:\\APPLY.TXT is on a drive with no host directory "
       "(VPC_DRIVE_Q)"},
      {"a file for the work directory", [](const std::string& d) { Spit(d + "/nodes", ""); },
       "the work directory DIR/nodes is not a directory"},
      {"no door", [](const std::string& d) { fs::remove(d + "/membrix"); },
       "DIR/membrix: cannot run the door: No such file or directory (membrix-run starts the membrix beside it)"},
  };
  for (const Case& c : cases) {
    MakeDoorDirectory();
    c.breakIt(dir_);
    std::string says = c.says;
    // Every search starts again from the beginning, so the loop ends only if dir_ does not itself
    // contain the capitals DIR.
    for (std::size_t at; (at = says.find("DIR")) != std::string::npos;) says.replace(at, 3, dir_);
    // Comparing the whole list also proves that one cause gives one fault: a missing configuration
    // must not bring a second complaint about the applications file it would have named.
    EXPECT_EQ(Faults(), std::vector<std::string>{says}) << c.name;
  }
}

// As root every file may be written: the case needs a user that cannot.
TEST_F(DoorDirectoryTest, ADirectoryTheDoorCannotWriteIsNamed) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes everywhere";
  fs::create_directory(dir_ + "/ro");
  chmod((dir_ + "/ro").c_str(), 0555);
  Spit(dir_ + "/MEMBRIX.CFG", Config("RO\\APPLY.TXT"));
  // The configuration says RO and the host has ro; the message keeps the first spelling for the
  // DOS name and the second for the directory found.
  EXPECT_EQ(Faults(), std::vector<std::string>{dir_ + "/MEMBRIX.CFG line 6: the applications file RO\\APPLY.TXT: "
                                                "its directory " + dir_ + "/ro cannot be written: Permission denied"});
  chmod((dir_ + "/ro").c_str(), 0755);
}

}  // namespace
}  // namespace tools
