// The sysop's hot keys on the local keyboard. The session monitor hands every
// local key to SysopKeyHandler before the application sees it.
#pragma once

#include <cstdint>

namespace kit {

// Carries out `key` when it is a sysop command and answers true (the key is
// used up); answers false for a key that belongs to the application. The
// handler may change `key`.
bool SysopKeyHandler(uint8_t& key);

}  // namespace kit
