// The int 21h functions of files and handles, from the program's registers
// to the file layer (dos_files.h) and back: names at DS:DX, buffers at
// DS:DX with their length in CX, the handle in BX, the error in AX with the
// carry set.
#pragma once

#include "platform/cpu/registers.h"

namespace platform::dos {

void CreateCall(Registers& r);             // 3Ch
void OpenCall(Registers& r);               // 3Dh
void CloseCall(Registers& r);              // 3Eh
void ReadCall(Registers& r);               // 3Fh
void WriteCall(Registers& r);              // 40h
void DeleteCall(Registers& r);             // 41h
void SeekCall(Registers& r);               // 42h
void AttributesCall(Registers& r);         // 43h: 4300h only; setting them is refused
void IoctlCall(Registers& r);              // 44h: 4400h, 4409h, 440Ah
void DuplicateCall(Registers& r);          // 45h
void ForceDuplicateCall(Registers& r);     // 46h
void CreateUniqueCall(Registers& r);       // 5Ah: the name DOS made is written after the directory
void CreateNewCall(Registers& r);          // 5Bh

}  // namespace platform::dos
