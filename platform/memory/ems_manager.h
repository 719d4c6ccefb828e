// The expanded memory manager (LIM EMS 4.0) on int 67h: pages of 16 KB in
// host memory, seen by a program through a 64 KB page frame at D000:0000.
//
// Its device header ("EMMXXXX0" at offset 10) lies in the resident-driver
// area of low DOS memory, and its int 67h entry in the same segment, where a
// program looks for the name. Absent (VPC_EMS_KB=0): int 67h points nowhere
// and no name is there.
//
// Functions: 40h status, 41h page frame, 42h pages (BX unallocated, DX
// total), 43h allocate BX pages (DX handle), 44h map logical page BX of
// handle DX at physical page AL (0FFFFh unmaps), 45h deallocate, 46h version
// (40h), 4Bh handle count, 4Ch pages of a handle. AH = 0 on success, else
// the EMS error code.
//
// The page frame is the PC's own memory: mapping a page copies the page that
// was there back to its logical page and the new one into the frame, so what a
// program writes through the frame is what it reads back after mapping the
// page again.
#pragma once

#include <cstdint>

namespace platform::ems {

constexpr uint16_t kPageFrameSeg = 0xD000;
constexpr uint16_t kPageBytes = 16384;
constexpr int kPhysicalPages = 4;
constexpr uint16_t kUnmapPage = 0xFFFF;
constexpr uint32_t kDefaultKb = 4096, kMaxKb = 32768;

// EMS error codes (AH).
constexpr uint8_t kOk = 0x00, kErrBadHandle = 0x83, kErrBadFunction = 0x84, kErrNoHandles = 0x85,
                  kErrTooFewTotal = 0x87, kErrTooFewFree = 0x88, kErrZeroPages = 0x89,
                  kErrBadLogicalPage = 0x8A, kErrBadPhysicalPage = 0x8B;

// Installs a manager of `kb` KB (rounded down to pages); 0 removes it.
void StartEms(uint32_t kb);

}  // namespace platform::ems
