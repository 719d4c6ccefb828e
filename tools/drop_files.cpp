/*
 * Reads the drop file a BBS leaves for a door and turns it into one DropCall, whichever of four
 * formats it has. ParseDropFile recognises the format, checks that the file has enough lines and
 * passes a DropReader to the function for that format. The reader remembers the first failure, so
 * the format functions can read on without testing each field, and the result is judged once at
 * the end. UpdateDoorSys goes the other way and puts changed values back into the bytes of a
 * DOOR.SYS.
 */
#include "tools/drop_files.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "tools/dos_text.h"

namespace tools {
namespace {

// Only ASCII letters change, whatever the locale, so code page 437 letters keep their bytes.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// The result points into the caller's text and must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A drop-file text as the door may show it: control bytes (an ESC that would
// drive the sysop's or the caller's terminal, a NUL, a stray CR) are dropped.
std::string CleanText(std::string_view s) {
  std::string out;
  for (char c : Trim(s))
    if (uint8_t(c) >= 0x20 && uint8_t(c) != 0x7f) out += c;
  // Trimmed again, because a dropped control byte can uncover a blank: ESC followed by " Joe"
  // leaves " Joe" after the loop.
  return std::string(Trim(out));
}

// The whole trimmed text must be the number: "12" passes, while "12a", an empty line and a value
// too big for long fail. On failure `value` may already have been changed.
bool WholeNumber(std::string_view s, long& value) {
  s = Trim(s);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size();
}

// The door file keeps the caller's rate in a signed 32-bit field.
constexpr long kMaxRate = 2147483647;

// The BBS's file, with the line numbers its documentation uses.
class DropReader {
 public:
  // File name and bytes are kept as views, so both must outlive the reader.
  DropReader(std::string_view fileName, std::string_view bytes, std::size_t expected)
      : file_(fileName), bytes_(bytes), lines_(TextLines(bytes)), expected_(expected) {}

  bool Ok() const { return !failed_; }
  const DropError& Error() const { return error_; }

  // Fails at the first line the file lacks.
  bool HasLines() {
    if (lines_.size() >= expected_) return true;
    return Fail(int(lines_.size() + 1),
                "missing: the file ends after " + std::to_string(lines_.size()) + " lines (" +
                    std::string(DropKindName(kind_)) + " has " + std::to_string(expected_) + ")");
  }
  // The kind only serves the message in HasLines, so it is set before that call.
  void SetKind(DropKind kind) { kind_ = kind; }

  // Numbers start at 1 and are not checked here: a line the file may lack must be read through
  // Optional.
  std::string_view Raw(int number) const {
    const TextSpan& l = lines_[std::size_t(number - 1)];
    return bytes_.substr(l.begin, l.end - l.begin);
  }
  std::string Text(int number) const { return CleanText(Raw(number)); }

  // A whole number within [low, high]; the line and the range in the error.
  bool Number(int number, long low, long high, std::string_view what, long& value) {
    // After a failure nothing more is parsed, and `value` stays as the caller set it.
    if (failed_) return false;
    if (!WholeNumber(Raw(number), value) || value < low || value > high)
      return Fail(number, std::string(what) + " must be a number " + std::to_string(low) + ".." +
                              std::to_string(high) + ", not \"" + CleanText(Raw(number)) + "\"");
    return true;
  }
  // After a failure the returned number means nothing, as it may be 0 or the refused value; Ok
  // tells whether it counts.
  int Number(int number, long low, long high, std::string_view what) {
    long value = 0;
    Number(number, low, high, what, value);
    return int(value);
  }
  // A line the file may lack (DOOR.SYS of 31 lines has none after 31): empty then.
  std::string_view Optional(int number) const {
    return std::size_t(number) <= lines_.size() ? Raw(number) : std::string_view();
  }
  std::string OptionalText(int number) const { return CleanText(Optional(number)); }
  // A count the BBS keeps for the door to show: its leading digits, at most
  // `high`; 0 when the line is missing or holds none.
  long Tally(int number, long high) const {
    std::string_view s = Trim(Optional(number));
    long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // On overflow from_chars leaves `value` at 0, so without this test a huge count would show as
    // none.
    if (ec == std::errc::result_out_of_range) return high;
    return value < 0 ? 0 : std::min(value, high);
  }
  // The leading digits of a line such as "19200 BAUD,N,8,1"; 0 without any.
  // Digits past `high` are refused: the door file would wrap them.
  long LeadingNumber(int number, long high, std::string_view what) {
    std::string_view s = Trim(Raw(number));
    long value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // Both tests are needed: a number too big for long leaves `value` at 0 and would otherwise
    // pass as rate 0. "19200 BAUD,N,8,1" stops at the blank and gives 19200.
    if (ec == std::errc::result_out_of_range || value > high) {
      Fail(number, std::string(what) + " must be a number 0.." + std::to_string(high) + ", not \"" +
                       CleanText(Raw(number)) + "\"");
      return 0;
    }
    return value < 0 ? 0 : value;
  }
  long Rate(int number) { return LeadingNumber(number, kMaxRate, "the rate"); }

  bool Fail(int line, std::string reason) {
    // Only the first failure is kept, as later ones may just follow from it. Returning false lets
    // a caller fail and return in one statement.
    if (!failed_) error_ = {std::string(file_), line, std::move(reason)};
    failed_ = true;
    return false;
  }

 private:
  std::string_view file_;
  std::string_view bytes_;
  std::vector<TextSpan> lines_;
  std::size_t expected_;
  DropKind kind_ = DropKind::kDoor32Sys;
  bool failed_ = false;
  DropError error_;
};

constexpr long kMaxLevel = 65535;
constexpr long kMaxCount = 65535;           // the door record's counts are 16 bits
// 2097151 * 1024 is 2147482624, which still fits; one kilobyte more would be 2147483648, past the
// signed limit.
constexpr long kMaxKilobytes = 2097151;     // bytes in 32 bits, signed
constexpr long kMaxMinutes = 32767;     // the door file keeps minutes in 16 bits
constexpr long kMaxSeconds = kMaxMinutes * 60;

// "COM0:".."COM8:" (DOOR.SYS), "COM0".."COM8" or "0".."8" (DORINFO): the port
// number, or -1 when the line is none of these.
int ComPortNumber(std::string_view text, bool colon) {
  // With `colon`, "COM1:" gives 1 but "COM1" and "1:" give -1. Without it, "COM2" and "2" both
  // give 2. "COM9" is out of range either way.
  std::string s = Upper(Trim(text));
  if (colon) {
    if (s.size() < 2 || s.back() != ':') return -1;
    s.pop_back();
  }
  std::string_view digits = s;
  if (digits.starts_with("COM")) digits.remove_prefix(3);
  else if (colon) return -1;
  long port = 0;
  if (!WholeNumber(digits, port) || port < 0 || port > 8) return -1;
  return int(port);
}

void ReadDoor32(DropReader& r, DropCall& call) {
  long type = 0;
  // The comm type decides the kind of line, so reading stops here when it is bad.
  if (!r.Number(1, 0, 2, "the comm type (0 local, 1 serial, 2 telnet)", type)) return;
  call.line = type == 0 ? DropLine::kLocal : type == 1 ? DropLine::kSerial : DropLine::kSocket;
  call.handle = r.Number(2, -1, 65535, "the comm or socket handle");
  call.baud = r.Rate(3);
  call.bbsName = r.Text(4);
  call.userName = r.Text(6);
  call.alias = r.Text(7);
  call.securityLevel = r.Number(8, 0, kMaxLevel, "the security level");
  call.minutesLeft = r.Number(9, 0, kMaxMinutes, "the minutes left");
  // Any emulation but 0 counts as ANSI, since 2 to 4 can fall back to it.
  call.ansi = r.Number(10, 0, 4, "the emulation (0 ASCII, 1 ANSI, 2-4 with ANSI fallback)") != 0;
  call.node = r.Number(11, 0, kMaxNode, "the node number");
}

void ReadDoorSys(DropReader& r, DropCall& call) {
  int port = ComPortNumber(r.Raw(1), true);
  if (port < 0) {
    r.Fail(1, "the port must read COM0: (local) to COM8:, not \"" + r.Text(1) + "\"");
    return;
  }
  call.line = port == 0 ? DropLine::kLocal : DropLine::kRemote;
  call.baud = r.Rate(2);
  call.node = r.Number(4, 0, kMaxNode, "the node number");
  call.userName = r.Text(10);
  call.location = r.Text(11);
  call.phone = r.Text(13);
  // Line 14 is the caller's password: it is never read, so it goes nowhere.
  call.securityLevel = r.Number(15, 0, kMaxLevel, "the security level");
  r.Number(18, 0, kMaxSeconds, "the seconds left");
  call.minutesLeft = r.Number(19, 0, kMaxMinutes, "the minutes left");
  std::string graphics = Upper(r.Text(20));
  if (graphics != "GR" && graphics != "NG" && graphics != "7E")
    r.Fail(20, "the graphics mode must be GR, NG or 7E, not \"" + r.Text(20) + "\"");
  // Only GR turns ANSI on; NG and 7E are valid but leave it off.
  call.ansi = graphics == "GR";
  call.pageLength = r.Number(21, 0, 255, "the page length");
  // From here on the values are read leniently: a missing or odd line gives 0 or an empty text and
  // does not refuse the call.
  call.lockedBaud = r.Tally(5, kMaxRate);
  call.calls = int(r.Tally(16, kMaxCount));
  call.lastDate = r.OptionalText(17);
  call.conference = int(r.Tally(24, 255));
  call.uploads = int(r.Tally(28, kMaxCount));
  call.downloads = int(r.Tally(29, kMaxCount));
  call.downloadKbPerDay = r.Tally(31, kMaxKilobytes);
  // The 52-line form goes on; a file of 31 lines has none of these.
  call.birthDate = r.OptionalText(32);
  call.sysopName = r.OptionalText(35);
  call.alias = r.OptionalText(36);
  call.lastTime = r.OptionalText(45);
  call.uploadKb = r.Tally(48, kMaxKilobytes);
  call.downloadKb = r.Tally(49, kMaxKilobytes);
  call.comment = r.OptionalText(50);
  call.messagesLeft = int(r.Tally(52, kMaxCount));
}

void ReadDorInfo(DropReader& r, DropCall& call) {
  call.bbsName = r.Text(1);
  // The name's two parts are joined and cleaned again, so an empty second part leaves no blank at
  // the end.
  call.sysopName = CleanText(r.Text(2) + " " + r.Text(3));
  int port = ComPortNumber(r.Raw(4), false);
  if (port < 0) {
    r.Fail(4, "the port must read COM0 or 0 (local) to COM8, not \"" + r.Text(4) + "\"");
    return;
  }
  call.line = port == 0 ? DropLine::kLocal : DropLine::kRemote;
  call.baud = r.Rate(5);
  call.userName = CleanText(r.Text(7) + " " + r.Text(8));
  call.location = r.Text(9);
  call.ansi = r.Number(10, 0, 2, "the graphics mode (0 ASCII, 1 ANSI, 2 ANSI with Avatar)") != 0;
  call.securityLevel = r.Number(11, 0, kMaxLevel, "the security level");
  call.minutesLeft = r.Number(12, 0, kMaxMinutes, "the minutes left");
}

void ReadChainTxt(DropReader& r, DropCall& call) {
  call.alias = r.Text(2);
  call.userName = r.Text(3);
  call.lastDate = r.Text(8);
  // A missing line or a 0 leaves the page length at the default of DropCall.
  if (long lines = r.Tally(10, 255)) call.pageLength = int(lines);
  call.bbsName = r.Text(22);
  call.sysopName = r.Text(23);
  call.uploadKb = r.Tally(26, kMaxKilobytes);
  call.uploads = int(r.Tally(27, kMaxCount));
  call.downloadKb = r.Tally(28, kMaxKilobytes);
  call.downloads = int(r.Tally(29, kMaxCount));
  call.securityLevel = r.Number(11, 0, kMaxLevel, "the security level");
  call.ansi = r.Number(14, 0, 1, "the ANSI flag") != 0;
  // WWIV writes the seconds left with a fraction ("1800.000").
  std::string_view seconds = Trim(r.Raw(16));
  // "1800.000" is cut to "1800", which gives 30 minutes below; 1799 seconds would give 29, as a
  // begun minute is not counted.
  seconds = seconds.substr(0, seconds.find('.'));
  long value = 0;
  if (!WholeNumber(seconds, value) || value < 0 || value > kMaxSeconds)
    r.Fail(16, "the seconds left must be a number 0.." + std::to_string(kMaxSeconds) + ", not \"" + r.Text(16) +
                   "\"");
  call.minutesLeft = int(value / 60);
  // A local log-on has "KB" where the caller's rate would stand.
  bool local = Upper(r.Text(20)) == "KB" || Upper(r.Text(21)) == "KB";
  call.line = local ? DropLine::kLocal : DropLine::kRemote;
  call.baud = local ? 0 : r.Rate(21);
}

// The least number of lines each format needs. DOOR.SYS asks for 31, so its short form passes too.
std::size_t LineCount(DropKind kind) {
  switch (kind) {
    case DropKind::kDoor32Sys: return 11;
    case DropKind::kDoorSys: return 31;
    case DropKind::kDorInfo: return 13;
    case DropKind::kChainTxt: return 31;
  }
  return 0;
}

bool IsDorInfoName(const std::string& upperName) {
  // 11 is the length of DORINFO.DEF, the shortest such name; DorInfoNode relies on it when it
  // subtracts 11 from the size.
  return upperName.size() >= 11 && upperName.starts_with("DORINFO") && upperName.ends_with(".DEF");
}

// DORINFO1.DEF is node 1; DORINFO.DEF names none, nor does a file of another
// name that was known by its lines.
std::optional<int> DorInfoNode(std::string_view fileName) {
  std::string name = Upper(fileName);
  if (!IsDorInfoName(name)) return std::nullopt;
  // Takes what stands between DORINFO and .DEF: DORINFO12.DEF has 13 characters, so 2 are taken
  // from position 7, "12".
  std::string_view digits = std::string_view(name).substr(7, name.size() - 11);
  long node = 0;
  if (!WholeNumber(digits, node) || node > kMaxNode) return std::nullopt;
  return int(node);
}

std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string_view DropKindName(DropKind kind) {
  switch (kind) {
    case DropKind::kDoor32Sys: return "DOOR32.SYS";
    case DropKind::kDoorSys: return "DOOR.SYS";
    case DropKind::kDorInfo: return "DORINFO<n>.DEF";
    case DropKind::kChainTxt: return "CHAIN.TXT";
  }
  return "?";
}

std::string DropError::Text() const {
  return file + (line > 0 ? " line " + std::to_string(line) : std::string()) + ": " + reason;
}

std::optional<DropKind> RecogniseDropFile(std::string_view fileName, std::string_view bytes) {
  std::string name = Upper(BaseName(fileName));
  if (name == "DOOR32.SYS") return DropKind::kDoor32Sys;
  if (name == "DOOR.SYS") return DropKind::kDoorSys;
  if (name == "CHAIN.TXT") return DropKind::kChainTxt;
  if (IsDorInfoName(name)) return DropKind::kDorInfo;
  std::vector<TextSpan> lines = TextLines(bytes);
  std::size_t count = lines.size();
  if (count == 11) return DropKind::kDoor32Sys;
  if (count == 13) return DropKind::kDorInfo;
  // These counts do not settle the format, so the first line does: a port such as COM1: means
  // DOOR.SYS, anything else CHAIN.TXT.
  if (count == 31 || count == 52) {
    bool port = Upper(Trim(bytes.substr(lines[0].begin, lines[0].end - lines[0].begin))).starts_with("COM");
    return port ? DropKind::kDoorSys : DropKind::kChainTxt;
  }
  return std::nullopt;
}

DropParse ParseDropFile(std::string_view fileName, std::string_view bytes) {
  DropParse result;
  std::optional<DropKind> kind = RecogniseDropFile(fileName, bytes);
  if (!kind) {
    result.error = {std::string(fileName), 0,
                    "not a drop file this door knows (DOOR32.SYS, DOOR.SYS, DORINFO<n>.DEF, CHAIN.TXT) by its "
                    "name or its number of lines"};
    return result;
  }
  DropReader reader(fileName, bytes, LineCount(*kind));
  reader.SetKind(*kind);
  DropCall call;
  call.kind = *kind;
  if (reader.HasLines()) {
    switch (*kind) {
      case DropKind::kDoor32Sys: ReadDoor32(reader, call); break;
      case DropKind::kDoorSys: ReadDoorSys(reader, call); break;
      case DropKind::kDorInfo: ReadDorInfo(reader, call); break;
      case DropKind::kChainTxt: ReadChainTxt(reader, call); break;
    }
  }
  // The lines of a DORINFO file give no node, so it comes from the file's name.
  if (*kind == DropKind::kDorInfo) call.node = DorInfoNode(BaseName(fileName));
  if (call.userName.empty()) call.userName = call.alias;
  // The one place where failures are judged: a call filled in after a bad line is dropped here and
  // only the error returned.
  if (!reader.Ok()) {
    result.error = reader.Error();
    return result;
  }
  result.call = std::move(call);
  return result;
}

std::string UpdateDoorSys(std::string_view bytes, const DropCall& before, const DropOutcome& outcome) {
  std::vector<TextSpan> lines = TextLines(bytes);
  struct Change {
    int line;
    std::string text;
  };
  // The changes must stand in rising line order, as the copy below only moves forward through the
  // bytes. Without changes the file comes back byte for byte.
  std::vector<Change> changes;
  if (outcome.securityLevel != before.securityLevel)
    changes.push_back({15, std::to_string(outcome.securityLevel)});
  if (outcome.minutesLeft != before.minutesLeft) {
    int minutes = outcome.minutesLeft < 0 ? 0 : outcome.minutesLeft;
    changes.push_back({18, std::to_string(minutes * 60)});
    changes.push_back({19, std::to_string(minutes)});
  }
  std::string out;
  std::size_t at = 0;
  for (const Change& change : changes) {
    if (std::size_t(change.line) > lines.size()) continue;
    const TextSpan& l = lines[std::size_t(change.line - 1)];
    out.append(bytes.substr(at, l.begin - at));
    out += change.text;
    // Continues at the end of the old text, not at the next line, so the line's own CR LF or LF is
    // copied as it was.
    at = l.end;
  }
  // Copies from the original bytes, so a Ctrl-Z and what follows it are kept as well.
  out.append(bytes.substr(at));
  return out;
}

}  // namespace tools
