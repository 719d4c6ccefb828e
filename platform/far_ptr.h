// A real-mode address as the program's far pointers hold it: a segment and
// an offset into it.
#pragma once

#include <cstdint>

namespace platform {

struct FarPtr {
  uint16_t seg = 0;
  uint16_t ofs = 0;
  constexpr uint32_t Linear() const { return (uint32_t(seg) << 4) + ofs; }
  constexpr bool IsNull() const { return seg == 0 && ofs == 0; }
  friend constexpr bool operator==(FarPtr a, FarPtr b) { return a.seg == b.seg && a.ofs == b.ofs; }
};

}  // namespace platform
