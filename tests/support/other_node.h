// Another node of the BBS, for the sharing tests: a second process that opens
// a file with a DOS open mode and holds it until the object goes away.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/short_string.h"

namespace test_support {

class OtherNode {
 public:
  // How the other node opens the file; answers the DOS error code (0 = open).
  using Opener = uint16_t (*)(const std::string& path, uint8_t mode);

  static uint16_t DosOpen(const std::string& path, uint8_t mode) {
    uint16_t handle = 0;
    return platform::dos::Open(platform::ShortString(path), mode, handle);
  }

  OtherNode(const std::string& path, uint8_t mode, Opener opener = DosOpen) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release[1]);
      platform::dos::DropInheritedFiles();
      char result = char(opener(path, mode));
      if (write(ready[1], &result, 1) != 1) _exit(2);
      char ignored;
      (void)!read(release[0], &ignored, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char result = 99;
    if (read(ready[0], &result, 1) != 1) result = 99;
    close(ready[0]);
    openResult = uint8_t(result);
  }
  ~OtherNode() { Release(); }
  // The other node closes the file and ends.
  void Release() {
    if (pid_ <= 0) return;
    close(release_);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  OtherNode(const OtherNode&) = delete;
  OtherNode& operator=(const OtherNode&) = delete;

  uint8_t openResult = 99;

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

}  // namespace test_support
