// The extended memory manager (XMS 3.0) behind int 2Fh: AX=4300h answers
// AL=80h when it is loaded, AX=4310h gives its entry point in ES:BX, and a
// program calls that entry with the function in AH (FarCall).
//
// Functions: 00h version (AX 0300h), 08h free memory (AX largest block, DX
// total, in KB), 09h allocate DX KB (DX handle), 0Ah free handle DX, 0Bh move
// (DS:SI points at the move structure: length (dword, even), source handle,
// source offset (dword), destination handle, destination offset; handle 0
// means conventional memory with a segment:offset as the offset), 0Eh handle
// information. AX = 1 on success; AX = 0 and the XMS error code in BL on
// failure. Blocks live in host memory. Absent (VPC_XMS_KB=0): 4300h does not
// answer and int 2Fh goes on as before.
#pragma once

#include <cstdint>

namespace platform::xms {

constexpr uint32_t kDefaultKb = 4096, kMaxKb = 65535;

// XMS error codes (BL).
constexpr uint8_t kErrNotImplemented = 0x80, kErrNoMemory = 0xA0, kErrNoHandles = 0xA1,
                  kErrBadHandle = 0xA2, kErrBadSourceHandle = 0xA3, kErrBadSourceOffset = 0xA4,
                  kErrBadDestinationHandle = 0xA5, kErrBadDestinationOffset = 0xA6,
                  kErrBadLength = 0xA7, kErrBadOverlap = 0xA8, kErrLocked = 0xAB;

// Installs a manager of `kb` KB; 0 removes it.
void StartXms(uint32_t kb);

}  // namespace platform::xms
