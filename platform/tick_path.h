// Where the code and data of a waiting node's tick live.
//
// A door waiting for a key wakes at every BIOS tick, and in the 55 ms
// between two ticks other processes (and other guests of the host) have the
// processor's caches and translation buffers: what the door touches when it
// wakes comes from memory again, page by page and line by line, and each
// page costs a walk of the page tables. What a tick runs (the time-slice
// release and its wait, the tick and the clock, the BIOS calls of the key
// wait, the kit's key wait with its timers and carrier test) and the state it
// reads are therefore kept together, in a few pages, instead of lying among
// the rest of the program.
//
//   [[TICK_PATH]] void WaitForHost(int maxWaitMs) { ... }
//   [[TICK_DATA]] PumpState state;
//
// It changes no behaviour. A function or a variable that joins what an idle
// tick touches gets the mark too (bench/README.md tells how to see which).
#pragma once

// Functions: hot, in a section of their own that the linker gathers from
// every file into one run after the program's other code. Variables, with
// an initial value or none: one section of their own after its other data.
// For membrix, tick_path.ld starts each on a page.
#define TICK_PATH gnu::hot, gnu::section(".tick_text")
#define TICK_DATA gnu::section(".tick_data")
