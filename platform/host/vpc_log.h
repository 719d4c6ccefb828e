// VPC_LOG: one line per hardware event (DTR/RTS changes, hang-up, carrier
// loss, tone, video mode, IRQ hook/unhook) appended to a file, for the sysop's
// diagnosis and for tests.
#pragma once

#include <string_view>

namespace platform {

void VpcLogOpenFromEnvironment();
void VpcLog(std::string_view event);

}  // namespace platform
