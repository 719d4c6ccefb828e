// Key input and the session monitor: every key the door reads comes from
// DoorReadKey, which watches carrier, inactivity and the time limit while it
// waits, and turns the caller's DEL and escape sequences into the keys a local
// keyboard gives (caller_keys), waiting for the rest of a sequence as long as
// the line needs to bring it.
#pragma once

#include <cstdint>
#include <string_view>

#include "kit/input/caller_keys.h"
#include "kit/input/key_codes.h"

namespace kit {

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

// The byte an extended local key (BIOS scan code after a 0) gives.
uint8_t ExtendedKeyCode(uint8_t scanCode);

// The sysop's hot keys: the monitor hands every local key to this handler
// before the door sees it. True: the key was a sysop command and has been
// carried out (the monitor drops it). The handler lies above the key wait
// (it reads keys itself, for the chat), so it is set at start-up
// (SysopKeysStartup); until then every local key is the door's.
using SysopKeyHook = bool (*)(uint8_t& key);
void SetSysopKeyHandler(SysopKeyHook handler);

// The key wait's state between two keys.
struct KeyInputState {
  // The start of an escape sequence the caller's terminal has sent so far.
  CallerKeyDecoder callerKeys;
  SysopKeyHook sysopKeyHandler = nullptr;
};
KeyInputState& KeyInput();
// Back to the program's start: no half key, no sysop handler (tests).
void ResetKeyInput();

// The monitor's texts.
constexpr std::string_view kNoCarrierLine = "No carrier..., Exiting with error level 99.";
constexpr std::string_view kTwoMinuteWarning = "Warning: Less then 2 minutes remaining for this call.";
constexpr std::string_view kTimeExpiredLine = "Your time limit has expired, please call back tomorrow.";

}  // namespace kit
