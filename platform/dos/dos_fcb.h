// File control blocks: int 21h 29h, parsing a file name from a command line
// into the drive, name and extension fields of an FCB.
#pragma once

#include <cstdint>

#include "platform/cpu/registers.h"

namespace platform::dos {

// Option bits of AL for 29h.
constexpr uint8_t kParseSkipSeparators = 0x01, kParseKeepDrive = 0x02, kParseKeepName = 0x04,
                  kParseKeepExtension = 0x08;
// What 29h returns in AL.
constexpr uint8_t kParseNoWildcards = 0x00, kParseWildcards = 0x01, kParseBadDrive = 0xFF;

// Parses the text at seg:ofs into the FCB at fcbSeg:fcbOfs; ofs moves to the
// first character after the name, as DS:SI does.
uint8_t ParseFileName(uint16_t seg, uint16_t& ofs, uint16_t fcbSeg, uint16_t fcbOfs, uint8_t options);

// 29h: DS:SI the text, ES:DI the FCB, AL the options; SI moves on.
void ParseFileNameCall(Registers& r);

}  // namespace platform::dos
