// The BIOS of the virtual PC, except video and keyboard (console.cpp):
// the data area, the model byte and system configuration table, the tick
// count at 0040:006C kept in step with the clock, and the services
//   int 15h  AX=1000h give up the time slice (a short blocking wait on the host)
//            AH=C0h   system configuration table
//   int 1Ah  AH=00h   read the tick count and midnight flag
//   int 2Fh  AX=1680h release the time slice (answered as "no Windows": AL stays 80h)
#pragma once

#include <cstdint>

namespace platform {

constexpr uint8_t kModelByte = 0xFC;  // an AT
constexpr uint8_t kSubmodelByte = 0x01;

// The data area, the model byte and the services above, the tick count
// kept by a host source.
void StartBios();

// Brings 0040:006C and the midnight flag up to the clock (also run by the pump).
void UpdateBiosTicks();

}  // namespace platform
