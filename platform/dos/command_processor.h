// The platform's command processor: what EXEC runs for C:\COMMAND.COM
// (kPlatformCommandProcessor, COMSPEC's value when the host names none).
//
// It is the host user's shell ($SHELL of the door's host environment, else
// /bin/sh) on the sysop's terminal: interactive for an empty command tail,
// "SHELL -c COMMAND" for "/C COMMAND" (switches before /C, such as /E:1024 or
// /P from COMSPEC, are taken and ignored). The text after /C is handed to the
// host shell as it stands: running it is the job.
//
// The DOS PROMPT of the child's environment becomes the shell's prompt, its
// codes worked out when the shell starts: $p the current drive and directory
// (C:\SRV\BBS), $g >, $l <, $b |, $q =, $_ a line break, $$ $, $n the drive,
// $t the time (13:05:09.00), $d the date (Tue 12-22-2026), $v the DOS
// version, $e ESC, $h a backspace. The result is quoted for the shell so that
// no part of it is ever run: bash gets it through an rc file of our own (after
// the user's ~/.bashrc, with prompt expansion of variables and commands off),
// sh, dash, ksh and the like through PS1 with \ $ ` escaped, zsh through PS1
// with % doubled. Without a PROMPT the shell keeps its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/host/clock.h"

namespace platform::dos {

enum class ShellKind { kBash, kZsh, kBourne };
ShellKind ShellKindOf(std::string_view shellPath);

// The DOS prompt with its codes worked out. dosPath is the current drive and
// directory as $p shows it.
std::string ExpandDosPrompt(std::string_view prompt, std::string_view dosPath, const DateTime& now);
// The text quoted for the shell's prompt variable.
std::string QuotePrompt(std::string_view text, ShellKind kind);

// A host program to run.
struct HostProgram {
  std::string path;
  std::vector<std::string> arguments;    // argv[1..]
  std::vector<std::string> environment;  // NAME=value strings
  std::string scratchFile;               // made for the run, removed after it
};

// The shell for a command tail and a DOS environment; dosPath is $p.
HostProgram CommandProcessorProgram(std::string_view tail, std::vector<std::string> environment,
                                    std::string_view dosPath);

}  // namespace platform::dos
