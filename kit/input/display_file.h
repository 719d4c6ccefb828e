// A prepared text or ANSI screen file shown to the caller and on the local
// screen (screen_file), with a More prompt every page when asked for.
#pragma once

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// Shows `name` as given, else name.ANS for an ANSI caller, else name.ASC;
// nothing when none of them exists or the file stays locked. Paging: after
// every page the caller is asked "More [Y/n] >", and N stops the file.
void DoorDisplayFile(const ShortString& name, bool paging);

}  // namespace kit
