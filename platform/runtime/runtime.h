// Program end: Halt, RunError and the exit-handler chain.
//
// The chain works as a DOS program's run-time library does: ExitProc holds the
// last installed handler; at the end the runtime takes it, clears ExitProc and
// calls it, until ExitProc stays empty. A handler that installed itself puts
// the previous one back first. A Halt inside a handler ends that handler only,
// and the chain goes on. When an error location is still set at the very end,
// the one line "Runtime error N at SSSS:OOOO." goes to standard output.
//
// RunProgram is the program's whole life: main runs inside it, and Halt and
// RunError unwind back to it (by a private exception that nothing else may
// catch), so destructors of the door's locals run as the stack unwinds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/far_ptr.h"

namespace platform {

using ExitProcedure = void (*)();

struct RuntimeState {
  ExitProcedure exitProc = nullptr;
  int exitCode = 0;                  // 0..255
  std::optional<FarPtr> errorAddr;   // set by RunError, cleared by a handler that reports it
  bool ending = false;               // the exit chain is running
};

RuntimeState& Runtime();

[[noreturn]] void Halt(int code);
// Ends the program with a run-time error; the location names the source line.
[[noreturn]] void RunError(int code, std::source_location where = std::source_location::current());

// The location identifier of a source line: segment from the file, offset from the line.
FarPtr ErrorLocation(std::source_location where);

// Runs main and then the exit chain; returns the exit code.
int RunProgram(const std::function<void()>& main);

// How the program ended, in words ("time up", "run-time error 3 (DOS
// ERROR: Path not found)"), set by the part of the program that ends it.
// With VPC_END_NOTE=FILE, RunProgram writes one line to FILE after the exit
// chain: the exit code, a space and these words (or, when none were noted,
// the signal or the unreported run-time error that ended it, else nothing).
// A tool that ran the door, such as membrix-run, reads it for its call log.
void NoteEnd(std::string_view words);
// The words noted so far; empty when none.
std::string_view NotedEnd();

// The text "Runtime error N at SSSS:OOOO." for the current state.
std::string RuntimeErrorMessage(int code, FarPtr where);
// "SSSS:OOOO": an error location as the reports show it.
std::string LocationText(FarPtr where);

// Host signals: SIGTERM, SIGINT and SIGHUP end the program through the chain
// at the next platform entry (exit code kSignalExitCode; SIGHUP counts as a
// lost carrier, 99). Installed first thing in main, and again by the machine start-up.
constexpr int kSignalExitCode = 1;
constexpr int kHangupExitCode = 99;
void InstallSignalHandlers();
// Called by the platform on every entry: ends the program if a signal came.
void CheckPendingSignal();
// The signal that came and is not yet acted on, 0 for none.
int PendingSignal();

// Last words before a signal ends the process on the spot (a crash, abort,
// SIGQUIT, SIGALRM, SIGUSR2: every signal whose default action ends it, but
// those ended through the exit chain and SIGUSR1, the screen dump's):
// async-signal-safe undo steps (a terminal's modes, a socket file), each run
// once, the latest first; then the signal's default action ends the process
// as it would have.
void AtFatalSignal(void (*undo)());

// Things the platform must undo on every end, even a crash of the chain
// (terminal modes): run once, after the exit chain, in reverse order.
void AtPlatformExit(std::function<void()> restore);
void RunPlatformExitHooks();

void ResetRuntime();  // tests

}  // namespace platform
