// The door's one pass: start every layer, read MEMBRIX.CFG, start the kit,
// show the logo and the membership form, read the seventeen answers, append
// the application to the applications file, show the closing screen, exit 0.
#pragma once

namespace app {

// The whole program; runs inside platform::RunProgram.
void RunDoor(int argc, char** argv);

// Exit code when MEMBRIX.CFG names no applications file (fewer than six lines).
constexpr int kNoApplicationsPathExitCode = 3;

}  // namespace app
