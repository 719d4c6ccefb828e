// MS-DOS of the virtual PC: int 21h, one table of its functions by AH, each
// served by the module beside this one that owns what the function works on
// (files, paths, searches, memory, EXEC).
#pragma once

namespace platform {

// int 21h and the vectors DOS sets up, then ResetDos: drives, handles,
// environment, memory blocks.
void StartDos();

namespace dos {

// Closes every file and puts the defaults back (tests, machine start-up).
void ResetDos();

}  // namespace dos
}  // namespace platform
