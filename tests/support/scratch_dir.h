// A test's scratch directory: made new and empty when the object is, removed
// with all it holds when the object goes, however the test ended (a failed
// assertion, an exception, a directory a test left read-only).
//
// It lies in /tmp whatever TMPDIR says: the tests use their directories as
// DOS paths (66 characters at most, 79 for a file name the kit keeps) and
// show them in a shell's prompt, which an 80-column line editor cuts short;
// /tmp keeps every path the same length on every machine.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code error;
    MakeRemovable(path_);
    std::filesystem::remove_all(path_, error);
    if (error) fprintf(stderr, "cannot remove the scratch directory %s: %s\n", path_.c_str(), error.message().c_str());
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // Empty when the directory could not be made.
  const std::string& Path() const { return path_; }

 private:
  // Gives the owner back what a test took from its directories.
  static void MakeRemovable(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    std::error_code ignored;
    fs::permissions(directory, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (const fs::directory_entry& entry : fs::directory_iterator(directory, ignored))
      if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) MakeRemovable(entry.path());
  }

  std::string path_;
};

}  // namespace test_support
