// MEMBRIX.CFG: the door's own settings, one per line number. Line 6 names the
// applications file, line 9 the group the caller applies to; the other lines
// carry nothing but must be there to keep those two in place.
#pragma once

#include <array>

#include "platform/short_string.h"

namespace app {

using platform::ShortString;

struct AppConfig {
  std::array<ShortString, 11> ConfigLines;  // lines 1..11 as entries 0..10
  ShortString ApplicationsPath;
  ShortString GroupName;
};

AppConfig& Config();

// Reads .\MEMBRIX.CFG. A missing file ends the program with run-time error 104
// after "\MEMBRIX.CFG not found" on the local console.
void ReadAppConfig();

// The path as it takes effect: its first 79 characters.
ShortString ApplicationsFileName();

}  // namespace app
