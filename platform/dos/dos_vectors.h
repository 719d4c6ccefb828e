// The vectors DOS sets up for a program, and the critical-error call.
//
//   00h  divide error: "Divide overflow" and the program ends (exit code 255)
//   22h  terminate address: a bare return
//   23h  Ctrl-C: the program ends as on SIGINT (exit code 1)
//   24h  critical error: DOS's own handler answers "fail", since there is
//        nobody at an unattended door to answer "Abort, Retry, Ignore, Fail?"
//
// A drive whose host directory is set but missing (an unmounted share) is a
// drive that is not ready: DOS calls int 24h through the vector, so a
// program's own handler decides. Its answer in AL: 0 ignore (DOS goes on and
// the call fails as the missing directory makes it), 1 retry, 2 abort or
// 3 fail (the call fails with error 83). Abort is taken as fail: ending the
// door in the middle of a DOS call would skip what the door's exit chain
// must write back.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform::dos {

constexpr uint8_t kCriticalIgnore = 0, kCriticalRetry = 1, kCriticalAbort = 2, kCriticalFail = 3;
constexpr uint16_t kErrFailOnCritical = 83;
constexpr uint16_t kCriticalNotReady = 0x0002;  // DI: drive not ready
constexpr int kDivideOverflowExitCode = 255;

// Before a call works on the drive of `dosPath`: 0 to go on, else the error
// the call returns.
uint16_t CheckDriveReady(std::string_view dosPath);

// The same for a call that went ahead on a path below the drive's root and
// failed (a drive nearly always is ready, and the question costs a system
// call: a call below a missing root cannot succeed, so only a failure needs
// it). 0 when the failure stands (the drive is ready, or the handler said
// ignore), kCallAgain when the drive was not ready and is now, after the
// handler had the check retried, else the error the call returns.
constexpr uint16_t kCallAgain = 0xFFFF;
uint16_t DriveReadyAfterFailure(std::string_view dosPath);

// Sets vectors 00h, 22h, 23h and 24h to DOS's own handlers.
void InstallDosVectors();

}  // namespace platform::dos
