#include "platform/dos/file_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/runtime/runtime.h"
#include "support/host_files.h"
#include "support/other_node.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using test_support::OtherNode;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Another node in the middle of its append, and stuck there.
uint16_t HoldTheAppendLock(const std::string& path, uint8_t) {
  static HostFileLock* lock = new HostFileLock(ShortString(path));
  return lock->Held() ? 0 : 1;
}

// Another program's write lock over the whole file (lockf, fcntl F_SETLK).
uint16_t LockTheWholeFile(const std::string& path, uint8_t) {
  int fd = open(path.c_str(), O_RDWR);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  return fd >= 0 && fcntl(fd, F_SETLK, &whole) == 0 ? 0 : 1;
}

class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/file_lock_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    path_ = root_ + "/APPLY.TXT";
    test_support::Spit(path_, "earlier records\r\n");
    dos::ResetDos();
    ResetRuntime();
    InstallSignalHandlers();
  }
  void TearDown() override {
    dos::ResetDos();
    fs::remove_all(root_);
  }
  std::string root_, path_;
};

TEST_F(FileLockTest, AnAppendWaitsForAnotherNodeButNotForALockNeverLetGo) {
  auto start = std::chrono::steady_clock::now();
  {
    HostFileLock free(ShortString(path_), 300);
    EXPECT_TRUE(free.Held());
  }
  EXPECT_LT(SecondsSince(start), 0.2);
  OtherNode stuck(path_, 0, HoldTheAppendLock);
  ASSERT_EQ(stuck.openResult, 0);
  start = std::chrono::steady_clock::now();
  {
    HostFileLock lock(ShortString(path_), 300);
    EXPECT_FALSE(lock.Held());
    EXPECT_TRUE(lock.GaveUp());
  }
  EXPECT_GE(SecondsSince(start), 0.29);
  EXPECT_LT(SecondsSince(start), 3.0);
  // Let go while a node waits: it takes the lock then.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stuck.Release();
  });
  HostFileLock lock(ShortString(path_), 10000);
  release.join();
  EXPECT_TRUE(lock.Held());
  EXPECT_FALSE(lock.GaveUp());
}

// SIGTERM (as SIGINT and SIGHUP) during the wait ends the program then,
// through the exit chain, with the signal's exit code.
TEST_F(FileLockTest, ASignalEndsTheWait) {
  OtherNode stuck(path_, 0, HoldTheAppendLock);
  ASSERT_EQ(stuck.openResult, 0);
  auto start = std::chrono::steady_clock::now();
  std::thread terminate([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    kill(getpid(), SIGTERM);
  });
  bool passed = false;
  int code = RunProgram([&] {
    HostFileLock lock{ShortString(path_)};
    passed = true;
  });
  terminate.join();
  EXPECT_EQ(code, kSignalExitCode);
  EXPECT_FALSE(passed);
  EXPECT_LT(SecondsSince(start), 5.0);
}

// A lock over the whole file (the sharing markers and the gate with it) is
// the file in use: the open is refused soon, as DOS refuses one that breaks
// the sharing rules, and not waited for.
TEST_F(FileLockTest, AnotherProgramsLockOverTheWholeFileRefusesAnOpen) {
  OtherNode program(path_, 0, LockTheWholeFile);
  ASSERT_EQ(program.openResult, 0);
  auto start = std::chrono::steady_clock::now();
  uint16_t handle = 0;
  EXPECT_EQ(dos::Open(ShortString(path_), 0x02, handle), dos::kErrAccessDenied);
  EXPECT_LT(SecondsSince(start), 5.0);
  program.Release();
  EXPECT_EQ(dos::Open(ShortString(path_), 0x02, handle), 0);
  EXPECT_EQ(dos::Close(handle), 0);
}

}  // namespace
}  // namespace platform
