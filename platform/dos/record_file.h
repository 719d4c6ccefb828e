// Typed record files: fixed-size records read and written by number, opened
// with the kit-wide open mode (dos::FileMode()).
#pragma once

#include <cstdint>

#include "platform/short_string.h"

namespace platform {

struct RecordFile {
  uint16_t Handle = 0xFFFF;
  uint16_t Mode = 0;  // fmClosed / fmInOut once assigned (text_file.h)
  uint16_t RecSize = 0;
  ShortString Name;
};

void Assign(RecordFile& f, const ShortString& name, uint16_t recSize);
int Reset(RecordFile& f);    // open existing with dos::FileMode()
int Rewrite(RecordFile& f);  // create, then reopen with dos::FileMode()
int Seek(RecordFile& f, uint32_t record);      // 0-based record number
int ReadRecord(RecordFile& f, void* record);   // 100 when fewer than RecSize bytes were there
int WriteRecord(RecordFile& f, const void* record);
int Close(RecordFile& f);
uint32_t FileSizeRecords(RecordFile& f);

}  // namespace platform
