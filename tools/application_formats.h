// The applications as membrix-apps shows them, in UTF-8: a list (one line
// each), one in full, JSON (an array; one object a line with --follow) or CSV
// with a header row. The answers stand as the callers typed them.
#pragma once

#include <string>

#include "tools/applications.h"

namespace tools {

// "  3  line 125  Jane Roe (Jane Q. Roe): membership"
std::string ListLine(std::size_t number, const Application& application);
// The application in full, one answer a line with its label.
std::string ShowText(std::size_t number, const Application& application, const std::string& file);
// {"line":125,"group":"KOVALENT","handle":"...",...}
std::string JsonObject(const Application& application);
std::string CsvHeader();
std::string CsvRow(const Application& application);

}  // namespace tools
