/*
 * Keeps a file of equal-sized records on top of the DOS handle calls. Assign comes first, then
 * Reset or Rewrite opens the file and sets Mode to fmInOut, which the other operations check
 * before they use Handle. The position belongs to the DOS handle, so reads and writes carry on
 * from where the last call left it unless Seek moves it.
 */
#include "platform/dos/record_file.h"

#include "platform/dos/dos_files.h"
#include "platform/dos/text_file.h"

namespace platform {
namespace {

bool IsOpen(const RecordFile& f) { return f.Mode == fmInOut; }

}  // namespace

void Assign(RecordFile& f, const ShortString& name, uint16_t recSize) {
  f.Handle = 0xFFFF;
  f.Mode = fmClosed;
  f.RecSize = recSize;
  f.Name = name;
}

int Reset(RecordFile& f) {
  // A record that was never assigned still has Mode 0 and is refused.
  if (f.Mode != fmClosed && !IsOpen(f)) return kIoNotAssigned;
  if (IsOpen(f)) Close(f);
  uint16_t handle = 0;
  if (uint16_t error = dos::Open(f.Name, dos::FileMode(), handle)) return error;
  f.Handle = handle;
  f.Mode = fmInOut;
  return 0;
}

int Rewrite(RecordFile& f) {
  if (f.Mode != fmClosed && !IsOpen(f)) return kIoNotAssigned;
  if (IsOpen(f)) Close(f);
  // Create empties the file; the reopen gives the handle the kit-wide
  // sharing mode, which a create cannot carry.
  uint16_t handle = 0;
  if (uint16_t error = dos::Create(f.Name, 0, handle)) return error;
  dos::Close(handle);
  if (uint16_t error = dos::Open(f.Name, dos::FileMode(), handle)) return error;
  f.Handle = handle;
  f.Mode = fmInOut;
  return 0;
}

int Seek(RecordFile& f, uint32_t record) {
  if (!IsOpen(f)) return kIoNotOpen;
  uint32_t position = 0;
  // Records count from 0: with RecSize 100, record 3 starts at byte 300.
  return dos::Seek(f.Handle, dos::kSeekStart, int32_t(record * f.RecSize), position);
}

int ReadRecord(RecordFile& f, void* record) {
  if (!IsOpen(f)) return kIoNotOpen;
  uint16_t done = 0;
  if (uint16_t error = dos::Read(f.Handle, record, f.RecSize, done)) return error;
  // A partial record counts as past the end, just as no bytes at all do.
  return done < f.RecSize ? kIoReadPastEnd : 0;
}

int WriteRecord(RecordFile& f, const void* record) {
  if (!IsOpen(f)) return kIoNotOpen;
  uint16_t done = 0;
  if (uint16_t error = dos::Write(f.Handle, record, f.RecSize, done)) return error;
  return done < f.RecSize ? kIoDiskWrite : 0;
}

int Close(RecordFile& f) {
  if (!IsOpen(f)) return kIoNotOpen;
  uint16_t error = dos::Close(f.Handle);
  // A failed close keeps Handle and Mode, so the file still counts as open.
  if (error) return error;
  f.Handle = 0xFFFF;
  f.Mode = fmClosed;
  return 0;
}

// Measures by seeking to the end and then back to the old position. A partial last record is not
// counted: 1000 bytes with RecSize 128 give 7. The result is also 0 for a closed file, a zero
// RecSize or a failed seek.
uint32_t FileSizeRecords(RecordFile& f) {
  if (!IsOpen(f) || f.RecSize == 0) return 0;
  uint32_t here = 0, end = 0, back = 0;
  if (dos::Seek(f.Handle, dos::kSeekCurrent, 0, here) != 0) return 0;
  if (dos::Seek(f.Handle, dos::kSeekEnd, 0, end) != 0) return 0;
  dos::Seek(f.Handle, dos::kSeekStart, int32_t(here), back);
  return end / f.RecSize;
}

}  // namespace platform
