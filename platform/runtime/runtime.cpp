/*
 * Carries a program from its main function through its exit handlers to an exit code. Halt and
 * RunError record the code and error place in the shared runtime state, then throw a private
 * exception that RunProgram catches; SIGTERM, SIGINT and SIGHUP only set a flag, which
 * CheckPendingSignal later turns into a Halt. Exit handlers may still change that state, so the
 * error line and the end note are written after them. Signals that kill the process at once take a
 * separate route through a small table of plain function pointers.
 */
#include "platform/runtime/runtime.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/host/standard_output.h"
#include "platform/tick_path.h"

namespace platform {
namespace {

// Thrown by Halt and RunError, caught only by RunProgram and the exit chain.
struct ProgramEnd {};

[[TICK_DATA]] volatile sig_atomic_t pendingSignal = 0;

std::vector<std::function<void()>>& PlatformExitHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}

void OnSignal(int signo) { pendingSignal = signo; }

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGQUIT, SIGTRAP,
                                 SIGSYS,  SIGXCPU, SIGXFSZ,   SIGALRM, SIGVTALRM, SIGPROF, SIGUSR2};

// Read by the signal handler: plain data only.
constexpr int kMaxFatalUndo = 8;
void (*fatalUndo[kMaxFatalUndo])() = {};
volatile sig_atomic_t fatalUndoCount = 0;

void OnFatalSignal(int signo) {
  for (int i = fatalUndoCount; i-- > 0;) fatalUndo[i]();
  raise(signo);  // SA_RESETHAND: the default action now ends the process as it would have
}

// Out of the tick's data: written once, at the end.
std::string& EndWords() {
  static std::string words;
  return words;
}

const char* SignalName(int signo) {
  switch (signo) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
  }
  return "a signal";
}

// Cold: a signal ends the program once.
[[gnu::noinline, gnu::cold]] void NoteSignalEnd(int signo) { EndWords() = std::string("ended by ") + SignalName(signo); }

void WriteEndNote(const RuntimeState& rt) {
  const char* path = std::getenv("VPC_END_NOTE");
  if (!path || !*path) return;
  std::string words = EndWords();
  // Noted words win over the error text, and a handler that cleared errorAddr leaves only the exit
  // code in the line.
  if (words.empty() && rt.errorAddr)
    words = "run-time error " + std::to_string(rt.exitCode) + " at " + LocationText(*rt.errorAddr);
  std::string line = std::to_string(rt.exitCode) + (words.empty() ? "" : " " + words) + "\n";
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)!write(fd, line.data(), line.size());
  close(fd);
}

void RunExitChain() {
  auto& rt = Runtime();
  rt.ending = true;
  while (rt.exitProc) {
    ExitProcedure next = rt.exitProc;
    // Cleared before the call, so the loop ends unless the handler stores another: with A
    // installed over B, A puts B back, B stores nothing, and the chain stops after two rounds.
    rt.exitProc = nullptr;
    try {
      next();
    } catch (const ProgramEnd&) {
      // A Halt inside a handler ends that handler; the chain goes on.
    } catch (const std::bad_alloc&) {
      rt.exitCode = 203;
      rt.errorAddr = FarPtr{};
    }
  }
}

}  // namespace

RuntimeState& Runtime() {
  [[TICK_DATA]] static RuntimeState state;
  return state;
}

void Halt(int code) {
  auto& rt = Runtime();
  // Only the low byte is kept: 256 becomes 0 and -1 becomes 255.
  rt.exitCode = code & 0xFF;
  rt.errorAddr.reset();
  throw ProgramEnd{};
}

void RunError(int code, std::source_location where) {
  auto& rt = Runtime();
  rt.exitCode = code & 0xFF;
  rt.errorAddr = ErrorLocation(where);
  throw ProgramEnd{};
}

FarPtr ErrorLocation(std::source_location where) {
  // The segment names the source file (FNV-1a of its base name), the offset its line.
  std::string_view file = where.file_name();
  auto slash = file.find_last_of("/\\");
  if (slash != std::string_view::npos) file.remove_prefix(slash + 1);
  uint32_t hash = 2166136261u;
  for (char c : file) hash = (hash ^ uint8_t(c)) * 16777619u;
  // Folds the upper half into the lower, so 0x12345678 gives segment 444C; the line number wraps
  // above 65535.
  return FarPtr{uint16_t(hash ^ (hash >> 16)), uint16_t(where.line())};
}

std::string LocationText(FarPtr where) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X:%04X", unsigned(where.seg), unsigned(where.ofs));
  return text;
}

std::string RuntimeErrorMessage(int code, FarPtr where) {
  return "Runtime error " + std::to_string(code) + " at " + LocationText(where) + ".";
}

void NoteEnd(std::string_view words) { EndWords() = words; }

// The view points into the shared string, so a later NoteEnd or ResetRuntime can invalidate it.
std::string_view NotedEnd() { return EndWords(); }

int RunProgram(const std::function<void()>& main) {
  auto& rt = Runtime();
  try {
    main();
    rt.exitCode = 0;
  } catch (const ProgramEnd&) {
  } catch (const std::bad_alloc&) {
    rt.exitCode = 203;
    rt.errorAddr = FarPtr{};
  }
  RunExitChain();
  if (rt.errorAddr) WriteStandardOutputLine(RuntimeErrorMessage(rt.exitCode, *rt.errorAddr));
  WriteEndNote(rt);
  FlushStandardOutput();
  RunPlatformExitHooks();
  return rt.exitCode;
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) sigaction(signo, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);  // a caller who hangs up is seen as carrier loss, not a crash
}

[[TICK_PATH]] void CheckPendingSignal() {
  int signo = pendingSignal;
  // Once the exit chain runs, a signal stays pending instead of throwing, so it cannot cut a
  // handler short.
  if (signo == 0 || Runtime().ending) return;
  pendingSignal = 0;
  NoteSignalEnd(signo);
  Halt(signo == SIGHUP ? kHangupExitCode : kSignalExitCode);
}

int PendingSignal() { return pendingSignal; }

void AtFatalSignal(void (*undo)()) {
  bool known = false;
  for (int i = 0; i < fatalUndoCount; ++i) known = known || fatalUndo[i] == undo;
  if (!known && fatalUndoCount < kMaxFatalUndo) {
    // The slot is filled before the count grows, because a signal may arrive between the two and
    // the handler calls every slot below the count.
    fatalUndo[fatalUndoCount] = undo;
    fatalUndoCount = fatalUndoCount + 1;
  }
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnFatalSignal;
  // SA_NODEFER leaves the signal unblocked inside its own handler, so the raise there takes effect
  // at once rather than after the handler returns.
  sa.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int signo : kFatalSignals) sigaction(signo, &sa, nullptr);
}

void AtPlatformExit(std::function<void()> restore) { PlatformExitHooks().push_back(std::move(restore)); }

void RunPlatformExitHooks() {
  auto& hooks = PlatformExitHooks();
  while (!hooks.empty()) {
    // Taken off the list before it runs, so a hook that adds hooks or re-enters this function does
    // not run twice.
    auto hook = std::move(hooks.back());
    hooks.pop_back();
    hook();
  }
}

void ResetRuntime() {
  Runtime() = RuntimeState{};
  EndWords().clear();
  PlatformExitHooks().clear();
  pendingSignal = 0;
  fatalUndoCount = 0;
}

}  // namespace platform
