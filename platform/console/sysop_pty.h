// A child program's terminal while the console is an attached sysop's socket
// (VPC_CONSOLE=unix:PATH): the sysop's shell runs on a pseudo-terminal of its
// own, and the door relays bytes between the sysop's connection and the pty's
// master side (the sysop's keys to the shell, the shell's output to the
// sysop) until the child ends or the sysop leaves.
//
// The door's own standard input and output are never the child's here: with
// a stdio line they are the caller. The pty's line discipline is the sysop's
// terminal for the child: Ctrl-C typed by the sysop signals the shell's
// foreground job, not the door. Its window is the size the sysop's terminal
// told on attaching (80 x 50 when it never answered).
//
// A sysop who leaves during the shell hangs up the pty (the master is
// closed): the shell gets SIGHUP as on a modem hang-up. A second sysop who
// attaches meanwhile is refused as at any other time.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform::sysop_pty {

// The console is the sysop's socket: a child gets a pty, never the door's
// standard descriptors.
bool ConsoleIsSocket();
// A sysop is attached to it now.
bool SysopAttached();

struct Pty {
  int master = -1, slave = -1;
  Pty() = default;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();
  void CloseSlave();
  void HangUp();  // closes the master: the slave's session gets SIGHUP
};

// A pty sized to the attached sysop's terminal; false with errno set.
bool OpenPty(Pty& pty);

// In the child, after fork: a session of its own with the slave as its
// controlling terminal.
void BecomeSessionOn(int slave);

enum class RelayEnd { kChildEnded, kSysopLeft, kSignal };
// Relays until the child ends (its wait status in status), the sysop leaves
// (the pty is hung up and the sysop let go), or SIGTERM or SIGHUP comes to
// the door. The shell's last output reaches the sysop before it returns.
RelayEnd Relay(Pty& pty, pid_t child, int& status);

}  // namespace platform::sysop_pty
