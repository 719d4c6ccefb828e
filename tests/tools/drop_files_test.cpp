/*
 * Checks that the drop files of several BBS families are read into one common call description and
 * that DOOR.SYS can be written back after the door has run. Builders make a sound file of each
 * kind, and a test changes single lines of it, so a case shows just what it depends on. The file
 * name is tried first and the contents decide when the name says nothing. Faults are reported with
 * the number of the line, counted from 1.
 */
#include "tools/drop_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tools {
namespace {

// A drop file of `count` CR LF lines, line k holding `fill` unless set.
struct Lines {
  std::vector<std::string> lines;
  Lines(std::size_t count, std::string fill = "0") : lines(count, fill) {}
  // The number counts from 1, as in the error messages, and must not exceed the number of lines.
  // Returning the object lets calls be chained.
  Lines& Set(int number, std::string text) {
    lines[std::size_t(number - 1)] = std::move(text);
    return *this;
  }
  // Drops the lines after count, which gives a file that ends too early but at a whole line.
  Lines& Keep(std::size_t count) {
    lines.resize(count);
    return *this;
  }
  // The last line gets its line end too; a test that wants it left open removes it afterwards.
  std::string Bytes(const char* end = "\r\n") const {
    std::string out;
    for (const std::string& l : lines) out += l + end;
    return out;
  }
};

Lines Door32() {
  // The chain ends in a reference to the temporary, so a plain return would copy the lines.
  // std::move hands them over while the temporary is still alive.
  return std::move(Lines(11)
                       .Set(1, "2").Set(2, "7").Set(3, "38400").Set(4, "Test BBS").Set(5, "12")
                       .Set(6, "John Doe").Set(7, "JD").Set(8, "50").Set(9, "45").Set(10, "1").Set(11, "3"));
}
Lines DoorSys(std::size_t count = 52) {
  return std::move(Lines(count, "Y")
                       .Set(1, "COM1:").Set(2, "38400").Set(3, "8").Set(4, "2").Set(5, "38400")
                       .Set(10, "Jane Roe").Set(11, "Springfield").Set(12, "555-0100").Set(13, "555-0199")
                       .Set(14, "SECRET").Set(15, "40").Set(16, "12").Set(17, "12/21/26").Set(18, "1800")
                       .Set(19, "30").Set(20, "GR").Set(21, "23"));
}
// Names are spread over two lines here: 2 and 3 join to Sam Sysop, 7 and 8 to Bob Smith.
Lines DorInfo() {
  return std::move(Lines(13)
                       .Set(1, "Test BBS").Set(2, "Sam").Set(3, "Sysop").Set(4, "COM1").Set(5, "19200 BAUD,N,8,1")
                       .Set(7, "Bob").Set(8, "Smith").Set(9, "Shelbyville").Set(10, "1").Set(11, "60")
                       .Set(12, "25").Set(13, "-1"));
}
Lines ChainTxt() {
  return std::move(Lines(31)
                       .Set(2, "WWIVER").Set(3, "Will Wiv").Set(11, "70").Set(14, "1").Set(16, "1234.000")
                       .Set(20, "38400").Set(21, "1"));
}

DropCall Parsed(std::string_view name, const std::string& bytes) {
  DropParse parse = ParseDropFile(name, bytes);
  EXPECT_TRUE(parse.call) << parse.error.Text();
  // After a failed parse an empty call is returned, so the checks that follow report their
  // differences and the test does not read an empty optional.
  return parse.call.value_or(DropCall{});
}

TEST(DropFilesTest, EachKindGivesTheCall) {
  struct Case {
    const char* name;
    std::string bytes;
    DropKind kind;
    DropLine line;
    const char* user;
    int level, minutes;
    bool ansi;
    std::optional<int> node;
  };
  const Case cases[] = {
      {"DOOR32.SYS", Door32().Bytes(), DropKind::kDoor32Sys, DropLine::kSocket, "John Doe", 50, 45, true, 3},
      {"DOOR.SYS", DoorSys().Bytes(), DropKind::kDoorSys, DropLine::kRemote, "Jane Roe", 40, 30, true, 2},
      {"DOOR.SYS", DoorSys(31).Bytes("\n"), DropKind::kDoorSys, DropLine::kRemote, "Jane Roe", 40, 30, true, 2},
      {"dorinfo4.def", DorInfo().Bytes(), DropKind::kDorInfo, DropLine::kRemote, "Bob Smith", 60, 25, true, 4},
      {"DORINFO.DEF", DorInfo().Set(4, "0").Bytes(), DropKind::kDorInfo, DropLine::kLocal, "Bob Smith", 60, 25,
       true, std::nullopt},
      {"CHAIN.TXT", ChainTxt().Bytes(), DropKind::kChainTxt, DropLine::kRemote, "Will Wiv", 70, 20, true,
       std::nullopt},
      {"CHAIN.TXT", ChainTxt().Set(21, "KB").Set(14, "0").Bytes(), DropKind::kChainTxt, DropLine::kLocal,
       "Will Wiv", 70, 20, false, std::nullopt},
      {"DOOR32.SYS", Door32().Set(1, "0").Set(10, "0").Set(6, "").Bytes(), DropKind::kDoor32Sys, DropLine::kLocal,
       "JD", 50, 45, false, 3},
      {"DOOR.SYS", DoorSys().Set(1, "COM0:").Set(20, "NG").Bytes(), DropKind::kDoorSys, DropLine::kLocal,
       "Jane Roe", 40, 30, false, 2},
      // Known by its 13 lines: only DORINFO<n>.DEF carries a node in its name.
      {"x", DorInfo().Bytes(), DropKind::kDorInfo, DropLine::kRemote, "Bob Smith", 60, 25, true, std::nullopt},
      {"mydrop12345.x", DorInfo().Bytes(), DropKind::kDorInfo, DropLine::kRemote, "Bob Smith", 60, 25, true,
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + std::string(" ") + c.bytes.substr(0, 20));
    DropCall call = Parsed(c.name, c.bytes);
    EXPECT_EQ(call.kind, c.kind);
    EXPECT_EQ(call.line, c.line);
    EXPECT_EQ(call.userName, c.user);
    EXPECT_EQ(call.securityLevel, c.level);
    EXPECT_EQ(call.minutesLeft, c.minutes);
    EXPECT_EQ(call.ansi, c.ansi);
    EXPECT_EQ(call.node, c.node);
  }
  DropCall door32 = Parsed("DOOR32.SYS", Door32().Bytes());
  EXPECT_EQ(door32.handle, 7);
  EXPECT_EQ(door32.bbsName, "Test BBS");
  EXPECT_EQ(door32.baud, 38400);
  DropCall doorSys = Parsed("DOOR.SYS", DoorSys().Bytes());
  EXPECT_EQ(doorSys.location, "Springfield");
  EXPECT_EQ(doorSys.phone, "555-0199");
  EXPECT_EQ(doorSys.pageLength, 23);
  EXPECT_EQ(Parsed("DORINFO1.DEF", DorInfo().Bytes()).sysopName, "Sam Sysop");
}

TEST(DropFilesTest, AFileWithAnotherNameIsKnownByItsContents) {
  EXPECT_EQ(RecogniseDropFile("/tmp/node7/drop", Door32().Bytes()), DropKind::kDoor32Sys);
  // A count of lines is not enough here: this file and the CHAIN.TXT sample both have 31, so the
  // contents must tell them apart.
  EXPECT_EQ(RecogniseDropFile("drop", DoorSys(31).Bytes()), DropKind::kDoorSys);
  EXPECT_EQ(RecogniseDropFile("drop", DoorSys(52).Bytes()), DropKind::kDoorSys);
  EXPECT_EQ(RecogniseDropFile("drop", DorInfo().Bytes()), DropKind::kDorInfo);
  EXPECT_EQ(RecogniseDropFile("drop", ChainTxt().Bytes()), DropKind::kChainTxt);
  EXPECT_EQ(RecogniseDropFile("drop", Lines(20).Bytes()), std::nullopt);
  // A DOS end-of-file mark ends the text: what follows it is no line.
  EXPECT_EQ(RecogniseDropFile("drop", Door32().Bytes() + "\x1a" + Lines(5).Bytes()), DropKind::kDoor32Sys);
  DropParse unknown = ParseDropFile("drop", Lines(20).Bytes());
  EXPECT_FALSE(unknown.call);
  EXPECT_EQ(unknown.error.line, 0);
}

TEST(DropFilesTest, ADamagedFileNamesItsLine) {
  struct Case {
    const char* name;
    std::string bytes;
    int line;
    const char* says;
  };
  const Case cases[] = {
      {"DOOR32.SYS", Door32().Set(1, "3").Bytes(), 1, "comm type"},
      {"DOOR32.SYS", Door32().Set(2, "socket").Bytes(), 2, "handle"},
      {"DOOR32.SYS", Door32().Set(8, "fifty").Bytes(), 8, "security level"},
      {"DOOR32.SYS", Door32().Set(11, "256").Bytes(), 11, "node"},
      {"DOOR32.SYS", Door32().Bytes().substr(0, 30), 7, "missing"},
      {"DOOR.SYS", DoorSys().Set(1, "LPT1:").Bytes(), 1, "COM0:"},
      {"DOOR.SYS", DoorSys().Set(15, "abc").Bytes(), 15, "security level"},
      {"DOOR.SYS", DoorSys().Set(19, "-5").Bytes(), 19, "minutes"},
      {"DOOR.SYS", DoorSys().Set(20, "XX").Bytes(), 20, "GR, NG or 7E"},
      {"DOOR.SYS", DoorSys().Keep(20).Bytes(), 21, "missing"},
      {"DORINFO1.DEF", DorInfo().Set(4, "COM9").Bytes(), 4, "port"},
      {"DORINFO1.DEF", DorInfo().Set(12, "").Bytes(), 12, "minutes"},
      {"CHAIN.TXT", ChainTxt().Set(16, "lots").Bytes(), 16, "seconds"},
      // A rate the door file cannot hold is refused, not wrapped.
      {"DOOR32.SYS", Door32().Set(3, "2147483648").Bytes(), 3, "rate"},
      {"DOOR.SYS", DoorSys().Set(2, "99999999999999999999").Bytes(), 2, "rate"},
      {"DORINFO1.DEF", DorInfo().Set(5, "4294967296 BAUD,N,8,1").Bytes(), 5, "rate"},
      {"CHAIN.TXT", ChainTxt().Set(21, "2147483648").Bytes(), 21, "rate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " line " + std::to_string(c.line));
    DropParse parse = ParseDropFile(c.name, c.bytes);
    ASSERT_FALSE(parse.call);
    EXPECT_EQ(parse.error.line, c.line);
    EXPECT_NE(parse.error.reason.find(c.says), std::string::npos) << parse.error.reason;
    // The message must fit on one line, whatever the damaged line held.
    EXPECT_EQ(parse.error.Text().find('\n'), std::string::npos);
    EXPECT_TRUE(parse.error.Text().starts_with(std::string(c.name) + " line " + std::to_string(c.line) + ": "));
  }
}

TEST(DropFilesTest, TextsLoseTheirControlBytes) {
  // Control bytes, 7Fh among them, are taken out and then no blanks remain at the ends. The
  // printable rest of an escape sequence stays, so ESC [2J leaves [2J.
  DropCall call = Parsed("DOOR32.SYS", Door32().Set(6, " \x1b[2JEvil\x07 ../../etc\x7f ").Set(4, "\x1b]0;x\x07").Bytes());
  EXPECT_EQ(call.userName, "[2JEvil ../../etc");
  EXPECT_EQ(call.bbsName, "]0;x");
}

TEST(DropFilesTest, WriteBackChangesOnlyWhatTheDoorChanged) {
  std::string before = DoorSys().Set(18, "1799").Bytes();
  // The BBS wrote 1799 seconds beside 30 minutes. Writing back 30 must leave that line alone;
  // working it out again as 30 * 60 would give 1800 and change the file.
  DropCall call = Parsed("DOOR.SYS", before);
  // Nothing changed: the file stays byte for byte, the BBS's seconds included.
  EXPECT_EQ(UpdateDoorSys(before, call, {30, 40}), before);

  std::string after = UpdateDoorSys(before, call, {22, 45});
  EXPECT_EQ(after, DoorSys().Set(15, "45").Set(18, "1320").Set(19, "22").Bytes());
  // Lines ended by LF alone, and a file without a last line end, keep theirs.
  std::string lf = DoorSys(31).Bytes("\n");
  lf.pop_back();
  EXPECT_EQ(UpdateDoorSys(lf, Parsed("DOOR.SYS", lf), {29, 40}),
            [] { std::string s = DoorSys(31).Set(18, "1740").Set(19, "29").Bytes("\n"); s.pop_back(); return s; }());
  // A door that ran the time out leaves no negative minutes for the BBS.
  EXPECT_EQ(UpdateDoorSys(before, call, {-1, 40}), DoorSys().Set(18, "0").Set(19, "0").Bytes());
}

}  // namespace
}  // namespace tools
