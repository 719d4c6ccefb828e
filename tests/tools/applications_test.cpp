/*
 * Builds applications files in memory from the door's own record template and checks what the
 * reader makes of them: answers, groups, starting lines, damage reports and the bytes used up.
 * Record walks app::kRecordLines, so the samples follow that table, but the line counts 24, 25 and
 * 59 and the labels searched for are written out here. A read that stops inside a record is
 * resumed by passing the unconsumed bytes and the next line number to a second call.
 */
#include "tools/applications.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "app/artwork.h"

namespace tools {
namespace {

using Answers = std::array<std::string, app::kFieldCount>;

// The tag becomes the first answer, so answers[0] tells a test which record it got. The other
// sixteen stay fixed and include quotes with a comma, a high byte and trailing blanks.
Answers Typed(const std::string& tag) {
  return {tag, "Jane Roe", "1 Main St", "9999", "555-0100", "membership", "the \"best\", truly", "nobody",
          "12", "30", "Caf\x82 BBS", "a", "b", "c", "d", "e", "f  "};
}

// A record as the door appends it (the art's lines stand in: their text is the
// author's and nobody reads it back).
std::string Record(const Answers& answers, const std::string& group = "KOVALENT") {
  std::string text;
  auto line = [&](const std::string& l) { text += l + "\r\n"; };
  // An art entry expands to as many lines as its artwork array holds, which keeps the numbers of
  // the lines after it right. The other entries give one line each: label, then answer, then the
  // group with its closing bracket.
  for (const app::RecordLine& l : app::kRecordLines) {
    std::size_t art = l.art == app::RecordArt::kLogo         ? std::tuple_size_v<decltype(app::artwork::kFileLogo)>
                      : l.art == app::RecordArt::kCreditNote ? std::tuple_size_v<decltype(app::artwork::kCreditNote)>
                      : l.art == app::RecordArt::kCreditBox  ? std::tuple_size_v<decltype(app::artwork::kCreditBox)>
                                                             : 0;
    for (std::size_t k = 0; k < art; ++k) line("  art");
    if (art) continue;
    std::string s(l.text);
    if (l.answer >= 0) s += answers[std::size_t(l.answer)];
    if (l.art == app::RecordArt::kGroupLine) s += group + "]";
    line(s);
  }
  return text;
}

const std::string kSeparators = " \r\n \r\n";

TEST(ApplicationsTest, EachRecordGivesTheAnswersAsTyped) {
  std::string file = kSeparators + kSeparators + Record(Typed("ONE")) + kSeparators + Record(Typed("TWO"), "KVT");
  ApplicationsRead read = ReadApplications(file);
  ASSERT_EQ(read.applications.size(), 2u);
  EXPECT_TRUE(read.damaged.empty());
  EXPECT_EQ(read.applications[0].line, 5u);
  EXPECT_EQ(read.applications[0].answers, Typed("ONE"));
  EXPECT_EQ(read.applications[0].group, "KOVALENT");
  EXPECT_EQ(read.applications[1].line, 5u + 59 + 2);
  EXPECT_EQ(read.applications[1].group, "KVT");
  EXPECT_EQ(read.consumed, file.size());
  EXPECT_EQ(read.applications.back().answers[16], "f  ");  // trailing blanks are the caller's
}

TEST(ApplicationsTest, ADamagedRecordIsNamedByItsLineAndTheRestIsRead) {
  std::string good = Record(Typed("GOOD"));
  std::string bad = Record(Typed("BAD"));
  // Both texts have 11 characters and differ in letter case alone, so nothing after the label
  // moves and the case shows that labels must match exactly.
  bad.replace(bad.find("rEAL nAME: "), 11, "real name: ");
  struct Case {
    const char* name;
    std::string file;
    std::size_t line;
    std::string reason;
  };
  const Case cases[] = {
      {"a label changed", kSeparators + bad + kSeparators + good, 3,
       "a damaged application: line 24 of the record should read \"rEAL nAME: ...\""},
      {"lines that are no block", kSeparators + "junk\r\nmore junk\r\n" + good, 3,
       "a damaged application: line 1 of the record should read \"" + std::string(app::kRecordLines[0].text) + "\""},
      {"cut short", good + kSeparators + good.substr(0, good.find("ziP cODE")), 62,
       "a damaged application: the file ends after 25 of its 59 lines"},
  };
  for (const Case& c : cases) {
    ApplicationsRead read = ReadApplications(c.file);
    ASSERT_EQ(read.damaged.size(), 1u) << c.name;
    EXPECT_EQ(read.damaged[0].line, c.line) << c.name;
    EXPECT_EQ(read.damaged[0].reason, c.reason) << c.name;
    ASSERT_EQ(read.applications.size(), 1u) << c.name;
    EXPECT_EQ(read.applications[0].answers[0], "GOOD") << c.name;
  }
}

// While nodes append, a record the bytes end inside is left for the next read.
TEST(ApplicationsTest, ARecordNotWhollyThereYetWaitsForTheRest) {
  std::string file = kSeparators + Record(Typed("ONE")) + kSeparators + Record(Typed("TWO"));
  // The cut has to fall inside the second record, after its separators, for the byte count
  // expected below to hold.
  std::size_t cut = file.size() - 300;
  ApplicationsRead first = ReadApplications(std::string_view(file).substr(0, cut), 1, false);
  EXPECT_EQ(first.applications.size(), 1u);
  EXPECT_TRUE(first.damaged.empty());
  EXPECT_EQ(first.consumed, kSeparators.size() * 2 + Record(Typed("ONE")).size());
  ApplicationsRead rest = ReadApplications(std::string_view(file).substr(first.consumed), first.lines + 1, false);
  ASSERT_EQ(rest.applications.size(), 1u);
  EXPECT_EQ(rest.applications[0].line, 2u + 59 + 2 + 1);
  EXPECT_EQ(rest.applications[0].answers[0], "TWO");
  // A Ctrl-Z ends the text, as a DOS editor leaves it.
  EXPECT_EQ(ReadApplications(file.substr(0, kSeparators.size()) + "\x1a" + "junk").damaged.size(), 0u);
}

}  // namespace
}  // namespace tools
