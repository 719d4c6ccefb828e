// MS-DOS of the virtual PC: the int 21h dispatcher over the file, path,
// search and environment modules beside it.
#pragma once

#include <cstdint>

#include "platform/cpu/interrupts.h"

namespace platform::dos {

// Further int 21h functions (memory blocks, EXEC, ...) that other modules
// serve: the DOS dispatcher hands them every call with this AH it does not
// serve itself.
void RegisterDosFunction(uint8_t function, InterruptHandler handler);

// Closes every file and puts the defaults back (tests, machine start-up).
void ResetDos();

}  // namespace platform::dos
