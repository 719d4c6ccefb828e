// What the door tells the BBS's log: one line on standard error, "membrix: "
// and the text, written in one go. A BBS shows a door's standard error in
// its own log, where the sysop looks when a call went wrong; nothing the
// caller or the local screen sees goes this way.
#pragma once

#include <string_view>

namespace platform {

void HostNotice(std::string_view text);

}  // namespace platform
