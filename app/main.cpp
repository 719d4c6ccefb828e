#include <cstdio>
#include <cstring>

#include "app/membrix_door.h"
#include "platform/runtime/runtime.h"

int main(int argc, char** argv) {
  // A host program's question, before the DOS command line is read: the
  // door's own switches start with "-" or "/" and a letter, so no BBS passes
  // this one.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("membrix " MEMBRIX_VERSION " (ZORBEX Version 2.67)");
    return 0;
  }
  // Before anything else: a BBS that stops the door the moment it started it
  // must still get the door's own exit code and its files written back.
  platform::InstallSignalHandlers();
  return platform::RunProgram([argc, argv] { app::RunDoor(argc, argv); });
}
