/*
 * Renders an application for people (ListLine, ShowText) and for programs (JsonObject, CsvHeader,
 * CsvRow). Text from the application is turned from code page 437 into UTF-8 first and quoted
 * after that. Labels, names and answers are matched by index alone, so their orders must stay the
 * same. ListLine and JsonObject leave the line end to the caller, while the others add their own.
 */
#include "tools/application_formats.h"

#include <cstdio>

#include "tools/dos_text.h"

namespace tools {
namespace {

// The labels of ShowText, in the form's order.
constexpr std::array<std::string_view, app::kFieldCount> kLabels = {
    "handle", "real name", "address", "zip code", "home phone", "applying for", "why a member", "references",
    "years modeming", "age", "boards visited", "QRB", "V0X", "WREN", "MVK", "JTQ", "KVT"};

// k is not checked and must be below app::kFieldCount.
std::string Answer(const Application& application, std::size_t k) { return Cp437ToUtf8(application.answers[k]); }

// A field as RFC 4180 has it: quoted when it holds a comma, a quote, a line
// end or a blank at either end (which a spreadsheet would drop otherwise).
std::string CsvField(std::string_view text) {
  bool quote = text.find_first_of(",\"\r\n") != std::string_view::npos ||
               (!text.empty() && (text.front() == ' ' || text.back() == ' '));
  if (!quote) return std::string(text);
  std::string out = "\"";
  for (char ch : text) {
    // A quote inside the field is doubled: say "hi" becomes "say ""hi""".
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

}  // namespace

std::string ListLine(std::size_t number, const Application& application) {
  char head[48];
  std::snprintf(head, sizeof head, "%4zu  line %-6zu ", number, application.line);
  return head + Answer(application, 0) + " (" + Answer(application, 1) + "): " + Answer(application, 5);
}

std::string ShowText(std::size_t number, const Application& application, const std::string& file) {
  std::string text = "application " + std::to_string(number) + ", line " + std::to_string(application.line) +
                     " of " + file + ", for " + Cp437ToUtf8(application.group) + "\n";
  for (std::size_t k = 0; k < kLabels.size(); ++k) {
    char label[24];
    // The copy into a std::string gives %s the closing null that a string_view does not promise.
    // The longest label has 14 characters, so the padded 19 fit the buffer.
    std::snprintf(label, sizeof label, "  %-15s: ", std::string(kLabels[k]).c_str());
    text += label + Answer(application, k) + "\n";
  }
  return text;
}

std::string JsonObject(const Application& application) {
  std::string out = "{\"line\":" + std::to_string(application.line) +
                    ",\"group\":" + QuotedText(Cp437ToUtf8(application.group));
  // The keys are plain letters and digits and need no escaping; the answers are what callers typed
  // and go through QuotedText.
  for (std::size_t k = 0; k < kAnswerNames.size(); ++k)
    out += ",\"" + std::string(kAnswerNames[k]) + "\":" + QuotedText(Answer(application, k));
  return out + "}";
}

std::string CsvHeader() {
  std::string out = "line,group";
  for (std::string_view name : kAnswerNames) out += "," + std::string(name);
  return out + "\r\n";
}

std::string CsvRow(const Application& application) {
  std::string out = std::to_string(application.line) + "," + CsvField(Cp437ToUtf8(application.group));
  // Walks the same array as CsvHeader, which keeps each answer under its column.
  for (std::size_t k = 0; k < kAnswerNames.size(); ++k) out += "," + CsvField(Answer(application, k));
  return out + "\r\n";
}

}  // namespace tools
