// A program that waits by reading the BIOS data area over and over.
//
// A DOS program waits for a tick by reading the tick count until it moves,
// and times a delay by counting passes of a loop that reads a byte nothing
// changes (the calibrated delay loop). On a PC each pass costs the processor
// a little time; here a pass costs kSpinPassNs of real time too, but slept,
// not spun: the loop runs as written, counts what it would count, and costs
// no CPU. A pass is a read of the same BIOS data area address as the read
// before, with nothing else done on the platform in between; anything else
// (a port, a BIOS or DOS call, an interrupt, another address) ends the chain,
// so an ordinary loop that looks at the tick once per pass is not slowed.
#pragma once

#include <cstdint>

namespace platform {

// What a pass of a waiting loop costs: a PC of the door's day ran its delay
// loop at about this speed, and the count per millisecond stays well inside
// the 16 bits the calibration keeps.
constexpr int64_t kSpinPassNs = 10000;
// Passes run ahead of real time by up to this much before the platform
// sleeps; a tick edge ends a sleep exactly.
constexpr int64_t kSpinSleepBatchNs = 1000000;

// Called by a read of 0040:xxxx (linear address) after its platform entry
// and before the value is taken: may sleep and bring the machine up to date.
void BiosAreaRead(uint32_t linear);
// Forgets the chain and the tick phase's first setting (machine start, tests).
void ResetSpinWait();

}  // namespace platform
