#include "platform/machine.h"

namespace platform {

void StartConsole() {}

}  // namespace platform
