// Showing a prepared text or ANSI screen file to the caller and on the local
// screen, one character at a time: the BBS's screens (TIMEOUT, LOCKOUT, the
// chat's) and the door's own. The More prompt of a paged file reads a key, so
// it is the key wait's side's (display_file), which hands it in.
#pragma once

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// Asked after every page; true when the rest of the file is not to be shown.
using PagePrompt = bool (*)();

// Shows `name` as given, else name.ANS for an ANSI caller, else name.ASC;
// nothing when none of them exists or the file stays locked. With a prompt,
// the file is shown a page (the door file's page length) at a time.
void ShowScreenFile(const ShortString& name, PagePrompt prompt);

}  // namespace kit
