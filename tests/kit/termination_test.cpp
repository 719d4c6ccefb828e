/*
 * Checks what the kit does when a program ends, whether normally, through Halt, through a runtime
 * error or by hanging up. Most tests prepare session state, install the kit's exit handler, end a
 * small program through Run, and then look at the exit code, the text sent to the caller, the
 * console, the files on disk and the session. Order matters: a record has to be loaded before the
 * clock is moved, and the handler has to be in place before Run. The first two tests call the
 * error text functions directly.
 */
#include "kit/session/termination.h"

#include <gtest/gtest.h>

#include "kit/core/session_files.h"
#include "kit/core/session_info.h"
#include "kit/core/session_records.h"
#include "platform/console/crt.h"
#include "platform/console/video.h"
#include "platform/host/clock.h"
#include "session_test_support.h"

namespace kit {
namespace {

using testing::CallerLine;
using testing::ReadImage;
using testing::SessionTest;
using testing::Slurp;
using testing::WriteImage;

class TerminationTest : public SessionTest {
 protected:
  // What KitStartup does first: the kit's handler runs at every end.
  void InstallHandler() {
    // The old handler is saved before the slot is overwritten. In the other order PrevExitHandler
    // would hold KitExitHandler itself and the earlier handler would be lost.
    Session().PrevExitHandler = platform::Runtime().exitProc;
    platform::Runtime().exitProc = KitExitHandler;
  }
  // A door file read at 10:00 with 30 minutes left, every other byte patterned.
  PceDoorRecord PrepareDoorFile() {
    PceDoorRecord door;
    // Neighbouring bytes differ (1, 14, 27 and so on, wrapping at 256), so a shifted or blanked
    // byte shows up in the later comparison. The setters follow because this loop would overwrite
    // their fields.
    for (std::size_t i = 0; i < door.kSize; ++i) door.bytes[i] = uint8_t(i * 13 + 1);
    door.SetTimeLeft(30);
    door.SetLocalFlag(1);
    WriteImage(bbs / "PCEDOOR.DA0", door);
    ReadDoorFile();
    // ASSERT_TRUE needs a function returning void, so a failed load is only recorded here and the
    // test goes on.
    EXPECT_TRUE(Session().DoorFileLoaded);
    return door;
  }
};

// The rows sit on the edges of the number ranges: 1 to 99, 100 to 149, 150 to 199 and 200 to 249
// each have a category, while 0 and 250 upwards have none. A number without a text of its own
// still keeps its category, as 99 does.
TEST(ErrorTablesTest, CategoriesAndTexts) {
  struct Case {
    uint8_t number;
    const char* category;
    const char* text;
  } cases[] = {
      {0, "UNKNOWN ERROR", "Unkown."},
      {1, "DOS ERROR", "Unkown."},
      {2, "DOS ERROR", "File not found"},
      {3, "DOS ERROR", "Path not found"},
      {5, "DOS ERROR", "File access denied"},
      {12, "DOS ERROR", "Bad file access code"},
      {17, "DOS ERROR", "Can't rename across drives"},
      {99, "DOS ERROR", "Unkown."},
      {100, "I/O ERROR", "Disk read error, read past eof on Typed File"},
      {106, "I/O ERROR", "Bad numeric format"},
      {149, "I/O ERROR", "Unkown."},
      {150, "CRITICAL ERROR", "Disk is write-protected"},
      {162, "CRITICAL ERROR", "Hardware failure"},
      {199, "CRITICAL ERROR", "Unkown."},
      {200, "FATAL ERROR", "Division by zero"},
      {203, "FATAL ERROR", "Heap overflow (Not enough memory to run)"},
      {207, "FATAL ERROR", "Bad floating point operation"},
      {249, "FATAL ERROR", "Unkown."},
      {250, "UNKNOWN ERROR", "Unkown."},
      {255, "UNKNOWN ERROR", "Unkown."},
  };
  for (const Case& c : cases) {
    // The cast makes a failure print the number; a uint8_t would be streamed as a character.
    EXPECT_EQ(ErrorCategory(c.number), c.category) << int(c.number);
    EXPECT_EQ(ErrorText(c.number), c.text) << int(c.number);
  }
}

TEST_F(TerminationTest, ErrorLineNamesTheLocation) {
  // Both halves print as four upper-case hex digits, so offset 0xC3 must come out as 00C3.
  platform::Runtime().errorAddr = platform::FarPtr{0x1A2B, 0x00C3};
  RuntimeErrorLine(3);
  EXPECT_EQ(sent, "  DOS ERROR: Path not found at 1A2B:00C3\r\n");
  platform::Runtime().errorAddr.reset();
}

TEST_F(TerminationTest, RunTimeErrorReportEndsNormally) {
  InstallHandler();
  // Filled in inside the lambda and handed to RunError, so that ErrorLocation below works out the
  // same address the report prints.
  std::source_location raisedAt;
  EXPECT_EQ(Run([&] {
              raisedAt = std::source_location::current();
              platform::RunError(3, raisedAt);
            }),
            0);
  platform::FarPtr where = platform::ErrorLocation(raisedAt);
  char location[16];
  std::snprintf(location, sizeof location, "%04X:%04X", where.seg, where.ofs);
  // The heading line has the same width as this rule: 7 + 21 for the bracketed title + 37 = 65.
  const std::string rule(65, char(196));
  std::string expected = "\x1b[2J\r\n\r\n\r\n"
                         "  * ZORBEX has trapped a runtime error.\r\n\r\n"
                         "  This is NOT a ZORBEX error, ZORBEX is just reporting the error so\r\n"
                         "  you may inform the author of the error or take precautions not to\r\n"
                         "  let an error in a door ruine your bbs.\r\n\r\n"
                         "  " + std::string(7, char(196)) + "[ ERROR INFORMATION ]" + std::string(37, char(196)) +
                         "\r\n  DOS ERROR: Path not found at " + location + "\r\n  " + rule + "\r\n\r\n\r\n";
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(console.find("Runtime error"), std::string::npos) << console;
  // The kit has dealt with the error, so the address is gone, the exit code is 0 instead of 3 and
  // the runtime prints no message of its own.
  EXPECT_FALSE(platform::Runtime().errorAddr);
}

TEST_F(TerminationTest, UnknownErrorAndReportOff) {
  InstallHandler();
  EXPECT_EQ(Run([] { platform::RunError(250); }), 0);
  EXPECT_NE(sent.find("  UNKNOWN ERROR: Unkown. at "), std::string::npos) << sent;

  // Output from the first run is dropped, so the checks below see the second run alone. With
  // reporting off, the error keeps its exit code 3 and the message goes to the console, not to the
  // caller.
  sent.clear();
  console.clear();
  Session().ReportRuntimeErrors = false;
  InstallHandler();
  EXPECT_EQ(Run([] { platform::RunError(3); }), 3);
  EXPECT_EQ(sent, "");
  EXPECT_NE(console.find("Runtime error 3 at "), std::string::npos) << console;
}

TEST_F(TerminationTest, DoorFileRewrittenWithTheMinutesLeft) {
  PceDoorRecord door = PrepareDoorFile();
  // Changed in memory only. Finding the new level on disk shows that the handler writes the
  // session's record and not a fresh copy of the file.
  Session().DoorRec.SetSecurityLevel(uint16_t(door.SecurityLevel() + 5));  // raised by the sysop
  InstallHandler();
  testing::SetClock("2026-12-22T10:07:10");
  EXPECT_EQ(Run([] {}), 0);
  PceDoorRecord after = ReadImage<PceDoorRecord>(bbs / "PCEDOOR.DA0");
  // 7 minutes 10 seconds have passed since the read; seven minutes are charged, 30 - 7 = 23.
  EXPECT_EQ(after.TimeLeft(), 23);
  EXPECT_EQ(after.SecurityLevel(), uint16_t(door.SecurityLevel() + 5));
  // The two expected changes are undone so that the whole record can be compared at once.
  after.SetTimeLeft(30);
  after.SetSecurityLevel(door.SecurityLevel());
  EXPECT_EQ(after.bytes, door.bytes) << "every other byte as it was";
  EXPECT_EQ(Slurp(bbs / "PCEDOOR.DA0").size(), PceDoorRecord::kSize);
  EXPECT_EQ(platform::dos::FileMode(), 2) << "the open mode is back at its start value";
}

TEST_F(TerminationTest, TimeLimitOffKeepsTheValueRead) {
  PrepareDoorFile();
  // Switched off after the read, with the same clock step that costs seven minutes in the test
  // above; here 30 must stay.
  Session().TimeLimitOn = false;
  InstallHandler();
  testing::SetClock("2026-12-22T10:07:10");
  EXPECT_EQ(Run([] {}), 0);
  EXPECT_EQ(ReadImage<PceDoorRecord>(bbs / "PCEDOOR.DA0").TimeLeft(), 30);
}

TEST_F(TerminationTest, ConfigurationWrittenBackAsRead) {
  PceConfigRecord config;
  config.SetBoardName("Test BBS");
  WriteImage(bbs / "EXPRESS.CF0", config);
  ReadConfigFile();
  ASSERT_TRUE(Session().ConfigFileLoaded);
  // The junk has the record's exact size, so only the contents can tell whether the loaded
  // configuration was written over it.
  testing::Spit(bbs / "EXPRESS.CF0", std::string(PceConfigRecord::kSize, 'x'));  // changed meanwhile
  InstallHandler();
  EXPECT_EQ(Run([] {}), 0);
  EXPECT_EQ(ReadImage<PceConfigRecord>(bbs / "EXPRESS.CF0").bytes, config.bytes);
}

// The read finds no file, so the end of the program has no door record to write back and must not
// create one.
TEST_F(TerminationTest, NoDoorFileNothingCreated) {
  ReadDoorFile();
  InstallHandler();
  EXPECT_EQ(Run([] {}), 0);
  EXPECT_FALSE(std::filesystem::exists(bbs / "PCEDOOR.DA0"));
  EXPECT_FALSE(std::filesystem::exists(bbs / "EXPRESS.CF0"));
}

TEST_F(TerminationTest, FileHeldByAnotherProgramIsNotWritten) {
  PceDoorRecord door = PrepareDoorFile();
  InstallHandler();
  testing::SetClock("2026-12-22T10:07:10");
  {
    // The BBS reads the file, letting others read too but nobody write.
    testing::OtherNode bbsReading((bbs / "PCEDOOR.DA0").string(), 0x20);
    // Without this hold the write would go through and the test would check nothing about sharing.
    ASSERT_EQ(bbsReading.openResult, 0);
    EXPECT_EQ(Run([] {}), 0);
  }
  EXPECT_EQ(ReadImage<PceDoorRecord>(bbs / "PCEDOOR.DA0").bytes, door.bytes);
  // Disk and memory differ here: the file keeps 30 while the session holds 23, so a failed write
  // must not stop the time from being counted.
  EXPECT_EQ(Session().DoorRec.TimeLeft(), 23) << "the time used is counted all the same";
}

TEST_F(TerminationTest, RemoteEndClosesThePortAndKeepsTheLine) {
  CallerLine& line = ConnectCaller();
  // Leaves input waiting, which the closing of the port is expected to flush.
  line.Type("typed ahead");
  InstallHandler();
  EXPECT_EQ(Run([] {}), 0);
  EXPECT_EQ(Session().SessionPort, nullptr);
  EXPECT_FALSE(Session().CarrierCheck);
  EXPECT_TRUE(line.flushedIn);
  EXPECT_TRUE(line.dtr.empty()) << "DTR untouched: the BBS finds the caller still there";
}

TEST_F(TerminationTest, FailedPortOpenLeavesThePortAlone) {
  PrepareDoorFile();
  Session().LocalMode = false;  // remote, but the port never opened
  InstallHandler();
  testing::SetClock("2026-12-22T10:07:10");
  // Halt's code passes through unchanged, unlike the trapped runtime error that ends with 0, and
  // the door file is still updated.
  EXPECT_EQ(Run([] { platform::Halt(201); }), 201);
  EXPECT_EQ(ReadImage<PceDoorRecord>(bbs / "PCEDOOR.DA0").TimeLeft(), 23);
}

TEST_F(TerminationTest, HangUpDropsDtrOnlyOnARemoteCall) {
  CallerLine& line = ConnectCaller();
  EXPECT_EQ(Run([] { HangUpAndExit("sysop's hang-up"); }), 0);
  // DTR goes down and then up again: the drop ends the call, and the line is left raised.
  EXPECT_EQ(line.dtr, (std::vector<bool>{false, true}));

  ResetSession();
  Session().CarrierCheck = false;
  // The two entries from the first hang-up would otherwise still be here and fail the check below.
  line.dtr.clear();
  EXPECT_EQ(Run([] { HangUpAndExit("sysop's hang-up"); }), 0);
  EXPECT_TRUE(line.dtr.empty());
}

TEST_F(TerminationTest, LocalScreenRestored) {
  Session().SavedVideoMode = 3;
  Session().SavedTextAttr = 0x1E;
  // Moves the screen away from the saved mode, so that finding mode 3 afterwards is the handler's
  // work.
  platform::crt::TextMode(platform::crt::kModeMono);
  InstallHandler();
  EXPECT_EQ(Run([] {}), 0);
  EXPECT_EQ(platform::VideoMode(), 3);
  EXPECT_EQ(platform::crt::Crt().textAttr, 0x1E);

  // The sysop's 50-line screen goes back to 25 lines.
  platform::crt::TextMode(platform::crt::kModeCo80 | platform::crt::kFont8x8);
  // Confirms the starting point; without 50 rows here, the 25 at the end would prove nothing.
  ASSERT_EQ(platform::crt::ScreenRows(), 50);
  InstallHandler();
  EXPECT_EQ(Run([] {}), 0);
  EXPECT_EQ(platform::crt::ScreenRows(), 25);
}

}  // namespace
}  // namespace kit
