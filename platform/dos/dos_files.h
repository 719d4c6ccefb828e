// DOS file services of the virtual PC: handles and files with sharing modes.
//
// Handles are slots of the job file table in the current program segment
// prefix (dos_psp.h); each names an entry of DOS's system file table, the open
// file with its position, shared by every handle that names it (45h, 46h).
// 0..4 are the standard handles (0 input, 1 output, 2 error, 3 auxiliary,
// 4 printer); opened files get the lowest free slot from 5 on. Every call returns a DOS error code
// (0 = success), as the int 21h functions report in AX with carry set.
//
// The open-mode byte is the one DOS knows: access in bits 0-2 (0 read,
// 1 write, 2 read/write), sharing in bits 4-6. The sharing bits are enforced
// between processes (other nodes of the BBS, the BBS itself) with host file
// locks, so an open that an existing open of another process denies fails
// with kErrAccessDenied. Compatibility mode (sharing 0) denies nobody, as DOS
// without a share program; the reads and writes of such an open still count
// against the deny modes of others.
#pragma once

#include <cstdint>
#include <string>

#include "platform/short_string.h"

namespace platform::dos {

// DOS error codes
constexpr uint16_t kErrInvalidFunction = 1, kErrFileNotFound = 2, kErrPathNotFound = 3,
                   kErrTooManyFiles = 4, kErrAccessDenied = 5, kErrBadHandle = 6,
                   kErrBadAccessCode = 12, kErrInvalidData = 13, kErrInvalidDrive = 15,
                   kErrNoMoreFiles = 18, kErrFileExists = 80;

// attribute bits
constexpr uint16_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04,
                   kAttrVolume = 0x08, kAttrDirectory = 0x10, kAttrArchive = 0x20;

// open-mode byte
constexpr uint8_t kAccessRead = 0x00, kAccessWrite = 0x01, kAccessReadWrite = 0x02;
constexpr uint8_t kAccessMask = 0x07;
constexpr uint8_t kShareCompat = 0x00, kShareDenyAll = 0x10, kShareDenyWrite = 0x20,
                  kShareDenyRead = 0x30, kShareDenyNone = 0x40;
constexpr uint8_t kShareMask = 0x70;

// seek origins
constexpr uint8_t kSeekStart = 0, kSeekCurrent = 1, kSeekEnd = 2;

// standard handles
constexpr uint16_t kStdInput = 0, kStdOutput = 1, kStdError = 2, kStdAux = 3, kStdPrinter = 4;
constexpr uint16_t kMaxHandles = 20;  // the job file table of a program's PSP

uint16_t Open(const ShortString& path, uint8_t openMode, uint16_t& handle);       // 3Dh
uint16_t Create(const ShortString& path, uint16_t attributes, uint16_t& handle);  // 3Ch
uint16_t CreateNew(const ShortString& path, uint16_t attributes, uint16_t& handle);  // 5Bh
// 5Ah: a new file with a name DOS makes up in `directory`; name is the full
// name. A temporary file: only the door's own user may read or write it.
uint16_t CreateUnique(const ShortString& directory, uint16_t attributes, uint16_t& handle, ShortString& name);
uint16_t Read(uint16_t handle, void* buffer, uint16_t count, uint16_t& done);     // 3Fh
uint16_t Write(uint16_t handle, const void* buffer, uint16_t count, uint16_t& done);  // 40h
uint16_t Seek(uint16_t handle, uint8_t origin, int32_t offset, uint32_t& position);  // 42h
uint16_t Close(uint16_t handle);                                                   // 3Eh
uint16_t Delete(const ShortString& path);                                          // 41h
uint16_t GetAttributes(const ShortString& path, uint16_t& attributes);            // 4300h



// Handles that share one open file and its position.
uint16_t Duplicate(uint16_t handle, uint16_t& copy);        // 45h
uint16_t ForceDuplicate(uint16_t handle, uint16_t target);  // 46h
// The host descriptor behind a handle (for a program the door starts), -1 for
// the console devices and unused handles.
int HostDescriptor(uint16_t handle);
// IOCTL 4400h / 440Ah: the device information word; bit 15 says a file lies
// on a network drive (VPC_DRIVE_x=...,remote).
uint16_t DeviceInformation(uint16_t handle, uint16_t& info);
// The host descriptor a child program gets for a handle: the console devices
// are the host's standard descriptors (with a stdio line, whose caller is on
// standard input and output: none for input, standard error for output); -1 when the child gets nothing (a free
// entry, a file opened not to be inherited, the auxiliary and printer devices).
// A console descriptor given (the pty of a sysop on the console's socket)
// stands for the console devices instead.
int ChildDescriptor(uint16_t handle, int consoleFd = -1);

uint8_t& FileMode();  // the open mode used by record-file opens; start value 2
std::string HostPath(const ShortString& dosPath);  // DOS path -> host path (tools, tests)

// How many slots of the job file table are in use (standard handles included).
int OpenHandleCount();


// Closes every file but the standard handles (machine start-up, tests).
void ResetFiles();

// In a child made by fork(): forgets the parent's files without giving up
// their sharing locks, which belong to descriptions the parent still holds.
void DropInheritedFiles();


}  // namespace platform::dos
