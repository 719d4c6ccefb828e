// Text macros: a name between two at-signs (@USERNAME@, @TIMELEFT@, ...) in a
// text the door writes is replaced by a value of the caller's session, the
// BBS or the clock. @CLS@ asks for the screen to be cleared before the text
// goes out; @CLREOL@ becomes the ANSI erase-to-end-of-line sequence.
#pragma once

#include <string_view>

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// Replaces the macros of `text` in place, from the first at-sign on; the
// first at-sign that does not open a known macro ends the expansion. A value
// is never scanned for macros itself, so expansion always ends. Returns how
// many times the text asked for the screen to be cleared: the output channel
// clears it that often before the text goes out.
[[nodiscard]] int ExpandMacros(ShortString& text);

// The macro names the door knows, each with its closing at-sign.
struct MacroEntry {
  std::string_view name;  // "USERNAME@"
  ShortString (*value)();
  bool clearsScreen = false;
};
extern const MacroEntry MacroTable[];
extern const std::size_t kMacroCount;

}  // namespace kit
