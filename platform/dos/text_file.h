// Pascal-style text files: a record with handle, mode, a 128-byte buffer and
// four replaceable driver routines (open, transfer, flush, close).
//
// Assign installs the platform's own DOS driver, which opens like a DOS
// run-time library does (open mode 2, compatibility sharing). A driver of
// another kind (the kit's shared-file driver) replaces OpenFunc after Assign
// and sets the other routines when it opens.
//
// Every operation returns its I/O result: 0, a DOS error code, or
//   100 read past end, 101 disk write error, 102 file not assigned,
//   103 file not open, 104 not open for input, 105 not open for output.
// Callers that the program treats as unchecked wrap it in IoCheck, which
// raises the run-time error with the caller's source line as the location.
#pragma once

#include <cstdint>
#include <cstring>
#include <source_location>
#include <string_view>

#include "platform/short_string.h"

namespace platform {

enum : uint16_t { fmClosed = 0xD7B0, fmInput = 0xD7B1, fmOutput = 0xD7B2, fmInOut = 0xD7B3 };

enum : int {
  kIoReadPastEnd = 100, kIoDiskWrite = 101, kIoNotAssigned = 102, kIoNotOpen = 103,
  kIoNotInput = 104, kIoNotOutput = 105, kIoBadNumber = 106
};

struct TextRec;
using TextFunc = int (*)(TextRec&);  // returns an I/O result

struct TextRec {
  static constexpr uint16_t kBufferSize = 128;

  uint16_t Handle = 0xFFFF;
  uint16_t Mode = 0;  // 0: never assigned
  uint16_t BufSize = kBufferSize, BufPos = 0, BufEnd = 0;
  uint8_t* BufPtr = Buffer;
  // Open reads Mode to learn what was asked: fmInput (Reset), fmOutput
  // (Rewrite) or fmInOut (Append). It sets the three others.
  TextFunc OpenFunc = nullptr, InOutFunc = nullptr, FlushFunc = nullptr, CloseFunc = nullptr;
  uint8_t UserData[16] = {};
  char Name[80] = {};
  uint8_t Buffer[kBufferSize] = {};

  TextRec() = default;
  // The buffer pointer points into the record itself, so a copy points at its own.
  TextRec(const TextRec& other) { *this = other; }
  TextRec& operator=(const TextRec& other) {
    if (this == &other) return *this;
    Handle = other.Handle;
    Mode = other.Mode;
    BufSize = other.BufSize;
    BufPos = other.BufPos;
    BufEnd = other.BufEnd;
    BufPtr = other.BufPtr == other.Buffer ? Buffer : other.BufPtr;
    OpenFunc = other.OpenFunc;
    InOutFunc = other.InOutFunc;
    FlushFunc = other.FlushFunc;
    CloseFunc = other.CloseFunc;
    std::memcpy(UserData, other.UserData, sizeof UserData);
    std::memcpy(Name, other.Name, sizeof Name);
    std::memcpy(Buffer, other.Buffer, sizeof Buffer);
    return *this;
  }
};

void Assign(TextRec& f, const ShortString& name);  // the platform's own DOS driver

// The transfer routines of a text file on a DOS handle, for this driver and
// for one that opens its own way (the kit's shared-mode driver): fill the
// buffer from the file; write the buffer out; nothing (the flush of a file
// read, and of a disk file, which is written as the buffer fills and at
// Close). DOS takes part of a write on a disk that fills and tells it only in
// the count: the write then reports 101, and the bytes that did not go out
// move to the front of the buffer, so that the next write sends them, after
// what is on disk, and the text is neither cut nor written twice.
int DosTextRead(TextRec& f);
int DosTextWrite(TextRec& f);
int DosTextNothing(TextRec& f);
int Reset(TextRec& f);
int Rewrite(TextRec& f);
int Append(TextRec& f);
int Close(TextRec& f);
int ReadLn(TextRec& f, ShortString& line);  // cut at 255, rest of the line skipped
// ReadChar and Eof (physical end or Ctrl-Z, 26) are below.
bool Eoln(TextRec& f);  // at CR/LF, or at the end
int WriteStr(TextRec& f, std::string_view text);
int WriteLn(TextRec& f, std::string_view text = {});
int Flush(TextRec& f);

// The run-time error of a failed unchecked operation.
[[noreturn]] void IoFailure(int ioResult, std::source_location where);
inline void IoCheck(int ioResult, std::source_location where = std::source_location::current()) {
  if (ioResult != 0) [[unlikely]] IoFailure(ioResult, where);
}

// The I/O result of the last Eof/Eoln, which have no result of their own
// (0 when the buffer could be filled).
extern constinit int textLastResult;
inline int& TextLastResult() { return textLastResult; }

// A display file is read and tested one character at a time: while the
// buffer holds characters, reading one and testing for the end are a few
// loads, answered here; the rest (filling the buffer, the errors) is
// text_file.cpp's.
bool EofFilling(TextRec& f);
int ReadCharFilling(TextRec& f, char& ch);

inline bool Eof(TextRec& f) {
  if (f.Mode != fmInput || f.BufPos >= f.BufEnd) return EofFilling(f);
  textLastResult = 0;
  return f.BufPtr[f.BufPos] == 26;
}

inline int ReadChar(TextRec& f, char& ch) {
  if (f.Mode != fmInput || f.BufPos >= f.BufEnd) return ReadCharFilling(f, ch);
  ch = char(f.BufPtr[f.BufPos]);
  if (ch != char(26)) ++f.BufPos;  // the mark stays: the file ends there
  return 0;
}

}  // namespace platform
