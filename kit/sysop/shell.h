// The shell to DOS: the kit's own environment table, the search for the
// command processor and for programs along PATH, DOS path resolution, the
// redirection of the standard handles in a command line, the choice of the
// swap medium's directory, and ExecSwapped, which runs a child program with
// the door swapped out of memory (swap.h). RunShell is the thin entry the
// sysop's Alt-J uses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "comm/port.h"
#include "kit/sysop/swap.h"
#include "platform/cpu/memory.h"
#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// EMS, XMS and file; EMS first; a swap file on a network drive is not
// extended ahead (the server would write every byte of it twice).
constexpr uint16_t kShellSwapFlags = swap_flags::kEms | swap_flags::kXms | swap_flags::kFile |
                                     swap_flags::kNoPreallocateRemote;

// What ResolvePath reports; the found entry's attribute byte follows in bits 8..15.
namespace path_flags {
constexpr int16_t kWildcards = 0x01;
constexpr int16_t kExtension = 0x02;
constexpr int16_t kName = 0x04;
constexpr int16_t kDirectory = 0x08;
constexpr int16_t kDrive = 0x10;
constexpr int16_t kFileExists = 0x20;
constexpr int16_t kReadOnly = 0x0100;      // the read-only attribute, shifted
constexpr int16_t kIsDirectory = 0x1000;   // the directory attribute, shifted
}  // namespace path_flags

// ResolvePath's errors (negative results).
namespace path_error {
constexpr int16_t kNoCurrentDirectory = -1;
constexpr int16_t kNoSuchDirectory = -2;
constexpr int16_t kBadName = -3;
constexpr int16_t kBadDrive = -4;
constexpr int16_t kDirectoryTooLong = -5;
constexpr int16_t kCriticalError = -6;
constexpr int16_t kNoCommandProcessor = -7;  // FindProgram of an empty name without one
}  // namespace path_error

// A path taken apart: "C:", "\DIR\SUB\" (absolute once resolved), "NAME", ".EXT".
struct PathParts {
  ShortString drive, directory, name, extension;
  ShortString Full() const { return drive + directory + name + extension; }
};

// Splits and resolves path; returns the flags above or a negative error.
int16_t ResolvePath(const ShortString& path, bool keepDirectoryAsName, PathParts& parts);

// 1 program, 2 batch file, 3 the command processor (empty name), 0 not
// found, negative: ResolvePath's error or -7. On success name is the full path.
int16_t FindProgram(ShortString& name);

// Looks COMSPEC up once per run (again while none was found).
void FindCommandProcessor();

// Sets, replaces or removes (empty value) NAME in the kit's environment table.
void PutEnvironment(const ShortString& entry);
ShortString GetEnvironment(const ShortString& name);

// The first usable, writable directory of TMP, TEMP, ".\" and "\".
bool FindSwapDirectory(ShortString& directory);

// Takes the redirections (swap.h) off the end of parameters; 0, or 0x0600 when malformed.
uint16_t ParseRedirections(ShortString& parameters, Redirections& redirections);

// Runs program (empty: the command processor) with the door swapped out as
// flags allow when the largest free block is not above needed paragraphs.
uint16_t ExecSwapped(ShortString program, ShortString parameters, uint16_t flags, uint16_t needed,
                     bool passEnvironment);

// The command processor with "/C command", or alone for an empty command;
// the caller's port rests meanwhile with its modem lines as they are.
int16_t RunShell(const ShortString& command);

// The shell's part of the program's start-up: its critical-error handler.
void ShellStartup();

// The module's state. The environment table lives in a DOS memory block the
// program allocates (slots of 256 bytes: a length byte and the text), so the
// swap engine carries it out and back like all of the door's memory.
struct ShellState {
  uint16_t tableSegment = 0;  // 0: no table yet
  uint16_t tableSlots = 0;
  // Per slot: the DOS environment string it was copied from and still holds
  // (cut to 255 characters), -1 once the door changed it.
  std::vector<int16_t> hostEntries;
  ShortString commandProcessor, commandArguments;
  comm::PortSaveRec ShellPortSave;
  platform::FarPtr criticalErrorHandler;
  bool criticalError = false;
};
ShellState& Shell();
// Frees the table and forgets the command processor (tests).
void ResetShell();

// The table's slots in order (empty slots included); empty when there is none.
std::vector<ShortString> EnvironmentSlots();
// The block of NAME=value strings a child gets, in a fresh DOS block; 0 when
// there is no table, -1 when DOS has no memory for it.
int32_t BuildEnvironmentBlock();

}  // namespace kit
