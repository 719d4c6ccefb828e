/*
 * Replaces at-sign macros in a text with live values. ExpandMacros scans from left to right, cuts
 * out a candidate name, looks it up in MacroTable and calls the row's function, which reads the
 * session's door or configuration record, the clock, or a file at that moment. Screen clearing is
 * only counted here and left to the caller, because a macro's function can return nothing but
 * text. Expanding a text may therefore open files and replace the session's current conference
 * record.
 */
#include "kit/term/macros.h"

#include "kit/core/session_files.h"
#include "kit/core/session_info.h"
#include "kit/core/session_records.h"
#include "kit/core/text_helpers.h"
#include "platform/dos/record_file.h"

namespace kit {
namespace {

// A macro name runs at most this far after its opening at-sign, closing at-sign included.
constexpr std::size_t kMacroNameMax = 21;

// Indexed by the door record's ratio type, so the order matters: 0 is "files+bytes", 3 is
// "disabled".
constexpr std::string_view kRatioTypeTexts[] = {"files+bytes", "files only", "bytes only", "disabled"};

ShortString Number(int32_t value) { return NumberText(value, 0); }
const PceDoorRecord& Door() { return Session().DoorRec; }
const PceConfigRecord& Config() { return Session().ConfigRec; }

// BBS.DAT is read the moment a counter is asked for: the BBS updates it at
// every call. A file that cannot be opened or read gives zeros.
BbsStatsRecord ReadBbsStats() {
  BbsStatsRecord stats;
  ShortString name = Session().BbsDir;
  name += "BBS.DAT";
  platform::RecordFile file;
  if (!OpenWithRetry(file, name, uint16_t(BbsStatsRecord::kSize))) return BbsStatsRecord{};
  int result = platform::ReadRecord(file, stats.bytes.data());
  // Closed before the result is looked at, so a failed read does not leave the file open. The
  // partly filled record is then dropped for a zeroed one.
  platform::Close(file);
  return result == 0 ? stats : BbsStatsRecord{};
}

ShortString RatioTypeText() {
  uint16_t type = Door().RatioType();
  // A type of 4 or more has no text and expands to nothing. The type is unsigned, so one
  // comparison covers the range.
  return type < std::size(kRatioTypeTexts) ? ShortString(kRatioTypeTexts[type]) : ShortString();
}

ShortString ConferenceName() {
  // Has to run before the name is taken, as the name comes from the session's shared conference
  // record.
  ReadConference(Door().Conference());
  return Session().ConferenceRec.ConferName();
}

}  // namespace

// Names are upper case and end in their at-sign, which makes the comparison exact: "RATIO@" cannot
// match the start of "RATIOTYPE@". A new name must fit kMacroNameMax, at-sign included, or it will
// not be found. MOREOFF@ and MOREON@ simply vanish from the text here; CLS@ vanishes too but sets
// clearsScreen.
const MacroEntry MacroTable[] = {
    {"USERNAME@",     [] { return Door().UserName(); }},
    {"LOCATION@",     [] { return Door().Location(); }},
    {"PHONENR@",      [] { return Door().PhoneNumber(); }},
    {"LASTTIME@",     [] { return Door().LastTime(); }},
    {"LASTDATE@",     [] { return Door().LastDate(); }},
    {"SECLEVELS@",    [] { return Number(Door().SecurityLevel()); }},
    {"LASTCONF@",     [] { return Number(Door().LastConference()); }},
    {"MPOSTED@",      [] { return Number(Door().MsgsPosted()); }},
    {"MRECIVED@",     [] { return Number(Door().MsgsReceived()); }},
    {"CALLS@",        [] { return Number(Door().Calls()); }},
    {"UPS@",          [] { return Number(Door().Uploads()); }},
    {"DOWNS@",        [] { return Number(Door().Downloads()); }},
    {"RATIO@",        [] { return Number(Door().Ratio()); }},
    {"RATIOTYPE@",    RatioTypeText},
    {"COMPUTERTYPE@", [] { return Config().ComputerTypeName(Door().ComputerType()); }},
    {"TIMEDAY@",      [] { return Number(Door().TimePerDay()); }},
    {"TOPUPCPS@",     [] { return Number(Door().TopUploadCps()); }},
    {"TOPDOWNCPS@",   [] { return Number(Door().TopDownloadCps()); }},
    {"DOWNBDAY@",     [] { return Number(Door().DownloadBytesPerDay()); }},
    {"UPK@",          [] { return Number(Door().UploadBytes()); }},
    {"DOWNK@",        [] { return Number(Door().DownloadBytes()); }},
    {"TIMELEFT@",     [] { return Number(Door().TimeLeft()); }},
    {"NODENR@",       [] { return Number(Door().NodeNr()); }},
    {"BAUD@",         [] { return Session().LocalMode ? ShortString("Local") : Number(Door().BaudRate()); }},
    {"CONFNAME@",     ConferenceName},
    {"BOARDNAME@",    [] { return Config().BoardName(); }},
    {"SYSOP@",        [] { return Config().SysopName(); }},
    {"BBSLOCATION@",  [] { return Config().BoardLocation(); }},
    {"KITVERSION@",   [] { return ShortString("2.67"); }},
    {"DATE@",         [] { return DateText('M'); }},
    {"TIME@",         [] { return TimeText('E'); }},
    {"TOTALSCALLS@",  [] { return Number(ReadBbsStats().TotalCalls()); }},
    {"TODAYCALLS@",   [] { return Number(ReadBbsStats().CallsToday()); }},
    {"MOREOFF@",      [] { return ShortString(); }},
    {"MOREON@",       [] { return ShortString(); }},
    {"CLS@",          [] { return ShortString(); }, true},
};
// The header declares the table without a bound, so its size can be taken only here, where the
// rows are known.
const std::size_t kMacroCount = std::size(MacroTable);

int ExpandMacros(ShortString& text) {
  constexpr std::string_view kClearToEnd = "@CLREOL@";
  // Handled ahead of the loop because MacroTable has no such row, and the loop stops at a name it
  // does not know.
  if (std::size_t at = text.find(kClearToEnd); at != std::string_view::npos) {
    text.erase(at, kClearToEnd.size());
    text.insert(at, "\x1b[0K");
  }

  int clears = 0;
  std::size_t from = 0;
  for (;;) {
    std::size_t p = text.find('@', from);
    if (p == std::string_view::npos) return clears;
    ShortString name = text.substr(p + 1, kMacroNameMax);
    // Cuts just after the closing at-sign: "DATE@ and" becomes "DATE@". With no at-sign within
    // reach the name stays uncut and matches no row.
    if (std::size_t close = name.find('@'); close != std::string_view::npos) name.Truncate(close + 1);
    ShortString wanted = UpperText(name);
    const MacroEntry* macro = nullptr;
    for (const MacroEntry& m : MacroTable)
      if (wanted == m.name) macro = &m;
    if (!macro) return clears;  // a stray at-sign or an unknown name: the rest stays as written
    clears += macro->clearsScreen;
    ShortString value = macro->value();
    ShortString expanded = text.substr(0, p);
    expanded += value;
    // Skips the opening at-sign and the name as written. In "Hi @DATE@!" p is 3 and the name has 5
    // characters, so copying resumes at 9, the exclamation mark.
    expanded += text.substr(p + 1 + name.size());
    text = expanded;
    // Go on after the value: a value is never expanded again.
    from = p + value.size();
  }
}

}  // namespace kit
