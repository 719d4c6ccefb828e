// Showing a prepared text or ANSI screen file to the caller and on the local
// screen, one character at a time, with an optional More prompt every page.
#pragma once

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// Shows `name` as given, else name.ANS for an ANSI caller, else name.ASC;
// nothing when none of them exists or the file stays locked.
void DoorDisplayFile(const ShortString& name, bool paging);

}  // namespace kit
