#include "platform/dos/dos.h"

#include <algorithm>
#include <iterator>

#include "platform/cpu/interrupts.h"
#include "platform/dos/dos_directories.h"
#include "platform/dos/dos_exec.h"
#include "platform/dos/dos_fcb.h"
#include "platform/dos/dos_file_calls.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_registers.h"
#include "platform/dos/dos_search.h"
#include "platform/dos/dos_vectors.h"
#include "platform/host/clock.h"

namespace platform::dos {
namespace {

void DateCall(Registers& r) {
  DateTime now = ClockNow();
  r.cx = uint16_t(now.year);
  r.set_dh(uint8_t(now.month));
  r.set_dl(uint8_t(now.day));
  r.set_al(uint8_t(now.dayOfWeek));
}

void TimeCall(Registers& r) {
  DateTime now = ClockNow();
  r.set_ch(uint8_t(now.hour));
  r.set_cl(uint8_t(now.minute));
  r.set_dh(uint8_t(now.second));
  r.set_dl(uint8_t(now.hundredths));
}

void VersionCall(Registers& r) {  // DOS 5.0
  r.ax = 0x0005;
  r.bx = 0;
  r.cx = 0;
}

struct Function {
  uint8_t ah;
  DosFunction handler;
};

// Every function DOS offers, by AH, each served by the module named (or by
// this one); any other AH fails with error 1, invalid function.
constexpr Function kFunctions[] = {
    {0x0E, SelectDriveCall},       // dos_directories
    {0x19, CurrentDriveCall},      // dos_directories
    {0x1A, SetTransferAreaCall},   // dos_search
    {0x29, ParseFileNameCall},     // dos_fcb
    {0x2A, DateCall},              // dos
    {0x2C, TimeCall},              // dos
    {0x2F, GetTransferAreaCall},   // dos_search
    {0x30, VersionCall},           // dos
    {0x3B, ChangeDirectoryCall},   // dos_directories
    {0x3C, CreateCall},            // dos_file_calls
    {0x3D, OpenCall},              // dos_file_calls
    {0x3E, CloseCall},             // dos_file_calls
    {0x3F, ReadCall},              // dos_file_calls
    {0x40, WriteCall},             // dos_file_calls
    {0x41, DeleteCall},            // dos_file_calls
    {0x42, SeekCall},              // dos_file_calls
    {0x43, AttributesCall},        // dos_file_calls
    {0x44, IoctlCall},             // dos_file_calls
    {0x45, DuplicateCall},         // dos_file_calls
    {0x46, ForceDuplicateCall},    // dos_file_calls
    {0x47, CurrentDirectoryCall},  // dos_directories
    {0x48, AllocateCall},          // dos_memory
    {0x49, FreeCall},              // dos_memory
    {0x4A, ResizeCall},            // dos_memory
    {0x4B, ExecCall},              // dos_exec
    {0x4C, TerminateCall},         // dos_exec
    {0x4D, ReturnCodeCall},        // dos_exec
    {0x4E, FindFirstCall},         // dos_search
    {0x4F, FindNextCall},          // dos_search
    {0x50, SetPspCall},            // dos_memory
    {0x51, GetPspCall},            // dos_memory
    {0x52, ListOfListsCall},       // dos_memory
    {0x5A, CreateUniqueCall},      // dos_file_calls
    {0x5B, CreateNewCall},         // dos_file_calls
    {0x62, GetPspCall},            // dos_memory
};
// Sorted by AH, each once: a call finds its handler by a binary search.
static_assert(std::ranges::adjacent_find(kFunctions, std::ranges::greater_equal{}, &Function::ah) ==
              std::ranges::end(kFunctions));

void DosServices(Registers& r) {
  const Function* at = std::ranges::lower_bound(kFunctions, r.ah(), {}, &Function::ah);
  if (at == std::end(kFunctions) || at->ah != r.ah()) return Fail(r, kErrInvalidFunction);
  at->handler(r);
}

}  // namespace

void ResetDos() {
  ResetMemoryBlocks();
  ResetFiles();
  ResetSearch();
  ResetDrives();
}

}  // namespace platform::dos

namespace platform {

void StartDos() {
  dos::InstallDosVectors();
  dos::ResetDos();
  SetIntVec(0x21, InstallHandler(dos::DosServices));
}

}  // namespace platform
