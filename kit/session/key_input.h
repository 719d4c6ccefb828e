// Key input and the session monitor: every key the door reads comes from
// DoorReadKey, which watches carrier, inactivity and the time limit while it
// waits, and turns the caller's DEL and escape sequences into the keys a local
// keyboard gives (caller_keys), waiting for the rest of a sequence as long as
// the line needs to bring it.
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

// Key codes: an extended key is its scan code plus 128.
namespace key {
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kF1 = 187;
constexpr uint8_t kF2 = 188;
constexpr uint8_t kF3 = 189;
constexpr uint8_t kF4 = 190;
constexpr uint8_t kF5 = 191;
constexpr uint8_t kF6 = 192;
constexpr uint8_t kF7 = 193;
constexpr uint8_t kF8 = 194;
constexpr uint8_t kF9 = 195;
constexpr uint8_t kF10 = 196;
constexpr uint8_t kF11 = 139;
constexpr uint8_t kF12 = 140;
constexpr uint8_t kHome = 199;
constexpr uint8_t kUp = 200;
constexpr uint8_t kPgUp = 201;
constexpr uint8_t kLeft = 203;
constexpr uint8_t kRight = 205;
constexpr uint8_t kEnd = 207;
constexpr uint8_t kDown = 208;
constexpr uint8_t kPgDn = 209;
constexpr uint8_t kInsert = 210;
constexpr uint8_t kDelete = 211;
constexpr uint8_t kAltQ = 144;
constexpr uint8_t kAltT = 148;
constexpr uint8_t kAltS = 159;
constexpr uint8_t kAltG = 162;
constexpr uint8_t kAltH = 163;
constexpr uint8_t kAltJ = 164;
constexpr uint8_t kAltL = 166;
constexpr uint8_t kAltC = 174;
}  // namespace key

// The next key from the caller or the local keyboard, after the monitor's
// checks; the caller's cursor and editing keys come as the local keys' codes,
// DEL as Backspace, and other sequences not at all.
// May end the program instead of returning.
uint8_t DoorReadKey();
// The wait itself: carrier, local keys (sysop keys first), the caller's
// keys, the inactivity warning and end, the time-limit warning and end.
uint8_t SessionMonitor();
// One local key, waiting for it; an extended key as one byte (table below).
uint8_t LocalReadKey();
// A local key waits, or (unless local) a character from the caller.
bool KeyWaiting();
// One character from the caller; a port error flushes what is waiting.
void RemoteReadChar(uint8_t& key);
// Minutes left for this call: the door file's TimeLeft less the minutes
// since it was read. Carried across midnight only for a call that began in
// the hour before it.
int16_t MinutesLeft();

// The byte an extended local key (BIOS scan code after a 0) gives.
uint8_t ExtendedKeyCode(uint8_t scanCode);

// The monitor's texts.
constexpr std::string_view kNoCarrierLine = "No carrier..., Exiting with error level 99.";
constexpr std::string_view kTwoMinuteWarning = "Warning: Less then 2 minutes remaining for this call.";
constexpr std::string_view kTimeExpiredLine = "Your time limit has expired, please call back tomorrow.";

}  // namespace kit
