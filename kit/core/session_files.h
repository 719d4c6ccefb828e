// The BBS's session files: the door file PCEDOOR.DA<n> and the configuration
// file EXPRESS.CF<n> in the PC-Express directory, read whole at start-up, and
// single records of CONFER.CFG read when a macro asks for a conference name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/record_file.h"
#include "platform/short_string.h"

namespace kit {

using platform::ShortString;

// The length of a session file's name in BbsDir: PCEDOOR.DA<n>, EXPRESS.CF<n>.
inline constexpr std::size_t kSessionFileName = 11;

// BbsDir := PCEXPRESS followed by a backslash (none added when it already
// ends in a separator), cut to 79 characters.
void LocateBbsDir();

// The names the door reads and writes back, from BbsDir and Node.
ShortString DoorFileName();
ShortString ConfigFileName();

// Up to 21 attempts, without delay, to open the existing file `name` as a
// file of `recSize`-byte records with the kit-wide open mode as it stands.
bool OpenAttempts(platform::RecordFile& file, const ShortString& name, uint16_t recSize);
// The open for reading: others may read, nobody else may write (mode 22h).
bool OpenWithRetry(platform::RecordFile& file, const ShortString& name, uint16_t recSize);

void ReadDoorFile();
void ReadConfigFile();
// Record n (from 1; 0 reads the first too) of CONFER.CFG into ConferenceRec;
// n above 200 changes nothing.
void ReadConference(uint8_t n);

}  // namespace kit
