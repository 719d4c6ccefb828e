#include "kit/core/shared_files.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dos/dos_files.h"

namespace kit {
namespace {

using platform::TextRec;
namespace dos = platform::dos;

constexpr uint8_t kStartOpenMode = 2;  // read/write, compatibility sharing

std::string NameOf(const TextRec& f) { return std::string(f.Name, strnlen(f.Name, sizeof f.Name)); }

// Reads and writes as any DOS text file (platform::DosTextRead, DosTextWrite);
// only the open, with its sharing mode, and the close are the driver's own.
int SharedClose(TextRec& f) {
  uint16_t error = dos::Close(f.Handle);
  if (error) return error & 0xFF;
  f.Mode = platform::fmClosed;
  return 0;
}

// Create empties the file; the open after it gives the handle the sharing
// mode, which a create cannot carry.
uint16_t CreateThenOpen(const std::string& name, uint8_t code, uint16_t& handle) {
  if (uint16_t error = dos::Create(name, 0, handle)) return error;
  dos::Close(handle);
  return dos::Open(name, code, handle);
}

int SharedOpen(TextRec& f) {
  // The sharing bits of the kit-wide mode with the access the open asks for:
  // 0 read for input, 1 write for output, 2 read/write for append.
  uint8_t code = uint8_t((dos::FileMode() & 0xF8) + (f.Mode & 3) - 1);
  std::string name = NameOf(f);
  uint16_t handle = 0;
  uint16_t error = 0;
  switch (f.Mode) {
    case platform::fmInput:
      error = dos::Open(name, code, handle);
      break;
    case platform::fmOutput:
      error = CreateThenOpen(name, code, handle);
      break;
    default: {
      error = dos::Open(name, code, handle);
      if (error) error = CreateThenOpen(name, code, handle);
      uint32_t end = 0;
      // A final Ctrl-Z stays in the file; new text goes after it.
      if (!error && (error = dos::Seek(handle, dos::kSeekEnd, 0, end)) != 0) dos::Close(handle);
      break;
    }
  }
  if (error) {
    f.Mode = platform::fmClosed;
    return error & 0xFF;
  }
  f.Handle = handle;
  f.BufPos = f.BufEnd = 0;
  f.CloseFunc = SharedClose;
  if (f.Mode == platform::fmInput) {
    f.InOutFunc = platform::DosTextRead;
    f.FlushFunc = platform::DosTextNothing;
  } else {
    f.Mode = platform::fmOutput;
    f.InOutFunc = platform::DosTextWrite;
    f.FlushFunc = platform::DosTextWrite;
  }
  return 0;
}

}  // namespace

void SetFileShareMode(bool othersMayRead, bool othersMayWrite) {
  uint8_t sharing = othersMayRead ? (othersMayWrite ? dos::kShareDenyNone : dos::kShareDenyWrite)
                                  : (othersMayWrite ? dos::kShareDenyRead : dos::kShareDenyAll);
  dos::FileMode() = uint8_t(dos::kAccessReadWrite | sharing);
}

void AssignShared(TextRec& f, const platform::ShortString& name, bool othersMayRead, bool othersMayWrite) {
  SetFileShareMode(othersMayRead, othersMayWrite);
  f = TextRec{};
  f.Handle = 0xFFFF;
  f.Mode = platform::fmClosed;
  f.BufSize = TextRec::kBufferSize;
  f.BufPtr = f.Buffer;
  f.OpenFunc = SharedOpen;
  std::size_t length = std::min<std::size_t>(name.size(), sizeof f.Name - 1);
  std::memcpy(f.Name, name.data(), length);
  f.Name[length] = '\0';
}

uint8_t TextFileState(const TextRec& f) {
  switch (f.Mode) {
    case platform::fmClosed: return 1;
    case platform::fmInput: return 2;
    case platform::fmOutput: return 3;
    case platform::fmInOut: return 4;
    default: return 0;
  }
}

void ResetFileShareMode() { dos::FileMode() = kStartOpenMode; }

}  // namespace kit
