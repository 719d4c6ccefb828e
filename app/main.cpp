#include "app/membrix_door.h"
#include "platform/host/runtime.h"

int main(int argc, char** argv) {
  // Before anything else: a BBS that stops the door the moment it started it
  // must still get the door's own exit code and its files written back.
  platform::InstallSignalHandlers();
  return platform::RunProgram([argc, argv] { app::RunDoor(argc, argv); });
}
