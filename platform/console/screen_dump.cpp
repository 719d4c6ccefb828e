#include "platform/console/screen_dump.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/console/video.h"
#include "platform/cp437.h"
#include "platform/cpu/host_pump.h"
#include "platform/host/vpc_log.h"
#include "platform/runtime/runtime.h"
#include "platform/tick_path.h"

namespace platform {
namespace {

[[TICK_DATA]] volatile sig_atomic_t dumpRequested = 0;
std::string dumpPath;

void OnDumpSignal(int) { dumpRequested = 1; }

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// The dump may lie in a directory others can write: its temporary file gets
// a name nobody can guess beside the dump, made new (mkostemp creates with
// O_EXCL, which follows no link), and only the door's own user may read it,
// for the screen shows a caller's answers. The rename replaces the name, a
// link there included, never what a link points at.
bool ReplaceFile(const std::string& path, const std::string& data) {
  std::string temp = path + ".XXXXXX";
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data);
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

void InstallDumpSignal() {
  struct sigaction sa {};
  sa.sa_handler = OnDumpSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &sa, nullptr);
}

// A dump can be asked for as soon as the process exists, before the machine
// has started: from the program's load on it is only noted, never fatal, and
// the first platform entry after the start writes it.
[[maybe_unused]] const bool earlyDumpSignal = [] {
  const char* path = std::getenv("VPC_SCREEN_DUMP");
  if (path && *path) InstallDumpSignal();
  return true;
}();

[[gnu::noinline]] void DumpNow() {
  // Cleared before the writing, so a signal that arrives during the dump asks for another one.
  dumpRequested = 0;
  if (!WriteScreenDump(dumpPath)) VpcLog("screen dump: cannot write " + dumpPath);
}

// Looked at after every release: the dump itself lies out of a tick's code.
[[TICK_PATH]] void DumpIfRequested() {
  if (dumpRequested) DumpNow();
}

}  // namespace

std::string ScreenDumpText() {
  std::string text;
  for (int row = 1; row <= ScreenRows(); ++row) {
    for (int col = 1; col <= ScreenColumns(); ++col) AppendUtf8(text, Cp437ToUnicode(uint8_t(VideoCell(col, row))));
    text += '\n';
  }
  return text;
}

std::string ScreenDumpAttributes() {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int row = 1; row <= ScreenRows(); ++row) {
    for (int col = 1; col <= ScreenColumns(); ++col) {
      // The cell's high byte is the attribute: 1F41h gives 1Fh, written as the digits 1 and F.
      uint8_t attr = uint8_t(VideoCell(col, row) >> 8);
      text += kHex[attr >> 4];
      text += kHex[attr & 15];
    }
    text += '\n';
  }
  return text;
}

bool WriteScreenDump(const std::string& path) {
  bool attrOk = ReplaceFile(path + ".attr", ScreenDumpAttributes());
  bool textOk = ReplaceFile(path, ScreenDumpText());
  return attrOk && textOk;
}

void StartScreenDump() {
  const char* path = std::getenv("VPC_SCREEN_DUMP");
  if (!path || !*path) return;
  dumpPath = path;
  InstallDumpSignal();
  AddHostSource(HostSource{DumpIfRequested, nullptr});
  AtPlatformExit([] {
    if (!WriteScreenDump(dumpPath)) VpcLog("screen dump: cannot write " + dumpPath);
  });
}

}  // namespace platform
