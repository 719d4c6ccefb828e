// The door as membrix-run's child: started beside membrix-run, given the
// signals a BBS sends membrix-run, waited for; and the terminal membrix-run
// was started on, put back when the door could not do it itself.
#pragma once

#include <termios.h>

#include <optional>
#include <string>
#include <vector>

namespace tools {

// membrix next to membrix-run's own executable; nothing, with `error` set,
// when membrix-run cannot tell where it lives.
std::optional<std::string> DoorBinary(std::string& error);

// Runs the door with `args` (after its name) and `env` and waits for it;
// SIGTERM, SIGHUP, SIGUSR1 and SIGINT that reach membrix-run meanwhile are
// passed on, and the door gets SIGHUP should membrix-run itself die. The wait
// status, or -1 with `error` set when it cannot start.
// A door binary that cannot be run ends its child with kExitNotRun.
int RunDoor(const std::string& door, const std::vector<std::string>& args, const std::vector<std::string>& env,
            std::string& error);
inline constexpr int kExitNotRun = 2;

// The modes of the terminal membrix-run was started on (its first standard
// descriptor that is one): a door that dies of a signal it cannot catch
// leaves it raw, in the alternate screen, the cursor hidden.
struct StartTerminal {
  int fd = -1;
  termios modes{};

  void Save();
  void Restore() const;
};

}  // namespace tools
