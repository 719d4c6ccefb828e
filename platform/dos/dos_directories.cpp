#include "platform/dos/dos_directories.h"

#include <algorithm>
#include <string>

#include "platform/cpu/host_pump.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_registers.h"
#include "platform/dos/dos_vectors.h"

namespace platform::dos {

uint8_t GetCurrentDrive() { return uint8_t(CurrentDrive()); }

uint8_t SetCurrentDrive(uint8_t drive) {
  SelectDrive(drive);
  return 26;  // drive letters A: to Z:
}

uint16_t ChangeDirectory(const ShortString& path) {
  PlatformEntry();
  std::string name = DosName(path);
  if (name.empty()) return kErrPathNotFound;
  if (uint16_t error = CheckDriveReady(name)) return error;
  DrivePath where = ResolvePath(name);
  if (!where.ok || !IsHostDirectory(where.hostPath)) return kErrPathNotFound;
  return SetDriveCurrentHost(DriveOf(name), where.hostPath) ? 0 : kErrPathNotFound;
}

uint16_t GetCurrentDirectory(uint8_t drive, ShortString& path) {
  int which = DriveOfNumber(drive);
  if (DriveRoot(which).empty()) return kErrInvalidDrive;
  path = ShortString(DriveCurrentDos(which));
  return 0;
}

void SelectDriveCall(Registers& r) { r.set_al(SetCurrentDrive(r.dl())); }

void CurrentDriveCall(Registers& r) { r.set_al(GetCurrentDrive()); }

void ChangeDirectoryCall(Registers& r) { Finish(r, ChangeDirectory(AsciizAt(r.ds, r.dx)), r.ax); }

void CurrentDirectoryCall(Registers& r) {
  ShortString path;
  uint16_t error = GetCurrentDirectory(r.dl(), path);
  if (!error) {
    std::size_t length = std::min<std::size_t>(path.size(), 63);  // DOS's 64-byte buffer
    for (std::size_t i = 0; i < length; ++i) *RealAt(r.ds, uint16_t(r.si + i)) = path.Byte(i);
    *RealAt(r.ds, uint16_t(r.si + length)) = 0;
  }
  Finish(r, error, 0x0100);
}

}  // namespace platform::dos
