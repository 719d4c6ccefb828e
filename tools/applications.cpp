/*
 * Reads the applications file back by matching its lines against a pattern of one record, built
 * once from app::kRecordLines. ReadApplications skips separators, tries a whole record at any
 * other line and lets TakeLine check and store each of its lines. A mismatch is named once, and
 * the reading goes on at the next separator or record start. The counts it returns tell a caller
 * where to continue when more bytes arrive.
 */
#include "tools/applications.h"

#include <optional>
#include <tuple>

#include "app/artwork.h"
#include "tools/dos_text.h"

namespace tools {
namespace {

constexpr std::string_view kSeparator = " ";

// One line of the record as the reader expects it.
struct Expected {
  // kExact compares the whole line, kAnswer and kGroup keep what follows the text, and kAny takes
  // whatever stands there.
  enum class Kind { kExact, kAnswer, kGroup, kAny } kind;
  std::string_view text;  // the whole line, or what the answer or group follows
  int answer = -1;
};

// The record's 59 lines: the art's lines are the door author's and not checked.
std::vector<Expected> ExpectedLines() {
  using Kind = Expected::Kind;
  std::vector<Expected> lines;
  // One art entry of the layout becomes as many unchecked lines as the art has, so the record's
  // length follows the artwork.
  auto art = [&](std::size_t count) { lines.insert(lines.end(), count, Expected{Kind::kAny, {}}); };
  for (const app::RecordLine& line : app::kRecordLines) {
    switch (line.art) {
      case app::RecordArt::kLogo: art(std::tuple_size_v<decltype(app::artwork::kFileLogo)>); break;
      case app::RecordArt::kCreditNote: art(std::tuple_size_v<decltype(app::artwork::kCreditNote)>); break;
      case app::RecordArt::kCreditBox: art(std::tuple_size_v<decltype(app::artwork::kCreditBox)>); break;
      case app::RecordArt::kGroupLine: lines.push_back({Kind::kGroup, line.text}); break;
      case app::RecordArt::kNone:
        lines.push_back(line.answer >= 0 ? Expected{Kind::kAnswer, line.text, line.answer}
                                         : Expected{Kind::kExact, line.text});
        break;
    }
  }
  return lines;
}

const std::vector<Expected>& Record() {
  static const std::vector<Expected> lines = ExpectedLines();
  return lines;
}

std::string Shown(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Takes a line of a record into `into`; the reason it is not such a line otherwise.
std::optional<std::string> TakeLine(const Expected& expected, std::string_view line, Application& into) {
  using Kind = Expected::Kind;
  // An empty result means that the line fits; a value is the reason it does not.
  switch (expected.kind) {
    case Kind::kAny: return std::nullopt;
    case Kind::kExact:
      if (line == expected.text) return std::nullopt;
      break;
    case Kind::kAnswer:
      // A line that ends right after the text is accepted and gives an empty answer.
      if (line.starts_with(expected.text)) {
        into.answers[std::size_t(expected.answer)] = std::string(line.substr(expected.text.size()));
        return std::nullopt;
      }
      break;
    case Kind::kGroup:
      // The size check keeps the length below from wrapping around when the text itself ends in
      // "]". After a text of 10 characters, a line of 15 gives a group of 4.
      if (line.starts_with(expected.text) && line.ends_with("]") && line.size() > expected.text.size()) {
        into.group = std::string(line.substr(expected.text.size(), line.size() - expected.text.size() - 1));
        return std::nullopt;
      }
      return "should read " + Shown(std::string(expected.text) + "GROUP]");
  }
  return "should read " + Shown(std::string(expected.text) + (expected.kind == Kind::kAnswer ? "..." : ""));
}

}  // namespace

ApplicationsRead ReadApplications(std::string_view bytes, std::size_t firstLine, bool atEnd) {
  ApplicationsRead read;
  std::vector<TextSpan> spans = TextLines(bytes);
  bool cutShort = !spans.empty() && !spans.back().ended;  // not yet a line: the next bytes may end it
  if (cutShort) spans.pop_back();
  struct Line {
    std::string_view text;
    std::size_t end;  // past its line end
  };
  std::vector<Line> lines;
  for (const TextSpan& span : spans) lines.push_back({bytes.substr(span.begin, span.end - span.begin), span.next});
  const std::vector<Expected>& record = Record();
  const std::string_view recordStart = record.front().text;
  std::size_t i = 0;
  // Called only once a block has been dealt with, so consumed and lines always stop at the end of
  // a line and never inside a record still being read.
  auto done = [&](std::size_t next) {
    i = next;
    read.consumed = next ? lines[next - 1].end : 0;
    read.lines = next;
  };
  // Keeps one damaged stretch from being reported again at each restart; a separator or a good
  // record clears it.
  bool inDamage = false;  // damaged lines already named
  while (i < lines.size()) {
    std::string_view text = lines[i].text;
    if (text == kSeparator) {
      inDamage = false;
      done(i + 1);
      continue;
    }
    Application application;
    application.line = firstLine + i;
    std::optional<std::string> wrong;
    std::size_t k = 0;
    for (; k < record.size() && i + k < lines.size() && !wrong; ++k) {
      wrong = TakeLine(record[k], lines[i + k].text, application);
      if (wrong) wrong = "line " + std::to_string(k + 1) + " of the record " + *wrong;
    }
    if (!wrong && k < record.size()) {  // the bytes end inside the record
      // Returns without calling done, so consumed still points before this record and the caller
      // can offer it again with more bytes.
      if (!atEnd) return read;
      wrong = "the file ends after " + std::to_string(k) + " of its " + std::to_string(record.size()) + " lines";
    }
    if (!wrong) {
      read.applications.push_back(std::move(application));
      inDamage = false;
      done(i + record.size());
      continue;
    }
    if (!inDamage) read.damaged.push_back({firstLine + i, "a damaged application: " + *wrong});
    inDamage = true;
    // Read on at the next line that starts a block.
    std::size_t next = i + 1;
    while (next < lines.size() && lines[next].text != kSeparator && lines[next].text != recordStart) ++next;
    // next is at least i + 1, so the loop moves on even when the damaged line is itself a record
    // start.
    done(next);
  }
  if (cutShort && atEnd) read.damaged.push_back({firstLine + lines.size(), "a last line without its line end"});
  return read;
}

}  // namespace tools
