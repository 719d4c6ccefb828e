// The console of the virtual PC: the VGA, the Crt driver's start state, the
// keyboard and its key source, the renderer on the sysop's terminal (or on a
// sysop's socket, or none), the screen dump, and DOS standard output (CON)
// through the BIOS teletype.
#pragma once

namespace platform {

// VPC_CONSOLE and VPC_KEYBOARD choose the terminal and the keys; a set-up
// the door cannot run with ends it with one line on standard error.
void StartConsole();

}  // namespace platform
