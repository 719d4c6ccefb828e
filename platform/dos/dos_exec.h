// EXEC (int 21h 4B00h) and the child's return code (4Dh).
//
// The child is a host program, run while the door waits for it, on the
// sysop's terminal: the local screen and the raw keyboard step aside while it
// runs (the terminal in its normal modes, cursor shown, colours reset) and
// take the terminal back after it, drawing the door's screen from video
// memory again. With VPC_CONSOLE=none it runs on the door's own standard
// input and output. With the console on a socket (VPC_CONSOLE=unix:PATH) it
// runs on a pty relayed to the attached sysop (console/sysop_pty.h), and is
// not started (access denied) while nobody is attached.
//
// Which program: the DOS name (DS:DX) is translated like every DOS path and
// names the host file that is run, whatever its extension (a shell script
// named X.COM runs; a file the kernel cannot run itself is given to /bin/sh,
// as the host's own shells do). C:\COMMAND.COM, unless the host has such a
// file, is the platform's command processor (command_processor.h).
// The command tail (length byte, text, CR) is split into the host program's
// arguments at blanks, a double-quoted part staying one argument; nothing of
// it is interpreted by a shell.
//
// What the child gets, from the EXEC parameter block at ES:BX (environment
// segment, command tail, two FCBs): the environment block named there (0: the
// door's own, PSP 2Ch); the current drive's current directory; and the
// handles of the door's job file table, each at its own number: handles 0, 1
// and 2 on the console are the host's standard descriptors, so a handle
// forced with 46h onto a file is a real host redirection, and a file handle
// from 3 to 19 that the table names (and that was not opened with the
// no-inherit bit) is inherited. A handle marked 0FFh gives nothing; no other
// descriptor of the door (the caller's line, the lock descriptors) reaches the
// child.
//
// Memory: as DOS does, EXEC gives the child an environment block and the
// largest free block; when less than kChildMinimumParagraphs are free it
// fails with error 8, and the blocks are free again after the child.
//
// The exit word (4Dh, once): low byte the child's exit code, high byte 0 for
// a normal end or 1 for an end by Ctrl-C (a child killed by any signal).
// When the door has the foreground of a terminal on its standard input, the
// child runs in a process group of its own made the terminal's foreground
// one: Ctrl-C at the terminal goes to the child, not to the door, and the
// door takes the terminal back after it. A terminal whose foreground is
// someone else's (the door started behind a BBS or a script that keeps it)
// is not the door's to give: the child then runs in a session of its own,
// without a controlling terminal. SIGTERM or SIGHUP to the door while the
// child runs ends the child's process group, and the foreground job a
// job-control shell runs on the terminal the door gave it, when that job is
// the child's (on the door's own terminal: one of its processes descends from
// the child); nothing else is signalled. SIGTERM and SIGHUP, then SIGKILL
// after kChildGraceMs; the terminal comes back and the door ends through its
// exit chain as at any other moment.
#pragma once

#include <cstdint>

#include "platform/cpu/registers.h"
#include "platform/short_string.h"

namespace platform::dos {

constexpr uint16_t kChildMinimumParagraphs = 0x1000;  // 64 KB, a .COM program's segment
constexpr int kChildGraceMs = 2000;
constexpr uint16_t kErrBadFormat = 11, kErrBadEnvironment = 10;
constexpr uint16_t kEndNormal = 0x0000, kEndCtrlC = 0x0100;

// 4B00h: the program named, with the parameter block at blockSeg:blockOfs.
// A DOS error, 0 when the child ran.
uint16_t Exec(const ShortString& program, uint16_t blockSeg, uint16_t blockOfs);
// 4Dh: the exit word of the last child; 0 when read once already.
uint16_t ChildReturnCode();

// 4Ch: the program ends at once with the exit code. DOS knows nothing of
// the program's run-time library, so its exit chain does not run (a swapper
// whose image is gone ends so); the platform's own restorations do (the
// terminal's modes, the screen dump), and open files close with the process.
[[noreturn]] void TerminateProcess(uint8_t code);

// The int 21h functions, by AH.
void ExecCall(Registers& r);        // 4Bh: 4B00h only
void TerminateCall(Registers& r);   // 4Ch
void ReturnCodeCall(Registers& r);  // 4Dh

}  // namespace platform::dos
