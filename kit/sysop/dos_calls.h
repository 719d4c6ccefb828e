// The DOS services the shell and the swap engine ask for through int 21h,
// with DOS's own register conventions: memory blocks, the program's prefix,
// the version. Each returns DOS's error code (0 = done).
#pragma once

#include <cstdint>

namespace kit::dos_calls {

uint16_t Allocate(uint16_t paragraphs, uint16_t& segment, uint16_t& largest);  // 48h
uint16_t Free(uint16_t segment);                                                 // 49h
uint16_t Resize(uint16_t segment, uint16_t paragraphs, uint16_t& largest);      // 4Ah
// The largest free block in paragraphs (48h asked for FFFFh).
uint16_t LargestFreeBlock();
// The running program's prefix segment (62h); 0 when DOS has none.
uint16_t PrefixSegment();
// The first memory-control block (52h: the word before the list of lists); 0 when none.
uint16_t FirstMemoryBlock();
// Major version in the low byte, minor in the high byte, as 30h gives it.
uint16_t Version();

// A memory-control block: 'M' or 'Z', the owner's prefix (0 free), the size.
struct MemoryBlock {
  uint16_t segment = 0;  // of the control paragraph; the block's data follow it
  uint8_t kind = 0;
  uint16_t owner = 0;
  uint16_t size = 0;
  bool Valid() const { return kind == 'M' || kind == 'Z'; }
  bool Last() const { return kind == 'Z'; }
  uint16_t Next() const { return uint16_t(segment + size + 1); }
};
constexpr uint8_t kBlockMiddle = 'M', kBlockLast = 'Z';
MemoryBlock ReadBlock(uint16_t segment);
void WriteBlock(const MemoryBlock& block);

}  // namespace kit::dos_calls
