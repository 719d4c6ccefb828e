// What the fuzz targets share: FUZZ_CHECK says that something that must hold
// did not (it aborts with the reason, so libFuzzer or the replay reports the
// input); a headless machine to run the door's code on; the check that the
// cursor is on the screen.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/video.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "platform/machine.h"

#define FUZZ_CHECK(condition)                                                                  \
  do {                                                                                         \
    if (!(condition)) {                                                                        \
      std::fprintf(stderr, "%s:%d: does not hold: %s\n", __FILE__, __LINE__, #condition);     \
      std::abort();                                                                            \
    }                                                                                          \
  } while (0)

namespace fuzz {

// The virtual PC with no terminal and no keyboard: started once per process.
inline void StartHeadlessMachine() {
  setenv("VPC_CONSOLE", "none", 1);
  unsetenv("VPC_KEYBOARD");
  platform::StartMachine();
}

// A run-time error ends an input with its files still open, as it would end
// the door; the next input starts with none. Called as the input ends, not as
// the next begins: an input that leaves memory it took (an open file's
// entry) is run again by libFuzzer to look for a leak, so each input frees
// what it took.
inline void CloseFilesLeftOpen() {
  if (platform::dos::OpenHandleCount() > 5) platform::dos::ResetFiles();
}

// A scratch directory of this process for the files an input becomes: in
// memory (/dev/shm) where there is one, since a disk would spend more time
// on each write than the door spends reading it. Removed at exit.
inline std::filesystem::path ScratchDirectory(const std::string& what) {
  static std::vector<std::filesystem::path> made;
  std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                          : std::filesystem::temp_directory_path();
  std::filesystem::path directory = base / ("membrix-fuzz-" + what + "-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory);
  if (made.empty())
    std::atexit([] {
      std::error_code ignored;
      for (const std::filesystem::path& each : made) std::filesystem::remove_all(each, ignored);
    });
  made.push_back(directory);
  return directory;
}

// A file of the scratch directory that each input writes over: kept open and
// rewritten in place, with no open, stream buffer or close per input. One
// that an input may find missing is put aside (renamed into `aside`, a
// directory the door does not see) rather than deleted: the file comes back
// as the same file, as from a BBS that writes its files in place, and is not
// made anew on every input that has it.
class ScratchFile {
 public:
  explicit ScratchFile(std::filesystem::path path, std::filesystem::path aside = {})
      : path_(std::move(path)), aside_(aside.empty() ? aside : aside / path_.filename()) {}
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  ~ScratchFile() { Close(); }

  // Makes the file hold `bytes`, creating it if it is not there.
  void Rewrite(std::string_view bytes) {
    if (fd_ < 0) fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd_ >= 0);
    FUZZ_CHECK(bytes.empty() || pwrite(fd_, bytes.data(), bytes.size(), 0) == ssize_t(bytes.size()));
    // Cut only what the last input left beyond this one: a truncation costs
    // as much as the write.
    if (bytes.size() < size_) FUZZ_CHECK(ftruncate(fd_, off_t(bytes.size())) == 0);
    size_ = bytes.size();
    if (away_) FUZZ_CHECK(rename(aside_.c_str(), path_.c_str()) == 0);
    away_ = false;
  }
  // Takes the file away, as a BBS that has not written it.
  void Remove() {
    if (away_) return;
    if (fd_ >= 0 && !aside_.empty()) {
      FUZZ_CHECK(rename(path_.c_str(), aside_.c_str()) == 0);
      away_ = true;
      return;
    }
    Close();
    unlink(path_.c_str());
    size_ = 0;  // made anew, empty, by the next write
  }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  std::filesystem::path path_;
  std::filesystem::path aside_;  // where it is while it is away; empty: deleted instead
  bool away_ = false;
  int fd_ = -1;
  // What the file holds, as this process last wrote it (nobody else writes
  // it): SIZE_MAX until then, since the file may be left from an earlier run.
  size_t size_ = SIZE_MAX;
};

// The scratch directory as drive D: (VPC_DRIVE_D), as on a BBS that keeps
// its files on a drive of their own: the door's names there ("D:\SCREEN",
// ".\MEMBRIX.CFG" with D: current) resolve from the drive's root in one step,
// and the host's working directory is never changed.
inline std::filesystem::path ScratchDrive(const char* what) {
  std::filesystem::path made = ScratchDirectory(what);
  setenv("VPC_DRIVE_D", made.c_str(), 1);
  platform::dos::ResetDrives();
  return made;
}
constexpr int kScratchDrive = 3;  // D:

inline void CheckCursorOnScreen() {
  int column = platform::CursorColumn(), row = platform::CursorRow();
  FUZZ_CHECK(column >= 1 && column <= 80 && row >= 1 && row <= 25);
}

}  // namespace fuzz
