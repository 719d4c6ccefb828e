/*
 * Starts child programs through interrupt 21h, function 4B00h, and checks what the child receives,
 * how its end is reported and what the parent finds afterwards. The fixture makes a scratch
 * directory current, and tests put shell scripts there under .COM names. Run lays the name, tail
 * and parameter block out in emulated memory before the call, and ReturnCode then fetches how the
 * child ended. Output is caught by redirecting DOS handles to files and must be put back after the
 * run. Tests that end the caller or need a terminal fork a copy and judge its exit status.
 */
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
#include <sstream>
#include <string>
#include <thread>

#include "platform/cpu/interrupts.h"
#include "platform/console/tty.h"
#include "platform/cpu/memory.h"
#include "platform/dos/dos.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_psp.h"
#include "platform/host/runtime.h"
#include "platform/machine.h"

#include "support/host_files.h"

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

class DosExecTest : public ::testing::Test {
 protected:
  // The host directory is noted before ChangeDirectory, because TearDown has to go back to it
  // before it deletes the scratch directory.
  void SetUp() override {
    root_ = test_support::MakeScratchDir("dos_exec_test");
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
    fs::remove_all(root_);
  }

  void Script(const std::string& name, const std::string& body) {
    Spit(root_ + "/" + name, "#!/bin/sh\n" + body);
    chmod((root_ + "/" + name).c_str(), 0755);
  }
  // The environment block for the child: the strings, then the end.
  static void PutEnvironment(const std::vector<std::string>& strings) {
    // Each string ends in a zero and one more zero closes the block: "A=1" and "B=2" take nine
    // bytes in all.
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
    // The length byte does not count the closing carriage return: the tail " a" is stored as 02 20
    // 61 0D.
    PokeByte(kScratch, kTailOfs, uint8_t(tail.size()));
    for (size_t i = 0; i < tail.size(); ++i) PokeByte(kScratch, uint16_t(kTailOfs + 1 + i), uint8_t(tail[i]));
    PokeByte(kScratch, uint16_t(kTailOfs + 1 + tail.size()), '\r');
    // A zero here, the default of envSeg, asks DOS to give the child the parent's environment.
    PokeWord(kScratch, kBlockOfs, envSeg);
    const uint16_t pointers[] = {kTailOfs, kFcbOfs, kFcbOfs + 0x20};
    // Far pointers are stored offset first, then segment, so the three take block offsets 2, 6 and
    // 10 and the whole block is 14 bytes long.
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
  // The low byte is the child's exit code and the high byte tells how it ended. Fetching the word
  // clears it, so a test that needs it twice must keep it.
  uint16_t ReturnCode() {
    Registers r;
    r.ax = 0x4D00;
    Intr(0x21, r);
    return r.ax;
  }
  // Standard output is duplicated before it is replaced, or there would be nothing to restore. The
  // file's first handle can be closed at once because standard output now refers to the same file.
  // The caller owns the returned handle and hands it to PutBack.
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
    // The child's environment comes from kEnvSeg, so the caller must have filled it with
    // PutEnvironment first.
    Registers r = Run("C:\\COMMAND.COM", "", kEnvSeg);
    PutBack(savedIn, kStdInput);
    PutBack(savedErr, kStdError);
    return r;
  }

  std::string root_, oldCwd_;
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
  // $_ becomes a new line, $p the current directory, $g a ">" and $$ a single "$", so "$$(touch
  // pwned1)" must appear as "$(touch pwned1)". The remaining pieces are forms that shells expand
  // in their own prompts, and they must appear unchanged.
  const std::string prompt =
      "PROMPT=Type \"EXIT\" to return to ZORBEX Version 2.67$_$p$g"
      " $$(touch pwned1) `touch pwned2` \\w %~ $${HOME}";
  std::string path = "C:" + root_ + "\\";
  // A host path such as /tmp/ab is expected as C:\TMP\AB. The cast keeps a negative char away from
  // toupper, where it would be undefined.
  for (char& ch : path) ch = ch == '/' ? '\\' : char(std::toupper(uint8_t(ch)));
  path.pop_back();
  for (const char* shell : {"/bin/bash", "/bin/dash"}) {
    if (access(shell, X_OK) != 0) continue;
    setenv("SHELL", shell, 1);
    setenv("TMPDIR", root_.c_str(), 1);  // where the bash rc file goes, and must be gone from after
    PutEnvironment({prompt, "HOME=" + root_});
    Registers r = RunShellReading("in.txt", "err.txt");
    unsetenv("SHELL");
    unsetenv("TMPDIR");
    ASSERT_FALSE(r.carry()) << shell;
    for (const auto& entry : fs::directory_iterator(root_))
      EXPECT_FALSE(entry.path().filename().string().starts_with("vpc-shellrc")) << shell;
    std::string shown = Slurp(root_ + "/err.txt");
    EXPECT_NE(shown.find("Type \"EXIT\" to return to ZORBEX Version 2.67\n" + path + "> $(touch pwned1) `touch pwned2` \\w %~ ${HOME}"),
              std::string::npos)
        << shell << ": " << shown;
    // The scratch directory is current, so a substitution that ran would have left its file here.
    EXPECT_FALSE(fs::exists(root_ + "/pwned1")) << shell;
    EXPECT_FALSE(fs::exists(root_ + "/pwned2")) << shell;
    EXPECT_EQ(ReturnCode(), 0) << shell;
  }
}

// In bash the path of the prompt follows the sysop's cd, as DOS's $p does,
// and a directory name with "&" or "\\" in it is shown as it is.
TEST_F(DosExecTest, TheBashPromptFollowsTheCurrentDirectory) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash";
  fs::create_directory(root_ + "/r&d");
  // The shell prompts before it reads each line, so these three lines give one prompt in the
  // scratch directory, one in r&d and one in the root.
  Spit(root_ + "/in.txt", "cd 'r&d'\ncd /\nexit\n");
  std::string path = "C:" + root_;
  for (char& ch : path) ch = ch == '/' ? '\\' : char(std::toupper(uint8_t(ch)));
  setenv("SHELL", "/bin/bash", 1);
  setenv("TMPDIR", root_.c_str(), 1);
  PutEnvironment({"PROMPT=[$p$g]", "HOME=" + root_});
  Registers r = RunShellReading("in.txt", "err.txt");
  unsetenv("SHELL");
  unsetenv("TMPDIR");
  ASSERT_FALSE(r.carry());
  std::string shown = Slurp(root_ + "/err.txt");
  // The brackets from PROMPT mark both ends of the path, so this search cannot match the longer
  // path of the subdirectory.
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
// foreground group) ends only the child.
TEST_F(DosExecTest, SignalsWhileTheChildRuns) {
  // The sleep is a second process in the script's group, which lets the test see whether
  // descendants end too. Exit code 5 would mean the script ran to its end, which no case expects.
  Script("WAIT.COM", "echo $$ > child.pid\nsleep 30\nexit 5\n");
  struct Case {
    int signo;
    bool toChild;
    int doorExit;
  };
  const Case cases[] = {
      {SIGTERM, false, kSignalExitCode},
      {SIGHUP, false, kHangupExitCode},
      {SIGINT, true, 100 + 1},  // to the child's group: the door goes on and reports the child's end by Ctrl-C
  };
  for (const Case& c : cases) {
    // The file's appearance is the sign that the child has started, so one left by the previous
    // case must go before the fork.
    fs::remove(root_ + "/child.pid");
    pid_t door = fork();
    ASSERT_GE(door, 0);
    if (door == 0) {
      // Parent and child both set the group, so it is in place whichever of them runs first.
      setpgid(0, 0);
      ResetRuntime();
      InstallSignalHandlers();
      int code = RunProgram([&] {
        Registers r = Run("WAIT.COM", "");
        if (r.carry()) Halt(90);
        uint16_t word = ReturnCode();
        // The two kinds of ending are kept apart in one exit status: 0x0100 becomes 101, while a
        // plain exit word 0x0005 stays 5. A child that could not be started gives 90.
        Halt(word >> 8 ? 100 + (word >> 8) : word & 0xFF);
      });
      // _exit keeps the forked copy from going on with the test program or running its exit
      // handlers.
      _exit(code);
    }
    setpgid(door, door);
    for (int i = 0; i < 200 && !fs::exists(root_ + "/child.pid"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The shell creates the file before echo fills it, so a short wait follows for the number to
    // be written and the sleep to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pid_t child = std::atoi(Slurp(root_ + "/child.pid").c_str());
    // An empty file gives 0, and kill with 0 would signal the test's own process group.
    ASSERT_GT(child, 0);
    kill(c.toChild ? -child : door, c.signo);  // the child leads its own process group
    int status = 0;
    ASSERT_EQ(waitpid(door, &status, 0), door);
    ASSERT_TRUE(WIFEXITED(status)) << c.signo;
    EXPECT_EQ(WEXITSTATUS(status), c.doorExit) << c.signo;
    bool alive = true;
    // The group gets about a second to disappear; the assignment in the condition leaves the last
    // answer in alive.
    for (int i = 0; i < 100 && (alive = GroupAlive(child)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(alive) << "the child or what it started outlived the door, signal " << c.signo;
  }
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
