#include "platform/cpu/address_space.h"

#include <sys/mman.h>

#include <cstring>

namespace platform {

alignas(kPageBytes) constinit uint8_t memoryBytes[kMemorySize + 4] = {};

// The pages are handed back instead of filled: the next touch of one gets a
// fresh zero page, so a page the program never uses is never resident (a BBS
// runs dozens of nodes), and at start, when all of it is zero already, this
// costs nothing.
void ResetMemory() {
  if (madvise(memoryBytes, kMemorySize, MADV_DONTNEED) != 0) std::memset(memoryBytes, 0, kMemorySize);
  std::memset(memoryBytes + kMemorySize, 0, sizeof memoryBytes - kMemorySize);
}

}  // namespace platform
