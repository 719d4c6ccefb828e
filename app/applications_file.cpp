#include "app/applications_file.h"

#include "kit/core/text_helpers.h"
#include "kit/session/termination.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/text_file.h"
#include "platform/host/host_notice.h"
#include "platform/runtime/runtime.h"

namespace app {

void ApplicationsFile::Open(const ShortString& path) {
  path_ = path;
  if (!kit::FileExists(path_)) {
    // Another node may be creating it in this very moment: create it only if
    // it is still missing, never truncating what that node already wrote.
    // Any other failure shows in the open for appending below.
    uint16_t handle = 0;
    if (platform::dos::CreateNew(path_, 0, handle) == 0) platform::dos::Close(handle);
  }
  platform::Assign(file_, path_);
  if (int error = platform::Append(file_)) {
    // Every call ends so until the sysop mends it: the BBS's log names the file.
    platform::HostNotice("the applications file " + std::string(path_.view()) + " (" +
                         platform::dos::HostPath(path_) + ") cannot be opened: " +
                         std::string(kit::ErrorText(uint8_t(error))));
    platform::RunError(error);
  }
}

void ApplicationsFile::AddLine(std::string_view line) {
  pending_ += line;
  pending_ += "\r\n";
}

void ApplicationsFile::Flush() {
  if (pending_.empty()) return;
  // The platform's text buffer holds nothing here: every line went to pending_.
  platform::HostFileLock lock(path_);
  if (lock.GaveUp())
    Fail(platform::dos::kErrAccessDenied,
         "another process has held it locked for " + std::to_string(platform::kAppendWaitMs / 1000) + " seconds");
  uint32_t end = 0;
  platform::IoCheck(platform::dos::Seek(file_.Handle, 2, 0, end));
  std::size_t at = 0;
  while (at < pending_.size()) {
    uint16_t chunk = uint16_t(std::min<std::size_t>(pending_.size() - at, 0xFFF0));
    uint16_t done = 0;
    uint16_t error = platform::dos::Write(file_.Handle, pending_.data() + at, chunk, done);
    if (error != 0 || done != chunk) {
      // A full disk, or a failing one: the block goes whole or not at all.
      // Under the lock nobody else wrote after `end`, so cutting back there
      // leaves the file as it was; without locks on this file system another
      // node's lines may lie past it, and they stay.
      uint32_t back = 0;
      if (lock.Held() && platform::dos::Seek(file_.Handle, 0, int32_t(end), back) == 0)
        platform::dos::Write(file_.Handle, nullptr, 0, done);
      Fail(error != 0 ? error : int(platform::kIoDiskWrite), error != 0 ? "the write failed" : "the disk is full");
    }
    at += chunk;
  }
  pending_.clear();
}

void ApplicationsFile::Fail(int error, std::string_view why) {
  pending_.clear();
  // The kit's report of the run-time error names this in the BBS's log and the end note.
  platform::NoteEnd(std::string(path_.view()) + ": this call's lines are not appended: " + std::string(why));
  platform::RunError(error);
}

void ApplicationsFile::Close() {
  Flush();
  platform::IoCheck(platform::Close(file_));
}

void ApplicationsFile::Reopen() {
  Close();
  platform::Assign(file_, path_);
  platform::IoCheck(platform::Append(file_));
}

}  // namespace app
