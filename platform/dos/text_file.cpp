#include "platform/dos/text_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/runtime/runtime.h"

namespace platform {

constinit int textLastResult = 0;

namespace {

constexpr uint8_t kCtrlZ = 26;
constexpr uint8_t kCr = 13;
constexpr uint8_t kLf = 10;


bool IsOpen(uint16_t mode) { return mode == fmInput || mode == fmOutput || mode == fmInOut; }

std::string NameOf(const TextRec& f) { return std::string(f.Name, strnlen(f.Name, sizeof f.Name)); }

// --- the platform's own DOS driver -------------------------------------------

int DosTextClose(TextRec& f) {
  // The standard handles stay open for the rest of the program.
  if (f.Handle > dos::kStdPrinter) {
    if (uint16_t error = dos::Close(f.Handle)) return error;
  }
  f.Mode = fmClosed;
  return 0;
}

// Appending starts at the first Ctrl-Z in the last 128 bytes, which cuts the
// file there, so text added to a file an editor ended with Ctrl-Z is not hidden
// behind the mark.
int SeekForAppend(uint16_t handle) {
  uint32_t size = 0;
  if (uint16_t error = dos::Seek(handle, dos::kSeekEnd, 0, size)) return error;
  uint32_t tailStart = size > TextRec::kBufferSize ? size - TextRec::kBufferSize : 0;
  uint32_t position = 0;
  if (uint16_t error = dos::Seek(handle, dos::kSeekStart, int32_t(tailStart), position)) return error;
  uint8_t tail[TextRec::kBufferSize];
  uint16_t done = 0;
  if (uint16_t error = dos::Read(handle, tail, uint16_t(size - tailStart), done)) return error;
  const uint8_t* mark = std::find(tail, tail + done, kCtrlZ);
  if (mark == tail + done) return dos::Seek(handle, dos::kSeekEnd, 0, position);
  if (uint16_t error = dos::Seek(handle, dos::kSeekStart, int32_t(tailStart + (mark - tail)), position))
    return error;
  uint16_t written = 0;
  return dos::Write(handle, tail, 0, written);  // a write of nothing ends the file here
}

int DosTextOpen(TextRec& f) {
  f.BufPos = f.BufEnd = 0;
  f.CloseFunc = DosTextClose;
  std::string name = NameOf(f);
  if (name.empty()) {
    // No name: the program's standard input or output, which are devices, so
    // every write statement goes out at once.
    if (f.Mode == fmInput) {
      f.Handle = dos::kStdInput;
      f.InOutFunc = DosTextRead;
      f.FlushFunc = DosTextNothing;
    } else {
      f.Handle = dos::kStdOutput;
      f.Mode = fmOutput;
      f.InOutFunc = DosTextWrite;
      f.FlushFunc = DosTextWrite;
    }
    return 0;
  }
  uint16_t handle = 0;
  uint16_t error = 0;
  switch (f.Mode) {
    case fmInput: error = dos::Open(name, dos::kAccessRead | dos::kShareCompat, handle); break;
    case fmOutput: error = dos::Create(name, 0, handle); break;
    default: error = dos::Open(name, dos::kAccessReadWrite | dos::kShareCompat, handle); break;
  }
  if (error) return error;
  f.Handle = handle;
  if (f.Mode == fmInOut) {
    if (uint16_t seekError = SeekForAppend(handle)) {
      dos::Close(handle);
      f.Handle = 0xFFFF;
      return seekError;
    }
    f.Mode = fmOutput;
  }
  if (f.Mode == fmInput) {
    f.InOutFunc = DosTextRead;
    f.FlushFunc = DosTextNothing;
  } else {
    f.InOutFunc = DosTextWrite;
    f.FlushFunc = DosTextNothing;  // disk files are written when the buffer fills and at Close
  }
  return 0;
}

// --- operations ----------------------------------------------------------------

int OpenAs(TextRec& f, uint16_t mode) {
  if (f.Mode != fmClosed && !IsOpen(f.Mode)) return kIoNotAssigned;
  if (IsOpen(f.Mode)) Close(f);
  if (!f.OpenFunc) return kIoNotAssigned;
  f.Mode = mode;
  f.BufPos = f.BufEnd = 0;
  if (!f.BufPtr) f.BufPtr = f.Buffer;
  int result = f.OpenFunc(f);
  if (result != 0) f.Mode = fmClosed;
  return result;
}

int CheckInput(const TextRec& f) {
  if (f.Mode == fmInput) return 0;
  return f.Mode == fmOutput || f.Mode == fmInOut ? kIoNotInput : kIoNotOpen;
}

int CheckOutput(const TextRec& f) {
  if (f.Mode == fmOutput) return 0;
  return f.Mode == fmInput || f.Mode == fmInOut ? kIoNotOutput : kIoNotOpen;
}

// Makes a character available in the buffer; false at the physical end.
bool Fill(TextRec& f, int& result) {
  result = 0;
  if (f.BufPos < f.BufEnd) return true;
  result = f.InOutFunc ? f.InOutFunc(f) : kIoNotInput;
  return result == 0 && f.BufPos < f.BufEnd;
}

// Skips the line end at the current position: CR LF, a lone CR or a lone LF.
int SkipLineEnd(TextRec& f) {
  int result = 0;
  if (!Fill(f, result)) return result;
  uint8_t ch = f.BufPtr[f.BufPos];
  if (ch == kLf) {
    ++f.BufPos;
    return 0;
  }
  if (ch != kCr) return 0;
  ++f.BufPos;
  if (Fill(f, result) && f.BufPtr[f.BufPos] == kLf) ++f.BufPos;
  return result;
}

int PutBytes(TextRec& f, std::string_view text) {
  for (char ch : text) {
    if (f.BufPos >= f.BufSize) {
      if (int result = f.InOutFunc(f)) return result;
      // A driver that could not write it all keeps the rest at the front.
      if (f.BufPos >= f.BufSize) return kIoDiskWrite;
    }
    f.BufPtr[f.BufPos++] = static_cast<uint8_t>(ch);
  }
  return 0;
}

}  // namespace

int DosTextRead(TextRec& f) {
  uint16_t done = 0;
  uint16_t error = dos::Read(f.Handle, f.BufPtr, f.BufSize, done);
  f.BufPos = 0;
  f.BufEnd = error ? 0 : done;
  return error;
}

int DosTextWrite(TextRec& f) {
  uint16_t requested = f.BufPos;
  uint16_t written = 0;
  uint16_t error = requested ? dos::Write(f.Handle, f.BufPtr, requested, written) : 0;
  if (error) return error;
  uint16_t rest = uint16_t(requested - written);
  if (rest > 0) std::memmove(f.BufPtr, f.BufPtr + written, rest);
  f.BufPos = rest;
  return rest > 0 ? kIoDiskWrite : 0;
}

int DosTextNothing(TextRec&) { return 0; }

void Assign(TextRec& f, const ShortString& name) {
  f = TextRec{};
  f.Mode = fmClosed;
  std::size_t length = std::min<std::size_t>(name.size(), sizeof f.Name - 1);
  std::memcpy(f.Name, name.data(), length);
  f.Name[length] = '\0';
  f.OpenFunc = DosTextOpen;
}

int Reset(TextRec& f) { return OpenAs(f, fmInput); }
int Rewrite(TextRec& f) { return OpenAs(f, fmOutput); }
int Append(TextRec& f) { return OpenAs(f, fmInOut); }

int Close(TextRec& f) {
  if (!IsOpen(f.Mode)) return kIoNotOpen;
  int result = 0;
  if (f.Mode == fmOutput && f.InOutFunc) result = f.InOutFunc(f);
  int closeResult = f.CloseFunc ? f.CloseFunc(f) : 0;
  if (!f.CloseFunc) f.Mode = fmClosed;
  return result ? result : closeResult;
}

int ReadCharFilling(TextRec& f, char& ch) {
  if (int result = CheckInput(f)) return result;
  int result = 0;
  if (!Fill(f, result)) {
    ch = char(kCtrlZ);  // reading at the end gives the end-of-file mark
    return result;
  }
  ch = char(f.BufPtr[f.BufPos]);
  if (uint8_t(ch) != kCtrlZ) ++f.BufPos;  // the mark stays: the file ends there
  return 0;
}

int ReadLn(TextRec& f, ShortString& line) {
  line.clear();
  if (int result = CheckInput(f)) return result;
  int result = 0;
  while (Fill(f, result)) {
    uint8_t ch = f.BufPtr[f.BufPos];
    if (ch == kCtrlZ) return 0;
    if (ch == kCr || ch == kLf) return SkipLineEnd(f);
    line.push_back(char(ch));  // beyond 255 the rest of the line is skipped
    ++f.BufPos;
  }
  return result;
}

bool EofFilling(TextRec& f) {
  int& result = textLastResult;
  if ((result = CheckInput(f)) != 0) return true;
  if (!Fill(f, result)) return true;
  return f.BufPtr[f.BufPos] == kCtrlZ;
}

bool Eoln(TextRec& f) {
  int& result = textLastResult;
  if ((result = CheckInput(f)) != 0) return true;
  if (!Fill(f, result)) return true;
  uint8_t ch = f.BufPtr[f.BufPos];
  return ch == kCr || ch == kLf || ch == kCtrlZ;
}

int WriteStr(TextRec& f, std::string_view text) {
  if (int result = CheckOutput(f)) return result;
  if (int result = PutBytes(f, text)) return result;
  return f.FlushFunc ? f.FlushFunc(f) : 0;
}

int WriteLn(TextRec& f, std::string_view text) {
  if (int result = CheckOutput(f)) return result;
  if (int result = PutBytes(f, text)) return result;
  if (int result = PutBytes(f, "\r\n")) return result;
  return f.FlushFunc ? f.FlushFunc(f) : 0;
}

int Flush(TextRec& f) {
  if (int result = CheckOutput(f)) return result;
  return f.InOutFunc ? f.InOutFunc(f) : 0;
}

void IoFailure(int ioResult, std::source_location where) { RunError(ioResult, where); }

}  // namespace platform
