// The line editor: one answer typed into a fixed-width field that is already
// on the screen, with the cursor at the field's first column. Every echo and
// every cursor move goes through DoorWrite on its own, so the caller's
// terminal and the local screen always show the same; keys come from
// DoorReadKey, which also watches carrier, time limit and inactivity.
#pragma once

#include <cstdint>

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// Edits answer in a field of width columns (1..255) until Enter (answer :=
// the text) or Esc (answer as on entry, EditAborted set). clear empties the
// answer first; upper stores and shows a-z as capitals; fill is shown in the
// field's empty columns while editing. Returns with the cursor on the next line.
void DoorReadField(ShortString& answer, uint8_t width, bool clear, bool upper, uint8_t fill);

// Set when the last edit ended with Esc.
bool& EditAborted();

}  // namespace kit
