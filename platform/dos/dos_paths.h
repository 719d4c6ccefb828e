// DOS paths on the host's file system.
//
// "\" and "/" both separate. A drive letter picks the drive's host directory
// (VPC_DRIVE_A .. VPC_DRIVE_Z; drive C: is "/" unless set). The current drive
// is C:, and its current directory is the host's working directory; the
// other drives start at their root. Each component is matched against the names
// that exist in the host directory: an exact match first, then one that
// differs only in case; a component that does not exist keeps the case it was
// given, so created files keep their case. A host path such as /srv/bbs is
// therefore a valid DOS path on C:.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/short_string.h"

namespace platform::dos {

struct DrivePath {
  bool ok = false;          // false: a drive letter with no host directory
  std::string hostPath;     // the host path the DOS path names

  // Whether the directory that holds the last component exists. Asked only
  // when a call on the path has failed, so it is looked up then, unless the
  // resolving learnt it on the way.
  bool ParentExists() const;

  // Lies below the drive's root directory: a call on it fails when the
  // drive is not ready (dos_vectors.h), so it can ask only then (and need not
  // when the directory of the last name was found, which lies in the root).
  bool belowRoot = false;

  std::size_t parentLength = 1;  // hostPath's first characters name that directory
  int parentIsDirectory = -1;    // what the resolving learnt of it (-1: nothing)
  bool lastUnmatched = false;    // the last name is as given, not looked up yet (LastName::kAsGiven)
};

// How ResolvePath treats the last name of the path. kMatched looks it up
// like the others. kAsGiven leaves it as given for a call that works on an
// existing file: the call tries the name as given (most names are given as
// they are on the disk) and, when that is not there, MatchLastName looks for
// it in another case. A call that may create the file must use kMatched, so
// that it opens the file that exists in another case instead of making one.
enum class LastName { kMatched, kAsGiven };

DrivePath ResolvePath(std::string_view dosPath, LastName last = LastName::kMatched);

// For a path resolved with kAsGiven whose last name was not there as given:
// looks it up like ResolvePath does and true when the call is worth trying
// again (the name is there, in another case or as given after all).
bool MatchLastName(DrivePath& where);

// Current drive, 0 = A:.
int CurrentDrive();
// A drive as the int 21h calls that take one in a register name it (0 the
// current drive, 1 A:, 2 B:, ...), as 0 = A:.
inline int DriveOfNumber(uint8_t number) { return number == 0 ? CurrentDrive() : number - 1; }
// False (and no change) when the drive does not exist.
bool SelectDrive(int drive);
// Host directory of a drive (0 = A:), empty when the drive does not exist.
const std::string& DriveRoot(int drive);
// The drive's current directory as a host path. On C: it is the host's
// working directory, so a DOS change of directory there is a real one and
// programs the door starts begin in it.
std::string DriveCurrentHost(int drive);
// Makes the directory the drive's current one; false when it cannot be.
bool SetDriveCurrentHost(int drive, const std::string& hostDirectory);
// The drive's current directory as DOS names it: without drive and leading
// backslash, components separated by backslashes ("" at the root).
std::string DriveCurrentDos(int drive);
// VPC_DRIVE_x=DIR,remote: DOS reports the drive and its files as on a network.
bool DriveIsRemote(int drive);
// The platform's own command processor (kPlatformCommandProcessor) is seen as
// the file COMMAND.COM in C:'s root unless the host has a file of that name.
// Whether a host path (as ResolvePath gives it) is that file.
bool IsPlatformCommandProcessor(const std::string& hostPath);
// Which drive a DOS path names (its letter, else the current drive).
int DriveOf(std::string_view dosPath);

// DOS names in a ShortString end at a NUL, like the ASCIIZ names of int 21h.
std::string DosName(const ShortString& path);
bool IsHostDirectory(const std::string& hostPath);

// Reads VPC_DRIVE_A .. VPC_DRIVE_Z again (tests set them and call this).
void ResetDrives();

}  // namespace platform::dos
