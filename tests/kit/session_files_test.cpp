/*
 * Checks the fixed-layout records shared with the BBS and the routines that load them from its
 * directory into the session. The record tests work on bytes in memory; the others write an image
 * to the scratch directory, call a reader and inspect Session(). Door and configuration files are
 * taken whole or counted as missing, whereas a conference past the end of its file ends the
 * program.
 */
#include "kit/core/session_files.h"

#include <gtest/gtest.h>

#include "kit/core/session_info.h"
#include "kit/core/session_records.h"
#include "session_test_support.h"

namespace kit {
namespace {

using testing::OtherNode;
using testing::ReadImage;
using testing::SessionTest;
using testing::Slurp;
using testing::Spit;
using testing::WriteImage;

// Fills every byte with a pattern, so that a byte moved or lost shows.
template <typename Image>
Image Patterned() {
  Image image;
  // Neighbouring bytes differ by 7 (3, 10, 17, ...) and the pattern repeats only after 256 bytes,
  // so a shift smaller than that cannot go unnoticed.
  for (std::size_t i = 0; i < Image::kSize; ++i) image.bytes[i] = uint8_t(i * 7 + 3);
  return image;
}

class SessionFilesTest : public SessionTest {};

TEST(SessionRecordsTest, FieldsSitAtTheirOffsetsLittleEndian) {
  PceDoorRecord door;
  // As 16 bits, -2 is 0xFFFE, so the low byte 0xFE comes first and 0xFF follows.
  door.SetTimeLeft(-2);
  door.SetSecurityLevel(0x1234);
  door.SetBaudRate(0x01020304);
  door.SetUserName("John Doe");
  door.SetComPort(2);
  EXPECT_EQ(door.bytes[1317], 0xFE);
  EXPECT_EQ(door.bytes[1318], 0xFF);
  EXPECT_EQ(door.bytes[1143], 0x34);
  EXPECT_EQ(door.bytes[1144], 0x12);
  EXPECT_EQ(door.bytes[1307], 0x04);
  EXPECT_EQ(door.bytes[1310], 0x01);
  // Text is stored with its length in the first byte and the characters after it.
  EXPECT_EQ(door.bytes[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&door.bytes[1]), 8), "John Doe");
  EXPECT_EQ(door.bytes[1306], 2);
  EXPECT_EQ(door.TimeLeft(), -2);
  EXPECT_EQ(door.SecurityLevel(), 0x1234);

  PceConfigRecord config;
  config.SetComputerTypeName(2, "Amiga");
  EXPECT_EQ(config.Str(1264), "Amiga");  // entry 2 of the names lies at 1232 + 16 * 2
  EXPECT_EQ(config.ComputerTypeName(2), "Amiga");
  EXPECT_EQ(config.ComputerTypeName(35), "");  // past the table: TextDir's bytes are not a name
  config.SetCodeColor(4, "\x1b[0;34m");
  EXPECT_EQ(config.Str(1953), "\x1b[0;34m");
  config.SetPortBase(0x2E8);
  EXPECT_EQ(config.bytes[5054], 0xE8);
  EXPECT_EQ(config.bytes[5055], 0x02);

  BbsStatsRecord stats;
  stats.SetCallsToday(65535);
  stats.SetTotalCalls(-1);
  EXPECT_EQ(stats.CallsToday(), 65535);
  EXPECT_EQ(stats.bytes[17], 0xFF);
  EXPECT_EQ(stats.TotalCalls(), -1);
}

TEST(SessionRecordsTest, TextFieldsHoldOneLessThanTheirSize) {
  PceDoorRecord door = Patterned<PceDoorRecord>();
  // Kept for comparison: byte 94 holds 149 from the pattern, so a phone number running over by one
  // character '5' (53) would show.
  PceDoorRecord before = door;
  door.SetPhoneNumber(std::string(40, '5'));  // 16 bytes: 15 characters
  EXPECT_EQ(door.PhoneNumber().str(), std::string(15, '5'));
  EXPECT_EQ(door.bytes[94], before.bytes[94]);  // LastTime's length byte untouched
}

TEST(SessionRecordsTest, LookupIgnoresCaseAndKnowsEveryAccessorName) {
  ASSERT_NE(LookupField(PceDoorRecord::kFields, "timeleft"), nullptr);
  EXPECT_EQ(LookupField(PceDoorRecord::kFields, "timeleft")->offset, 1317);
  EXPECT_EQ(LookupField(PceDoorRecord::kFields, "NoSuchField"), nullptr);
  // No two fields of a record overlap.
  auto checkTable = [](std::span<const FieldDef> table, std::size_t recordSize) {
    for (const FieldDef& a : table) {
      // The end is exclusive and covers all entries of an array field: 3 entries of 16 bytes at
      // 100 end at 148, where the next field may begin.
      std::size_t aEnd = a.offset + std::size_t(a.size) * a.count;
      EXPECT_LE(aEnd, recordSize) << a.name;
      for (const FieldDef& b : table)
        if (&a != &b && a.offset < b.offset) {
          EXPECT_LE(aEnd, b.offset) << a.name << " runs into " << b.name;
        }
    }
  };
  checkTable(PceDoorRecord::kFields, PceDoorRecord::kSize);
  checkTable(PceConfigRecord::kFields, PceConfigRecord::kSize);
  checkTable(ConferRecord::kFields, ConferRecord::kSize);
  checkTable(BbsStatsRecord::kFields, BbsStatsRecord::kSize);
}

// A backslash is added unless the value already ends in a backslash or a slash; with the variable
// unset, the directory is a lone backslash.
TEST_F(SessionFilesTest, BbsDirFromTheEnvironment) {
  struct Case {
    const char* value;  // null: PCEXPRESS unset
    const char* expected;
  } cases[] = {
      {nullptr, "\\"},
      {"C:\\PCE", "C:\\PCE\\"},
      {"C:\\PCE\\", "C:\\PCE\\"},  // no second backslash
      {"/srv/bbs/", "/srv/bbs/"},
      {"/srv/bbs", "/srv/bbs\\"},
  };
  for (const Case& c : cases) {
    if (c.value) setenv("PCEXPRESS", c.value, 1);
    else unsetenv("PCEXPRESS");
    LocateBbsDir();
    EXPECT_EQ(Session().BbsDir, c.expected) << (c.value ? c.value : "(unset)");
  }
  // The directory is cut to 79 characters, so a longer path is shortened without an error.
  setenv("PCEXPRESS", std::string(100, 'x').c_str(), 1);
  LocateBbsDir();
  EXPECT_EQ(Session().BbsDir.size(), 79u);
  unsetenv("PCEXPRESS");
}

TEST_F(SessionFilesTest, FileNamesFollowTheNode) {
  Session().BbsDir = "C:\\PCE\\";
  EXPECT_EQ(DoorFileName(), "C:\\PCE\\PCEDOOR.DA0");
  EXPECT_EQ(ConfigFileName(), "C:\\PCE\\EXPRESS.CF0");
  // The node number becomes the last character of both names, which keeps the files of different
  // nodes apart.
  Session().Node = 3;
  EXPECT_EQ(DoorFileName(), "C:\\PCE\\PCEDOOR.DA3");
  EXPECT_EQ(ConfigFileName(), "C:\\PCE\\EXPRESS.CF3");
}

TEST_F(SessionFilesTest, DoorFileSetsTheSessionAndKeepsEveryByte) {
  testing::SetClock("2026-12-22T21:47:30");
  PceDoorRecord door = Patterned<PceDoorRecord>();
  // These fields get known values over the pattern, since the session's settings are derived from
  // them.
  door.SetAnsiFlag(0);
  door.SetLocalFlag(1);
  door.SetTimeLeft(30);
  WriteImage(bbs / "PCEDOOR.DA0", door);
  // Both switches start opposite to what is expected below, so the test passes only if
  // ReadDoorFile sets them.
  Session().TimeLimitOn = false;
  Session().AnsiEnabled = true;

  ReadDoorFile();

  SessionInfo& s = Session();
  EXPECT_TRUE(s.DoorFileLoaded);
  EXPECT_EQ(s.DoorRec.bytes, door.bytes);
  EXPECT_FALSE(s.AnsiEnabled);
  EXPECT_TRUE(s.LocalMode);
  EXPECT_TRUE(s.TimeLimitOn);
  EXPECT_EQ(s.StartTimeLeft, 30);
  EXPECT_EQ(s.StartHour, 21);
  EXPECT_EQ(s.StartMinute, 47);
  // Checked after the read has returned, so the mode stays in force for later opens. 0x22 is DOS
  // deny-write sharing (0x20) plus read/write access (2).
  EXPECT_EQ(platform::dos::FileMode(), 0x22);  // others may read, not write
}

TEST_F(SessionFilesTest, MissingShortOrLockedFilesCountAsMissing) {
  PceDoorRecord door = Patterned<PceDoorRecord>();
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"missing", [] {}},
      {"one byte short",
       [&] { Spit(bbs / "PCEDOOR.DA0", std::string(reinterpret_cast<const char*>(door.bytes.data()), 1703)); }},
      {"empty", [&] { Spit(bbs / "PCEDOOR.DA0", ""); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(bbs / "PCEDOOR.DA0");
    c.prepare();
    // Each case starts from a fresh session, so nothing from an earlier read can pass for this
    // one's result. The reset also drops the directory, which is why it is set again.
    ResetSession();
    Session().BbsDir = bbs.string() + "/";
    ReadDoorFile();
    EXPECT_FALSE(Session().DoorFileLoaded) << c.name;
    // A short read must leave the record at its start value and not keep the bytes that did
    // arrive.
    EXPECT_EQ(Session().DoorRec.bytes, PceDoorRecord{}.bytes) << c.name << ": nothing half-read";
    EXPECT_TRUE(Session().LocalMode) << c.name;
  }

  // The BBS holds the file with every other opener shut out: 21 attempts, then missing.
  WriteImage(bbs / "PCEDOOR.DA0", door);
  // The file on disk is whole this time, so only the other node's hold can make it count as
  // missing. 0x12 is DOS deny-all sharing (0x10) plus read/write access (2).
  OtherNode bbsWriting((bbs / "PCEDOOR.DA0").string(), 0x12);
  ASSERT_EQ(bbsWriting.openResult, 0);
  ResetSession();
  Session().BbsDir = bbs.string() + "/";
  ReadDoorFile();
  EXPECT_FALSE(Session().DoorFileLoaded);
}

TEST_F(SessionFilesTest, ConfigFileWholeOrNotAtAll) {
  PceConfigRecord config = Patterned<PceConfigRecord>();
  Session().Node = 4;
  WriteImage(bbs / "EXPRESS.CF4", config);
  ReadConfigFile();
  EXPECT_TRUE(Session().ConfigFileLoaded);
  EXPECT_EQ(Session().ConfigRec.bytes, config.bytes);

  // Without this reset the flag and record of the successful read above would still be there when
  // the short file is tried.
  ResetSession();
  Session().BbsDir = bbs.string() + "/";
  Session().Node = 4;
  Spit(bbs / "EXPRESS.CF4", std::string(100, 'x'));
  ReadConfigFile();
  EXPECT_FALSE(Session().ConfigFileLoaded);
  EXPECT_EQ(Session().ConfigRec.bytes, PceConfigRecord{}.bytes);
}

TEST_F(SessionFilesTest, ConferenceRecordsCountFromOne) {
  std::string file;
  for (const char* name : {"Main", "Games", "Sysops"}) {
    ConferRecord rec;
    rec.SetConferName(name);
    file += std::string(reinterpret_cast<const char*>(rec.bytes.data()), ConferRecord::kSize);
  }
  Spit(bbs / "CONFER.CFG", file);
  struct Case {
    uint8_t number;
    // Number n reads record n - 1 of the file, and 0 is treated like 1.
    const char* expected;
  } cases[] = {{0, "Main"}, {1, "Main"}, {2, "Games"}, {3, "Sysops"}};
  // The order matters: the last case leaves "Sysops" in the session, and the checks after the loop
  // expect that name to survive.
  for (const Case& c : cases) {
    ReadConference(c.number);
    EXPECT_EQ(Session().ConferenceRec.ConferName(), c.expected) << int(c.number);
  }
  // Above 200 nothing is read, whatever the file holds.
  ReadConference(201);
  EXPECT_EQ(Session().ConferenceRec.ConferName(), "Sysops");

  // No CONFER.CFG: the name stays as it was.
  std::filesystem::remove(bbs / "CONFER.CFG");
  ReadConference(1);
  EXPECT_EQ(Session().ConferenceRec.ConferName(), "Sysops");
}

// Unlike a missing file, a file too short for the requested record is fatal: only one record
// exists and the fifth is asked for.
TEST_F(SessionFilesTest, ConferencePastTheEndIsARunTimeError) {
  ConferRecord rec;
  rec.SetConferName("Main");
  WriteImage(bbs / "CONFER.CFG", rec);
  // Run treats the call as a whole program, so the runtime error comes back as an exit code and
  // the test process lives on. The message goes to standard output, collected in `console`.
  EXPECT_EQ(Run([] { ReadConference(5); }), 100);
  EXPECT_NE(console.find("Runtime error 100 at "), std::string::npos) << console;
}

}  // namespace
}  // namespace kit
