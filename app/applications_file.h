// The applications file: plain text, CR LF lines, only ever appended to.
//
// Several nodes append to one file, each holding it open for the whole call.
// Every block of lines is written in one go at the file's end as it is at that
// moment, under an exclusive lock, so two doors finishing together leave two
// whole records and lose nothing either wrote.
#pragma once

#include <string>

#include "platform/dos/file_lock.h"
#include "platform/dos/text_file.h"
#include "platform/short_string.h"

namespace app {

using platform::ShortString;

class ApplicationsFile {
 public:
  // Creates the file when missing, then opens it for appending (a Ctrl-Z in the
  // last 128 bytes is cut off, as text files are appended to). A failure is a
  // run-time I/O error.
  void Open(const ShortString& path);
  // Collects a line; nothing reaches the disk before Flush.
  void AddLine(std::string_view line);
  // Writes the collected lines at the current end of the file, under the
  // lock. A block that cannot be written whole (a full disk, a lock another
  // process never lets go) is not written at all: the file is cut back to
  // where it ended, and it is a run-time error (101, or 5 for the lock)
  // through the door's error path, whose line in the BBS's log says why.
  void Flush();
  void Close();
  // Close and reopen for appending: what was flushed is safe on disk.
  void Reopen();

 private:
  [[noreturn]] void Fail(int error, std::string_view why);

  ShortString path_;
  platform::TextRec file_;
  std::string pending_;
};

}  // namespace app
