#include "platform/machine.h"
#include "platform/runtime.h"

int main() {
  return platform::RunProgram([] { platform::StartMachine(); });
}
