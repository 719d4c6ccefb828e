// The key codes every key reader of the kit returns: single bytes, the
// extended local keys as their BIOS scan code plus 128, and the caller's
// cursor and editing keys mapped to the same codes.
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

}  // namespace kit
