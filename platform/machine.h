// Starting the virtual PC: memory, vectors, BIOS data area, PICs, the
// platform's own interrupt services and every host bridge named by the VPC_*
// variables. The program calls StartMachine first thing, inside RunProgram.
#pragma once

namespace platform {

// Resets the processor's side, then starts the parts in order: the BIOS,
// DOS, the memory managers, the console, the COM ports. Each part's start
// is declared in its own header.
void StartMachine();

}  // namespace platform
