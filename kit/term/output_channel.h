// The one path of everything the door shows: DoorWrite tests the carrier,
// translates pipe codes, macros and at-codes, shows the result on the local
// screen through the kit's ANSI interpreter and sends the same bytes to the
// caller's port. The rest are thin wrappers that build a short ANSI sequence.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "comm/port.h"
#include "kit/core/session_info.h"
#include "kit/term/local_screen.h"
#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

inline void DoorWrite(const ShortString& text);
void DoorWriteLn(const ShortString& text);
void DoorNewLine();
void DoorClearScreen();
void DoorGotoXY(uint8_t column, uint8_t row);
void DoorSaveCursor();
void DoorRestoreCursor();
void DoorSetColor(uint8_t attribute);
void DoorSetBackground(uint8_t colour);
void DoorSetColors(uint8_t foreground, uint8_t background);
ShortString CodeNumberText(int n);

void DoorPurgeInput();
void DoorPurgeOutput();
void DoorPurgeBuffers();

// The local half of DoorWrite; drops BELs from text in quiet mode.
void LocalWrite(ShortString& text);
// Gives the rest of the time slice to a multitasker (int 15h 1000h, int 2Fh 1680h).
void ReleaseTimeSlice();

// Lets a test see every text as it leaves DoorWrite, after its translations.
void SetOutputObserver(std::function<void(std::string_view)> observer);

// Empties the BIOS keyboard buffer (head := tail) with interrupts masked.
void EmptyKeyboardBuffer();

// What DoorWrite's one-character path needs; the rest of output_channel.cpp.
namespace write_path {

constexpr uint8_t kBel = 7;

// The characters a translation or the quiet-mode filter may look at, by code.
constexpr auto kMayChange = [] {
  std::array<bool, 256> may{};
  may['|'] = may['@'] = may[kBel] = true;
  return may;
}();

// True when no translation and no quiet-mode filter would change the
// character: a display file goes out one character at a time, and plain
// text can then be shown as it stands, without a working copy.
inline bool PassesUnchanged(const SessionInfo& s, uint8_t ch) {
  if (!kMayChange[ch]) [[likely]]
    return true;
  return !(ch == '|' && s.PipeCodesEnabled) && !(ch == '@' && (s.MacrosEnabled || s.AtCodesEnabled)) &&
         !(ch == kBel && s.QuietMode);
}

inline bool CarrierLost(SessionInfo& s) { return s.CarrierCheck && !comm::PortCarrier(s.SessionPort); }
[[noreturn]] void EndForLostCarrier();

// Looked at for every write: a plain global, not a function's static.
extern std::function<void(std::string_view)> observer;
// Out of line: the one-character write keeps no room for the observer's call.
[[gnu::noinline]] void TellObserver(const ShortString& text);

inline void SendChar(comm::PortPtr& port, uint8_t ch) {
  while (!comm::PortTransReady(port)) ReleaseTimeSlice();
  comm::PortPutChar(port, ch);
}

// Every write but one plain character: out of line, so that the
// one-character path needs no room for a working copy of the text.
[[gnu::hot, gnu::noinline]] void WriteText(SessionInfo& s, const ShortString& text);

}  // namespace write_path

// A display file goes out one character at a time, and an echo is one
// character: inline, so that such a write costs no call of its own and its
// one-character text is never built. The same steps as WriteText, without
// their loops.
[[gnu::always_inline]] inline void DoorWrite(const ShortString& text) {
  using namespace write_path;
  // The text is looked at before the session: a display file's character
  // is then taken as it is, not read back from the text built for it.
  const bool one = text.size() == 1;
  const uint8_t ch = one ? text.Byte(0) : 0;
  SessionInfo& s = Session();
  if (one && PassesUnchanged(s, ch)) [[likely]] {
    if (CarrierLost(s)) EndForLostCarrier();
    LocalAnsiChar(ch);
    if (observer) [[unlikely]] TellObserver(text);
    if (!s.LocalMode) SendChar(s.SessionPort, ch);
    return;
  }
  WriteText(s, text);
}

}  // namespace kit
