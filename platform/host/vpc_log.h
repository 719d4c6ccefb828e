// VPC_LOG: one line per hardware event (DTR/RTS changes, hang-up, carrier
// loss, tone, video mode, IRQ hook/unhook) appended to a file, for the sysop's
// diagnosis and for tests; and the lines the door leaves for the host.
#pragma once

#include <string_view>

namespace platform {

void VpcLogOpenFromEnvironment();
void VpcLog(std::string_view event);

// A line for whoever started the door (the BBS's log, the sysop, membrix-run):
// "membrix: " and the text on standard error, and the text in VPC_LOG.
void TellHost(std::string_view text);

}  // namespace platform
