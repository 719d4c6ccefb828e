// Key input and the session monitor: every key the door reads comes from
// DoorReadKey, which watches carrier, inactivity and the time limit while it
// waits, and maps the caller's ANSI cursor keys to the local extended-key codes.
#pragma once

#include <cstdint>

namespace kit {

// Key codes: an extended key is its scan code plus 128.
namespace key {
constexpr uint8_t kBackspace = 8;
constexpr uint8_t kTab = 9;
constexpr uint8_t kEnter = 13;
constexpr uint8_t kEsc = 27;
constexpr uint8_t kF1 = 187;
constexpr uint8_t kF10 = 196;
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

uint8_t DoorReadKey();
uint8_t SessionMonitor();
uint8_t LocalReadKey();
bool KeyWaiting();
void RemoteReadChar(uint8_t& key);
int16_t MinutesLeft();

}  // namespace kit
