/*
 * Checks how ExpandMacros turns @NAME@ tokens into text taken from the session's records, the
 * conference and statistics files and the clock. The fixture gives these sources known values
 * before each test, so a test changes only the source it is about and then compares the result of
 * Expand. The last test goes through DoorWrite instead and looks at what reaches the output
 * observer.
 */
#include "kit/term/macros.h"

#include <gtest/gtest.h>

#include "kit/core/session_info.h"
#include "kit/core/session_records.h"
#include "kit/term/output_channel.h"
#include "platform/host/clock.h"
#include "session_test_support.h"

namespace kit {
namespace {

using testing::SessionTest;
using testing::WriteImage;

class MacrosTest : public SessionTest {
 protected:
  void SetUp() override {
    // Must come first: it resets the session and the clock and creates the scratch directory that
    // the lines below fill.
    SessionTest::SetUp();
    // The weekday has to match the "Mon" expected from @DATE@, and the one-digit hour shows that
    // @TIME@ pads minutes and seconds but not hours: 9:05:07.
    testing::SetClock("1995-03-06T09:05:07");  // a Monday
    PceDoorRecord& d = Session().DoorRec;
    d.SetUserName("John Doe");
    d.SetLocation("Springfield, IL");
    d.SetPhoneNumber("555-1234");
    d.SetLastTime("21:30");
    d.SetLastDate("03-05-95");
    d.SetSecurityLevel(60000);  // unsigned
    d.SetLastConference(4);
    d.SetMsgsPosted(12);
    d.SetMsgsReceived(34);
    // The highest 16-bit value; read as signed it would print as -1.
    d.SetCalls(65535);
    d.SetUploads(5);
    d.SetDownloads(6);
    d.SetRatio(10);
    d.SetRatioType(2);
    d.SetComputerType(2);
    d.SetTimePerDay(90);
    d.SetTopUploadCps(1600);
    d.SetTopDownloadCps(3200);
    d.SetDownloadBytesPerDay(-7);
    d.SetUploadBytes(123456789);
    d.SetDownloadBytes(2000000000);
    d.SetTimeLeft(-3);
    d.SetNodeNr(3);
    // Not seen while the session is local, where @BAUD@ gives "Local"; BaudOfARemoteCall turns
    // that off to get this number.
    d.SetBaudRate(28800);
    // Conferences count from one, so 2 selects "Games", the second record written below.
    d.SetConference(2);
    PceConfigRecord& c = Session().ConfigRec;
    c.SetBoardName("Test BBS");
    c.SetSysopName("Sysop Sam");
    c.SetBoardLocation("Basement");
    c.SetComputerTypeName(2, "Amiga");
    std::string confer;
    for (const char* name : {"Main", "Games"}) {
      ConferRecord rec;
      rec.SetConferName(name);
      // The length is passed explicitly because a record is raw bytes and may hold zeros, which
      // would end a C string early.
      confer += std::string(reinterpret_cast<const char*>(rec.bytes.data()), ConferRecord::kSize);
    }
    testing::Spit(bbs / "CONFER.CFG", confer);
    BbsStatsRecord stats;
    stats.SetTotalCalls(-100000);
    // Above 32767 on purpose: as a signed 16-bit number it would print as -25536.
    stats.SetCallsToday(40000);
    WriteImage(bbs / "BBS.DAT", stats);
  }
  static std::string Expand(const char* text) {
    ShortString s(text);
    (void)ExpandMacros(s);
    return s.str();
  }
};

TEST_F(MacrosTest, EveryMacro) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"@USERNAME@", "John Doe"},        {"@LOCATION@", "Springfield, IL"}, {"@PHONENR@", "555-1234"},
      {"@LASTTIME@", "21:30"},           {"@LASTDATE@", "03-05-95"},        {"@SECLEVELS@", "60000"},
      {"@LASTCONF@", "4"},               {"@MPOSTED@", "12"},               {"@MRECIVED@", "34"},
      {"@CALLS@", "65535"},              {"@UPS@", "5"},                    {"@DOWNS@", "6"},
      {"@RATIO@", "10"},                 {"@RATIOTYPE@", "bytes only"},     {"@COMPUTERTYPE@", "Amiga"},
      {"@TIMEDAY@", "90"},               {"@TOPUPCPS@", "1600"},            {"@TOPDOWNCPS@", "3200"},
      {"@DOWNBDAY@", "-7"},              {"@UPK@", "123456789"},            {"@DOWNK@", "2000000000"},
      {"@TIMELEFT@", "-3"},              {"@NODENR@", "3"},                 {"@BAUD@", "Local"},
      {"@CONFNAME@", "Games"},           {"@BOARDNAME@", "Test BBS"},       {"@SYSOP@", "Sysop Sam"},
      {"@BBSLOCATION@", "Basement"},     {"@KITVERSION@", "2.67"},          {"@DATE@", "Mon 1995-03-06"},
      {"@TIME@", "9:05:07"},             {"@TOTALSCALLS@", "-100000"},      {"@TODAYCALLS@", "40000"},
      {"a@MOREOFF@b@MOREON@c", "abc"},   {"@MISSPELT@ @USERNAME@", "@MISSPELT@ @USERNAME@"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
  // Pins the size of the macro set, so adding or removing a macro fails here until the count, and
  // ideally the table above, follows.
  EXPECT_EQ(kMacroCount, 36u);
}

// Names match in any case, and the scan ends at the first token it does not know, leaving the rest
// as typed. In the mail address case the text between the lone @ and the next one is no macro
// name, so @SYSOP@ after it stays unexpanded. A second @CLREOL@ ends the scan in the same way.
TEST_F(MacrosTest, ScanRules) {
  struct Case {
    const char* text;
    const char* expected;
  } cases[] = {
      {"Hi @username@!", "Hi John Doe!"},
      {"@UsErNaMe@ at @SYSOP@", "John Doe at Sysop Sam"},
      {"x@CLREOL@y@CLREOL@z @USERNAME@", "x\x1b[0Ky@CLREOL@z @USERNAME@"},
      {"@USERNAME@, mail me at sam@bbs.org, @SYSOP@", "John Doe, mail me at sam@bbs.org, @SYSOP@"},
      {"@X1F@USERNAME@", "@X1F@USERNAME@"},  // an at-code first stops the expansion
      {"@A@", "@A@"},
      {"trailing @", "trailing @"},
      {"@USERNAME", "@USERNAME"},
      {"@ABCDEFGHIJKLMNOPQRSTU@", "@ABCDEFGHIJKLMNOPQRSTU@"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expand(c.text), c.expected) << c.text;
}

// The scan has to continue behind an inserted value. If it went back into "me@home", the @ there
// would pair with the one that opens @NODENR@, and the node number would never appear.
TEST_F(MacrosTest, AValueIsNeverExpandedAgain) {
  Session().DoorRec.SetUserName("@USERNAME@");
  EXPECT_EQ(Expand("<@USERNAME@> @SYSOP@"), "<@USERNAME@> Sysop Sam");
  Session().DoorRec.SetUserName("me@home");
  EXPECT_EQ(Expand("@USERNAME@ @NODENR@"), "me@home 3");
}

TEST_F(MacrosTest, LongValuesAreCutWithTheText) {
  Session().DoorRec.SetUserName(std::string(30, 'n'));
  // 240 dots, 10 characters of macro and 5 of tail make exactly 255, so nothing is lost before the
  // expansion. Afterwards only 15 of the 30 letters fit and the tail is gone.
  std::string text = std::string(240, '.') + "@USERNAME@ tail";
  std::string expanded = Expand(text.c_str());
  EXPECT_EQ(expanded.size(), 255u);
  EXPECT_EQ(expanded.substr(240), std::string(15, 'n'));
  // A value longer than the macro name keeps all of the text after it.
  EXPECT_EQ(Expand("@UPS@ and the rest"), "5 and the rest");
  // Here the text grows, 7 characters becoming 10, so the tail must be moved and not overwritten.
  EXPECT_EQ(Expand("@DOWNK@ and the rest"), "2000000000 and the rest");
}

// An index outside its table still counts as a known macro: it becomes an empty text and the scan
// goes on to the next token.
TEST_F(MacrosTest, OutOfRangeValuesGiveEmptyTexts) {
  Session().DoorRec.SetRatioType(4);
  Session().DoorRec.SetComputerType(35);
  EXPECT_EQ(Expand("[@RATIOTYPE@][@COMPUTERTYPE@]"), "[][]");
  Session().DoorRec.SetComputerType(65535);
  EXPECT_EQ(Expand("[@COMPUTERTYPE@]"), "[]");
}

TEST_F(MacrosTest, BaudOfARemoteCall) {
  Session().LocalMode = false;
  EXPECT_EQ(Expand("@BAUD@"), "28800");
}

// A missing, short or locked statistics file yields zeros and does not stop the expansion, as the
// "!" after the last macro shows.
TEST_F(MacrosTest, BbsDatThatCannotBeReadGivesZeros) {
  std::filesystem::remove(bbs / "BBS.DAT");
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "0/0");
  testing::Spit(bbs / "BBS.DAT", "short");
  EXPECT_EQ(Expand("@TOTALSCALLS@/@TODAYCALLS@"), "0/0");
  // Locked by the BBS against every other opener: 21 attempts, then zeros.
  WriteImage(bbs / "BBS.DAT", BbsStatsRecord{});
  testing::OtherNode bbsWriting((bbs / "BBS.DAT").string(), 0x12);
  ASSERT_EQ(bbsWriting.openResult, 0);
  EXPECT_EQ(Expand("@TODAYCALLS@!"), "0!");
}

// The second expansion must see the rewritten file, so the counters may not be cached between
// calls.
TEST_F(MacrosTest, BbsDatIsReadAtTheMomentOfUse) {
  EXPECT_EQ(Expand("@TODAYCALLS@"), "40000");
  BbsStatsRecord stats;
  stats.SetCallsToday(40001);
  WriteImage(bbs / "BBS.DAT", stats);
  EXPECT_EQ(Expand("@TODAYCALLS@"), "40001");
}

// With pipe codes off the macros still work, so the two translations do not share that switch.
TEST_F(MacrosTest, ClearScreenGoesOutFirst) {
  Session().PipeCodesEnabled = false;
  DoorWrite("@CLS@Hello @USERNAME@");
  EXPECT_EQ(sent, "\x1b[2JHello John Doe");
}

}  // namespace
}  // namespace kit
