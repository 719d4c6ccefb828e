#include "platform/dos/dos_exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/console/tty.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_directories.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_psp.h"
#include "platform/machine.h"
#include "platform/runtime/runtime.h"

#include "support/host_files.h"
#include "support/scratch_dir.h"

namespace platform::dos {
namespace {

namespace fs = std::filesystem;
using test_support::Slurp;
using test_support::Spit;

constexpr uint16_t kScratch = 0x9800;  // name, block, tail, FCBs and environment
// Name, block and tail have 0x100 bytes each. The tail area also holds a length byte and a
// carriage return, so a tail over 254 characters would run into the FCBs.
constexpr uint16_t kNameOfs = 0x000, kBlockOfs = 0x100, kTailOfs = 0x200, kFcbOfs = 0x300;
constexpr uint16_t kEnvSeg = 0x9900;

// Whether a process of the group still runs (a zombie waiting for its reaper does not).
bool GroupAlive(pid_t group) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string stat = Slurp(entry.path() / "stat");
    // The second field of a stat line is the command name in parentheses and may itself hold
    // spaces or ")", so the fixed fields are counted from the last ")".
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (sh) S 1 42" the stream starts at "S 1 42": state S, parent 1, process group 42.
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    long parent = 0, processGroup = 0;
    fields >> state >> parent >> processGroup;
    if (processGroup == group && state != 'Z') return true;
  }
  return false;
}

// Where the door sits on its terminal, as a job-control shell would seat it.
enum class Seat {
  kForeground,        // the terminal's foreground job, standard input on it
  kBehindAnotherJob,  // in the background while another job has the terminal
  kStdinElsewhere,    // the foreground job, with standard input at /dev/null
};

// A terminal of the test's own (a fresh pty) with a session leader on it
// that runs the door as a login shell runs a job: the door in a process
// group of its own, descriptors 0-2 on the terminal but for the seat's
// /dev/null. Behind another job, that job (a sleep, a sibling of the door)
// is started first and given the terminal; when the door has ended, the
// leader writes to job.state whether that job still runs and still has the
// terminal. The leader writes the door's pid to door.pid, and its exit status
// is the door's.
class OwnTerminal {
 public:
  OwnTerminal(const std::string& dir, Seat seat, const std::function<int()>& door) : dir_(dir) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    std::string slaveName = ptsname(master_);
    leader_ = fork();
    if (leader_ == 0) Lead(slaveName, seat, door);
    if (leader_ > 0) DoorPid();
  }
  ~OwnTerminal() {  // a door that did not end is killed, by its own number only
    if (leader_ > 0 && !ended_) {
      if (door_ > 0) kill(door_, SIGKILL);
      kill(leader_, SIGKILL);
      waitpid(leader_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool ok() const { return leader_ > 0; }
  int master() const { return master_; }

  // What the terminal showed, read for `ms`.
  void Drain(int ms) {
    char buffer[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0 || !(p.revents & POLLIN)) continue;
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) shown_.append(buffer, size_t(n));
    }
  }
  // Waits for a file of the test directory, reading the terminal meanwhile.
  bool AwaitFile(const std::string& name, int ms = 10000) {
    for (int waited = 0; waited < ms && !fs::exists(dir_ + "/" + name); waited += 20) Drain(20);
    Drain(100);
    return fs::exists(dir_ + "/" + name);
  }
  // The door's pid, 0 when the leader did not tell it.
  pid_t DoorPid() {
    if (door_ <= 0 && AwaitFile("door.pid")) door_ = std::max(0, std::atoi(Slurp(dir_ + "/door.pid").c_str()));
    return door_;
  }
  // The door's exit code, or -1 when it has not ended within `ms`.
  int Wait(int ms = 20000) {
    int status = 0;
    for (int waited = 0; waited < ms; waited += 20) {
      if (waitpid(leader_, &status, WNOHANG) == leader_) {
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      Drain(20);
    }
    return -1;
  }
  const std::string& shown() const { return shown_; }

 private:
  [[noreturn]] void Lead(const std::string& slaveName, Seat seat, const std::function<int()>& door) {
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);  // the session's controlling terminal
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    close(master_);
    pid_t other = -1;
    if (seat == Seat::kBehindAnotherJob) {
      other = fork();
      if (other == 0) {
        setpgid(0, 0);
        execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
        _exit(127);
      }
      setpgid(other, other);
      tcsetpgrp(slave, other);
    }
    pid_t pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      if (seat != Seat::kBehindAnotherJob) {
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(slave, getpid());
        signal(SIGTTOU, SIG_DFL);
      }
      if (seat == Seat::kStdinElsewhere) dup2(open("/dev/null", O_RDONLY), 0);
      _exit(door());
    }
    if (pid < 0) _exit(126);
    setpgid(pid, pid);
    Spit(dir_ + "/door.pid.new", std::to_string(pid));
    fs::rename(dir_ + "/door.pid.new", dir_ + "/door.pid");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (other > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a signal sent it has landed by now
      bool running = waitpid(other, nullptr, WNOHANG) == 0;
      bool foreground = tcgetpgrp(slave) == other;
      Spit(dir_ + "/job.state", std::string(running ? "running" : "ended") + (foreground ? " foreground" : " background"));
      kill(other, SIGKILL);
      waitpid(other, nullptr, 0);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  }

  std::string dir_, shown_;
  int master_ = -1;
  pid_t leader_ = -1, door_ = 0;
  bool ended_ = false;
};

class DosExecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    oldCwd_ = cwd;
    setenv("VPC_CONSOLE", "none", 1);
    ResetMemory();
    ResetInterrupts();
    StartDos();
    ASSERT_EQ(ChangeDirectory(root_), 0);
  }
  void TearDown() override {
    ResetDos();
    if (chdir(oldCwd_.c_str()) != 0) ADD_FAILURE();
  }

  void Script(const std::string& name, const std::string& body) {
    Spit(root_ + "/" + name, "#!/bin/sh\n" + body);
    chmod((root_ + "/" + name).c_str(), 0755);
  }
  // The environment block for the child: the strings, then the end.
  static void PutEnvironment(const std::vector<std::string>& strings) {
    uint16_t ofs = 0;
    for (const std::string& s : strings) {
      for (char ch : s) PokeByte(kEnvSeg, ofs++, uint8_t(ch));
      PokeByte(kEnvSeg, ofs++, 0);
    }
    PokeByte(kEnvSeg, ofs, 0);
  }
  // 4B00h as a DOS program makes it; the carry and AX.
  Registers Run(const std::string& program, const std::string& tail, uint16_t envSeg = 0) {
    for (size_t i = 0; i <= program.size(); ++i) PokeByte(kScratch, uint16_t(kNameOfs + i), i < program.size() ? uint8_t(program[i]) : 0);
    PokeByte(kScratch, kTailOfs, uint8_t(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) PokeByte(kScratch, uint16_t(kTailOfs + 1 + i), uint8_t(tail[i]));
    PokeByte(kScratch, uint16_t(kTailOfs + 1 + tail.size()), '\r');
    PokeWord(kScratch, kBlockOfs, envSeg);
    const uint16_t pointers[] = {kTailOfs, kFcbOfs, kFcbOfs + 0x20};
    for (int i = 0; i < 3; ++i) {
      PokeWord(kScratch, uint16_t(kBlockOfs + 2 + 4 * i), pointers[i]);
      PokeWord(kScratch, uint16_t(kBlockOfs + 4 + 4 * i), kScratch);
    }
    Registers r;
    r.ax = 0x4B00;
    r.ds = kScratch;
    r.dx = kNameOfs;
    r.es = kScratch;
    r.bx = kBlockOfs;
    Intr(0x21, r);
    return r;
  }
  uint16_t ReturnCode() {
    Registers r;
    r.ax = 0x4D00;
    Intr(0x21, r);
    return r.ax;
  }
  uint16_t RedirectOutput(const std::string& file) {
    uint16_t h = 0, saved = 0;
    EXPECT_EQ(Create(root_ + "/" + file, 0, h), 0);
    EXPECT_EQ(Duplicate(kStdOutput, saved), 0);
    EXPECT_EQ(ForceDuplicate(h, kStdOutput), 0);
    EXPECT_EQ(Close(h), 0);
    return saved;
  }
  void PutBack(uint16_t saved, uint16_t handle) {
    EXPECT_EQ(ForceDuplicate(saved, handle), 0);
    EXPECT_EQ(Close(saved), 0);
  }
  // The platform's COMMAND.COM with standard input from one file of the test
  // directory and standard error (where shells write their prompt) to another.
  Registers RunShellReading(const std::string& input, const std::string& error) {
    uint16_t in = 0, savedIn = 0, err = 0, savedErr = 0;
    EXPECT_EQ(Open(root_ + "/" + input, kAccessRead, in), 0);
    EXPECT_EQ(Duplicate(kStdInput, savedIn), 0);
    EXPECT_EQ(ForceDuplicate(in, kStdInput), 0);
    EXPECT_EQ(Close(in), 0);
    EXPECT_EQ(Create(root_ + "/" + error, 0, err), 0);
    EXPECT_EQ(Duplicate(kStdError, savedErr), 0);
    EXPECT_EQ(ForceDuplicate(err, kStdError), 0);
    EXPECT_EQ(Close(err), 0);
    Registers r = Run("C:\\COMMAND.COM", "", kEnvSeg);
    PutBack(savedIn, kStdInput);
    PutBack(savedErr, kStdError);
    return r;
  }
  // A door that runs a child and ends with its exit code (100 + how it
  // ended, when not normally), or 90 when EXEC fails.
  int DoorWaitingForItsChild(const std::function<Registers()>& run) {
    ResetRuntime();
    InstallSignalHandlers();
    return RunProgram([&] {
      Registers r = run();
      if (r.carry()) Halt(90);
      uint16_t word = ReturnCode();
      Halt(word >> 8 ? 100 + (word >> 8) : word & 0xFF);
    });
  }
  // The same in a door on a terminal of its own, seated as `seat` says: the
  // door's exit code, 0 when the shell ran and ended with 0.
  int ShellOnOwnTerminal(const std::string& input, const std::string& error, Seat seat = Seat::kForeground) {
    OwnTerminal terminal(root_, seat, [&] {
      Registers r = RunShellReading(input, error);
      return r.carry() ? 90 : ReturnCode() & 0xFF;
    });
    if (!terminal.ok()) return -2;
    int code = terminal.Wait();
    fs::remove(root_ + "/door.pid");
    return code;
  }

  test_support::ScratchDir scratch_{"dos_exec_test"};
  const std::string root_ = scratch_.Path();
  std::string oldCwd_;
};

TEST_F(DosExecTest, TheChildGetsItsTailEnvironmentDirectoryAndRedirectedOutput) {
  Script("SHOW.COM",
         "printf '%s|' \"$@\"; echo\n"
         "echo \"v=$VALUE\"\n"
         "pwd\n"
         "exit 7\n");
  PutEnvironment({"VALUE=from the block", "OTHER=x"});
  uint16_t saved = RedirectOutput("out.txt");
  // The lower-case name has to find SHOW.COM. In the tail the quotes keep "two three" together and
  // the double blank separates only once, so the script sees three arguments.
  Registers r = Run("show.com", " one \"two three\"  four", kEnvSeg);
  // Output is restored before the first ASSERT, which would leave the test at once and skip the
  // restoring.
  PutBack(saved, kStdOutput);
  ASSERT_FALSE(r.carry()) << r.ax;
  // The scratch path is made canonical because the child's pwd may print it with symbolic links
  // resolved.
  EXPECT_EQ(Slurp(root_ + "/out.txt"), "one|two three|four|\nv=from the block\n" + fs::canonical(root_).string() + "\n");
  EXPECT_EQ(ReturnCode(), 0x0007);
  EXPECT_EQ(ReturnCode(), 0x0000);  // read once
}

TEST_F(DosExecTest, OnlyTheHandlesTheTableNamesAreInherited) {
  Script("FDS.COM", "for n in 5 6 7 30; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; echo\n");
  uint16_t kept = 0, marked = 0, private_ = 0;
  ASSERT_EQ(Create(root_ + "/kept", 0, kept), 0);
  ASSERT_EQ(Create(root_ + "/marked", 0, marked), 0);
  ASSERT_EQ(Open(root_ + "/kept", kAccessRead | 0x80, private_), 0);  // no-inherit
  // The script probes fixed descriptor numbers, so the test holds only if the files got the first
  // three handles after the five standard ones.
  ASSERT_EQ(kept, 5);
  ASSERT_EQ(marked, 6);
  ASSERT_EQ(private_, 7);
  // A descriptor of the door's own that no handle names (like the caller's line).
  int own = open("/dev/null", O_RDONLY);
  ASSERT_GE(own, 0);
  ASSERT_EQ(dup2(own, 30), 30);
  uint16_t psp = CurrentPsp();
  uint8_t entry = PeekByte(psp, psp::kJobFileTable + 6);
  // Marking the entry free hides handle 6 from the child without closing its file. RedirectOutput
  // may borrow the free entry for a moment, but its Close frees it again before the child starts.
  PokeByte(psp, psp::kJobFileTable + 6, psp::kFreeEntry);
  uint16_t saved = RedirectOutput("fds.txt");
  Registers r = Run("FDS.COM", "");
  PutBack(saved, kStdOutput);
  // The old entry goes back only after PutBack has finished with the table. Without it the later
  // Write and Close on this handle would have nothing to refer to.
  PokeByte(psp, psp::kJobFileTable + 6, entry);
  close(30);
  close(own);
  ASSERT_FALSE(r.carry()) << r.ax;
  // Of the four numbers probed only 5 is left: entry 6 was marked free, 7 was opened as not
  // inheritable, and no handle stands for 30.
  EXPECT_EQ(Slurp(root_ + "/fds.txt"), "5 \n");
  uint16_t done = 0;
  EXPECT_EQ(Write(marked, "still open", 10, done), 0);  // the door's files stay open
  for (uint16_t h : {kept, marked, private_}) EXPECT_EQ(Close(h), 0);
}

TEST_F(DosExecTest, FailuresAndHowTheChildEnded) {
  Script("KILLED.COM", "kill -KILL $$\n");
  Spit(root_ + "/PLAIN.COM", "exit 4\n");  // no "#!": sh runs it
  chmod((root_ + "/PLAIN.COM").c_str(), 0755);
  Spit(root_ + "/DATA.COM", "not a program");
  fs::create_directory(root_ + "/DIR.COM");

  Registers r = Run("KILLED.COM", "");
  // Carry stays clear although the child was killed: the call reports whether the child could be
  // started, and 4D00h reports how it ended.
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(ReturnCode(), kEndCtrlC);
  r = Run("PLAIN.COM", "");
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(ReturnCode(), 0x0004);

  struct Case {
    std::string program;
    uint16_t error;
  };
  const Case cases[] = {
      {"MISSING.COM", kErrFileNotFound},
      {"NODIR\\X.COM", kErrPathNotFound},
      {"DATA.COM", kErrAccessDenied},  // not executable
      {"DIR.COM", kErrAccessDenied},
  };
  for (const Case& c : cases) {
    r = Run(c.program, "");
    EXPECT_TRUE(r.carry()) << c.program;
    EXPECT_EQ(r.ax, c.error) << c.program;
  }

  // No room for the child: all free memory taken.
  uint16_t largest = LargestFreeBlock(), seg = 0, ignored = 0;
  // The block and its one-paragraph header come off the largest free block, so
  // kChildMinimumParagraphs - 0x11 paragraphs remain, just too few for a child. The same figure
  // after the failed call shows that nothing stayed allocated.
  ASSERT_EQ(AllocateMemory(uint16_t(largest - kChildMinimumParagraphs + 0x10), seg, ignored), 0);
  r = Run("PLAIN.COM", "");
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax, kErrNotEnoughMemory);
  EXPECT_EQ(LargestFreeBlock(), kChildMinimumParagraphs - 0x11);  // the child's blocks given back
  ASSERT_EQ(FreeMemory(seg), 0);
  EXPECT_EQ(LargestFreeBlock(), largest);
}

TEST_F(DosExecTest, TheCommandProcessorRunsOneCommandInTheCurrentDirectory) {
  setenv("SHELL", "/bin/sh", 1);
  PutEnvironment({"WHO=sysop"});
  // The /E switch has to be passed over, and everything after /C goes to the shell as one line,
  // including the redirection and the second command. $WHO is filled in from the child's block,
  // not from the test's own environment.
  Registers r = Run("C:\\COMMAND.COM", " /E:1024 /C echo hi $WHO > out.txt; exit 3", kEnvSeg);
  unsetenv("SHELL");
  ASSERT_FALSE(r.carry()) << r.ax;
  EXPECT_EQ(Slurp(root_ + "/out.txt"), "hi sysop\n");
  EXPECT_EQ(ReturnCode(), 0x0003);
}

// The interactive shell's prompt, read from its standard error with "exit" as its input.
TEST_F(DosExecTest, TheDosPromptBecomesTheShellsPromptAndNothingInItRuns) {
  Spit(root_ + "/in.txt", "exit\n");
  const std::string prompt =
      "PROMPT=Type \"EXIT\" to return to ZORBEX Version 2.67$_$p$g"
      " $$(touch pwned1) `touch pwned2` \\w %~ $${HOME}";
  std::string path = "C:" + root_ + "\\";
  for (char& ch : path) ch = ch == '/' ? '\\' : char(std::toupper(uint8_t(ch)));
  path.pop_back();
  for (const char* shell : {"/bin/bash", "/bin/dash"}) {
    if (access(shell, X_OK) != 0) continue;
    setenv("SHELL", shell, 1);
    setenv("TMPDIR", root_.c_str(), 1);  // where the bash rc file goes, and must be gone from after
    PutEnvironment({prompt, "HOME=" + root_});
    int code = ShellOnOwnTerminal("in.txt", "err.txt");
    unsetenv("SHELL");
    unsetenv("TMPDIR");
    EXPECT_EQ(code, 0) << shell;
    for (const auto& entry : fs::directory_iterator(root_))
      EXPECT_FALSE(entry.path().filename().string().starts_with("vpc-shellrc")) << shell;
    std::string shown = Slurp(root_ + "/err.txt");
    EXPECT_NE(shown.find("Type \"EXIT\" to return to ZORBEX Version 2.67\n" + path + "> $(touch pwned1) `touch pwned2` \\w %~ ${HOME}"),
              std::string::npos)
        << shell << ": " << shown;
    EXPECT_FALSE(fs::exists(root_ + "/pwned1")) << shell;
    EXPECT_FALSE(fs::exists(root_ + "/pwned2")) << shell;
  }
}

// In bash the path of the prompt follows the sysop's cd, as DOS's $p does,
// and a directory name with "&" or "\\" in it is shown as it is.
TEST_F(DosExecTest, TheBashPromptFollowsTheCurrentDirectory) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  fs::create_directory(root_ + "/r&d");
  Spit(root_ + "/in.txt", "cd 'r&d'\ncd /\nexit\n");
  std::string path = "C:" + root_;
  for (char& ch : path) ch = ch == '/' ? '\\' : char(std::toupper(uint8_t(ch)));
  setenv("SHELL", "/bin/bash", 1);
  setenv("TMPDIR", root_.c_str(), 1);
  PutEnvironment({"PROMPT=[$p$g]", "HOME=" + root_});
  int code = ShellOnOwnTerminal("in.txt", "err.txt");
  unsetenv("SHELL");
  unsetenv("TMPDIR");
  EXPECT_EQ(code, 0);
  std::string shown = Slurp(root_ + "/err.txt");
  std::size_t first = shown.find("[" + path + ">]");
  std::size_t second = shown.find("[" + path + "\\R&D>]");
  std::size_t third = shown.find("[C:\\>]");
  EXPECT_NE(first, std::string::npos) << shown;
  EXPECT_NE(second, std::string::npos) << shown;
  EXPECT_NE(third, std::string::npos) << shown;
  EXPECT_LT(first, second) << shown;
  EXPECT_LT(second, third) << shown;
}

// SIGTERM or SIGHUP to the door while the child runs ends both, and what the
// child started (the test's output pipe would stay open for the sleep
// otherwise); SIGINT (Ctrl-C at the terminal, which reaches the child's
// foreground group) ends only the child. Whatever else runs on the door's
// terminal is not the door's: a job that has the terminal's foreground while
// the door runs behind it goes on, and keeps the terminal.
TEST_F(DosExecTest, SignalsWhileTheChildRuns) {
  Script("WAIT.COM", "echo $$ > child.pid\nsleep 30\nexit 5\n");
  struct Case {
    const char* name;
    Seat seat;
    int signo;
    bool toChild;
    int doorExit;
  };
  const Case cases[] = {
      {"SIGTERM", Seat::kForeground, SIGTERM, false, kSignalExitCode},
      {"SIGHUP", Seat::kForeground, SIGHUP, false, kHangupExitCode},
      // to the child's group: the door goes on and reports the child's end by Ctrl-C
      {"SIGINT", Seat::kForeground, SIGINT, true, 100 + 1},
      {"SIGTERM behind another job", Seat::kBehindAnotherJob, SIGTERM, false, kSignalExitCode},
      {"SIGHUP behind another job", Seat::kBehindAnotherJob, SIGHUP, false, kHangupExitCode},
      {"SIGTERM, standard input elsewhere", Seat::kStdinElsewhere, SIGTERM, false, kSignalExitCode},
  };
  for (const Case& c : cases) {
    for (const char* stale : {"child.pid", "door.pid", "job.state"}) fs::remove(root_ + "/" + stale);
    OwnTerminal terminal(root_, c.seat, [&] { return DoorWaitingForItsChild([&] { return Run("WAIT.COM", ""); }); });
    ASSERT_TRUE(terminal.ok()) << c.name;
    pid_t door = terminal.DoorPid();
    ASSERT_GT(door, 0) << c.name;
    ASSERT_TRUE(terminal.AwaitFile("child.pid")) << c.name << ": " << terminal.shown();
    terminal.Drain(100);
    pid_t child = std::atoi(Slurp(root_ + "/child.pid").c_str());
    ASSERT_GT(child, 0) << c.name;
    kill(c.toChild ? -child : door, c.signo);  // the child leads its own process group
    EXPECT_EQ(terminal.Wait(), c.doorExit) << c.name << ": " << terminal.shown();
    bool alive = true;
    for (int i = 0; i < 100 && (alive = GroupAlive(child)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive) << "the child or what it started outlived the door: " << c.name;
    if (c.seat == Seat::kBehindAnotherJob) {
      EXPECT_EQ(Slurp(root_ + "/job.state"), "running foreground") << c.name;
    }
  }
}

// A job-control shell on the door's terminal runs its command in a process
// group of its own in the terminal's foreground; SIGTERM to the door ends
// that job too, though the job takes no notice of the hang-up its shell
// passes on.
TEST_F(DosExecTest, SigtermEndsTheForegroundJobOfAShellOnTheDoorsTerminal) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  setenv("SHELL", "/bin/bash", 1);
  setenv("TMPDIR", root_.c_str(), 1);
  PutEnvironment({"HOME=" + root_, "PATH=/usr/bin:/bin"});
  OwnTerminal terminal(root_, Seat::kForeground,
                       [&] { return DoorWaitingForItsChild([&] { return Run("C:\\COMMAND.COM", "", kEnvSeg); }); });
  unsetenv("SHELL");
  unsetenv("TMPDIR");
  ASSERT_TRUE(terminal.ok());
  pid_t door = terminal.DoorPid();
  ASSERT_GT(door, 0);
  terminal.Drain(500);
  const char job[] = "sh -c 'trap \"\" HUP; echo $$ > job.pid; exec sleep 60'\n";
  ASSERT_EQ(write(terminal.master(), job, sizeof job - 1), ssize_t(sizeof job - 1));
  ASSERT_TRUE(terminal.AwaitFile("job.pid")) << terminal.shown();
  terminal.Drain(100);
  pid_t jobPid = std::atoi(Slurp(root_ + "/job.pid").c_str());
  ASSERT_GT(jobPid, 0);
  kill(door, SIGTERM);
  EXPECT_EQ(terminal.Wait(), kSignalExitCode) << terminal.shown();
  bool alive = true;
  for (int i = 0; i < 100 && (alive = GroupAlive(jobPid)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(alive) << "the shell's job outlived the door";
  if (alive) kill(jobPid, SIGKILL);  // asserted above to be a pid
}

// A door that has not the foreground of a terminal on its standard input
// gives its child none: an interactive shell runs without job control instead
// of stopping for the terminal, and the job that has the terminal keeps it.
TEST_F(DosExecTest, AShellGivenNoTerminalNeitherStopsNorTakesOne) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  Spit(root_ + "/in.txt", "echo ran > ran.txt\nexit\n");
  setenv("SHELL", "/bin/bash", 1);
  setenv("TMPDIR", root_.c_str(), 1);
  PutEnvironment({"HOME=" + root_, "PATH=/usr/bin:/bin"});
  for (Seat seat : {Seat::kStdinElsewhere, Seat::kBehindAnotherJob}) {
    for (const char* stale : {"ran.txt", "job.state"}) fs::remove(root_ + "/" + stale);
    const char* name = seat == Seat::kStdinElsewhere ? "standard input elsewhere" : "behind another job";
    EXPECT_EQ(ShellOnOwnTerminal("in.txt", "err.txt", seat), 0) << name << ": " << Slurp(root_ + "/err.txt");
    EXPECT_EQ(Slurp(root_ + "/ran.txt"), "ran\n") << name;
    if (seat == Seat::kBehindAnotherJob) {
      EXPECT_EQ(Slurp(root_ + "/job.state"), "running foreground");
    }
  }
  unsetenv("SHELL");
  unsetenv("TMPDIR");
}

// The door on a real terminal (a pty): the child gets the terminal in its
// normal modes, Ctrl-C typed there ends the child and not the door, and the
// door's screen comes back from video memory afterwards.
TEST_F(DosExecTest, OnTheSysopsTerminalTheScreenStepsAsideAndComesBack) {
  // stty's words are put on lines of their own so that grep -x can tell "icanon" from "-icanon". A
  // terminal in normal modes yields "icanon echo " in front of CHILD-RAN.
  Script("MODES.COM", "stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '; echo CHILD-RAN\n");
  Script("WAIT.COM", "echo READY; sleep 5; echo NOT-INTERRUPTED\n");
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  std::string slaveName = ptsname(master);
  pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    // Only a session leader without a terminal acquires one by opening it, so this must come
    // before the open. Ctrl-C needs that terminal to become a signal.
    setsid();
    int slave = open(slaveName.c_str(), O_RDWR);  // the controlling terminal
    for (int fd = 0; fd < 3; ++fd) dup2(slave, fd);
    close(master);
    setenv("VPC_CONSOLE", "tty", 1);
    ResetRuntime();
    int code = RunProgram([&] {
      StartMachine();
      ChangeDirectory(root_);
      const char text[] = "DOORSCREEN";
      // Each cell is a word with the character low and the attribute high: "D" is 0x0744 at offset
      // 0, "O" is 0x074F at offset 2.
      for (int i = 0; text[i]; ++i) PokeWord(0xB800, uint16_t(2 * i), uint16_t(0x0700 | uint8_t(text[i])));
      tty::RenderNow();
      Registers r = Run("MODES.COM", "");
      // 0xFFFF stands for a failed start and matches neither result that the final Halt accepts.
      uint16_t first = r.carry() ? 0xFFFF : ReturnCode();
      r = Run("WAIT.COM", "");
      uint16_t second = r.carry() ? 0xFFFF : ReturnCode();
      tty::RenderNow();
      Halt(first == 0 && second == kEndCtrlC ? 0 : 1);
    });
    _exit(code);
  }
  std::string out;
  // Collects terminal output for about the given time. The waiting loops below go through it so
  // that the door is not held up by a full terminal buffer.
  auto readFor = [&](int ms) {
    char buffer[4096];
    pollfd p{master, POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until && poll(&p, 1, 20) >= 0) {
      if (!(p.revents & POLLIN)) continue;
      ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, size_t(n));
    }
  };
  for (int i = 0; i < 100 && out.find("READY") == std::string::npos; ++i) readFor(50);
  ASSERT_NE(out.find("READY"), std::string::npos) << out;
  readFor(200);
  ASSERT_EQ(write(master, "\x03", 1), 1);  // Ctrl-C
  int status = 0;
  for (int i = 0; i < 100 && waitpid(door, &status, WNOHANG) == 0; ++i) readFor(30);
  readFor(100);
  close(master);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  std::size_t child = out.find("CHILD-RAN");
  ASSERT_NE(child, std::string::npos) << out;
  EXPECT_NE(out.find("icanon echo CHILD-RAN"), std::string::npos) << out;  // not raw
  // Searching backwards from the child's output finds the last switch away from the alternate
  // screen before it.
  std::size_t left = out.rfind("\x1b[?1049l", child);  // the door's screen left before the child
  EXPECT_NE(left, std::string::npos);
  EXPECT_NE(out.find("\x1b[?25h", left), std::string::npos);  // cursor shown for it
  EXPECT_EQ(out.find("NOT-INTERRUPTED"), std::string::npos);
  // The search starts at READY, so it finds the return after the second child and not the one
  // between the two.
  std::size_t back = out.find("\x1b[?1049h", out.find("READY"));
  ASSERT_NE(back, std::string::npos) << out;
  EXPECT_NE(out.find("DOORSCREEN", back), std::string::npos) << "the door's screen is drawn again";
}

TEST_F(DosExecTest, TerminateEndsAtOnceWithoutTheProgramsExitChain) {
  std::string marker = root_ + "/chain-ran";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The lambdas that write the markers capture nothing, so they reach the path through this
    // static pointer.
    static std::string* markerPath = &marker;
    ResetRuntime();
    AtPlatformExit([] { Spit(*markerPath + ".hook", "x"); });
    int code = RunProgram([] {
      Runtime().exitProc = [] { Spit(*markerPath, "x"); };
      Registers r;
      r.ax = 0x4C2A;
      Intr(0x21, r);
    });
    // Adding 100 marks the case where RunProgram returned: a result of 42 would show as 142, so a
    // status of 0x2A proves that the process ended inside the call.
    _exit(100 + code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0x2A);
  EXPECT_FALSE(fs::exists(marker));           // the door's exit chain did not run
  EXPECT_TRUE(fs::exists(marker + ".hook"));  // the platform's restorations did
}

}  // namespace
}  // namespace platform::dos
