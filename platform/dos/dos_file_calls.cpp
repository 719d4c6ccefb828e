/*
 * Carries register arguments to the file layer and its results back. Each call picks up names,
 * handles or buffers from the registers, and passes the error and the value meant for AX to
 * Finish; calls without a result of their own pass the current AX. Other result registers change
 * only on success.
 */
#include "platform/dos/dos_file_calls.h"

#include <string>

#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_registers.h"

namespace platform::dos {

void CreateCall(Registers& r) {
  uint16_t handle = 0;
  uint16_t error = Create(AsciizAt(r.ds, r.dx), r.cx, handle);
  Finish(r, error, handle);
}

void OpenCall(Registers& r) {
  uint16_t handle = 0;
  uint16_t error = Open(AsciizAt(r.ds, r.dx), r.al(), handle);
  Finish(r, error, handle);
}

void CloseCall(Registers& r) { Finish(r, Close(r.bx), r.ax); }

void ReadCall(Registers& r) {
  std::string buffer(r.cx, '\0');
  uint16_t done = 0;
  uint16_t error = Read(r.bx, buffer.data(), r.cx, done);
  // The offset is cut to 16 bits for each byte, so a buffer wraps inside its segment: with DX =
  // FFF0h and 20h bytes read, the last 16 land at offset 0. Only the bytes really read are stored.
  for (uint16_t i = 0; i < done; ++i) *RealAt(r.ds, uint16_t(r.dx + i)) = uint8_t(buffer[i]);
  Finish(r, error, done);
}

void WriteCall(Registers& r) {
  std::string buffer(r.cx, '\0');
  for (uint16_t i = 0; i < r.cx; ++i) buffer[i] = char(*RealAt(r.ds, uint16_t(r.dx + i)));
  uint16_t done = 0;
  uint16_t error = Write(r.bx, buffer.data(), r.cx, done);
  Finish(r, error, done);
}

void DeleteCall(Registers& r) { Finish(r, Delete(AsciizAt(r.ds, r.dx)), r.ax); }

void SeekCall(Registers& r) {
  uint32_t position = 0;
  // CX:DX is one 32-bit value: FFFFh:FFF0h becomes -16, which Seek treats as unsigned again when
  // the origin is the file's start.
  int32_t offset = int32_t((uint32_t(r.cx) << 16) | r.dx);
  uint16_t error = Seek(r.bx, r.al(), offset, position);
  if (!error) r.dx = uint16_t(position >> 16);
  Finish(r, error, uint16_t(position));
}

void AttributesCall(Registers& r) {
  if (r.al() != 0) return Fail(r, kErrAccessDenied);
  uint16_t attributes = 0;
  uint16_t error = GetAttributes(AsciizAt(r.ds, r.dx), attributes);
  if (!error) r.cx = attributes;
  Finish(r, error, r.ax);
}

void IoctlCall(Registers& r) {
  if (r.al() == 0x09) {  // BL drive (0 = current): DX bit 12 on a network drive
    int drive = DriveOfNumber(r.bl());
    if (DriveRoot(drive).empty()) return Fail(r, kErrInvalidDrive);
    r.dx = DriveIsRemote(drive) ? 0x1000 : 0x0000;
    return Succeed(r, r.ax);
  }
  // Both subfunctions return the same information word; for a disk file its bit 15 marks a network
  // drive.
  if (r.al() != 0x00 && r.al() != 0x0A) return Fail(r, kErrInvalidFunction);
  uint16_t info = 0;
  uint16_t error = DeviceInformation(r.bx, info);
  if (!error) r.dx = info;
  Finish(r, error, r.ax);
}

// The copy is the lowest free handle and names the same open file, so the two share one position.
void DuplicateCall(Registers& r) {
  uint16_t copy = 0;
  uint16_t error = Duplicate(r.bx, copy);
  Finish(r, error, copy);
}

void ForceDuplicateCall(Registers& r) { Finish(r, ForceDuplicate(r.bx, r.cx), r.ax); }

void CreateUniqueCall(Registers& r) {
  uint16_t handle = 0;
  ShortString made;
  uint16_t error = CreateUnique(AsciizAt(r.ds, r.dx), r.cx, handle, made);
  // On failure the program's directory text stays untouched.
  if (!error) {
    // Written in place: the caller's buffer has room for the name DOS appends.
    for (std::size_t i = 0; i < made.size(); ++i) *RealAt(r.ds, uint16_t(r.dx + i)) = made.Byte(i);
    *RealAt(r.ds, uint16_t(r.dx + made.size())) = 0;
  }
  Finish(r, error, handle);
}

void CreateNewCall(Registers& r) {
  uint16_t handle = 0;
  uint16_t error = CreateNew(AsciizAt(r.ds, r.dx), r.cx, handle);
  Finish(r, error, handle);
}

}  // namespace platform::dos
