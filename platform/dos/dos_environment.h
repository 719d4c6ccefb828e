// The DOS environment of the program: the host's environment, names matched
// without regard to case as DOS keeps them in upper case.
#pragma once

#include <string_view>

#include "platform/short_string.h"

namespace platform::dos {

// The platform's own command processor (command_processor.h): what COMSPEC
// names when the host environment names none, as DOS always names one.
constexpr const char* kPlatformCommandProcessor = "C:\\COMMAND.COM";

ShortString GetEnv(std::string_view name);

}  // namespace platform::dos
