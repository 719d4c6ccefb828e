#include "platform/machine.h"

namespace platform {

void StartDos() {}

}  // namespace platform
