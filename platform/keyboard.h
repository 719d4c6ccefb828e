// The BIOS keyboard: the host-side decoder that turns the byte sequences a
// terminal sends (xterm/VT: F1-F12, arrows, Home/End, Insert/Delete, PgUp/PgDn,
// their Shift forms, Alt+letter, Ctrl keys) into BIOS key words in the buffer
// at 0040:001E (head 001A, tail 001C) and sets the shift flags at 0040:0017
// for the key being read; and int 16h (AH 00h/01h/02h, 10h/11h/12h).
//
// VPC_KEYBOARD=fd:N reads the keys from fd N instead of the console terminal.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::keyboard {

// Shift flag bits at 0040:0017.
constexpr uint8_t kRightShift = 0x01;
constexpr uint8_t kLeftShift = 0x02;
constexpr uint8_t kCtrl = 0x04;
constexpr uint8_t kAlt = 0x08;

struct KeyEvent {
  uint16_t biosWord;  // scan code << 8 | ASCII (ASCII 0 for extended keys)
  uint8_t shiftFlags;
};

// The decoder's state: bytes of an escape sequence not yet complete. It resumes
// across split input; a lone ESC is an Esc key once no more bytes follow.
struct Decoder {
  uint8_t pending[16] = {};
  int pendingCount = 0;
};

// Feeds host bytes; appends every complete key to out.
void Decode(Decoder& decoder, std::string_view bytes, std::vector<KeyEvent>& out);
// No more bytes came for a while: a pending lone ESC (or unknown prefix) is released.
void DecodeTimeout(Decoder& decoder, std::vector<KeyEvent>& out);

// Puts a key into the BIOS buffer (false when the 15-key buffer is full).
bool StuffKey(const KeyEvent& key);

}  // namespace platform::keyboard
