// The sysop's hot keys: the session monitor hands every local key to
// SysopKeyHandler before the door sees it. The handler switches the status
// bar's pages, chats with the caller, changes the caller's time, security
// level and flags, types a file to the caller, throws the caller out, hangs
// up or locks the caller out, and switches the local screen between 25 and
// 43/50 lines. Keys it does not use go on to the door as ordinary input.
#pragma once

#include <cstdint>

#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// True: the key was a sysop command and has been carried out (the monitor
// drops it). False: an ordinary key. The chat leaves its last key in `key`.
bool SysopKeyHandler(uint8_t& key);
// The hot keys' part of the program's start-up: the key wait hands its
// local keys to SysopKeyHandler from now on.
void SysopKeysStartup();

// Either Shift key held: bits 0 and 1 of the BIOS keyboard flags at 0040:0017.
bool ShiftKeyDown();
// A short 200 Hz tick on the speaker: the sysop's command was taken.
void SysopClick();

// Chat with the caller until either side presses Esc; returns the last key.
uint8_t SysopChat();
// Shows the caller the count-down and ends the door with exit code 1.
[[noreturn]] void QuitDoor();
// 8 to 22 random characters (codes 33..254) to the caller, one write each.
void SendGarbage();
// Security level 0, the BBS's lockout screen, hang-up.
[[noreturn]] void LockOut();
// The sysop types a file name on the bar; the file is shown to the caller.
void TypeFilePrompt();

// The sysop leaves for a DOS shell with the door swapped out; the caller waits.
void JumpToDos();
// The sysop's one line when the shell could not be started.
ShortString ShellFailureText(uint16_t result);

void ToggleScreenLines();
// The video BIOS answers the EGA information call (an EGA or a VGA).
bool HasEgaVga();
void SetNormalLines();
void SetDenseLines();

// The program's pseudo-random generator: state 0 at every start, never
// seeded from the clock, so the first garbage burst is always the same.
struct SysopKeysState {
  uint32_t randomState = 0;
};
SysopKeysState& SysopKeys();
// Back to the program-start state (tests).
void ResetSysopKeys();
// A number 0..range-1 from the generator.
uint16_t RandomBelow(uint16_t range);

}  // namespace kit
