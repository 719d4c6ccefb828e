#include "platform/console/sysop_socket.h"

#include <fcntl.h>
#include <pwd.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/bios/bios.h"
#include "platform/console/keyboard.h"
#include "platform/console/tty.h"
#include "platform/console/video.h"
#include "platform/cpu/host_pump.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/runtime/runtime.h"
#include "support/scratch_dir.h"

namespace platform::sysop_socket {
namespace {

bool Exists(const std::string& path) {
  struct stat st{};
  return lstat(path.c_str(), &st) == 0;
}

// A sysop's tool (socat) as the test plays it.
struct Sysop {
  int fd = -1;
  explicit Sysop(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      fd = -1;
    }
  }
  ~Sysop() { Leave(); }
  void Leave() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  // What the door drew, pumping the door while waiting for it.
  std::string Read(int rounds = 20) {
    std::string got;
    char buffer[65536];
    for (int i = 0; i < rounds; ++i) {
      PlatformEntry(true);
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    return got;
  }
  bool SeesEnd() {
    char c;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 1000) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) == 0;
  }
};

class SysopSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMemory();
    ResetInterrupts();
    ResetHostSources();
    ResetRuntime();
    StartBios();
    StartVideo();
    keyboard::StartKeyboard(-1);
    ASSERT_FALSE(scratch.Path().empty());
    path = scratch.Path() + "/sysop.sock";
  }
  void TearDown() override {
    StopSysopSocket();
    RunPlatformExitHooks();
    keyboard::ResetKeyboard();
    ResetHostSources();
  }
  void Listen() {
    std::string error;
    ASSERT_TRUE(StartSysopSocket(path, error)) << error;
  }
  uint16_t ReadKey() {
    Registers r;
    r.set_ah(0x10);
    Intr(0x16, r);
    return r.ax;
  }
  // Unix socket paths hold 107 bytes at most: the scratch directory lies in
  // /tmp whatever TMPDIR says.
  test_support::ScratchDir scratch{"sysop_socket_test"};
  std::string path;
};

TEST_F(SysopSocketTest, AnAttachedSysopGetsTheWholeScreenAndGivesTheKeys) {
  SetVideoCell(1, 25, 0x075A);  // 'Z' on the last row, drawn before anybody looked
  Listen();
  struct stat st{};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);  // nobody but the door's user may connect
  Sysop sysop(path);
  ASSERT_GE(sysop.fd, 0);
  std::string screen = sysop.Read();
  EXPECT_EQ(screen.rfind("\x1b[?1049h", 0), 0u);
  EXPECT_NE(screen.find("\x1b[25;1HZ"), std::string::npos);
  // Then only what changes.
  SetVideoCell(2, 3, 0x1F03);
  WaitForHost(0);
  std::string change = sysop.Read();
  EXPECT_NE(change.find("\x1b[3;2H\x1b[0;97;44m♥"), std::string::npos) << change;
  EXPECT_LT(change.size(), 40u);
  // The keys: the same decoder as on a terminal (Shift+Up, Alt-C).
  ASSERT_EQ(write(sysop.fd, "\x1b[1;2A\x1b" "c", 8), 8);
  sysop.Read(3);
  EXPECT_EQ(ReadKey(), 0x4800);
  EXPECT_EQ(ReadKey(), 0x2E00);
}

TEST_F(SysopSocketTest, TheSysopsTerminalTellsItsSizeAndTheAnswerIsNoKey) {
  SetVideoCell(1, 24, 0x0759);  // 'Y' on row 24, 'Z' on row 25
  SetVideoCell(1, 25, 0x075A);
  Listen();
  Sysop sysop(path);
  EXPECT_NE(sysop.Read().find(tty::kSizeQuery), std::string::npos);
  ASSERT_EQ(write(sysop.fd, "\x1b[24;100R" "q", 10), 10);
  std::string redrawn = sysop.Read();
  EXPECT_NE(redrawn.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(redrawn.find("\x1b[24;1HY"), std::string::npos);
  EXPECT_EQ(redrawn.find("\x1b[25;1H"), std::string::npos);  // clipped to the 24 rows it has
  EXPECT_EQ(ReadKey(), 0x1071);  // the q, and no Shift-F3 made of the answer
  Registers peek;
  peek.set_ah(0x11);
  Intr(0x16, peek);
  EXPECT_TRUE(peek.flags & Registers::kZeroFlag);
}

TEST(SysopSocketSize, AnswersToTheSizeQuery) {
  struct Row {
    std::string text;
    SizeAnswer answer;
    int rows, columns;
    size_t used;
  };
  const Row rows[] = {
      {"\x1b[24;80R", SizeAnswer::kAnswer, 24, 80, 8},
      {"\x1b[50;132Rq", SizeAnswer::kAnswer, 50, 132, 9},
      {"\x1b", SizeAnswer::kPartial, 0, 0, 0},
      {"\x1b[2", SizeAnswer::kPartial, 0, 0, 0},
      {"\x1b[24;8", SizeAnswer::kPartial, 0, 0, 0},
      {"\x1b[1;2A", SizeAnswer::kNoAnswer, 0, 0, 0},  // Shift+Up typed first
      {"\x1bOQ", SizeAnswer::kNoAnswer, 0, 0, 0},
      {"q", SizeAnswer::kNoAnswer, 0, 0, 0},
      {"\x1b[;80R", SizeAnswer::kNoAnswer, 0, 0, 0},
      {"\x1b[0;80R", SizeAnswer::kNoAnswer, 0, 0, 0},
      {"\x1b[12345;80R", SizeAnswer::kNoAnswer, 0, 0, 0},
  };
  for (const Row& row : rows) {
    int r = 0, c = 0;
    size_t used = 0;
    EXPECT_EQ(ParseSizeAnswer(row.text, r, c, used), row.answer) << row.text.substr(1);
    if (row.answer != SizeAnswer::kAnswer) continue;
    EXPECT_EQ(r, row.rows);
    EXPECT_EQ(c, row.columns);
    EXPECT_EQ(used, row.used);
  }
}

TEST_F(SysopSocketTest, OneSysopAtATimeAndDetachingLeavesTheDoorListening) {
  Listen();
  auto first = std::make_unique<Sysop>(path);
  first->Read();
  Sysop second(path);
  ASSERT_GE(second.fd, 0);
  std::string told = second.Read(5);
  EXPECT_EQ(told, kBusyLine);
  EXPECT_TRUE(second.SeesEnd());
  // The first one leaves; the door runs on and the next sysop gets everything again.
  first.reset();
  PlatformEntry(true);
  EXPECT_FALSE(tty::Tty().active);
  SetVideoCell(5, 5, 0x0741);
  Sysop third(path);
  std::string screen = third.Read();
  EXPECT_NE(screen.find("\x1b[2J"), std::string::npos);
  EXPECT_NE(screen.find("\x1b[5;1H    A"), std::string::npos);
}

TEST_F(SysopSocketTest, AStaleSocketIsReplacedButALiveOneOrAFileIsNot) {
  // Stale: a socket file nobody listens on.
  int dead = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  close(dead);
  Listen();
  // Live: this door listens there now; another start must not take it.
  std::string error;
  SysopSocketState ours = SysopSocket();
  SysopSocket() = SysopSocketState{};  // as a second door would start
  EXPECT_FALSE(StartSysopSocket(path, error));
  EXPECT_NE(error.find("another door listens"), std::string::npos);
  SysopSocket() = ours;
  EXPECT_TRUE(Sysop(path).fd >= 0);
  StopSysopSocket();
  EXPECT_FALSE(Exists(path));
  // A path that is no socket is left alone.
  std::ofstream(path) << "notes";
  EXPECT_FALSE(StartSysopSocket(path, error));
  EXPECT_NE(error.find("no socket"), std::string::npos);
  std::ifstream kept(path);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "notes");
}

// Another user who may write the socket's directory could put a socket of
// their own at the path, before the door or after it, and take the sysop's
// keys: such a directory is refused, unless it is sticky (as the system's
// temporary directory is) and the path is the door's own.
struct ConsoleDirectory {
  test_support::ScratchDir scratch{"sysop_socket_test"};
  const std::string dir = scratch.Path();
  explicit ConsoleDirectory(mode_t mode) { chmod(dir.c_str(), mode); }
  std::string Path() const { return dir + "/console.sock"; }
};

TEST_F(SysopSocketTest, ADirectoryOthersMayWriteIsRefused) {
  struct Row {
    mode_t mode;
    bool listens;
  } rows[] = {
      {0700, true},
      {0755, true},
      {0777, false},
      {01777, true},   // sticky: nobody else can take the door's path from it
      {0773, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << std::oct << row.mode);
    ConsoleDirectory console(row.mode);
    std::string error;
    EXPECT_EQ(StartSysopSocket(console.Path(), error), row.listens) << error;
    if (!row.listens) {
      EXPECT_EQ(error, "the console's directory " + console.dir + " may be written by other users: the console socket " +
                           console.Path() + " is refused");
      EXPECT_FALSE(Exists(console.Path()));
    }
    StopSysopSocket();
  }
}

TEST_F(SysopSocketTest, ADirectoryOrASocketOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user (nobody) needs root";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  std::string error;
  {
    ConsoleDirectory theirs(0755);
    ASSERT_EQ(chown(theirs.dir.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    EXPECT_FALSE(StartSysopSocket(theirs.Path(), error));
    EXPECT_NE(error.find("belongs to another user (nobody)"), std::string::npos) << error;
  }
  ConsoleDirectory shared(01777);
  int planted = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, shared.Path().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(planted, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(lchown(shared.Path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  EXPECT_FALSE(StartSysopSocket(shared.Path(), error));
  EXPECT_NE(error.find("may be written by other users"), std::string::npos) << error;
  close(planted);
}

TEST_F(SysopSocketTest, TheSysopGetsTheLastScreenAndTheFileGoesAtTheEnd) {
  Listen();
  Sysop sysop(path);
  sysop.Read();
  SetVideoCell(1, 1, 0x0742);
  RunPlatformExitHooks();
  std::string last;
  char buffer[65536];
  ssize_t n;
  while ((n = recv(sysop.fd, buffer, sizeof buffer, 0)) > 0) last.append(buffer, size_t(n));
  EXPECT_NE(last.find("\x1b[?1049l"), std::string::npos);  // back on the sysop's main screen
  EXPECT_NE(last.find("B\r\n"), std::string::npos);          // with the last screen as text
  EXPECT_FALSE(Exists(path));
}

TEST_F(SysopSocketTest, ASignalThatEndsTheDoorOnTheSpotRemovesTheFile) {
  EXPECT_EXIT(
      {
        std::string error;
        StartSysopSocket(path, error);
        raise(SIGQUIT);
      },
      ::testing::KilledBySignal(SIGQUIT), "");
  EXPECT_FALSE(Exists(path));
}

TEST_F(SysopSocketTest, ASysopWhoReadsNothingNeverHoldsTheDoorUp) {
  Listen();
  Sysop sysop(path);
  PlatformEntry(true);
  auto fill = [](uint16_t cell) {
    for (int row = 1; row <= 25; ++row)
      for (int col = 1; col <= 80; ++col) SetVideoCell(col, row, cell);
  };
  // Screens full of changes, far more than the socket holds, and nobody reads:
  // every call comes back, the frames wait in the door, no more than one at a time.
  for (int frame = 0; frame < 100; ++frame) {
    fill(uint16_t((0x01 + frame % 15) << 8 | ('a' + frame % 26)));
    tty::RenderNow();
    WaitForHost(0);
  }
  EXPECT_FALSE(tty::Tty().unsent.empty());
  EXPECT_LT(tty::Tty().unsent.size(), 100000u);
  // Once the sysop reads, the door catches up with the screen as it is now.
  fill(0x0723);
  std::string all;
  for (int i = 0; i < 100 && all.find('#') == std::string::npos; ++i) all += sysop.Read(2);
  EXPECT_NE(all.find('#'), std::string::npos);
  EXPECT_TRUE(tty::Tty().unsent.empty());
}

}  // namespace
}  // namespace platform::sysop_socket
