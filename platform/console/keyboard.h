// The BIOS keyboard: the host-side decoder that turns the byte sequences a
// terminal sends (xterm/VT: F1-F12, arrows, Home/End, Insert/Delete, PgUp/PgDn,
// their Shift forms, Alt+letter, Ctrl keys) into BIOS key words in the buffer
// at 0040:001E (head 001A, tail 001C) and sets the shift flags at 0040:0017
// for the key being read; and int 16h (AH 00h/01h/02h, 10h/11h/12h).
//
// The words are those of int 16h AH=10h on an AT keyboard: extended keys have
// ASCII 0 (F11/F12 85h/86h, Ctrl-F12 8Ah), Backspace (DEL or BS) is 0E08h,
// Alt+letter is the letter's scan code with ASCII 0. Shift on a grey key gives
// the plain word with the Shift bit in the flags; Ctrl and Alt their own words.
// Characters typed as UTF-8 become their code page 437 byte (no scan code);
// bytes that are no UTF-8 are taken as code page 437 themselves, so a script
// may type the PC's own characters. A sequence no PC key matches (a terminal
// report, an unknown key) gives no key; one cut short gives none either,
// except ESC alone (Esc) and ESC plus one byte (that key with Alt).
//
// Keys that reach the host in one burst (a paste, keys sent together over
// ssh) are typed into the PC one at a time, as a person types them: the next
// enters the BIOS buffer when the program asks for a key and finds the buffer
// empty (it has taken the last one and is back for more), or kKeyPaceMs after
// the last one entered, whichever comes first. A program that empties the
// buffer after every key (the kit does) thus loses none of a paste, while
// keys that come while it is busy still pile up and are thrown away as on a PC.
//
// VPC_KEYBOARD=fd:N reads the keys from fd N instead of the console terminal.
// Every key that int 16h AH=00h/10h hands out is logged to VPC_LOG as
// "keyboard: key XXXX" (the BIOS word in hex), which scripts pace their keys by.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "platform/cpu/registers.h"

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
// A sequence that outgrows the buffer is skipped up to its final byte
// (discarding), so its tail never turns into keys.
struct Decoder {
  uint8_t pending[16] = {};
  int pendingCount = 0;
  bool discarding = false;
};

// Feeds host bytes; appends every complete key to out.
void Decode(Decoder& decoder, std::string_view bytes, std::vector<KeyEvent>& out);
// No more bytes came for a while: a pending lone ESC (or unknown prefix) is released.
void DecodeTimeout(Decoder& decoder, std::vector<KeyEvent>& out);

// Puts a key into the BIOS buffer (false when the 15-key buffer is full).
bool StuffKey(const KeyEvent& key);

// A pending ESC becomes the Esc key (or an Alt key) after this long without a
// following byte: terminals send their sequences in one write.
constexpr int kEscTimeoutMs = 100;
// The longest a typed key waits behind the one before it.
constexpr int kKeyPaceMs = 50;
// Keys typed ahead beyond this many (a runaway paste) are dropped.
constexpr size_t kTypedKeysLimit = 4096;

// The host side of the keyboard: the fd the keys come from (-1: none), the
// decoder, and the shift flags of each key in the BIOS buffer (indexed by the
// buffer slot), so int 16h can set 0040:0017 for the key it hands out.
struct KeyboardState {
  int fd = -1;
  bool endOfInput = false;
  Decoder decoder;
  long long lastByteMs = 0;
  std::deque<KeyEvent> typed;     // decoded, not yet in the BIOS buffer
  long long lastEnteredMs = -kKeyPaceMs;
  uint8_t slotFlags[16] = {};
  int sourceId = 0;
  bool keyTakenSinceWait = false;  // the program took a key since the last time-slice release
};
KeyboardState& Keyboard();

// int 16h: 00h/10h read (waiting, releasing the time slice), 01h/11h peek
// (ZF set when empty), 02h/12h shift flags, 05h store a key (CX).
void KeyboardServices(Registers& r);

// Installs int 16h; with fd >= 0, reads that fd's bytes as keys (polled on
// platform entry, never blocking).
void StartKeyboard(int fd);
// Bytes from a key source other than the keyboard's fd (the sysop's socket):
// decoded and typed like the fd's.
void TypeHostBytes(std::string_view bytes);
// The key source went away (a sysop detached): a half sequence is dropped.
void ForgetPartialKey();
// Forgets the fd, the decoder and the flags (tests); the BIOS buffer is the memory's.
void ResetKeyboard();

}  // namespace platform::keyboard
