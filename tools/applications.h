// The applications file read back: what the door appends to it (code page
// 437, CR LF lines), each call's two separator lines and each finished call's
// record of 59 lines, laid out as app/form_layout.h says, into the
// applications and the answers their callers typed. A record that does not
// have the layout is damaged: its first line is named and the reading goes on
// at the next separator or record.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/form_layout.h"

namespace tools {

// The answers' names, in the form's order: JSON keys and CSV columns.
inline constexpr std::array<std::string_view, app::kFieldCount> kAnswerNames = {
    "handle", "realName",  "address",       "zipCode", "homePhone", "applyingFor", "whyMember", "references",
    "yearsModeming", "age", "boards",       "QRB",     "V0X",       "WREN",        "MVK",       "JTQ",
    "KVT"};

struct Application {
  std::size_t line = 0;  // the record's first line in the file, from 1
  std::string group;     // as the record's group line names it
  std::array<std::string, app::kFieldCount> answers;  // code page 437, as typed
};

struct Damage {
  std::size_t line = 0;
  std::string reason;
};

struct ApplicationsRead {
  std::vector<Application> applications;
  std::vector<Damage> damaged;
  std::size_t consumed = 0;  // bytes read up to the end of the last whole block
  std::size_t lines = 0;     // lines in those bytes
};

// Reads `bytes`, whose first line is line `firstLine` of the file. A record
// that `bytes` end in the middle of is left unread (`consumed` stops before
// it) when `atEnd` is false, as the next bytes may finish it; at the file's
// end it is damaged. A Ctrl-Z ends the text, as for the door.
ApplicationsRead ReadApplications(std::string_view bytes, std::size_t firstLine = 1, bool atEnd = true);

}  // namespace tools
