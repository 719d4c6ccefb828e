#include "platform/dos/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_paths.h"
#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace platform::dos {
namespace {

namespace fs = std::filesystem;

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    std::string text;
    for (int i = 0; i < 40000; ++i) text += char('A' + i % 23);
    test_support::Spit(path_, text);
    ResetDos();
  }
  void TearDown() override { ResetDos(); }

  std::string Read(uint16_t handle, uint16_t count) {
    std::string bytes(count, '\0');
    uint16_t done = 0;
    EXPECT_EQ(dos::Read(handle, bytes.data(), count, done), 0);
    bytes.resize(done);
    return bytes;
  }
  // What a read of the file as it is now gives.
  std::string Fresh(uint32_t at, uint16_t count) {
    int fd = open(path_.c_str(), O_RDONLY);
    std::string bytes(count, '\0');
    ssize_t n = pread(fd, bytes.data(), count, at);
    close(fd);
    bytes.resize(n > 0 ? size_t(n) : 0);
    return bytes;
  }
  // Runs a change in a second process, as another node or the sysop's editor.
  static void InOtherProcess(const std::function<void()>& change) {
    pid_t pid = fork();
    if (pid == 0) {
      change();
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  void HostWrite(uint32_t at, const std::string& bytes, int flags = O_WRONLY) {
    int fd = open(path_.c_str(), flags);
    if (flags & O_APPEND) {
      EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    } else {
      EXPECT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), ssize_t(bytes.size()));
    }
    close(fd);
  }
  static off_t HostPosition(int fd) {
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
    std::string key;
    off_t pos = -1;
    while (info >> key)
      if (key == "pos:") info >> pos;
    return pos;
  }

  test_support::ScratchDir scratch_{"read_ahead_test"};
  const std::string root_ = scratch_.Path();
  const std::string path_ = root_ + "/SCREEN.ANS";
};

// A display file is read 128 bytes at a time with others allowed to write
// (open mode 40h). Whatever changes the file between two reads, each read
// gives exactly what a fresh read at the program's position gives.
TEST_F(ReadAheadTest, EachReadGivesWhatAFreshReadGives) {
  uint16_t h = 0, writer = 0, copy = 0;
  ASSERT_EQ(Open(path_, kAccessRead | kShareDenyNone, h), 0);
  ASSERT_EQ(Open(path_, kAccessReadWrite | kShareDenyNone, writer), 0);
  ASSERT_EQ(Duplicate(h, copy), 0);
  int hostFd = HostDescriptor(h);
  uint32_t pos = 0;
  ASSERT_EQ(Read(h, 128), Fresh(pos, 128));
  pos += 128;
  EXPECT_EQ(HostPosition(hostFd), off_t(pos)) << "a first read is read as the program asks";
  ASSERT_EQ(Read(h, 128), Fresh(pos, 128));
  pos += 128;
  ASSERT_GT(HostPosition(hostFd), off_t(pos)) << "the host read more than the program asked for";

  uint32_t moved = 0;
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"nothing", [] {}},
      {"the door writes through another handle",
       [&] { ASSERT_EQ(Seek(writer, kSeekStart, int32_t(pos + 10), moved), 0);
             uint16_t done = 0;
             ASSERT_EQ(Write(writer, "<door>", 6, done), 0); }},
      {"a host descriptor of this process writes", [&] { HostWrite(pos + 300, "<host>"); }},
      {"another process writes ahead", [&] { InOtherProcess([&] { HostWrite(pos + 5, "<other>"); }); }},
      {"a node forked from this one lets go of its files, then writes",
       [&] { InOtherProcess([&] { DropInheritedFiles();
                                  HostWrite(pos + 7, "<forked>"); }); }},
      {"another process writes ahead again", [&] { InOtherProcess([&] { HostWrite(pos + 9, "<again>"); }); }},
      {"a seek back", [&] { ASSERT_EQ(Seek(h, kSeekStart, 1000, moved), 0);
                            pos = 1000; }},
      {"a seek from here reports the program's position",
       [&] { ASSERT_EQ(Seek(h, kSeekCurrent, 0, moved), 0);
             EXPECT_EQ(moved, pos); }},
      {"the duplicate handle reads on", [&] { ASSERT_EQ(Read(copy, 77), Fresh(pos, 77));
                                              pos += 77; }},
      {"a child program gets the handle", [&] { EXPECT_EQ(lseek(ChildDescriptor(h), 0, SEEK_CUR), off_t(pos)); }},
      {"a seek near the end", [&] { ASSERT_EQ(Seek(h, kSeekEnd, -200, moved), 0);
                                    pos = moved; }},
      {"another process appends", [&] { InOtherProcess([&] { HostWrite(0, std::string(300, '+'), O_WRONLY | O_APPEND); }); }},
      {"another process cuts the file short",
       [&] { InOtherProcess([&] { EXPECT_EQ(truncate(path_.c_str(), pos + 50), 0); }); }},
      {"another process appends at the end reached", [&] { InOtherProcess([&] { HostWrite(0, "more", O_WRONLY | O_APPEND); }); }},
      {"the door appends through another handle at the end reached",
       [&] { ASSERT_EQ(Seek(writer, kSeekEnd, 0, moved), 0);
             uint16_t done = 0;
             ASSERT_EQ(Write(writer, "<door-end>", 10, done), 0); }},
      {"a host descriptor of this process appends at the end reached",
       [&] { HostWrite(0, "<host-end>", O_WRONLY | O_APPEND); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    for (int read = 0; read < 3; ++read) {
      std::string fresh = Fresh(pos, 128);
      ASSERT_EQ(Read(h, 128), fresh) << "read " << read << " at " << pos;
      pos += uint32_t(fresh.size());
    }
  }
  EXPECT_EQ(Close(copy), 0);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(Close(writer), 0);
}

// The watch of a file read ahead outlives its close, for its next open. A
// file deleted and made anew (as an editor saves it, or a BBS writes its
// files) may get the old one's inode number: it is watched all the same, so
// another process's write between two reads is seen. Some rounds, so that a
// file system that hands out inode numbers again gets the chance to.
TEST_F(ReadAheadTest, AFileMadeAnewIsWatchedAnew) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    uint16_t h = 0;
    ASSERT_EQ(Open(path_, kAccessRead | kShareDenyNone, h), 0);
    ASSERT_EQ(Read(h, 128), Fresh(0, 128));
    ASSERT_EQ(Read(h, 128), Fresh(128, 128));  // read ahead from here: watched
    ASSERT_EQ(Close(h), 0);
    if (round % 2 == 0) {
      // another process writes the closed file: its next open reads what is there
      InOtherProcess([&] { HostWrite(100, "<while closed>"); });
    } else {
      ASSERT_EQ(unlink(path_.c_str()), 0);
      test_support::Spit(path_, std::string(40000, char('a' + round)));
    }
    ASSERT_EQ(Open(path_, kAccessRead | kShareDenyNone, h), 0);
    ASSERT_EQ(Read(h, 128), Fresh(0, 128));
    ASSERT_EQ(Read(h, 128), Fresh(128, 128));
    InOtherProcess([&] { HostWrite(260, "<other>"); });
    ASSERT_EQ(Read(h, 128), Fresh(256, 128));
    ASSERT_EQ(Close(h), 0);
  }
}

// A small file read whole by its first read (a configuration or display
// file) ends there; what is added to it after that read is read next, by
// whichever writer, whether the file is watched from an earlier open or not.
TEST_F(ReadAheadTest, AShortFileReadWholeSeesWhatIsAddedAfter) {
  test_support::Spit(path_, "short screen\r\n");
  uint16_t writer = 0;
  ASSERT_EQ(Open(path_, kAccessReadWrite | kShareDenyNone, writer), 0);
  struct Step {
    const char* what;
    std::function<void()> append;
  } steps[] = {
      {"another process appends", [&] { InOtherProcess([&] { HostWrite(0, "<other>", O_WRONLY | O_APPEND); }); }},
      {"the door appends through another handle",
       [&] { uint32_t moved = 0;
             ASSERT_EQ(Seek(writer, kSeekEnd, 0, moved), 0);
             uint16_t done = 0;
             ASSERT_EQ(Write(writer, "<door>", 6, done), 0); }},
      {"a host descriptor of this process appends", [&] { HostWrite(0, "<host>", O_WRONLY | O_APPEND); }},
  };
  for (int open = 0; open < 2; ++open) {  // the second open finds the file watched
    for (const Step& step : steps) {
      SCOPED_TRACE(std::string(step.what) + (open ? ", watched" : ""));
      uint16_t h = 0;
      ASSERT_EQ(Open(path_, kAccessRead | kShareDenyNone, h), 0);
      std::string whole = Fresh(0, 128);
      ASSERT_EQ(Read(h, 128), whole);
      step.append();
      ASSERT_EQ(Read(h, 128), Fresh(uint32_t(whole.size()), 128));
      ASSERT_EQ(Read(h, 128), "");
      ASSERT_EQ(Close(h), 0);
    }
  }
  EXPECT_EQ(Close(writer), 0);
}

// Reads of any size mix with the small ones; at the end a read gives what is left.
TEST_F(ReadAheadTest, ReadsOfEverySizeGoOnWhereTheLastEnded) {
  uint16_t h = 0;
  ASSERT_EQ(Open(path_, kAccessRead | kShareDenyWrite, h), 0);
  uint32_t pos = 0;
  for (uint16_t count : {128, 1, 20000, 128, 3000, 16384, 128, 500, 60000, 128}) {
    std::string fresh = Fresh(pos, count);
    ASSERT_EQ(Read(h, count), fresh) << count << " at " << pos;
    pos += uint32_t(fresh.size());
  }
  EXPECT_EQ(pos, 40000u);
  EXPECT_EQ(Close(h), 0);
}

}  // namespace
}  // namespace platform::dos
