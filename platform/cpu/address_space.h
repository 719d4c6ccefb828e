// The virtual PC's 1 MiB real-mode address space, addressed by segment:offset.
//
// Map of what lives where (all of it set up by machine.cpp):
//   0000:0000  interrupt vector table, 256 far pointers
//   0040:0000  BIOS data area (keyboard buffer 001E-003D, head 001A, tail 001C,
//              shift flags 0017, video state 0049-0066, tick count 006C)
//   0050:0000  DOS: data, resident drivers, the memory-control chain, the
//   ..A000:0000 program's environment, PSP and blocks (dos/dos_memory.h)
//   B000:0000  monochrome text video memory, B800:0000 colour text video memory
//   D000:0000  the EMS page frame (memory/ems_manager.h)
//   F000:E000  ROM area where each C++ interrupt handler gets a unique far address
//   F000:FFFE  model byte (FCh, an AT)
// This is the memory itself, which devices and the BIOS reach without side
// effects; the program's reads and writes go through memory.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/far_ptr.h"

namespace platform {

constexpr uint32_t kMemorySize = 1u << 20;
constexpr uint16_t kBiosDataSeg = 0x0040;

// BIOS data area offsets (segment 0040h).
namespace bda {
constexpr uint16_t kEquipment = 0x0010;
constexpr uint16_t kShiftFlags = 0x0017;
constexpr uint16_t kKeyboardHead = 0x001A;
constexpr uint16_t kKeyboardTail = 0x001C;
constexpr uint16_t kKeyboardBuffer = 0x001E;   // 16 words, up to 003D
constexpr uint16_t kKeyboardBufferEnd = 0x003E;
constexpr uint16_t kVideoMode = 0x0049;
constexpr uint16_t kVideoColumns = 0x004A;
constexpr uint16_t kVideoPageSize = 0x004C;
constexpr uint16_t kCursorPos = 0x0050;        // 8 pages, column then row
constexpr uint16_t kCursorShape = 0x0060;      // end line, start line
constexpr uint16_t kActivePage = 0x0062;
constexpr uint16_t kCrtcBase = 0x0063;
constexpr uint16_t kTickCount = 0x006C;
constexpr uint16_t kMidnightFlag = 0x0070;
constexpr uint16_t kKeyboardBufferStart = 0x0080;
constexpr uint16_t kKeyboardBufferStop = 0x0082;
constexpr uint16_t kVideoRows = 0x0084;        // rows minus one
constexpr uint16_t kCharHeight = 0x0085;
}  // namespace bda

// The address space itself; only MemoryAt below, ResetMemory and memory.cpp
// touch it.
// +4: a long read at FFFF:000F stays inside. Page-aligned, so that clearing it
// can give its pages back to the host.
constexpr size_t kPageBytes = 4096;
alignas(kPageBytes) extern constinit uint8_t memoryBytes[kMemorySize + 4];

// Raw access for devices (video memory, the BIOS itself): no side effects.
// Inline: the local screen reaches video memory and the cursor through it for
// every character.
inline uint8_t* MemoryAt(uint32_t linear) { return memoryBytes + (linear & (kMemorySize - 1)); }
inline uint8_t* MemoryAt(FarPtr p) { return MemoryAt(p.Linear()); }

// Clears the whole address space (tests and machine start-up).
void ResetMemory();

}  // namespace platform
