// DOS memory blocks: the memory-control chain in conventional memory and
// int 21h 48h (allocate), 49h (free), 4Ah (resize), 52h (list of lists),
// 50h/51h/62h (the current program segment prefix).
//
// Conventional memory as the door finds it at start:
//   0050:0000  DOS communication area (the default disk transfer area at 0080)
//   0070:0000  DOS data; the list of lists at 0070:0026, first MCB segment at 0070:0024
//   0200:0000  resident drivers loaded by CONFIG.SYS (the EMS and XMS managers)
//   0400:0000  first memory-control block: DOS's own system block (owner 0008h)
//   0500:0000  the door's environment block (owner: the door's PSP)
//   then       the door's program block: its PSP and 384 KB standing for its code and data
//   then       free memory up to A000:0000, the top of conventional memory ('Z' block)
//   D000:0000  the EMS page frame (upper memory, outside the chain)
//
// The chain lives only in the PC's memory: every call walks it as it stands,
// so a program (a swapper) that writes memory-control blocks itself is seen
// exactly as DOS would see it. A memory-control block is one paragraph: type
// 'M' or 'Z' (last), owner (PSP segment, 0 free, 8 DOS), size in paragraphs,
// and the owner's name at offset 8.
#pragma once

#include <cstdint>

#include "platform/cpu/registers.h"

namespace platform::dos {

constexpr uint16_t kDosDataSeg = 0x0070;
constexpr uint16_t kListOfListsOfs = 0x0026;
constexpr uint16_t kDriverAreaSeg = 0x0200;
constexpr uint16_t kFirstMcbSeg = 0x0400;
constexpr uint16_t kSystemBlockParagraphs = 0x00FF;
constexpr uint16_t kConventionalTopSeg = 0xA000;
// The door's code and data: a program of a few hundred KB, as the door's EXE was.
constexpr uint16_t kProgramParagraphs = 0x6000;
constexpr uint16_t kOwnerFree = 0x0000, kOwnerDos = 0x0008;

constexpr uint16_t kErrChainDamaged = 7, kErrNotEnoughMemory = 8, kErrBadBlock = 9;

// Offsets in a memory-control block.
namespace mcb {
constexpr uint16_t kType = 0, kOwner = 1, kSize = 3, kName = 8;
constexpr uint8_t kMiddle = 'M', kLast = 'Z';
}  // namespace mcb

// Every call returns a DOS error (0 = success).
// 48h: the segment of a new block; on error 8, largest is the biggest free block.
uint16_t AllocateMemory(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);
uint16_t FreeMemory(uint16_t segment);  // 49h
// 4Ah: on error 8, largest is the most this block can grow to.
uint16_t ResizeMemory(uint16_t segment, uint16_t paragraphs, uint16_t& largest);
// 48h with 0FFFFh: the biggest free block now (0 when the chain is damaged).
uint16_t LargestFreeBlock();

uint16_t CurrentPsp();                // 51h, 62h
void SetCurrentPsp(uint16_t segment);  // 50h

// The int 21h functions, by AH.
void AllocateCall(Registers& r);     // 48h
void FreeCall(Registers& r);         // 49h
void ResizeCall(Registers& r);       // 4Ah
void SetPspCall(Registers& r);       // 50h
void GetPspCall(Registers& r);       // 51h and 62h
void ListOfListsCall(Registers& r);  // 52h

// Lays conventional memory out as at the door's start: the chain, the
// environment block with the host environment, the PSP.
void ResetMemoryBlocks();

}  // namespace platform::dos
