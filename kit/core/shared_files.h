// Files opened with explicit DOS sharing modes.
//
// Several nodes of the BBS, and the BBS itself, open the same files at once,
// so the kit never opens in compatibility mode. Record files take the open
// mode set here (the platform's record routines read dos::FileMode() when
// they open); text files get a small driver that opens through DOS with that
// mode and otherwise reads and writes like any buffered text file.
#pragma once

#include <cstdint>

#include "platform/dos/text_file.h"
#include "platform/short_string.h"

namespace kit {

// Open mode := read/write access plus the sharing bits: 42h deny none, 22h
// deny write, 32h deny read, 12h deny both.
void SetFileShareMode(bool othersMayRead, bool othersMayWrite);
void AssignShared(platform::TextRec& f, const platform::ShortString& name, bool othersMayRead,
                  bool othersMayWrite);
// 1 closed, 2 open for input, 3 open for output, 4 input/output, 0 never assigned.
uint8_t TextFileState(const platform::TextRec& f);
void ResetFileShareMode();  // back to the start value 2

}  // namespace kit
