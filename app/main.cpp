#include "app/membrix_door.h"
#include "platform/host/runtime.h"

int main(int argc, char** argv) {
  return platform::RunProgram([argc, argv] { app::RunDoor(argc, argv); });
}
