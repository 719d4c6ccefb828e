// The one way out of the door: the kit's exit handler hands the session back
// to the BBS (session records written back, a run-time error reported to the
// caller and the sysop and turned into a normal end, the port closed without
// dropping the line, the local screen restored). Also the two ends the rest
// of the kit uses, and the tables of the error report.
//
// Exit codes of the whole program:
//   0    normal end; help screen; HangUpAndExit (inactivity, time limit, sysop
//        hang-up or lockout); any run-time error after the report was shown
//   1    malformed command-line argument; the sysop throws the caller out
//   2    bad -N value
//   99   carrier lost
//   the port's result code mod 256 when the port cannot be opened (216, the
//        port layer's "bad argument", when the door file names no COM1..COM8)
//   104  the door's own configuration file is missing (the kit has not started)
//   the run-time error's number: an error before KitStartup, or while
//        ReportRuntimeErrors is off
#pragma once

#include <cstdint>
#include <string_view>

namespace kit {

void KitExitHandler();
// Unless local, drops DTR for 8 ticks to hang the modem up; then ends with 0.
// `why` says how the call ended ("time up", "sysop's hang-up") for the end
// note the BBS's tools read (platform::NoteEnd).
[[noreturn]] void HangUpAndExit(std::string_view why);
// Closes the caller's port (SessionPort becomes null) and stops carrier checks.
void ClosePort();
// "  <category>: <text> at SSSS:OOOO" through DoorWriteLn.
void RuntimeErrorLine(uint8_t number);

// The report's words for an error number.
std::string_view ErrorCategory(uint8_t number);
std::string_view ErrorText(uint8_t number);

}  // namespace kit
