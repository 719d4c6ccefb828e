// DOS paths on the host's file system.
//
// "\" and "/" both separate. A drive letter picks the drive's host directory
// (VPC_DRIVE_A .. VPC_DRIVE_Z; drive C: is "/" unless set). The current drive
// is C:, and its current directory is the host's working directory; on the
// other drives it is their root. Each component is matched against the names
// that exist in the host directory: an exact match first, then one that
// differs only in case; a component that does not exist keeps the case it was
// given, so created files keep their case. A host path such as /srv/bbs is
// therefore a valid DOS path on C:.
#pragma once

#include <string>

#include "platform/short_string.h"

namespace platform::dos {

struct DrivePath {
  bool ok = false;          // false: a drive letter with no host directory
  std::string hostPath;     // the host path the DOS path names
  bool parentExists = false;  // the directory that holds the last component exists
};

DrivePath ResolvePath(std::string_view dosPath);

// Current drive, 0 = A:.
int CurrentDrive();
// Host directory of a drive (0 = A:), empty when the drive does not exist.
std::string DriveRoot(int drive);

// Reads VPC_DRIVE_A .. VPC_DRIVE_Z again (tests set them and call this).
void ResetDrives();

}  // namespace platform::dos
