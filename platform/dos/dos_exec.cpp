#include "platform/dos/dos_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "platform/console/sysop_pty.h"
#include "platform/console/sysop_socket.h"
#include "platform/console/tty.h"
#include "platform/cpu/interrupts.h"
#include "platform/cpu/memory.h"
#include "platform/dos/command_processor.h"
#include "platform/dos/dos_files.h"
#include "platform/dos/dos_memory.h"
#include "platform/dos/dos_paths.h"
#include "platform/dos/dos_psp.h"
#include "platform/dos/dos_registers.h"
#include "platform/dos/dos_vectors.h"
#include "platform/host/standard_output.h"
#include "platform/host/vpc_log.h"
#include "platform/runtime/runtime.h"

namespace platform::dos {
namespace {

constexpr std::size_t kEnvironmentLimit = 0x8000;
constexpr uint8_t kTailMax = 126;
constexpr int kFirstFreeDescriptor = 20;  // above every handle a child can inherit

struct ExecState {
  uint16_t returnCode = 0;
};

ExecState& Exec_() {
  static ExecState state;
  return state;
}

std::vector<std::string> EnvironmentStrings(uint16_t seg) {
  std::vector<std::string> strings;
  std::string current;
  for (uint32_t ofs = 0; ofs < kEnvironmentLimit; ++ofs) {
    uint8_t ch = *MemoryAt(uint32_t(seg) * 16 + ofs);
    if (ch != 0) {
      current += char(ch);
      continue;
    }
    if (current.empty()) break;
    strings.push_back(std::move(current));
    current.clear();
  }
  return strings;
}

std::string CommandTail(FarPtr tail) {
  uint8_t length = std::min(*MemoryAt(tail), kTailMax);
  std::string text;
  for (uint8_t i = 0; i < length; ++i) {
    uint8_t ch = *RealAt(tail.seg, uint16_t(tail.ofs + 1 + i));
    if (ch == '\r') break;
    text += char(ch);
  }
  return text;
}

// Blanks separate arguments; a double-quoted part stays one.
std::vector<std::string> SplitTail(std::string_view tail) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char ch : tail) {
    if (ch == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((ch == ' ' || ch == '\t') && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += ch;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

std::string CurrentDosPath() {
  int drive = CurrentDrive();
  std::string path = std::string(1, char('A' + drive)) + ":\\" + DriveCurrentDos(drive);
  for (char& ch : path) ch = char(std::toupper(uint8_t(ch)));
  return path;
}

uint16_t DosErrorOfErrno(int error) {
  switch (error) {
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case ENOMEM:
    case E2BIG: return kErrNotEnoughMemory;
    case ENOEXEC: return kErrBadFormat;
    default: return kErrAccessDenied;
  }
}

// The child's memory as DOS gives it: an environment block and the largest
// free block, both owned by the child's prefix, and the prefix itself.
struct ChildMemory {
  uint16_t environment = 0, psp = 0;
  ~ChildMemory() {
    if (psp) FreeMemory(psp);
    if (environment) FreeMemory(environment);
  }
};

uint16_t GiveChildMemory(ChildMemory& memory, const std::vector<std::string>& environment, const std::string& name,
                         const std::string& tail, FarPtr fcb1, FarPtr fcb2, int consoleFd) {
  std::string block;
  for (const std::string& s : environment) block += s + '\0';
  if (environment.empty()) block += '\0';
  block += '\0';
  block += "\x01";
  block += '\0';
  block += name + '\0';
  uint16_t largest = 0;
  uint16_t error = AllocateMemory(uint16_t((block.size() + 15) / 16), memory.environment, largest);
  if (error) return error;
  for (std::size_t i = 0; i < block.size(); ++i) *MemoryAt(uint32_t(memory.environment) * 16 + i) = uint8_t(block[i]);
  uint16_t free = LargestFreeBlock();
  if (free < kChildMinimumParagraphs) return kErrNotEnoughMemory;
  if ((error = AllocateMemory(free, memory.psp, largest))) return error;
  uint16_t parent = CurrentPsp();
  for (uint16_t seg : {memory.environment, memory.psp}) {
    PutWordAt(uint16_t(seg - 1), mcb::kOwner, memory.psp);
  }
  WriteProgramPrefix(memory.psp, parent, memory.environment, uint16_t(memory.psp + free));
  for (uint16_t h = 0; h < psp::kTableEntries; ++h)
    if (ChildDescriptor(h, consoleFd) >= 0) *RealAt(memory.psp, uint16_t(psp::kJobFileTable + h)) = HandleEntry(h);
  for (uint16_t i = 0; i < 16; ++i) {
    *RealAt(memory.psp, uint16_t(psp::kFcb1 + i)) = *RealAt(fcb1.seg, uint16_t(fcb1.ofs + i));
    *RealAt(memory.psp, uint16_t(psp::kFcb2 + i)) = *RealAt(fcb2.seg, uint16_t(fcb2.ofs + i));
  }
  *RealAt(memory.psp, psp::kCommandTail) = uint8_t(tail.size());
  for (std::size_t i = 0; i < tail.size(); ++i) *RealAt(memory.psp, uint16_t(psp::kCommandTail + 1 + i)) = uint8_t(tail[i]);
  *RealAt(memory.psp, uint16_t(psp::kCommandTail + 1 + tail.size())) = '\r';
  return 0;
}

// In the child, between fork and exec: only what the job file table names
// survives, each at its own number.
void SetUpChildDescriptors(const std::vector<std::pair<int, int>>& targets, int& errorFd) {
  errorFd = fcntl(errorFd, F_DUPFD_CLOEXEC, kFirstFreeDescriptor);
  std::vector<std::pair<int, int>> moved;
  for (auto [target, source] : targets) moved.emplace_back(target, fcntl(source, F_DUPFD, kFirstFreeDescriptor));
  bool kept[kFirstFreeDescriptor] = {};
  for (auto [target, source] : moved) {
    if (source < 0) continue;
    dup2(source, target);
    kept[target] = true;
  }
  for (int fd = 0; fd < kFirstFreeDescriptor; ++fd)
    if (!kept[fd]) close(fd);
  if (errorFd > kFirstFreeDescriptor) close_range(kFirstFreeDescriptor, unsigned(errorFd - 1), 0);
  close_range(unsigned(errorFd + 1), ~0u, 0);
}

[[noreturn]] void RunChild(const HostProgram& program, const std::string& directory,
                           const std::vector<std::pair<int, int>>& targets, int errorFd, bool terminal, int ptySlave) {
  if (ptySlave >= 0) {
    sysop_pty::BecomeSessionOn(ptySlave);
  } else if (terminal) {
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpid());
  } else {
    // No terminal for it: a session of its own, so that it has no
    // controlling terminal at all. A job-control shell then neither stops
    // for a terminal the door could not give it (the door's, while someone
    // else has its foreground) nor takes that terminal from its owner, and
    // everything it starts stays in its process group.
    setsid();
  }
  for (int signo = 1; signo < NSIG; ++signo) signal(signo, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  SetUpChildDescriptors(targets, errorFd);
  int error = 0;
  if (chdir(directory.c_str()) != 0) error = errno;
  std::vector<char*> argv{const_cast<char*>(program.path.c_str())};
  for (const std::string& a : program.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : program.environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  if (!error) {
    execve(program.path.c_str(), argv.data(), envp.data());
    error = errno;
    if (error == ENOEXEC) {  // a script without "#!": the host's shells hand it to sh
      std::vector<char*> shArgv{const_cast<char*>("/bin/sh")};
      shArgv.insert(shArgv.end(), argv.begin(), argv.end());
      execve("/bin/sh", shArgv.data(), envp.data());
    }
  }
  (void)!write(errorFd, &error, sizeof error);
  _exit(127);
}

// /proc/PID/stat: a process's parent and process group.
bool ProcessLinks(pid_t pid, pid_t& parent, pid_t& group) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char stat[512];
  ssize_t n = read(fd, stat, sizeof stat - 1);
  close(fd);
  if (n <= 0) return false;
  stat[n] = '\0';
  const char* name = std::strrchr(stat, ')');  // the command's name may hold anything
  int p = 0, g = 0;
  if (!name || std::sscanf(name + 1, " %*c %d %d", &p, &g) != 2) return false;
  parent = p;
  group = g;
  return true;
}

bool DescendsFrom(pid_t pid, pid_t ancestor) {
  pid_t parent = 0, group = 0;
  for (int depth = 0; pid > 1 && depth < 4096; ++depth) {
    if (pid == ancestor) return true;
    if (!ProcessLinks(pid, parent, group)) return false;
    pid = parent;
  }
  return false;
}

// Whether a process of `group` is `child` or was started by it (or by what it started).
bool GroupOfChild(pid_t group, pid_t child) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    pid_t pid = std::atoi(entry->d_name), parent = 0, member = 0;
    if (pid > 0 && ProcessLinks(pid, parent, member) && member == group && DescendsFrom(pid, child)) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

// The job a shell with job control runs in the foreground of the terminal
// `fd`, a terminal the door handed to its child, when the door can tell it is
// the child's: the terminal's session is the child's (its own pty), or a
// process of the job descends from the child (the door's terminal, which the
// door's parent and the programs beside it share). -1 for anything else: a
// job on that terminal that the door cannot trace to its child is someone
// else's and is never signalled.
pid_t ChildsForegroundJob(int fd, pid_t child) {
  if (fd < 0) return -1;
  pid_t job = tcgetpgrp(fd);
  if (job <= 0 || job == child || job == getpgrp()) return -1;
  return tcgetsid(fd) == child || GroupOfChild(job, child) ? job : -1;
}

// Ends a child that the door must not wait for any longer: its process
// group, and the command a job-control shell runs in the foreground of the
// terminal the door gave it (`terminalFd`, -1 for none), as a hang-up of the
// terminal would.
void EndChild(pid_t pid, int& status, int terminalFd) {
  pid_t job = ChildsForegroundJob(terminalFd, pid);  // before the shell is gone and its jobs are no one's
  for (int signo : {SIGTERM, SIGHUP}) {  // an interactive shell ignores SIGTERM, not SIGHUP
    if (job > 0) kill(-job, signo);
    kill(-pid, signo);
    kill(pid, signo);
  }
  for (int waited = 0; waited < kChildGraceMs; waited += 20) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    timespec pause{0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  if (job > 0 && GroupOfChild(job, pid)) kill(-job, SIGKILL);
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// A shell with job control may leave the terminal the door handed it to its
// own process group.
void TakeBackForeground() {
  if (tcgetpgrp(STDIN_FILENO) == getpgrp()) return;
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGTTOU, &ignore, &old);
  tcsetpgrp(STDIN_FILENO, getpgrp());
  sigaction(SIGTTOU, &old, nullptr);
}

// Waits for the child, which has the door's terminal when `terminal`.
void WaitOnTerminal(pid_t pid, int& status, bool terminal) {
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) break;
    int signo = PendingSignal();
    if (signo == SIGTERM || signo == SIGHUP) {
      EndChild(pid, status, terminal ? STDIN_FILENO : -1);
      break;
    }
  }
}

// Relays between the attached sysop and the child's pty until it ends. A
// sysop who leaves has hung the pty up, which ends an interactive shell; what
// does not end of it is ended as at a SIGTERM.
void WaitOnPty(sysop_pty::Pty& pty, pid_t pid, int& status) {
  switch (sysop_pty::Relay(pty, pid, status)) {
    case sysop_pty::RelayEnd::kChildEnded: break;
    case sysop_pty::RelayEnd::kSignal: EndChild(pid, status, pty.master); break;
    case sysop_pty::RelayEnd::kSysopLeft: EndChild(pid, status, -1); break;
  }
  pty.HangUp();
}

// Runs the program and waits; the exit word, or a DOS error in `error`.
// With a pty (the sysop on the console's socket) the child runs there.
uint16_t RunAndWait(const HostProgram& program, const std::vector<std::pair<int, int>>& targets,
                    sysop_pty::Pty* pty, uint16_t& error) {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    error = kErrTooManyFiles;
    return 0;
  }
  std::string directory = DriveCurrentHost(CurrentDrive());
  struct sigaction ignore{}, oldInt{}, oldQuit{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);  // Ctrl-C at the terminal is the child's
  sigaction(SIGQUIT, &ignore, &oldQuit);
  tty::SuspendTty();
  // The child runs in a process group of its own, in the terminal's
  // foreground when the door has the terminal, so Ctrl-C reaches it and not
  // the door, and ending it ends what it started. Only a terminal the door
  // has is handed over: one whose foreground is someone else's stays theirs.
  bool terminal = !pty && isatty(STDIN_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp();
  pid_t pid = fork();
  if (pid == 0) RunChild(program, directory, targets, pipeFds[1], terminal, pty ? pty->slave : -1);
  close(pipeFds[1]);
  if (pty) pty->CloseSlave();  // the master reads end of file once the child's side is all closed
  if (pid > 0) {
    if (terminal) {
      setpgid(pid, pid);  // as the child does: whichever runs first, the group is there for tcsetpgrp
      struct sigaction quiet{}, oldTtou{};
      quiet.sa_handler = SIG_IGN;
      sigaction(SIGTTOU, &quiet, &oldTtou);
      tcsetpgrp(STDIN_FILENO, pid);
      sigaction(SIGTTOU, &oldTtou, nullptr);
    }
  }
  int status = 0;
  if (pid < 0) {
    error = kErrNotEnoughMemory;
  } else {
    int childError = 0;
    ssize_t n;
    while ((n = read(pipeFds[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
    }
    if (pty)
      WaitOnPty(*pty, pid, status);
    else
      WaitOnTerminal(pid, status, terminal);
    if (n == sizeof childError) error = DosErrorOfErrno(childError);
  }
  close(pipeFds[0]);
  if (terminal) TakeBackForeground();
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  tty::ResumeTty();
  if (pty) sysop_socket::ExpectSizeAnswer();  // the terminal taken back is asked its size again
  if (WIFSIGNALED(status)) return kEndCtrlC;
  return uint16_t(kEndNormal | (WEXITSTATUS(status) & 0xFF));
}

}  // namespace

uint16_t Exec(const ShortString& program, uint16_t blockSeg, uint16_t blockOfs) {
  std::string name = DosName(program);
  if (name.empty()) return kErrFileNotFound;
  if (uint16_t error = CheckDriveReady(name)) return error;
  DrivePath where = ResolvePath(name);
  if (!where.ok) return kErrPathNotFound;

  uint16_t envSeg = WordAt(blockSeg, blockOfs);
  FarPtr tailPtr{WordAt(blockSeg, uint16_t(blockOfs + 4)), WordAt(blockSeg, uint16_t(blockOfs + 2))};
  FarPtr fcb1{WordAt(blockSeg, uint16_t(blockOfs + 8)), WordAt(blockSeg, uint16_t(blockOfs + 6))};
  FarPtr fcb2{WordAt(blockSeg, uint16_t(blockOfs + 12)), WordAt(blockSeg, uint16_t(blockOfs + 10))};
  if (envSeg == 0) envSeg = WordAt(CurrentPsp(), psp::kEnvironment);
  std::vector<std::string> environment = EnvironmentStrings(envSeg);
  std::string tail = CommandTail(tailPtr);

  // A headless node's console is the sysop's socket: the child gets a pty
  // the door relays to the sysop, never the door's standard descriptors
  // (with a stdio line those are the caller). With nobody attached nobody
  // could use or end it, so it is not started.
  bool onPty = sysop_pty::ConsoleIsSocket();
  if (onPty && !sysop_pty::SysopAttached()) {
    VpcLog("exec: nobody is attached to the console: " + name + " is not started");
    return kErrAccessDenied;
  }

  HostProgram host;
  if (IsPlatformCommandProcessor(where.hostPath)) {
    host = CommandProcessorProgram(tail, environment, CurrentDosPath());
  } else {
    struct stat st;
    if (stat(where.hostPath.c_str(), &st) != 0) return where.ParentExists() ? kErrFileNotFound : kErrPathNotFound;
    if (S_ISDIR(st.st_mode) || access(where.hostPath.c_str(), X_OK) != 0) return kErrAccessDenied;
    host.path = where.hostPath;
    host.arguments = SplitTail(tail);
    host.environment = environment;
  }

  sysop_pty::Pty pty;
  if (onPty && !sysop_pty::OpenPty(pty)) {
    VpcLog(std::string("exec: no pseudo-terminal for the child: ") + std::strerror(errno));
    if (!host.scratchFile.empty()) unlink(host.scratchFile.c_str());
    return kErrTooManyFiles;
  }
  int consoleFd = onPty ? pty.slave : -1;

  std::vector<std::pair<int, int>> targets;  // child's descriptor, the door's descriptor
  for (uint16_t h = 0; h < std::min<uint16_t>(HandleTableSize(), psp::kTableEntries); ++h)
    if (int fd = ChildDescriptor(h, consoleFd); fd >= 0) targets.emplace_back(h, fd);

  uint16_t error = 0;
  uint16_t word = 0;
  {
    ChildMemory memory;
    error = GiveChildMemory(memory, environment, name, tail, fcb1, fcb2, consoleFd);
    if (!error) word = RunAndWait(host, targets, onPty ? &pty : nullptr, error);
  }
  if (!host.scratchFile.empty()) unlink(host.scratchFile.c_str());
  if (error) return error;
  Exec_().returnCode = word;
  CheckPendingSignal();  // SIGTERM or SIGHUP while the child ran: the door ends now
  return 0;
}

uint16_t ChildReturnCode() { return std::exchange(Exec_().returnCode, 0); }

void TerminateProcess(uint8_t code) {
  FlushStandardOutput();
  RunPlatformExitHooks();
  _exit(code);
}

void ExecCall(Registers& r) {
  if (r.al() != 0x00) return Fail(r, kErrInvalidFunction);  // load-only and overlays are not offered
  Finish(r, Exec(AsciizAt(r.ds, r.dx), r.es, r.bx), r.ax);
}

void TerminateCall(Registers& r) { TerminateProcess(r.al()); }

void ReturnCodeCall(Registers& r) { Succeed(r, ChildReturnCode()); }

}  // namespace platform::dos
