#include "tools/door_process.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/console/tty.h"

namespace tools {
namespace {

constexpr int kPassedSignals[] = {SIGTERM, SIGHUP, SIGUSR1, SIGINT};
// What a shell reports for a program ended by signal N.
constexpr int kSignalExitBase = 128;

volatile sig_atomic_t doorPid = 0;

void PassSignal(int signo) {
  int saved = errno;
  if (doorPid > 0) kill(pid_t(doorPid), signo);
  errno = saved;
}

}  // namespace

std::optional<std::string> DoorBinary(std::string& error) {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    error = "cannot find where membrix-run lives: " + ec.message();
    return std::nullopt;
  }
  return (self.parent_path() / "membrix").string();
}

int RunDoor(const std::string& door, const std::vector<std::string>& args, const std::vector<std::string>& env,
            std::string& error) {
  sigset_t passed, previous;
  sigemptyset(&passed);
  for (int signo : kPassedSignals) sigaddset(&passed, signo);
  // Held back until the door's pid is known, so none is lost in between.
  sigprocmask(SIG_BLOCK, &passed, &previous);
  struct sigaction pass{};
  pass.sa_handler = PassSignal;
  sigemptyset(&pass.sa_mask);
  pass.sa_flags = SA_RESTART;
  for (int signo : kPassedSignals) sigaction(signo, &pass, nullptr);

  std::vector<char*> argv{const_cast<char*>(door.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t runner = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("cannot start the door: ") + std::strerror(errno);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return -1;
  }
  if (pid == 0) {
    // The door ends with its runner: a BBS (or the OOM killer) that kills
    // membrix-run outright must not leave it running on as an orphan that
    // holds the node. SIGHUP, as the caller's line goes with it. A runner
    // already gone before this took effect is seen as a new parent.
    prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (getppid() != runner) _exit(kExitNotRun);
    struct sigaction plain{};
    plain.sa_handler = SIG_DFL;
    for (int signo : kPassedSignals) sigaction(signo, &plain, nullptr);
    signal(SIGPIPE, SIG_DFL);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    execve(door.c_str(), argv.data(), envp.data());
    std::fprintf(stderr, "membrix-run: cannot run %s: %s\n", door.c_str(), std::strerror(errno));
    _exit(kExitNotRun);
  }
  doorPid = pid;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  doorPid = 0;
  return status;
}

int RunExitCode(int waitStatus) {
  return WIFSIGNALED(waitStatus) ? kSignalExitBase + WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
}

void StartTerminal::Save() {
  for (int candidate : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
    if (isatty(candidate) && tcgetattr(candidate, &modes) == 0) {
      fd = candidate;
      return;
    }
}

void StartTerminal::Restore() const {
  if (fd < 0) return;
  tcsetattr(fd, TCSANOW, &modes);
  ssize_t ignored = write(fd, platform::tty::kLeaveSequence, sizeof platform::tty::kLeaveSequence - 1);
  (void)ignored;
}

}  // namespace tools
