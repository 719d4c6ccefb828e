// What every int 21h function does with the program's registers: it finds
// a name, a buffer or a word at a segment:offset (real mode wraps within the
// segment and at 1 MiB), and it answers an error with its code in AX and the carry
// set, success with the carry clear. The table in dos.cpp calls a function's
// handler by AH; each module declares the handlers of its functions.
#pragma once

#include <cstdint>

#include "platform/cpu/memory.h"
#include "platform/cpu/registers.h"
#include "platform/short_string.h"

namespace platform::dos {

using DosFunction = void (*)(Registers&);

inline uint8_t* RealAt(uint16_t seg, uint16_t ofs) {
  return MemoryAt((uint32_t(seg) * 16 + ofs) & (kMemorySize - 1));
}

inline uint16_t WordAt(uint16_t seg, uint16_t ofs) {
  return uint16_t(*RealAt(seg, ofs) | (*RealAt(seg, uint16_t(ofs + 1)) << 8));
}

inline void PutWordAt(uint16_t seg, uint16_t ofs, uint16_t value) {
  *RealAt(seg, ofs) = uint8_t(value);
  *RealAt(seg, uint16_t(ofs + 1)) = uint8_t(value >> 8);
}

// The ASCIIZ name at seg:ofs, cut at 255 characters.
inline ShortString AsciizAt(uint16_t seg, uint16_t ofs) {
  ShortString name;
  for (uint16_t i = 0; i < ShortString::kMax; ++i) {
    uint8_t ch = *RealAt(seg, uint16_t(ofs + i));
    if (ch == 0) break;
    name.push_back(char(ch));
  }
  return name;
}

inline void Fail(Registers& r, uint16_t error) {
  r.ax = error;
  r.set_carry(true);
}

inline void Succeed(Registers& r, uint16_t ax) {
  r.ax = ax;
  r.set_carry(false);
}

// An error (not 0) fails the call, else it succeeds with AX = ax.
inline void Finish(Registers& r, uint16_t error, uint16_t ax) {
  if (error) Fail(r, error);
  else Succeed(r, ax);
}

}  // namespace platform::dos
