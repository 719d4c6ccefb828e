// DOS directory search (find first, find next) over host directories, and
// the disk transfer area that int 21h's search leaves its entries in. Names
// without an 8.3 form are not seen from DOS.
#pragma once

#include <cstdint>

#include "platform/cpu/registers.h"
#include "platform/short_string.h"

namespace platform::dos {

// Directory search, in the layout of the disk transfer area: DOS keeps its
// search state in Fill, so a search goes on from any copy of the record.
struct SearchRec {
  uint8_t Fill[21] = {};
  uint8_t Attr = 0;
  uint16_t Time = 0, Date = 0;  // packed DOS time and date
  uint32_t Size = 0;
  ShortString Name;             // 8.3, upper case
};
uint16_t FindFirst(const ShortString& pattern, uint16_t attributes, SearchRec& rec);  // 4Eh
uint16_t FindNext(SearchRec& rec);                                                    // 4Fh

// The int 21h functions, by AH.
void SetTransferAreaCall(Registers& r);  // 1Ah
void GetTransferAreaCall(Registers& r);  // 2Fh
void FindFirstCall(Registers& r);        // 4Eh, through the transfer area
void FindNextCall(Registers& r);         // 4Fh

// Forgets the directories of earlier searches and puts the transfer area
// back at its start (machine start-up, tests).
void ResetSearch();

}  // namespace platform::dos
