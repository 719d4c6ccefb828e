// The DOS environment of the program: the host's environment, names matched
// without regard to case as DOS keeps them in upper case.
#pragma once

#include <string_view>

#include "platform/short_string.h"

namespace platform::dos {

ShortString GetEnv(std::string_view name);

}  // namespace platform::dos
